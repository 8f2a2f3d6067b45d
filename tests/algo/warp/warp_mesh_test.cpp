// Perspective mesh: the mesh against the double-precision closed form,
// exact identity and 1/64 translations, the caller's rounding mode (kept,
// and reaching only the folded matrix), refusals, saturation of non-finite
// points and the six front-end entries.
#include <gtest/gtest.h>

#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <algorithm>
#include <vector>

#include "array_wrapper.h"
#include "kelm_knobs.h"
#include "mesh_warp.h"
#include "mesh_warp_test.h"
#include "perspective_mesh.h"
#include "random_plane.h"
#include "warp_model.h"

namespace {

using corvanta_test::GuardedPlane;
using corvanta_test::PlaneShape;

struct Transform {
    const char* name;
    float h[9];
};

// Output-to-source transforms in the centre convention, for a frame of
// about 1920x1080 (the larger frames see stronger perspective).
const Transform kTransforms[] = {
    {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}},
    {"translation", {1, 0, 13.37f, 0, 1, -7.61f, 0, 0, 1}},
    {"rotation", {0.9961947f, -0.0871557f, 50.2f, 0.0871557f, 0.9961947f, -80.9f, 0, 0, 1}},
    {"zoom_in", {0.83f, 0, 160.5f, 0, 0.83f, 90.25f, 0, 0, 1}},
    {"zoom_out", {1.71f, 0, -700.0f, 0, 1.71f, -400.0f, 0, 0, 1}},
    {"shear", {1, 0.12f, -3.5f, -0.07f, 1, 11.0f, 0, 0, 1}},
    {"perspective", {1.02f, 0.013f, -12.0f, -0.011f, 0.985f, 9.5f, 2.1e-5f, -1.7e-5f, 1.003f}},
    {"strong_perspective", {0.95f, 0.04f, 20.0f, -0.03f, 1.05f, -15.0f, 1.2e-4f, 0.9e-4f, 0.97f}},
    {"scaled_matrix", {2.04f, 0.026f, -24.0f, -0.022f, 1.97f, 19.0f, 4.2e-5f, -3.4e-5f, 2.006f}},
};

struct Size {
    int width, height;
};

const Size kSizes[] = {{64, 48}, {80, 50}, {1920, 1080}, {4000, 3000}};

int grid_w_for(int width) {
    return 1 + width / 16;
}
int grid_h_for(int height) {
    return 1 + (height + 15) / 16;
}

// The closed form in double precision: round(64*scale*(P(u - 1/2,
// v - 1/2) + 1/2)) for use_frame_origin 0, round(64*scale*P(u, v))
// otherwise, ties to even.
void closed_form(const float* hf, double scale, int pitch_h, int pitch_v, int origin, int r, int c,
                 double* x, double* y) {
    double h[9];
    for (int i = 0; i < 9; ++i) h[i] = hf[i];
    const double o = origin == 0 ? 0.5 : 0.0;
    const double u = static_cast<double>(pitch_h) * c - o;
    const double v = static_cast<double>(pitch_v) * r - o;
    const double X = h[0] * u + h[1] * v + h[2];
    const double Y = h[3] * u + h[4] * v + h[5];
    const double Z = h[6] * u + h[7] * v + h[8];
    *x = 64.0 * scale * (X / Z + o);
    *y = 64.0 * scale * (Y / Z + o);
}

std::vector<int32_t> build(const float* h, float scale, int pitch, int gw, int gh, int origin,
                           int stride = 0, int* result = nullptr) {
    const int words = (stride != 0 ? stride : 2 * gw) * gh;
    std::vector<int32_t> mesh(static_cast<size_t>(words), INT32_C(0x5A5A5A5A));
    const int rc =
        constructMeshFromHomography(h, scale, pitch, gw, gh, mesh.data(), stride, origin);
    if (result != nullptr) *result = rc;
    return mesh;
}

// RAII for the thread's rounding mode.
class RoundingMode {
public:
    explicit RoundingMode(int mode) : saved_(std::fegetround()) { std::fesetround(mode); }
    ~RoundingMode() { std::fesetround(saved_); }

private:
    int saved_;
};

