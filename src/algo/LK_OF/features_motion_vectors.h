/*
 * Feature grid and motion vectors on pyramidal Lucas-Kanade tracking.
 *
 * Implements the interface of motion_vectors.h (get_LK_pyramid,
 * get_OF_features, run_LK_OF and the featureXYSrcDst record) with real
 * tracking, and adds the two tracking runs below.
 *
 * The grid: level `ofe_scale` of the reference pyramid is cut into cells of
 * grid_size x grid_size pixels; a cell whose count of textured pixels (3x3
 * Sobel response above grad_thresh) exceeds feature_thresh holds one
 * feature at its centre, except in the first and last row of cells.
 *
 * Per frame, every feature is tracked forward into the current frame's
 * pyramid and back again; a vector is kept when both runs report it
 * tracked, the round trip ends within cross_check_window_size (truncated
 * to whole pixels) of the start on each axis and the forward and backward
 * positions do not pass the cropped frame's right or bottom edge. Ten or
 * fewer kept vectors raise the no-motion-vectors and error flags.
 */
#ifndef CORVANTA_ALGO_LK_OF_FEATURES_MOTION_VECTORS_H
#define CORVANTA_ALGO_LK_OF_FEATURES_MOTION_VECTORS_H

#include <vector>

#include "array_wrapper.h"
#include "motion_vectors.h"
#include "points.h"

/* Tracks the first num_valid_pts points of src_pts (pixels of level
 * ofe_scale) forward from src_pyr into dst_pyr and the results back into
 * src_pyr. dst_pts and cross_pts become new 1 x n point planes (n =
 * src_pts' rows x cols) with the forward and backward positions, status and
 * status_cross new 1 x n planes with the statuses (1 tracked); only the
 * first num_valid_pts entries of each carry results, the statuses of the
 * rest are 0. */
void run_LK_OF_forward_backward(std::vector<ArrayWrapper<unsigned char>>& src_pyr,
                                std::vector<ArrayWrapper<unsigned char>>& dst_pyr, int ofe_scale,
                                int num_pyr_levels, ArrayWrapper<_Point2D<float>>& src_pts,
                                int num_valid_pts, int window_size, int num_of_iterations,
                                ArrayWrapper<_Point2D<float>>& dst_pts,
                                ArrayWrapper<_Point2D<float>>& cross_pts, ArrayWrapper<int>& status,
                                ArrayWrapper<int>& status_cross);

/* The keep rule of one feature's vector, on full-resolution positions: the
 * reference position p, its forward position f in the current frame and
 * the backward position b that f tracks back to. Kept when both runs report
 * status 1, the round trip ends within cross_check_window_size (truncated
 * toward zero to whole pixels) of p on each axis, equality passing, and f
 * and b lie at or before width and height (upper bounds only: a negative
 * coordinate passes). A NaN coordinate fails every comparison. */
bool keep_motion_vector(_Point2D<float> p, _Point2D<float> f, _Point2D<float> b, int f_status,
                        int b_status, float cross_check_window_size, float width, float height);

/* The forward run alone: dst_pts and status as above. */
void run_LK_OF_core(std::vector<ArrayWrapper<unsigned char>>& src_pyr,
                    std::vector<ArrayWrapper<unsigned char>>& dst_pyr, int ofe_scale,
                    int num_pyr_levels, ArrayWrapper<_Point2D<float>>& src_pts, int num_valid_pts,
                    int window_size, int num_of_iterations, ArrayWrapper<_Point2D<float>>& dst_pts,
                    ArrayWrapper<int>& status);

#endif /* CORVANTA_ALGO_LK_OF_FEATURES_MOTION_VECTORS_H */
