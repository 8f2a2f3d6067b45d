// The image pyramids against OpenCV and against each other: level shapes,
// each Gaussian level the floor-size pyrDown of the one before, each
// Gaussian level rebuilt exactly from its Laplacian level and the
// scale-up of the next, the U-over-V halves and the interleaved levels
// against the U and V pyramids of a scalar split, level counts 0 and 1,
// appending, and the same bytes when the vector unit is refused.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "array_wrapper.h"
#include "kelm_knobs.h"
#include "laplacian_blend/image_pyramids.h"
#include "log_capture.h"
#include "pyramid_test_util.h"

namespace {

using corvanta_test::make_rng;
using corvanta_test::mat_of;
using corvanta_test::oracle_merge;
using corvanta_test::oracle_split;
using corvanta_test::random_owned;
using corvanta_test::rows_of;
using corvanta_test::same_mat;

using Plane = ArrayWrapper<unsigned char>;
using Plane16 = ArrayWrapper<short>;

// The four chroma sequences hold the same U and V levels in two layouts: the _uv ones stack U
// above V in one plane, the _chroma ones interleave them as U, V pairs. Copying this struct copies
// plane handles that still point at the same level storage, which the append test relies on.
struct Pyramids {
    std::vector<Plane> gaussian;
    std::vector<Plane16> laplacian;
    std::vector<Plane> gaussian_chroma;
    std::vector<Plane16> laplacian_chroma;
    std::vector<Plane> gaussian_uv;
    std::vector<Plane16> laplacian_uv;
};

// The setup's calls: luma pyramids, then the chroma pyramids appended to
// empty sequences.
Pyramids build(Plane& luma, Plane& chroma, int levels) {
    // The sequences must start empty, because the chroma builder adds behind what is already
    // there. Its two Gaussian outputs share one type, and so do its two Laplacian outputs, so
    // swapped arguments would still compile; keep the order interleaved Gaussian, interleaved
    // Laplacian, U-over-V Gaussian, U-over-V Laplacian.
    Pyramids p;
    generate_image_pyr(luma, p.gaussian, p.laplacian, levels);
    generate_image_pyr_chroma(chroma, p.gaussian_chroma, p.laplacian_chroma, p.gaussian_uv, p.laplacian_uv,
                              levels);
    return p;
}

// A plane of the scalar oracle's matrix, default stride.
Plane plane_of_mat(const cv::Mat& m) {
    Plane p(m.rows, m.cols);
    // Copies element by element, so the matrix's row step and the plane's padded stride need not
    // agree.
    for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.cols; ++c) p.at(r, c) = m.at<uint8_t>(r, c);
    return p;
}

// The stride counts elements, not bytes: a Laplacian level of 1920 shorts is expected to have
// stride 1920, not 3840.
struct Shape {
    int rows, cols, stride;
};

// Returns an AssertionResult rather than a bool so that a failing EXPECT_TRUE prints both the
// actual and the wanted rows, columns and stride.
template <typename T>
::testing::AssertionResult has_shape(const ArrayWrapper<T>& p, const Shape& s) {
    if (p.rows() == s.rows && p.cols() == s.cols && p.stride() == s.stride) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << p.rows() << " x " << p.cols() << " / " << p.stride() << ", want "
                                         << s.rows << " x " << s.cols << " / " << s.stride;
}

template <typename T>
void expect_shapes(const std::vector<ArrayWrapper<T>>& pyr, const std::vector<Shape>& want, const char* what) {
    // The size check has to be fatal, since the loop indexes pyr by the length of want. It only
    // leaves this helper; the calling test goes on to its next table.
    ASSERT_EQ(pyr.size(), want.size()) << what;
    for (size_t k = 0; k < want.size(); ++k) {
        EXPECT_TRUE(has_shape(pyr[k], want[k])) << what << " level " << k;
        // Each level's storage must start on a 128-byte boundary, whatever its width.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pyr[k].array()) % 128, 0u) << what << " level " << k;
    }
}

// ---- the 1080p level table --------------------------------------------------

