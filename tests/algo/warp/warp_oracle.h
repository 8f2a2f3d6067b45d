// The scalar oracle of the mesh warp: a plain transcription of the box
// search, the sample-position arithmetic and the two filters, one output
// pixel at a time, with every Q15 multiply done as a 64-bit product. It is
// box-aware (positions are measured and clamped inside the source box of
// each tile group, exactly as the driver stages them), so it must equal
// the vector kernels and the threaded driver byte for byte.
#ifndef CORVANTA_TESTS_ALGO_WARP_WARP_ORACLE_H
#define CORVANTA_TESTS_ALGO_WARP_WARP_ORACLE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace warp_oracle {

// (a * b + 2^14) >> 15 with a 64-bit product.
inline int64_t rsh15(int64_t a, int64_t b) { return (a * b + 16384) >> 15; }

inline int sat_u8(int64_t v) { return v < 0 ? 0 : (v > 255 ? 255 : static_cast<int>(v)); }

// The cubic taps from their formula: tap = round(-128 w) at t = f/64, then
// the inner tap on the far side of the sample absorbs the rounding so the
// row sums to -128 (tap +1 below phase 32, tap 0 above).
struct CubicTable {
    int tap[64][4];
};

inline CubicTable regenerate_cubic_table() {
    CubicTable t{};
    for (int f = 0; f < 64; ++f) {
        // -128 w(k) * 64^3 / 2 as exact integers: w scaled by 2 * 64^3.
        const int64_t F = f, F2 = F * F, F3 = F2 * F;
        const int64_t w2[4] = {
            -F3 + 128 * F2 - 4096 * F,             // 2 * 64^3 * w(-1)
            3 * F3 - 320 * F2 + 2 * 262144,        // 2 * 64^3 * w(0)
            -3 * F3 + 256 * F2 + 4096 * F,         // 2 * 64^3 * w(+1)
            F3 - 64 * F2,                          // 2 * 64^3 * w(+2)
        };
        int sum = 0;
        for (int k = 0; k < 4; ++k) {
            // -128 * w = -w2 / 4096; rounded to nearest (never a half).
            const int64_t n = -w2[k];
            const int64_t q = (2 * n + 4096) >= 0 ? (2 * n + 4096) / 8192 : -((-(2 * n + 4096) + 8191) / 8192);
            t.tap[f][k] = static_cast<int>(q);
            sum += t.tap[f][k];
        }
        if (sum != -128) t.tap[f][f < 32 ? 2 : 1] += -128 - sum;
    }
    return t;
}

inline const CubicTable& cubic() {
    static const CubicTable t = regenerate_cubic_table();
    return t;
}

// A plane of bytes: rows of `stride` bytes.
struct Plane {
    const uint8_t* data;
    ptrdiff_t stride;
    int width;   // bytes
    int rows;
    uint8_t at(int r, int c) const { return data[r * stride + c]; }
};

struct OutPlane {
    uint8_t* data;
    ptrdiff_t stride;
    int width;
    int rows;
};

struct Grid {
    const int32_t* data;  // x, y pairs
    int pitch;            // int32 words per row
    int width;            // points
    int height;
    int64_t x(int r, int c) const { return data[r * pitch + 2 * c]; }
    int64_t y(int r, int c) const { return data[r * pitch + 2 * c + 1]; }
};

// ---- the box of a tile group ------------------------------------------------

struct Box {
    int64_t orig_x = 0, orig_y = 0, width = 0, height = 0, offs_x = 0, offs_y = 0;
    int64_t lo_x = 0, hi_x = 0, lo_y = 0, hi_y = 0;
    bool passes = false;  // the 512-pixel test and the coordinate bound
};

inline int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// One axis: edges lo, hi (pixels), input size n, origin alignment `align`.
inline void box_axis(int64_t lo, int64_t hi, int64_t n, int64_t align, int64_t& origin, int64_t& size,
                     int64_t& ref) {
    const int64_t lo_c = std::max<int64_t>(lo, 0);
    const int64_t hi_c = std::min<int64_t>(hi, n);
    if (lo_c + 4 > hi_c) {
        if (lo <= 0) {
            origin = 0;
            size = 4;
            ref = hi <= -5 ? hi + 4 : 0;
        } else {
            origin = floor_div(hi_c - 4, align) * align;
            size = hi_c - origin;
            ref = lo_c > n ? lo_c : origin;
        }
    } else {
        origin = lo_c;
        size = hi_c - lo_c;
        ref = lo_c;
    }
}

