// Tests of the geometry and mask helpers: display region, homography
// inversion and mapping, small matrices, ROI masks, crop and pad, polar
// form and rotation matrices.
#include "geometry_utils.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kelm_knobs.h"
#include "kelm_test.h"
#include "random_plane.h"

namespace {

using Mat = ArrayWrapper<float>;

// A new 1 x 9 homography holding h0 .. h8.
Mat homography(std::initializer_list<float> h) {
    // One row with stride 9, so at(k) with a single index reaches element k in row-major order.
    // The loop follows the list and not the matrix, so callers must pass exactly nine values.
    Mat m(1, 9, 9);
    int k = 0;
    for (float v : h) m.at(k++) = v;
    return m;
}


// A new n x n matrix (1 x n*n) from row-major values.
Mat square(int n, std::initializer_list<float> v) {
    // Callers must pass n * n values; the loop does not check the count against n.
    Mat m(1, n * n, n * n);
    int k = 0;
    for (float x : v) m.at(k++) = x;
    return m;
}

bool rect_eq(const tbxRect& a, const tbxRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

std::string rect_str(const tbxRect& r) {
    return "{" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) +
           ", " + std::to_string(r.height) + "}";
}

// Each test starts with cleared ypx counters and must end with no hold left on this thread and no
// wrong unlock. This applies to every helper called in the test, including on its refusal paths.
// The two checks are non-fatal, so the final reset runs even when one fails.
class GeometryTest : public ::testing::Test {
protected:
    void SetUp() override { kelm_test_ypx_reset(); }
    void TearDown() override {
        EXPECT_EQ(kelm_test_ypx_held_by_me(), 0);
        EXPECT_EQ(kelm_test_ypx_bad_unlocks(), 0);
        kelm_test_ypx_reset();
    }
};

// ---- display region ----------------------------------------------------------

struct RegionCase {
    const char* name;
    uint32_t w, h;
    // Row-major h0 to h8. The test copies nine elements without checking the size, so a row must
    // supply all nine.
    std::vector<float> transform;
    tbxRect expected;
};

TEST_F(GeometryTest, ActiveFrameRegionTable) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const tbxRect empty = {0, 0, 0, 0};
    // The frame's corners are its outermost pixels, so width is xmax - xmin and the identity on
    // 1920 x 1080 gives 1919 x 1079. Lower bounds round up and upper bounds round down: a shift of
    // 3.25 down gives y = 4 and height 1079 - 4 = 1075. With h8 = 2, 1919 / 2 = 959.5 becomes 959.
    // In the mirrored case the left corners land at 1919 and the right ones at 0, so the bounds
    // cross and the width is 0.
    const std::vector<RegionCase> cases = {
        {"identity", 1920, 1080, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 1919, 1079}},
        {"identity small", 7, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 6, 2}},
        // Right by 10.5: xmin = ceil(10.5) = 11, the right corners at
        // 1929.5 clamp to 1919.
        {"shift right 10.5", 1920, 1080, {1, 0, 10.5f, 0, 1, 0, 0, 0, 1}, {11, 0, 1908, 1079}},
        // Left by 10.5: xmax = floor(1908.5).
        {"shift left 10.5", 1920, 1080, {1, 0, -10.5f, 0, 1, 0, 0, 0, 1}, {0, 0, 1908, 1079}},
        {"shift down 3.25", 1920, 1080, {1, 0, 0, 0, 1, 3.25f, 0, 0, 1}, {0, 4, 1919, 1075}},
        // h8 2 halves every coordinate: the region is the top-left quarter.
        {"scaled by h8", 1920, 1080, {1, 0, 0, 0, 1, 0, 0, 0, 2}, {0, 0, 959, 539}},
        // No overlap: the bounds cross and are clamped, never negative.
        {"far right", 1920, 1080, {1, 0, 5000, 0, 1, 0, 0, 0, 1}, {1919, 0, 0, 1079}},
        {"far left", 1920, 1080, {1, 0, -5000, 0, 1, 0, 0, 0, 1}, {0, 0, 0, 1079}},
        {"far down", 1920, 1080, {1, 0, 0, 0, 1, 3000, 0, 0, 1}, {0, 1079, 1919, 0}},
        {"mirrored", 1920, 1080, {-1, 0, 1919, 0, 1, 0, 0, 0, 1}, {1919, 0, 0, 1079}},
        // Corners far beyond an int: clamped in floating point first.
        {"corners at 1e20", 1920, 1080, {1, 0, 1e20f, 0, 1, -1e20f, 0, 0, 1}, {1919, 0, 0, 0}},
        {"huge scale", 1920, 1080, {1e30f, 0, 0, 0, 1e30f, 0, 0, 0, 1}, {0, 0, 1919, 1079}},
        // Corners behind the projection or not finite: no region.
        {"w negative everywhere", 1920, 1080, {1, 0, 0, 0, 1, 0, 0, 0, -1}, empty},
        // -I maps every corner onto itself through w = -1: only the w test
        // keeps it from the whole frame.
        {"minus identity", 1920, 1080, {-1, 0, 0, 0, -1, 0, 0, 0, -1}, empty},
        {"w negative at one corner", 1920, 1080, {1, 0, 0, 0, 1, 0, -0.001f, 0, 1}, empty},
        {"w zero at the origin", 1920, 1080, {1, 0, 0, 0, 1, 0, 0.001f, 0, 0}, empty},
        {"NaN element", 1920, 1080, {1, 0, nan, 0, 1, 0, 0, 0, 1}, empty},
        {"infinite element", 1920, 1080, {inf, 0, 0, 0, 1, 0, 0, 0, 1}, empty},
        {"overflowing corner", 1920, 1080, {3e38f, 0, 0, 0, 1, 0, 0, 0, 1}, empty},
        {"zero width frame", 0, 1080, {1, 0, 0, 0, 1, 0, 0, 0, 1}, empty},
        {"zero height frame", 1920, 0, {1, 0, 0, 0, 1, 0, 0, 0, 1}, empty},
    };
    for (const RegionCase& c : cases) {
        SCOPED_TRACE(c.name);
        Mat t(1, 9, 9);
        // Copied into a 1 x 9 wrapper because the function takes that type.
        for (int k = 0; k < 9; ++k) t.at(k) = c.transform[k];
        const tbxSize size = {c.w, c.h};
        const tbxRect r = find_active_frame_region(size, t);
        EXPECT_TRUE(rect_eq(r, c.expected)) << rect_str(r) << " expected " << rect_str(c.expected);
        // Whatever the transform, the region lies within the frame.
        if (r.width != 0 || r.height != 0) {
            EXPECT_GE(r.x, 0);
            EXPECT_GE(r.y, 0);
            // The sum is formed in 64 bits so that a wrongly huge width cannot wrap to a small
            // number and pass. Empty regions are skipped above, where a frame width of 0 would
            // make c.w - 1u wrap.
            EXPECT_LE(static_cast<uint64_t>(r.x) + r.width, c.w - 1u);
            EXPECT_LE(static_cast<uint64_t>(r.y) + r.height, c.h - 1u);
        }
    }
}