TEST(ImagePyramids, FullHdLevelShapes) {
    std::mt19937 rng = make_rng(1080);
    Plane luma = random_owned<unsigned char>(rng, 1080, 1920, 1920);
    Plane chroma = random_owned<unsigned char>(rng, 540, 1920, 2048);  // a caller's wider stride
    const Pyramids p = build(luma, chroma, 3);

    // Level 0 of the Gaussian keeps the input's stride. Other levels get the default one, the
    // width rounded up to a multiple of 128 elements: 960 becomes 1024 and 480 becomes 512, while
    // 1920 is 15 x 128 and stays. There is one Laplacian level fewer, because each is built from a
    // Gaussian level and the next smaller one.
    expect_shapes(p.gaussian, {{1080, 1920, 1920}, {540, 960, 1024}, {270, 480, 512}}, "luma Gaussian");
    expect_shapes(p.laplacian, {{1080, 1920, 1920}, {540, 960, 1024}}, "luma Laplacian");
    // A 540 x 1920 chroma plane splits into U and V of 540 x 960 each, and stacking them gives
    // 1080 x 960 at level 0.
    expect_shapes(p.gaussian_uv, {{1080, 960, 1024}, {540, 480, 512}, {270, 240, 256}}, "Gaussian U over V");
    expect_shapes(p.laplacian_uv, {{1080, 960, 1024}, {540, 480, 512}}, "Laplacian U over V");
    expect_shapes(p.gaussian_chroma, {{540, 1920, 2048}, {270, 960, 1024}, {135, 480, 512}},
                  "Gaussian interleaved");
    // The input's stride of 2048 carries over to the Gaussian copy at level 0 but not to the
    // Laplacian, which gets the default 1920.
    expect_shapes(p.laplacian_chroma, {{540, 1920, 1920}, {270, 960, 1024}}, "Laplacian interleaved");
}

// ---- luma pyramids on random content, even and odd sizes ---------------------

struct LumaCase {
    const char* name;
    int rows, cols, stride, levels;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages, instead of dumping the struct's bytes.
void PrintTo(const LumaCase& c, std::ostream* os) { *os << c.name; }

class LumaPyramid : public ::testing::TestWithParam<LumaCase> {};

// Sizes halve rounding down, while cv::pyrDown by default rounds up: a 37 x 53 image must give 18
// x 26 and then 9 x 13, not 19 x 27 first. The odd-sized cases are the ones that tell the two
// rules apart.
TEST_P(LumaPyramid, GaussianLevelsAreFloorPyrDown) {
    const LumaCase& c = GetParam();
    std::mt19937 rng = make_rng(static_cast<uint32_t>(c.rows * 7919 + c.cols));
    Plane img = random_owned<unsigned char>(rng, c.rows, c.cols, c.stride);
    std::vector<Plane> pyr;
    generate_gaussian_pyr(img, pyr, c.levels);
    ASSERT_EQ(pyr.size(), static_cast<size_t>(c.levels));
    EXPECT_TRUE(has_shape(pyr[0], {c.rows, c.cols, c.stride}));
    // A different address shows that level 0 has its own storage and is not a second handle on the
    // input; the next check shows that the elements still agree.
    EXPECT_NE(pyr[0].array(), img.array());
    EXPECT_TRUE(same_mat(mat_of(pyr[0]), mat_of(img)));
    EXPECT_TRUE(corvanta_test::gaussian_levels_are_pyr_down(pyr));
}

// Rebuilding must be exact, not merely close. The difference of two bytes runs from -255 to 255,
// so the Laplacian levels need a signed type wider than a byte.
TEST_P(LumaPyramid, LaplacianRebuildsEachGaussianLevel) {
    const LumaCase& c = GetParam();
    std::mt19937 rng = make_rng(static_cast<uint32_t>(c.rows * 104729 + c.cols));
    Plane img = random_owned<unsigned char>(rng, c.rows, c.cols, c.stride);
    std::vector<Plane> gaussian;
    std::vector<Plane16> laplacian;
    generate_image_pyr(img, gaussian, laplacian, c.levels);
    ASSERT_EQ(gaussian.size(), static_cast<size_t>(c.levels));
    EXPECT_TRUE(corvanta_test::laplacian_rebuilds_gaussian(gaussian, laplacian));
}

// The wide-stride case has 384 where the default for 130 columns would be 256, and its four levels
// run 33 x 130, 16 x 65, 8 x 32, 4 x 16. The tall one gets down to 4 columns at its last level, so
// very short rows are covered too.
const LumaCase kLumaCases[] = {
    {"Even64x96", 64, 96, 128, 3},
    {"Odd37x53", 37, 53, 128, 3},          // odd at level 0 on both axes
    {"OddAtLevel1_75x45", 75, 45, 256, 3},  // 37 x 22, then 18 x 11
    {"WideStride33x130", 33, 130, 384, 4},
    {"Tall301x17", 301, 17, 128, 3},
};

// The generator turns the case name into part of the test name, so names must be unique and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sizes, LumaPyramid, ::testing::ValuesIn(kLumaCases),
                         [](const ::testing::TestParamInfo<LumaCase>& info) { return std::string(info.param.name); });

