// Warp reference model: argument checks, sample-grid paths, filter
// properties (constant images, identity edge rules, the half-pixel taps),
// the reference warps' scratch and tile-column rules, and the comparison
// with the tile kernels through the threaded driver: equal bytes on meshes
// that avoid the two documented cases, and each documented case shown
// against a box-aware form of the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "array_wrapper.h"
#include "bicubic_table.h"
#include "kelm_knobs.h"
#include "mesh_warp.h"
#include "mesh_warp_test.h"
#include "random_plane.h"
#include "warp_model.h"
#include "warp_tile_kernels.h"

namespace {

using corvanta_test::GuardedPlane;
using corvanta_test::PlaneShape;
namespace wm = ypx_warpmodel;

// Luma runs at ratio 16, one sample per pixel of a 16-pixel mesh cell. Chroma reads the same mesh
// at ratio 8 and so needs the extra options below.
constexpr int kLumaOptions = wm::emulate_ypx128_8blk;
// interp_grid_div2 halves positions because chroma has half the samples on each axis: a mesh shift
// of 448 units becomes 224. interp_grid_hchroma moves the horizontal sample fraction a quarter of
// a sample to the left, as the fractions in the path table of
// BlockMethodsFollowTheBilinearInterpolation show.
constexpr int kChromaOptions =
    wm::emulate_ypx128_8blk | wm::interp_grid_hchroma | wm::interp_grid_div2;

// ---- planes and meshes ---------------------------------------------------

struct Plane {
    Plane(int rows, int cols, int stride, size_t offset)
        : g(PlaneShape{rows, cols, stride, offset}) {}
    // Aliases g's storage, so what a warp writes through the view shows up in the checks on g. The
    // view must not outlive the Plane.
    ArrayWrapper<unsigned char> view() {
        return ArrayWrapper<unsigned char>(g.rows(), g.cols(), g.stride(), g.data());
    }
    // Copies the visible columns only, so planes that differ in stride or offset can be compared
    // with ==.
    std::vector<uint8_t> bytes() {
        std::vector<uint8_t> out;
        for (int r = 0; r < g.rows(); ++r) out.insert(out.end(), g.row(r), g.row(r) + g.cols());
        return out;
    }
    // Leaves the padding and guard bytes alone, so outside_intact() still holds after a fill.
    void fill(uint8_t v) {
        for (int r = 0; r < g.rows(); ++r) std::fill(g.row(r), g.row(r) + g.cols(), v);
    }
    // Means something only for a plane that was neither filled nor randomised, since it looks for
    // the initial poison in each visible byte as well as intact surroundings.
    bool untouched() {
        for (int r = 0; r < g.rows(); ++r)
            for (int c = 0; c < g.cols(); ++c)
                if (g.at(r, c) != corvanta_test::kPoison) return false;
        return g.outside_intact();
    }
    GuardedPlane<uint8_t> g;
};

// Rounds up to a multiple of 128: a width of 24 gives 128, 128 stays 128, and 130 gives 256.
int aligned_stride(int w) {
    return (w + 127) / 128 * 128;
}

// Output planes of the driver: 128-byte aligned rows and strides.
std::unique_ptr<Plane> output_plane(int rows, int cols, int extra_vectors = 0) {
    // Extra stride is added in whole 128-byte steps so that the rows stay aligned: 80 columns with
    // one extra vector give a stride of 256. The offset is 0 for the same reason.
    return std::make_unique<Plane>(rows, cols, aligned_stride(cols) + 128 * extra_vectors, 0);
}

// Source planes: any even address and stride.
std::unique_ptr<Plane> source_plane(std::mt19937& rng, int rows, int cols) {
    // The padding is an even number from 0 to 80, so an even width gives an even stride. The order
    // of the draws (stride, offset, pixels) is part of what a seed means: changing it changes the
    // data of the tests that follow on the same generator.
    const int stride = cols + 2 * corvanta_test::uniform_int(rng, 0, 40);
    // Even offsets from 0 to 126 cover the misalignments that the source rule allows within one
    // 128-byte vector.
    const size_t offset = static_cast<size_t>(2 * corvanta_test::uniform_int(rng, 0, 63));
    auto p = std::make_unique<Plane>(rows, cols, stride, offset);
    p->g.fill_random(rng);
    return p;
}

using Mesh = ArrayWrapper<mesh_warp_grid_coords_t>;

// Source corner position (in source pixels) of an output corner.
using MapFn = std::function<void(double u, double v, double* x, double* y)>;

// Evaluates f at the corners of 16x16 output cells. Rows round up so that a partial last tile row
// still has a lower edge, while the width is only divided: 64x40 gives 5 by 4 points. ArrayWrapper
// takes rows before columns.
Mesh make_mesh(int out_w, int out_h, const MapFn& f) {
    const int gw = 1 + out_w / 16, gh = 1 + (out_h + 15) / 16;
    Mesh m(gh, gw, gw);
    for (int r = 0; r < gh; ++r)
        for (int c = 0; c < gw; ++c) {
            double x, y;
            f(16.0 * c, 16.0 * r, &x, &y);
            // Mesh coordinates are in 1/64 pixel, rounded to nearest: a source position of 101.75
            // pixels is stored as 6512.
            m.at(r, c).x = static_cast<int32_t>(std::lround(64.0 * x));
            m.at(r, c).y = static_cast<int32_t>(std::lround(64.0 * y));
        }
    return m;
}

// One cell step is 16 pixels of 64 units, hence 1024. dx and dy are in the same 1/64-pixel units,
// so 32 moves the picture by half a pixel. The dimensions follow make_mesh.
Mesh identity_mesh(int out_w, int out_h, int32_t dx = 0, int32_t dy = 0) {
    const int gw = 1 + out_w / 16, gh = 1 + (out_h + 15) / 16;
    Mesh m(gh, gw, gw);
    for (int r = 0; r < gh; ++r)
        for (int c = 0; c < gw; ++c) m.at(r, c) = {1024 * c + dx, 1024 * r + dy};
    return m;
}

// A random mesh of one of the families (identity, shift, rotation, zoom,
// perspective), optionally with per-point jitter for odd corner deltas.
Mesh random_mesh(std::mt19937& rng, int out_w, int out_h, int src_w, int src_h, std::string* what) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const int family = corvanta_test::uniform_int(rng, 0, 4);
    // Rotation, zoom and perspective map the output centre (ox, oy) to the source centre (cx, cy),
    // which keeps much of the picture in view even when the two sizes differ. Identity and shift
    // are anchored at the top left corner instead.
    const double cx = src_w / 2.0, cy = src_h / 2.0, ox = out_w / 2.0, oy = out_h / 2.0;
    MapFn f;
    switch (family) {
        case 0:
            *what = "identity";
            f = [](double u, double v, double* x, double* y) {
                *x = u;
                *y = v;
            };
            break;
        case 1: {
            // Up to 40 pixels sideways and 30 up or down, enough to push samples past the edges of
            // small sources.
            const double tx = 40 * unit(rng), ty = 30 * unit(rng);
            *what = "shift";
            // The capture has to be by value: f is first called by make_mesh after the switch,
            // when the locals of this case are gone. The other families rely on the same thing.
            f = [=](double u, double v, double* x, double* y) {
                *x = u + tx;
                *y = v + ty;
            };
            break;
        }
        case 2: {
            // The angle stays within 0.2 radians, about 11 degrees either way.
            const double a = 0.2 * unit(rng), ca = std::cos(a), sa = std::sin(a);
            *what = "rotation";
            f = [=](double u, double v, double* x, double* y) {
                *x = cx + ca * (u - ox) - sa * (v - oy);
                *y = cy + sa * (u - ox) + ca * (v - oy);
            };
            break;
        }
        case 3: {
            // Taking the exponential makes shrinking and enlarging equally likely. s runs from
            // about 0.55 to 1.82, and t stretches the vertical axis by a further 0.74 to 1.35.
            const double s = std::exp(0.6 * unit(rng)), t = std::exp(0.3 * unit(rng));
            *what = "zoom";
            f = [=](double u, double v, double* x, double* y) {
                *x = cx + s * (u - ox);
                *y = cy + s * t * (v - oy);
            };
            break;
        }
        default: {
            const double p = 4e-4 * unit(rng), q = 4e-4 * unit(rng), sh = 0.1 * unit(rng);
            *what = "perspective";
            f = [=](double u, double v, double* x, double* y) {
                // The divisor stays well above zero for the sizes used here. With a 480x180
                // output, du reaches 240 and dv 102 (the mesh extends to row 192), so w is at
                // least 1 - 4e-4 * 342, about 0.86.
                const double du = u - ox, dv = v - oy, w = 1 + p * du + q * dv;
                *x = cx + (du + sh * dv) / w;
                *y = cy + (dv - sh * du) / w;
            };
            break;
        }
    }
    Mesh m = make_mesh(out_w, out_h, f);
    // Jitter is added after rounding, to the integer coordinates, so neighbouring corners get
    // differences that do not divide evenly. That exercises the rounding inside the block methods,
    // which smooth meshes may not reach.
    if (corvanta_test::uniform_int(rng, 0, 1) == 1) {
        *what += "+jitter";
        for (int r = 0; r < m.height(); ++r)
            for (int c = 0; c < m.width(); ++c) {
                // 45 units are about 0.7 pixel.
                m.at(r, c).x += corvanta_test::uniform_int(rng, -45, 45);
                m.at(r, c).y += corvanta_test::uniform_int(rng, -45, 45);
            }
    }
    return m;
}

