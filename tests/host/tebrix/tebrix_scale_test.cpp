// Gaussian scaling by two, resampling and pyramid creation: the sizes the
// callers allocate (rounded down on the way down, exactly doubled on the
// way up), the caller's buffers and strides, and nothing written outside
// them. The filter arithmetic itself is OpenCV's; it is compared with
// OpenCV run on a packed copy of the same pixels.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "tebrix.h"
#include "tebrix_test_util.h"

namespace {

using namespace tebrix_test;

// Runs the scalers, the resampler and the pyramid builder on planes whose stride and start offset
// are drawn from generators with fixed seeds, and checks both the pixels and the bytes around
// them. Sources are random or flat planes; destinations start poisoned, so a stray write shows up
// after the call. Expected pixels come from OpenCV on copies without padding, from a direct index
// formula, or from the flat value itself. The pyramid test takes the library's own scale-down as
// its reference, so it proves agreement with that function, while the scale-by-two tests tie that
// function to OpenCV. Refusal tests need a destination that is still poisoned throughout.
cv::Mat packed(U8Plane& p) {
    cv::Mat m(p.rows(), p.cols(), CV_8UC1);
    for (int r = 0; r < p.rows(); ++r) std::memcpy(m.ptr(r), p.row(r), static_cast<size_t>(p.cols()));
    return m;
}

// Sizes are compared first, so a reference of another shape gives false before a row is read. Rows
// are compared one at a time over the pixel columns alone, because the bytes between the rows of
// the plane are padding and would differ from the packed reference.
bool equals(U8Plane& p, const cv::Mat& m) {
    if (m.rows != p.rows() || m.cols != p.cols()) return false;
    for (int r = 0; r < p.rows(); ++r)
        if (std::memcmp(m.ptr(r), p.row(r), static_cast<size_t>(p.cols())) != 0) return false;
    return true;
}

// Sets the pixels and leaves the padding between rows as it was, so a scaler that sampled the
// padding could disturb the flat result.
void fill(U8Plane& p, uint8_t v) {
    for (int r = 0; r < p.rows(); ++r) std::memset(p.row(r), v, static_cast<size_t>(p.cols()));
}

// ---- scaling by two -------------------------------------------------------------

TEST(TebrixScaleBy2, DownWritesFloorSizeUpWritesTwiceTheSize) {
    struct Case { int rows, cols; };
    std::mt19937 rng(31);
    // Covers the 2x2 source that shrinks to one pixel, odd sizes in one or both directions, and
    // larger frames. 5x7 must give 2x3 going down and 10x14 going up.
    for (const Case tc : {Case{2, 2}, Case{3, 3}, Case{5, 7}, Case{33, 60}, Case{67, 120}, Case{40, 129}}) {
        SCOPED_TRACE(testing::Message() << tc.rows << "x" << tc.cols);
        auto src = random_plane(rng, tc.rows, tc.cols);
        auto down = empty_plane(rng, tc.rows / 2, tc.cols / 2);
        // The library takes width before height, while the planes take rows before columns. The
        // destination size is not passed but follows from the source size, so the plane allocated
        // above must match it exactly.
        ASSERT_EQ(tbxScaleDownBy2Gaussian5x5u8_v2(src->data(), u32(tc.cols), u32(tc.rows),
                                                  u32(src->stride()), down->data(),
                                                  u32(down->stride())),
                  TEBRIX_SUCCESS);
        EXPECT_TRUE(down->outside_intact());
        cv::Mat want;
        // The size must be given: by default pyrDown rounds up, so a 5x7 source would give 3x4
        // instead of the 2x3 that the library writes.
        cv::pyrDown(packed(*src), want, cv::Size(tc.cols / 2, tc.rows / 2));
        EXPECT_TRUE(equals(*down, want));

        auto up = empty_plane(rng, 2 * tc.rows, 2 * tc.cols);
        ASSERT_EQ(tbxScaleUpBy2Gaussian5x5u8_v2(src->data(), u32(tc.cols), u32(tc.rows),
                                                u32(src->stride()), up->data(), u32(up->stride())),
                  TEBRIX_SUCCESS);
        EXPECT_TRUE(up->outside_intact());
        cv::pyrUp(packed(*src), want, cv::Size(2 * tc.cols, 2 * tc.rows));
        EXPECT_TRUE(equals(*up, want));
    }
}

TEST(TebrixScaleBy2, ConstantPlaneStaysConstant) {
    std::mt19937 rng(32);
    auto src = empty_plane(rng, 9, 13);
    fill(*src, 77);
    auto down = empty_plane(rng, 4, 6);
    auto up = empty_plane(rng, 18, 26);
    ASSERT_EQ(tbxScaleDownBy2Gaussian5x5u8_v2(src->data(), 13, 9, u32(src->stride()), down->data(),
                                              u32(down->stride())),
              TEBRIX_SUCCESS);
    ASSERT_EQ(tbxScaleUpBy2Gaussian5x5u8_v2(src->data(), 13, 9, u32(src->stride()), up->data(),
                                            u32(up->stride())),
              TEBRIX_SUCCESS);
    // A flat plane stays at 77 right up to the edges only if the filter weights sum to one after
    // rounding and the samples beyond the border are taken from the plane. A border of zeros would
    // darken the outer pixels.
    for (uint8_t v : pixels(*down)) ASSERT_EQ(v, 77);
    for (uint8_t v : pixels(*up)) ASSERT_EQ(v, 77);
}

TEST(TebrixScaleBy2, TooSmallOrShortStrideIsRefused) {
    std::mt19937 rng(33);
    auto src = random_plane(rng, 4, 8);
    auto dst = empty_plane(rng, 8, 16);
    EXPECT_EQ(tbxScaleDownBy2Gaussian5x5u8_v2(src->data(), 1, 4, u32(src->stride()), dst->data(),
                                              u32(dst->stride())),
              TEBRIX_EBADPARAM);
    EXPECT_EQ(tbxScaleDownBy2Gaussian5x5u8_v2(src->data(), 8, 1, u32(src->stride()), dst->data(),
                                              u32(dst->stride())),
              TEBRIX_EBADPARAM);
    // Half of 8 columns is 4, so a destination stride of 3 cannot hold a row; in the next call the
    // doubled row needs 16 bytes and gets 15.
    EXPECT_EQ(tbxScaleDownBy2Gaussian5x5u8_v2(src->data(), 8, 4, u32(src->stride()), dst->data(), 3),
              TEBRIX_EBADPARAM);
    EXPECT_EQ(tbxScaleUpBy2Gaussian5x5u8_v2(src->data(), 8, 4, u32(src->stride()), dst->data(), 15),
              TEBRIX_EBADPARAM);
    EXPECT_EQ(tbxScaleUpBy2Gaussian5x5u8_v2(nullptr, 8, 4, 8, dst->data(), u32(dst->stride())),
              TEBRIX_EBADPARAM);
    // One check at the end covers all five calls, because nothing refills the destination between
    // them.
    EXPECT_TRUE(dst->range().poisoned(0, dst->range().size()));
}

// ---- resampling to a size ---------------------------------------------------------

TEST(TebrixScale, NearestDoublesEachPixelAndBilinearMatchesOpenCV) {
    std::mt19937 rng(34);
    auto src = random_plane(rng, 7, 11);
    auto dst = empty_plane(rng, 14, 22);
    ASSERT_EQ(tbxScaleu8_v2(src->data(), 11, 7, u32(src->stride()), dst->data(), 22, 14,
                            u32(dst->stride()), TEBRIX_INTERPOLATION_TYPE_NEAREST_NEIGHBOR,
                            TEBRIX_BORDER_REPLICATE, 0),
              TEBRIX_SUCCESS);
    // At exactly twice the size, target pixel (r, c) comes from source (r / 2, c / 2); the last
    // one, (13, 21), reads (6, 10).
    for (int r = 0; r < 14; ++r)
        for (int c = 0; c < 22; ++c) ASSERT_EQ(dst->at(r, c), src->at(r / 2, c / 2)) << r << "," << c;
    EXPECT_TRUE(dst->outside_intact());

    // A reduction (the only use the library makes of it) and an enlargement.
    struct Case { int rows, cols; };
    for (const Case tc : {Case{3, 4}, Case{5, 9}, Case{20, 30}}) {
        auto big = random_plane(rng, 64, 64);
        auto out = empty_plane(rng, tc.rows, tc.cols);
        ASSERT_EQ(tbxScaleu8_v2(big->data(), 64, 64, u32(big->stride()), out->data(), u32(tc.cols),
                                u32(tc.rows), u32(out->stride()), TEBRIX_INTERPOLATION_TYPE_BILINEAR,
                                TEBRIX_BORDER_REPLICATE, 0),
                  TEBRIX_SUCCESS);
        cv::Mat want;
        // The two zeros make OpenCV derive the scale factors from the target size. INTER_LINEAR
        // blends the nearest neighbours without averaging the whole reduced area, so the library
        // must sample in the same way to match byte for byte.
        cv::resize(packed(*big), want, cv::Size(tc.cols, tc.rows), 0, 0, cv::INTER_LINEAR);
        EXPECT_TRUE(equals(*out, want)) << tc.rows << "x" << tc.cols;
        EXPECT_TRUE(out->outside_intact());
    }
}

// Bilinear enlarging samples outside the source at the edges: a constant
// border value reaches the edge pixels, replication leaves a flat plane
// flat. The interior is the same either way.
TEST(TebrixScale, ConstantBorderReachesTheEdgesOfAnEnlargement) {
    std::mt19937 rng(35);
    auto src = empty_plane(rng, 4, 4);
    fill(*src, 100);
    auto rep = empty_plane(rng, 16, 16);
    auto con = empty_plane(rng, 16, 16);
    ASSERT_EQ(tbxScaleu8_v2(src->data(), 4, 4, u32(src->stride()), rep->data(), 16, 16,
                            u32(rep->stride()), TEBRIX_INTERPOLATION_TYPE_BILINEAR,
                            TEBRIX_BORDER_REPLICATE, 0),
              TEBRIX_SUCCESS);
    ASSERT_EQ(tbxScaleu8_v2(src->data(), 4, 4, u32(src->stride()), con->data(), 16, 16,
                            u32(con->stride()), TEBRIX_INTERPOLATION_TYPE_BILINEAR,
                            TEBRIX_BORDER_CONSTANT, 220),
              TEBRIX_SUCCESS);
    for (uint8_t v : pixels(*rep)) ASSERT_EQ(v, 100);
    // With pixel centres at half positions, as in cv::resize, target 0 samples at 0.5 * 4 / 16 -
    // 0.5 = -0.375, so the border gets weight 0.375 in each direction. The corner is then about
    // 173, between the plane's 100 and the border's 220.
    EXPECT_GT(con->at(0, 0), 100);
    EXPECT_LT(con->at(0, 0), 220);
    // Row 15 samples at 3.375, beyond the last source row 3, while column 8 samples at 1.625,
    // inside. Only the vertical blend meets the border, which gives about 145.
    EXPECT_GT(con->at(15, 8), 100);
    EXPECT_EQ(con->at(8, 8), 100);
    EXPECT_TRUE(con->outside_intact());
}

TEST(TebrixScale, UnknownInterpolationOrBorderIsRefused) {
    std::mt19937 rng(36);
    auto src = random_plane(rng, 8, 8);
    auto dst = empty_plane(rng, 4, 4);
    // Each call spoils one argument and keeps the others usable, so the refusal can be put down to
    // that argument.
    EXPECT_EQ(tbxScaleu8_v2(src->data(), 8, 8, u32(src->stride()), dst->data(), 4, 4,
                            u32(dst->stride()), 2, TEBRIX_BORDER_REPLICATE, 0),
              TEBRIX_EBADPARAM);
    EXPECT_EQ(tbxScaleu8_v2(src->data(), 8, 8, u32(src->stride()), dst->data(), 4, 4,
                            u32(dst->stride()), TEBRIX_INTERPOLATION_TYPE_BILINEAR, 3, 0),
              TEBRIX_EBADPARAM);
    EXPECT_EQ(tbxScaleu8_v2(src->data(), 8, 8, u32(src->stride()), dst->data(), 0, 4,
                            u32(dst->stride()), TEBRIX_INTERPOLATION_TYPE_BILINEAR,
                            TEBRIX_BORDER_REPLICATE, 0),
              TEBRIX_EBADPARAM);
    EXPECT_TRUE(dst->range().poisoned(0, dst->range().size()));
}

// ---- pyramids -------------------------------------------------------------------------

// Levels in padded planes, as the tracker's pyramids are held: each level
// is the scale-down of the one before, the padding stays as it was.
TEST(TebrixPyramid, FillsEachLevelInTheCallersBuffers) {
    std::mt19937 rng(37);
    const int rows = 67, cols = 121, levels = 4;
    auto base = random_plane(rng, rows, cols);
    std::vector<std::unique_ptr<U8Plane>> lv;
    std::vector<tbxPyramidLevel_v2> desc(levels);
    // Level 0 describes the base plane itself, the same memory that is passed as the source.
    // Saving the base pixels before the call therefore shows whether the library rewrites that
    // level.
    desc[0] = {base->data(), u32(cols), u32(rows), u32(base->stride())};
    int r = rows, c = cols;
    for (int k = 1; k < levels; ++k) {
        // Halving rounds down at each step, so 67x121 gives 33x60, 16x30 and 8x15. The planes are
        // held by pointer, so the addresses stored in the descriptors stay valid while the vector
        // grows.
        r /= 2;
        c /= 2;
        lv.push_back(empty_plane(rng, r, c));
        desc[k] = {lv.back()->data(), u32(c), u32(r), u32(lv.back()->stride())};
    }
    const std::vector<uint8_t> base_before = pixels(*base);
    ASSERT_EQ(tbxPyramidCreateu8_v3(base->data(), u32(cols), u32(rows), u32(base->stride()),
                                    u32(levels), TEBRIX_PYRAMID_SCALE_HALF, desc.data()),
              TEBRIX_SUCCESS);
    EXPECT_EQ(pixels(*base), base_before);
    // Each level is compared with a scale-down of the level actually produced before it, so an
    // error in one level is not carried into the verdict on the next.
    U8Plane* prev = base.get();
    for (auto& l : lv) {
        auto want = empty_plane(rng, l->rows(), l->cols());
        ASSERT_EQ(tbxScaleDownBy2Gaussian5x5u8_v2(prev->data(), u32(prev->cols()), u32(prev->rows()),
                                                  u32(prev->stride()), want->data(),
                                                  u32(want->stride())),
                  TEBRIX_SUCCESS);
        EXPECT_EQ(pixels(*l), pixels(*want)) << l->rows() << "x" << l->cols();
        EXPECT_TRUE(l->outside_intact());
        prev = l.get();
    }
}

TEST(TebrixPyramid, OneLevelDoesNothingAndABadLevelWritesNothing) {
    std::mt19937 rng(38);
    auto base = random_plane(rng, 32, 32);
    auto l1 = empty_plane(rng, 16, 16);
    auto l2 = empty_plane(rng, 8, 8);
    tbxPyramidLevel_v2 desc[3] = {{base->data(), 32, 32, u32(base->stride())},
                                  {l1->data(), 16, 16, u32(l1->stride())},
                                  {l2->data(), 8, 8, u32(l2->stride())}};
    EXPECT_EQ(tbxPyramidCreateu8_v3(base->data(), 32, 32, u32(base->stride()), 1,
                                    TEBRIX_PYRAMID_SCALE_HALF, desc),
              TEBRIX_SUCCESS);
    EXPECT_TRUE(l1->range().poisoned(0, l1->range().size()));

    struct Case {
        const char* name;
        uint32_t levels, scale, w2;
    };
    for (const Case tc : {Case{"zero levels", 0, 0, 8}, Case{"scale 1", 3, 1, 8},
                          Case{"level 2 not half", 3, 0, 6}}) {
        // Set for each case, so the width of 6 in the last case does not depend on the order of
        // the table. Half of level 1's 16 columns is 8, which makes 6 the wrong width.
        desc[2].width = tc.w2;
        EXPECT_EQ(tbxPyramidCreateu8_v3(base->data(), 32, 32, u32(base->stride()), tc.levels, tc.scale,
                                        desc),
                  TEBRIX_EBADPARAM)
            << tc.name;
        // In the last case level 1 is described correctly, so it stays poisoned only if all the
        // descriptors are checked before the first level is written.
        EXPECT_TRUE(l1->range().poisoned(0, l1->range().size())) << tc.name;
        EXPECT_TRUE(l2->range().poisoned(0, l2->range().size())) << tc.name;
    }
}

}  // namespace
