/*
 * Tile kernels of the mesh warp, the box finder, the tile fills and the
 * tile stores (see warp_tile_kernels.h).
 *
 * Sample positions. Every tile is split into four quadrants, each described
 * by the corners of a virtual tile of full size whose top-left quarter it
 * is; inside a quadrant the position of a sample is a fixed-point bilinear
 * blend of those corners. The blend weights are odd multiples of 1/16
 * (luma) or 1/8 and 1/32 (chroma), so each Q15 rounding multiply
 * (a * k * 2^s + 2^14) >> 15 is computed as the exact (a * k + 2^(14-s)) >>
 * (15 - s): the same value without a product wider than 32 bits. Lane
 * arithmetic wraps modulo 2^32; within a tile group that passed the box
 * test every value is far inside that range, and for any other group the
 * final clamp still keeps every read inside the box copy.
 *
 * Lanes. A luma pass row holds up to 128 output pixels (eight tiles of 16),
 * a chroma pass row up to 64 U,V pairs; the per-quadrant coefficients are
 * spread over the lanes of their quadrant column once per tile row, and
 * each output row then costs a few vector multiplies per axis, one word
 * gather per filter row and the byte dot products.
 */
#include "warp_tile_kernels.h"

#include <cstddef>
#include <cstring>

#include "ypx.h"
#include "ypx_ops_warp.h"