// Moves the mesh off the two documented cases of warp_model.h: no point
// exactly 1.5 pixels past a positive multiple-of-4 column or positive even
// row, and none so far right or down that a tile group's box could lie
// wholly beyond the plane.
void avoid_documented_cases(Mesh& m, int src_w, int src_h) {
    for (int r = 0; r < m.height(); ++r)
        for (int c = 0; c < m.width(); ++c) {
            // References into the mesh, so the corrections below are made in place.
            int32_t& x = m.at(r, c).x;
            int32_t& y = m.at(r, c).y;
            // The cap is 1.5 pixels past the plane less one unit. At 64 * src_w + 96 a width that
            // is a multiple of 4 would itself hit the pattern tested below; 95 cannot.
            x = std::min<int32_t>(x, 64 * src_w + 95);
            y = std::min<int32_t>(y, 64 * src_h + 95);
            // 352 is 4 * 64 + 96, the first such point at a positive column; later ones follow
            // every 256 units. One unit less is enough, so 352 becomes 351. The point at 96
            // belongs to column 0 and is left alone.
            if (x >= 352 && (x - 96) % 256 == 0) --x;
            // The same for rows, where the step is 2 rows or 128 units: the first match is 224,
            // which becomes 223.
            if (y >= 224 && (y - 96) % 128 == 0) --y;
        }
}

// ---- the box-aware form of the model ------------------------------------

// The tile group that renders tile (tile_row, tile_col) of a plane with
// `rows` output rows (luma rows, or chroma rows for chroma) of
// `rows_per_tile` rows per tile row: tile rows go out in pairs from 0, tile
// columns in groups of eight, and a partial last tile row on its own.
void group_of(int tile_row, int tile_col, int tile_cols, int rows, int rows_per_tile, int* gx,
              int* gy, int* gw, int* gh) {
    // Whole tile rows only. 56 luma rows give full = 3, with a partial fourth tile row of 8 rows.
    const int full = rows / rows_per_tile;
    // A partial tile row is not paired with the whole one above it. With 56 luma rows, tile rows 0
    // and 1 form a group, row 2 is cut to a height of 1 by the min below, and row 3 stands alone.
    if (tile_row >= full) {
        *gy = tile_row;
        *gh = 1;
    } else {
        *gy = tile_row - tile_row % 2;
        *gh = std::min(2, full - *gy);
    }
    *gx = tile_col - tile_col % 8;
    *gw = std::min(8, tile_cols - *gx);
}

// Sample points of the model for a plane, optionally moved as the kernels
// see them: clamped into their tile group's box copy and measured from the
// box reference, then expressed again as plane positions. Luma: 16 rows and
// 16 pixels per tile; chroma: 8 rows and 8 pairs.
std::vector<int32_t> model_samples(const Mesh& grid, int src_width, int src_mesh_height,
                                   int out_rows, bool chroma, bool box_aware, int* pitch) {
    const int rpt = chroma ? 8 : 16;
    // The grid routine fills whole mesh cells, so the buffer must hold the padded height: 20
    // chroma rows take 24 rows of samples. This matches the mesh, whose row count is rounded up in
    // the same way.
    const int padded = (out_rows + rpt - 1) / rpt * rpt;
    // One mesh cell is one tile wide. The pitch set next counts int32 values, two for each sample
    // (x, then y).
    const int per_row = (chroma ? 8 : 16) * (grid.width() - 1);
    *pitch = 2 * per_row;
    std::vector<int32_t> s(static_cast<size_t>(padded) * *pitch);
    // Pixel centres lie at 64*x + 32, so the luma offset of -96 lands on 64*(x - 1): the first of
    // four taps at phase 0. For chroma the offsets apply before halving: on an identity mesh
    // sample k is at 128*k + 32 across and 128*k + 64 down, so -32 and -64 leave 128*k, halved to
    // 64*k. The mesh is passed as int32 pairs, hence the doubled stride.
    const int rc = wm::interpolateSampleGridBilinear(
        grid.width(), grid.height(), chroma ? 8 : 16, chroma ? -32 : -96, chroma ? -64 : -96,
        chroma ? kChromaOptions : kLumaOptions, reinterpret_cast<const int32_t*>(grid.array()),
        2u * grid.stride(), s.data(), static_cast<unsigned>(*pitch));
    EXPECT_EQ(rc, 0);
    if (!box_aware) return s;

    // Holds the inputs of findBBoxForTileGroup, with everything else zero. It is filled once and
    // copied for each query. Width and height here are in mesh pixels for both planes, so callers
    // pass twice the chroma row count.
    warpop_context base{};
    base.grid_width = grid.width();
    base.grid_height = grid.height();
    base.grid_array = reinterpret_cast<const int32_t*>(grid.array());
    base.grid_rowpitch = 2 * grid.stride();
    base.input_width = src_width;
    base.input_height = src_mesh_height;
    const int tile_cols = grid.width() - 1;
    const int per_tile = chroma ? 8 : 16;
    // Boxes are measured in mesh (luma) pixels. One of those is 64 sample units in luma but only
    // half a chroma sample, 32 units, in chroma.
    const int64_t unit = chroma ? 32 : 64;     // box pixel in sample units
    // The margin stops the last tap at the edge with phase 63. For a luma width of 96, 6144 - 193
    // = 5951 = 92*64 + 63, so the four taps use columns 92 to 95. For 48 chroma pairs, 3072 - 65 =
    // 3007 = 46*64 + 63, which uses pairs 46 and 47.
    const int64_t margin = chroma ? 65 : 193;  // the kernels' upper clamp
    // Only the real output rows are moved. The padded rows keep their plain positions, and
    // render() does not read them.
    for (int r = 0; r < out_rows; ++r)
        for (int c = 0; c < per_row; ++c) {
            int gx, gy, gw, gh;
            group_of(r / rpt, c / per_tile, tile_cols, out_rows, rpt, &gx, &gy, &gw, &gh);
            // A fresh copy for each sample, because findBBoxForTileGroup writes its intmed_
            // results into the context. Querying again per sample is slow but keeps the model free
            // of any tile traversal of its own.
            warpop_context ctx = base;
            findBBoxForTileGroup(ctx, gx, gy, gw, gh);
            int32_t* p = &s[static_cast<size_t>(r) * *pitch + 2 * c];
            // Position relative to the box reference, limited to the box. With origin and
            // reference both at column 4, a luma sample at 255 gives 255 - 256 = -1, is clamped to
            // 0, and comes back as 256. The arithmetic is 64-bit so that extreme positions cannot
            // overflow.
            const int64_t rx = std::clamp<int64_t>(p[0] - unit * ctx.intmed_offs_x, 0,
                                                   unit * ctx.intmed_width - margin);
            const int64_t ry = std::clamp<int64_t>(p[1] - unit * ctx.intmed_offs_y, 0,
                                                   unit * ctx.intmed_height - margin);
            // The way back uses the box origin, not the reference subtracted above. Where the two
            // agree and no clamp applied, the sample is unchanged; where they differ, it shifts by
            // that difference, which is the second documented case.
            p[0] = static_cast<int32_t>(unit * ctx.intmed_orig_x + rx);
            p[1] = static_cast<int32_t>(unit * ctx.intmed_orig_y + ry);
        }
    return s;
}

