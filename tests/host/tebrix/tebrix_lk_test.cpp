// Pyramidal Lucas-Kanade tracking: the caller's window, levels and
// criteria are used, tracked points get status 1, lost ones another value,
// an empty point list returns at once, and levels without any border are
// tracked without a read outside them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "tebrix.h"
#include "tebrix_lk_util.h"

namespace {

using namespace tebrix_test;

// The full-size pyramids halve evenly over up to three levels, 160 x 120, 80 x 60 and 40 x 30, so
// the rounded-down half sizes lose no row or column.
constexpr int kRows = 120, kCols = 160;

// Returns interleaved x, y pairs: 13 columns by 9 rows, so 117 points in 234 floats. The margin of
// more than 18 pixels keeps the default 9-pixel window inside the base image even after the shifts
// used here. The offsets 0.25 and -0.5 put the points between pixels and are exact in binary,
// which suits the exact comparisons further down.
std::vector<float> grid_points() {
    std::vector<float> p;
    for (int y = 20; y <= 100; y += 10)
        for (int x = 20; x <= 140; x += 10) {
            p.push_back(static_cast<float>(x) + 0.25f);
            p.push_back(static_cast<float>(y) - 0.5f);
        }
    return p;
}

TEST(TebrixLK, TracksAShiftedTextureWithStatusOne) {
    // The second image samples the texture at (x - dx, y - dy), so a feature moves by (+dx, +dy):
    // the first point (20.25, 19.5) must be found at (22.85, 18.1).
    const double dx = 2.6, dy = -1.4;
    for (int levels : {1, 3}) {
        SCOPED_TRACE(levels);
        Pyramid a = make_pyramid(kRows, kCols, levels, 0, 0);
        Pyramid b = make_pyramid(kRows, kCols, levels, dx, dy);
        const std::vector<float> in = grid_points();
        const int n = static_cast<int>(in.size() / 2);
        // The fill values -1 and 77 cannot pass the checks below, so an entry the tracker leaves
        // unwritten is noticed.
        std::vector<float> out(in.size(), -1.0f);
        std::vector<int32_t> status(static_cast<size_t>(n), 77);
        ASSERT_EQ(track(a, b, in.data(), nullptr, out.data(), status.data(), n), TEBRIX_SUCCESS);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(status[i], 1) << i;
            EXPECT_NEAR(out[2 * i], in[2 * i] + dx, 0.15) << i;
            EXPECT_NEAR(out[2 * i + 1], in[2 * i + 1] + dy, 0.15) << i;
        }
    }
}

// Every argument besides the zero count is unusable: null pointers, no window, no levels, criteria
// 99 and negative limits. Success therefore shows that the count is looked at before the rest. A
// negative count is different and is refused, as the bad-argument test shows.
TEST(TebrixLK, EmptyPointListReturnsAtOnce) {
    EXPECT_EQ(tbxTrackLKOpticalFlowu8_v3(nullptr, nullptr, 0, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, 0, 0, 0, 0, 99, -1, -1.0f, 1),
              TEBRIX_SUCCESS);
}

TEST(TebrixLK, PointsOutsideOrNotFiniteAreLost) {
    Pyramid a = make_pyramid(kRows, kCols, 3, 0, 0);
    Pyramid b = make_pyramid(kRows, kCols, 3, 1.0, 1.0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Five points: left of the image, a good one at (60, 60), a NaN x, an x of 1e30 that is finite
    // but far beyond any integer range, and one below the image. The good point sits among the bad
    // ones to show that a lost neighbour does not disturb it, and that the call as a whole still
    // succeeds.
    const std::vector<float> in = {-500.0f, 50.0f, 60.0f, 60.0f, nan, 10.0f, 1e30f, 5.0f,
                                   60.0f, 5000.0f};
    std::vector<float> out(in.size());
    std::vector<int32_t> status(5, 77);
    ASSERT_EQ(track(a, b, in.data(), nullptr, out.data(), status.data(), 5), TEBRIX_SUCCESS);
    EXPECT_EQ(status[0], 0);
    EXPECT_EQ(status[1], 1);
    EXPECT_EQ(status[2], 0);
    // Index 4 is the x of the third point; its NaN has to come through to the output and not turn
    // into an ordinary coordinate.
    EXPECT_TRUE(std::isnan(out[4]));
    EXPECT_EQ(status[3], 0);
    EXPECT_EQ(status[4], 0);
}

// The output may be the input array itself; the result is the same.
TEST(TebrixLK, InPlaceEqualsSeparateOutput) {
    Pyramid a = make_pyramid(kRows, kCols, 3, 0, 0);
    Pyramid b = make_pyramid(kRows, kCols, 3, -1.7, 0.9);
    std::vector<float> pts = grid_points();
    const int n = static_cast<int>(pts.size() / 2);
    std::vector<float> out(pts.size());
    std::vector<int32_t> s1(static_cast<size_t>(n)), s2(static_cast<size_t>(n));
    // The separate-output call must come first, because the next call overwrites pts with the
    // results. The comparison afterwards is exact, so a tracker that read a point after writing it
    // would show up here.
    ASSERT_EQ(track(a, b, pts.data(), nullptr, out.data(), s1.data(), n), TEBRIX_SUCCESS);
    ASSERT_EQ(track(a, b, pts.data(), nullptr, pts.data(), s2.data(), n), TEBRIX_SUCCESS);
    EXPECT_EQ(pts, out);
    EXPECT_EQ(s1, s2);
}

// With no iterations the result is where the search starts: the input
// points, or the estimates when the caller asks for them. This shows the
// criteria and the estimate flag reach the tracker.
TEST(TebrixLK, CriteriaAndInitialEstimateArePassedThrough) {
    Pyramid a = make_pyramid(kRows, kCols, 3, 0, 0);
    Pyramid b = make_pyramid(kRows, kCols, 3, 2.0, 2.0);
    const std::vector<float> in = grid_points();
    const int n = static_cast<int>(in.size() / 2);
    std::vector<float> est(in);
    // Moves (20.25, 19.5) to (21.5, 19.0). Both steps are exact in binary, so the estimates can be
    // compared without a tolerance. They also differ from the true shift of (2, 2), so the later
    // run with iterations has real work to do.
    for (size_t i = 0; i < est.size(); i += 2) {
        est[i] += 1.25f;
        est[i + 1] -= 0.5f;
    }
    std::vector<float> out(in.size());
    std::vector<int32_t> status(static_cast<size_t>(n));
    ASSERT_EQ(track(a, b, in.data(), nullptr, out.data(), status.data(), n, 9,
                    TEBRIX_TERM_CRITERIA_ITERATIONS, 0),
              TEBRIX_SUCCESS);
    EXPECT_EQ(out, in);
    ASSERT_EQ(track(a, b, in.data(), est.data(), out.data(), status.data(), n, 9,
                    TEBRIX_TERM_CRITERIA_ITERATIONS, 0, 0.0f, 1),
              TEBRIX_SUCCESS);
    EXPECT_EQ(out, est);
    // Starting from the estimates, ordinary iterations still converge.
    ASSERT_EQ(track(a, b, in.data(), est.data(), out.data(), status.data(), n, 9,
                    TEBRIX_TERM_CRITERIA_BOTH, 20, 0.0009f, 1),
              TEBRIX_SUCCESS);
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(status[i], 1);
        EXPECT_NEAR(out[2 * i], in[2 * i] + 2.0f, 0.15);
    }
}

