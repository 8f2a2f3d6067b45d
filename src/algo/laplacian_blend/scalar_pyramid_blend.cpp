/*
 * Blends a frame with a reference through 5x5 Gaussian and Laplacian pyramids in plain scalar
 * code. The two pyramid builders check and allocate through start_pyramids, then fill levels from
 * fine to coarse with reduce_region, since each level is read from the one before it, and can mix
 * the lowest level with the reference in blend_region. blend_img_pyr_optimized takes its pyramids
 * and lowest blend from the striped builder, then climbs from coarse to fine, expanding the blend
 * so far with expand_row and adding the mixed Laplacian. The calls share only the planes and
 * vectors handed to them.
 */
#include "laplacian_blend/scalar_pyramid_blend.h"

#include <algorithm>
#include <cstdio>

#include "frame_dump.h"
#include "laplacian_blend/scalar_pyramid_common.h"
#include "laplacian_blend/stripe_pyramid_blend.h"

namespace {

using Plane = ArrayWrapper<unsigned char>;
using Pyramid = std::vector<Plane>;

// The weights sum to 16, so a full 5x5 sum is 256 times a flat input and the reduce shifts by 8.
// On a zero-inserted grid just the even positions count, 1 + 6 + 1 or 4 + 4, both 8 per axis, so
// the expand divides by 64.
constexpr int kWeights[5] = {1, 4, 6, 4, 1};
/* Lowest-level pixels per side of a tile of the flattened builder. */
constexpr int kFlattenTile = 32;
/* Output pixels per side of a block of the level-by-level builder. */
constexpr int kBlock = 32;

using corvanta_scalar_pyr::mirror_index;
using corvanta_scalar_pyr::same_shape;


/* A new plane of that shape, or false when its storage was refused. */
bool allocate(Plane& p, int rows, int cols) {
    // A shape with no rows or columns counts as success whatever the pointer is, because small
    // planes shrink to nothing: 3 rows at level 2 are 3 >> 2 = 0.
    p = Plane(rows, cols);
    return rows == 0 || cols == 0 || p.array() != nullptr;
}

/* dst(r, c) = reduce of src at (2r, 2c) over rows [r0, r1), columns [c0, c1). */
void reduce_region(const Plane& src, const Plane& dst, int r0, int r1, int c0, int c1) {
    // The bounds are in dst coordinates. Every src pixel within two of the (2r, 2c) centres must
    // already be final; taps beyond the edges of src are mirrored.
    for (int r = r0; r < r1; ++r) {
        unsigned char* d = dst.array(r);
        for (int c = c0; c < c1; ++c) d[c] = gaussian_filter5x5u8(src, 2 * r, 2 * c, 1);
    }
}

/* out = (m cur + (128 - m) ref) >> 7 in unsigned 32 bits, over a region. */
void blend_region(const Plane& cur, const Plane& m, const Plane& ref, const Plane& out, int r0, int r1, int c0,
                  int c1) {
    for (int r = r0; r < r1; ++r)
        for (int c = c0; c < c1; ++c) {
            // The shift truncates: m = 96 over cur 200 and ref 100 gives (19200 + 3200) >> 7 =
            // 175. Mask values must stay within 0..128, or 128 - w wraps round.
            const uint32_t w = m.at(r, c);
            out.at(r, c) = static_cast<unsigned char>((w * cur.at(r, c) + (128u - w) * ref.at(r, c)) >> 7);
        }
}

/* Checks shared by both builders; on success the vectors hold level 0 and
 * empty planes of every further level's size, and `blended` is allocated
 * (output_blend) or empty. */
bool start_pyramids(refFrameParams& ref_frame_params, Plane& img, Plane& mask, Pyramid& gaussian_pyr,
                    Pyramid& mask_pyr, int levels, bool output_blend, Plane& blended) {
    if (levels < 1 || levels > 31 || !same_shape(mask, img.rows(), img.cols())) return false;
    const int low_rows = img.rows() >> (levels - 1), low_cols = img.cols() >> (levels - 1);
    if (output_blend && (static_cast<int>(ref_frame_params.gaussian_pyr.size()) < levels ||
                         !same_shape(ref_frame_params.gaussian_pyr[levels - 1], low_rows, low_cols)))
        return false;
    // Built in locals and swapped in once nothing can fail any more, so a refused allocation half
    // way leaves the caller's vectors as they were.
    Pyramid g{img}, m{mask};
    for (int k = 1; k < levels; ++k) {
        Plane gk, mk;
        if (!allocate(gk, img.rows() >> k, img.cols() >> k) || !allocate(mk, img.rows() >> k, img.cols() >> k))
            return false;
        g.push_back(gk);
        m.push_back(mk);
    }
    Plane out;
    if (output_blend && !allocate(out, low_rows, low_cols)) return false;
    gaussian_pyr.swap(g);
    mask_pyr.swap(m);
    blended = out;
    return true;
}

/* Row r of the 2x expand of src over its mirrored zero-inserted grid, the
 * integers of gaussian_filter5x5u8_up with border 1, a whole row at once:
 * the even grid rows summed first per pixel (into sums), then the taps
 * along the row. Luma with bpp 1; channel ch of U/V pairs with bpp 2,
 * written to out[c * bpp + ch]. */
void expand_row(const Plane& src, int r, int bpp, int ch, std::vector<uint16_t>& sums, unsigned char* out) {
    // Chroma widths are in bytes, so 8 bytes of U/V pairs make 4 pixels and a grid of 8 columns.
    // out needs room for grid_cols * bpp bytes.
    const int pixels = src.cols() / bpp, grid_rows = 2 * src.rows(), grid_cols = 2 * pixels;
    if (pixels <= 0 || grid_rows <= 0) return;
    sums.assign(static_cast<size_t>(pixels), 0);
    for (int a = 0; a < 5; ++a) {
        // With two or more source rows, mirroring keeps parity, as -i and 2n - 2 - i are even
        // exactly when i is, so inserted zero rows stay zero rows and can be skipped. An even r
        // takes weights 1 6 1, an odd r 4 4.
        const int g = mirror_index(r - 2 + a, grid_rows);
        if ((g & 1) != 0) continue;
        const unsigned char* row = src.array(g / 2) + ch;
        for (int j = 0; j < pixels; ++j) sums[j] = static_cast<uint16_t>(sums[j] + kWeights[a] * row[j * bpp]);
    }
    // Divides by 64 with halves going up: v = 96 gives 1 + 1 = 2. The cap matters for a plane of
    // one row and one column, where clamped mirrors lift the weights to 9 x 9 = 81 and a pixel of
    // 255 would come to 323.
    auto store = [&](int c, uint32_t v) {
        out[c * bpp + ch] = static_cast<unsigned char>(std::min<uint32_t>((v >> 6) + ((v >> 5) & 1), 255));
    };
    auto edge = [&](int c) {
        uint32_t v = 0;
        for (int b = 0; b < 5; ++b) {
            const int g = mirror_index(c - 2 + b, grid_cols);
            if ((g & 1) == 0) v += static_cast<uint32_t>(kWeights[b]) * sums[g / 2];
        }
        store(c, v);
    };
    for (int c = 0; c < std::min(2, grid_cols); ++c) edge(c);
    for (int c = 2; c < grid_cols - 2; ++c) {
        const int j = c / 2;
        // Even columns sit on a pixel and see its two neighbours, odd ones lie between two pixels:
        // c = 6 reads sums 2, 3 and 4 with weights 1 6 1, c = 7 reads sums 3 and 4 with 4 4.
        store(c, (c & 1) == 0 ? sums[j - 1] + 6u * sums[j] + sums[j + 1] : 4u * sums[j] + 4u * sums[j + 1]);
    }
    for (int c = std::max(2, grid_cols - 2); c < grid_cols; ++c) edge(c);
}

void dump_level(const Plane& p, const char* name, int level, const char* ext) {
    char process[40];
    std::snprintf(process, sizeof process, "%s%d", name, level);
    DUMP_FRAME(p, process, ext);
}

inline unsigned char clamp_u8(int v) { return static_cast<unsigned char>(std::clamp(v, 0, 255)); }

/* x >> 7 of the Laplacian mix, taken as a signed 16-bit value. */
inline int lap_mix(int lap, int m, int lap_ref) {
    // With Laplacians in -255..255 and m in 0..128, x stays within 128 x 255 = 32640 either way,
    // so the cast changes nothing. The shift rounds towards minus infinity: x = -64 gives -1, not
    // 0.
    const int x = lap * m + (128 - m) * lap_ref;
    return static_cast<int16_t>(x >> 7);
}

}  // namespace