// input_w in bytes, input_h in luma rows; no borders.
inline Box find_box(const Grid& g, int tx, int ty, int tw, int th, int input_w, int input_h) {
    int64_t minx = INT64_MAX, maxx = INT64_MIN, miny = INT64_MAX, maxy = INT64_MIN;
    bool far = false;
    for (int r = ty; r <= ty + th; ++r)
        for (int c = tx; c <= tx + tw; ++c) {
            minx = std::min(minx, g.x(r, c));
            maxx = std::max(maxx, g.x(r, c));
            miny = std::min(miny, g.y(r, c));
            maxy = std::max(maxy, g.y(r, c));
            if (std::llabs(g.x(r, c)) > (1 << 29) || std::llabs(g.y(r, c)) > (1 << 29)) far = true;
        }
    Box b;
    b.lo_x = 4 * floor_div(minx - 96, 256);
    b.hi_x = 2 * floor_div(maxx + 288, 128);
    b.lo_y = 2 * floor_div(miny - 96, 128);
    b.hi_y = 2 * floor_div(maxy + 256, 128);
    box_axis(b.lo_x, b.hi_x, input_w, 4, b.orig_x, b.width, b.offs_x);
    box_axis(b.lo_y, b.hi_y, input_h, 2, b.orig_y, b.height, b.offs_y);
    b.passes = !far && std::llabs(b.offs_x - b.lo_x) <= 512 && std::llabs(b.offs_x - b.hi_x) <= 512 &&
               std::llabs(b.offs_y - b.lo_y) <= 512 && std::llabs(b.offs_y - b.hi_y) <= 512;
    return b;
}

// ---- sample positions ----------------------------------------------------------

// The corners of quadrant (lower, right) of tile (r, c) on one axis (0 x, 1 y).
struct Quad {
    int64_t ul, ur, dl, dr;
};

inline Quad quadrant(const Grid& g, int r, int c, int axis, bool lower, bool right) {
    auto v = [&](int rr, int cc) { return axis == 0 ? g.x(rr, cc) : g.y(rr, cc); };
    const int64_t UL = v(r, c), UR = v(r, c + 1), DL = v(r + 1, c), DR = v(r + 1, c + 1);
    Quad p{UL, UR, DL, DR};
    if (lower) {
        const int64_t ML = UL + ((DL - UL) >> 1), MR = UR + ((DR - UR) >> 1);
        const int64_t DL2 = DL + ((DL - UL) >> 1), DR2 = DR + ((DR - UR) >> 1);
        p = Quad{ML, MR, DL2, DR2};
    }
    if (right) {
        const int64_t h = (p.ur - p.ul) >> 1, hd = (p.dr - p.dl) >> 1;
        p = Quad{p.ul + h, p.ur + h, p.dl + hd, p.dr + hd};
    }
    return p;
}

// Luma position (1/64 pixel, box-relative to `offs`) of pixel (x, y) of
// tile (r, c), x and y in 0..15.
inline int64_t luma_position(const Grid& g, int r, int c, int x, int y, int axis, int64_t offs) {
    const Quad q = quadrant(g, r, c, axis, y >= 8, x >= 8);
    const int i = y & 7, j = x & 7;
    const int64_t dyl = q.dl - q.ul, dyr = q.dr - q.ur, dx = q.ur - q.ul, s = (dyl + dyr) >> 1;
    const int64_t base = q.ul - (64 * offs + 96);
    const int64_t ik = 2048 * (2 * i + 1), jk = 2048 * (2 * j + 1);
    const int64_t L = rsh15(dyl, ik), V = dx + rsh15(s, ik);
    return base + ((rsh15(L, 32768 - jk) + rsh15(V, jk) + 1) >> 1);
}

// Chroma position (1/64 chroma pixel) of sample (x, y) of tile (r, c), x and
// y in 0..7; offs in luma pixels.
inline int64_t chroma_position(const Grid& g, int r, int c, int x, int y, int axis, int64_t offs) {
    const Quad q = quadrant(g, r, c, axis, y >= 4, x >= 4);
    const int i = y & 3, j = x & 3;
    const int64_t dyl = q.dl - q.ul, dyr = q.dr - q.ur, dx = q.ur - q.ul, s = (dyl + dyr) >> 1;
    const int64_t base = q.ul - (64 * offs + (axis == 0 ? 32 : 64));
    const int64_t ik = 4096 * (2 * i + 1), wa = 1024 * (4 * j + 1), wb = 16384 - wa;
    const int64_t L = rsh15(dyl, ik), V = dx + rsh15(s, ik);
    return (base + 1 + rsh15(V, wa) + rsh15(L, wb)) >> 1;
}

// ---- filters ----------------------------------------------------------------------

inline int bicubic(const Plane& src, const Box& b, int64_t px, int64_t py) {
    px = std::min<int64_t>(std::max<int64_t>(px, 0), 64 * b.width - 193);
    py = std::min<int64_t>(std::max<int64_t>(py, 0), 64 * b.height - 193);
    const int64_t ix = px >> 6, iy = py >> 6;
    const int* tx = cubic().tap[px & 63];
    const int* ty = cubic().tap[py & 63];
    int64_t v = 32704;
    for (int k = 0; k < 4; ++k) {
        int64_t h = 32704;
        for (int m = 0; m < 4; ++m)
            h += tx[m] * static_cast<int64_t>(src.at(static_cast<int>(b.orig_y + iy + k), static_cast<int>(b.orig_x + ix + m)));
        v += ty[k] * static_cast<int64_t>(sat_u8(h >> 7));
    }
    return sat_u8(v >> 7);
}

