/*
 * Striped 5x5 Gaussian pyramids of a frame (luma, optionally its
 * interleaved chroma and a mask) with the blend of the lowest level against
 * the reference, without full-size intermediate planes.
 *
 * The frame is cut into vertical stripes with overlapping margins; every
 * level of every plane keeps a ring of five rows per stripe, row r in slot
 * r mod 5, and a row moves down the levels as soon as the five rows that it
 * needs are in the ring above. Every pixel written equals the same pixel
 * computed level by level over the whole frame with the same border rule
 * (0 zero, 1 mirror without repeating the edge, 2 replicate; a mirrored
 * index that still falls outside a level of fewer than three pixels is
 * clamped), so the stripes change the working memory and nothing else.
 * Level k of an H x W plane has H >> k rows and W >> k columns; the reduce
 * is the (1 4 6 4 1) x (1 4 6 4 1) / 256 kernel at (2r, 2c), halves up.
 *
 * Plain scalar code on the calling thread: no vector unit, no lock. Its
 * row loops are written so that the host compiler vectorises them; the
 * results are those of the per-pixel definitions above, byte for byte.
 */
#ifndef CORVANTA_ALGO_LAPLACIAN_BLEND_STRIPE_PYRAMID_BLEND_H
#define CORVANTA_ALGO_LAPLACIAN_BLEND_STRIPE_PYRAMID_BLEND_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "array_wrapper.h"
#include "ref_frame_params.h"

/* One stripe at one level: columns [j_start_, j_end_) are its own, columns
 * [j_start_overlap_, j_end_overlap_) are held in its ring, filter_overlap_
 * columns of margin a side (clipped to the level's img_width_). */
struct StripingParams {
    int j_start_;
    int j_end_;
    int j_start_overlap_;
    int j_end_overlap_;
    int filter_overlap_;
    int img_width_;

    StripingParams(int j_start, int j_end, int filter_overlap, int img_width)
        : j_start_(j_start), j_end_(j_end), j_start_overlap_(0), j_end_overlap_(0),
          filter_overlap_(filter_overlap), img_width_(img_width) {
        calculate_overlap();
    }

    void calculate_overlap() {
        j_start_overlap_ = std::max(j_start_ - filter_overlap_, 0);
        j_end_overlap_ = std::min(j_end_ + filter_overlap_, img_width_);
    }

    /* Ring column of level column j (before the ring's guard columns). */
    int get_line_buffer_offset(int j) const { return j - j_start_ + filter_overlap_; }

    /* The same stripe one level down. */
    StripingParams get_next_level_params() const {
        return StripingParams((j_start_ + 1) >> 1, (j_end_ + 1) >> 1, (filter_overlap_ - 2) >> 1, img_width_ >> 1);
    }

    /* The same stripe on a half-width chroma plane, margin unchanged. */
    StripingParams get_subsampled_params() const {
        return StripingParams((j_start_ + 1) >> 1, (j_end_ + 1) >> 1, filter_overlap_, img_width_ >> 1);
    }
};

/* Columns every ring row has beyond its margin on each side: the edge fills
 * write two columns past the stripe, also where the margin is 0. */
constexpr int kStripeRingGuard = 2;

/* Builds the pyramids and, with process_mask and output_blend, the lowest
 * level's blend (m x cur + (128 - m) x ref) >> 7 into blended_img and, with
 * process_chroma, blended_img_chroma (the chroma mask read at (2r, 2j)
 * when subsample, 4:2:0, else at (r, j), 4:4:4). lut (null or 256 entries)
 * maps level-0 luma as it enters the rings. output_level (null: every
 * level) chooses the luma and chroma levels kept: level 0 is the input
 * itself unless output_level[0], an unkept level k >= 1 an empty
 * placeholder; the mask pyramid keeps every level.
 * Returns without effect when the level count is below 1 or above 30, the
 * stripe count below 1, the sizes break the divisibility rule (luma a
 * multiple of 2^L and chroma of 2^(L-1) with subsampled chroma, else both
 * of 2^(L-1)), the chroma is not H / 2 rows by W bytes (4:2:0) or H rows by
 * 2W bytes (4:4:4), the mask differs from the frame, or a blend target or
 * the reference's level L - 1 is missing or of another size. */
void gaussian_pyramid5x5u8_stripe_blend(ArrayWrapper<unsigned char>& img, int num_pyr_levels, int num_stripes,
                                        bool modify_stripe_count, int* lut, ArrayWrapper<unsigned char>& img_chroma,
                                        bool process_chroma, bool subsample, bool* output_level,
                                        ArrayWrapper<unsigned char>& mask, bool process_mask,
                                        refFrameParams& ref_frame_params, bool output_blend,
                                        std::vector<ArrayWrapper<unsigned char>>& gaussian_pyr,
                                        std::vector<ArrayWrapper<unsigned char>>& gaussian_pyr_chroma,
                                        std::vector<ArrayWrapper<unsigned char>>& mask_pyr,
                                        ArrayWrapper<unsigned char>& blended_img,
                                        ArrayWrapper<unsigned char>& blended_img_chroma, int border_type);