uint8_t gaussian_filter5x5u8(const ArrayWrapper<unsigned char>& img, int row, int col, int /*border_type*/) {
    const int rows = img.rows(), cols = img.cols();
    if (rows <= 0 || cols <= 0) return 0;
    uint32_t v = 0;
    // Away from the edges, as in rows 2 and 3 of a 6-row plane, all 25 taps are inside and are
    // read straight from the row; elsewhere each tap goes through mirror_index. Both paths add up
    // the same integers.
    if (row >= 2 && row < rows - 2 && col >= 2 && col < cols - 2) {
        for (int a = 0; a < 5; ++a) {
            const unsigned char* p = img.array(row - 2 + a) + col - 2;
            uint32_t h = 0;
            for (int b = 0; b < 5; ++b) h += static_cast<uint32_t>(kWeights[b]) * p[b];
            v += static_cast<uint32_t>(kWeights[a]) * h;
        }
    } else {
        for (int a = 0; a < 5; ++a) {
            const unsigned char* p = img.array(mirror_index(row - 2 + a, rows));
            uint32_t h = 0;
            for (int b = 0; b < 5; ++b) h += static_cast<uint32_t>(kWeights[b]) * p[mirror_index(col - 2 + b, cols)];
            v += static_cast<uint32_t>(kWeights[a]) * h;
        }
    }
    return static_cast<uint8_t>((v >> 8) + ((v >> 7) & 1));
}