namespace {

constexpr int kTileSize = 16;
constexpr int kMaxGroupTiles = 8;
constexpr int kPassLanes = 128;       /* luma pixels (or U,V pairs) of one pass row */
constexpr int kVecLanes32 = 32;       /* 32-bit lanes of a vector */
constexpr int32_t kCoordLimit = MESH_WARP_COORD_LIMIT;

/* Two's-complement narrowing (modulo 2^32). */
inline int32_t wrap32(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

inline int64_t floor_div_pow2(int64_t v, int shift) { return v >> shift; }

/* The quadrant coefficients of one axis: base (relative to the filter
 * origin), left vertical delta, horizontal delta and the mean vertical
 * delta S. */
struct QuadrantAxis {
    int64_t base, dyl, dx, s;
};

/* Quadrant (lower, right) of the tile with corners ul, ur, dl, dr, for one
 * axis. */
QuadrantAxis quadrant_axis(int64_t ul, int64_t ur, int64_t dl, int64_t dr, bool lower, bool right,
                           int64_t off) {
    int64_t pul = ul, pur = ur, pdl = dl, pdr = dr;
    if (lower) {
        pul = ul + ((dl - ul) >> 1);
        pur = ur + ((dr - ur) >> 1);
        pdl = dl + ((dl - ul) >> 1);
        pdr = dr + ((dr - ur) >> 1);
    }
    if (right) {
        const int64_t h = (pur - pul) >> 1;
        const int64_t hd = (pdr - pdl) >> 1;
        pul += h;
        pur += h;
        pdl += hd;
        pdr += hd;
    }
    QuadrantAxis q;
    q.dyl = pdl - pul;
    const int64_t dyr = pdr - pur;
    q.dx = pur - pul;
    q.s = (q.dyl + dyr) >> 1;
    q.base = pul - off;
    return q;
}

/* Coefficients of one tile row of a pass, per lane: [axis][lower][k] with
 * k = base, dyl, dx, s. Lane = (2 * tile + right) * lanes_per_quadrant + j. */
struct PassCoeffs {
    alignas(128) int32_t v[2][2][4][kPassLanes];
};

/* Fills `pc` for tile row `row` of the group, lanes_per_quadrant lanes per
 * quadrant column; the lanes beyond the group's tiles up to `lanes` are 0. */
template <int lanes_per_quadrant>
void fill_coeffs(const warpop_context& ctx, int row, int64_t off_x, int64_t off_y, int lanes, PassCoeffs& pc) {
    const int32_t* g0 = ctx.grid_array + static_cast<ptrdiff_t>(row) * ctx.grid_rowpitch;
    const int32_t* g1 = g0 + ctx.grid_rowpitch;
    const int used = 2 * ctx.tilegroup_width * lanes_per_quadrant;
    for (int t = 0; t < ctx.tilegroup_width; ++t) {
        const int c = ctx.tilegroup_x + t;
        for (int axis = 0; axis < 2; ++axis) {
            const int64_t ul = g0[2 * c + axis], ur = g0[2 * c + 2 + axis];
            const int64_t dl = g1[2 * c + axis], dr = g1[2 * c + 2 + axis];
            const int64_t off = axis == 0 ? off_x : off_y;
            for (int lower = 0; lower < 2; ++lower) {
                for (int right = 0; right < 2; ++right) {
                    const QuadrantAxis q = quadrant_axis(ul, ur, dl, dr, lower != 0, right != 0, off);
                    const int32_t vals[4] = {wrap32(q.base), wrap32(q.dyl), wrap32(q.dx), wrap32(q.s)};
                    const int first = (2 * t + right) * lanes_per_quadrant;
                    for (int k = 0; k < 4; ++k) {
                        int32_t* dst = pc.v[axis][lower][k] + first;
                        for (int j = 0; j < lanes_per_quadrant; ++j) dst[j] = vals[k];
                    }
                }
            }
        }
    }
    if (used < lanes)
        for (int axis = 0; axis < 2; ++axis)
            for (int lower = 0; lower < 2; ++lower)
                for (int k = 0; k < 4; ++k)
                    std::memset(pc.v[axis][lower][k] + used, 0, sizeof(int32_t) * static_cast<size_t>(lanes - used));
}

YPX_OPS_INLINE ypx_vi32 splat32(int32_t v) { return ypx_splat_vi32(v); }

/* (a * m + round) >> shift with wrapping 32-bit lanes. */
YPX_OPS_INLINE ypx_vi32 mul_round_shift(const ypx_vi32& a, const ypx_vi32& m, int32_t round, int shift) {
    return ypx_add_vi32(ypx_mul_vi32(a, m), splat32(round)) >> shift;
}

YPX_OPS_INLINE ypx_vi32 clamp32(ypx_vi32 v, int32_t lo, int32_t hi) {
    return ypx_min_vi32(ypx_max_vi32(v, splat32(lo)), splat32(hi));
}

/* The coefficients of one axis and quadrant row for lane vector `v` of a
 * pass row. */
struct QuadrantVecs {
    ypx_vi32 base, dyl, dx, s;
};

YPX_OPS_INLINE QuadrantVecs load_quadrant(const PassCoeffs& pc, int axis, int lower, int v) {
    const int32_t(*q)[kPassLanes] = pc.v[axis][lower];
    const int o = kVecLanes32 * v;
    return {ypx_load_vi32(q[0] + o), ypx_load_vi32(q[1] + o), ypx_load_vi32(q[2] + o),
            ypx_load_vi32(q[3] + o)};
}

/* First byte of the group's columns in tile row `tile_row` of an output
 * plane whose tiles are `rows_per_tile` rows high. */
inline uint8_t* group_row(const warpop_context& ctx, uint8_t* img, unsigned int pitch, int rows_per_tile,
                          int tile_row) {
    return img + static_cast<ptrdiff_t>(rows_per_tile) * (tile_row - ctx.out_tile_row_origin) * pitch +
           kTileSize * ctx.tilegroup_x;
}

/* The cubic taps of phases f (0..63) as four signed bytes per 32-bit lane
 * (taps -1, 0, +1, +2 from the low byte up), looked up in the vector
 * layout of the table. */
YPX_OPS_INLINE ypx_vi32 cubic_taps(ypx_vi32 f) {
    const ypx_vu32 uf = (ypx_vu32)f;
    const ypx_vu32 e = ((uf & 31u) << 1) | (uf >> 5);
    const ypx_vu16 idx = (ypx_vu16)(e | (e << 16));
    const ypx_vu32 a = (ypx_vu32)ypx_lut16_vu16(find_cubic_coeffs::tbl, idx);
    const ypx_vu32 b = (ypx_vu32)ypx_lut16_vu16(find_cubic_coeffs::tbl + 128, idx);
    return (ypx_vi32)((a & 0xFFFFu) | (b & 0xFFFF0000u));
}

/* Luma samples of one vector of 32 output pixels. */
YPX_OPS_INLINE ypx_vi32 luma_samples(const uint8_t* img, int pitch, ypx_vi32 px, ypx_vi32 py) {
    const ypx_vi32 fx = px & 63, fy = py & 63;
    const ypx_vi32 off = ypx_add_vi32(ypx_mul_vi32(py >> 6, splat32(pitch)), px >> 6);
    const ypx_vi8 tx = (ypx_vi8)cubic_taps(fx);
    const ypx_vi8 ty = (ypx_vi8)cubic_taps(fy);
    ypx_vi32 h[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        const ypx_vu8 w = (ypx_vu8)ypx_gather_vu32(img, ypx_add_vi32(off, splat32(k * pitch)));
        h[k] = ypx_add_vi32(ypx_dot4_pairsat_vu8_vi8(w, tx), splat32(32704)) >> 7;
    }
    /* The four row values of each pixel, saturated to bytes, side by side
     * for the vertical taps. */
    const ypx_vu8 rows = ypx_pack4_sat_vi32_vu8(h[0], h[1], h[2], h[3]);
    const ypx_vi32 v = ypx_add_vi32(ypx_dot4_pairsat_vu8_vi8(rows, ty), splat32(32704)) >> 7;
    return clamp32(v, 0, 255);
}

/* U,V pairs of one vector of 32 chroma samples, each in the low 16 bits of
 * its lane (U the low byte). */
YPX_OPS_INLINE ypx_vi32 chroma_samples(const uint8_t* img, int pitch, ypx_vi32 px, ypx_vi32 py) {
    const ypx_vi32 fx = px & 63, fy = py & 63;
    const ypx_vi32 off = ypx_add_vi32(ypx_mul_vi32(py >> 6, splat32(pitch)), (px >> 6) << 1);
    const ypx_vu16 w0 = (ypx_vu16)ypx_gather_vu32(img, off);
    const ypx_vu16 w1 = (ypx_vu16)ypx_gather_vu32(img, ypx_add_vi32(off, splat32(pitch)));
    /* Weights in 1/128: w11, w01 rounded, w00 and w10 completing the rows
     * of the bilinear split so that all four sum to 128. */
    const ypx_vi32 gx = splat32(64) - fx;
    const ypx_vi32 w11 = (fx * fy + 16) >> 5;
    const ypx_vi32 w01 = (gx * fy + 16) >> 5;
    const ypx_vi32 w00 = (gx << 1) - w01;
    const ypx_vi32 w10 = (fx << 1) - w11;
    /* Word lanes: the upper row pairs (U00 V00, U10 V10) with (w00, w10),
     * the lower row (U01 V01, U11 V11) with (w01, w11). */
    const ypx_vi16 wt0 = (ypx_vi16)(w00 | (w10 << 16));
    const ypx_vi16 wt1 = (ypx_vi16)(w01 | (w11 << 16));
    const ypx_vi32 u = ypx_add_vi32(ypx_dot2_vi16((ypx_vi16)(w0 & 0xFF), wt0), ypx_dot2_vi16((ypx_vi16)(w1 & 0xFF), wt1));
    const ypx_vi32 v = ypx_add_vi32(ypx_dot2_vi16((ypx_vi16)(w0 >> 8), wt0), ypx_dot2_vi16((ypx_vi16)(w1 >> 8), wt1));
    const ypx_vi32 uo = clamp32((u + 64) >> 7, 0, 255);
    const ypx_vi32 vo = clamp32((v + 64) >> 7, 0, 255);
    return uo | (vo << 8);
}

/* The checks that every kernel entry makes of its job: the group lies on
 * the mesh and inside the output rows and columns the job covers, the box
 * copy is there and holds at least 4 columns and rows. */
bool group_is_valid(const warpop_context& ctx, uint8_t* out, unsigned int out_pitch) {
    if (out == nullptr || ctx.grid_array == nullptr || ctx.intmed_image == nullptr) return false;
    const int w = ctx.tilegroup_width, h = ctx.tilegroup_height;
    if (w < 1 || w > kMaxGroupTiles || h < 1) return false;
    if (ctx.tilegroup_x + w > ctx.grid_width - 1 || ctx.tilegroup_y + h > ctx.grid_height - 1) return false;
    if (ctx.grid_rowpitch < 2 * ctx.grid_width) return false;
    if (static_cast<int64_t>(kTileSize) * (ctx.tilegroup_x + w) > ctx.out_width) return false;
    const int64_t first_row = static_cast<int64_t>(ctx.tilegroup_y) - ctx.out_tile_row_origin;
    if (first_row < 0 || kTileSize * (first_row + h) > ctx.out_height) return false;
    if (out_pitch < static_cast<unsigned int>(kTileSize) * (ctx.tilegroup_x + w)) return false;
    if (ctx.intmed_width < 4 || ctx.intmed_height < 4) return false;
    if (ctx.intmed_rowpitch < static_cast<unsigned int>(ctx.intmed_width) || ctx.intmed_rowpitch > INT32_MAX / 2)
        return false;
    return true;
}

/* Box-relative clamp bounds are formed in 64 bits and fit 32. */
inline int32_t clamp_bound(int64_t v) { return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v); }

/* The 16-bit fill pattern for a row starting at `p`: the low byte of
 * `value` on even addresses. */
YPX_OPS_INLINE ypx_vu8 fill_pattern(const uint8_t* p, uint16_t value) {
    const uint16_t v = (reinterpret_cast<uintptr_t>(p) & 1u) ? static_cast<uint16_t>((value >> 8) | (value << 8)) : value;
    return (ypx_vu8)ypx_splat_vu16(v);
}

/* Tile rows of `src` packed tile after tile (tile_bytes each, 16 bytes a
 * row) written to `rows` rows of 16 * tiles bytes at dst. */
void tile_store(const uint8_t* src, uint8_t* dst, int dst_pitch, int tiles, int rows, int tile_bytes) {
    for (int k = 0; k < rows; ++k) {
        alignas(128) uint8_t row[YPX_VECTOR_BYTES] = {};
        for (int t = 0; t < tiles; ++t) std::memcpy(row + 16 * t, src + t * tile_bytes + 16 * k, 16);
        ypx_store_bytes(dst + static_cast<ptrdiff_t>(k) * dst_pitch, ypx_load_vu8(row), 0,
                        static_cast<size_t>(16 * tiles));
    }
}

}  // namespace