TEST(TebrixLK, BadArgumentsAreRefusedWithoutWriting) {
    Pyramid a = make_pyramid(kRows, kCols, 3, 0, 0);
    Pyramid b = make_pyramid(kRows, kCols, 3, 0, 0);
    Pyramid small = make_pyramid(kRows, kCols - 10, 3, 0, 0);
    const std::vector<float> in = {50, 50, 60, 60};
    // All the refused calls share these two buffers, so one check of the fill values after the
    // table covers every case.
    std::vector<float> out(4, 5.0f);
    std::vector<int32_t> status(2, 77);
    // Sizes and stride come from the source pyramid alone; a destination of another size can only
    // be noticed through its level descriptors. A null destination pyramid also gives a null base
    // image.
    auto call = [&](const tbxPyramidLevel_v2* sp, const tbxPyramidLevel_v2* dp, int n, int win,
                    int levels, uint8_t crit, int iters, float eps) {
        return tbxTrackLKOpticalFlowu8_v3(sp[0].ptr, dp ? dp[0].ptr : nullptr, sp[0].width, sp[0].height,
                                          sp[0].stride, sp, dp, in.data(), nullptr, out.data(),
                                          status.data(), n, win, win, levels, crit, iters, eps, 0);
    };
    const tbxPyramidLevel_v2* A = a.desc.data();
    const tbxPyramidLevel_v2* B = b.desc.data();
    // Copies only the descriptors; the pixels stay owned by b, which must outlive them. Level 2
    // should be 40 wide, half of 80, and claims 10 instead.
    std::vector<tbxPyramidLevel_v2> not_half = b.desc;
    not_half[2].width = 10;
    struct Case {
        const char* name;
        tbxStatus st;
    };
    // The calls run while this table is being filled, before the loop looks at any status. Each
    // row spoils one aspect of an otherwise usable call.
    const Case cases[] = {
        {"negative count", call(A, B, -1, 9, 3, 2, 10, 0.01f)},
        {"window 2", call(A, B, 2, 2, 3, 2, 10, 0.01f)},
        {"no levels", call(A, B, 2, 9, 0, 2, 10, 0.01f)},
        {"criteria 3", call(A, B, 2, 9, 3, 3, 10, 0.01f)},
        {"negative iterations", call(A, B, 2, 9, 3, TEBRIX_TERM_CRITERIA_ITERATIONS, -1, 0.01f)},
        {"nan epsilon", call(A, B, 2, 9, 3, TEBRIX_TERM_CRITERIA_EPSILON, 10,
                             std::numeric_limits<float>::quiet_NaN())},
        {"sizes differ", call(A, small.desc.data(), 2, 9, 3, 2, 10, 0.01f)},
        {"level not half", call(A, not_half.data(), 2, 9, 3, 2, 10, 0.01f)},
        {"null pyramid", call(A, nullptr, 2, 9, 1, 2, 10, 0.01f)},
    };
    for (const Case& tc : cases) EXPECT_EQ(tc.st, TEBRIX_EBADPARAM) << tc.name;
    EXPECT_EQ(out, std::vector<float>(4, 5.0f));
    EXPECT_EQ(status, std::vector<int32_t>(2, 77));
    // An estimate is needed when asked for.
    EXPECT_EQ(tbxTrackLKOpticalFlowu8_v3(A[0].ptr, B[0].ptr, A[0].width, A[0].height, A[0].stride, A,
                                         B, in.data(), nullptr, out.data(), status.data(), 2, 9, 9, 3,
                                         2, 10, 0.01f, 1),
              TEBRIX_EBADPARAM);
}

}  // namespace
