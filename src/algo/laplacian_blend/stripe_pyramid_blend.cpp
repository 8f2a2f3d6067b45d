/*
 * Builds luma, mask and chroma Gaussian pyramids stripe by stripe in one downward sweep and blends
 * the lowest level with the reference. Each level keeps five rows per channel in a ring; a row
 * entering level 0 may complete the rows that level 1 needs, and so on down. The boundary step
 * must follow every new ring row, as the filter itself does no border tests. The blend reads ring
 * rows too, so it has to come before later rows take their slots. Stripes reuse the rings and run
 * one after another.
 */
#include "laplacian_blend/stripe_pyramid_blend.h"

#include <cstring>
#include <type_traits>

#include "laplacian_blend/scalar_pyramid_common.h"

namespace {

using Plane = ArrayWrapper<unsigned char>;
using corvanta_scalar_pyr::mirror_index;
using corvanta_scalar_pyr::same_shape;

// Row -1 has remainder -1 and maps to slot 4, row -2 to slot 3, the slots that rows 4 and 3 take
// later. So the border rows above a level live in the ring beside rows 0 to 2.
inline int slot_of(int row) {
    const int slot = row % 5;
    return slot < 0 ? slot + 5 : slot;
}

/* The ring row of `row`, indexed by level column. */
inline unsigned char* ring_row(const Plane& ring, int row, const StripingParams& p) {
    // The returned pointer is indexed with a column of the whole level, though the buffer holds
    // just the stripe and its margins; only columns of the stripe, its overlap and the guard may
    // be reached through it.
    return ring.array(slot_of(row)) + kStripeRingGuard + p.get_line_buffer_offset(0);
}

/* The row loops below are plain loops written for the compiler's
 * vectoriser: their bounds are read into locals first (a byte store could
 * alias the parameters, which keeps it from vectorising), and the short
 * rows of narrow stripes run in whole blocks. */

/* body(i) for i in [0, n) in blocks of B, a fixed trip count that
 * vectorises without a scalar tail; the last block is moved back to end at
 * n, so some i run twice, which changes nothing as long as body(i) writes
 * only what it does not read. Below B, one plain loop. */
template <int B, typename Body>
inline void for_each_in_blocks(int n, Body body) {
    if (n < B) {
        for (int i = 0; i < n; ++i) body(i);
        return;
    }
    for (int i0 = 0;; i0 += B) {
        // With n = 40 and B = 32 the blocks start at 0 and 8, so i = 8..31 run twice; with n = 32
        // the first block is also the last.
        i0 = std::min(i0, n - B);
        for (int t = 0; t < B; ++t) body(i0 + t);
        if (i0 == n - B) return;
    }
}

/* Bytes p[0] and p[1] as one 16-bit value, p[0] in the low byte: the
 * vectoriser turns the pair into one load and splits it with a mask and a
 * shift, where two byte loads two apart would cost shuffles. */
inline uint16_t byte_pair(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

/* (m cur + (128 - m) ref) >> 7 in int, its low byte: bits 7 to 14 of the
 * sum, which 16-bit arithmetic keeps whatever m is, so the vectoriser can
 * use 16-bit lanes. */
inline unsigned char blend_pixel(unsigned m, unsigned cur, unsigned ref) {
    return static_cast<unsigned char>(static_cast<uint16_t>(m * cur + (128u - m) * ref) >> 7);
}

/* Asks for the cache lines of bytes [first, end) of plane row `row` a few
 * rows ahead of the one being read or written. A narrow stripe touches a
 * short piece of every row, alternating between planes, which the
 * hardware's own stride detection misses. */
constexpr int kPrefetchRows = 4;  /* rows of the same plane ahead */
constexpr int kCacheLine = 64;    /* bytes */
template <bool kWrite = false>
inline void prefetch_ahead(const Plane& plane, int row, int first, int end) {
    if (row + kPrefetchRows >= plane.rows() || end <= first) return;
    const unsigned char* p = plane.array(row + kPrefetchRows);
    for (int b = first; b < end; b += kCacheLine) __builtin_prefetch(p + b, kWrite);
    __builtin_prefetch(p + end - 1, kWrite);
}

/* Source index of an outside index under the border rule, -1 for zero. */
inline int border_source(int i, int n, int border_type) {
    // n must be at least 1. For n = 8, index -2 gives 2 with border 1 and 0 with border 2, and
    // index 8 gives 6 or 7.
    if (border_type == 1) return mirror_index(i, n);
    if (border_type == 2) return std::clamp(i, 0, n - 1);
    return -1;
}

/* One plane group (luma with its mask, or U with V) walking down the levels
 * within a stripe. */
struct LevelFlow {
    // Counts rows visited, not rows stored: it runs past rows[k] while the next coarser level
    // still waits for its border rows.
    std::vector<int> next;  /* next row per level */
    std::vector<int> rows;  /* rows per level */

    // The lowest level decides, because with several levels it finishes last: its final row needs
    // a visit past the end of the level above it.
    bool done() const { return next.back() >= rows.back(); }
    void reset() { std::fill(next.begin(), next.end(), 0); }
};

}  // namespace

void gaussian_pyramid5x5u8_stripe_blend_initialize_pyramid(ArrayWrapper<unsigned char>& img,
                                                           std::vector<ArrayWrapper<unsigned char>>& pyr,
                                                           int num_pyr_levels, unsigned rows, unsigned cols,
                                                           bool* output_level) {
    for (int k = 0; k < num_pyr_levels; ++k) {
        // A null output_level keeps every level. A level that is not wanted still gets an entry,
        // so that the index stays the level number, and the passes test array() before copying a
        // level out. Level 0 gets a plane of its own only on request; otherwise its entry is img.
        const bool kept = output_level == nullptr || output_level[k];
        const int r = static_cast<int>(rows >> k), c = static_cast<int>(cols >> k);
        if (k == 0)
            pyr.push_back(output_level != nullptr && output_level[0] ? Plane(r, c) : img);
        else
            pyr.push_back(kept ? Plane(r, c) : Plane());
    }
}

void gaussian_pyramid5x5u8_stripe_blend_initialize_line_buffers(std::vector<ArrayWrapper<unsigned char>>& pyr_buffer,
                                                                int num_pyr_levels, int aligned_stripe_width,
                                                                int filter_overlap) {
    int overlap = filter_overlap;
    for (int k = 0; k < num_pyr_levels; ++k) {
        // Five rows are what one filter step reads. The margin covers what the coarser levels
        // still need on either side: for three levels the caller passes 6, then (6 - 2) / 2 = 2,
        // then 0 at the lowest. The guard adds room for border columns.
        pyr_buffer.push_back(Plane(5, (aligned_stripe_width >> k) + 2 * overlap + 2 * kStripeRingGuard));
        overlap = (overlap - 2) >> 1;
    }
}

// Turns a freshly written ring row into one the filter can read without border tests. Call it once
// the row's pixels are in, for the rows in rising order: it adds the outside columns of that row
// first, then the outside rows that depend on it.
void gaussian_pyramid5x5u8_stripe_blend_fill_line_buffer_boundary(ArrayWrapper<unsigned char>& line_buffer, int row,
                                                                  int img_height, const StripingParams& params,
                                                                  int border_type) {
    const int n = params.img_width_;
    unsigned char* slot = line_buffer.array(slot_of(row));
    auto fill_column = [&](int j) {
        const int src = border_source(j, n, border_type);
        slot[params.get_line_buffer_offset(j) + kStripeRingGuard] =
            src < 0 ? 0 : slot[params.get_line_buffer_offset(src) + kStripeRingGuard];
    };
    // Only a stripe touching the edge of the level has outside columns; inner stripes hold real
    // pixels of their neighbours there.
    if (n > 0 && params.j_start_overlap_ == 0) {
        fill_column(-1);
        fill_column(-2);
    }
    if (n > 0 && params.j_end_overlap_ == n) {
        fill_column(n);
        fill_column(n + 1);
    }
    // Whole slots are copied, guard and margins included, so corners get the border rule in both
    // directions. This depends on the columns having been filled first.
    auto fill_row = [&](int outside) {
        const int src = border_source(outside, img_height, border_type);
        unsigned char* dst = line_buffer.array(slot_of(outside));
        if (src < 0)
            std::memset(dst, 0, static_cast<size_t>(line_buffer.cols()));
        else
            std::memcpy(dst, line_buffer.array(slot_of(src)), static_cast<size_t>(line_buffer.cols()));
    };
    /* The rows above once rows 0..2 are in (all rows of a shorter level). */
    if (row == std::min(2, img_height - 1)) {
        // Mirroring takes rows 1 and 2 as sources for -1 and -2. The results go to slots 4 and 3,
        // which rows 4 and 3 overwrite, so row 0 of the next level must be filtered before row 3
        // comes in.
        fill_row(-1);
        fill_row(-2);
    }
    // One row below is enough: a level that is filtered has an even number of rows H, and the last
    // filtered row, H / 2 - 1, reads up to 2 (H / 2 - 1) + 2 = H.
    if (row == img_height - 1) fill_row(img_height);
}

void gaussian_pyramid5x5u8_stripe_blend_fill_line_buffer(const ArrayWrapper<unsigned char>& line_src,
                                                         ArrayWrapper<unsigned char>& line_buffer, int row,
                                                         int img_height, const StripingParams& params,
                                                         int border_type, const int* lut) {
    const unsigned char* src = line_src.array(row);
    unsigned char* dst = ring_row(line_buffer, row, params);
    prefetch_ahead(line_src, row, params.j_start_overlap_, params.j_end_overlap_);
    // The table is indexed by pixel value, so it must have 256 entries; results are cut to their
    // low byte. The source plane stays as it is, so the table shows only in what is read from the
    // ring.
    if (lut != nullptr) {
        const int j_end = params.j_end_overlap_;
        for (int j = params.j_start_overlap_; j < j_end; ++j) dst[j] = static_cast<unsigned char>(lut[src[j]]);
    } else {
        // The range takes in the overlap, as coarser rows at the stripe's edge read beyond the
        // stripe. max keeps an inverted range from turning into a huge size_t.
        std::memcpy(dst + params.j_start_overlap_, src + params.j_start_overlap_,
                    static_cast<size_t>(std::max(params.j_end_overlap_ - params.j_start_overlap_, 0)));
    }
    gaussian_pyramid5x5u8_stripe_blend_fill_line_buffer_boundary(line_buffer, row, img_height, params, border_type);
}

void gaussian_pyramid5x5u8_stripe_blend_fill_line_buffer_chroma(const ArrayWrapper<unsigned char>& line_src,
                                                                ArrayWrapper<unsigned char>& line_buffer_U,
                                                                ArrayWrapper<unsigned char>& line_buffer_V, int row,
                                                                int img_height, const StripingParams& params,
                                                                int border_type) {
    const unsigned char* src = line_src.array(row);
    unsigned char* u = ring_row(line_buffer_U, row, params);
    unsigned char* v = ring_row(line_buffer_V, row, params);
    const int j_start = params.j_start_overlap_, j_end = params.j_end_overlap_;
    prefetch_ahead(line_src, row, 2 * j_start, 2 * j_end);
    src += 2 * j_start;
    u += j_start;
    v += j_start;
    for_each_in_blocks<32>(j_end - j_start, [&](int j) {
        const uint16_t pair = byte_pair(src + 2 * j);
        u[j] = static_cast<unsigned char>(pair & 255);
        v[j] = static_cast<unsigned char>(pair >> 8);
    });
    gaussian_pyramid5x5u8_stripe_blend_fill_line_buffer_boundary(line_buffer_U, row, img_height, params, border_type);
    gaussian_pyramid5x5u8_stripe_blend_fill_line_buffer_boundary(line_buffer_V, row, img_height, params, border_type);
}

// Makes one output pixel from five rows. indices holds the offset of the centre column in each row
// and moves on by 2, so calling again with the same array gives the next pixel; each offset needs
// two readable bytes on both sides.
uint8_t gaussian_pyramid5x5u8_stripe_blend_filter(const unsigned char* line_src, int* indices) {
    static constexpr uint16_t w[5] = {1, 4, 6, 4, 1};
    uint16_t v = 0;  /* at most 256 x 255 */
    for (int a = 0; a < 5; ++a) {
        const unsigned char* p = line_src + indices[a] - 2;
        const uint16_t h = static_cast<uint16_t>(p[0] + 4 * p[1] + 6 * p[2] + 4 * p[3] + p[4]);
        v = static_cast<uint16_t>(v + w[a] * h);
        indices[a] += 2;
    }
    return static_cast<uint8_t>((v >> 8) + ((v >> 7) & 1));
}

void gaussian_pyramid5x5u8_stripe_blend_filter_line_buffer(const ArrayWrapper<unsigned char>& line_src,
                                                           ArrayWrapper<unsigned char>& line_buffer, int row,
                                                           int img_height, const StripingParams& params,
                                                           int j_start_prev, int border_type) {
    /* Margins halve level by level: o_k = 2 o_k+1 + 2. */
    const int overlap_prev = 2 * params.filter_overlap_ + 2;
    /* Rows 2 row - 2 .. 2 row + 2 of level k: five consecutive slots. */
    const unsigned char* rows[5];
    // Output row 0 reads rows -2 to 2, which are slots 3, 4, 0, 1, 2; the wrap from 4 to 0 keeps
    // the order from top to bottom.
    for (int a = 0, slot = slot_of(2 * row - 2); a < 5; ++a, slot = slot == 4 ? 0 : slot + 1)
        rows[a] = line_src.array(slot);
    unsigned char* dst = line_buffer.array(slot_of(row)) + kStripeRingGuard;
    /* The same integer sums as the five-row kernel, in chunks: first the
     * five rows summed down every column, even and odd columns apart so
     * that the second pass reads both contiguously, then the five columns
     * across (even 1 6 1, odd 4 4). */
    constexpr int kChunk = 256;
    // count outputs need count + 2 even columns and count + 1 odd ones, which sets these sizes. 16
    // bits suffice: a column sum is at most 16 x 255 = 4080 and a full sum 256 x 255 = 65280.
    uint16_t even[kChunk + 2], odd[kChunk + 1];
    const int j_end = params.j_end_overlap_;
    for (int j0 = params.j_start_overlap_; j0 < j_end; j0 += kChunk) {
        const int count = std::min(kChunk, j_end - j0);
        /* Ring column of level-k column 2 j0 - 2; the chunk reads 2 count + 3
         * columns from there. */
        const int first = 2 * j0 - 2 - j_start_prev + overlap_prev + kStripeRingGuard;
        const unsigned char *r0 = rows[0] + first, *r1 = rows[1] + first, *r2 = rows[2] + first,
                            *r3 = rows[3] + first, *r4 = rows[4] + first;
        for_each_in_blocks<16>(count + 1, [&](int x) {
            const uint16_t a = byte_pair(r0 + 2 * x), b = byte_pair(r1 + 2 * x), c = byte_pair(r2 + 2 * x),
                           d = byte_pair(r3 + 2 * x), e = byte_pair(r4 + 2 * x);
            even[x] = static_cast<uint16_t>((a & 255) + 4 * (b & 255) + 6 * (c & 255) + 4 * (d & 255) + (e & 255));
            odd[x] = static_cast<uint16_t>((a >> 8) + 4 * (b >> 8) + 6 * (c >> 8) + 4 * (d >> 8) + (e >> 8));
        });
        const int x = 2 * (count + 1);
        even[count + 1] = static_cast<uint16_t>(r0[x] + 4 * r1[x] + 6 * r2[x] + 4 * r3[x] + r4[x]);
        unsigned char* out = dst + params.get_line_buffer_offset(j0);
        for_each_in_blocks<32>(count, [&](int i) {
            // Output i is centred on even[i + 1], column 2 (j0 + i); even[i] and even[i + 2] lie
            // two columns off, odd[i] and odd[i + 1] one. A flat area of 100 gives column sums of
            // 1600 and v = 25600, hence 100.
            const uint16_t v = static_cast<uint16_t>(even[i] + 6 * even[i + 1] + even[i + 2] + 4 * (odd[i] + odd[i + 1]));
            out[i] = static_cast<unsigned char>((v >> 8) + ((v >> 7) & 1));
        });
    }
    gaussian_pyramid5x5u8_stripe_blend_fill_line_buffer_boundary(line_buffer, row, img_height, params, border_type);
}

void gaussian_pyramid5x5u8_stripe_blend_output_line_buffer(const ArrayWrapper<unsigned char>& line_buffer,
                                                           ArrayWrapper<unsigned char>& img, int row,
                                                           const StripingParams& params) {
    prefetch_ahead<true>(img, row, params.j_start_, params.j_end_);
    // Copies just the stripe's own columns; the overlap is there to feed coarser levels and
    // belongs to neighbouring stripes.
    std::memcpy(img.array(row) + params.j_start_, ring_row(line_buffer, row, params) + params.j_start_,
                static_cast<size_t>(std::max(params.j_end_ - params.j_start_, 0)));
}

void gaussian_pyramid5x5u8_stripe_blend_output_line_buffer_chroma(const ArrayWrapper<unsigned char>& line_buffer_U,
                                                                  const ArrayWrapper<unsigned char>& line_buffer_V,
                                                                  ArrayWrapper<unsigned char>& img_chroma, int row,
                                                                  const StripingParams& params) {
    unsigned char* dst = img_chroma.array(row);
    const unsigned char* u = ring_row(line_buffer_U, row, params);
    const unsigned char* v = ring_row(line_buffer_V, row, params);
    const int j_end = params.j_end_;
    prefetch_ahead<true>(img_chroma, row, 2 * params.j_start_, 2 * j_end);
    for (int j = params.j_start_; j < j_end; ++j) {
        dst[2 * j] = u[j];
        dst[2 * j + 1] = v[j];
    }
}

void gaussian_pyramid5x5u8_stripe_blend_blend_line_buffer(const ArrayWrapper<unsigned char>& line_buffer,
                                                          const ArrayWrapper<unsigned char>& mask_buffer,
                                                          const ArrayWrapper<unsigned char>& img, int row,
                                                          const StripingParams& params,
                                                          ArrayWrapper<unsigned char>& blended_img) {
    const unsigned char* ref = img.array(row);
    unsigned char* dst = blended_img.array(row);
    // cur and mask come from ring slots, so this row must not yet have been overwritten in either
    // ring; ref and dst are addressed by plane row.
    const unsigned char* cur = ring_row(line_buffer, row, params);
    const unsigned char* mask = ring_row(mask_buffer, row, params);
    const int j_end = params.j_end_;
    prefetch_ahead(img, row, params.j_start_, j_end);
    prefetch_ahead<true>(blended_img, row, params.j_start_, j_end);
    for (int j = params.j_start_; j < j_end; ++j) dst[j] = blend_pixel(mask[j], cur[j], ref[j]);
}

void gaussian_pyramid5x5u8_stripe_blend_blend_line_buffer_chroma(const ArrayWrapper<unsigned char>& line_buffer_U,
                                                                 const ArrayWrapper<unsigned char>& line_buffer_V,
                                                                 const ArrayWrapper<unsigned char>& mask_buffer,
                                                                 const ArrayWrapper<unsigned char>& img_chroma,
                                                                 bool subsample, int row,
                                                                 const StripingParams& params_mask,
                                                                 const StripingParams& params_chroma,
                                                                 ArrayWrapper<unsigned char>& blended_img_chroma) {
    const unsigned char* ref = img_chroma.array(row);
    unsigned char* dst = blended_img_chroma.array(row);
    // With 4:2:0, chroma row 3 uses mask row 6 of the same level, which must still be in the mask
    // ring; the caller keeps to this by blending chroma right after each pair of luma rows.
    const int mask_row = subsample ? 2 * row : row;
    const unsigned char* mask = ring_row(mask_buffer, mask_row, params_mask);
    const unsigned char* u = ring_row(line_buffer_U, row, params_chroma);
    const unsigned char* v = ring_row(line_buffer_V, row, params_chroma);
    const int j_start = params_chroma.j_start_, j_end = params_chroma.j_end_;
    prefetch_ahead(img_chroma, row, 2 * j_start, 2 * j_end);
    prefetch_ahead<true>(blended_img_chroma, row, 2 * j_start, 2 * j_end);
    /* One loop per mask step, so that each has a constant stride. */
    auto blend = [&](auto step) {
        for (int j = j_start; j < j_end; ++j) {
            const unsigned m = mask[step * j];
            dst[2 * j] = blend_pixel(m, u[j], ref[2 * j]);
            dst[2 * j + 1] = blend_pixel(m, v[j], ref[2 * j + 1]);
        }
    };
    if (subsample)
        blend(std::integral_constant<int, 2>());
    else
        blend(std::integral_constant<int, 1>());
}

void gaussian_pyramid5x5u8_stripe_blend(ArrayWrapper<unsigned char>& img, int num_pyr_levels, int num_stripes,
                                        bool modify_stripe_count, int* lut, ArrayWrapper<unsigned char>& img_chroma,
                                        bool process_chroma, bool subsample, bool* output_level,
                                        ArrayWrapper<unsigned char>& mask, bool process_mask,
                                        refFrameParams& ref_frame_params, bool output_blend,
                                        std::vector<ArrayWrapper<unsigned char>>& gaussian_pyr,
                                        std::vector<ArrayWrapper<unsigned char>>& gaussian_pyr_chroma,
                                        std::vector<ArrayWrapper<unsigned char>>& mask_pyr,
                                        ArrayWrapper<unsigned char>& blended_img,
                                        ArrayWrapper<unsigned char>& blended_img_chroma, int border_type) {
    const int levels = num_pyr_levels, last = levels - 1;
    if (levels < 1 || levels > 30 || num_stripes < 1) return;
    const int rows = img.rows(), cols = img.cols(), c_rows = img_chroma.rows(), c_bytes = img_chroma.cols();
    const bool sub = process_chroma && subsample;
    // Every level must halve without a remainder. With 4:2:0 the chroma is already half the luma
    // and is halved last times more, so three levels need luma multiples of 8 and chroma multiples
    // of 4.
    const int luma_unit = sub ? 1 << levels : 1 << last, chroma_unit = 1 << last;
    if (rows % luma_unit != 0 || cols % luma_unit != 0) return;
    if (process_chroma && (c_rows % chroma_unit != 0 || c_bytes % chroma_unit != 0 ||
                           !(subsample ? c_rows == rows / 2 && c_bytes == cols : c_rows == rows && c_bytes == 2 * cols)))
        return;
    if (process_mask && !same_shape(mask, rows, cols)) return;
    // Without a mask there is nothing to weigh with, so output_blend alone still builds the
    // pyramids but leaves the blended planes untouched.
    const bool blend = process_mask && output_blend;
    if (blend && (static_cast<int>(ref_frame_params.gaussian_pyr.size()) < levels ||
                  !same_shape(ref_frame_params.gaussian_pyr[last], rows >> last, cols >> last) ||
                  !same_shape(blended_img, rows >> last, cols >> last)))
        return;
    if (blend && process_chroma &&
        (static_cast<int>(ref_frame_params.gaussian_pyr_chroma.size()) < levels ||
         !same_shape(ref_frame_params.gaussian_pyr_chroma[last], c_rows >> last, c_bytes >> last) ||
         !same_shape(blended_img_chroma, c_rows >> last, c_bytes >> last)))
        return;

    /* Stripe geometry: the aligned width halves exactly down every level. */
    const int e = sub ? levels : last;
    const int stripe_width = cols / num_stripes, rem = cols - stripe_width * num_stripes;
    // Rounds the widest stripe up to a multiple of 2^e. With 1000 columns, 3 stripes and e = 2 the
    // width is 333 + 1, rounded to 336. It cannot exceed cols, which is a multiple of 2^e itself.
    const int w = (stripe_width + rem + (1 << e) - 1) >> e << e;
    // Each filter step needs two more columns per side than twice the margin of the coarser level:
    // starting from 0 at the lowest, 2 o + 2 gives 2 and then 6 for three levels.
    const int filter_overlap = (1 << levels) - 2;

    gaussian_pyr.clear();
    gaussian_pyr_chroma.clear();
    mask_pyr.clear();
    gaussian_pyramid5x5u8_stripe_blend_initialize_pyramid(img, gaussian_pyr, levels, rows, cols, output_level);
    if (process_mask) gaussian_pyramid5x5u8_stripe_blend_initialize_pyramid(mask, mask_pyr, levels, rows, cols, nullptr);
    if (process_chroma)
        gaussian_pyramid5x5u8_stripe_blend_initialize_pyramid(img_chroma, gaussian_pyr_chroma, levels, c_rows, c_bytes,
                                                              output_level);
    std::vector<Plane> luma_rings, mask_rings, u_rings, v_rings;
    gaussian_pyramid5x5u8_stripe_blend_initialize_line_buffers(luma_rings, levels, w, filter_overlap);
    if (process_mask) gaussian_pyramid5x5u8_stripe_blend_initialize_line_buffers(mask_rings, levels, w, filter_overlap);
    if (process_chroma) {
        // U and V rings count pairs, not bytes. When subsampled, w is a multiple of 2^levels, so w
        // / 2 still halves exactly at each level.
        gaussian_pyramid5x5u8_stripe_blend_initialize_line_buffers(u_rings, levels, subsample ? w / 2 : w, filter_overlap);
        gaussian_pyramid5x5u8_stripe_blend_initialize_line_buffers(v_rings, levels, subsample ? w / 2 : w, filter_overlap);
    }
    /* A refused ring or level leaves nothing to write into. */
    auto missing = [](const std::vector<Plane>& planes) {
        return std::any_of(planes.begin(), planes.end(),
                           [](const Plane& p) { return p.rows() > 0 && p.cols() > 0 && p.array() == nullptr; });
    };
    if (missing(luma_rings) || missing(mask_rings) || missing(u_rings) || missing(v_rings) || missing(gaussian_pyr) ||
        missing(mask_pyr) || missing(gaussian_pyr_chroma))
        return;
    // Without a requested level 0 its entry is the input plane, which must not be written to: with
    // a lut that would change the caller's image.
    const bool write0 = output_level != nullptr && output_level[0];

    LevelFlow luma, chroma;
    for (int k = 0; k < levels; ++k) {
        luma.rows.push_back(rows >> k);
        chroma.rows.push_back(c_rows >> k);
    }
    luma.next.assign(levels, 0);
    chroma.next.assign(levels, 0);

    /* Per-level stripe parameters of luma and chroma, refilled per stripe. */
    std::vector<StripingParams> lp, cp;
    lp.reserve(levels);
    cp.reserve(levels);
    for (int s = 0; s < num_stripes; ++s) {
        const int start = modify_stripe_count ? s * w : s * stripe_width;
        if (start >= cols) break;
        // A last stripe that would stick out is moved left, not narrowed, so that all stripes fit
        // the same rings: with 1000 columns, w = 336 and starts stepping by w, the third covers
        // 664 to 999 and works out columns 664 to 671 again.
        const int j_end = std::min(cols, start + w), j_start = start + w > cols ? cols - w : start;
        lp.assign(1, StripingParams(j_start, j_end, filter_overlap, cols));
        cp.clear();
        for (int k = 1; k < levels; ++k) lp.push_back(lp.back().get_next_level_params());
        if (process_chroma) {
            cp.push_back(subsample ? lp[0].get_subsampled_params() : lp[0]);
            for (int k = 1; k < levels; ++k) cp.push_back(cp.back().get_next_level_params());
        }
        luma.reset();
        chroma.reset();

        /* One pass down the levels; the row produced at the lowest level, or -1. */
        auto luma_pass = [&]() {
            // The count goes on past the last row: such passes store nothing at level 0 but let
            // the coarser levels take in their border rows.
            int visited = luma.next[0]++;
            int produced = -1;
            if (visited < luma.rows[0]) {
                gaussian_pyramid5x5u8_stripe_blend_fill_line_buffer(img, luma_rings[0], visited, luma.rows[0], lp[0],
                                                                    border_type, lut);
                if (process_mask)
                    gaussian_pyramid5x5u8_stripe_blend_fill_line_buffer(mask, mask_rings[0], visited, luma.rows[0],
                                                                        lp[0], border_type, nullptr);
                if (write0) gaussian_pyramid5x5u8_stripe_blend_output_line_buffer(luma_rings[0], gaussian_pyr[0], visited, lp[0]);
                if (last == 0) produced = visited;
            }
            // Row r of a level needs rows up to 2r + 2 of the finer one, so a pass goes down only
            // as long as that row has just arrived. Level 0 row 6 completes level 1 row 2, which
            // completes level 2 row 0; row 5 completes nothing. A step cannot be put off, as later
            // rows overwrite the ring.
            for (int k = 1; k < levels && visited == 2 * luma.next[k] + 2; ++k) {
                visited = luma.next[k]++;
                // A finished level is still counted, so that the next one sees row 2r + 2 even
                // when it lies past the end. With 8 rows and three levels, level 0 visit 10 leads
                // to level 1 row 4, which does not exist, and that releases level 2 row 1.
                if (visited >= luma.rows[k]) continue;
                gaussian_pyramid5x5u8_stripe_blend_filter_line_buffer(luma_rings[k - 1], luma_rings[k], visited,
                                                                      luma.rows[k], lp[k], lp[k - 1].j_start_,
                                                                      border_type);
                if (gaussian_pyr[k].array() != nullptr)
                    gaussian_pyramid5x5u8_stripe_blend_output_line_buffer(luma_rings[k], gaussian_pyr[k], visited, lp[k]);
                if (process_mask) {
                    gaussian_pyramid5x5u8_stripe_blend_filter_line_buffer(mask_rings[k - 1], mask_rings[k], visited,
                                                                          luma.rows[k], lp[k], lp[k - 1].j_start_,
                                                                          border_type);
                    gaussian_pyramid5x5u8_stripe_blend_output_line_buffer(mask_rings[k], mask_pyr[k], visited, lp[k]);
                }
                if (k == last) produced = visited;
            }
            return produced;
        };
        // Works as luma_pass does but on its own counters, because 4:2:0 chroma has half as many
        // rows; U and V advance together.
        auto chroma_pass = [&]() {
            int visited = chroma.next[0]++;
            int produced = -1;
            if (visited < chroma.rows[0]) {
                gaussian_pyramid5x5u8_stripe_blend_fill_line_buffer_chroma(img_chroma, u_rings[0], v_rings[0], visited,
                                                                           chroma.rows[0], cp[0], border_type);
                if (write0)
                    gaussian_pyramid5x5u8_stripe_blend_output_line_buffer_chroma(u_rings[0], v_rings[0],
                                                                                 gaussian_pyr_chroma[0], visited, cp[0]);
                if (last == 0) produced = visited;
            }
            for (int k = 1; k < levels && visited == 2 * chroma.next[k] + 2; ++k) {
                visited = chroma.next[k]++;
                if (visited >= chroma.rows[k]) continue;
                for (std::vector<Plane>* rings : {&u_rings, &v_rings})
                    gaussian_pyramid5x5u8_stripe_blend_filter_line_buffer((*rings)[k - 1], (*rings)[k], visited,
                                                                          chroma.rows[k], cp[k], cp[k - 1].j_start_,
                                                                          border_type);
                if (gaussian_pyr_chroma[k].array() != nullptr)
                    gaussian_pyramid5x5u8_stripe_blend_output_line_buffer_chroma(u_rings[k], v_rings[k],
                                                                                 gaussian_pyr_chroma[k], visited, cp[k]);
                if (k == last) produced = visited;
            }
            return produced;
        };

        while (!luma.done()) {
            const int r = luma_pass();
            if (r < 0) continue;
            if (blend) {
                /* With 4:2:0 chroma the luma rows are blended in pairs. */
                if (!sub)
                    gaussian_pyramid5x5u8_stripe_blend_blend_line_buffer(luma_rings[last], mask_rings[last],
                                                                         ref_frame_params.gaussian_pyr[last], r,
                                                                         lp[last], blended_img);
                else if (r & 1)
                    for (int pair = r - 1; pair <= r; ++pair)
                        gaussian_pyramid5x5u8_stripe_blend_blend_line_buffer(luma_rings[last], mask_rings[last],
                                                                             ref_frame_params.gaussian_pyr[last], pair,
                                                                             lp[last], blended_img);
            }
            // At an odd r the chroma row (r - 1) / 2 is due, and its mask row r - 1 is still in
            // the ring. Waiting longer could lose it, which is why chroma is not left to the end.
            if (!process_chroma || (sub && (r & 1) == 0)) continue;
            // Chroma passes run until one lowest-level row comes out, which keeps chroma in step
            // with luma. They run even without a blend, as they also fill the chroma pyramid.
            int rc = -1;
            while (rc < 0 && !chroma.done()) rc = chroma_pass();
            if (rc >= 0 && blend)
                gaussian_pyramid5x5u8_stripe_blend_blend_line_buffer_chroma(
                    u_rings[last], v_rings[last], mask_rings[last], ref_frame_params.gaussian_pyr_chroma[last], subsample,
                    rc, lp[last], cp[last], blended_img_chroma);
        }
    }
}