TEST(ConstructMesh, MatchesClosedFormWithinOneUnit) {
    for (const Transform& t : kTransforms) {
        for (const Size& s : kSizes) {
            for (int origin : {0, 1}) {
                for (float scale : {1.0f, 0.5f}) {
                    SCOPED_TRACE(std::string(t.name) + " " + std::to_string(s.width) + "x" +
                                 std::to_string(s.height) + " origin " + std::to_string(origin) +
                                 " scale " + std::to_string(scale));
                    const int gw = grid_w_for(s.width), gh = grid_h_for(s.height);
                    int rc = -2;
                    const std::vector<int32_t> mesh = build(t.h, scale, 16, gw, gh, origin, 0, &rc);
                    ASSERT_EQ(rc, 0);
                    int bad = 0;
                    for (int r = 0; r < gh; ++r) {
                        for (int c = 0; c < gw; ++c) {
                            double x, y;
                            closed_form(t.h, scale, 16, 16, origin, r, c, &x, &y);
                            const int32_t mx = mesh[static_cast<size_t>(r * 2 * gw + 2 * c)];
                            const int32_t my = mesh[static_cast<size_t>(r * 2 * gw + 2 * c + 1)];
                            if (std::fabs(mx - std::nearbyint(x)) > 1.0 ||
                                std::fabs(my - std::nearbyint(y)) > 1.0) {
                                if (bad++ < 3)
                                    ADD_FAILURE()
                                        << "point (" << r << ", " << c << ") = (" << mx << ", "
                                        << my << "), closed form (" << x << ", " << y << ")";
                            }
                        }
                    }
                    EXPECT_EQ(bad, 0);
                }
            }
        }
    }
}

TEST(ConstructMesh, PitchWordSelectsBothPitches) {
    // (grid_pitch, horizontal, vertical)
    const struct {
        int word, pitch_h, pitch_v;
    } cases[] = {
        {16, 16, 16},
        {16 | (8 << 12), 16, 8},
        {8 | (32 << 12), 8, 32},
        {24 | (40 << 12), 24, 40},
    };
    const Transform& t = kTransforms[6];
    for (const auto& cs : cases) {
        SCOPED_TRACE("pitch word " + std::to_string(cs.word));
        const int gw = 9, gh = 7;
        int rc = -2;
        const std::vector<int32_t> mesh = build(t.h, 1.0f, cs.word, gw, gh, 0, 0, &rc);
        ASSERT_EQ(rc, 0);
        for (int r = 0; r < gh; ++r)
            for (int c = 0; c < gw; ++c) {
                double x, y;
                closed_form(t.h, 1.0, cs.pitch_h, cs.pitch_v, 0, r, c, &x, &y);
                EXPECT_LE(
                    std::fabs(mesh[static_cast<size_t>(r * 2 * gw + 2 * c)] - std::nearbyint(x)),
                    1.0);
                EXPECT_LE(std::fabs(mesh[static_cast<size_t>(r * 2 * gw + 2 * c + 1)] -
                                    std::nearbyint(y)),
                          1.0);
            }
    }
}

TEST(ConstructMesh, IdentityAndSixtyFourthTranslationsAreExact) {
    // Translations in source pixels; the expected offsets in 1/64 pixel are
    // 64*t rounded to nearest-even (1/128 steps lie on the ties).
    const struct {
        double tx, ty;
    } shifts[] = {
        {0, 0},
        {1.0 / 64, 0},
        {0, -1.0 / 64},
        {5.0 / 64, -9.0 / 64},
        {-33.0 / 64, 17},
        {1.0 / 128, 0},
        {3.0 / 128, 0},
        {0, 1.0 / 128},
        {-1.0 / 128, -3.0 / 128},
        {-5.0 / 128, 7.0 / 128},
        {250.5, -120.25},
    };
    const Size sizes[] = {{64, 48}, {64, 50}, {80, 40}, {1920, 1080}};
    for (const auto& sh : shifts) {
        const float h[9] = {1, 0, static_cast<float>(sh.tx), 0, 1, static_cast<float>(sh.ty), 0,
                            0, 1};
        const double ex = std::nearbyint(64.0 * sh.tx), ey = std::nearbyint(64.0 * sh.ty);
        for (const Size& s : sizes) {
            SCOPED_TRACE("shift (" + std::to_string(sh.tx) + ", " + std::to_string(sh.ty) + ") " +
                         std::to_string(s.width) + "x" + std::to_string(s.height));
            const int gw = grid_w_for(s.width), gh = grid_h_for(s.height);
            int rc = -2;
            const std::vector<int32_t> mesh = build(h, 1.0f, 16, gw, gh, 0, 0, &rc);
            ASSERT_EQ(rc, 0);
            int bad = 0;
            for (int r = 0; r < gh; ++r)
                for (int c = 0; c < gw; ++c) {
                    const int32_t x = mesh[static_cast<size_t>(r * 2 * gw + 2 * c)];
                    const int32_t y = mesh[static_cast<size_t>(r * 2 * gw + 2 * c + 1)];
                    if (x != 1024 * c + ex || y != 1024 * r + ey) ++bad;
                }
            EXPECT_EQ(bad, 0);
        }
    }
}