// The model's output bytes (whole tile columns of `out_rows` rows) from
// the given samples.
std::vector<uint8_t> render(Plane& src, const std::vector<int32_t>& s, int pitch, int out_rows,
                            bool chroma) {
    // The width comes from the sample grid, not from the caller's plane, so the result holds whole
    // tile columns only. Its rows are tightly packed, like Plane::bytes(), which allows a direct
    // comparison.
    const int per_row = pitch / 2;
    const int bytes = chroma ? 2 * per_row : per_row;
    std::vector<uint8_t> out(static_cast<size_t>(out_rows) * bytes);
    // Chroma is treated as a two-channel image: the source width is given in pairs and nchan is 2,
    // so U and V share one sample point.
    const int rc =
        chroma ? wm::interpolatePixelBilinear(src.g.cols() / 2, src.g.rows(), src.g.data(),
                                              static_cast<unsigned>(src.g.stride()), 2, per_row,
                                              out_rows, out.data(), static_cast<unsigned>(bytes),
                                              s.data(), static_cast<unsigned>(pitch), 0)
               : wm::interpolatePixelBicubic(src.g.cols(), src.g.rows(), src.g.data(),
                                             static_cast<unsigned>(src.g.stride()), 1, per_row,
                                             out_rows, out.data(), static_cast<unsigned>(bytes),
                                             s.data(), static_cast<unsigned>(pitch), 0);
    EXPECT_EQ(rc, 0);
    return out;
}

// Forces the driver's worker count for a scope.
class Workers {
public:
    // units_ is constructed before this body runs and destroyed after the destructor's body, so
    // the forced worker count applies only while the four units are in place.
    explicit Workers(int n) : units_(4) { mesh_warp_test_force_num_threads(n); }
    ~Workers() { mesh_warp_test_reset_num_threads(); }

private:
    corvanta_test::ScopedYpxUnits units_;
};

// ---- argument checks -----------------------------------------------------

TEST(WarpModelArgs, SampleGridRefusesBadShapesWithoutWriting) {
    // Each oversized case passes its limit narrowly. The width has 1048577 cells of 16, or
    // 16777232 against 2^24 = 16777216; the height has 262145 cells of 64. The product case has
    // sides of only 16386, but 16386 * 16386 = 268500996 exceeds 2^28 = 268435456.
    const struct {
        const char* what;
        int wid, ht, ratio;
    } cases[] = {
        {"ratio 12", 3, 3, 12},
        {"ratio 128", 3, 3, 128},
        {"ratio 1", 3, 3, 1},
        {"ratio 0", 3, 3, 0},
        {"ratio -16", 3, 3, -16},
        {"ratio 3", 3, 3, 3},
        {"one mesh row", 3, 1, 16},
        {"one mesh column", 1, 3, 16},
        {"width over 2^24", (1 << 24) / 16 + 2, 2, 16},
        {"height over 2^24", 2, (1 << 24) / 64 + 2, 64},
        {"product over 2^28", 8194, 8194, 2},
    };
    std::vector<int32_t> mesh(64, 0);
    // Far smaller than the grids that some cases describe, so the routine has to refuse before it
    // reads or writes anything.
    corvanta_test::GuardedBuffer out(4096);
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        EXPECT_EQ(wm::interpolateSampleGridBilinear(cs.wid, cs.ht, cs.ratio, 0, 0, 0, mesh.data(),
                                                    6, reinterpret_cast<int32_t*>(out.data()), 32),
                  -1);
        EXPECT_TRUE(out.poisoned(0, out.size()));
    }
    // The ratio and mesh size are acceptable here, so the null mesh is what must cause the
    // refusal.
    EXPECT_EQ(wm::interpolateSampleGridBilinear(2, 2, 2, 0, 0, 0, nullptr, 4,
                                                reinterpret_cast<int32_t*>(out.data()), 4),
              -1);
    EXPECT_TRUE(out.poisoned(0, out.size()));
}

TEST(WarpModelArgs, PixelRoutinesRefuseBadShapesWithoutWriting) {
    // With the stride of 256 used below this is 16 rows, enough for the tallest source (8). A row
    // of 4 pixels with 64 channels fills those 256 bytes exactly.
    std::vector<uint8_t> src(64 * 64, 7);
    std::vector<int32_t> samp(2 * 16 * 16, 0);
    // The bicubic routine needs four source columns and rows for its taps, the bilinear one two,
    // so a size of 3 separates them and a size of 1 fails both. 64 channels are accepted on a 4x4
    // source and 65 are refused.
    const struct {
        const char* what;
        int in_w, in_h, nchan, out_w, out_h;
        bool cubic_refuses, linear_refuses;
    } cases[] = {
        {"nchan 0", 8, 8, 0, 4, 4, true, true},
        {"nchan 65", 8, 8, 65, 1, 1, true, true},
        {"in_w 3", 3, 8, 1, 4, 4, true, false},
        {"in_h 3", 8, 3, 1, 4, 4, true, false},
        {"in_w 1", 1, 8, 1, 4, 4, true, true},
        {"in_h 1", 8, 1, 1, 4, 4, true, true},
        {"out_w 0", 8, 8, 1, 0, 4, true, true},
        {"out_h 0", 8, 8, 1, 4, 0, true, true},
        {"fine", 8, 8, 1, 4, 4, false, false},
        {"fine, 64 channels", 1, 1, 64, 1, 1, true, true},
        {"fine, 64 channels", 4, 4, 64, 1, 1, false, false},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        for (int cubic = 0; cubic < 2; ++cubic) {
            // A new poisoned buffer for each call, since an accepted call writes into it and would
            // spoil the next poison check.
            corvanta_test::GuardedBuffer out(4096);
            const int rc = cubic ? wm::interpolatePixelBicubic(cs.in_w, cs.in_h, src.data(), 256,
                                                               cs.nchan, cs.out_w, cs.out_h,
                                                               out.data(), 256, samp.data(), 32, 0)
                                 : wm::interpolatePixelBilinear(
                                       cs.in_w, cs.in_h, src.data(), 256, cs.nchan, cs.out_w,
                                       cs.out_h, out.data(), 256, samp.data(), 32, 0);
            const bool refuses = cubic ? cs.cubic_refuses : cs.linear_refuses;
            EXPECT_EQ(rc, refuses ? -1 : 0) << (cubic ? "bicubic" : "bilinear");
            if (refuses) {
                EXPECT_TRUE(out.poisoned(0, out.size()));
            }
        }
    }
}