// One channel (0 U, 1 V) of the bilinear sample; box rows are chroma rows
// from orig_y / 2, box columns bytes from orig_x.
inline int bilinear(const Plane& src, const Box& b, int64_t px, int64_t py, int ch) {
    px = std::min<int64_t>(std::max<int64_t>(px, 0), 32 * b.width - 65);
    py = std::min<int64_t>(std::max<int64_t>(py, 0), 32 * b.height - 65);
    const int64_t ix = px >> 6, iy = py >> 6, fx = px & 63, fy = py & 63;
    const int64_t w11 = (fx * fy + 16) >> 5, w01 = ((64 - fx) * fy + 16) >> 5;
    const int64_t w00 = 2 * (64 - fx) - w01, w10 = 2 * fx - w11;
    auto p = [&](int64_t sx, int64_t sy) {
        return static_cast<int64_t>(src.at(static_cast<int>(b.orig_y / 2 + sy), static_cast<int>(b.orig_x + 2 * sx + ch)));
    };
    return sat_u8((w00 * p(ix, iy) + w10 * p(ix + 1, iy) + w01 * p(ix, iy + 1) + w11 * p(ix + 1, iy + 1) + 64) >> 7);
}

// ---- tile groups ----------------------------------------------------------------------

// Renders the group into `out` whose row 0 is output row `row0` (luma rows,
// or chroma rows for chroma), writing only rows below `row_limit`.
inline void render_group(bool chroma, const Plane& src, const Grid& g, const Box& b, int tx, int ty, int tw, int th,
                         const OutPlane& out, int row0, int row_limit) {
    for (int r = ty; r < ty + th; ++r)
        for (int c = tx; c < tx + tw; ++c) {
            if (!chroma) {
                for (int y = 0; y < 16; ++y) {
                    const int orow = 16 * r + y;
                    if (orow >= row_limit) continue;
                    for (int x = 0; x < 16; ++x) {
                        const int64_t px = luma_position(g, r, c, x, y, 0, b.offs_x);
                        const int64_t py = luma_position(g, r, c, x, y, 1, b.offs_y);
                        out.data[(orow - row0) * out.stride + 16 * c + x] = static_cast<uint8_t>(bicubic(src, b, px, py));
                    }
                }
            } else {
                for (int y = 0; y < 8; ++y) {
                    const int orow = 8 * r + y;
                    if (orow >= row_limit) continue;
                    for (int x = 0; x < 8; ++x) {
                        const int64_t px = chroma_position(g, r, c, x, y, 0, b.offs_x);
                        const int64_t py = chroma_position(g, r, c, x, y, 1, b.offs_y);
                        for (int ch = 0; ch < 2; ++ch)
                            out.data[(orow - row0) * out.stride + 16 * c + 2 * x + ch] =
                                static_cast<uint8_t>(bilinear(src, b, px, py, ch));
                    }
                }
            }
        }
}

// The whole plane as the driver renders it: tile rows in pairs, tile
// columns in groups of eight, a partial last tile row as a group of one
// row. `src` has the source's rows (chroma rows for chroma), `out` the
// output's. Returns 0, 5 (box test) or 2 (a box larger than `slice_bytes`)
// for the first failing group in row-major group order; groups before it
// stay rendered.
inline int warp_plane(bool chroma, const Plane& src, const Grid& g, const OutPlane& out, long long slice_bytes) {
    const int input_h = chroma ? 2 * src.rows : src.rows;
    const int out_luma_rows = chroma ? 2 * out.rows : out.rows;
    const int full = out_luma_rows / 16;
    const int tiles = out.width / 16;
    const int tile_rows_total = full + (out_luma_rows % 16 != 0 ? 1 : 0);
    for (int tr = 0; tr < tile_rows_total;) {
        const int th = tr < full ? std::min(2, full - tr) : 1;
        for (int tc = 0; tc < tiles; tc += 8) {
            const int tw = std::min(8, tiles - tc);
            const Box b = find_box(g, tc, tr, tw, th, src.width, input_h);
            if (!b.passes) return 5;
            const long long need = chroma ? b.width * b.height / 2 : b.width * b.height;
            if (need > slice_bytes) return 2;
            render_group(chroma, src, g, b, tc, tr, tw, th, out, 0, out.rows);
        }
        tr += th;
    }
    return 0;
}

}  // namespace warp_oracle

#endif  // CORVANTA_TESTS_ALGO_WARP_WARP_ORACLE_H
