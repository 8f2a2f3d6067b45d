/*
 * The interface of the feature grid and the motion vectors, built on
 * pyramidal Lucas-Kanade tracking in features_motion_vectors.cpp (see
 * features_motion_vectors.h for the grid and the keep rule).
 *
 * The grid is laid out once, on level `ofe_scale` of the reference's
 * tracking pyramid, in cells of grid_size pixels; each frame's vectors
 * come back one entry per cell. Ten or fewer kept vectors raise the
 * no-motion-vectors and error flags.
 */
#ifndef CORVANTA_ALGO_LK_OF_MOTION_VECTORS_H
#define CORVANTA_ALGO_LK_OF_MOTION_VECTORS_H

#include <cstdint>
#include <vector>

#include "array_wrapper.h"
#include "points.h"
#include "ref_frame_params.h"
#include "tebrix.h"
#include "tebrix_corvanta_params.h"

/* One frame's motion vectors, one entry per grid cell. */
struct featureXYSrcDst {
    std::vector<_Point2D<float>> src;  /* the cell's full-resolution centre in the reference */
    std::vector<_Point2D<float>> dst;  /* where it was tracked to (the centre when not kept) */
    std::vector<bool> msk;             /* true when the cell's vector was kept */
    float avg_vec_len = 0.0f;          /* mean length of the kept vectors, pixels */
    uint32_t feature_len = 0;          /* number of kept vectors */
};

/* pyr = [frame, half-size levels ...] with num_pyr_levels levels, and one
 * descriptor per level in `descriptors` (which holds num_pyr_levels
 * entries; levels that could not be built get empty descriptors). */
void get_LK_pyramid(ArrayWrapper<unsigned char>& frame, std::vector<ArrayWrapper<unsigned char>>& pyr,
                    tbxPyramidLevel_v2* descriptors, int num_pyr_levels);

/* Chooses the feature grid on one pyramid level (see the top of the file);
 * all five outputs are replaced. */
void get_OF_features(tbxPyramidLevel_v2& level, tebrix_stabilization_params& params,
                     ArrayWrapper<_Point2D<float>>& featureXY_OF,
                     ArrayWrapper<unsigned int>& featureXY_OF_ind,
                     std::vector<_Point2D<float>>& featureXY_ransac,
                     std::vector<bool>& featureXY_ransac_mask, int& num_features);

/* The frame's motion vectors against the reference's grid; records the
 * tracking statistics in the state's fallback and raises no-motion-vectors
 * when ten or fewer vectors are kept. */
featureXYSrcDst run_LK_OF(refFrameParams& ref_frame_params, ArrayWrapper<unsigned char>& curr_frame,
                          tebrix_stabilization_params& params);

#endif /* CORVANTA_ALGO_LK_OF_MOTION_VECTORS_H */
