/*
 * Pyramidal Lucas-Kanade tracking on the vision library.
 *
 * Pyramids are vectors of 8-bit planes: level 0 is the full image, each
 * further level half the columns and rows of the one before (shifted right
 * by 1). Levels added here are padded planes (one zero row above and below,
 * one zero column on the right), held in the vector as their interiors.
 *
 * A tracking run splits its points into two halves and tracks each half
 * with one tbxTrackLKOpticalFlowu8_v3 call on its own worker thread
 * ("LK_thread0", "LK_thread1"); the calling thread only waits. Every
 * status is cleared to 0 before the workers start, so the points of a half
 * that could not be tracked (no stack, no thread, a refused tracker call)
 * read as lost.
 */
#ifndef CORVANTA_ALGO_LK_OF_TEBRIX_TEBRIX_LK_OF_H
#define CORVANTA_ALGO_LK_OF_TEBRIX_TEBRIX_LK_OF_H

#include <cstdint>
#include <vector>

#include "GenThread.h"
#include "array_wrapper.h"
#include "points.h"
#include "tebrix.h"

/* One tracking job: the arguments of one tbxTrackLKOpticalFlowu8_v3 call. */
typedef struct LK_worker_info_type {
    const uint8_t* src;        /* source image data at the start level */
    const uint8_t* dst;        /* destination image data at the start level */
    uint32_t width;            /* of the source start level */
    uint32_t height;
    uint32_t stride;           /* bytes */
    const tbxPyramidLevel_v2* src_pyr;  /* descriptors from the start level on */
    const tbxPyramidLevel_v2* dst_pyr;
    const float* featureXY;           /* input points, x, y pairs */
    const float* featureXY_estimate;  /* initial estimates (read only when used) */
    float* featureXY_out;             /* tracked points */
    int32_t* featureXY_status;        /* one status per point, 1 = tracked */
    int32_t num_features;
    int32_t window_width;
    int32_t window_height;
    int32_t num_pyr_levels;    /* levels from the start level on */
    uint8_t term_criteria;     /* tbxTermCriteria */
    int32_t num_of_iterations;
    float max_epsilon;
    int32_t use_initial_estimate;
} LK_worker_info_type;
typedef LK_worker_info_type LK_worker_info_t;

/* One worker thread. */
typedef struct LK_thread_info_type {
    GenThread_t id;
    char name[20];
    void* stack_addr;
    LK_worker_info_type* worker_info;
} LK_thread_info_type;

/* Stack block handed to each tracking worker, bytes. */
constexpr unsigned int kLKThreadStackSize = 32768;
/* Convergence limit of the tracker, pixels. */
constexpr float kLKMaxEpsilon = 0.0009f;

/* Appends zeroed padded half-size levels until pyr holds num_pyr_levels
 * levels. An empty pyramid is left alone; a refused allocation stops the
 * appending (logged) and leaves the pyramid shorter. */
void allocate_tebrix_LK_pyr(std::vector<ArrayWrapper<unsigned char>>& pyr, int num_pyr_levels);

/* Fills levels last_valid_pyr_level + 1 .. num_pyr_levels - 1 (allocated
 * first when missing) from level last_valid_pyr_level in one vision-library
 * call. Nothing happens when no level lies above last_valid_pyr_level, when
 * that level does not exist, or when the levels could not be allocated. */
void get_tebrix_LK_pyr(std::vector<ArrayWrapper<unsigned char>>& pyr, int last_valid_pyr_level,
                       int num_pyr_levels);

/* One descriptor per level of pyr into tebrix_pyr (pyr.size() entries). */
void prepare_tebrix_pyr(const std::vector<ArrayWrapper<unsigned char>>& pyr,
                        tbxPyramidLevel_v2* tebrix_pyr);

/* Tracks every point of src_pts (rows x cols points in pixels of level
 * lk_start_pyr_index) from src_pyr into dst_pyr on two workers: point i's
 * position lands in element i of dst_pts and its status (1 tracked, 0 lost
 * or not tracked) in element i of status, both taken in row-major order
 * over their own rows and columns. Levels lk_start_pyr_index ..
 * num_pyr_levels - 1 of both pyramids are used. A run whose pyramids lack
 * those levels or differ in size there, or whose output planes hold fewer
 * elements than src_pts, tracks nothing (logged); when the status plane is
 * large enough its first entries are then cleared. */
void run_tebrix_LK_OF(std::vector<ArrayWrapper<unsigned char>>& src_pyr,
                      std::vector<ArrayWrapper<unsigned char>>& dst_pyr, int num_pyr_levels,
                      int lk_start_pyr_index, ArrayWrapper<_Point2D<float>> src_pts, int window_size,
                      int num_of_iterations, ArrayWrapper<_Point2D<float>> dst_pts,
                      ArrayWrapper<int> status);

/* Splits the job into two halves (the first takes (n + 1) / 2 points) and
 * tracks each on its own worker thread; returns after both have ended. */
void multithread_LK_OF(LK_worker_info_type* LK_info);

/* Thread body: LK_OF_worker on the job of an LK_thread_info_type. */
void LK_OF_worker_thread(void* argv);

/* One tracker call with the job's fields; logs a refused call. */
void LK_OF_worker(LK_worker_info_type* LK_worker_info);

#endif /* CORVANTA_ALGO_LK_OF_TEBRIX_TEBRIX_LK_OF_H */
