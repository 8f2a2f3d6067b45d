// Histogram, perspective transform, Cholesky solver, colour conversion and
// the rectangle intersection of the vision library.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "tebrix.h"
#include "tebrix_test_util.h"

namespace {

using namespace tebrix_test;

// ---- histogram ------------------------------------------------------------------

TEST(TebrixHistogram, CountsExactlyTheRectangle) {
    std::mt19937 rng(41);
    for (int iter = 0; iter < 10; ++iter) {
        const int rows = corvanta_test::uniform_int(rng, 1, 60);
        const int cols = corvanta_test::uniform_int(rng, 1, 200);
        auto p = random_plane(rng, rows, cols);
        const int x = corvanta_test::uniform_int(rng, 0, cols - 1);
        const int y = corvanta_test::uniform_int(rng, 0, rows - 1);
        // The limits depend on the corner already drawn, so the rectangle is never empty and never
        // leaves the plane: with 200 columns and x = 150 the width is at most 50.
        const int w = corvanta_test::uniform_int(rng, 1, cols - x);
        const int h = corvanta_test::uniform_int(rng, 1, rows - y);
        SCOPED_TRACE(testing::Message() << "rect " << x << "," << y << " " << w << "x" << h);
        // An independent count, one bin per byte value, over the half-open ranges [y, y + h) and
        // [x, x + w).
        std::array<int32_t, 256> want{};
        for (int r = y; r < y + h; ++r)
            for (int c = x; c < x + w; ++c) ++want[p->at(r, c)];
        std::array<int32_t, 256> got;
        got.fill(-7);  // the counts replace what the array held
        ASSERT_EQ(tbxImageIntensityHistogram(p->data(), u32(p->stride()), x, y, u32(w), u32(h),
                                             got.data()),
                  TEBRIX_SUCCESS);
        EXPECT_EQ(got, want);
    }
}

// An empty rectangle is a success and a misplaced one is an error, but both must leave all 256
// bins at zero, so a caller that ignores the status does not read old counts.
TEST(TebrixHistogram, EmptyOrRefusedRectangleGivesZeros) {
    std::mt19937 rng(42);
    auto p = random_plane(rng, 10, 10);
    const uint32_t s = u32(p->stride());
    struct Case {
        const char* name;
        int32_t x, y;
        uint32_t w, h;
        tbxStatus want;
    };
    // In the stride case a row of s bytes starts at x = 1 and so ends one byte past the stride.
    // The limit tested is the stride, since the function is not told the image width.
    const Case cases[] = {
        {"zero width", 2, 2, 0, 5, TEBRIX_SUCCESS},
        {"zero height", 2, 2, 5, 0, TEBRIX_SUCCESS},
        {"negative x", -1, 0, 3, 3, TEBRIX_EBADPARAM},
        {"negative y", 0, -1, 3, 3, TEBRIX_EBADPARAM},
        {"past the stride", 1, 0, s, 1, TEBRIX_EBADPARAM},
    };
    for (const Case& tc : cases) {
        std::array<int32_t, 256> got;
        // A non-zero fill shows that the zeros are written by the call, also on the refused paths.
        got.fill(99);
        EXPECT_EQ(tbxImageIntensityHistogram(p->data(), s, tc.x, tc.y, tc.w, tc.h, got.data()), tc.want)
            << tc.name;
        for (int32_t v : got) ASSERT_EQ(v, 0) << tc.name;
    }
    EXPECT_EQ(tbxImageIntensityHistogram(p->data(), s, 0, 0, 1, 1, nullptr), TEBRIX_EBADPARAM);
}

// ---- perspective transform ------------------------------------------------------------

void project(const float* h, float x, float y, double* u, double* v) {
    // The matrix is row-major, and its last row gives the divisor: with h[6] = 0.001, h[7] = 0 and
    // h[8] = 1, a point at x = 1000 has w = 2 and both its coordinates are halved. Working in
    // double keeps the check's own rounding small. The points must keep w away from zero.
    const double w = static_cast<double>(h[6]) * x + static_cast<double>(h[7]) * y + h[8];
    *u = (static_cast<double>(h[0]) * x + static_cast<double>(h[1]) * y + h[2]) / w;
    *v = (static_cast<double>(h[3]) * x + static_cast<double>(h[4]) * y + h[5]) / w;
}

TEST(TebrixPerspective, MapsEachSourcePointOntoItsDestination) {
    std::mt19937 rng(43);
    std::uniform_real_distribution<float> jitter(-40.0f, 40.0f);
    for (int iter = 0; iter < 200; ++iter) {
        // A convex quadrilateral of frame-sized extent and a perturbed copy.
        const float base[8] = {100, 100, 1800, 120, 1790, 1000, 90, 980};
        float src[8], dst[8];
        for (int i = 0; i < 8; ++i) {
            // Source and destination draw their own jitter, so the two shapes differ by more than
            // a shift. At most 40 pixels per coordinate is small against sides of 880 pixels and
            // more, so no corners meet or line up.
            src[i] = base[i] + jitter(rng);
            dst[i] = base[i] + jitter(rng);
        }
        float h[9];
        ASSERT_EQ(tbxGetPerspectiveTransformf32(src, dst, h), TEBRIX_SUCCESS);
        // The matrix is only defined up to a scale; the function fixes that scale by making the
        // last element exactly 1.
        EXPECT_EQ(h[8], 1.0f);
        for (int i = 0; i < 4; ++i) {
            double u, v;
            project(h, src[2 * i], src[2 * i + 1], &u, &v);
            // Coordinates reach about 1840 and the matrix is held in single precision, so the
            // match is close but not exact.
            EXPECT_NEAR(u, dst[2 * i], 0.05);
            EXPECT_NEAR(v, dst[2 * i + 1], 0.05);
        }
    }
}

// Degenerate points never throw: the matrix is NaN (no solution) or finite.
TEST(TebrixPerspective, DegeneratePointsGiveNaNOrFiniteNeverAnError) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float good[8] = {0, 0, 10, 0, 10, 10, 0, 10};
    struct Case {
        const char* name;
        std::array<float, 8> src;
        // Set where no finite answer is acceptable. For two equal points or three on one line
        // either outcome is allowed, provided the matrix and the status agree.
        bool must_be_nan;
    };
    const Case cases[] = {
        {"all on one line", {0, 0, 1, 1, 2, 2, 3, 3}, true},
        {"all equal", {5, 5, 5, 5, 5, 5, 5, 5}, true},
        {"two equal", {0, 0, 0, 0, 10, 10, 0, 10}, false},
        {"three on one line", {0, 0, 5, 0, 10, 0, 0, 10}, false},
        {"nan input", {0, 0, nan, 0, 10, 10, 0, 10}, true},
        {"infinite input", {0, 0, 10, 0, std::numeric_limits<float>::infinity(), 10, 0, 10}, true},
    };
    for (const Case& tc : cases) {
        float h[9];
        const tbxStatus st = tbxGetPerspectiveTransformf32(tc.src.data(), good, h);
        // Both flags start true and are cleared by the first element that breaks them. A matrix
        // mixing NaN and finite values clears both and fails the check below.
        bool all_nan = true, all_finite = true;
        for (float v : h) {
            all_nan = all_nan && std::isnan(v);
            all_finite = all_finite && std::isfinite(v);
        }
        EXPECT_TRUE(all_nan || all_finite) << tc.name;
        if (tc.must_be_nan) {
            EXPECT_EQ(st, TEBRIX_EFAIL) << tc.name;
            EXPECT_TRUE(all_nan) << tc.name;
        }
        // Ties the status to the content in both directions: success means nine finite values, and
        // any other status means there are none to use.
        EXPECT_EQ(st == TEBRIX_SUCCESS, all_finite) << tc.name;
    }
    float h[9];
    // A null pointer is a caller error and has its own status, distinct from the failure reported
    // for degenerate points.
    EXPECT_EQ(tbxGetPerspectiveTransformf32(nullptr, good, h), TEBRIX_EBADPARAM);
}