/* ---- its steps ---- */

/* Appends one entry per level to pyr (see output_level above). */
void gaussian_pyramid5x5u8_stripe_blend_initialize_pyramid(ArrayWrapper<unsigned char>& img,
                                                           std::vector<ArrayWrapper<unsigned char>>& pyr,
                                                           int num_pyr_levels, unsigned rows, unsigned cols,
                                                           bool* output_level);

/* Appends one ring per level: 5 rows of (w >> k) + 2 o_k + 2 guards columns,
 * o_0 = filter_overlap, o_k+1 = (o_k - 2) >> 1. */
void gaussian_pyramid5x5u8_stripe_blend_initialize_line_buffers(std::vector<ArrayWrapper<unsigned char>>& pyr_buffer,
                                                                int num_pyr_levels, int aligned_stripe_width,
                                                                int filter_overlap);

/* Plane row `row`, columns [j_start_overlap_, j_end_overlap_) (through lut
 * when not null), into its ring slot; then the margins. */
void gaussian_pyramid5x5u8_stripe_blend_fill_line_buffer(const ArrayWrapper<unsigned char>& line_src,
                                                         ArrayWrapper<unsigned char>& line_buffer, int row,
                                                         int img_height, const StripingParams& params,
                                                         int border_type, const int* lut);

/* The same from an interleaved row: U bytes to one ring, V to the other. */
void gaussian_pyramid5x5u8_stripe_blend_fill_line_buffer_chroma(const ArrayWrapper<unsigned char>& line_src,
                                                                ArrayWrapper<unsigned char>& line_buffer_U,
                                                                ArrayWrapper<unsigned char>& line_buffer_V, int row,
                                                                int img_height, const StripingParams& params,
                                                                int border_type);

/* The margins of a row that has just entered the ring: the two columns
 * past each level edge the stripe reaches, the two rows above the level
 * once row 2 is in (row n - 1 for a level of n < 3 rows) and the row below
 * it once its last row is in. */
void gaussian_pyramid5x5u8_stripe_blend_fill_line_buffer_boundary(ArrayWrapper<unsigned char>& line_buffer, int row,
                                                                  int img_height, const StripingParams& params,
                                                                  int border_type);

/* The reduce kernel at the five ring positions `indices` (the centre of
 * each row, offsets from line_src); advances each by 2. */
uint8_t gaussian_pyramid5x5u8_stripe_blend_filter(const unsigned char* line_src, int* indices);

/* Row `row` of level k + 1 (params, img_height of that level) from the
 * ring of level k (j_start_prev: that level's j_start_), over
 * [j_start_overlap_, j_end_overlap_); then the margins. */
void gaussian_pyramid5x5u8_stripe_blend_filter_line_buffer(const ArrayWrapper<unsigned char>& line_src,
                                                           ArrayWrapper<unsigned char>& line_buffer, int row,
                                                           int img_height, const StripingParams& params,
                                                           int j_start_prev, int border_type);

/* Ring row `row`, columns [j_start_, j_end_), into plane row `row`. */
void gaussian_pyramid5x5u8_stripe_blend_output_line_buffer(const ArrayWrapper<unsigned char>& line_buffer,
                                                           ArrayWrapper<unsigned char>& img, int row,
                                                           const StripingParams& params);

/* The same for U and V rings into an interleaved plane. */
void gaussian_pyramid5x5u8_stripe_blend_output_line_buffer_chroma(const ArrayWrapper<unsigned char>& line_buffer_U,
                                                                  const ArrayWrapper<unsigned char>& line_buffer_V,
                                                                  ArrayWrapper<unsigned char>& img_chroma, int row,
                                                                  const StripingParams& params);

/* blended_img(row, c) = (m cur + (128 - m) img(row, c)) >> 7 over
 * [j_start_, j_end_), in int, its low byte. */
void gaussian_pyramid5x5u8_stripe_blend_blend_line_buffer(const ArrayWrapper<unsigned char>& line_buffer,
                                                          const ArrayWrapper<unsigned char>& mask_buffer,
                                                          const ArrayWrapper<unsigned char>& img, int row,
                                                          const StripingParams& params,
                                                          ArrayWrapper<unsigned char>& blended_img);

/* The chroma blend of row `row`: the mask ring (params_mask) read at
 * (2 row, 2j) when subsample, else (row, j). */
void gaussian_pyramid5x5u8_stripe_blend_blend_line_buffer_chroma(const ArrayWrapper<unsigned char>& line_buffer_U,
                                                                 const ArrayWrapper<unsigned char>& line_buffer_V,
                                                                 const ArrayWrapper<unsigned char>& mask_buffer,
                                                                 const ArrayWrapper<unsigned char>& img_chroma,
                                                                 bool subsample, int row,
                                                                 const StripingParams& params_mask,
                                                                 const StripingParams& params_chroma,
                                                                 ArrayWrapper<unsigned char>& blended_img_chroma);

#endif /* CORVANTA_ALGO_LAPLACIAN_BLEND_STRIPE_PYRAMID_BLEND_H */