// The reference warps' checks: sources as the driver checks them, outputs
// with even data and strides only.
TEST(WarpModelArgs, ReferenceWarpChecks) {
    // grid_dw and grid_dh are added to the mesh size that the output calls for, and
    // grid_extra_stride to its stride. The expected results are return values: 0 for accepted, 1
    // for refused.
    struct Case {
        const char* what;
        int src_w, src_h, src_off, src_stride_extra;
        int dst_w, dst_h, dst_off, dst_stride_extra;
        int grid_dw, grid_dh, grid_extra_stride;
        int luma, chroma, frame;  // expected results
    };
    // Most rows break a single rule. The odd source width of 63 has one extra stride byte, so its
    // stride is still even. Width 24 fails luma only, a 6-byte source fails chroma only, and the
    // frame call fails whenever either plane does.
    const Case cases[] = {
        {"fine, unaligned even outputs", 64, 48, 2, 6, 64, 48, 2, 10, 0, 0, 0, 0, 0, 0},
        {"odd source address", 64, 48, 1, 6, 64, 48, 0, 0, 0, 0, 0, 1, 1, 1},
        {"odd source stride", 64, 48, 0, 7, 64, 48, 0, 0, 0, 0, 0, 1, 1, 1},
        {"odd output address", 64, 48, 0, 0, 64, 48, 3, 0, 0, 0, 0, 1, 1, 1},
        {"odd output stride", 64, 48, 0, 0, 64, 48, 0, 5, 0, 0, 0, 1, 1, 1},
        {"odd source width", 63, 48, 0, 1, 64, 48, 0, 0, 0, 0, 0, 1, 1, 1},
        {"output width 24 (chroma only)", 64, 48, 0, 0, 24, 48, 0, 0, 0, 0, 0, 1, 0, 1},
        {"output width 60", 64, 48, 0, 0, 60, 48, 0, 0, 0, 0, 0, 1, 1, 1},
        {"grid one column short", 64, 48, 0, 0, 64, 48, 0, 0, -1, 0, 0, 1, 1, 1},
        {"grid one row long", 64, 48, 0, 0, 64, 48, 0, 0, 0, 1, 0, 1, 1, 1},
        {"grid stride short", 64, 48, 0, 0, 64, 48, 0, 0, 0, 0, -1, 1, 1, 1},
        {"small source", 8, 8, 0, 0, 64, 48, 0, 0, 0, 0, 0, 0, 0, 0},
        {"source 6 wide", 6, 8, 0, 0, 64, 48, 0, 0, 0, 0, 0, 0, 1, 1},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        // Reseeded for each case, so adding or removing a row does not change the pixels of the
        // others.
        std::mt19937 rng(11);
        Plane src(cs.src_h, cs.src_w, cs.src_w + cs.src_stride_extra,
                  static_cast<size_t>(cs.src_off));
        Plane src_c(cs.src_h / 2, cs.src_w, cs.src_w + cs.src_stride_extra,
                    static_cast<size_t>(cs.src_off));
        src.g.fill_random(rng);
        src_c.g.fill_random(rng);
        const int gw = 1 + cs.dst_w / 16 + cs.grid_dw, gh = 1 + (cs.dst_h + 15) / 16 + cs.grid_dh;
        // A borrowed view, so that a stride shorter than a row can be given.
        const int gstride = std::max(1, gw + cs.grid_extra_stride);
        // Sized by the larger of row width and stride, so the fill below stays in bounds in both
        // situations. The vector must outlive grid, which only points into it.
        std::vector<mesh_warp_grid_coords_t> storage(static_cast<size_t>(gh) *
                                                     std::max(gw, gstride));
        Mesh grid(gh, gw, gstride, storage.data());
        // When the stride is one short, the last point of each row is overwritten by the first of
        // the next. That does not matter, as the warps are expected to refuse that grid.
        for (int r = 0; r < gh; ++r)
            for (int c = 0; c < gw; ++c)
                storage[static_cast<size_t>(r) * gstride + c] = {1024 * c, 1024 * r};

        // Luma alone (the output as given), chroma alone (an interleaved
        // output of dst_h / 2 rows), and the frame.
        {
            Plane dst(cs.dst_h, cs.dst_w, cs.dst_w + cs.dst_stride_extra,
                      static_cast<size_t>(cs.dst_off));
            EXPECT_EQ(mesh_warp_luma_ref(src.view(), grid, dst.view()), cs.luma) << "luma";
            // A refusal must leave no partial output: the plane has to be still fully poisoned.
            // The guard check after it also covers accepted calls.
            if (cs.luma != 0) {
                EXPECT_TRUE(dst.untouched());
            }
            EXPECT_TRUE(dst.g.outside_intact());
        }
        {
            // The grid stays the same for half the rows because the mesh is laid out in luma
            // pixels: 24 chroma rows need the same 4 mesh rows as 48 luma rows.
            Plane dst(cs.dst_h / 2, cs.dst_w, cs.dst_w + cs.dst_stride_extra,
                      static_cast<size_t>(cs.dst_off));
            EXPECT_EQ(mesh_warp_chroma_ref(src_c.view(), grid, dst.view()), cs.chroma) << "chroma";
            if (cs.chroma != 0) {
                EXPECT_TRUE(dst.untouched());
            }
            EXPECT_TRUE(dst.g.outside_intact());
        }
        {
            Plane dst(cs.dst_h, cs.dst_w, cs.dst_w + cs.dst_stride_extra,
                      static_cast<size_t>(cs.dst_off));
            Plane dst_c(cs.dst_h / 2, cs.dst_w, cs.dst_w + cs.dst_stride_extra,
                        static_cast<size_t>(cs.dst_off));
            EXPECT_EQ(mesh_warp_ref(src.view(), src_c.view(), grid, dst.view(), dst_c.view()),
                      cs.frame)
                << "frame";
            // Both planes are checked because some failures concern chroma alone. With the 6-byte
            // source, a frame call that rendered luma before checking chroma would be caught here.
            if (cs.frame != 0) {
                EXPECT_TRUE(dst.untouched() && dst_c.untouched());
            }
            EXPECT_TRUE(dst.g.outside_intact() && dst_c.g.outside_intact());
        }
    }
}

TEST(WarpModelArgs, FrameChecksTieChromaToLuma) {
    std::mt19937 rng(12);
    Mesh grid = identity_mesh(64, 48);
    // 64x48 luma requires chroma of 24 rows by 64 bytes. Each case departs from that in one
    // dimension of one plane.
    const struct {
        const char* what;
        int src_c_rows, src_c_w, dst_c_rows, dst_c_w;
    } cases[] = {
        {"source chroma rows", 23, 64, 24, 64},
        {"source chroma width", 24, 48, 24, 64},
        {"output chroma rows", 24, 64, 25, 64},
        {"output chroma width", 24, 64, 24, 80},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        // The chroma stride is 128 in all cases, wide enough even for 80 columns, so only the
        // mismatch with luma can cause the refusal.
        Plane src(48, 64, 64, 0), src_c(cs.src_c_rows, cs.src_c_w, 128, 0);
        src.g.fill_random(rng);
        src_c.g.fill_random(rng);
        Plane dst(48, 64, 128, 0), dst_c(cs.dst_c_rows, cs.dst_c_w, 128, 0);
        EXPECT_EQ(mesh_warp_ref(src.view(), src_c.view(), grid, dst.view(), dst_c.view()), 1);
        EXPECT_TRUE(dst.untouched() && dst_c.untouched());
    }
}

// ---- sample grids --------------------------------------------------------

std::vector<int32_t> grid_samples(const Mesh& m, int ratio, int offsx, int offsy, int options) {
    const int w = (m.width() - 1) * ratio, h = (m.height() - 1) * ratio;
    // The fill pattern makes a sample that was never written show up as a wrong value instead of a
    // plausible zero.
    std::vector<int32_t> s(static_cast<size_t>(w) * h * 2, INT32_C(0x5A5A5A5A));
    EXPECT_EQ(wm::interpolateSampleGridBilinear(m.width(), m.height(), ratio, offsx, offsy, options,
                                                reinterpret_cast<const int32_t*>(m.array()),
                                                2u * m.stride(), s.data(), 2u * w),
              0);
    return s;
}

TEST(WarpModelGrid, GeneralMethodOnIdentityGivesPixelCentres) {
    // Any ratio, any whole shift of the mesh, any offsets: the centre of
    // output pixel (x, y) at 64*x + 32 plus shift and offsets.
    std::mt19937 rng(21);
    for (int ratio : {2, 4, 8, 16, 32, 64}) {
        for (int trial = 0; trial < 4; ++trial) {
            const int32_t dx = corvanta_test::uniform_int(rng, -5000, 5000);
            const int32_t dy = corvanta_test::uniform_int(rng, -5000, 5000);
            const int offsx = corvanta_test::uniform_int(rng, -200, 200);
            const int offsy = corvanta_test::uniform_int(rng, -200, 200);
            SCOPED_TRACE("ratio " + std::to_string(ratio) + " shift " + std::to_string(dx) + "," +
                         std::to_string(dy));
            const int gw = 4, gh = 3;
            // One spare column, so that confusing the mesh width with its stride would read the
            // wrong points and fail.
            Mesh m(gh, gw, gw + 1);
            // A cell covers ratio output pixels of 64 units each, so interpolation is exact. At
            // ratio 2 the fractions are 1/4 and 3/4 of 128 units, giving 32 and 96, the two pixel
            // centres, and the test needs no tolerance.
            for (int r = 0; r < gh; ++r)
                for (int c = 0; c < gw; ++c)
                    m.at(r, c) = {64 * ratio * c + dx, 64 * ratio * r + dy};
            const std::vector<int32_t> s = grid_samples(m, ratio, offsx, offsy, 0);
            const int w = (gw - 1) * ratio, h = (gh - 1) * ratio;
            // Mismatches are counted rather than reported one by one: at ratio 64 a single grid
            // has 49152 values, and an error would flood the log.
            int bad = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    bad += s[static_cast<size_t>(y) * 2 * w + 2 * x] != 64 * x + 32 + dx + offsx;
                    bad +=
                        s[static_cast<size_t>(y) * 2 * w + 2 * x + 1] != 64 * y + 32 + dy + offsy;
                }
            EXPECT_EQ(bad, 0);
        }
    }
}