// ---- Cholesky -----------------------------------------------------------------------------

// A random symmetric positive-definite 8 x 8 system with only the upper
// triangle filled, as the homography fit hands it over (its lower triangle
// holds NaN here to prove it is never read).
struct System {
    std::array<float, 64> a;      // upper triangle + NaN below
    std::array<double, 64> full;  // the symmetric matrix
    std::array<float, 8> b;
};

// Builds M^T M, which is symmetric and has no negative eigenvalue, then adds shift to the
// diagonal. Every eigenvalue is then at least about shift, so 0.5 keeps the system well clear of
// singular.
System random_spd(std::mt19937& rng, double shift) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    double m[8][8];
    for (auto& row : m)
        for (double& v : row) v = u(rng);
    System s;
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
            double v = 0;
            for (int k = 0; k < 8; ++k) v += m[k][i] * m[k][j];
            if (i == j) v += shift;
            s.full[i * 8 + j] = v;
        }
    }
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
            // Keep the matrix exactly symmetric in single precision.
            const float f = static_cast<float>(s.full[std::min(i, j) * 8 + std::max(i, j)]);
            // The rounded value goes back into the reference matrix, so the residual is measured
            // against the very numbers the solver received. Below the diagonal the source entry
            // belongs to an earlier row and is already rounded, so converting it again changes
            // nothing.
            s.full[i * 8 + j] = f;
            s.a[i * 8 + j] = j >= i ? f : std::numeric_limits<float>::quiet_NaN();
        }
        s.b[i] = static_cast<float>(u(rng) * 10.0);
    }
    return s;
}