TEST_F(GeometryTest, ActiveFrameRegionOfAShortTransformIsEmpty) {
    // Four elements cannot hold a homography, so the result must be the empty region. The
    // default-constructed wrapper below is refused in the same way.
    const Mat t(1, 4, 4);
    const tbxSize size = {64, 32};
    EXPECT_TRUE(rect_eq(find_active_frame_region(size, t), tbxRect{0, 0, 0, 0}));
    EXPECT_TRUE(rect_eq(find_active_frame_region(size, Mat()), tbxRect{0, 0, 0, 0}));
}

TEST_F(GeometryTest, WarpedCornersInOrder) {
    const tbxSize size = {100, 50};
    // The source corners are (0,0), (99,0), (99,49) and (0,49), in that order. With x' = 2x + 1
    // and y' = y - 3 the third becomes (199, 46). Unlike the active region, the corners are not
    // clamped, so y = -3 stays negative.
    const std::vector<f32Point2D> c =
        find_active_frame_region_warped(size, homography({2, 0, 1, 0, 1, -3, 0, 0, 1}));
    ASSERT_EQ(c.size(), 4u);
    const float ex[4] = {1, 199, 199, 1};
    const float ey[4] = {-3, -3, 46, 46};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(c[i].x, ex[i]) << i;
        EXPECT_EQ(c[i].y, ey[i]) << i;
    }
}

TEST_F(GeometryTest, PerspectiveMapping) {
    // A projective homography: w = 1 + x / 4.
    const Mat h = homography({2, 1, 1, 0, 3, 2, 0.25f, 0, 1});
    // For (4, 2), w = 1 + 4/4 = 2, so x = (8 + 2 + 1) / 2 = 5.5 and y = (6 + 2) / 2 = 4. For (-2,
    // 6), w = 0.5, so the division enlarges the result to (6, 40).
    const std::vector<f32Point2D> in = {{0, 0}, {4, 0}, {4, 2}, {-2, 6}};
    std::vector<f32Point2D> out;  // grown to the input's size
    apply_perspective_transform(in, out, h);
    ASSERT_EQ(out.size(), in.size());
    const float ex[4] = {1, 4.5f, 5.5f, 6};
    const float ey[4] = {2, 1, 4, 40};
    for (size_t i = 0; i < in.size(); ++i) {
        EXPECT_FLOAT_EQ(out[i].x, ex[i]) << i;
        EXPECT_FLOAT_EQ(out[i].y, ey[i]) << i;
    }
    // In place, and a longer output keeps its extra points.
    std::vector<f32Point2D> pts = in;
    // Input and output are the same vector here, so each point has to be read before its result is
    // stored over it.
    apply_perspective_transform(pts, pts, h);
    for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(pts[i].x, out[i].x);
    std::vector<f32Point2D> longer(6, f32Point2D{-7, -7});
    // Four input points go into six slots: the first four are overwritten, and slots 4 and 5 keep
    // the marker -7.
    apply_perspective_transform(in, longer, h);
    EXPECT_EQ(longer[3].y, out[3].y);
    EXPECT_EQ(longer[5].x, -7.0f);
    // A transform of fewer than nine elements writes nothing.
    std::vector<f32Point2D> untouched(4, f32Point2D{-7, -7});
    // The output already has the right size, so a write would show in the marker values.
    apply_perspective_transform(in, untouched, Mat(1, 8, 8));
    EXPECT_EQ(untouched[0].x, -7.0f);
}