// ---- chroma: both layouts against the U and V pyramids of a scalar split -----

struct ChromaCase {
    // Here cols counts interleaved bytes, so it must be even: 130 columns are 65 U, V pairs. The U
    // and V planes have cols / 2 columns and the same number of rows.
    const char* name;
    int rows, cols, stride, levels;
};

void PrintTo(const ChromaCase& c, std::ostream* os) { *os << c.name; }

class ChromaPyramid : public ::testing::TestWithParam<ChromaCase> {};

// The expected levels come from splitting the chroma with the scalar oracle and running U and V
// separately through the luma builder. This test therefore leans on the luma tests, which check
// that builder against OpenCV.
TEST_P(ChromaPyramid, LayoutsEqualTheUAndVPyramids) {
    const ChromaCase& c = GetParam();
    std::mt19937 rng = make_rng(static_cast<uint32_t>(c.rows * 31 + c.cols));
    Plane chroma = random_owned<unsigned char>(rng, c.rows, c.cols, c.stride);
    // The luma plane is there only because build needs one; its levels are not checked in this
    // test.
    Plane luma = random_owned<unsigned char>(rng, 2 * c.rows, c.cols);
    const Pyramids p = build(luma, chroma, c.levels);

    cv::Mat u_mat, v_mat;
    oracle_split(chroma, u_mat, v_mat);
    Plane u = plane_of_mat(u_mat), v = plane_of_mat(v_mat);
    std::vector<Plane> gu, gv;
    std::vector<Plane16> lu, lv;
    generate_image_pyr(u, gu, lu, c.levels);
    generate_image_pyr(v, gv, lv, c.levels);

    // L - 1 is unsigned, so these cases need at least one level; counts of 0 and below are tested
    // by LevelCount.
    const size_t L = static_cast<size_t>(c.levels);
    ASSERT_EQ(p.gaussian_uv.size(), L);
    ASSERT_EQ(p.laplacian_uv.size(), L - 1);
    ASSERT_EQ(p.gaussian_chroma.size(), L);
    ASSERT_EQ(p.laplacian_chroma.size(), L - 1);
    for (size_t k = 0; k < L; ++k) {
        // Sizes are taken from the single U plane at this level, because the halving applies to U
        // and V separately. With 27 x 130 chroma, U goes from 27 x 65 to 13 x 32, so the stacked
        // level 1 has 26 rows, not the 27 that halving all 54 rows would give, and the interleaved
        // one has 64 columns, not 65.
        const int h = gu[k].rows(), w = gu[k].cols();
        const Plane& g = p.gaussian_uv[k];
        EXPECT_TRUE(has_shape(g, {2 * h, w, Plane::get_default_stride(w)})) << "level " << k;
        EXPECT_TRUE(same_mat(rows_of(g, 0, h), mat_of(gu[k]))) << "U half of level " << k;
        EXPECT_TRUE(same_mat(rows_of(g, h, h), mat_of(gv[k]))) << "V half of level " << k;
        // The last Gaussian level has no smaller neighbour to subtract, so it has no Laplacian
        // counterpart.
        if (k + 1 < L) {
            const Plane16& l = p.laplacian_uv[k];
            EXPECT_TRUE(has_shape(l, {2 * h, w, Plane16::get_default_stride(w)})) << "level " << k;
            EXPECT_TRUE(same_mat(rows_of(l, 0, h), mat_of(lu[k]))) << "U half of level " << k;
            EXPECT_TRUE(same_mat(rows_of(l, h, h), mat_of(lv[k]))) << "V half of level " << k;
            const Plane16& li = p.laplacian_chroma[k];
            EXPECT_TRUE(has_shape(li, {h, 2 * w, Plane16::get_default_stride(2 * w)})) << "level " << k;
            EXPECT_TRUE(same_mat(mat_of(li), oracle_merge<short>(mat_of(lu[k]), mat_of(lv[k])))) << "level " << k;
        }
        const Plane& gi = p.gaussian_chroma[k];
        // Level 0 is compared with the input itself, as a copy in separate storage; the smaller
        // levels are compared with the merged U and V levels.
        if (k == 0) {
            EXPECT_TRUE(has_shape(gi, {c.rows, c.cols, c.stride}));
            EXPECT_NE(gi.array(), chroma.array());
            EXPECT_TRUE(same_mat(mat_of(gi), mat_of(chroma)));
        } else {
            EXPECT_TRUE(has_shape(gi, {h, 2 * w, Plane::get_default_stride(2 * w)})) << "level " << k;
            EXPECT_TRUE(same_mat(mat_of(gi), oracle_merge<uint8_t>(mat_of(gu[k]), mat_of(gv[k])))) << "level " << k;
        }
    }

    // The Gaussian-only builder gives the same U-over-V levels.
    std::vector<Plane> gaussian_only;
    generate_gaussian_pyr_chroma(chroma, gaussian_only, c.levels);
    ASSERT_EQ(gaussian_only.size(), L);
    for (size_t k = 0; k < L; ++k) EXPECT_TRUE(same_mat(mat_of(gaussian_only[k]), mat_of(p.gaussian_uv[k])));
}