TEST(ConstructMesh, CallersModeRestoredAndOnlyTheFoldFollowsIt) {
    const int modes[] = {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO, FE_TONEAREST};
    std::vector<Transform> transforms(std::begin(kTransforms), std::end(kTransforms));
    transforms.push_back({"tie", {1, 0, 1.0f / 128, 0, 1, -3.0f / 128, 0, 0, 1}});
    transforms.push_back({"tie_scaled", {1.1f, 0, 1.0f / 3, 0, 0.9f, 2.0f / 7, 0, 0, 1}});
    for (const Transform& t : transforms) {
        const int gw = grid_w_for(1920), gh = grid_h_for(1080);
        const std::vector<int32_t> nearest = build(t.h, 1.0f, 16, gw, gh, 0);
        for (int mode : modes) {
            SCOPED_TRACE(std::string(t.name) + " mode " + std::to_string(mode));
            std::vector<int32_t> mesh;
            int after = -1;
            {
                RoundingMode caller(mode);
                int rc = -2;
                mesh = build(t.h, 1.0f, 16, gw, gh, 0, 0, &rc);
                after = std::fegetround();
                EXPECT_EQ(rc, 0);
            }
            EXPECT_EQ(after, mode);
            // The caller's mode reaches only the folded matrix (last-bit
            // differences); the conversions always round to nearest.
            ASSERT_EQ(mesh.size(), nearest.size());
            for (size_t i = 0; i < mesh.size(); ++i)
                ASSERT_LE(std::abs(static_cast<long long>(mesh[i]) - nearest[i]), 1) << "word " << i;
        }
    }
}

TEST(ConstructMesh, FoldRunsInTheCallersModeConversionsToNearest) {
    // h2 = 1/128 + 2^-30: h2 + 0.5*h8 is inexact. Rounded to nearest or
    // down, the folded x offset is exactly 0.5, a tie that the conversion
    // rounds to the even 0; rounded up it is 0.5 + 2^-18, which gives 1.
    // Every other column lies at 1024*c + 0.5 (the excess is below the
    // float spacing there) and rounds to 1024*c in every mode.
    const float h[9] = {1, 0, 1.0f / 128 + 1.0f / (1 << 30), 0, 1, 0, 0, 0, 1};
    const struct {
        const char* name;
        int mode;
        int32_t column0_x;
    } cases[] = {
        {"nearest", FE_TONEAREST, 0},
        {"upward", FE_UPWARD, 1},
        {"downward", FE_DOWNWARD, 0},
        {"toward_zero", FE_TOWARDZERO, 0},
    };
    const int gw = grid_w_for(64), gh = grid_h_for(48);
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        std::vector<int32_t> mesh;
        int rc = -2;
        {
            RoundingMode caller(cs.mode);
            mesh = build(h, 1.0f, 16, gw, gh, 0, 0, &rc);
        }
        ASSERT_EQ(rc, 0);
        for (int r = 0; r < gh; ++r)
            for (int c = 0; c < gw; ++c) {
                const size_t i = static_cast<size_t>(r * 2 * gw + 2 * c);
                EXPECT_EQ(mesh[i], c == 0 ? cs.column0_x : 1024 * c) << "point (" << r << ", " << c << ")";
                EXPECT_EQ(mesh[i + 1], 1024 * r) << "point (" << r << ", " << c << ")";
            }
    }
}