/* ---- the box finder ---------------------------------------------------- */

namespace {

struct BoxAxis {
    int64_t lo, hi;    /* rounded edges plus the border */
    int64_t origin;    /* first column (row) of the box copy */
    int64_t end;       /* one past its last */
    int64_t ref;       /* reference lo, border included */
};

/* One axis of the box: mn, mx the extreme mesh values (1/64 pixel), lo and
 * hi already rounded, `border` the leading border, `size` the bordered input
 * size, `align` 4 (columns) or 2 (rows). */
BoxAxis box_axis(int64_t lo, int64_t hi, int64_t border, int64_t size, int64_t align) {
    BoxAxis b;
    b.lo = lo + border;
    b.hi = hi + border;
    const int64_t lo_c = b.lo > 0 ? b.lo : 0;
    const int64_t hi_c = b.hi < size ? b.hi : size;
    if (lo_c + 4 > hi_c) {
        if (b.lo <= 0) {
            b.origin = 0;
            b.end = 4;
            b.ref = b.hi <= -5 ? b.hi + 4 : 0;
        } else {
            const int64_t o = hi_c - 4;
            b.origin = o >= 0 ? o / align * align : -((-o + align - 1) / align) * align;
            b.end = hi_c;
            b.ref = lo_c > size ? lo_c : b.origin;
        }
    } else {
        b.origin = lo_c;
        b.end = hi_c;
        b.ref = lo_c;
    }
    return b;
}

inline int64_t abs64(int64_t v) { return v < 0 ? -v : v; }

/* The box of the group; 0 when it passes the spread test, 1 when it does
 * not or a mesh point lies beyond the coordinate limit, -1 for a group
 * outside the mesh (nothing written). */
int find_box(warpop_context& ctx, int tilex, int tiley, int tile_wid, int tile_ht) {
    if (ctx.grid_array == nullptr || tile_wid < 1 || tile_ht < 1 || tilex < 0 || tiley < 0 ||
        tilex > 0xFFFF || tiley > 0xFFFF || tile_wid > 0xFFFF || tile_ht > 0xFFFF ||
        static_cast<int64_t>(tilex) + tile_wid > static_cast<int64_t>(ctx.grid_width) - 1 ||
        static_cast<int64_t>(tiley) + tile_ht > static_cast<int64_t>(ctx.grid_height) - 1 ||
        ctx.grid_rowpitch < 2 * ctx.grid_width)
        return -1;
    int64_t minx = INT64_MAX, maxx = INT64_MIN, miny = INT64_MAX, maxy = INT64_MIN;
    bool far = false;
    for (int r = tiley; r <= tiley + tile_ht; ++r) {
        const int32_t* g = ctx.grid_array + static_cast<ptrdiff_t>(r) * ctx.grid_rowpitch + 2 * tilex;
        for (int c = 0; c <= tile_wid; ++c) {
            const int64_t x = g[2 * c], y = g[2 * c + 1];
            if (x < minx) minx = x;
            if (x > maxx) maxx = x;
            if (y < miny) miny = y;
            if (y > maxy) maxy = y;
            if (abs64(x) > kCoordLimit || abs64(y) > kCoordLimit) far = true;
        }
    }
    const int64_t left = ctx.border_widths & 0xFFu, right = (ctx.border_widths >> 8) & 0xFFu;
    const int64_t top = (ctx.border_widths >> 16) & 0xFFu, bottom = (ctx.border_widths >> 24) & 0xFFu;
    const BoxAxis bx = box_axis(4 * floor_div_pow2(minx - 96, 8), 2 * floor_div_pow2(maxx + 288, 7), left,
                                static_cast<int64_t>(ctx.input_width) + left + right, 4);
    const BoxAxis by = box_axis(2 * floor_div_pow2(miny - 96, 7), 2 * floor_div_pow2(maxy + 256, 7), top,
                                static_cast<int64_t>(ctx.input_height) + top + bottom, 2);
    ctx.tilegroup_x = static_cast<uint16_t>(tilex);
    ctx.tilegroup_y = static_cast<uint16_t>(tiley);
    ctx.tilegroup_width = static_cast<uint16_t>(tile_wid);
    ctx.tilegroup_height = static_cast<uint16_t>(tile_ht);
    /* Every value below is a 32-bit mesh value divided by at least 64, or
     * a clamp to the input size, so it fits an int. */
    ctx.intmed_orig_x = static_cast<int>(bx.origin);
    ctx.intmed_orig_y = static_cast<int>(by.origin);
    ctx.intmed_width = static_cast<int>(bx.end - bx.origin);
    ctx.intmed_height = static_cast<int>(by.end - by.origin);
    const int64_t offs_x = bx.ref - left, offs_y = by.ref - top;
    ctx.intmed_offs_x = static_cast<int>(offs_x);
    ctx.intmed_offs_y = static_cast<int>(offs_y);
    if (far) return 1;
    if (abs64(offs_x - bx.lo) > 512 || abs64(offs_x - bx.hi) > 512 || abs64(offs_y - by.lo) > 512 ||
        abs64(offs_y - by.hi) > 512)
        return 1;
    return 0;
}

}  // namespace

