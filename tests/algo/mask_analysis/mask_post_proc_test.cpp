// The mask post-processing: growing a mask into the lower motion map, the
// final blend mask of segment-mask mode and the byte-wise combinations
// written into a caller's plane.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "mask_analysis.h"
#include "motion_test_util.h"
#include "random_plane.h"

namespace {

using corvanta_test::filled_plane;
using corvanta_test::GuardedPlane;
using corvanta_test::Plane;
using corvanta_test::PlaneShape;
using corvanta_test::pixels;

// ---- post_process_sad_mask ------------------------------------------------------------

struct PixelCase {
    const char* name;
    int r;
    int c;
};

class SinglePixel : public ::testing::TestWithParam<PixelCase> {};

// One set pixel with the lower map all 255 gives its 9 x 9 square (cut at
// the plane's edges); with the lower map all 0, the mask itself.
TEST_P(SinglePixel, GrowsIntoItsSquare) {
    const int rows = 40, cols = 150;
    const PixelCase& pc = GetParam();
    Plane mask = filled_plane(rows, cols, 0);
    mask.at(pc.r, pc.c) = 255;
    Plane full = filled_plane(rows, cols, 255), none = filled_plane(rows, cols, 0);
    const Plane grown = post_process_sad_mask(mask, full);
    const Plane kept = post_process_sad_mask(mask, none);
    ASSERT_EQ(grown.rows(), rows);
    ASSERT_EQ(grown.cols(), cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const bool in_square = r >= pc.r - 4 && r <= pc.r + 4 && c >= pc.c - 4 && c <= pc.c + 4;
            ASSERT_EQ(grown.at(r, c), in_square ? 255 : 0) << r << ", " << c;
        }
    EXPECT_EQ(pixels(kept), pixels(mask));
}

INSTANTIATE_TEST_SUITE_P(PostProcess, SinglePixel,
                         ::testing::Values(PixelCase{"inside", 20, 70}, PixelCase{"corner", 0, 0},
                                           PixelCase{"last_column", 17, 149}, PixelCase{"last_row", 39, 3}),
                         [](const ::testing::TestParamInfo<PixelCase>& i) { return std::string(i.param.name); });

// The scalar form: mask | ((dilate9(mask) - mask) & lower), the dilation
// over the neighbours inside the plane.
std::vector<unsigned char> grown_oracle(GuardedPlane<uint8_t>& mask, GuardedPlane<uint8_t>& lower) {
    std::vector<unsigned char> out;
    for (int r = 0; r < mask.rows(); ++r)
        for (int c = 0; c < mask.cols(); ++c) {
            unsigned char d = 0;
            for (int y = std::max(0, r - 4); y <= std::min(mask.rows() - 1, r + 4); ++y)
                for (int x = std::max(0, c - 4); x <= std::min(mask.cols() - 1, c + 4); ++x)
                    d = std::max(d, mask.at(y, x));
            const unsigned char m = mask.at(r, c);
            out.push_back(static_cast<unsigned char>(m | ((d - m) & lower.at(r, c))));
        }
    return out;
}

Plane view_of(GuardedPlane<uint8_t>& g) { return Plane(g.rows(), g.cols(), g.stride(), g.data()); }

// Sparse masks and lower maps of random shapes, strides and offsets (the
// selected-blob query hands the caller's plane): equal to the oracle, and
// neither input is written.
TEST(PostProcess, EqualsTheOracleOnPlanesOfTheirOwnStrides) {
    std::mt19937 rng(31);
    for (int trial = 0; trial < 24; ++trial) {
        corvanta_test::ShapeLimits limits;
        limits.max_rows = 50;
        limits.max_cols = 300;
        PlaneShape ms = corvanta_test::random_shape(rng, 1, limits);
        PlaneShape ls = corvanta_test::random_shape(rng, 1, limits);
        ls.rows = ms.rows;
        ls.cols = ms.cols;
        ls.stride = std::max(ls.stride, ls.cols);
        SCOPED_TRACE("trial " + std::to_string(trial) + ": " + std::to_string(ms.rows) + " x " +
                     std::to_string(ms.cols) + ", strides " + std::to_string(ms.stride) + " and " +
                     std::to_string(ls.stride));
        GuardedPlane<uint8_t> mask(ms), lower(ls);
        for (int r = 0; r < ms.rows; ++r)
            for (int c = 0; c < ms.cols; ++c) {
                mask.at(r, c) = rng() % 97 == 0 ? 255 : 0;
                lower.at(r, c) = rng() % 3 != 0 ? 255 : 0;
            }
        const std::vector<unsigned char> expected = grown_oracle(mask, lower);
        const std::vector<unsigned char> mask_before = pixels(view_of(mask)), lower_before = pixels(view_of(lower));
        Plane m = view_of(mask), l = view_of(lower);
        const Plane grown = post_process_sad_mask(m, l);
        ASSERT_EQ(pixels(grown), expected);
        EXPECT_EQ(pixels(view_of(mask)), mask_before);
        EXPECT_EQ(pixels(view_of(lower)), lower_before);
        EXPECT_TRUE(mask.outside_intact());
        EXPECT_TRUE(lower.outside_intact());
    }
}

// A lower map of another size is refused: the mask comes back as it is.
TEST(PostProcess, LowerMapOfAnotherSizeIsRefused) {
    Plane mask = filled_plane(30, 60, 0);
    mask.at(10, 10) = 255;
    Plane lower = filled_plane(30, 59, 255);
    EXPECT_EQ(pixels(post_process_sad_mask(mask, lower)), pixels(mask));
}

// ---- mask_analysis_post_proc ---------------------------------------------------------------

// With an empty segmentation mask no blob touches the guide: all 0, whatever
// the motion maps hold.
TEST(PostProcess, EmptySegmentationMaskGivesAnEmptyMask) {
    const int rows = 64, cols = 200;
    Plane roi = filled_plane(rows, cols, 255), seg = filled_plane(rows, cols, 0);
    Plane strict = filled_plane(rows, cols, 0), lower = filled_plane(rows, cols, 255);
    for (int r = 10; r < 30; ++r)
        for (int c = 20; c < 80; ++c) strict.at(r, c) = 255;
    const Plane out = mask_analysis_post_proc(roi, seg, strict, lower);
    ASSERT_EQ(out.rows(), rows);
    ASSERT_EQ(out.cols(), cols);
    EXPECT_EQ(pixels(out), std::vector<unsigned char>(static_cast<size_t>(rows) * cols, 0));
}

// A mask of another size than the maps gives all 0 instead of reading past
// the smaller plane.
TEST(PostProcess, MasksOfAnotherSizeGiveAnEmptyMask) {
    Plane roi = filled_plane(20, 40, 255), seg = filled_plane(20, 39, 255);
    Plane strict = filled_plane(20, 40, 255), lower = filled_plane(20, 40, 255);
    const Plane out = mask_analysis_post_proc(roi, seg, strict, lower);
    EXPECT_EQ(pixels(out), std::vector<unsigned char>(800, 0));
}

// ---- the combinations into a caller's plane -----------------------------------------------

struct CombineCase {
    const char* name;
    bool is_or;
    int src2_rows;  // src2 may be smaller than src1
    int src2_cols;
};

class CombineInto : public ::testing::TestWithParam<CombineCase> {};

// Into a guarded plane of its own stride: the same bytes as the new-plane
// form over src1's rows and columns, nothing else written.
TEST_P(CombineInto, EqualsTheNewPlaneForm) {
    const CombineCase& cc = GetParam();
    std::mt19937 rng(17);
    const int rows = 23, cols = 141;
    Plane a = filled_plane(rows, cols, 0), b = filled_plane(cc.src2_rows, cc.src2_cols, 0, 3);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) a.at(r, c) = static_cast<unsigned char>(rng());
    for (int r = 0; r < b.rows(); ++r)
        for (int c = 0; c < b.cols(); ++c) b.at(r, c) = static_cast<unsigned char>(rng());
    GuardedPlane<uint8_t> dst(PlaneShape{rows + 2, cols + 5, cols + 70, 9});
    Plane d = view_of(dst);
    Plane expected;
    if (cc.is_or) {
        expected = get_combined_or_mask(a, b);
        get_combined_or_mask(a, b, d);
    } else {
        expected = get_combined_and_mask(a, b);
        get_combined_and_mask(a, b, d);
    }
    for (int r = 0; r < rows + 2; ++r)
        for (int c = 0; c < cols + 5; ++c) {
            if (r < rows && c < cols)
                ASSERT_EQ(dst.at(r, c), expected.at(r, c)) << r << ", " << c;
            else
                ASSERT_EQ(dst.at(r, c), corvanta_test::kPoison) << r << ", " << c;
        }
    EXPECT_TRUE(dst.outside_intact());
}

INSTANTIATE_TEST_SUITE_P(PostProcess, CombineInto,
                         ::testing::Values(CombineCase{"or_same_size", true, 23, 141},
                                           CombineCase{"or_smaller_src2", true, 11, 60},
                                           CombineCase{"and_same_size", false, 23, 141},
                                           CombineCase{"and_smaller_src2", false, 11, 60}),
                         [](const ::testing::TestParamInfo<CombineCase>& i) { return std::string(i.param.name); });

// A destination smaller than src1 is refused: nothing written.
TEST(PostProcess, CombineIntoASmallerPlaneIsRefused) {
    Plane a = filled_plane(10, 50, 255), b = filled_plane(10, 50, 255);
    GuardedPlane<uint8_t> dst(PlaneShape{10, 49, 128, 0});
    Plane d = view_of(dst);
    get_combined_or_mask(a, b, d);
    get_combined_and_mask(a, b, d);
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 49; ++c) ASSERT_EQ(dst.at(r, c), corvanta_test::kPoison);
}

}  // namespace