TEST(ConstructMesh, RefusalsWriteNothingAndKeepTheMode) {
    const float h[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const struct {
        const char* what;
        int pitch, gw, gh, stride;
    } cases[] = {
        {"horizontal pitch 0", 8 << 12, 5, 4, 0},
        {"negative vertical pitch", 16 | static_cast<int>(0xFFFFF000u), 5, 4, 0},
        {"gridW 1", 16, 1, 4, 0},
        {"gridH 1", 16, 5, 1, 0},
        {"gridW 0", 16, 0, 4, 0},
        {"stride shorter than a row", 16, 5, 4, 9},
        {"negative stride", 16, 5, 4, -10},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        std::vector<int32_t> mesh(64, INT32_C(0x5A5A5A5A));
        RoundingMode caller(FE_DOWNWARD);
        EXPECT_EQ(
            constructMeshFromHomography(h, 1.0f, cs.pitch, cs.gw, cs.gh, mesh.data(), cs.stride, 0),
            -1);
        EXPECT_EQ(std::fegetround(), FE_DOWNWARD);
        for (int32_t v : mesh) ASSERT_EQ(v, INT32_C(0x5A5A5A5A));
    }
    EXPECT_EQ(constructMeshFromHomography(nullptr, 1.0f, 16, 5, 4, nullptr, 0, 0), -1);
}

TEST(ConstructMesh, StrideLeavesRowPaddingUntouched) {
    const Transform& t = kTransforms[6];
    const int gw = 7, gh = 5, stride = 2 * gw + 3;
    int rc = -2;
    const std::vector<int32_t> padded = build(t.h, 1.0f, 16, gw, gh, 0, stride, &rc);
    ASSERT_EQ(rc, 0);
    const std::vector<int32_t> dense = build(t.h, 1.0f, 16, gw, gh, 0);
    for (int r = 0; r < gh; ++r) {
        for (int w = 0; w < 2 * gw; ++w)
            EXPECT_EQ(padded[static_cast<size_t>(r * stride + w)],
                      dense[static_cast<size_t>(r * 2 * gw + w)]);
        for (int w = 2 * gw; w < stride; ++w)
            EXPECT_EQ(padded[static_cast<size_t>(r * stride + w)], INT32_C(0x5A5A5A5A));
    }
}

TEST(ConstructMesh, OddHeightRepeatsTheSecondLastRow) {
    // gridH 5 builds the pairs (0, 1), (2, 3), (3, 4); every row must still
    // hold its own closed-form values.
    const Transform& t = kTransforms[7];
    for (int gh : {2, 3, 5, 8}) {
        for (int gw : {2, 3, 6}) {
            SCOPED_TRACE("grid " + std::to_string(gw) + "x" + std::to_string(gh));
            int rc = -2;
            const std::vector<int32_t> mesh = build(t.h, 1.0f, 16, gw, gh, 0, 0, &rc);
            ASSERT_EQ(rc, 0);
            for (int r = 0; r < gh; ++r)
                for (int c = 0; c < gw; ++c) {
                    double x, y;
                    closed_form(t.h, 1.0, 16, 16, 0, r, c, &x, &y);
                    EXPECT_LE(std::fabs(mesh[static_cast<size_t>(r * 2 * gw + 2 * c)] -
                                        std::nearbyint(x)),
                              1.0);
                    EXPECT_LE(std::fabs(mesh[static_cast<size_t>(r * 2 * gw + 2 * c + 1)] -
                                        std::nearbyint(y)),
                              1.0);
                }
        }
    }
}

bool beyond_limit(int32_t v) {
    return static_cast<int64_t>(v) > MESH_WARP_COORD_LIMIT ||
           static_cast<int64_t>(v) < -static_cast<int64_t>(MESH_WARP_COORD_LIMIT);
}

TEST(ConstructMesh, NonFiniteAndHugePointsSaturateBeyondTheLimit) {
    const float inf = INFINITY;
    const Transform cases[] = {
        {"all zero", {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"zero w", {1, 0, 0, 0, 1, 0, 0, 0, 0}},
        {"tiny w", {1, 0, 0, 0, 1, 0, 0, 0, 1e-30f}},
        {"huge", {1e30f, 0, 0, 0, 1e30f, 0, 0, 0, 1}},
        {"infinite", {inf, 0, 0, 0, -inf, 0, 0, 0, 1}},
        {"nan", {NAN, 0, 0, 0, NAN, 0, 0, 0, 1}},
    };
    for (const Transform& t : cases) {
        SCOPED_TRACE(t.name);
        int rc = -2;
        const std::vector<int32_t> mesh = build(t.h, 1.0f, 16, 9, 6, 0, 0, &rc);
        ASSERT_EQ(rc, 0);
        for (size_t i = 0; i < mesh.size(); ++i) {
            EXPECT_TRUE(beyond_limit(mesh[i])) << "word " << i << " = " << mesh[i];
        }
    }
    // A horizon through the frame: the reciprocal recurrence is only
    // meaningful while w stays well away from 0, so only the points before
    // it are compared; every point is still written without undefined
    // behaviour (the sanitizer builds watch the conversions).
    const float h[9] = {1, 0, 0, 0, 1, 0, -1.0f / 600, 0, 1};
    const int gw = grid_w_for(1920), gh = grid_h_for(64);
    int rc = -2;
    const std::vector<int32_t> mesh = build(h, 1.0f, 16, gw, gh, 0, 0, &rc);
    ASSERT_EQ(rc, 0);
    for (int r = 0; r < gh; ++r)
        for (int c = 0; c < gw; ++c) {
            const double z = 1.0 - (16.0 * c - 0.5) / 600.0;
            if (z < 0.5) continue;
            double x, y;
            closed_form(h, 1.0, 16, 16, 0, r, c, &x, &y);
            EXPECT_LE(std::fabs(mesh[static_cast<size_t>(r * 2 * gw + 2 * c)] - std::nearbyint(x)),
                      1.0)
                << "column " << c;
        }
}

ArrayWrapper<float> transform_view(std::vector<float>& storage, int rows, int cols, int stride) {
    storage.assign(static_cast<size_t>(rows > 0 ? rows * stride : 1), 0.0f);
    return ArrayWrapper<float>(rows, cols, stride, storage.data());
}

TEST(GetPerspectiveMesh, ShapesAndRefusals) {
    // A 3x3 transform with a stride of 5 floats: the reader must honour it.
    std::vector<float> storage;
    ArrayWrapper<float> t = transform_view(storage, 3, 3, 5);
    const float id[9] = {1, 0, 0.25f, 0, 1, -0.5f, 0, 0, 1};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) t.at(i, j) = id[3 * i + j];
    for (int i = 0; i < 3; ++i) t.at(i, 3) = t.at(i, 4) = 777.0f;  // stride padding

    const struct {
        int w, h, gw, gh;
    } shapes[] = {{64, 48, 5, 4}, {64, 50, 5, 5}, {16, 1, 2, 2}, {1920, 1080, 121, 69}};
    for (const auto& s : shapes) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        ArrayWrapper<mesh_warp_grid_coords_t> grid;
        ASSERT_EQ(get_perspective_mesh(s.w, s.h, t, grid), 0);
        ASSERT_EQ(grid.width(), s.gw);
        ASSERT_EQ(grid.height(), s.gh);
        ASSERT_EQ(grid.stride(), s.gw);
        for (int r = 0; r < s.gh; ++r)
            for (int c = 0; c < s.gw; ++c) {
                EXPECT_EQ(grid.at(r, c).x, 1024 * c + 16);
                EXPECT_EQ(grid.at(r, c).y, 1024 * r - 32);
            }
    }

    const struct {
        const char* what;
        int w, h, rows, cols;
    } refused[] = {
        {"width 15", 15, 48, 3, 3},        {"height 0", 64, 0, 3, 3},
        {"negative width", -16, 48, 3, 3}, {"3x4 transform", 64, 48, 3, 4},
        {"2x3 transform", 64, 48, 2, 3},   {"empty transform", 64, 48, 0, 0},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        std::vector<float> st;
        ArrayWrapper<float> tv = transform_view(st, r.rows, r.cols, r.cols > 0 ? r.cols : 1);
        if (r.rows == 0) tv = ArrayWrapper<float>();
        ArrayWrapper<mesh_warp_grid_coords_t> grid(2, 2);
        EXPECT_EQ(get_perspective_mesh(r.w, r.h, tv, grid), -1);
        EXPECT_EQ(grid.array(), nullptr);
    }
}