uint32_t interpolate_border_up(const ArrayWrapper<unsigned char>& img, int row, int col, int bpp, int ch,
                               int border_type) {
    if (bpp < 1 || bpp > 2 || ch < 0 || ch >= bpp) return 0;
    const int grid_rows = 2 * img.rows(), grid_cols = (2 * img.cols()) >> (bpp - 1);
    if (grid_rows <= 0 || grid_cols <= 0) return 0;
    if (row < 0 || row >= grid_rows || col < 0 || col >= grid_cols) {
        if (border_type == 2) {
            row = std::clamp(row, 0, grid_rows - 1);
            col = std::clamp(col, 0, grid_cols - 1);
        } else if (border_type == 1) {
            row = mirror_index(row, grid_rows);
            col = mirror_index(col, grid_cols);
        } else {
            return 0;
        }
    }
    if ((row & 1) != 0 || (col & 1) != 0) return 0;
    return img.at(row / 2, (col / 2) * bpp + ch);
}

uint8_t gaussian_filter5x5u8_up(const ArrayWrapper<unsigned char>& img, int row, int col, bool chroma, int ch,
                                int border_type) {
    const int bpp = chroma ? 2 : 1;
    if (!chroma) ch = 0;
    if (ch < 0 || ch >= bpp) return 0;
    const int grid_rows = 2 * img.rows(), grid_cols = (2 * img.cols()) >> (bpp - 1);
    uint32_t v = 0;
    if (row >= 2 && row < grid_rows - 2 && col >= 2 && col < grid_cols - 2) {
        /* Only even grid positions hold pixels. */
        for (int a = (row & 1); a < 5; a += 2) {
            const unsigned char* p = img.array((row - 2 + a) / 2) + ch;
            uint32_t h = 0;
            for (int b = (col & 1); b < 5; b += 2)
                h += static_cast<uint32_t>(kWeights[b]) * p[((col - 2 + b) / 2) * bpp];
            v += static_cast<uint32_t>(kWeights[a]) * h;
        }
    } else {
        // Near the edges every tap goes through interpolate_border_up, which applies the border
        // rule and supplies the inserted zeros. With border 2, row 0 reads positions -2 to 0 as
        // row 0, so its weights sum to 1 + 4 + 6 + 1 = 12 in place of 8.
        for (int a = 0; a < 5; ++a)
            for (int b = 0; b < 5; ++b)
                v += static_cast<uint32_t>(kWeights[a] * kWeights[b]) *
                     interpolate_border_up(img, row - 2 + a, col - 2 + b, bpp, ch, border_type);
    }
    /* Clamped grids weigh the edge rows more than 64: saturate, not wrap. */
    return static_cast<uint8_t>(std::min<uint32_t>((v >> 6) + ((v >> 5) & 1), 255));
}

