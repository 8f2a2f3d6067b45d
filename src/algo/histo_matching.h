/*
 * Brightness matching of each analysed frame's luma to the reference.
 *
 * match_histogram_common_region compares the luma histograms of the part
 * of the scene that both frames show (the regions that the previous
 * frame's registration predicts), estimates one global shift in grey
 * levels from a piecewise template match of the two filtered histograms,
 * records it in the fallback statistics and returns a new luma plane in
 * which every pixel is moved by that shift through a 256-entry table.
 *
 * Histograms are 1 x 256 planes of int counts (stride 256); filtered
 * histograms and CDFs are 1 x 256 planes of float. CDFs are running sums,
 * not normalised.
 *
 * match_histogram (whole-frame matching to a given CDF) and the corner
 * filling of update_histogram_missing_angles are kept beside the stage's
 * path; no stage calls them.
 */
#ifndef CORVANTA_ALGO_HISTO_MATCHING_H
#define CORVANTA_ALGO_HISTO_MATCHING_H

#include <vector>

#include "array_wrapper.h"
#include "points.h"
#include "ref_frame_params.h"
#include "tebrix.h"
#include "tebrix_corvanta_params.h"

/* A new luma plane of curr_frame's rows and columns (default stride)
 * holding curr_frame moved by the estimated shift, clipped to 0..255; the
 * caller's plane is not changed. The shift (grey levels, positive when the
 * frame is brightened) goes into the state's shift history. It is 0 when
 * the common region is empty or curr_frame's size differs from the
 * reference's. params is not read. */
ArrayWrapper<unsigned char> match_histogram_common_region(refFrameParams& ref_frame_params,
                                                          ArrayWrapper<unsigned char>& curr_frame,
                                                          tebrix_histo_matching_params& params);

/* The 1 x 256 table of a global shift: entry v = v + final_threshold
 * clipped to 0..255. */
ArrayWrapper<unsigned char> get_shift_lut(int final_threshold);

/* Grey-level counts of the whole plane / of the rectangle whose top-left
 * pixel is (x_start, y_start), through the vision library (a rectangle it
 * refuses gives zeros). */
ArrayWrapper<int> get_histogram(ArrayWrapper<unsigned char>& frame);
ArrayWrapper<int> get_histogram_on_roi(ArrayWrapper<unsigned char>& frame, int x_start, int y_start,
                                       unsigned int roi_width, unsigned int roi_height);

/* out[v] = 0.25 h[v-1] + 0.125 h[v-2] + 0.25 h[v] + 0.25 h[v+1] + 0.125 h[v+2],
 * indices clamped to 0..255, fused multiply-adds in that order. A
 * histogram of fewer than 256 bins gives an empty plane. */
ArrayWrapper<float> filter_histogram(ArrayWrapper<int>& hist);

/* Running sums of the histogram in a copy, in its own element type. */
template <typename T>
ArrayWrapper<T> convert_hist_to_cdf_generic(ArrayWrapper<T>& hist);
ArrayWrapper<int> convert_hist_to_cdf(ArrayWrapper<int>& hist);
ArrayWrapper<float> convert_hist_to_cdf(ArrayWrapper<float>& hist);

/* The start p in [src_start, src_end - L] (L = templ_end - templ_start)
 * whose sum of squared differences between src[p ..] and
 * templ[templ_start .. templ_end) is smallest, the earliest on ties; -1
 * when src_end <= src_start, when no start fits, or when a range leaves
 * its plane. */
int match_template(ArrayWrapper<float>& src, int src_start, int src_end, ArrayWrapper<float>& templ,
                   int templ_start, int templ_end);

/* 3-tap median (sum minus minimum minus maximum) of entries 1 .. size - 2;
 * the ends, and inputs of fewer than three entries, are kept. */
std::vector<int> median_filter_histo_thrs(std::vector<int> thrs);

/* matched_frame(r, c) = lut[frame(r, c)] over matched_frame's rows and
 * columns, in scalar code; nothing when frame's shape differs or lut holds
 * fewer than 256 entries. */
void do_lut(ArrayWrapper<unsigned char>& frame, ArrayWrapper<unsigned char>& lut,
            ArrayWrapper<unsigned char>& matched_frame);
/* The same through the vector pipeline (whole 128-byte vectors, so
 * matched_frame's row padding up to the next vector receives table values
 * too); when the pipeline refuses the planes or the vector unit, do_lut. */
void do_lut_halide(ArrayWrapper<unsigned char>& frame, ArrayWrapper<unsigned char>& lut,
                   ArrayWrapper<unsigned char>& matched_frame);

/* Whole-frame matching of frame to the float CDF
 * src_cdf (256 entries), each level moved in the direction of the
 * histogram peak's shift and by no more than it. A src_cdf of fewer than
 * 256 entries gives a copy. */
ArrayWrapper<unsigned char> match_histogram(ArrayWrapper<unsigned char>& frame, ArrayWrapper<float>& src_cdf,
                                            tebrix_histo_matching_params& params);

/* Adds to hist the pixels between each edge of the warped frame (corners
 * pts_warped: top-left, top-right, bottom-right, bottom-left) and the
 * matching side of active_region; pixels outside the frame are skipped. */
void update_histogram_missing_angles(ArrayWrapper<unsigned char>& frame, std::vector<f32Point2D>& pts_warped,
                                     tbxRect& active_region, ArrayWrapper<int>& hist);
/* One edge of the above, walked along x (x_independant) or y from the
 * corner's coordinate over independant_dimension_size lines. */
void update_histogram_missing_angles_helper(ArrayWrapper<unsigned char>& frame, f32Point2D src_point,
                                            f32Point2D dst_point, bool x_independant, s32Point2D corner,
                                            int independant_dimension_size, ArrayWrapper<int>& hist);

#endif /* CORVANTA_ALGO_HISTO_MATCHING_H */