// ---- the entries ---------------------------------------------------------

// A guarded plane and a borrowed view of it.
struct Plane {
    explicit Plane(const PlaneShape& s) : g(s) {}
    Plane(int rows, int cols, int stride, size_t offset)
        : g(PlaneShape{rows, cols, stride, offset}) {}
    ArrayWrapper<unsigned char> view() {
        return ArrayWrapper<unsigned char>(g.rows(), g.cols(), g.stride(), g.data());
    }
    GuardedPlane<uint8_t> g;
};

int aligned_stride(int w) {
    return (w + 127) / 128 * 128;
}

struct Frame {
    Frame(int w, int h, bool aligned, uint32_t seed)
        : luma(h, w, aligned ? aligned_stride(w) : w + 6, aligned ? 0 : 2),
          chroma(h / 2, w, aligned ? aligned_stride(w) : w + 10, aligned ? 0 : 4) {
        std::mt19937 rng(seed);
        luma.g.fill_random(rng);
        chroma.g.fill_random(rng);
    }
    Plane luma, chroma;
};

std::vector<uint8_t> bytes_of(Plane& p) {
    std::vector<uint8_t> out;
    for (int r = 0; r < p.g.rows(); ++r) out.insert(out.end(), p.g.row(r), p.g.row(r) + p.g.cols());
    return out;
}

