/*
 * tebrix_ransac: the robust homography estimator of the stabilisation step.
 *
 * From one frame's motion-vector grid it finds the homography that carries
 * the current-frame positions (source points, src_data) onto the reference
 * positions (destination points, dst_data). Points are indexed by grid cell
 * k; a cell takes part when its mask entry is true. Inside the estimator a
 * model is nine floats in column order of the row-major H:
 * (H00, H10, H20, H01, H11, H21, H02, H12, H22), mapping a source point to
 * its destination.
 *
 * Each iteration draws a minimal sample of four cells (around the previous
 * frame's best sample in the first four iterations when every anchor has
 * candidates, else the four of eight random candidates spanning the largest
 * area), fits the four-point perspective transform, scores it by the
 * truncated-quadratic (MSAC) cost with the points projected 32 at a time in
 * the vector float format, and weights the cost by the sample's spread and
 * closeness to the anchors. Iterations run as jobs on the pool's four
 * workers, but the draws are taken strictly in iteration order (sampling
 * turn under find_min_sample_lock) and the results are examined in
 * iteration order, so the outcome for a seed is that of a sequential run.
 * With no worker started, run() does the iterations itself, in order.
 *
 * Use: construct, check status(), call run() once, read
 * best_sampling_set_idx, best_inliers_mask, quadrants_samples,
 * num_iters_done, model_from_nbrs and inliers_ratio, destroy.
 *
 * run() returns no model (an empty vector) before issuing any job when the
 * grid has fewer than 8 valid cells or every valid reference point lies on
 * one line: random sampling could never finish then.
 */
#ifndef CORVANTA_ALGO_RANSAC_TEBRIX_RANSAC_H
#define CORVANTA_ALGO_RANSAC_TEBRIX_RANSAC_H

#include <stdint.h>

#include <cstdlib>
#include <memory>
#include <atomic>
#include <vector>

#include "kelm.h"
#include "points.h"
#include "ransac_lfsr.h"
#include "tebrix.h"
#include "thread_pool.h"
#include "zmath.h"

/* 32 points in vector float form. */
struct vzfPoint2D {
    zm_vzf32_t x;
    zm_vzf32_t y;
};

struct model_ranking_params {
    float cost = 0.0f;
    int num_inliers = 0;
    std::vector<bool> inliers_mask;  /* one entry per grid cell */
};

struct ransac_res_t {
    int new_iters = 0;             /* the iteration count given when examined */
    std::vector<int> src_set_idx;  /* the sample's cell indices */
    std::vector<float> transform;  /* the model, column order */
    model_ranking_params ranking_params;
    float weight = 0.0f;
};

struct ransac_job_t {
    int iter = 0;
    ransac_res_t res;
};

/* Frees the 256-byte aligned point blocks. */
struct vzf_blocks_deleter {
    void operator()(vzfPoint2D* p) const { std::free(p); }
};
typedef std::unique_ptr<vzfPoint2D, vzf_blocks_deleter> vzf_blocks_ptr;

/* The projection of the consensus step: each block's 32 points through the
 * model T (9 floats, column order) in the vector float library, the
 * division done as one reciprocal and two products; writes 32 points per
 * block into out (n_blocks * 32 points). Runs under the caller's hold of
 * the vector unit. */
void ransac_project_blocks(const float* T, const vzfPoint2D* blocks, int n_blocks,
                           _Point2D<float>* out);

/* The scalar MSAC pass: for every valid cell k in ascending order, the next
 * projected point p (projected[j], j counting the valid cells) against
 * dst[k]: e = (p.y - q.y)^2 + (p.x - q.x)^2, the second product fused; an
 * inlier when threshold > e (strictly), adding e, else adding threshold.
 * result's mask gets dst.size() entries. projected must hold one point per
 * valid cell of mask (cells at or past dst.size() are not read). */
void ransac_msac_pass(const _Point2D<float>* projected, const std::vector<_Point2D<float>>& dst,
                      const std::vector<bool>& mask, float threshold,
                      model_ranking_params* result);