TEST(TebrixCholesky, SolvesAPositiveDefiniteSystemFromTheUpperTriangle) {
    std::mt19937 rng(44);
    for (int iter = 0; iter < 50; ++iter) {
        System s = random_spd(rng, 0.5);
        const std::array<float, 64> a_before = s.a;
        float diag[8], x[8];
        ASSERT_NE(tbxSolveCholeskyf32(s.a.data(), s.b.data(), diag, 8, x), 0);
        // Checks the solution by multiplying it back, which needs no second solver. The tolerance
        // grows with the right-hand side: 0.001 for b = 0 and 0.01 for b = 9.
        for (int i = 0; i < 8; ++i) {
            double r = 0;
            for (int j = 0; j < 8; ++j) r += s.full[i * 8 + j] * x[j];
            EXPECT_NEAR(r, s.b[i], 1e-3 * (1.0 + std::fabs(s.b[i])));
            EXPECT_GT(diag[i], 0.0f);
        }
        // Compares bytes because the lower triangle holds NaN, which never equals itself; an
        // element-wise comparison would fail even on an untouched matrix.
        EXPECT_EQ(std::memcmp(a_before.data(), s.a.data(), sizeof(a_before)), 0);
    }
}

TEST(TebrixCholesky, RefusesSystemsWithoutASolution) {
    std::mt19937 rng(45);
    struct Case {
        const char* name;
        int row;        // diagonal entry to change
        float value;
    };
    const Case cases[] = {
        {"negative diagonal", 3, -1.0f},
        {"zero diagonal", 0, 0.0f},
        {"nan diagonal", 5, std::numeric_limits<float>::quiet_NaN()},
    };
    for (const Case& tc : cases) {
        System s = random_spd(rng, 0.5);
        // Entry row * 9 lies on the diagonal, for example 27 for row 3. A positive-definite matrix
        // has only positive diagonal entries, so each of these values rules out a factorisation.
        s.a[tc.row * 8 + tc.row] = tc.value;
        float diag[8], x[8];
        // The fill value shows that a refused system leaves the result array as it was.
        std::fill(std::begin(x), std::end(x), 42.0f);
        EXPECT_EQ(tbxSolveCholeskyf32(s.a.data(), s.b.data(), diag, 8, x), 0) << tc.name;
        for (float v : x) EXPECT_EQ(v, 42.0f) << tc.name;
    }
    // Rows 2 and 6 equal: singular, the solver reports no solution.
    System s = random_spd(rng, 0.5);
    float sing[64];
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) {
            // Index 6 is read as 2 for rows and columns alike, so the matrix stays symmetric while
            // two of its rows coincide. In exact arithmetic the pivot of row 6 cancels to zero.
            // The source is the full matrix, so no NaN gets in to cause the refusal instead.
            const int ii = i == 6 ? 2 : i, jj = j == 6 ? 2 : j;
            sing[i * 8 + j] = static_cast<float>(s.full[ii * 8 + jj]);
        }
    float diag[8], x[8];
    EXPECT_EQ(tbxSolveCholeskyf32(sing, s.b.data(), diag, 8, x), 0);
    // The all-zero system of points on one line in the homography fit.
    float zero[64] = {};
    EXPECT_EQ(tbxSolveCholeskyf32(zero, s.b.data(), diag, 8, x), 0);
    // This system is solvable, so the size of 0 alone causes the refusal. The return value 0
    // stands for bad arguments as well as for a missing solution.
    EXPECT_EQ(tbxSolveCholeskyf32(s.a.data(), s.b.data(), diag, 0, x), 0);
    EXPECT_EQ(tbxSolveCholeskyf32(nullptr, s.b.data(), diag, 8, x), 0);
}