TEST(WarpModelGrid, HalvingRoundsTheHalvedValue) {
    // With div2 the general method adds 2 before its shift by 2: the halved
    // value of the undivided result v is (v + 1) >> 1, never v >> 1.
    std::mt19937 rng(22);
    for (int trial = 0; trial < 20; ++trial) {
        std::string what;
        Mesh m = random_mesh(rng, 96, 64, 120, 80, &what);
        for (int ratio : {8, 16}) {
            // Halving is checked with and without the chroma sample fraction, since the rounding
            // rule does not depend on it.
            for (int hchroma : {0, int{wm::interp_grid_hchroma}}) {
                SCOPED_TRACE(what + " ratio " + std::to_string(ratio));
                const int ox = corvanta_test::uniform_int(rng, -100, 100),
                          oy = corvanta_test::uniform_int(rng, -100, 100);
                const std::vector<int32_t> full = grid_samples(m, ratio, ox, oy, hchroma);
                const std::vector<int32_t> half =
                    grid_samples(m, ratio, ox, oy, hchroma | wm::interp_grid_div2);
                int bad = 0;
                // A full value of 5 must halve to 3 where a bare shift gives 2, and -5 must give
                // -2 where a bare shift gives -3. Halves therefore round up for both signs,
                // relying on an arithmetic right shift.
                for (size_t i = 0; i < full.size(); ++i) bad += half[i] != ((full[i] + 1) >> 1);
                EXPECT_EQ(bad, 0);
            }
        }
    }
}

TEST(WarpModelGrid, BlockMethodsOnIdentity) {
    // The kernels' rules: luma pixel x at 64*(x - 1) with the warp's
    // offsets (first tap, phase 0); chroma sample x at 64*x (phase 0). The
    // chroma emulations of the 64- and 128-byte methods agree on it.
    Mesh m = identity_mesh(64, 48);
    // 7 pixels right and 3 up, in mesh units. Both are even, so dx / 2 and dy / 2 below are exact:
    // 224 and -96, which puts chroma halfway between samples on both axes.
    const int32_t dx = 64 * 7, dy = -64 * 3;
    for (int r = 0; r < m.height(); ++r)
        for (int c = 0; c < m.width(); ++c) m.at(r, c) = {m.at(r, c).x + dx, m.at(r, c).y + dy};
    {
        const std::vector<int32_t> s = grid_samples(m, 16, -96, -96, kLumaOptions);
        const int w = 64, h = 48;
        int bad = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // For x = 0 the expected value is -64 + 448 = 384, column 6 at phase 0. The second
                // tap is then column 7, the source pixel that the shift asks for.
                bad += s[static_cast<size_t>(y) * 2 * w + 2 * x] != 64 * (x - 1) + dx;
                bad += s[static_cast<size_t>(y) * 2 * w + 2 * x + 1] != 64 * (y - 1) + dy;
            }
        EXPECT_EQ(bad, 0) << "luma 8x8 blocks";
    }
    const int chroma_variants[] = {
        kChromaOptions, wm::emulate_ypx128 | wm::interp_grid_hchroma | wm::interp_grid_div2,
        wm::emulate_ypx64 | wm::interp_grid_hchroma | wm::interp_grid_div2};
    for (int options : chroma_variants) {
        // Ratio 8 gives 32 pairs by 24 rows from the same mesh that gave 64x48 luma samples.
        const std::vector<int32_t> s = grid_samples(m, 8, -32, -64, options);
        const int w = 32, h = 24;
        int bad = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                bad += s[static_cast<size_t>(y) * 2 * w + 2 * x] != 64 * x + dx / 2;
                bad += s[static_cast<size_t>(y) * 2 * w + 2 * x + 1] != 64 * y + dy / 2;
            }
        EXPECT_EQ(bad, 0) << "chroma options " << options;
    }
}

TEST(WarpModelGrid, BlockMethodsFollowTheBilinearInterpolation) {
    // On random meshes every path stays within a unit or two of the exact
    // bilinear interpolation of its cell at the sample's fractions.
    std::mt19937 rng(23);
    for (int trial = 0; trial < 30; ++trial) {
        std::string what;
        Mesh m = random_mesh(rng, 128, 96, 160, 120, &what);
        SCOPED_TRACE(what);
        // scale is 0.5 where the options halve the result. tol is the allowed error in the units
        // of that result, 1/64 of a pixel or chroma sample.
        struct Path {
            const char* name;
            int ratio, options, offsx, offsy;
            double fx_num, fx_step, fy_num, fy_step, scale, tol;
        };
        // fraction of sample k: (num + step*k) / (ratio * den) with den 2.
        const Path paths[] = {
            {"luma 8x8", 16, kLumaOptions, -96, -96, 1, 2, 1, 2, 1.0, 2.0},
            {"luma general", 16, 0, -96, -96, 1, 2, 1, 2, 1.0, 1.5},
            {"luma 128-byte rows", 16, wm::emulate_ypx128, -96, -96, 1, 2, 1, 2, 1.0, 2.0},
            {"chroma 8x8", 8, kChromaOptions, -32, -64, 0.5, 2, 1, 2, 0.5, 1.5},
            {"chroma general", 8, 3, -32, -64, 0.5, 2, 1, 2, 0.5, 1.0},
            {"chroma 128-byte", 8, wm::emulate_ypx128 | 3, -32, -64, 0.5, 2, 1, 2, 0.5, 2.0},
            {"chroma 64-byte", 8, wm::emulate_ypx64 | 3, -32, -64, 0.5, 2, 1, 2, 0.5, 2.0},
        };
        for (const Path& p : paths) {
            const std::vector<int32_t> s = grid_samples(m, p.ratio, p.offsx, p.offsy, p.options);
            const int w = (m.width() - 1) * p.ratio, h = (m.height() - 1) * p.ratio;
            double worst = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const int a = y / p.ratio, b = x / p.ratio;
                    // Sample 5 of a luma cell has the fraction (1 + 10) / 32. In a chroma cell it
                    // is (0.5 + 10) / 16 across and (1 + 10) / 16 down; the horizontal 0.5 is the
                    // quarter-sample shift of interp_grid_hchroma.
                    const double fx = (p.fx_num + p.fx_step * (x % p.ratio)) / (2.0 * p.ratio);
                    const double fy = (p.fy_num + p.fy_step * (y % p.ratio)) / (2.0 * p.ratio);
                    for (int axis = 0; axis < 2; ++axis) {
                        auto at = [&](int r, int c) {
                            return axis == 0 ? double(m.at(r, c).x) : double(m.at(r, c).y);
                        };
                        const double v = (1 - fy) * ((1 - fx) * at(a, b) + fx * at(a, b + 1)) +
                                         fy * ((1 - fx) * at(a + 1, b) + fx * at(a + 1, b + 1));
                        // The offset is added before scaling, because the halving options also
                        // halve the offsets.
                        const double e = p.scale * (v + (axis == 0 ? p.offsx : p.offsy));
                        const double got = s[static_cast<size_t>(y) * 2 * w + 2 * x + axis];
                        // Only the largest error of a path is kept, so a failure reports one
                        // number to hold against the tolerance.
                        worst = std::max(worst, std::fabs(got - e));
                    }
                }
            EXPECT_LE(worst, p.tol) << p.name;
        }
    }
}

// ---- pixels --------------------------------------------------------------

