/*
 * The analysis driver: the one entry layer of the motion analysis.
 *
 * The stage control opens a stage on the reference frame
 * (corvanta_tebrix_setup), runs every further frame through its pass
 * (corvanta_tebrix_main: pass 1 analyses, pass 2 blends), moves the motion
 * maps and the segmentation mask in and out of the analysis state,
 * answers the display-region, seed and blob queries and closes the stage
 * (corvanta_tebrix_destroy). Beside these it exports, for callers outside
 * the stages, the flag-byte writer, a pass with RGB output and its colour
 * conversion, and the motion-estimation pyramids of a frame.
 *
 * All state lives in the one analysis state (refFrameParams, reached
 * through refFrameParamsFactory::instance); the parameter record
 * (tebrix_corvanta_params) chooses the work. Planes handed to the driver
 * have 128-byte-aligned rows and strides that are multiples of 128. The
 * entry points do not check their calling order (setup, then main and the
 * setters, then destroy); the stage control does.
 *
 * Every entry point runs on the thread of one remote call; the busy flag
 * of the stage control keeps calls from overlapping. Worker threads that
 * the steps start are joined before the entry point returns.
 */
#ifndef CORVANTA_ALGO_CORVANTA_TEBRIX_H
#define CORVANTA_ALGO_CORVANTA_TEBRIX_H

#include <cstdint>
#include <vector>

#include "array_wrapper.h"
#include "ref_frame_params.h"
#include "tebrix.h"
#include "tebrix_corvanta_params.h"

/* Opens a stage on the reference (ref_frame luma, ref_frame_chroma
 * interleaved chroma): builds the analysis state, writes the reference
 * with black bars outside the aligned display region into the output
 * planes and the region into output_display_region. 0 done; 1 failed:
 * a vector-unit count other than 2 or 4 (no state is created) or no KRAM
 * block (what was built stays until corvanta_tebrix_destroy). A setup on a
 * state that an earlier setup built first gives back that setup's
 * descriptor array and KRAM block. */
int corvanta_tebrix_setup(ArrayWrapper<unsigned char>& ref_frame,
                          ArrayWrapper<unsigned char>& ref_frame_chroma,
                          tebrix_corvanta_params& params,
                          ArrayWrapper<unsigned char>& ref_frame_out,
                          ArrayWrapper<unsigned char>& ref_frame_out_chroma,
                          tbxRect& output_display_region);

/* Runs one frame through pass 1 (params.pass 1) or pass 2 (2). Pass 1
 * replaces the caller's curr_frame object by the brightness-matched luma,
 * writes the stabilised frame into the final planes (black bars outside
 * the display region in stabilise-only mode), the display region into
 * output_display_region and the seven flag bytes into `fallback`
 * (min(7, rows x stride) bytes). A frame that raises the error flag in
 * tracking or in the warp writes only the flag bytes; output_display_region
 * then holds the unchanged region. Pass 2 blends the frame with the
 * reference under the final mask and paints the black bars; it writes no
 * flags and no new region. Returns 0, or 1 without an analysis state;
 * pass 2 returns the blend's status instead (0 done; otherwise the output
 * planes hold the current frame with black bars). */
int corvanta_tebrix_main(ArrayWrapper<unsigned char>& curr_frame,
                          ArrayWrapper<unsigned char>& curr_frame_chroma,
                          tebrix_corvanta_params& params,
                          ArrayWrapper<unsigned char>& final_frame,
                          ArrayWrapper<unsigned char>& final_frame_chroma,
                          tbxRect& output_display_region,
                          ArrayWrapper<unsigned char>& fallback);

/* Closes the stage: frees the descriptor array, gives the KRAM block back
 * and deletes the state. */
void corvanta_tebrix_destroy();

/* The state's display region. */
void corvanta_tebrix_get_display_region(tbxRect& output_display_region);

/* Pass 2 only: copies the caller's maps into the state's maps (a map of
 * another size than the state's is not copied). Otherwise nothing. */
void corvanta_tebrix_set_max_sad(tebrix_corvanta_params& params,
                                 ArrayWrapper<unsigned char>& max_sad,
                                 ArrayWrapper<unsigned char>& max_sad_lower);

/* Copies the state's maps into the caller's (same sizes only). */
void corvanta_tebrix_get_max_sad(ArrayWrapper<unsigned char>& max_sad,
                                 ArrayWrapper<unsigned char>& max_sad_lower);

/* Pass 2 only: copies the caller's mask into the state's seg_mask (same
 * size only). Otherwise nothing. */
void corvanta_tebrix_set_seg_mask(tebrix_corvanta_params& params,
                                  ArrayWrapper<unsigned char>& seg_mask);

/* The state's RANSAC seed index (0 to 9). */
int corvanta_tebrix_get_ransac_seed();

/* Labels seg_mask OR max_sad into the metadata buffer (one byte row) and
 * writes the blobs that touch seg_mask as 255 into seg_blobs.
 * max_sad_lower is not read. The status of the labelling, or else of the
 * selection (ConnCompSeg.h): 0 done; otherwise seg_blobs is not a result. */
int corvanta_tebrix_get_seg_blobs(ArrayWrapper<unsigned char>& seg_mask,
                                  ArrayWrapper<unsigned char>& max_sad,
                                  ArrayWrapper<unsigned char>& max_sad_lower,
                                  ArrayWrapper<unsigned char>& metadata,
                                  ArrayWrapper<unsigned char>& seg_blobs);

/* The labelled blobs that meet seg_blobs inside the rectangles, grown into
 * the lower motion map nearby, into selected_seg_blobs. max_sad is not
 * read. The status of the selection (ConnCompSeg.h): 0 done; otherwise
 * nothing is grown and selected_seg_blobs is not a result. */
