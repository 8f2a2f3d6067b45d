/*
 * Still-camera stand-in for the stabilisation step (registration of each
 * analysed frame onto the reference and its warp). For a perfectly still
 * camera the refined homography is the identity and the warp copies the
 * frame.
 */
#ifndef CORVANTA_ALGO_STABILIZATION_H
#define CORVANTA_ALGO_STABILIZATION_H

#include "LK_OF/motion_vectors.h"
#include "array_wrapper.h"
#include "ref_frame_params.h"
#include "tebrix_corvanta_params.h"

/* Registers and warps one frame: warped_frame and warped_frame_chroma
 * become new planes (the frame's rows and columns, default strides) with
 * the warped luma and chroma, the state's transform the refined homography
 * (reference to current frame, row-major). `subsampled` and
 * `use_3_channel_warp` are not read. Stand-in: the identity transform, the
 * planes copied, an inlier ratio of 1 recorded. */
void tebrix_stabilize(refFrameParams& ref_frame_params, ArrayWrapper<unsigned char>& curr_frame,
                      ArrayWrapper<unsigned char>& curr_frame_chroma,
                      featureXYSrcDst& featureXY_src_dst, tebrix_stabilization_params& params,
                      ArrayWrapper<unsigned char>& warped_frame,
                      ArrayWrapper<unsigned char>& warped_frame_chroma, bool subsampled,
                      bool use_3_channel_warp);

#endif /* CORVANTA_ALGO_STABILIZATION_H */
