/*
 * Still-camera stand-in for the motion maps and their mask post-processing.
 *
 * For a perfectly still camera no frame differs from the reference, so the
 * motion maps stay as they are (empty after setup), and growing a mask into
 * an empty lower map adds nothing. The per-byte mask combinations are the
 * real operations. The final blend mask of segment-mask mode is the
 * caller's segmentation mask inside the rectangles of interest: with empty
 * motion maps the blobs that it selects are those of the mask itself (this
 * stand-in takes the guide pixels, not their whole blobs).
 */
#ifndef CORVANTA_ALGO_MASK_ANALYSIS_H
#define CORVANTA_ALGO_MASK_ANALYSIS_H

#include "array_wrapper.h"
#include "ref_frame_params.h"
#include "tebrix_corvanta_params.h"

/* Merges one stabilised frame's motion into the state's max_sad and
 * max_sad_lower. Stand-in: no motion, the maps are left unchanged. */
void mask_analysis(refFrameParams& ref_frame_params, tebrix_corvanta_params& params,
                   ArrayWrapper<unsigned char>& cur_stab_frame,
                   ArrayWrapper<unsigned char>& cur_stab_frame_chroma);

/* max_sad grown into max_sad_lower nearby (a new plane of max_sad's rows
 * and columns). Stand-in: a copy of max_sad. */
ArrayWrapper<unsigned char> post_process_sad_mask(ArrayWrapper<unsigned char>& max_sad,
                                                  ArrayWrapper<unsigned char>& max_sad_lower);

/* The final blend mask of segment-mask mode (0 or 255, max_sad's size).
 * Stand-in: 255 where roi_mask AND seg_mask is non-zero, else 0. */
ArrayWrapper<unsigned char> mask_analysis_post_proc(ArrayWrapper<unsigned char>& roi_mask,
                                                    ArrayWrapper<unsigned char>& seg_mask,
                                                    ArrayWrapper<unsigned char>& max_sad,
                                                    ArrayWrapper<unsigned char>& max_sad_lower);

/* src1 OR src2 per byte, a new plane of src1's rows and columns (default
 * stride); bytes outside src2's rows and columns are src1's. */
ArrayWrapper<unsigned char> get_combined_or_mask(ArrayWrapper<unsigned char>& src1,
                                                 ArrayWrapper<unsigned char>& src2);

/* src1 AND src2 per byte, a new plane of src1's rows and columns (default
 * stride); bytes outside src2's rows and columns are 0. */
ArrayWrapper<unsigned char> get_combined_and_mask(ArrayWrapper<unsigned char>& src1,
                                                  ArrayWrapper<unsigned char>& src2);

#endif /* CORVANTA_ALGO_MASK_ANALYSIS_H */