TEST(WarpModelPixels, ConstantImageStaysConstantUnderAnyMesh) {
    std::mt19937 rng(31);
    for (int trial = 0; trial < 12; ++trial) {
        // Heights are even but not always a multiple of 16, so trials can also go through the
        // partial last tile row.
        const int W = 16 * corvanta_test::uniform_int(rng, 1, 10),
                  H = 2 * corvanta_test::uniform_int(rng, 4, 40);
        const int sw = 2 * corvanta_test::uniform_int(rng, 4, 100),
                  sh = 2 * corvanta_test::uniform_int(rng, 4, 60);
        const uint8_t Y = static_cast<uint8_t>(corvanta_test::uniform_int(rng, 0, 255));
        const uint8_t U = static_cast<uint8_t>(corvanta_test::uniform_int(rng, 0, 255));
        const uint8_t V = static_cast<uint8_t>(corvanta_test::uniform_int(rng, 0, 255));
        SCOPED_TRACE("trial " + std::to_string(trial));
        // The chroma source and the luma output sit at byte offset 2 with uneven padding, which
        // the reference warps accept.
        Plane src(sh, sw, sw, 0), src_c(sh / 2, sw, sw + 2, 2);
        src.fill(Y);
        for (int r = 0; r < sh / 2; ++r)
            for (int c = 0; c < sw; ++c) src_c.g.at(r, c) = c % 2 == 0 ? U : V;
        // Wild meshes: random points anywhere, including far off the plane
        // and at the ends of the 32-bit range.
        Mesh m(1 + (H + 15) / 16, 1 + W / 16, 1 + W / 16);
        for (int r = 0; r < m.height(); ++r)
            for (int c = 0; c < m.width(); ++c) {
                // A tenth of the points get the lowest x, a tenth the highest x and a tenth the
                // highest y. The others stay within 3125 pixels (200000 / 64). Neighbouring
                // corners can thus differ by the whole 32-bit range, which stresses the
                // interpolation arithmetic.
                const int kind = corvanta_test::uniform_int(rng, 0, 9);
                m.at(r, c).x = kind == 0   ? INT32_MIN
                               : kind == 1 ? INT32_MAX
                                           : corvanta_test::uniform_int(rng, -200000, 200000);
                m.at(r, c).y =
                    kind == 2 ? INT32_MAX : corvanta_test::uniform_int(rng, -200000, 200000);
            }
        Plane dst(H, W, W + 2, 2), dst_c(H / 2, W, W, 0);
        ASSERT_EQ(mesh_warp_ref(src.view(), src_c.view(), m, dst.view(), dst_c.view()), 0);
        // A constant survives because the luma taps sum to -128: (32704 - 128*v) >> 7 is exactly
        // 255 - v, and the second pass inverts it back. For v = 200 this is 7104 >> 7 = 55, then
        // 200 again. Position and phase drop out, so even wild samples must give Y.
        for (int r = 0; r < H; ++r)
            for (int c = 0; c < W; ++c) ASSERT_EQ(dst.g.at(r, c), Y) << r << "," << c;
        // U and V are drawn separately, so a swap or mix of the channels shows up unless they
        // happen to be equal.
        for (int r = 0; r < H / 2; ++r)
            for (int c = 0; c < W; ++c)
                ASSERT_EQ(dst_c.g.at(r, c), c % 2 == 0 ? U : V) << r << "," << c;
        EXPECT_TRUE(dst.g.outside_intact() && dst_c.g.outside_intact());
    }
}

// Needed because the taps can overshoot. With half-pixel taps, outer pixels of 255 around inner
// ones of 0 give 36784 >> 7 = 287, and the opposite pattern gives -32.
uint8_t sat(int v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

TEST(WarpModelPixels, IdentityReproducesTheSourceExceptAtTheEdges) {
    std::mt19937 rng(32);
    const int W = 80, H = 48;
    auto src = source_plane(rng, H, W);
    auto src_c = source_plane(rng, H / 2, W);
    Mesh m = identity_mesh(W, H);
    Plane dst(H, W, W, 0), dst_c(H / 2, W, W, 0);
    ASSERT_EQ(mesh_warp_ref(src->view(), src_c->view(), m, dst.view(), dst_c.view()), 0);
    auto s = [&](int r, int c) { return int(src->g.at(r, c)); };
    // Luma: interior as is; column 0 and row 0 from column / row 1; the
    // last two columns (rows) at 63/64 between W - 3 and W - 2, that is
    // taps (0, -1, -128, 1) on W - 4 .. W - 1 (two negations).
    auto edge_x = [&](int r) {
        // The clamp ends at 64*80 - 193 = 4927 = 76*64 + 63. Column 78 asks for 4928 and column 79
        // for 4992, so both land on 4927 and come out the same. The horizontal pass saturates this
        // sum, and the vertical pass at phase 0 then only inverts it.
        return sat(255 - sat((32704 - s(r, W - 3) - 128 * s(r, W - 2) + s(r, W - 1)) >> 7));
    };
    auto edge_y = [&](int c) {
        // Here the horizontal pass is at phase 0 and inverts first, so the vertical taps work on
        // 255 - s. The tap on row H - 4 has weight 0 and is left out.
        const int t1 = 255 - s(H - 3, c), t2 = 255 - s(H - 2, c), t3 = 255 - s(H - 1, c);
        return sat((32704 - t1 - 128 * t2 + t3) >> 7);
    };
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) {
            // Column 0 asks for position -64 and is clamped to 0, where phase 0 picks the second
            // tap, column 1. Column W - 3 is the last that reaches its own pixel without clamping.
            // Rows behave the same.
            const int rr = std::clamp(r, 1, H - 3), cc = std::clamp(c, 1, W - 3);
            const bool ex = c >= W - 2, ey = r >= H - 2;
            if (ex && ey) continue;  // the corner mixes both, checked below
            const int expect = ex ? edge_x(rr) : ey ? edge_y(cc) : s(rr, cc);
            ASSERT_EQ(dst.g.at(r, c), expect) << "luma " << r << "," << c;
        }
    // All four corner pixels clamp to the same position on both axes, so two of them can be
    // compared without working out the mixed value.
    EXPECT_EQ(dst.g.at(H - 1, W - 1), dst.g.at(H - 2, W - 2));
    // Chroma: every sample except the last column and row, which sit at
    // phase 63 between the last two samples.
    const int n = W / 2, rows = H / 2;
    auto p = [&](int r, int x, int ch) { return int(src_c->g.at(r, 2 * x + ch)); };
    for (int r = 0; r < rows; ++r)
        for (int x = 0; x < n; ++x)
            for (int ch = 0; ch < 2; ++ch) {
                // With 40 pairs the clamp ends at 2560 - 65 = 2495 = 38*64 + 63, one unit short of
                // pair 39. Phase 63 gives weights 2 and 126 out of 128. In the corner the exact
                // products would be 0.03, 1.97, 1.97 and 124.03, which the model holds as 0, 2, 2
                // and 124.
                int expect;
                if (x < n - 1 && r < rows - 1)
                    expect = p(r, x, ch);
                else if (r < rows - 1)
                    expect = (2 * p(r, n - 2, ch) + 126 * p(r, n - 1, ch) + 64) >> 7;
                else if (x < n - 1)
                    expect = (2 * p(rows - 2, x, ch) + 126 * p(rows - 1, x, ch) + 64) >> 7;
                else  // weights w00 0, w10 2, w01 2, w11 124
                    expect = (2 * p(rows - 2, n - 1, ch) + 2 * p(rows - 1, n - 2, ch) +
                              124 * p(rows - 1, n - 1, ch) + 64) >>
                             7;
                ASSERT_EQ(dst_c.g.at(r, 2 * x + ch), expect)
                    << "chroma " << r << "," << x << "," << ch;
            }
}

TEST(WarpModelPixels, HalfPixelShiftUsesTheMiddleTaps) {
    // Phase 32 everywhere: taps (8, -72, -72, 8).
    std::mt19937 rng(33);
    const int W = 64, H = 32;
    auto src = source_plane(rng, H, W);
    auto s = [&](int r, int c) { return int(src->g.at(r, c)); };
    // 32704 is 255 * 128 + 64. Since the taps sum to -128, the result is the inverted, rounded
    // average before saturation.
    auto taps = [](int a, int b, int c, int d) { return 32704 + 8 * a - 72 * b - 72 * c + 8 * d; };
    for (int axis = 0; axis < 2; ++axis) {
        SCOPED_TRACE(axis == 0 ? "horizontal" : "vertical");
        // 32 units are half a pixel. Only one axis is shifted at a time, so the other pass stays
        // at phase 0 and merely inverts.
        Mesh m = identity_mesh(W, H, axis == 0 ? 32 : 0, axis == 0 ? 0 : 32);
        Plane dst(H, W, W, 0);
        ASSERT_EQ(mesh_warp_luma_ref(src->view(), m, dst.view()), 0);
        // The bounds keep all four taps, one before to two after, inside the plane and away from
        // samples moved by the edge clamp.
        for (int r = 1; r < H - 3; ++r)
            for (int c = 1; c < W - 3; ++c) {
                int expect;
                // The horizontal pass runs first, so its result is inverted afterwards, while the
                // vertical pass gets inverted input. The two are not interchangeable, because
                // exact halves round differently: a weighted sum of -64 gives 255 - (32640 >> 7) =
                // 0 across but 128 >> 7 = 1 down.
                if (axis == 0) {
                    expect = 255 - sat(taps(s(r, c - 1), s(r, c), s(r, c + 1), s(r, c + 2)) >> 7);
                } else {
                    expect = sat(taps(255 - s(r - 1, c), 255 - s(r, c), 255 - s(r + 1, c),
                                      255 - s(r + 2, c)) >>
                                 7);
                }
                ASSERT_EQ(dst.g.at(r, c), expect) << r << "," << c;
            }
    }
}