int corvanta_tebrix_get_selected_seg_blobs(ArrayWrapper<unsigned char>& seg_blobs,
                                           ArrayWrapper<unsigned char>& metadata,
                                           ArrayWrapper<unsigned char>& max_sad,
                                           ArrayWrapper<unsigned char>& max_sad_lower,
                                           std::vector<tbxRect>& roi_boxes,
                                           ArrayWrapper<unsigned char>& selected_seg_blobs);

/* Writes the flags of `fallback` into fallback_errors as the passes write
 * their flag bytes: min(7, rows x stride) bytes from its first byte. */
void corvanta_exit_main_prepare(fallback_t& fallback, ArrayWrapper<unsigned char>& fallback_errors);

/* The motion-estimation pyramids of the current frame into entry
 * me_cur_index of the state: me_stab_frame_pyr gets three 3-level
 * pyramids (the luma curr_frame, shared, and the U and V planes split from
 * the interleaved curr_frame_chroma), me_stab_cropped_frame_pyr the
 * pyramid of num_pyr_levels_OF (of params.stab_params) levels over the
 * luma cropped to multiples of 2^(levels - 1). Both are replaced, not
 * appended to. An me_cur_index outside 0..1 builds nothing (error line). */
void corvanta_tebrix_generate_pyramids(ArrayWrapper<unsigned char>& curr_frame,
                                       ArrayWrapper<unsigned char>& curr_frame_chroma,
                                       tebrix_corvanta_params& params);

/* Runs corvanta_tebrix_main into an internal NV12 frame (luma rows, then
 * the chroma rows, one stride rounded up to 128 bytes) and converts that
 * frame into output_rgb (corvanta_tebrix_convert_to_RGB). Returns the
 * pass's status when it is not 0, else the conversion's: 0 done, 1
 * refused (output_rgb untouched). */
int corvanta_tebrix_main_RGB(ArrayWrapper<unsigned char>& curr_frame,
                             ArrayWrapper<unsigned char>& curr_frame_chroma,
                             tebrix_corvanta_params& params, ArrayWrapper<unsigned int>& output_rgb,
                             tbxRect& output_display_region,
                             ArrayWrapper<unsigned char>& fallback_errors);

/* NV12 to one 32-bit pixel per luma pixel: bytes R, G, B, 255 in memory,
 * BT.601 video range. The vision library reads the chroma plane right
 * after the luma rows, so input_chroma must be the view that starts at
 * luma + rows x stride, with rows / 2 rows and the luma's columns. 0 done;
 * 1 with an error line: refused, output_rgb untouched (a plane without
 * data, an odd width or height, a chroma view anywhere else or smaller,
 * an RGB plane smaller than the luma), or the conversion failed. */
int corvanta_tebrix_convert_to_RGB(ArrayWrapper<unsigned char>& input_luma,
                                   ArrayWrapper<unsigned char>& input_chroma,
                                   ArrayWrapper<unsigned int>& output_rgb);

/* Zooms the display region of frame (aligned as
 * align_display_active_region does) into a window of frame_out centred on
 * even offsets: out_scaled_width x out_scaled_height rounded up to even
 * (negative sizes count as 0), at most the size of frame_out; luma
 * bicubic, chroma bilinear, black bars (luma 0, chroma 128) around the
 * window. Takes no vector unit itself. 0 done; otherwise the whole output
 * is black and an error line says why: 1 for a region that is empty or
 * reaches outside frame or frame_chroma, a window that frame_out_chroma
 * does not hold, or the scaler's refusal (a window smaller than the region
 * on either axis, an odd window width, an enlargement beyond its limit),
 * or the scaler's negative result. */
int corvanta_tebrix_crop_upscale(ArrayWrapper<unsigned char>& frame,
                                 ArrayWrapper<unsigned char>& frame_chroma, tbxRect display_region,
                                 int out_scaled_width, int out_scaled_height,
                                 ArrayWrapper<unsigned char>& frame_out,
                                 ArrayWrapper<unsigned char>& frame_out_chroma);

/* Luma 0 and chroma 128 outside the region (the chroma rectangle halves
 * the region's y and height). */
void insert_black_bars(ArrayWrapper<unsigned char>& frame,
                       ArrayWrapper<unsigned char>& frame_chroma, tbxRect& active_region);

/* Aligns the rectangle in place against a frame_width x frame_height
 * frame: x and y rounded up to even but at most width - 2 and height - 2,
 * the right and bottom edges rounded down to even and never left of or
 * above the new origin; width and height never negative. */
void align_display_active_region(tbxRect& active_region, int frame_width, int frame_height);

/* dest = (NOT src) AND val_and (<true>) or src AND val_and (<false>), in
 * whole 128-byte vectors up to each row's padding, under the vector unit
 * (blocking, 128-byte mode); when the unit is refused nothing is done.
 * src and dest may be the same plane. Rows of src beyond dest's rows, and
 * a row whose whole vectors do not fit in either stride, are not touched
 * (such planes break the vector row contract). */
template <bool invert>
void translate_mask_array(ArrayWrapper<unsigned char>& src, ArrayWrapper<unsigned char>& dest,
                          uint8_t val_and);

extern template void translate_mask_array<true>(ArrayWrapper<unsigned char>&,
                                                ArrayWrapper<unsigned char>&, uint8_t);
extern template void translate_mask_array<false>(ArrayWrapper<unsigned char>&,
                                                 ArrayWrapper<unsigned char>&, uint8_t);

#endif /* CORVANTA_ALGO_CORVANTA_TEBRIX_H */
