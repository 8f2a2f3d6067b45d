/*
 * Scalar reference model of the mesh warp: sample grids, pixel filters and
 * the reference warp entries. See warp_model.h.
 *
 * Every position computation runs in 64 bits: mesh points are not bounded,
 * and sums of two or four of them overflow 32 bits long before the warp
 * would refuse them. Within the ranges the warp accepts the results are the
 * same as 32-bit arithmetic with 64-bit products.
 */
#include "warp_model.h"

#include <climits>
#include <cstddef>

namespace ypx_warpmodel {

namespace {

/* Q15 multiply with rounding: (a*b + 2^14) >> 15, arithmetic shift. */
inline int64_t rsh15(int64_t a, int64_t b) {
    // Exact halves round upwards whatever the sign: a product of 16384 gives 1, one of -16384
    // gives 0. The position rules depend on this, so a rounding that treats both signs alike would
    // change results.
    return (a * b + 16384) >> 15;
}

// Applied once, when a position is stored, so the sums before it keep their full 64-bit value:
// 2^31 is stored as 2^31 - 1 instead of wrapping to a negative position.
inline int32_t saturate_i32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// The filters can overshoot a byte in either direction, so both ends are cut: -3 becomes 0 and 260
// becomes 255.
inline uint8_t saturate_u8(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Needs lo <= hi. sample_pixels meets this because its argument check makes each upper bound at
// least 63.
inline int64_t clamp64(int64_t v, int64_t lo, int64_t hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

/* The four mesh points of one cell, for one axis. */
struct Corners {
    // Held in 64 bits so that differences and sums of two or four int32 mesh values cannot
    // overflow. The grid loop fills them in the order: upper row b, b + 1, then lower row b, b +
    // 1.
    int64_t ul, ur, dl, dr;
};

/* The four quadrants of a cell in the kernels' construction: the lower
 * quadrants start from the mid row and an extrapolated bottom row, the
 * right ones are shifted by half their row's horizontal delta, so every
 * quadrant is the top-left quarter of a virtual full-size cell. Index
 * [vertical half][horizontal half]. Halvings round towards minus
 * infinity. */
void cell_quadrants(const Corners& c, Corners q[2][2]) {
    const Corners upper = c;
    // Both rows move down by half the vertical delta of their own side, so that delta is kept
    // exactly. With ul = 0 and dl = 101 the lower half starts at 50 and ends at 151, still 101
    // apart.
    const Corners lower = {c.ul + ((c.dl - c.ul) >> 1), c.ur + ((c.dr - c.ur) >> 1),
                           c.dl + ((c.dl - c.ul) >> 1), c.dr + ((c.dr - c.ur) >> 1)};
    const Corners* halves[2] = {&upper, &lower};
    for (int v = 0; v < 2; ++v) {
        const Corners& p = *halves[v];
        // The horizontal halves are taken from the rows of this vertical half, after the shift
        // down, not from the original cell. Taking them from c would change the rounding of the
        // lower right quadrant.
        const int64_t hu = (p.ur - p.ul) >> 1;
        const int64_t hd = (p.dr - p.dl) >> 1;
        q[v][0] = p;
        q[v][1] = {p.ul + hu, p.ur + hu, p.dl + hd, p.dr + hd};
    }
}

/* Writes one axis (0 = x, 1 = y) of a cell's sample points. */
class CellWriter {
public:
    // Keeps a plain pointer to the caller's array. The pitch counts int32 words, and row0, col0
    // are the cell's first sample in the whole grid, not a mesh index.
    CellWriter(int32_t* out, unsigned int pitch, int row0, int col0, int axis)
        : out_(out), pitch_(pitch), row0_(row0), col0_(col0), axis_(axis) {}
    void put(int i, int j, int64_t v) const {
        // Each sample takes two adjacent words, x then y. With a pitch of 200 words, row0 = 16,
        // col0 = 32, i = 1, j = 2 and axis 1, the word is 17 * 200 + 2 * 34 + 1 = 3469.
        out_[static_cast<ptrdiff_t>(row0_ + i) * pitch_ + 2 * static_cast<ptrdiff_t>(col0_ + j) +
             axis_] = saturate_i32(v);
    }

private:
    int32_t* out_;
    ptrdiff_t pitch_;
    int row0_, col0_, axis_;
};

/* Luma 8x8-block rule of the tile kernels: a 16x16 cell, 8x8 quadrants,
 * at the output pixel centres. */
void cell_luma_8blk(const Corners& c, int64_t offs, const CellWriter& w) {
    Corners q[2][2];
    cell_quadrants(c, q);
    for (int v = 0; v < 2; ++v) {
        for (int h = 0; h < 2; ++h) {
            const Corners& k = q[v][h];
            // Horizontal delta of the top row, vertical deltas of the left and right sides. S,
            // their mean, stands in for the vertical change when the right-hand term V is built
            // below.
            const int64_t dyL = k.dl - k.ul, dyR = k.dr - k.ur, dx = k.ur - k.ul;
            const int64_t S = (dyL + dyR) >> 1;
            const int64_t base = k.ul + offs;
            for (int i = 0; i < 8; ++i) {
                // Row weight (2i + 1)/16 in Q15, from 2048 for i = 0 to 30720 for i = 7. Measured
                // against the virtual 16-row cell this is twice the pixel centre's fraction; the
                // final halving in the inner loop takes the factor out.
                const int64_t ik = 2048 * (2 * i + 1);
                const int64_t L = rsh15(dyL, ik);
                const int64_t V = dx + rsh15(S, ik);
                for (int j = 0; j < 8; ++j) {
                    // Blends L and V with weights that sum to 32768. In a flat cell with ul = 0,
                    // dx = 1024 and no vertical delta, j = 0 gives (0 + 64 + 1) >> 1 = 32, half a
                    // pixel, and j = 1 gives 96, one and a half pixels.
                    const int64_t jk = 2048 * (2 * j + 1);
                    w.put(8 * v + i, 8 * h + j,
                          base + ((rsh15(L, 32768 - jk) + rsh15(V, jk) + 1) >> 1));
                }
            }
        }
    }
}

/* Chroma 8x8-block rule of the tile kernels: an 8x8 cell of chroma
 * samples, 4x4 quadrants, positions halved into chroma units. */
void cell_chroma_8blk(const Corners& c, int64_t offs, const CellWriter& w) {
    Corners q[2][2];
    cell_quadrants(c, q);
    for (int v = 0; v < 2; ++v) {
        for (int h = 0; h < 2; ++h) {
            const Corners& k = q[v][h];
            const int64_t dyL = k.dl - k.ul, dyR = k.dr - k.ur, dx = k.ur - k.ul;
            const int64_t S = (dyL + dyR) >> 1;
            const int64_t base = k.ul + offs;
            for (int i = 0; i < 4; ++i) {
                // Four rows per quadrant, so the weights are odd eighths: 4096, 12288, 20480 and
                // 28672.
                const int64_t ik = 4096 * (2 * i + 1);
                const int64_t L = rsh15(dyL, ik);
                const int64_t V = dx + rsh15(S, ik);
                for (int j = 0; j < 4; ++j) {
                    // The column weights are (4j + 1)/32, which puts sample j at 2j + 0.5 luma
                    // pixels, level with the centre of an even luma column. wa and wb sum to
                    // 16384, so the blend is already halved and the last shift only converts luma
                    // units to chroma. With ul = 0, dx = 1024, no vertical delta and offs = -32, j
                    // = 0 gives 0 and j = 1 gives (-32 + 1 + 160) >> 1 = 64, one chroma pixel.
                    const int64_t wa = 1024 * (4 * j + 1);
                    const int64_t wb = 16384 - wa;
                    w.put(4 * v + i, 4 * h + j, (base + 1 + rsh15(V, wa) + rsh15(L, wb)) >> 1);
                }
            }
        }
    }
}

/* Chroma emulation of the 64-byte and 128-byte vector methods (8x8 chroma
 * samples per cell). */
void cell_chroma_emulation(const Corners& c, int64_t offs, bool form128, const CellWriter& w) {
    const int64_t dU = c.ur - c.ul, dD = c.dr - c.dl;
    // Sums of two mesh points are twice a position, so the offset is added twice as well.
    const int64_t sU = c.ul + c.ur + 2 * offs, sD = c.dl + c.dr + 2 * offs;
    // The four-corner mean as a whole number of chroma pixels. It is taken out of the row values
    // as 256 * base and put back as 64 * base, because those values are four times the chroma
    // position; the rounding then acts on small remainders.
    const int64_t base = (sU + sD) >> 9;
    for (int j = 0; j < 8; ++j) {
        // Column factor around the middle of the cell, in Q15: -30720 (-15/16) for j = 0, in steps
        // of 1/4. Applied to the corner difference and added to the corner sum, -15/16 gives twice
        // the position 1/32 of the way across.
        const int64_t hfac = 8192 * j - 30720;
        const int64_t r0 = sU - 256 * base + rsh15(dU, hfac);
        const int64_t r8 = sD - 256 * base + rsh15(dD, hfac);
        if (!form128) {
            // m and p are about 1/16 of the vertical delta, with opposite signs. They shift the
            // shared weight (2i + 1)/8 of a row pair to the centres of its two rows: for i = 0,
            // 1/8 becomes 1/16 and 3/16. The two are rounded separately, so p cannot be replaced
            // by -m.
            const int64_t m = (r0 - r8 + 8) >> 4;
            const int64_t p = (r8 - r0 + 8) >> 4;
            for (int i = 0; i < 4; ++i) {
                const int64_t w0 = 2048 * (7 - 2 * i), w1 = 2048 * (2 * i + 1);
                w.put(2 * i, j, 64 * base + ((rsh15(r0 + m, w0) + rsh15(r8 + m, w1)) >> 1));
                w.put(2 * i + 1, j, 64 * base + ((rsh15(r0 + p, w0) + rsh15(r8 + p, w1)) >> 1));
            }
        } else {
            // This form halves the row values first and makes the rows in two halves: rows 0 to 3
            // step down from h0, rows 4 to 7 from the midpoint h4 with the same increments t. The
            // early halvings drop low bits, so its results can differ from the 64-byte form.
            const int64_t h0 = r0 >> 1, h8 = r8 >> 1;
            const int64_t d = (h8 - h0) >> 1;
            const int64_t h4 = (h0 + h8 + 1) >> 1;
            for (int i = 0; i < 4; ++i) {
                const int64_t t = rsh15(d, 4096 * (2 * i + 1));
                w.put(i, j, 64 * base + ((h0 + 1 + t) >> 1));
                w.put(4 + i, j, 64 * base + ((h4 + 1 + t) >> 1));
            }
        }
    }
}

/* General bilinear method: twice the positions on the upper and lower
 * mesh rows at the column fractions, then the rows; with ratio 16 and
 * emulate_ypx128 the rows are made in pairs from 8 row weights. */
void cell_general(const Corners& c, int64_t offs, int ratio, int options, const CellWriter& w) {
    const int hchroma = (options & interp_grid_hchroma) != 0 ? 1 : 0;
    const int div2 = (options & interp_grid_div2) != 0 ? 1 : 0;
    // Row pairs are made for ratio 16 only; with any other ratio the emulate_ypx128 bit has no
    // effect in this method.
    const bool row_pairs = ratio == 16 && (options & emulate_ypx128) != 0;
    // The horizontal factor runs from -1 to +1 around the cell's middle, a span of 65536, while
    // the row weights run from 0 to 1, a span of 32768.
    const int64_t hstep = 65536 / ratio;
    const int vratio = row_pairs ? 8 : ratio;
    const int64_t vstep = 32768 / vratio;
    for (int j = 0; j < ratio; ++j) {
        // The first sample sits half a step into the cell, or a quarter step with
        // interp_grid_hchroma. For ratio 8 that is -28672 without the flag and -30720 with it, the
        // latter being the first column factor of cell_chroma_emulation.
        const int64_t hc = -32768 + (hstep >> (1 + hchroma)) + j * hstep;
        const int64_t U = c.ul + c.ur + 2 * offs + rsh15(c.ur - c.ul, hc);
        const int64_t D = c.dl + c.dr + 2 * offs + rsh15(c.dr - c.dl, hc);
        for (int i = 0; i < vratio; ++i) {
            const int64_t vcd = vstep / 2 + i * vstep;
            const int64_t vcu = 32768 - vcd;
            if (!row_pairs) {
                // U and D are twice the position, so one shift is always needed and
                // interp_grid_div2 adds a second. The rounding term is 2 with that second shift
                // and 0 without it, so undivided positions round down here.
                w.put(i, j, (rsh15(U, vcu) + rsh15(D, vcd) + 2 * div2) >> (1 + div2));
            } else {
                const int64_t delta = D - U;
                // About 1/32 of the vertical delta, up for the even row and down for the odd one,
                // moves the pair's shared weight to the two row centres. Each is rounded by
                // itself: delta = 320 gives e = -10 but o = 10, and delta = 16 gives 0 and 1.
                const int64_t e = (16 - delta) >> 5;
                const int64_t o = (delta + 16) >> 5;
                w.put(2 * i, j, (rsh15(U + e, vcu) + rsh15(D + e, vcd) + 2 * div2) >> (1 + div2));
                w.put(2 * i + 1, j,
                      (rsh15(U + o, vcu) + rsh15(D + o, vcd) + 2 * div2) >> (1 + div2));
            }
        }
    }
}

// A power of two in this range divides 65536 and 32768 without remainder, so the steps and half
// steps of cell_general are exact.
bool is_supported_ratio(int ratio) {
    return ratio >= 2 && ratio <= 64 && (ratio & (ratio - 1)) == 0;
}

/* Shared checks of the pixel routines. */
bool pixel_args_ok(int in_w, int in_h, int min_in, const uint8_t* inarr, int nchan, int out_w,
                   int out_h, const uint8_t* outarr, const int32_t* sampxy) {
    // min_in is the filter's tap count, so at least one whole window fits in the input. The
    // pitches are not looked at: the caller must pass ones that fit its arrays.
    if (nchan < 1 || nchan > 64) return false;
    if (in_w < min_in || in_h < min_in || out_w < 1 || out_h < 1) return false;
    return inarr != nullptr && outarr != nullptr && sampxy != nullptr;
}

}  // namespace

int interpolateSampleGridBilinear(int wid_in, int ht_in, int ratio, int offsx, int offsy,
                                  int options, const int32_t* inarr, unsigned int in_arr_pitch,
                                  int32_t* outarr, unsigned int out_arr_pitch) {
    if (wid_in < 2 || ht_in < 2 || !is_supported_ratio(ratio)) return -1;
    // The output covers the cells between mesh points, hence the minus one. The product is formed
    // in 64 bits because an int could overflow before the limit is tested.
    const long long out_w = static_cast<long long>(wid_in - 1) * ratio;
    const long long out_h = static_cast<long long>(ht_in - 1) * ratio;
    // The order matters: the area is multiplied only after both sides are known to be at most
    // 2^24, so it cannot overflow.
    if (out_w > (1LL << 24) || out_h > (1LL << 24) || out_w * out_h > (1LL << 28)) return -1;
    if (inarr == nullptr || outarr == nullptr) return -1;

    enum class Path { luma_8blk, chroma_8blk, chroma_emulation, general };
    Path path = Path::general;
    const int chroma_bits = interp_grid_div2 | interp_grid_hchroma;
    const int emulate_bits = emulate_ypx64 | emulate_ypx128 | emulate_ypx128_8blk;
    // The luma rule needs an exact match of the tested bits. Ratio 16 with emulate_ypx128 set as
    // well takes the general method with row pairs, while in the chroma case below
    // emulate_ypx128_8blk wins over the other emulate bits.
    if (ratio == 16 && (options & (chroma_bits | emulate_bits)) == emulate_ypx128_8blk) {
        path = Path::luma_8blk;
    } else if (ratio == 8 && (options & chroma_bits) == chroma_bits &&
               (options & emulate_bits) != 0) {
        path = (options & emulate_ypx128_8blk) != 0 ? Path::chroma_8blk : Path::chroma_emulation;
    }
    const bool form128 = (options & emulate_ypx128) != 0;

    // The last mesh row and column close the cells before them and start none of their own, so
    // cell (a, b) reads points up to (a + 1, b + 1).
    for (int a = 0; a + 1 < ht_in; ++a) {
        const int32_t* up = inarr + static_cast<ptrdiff_t>(a) * in_arr_pitch;
        const int32_t* down = up + in_arr_pitch;
        for (int b = 0; b + 1 < wid_in; ++b) {
            // x and y go through the same rule independently, each with its own offset; the writer
            // interleaves them in the output.
            for (int axis = 0; axis < 2; ++axis) {
                const Corners c = {up[2 * b + axis], up[2 * b + 2 + axis], down[2 * b + axis],
                                   down[2 * b + 2 + axis]};
                const int64_t offs = axis == 0 ? offsx : offsy;
                const CellWriter w(outarr, out_arr_pitch, a * ratio, b * ratio, axis);
                switch (path) {
                    case Path::luma_8blk:
                        cell_luma_8blk(c, offs, w);
                        break;
                    case Path::chroma_8blk:
                        cell_chroma_8blk(c, offs, w);
                        break;
                    case Path::chroma_emulation:
                        cell_chroma_emulation(c, offs, form128, w);
                        break;
                    case Path::general:
                        cell_general(c, offs, ratio, options, w);
                        break;
                }
            }
        }
    }
    return 0;
}

uint8_t interp_cubic_1(const uint8_t* src, unsigned int pitch, int fx, int fy) {
    const int8_t* tx = BicubicTable[fx];
    const int8_t* ty = BicubicTable[fy];
    int t[4];
    for (int k = 0; k < 4; ++k) {
        // Row k of the window; src is already its top-left pixel, so nothing before it is read.
        const uint8_t* row = src + static_cast<ptrdiff_t>(k) * pitch;
        /* Taps are negated, so this holds 255 minus the row value. */
        const int h = 32704 + tx[0] * row[0] + tx[1] * row[1] + tx[2] * row[2] + tx[3] * row[3];
        // 32704 is 255 * 128 + 64, the inversion plus half a unit for rounding. With taps that sum
        // to -128, a flat row of 100 gives (32704 - 12800) >> 7 = 155, which is 255 - 100.
        t[k] = saturate_u8(h >> 7);
    }
    // The second pass inverts again, which brings the value back upright: four row values of 155
    // give (32704 - 19840) >> 7 = 100. The rows must be cut to bytes before this pass, since
    // overshoot carried over would change the result.
    const int v = 32704 + ty[0] * t[0] + ty[1] * t[1] + ty[2] * t[2] + ty[3] * t[3];
    return saturate_u8(v >> 7);
}

void interp_cubic_N(const uint8_t* src, unsigned int pitch, int nchan, int fx, int fy,
                    uint8_t* out) {
    const int8_t* tx = BicubicTable[fx];
    const int8_t* ty = BicubicTable[fy];
    for (int ch = 0; ch < nchan; ++ch) {
        int t[4];
        for (int k = 0; k < 4; ++k) {
            // The same arithmetic as interp_cubic_1, with neighbouring taps nchan bytes apart and
            // the first tap on channel ch.
            const uint8_t* p = src + static_cast<ptrdiff_t>(k) * pitch + ch;
            const int h = 32704 + tx[0] * p[0] + tx[1] * p[nchan] + tx[2] * p[2 * nchan] +
                          tx[3] * p[3 * nchan];
            t[k] = saturate_u8(h >> 7);
        }
        const int v = 32704 + ty[0] * t[0] + ty[1] * t[1] + ty[2] * t[2] + ty[3] * t[3];
        // Written before the next channel is read, so out must not overlap the source window.
        out[ch] = saturate_u8(v >> 7);
    }
}

namespace {

/* Bilinear weights in 1/128 (they sum to 128). */
struct BilinearWeights {
    // The first digit picks the column and the second the row: w10 goes with the pixel to the
    // right, w01 with the one below.
    int w00, w10, w01, w11;
};

inline BilinearWeights bilinear_weights(int fx, int fy) {
    BilinearWeights w;
    // The lower two weights are rounded and the upper two complete each column's total, which
    // keeps the sum at exactly 128. For fx = fy = 1 they are w11 = 0, w01 = 2, w00 = 124 and w10 =
    // 2. Rounding all four separately could miss 128 and shift flat areas.
    w.w11 = (fx * fy + 16) >> 5;
    w.w01 = ((64 - fx) * fy + 16) >> 5;
    w.w00 = 2 * (64 - fx) - w.w01;
    w.w10 = 2 * fx - w.w11;
    return w;
}

inline uint8_t bilinear_channel(const uint8_t* p, ptrdiff_t pitch, int nchan,
                                const BilinearWeights& w) {
    // For phases 0 to 63 no weight is negative and they sum to 128, so the result stays between
    // the smallest and largest of the four pixels.
    const int v = w.w00 * p[0] + w.w10 * p[nchan] + w.w01 * p[pitch] + w.w11 * p[pitch + nchan];
    return saturate_u8((v + 64) >> 7);
}

}  // namespace

uint8_t interp_bilinear_1(const uint8_t* src, unsigned int pitch, int fx, int fy) {
    return bilinear_channel(src, pitch, 1, bilinear_weights(fx, fy));
}

void interp_bilinear_2(const uint8_t* src, unsigned int pitch, int fx, int fy, uint8_t* out) {
    const BilinearWeights w = bilinear_weights(fx, fy);
    out[0] = bilinear_channel(src, pitch, 2, w);
    out[1] = bilinear_channel(src + 1, pitch, 2, w);
}

void interp_bilinear_func(const uint8_t* src, unsigned int pitch, int nchan, int fx, int fy,
                          uint8_t* out) {
    // The weights depend on the phases alone, so one set serves all channels of the pixel.
    const BilinearWeights w = bilinear_weights(fx, fy);
    for (int ch = 0; ch < nchan; ++ch) out[ch] = bilinear_channel(src + ch, pitch, nchan, w);
}

namespace {

/* Shared loop of the pixel routines: clamps every sample point so that the
 * taps x taps input window stays inside the image, then hands the window's
 * top-left pixel and the 1/64 phases to `kernel`. */
template <typename Kernel>
int sample_pixels(int taps, int in_w, int in_h, const uint8_t* inarr, unsigned int inarr_rowpitch,
                  int nchan, int out_w, int out_h, uint8_t* outarr, unsigned int outarr_rowpitch,
                  const int32_t* sampxy, unsigned int sampxy_rowpitch, Kernel kernel) {
    if (!pixel_args_ok(in_w, in_h, taps, inarr, nchan, out_w, out_h, outarr, sampxy)) return -1;
    // The last position whose window still fits, at phase 63. For a width of 100 and 4 taps it is
    // 64 * 97 - 1 = 6207: pixel 96, phase 63, a window of columns 96 to 99.
    const int64_t max_x = 64 * static_cast<int64_t>(in_w - taps + 1) - 1;
    const int64_t max_y = 64 * static_cast<int64_t>(in_h - taps + 1) - 1;
    for (int r = 0; r < out_h; ++r) {
        const int32_t* s = sampxy + static_cast<ptrdiff_t>(r) * sampxy_rowpitch;
        uint8_t* out = outarr + static_cast<ptrdiff_t>(r) * outarr_rowpitch;
        for (int c = 0; c < out_w; ++c) {
            // Clamping comes before the split into pixel and phase, so both parts change together:
            // a point left of the image becomes pixel 0 at phase 0, one past the right end the
            // last window at phase 63. It also makes the value non-negative for the shift and mask
            // below.
            const int64_t sx = clamp64(s[2 * c], 0, max_x);
            const int64_t sy = clamp64(s[2 * c + 1], 0, max_y);
            const int fx = static_cast<int>(sx & 63), fy = static_cast<int>(sy & 63);
            const uint8_t* p = inarr + static_cast<ptrdiff_t>(sy >> 6) * inarr_rowpitch +
                               static_cast<ptrdiff_t>(sx >> 6) * nchan;
            kernel(p, fx, fy, out + static_cast<ptrdiff_t>(c) * nchan);
        }
    }
    return 0;
}

}  // namespace

int interpolatePixelBicubic(int in_w, int in_h, const uint8_t* inarr, unsigned int inarr_rowpitch,
                            int nchan, int out_w, int out_h, uint8_t* outarr,
                            unsigned int outarr_rowpitch, const int32_t* sampxy,
                            unsigned int sampxy_rowpitch, int /*options*/) {
    return sample_pixels(4, in_w, in_h, inarr, inarr_rowpitch, nchan, out_w, out_h, outarr,
                         outarr_rowpitch, sampxy, sampxy_rowpitch,
                         [&](const uint8_t* p, int fx, int fy, uint8_t* o) {
                             // Both branches compute the same bytes for one channel; the split
                             // only picks the simpler routine. The lambda captures by reference,
                             // which holds because sample_pixels calls it before returning.
                             if (nchan == 1)
                                 *o = interp_cubic_1(p, inarr_rowpitch, fx, fy);
                             else
                                 interp_cubic_N(p, inarr_rowpitch, nchan, fx, fy, o);
                         });
}

int interpolatePixelBilinear(int in_w, int in_h, const uint8_t* inarr, unsigned int inarr_rowpitch,
                             int nchan, int out_w, int out_h, uint8_t* outarr,
                             unsigned int outarr_rowpitch, const int32_t* sampxy,
                             unsigned int sampxy_rowpitch, int /*options*/) {
    return sample_pixels(2, in_w, in_h, inarr, inarr_rowpitch, nchan, out_w, out_h, outarr,
                         outarr_rowpitch, sampxy, sampxy_rowpitch,
                         [&](const uint8_t* p, int fx, int fy, uint8_t* o) {
                             // All three branches end in bilinear_channel with the same weights,
                             // so the choice does not affect the output bytes.
                             if (nchan == 1)
                                 *o = interp_bilinear_1(p, inarr_rowpitch, fx, fy);
                             else if (nchan == 2)
                                 interp_bilinear_2(p, inarr_rowpitch, fx, fy, o);
                             else
                                 interp_bilinear_func(p, inarr_rowpitch, nchan, fx, fy, o);
                         });
}

}  // namespace ypx_warpmodel

namespace {

using ypx_warpmodel::emulate_ypx128_8blk;
using ypx_warpmodel::interp_grid_div2;
using ypx_warpmodel::interp_grid_hchroma;

/* Output planes of the reference warps need only even addresses and
 * strides. */
constexpr unsigned int kRefOutputMask = 1;
constexpr unsigned int kSourceMask = 1;

int round_up_128(int width) {
    return ArrayWrapper<unsigned char>::get_default_stride(width);
}

const int32_t* grid_words(const ArrayWrapper<mesh_warp_grid_coords_t>& grid) {
    // Reads each mesh point as two consecutive int32 words, x then y. This is why the grid's
    // stride is doubled when it is passed on as a word pitch.
    return reinterpret_cast<const int32_t*>(grid.array());
}

/* Twice a plane's rows (64-bit: the comparisons must not overflow). */
long long twice_rows(const ArrayWrapper<unsigned char>& plane) {
    return 2LL * plane.height();
}

/*
 * One plane through the model. rows_per_tile is 16 for luma and 8 for
 * chroma (chroma rows); the output is rendered in whole tile rows, into a
 * scratch plane when its height is not a multiple of that, and in whole
 * tile columns only.
 */
template <mesh_warp_op_type_t op>
int mesh_warp_generic_ref(const ArrayWrapper<unsigned char>& src,
                          const ArrayWrapper<mesh_warp_grid_coords_t>& grid,
                          const ArrayWrapper<unsigned char>& dst) {
    const bool chroma = op == MESH_WARP_OP_CHROMA;
    const int rows_per_tile = chroma ? 8 : 16;
    const int height = dst.height();
    // Rounds the height up to whole tile rows: 1080 luma rows become 1088, and 540 chroma rows
    // become 544.
    const int padded = (height + rows_per_tile - 1) / rows_per_tile * rows_per_tile;
    /* Whole tile columns: 16 bytes per mesh cell (16 luma pixels or 8 U,V
     * pairs). */
    const int cols_bytes = 16 * (grid.width() - 1);
    const int nchan = chroma ? 2 : 1;
    // For a mesh 121 points wide this is 1920 luma pixels or 960 U,V pairs, from the same 1920
    // bytes.
    const int samples_per_row = cols_bytes / nchan;

    // Declared outside the branch because target may point into it until the final copy.
    ArrayWrapper<unsigned char> scratch;
    uint8_t* target = dst.array();
    int target_pitch = dst.stride_in_bytes();
    if (padded != height) {
        scratch = ArrayWrapper<unsigned char>(padded, dst.width(), round_up_128(dst.width()));
        if (scratch.array() == nullptr) return MESH_WARP_INVALID_ARGS;
        target = scratch.array();
        target_pitch = scratch.stride_in_bytes();
    }

    // Two words per sample. The grid routine fills (grid.height() - 1) * ratio rows without
    // knowing this size, so the caller's checks must have tied the mesh to the output plane first.
    ArrayWrapper<int32_t> samples(padded, 2 * samples_per_row);
    if (samples.array() == nullptr) return MESH_WARP_INVALID_ARGS;
    const unsigned int samples_pitch = static_cast<unsigned int>(samples.stride());

    // Together with the ratio below, these options select the tile kernels' luma or chroma rule in
    // interpolateSampleGridBilinear.
    const int options = chroma ? (emulate_ypx128_8blk + interp_grid_hchroma + interp_grid_div2)
                               : emulate_ypx128_8blk;
    const int ratio = chroma ? 8 : 16;
    // The luma offset of -96 is 1.5 pixels: half a pixel from centre to pixel index and one more
    // to reach the first of the four taps. Output pixel 16 of an unwarped mesh has its centre at
    // 1056 and becomes 960, pixel 15 at phase 0. Chroma offsets are in luma units, before the
    // halving.
    if (ypx_warpmodel::interpolateSampleGridBilinear(
            grid.width(), grid.height(), ratio, chroma ? -32 : -96, chroma ? -64 : -96, options,
            grid_words(grid), 2u * static_cast<unsigned int>(grid.stride()), samples.array(),
            samples_pitch) != 0)
        return MESH_WARP_INVALID_ARGS;

    const unsigned int src_pitch = static_cast<unsigned int>(src.stride_in_bytes());
    const unsigned int out_pitch = static_cast<unsigned int>(target_pitch);
    // A chroma row holds width / 2 pairs, so the plane is passed as half as many pixels of two
    // channels.
    const int r =
        chroma ? ypx_warpmodel::interpolatePixelBilinear(
                     src.width() / 2, src.height(), src.array(), src_pitch, 2, samples_per_row,
                     padded, target, out_pitch, samples.array(), samples_pitch, options)
               : ypx_warpmodel::interpolatePixelBicubic(
                     src.width(), src.height(), src.array(), src_pitch, 1, samples_per_row, padded,
                     target, out_pitch, samples.array(), samples_pitch, options);
    if (r != 0) return r;

    // Drops the padding rows and copies just the rendered columns, so bytes of dst to the right of
    // cols_bytes keep their values.
    if (padded != height)
        scratch.crop(height, cols_bytes).copy_bytes_to(dst.crop(height, cols_bytes), true, true);
    return MESH_WARP_OK;
}

bool luma_ref_planes_ok(const ArrayWrapper<unsigned char>& src,
                        const ArrayWrapper<mesh_warp_grid_coords_t>& grid,
                        const ArrayWrapper<unsigned char>& dst) {
    return mesh_warp_check_plane(src, kSourceMask, 4, 2, 4, true) &&
           mesh_warp_check_grid(grid, dst.width(), dst.height()) &&
           mesh_warp_check_plane(dst, kRefOutputMask, 4, 16, 4, true);
}

bool chroma_ref_planes_ok(const ArrayWrapper<unsigned char>& src_chroma,
                          const ArrayWrapper<mesh_warp_grid_coords_t>& grid,
                          const ArrayWrapper<unsigned char>& dst_chroma) {
    // The mesh is described in luma rows, twice the chroma rows. The doubled value is compared
    // with INT_MAX before it is narrowed for the grid check, and the && order keeps it that way.
    const long long mesh_height = twice_rows(dst_chroma);
    return mesh_warp_check_plane(src_chroma, kSourceMask, 8, 2, 4, false) &&
           mesh_height <= INT_MAX &&
           mesh_warp_check_grid(grid, dst_chroma.width(), static_cast<int>(mesh_height)) &&
           mesh_warp_check_plane(dst_chroma, kRefOutputMask, 8, 8, 4, false);
}

bool frame_ref_planes_ok(const ArrayWrapper<unsigned char>& src,
                         const ArrayWrapper<unsigned char>& src_chroma,
                         const ArrayWrapper<mesh_warp_grid_coords_t>& grid,
                         const ArrayWrapper<unsigned char>& dst,
                         const ArrayWrapper<unsigned char>& dst_chroma) {
    /* Sources as mesh_warp checks them. */
    if (!mesh_warp_check_plane(src, kSourceMask, 8, 2, 8, true)) return false;
    if (!mesh_warp_check_plane(src_chroma, kSourceMask, 1, 1, 1, false)) return false;
    // Interleaved U,V pairs at half resolution take as many bytes per row as luma and half the
    // rows. An odd luma height is refused here, as twice a row count is even.
    if (src_chroma.width() != src.width() || twice_rows(src_chroma) != src.height()) return false;
    if (!mesh_warp_check_grid(grid, dst.width(), dst.height())) return false;
    /* Outputs: even data and strides, a width that is a multiple of 16. */
    if (!mesh_warp_check_plane(dst, kRefOutputMask, 8, 16, 8, true)) return false;
    if (!mesh_warp_check_plane(dst_chroma, kRefOutputMask, 1, 1, 1, false)) return false;
    return dst_chroma.width() == dst.width() && twice_rows(dst_chroma) == dst.height();
}

}  // namespace

int mesh_warp_luma_ref(ArrayWrapper<unsigned char> src, ArrayWrapper<mesh_warp_grid_coords_t> grid,
                       ArrayWrapper<unsigned char> dst) {
    if (!luma_ref_planes_ok(src, grid, dst)) return MESH_WARP_INVALID_ARGS;
    return mesh_warp_generic_ref<MESH_WARP_OP_LUMA>(src, grid, dst);
}

int mesh_warp_chroma_ref(ArrayWrapper<unsigned char> src_chroma,
                         ArrayWrapper<mesh_warp_grid_coords_t> grid,
                         ArrayWrapper<unsigned char> dst_chroma) {
    if (!chroma_ref_planes_ok(src_chroma, grid, dst_chroma)) return MESH_WARP_INVALID_ARGS;
    return mesh_warp_generic_ref<MESH_WARP_OP_CHROMA>(src_chroma, grid, dst_chroma);
}

int mesh_warp_ref(ArrayWrapper<unsigned char> src, ArrayWrapper<unsigned char> src_chroma,
                  ArrayWrapper<mesh_warp_grid_coords_t> grid, ArrayWrapper<unsigned char> dst,
                  ArrayWrapper<unsigned char> dst_chroma) {
    // Both planes, their chroma partners and the mesh are checked before the first pass starts, so
    // a bad chroma plane is refused before any luma is written.
    if (!frame_ref_planes_ok(src, src_chroma, grid, dst, dst_chroma)) return MESH_WARP_INVALID_ARGS;
    const int luma = mesh_warp_generic_ref<MESH_WARP_OP_LUMA>(src, grid, dst);
    if (luma != 0) return luma;
    return mesh_warp_generic_ref<MESH_WARP_OP_CHROMA>(src_chroma, grid, dst_chroma);
}
