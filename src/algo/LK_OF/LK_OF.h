/*
 * Lucas-Kanade tracking front: pyramid completion and point tracking
 * between two image pyramids, over the vision-library back end
 * (tebrix/tebrix_LK_OF.h).
 *
 * A pyramid is a vector of 8-bit planes whose level 0 is the full image;
 * each further level has half the columns and rows of the one before.
 */
#ifndef CORVANTA_ALGO_LK_OF_LK_OF_H
#define CORVANTA_ALGO_LK_OF_LK_OF_H

#include <vector>

#include "array_wrapper.h"
#include "points.h"

/* Completes both pyramids to num_pyr_levels levels (from the last level
 * each holds; a complete pyramid is left unchanged), then tracks every
 * point of src_pts (rows x cols points in pixels of level
 * lk_start_pyr_index) from src_pyr into dst_pyr on two worker threads.
 * Point i's tracked position goes to element i of dst_pts and its status
 * to element i of status: 1 when tracked, 0 when lost or not tracked. The
 * planes share their storage with the caller's, so the results land in
 * the caller's planes. */
void LK_OF(std::vector<ArrayWrapper<unsigned char>>& src_pyr,
           std::vector<ArrayWrapper<unsigned char>>& dst_pyr, int num_pyr_levels,
           int lk_start_pyr_index, ArrayWrapper<_Point2D<float>> src_pts, int window_size,
           int num_of_iterations, ArrayWrapper<_Point2D<float>> dst_pts, ArrayWrapper<int> status);

/* Fills levels last_valid_pyr_level + 1 .. num_pyr_levels - 1 of pyr
 * (appending them when missing) from level last_valid_pyr_level. */
void get_LK_pyr(std::vector<ArrayWrapper<unsigned char>>& pyr, int last_valid_pyr_level,
                int num_pyr_levels);

/* Appends zeroed padded half-size levels until pyr has num_pyr_levels. */
void allocate_LK_pyr(std::vector<ArrayWrapper<unsigned char>>& pyr, int num_pyr_levels);

/* Kept for callers of the exported interface; checks nothing. */
void check_pyr(std::vector<ArrayWrapper<unsigned char>>& pyr, int num_pyr_levels);

#endif /* CORVANTA_ALGO_LK_OF_LK_OF_H */