// ---- inversion -----------------------------------------------------------------

// The product of two 3 x 3 row-major matrices held as linear elements.
std::vector<double> mul3(const Mat& a, const Mat& b) {
    // Products and sums are formed in double, so the rounding of this check stays far below the
    // error of the float inverse it measures.
    std::vector<double> p(9, 0.0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) p[i * 3 + j] += double(a.at(i * 3 + k)) * b.at(k * 3 + j);
    return p;
}

TEST_F(GeometryTest, InvertTransformOfRandomHomographies) {
    // The seed is fixed, so a failing case number can be reproduced by running the test again.
    std::mt19937 rng(1234);
    // The ranges keep every matrix well away from singular: the diagonal lies within 0.8 to 1.2
    // and the other linear terms within 0.2 of zero, so the determinant stays far above the 1e-5
    // limit. Widening them could make the status check fail for a correct refusal.
    std::uniform_real_distribution<float> small(-0.2f, 0.2f), shift(-40.0f, 40.0f),
        persp(-1e-4f, 1e-4f);
    for (int t = 0; t < 200; ++t) {
        SCOPED_TRACE(t);
        // A braced list is evaluated from left to right, so the random draws go to the elements in
        // a fixed order.
        const Mat h = homography({1 + small(rng), small(rng), shift(rng), small(rng), 1 + small(rng),
                                  shift(rng), persp(rng), persp(rng), 1 + small(rng)});
        // -1 is neither of the two expected results, so it shows whether the function wrote the
        // status at all.
        int status = -1;
        const Mat inv = invert_transform(h, &status);
        ASSERT_EQ(status, 0);
        ASSERT_EQ(inv.rows(), 1);
        ASSERT_EQ(inv.cols(), 9);
        ASSERT_EQ(inv.stride(), 9);
        EXPECT_NEAR(inv.at(8), 1.0f, 1e-6f);
        // h * inv is the identity up to the projective scale h8'.
        const std::vector<double> p = mul3(h, inv);
        const double s = p[8];
        // k % 4 == 0 picks elements 0, 4 and 8, the diagonal. Dividing by s removes the common
        // factor that comes from scaling the inverse to a last element of 1.
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(p[k] / s, k % 4 == 0 ? 1.0 : 0.0, 2e-4) << k;
    }
}

TEST_F(GeometryTest, InvertTransformNormalisesElement8) {
    // diag(1, 1, 2): the inverse diag(1, 1, 0.5) scaled to diag(2, 2, 1).
    int status = -1;
    const Mat inv = invert_transform(homography({1, 0, 0, 0, 1, 0, 0, 0, 2}), &status);
    EXPECT_EQ(status, 0);
    const float ex[9] = {2, 0, 0, 0, 2, 0, 0, 0, 1};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(inv.at(k), ex[k]) << k;
    // The status is optional.
    const Mat again = invert_transform(homography({1, 0, 0, 0, 1, 0, 0, 0, 2}));
    // Calling without a status pointer must give the same normalised matrix.
    EXPECT_EQ(again.at(0), 2.0f);
}

