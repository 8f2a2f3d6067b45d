// The Gaussian scale-by-two passes: byte for byte against a scalar model
// of their formulas in guarded planes (random widths, strides and
// offsets, the source never written, nothing written past the result),
// the worked examples, the refusals, and OpenCV's pyramid steps.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "array_wrapper.h"
#include "downscale_gaussian5x5_i.h"
#include "kelm_test.h"
#include "random_plane.h"
#include "upscale_gaussian5x5_i.h"

namespace {

using corvanta_test::GuardedPlane;
using corvanta_test::PlaneShape;
using Plane = ArrayWrapper<unsigned char>;

// A plain plane: rows x cols bytes with a stride.
struct Bytes {
    int rows, cols, stride;
    std::vector<uint8_t> v;
    // The buffer starts as zeros. The cast widens the product before it is formed, and stride must
    // be at least cols for at() to keep rows apart.
    Bytes(int r, int c, int s) : rows(r), cols(c), stride(s), v(static_cast<size_t>(r) * s) {}
    uint8_t& at(int r, int c) { return v[static_cast<size_t>(r) * stride + c]; }
};

// ---- the scalar model ----------------------------------------------------

int mirror(int i, int n) {
    while (i < 0 || i >= n) i = i < 0 ? -i - 1 : 2 * n - 1 - i;
    // The edge sample is repeated: -1 gives 0, -2 gives 1, n gives n - 1. The loop matters for
    // tiny planes: with n = 1, -2 first becomes 1 and then 0.
    return i;
}

// Output (r, c) is centred on source (2r, 2c), and odd sizes round up: 9 rows give 5. The five
// weights sum to 16, so the two-dimensional sum is divided by 256.
Bytes model_down(GuardedPlane<uint8_t>& s) {
    const int w[5] = {1, 4, 6, 4, 1};
    Bytes out((s.rows() + 1) / 2, (s.cols() + 1) / 2, (s.cols() + 1) / 2);
    for (int r = 0; r < out.rows; ++r)
        for (int c = 0; c < out.cols; ++c) {
            int sum = 0;
            for (int i = -2; i <= 2; ++i)
                for (int j = -2; j <= 2; ++j)
                    sum += w[i + 2] * w[j + 2] *
                           s.at(mirror(2 * r + i, s.rows()), mirror(2 * c + j, s.cols()));
            // Truncates without a clamp: the largest sum is 255 x 256, which gives 255.
            out.at(r, c) = static_cast<uint8_t>(sum / 256);
        }
    return out;
}

// Weights of source offsets -1, 0, +1 for an even and an odd output
// position.
const int kUpWeights[2][3] = {{1, 6, 1}, {0, 4, 4}};

// Output position 2k weighs sources k - 1, k, k + 1 by 1, 6, 1; position 2k + 1 averages k and k +
// 1. Either set sums to 8, hence the divisor 64. Beyond an edge the nearest sample is repeated,
// unlike the mirroring in model_down.
Bytes model_up(GuardedPlane<uint8_t>& s) {
    Bytes out(2 * s.rows(), 2 * s.cols(), 2 * s.cols());
    for (int r = 0; r < out.rows; ++r)
        for (int c = 0; c < out.cols; ++c) {
            int sum = 0;
            for (int i = -1; i <= 1; ++i)
                for (int j = -1; j <= 1; ++j)
                    sum += kUpWeights[r & 1][i + 1] * kUpWeights[c & 1][j + 1] *
                           s.at(std::clamp(r / 2 + i, 0, s.rows() - 1),
                                std::clamp(c / 2 + j, 0, s.cols() - 1));
            out.at(r, c) = static_cast<uint8_t>(std::min(sum / 64, 255));
        }
    return out;
}

// ---- vector form against the model ------------------------------------------

enum class Dir { kDown, kUp };

// One plane shape for either direction. The result size is not stored, as the model derives it
// from cols and rows.
struct Case {
    Dir dir;
    int cols, rows;
    int src_pad;  // source stride = cols + src_pad
    int dst_pad;  // destination stride = result width + dst_pad
    size_t offset;
};

std::string case_name(const testing::TestParamInfo<Case>& info) {
    const Case& c = info.param;
    // gtest needs distinct names made of letters, digits and underscores, so the whole shape goes
    // in: the first case is "down_1x1_pad0_0_off0".
    return std::string(c.dir == Dir::kDown ? "down_" : "up_") + std::to_string(c.cols) + "x" +
           std::to_string(c.rows) + "_pad" + std::to_string(c.src_pad) + "_" + std::to_string(c.dst_pad) +
           "_off" + std::to_string(c.offset);
}

std::vector<Case> cases() {
    std::vector<Case> all;
    // Widths around the vector sizes and the 2048-column chunks of the
    // kernels, heights 1 to 6, padding 0 and 1 (a stride of width + 1 has
    // room for one byte only).
    const int widths[] = {1,   2,   3,   4,   5,   63,  64,   65,   127,  128,  129, 191,
                          255, 256, 257, 383, 384, 385, 641, 2047, 2048, 2049, 2177, 4100};
    // Runs on across both directions. The 24 widths are a multiple of the periods of height and
    // padding, so a width gets the same height and padding both ways but another offset.
    int k = 0;
    for (Dir d : {Dir::kDown, Dir::kUp})
        for (int w : widths) {
            // For k = 5 this is width 63, height 6, source padding 1, destination padding 0 and
            // offset 185 % 128 = 57.
            all.push_back({d, w, 1 + k % 6, k % 2, (k / 2) % 2, static_cast<size_t>(k * 37 % 128)});
            ++k;
        }
    // Random shapes.
    std::mt19937 rng(5);
    // The seed is fixed and a braced list is evaluated left to right, so the shapes, and the test
    // names built from them, repeat from run to run.
    for (Dir d : {Dir::kDown, Dir::kUp})
        for (int i = 0; i < 12; ++i)
            all.push_back({d, corvanta_test::uniform_int(rng, 1, 900), corvanta_test::uniform_int(rng, 1, 40),
                           corvanta_test::uniform_int(rng, 0, 130), corvanta_test::uniform_int(rng, 0, 3),
                           static_cast<size_t>(corvanta_test::uniform_int(rng, 0, 127))});
    return all;
}

class GaussianVsModel : public testing::TestWithParam<Case> {};

TEST_P(GaussianVsModel, EqualsModelAndWritesOnlyTheResult) {
    const Case& c = GetParam();
    GuardedPlane<uint8_t> src(PlaneShape{c.rows, c.cols, c.cols + c.src_pad, c.offset});
    // Seeded from the shape, so a failing case can be run alone with the same pixels.
    std::mt19937 rng(static_cast<uint32_t>(c.cols * 131 + c.rows));
    src.fill_random(rng);
    const std::vector<uint8_t> before(src.range().begin(), src.range().end());

    const bool down = c.dir == Dir::kDown;
    // The model runs first because its result also gives the size of the destination.
    const Bytes want = down ? model_down(src) : model_up(src);
    // The destination gets an offset of its own, so that the two planes are mostly aligned
    // differently: source offset 57 gives 285 % 128 = 29.
    GuardedPlane<uint8_t> dst(PlaneShape{want.rows, want.cols, want.cols + c.dst_pad, (c.offset * 5) % 128});
    Plane s(c.rows, c.cols, src.stride(), src.data());
    Plane d(want.rows, want.cols, dst.stride(), dst.data());
    ASSERT_EQ(down ? downscale_gaussian5x5(s, d) : upscale_gaussian5x5(s, d), gaussian5x5_OK);

    // Reads want.v directly, since at() is not const. Only result columns are compared here; the
    // guard check below covers what lies outside them.
    for (int r = 0; r < want.rows; ++r)
        for (int x = 0; x < want.cols; ++x)
            ASSERT_EQ(dst.at(r, x), want.v[static_cast<size_t>(r) * want.stride + x]) << "at " << r << "," << x;
    EXPECT_TRUE(dst.outside_intact());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), src.range().begin())) << "source written";
    EXPECT_TRUE(src.range().outside_intact());
}