int findBBoxForTileGroup(warpop_context& ctx, int tilex, int tiley, int tile_wid, int tile_ht) {
    return find_box(ctx, tilex, tiley, tile_wid, tile_ht) < 0 ? 1 : 0;
}

int findBBoxForTileGroup_mod(warpop_context& ctx, int tilex, int tiley, int tile_wid, int tile_ht) {
    return find_box(ctx, tilex, tiley, tile_wid, tile_ht) == 0 ? 0 : 1;
}

/* ---- tile kernels ------------------------------------------------------ */

int processTileGroupLuma(const warpop_context& ctx) {
    if (!group_is_valid(ctx, ctx.output_img_Y, ctx.out_rowpitch_Y)) return 1;
    const int tiles = ctx.tilegroup_width;
    const int vecs = (kTileSize * tiles + kVecLanes32 - 1) / kVecLanes32;
    const int pitch = static_cast<int>(ctx.intmed_rowpitch);
    const int32_t hi_x = clamp_bound(64 * static_cast<int64_t>(ctx.intmed_width) - 193);
    const int32_t hi_y = clamp_bound(64 * static_cast<int64_t>(ctx.intmed_height) - 193);
    const int64_t off_x = 64 * static_cast<int64_t>(ctx.intmed_offs_x) + 96;
    const int64_t off_y = 64 * static_cast<int64_t>(ctx.intmed_offs_y) + 96;

    /* Lane weights of the quadrant columns: 2j + 1 and 16 - (2j + 1). */
    ypx_vi32 mj, mjc;
    for (int l = 0; l < kVecLanes32; ++l) {
        mj[l] = 2 * (l & 7) + 1;
        mjc[l] = 16 - mj[l];
    }

    PassCoeffs pc;
    for (int tr = 0; tr < ctx.tilegroup_height; ++tr) {
        const int row = ctx.tilegroup_y + tr;
        fill_coeffs<8>(ctx, row, off_x, off_y, kVecLanes32 * vecs, pc);
        uint8_t* out_row = group_row(ctx, ctx.output_img_Y, ctx.out_rowpitch_Y, kTileSize, row);
        for (int y = 0; y < kTileSize; ++y, out_row += ctx.out_rowpitch_Y) {
            const int lower = y >= 8 ? 1 : 0;
            const ypx_vi32 mi = splat32(2 * (y & 7) + 1);
            ypx_vi32 res[4] = {};
            for (int v = 0; v < vecs; ++v) {
                ypx_vi32 pos[2];
                for (int axis = 0; axis < 2; ++axis) {
                    const QuadrantVecs q = load_quadrant(pc, axis, lower, v);
                    const ypx_vi32 l = mul_round_shift(q.dyl, mi, 8, 4);
                    const ypx_vi32 vv = ypx_add_vi32(q.dx, mul_round_shift(q.s, mi, 8, 4));
                    const ypx_vi32 sum = ypx_add_vi32(mul_round_shift(l, mjc, 8, 4), mul_round_shift(vv, mj, 8, 4));
                    pos[axis] = ypx_add_vi32(q.base, ypx_add_vi32(sum, splat32(1)) >> 1);
                }
                res[v] = luma_samples(ctx.intmed_image, pitch, clamp32(pos[0], 0, hi_x), clamp32(pos[1], 0, hi_y));
            }
            const ypx_vu8 bytes = ypx_pack_even_vu8((ypx_vu8)ypx_pack_even_vu16((ypx_vu16)res[0], (ypx_vu16)res[1]),
                                                    (ypx_vu8)ypx_pack_even_vu16((ypx_vu16)res[2], (ypx_vu16)res[3]));
            ypx_store_bytes(out_row, bytes, 0, static_cast<size_t>(kTileSize * tiles));
        }
    }
    return 0;
}