// The odd U and V widths drop a column on the way down: 65 goes to 32, 49 to 24 and 515 to 257.
const ChromaCase kChromaCases[] = {
    {"Even48x256", 48, 256, 256, 3},
    {"Odd27x130", 27, 130, 256, 3},       // U and V 65 wide, 27 rows
    {"OddUV19x98", 19, 98, 128, 3},       // U and V 49 wide
    {"Wide35x1030", 35, 1030, 1152, 3},   // U 515: several vectors per row
    {"FourLevels40x520", 40, 520, 640, 4},
};

INSTANTIATE_TEST_SUITE_P(Sizes, ChromaPyramid, ::testing::ValuesIn(kChromaCases),
                         [](const ::testing::TestParamInfo<ChromaCase>& info) { return std::string(info.param.name); });

// ---- level counts 0 and 1 ---------------------------------------------------------

struct CountCase {
    // The counts after levels are positional in the value lists below, and their order differs
    // from that of Pyramids: gaussian_only_uv, third among them, belongs to the separate
    // Gaussian-only chroma builder.
    int levels;
    size_t gaussian, laplacian, gaussian_only_uv, gaussian_chroma, laplacian_chroma, gaussian_uv, laplacian_uv;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << "L = " << c.levels; }

class LevelCount : public ::testing::TestWithParam<CountCase> {};