INSTANTIATE_TEST_SUITE_P(Shapes, GaussianVsModel, testing::ValuesIn(cases()), case_name);

// ---- worked examples --------------------------------------------------------

struct Owned {
    // Fills up to the stride and not just to cols, so padding bytes hold the same value as the
    // picture.
    Owned(int rows, int cols, uint8_t fill) : p(rows, cols) {
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < p.stride(); ++c) p.at(r, c) = fill;
    }
    Plane p;
};

// A constant survives exactly because the weights sum to the divisor and both edge rules repeat
// existing samples. 9 x 301 halves to 5 x 151 and doubles to 18 x 602.
TEST(GaussianExamples, ConstantPlaneStaysConstant) {
    Owned src(9, 301, 173), down(5, 151, 0), up(18, 602, 0);
    ASSERT_EQ(downscale_gaussian5x5(src.p, down.p), 0);
    ASSERT_EQ(upscale_gaussian5x5(src.p, up.p), 0);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 151; ++c) ASSERT_EQ(down.p.at(r, c), 173);
    for (int r = 0; r < 18; ++r)
        for (int c = 0; c < 602; ++c) ASSERT_EQ(up.p.at(r, c), 173);
}

TEST(GaussianExamples, DownscaleTruncatesASinglePeak) {
    Owned src(8, 8, 0), dst(4, 4, 0);
    // The peak lies on the centre of output (2, 2), weight 6 x 6. For (2, 1) it is two columns
    // away, weight 6 x 1, and for (1, 1) two away both ways, weight 1. The quotients 35.86, 5.98
    // and 0.996 would all round up, so this tells truncation from rounding.
    src.p.at(4, 4) = 255;
    ASSERT_EQ(downscale_gaussian5x5(src.p, dst.p), 0);
    EXPECT_EQ(dst.p.at(2, 2), 35);  // 36 x 255 / 256
    EXPECT_EQ(dst.p.at(2, 1), 5);   // 6 x 255 / 256
    EXPECT_EQ(dst.p.at(1, 1), 0);   // 1 x 255 / 256
}