uint32_t interpolate_border(const ArrayWrapper<unsigned char>& img, int row, int col, int border_type) {
    const int rows = img.rows(), cols = img.cols();
    if (row >= 0 && row < rows && col >= 0 && col < cols) return img.at(row, col);
    if (border_type != 1 || rows <= 0 || cols <= 0) return 0;
    return img.at(mirror_index(row, rows), mirror_index(col, cols));
}

uint8_t filter5x5u8(const ArrayWrapper<unsigned char>& img, const uint32_t* kernel, uint32_t normalize_factor,
                    int row, int col, int border_type) {
    // Both shifts at the end, by normalize_factor and by one less, must lie in 0..31 for a 32-bit
    // value, which leaves factors 1 to 31.
    if (normalize_factor == 0 || normalize_factor >= 32 || kernel == nullptr) return 0;
    uint32_t s = 0;
    for (int a = 0; a < 5; ++a)
        for (int b = 0; b < 5; ++b)
            s += kernel[5 * a + b] * interpolate_border(img, row - 2 + a, col - 2 + b, border_type);
    return static_cast<uint8_t>((s >> normalize_factor) + ((s >> (normalize_factor - 1)) & 1));
}

ArrayWrapper<unsigned char> gaussian_pyramid5x5u8_blend(refFrameParams& ref_frame_params,
                                                        ArrayWrapper<unsigned char>& img,
                                                        ArrayWrapper<unsigned char>& mask,
                                                        std::vector<ArrayWrapper<unsigned char>>& gaussian_pyr,
                                                        std::vector<ArrayWrapper<unsigned char>>& mask_pyr,
                                                        int num_of_pyr_levels, bool output_blend) {
    Plane blended;
    if (!start_pyramids(ref_frame_params, img, mask, gaussian_pyr, mask_pyr, num_of_pyr_levels, output_blend,
                        blended))
        return Plane();
    const int last = num_of_pyr_levels - 1;
    for (int k = 1; k <= last; ++k) {
        const Plane &g = gaussian_pyr[k], &m = mask_pyr[k];
        for (int r0 = 0; r0 < g.rows(); r0 += kBlock)
            for (int c0 = 0; c0 < g.cols(); c0 += kBlock) {
                const int r1 = std::min(r0 + kBlock, g.rows()), c1 = std::min(c0 + kBlock, g.cols());
                reduce_region(gaussian_pyr[k - 1], g, r0, r1, c0, c1);
                reduce_region(mask_pyr[k - 1], m, r0, r1, c0, c1);
                if (k == last && output_blend)
                    blend_region(g, m, ref_frame_params.gaussian_pyr[last], blended, r0, r1, c0, c1);
            }
    }
    if (last == 0 && output_blend)
        blend_region(img, mask, ref_frame_params.gaussian_pyr[0], blended, 0, img.rows(), 0, img.cols());
    return blended;
}

ArrayWrapper<unsigned char> gaussian_pyramid5x5u8_flatten_blend(refFrameParams& ref_frame_params,
                                                                ArrayWrapper<unsigned char>& img,
                                                                ArrayWrapper<unsigned char>& mask,
                                                                std::vector<ArrayWrapper<unsigned char>>& gaussian_pyr,
                                                                std::vector<ArrayWrapper<unsigned char>>& mask_pyr,
                                                                int num_pyr_levels, bool output_blend) {
    Plane blended;
    if (!start_pyramids(ref_frame_params, img, mask, gaussian_pyr, mask_pyr, num_pyr_levels, output_blend,
                        blended))
        return Plane();
    const int last = num_pyr_levels - 1;
    const Plane& low = gaussian_pyr[last];
    /* Rows and columns [begin, end) of each level that a tile needs. */
    std::vector<int> r0(num_pyr_levels), r1(num_pyr_levels), c0(num_pyr_levels), c1(num_pyr_levels);
    for (int tr = 0; tr < low.rows(); tr += kFlattenTile)
        for (int tc = 0; tc < low.cols(); tc += kFlattenTile) {
            r0[last] = tr;
            r1[last] = std::min(tr + kFlattenTile, low.rows());
            c0[last] = tc;
            c1[last] = std::min(tc + kFlattenTile, low.cols());
            /* t pixels read 2t + 3 one level up; mirrored reads at the
             * edges stay inside that region. */
            for (int k = last; k >= 2; --k) {
                const Plane& up = gaussian_pyr[k - 1];
                // The last row read for r1 - 1 is 2 (r1 - 1) + 2 = 2 r1, hence the + 1 for an open
                // end. Rows [32, 64) of level 3 ask for [62, 129) of level 2 and [122, 259) of
                // level 1. Level 0 is the input and needs no range.
                r0[k - 1] = std::max(2 * r0[k] - 2, 0);
                r1[k - 1] = std::min(2 * r1[k] + 1, up.rows());
                c0[k - 1] = std::max(2 * c0[k] - 2, 0);
                c1[k - 1] = std::min(2 * c1[k] + 1, up.cols());
            }
            // Finer levels go first within a tile, so each reduction finds its source region
            // filled. Pixels shared with a neighbouring tile are written again with the same
            // values.
            for (int k = 1; k <= last; ++k) {
                reduce_region(gaussian_pyr[k - 1], gaussian_pyr[k], r0[k], r1[k], c0[k], c1[k]);
                reduce_region(mask_pyr[k - 1], mask_pyr[k], r0[k], r1[k], c0[k], c1[k]);
            }
            if (output_blend)
                blend_region(low, mask_pyr[last], ref_frame_params.gaussian_pyr[last], blended, r0[last], r1[last],
                             c0[last], c1[last]);
        }
    return blended;
}

