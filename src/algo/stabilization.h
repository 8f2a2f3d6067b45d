/*
 * The stabilisation step: registers one analysed frame onto the reference
 * and warps it there.
 *
 * From the frame's motion vectors the RANSAC estimator (tebrix_ransac)
 * finds a homography from the current frame to the reference and its
 * inliers; the homography is fitted again by least squares on the inliers
 * alone (GeomHomographyFitf32_normalized), in the other direction, and the
 * current luma and interleaved chroma are mesh-warped through that refined
 * homography onto the reference grid.
 *
 * Afterwards the state's transform holds the refined homography (1 x 9,
 * row-major, reference to current frame), anchor_pts the estimator's best
 * sample, ransac_seed_idx the next seed, ransac_inliers the inlier mask,
 * and the fallback record the registration statistics.
 *
 * A frame whose kept vectors all have length 0 cannot be registered (the
 * estimator's threshold is the mean length, so no model is accepted) but
 * is aligned: the identity is stored, the planes are copied unwarped and
 * every kept vector counts as an inlier.
 *
 * The overall error flag is raised, and the warped planes are then not
 * written, when the grid does not match the vectors (mv_w x mv_h cells,
 * fewer than 65536), the estimator cannot be built, it finds no model, the
 * refit fails or gives a homography that cannot be inverted, or the warp
 * fails; warp results 2 and 5 (a source beyond the warp's limits) raise
 * large motion as well. Result 4 (a vector unit refused) is not fatal:
 * every row is still rendered.
 */
#ifndef CORVANTA_ALGO_STABILIZATION_H
#define CORVANTA_ALGO_STABILIZATION_H

#include "LK_OF/motion_vectors.h"
#include "array_wrapper.h"
#include "ref_frame_params.h"
#include "tebrix_corvanta_params.h"

/* Registrations since the library was loaded, plus 2; nothing reads it.
 * Exported. */
extern int STABALIZATION_FRAME;

/* Registers and warps one frame: warped_frame and warped_frame_chroma
 * become new planes of the frame's rows and columns (default strides).
 * `subsampled` and `use_3_channel_warp` are not read. */
void tebrix_stabilize(refFrameParams& ref_frame_params, ArrayWrapper<unsigned char>& curr_frame,
                      ArrayWrapper<unsigned char>& curr_frame_chroma,
                      featureXYSrcDst& featureXY_src_dst, tebrix_stabilization_params& params,
                      ArrayWrapper<unsigned char>& warped_frame,
                      ArrayWrapper<unsigned char>& warped_frame_chroma, bool subsampled,
                      bool use_3_channel_warp);

#endif /* CORVANTA_ALGO_STABILIZATION_H */