TEST(GaussianExamples, DownscaleOfFourRowsMirrorsTheEdgeRows) {
    // Rows 0..3 hold 0, 16, 32, 64 in every column: output row 0 from rows
    // (1, 0, 0, 1, 2), row 1 from rows (0, 1, 2, 3, 3).
    Owned src(4, 4, 0), dst(2, 2, 0);
    const uint8_t v[4] = {0, 16, 32, 64};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) src.p.at(r, c) = v[r];
    ASSERT_EQ(downscale_gaussian5x5(src.p, dst.p), 0);
    // Equal columns contribute a factor of 16, which leaves a divisor of 16 for the rows: 112 / 16
    // = 7 here and 576 / 16 = 36 below.
    EXPECT_EQ(dst.p.at(0, 0), (16 + 4 * 0 + 6 * 0 + 4 * 16 + 32) / 16);
    EXPECT_EQ(dst.p.at(1, 1), (0 + 4 * 16 + 6 * 32 + 4 * 64 + 64) / 16);
}

TEST(GaussianExamples, UpscaleOfOneRowGivesTwoEqualRows) {
    Owned src(1, 5, 0), dst(2, 10, 0);
    const uint8_t v[5] = {9, 200, 3, 77, 255};
    for (int c = 0; c < 5; ++c) src.p.at(0, c) = v[c];
    ASSERT_EQ(upscale_gaussian5x5(src.p, dst.p), 0);
    // With one source row the vertical offsets all clamp to row 0, and the even and the odd
    // weights both sum to 8.
    for (int c = 0; c < 10; ++c) EXPECT_EQ(dst.p.at(0, c), dst.p.at(1, c)) << c;
    // Column 2 is centred on source column 1: 1212 / 8 = 151.5, truncated to 151.
    EXPECT_EQ(dst.p.at(0, 2), (9 + 6 * 200 + 3) / 8);
}