// A count of 0 or less still yields the level 0 copies of luma and interleaved chroma, but no
// U-over-V level; that layout first appears at a count of 1. No count here yields a Laplacian
// level, which needs two Gaussian levels.
TEST_P(LevelCount, GivesTheLevelsOfTheCount) {
    const CountCase& c = GetParam();
    std::mt19937 rng = make_rng(7);
    Plane luma = random_owned<unsigned char>(rng, 32, 64);
    Plane chroma = random_owned<unsigned char>(rng, 16, 64);
    const Pyramids p = build(luma, chroma, c.levels);
    EXPECT_EQ(p.gaussian.size(), c.gaussian);
    EXPECT_EQ(p.laplacian.size(), c.laplacian);
    EXPECT_EQ(p.gaussian_chroma.size(), c.gaussian_chroma);
    EXPECT_EQ(p.laplacian_chroma.size(), c.laplacian_chroma);
    EXPECT_EQ(p.gaussian_uv.size(), c.gaussian_uv);
    EXPECT_EQ(p.laplacian_uv.size(), c.laplacian_uv);
    // Level 0 is always there, a copy of the input.
    ASSERT_EQ(p.gaussian.size(), 1u);
    EXPECT_TRUE(same_mat(mat_of(p.gaussian[0]), mat_of(luma)));
    ASSERT_EQ(p.gaussian_chroma.size(), 1u);
    EXPECT_TRUE(same_mat(mat_of(p.gaussian_chroma[0]), mat_of(chroma)));

    std::vector<Plane> luma_only, uv_only(2);  // stale contents are replaced
    generate_gaussian_pyr(luma, luma_only, c.levels);
    EXPECT_EQ(luma_only.size(), 1u);
    generate_gaussian_pyr_chroma(chroma, uv_only, c.levels);
    // The vector goes in with two empty planes, so a size of 0 for counts 0 and -2 shows that this
    // builder clears its output even when it has nothing to build. The full chroma builder appends
    // instead.
    EXPECT_EQ(uv_only.size(), c.gaussian_only_uv);
}

INSTANTIATE_TEST_SUITE_P(Counts, LevelCount,
                         ::testing::Values(CountCase{0, 1, 0, 0, 1, 0, 0, 0}, CountCase{1, 1, 0, 1, 1, 0, 1, 0},
                                           CountCase{-2, 1, 0, 0, 1, 0, 0, 0}),
                         [](const ::testing::TestParamInfo<CountCase>& info) {
                             // A minus sign is not allowed in a test name, so the negative count
                             // gets a word.
                             return info.param.levels < 0 ? "Negative" : "L" + std::to_string(info.param.levels);
                         });

// ---- appending, copies, log lines, refused vector unit ----------------------

TEST(ImagePyramids, SecondChromaCallAppendsBehindTheFirst) {
    std::mt19937 rng = make_rng(2);
    Plane chroma = random_owned<unsigned char>(rng, 24, 192);
    Plane luma = random_owned<unsigned char>(rng, 48, 192);
    Pyramids p = build(luma, chroma, 3);
    const Pyramids first = p;  // shares the first call's levels
    // The second call must leave the first three Gaussian and two Laplacian entries in place, with
    // the same storage, and put its own behind them. New level k therefore sits at k + 3 in the
    // Gaussian sequences and at k + 2 in the Laplacian ones.
    generate_image_pyr_chroma(chroma, p.gaussian_chroma, p.laplacian_chroma, p.gaussian_uv, p.laplacian_uv, 3);
    ASSERT_EQ(p.gaussian_chroma.size(), 6u);
    ASSERT_EQ(p.laplacian_chroma.size(), 4u);
    ASSERT_EQ(p.gaussian_uv.size(), 6u);
    ASSERT_EQ(p.laplacian_uv.size(), 4u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(p.gaussian_chroma[k].array(), first.gaussian_chroma[k].array());
        EXPECT_EQ(p.gaussian_uv[k].array(), first.gaussian_uv[k].array());
        EXPECT_NE(p.gaussian_uv[k + 3].array(), first.gaussian_uv[k].array());
        EXPECT_TRUE(same_mat(mat_of(p.gaussian_chroma[k + 3]), mat_of(first.gaussian_chroma[k])));
        EXPECT_TRUE(same_mat(mat_of(p.gaussian_uv[k + 3]), mat_of(first.gaussian_uv[k])));
    }
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(p.laplacian_uv[k].array(), first.laplacian_uv[k].array());
        EXPECT_TRUE(same_mat(mat_of(p.laplacian_chroma[k + 2]), mat_of(first.laplacian_chroma[k])));
        EXPECT_TRUE(same_mat(mat_of(p.laplacian_uv[k + 2]), mat_of(first.laplacian_uv[k])));
    }
}