TEST_F(GeometryTest, InvertTransformRefusalsGiveTheIdentity) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        Mat h;
    };
    // In "singular" the second row is twice the first, so the determinant is 0. In "inverse
    // element 8 zero" the cofactor for that element is 1 * 1 - 1 * 1 = 0, so the inverse exists
    // but cannot be divided by its last element. The last two have fewer than nine elements.
    const std::vector<Case> cases = {
        // det 0.000009: below 1e-5.
        {"near singular", homography({0.000009f, 0, 0, 0, 1, 0, 0, 0, 1})},
        {"singular", homography({1, 2, 3, 2, 4, 6, 0, 0, 1})},
        {"zero", homography({0, 0, 0, 0, 0, 0, 0, 0, 0})},
        // det 1, but the inverse's element 8 is 0: no finite scale.
        {"inverse element 8 zero", homography({1, 1, 0, 1, 1, 1, 1, 0, 0})},
        {"NaN element", homography({1, 0, nan, 0, 1, 0, 0, 0, 1})},
        {"short transform", Mat(1, 5, 5)},
        {"empty transform", Mat()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int status = -1;
        const Mat inv = invert_transform(c.h, &status);
        EXPECT_EQ(status, 1);
        ASSERT_EQ(inv.cols(), 9);
        // Even for an empty input the result is a full 1 x 9 identity, so a caller that ignores
        // the status still gets a usable mapping that moves nothing.
        for (int k = 0; k < 9; ++k) EXPECT_EQ(inv.at(k), k % 4 == 0 ? 1.0f : 0.0f) << k;
    }
}

TEST_F(GeometryTest, InvertMatrixThreshold) {
    Mat out(1, 9, 9);
    // -5 appears in neither result, so it marks elements that have not been written.
    for (int k = 0; k < 9; ++k) out.at(k) = -5.0f;
    // det 0.000009 < 1e-5: refused, output untouched.
    EXPECT_EQ(invert_matrix(square(3, {0.000009f, 0, 0, 0, 1, 0, 0, 0, 1}), 3, out), 1);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(out.at(k), -5.0f);
    // det 1.
    const Mat m = square(3, {2, 1, 0, 1, 1, 0, 0, 0, 1});
    // Reuses the output that the refused call left at -5, so all nine elements must be
    // overwritten. The upper 2 x 2 block has determinant 2 * 1 - 1 * 1 = 1, which makes the
    // inverse whole numbers.
    ASSERT_EQ(invert_matrix(m, 3, out), 0);
    const float ex[9] = {1, -1, 0, -1, 2, 0, 0, 0, 1};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(out.at(k), ex[k]) << k;
    // A 2 x 2 and a 4 x 4 inverse.
    Mat out2(1, 4, 4);
    // The determinant is 4 * 6 - 7 * 2 = 10, so the inverse is {6, -7, -2, 4} / 10. Tenths have no
    // exact float form, hence the tolerant comparison.
    ASSERT_EQ(invert_matrix(square(2, {4, 7, 2, 6}), 2, out2), 0);
    EXPECT_FLOAT_EQ(out2.at(0), 0.6f);
    EXPECT_FLOAT_EQ(out2.at(1), -0.7f);
    EXPECT_FLOAT_EQ(out2.at(2), -0.2f);
    EXPECT_FLOAT_EQ(out2.at(3), 0.4f);
    Mat out4(1, 16, 16);
    // The diagonal holds powers of two, whose reciprocals are exact in float, so equality can be
    // tested. Elements 0, 5, 10 and 15 are the diagonal of a 4 x 4.
    ASSERT_EQ(invert_matrix(square(4, {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0.5f}), 4, out4), 0);
    EXPECT_EQ(out4.at(0), 0.5f);
    EXPECT_EQ(out4.at(5), 0.25f);
    EXPECT_EQ(out4.at(10), 0.125f);
    EXPECT_EQ(out4.at(15), 2.0f);
    EXPECT_EQ(out4.at(1), 0.0f);
}

TEST_F(GeometryTest, InvertMatrixRefusesShortWrappers) {
    const Mat m = square(3, {2, 1, 0, 1, 1, 0, 0, 0, 1});
    // One element short of the nine needed. The refusal must come before the first write, so the
    // eight that exist keep their marker.
    Mat short_out(1, 8, 8);
    for (int k = 0; k < 8; ++k) short_out.at(k) = -5.0f;
    EXPECT_EQ(invert_matrix(m, 3, short_out), 1);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(short_out.at(k), -5.0f);
    Mat out(1, 9, 9);
    // Here the input is the short one. The next two calls use a valid matrix with an order of zero
    // or less.
    EXPECT_EQ(invert_matrix(Mat(1, 8, 8), 3, out), 1);
    EXPECT_EQ(invert_matrix(m, 0, out), 1);
    EXPECT_EQ(invert_matrix(m, -2, out), 1);
}