TEST(GaussianExamples, UpscaleOfZeroAnd64) {
    Owned src(3, 2, 0), dst(6, 4, 0);
    for (int r = 0; r < 3; ++r) src.p.at(r, 1) = 64;
    ASSERT_EQ(upscale_gaussian5x5(src.p, dst.p), 0);
    // Per column: (0 + 0 + 64) / 8, then (4 x 0 + 4 x 64) / 8, then (0 + 6 x 64 + 64) / 8, then 64
    // from the repeated last column.
    const uint8_t want[4] = {8, 32, 56, 64};
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(dst.p.at(r, c), want[c]) << r << "," << c;
}

// ---- refusals ---------------------------------------------------------------

struct Refusal {
    const char* name;
    Dir dir;
    int src_rows, src_cols, src_stride;
    int dst_rows, dst_cols, dst_stride;
};

class GaussianRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(GaussianRefusal, RefusesAndWritesNothing) {
    const Refusal& c = GetParam();
    // Both buffers are far larger than the largest plane in the table, 16 x 16, so a kernel that
    // wrongly ran would show as changed bytes. The source value 7 differs from the fill 0xA5, so a
    // written result cannot pass for untouched memory.
    std::vector<uint8_t> s(4096, 7), d(4096, 0xA5);
    Plane src(c.src_rows, c.src_cols, c.src_stride, s.data());
    Plane dst(c.dst_rows, c.dst_cols, c.dst_stride, d.data());
    const int rc = c.dir == Dir::kDown ? downscale_gaussian5x5(src, dst) : upscale_gaussian5x5(src, dst);
    EXPECT_EQ(rc, gaussian5x5_BAD_PLANE);
    EXPECT_TRUE(std::all_of(d.begin(), d.end(), [](uint8_t b) { return b == 0xA5; }));
}