TEST(WarpModelPixels, PartialLastTileRowGoesThroughAScratchPlane) {
    // Luma 40 rows: 48 are rendered and 40 copied; chroma 20 rows: 24 and
    // 20. The first rows equal a render of the padded height, and nothing
    // past the plane changes.
    std::mt19937 rng(34);
    const int W = 64;
    auto src = source_plane(rng, 64, 96);
    auto src_c = source_plane(rng, 32, 96);
    std::string what;
    // A height of 40 gives 4 mesh rows, the same as 48, so this one mesh is valid for both calls
    // below.
    Mesh m = random_mesh(rng, W, 40, 96, 64, &what);
    Plane dst(40, W, W + 4, 4), dst_c(20, W, W + 4, 4);
    ASSERT_EQ(mesh_warp_ref(src->view(), src_c->view(), m, dst.view(), dst_c.view()), 0);
    // Rows 40 to 47 of luma and 20 to 23 of chroma are rendered too. If they went straight to the
    // destination they would damage the guard bytes after it.
    EXPECT_TRUE(dst.g.outside_intact() && dst_c.g.outside_intact());
    Plane full(48, W, W, 0), full_c(24, W, W, 0);
    ASSERT_EQ(mesh_warp_ref(src->view(), src_c->view(), m, full.view(), full_c.view()), 0);
    for (int r = 0; r < 40; ++r)
        ASSERT_TRUE(std::equal(dst.g.row(r), dst.g.row(r) + W, full.g.row(r)));
    for (int r = 0; r < 20; ++r)
        ASSERT_TRUE(std::equal(dst_c.g.row(r), dst_c.g.row(r) + W, full_c.g.row(r)));
}

TEST(WarpModelPixels, ChromaWidthEightModSixteenRendersWholeTileColumnsOnly) {
    // A 40-byte chroma output has 2 whole tile columns; the last 8 bytes of
    // every row stay as they were, and the model reads no sample point
    // past its grid (the guarded planes and the sanitizers watch).
    std::mt19937 rng(35);
    // 16 rows are two whole chroma tile rows. 13 leave a partial one of 5 rows, so the skipped
    // columns are also checked on the scratch path.
    for (int rows : {16, 13}) {
        SCOPED_TRACE("rows " + std::to_string(rows));
        auto src_c = source_plane(rng, 20, 48);
        // The mesh size is given in luma pixels, so the row count is doubled while the 40
        // interleaved bytes already equal the luma width. 40 / 16 gives two cells of 8 pairs, or
        // 32 bytes.
        Mesh m = identity_mesh(40, 2 * rows, 40, -20);
        Plane dst(rows, 40, 40, 0);
        // A known fill instead of the poison, so that the unrendered bytes have the same value in
        // this plane and in the driver's plane below.
        dst.fill(0x33);
        ASSERT_EQ(mesh_warp_chroma_ref(src_c->view(), m, dst.view()), 0);
        for (int r = 0; r < rows; ++r)
            for (int c = 32; c < 40; ++c) ASSERT_EQ(dst.g.at(r, c), 0x33);
        EXPECT_TRUE(dst.g.outside_intact());
        // The driver leaves the same bytes.
        Workers workers(1);
        // The driver needs an aligned plane, so the stride is 128 here. bytes() drops the padding,
        // and comparing all 40 columns includes the 8 that were not rendered.
        Plane drv(rows, 40, 128, 0);
        drv.fill(0x33);
        ASSERT_EQ(mesh_warp_chroma(src_c->view(), m, drv.view(), nullptr, 0), 0);
        EXPECT_EQ(drv.bytes(), dst.bytes());
    }
}

// ---- against the kernels -------------------------------------------------

struct Job {
    int out_w, out_h, src_w, src_h;
};

TEST(WarpModelVsKernels, EqualBytesOnMeshesThatAvoidTheDocumentedCases) {
    std::mt19937 rng(41);
    // aligned_alloc expects a size that is a multiple of the alignment; 96 * 1024 is 768 * 128.
    // The memory has to be released with free, hence the deleter.
    std::unique_ptr<uint8_t, decltype(&std::free)> kram(
        static_cast<uint8_t*>(std::aligned_alloc(128, 96 * 1024)), &std::free);
    for (int trial = 0; trial < 30; ++trial) {
        // Braces fix the order of the draws from left to right, so a seed gives the same job with
        // any compiler. The same draws as function arguments would have no fixed order.
        const Job job = {16 * corvanta_test::uniform_int(rng, 1, 30),
                         2 * corvanta_test::uniform_int(rng, 4, 90),
                         2 * corvanta_test::uniform_int(rng, 4, 260),
                         2 * corvanta_test::uniform_int(rng, 4, 150)};
        std::string what;
        Mesh m = random_mesh(rng, job.out_w, job.out_h, job.src_w, job.src_h, &what);
        avoid_documented_cases(m, job.src_w, job.src_h);
        auto src = source_plane(rng, job.src_h, job.src_w);
        auto src_c = source_plane(rng, job.src_h / 2, job.src_w);

        // The reference is rendered once for each trial and compared with all worker counts, so
        // the result may not depend on how tiles are shared out.
        auto ref = output_plane(job.out_h, job.out_w),
             ref_c = output_plane(job.out_h / 2, job.out_w);
        ASSERT_EQ(mesh_warp_ref(src->view(), src_c->view(), m, ref->view(), ref_c->view()), 0);

        for (int workers : {1, 2, 4}) {
            // The parity of 1 differs from that of 2 and 4, so each trial uses both the caller's
            // buffer and the KRAM page, and the next trial swaps them.
            const bool own_kram = (trial + workers) % 2 == 0;
            SCOPED_TRACE("trial " + std::to_string(trial) + " " + what + " out " +
                         std::to_string(job.out_w) + "x" + std::to_string(job.out_h) + " src " +
                         std::to_string(job.src_w) + "x" + std::to_string(job.src_h) + " workers " +
                         std::to_string(workers) + (own_kram ? " caller's KRAM" : " KRAM page"));
            Workers w(workers);
            // Odd trials add one vector of stride, which catches code that derives the stride from
            // the width.
            auto out = output_plane(job.out_h, job.out_w, trial % 2);
            auto out_c = output_plane(job.out_h / 2, job.out_w, trial % 2);
            const int rc = mesh_warp(src->view(), src_c->view(), m, out->view(), out_c->view(),
                                     own_kram ? kram.get() : nullptr, own_kram ? 96 * 1024 : 0);
            ASSERT_EQ(rc, MESH_WARP_OK);
            EXPECT_EQ(out->bytes(), ref->bytes()) << "luma";
            EXPECT_EQ(out_c->bytes(), ref_c->bytes()) << "chroma";
            EXPECT_TRUE(out->g.outside_intact() && out_c->g.outside_intact());
        }
    }
}

// Runs the driver on one plane and returns the rendered bytes.
std::vector<uint8_t> driver_plane(Plane& src, const Mesh& m, int rows, int width, bool chroma) {
    // Callers pass widths that are multiples of 16, so the returned bytes have the same size and
    // layout as those of render().
    Workers w(2);
    auto out = output_plane(rows, width);
    const int rc = chroma ? mesh_warp_chroma(src.view(), m, out->view(), nullptr, 0)
                          : mesh_warp_luma(src.view(), m, out->view(), nullptr, 0);
    EXPECT_EQ(rc, MESH_WARP_OK);
    EXPECT_TRUE(out->g.outside_intact());
    return out->bytes();
}