TEST_F(GeometryTest, Determinants) {
    // An order of zero or less gives 0, although this matrix has determinant -3. Zero is also the
    // answer for a wrapper that is too short, so a caller cannot tell a refusal from a singular
    // matrix by the value.
    EXPECT_EQ(get_determinant(square(3, {1, 2, 3, 4, 5, 6, 7, 8, 10}), 0), 0.0f);
    EXPECT_EQ(get_determinant(square(3, {1, 2, 3, 4, 5, 6, 7, 8, 10}), -1), 0.0f);
    EXPECT_EQ(get_determinant(square(1, {-4.5f}), 1), -4.5f);
    EXPECT_EQ(get_determinant(square(2, {3, 8, 4, 6}), 2), -14.0f);
    // 1 * (50 - 48) - 2 * (40 - 42) + 3 * (32 - 35) = 2 + 4 - 9 = -3.
    EXPECT_EQ(get_determinant(square(3, {1, 2, 3, 4, 5, 6, 7, 8, 10}), 3), -3.0f);
    EXPECT_EQ(get_determinant(square(3, {6, 1, 1, 4, -2, 5, 2, 8, 7}), 3), -306.0f);
    // Column 1 has a single nonzero element, the 1 in row 2. Its sign is negative and its 3 x 3
    // minor is -30, which gives 30.
    EXPECT_EQ(get_determinant(square(4, {1, 0, 2, -1, 3, 0, 0, 5, 2, 1, 4, -3, 1, 0, 5, 0}), 4), 30.0f);
    // Elements are linear whatever the stride: a 3 x 3 in a 3 x 3 plane of
    // stride 3 is the same matrix as in a 1 x 9 array.
    Mat strided(3, 3, 3);
    const float v[9] = {6, 1, 1, 4, -2, 5, 2, 8, 7};
    for (int k = 0; k < 9; ++k) strided.at(k) = v[k];
    EXPECT_EQ(get_determinant(strided, 3), -306.0f);
    // Fewer than n * n elements: refused.
    EXPECT_EQ(get_determinant(Mat(1, 8, 8), 3), 0.0f);
    EXPECT_EQ(get_determinant(Mat(), 1), 0.0f);
}

TEST_F(GeometryTest, MinorMatrix) {
    const Mat m = square(3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    // table[i][j] is the matrix with row i and column j left out, the rest in row-major order. For
    // i = 0, j = 1, dropping 1 2 3 and then 5 and 8 leaves 4, 6, 7, 9.
    const int table[3][3][4] = {
        {{5, 6, 8, 9}, {4, 6, 7, 9}, {4, 5, 7, 8}},
        {{2, 3, 8, 9}, {1, 3, 7, 9}, {1, 2, 7, 8}},
        {{2, 3, 5, 6}, {1, 3, 4, 6}, {1, 2, 4, 5}},
    };
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const Mat minor = get_minor_matrix(m, 3, i, j);
            // The minor is linear like its source: one row of (3 - 1) * (3 - 1) = 4 elements with
            // no padding.
            ASSERT_EQ(minor.rows(), 1);
            ASSERT_EQ(minor.cols(), 4);
            ASSERT_EQ(minor.stride(), 4);
            for (int k = 0; k < 4; ++k) EXPECT_EQ(minor.at(k), table[i][j][k]) << i << j << k;
        }
    }
    // A source that is too short or an order of 0 gives a wrapper without storage, which callers
    // can recognise by the null array.
    EXPECT_EQ(get_minor_matrix(Mat(1, 8, 8), 3, 0, 0).array(), nullptr);
    EXPECT_EQ(get_minor_matrix(m, 0, 0, 0).array(), nullptr);
}

// ---- region-of-interest masks -------------------------------------------------

// The expected mask byte at (row, col): inside some rectangle (in 64-bit).
uint8_t expected_mask(const std::vector<tbxRect>& rois, long long row, long long col, bool inv,
                      uint8_t fill) {
    // The first rectangle that holds the pixel decides, so overlapping rectangles give the same
    // value as a single one.
    for (const tbxRect& r : rois) {
        // Rectangles are half-open: y 3 with height 5 covers rows 3 to 7, and height 0 covers
        // none. The sums need 64 bits because INT32_MAX + UINT32_MAX is 6442450942.
        if (row >= r.y && row < static_cast<long long>(r.y) + r.height && col >= r.x &&
            col < static_cast<long long>(r.x) + r.width)
            return inv ? 0 : fill;
    }
    return inv ? fill : 0;
}

void expect_mask(const ArrayWrapper<unsigned char>& mask, int W, int H,
                 const std::vector<tbxRect>& rois, bool inv, uint8_t fill) {
    // The shape is checked with fatal assertions first, since the loops below index the mask up to
    // its stride. A failure leaves this helper but not the test that called it.
    ASSERT_EQ(mask.cols(), W);
    ASSERT_EQ(mask.rows(), H);
    ASSERT_EQ(mask.stride(), ArrayWrapper<unsigned char>::get_default_stride(W));
    for (int r = 0; r < H; ++r) {
        for (int c = 0; c < W; ++c)
            ASSERT_EQ(mask.at(r, c), expected_mask(rois, r, c, inv, fill)) << r << "," << c;
        // Row padding holds the background value.
        for (int c = W; c < mask.stride(); ++c) ASSERT_EQ(mask.at(r, c), inv ? fill : 0) << r << "," << c;
    }
}