bool untouched(Plane& p) {
    for (int r = 0; r < p.g.rows(); ++r)
        for (int c = 0; c < p.g.cols(); ++c)
            if (p.g.at(r, c) != corvanta_test::kPoison) return false;
    return p.g.outside_intact();
}

enum class Entry { frame, luma, chroma, frame_ref, luma_ref, chroma_ref };

const char* entry_name(Entry e) {
    switch (e) {
        case Entry::frame:
            return "mesh_perspective_warp";
        case Entry::luma:
            return "mesh_perspective_warp_luma";
        case Entry::chroma:
            return "mesh_perspective_warp_chroma";
        case Entry::frame_ref:
            return "mesh_perspective_warp_ref";
        case Entry::luma_ref:
            return "mesh_perspective_warp_luma_ref";
        case Entry::chroma_ref:
            return "mesh_perspective_warp_chroma_ref";
    }
    return "?";
}

int call_entry(Entry e, Frame& src, ArrayWrapper<float> t, Frame& dst) {
    switch (e) {
        case Entry::frame:
            return mesh_perspective_warp(src.luma.view(), src.chroma.view(), t, dst.luma.view(),
                                         dst.chroma.view(), nullptr, 0);
        case Entry::luma:
            return mesh_perspective_warp_luma(src.luma.view(), t, dst.luma.view(), nullptr, 0);
        case Entry::chroma:
            return mesh_perspective_warp_chroma(src.chroma.view(), t, dst.chroma.view(), nullptr,
                                                0);
        case Entry::frame_ref:
            return mesh_perspective_warp_ref(src.luma.view(), src.chroma.view(), t, dst.luma.view(),
                                             dst.chroma.view());
        case Entry::luma_ref:
            return mesh_perspective_warp_luma_ref(src.luma.view(), t, dst.luma.view());
        case Entry::chroma_ref:
            return mesh_perspective_warp_chroma_ref(src.chroma.view(), t, dst.chroma.view());
    }
    return -99;
}

const Entry kEntries[] = {Entry::frame,     Entry::luma,     Entry::chroma,
                          Entry::frame_ref, Entry::luma_ref, Entry::chroma_ref};