int processTileGroupChroma420(const warpop_context& ctx) {
    if (!group_is_valid(ctx, ctx.output_img_C, ctx.out_rowpitch_C)) return 1;
    const int tiles = ctx.tilegroup_width;
    const int vecs = (8 * tiles + kVecLanes32 - 1) / kVecLanes32;
    const int pitch = static_cast<int>(ctx.intmed_rowpitch);
    const int32_t hi_x = clamp_bound(32 * static_cast<int64_t>(ctx.intmed_width) - 65);
    const int32_t hi_y = clamp_bound(32 * static_cast<int64_t>(ctx.intmed_height) - 65);
    const int64_t off_x = 64 * static_cast<int64_t>(ctx.intmed_offs_x) + 32;
    const int64_t off_y = 64 * static_cast<int64_t>(ctx.intmed_offs_y) + 64;

    /* Lane weights of the quadrant columns: 4j + 1 and 15 - 4j. */
    ypx_vi32 ma, mb;
    for (int l = 0; l < kVecLanes32; ++l) {
        ma[l] = 4 * (l & 3) + 1;
        mb[l] = 15 - 4 * (l & 3);
    }

    PassCoeffs pc;
    constexpr int kChromaRows = kTileSize / 2;
    for (int tr = 0; tr < ctx.tilegroup_height; ++tr) {
        const int row = ctx.tilegroup_y + tr;
        fill_coeffs<4>(ctx, row, off_x, off_y, kVecLanes32 * vecs, pc);
        uint8_t* out_row = group_row(ctx, ctx.output_img_C, ctx.out_rowpitch_C, kChromaRows, row);
        for (int y = 0; y < kChromaRows; ++y, out_row += ctx.out_rowpitch_C) {
            const int lower = y >= 4 ? 1 : 0;
            const ypx_vi32 mi = splat32(2 * (y & 3) + 1);
            ypx_vi32 res[2] = {};
            for (int v = 0; v < vecs; ++v) {
                ypx_vi32 pos[2];
                for (int axis = 0; axis < 2; ++axis) {
                    const QuadrantVecs q = load_quadrant(pc, axis, lower, v);
                    const ypx_vi32 l = mul_round_shift(q.dyl, mi, 4, 3);
                    const ypx_vi32 vv = ypx_add_vi32(q.dx, mul_round_shift(q.s, mi, 4, 3));
                    const ypx_vi32 sum = ypx_add_vi32(mul_round_shift(vv, ma, 16, 5), mul_round_shift(l, mb, 16, 5));
                    pos[axis] = ypx_add_vi32(ypx_add_vi32(q.base, splat32(1)), sum) >> 1;
                }
                res[v] = chroma_samples(ctx.intmed_image, pitch, clamp32(pos[0], 0, hi_x), clamp32(pos[1], 0, hi_y));
            }
            const ypx_vu8 bytes = (ypx_vu8)ypx_pack_even_vu16((ypx_vu16)res[0], (ypx_vu16)res[1]);
            ypx_store_bytes(out_row, bytes, 0, static_cast<size_t>(kTileSize * tiles));
        }
    }
    return 0;
}