void blend_img_pyr_optimized(refFrameParams& ref_frame_params, ArrayWrapper<unsigned char>& img,
                             ArrayWrapper<unsigned char>& img_chroma, bool subsample,
                             ArrayWrapper<unsigned char>& mask, f_blend_params& params,
                             ArrayWrapper<unsigned char>& final_frame,
                             ArrayWrapper<unsigned char>& final_frame_chroma) {
    const int levels = params.num_pyr_levels;
    if (levels < 1 || levels > 30) return;
    const int rows = img.rows(), cols = img.cols();
    const int c_rows = img_chroma.rows(), c_bytes = img_chroma.cols();
    /* The striped pyramid refuses the divisibility, geometry, mask and
     * Gaussian-reference faults (leaving its vectors empty); the levels
     * finer than the lowest need the outputs at the frame's size and the
     * reference's Laplacian levels 0 .. L - 2 at theirs. */
    const int last = levels - 1;
    // These checks come before the striped call because with one level that call writes straight
    // into the outputs.
    if (!same_shape(final_frame, rows, cols) || !same_shape(final_frame_chroma, c_rows, c_bytes) ||
        static_cast<int>(ref_frame_params.laplacian_pyr.size()) < last ||
        static_cast<int>(ref_frame_params.laplacian_pyr_chroma.size()) < last)
        return;
    for (int k = 0; k < last; ++k)
        if (!same_shape(ref_frame_params.laplacian_pyr[k], rows >> k, cols >> k) ||
            !same_shape(ref_frame_params.laplacian_pyr_chroma[k], c_rows >> k, c_bytes >> k))
            return;

    /* The frame's luma, chroma and mask pyramids in one stripe, mirrored
     * borders, with the lowest level's blend: into the outputs with one
     * level, else into new planes. */
    Plane low = final_frame, low_chroma = final_frame_chroma;
    // With more than one level the lowest blend is smaller than the frame, so it goes to planes of
    // its own and the outputs are first written when the climb reaches level 0.
    if (levels > 1 && (!allocate(low, rows >> last, cols >> last) ||
                       !allocate(low_chroma, c_rows >> last, c_bytes >> last)))
        return;
    Pyramid gauss, chroma, masks;
    // The null output_level makes every level from 1 on a stored plane, while level 0 stays the
    // input plane; the climb below reads all of them again.
    gaussian_pyramid5x5u8_stripe_blend(img, levels, 1, true, nullptr, img_chroma, true, subsample, nullptr, mask, true,
                                       ref_frame_params, true, gauss, chroma, masks, low, low_chroma, 1);
    /* A refused allocation inside leaves the pyramids short. */
    if (static_cast<int>(gauss.size()) != levels || static_cast<int>(chroma.size()) != levels ||
        static_cast<int>(masks.size()) != levels)
        return;

    for (int i = 0; i < levels; ++i) {
        dump_level(gauss[i], "BLEND_PYRAMID", i, "y");
        dump_level(chroma[i], "BLEND_PYRAMID", i, "uv");
        dump_level(masks[i], "MASK_PYRAMID", i, "y");
        dump_level(ref_frame_params.gaussian_pyr[i], "REF_BLEND_PYRAMID", i, "y");
    }
    if (levels == 1) return;
    DUMP_FRAME(low, "LOWEST_LEVEL_BLEND", "y");

    /* Finer levels: the Laplacian mix added to the up-sampled blend below. */
    Plane below = low, below_chroma = low_chroma;
    std::vector<uint16_t> sums;
    // With three levels, low is level 2, k = 1 fills fresh planes and k = 0 fills the outputs.
    // There out must refer to the same pixels as final_frame, since nothing is copied back
    // afterwards.
    for (int k = last - 1; k >= 0; --k) {
        Plane out = final_frame, out_chroma = final_frame_chroma;
        if (k > 0 && (!allocate(out, rows >> k, cols >> k) || !allocate(out_chroma, c_rows >> k, c_bytes >> k)))
            return;
        const Plane &cur = gauss[k], &m = masks[k];
        const ArrayWrapper<short>& lap_ref = ref_frame_params.laplacian_pyr[k];
        std::vector<unsigned char> up_cur(static_cast<size_t>(out.cols())), up_below(up_cur.size());
        for (int r = 0; r < out.rows(); ++r) {
            expand_row(gauss[k + 1], r, 1, 0, sums, up_cur.data());
            expand_row(below, r, 1, 0, sums, up_below.data());
            for (int c = 0; c < out.cols(); ++c) {
                const int lap = cur.at(r, c) - up_cur[c];
                // Example: cur 120 over up_cur 100 is lap 20; with m = 64 and a reference of -10
                // the mix is (1280 - 640) >> 7 = 5, and an up_below of 90 gives 95. The clamp is
                // needed because the sum can leave 0..255.
                out.at(r, c) = clamp_u8(up_below[c] + lap_mix(lap, m.at(r, c), lap_ref.at(r, c)));
            }
        }
        const Plane& cur_c = chroma[k];
        const ArrayWrapper<short>& lap_ref_c = ref_frame_params.laplacian_pyr_chroma[k];
        std::vector<unsigned char> up_cur_c(static_cast<size_t>(out_chroma.cols())), up_below_c(up_cur_c.size());
        for (int r = 0; r < out_chroma.rows(); ++r) {
            for (int ch = 0; ch < 2; ++ch) {
                expand_row(chroma[k + 1], r, 2, ch, sums, up_cur_c.data());
                expand_row(below_chroma, r, 2, ch, sums, up_below_c.data());
            }
            for (int b = 0; b < out_chroma.cols(); ++b) {
                const int j = b / 2;
                // U and V of a pair share one weight. A subsampled pair j of row r lies over luma
                // (2r, 2j), so bytes 6 and 7 of row 5 take the mask at (10, 6).
                const int w = subsample ? m.at(2 * r, 2 * j) : m.at(r, j);
                const int lap = cur_c.at(r, b) - up_cur_c[b];
                out_chroma.at(r, b) = clamp_u8(up_below_c[b] + lap_mix(lap, w, lap_ref_c.at(r, b)));
            }
        }
        // Luma and chroma move up together, and only after both are complete, since the next finer
        // level expands these planes.
        below = out;
        below_chroma = out_chroma;
    }
    DUMP_FRAME(final_frame, "BLEND_OUTPUT", "y");
    DUMP_FRAME(final_frame_chroma, "BLEND_OUTPUT", "uv");
}

void get_diff_img(const ArrayWrapper<unsigned char>& img_src_1, const ArrayWrapper<unsigned char>& img_src_2,
                  ArrayWrapper<short>& dst_img) {
    const int rows = img_src_1.rows(), cols = img_src_1.cols();
    if (!same_shape(img_src_2, rows, cols) || dst_img.rows() != rows || dst_img.cols() != cols) return;
    // Differences span -255..255, so a short holds them without loss.
    for (int r = 0; r < rows; ++r) {
        const unsigned char *a = img_src_1.array(r), *b = img_src_2.array(r);
        short* d = dst_img.array(r);
        for (int c = 0; c < cols; ++c) d[c] = static_cast<short>(a[c] - b[c]);
    }
}