TEST_F(GeometryTest, RoiMaskWithoutRectangles) {
    // With no rectangles the whole mask is background: 0 normally and the fill value when
    // inverted.
    for (bool inv : {false, true}) {
        SCOPED_TRACE(inv);
        const auto mask = create_roi_mask_from_boxes(130, 9, {}, inv, 255);
        expect_mask(mask, 130, 9, {}, inv, 255);
    }
}

TEST_F(GeometryTest, RoiMaskOneRectangle) {
    // The fields are x, y, width, height, so this covers columns 2 to 5 and rows 3 to 7. The
    // bounds are written out below instead of using the shared helper, which gives a check
    // independent of it.
    const std::vector<tbxRect> rois = {{2, 3, 4, 5}};
    const auto mask = create_roi_mask_from_boxes(20, 12, rois, false, 255);
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 20; ++c)
            EXPECT_EQ(mask.at(r, c), (r >= 3 && r <= 7 && c >= 2 && c <= 5) ? 255 : 0) << r << "," << c;
}

TEST_F(GeometryTest, RoiMaskClipsRectangles) {
    const int W = 40, H = 25;
    // Parts outside the mask are cut off and the rest is kept: {-5, -3, 10, 8} leaves columns 0 to
    // 4 and rows 0 to 4. A rectangle at x = 40 begins one column past the last, so it marks
    // nothing.
    const std::vector<std::vector<tbxRect>> table = {
        {{-5, -3, 10, 8}},                          // over the top-left corner
        {{35, 20, 100, 100}},                       // over the bottom-right corner
        {{10, 5, UINT32_MAX, 3}},                   // width past every limit
        {{INT32_MAX, 0, UINT32_MAX, UINT32_MAX}},   // right edge beyond 32 bits
        {{INT32_MIN, INT32_MIN, UINT32_MAX, UINT32_MAX}},  // ends far before the mask
        {{-100, 2, 50, 4}, {100, 0, 5, 5}},         // partly in, wholly out
        {{3, 3, 0, 10}, {3, 3, 10, 0}},             // empty
        {{0, 0, 40, 25}},                           // the whole mask
        {{-1, -1, 42, 27}},                         // more than the whole mask
        {{40, 0, 5, 25}, {0, 25, 40, 5}},           // just outside
        {{1, 1, 3, 3}, {2, 2, 3, 3}},               // overlapping
    };
    for (size_t i = 0; i < table.size(); ++i) {
        for (bool inv : {false, true}) {
            SCOPED_TRACE(testing::Message() << "case " << i << " inv " << inv);
            // A fill of 200 shows that the argument is what gets written, not a fixed 255.
            const auto mask = create_roi_mask_from_boxes(W, H, table[i], inv, 200);
            expect_mask(mask, W, H, table[i], inv, 200);
        }
    }
}

TEST_F(GeometryTest, RoiMaskWithTheVectorUnitRefused) {
    const std::vector<tbxRect> rois = {{5, 1, 7, 2}};
    // The result must be byte for byte what the normal path would give, padding included. The
    // fixture then checks that the refusal left no hold behind.
    corvanta_test::ScopedYpxRefusal refuse(1);
    const auto mask = create_roi_mask_from_boxes(150, 6, rois, true, 77);
    expect_mask(mask, 150, 6, rois, true, 77);
}

TEST_F(GeometryTest, RoiMaskRefusesBadShapes) {
    // A negative width or height gives a wrapper without storage. A width of 0, tested below, must
    // report zero columns.
    EXPECT_EQ(create_roi_mask_from_boxes(-1, 5, {{0, 0, 1, 1}}, false, 255).array(), nullptr);
    EXPECT_EQ(create_roi_mask_from_boxes(5, -1, {{0, 0, 1, 1}}, false, 255).array(), nullptr);
    const auto zero = create_roi_mask_from_boxes(0, 3, {{0, 0, 1, 1}}, false, 255);
    EXPECT_EQ(zero.cols(), 0);
}

TEST_F(GeometryTest, RoiMaskFromExternalMask) {
    std::mt19937 rng(7);
    ArrayWrapper<unsigned char> ext(11, 140, 256);
    for (int r = 0; r < 11; ++r)
        for (int c = 0; c < 140; ++c) ext.at(r, c) = (rng() % 3 == 0) ? 0 : static_cast<uint8_t>(rng());
    for (bool inv : {false, true}) {
        SCOPED_TRACE(inv);
        const auto mask = create_roi_mask_from_external_mask(ext, inv, 99);
        ASSERT_EQ(mask.rows(), 11);
        ASSERT_EQ(mask.cols(), 140);
        EXPECT_EQ(mask.stride(), 256);
        for (int r = 0; r < 11; ++r)
            for (int c = 0; c < 140; ++c) {
                const bool above = ext.at(r, c) > 0;
                // above != inv is an exclusive or: set bytes become 99 normally, and zero bytes
                // become 99 when inverted. The size of the source value does not matter, just
                // whether it is above 0.
                ASSERT_EQ(mask.at(r, c), (above != inv) ? 99 : 0) << r << "," << c;
            }
    }
    EXPECT_EQ(create_roi_mask_from_external_mask(ArrayWrapper<unsigned char>(), false, 1).array(),
              nullptr);
}