// ---- colour -------------------------------------------------------------------------------

struct Nv12 {
    int w, h, ystride, cstride;
    std::vector<uint8_t> buf;
    // Luma rows come first, then half as many chroma rows with their own stride: 8 x 4 with
    // strides 16 and 24 takes 64 + 48 = 112 bytes. Strides are in bytes, and the height is
    // expected to be even.
    Nv12(int w_, int h_, int ys, int cs)
        : w(w_), h(h_), ystride(ys), cstride(cs),
          buf(static_cast<size_t>(ys) * h_ + static_cast<size_t>(cs) * (h_ / 2), 0) {}
    uint8_t& y(int r, int c) { return buf[static_cast<size_t>(r) * ystride + c]; }
    // The column counts bytes, not pairs, so U is at even and V at odd columns. With the strides
    // used below, uv(1, 3) is byte 64 + 24 + 3 = 91.
    uint8_t& uv(int r, int c) { return buf[static_cast<size_t>(ystride) * h + static_cast<size_t>(r) * cstride + c]; }
};

TEST(TebrixColor, Nv12ToRgbaFindsChromaAfterTheLumaRows) {
    // Both strides exceed the width and differ from each other. Chroma starts at 16 * 4 = 64 and
    // not at 8 * 4 = 32, so a converter that mixes up width, luma stride and chroma stride reads
    // the wrong bytes.
    Nv12 f(8, 4, 16, 24);
    // Left half grey, right half red (BT.601 video range), U at even bytes.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 8; ++c) f.y(r, c) = c < 4 ? 126 : 81;
    // One U, V pair serves a 2 x 2 block of pixels, hence two chroma rows for four luma rows. The
    // colour edge at column 4 falls between two pairs, so no pair is shared by grey and red.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 8; c += 2) {
            f.uv(r, c) = c < 4 ? 128 : 90;
            f.uv(r, c + 1) = c < 4 ? 128 : 240;
        }
    std::mt19937 rng(46);
    corvanta_test::PlaneShape s = shape_of(rng, 4, 8);
    // Rounds the random offset down to a multiple of 4, for example 7 to 4.
    s.offset &= ~size_t{3};
    GuardedPlane<uint32_t> out(s);
    // The plane counts its stride in 32-bit elements while the function takes bytes, hence the
    // factor 4.
    ASSERT_EQ(tbxColorYCrCb420PseudoPlanarToRGB8888u8(f.buf.data(), 8, 4, 16, 24, out.data(),
                                                      u32(out.stride() * 4)),
              TEBRIX_SUCCESS);
    EXPECT_TRUE(out.outside_intact());
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 8; ++c) {
            uint8_t px[4];
            // Copying the pixel out as bytes checks the order in memory, R, G, B, A, whatever the
            // byte order of the machine.
            std::memcpy(px, &out.at(r, c), 4);
            EXPECT_EQ(px[3], 255);
            if (c < 4) {
                EXPECT_EQ(px[0], px[1]);
                EXPECT_EQ(px[1], px[2]);
                // Video-range luma 126 becomes (126 - 16) * 255 / 219, about 128, and neutral
                // chroma leaves the three channels equal.
                EXPECT_NEAR(px[0], 128, 2);
            } else {
                EXPECT_GT(px[0], 240) << "red";
                EXPECT_LT(px[1], 15);
                EXPECT_LT(px[2], 15);
            }
        }
    }
}

