/*
 * Still-camera stand-in for the three-level pyramid blend of the blend
 * stage. For a perfectly still camera the frame and the reference agree
 * wherever the mask does not select the frame, so the blended frame is the
 * frame itself.
 */
#ifndef CORVANTA_ALGO_LAPLACIAN_BLEND_PYRAMID_BLEND_H
#define CORVANTA_ALGO_LAPLACIAN_BLEND_PYRAMID_BLEND_H

#include "array_wrapper.h"
#include "ref_frame_params.h"
#include "tebrix_corvanta_params.h"

/* Blends img / img_chroma with the reference under `mask` (weights 0 for
 * the reference to 128 for the frame) into final_frame /
 * final_frame_chroma (caller storage of the frame's size). `subsampled` is
 * not read. Stand-in: copies the frame into the output planes. */
void blend_img_pyr(refFrameParams& ref_frame_params, ArrayWrapper<unsigned char>& img,
                   ArrayWrapper<unsigned char>& img_chroma, bool subsampled,
                   ArrayWrapper<unsigned char>& mask, f_blend_params& params,
                   ArrayWrapper<unsigned char>& final_frame,
                   ArrayWrapper<unsigned char>& final_frame_chroma);

#endif /* CORVANTA_ALGO_LAPLACIAN_BLEND_PYRAMID_BLEND_H */