// ---- crop and pad ---------------------------------------------------------------

TEST_F(GeometryTest, CropFrame) {
    ArrayWrapper<unsigned char> frame(1081, 1921);
    struct Case {
        int levels, rows, cols;
    };
    // Both sides are cut down to a multiple of 2^(levels - 1). Three levels need multiples of 4,
    // so 1081 x 1921 becomes 1080 x 1920. Five need multiples of 16, and 67 * 16 = 1072. Twelve
    // need 2048, more than either side, so nothing is left. Levels of 1 or less crop nothing.
    const Case cases[] = {{3, 1080, 1920}, {1, 1081, 1921}, {0, 1081, 1921},
                          {-7, 1081, 1921}, {2, 1080, 1920}, {5, 1072, 1920},
                          {12, 0, 0},       {40, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.levels);
        const auto view = crop_frame(frame, c.levels);
        EXPECT_EQ(view.rows(), c.rows);
        EXPECT_EQ(view.cols(), c.cols);
        // An empty crop has no pixels to point at, so its array and stride are not checked.
        if (c.rows > 0) {
            EXPECT_EQ(view.array(), frame.array());
            EXPECT_EQ(view.stride(), frame.stride());
        }
    }
    // The views made in the loop are gone by now, so the count must be exactly two: the frame and
    // this crop. The variable has to stay alive for that check.
    const auto kept = crop_frame(frame, 3);
    EXPECT_EQ(frame.use_count(), 2) << "a crop shares the storage";
    EXPECT_EQ(crop_frame(ArrayWrapper<unsigned char>(), 3).rows(), 0);
}

TEST_F(GeometryTest, PadFrameMirrors) {
    // 5 rows x 3 columns, 3 levels: 8 x 4.
    ArrayWrapper<unsigned char> frame(5, 3);
    // Each byte encodes its own position, row in the tens and column in the units, so the checks
    // below can tell which source pixel was copied. The largest value is 42, well within a byte.
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 3; ++c) frame.at(r, c) = static_cast<uint8_t>(10 * r + c);
    const auto padded = pad_frame(frame, 3);
    ASSERT_EQ(padded.rows(), 8);
    ASSERT_EQ(padded.cols(), 4);
    EXPECT_EQ(padded.stride(), 128);
    for (int r = 0; r < 8; ++r) {
        // The mirror repeats the edge row itself: r = 5 gives 9 - 5 = 4 and r = 7 gives 2.
        const int sr = r < 5 ? r : 2 * 5 - 1 - r;  // rows 5, 6, 7 repeat rows 4, 3, 2
        for (int c = 0; c < 4; ++c) {
            const int sc = c < 3 ? c : 2;  // column 3 repeats column 2
            EXPECT_EQ(padded.at(r, c), 10 * sr + sc) << r << "," << c;
        }
    }
}

