/*
 * The three-level Laplacian pyramid blend of the blend stage: the current
 * frame (luma img, interleaved chroma img_chroma, U first) is blended with
 * the reference under a weight mask (0 keeps the reference, 128 takes the
 * frame), with G the Gaussian levels, Lr the reference's Laplacian levels,
 * M the mask's Gaussian levels and up the up-blend's up-sampling by two:
 *   B2 = ((128 - M2) G2(reference) + M2 G2(current)) >> 7
 *   B1 = clamp(up(B2) + ((M1 (G1(current) - up(G2(current))) + (128 - M1) Lr1) >> 7))
 *   output = clamp(up(B1) + ((M0 (G0(current) - up(G1(current))) + (128 - M0) Lr0) >> 7))
 * (the integer rules of blend_frames_ypx128.h and laplacian_blend.h). The
 * current frame's and the mask's levels 1 and 2 come from the vision
 * library's 5x5 Gaussian scale-down; the reference side (Gaussian level 2,
 * Laplacian levels 1 and 0, luma and U-over-V chroma) from the pyramids
 * that the stage's setup built. Chroma is split into U and V, each blended
 * in the halves of U-over-V planes with the luma mask levels read at even
 * rows and columns, and merged back into final_frame_chroma.
 *
 * Everything runs on the calling thread (the split on its two workers);
 * the working planes live for one call.
 *
 * Results (a failure leaves the output planes partly written):
 * BLEND_IMG_PYR_OK; BLEND_IMG_PYR_ERR_PLANES when a luma side is not a
 * positive multiple of 8, the mask or the output luma differs from img in
 * size, the chroma planes are not H / 2 rows by W bytes, an output plane
 * does not start on a 128-byte boundary with a stride of a multiple of
 * 128 bytes, a reference pyramid lacks a level read or a level has another
 * size than the frame's, or a scale-down, pipeline or up-blend refuses its
 * planes; BLEND_IMG_PYR_ERR_VECTOR_UNIT when a pipeline or an up-blend is
 * refused the vector unit; BLEND_IMG_PYR_ERR_MEMORY when a working plane
 * cannot be allocated.
 */
#ifndef CORVANTA_ALGO_LAPLACIAN_BLEND_PYRAMID_BLEND_H
#define CORVANTA_ALGO_LAPLACIAN_BLEND_PYRAMID_BLEND_H

#include "array_wrapper.h"
#include "ref_frame_params.h"
#include "tebrix_corvanta_params.h"

#define BLEND_IMG_PYR_OK 0
#define BLEND_IMG_PYR_ERR_PLANES 1
#define BLEND_IMG_PYR_ERR_VECTOR_UNIT 2
#define BLEND_IMG_PYR_ERR_MEMORY 3

/* Logs "blend_img_pyr", runs blend_img_pyr_halide and dumps the output
 * planes. `subsampled` and `params` are not read (the depth is three). */
int blend_img_pyr(refFrameParams& ref_frame_params, ArrayWrapper<unsigned char>& img,
                  ArrayWrapper<unsigned char>& img_chroma, bool subsampled, ArrayWrapper<unsigned char>& mask,
                  f_blend_params& params, ArrayWrapper<unsigned char>& final_frame,
                  ArrayWrapper<unsigned char>& final_frame_chroma);

/* The blend itself (see the top of this file). */
int blend_img_pyr_halide(refFrameParams& ref_frame_params, ArrayWrapper<unsigned char>& img,
                         ArrayWrapper<unsigned char>& img_chroma, ArrayWrapper<unsigned char>& mask,
                         f_blend_params& params, ArrayWrapper<unsigned char>& final_frame,
                         ArrayWrapper<unsigned char>& final_frame_chroma);

#endif /* CORVANTA_ALGO_LAPLACIAN_BLEND_PYRAMID_BLEND_H */