class tebrix_ransac : public thread_pool<ransac_job_t*> {
public:
    tebrix_ransac(std::vector<_Point2D<float>> _data_src, std::vector<_Point2D<float>> _data_dst,
                  std::vector<bool> _data_mask, std::vector<int> _anchor_pts, int _num_valid_pts,
                  int _max_iters, float _confidence, float _error_threshold, tbxSize _mv_plane_sz,
                  tbxSize _frame_sz, int mv_block_size, unsigned int seed,
                  unsigned int ransac_search_window);
    /* Joins the workers first, then releases what they use. */
    ~tebrix_ransac() override;

    tebrix_ransac(const tebrix_ransac&) = delete;
    tebrix_ransac& operator=(const tebrix_ransac&) = delete;

    int status() const { return status_; }

    /* Runs one pool iteration: sample in turn, then estimate and score. */
    void worker(ransac_job_t* job) override;
    /* Draws the sample of `iteration` (under find_min_sample_lock when
     * called by a worker) and returns its weight. */
    virtual float find_min_sampling_set(int set_size, std::vector<_Point2D<float>>* src_set,
                                        std::vector<_Point2D<float>>* dst_set,
                                        std::vector<int>* src_set_idx, int iteration);
    /* The four-point transform of the sample, in column order. */
    virtual std::vector<float> estimate_model_params(std::vector<_Point2D<float>>& src_set,
                                                     std::vector<_Point2D<float>>& dst_set);
    /* The MSAC cost, inliers and inlier mask of model T (iter not read). */
    virtual model_ranking_params find_consensus_set(std::vector<float>& transform, int iter);
    /* Iterations needed for `confidence` at the given inlier count. */
    virtual int update_model_params(int num_inliers, int num_data_pts, float confidence,
                                    int min_sampling_set_size);
    /* The best model (9 floats), or empty. mode 0 also builds the quadrant
     * lists. Call once. */
    virtual std::vector<float> run(int mode);

    void get_valid_samples();
    void get_anchor_samples();
    void get_quadrant_samples();
    std::vector<std::vector<int>> get_point_idx_in_roi(std::vector<tbxRect>& rois,
                                                       tbxSize plane_size);
    float anchor_weight_factor(std::vector<int> pts, std::vector<int> anchor_pts);
    float area_weight_factor(std::vector<_Point2D<float>>& pts);

    /* True when the valid cells allow random sampling to finish: at least
     * 8 of them, and their reference points not all on one line. */
    bool sampling_possible() const;

    const int num_data_pts;
    const int max_iters;
    const float confidence;
    const float error_threshold;
    const int min_sampling_set_size;
    const float max_anchor_weight_factor;
    const float max_area_weight_factor;
    const int nbr_sample_iters;
    const std::vector<_Point2D<float>> dst_data;
    const std::vector<_Point2D<float>> src_data;
    const std::vector<bool> mask_data;
    const tbxSize mv_plane_sz;
    const tbxSize frame_sz;
    bool sample_around_anchor_pts;
    int anchor_search_window;
    std::vector<int> anchor_pts;
    std::vector<std::vector<int>> anchor_pts_nbr_samples;
    std::vector<int> valid_samples;
    int status_;
    kelm_mutex_t find_min_sample_lock;
    kelm_cond_t find_min_sample_cond;
    int find_min_sample_iter;
    /* find_min_sample_iter for the waiters' spin (written under the lock). */
    std::atomic<int> sample_turn{0};
    int iter_cap;
    int max_num_inliers;
    std::vector<float> best_model;
    float cost_best_actual;
    float cost_best_weighted;
    int vzf_src_pts_len;
    vzf_blocks_ptr p_vzf_src_pts;
    lfsr rand_gen;
    std::vector<std::vector<int>> quadrants_samples;
    std::vector<int> best_sampling_set_idx;
    std::vector<bool> best_inliers_mask;
    int num_iters_done;
    int model_iter;
    bool model_from_nbrs;
    float inliers_ratio;

private:
    /* Examines one finished job in iteration order (best model, cap). */
    void examine_job(ransac_job_t* job);
    void finish_run();
};

#endif /* CORVANTA_ALGO_RANSAC_TEBRIX_RANSAC_H */
