/*
 * Fallback statistics: what tracking, registration and brightness matching
 * learn about each analysed frame, turned into seven error flags.
 *
 * One fallback_t lives in the analysis state (refFrameParams::fallback).
 * The driver resets it at setup, clears the flags at the start of every
 * frame, records the display region of each completed frame, asks for the
 * decision (analyze_stats) and copies the flags out as bytes.
 *
 * Flag order (also the order of the remote fallback record and of the
 * flag bytes): 0 error, 1 large motion, 2 poor stabilisation, 3 large
 * exposure change, 4 poor features, 5 no motion vectors, 6 initial display
 * region exceeded. Flags are 0 or 1; analyze_stats only sets them.
 *
 * Every field has a default initialiser. The statistics start as reset()
 * leaves them, and inliers_ratio starts at 1.0 so that a frame whose
 * registration recorded nothing raises no poor-stabilisation warning.
 */
#ifndef CORVANTA_ALGO_FALLBACK_H
#define CORVANTA_ALGO_FALLBACK_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tebrix.h"

class fallback_t {
public:
    tbxSize frame_size = {0, 0};  /* the reference frame's size */
    /* Which quarter holds an anchor of the last registration:
     * [0] top-left, [1] top-right, [2] bottom-right, [3] bottom-left. */
    bool anchor_pts_loc[4] = {true, true, true, true};
    int num_mvs_quart[4] = {0, 0, 0, 0};  /* vectors per sampling region */
    int history_size = 5;                 /* capacity of the shift history */
    std::vector<int> shift_thr_history;   /* brightness shifts, newest first */
    float ave_vec_size = 0.0f;            /* mean kept vector length, pixels */
    int num_ransac_iters_done = 0;
    bool model_from_nbrs = false;
    float inliers_ratio = 1.0f;           /* inliers / vectors of the last registration */
    float confident_mvs_ratio = 0.0f;     /* kept vectors / grid cells */
    int confident_mvs = 0;
    tbxRect initial_active_display_region = {0, 0, 0, 0};
    tbxRect current_active_display_region = {0, 0, 0, 0};

    int ERROR_INDEX = 0;
    int ERROR_INDEX_LARGE_MOTION = 1;
    int ERROR_INDEX_POOR_STABALIZATION = 2;
    int ERROR_INDEX_LARGE_EXPOSURE_CHANGE = 3;
    int ERROR_INDEX_POOR_FEATURES = 4;
    int ERROR_INDEX_NO_MOTION_VECTORS = 5;
    int ERROR_INDEX_INITIAL_DISPLAY_REGION_EXCEEDED = 6;
    int ERROR_SIZE = 7;

    std::vector<int> error_descriptor;  /* ERROR_SIZE flags, 0 or 1 */

    fallback_t() { error_descriptor.assign(static_cast<size_t>(ERROR_SIZE), 0); }

    /* Starts the statistics of a stage. The flags, inliers_ratio and the
     * shift history are not touched. */
    void reset(tbxSize size, tbxRect initial_region) {
        frame_size = size;
        for (int q = 0; q < 4; ++q) {
            anchor_pts_loc[q] = true;
            num_mvs_quart[q] = 0;
        }
        history_size = 5;
        ave_vec_size = 0.0f;
        num_ransac_iters_done = 0;
        model_from_nbrs = false;
        confident_mvs_ratio = 0.0f;
        confident_mvs = 0;
        initial_active_display_region = initial_region;
        current_active_display_region = tbxRect{0, 0, 0, 0};
    }

    /* Marks the quarters of the frame that hold the anchors: indices into
     * a motion-vector grid of mv_frame_size.width columns whose pitch is
     * grid_size full-resolution pixels. All four flags are cleared first,
     * so no flag of an earlier registration survives (none with no
     * anchors). */
    void set_anchor_pts_loc(std::vector<int> anchor_pts, tbxSize mv_frame_size, int grid_size) {
        const size_t n = anchor_pts.size();
        for (bool& loc : anchor_pts_loc) loc = false;
        const uint32_t cols = mv_frame_size.width;
        if (cols == 0) return;  /* no grid to place an index on */
        const uint32_t half_w = frame_size.width / 2;
        const uint32_t half_h = frame_size.height / 2;
        for (size_t i = 0; i < n; ++i) {
            const uint32_t a = static_cast<uint32_t>(anchor_pts[i]);
            const uint32_t c = a % cols;
            const uint32_t r = a / cols;
            const uint32_t g = static_cast<uint32_t>(grid_size);
            const bool right = c * g >= half_w;
            const bool bottom = r * g >= half_h;
            if (!right && !bottom)
                anchor_pts_loc[0] = true;
            else if (right && !bottom)
                anchor_pts_loc[1] = true;
            else if (right && bottom)
                anchor_pts_loc[2] = true;
            else
                anchor_pts_loc[3] = true;
        }
    }

    void set_num_mvs_quart(int q0, int q1, int q2, int q3) {
        num_mvs_quart[0] = q0;
        num_mvs_quart[1] = q1;
        num_mvs_quart[2] = q2;
        num_mvs_quart[3] = q3;
    }

    /* Inserts the newest shift at the front, dropping the oldest when the
     * history is full. */
    void set_shift_thr_history(int thr) {
        while (history_size >= 0 && shift_thr_history.size() >= static_cast<size_t>(history_size) &&
               !shift_thr_history.empty())
            shift_thr_history.pop_back();
        shift_thr_history.insert(shift_thr_history.begin(), thr);
    }

    void set_ave_vec_size(float size) { ave_vec_size = size; }

    void set_ransac_stats(int iterations, bool from_neighbours, float inlier_ratio) {
        num_ransac_iters_done = iterations;
        model_from_nbrs = from_neighbours;
        inliers_ratio = inlier_ratio;
    }

    void set_confident_mvs_ratio(int kept, int total) {
        confident_mvs_ratio = static_cast<float>(kept) / static_cast<float>(total);
    }

    void set_confident_mvs(int count) { confident_mvs = count; }

    void set_active_display_region(tbxRect region) { current_active_display_region = region; }

    void clear_error_descriptor() {
        for (int& flag : error_descriptor) flag = 0;
    }

    void set_no_motion_vectors() {
        set_flag(ERROR_INDEX_NO_MOTION_VECTORS);
        set_flag(ERROR_INDEX);
    }

    void set_large_motion() {
        set_flag(ERROR_INDEX_LARGE_MOTION);
        set_flag(ERROR_INDEX);
    }

    /* The overall error flag alone: the frame was not stabilised. */
    void set_error() { set_flag(ERROR_INDEX); }

    bool fallback_error_detected() const { return flag(ERROR_INDEX) == 1; }

    /* Flag i (0 for an index outside the flags). */
    int flag(int index) const {
        if (index < 0 || static_cast<size_t>(index) >= error_descriptor.size()) return 0;
        return error_descriptor[static_cast<size_t>(index)];
    }

    /* arr[i] = low 8 bits of flag i for i < min(ERROR_SIZE, size). */
    void copy_errors_to_array(uint8_t* arr, int size) const;

    /* The decision over the statistics of the frame just completed: sets
     * the warning flags that apply and, with two or more warnings (the
     * region flag is not counted), the error flag; returns whether it set
     * the error flag. */
    bool analyze_stats();

private:
    void set_flag(int index) {
        if (index < 0 || static_cast<size_t>(index) >= error_descriptor.size()) return;
        error_descriptor[static_cast<size_t>(index)] = 1;
    }
};

#endif /* CORVANTA_ALGO_FALLBACK_H */