TEST(ImagePyramids, LevelZeroIsACopyOfTheInput) {
    std::mt19937 rng = make_rng(3);
    Plane luma = random_owned<unsigned char>(rng, 40, 100);
    Plane chroma = random_owned<unsigned char>(rng, 20, 100);
    const Pyramids p = build(luma, chroma, 3);
    // The expected values are cloned before the planes are overwritten, so the fills below cannot
    // change them. A level 0 that shared the input's storage would now read 0 and fail.
    const cv::Mat luma_before = mat_of(luma).clone(), chroma_before = mat_of(chroma).clone();
    luma.fill(0, true, true);
    chroma.fill(0, true, true);
    EXPECT_TRUE(same_mat(mat_of(p.gaussian[0]), luma_before));
    EXPECT_TRUE(same_mat(mat_of(p.gaussian_chroma[0]), chroma_before));
}

TEST(ImagePyramids, EachBuilderLogsItsLevelCountOncePerPlane) {
    std::mt19937 rng = make_rng(4);
    Plane luma = random_owned<unsigned char>(rng, 32, 64);
    Plane chroma = random_owned<unsigned char>(rng, 16, 64);
    // The capture has to be in place before build runs, or the lines would be missed.
    corvanta_test::LogCapture cap(true);
    const Pyramids p = build(luma, chroma, 3);
    // Luma, then U and V.
    EXPECT_EQ(cap.count_containing("Generating image pyramids with 3 levels"), 3);
}

TEST(ImagePyramids, RefusedVectorUnitGivesTheSameLevels) {
    std::mt19937 rng = make_rng(5);
    Plane luma = random_owned<unsigned char>(rng, 90, 300);
    Plane chroma = random_owned<unsigned char>(rng, 45, 300);
    // The reference levels are built before the refusal and the poisoning are switched on, so
    // neither affects them.
    const Pyramids want = build(luma, chroma, 3);
    std::vector<Plane> want_uv;
    generate_gaussian_pyr_chroma(chroma, want_uv, 3);

    Pyramids got;
    std::vector<Plane> got_uv;
    {
        corvanta_test::KelmCounters counters;
        corvanta_test::ScopedYpxRefusal refuse(1 << 20);  // every lock of the calls
        // An element that the fallback forgets to write then shows up as a difference: a short
        // left at 0x5A5A is 23130, far outside the range of a Laplacian.
        corvanta_plane_test::poison_new_blocks(0x5A);      // fresh storage is not 0
        got = build(luma, chroma, 3);
        generate_gaussian_pyr_chroma(chroma, got_uv, 3);
        corvanta_plane_test::poison_new_blocks(-1);
        // Without this check the test could pass with the vector code running after all, comparing
        // that code with itself.
        EXPECT_EQ(kelm_test_ypx_grants(), 0);
    }
    // The generic parameters let one lambda serve both byte and short levels. The fatal size check
    // keeps b[k] in range and leaves only the lambda, so the remaining sequences are still
    // compared.
    auto same_levels = [](const auto& a, const auto& b, const char* what) {
        ASSERT_EQ(a.size(), b.size()) << what;
        for (size_t k = 0; k < a.size(); ++k) EXPECT_TRUE(same_mat(mat_of(a[k]), mat_of(b[k]))) << what << " " << k;
    };
    same_levels(got.gaussian, want.gaussian, "luma Gaussian");
    same_levels(got.laplacian, want.laplacian, "luma Laplacian");
    same_levels(got.gaussian_chroma, want.gaussian_chroma, "Gaussian interleaved");
    same_levels(got.laplacian_chroma, want.laplacian_chroma, "Laplacian interleaved");
    same_levels(got.gaussian_uv, want.gaussian_uv, "Gaussian U over V");
    same_levels(got.laplacian_uv, want.laplacian_uv, "Laplacian U over V");
    same_levels(got_uv, want_uv, "Gaussian U over V only");
}

}  // namespace