// Checks one documented case on one plane: the driver equals the box-aware
// model everywhere, differs from the plain model somewhere, and only where
// the box clamp moved a sample.
void check_documented_case(Plane& src, const Mesh& m, int rows, int width, bool chroma) {
    // The box calculation counts mesh rows, so the chroma row count is doubled.
    const int src_mesh_h = chroma ? 2 * src.g.rows() : src.g.rows();
    int pitch = 0;
    const std::vector<int32_t> plain =
        model_samples(m, src.g.cols(), src_mesh_h, rows, chroma, false, &pitch);
    const std::vector<int32_t> boxed =
        model_samples(m, src.g.cols(), src_mesh_h, rows, chroma, true, &pitch);
    const std::vector<uint8_t> want_plain = render(src, plain, pitch, rows, chroma);
    const std::vector<uint8_t> want_boxed = render(src, boxed, pitch, rows, chroma);
    const std::vector<uint8_t> got = driver_plane(src, m, rows, width, chroma);
    // Fatal on purpose, since the loops below index got with positions computed from the model's
    // pitch.
    ASSERT_EQ(got.size(), want_boxed.size());
    EXPECT_EQ(got, want_boxed);

    // Plane-clamped positions of the plain model, for the comparison.
    const int64_t in_w = chroma ? src.g.cols() / 2 : src.g.cols(), in_h = src.g.rows();
    const int64_t margin = chroma ? 65 : 193;
    const int nchan = chroma ? 2 : 1;
    int differing = 0, moved = 0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < pitch / 2; ++c) {
            const size_t i = static_cast<size_t>(r) * pitch + 2 * c;
            // The plain model clamps against the plane only when it renders, so the same clamp is
            // applied here. Otherwise a sample far outside that ends up at the same edge position
            // in both models would count as moved.
            const int64_t px = std::clamp<int64_t>(plain[i], 0, 64 * in_w - margin);
            const int64_t py = std::clamp<int64_t>(plain[i + 1], 0, 64 * in_h - margin);
            const bool same_pos = px == boxed[i] && py == boxed[i + 1];
            moved += !same_pos;
            for (int ch = 0; ch < nchan; ++ch) {
                // Samples are counted in pairs for chroma, so the byte index is scaled by nchan,
                // with U and V at the same sample point.
                const size_t b = static_cast<size_t>(r) * (pitch / 2) * nchan + c * nchan + ch;
                if (got[b] != want_plain[b]) {
                    ++differing;
                    // The box clamp is the only accepted reason for a difference; one at an
                    // unmoved position would point to some other disagreement between model and
                    // kernels.
                    EXPECT_FALSE(same_pos)
                        << "pixel " << r << "," << c << " differs at an unmoved position";
                }
            }
        }
    // These two keep the test from passing without showing anything. A moved sample alone is not
    // enough, as two nearby positions can still produce the same byte.
    EXPECT_GT(moved, 0);
    EXPECT_GT(differing, 0);
}

TEST(WarpModelVsKernels, CaseOneSampleBelowTheBoxStart) {
    // A horizontal collapse onto source column 5: every mesh x lies at
    // 64*4 + 96 (1.5 pixels past column 4) or one unit above, so the box of
    // each group starts at column 4. In the first cell (corners 352, 353,
    // 352, 352) the odd deltas make some luma samples fall one unit below
    // 352: the kernels clamp them to box pixel 1 at phase 0, the model takes
    // phase 63 one pixel earlier.
    std::mt19937 rng(42);
    const int W = 64, H = 32;
    auto src = source_plane(rng, 48, 96);
    for (int r = 0; r < src->g.rows(); ++r) {
        // At phase 63 of column 3 the taps (0, -1, -128, 1) fall on columns 3 to 6. With 255 in
        // column 4 and 0 in column 6 the sum is 32704 - 255 - 128*v, so a column 5 value of v
        // comes out as v + 2 before saturation, while the clamped kernels give v.
        src->g.at(r, 4) = 255;  // phase 63 of column 3 then differs visibly
        src->g.at(r, 6) = 0;    // from column 5 itself
    }
    Mesh m = identity_mesh(W, H);
    // Values of 353 and 354 in alternate columns stay just above the critical 352, so only the
    // first cell, set below, can touch it.
    for (int r = 0; r < m.height(); ++r)
        for (int c = 0; c < m.width(); ++c) m.at(r, c).x = 353 + c % 2;
    m.at(0, 0).x = m.at(1, 0).x = m.at(1, 1).x = 352;
    m.at(0, 1).x = 353;
    int pitch = 0;
    const std::vector<int32_t> s =
        model_samples(m, src->g.cols(), src->g.rows(), H, false, false, &pitch);
    // Counts x positions below 256, which is column 4 at phase 0: the mesh value 352 with the luma
    // offset of -96 applied.
    int below = 0;
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) below += s[static_cast<size_t>(r) * pitch + 2 * c] < 64 * 4;
    // Checks the set-up itself. If the grid rounding changed so that nothing fell below the box
    // start, the case would no longer be exercised.
    ASSERT_GT(below, 0);
    check_documented_case(*src, m, H, W, false);
}

TEST(WarpModelVsKernels, CaseTwoBoxWhollyBeyondTheRightEdge) {
    // Every point lies more than four pixels past the right edge: each
    // group's box is the plane's last 4 columns but positions count from a
    // reference beyond the plane, so the first sample of each group keeps
    // phase 48 (luma) where the model clamps to phase 63.
    std::mt19937 rng(43);
    // 256 pixels are 16 tile columns, that is two groups of eight, so the first sample of a group
    // occurs in the middle of the plane as well as at its left edge.
    const int W = 256, H = 32, SW = 96;
    auto src = source_plane(rng, 40, SW);
    auto src_c = source_plane(rng, 20, SW);
    // The first mesh x is 101.75 * 64 = 6512, so the first luma sample is at 6448 = 100*64 + 48,
    // and the first chroma sample at 3256 = 50*64 + 56. The vertical shift of 3 pixels keeps all
    // rows inside the 40-row source, so only the horizontal clamp is at work.
    Mesh m = make_mesh(W, H, [](double u, double v, double* x, double* y) {
        *x = u + SW + 5.75;
        *y = v + 3.0;
    });
    {
        SCOPED_TRACE("luma");
        check_documented_case(*src, m, H, W, false);
    }
    {
        SCOPED_TRACE("chroma");
        check_documented_case(*src_c, m, H / 2, W, true);
    }
}

TEST(WarpModelVsKernels, BoxAwareModelEqualsTheKernelsOnAnyMesh) {
    // Without avoiding anything: meshes that reach past every edge, with
    // partial last tile rows; the box-aware model matches the driver.
    std::mt19937 rng(44);
    for (int trial = 0; trial < 16; ++trial) {
        const Job job = {
            16 * corvanta_test::uniform_int(rng, 1, 20), 2 * corvanta_test::uniform_int(rng, 4, 60),
            4 * corvanta_test::uniform_int(rng, 2, 60), 2 * corvanta_test::uniform_int(rng, 4, 50)};
        std::string what;
        Mesh m = random_mesh(rng, job.out_w, job.out_h, job.src_w, job.src_h, &what);
        // Whole-pixel shifts of up to 40 pixels either way. They carry the mesh past the edges but
        // keep its fractional positions, and they are applied without avoid_documented_cases, so
        // both cases may occur.
        const int32_t dx = 64 * corvanta_test::uniform_int(rng, -40, 40),
                      dy = 64 * corvanta_test::uniform_int(rng, -40, 40);
        for (int r = 0; r < m.height(); ++r)
            for (int c = 0; c < m.width(); ++c) m.at(r, c) = {m.at(r, c).x + dx, m.at(r, c).y + dy};
        SCOPED_TRACE("trial " + std::to_string(trial) + " " + what);
        auto src = source_plane(rng, job.src_h, job.src_w);
        auto src_c = source_plane(rng, job.src_h / 2, job.src_w);
        for (int chroma = 0; chroma < 2; ++chroma) {
            Plane& s = chroma ? *src_c : *src;
            const int rows = chroma ? job.out_h / 2 : job.out_h;
            int pitch = 0;
            // The luma source height is passed for both planes, as the box is computed in mesh
            // pixels, while rows and s belong to the plane being rendered.
            const std::vector<int32_t> boxed =
                model_samples(m, s.g.cols(), job.src_h, rows, chroma != 0, true, &pitch);
            EXPECT_EQ(driver_plane(s, m, rows, job.out_w, chroma != 0),
                      render(s, boxed, pitch, rows, chroma != 0))
                << (chroma ? "chroma" : "luma");
        }
    }
}

}  // namespace