TEST(TebrixColor, OddSizeOrShortStrideIsRefused) {
    Nv12 f(8, 4, 16, 24);
    // Large enough for the full 8 x 4 result of 32 pixels; each call below changes a single
    // argument of a valid set.
    uint32_t out[64];
    EXPECT_EQ(tbxColorYCrCb420PseudoPlanarToRGB8888u8(f.buf.data(), 7, 4, 16, 24, out, 32),
              TEBRIX_EBADPARAM);
    EXPECT_EQ(tbxColorYCrCb420PseudoPlanarToRGB8888u8(f.buf.data(), 8, 3, 16, 24, out, 32),
              TEBRIX_EBADPARAM);
    // A chroma row holds 8 bytes for 8 pixels, four U, V pairs, so a stride of 7 is one too short.
    EXPECT_EQ(tbxColorYCrCb420PseudoPlanarToRGB8888u8(f.buf.data(), 8, 4, 16, 7, out, 32),
              TEBRIX_EBADPARAM);
    // An output row needs 8 * 4 = 32 bytes; 30 would make neighbouring rows overlap.
    EXPECT_EQ(tbxColorYCrCb420PseudoPlanarToRGB8888u8(f.buf.data(), 8, 4, 16, 24, out, 30),
              TEBRIX_EBADPARAM);
}

// ---- rectangle intersection ------------------------------------------------------------------

TEST(TebrixRect, IntersectionAsTheDriverRelies) {
    struct Case {
        tbxRect a, b, want;
    };
    // The corner is the larger of the two origins and the size runs to the smaller of the two far
    // edges: in the second case 100 - 50 = 50 and 100 - 60 = 40. Touching rectangles come back
    // with all four fields zero, the corner included. Rectangles that lie apart do not: the far
    // edge 10 minus the corner 20 is -10, which as an unsigned width is 0xFFFFFFF6, so a test for
    // zero width does not detect them.
    const Case cases[] = {
        {{0, 0, 1920, 1080}, {10, 20, 100, 50}, {10, 20, 100, 50}},
        {{0, 0, 100, 100}, {50, 60, 100, 100}, {50, 60, 50, 40}},
        {{-10, -10, 30, 30}, {0, 0, 100, 100}, {0, 0, 20, 20}},
        // Touching edges: width exactly 0 gives the empty rectangle.
        {{0, 0, 10, 10}, {10, 0, 10, 10}, {0, 0, 0, 0}},
        {{0, 0, 10, 10}, {0, 10, 10, 10}, {0, 0, 0, 0}},
        // Apart: the unsigned difference wraps, left for the alignment.
        {{0, 0, 10, 10}, {20, 0, 10, 10}, {20, 0, 0xFFFFFFF6u, 10}},
    };
    for (const Case& tc : cases) {
        const tbxRect r = tc.a & tc.b;
        EXPECT_EQ(r.x, tc.want.x);
        EXPECT_EQ(r.y, tc.want.y);
        EXPECT_EQ(r.width, tc.want.width);
        EXPECT_EQ(r.height, tc.want.height);
    }
}

}  // namespace