/* ---- plain forms of the tile kernels ----------------------------------- */

namespace {

/* The lane arithmetic of the kernels on one lane: wrapping 32-bit sums and
 * products, arithmetic right shifts. */
inline int32_t add32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t mul32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t mul_round_shift1(int32_t a, int32_t m, int32_t round, int shift) {
    return add32(mul32(a, m), round) >> shift;
}
inline int32_t clamp1(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

inline int32_t sat16(int32_t v) { return v < INT16_MIN ? INT16_MIN : (v > INT16_MAX ? INT16_MAX : v); }

inline uint32_t load_word(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

/* The four-tap byte dot product of the kernels: pair sums saturated to 16
 * bits, then added, on the bytes of word w and the taps t. */
inline int32_t dot4_pairsat(uint32_t w, const int8_t t[4]) {
    int32_t s = 0;
    for (int k = 0; k < 4; k += 2)
        s += sat16(static_cast<int32_t>((w >> (8 * k)) & 0xFFu) * t[k] +
                   static_cast<int32_t>((w >> (8 * k + 8)) & 0xFFu) * t[k + 1]);
    return s;
}

/* One luma sample at the clamped box position (px, py). */
uint8_t luma_sample1(const uint8_t* img, int pitch, int32_t px, int32_t py) {
    const int8_t* tx = BicubicTable[px & 63];
    const int8_t* ty = BicubicTable[py & 63];
    const int32_t off = add32(mul32(py >> 6, pitch), px >> 6);
    uint32_t rows = 0;
    for (int k = 0; k < 4; ++k) {
        const int32_t h = add32(dot4_pairsat(load_word(img + add32(off, mul32(k, pitch))), tx), 32704) >> 7;
        rows |= static_cast<uint32_t>(clamp1(h, 0, 255)) << (8 * k);
    }
    return static_cast<uint8_t>(clamp1(add32(dot4_pairsat(rows, ty), 32704) >> 7, 0, 255));
}

/* One U,V pair at the clamped box position (px, py): U at out[0], V at
 * out[1]. */
void chroma_sample1(const uint8_t* img, int pitch, int32_t px, int32_t py, uint8_t* out) {
    const int32_t fx = px & 63, fy = py & 63;
    const int32_t off = add32(mul32(py >> 6, pitch), (px >> 6) * 2);
    const uint32_t w0 = load_word(img + off);
    const uint32_t w1 = load_word(img + add32(off, pitch));
    const int32_t gx = 64 - fx;
    const int32_t w11 = (fx * fy + 16) >> 5;
    const int32_t w01 = (gx * fy + 16) >> 5;
    const int32_t w00 = gx * 2 - w01;
    const int32_t w10 = fx * 2 - w11;
    /* The halfword weights as the kernels pack them. */
    const uint32_t wt0 = static_cast<uint32_t>(w00) | (static_cast<uint32_t>(w10) << 16);
    const uint32_t wt1 = static_cast<uint32_t>(w01) | (static_cast<uint32_t>(w11) << 16);
    const int32_t a0 = static_cast<int16_t>(wt0 & 0xFFFFu), b0 = static_cast<int16_t>(wt0 >> 16);
    const int32_t a1 = static_cast<int16_t>(wt1 & 0xFFFFu), b1 = static_cast<int16_t>(wt1 >> 16);
    for (int c = 0; c < 2; ++c) {
        const int sh = 8 * c;
        const int32_t sum = add32(add32(mul32(static_cast<int32_t>((w0 >> sh) & 0xFFu), a0),
                                        mul32(static_cast<int32_t>((w0 >> (16 + sh)) & 0xFFu), b0)),
                                  add32(mul32(static_cast<int32_t>((w1 >> sh) & 0xFFu), a1),
                                        mul32(static_cast<int32_t>((w1 >> (16 + sh)) & 0xFFu), b1)));
        out[c] = static_cast<uint8_t>(clamp1(add32(sum, 64) >> 7, 0, 255));
    }
}

/* The quadrant coefficients of one tile of a tile row, as the kernels
 * spread them over their lanes: [axis][lower][right]. */
struct TileCoeffs {
    int32_t base[2][2][2], dyl[2][2][2], dx[2][2][2], s[2][2][2];
};

TileCoeffs tile_coeffs(const warpop_context& ctx, int row, int col, int64_t off_x, int64_t off_y) {
    const int32_t* g0 = ctx.grid_array + static_cast<ptrdiff_t>(row) * ctx.grid_rowpitch;
    const int32_t* g1 = g0 + ctx.grid_rowpitch;
    TileCoeffs tc;
    for (int axis = 0; axis < 2; ++axis)
        for (int lower = 0; lower < 2; ++lower)
            for (int right = 0; right < 2; ++right) {
                const QuadrantAxis q = quadrant_axis(g0[2 * col + axis], g0[2 * col + 2 + axis], g1[2 * col + axis],
                                                     g1[2 * col + 2 + axis], lower != 0, right != 0,
                                                     axis == 0 ? off_x : off_y);
                tc.base[axis][lower][right] = wrap32(q.base);
                tc.dyl[axis][lower][right] = wrap32(q.dyl);
                tc.dx[axis][lower][right] = wrap32(q.dx);
                tc.s[axis][lower][right] = wrap32(q.s);
            }
    return tc;
}

/* Both plain forms: the tile rows of the group, tile by tile, one output
 * byte (luma) or U,V pair (chroma) at a time, with the kernels' position
 * arithmetic for the lane of that pixel. */
template <bool chroma>
int plain_tile_group(const warpop_context& ctx) {
    uint8_t* const img = chroma ? ctx.output_img_C : ctx.output_img_Y;
    const unsigned int out_pitch = chroma ? ctx.out_rowpitch_C : ctx.out_rowpitch_Y;
    if (!group_is_valid(ctx, img, out_pitch)) return 1;
    const int pitch = static_cast<int>(ctx.intmed_rowpitch);
    /* Tile rows and samples per tile row; half of each is one quadrant. */
    constexpr int kRows = chroma ? kTileSize / 2 : kTileSize;
    constexpr int kSamples = chroma ? kTileSize / 2 : kTileSize;
    constexpr int kHalf = kRows / 2;
    const int64_t unit = chroma ? 32 : 64, margin = chroma ? 65 : 193;
    const int32_t hi[2] = {clamp_bound(unit * ctx.intmed_width - margin), clamp_bound(unit * ctx.intmed_height - margin)};
    const int64_t off_x = 64 * static_cast<int64_t>(ctx.intmed_offs_x) + (chroma ? 32 : 96);
    const int64_t off_y = 64 * static_cast<int64_t>(ctx.intmed_offs_y) + (chroma ? 64 : 96);
    for (int tr = 0; tr < ctx.tilegroup_height; ++tr) {
        const int row = ctx.tilegroup_y + tr;
        uint8_t* out_row = group_row(ctx, img, out_pitch, kRows, row);
        for (int t = 0; t < ctx.tilegroup_width; ++t) {
            const TileCoeffs tc = tile_coeffs(ctx, row, ctx.tilegroup_x + t, off_x, off_y);
            for (int y = 0; y < kRows; ++y) {
                const int lower = y >= kHalf ? 1 : 0;
                const int32_t mi = 2 * (y % kHalf) + 1;
                uint8_t* out = out_row + static_cast<ptrdiff_t>(y) * out_pitch + kTileSize * t;
                for (int x = 0; x < kSamples; ++x) {
                    const int right = x >= kSamples / 2 ? 1 : 0;
                    const int j = x % (kSamples / 2);
                    int32_t pos[2];
                    for (int axis = 0; axis < 2; ++axis) {
                        const int32_t base = tc.base[axis][lower][right], dyl = tc.dyl[axis][lower][right];
                        const int32_t dx = tc.dx[axis][lower][right], sv = tc.s[axis][lower][right];
                        int32_t p;
                        if (chroma) {
                            const int32_t l = mul_round_shift1(dyl, mi, 4, 3);
                            const int32_t vv = add32(dx, mul_round_shift1(sv, mi, 4, 3));
                            const int32_t sum = add32(mul_round_shift1(vv, 4 * j + 1, 16, 5),
                                                      mul_round_shift1(l, 15 - 4 * j, 16, 5));
                            p = add32(add32(base, 1), sum) >> 1;
                        } else {
                            const int32_t l = mul_round_shift1(dyl, mi, 8, 4);
                            const int32_t vv = add32(dx, mul_round_shift1(sv, mi, 8, 4));
                            const int32_t sum = add32(mul_round_shift1(l, 15 - 2 * j, 8, 4),
                                                      mul_round_shift1(vv, 2 * j + 1, 8, 4));
                            p = add32(base, add32(sum, 1) >> 1);
                        }
                        pos[axis] = clamp1(p, 0, hi[axis]);
                    }
                    if (chroma)
                        chroma_sample1(ctx.intmed_image, pitch, pos[0], pos[1], out + 2 * x);
                    else
                        out[x] = luma_sample1(ctx.intmed_image, pitch, pos[0], pos[1]);
                }
            }
        }
    }
    return 0;
}

}  // namespace

int processTileGroupLuma_plain(const warpop_context& ctx) { return plain_tile_group<false>(ctx); }

int processTileGroupChroma420_plain(const warpop_context& ctx) { return plain_tile_group<true>(ctx); }

/* ---- fills ------------------------------------------------------------- */

void fillTileGroup_generic(uint8_t* dst, int rowpitch, int fillcols, int fillrows, uint16_t value) {
    if (dst == nullptr || fillrows <= 0 || fillcols <= 0) return;
    const size_t cols = static_cast<size_t>(fillcols);
    for (int r = 0; r < fillrows; ++r) {
        uint8_t* d = dst + static_cast<ptrdiff_t>(r) * rowpitch;
        const ypx_vu8 pat = fill_pattern(d, value);
        size_t i = 0;
        for (; i + YPX_VECTOR_BYTES <= cols; i += YPX_VECTOR_BYTES) ypx_storeu_vu8(d + i, pat);
        ypx_store_bytes(d + i, pat, 0, cols - i);
    }
}

int fillTileGroupLuma(const warpop_context& ctx, uint8_t value) {
    if (ctx.output_img_Y == nullptr) return 0;
    uint8_t* dst = group_row(ctx, ctx.output_img_Y, ctx.out_rowpitch_Y, kTileSize, ctx.tilegroup_y);
    fillTileGroup_generic(dst, static_cast<int>(ctx.out_rowpitch_Y), kTileSize * ctx.tilegroup_width,
                          kTileSize * ctx.tilegroup_height, static_cast<uint16_t>(value | (value << 8)));
    return 0;
}

int fillTileGroupChroma420(const warpop_context& ctx, uint8_t valueU, uint8_t valueV) {
    if (ctx.output_img_C == nullptr) return 0;
    uint8_t* dst = group_row(ctx, ctx.output_img_C, ctx.out_rowpitch_C, kTileSize / 2, ctx.tilegroup_y);
    fillTileGroup_generic(dst, static_cast<int>(ctx.out_rowpitch_C), kTileSize * ctx.tilegroup_width,
                          (kTileSize / 2) * ctx.tilegroup_height, static_cast<uint16_t>(valueU | (valueV << 8)));
    return 0;
}

/* ---- tile stores ------------------------------------------------------- */

void tile_store_16x16_V128(const uint8_t* src, uint8_t* dst, int dst_pitch) { tile_store(src, dst, dst_pitch, 1, 16, 256); }
void tile_store_16x8_V128(const uint8_t* src, uint8_t* dst, int dst_pitch) { tile_store(src, dst, dst_pitch, 1, 8, 128); }
void tile_store_16x16x2_V128(const uint8_t* src, uint8_t* dst, int dst_pitch) { tile_store(src, dst, dst_pitch, 2, 16, 256); }
void tile_store_16x8x2_V128(const uint8_t* src, uint8_t* dst, int dst_pitch) { tile_store(src, dst, dst_pitch, 2, 8, 128); }
void tile_store_16x16x4_V128(const uint8_t* src, uint8_t* dst, int dst_pitch) { tile_store(src, dst, dst_pitch, 4, 16, 256); }
void tile_store_16x8x4_V128(const uint8_t* src, uint8_t* dst, int dst_pitch) { tile_store(src, dst, dst_pitch, 4, 8, 128); }