TEST(PerspectiveEntries, TransformNot3x3GivesOneAndNoWarp) {
    const struct { int rows, cols; } shapes[] = {{3, 4}, {2, 3}, {4, 3}, {1, 9}, {0, 0}};
    for (Entry e : kEntries) {
        for (const auto& s : shapes) {
            SCOPED_TRACE(std::string(entry_name(e)) + " " + std::to_string(s.rows) + "x" +
                         std::to_string(s.cols));
            Frame src(64, 48, false, 1);
            Frame dst(64, 48, true, 2);
            dst.luma.g.range().poison();
            dst.chroma.g.range().poison();
            std::vector<float> st(16, 0.0f);
            ArrayWrapper<float> t = s.rows > 0
                                        ? ArrayWrapper<float>(s.rows, s.cols, s.cols, st.data())
                                        : ArrayWrapper<float>();
            EXPECT_EQ(call_entry(e, src, t, dst), MESH_WARP_INVALID_ARGS);
            EXPECT_TRUE(untouched(dst.luma));
            EXPECT_TRUE(untouched(dst.chroma));
        }
    }
}

TEST(PerspectiveEntries, MeshRefusedGivesOne) {
    // An output narrower than 16 bytes has a mesh of one column.
    for (Entry e : kEntries) {
        SCOPED_TRACE(entry_name(e));
        Frame src(64, 48, false, 3);
        Frame dst(8, 48, true, 4);
        dst.luma.g.range().poison();
        dst.chroma.g.range().poison();
        std::vector<float> st = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        EXPECT_EQ(call_entry(e, src, ArrayWrapper<float>(3, 3, 3, st.data()), dst),
                  MESH_WARP_INVALID_ARGS);
        EXPECT_TRUE(untouched(dst.luma));
        EXPECT_TRUE(untouched(dst.chroma));
    }
}

// True when no tile group can make the kernels and the reference model
// part ways (see warp_model.h): no mesh point 1.5 pixels past a positive
// multiple-of-4 column or positive even row, and no group whose box lies
// wholly beyond the right or bottom edge of the source. Groups: tile rows
// in pairs from 0, a partial last tile row on its own, eight tile columns.
bool avoids_documented_cases(const ArrayWrapper<mesh_warp_grid_coords_t>& grid, int out_w,
                             int out_h, int src_w, int src_h) {
    for (int r = 0; r < grid.height(); ++r)
        for (int c = 0; c < grid.width(); ++c) {
            const int64_t x = grid.at(r, c).x, y = grid.at(r, c).y;
            if (x >= 352 && (x - 96) % 256 == 0) return false;
            if (y >= 224 && (y - 96) % 128 == 0) return false;
        }
    const int tiles_x = out_w / 16, full = out_h / 16;
    std::vector<std::pair<int, int>> rows;
    for (int t = 0; t < full; t += 2) rows.push_back({t, std::min(2, full - t)});
    if (out_h % 16 != 0) rows.push_back({full, 1});
    for (const auto& gr : rows)
        for (int gx = 0; gx < tiles_x; gx += 8) {
            int64_t minx = INT64_MAX, miny = INT64_MAX;
            for (int r = gr.first; r <= gr.first + gr.second; ++r)
                for (int c = gx; c <= std::min(gx + 8, tiles_x); ++c) {
                    minx = std::min<int64_t>(minx, grid.at(r, c).x);
                    miny = std::min<int64_t>(miny, grid.at(r, c).y);
                }
            if (4 * ((minx - 96) >> 8) > src_w || 2 * ((miny - 96) >> 7) > src_h) return false;
        }
    return true;
}

// Forces the driver's worker count until the end of the scope.
class ForcedWorkers {
public:
    ForcedWorkers() : units_(4) {}
    void set(int n) { mesh_warp_test_force_num_threads(n); }
    ~ForcedWorkers() { mesh_warp_test_reset_num_threads(); }

private:
    corvanta_test::ScopedYpxUnits units_;
};

