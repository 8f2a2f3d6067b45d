/*
 * The motion maps and their mask post-processing.
 *
 * In full-analysis mode every stabilised frame is compared with the
 * reference at pyramid level 1 (half width, half height) over luma and
 * both chroma components. The largest of the three differences per pixel
 * is cleaned by a 3x3 median, thresholded against its mean twice and
 * opened (3x3 for the lower map, 5x5 for the strict map) on two worker
 * threads, scaled back to full size and merged by maximum into the
 * analysis state's max_sad (strict) and max_sad_lower (lower), which are
 * then cleared outside the display region and binarised: between frames
 * both maps hold only 0 and 255, and the strict map lies inside the lower
 * one.
 *
 * Chroma pyramids are in the U-over-V layout: level k is one plane of
 * 2 x Hk rows, the U level's rows above the V level's, the V half starting
 * (rows x stride) / 2 elements after the first.
 *
 * Every plane is stepped with its own stride, and planes whose shapes do
 * not agree are refused with an error-level runtime line (the maps are
 * then left as they were). New planes have the default stride.
 */
#ifndef CORVANTA_ALGO_MASK_ANALYSIS_H
#define CORVANTA_ALGO_MASK_ANALYSIS_H

#include <cstdint>
#include <vector>

#include "array_wrapper.h"
#include "ref_frame_params.h"
#include "tebrix.h"
#include "tebrix_corvanta_params.h"

/* The argument record of one opening worker. The worker only reads the
 * two planes' shapes and data through the pointers (it never copies a
 * plane, whose reference count is not atomic). */
struct erode_dilate_args_t {
    int32_t max_sad_blur_sum;                 /* sum of all pixels of *max_sad_blur */
    ArrayWrapper<unsigned char>* max_sad_blur; /* the blurred level-1 difference */
    ArrayWrapper<unsigned char>* max_sad_out;  /* the full-size output plane */
};

/* Merges the motion of one stabilised frame (luma and interleaved chroma
 * of the reference's size) into the state's max_sad and max_sad_lower,
 * comparing Gaussian pyramids of num_pyr_levels (of params.blend_params)
 * levels with the state's reference pyramids, and binarises both maps
 * (above 1: 255, else 0). Fewer than 2 levels: an error line, nothing
 * merged. */
void mask_analysis(refFrameParams& ref_frame_params, tebrix_corvanta_params& params,
                   ArrayWrapper<unsigned char>& cur_stab_frame,
                   ArrayWrapper<unsigned char>& cur_stab_frame_chroma);

/* Level 1 of the current and reference luma pyramids and of their U-over-V
 * chroma pyramids: the per-pixel largest difference of luma, U and V
 * (chroma scaled up by two), median-filtered with a constant 0 border,
 * summed, and handed with the full size of reference level 0 to
 * get_eroded_dilated_new_sads. Pyramids with fewer than 2 levels, an empty
 * level 1, a chroma level 1 of an odd row count (no U-over-V level) or
 * levels whose shapes differ between current and reference: an error
 * line, the maps untouched. */
void update_max_sad_out(std::vector<ArrayWrapper<unsigned char>>& cur_frm_pyr,
                        std::vector<ArrayWrapper<unsigned char>>& cur_frm_pyr_chr_deint,
                        std::vector<ArrayWrapper<unsigned char>>& ref_frm_pyr,
                        std::vector<ArrayWrapper<unsigned char>>& ref_frm_pyr_chr_deint,
                        tbxRect& active_region, ArrayWrapper<unsigned char>& max_sad_out,
                        ArrayWrapper<unsigned char>& max_sad_out_lower);

/* Runs the two openings of max_sad_blur (rows R, columns W) on the workers
 * "erode_dilate_3x3_thread" and "erode_dilate_NxN_thread" (131072-byte
 * stacks, the caller's priority, the 5x5 one joined first; a worker that
 * cannot be started has its body run on the calling thread), into two
 * zeroed planes of ref_frame_height x ref_frame_width; then max_sad_out
 * becomes max2 (max_sad_out, 5x5 output) and max_sad_out_lower
 * max2 (max_sad_out_lower, 3x3 output), each cleared outside
 * active_region. Both maps must have ref_frame_height x ref_frame_width
 * (else an error line, nothing changed). */
void get_eroded_dilated_new_sads(ArrayWrapper<unsigned char>& max_sad_blur, int ref_frame_height,
                                 int ref_frame_width, int max_sad_blur_sum, tbxRect& active_region,
                                 ArrayWrapper<unsigned char>& max_sad_out,
                                 ArrayWrapper<unsigned char>& max_sad_out_lower);

/* The worker bodies; `arg` points to an erode_dilate_args_t. With
 * B = *max_sad_blur (R x W) and mean = sum / R / W (signed integer
 * divisions): B thresholded at t (255 above, 0 elsewhere), eroded and
 * dilated (3x3, or 5x5 for erode_dilate_NxN), ANDed with B and scaled up by
 * two with the 5x5 Gaussian into the whole of *max_sad_out (its last row
 * and column repeated where twice B's size falls short of it).
 * t = mean x 0.6 + 3.0 (3x3) or mean x 0.8 + 5.0 (5x5), in double,
 * truncated. An empty B, or a failing filter, leaves *max_sad_out as it
 * was. */
void erode_dilate_3x3(void* arg);
void erode_dilate_NxN(void* arg);

/* max_sad grown by at most 4 pixels (one 9x9 dilation) into places where
 * max_sad_lower is set: a new plane of max_sad's rows and columns.
 * max_sad_lower must have max_sad's rows and columns; otherwise (or when a
 * filter fails) the result is a copy of max_sad, with an error line. */
ArrayWrapper<unsigned char> post_process_sad_mask(ArrayWrapper<unsigned char>& max_sad,
                                                  ArrayWrapper<unsigned char>& max_sad_lower);

/* The final blend mask of segment-mask mode: the 4-connected blobs of
 * seg_mask OR max_sad that touch roi_mask AND seg_mask, grown by
 * post_process_sad_mask into max_sad_lower; a new plane of max_sad's
 * rows and columns. roi_mask and seg_mask must have max_sad's rows and
 * columns; otherwise the result is all 0, with an error line. */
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

/* The same combinations written into the caller's combined_mask (its own
 * stride), over src1's rows and columns; nothing else of combined_mask is
 * touched. A combined_mask with fewer rows or columns than src1 is
 * refused: nothing written, an error line. */
void get_combined_or_mask(ArrayWrapper<unsigned char>& src1, ArrayWrapper<unsigned char>& src2,
                          ArrayWrapper<unsigned char>& combined_mask);
void get_combined_and_mask(ArrayWrapper<unsigned char>& src1, ArrayWrapper<unsigned char>& src2,
                           ArrayWrapper<unsigned char>& combined_mask);

#endif /* CORVANTA_ALGO_MASK_ANALYSIS_H */