// The sizes sit just past the limits: 7 source rows need 4 result rows and get 3, 9 columns need 5
// and get 4, and doubling 8 needs 16 and gets 15. A stride one below the width is refused on
// either plane.
INSTANTIATE_TEST_SUITE_P(
    Sizes, GaussianRefusal,
    testing::Values(Refusal{"down_empty", Dir::kDown, 0, 8, 8, 4, 4, 4},
                    Refusal{"down_no_columns", Dir::kDown, 8, 0, 8, 4, 4, 4},
                    Refusal{"down_short_stride", Dir::kDown, 8, 8, 7, 4, 4, 4},
                    Refusal{"down_dst_rows", Dir::kDown, 7, 8, 8, 3, 4, 4},
                    Refusal{"down_dst_cols", Dir::kDown, 8, 9, 9, 4, 4, 4},
                    Refusal{"down_dst_stride", Dir::kDown, 8, 8, 8, 4, 4, 3},
                    Refusal{"up_empty", Dir::kUp, 0, 8, 8, 16, 16, 16},
                    Refusal{"up_short_stride", Dir::kUp, 8, 8, 7, 16, 16, 16},
                    Refusal{"up_dst_rows", Dir::kUp, 8, 8, 8, 15, 16, 16},
                    Refusal{"up_dst_cols", Dir::kUp, 8, 8, 8, 16, 15, 16},
                    Refusal{"up_dst_stride", Dir::kUp, 8, 8, 8, 16, 16, 15}),
    [](const testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

TEST(GaussianChecks, NullPlanes) {
    std::vector<uint8_t> d(64, 0);
    // The forms taking raw pointers are called directly, one with a null source and one with a
    // null destination, while the sizes fit.
    EXPECT_EQ(downscale_gaussian5x5_i_imp(nullptr, 4, 4, 4, d.data(), 4), gaussian5x5_BAD_PLANE);
    EXPECT_EQ(upscale_gaussian5x5_i_imp(d.data(), 2, 2, 2, nullptr, 4), gaussian5x5_BAD_PLANE);
}

TEST(GaussianChecks, VectorUnitRefused) {
    // The destination is sized for the upscale, so it exceeds the 4 x 4 that the downscale needs;
    // the result must still name the vector unit and not the plane.
    Owned src(8, 8, 50), dst(16, 16, 0);
    for (Dir d : {Dir::kDown, Dir::kUp}) {
        kelm_test_ypx_reset();
        kelm_test_ypx_fail_next(1);
        const int rc = d == Dir::kDown ? downscale_gaussian5x5(src.p, dst.p) : upscale_gaussian5x5(src.p, dst.p);
        EXPECT_EQ(rc, gaussian5x5_NO_VECTOR_UNIT);
        // A refused vector unit must not be followed by an unlock that has no matching lock.
        EXPECT_EQ(kelm_test_ypx_bad_unlocks(), 0);
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c) ASSERT_EQ(dst.p.at(r, c), 0);
    }
    // Keeps an armed failure from reaching later tests.
    kelm_test_ypx_reset();
}

// ---- against OpenCV -----------------------------------------------------------

// Smooth content with texture, as a camera frame has.
cv::Mat content(int rows, int cols, uint32_t seed) {
    // Two ramps plus noise of 0 to 63. The final & 255 wraps the ramps, so the picture also has
    // hard edges, and the fixed seed makes it repeatable.
    std::mt19937 rng(seed);
    cv::Mat m(rows, cols, CV_8UC1);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            m.at<uint8_t>(r, c) = static_cast<uint8_t>((r * 3 + c * 7 + (c * r) / 17 + (rng() & 63)) & 255);
    return m;
}

// The step is in bytes, as the plane's stride is. The plane works on m's pixels, so m must outlive
// it.
Plane view(cv::Mat& m) { return Plane(m.rows, m.cols, static_cast<int>(m.step), m.data); }

struct CvCase {
    int cols, rows;
};

class GaussianVsOpenCv : public testing::TestWithParam<CvCase> {};

// OpenCV rounds, ours truncates: OpenCV's value minus ours is 0 or 1, on
// rows and columns from `first` on.
void expect_rounding_apart(const cv::Mat& want, const cv::Mat& got, int first) {
    for (int r = first; r < want.rows; ++r)
        for (int x = first; x < want.cols; ++x) {
            // A quotient of 35.86 is 36 in OpenCV and 35 here, a difference of 1. A value of ours
            // above OpenCV's fails as well.
            const int diff = want.at<uint8_t>(r, x) - got.at<uint8_t>(r, x);
            ASSERT_TRUE(diff == 0 || diff == 1) << "at " << r << "," << x << ": " << diff;
        }
}

TEST_P(GaussianVsOpenCv, DownscaleMatchesPyrDownReflect) {
    const CvCase c = GetParam();
    cv::Mat src = content(c.rows, c.cols, 3), want;
    // BORDER_REFLECT repeats the edge sample as mirror() does. It has to be named, as pyrDown's
    // default border does not repeat it.
    cv::pyrDown(src, want, cv::Size(), cv::BORDER_REFLECT);
    cv::Mat got(want.rows, want.cols, CV_8UC1, cv::Scalar(0));
    Plane s = view(src), d = view(got);
    ASSERT_EQ(downscale_gaussian5x5(s, d), 0);
    expect_rounding_apart(want, got, 0);
}

// pyrUp mirrors around row 0 and column 0 where ours replicates.
TEST_P(GaussianVsOpenCv, UpscaleMatchesPyrUpAwayFromTheTopLeftEdges) {
    const CvCase c = GetParam();
    cv::Mat src = content(c.rows, c.cols, 4), want;
    cv::pyrUp(src, want);
    cv::Mat got(want.rows, want.cols, CV_8UC1, cv::Scalar(0));
    Plane s = view(src), d = view(got);
    ASSERT_EQ(upscale_gaussian5x5(s, d), 0);
    // Only output row 0 and column 0 use source index -1; position 1 already takes offsets 0 and
    // +1. Starting at 1 is therefore enough to leave the differing border out.
    expect_rounding_apart(want, got, 1);
}

// Odd sizes make the downscale round up, 333 x 211 to 167 x 106, while 2 x 2 is nearly all border.
INSTANTIATE_TEST_SUITE_P(Sizes, GaussianVsOpenCv,
                         testing::Values(CvCase{640, 480}, CvCase{333, 211}, CvCase{129, 3}, CvCase{2, 2},
                                         CvCase{1920, 1080}, CvCase{257, 9}),
                         [](const testing::TestParamInfo<CvCase>& i) {
                             return std::to_string(i.param.cols) + "x" + std::to_string(i.param.rows);
                         });

}  // namespace