TEST(PerspectiveEntries, DriverEntriesMatchTheReferenceEntries) {
    ForcedWorkers forced;
    const Transform& t = kTransforms[6];
    std::vector<float> st(t.h, t.h + 9);
    ArrayWrapper<float> tv(3, 3, 3, st.data());
    const Size sizes[] = {{320, 184}, {336, 250}};
    for (const Size& s : sizes) {
        // Nudge the translation until no mesh point sits on a documented
        // case (those are shown in the model's own tests).
        ArrayWrapper<mesh_warp_grid_coords_t> grid;
        bool avoided = false;
        for (int k = 0; k < 2000 && !avoided; ++k) {
            st[2] = t.h[2] + 0.013f * static_cast<float>(k);
            st[5] = t.h[5] + 0.0071f * static_cast<float>(k);
            ASSERT_EQ(get_perspective_mesh(s.width, s.height, tv, grid), 0);
            avoided = avoids_documented_cases(grid, s.width, s.height, s.width, s.height);
        }
        ASSERT_TRUE(avoided);
        for (int workers : {1, 2, 4}) {
            SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + " workers " +
                         std::to_string(workers));
            forced.set(workers);
            Frame src(s.width, s.height, false, 5);
            const std::pair<Entry, Entry> pairs[] = {{Entry::frame, Entry::frame_ref},
                                                     {Entry::luma, Entry::luma_ref},
                                                     {Entry::chroma, Entry::chroma_ref}};
            for (const auto& pr : pairs) {
                SCOPED_TRACE(entry_name(pr.first));
                Frame a(s.width, s.height, true, 6), b(s.width, s.height, true, 6);
                EXPECT_EQ(call_entry(pr.first, src, tv, a), MESH_WARP_OK);
                EXPECT_EQ(call_entry(pr.second, src, tv, b), MESH_WARP_OK);
                EXPECT_EQ(bytes_of(a.luma), bytes_of(b.luma));
                EXPECT_EQ(bytes_of(a.chroma), bytes_of(b.chroma));
                EXPECT_TRUE(a.luma.g.outside_intact() && a.chroma.g.outside_intact());
                EXPECT_TRUE(b.luma.g.outside_intact() && b.chroma.g.outside_intact());
            }
        }
    }
}

TEST(PerspectiveEntries, ReferenceEntriesWarpThroughTheirMesh) {
    // The chroma entry builds its mesh for twice the chroma rows: the same
    // mesh as the luma plane of the frame.
    const Transform& t = kTransforms[7];
    std::vector<float> st(t.h, t.h + 9);
    ArrayWrapper<float> tv(3, 3, 3, st.data());
    const int w = 96, h = 70;
    Frame src(w, h, false, 7);
    ArrayWrapper<mesh_warp_grid_coords_t> grid;
    ASSERT_EQ(get_perspective_mesh(w, h, tv, grid), 0);
    Frame a(w, h, false, 8), b(w, h, false, 8);
    ASSERT_EQ(mesh_perspective_warp_luma_ref(src.luma.view(), tv, a.luma.view()), 0);
    ASSERT_EQ(mesh_perspective_warp_chroma_ref(src.chroma.view(), tv, a.chroma.view()), 0);
    ASSERT_EQ(
        mesh_warp_ref(src.luma.view(), src.chroma.view(), grid, b.luma.view(), b.chroma.view()), 0);
    EXPECT_EQ(bytes_of(a.luma), bytes_of(b.luma));
    EXPECT_EQ(bytes_of(a.chroma), bytes_of(b.chroma));
}

TEST(PerspectiveEntries, DegenerateTransformIsLargeMotion) {
    // Every point of an all-zero transform is non-finite: the driver refuses
    // each tile group; the reference model just clamps, without undefined
    // behaviour.
    corvanta_test::ScopedYpxUnits units(4);
    std::vector<float> st(9, 0.0f);
    ArrayWrapper<float> tv(3, 3, 3, st.data());
    Frame src(64, 48, false, 9);
    Frame dst(64, 48, true, 10);
    EXPECT_EQ(mesh_perspective_warp(src.luma.view(), src.chroma.view(), tv, dst.luma.view(),
                                    dst.chroma.view(), nullptr, 0),
              MESH_WARP_LARGE_MOTION);
    EXPECT_EQ(mesh_perspective_warp_ref(src.luma.view(), src.chroma.view(), tv, dst.luma.view(),
                                        dst.chroma.view()),
              MESH_WARP_OK);
    EXPECT_TRUE(dst.luma.g.outside_intact() && dst.chroma.g.outside_intact());
}

}  // namespace