TEST_F(GeometryTest, PadFrameUnchangedSharesAndTooMuchIsRefused) {
    ArrayWrapper<unsigned char> frame(8, 12);
    const auto same = pad_frame(frame, 3);
    // 8 and 12 are already multiples of 4, so no copy is made and the result points at the frame's
    // own storage. Writing through it would change the frame.
    EXPECT_EQ(same.array(), frame.array());
    EXPECT_EQ(same.rows(), 8);
    EXPECT_EQ(same.cols(), 12);
    // 1 x 1 to 4 x 4 would mirror columns that do not exist.
    ArrayWrapper<unsigned char> tiny(1, 1);
    tiny.at(0, 0) = 3;
    // Three extra rows are needed but there is just one to mirror, so the result has no storage.
    EXPECT_EQ(pad_frame(tiny, 3).array(), nullptr);
    // Exactly the frame's own size of padding is allowed: 2 x 2 to 4 x 4.
    ArrayWrapper<unsigned char> two(2, 2);
    two.at(0, 0) = 1;
    two.at(0, 1) = 2;
    two.at(1, 0) = 3;
    two.at(1, 1) = 4;
    const auto four = pad_frame(two, 3);
    ASSERT_EQ(four.rows(), 4);
    // Columns 2 and 3 repeat columns 1 and 0, and the rows do the same, so the bottom right corner
    // mirrors back to the value 1.
    const uint8_t ex[4][4] = {{1, 2, 2, 1}, {3, 4, 4, 3}, {3, 4, 4, 3}, {1, 2, 2, 1}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(four.at(r, c), ex[r][c]) << r << "," << c;
}

// ---- polar form, rotation, text ---------------------------------------------------

TEST_F(GeometryTest, CartToPolarTable) {
    const float pi = 3.14159265f;
    struct Case {
        float x, y, dist, deg;
    };
    // Angles run from 0 up to 360 degrees, so (0, -2) gives 270 and not -90. The origin has no
    // direction and is given angle 0. The rows cover both axes and all four quadrants.
    const Case cases[] = {
        {0, 0, 0, 0},          {0, 3, 3, 90},           {0, -2, 2, 270},
        {5, 0, 5, 0},          {-5, 0, 5, 180},         {-1, 1, std::sqrt(2.0f), 135},
        {-1, -1, std::sqrt(2.0f), 225}, {1, -1, std::sqrt(2.0f), 315}, {1, 1, std::sqrt(2.0f), 45},
        {3, 4, 5, 53.1301f},
    };
    std::vector<float> x, y;
    for (const Case& c : cases) {
        x.push_back(c.x);
        y.push_back(c.y);
    }
    // rad starts with two elements and dist is used by both calls, so the function must resize its
    // outputs to the number of points whatever they held before.
    std::vector<float> dist, deg, rad(2, -1.0f);
    tebrixCartToPolar(x, y, dist, deg, true);
    tebrixCartToPolar(x, y, dist, rad, false);
    ASSERT_EQ(dist.size(), x.size());
    ASSERT_EQ(rad.size(), x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(dist[i], cases[i].dist, 1e-5f);
        EXPECT_NEAR(deg[i], cases[i].deg, 1e-3f);
        EXPECT_NEAR(rad[i], cases[i].deg * pi / 180.0f, 1e-5f);
    }
    // Only as many points as both inputs hold.
    std::vector<float> d2, a2;
    // Three x values and one y value make a single point, (1, 0), at distance 1.
    tebrixCartToPolar({1, 2, 3}, {0}, d2, a2, true);
    EXPECT_EQ(d2.size(), 1u);
    EXPECT_EQ(d2[0], 1.0f);
}

TEST_F(GeometryTest, RotationMatrices) {
    const f32Point2D centre = {10.0f, 20.0f};
    // The last column is chosen so that the centre stays in place: 2 * 20 - 30 = 10 and -2 * 10 +
    // 40 = 20.
    const auto m = tebrixGetRotationMatrix2D(centre, 90.0f, 2.0f);
    ASSERT_EQ(m.rows(), 2);
    ASSERT_EQ(m.cols(), 3);
    EXPECT_EQ(m.stride(), 128);
    // alpha ~ 0, beta 2: row 0 is 0, 2, 10 - 40; row 1 is -2, 0, 20 + 20.
    const float ex[2][3] = {{0, 2, -30}, {-2, 0, 40}};
    // The cosine of 90 degrees is not exactly 0 in floating point, hence the tolerance.
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(m.at(i, j), ex[i][j], 1e-5f) << i << j;
    const auto m3 = tebrixGetRotationMatrix2D3x3(centre, 90.0f, 2.0f);
    ASSERT_EQ(m3.rows(), 3);
    // The stride equals the column count, so the nine elements lie together without padding,
    // unlike the 2 x 3 form with its stride of 128.
    EXPECT_EQ(m3.stride(), 3);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(m3.at(i, j), m.at(i, j)) << i << j;
    EXPECT_EQ(m3.at(2, 0), 0.0f);
    EXPECT_EQ(m3.at(2, 1), 0.0f);
    EXPECT_EQ(m3.at(2, 2), 1.0f);
    // 30 degrees, scale 1, computed in double and stored as float.
    const auto r = tebrixGetRotationMatrix2D({3.0f, -1.0f}, 30.0f, 1.0f);
    const double kPi = 3.14159265358979323846;
    const double a = std::cos(30.0 * kPi / 180.0), b = std::sin(30.0 * kPi / 180.0);
    EXPECT_EQ(r.at(0, 0), static_cast<float>(a));
    // Compared exactly, which works because the whole expression is evaluated in double and
    // rounded to float once at the end. Rounding a or b to float first could change the last bit.
    EXPECT_EQ(r.at(0, 2), static_cast<float>((1 - a) * 3.0 - b * -1.0));
    EXPECT_EQ(r.at(1, 2), static_cast<float>(b * 3.0 + (1 - a) * -1.0));
}

TEST_F(GeometryTest, IntToString) {
    EXPECT_EQ(int_to_string(0), "0");
    EXPECT_EQ(int_to_string(-42), "-42");
    // INT_MIN has no positive counterpart in an int, so a conversion that negated the number first
    // would overflow here.
    EXPECT_EQ(int_to_string(INT_MIN), "-2147483648");
    EXPECT_EQ(int_to_string(INT_MAX), "2147483647");
}

}  // namespace
