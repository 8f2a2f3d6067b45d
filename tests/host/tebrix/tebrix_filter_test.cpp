// Filters and per-pixel operations of the vision library, checked against
// scalar references of the contract the callers rely on: strict threshold,
// honoured border type and value, N x N square elements, exact strides, no
// byte written outside the destination's pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "tebrix.h"
#include "tebrix_test_util.h"

namespace {

using namespace tebrix_test;

// ---- Sobel -----------------------------------------------------------------

TEST(TebrixSobel, MatchesMagnitudeReferenceOnRandomShapes) {
    // The fixed seed gives the same generator sequence on each run, so a failing shape can be
    // reproduced.
    std::mt19937 rng(11);
    for (int iter = 0; iter < 20; ++iter) {
        // Starts at 1, so planes smaller than the 3 x 3 window occur and the border handling has
        // to cover whole rows or columns.
        const int rows = corvanta_test::uniform_int(rng, 1, 40);
        const int cols = corvanta_test::uniform_int(rng, 1, 150);
        SCOPED_TRACE(testing::Message() << rows << "x" << cols);
        auto src = random_plane(rng, rows, cols);
        auto dst = empty_plane(rng, rows, cols);
        // The library takes the width before the height, the reverse of the rows and cols order of
        // the test helpers.
        ASSERT_EQ(tbxFilterSobel3x3u8_v2(src->data(), u32(cols), u32(rows), u32(src->stride()),
                                         dst->data(), u32(dst->stride())),
                  TEBRIX_SUCCESS);
        EXPECT_EQ(pixels(*dst), ref_sobel(*src));
        // Guards the bytes around the pixels, the stride gaps among them, which the comparison of
        // pixels cannot see.
        EXPECT_TRUE(dst->outside_intact());
    }
}

TEST(TebrixSobel, FlatIsZeroAndAStepRespondsOnlyAtTheEdgeSaturated) {
    // A vertical step of height d gives |gx| = 4d on the two columns beside
    // it: the plain sum up to 255, saturated above.
    struct Case {
        int step;
        int response;
    };
    std::mt19937 rng(12);
    // 4 x 63 = 252 still fits in a byte, while 4 x 64 = 256 is the first to saturate at 255, and 4
    // x 80 = 320 does so too.
    for (const Case tc : {Case{5, 20}, Case{20, 80}, Case{63, 252}, Case{64, 255}, Case{80, 255}}) {
        SCOPED_TRACE(tc.step);
        auto src = empty_plane(rng, 8, 16);
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 16; ++c) src->at(r, c) = static_cast<uint8_t>(c < 8 ? 10 : 10 + tc.step);
        auto dst = empty_plane(rng, 8, 16);
        ASSERT_EQ(tbxFilterSobel3x3u8_v2(src->data(), 16, 8, u32(src->stride()), dst->data(),
                                         u32(dst->stride())),
                  TEBRIX_SUCCESS);
        // The edge lies between columns 7 and 8. Rows 0 and 7 must respond in full and columns 0
        // and 15 must give 0, so the border has to act like repeated edge pixels: a border of
        // zeros would give 4 x 10 = 40 in column 0.
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 16; ++c)
                EXPECT_EQ(dst->at(r, c), (c == 7 || c == 8) ? tc.response : 0) << r << "," << c;
    }
}

// ---- threshold ---------------------------------------------------------------

TEST(TebrixThreshold, StrictlyAboveGetsTheTrueValue) {
    // Wider than a pixel, so that a threshold above 255 can be passed.
    struct Case { uint32_t threshold; };
    // Value pairs: a general pair, and pairs with a false value of 0.
    struct Values { uint8_t on, off; };
    std::mt19937 rng(13);
    for (const Values vals : {Values{7, 3}, Values{255, 0}, Values{9, 0}}) {
        // The limits matter most: 0 leaves only pixel 0 off, 254 leaves only 255 on, and 255 and
        // 300 turn nothing on. Cutting 300 down to a byte would make it 44 and wrongly switch on
        // 45 to 255.
        for (const Case tc : {Case{0}, Case{1}, Case{20}, Case{254}, Case{255}, Case{300}}) {
            SCOPED_TRACE(testing::Message() << tc.threshold << " -> " << int(vals.on) << "/" << int(vals.off));
            auto src = empty_plane(rng, 1, 256);
            // A single row with each byte value once, so the column number is also the pixel
            // value.
            for (int v = 0; v < 256; ++v) src->at(0, v) = static_cast<uint8_t>(v);
            auto dst = empty_plane(rng, 1, 256);
            ASSERT_EQ(tbxFilterThresholdu8_v3(src->data(), 256, 1, u32(src->stride()), dst->data(),
                                              u32(dst->stride()), tc.threshold, vals.on, vals.off),
                      TEBRIX_SUCCESS);
            for (int v = 0; v < 256; ++v)
                ASSERT_EQ(dst->at(0, v), static_cast<uint32_t>(v) > tc.threshold ? vals.on : vals.off) << v;
            EXPECT_TRUE(dst->outside_intact());
        }
    }
}

TEST(TebrixThreshold, RunsInPlace) {
    std::mt19937 rng(14);
    auto p = random_plane(rng, 23, 77);
    // Saved first, because the call overwrites its own source.
    const std::vector<uint8_t> before = pixels(*p);
    ASSERT_EQ(tbxFilterThresholdu8_v3(p->data(), 77, 23, u32(p->stride()), p->data(),
                                      u32(p->stride()), 128, 1, 0),
              TEBRIX_SUCCESS);
    const std::vector<uint8_t> after = pixels(*p);
    // 128 itself becomes 0 and 129 becomes 1, since the comparison is strict.
    for (size_t i = 0; i < before.size(); ++i) ASSERT_EQ(after[i], before[i] > 128 ? 1 : 0) << i;
    EXPECT_TRUE(p->outside_intact());
}

// ---- median, erosion, dilation --------------------------------------------------

struct WindowCase {
    const char* name;
    Op op;
    uint32_t border;
    // Has an effect with a constant border; the rows with other border types leave it at 0.
    uint8_t value;
};

// Gives the three filters one signature, so the tests can loop over them. Both planes must have
// the same shape, as width and height are read from the source alone.
tbxStatus run_3x3(Op op, U8Plane& s, U8Plane& d, uint32_t border, uint8_t value) {
    const uint32_t w = u32(s.cols()), h = u32(s.rows());
    switch (op) {
        case Op::kMedian:
            return tbxFilterMedian3x3u8_v3(s.data(), w, h, u32(s.stride()), d.data(), u32(d.stride()),
                                           border, value);
        case Op::kMin:
            return tbxFilterErode3x3u8_v3(s.data(), w, h, u32(s.stride()), d.data(), u32(d.stride()),
                                          border, value);
        case Op::kMax:
            return tbxFilterDilate3x3u8_v3(s.data(), w, h, u32(s.stride()), d.data(), u32(d.stride()),
                                           border, value);
    }
    // Reached only by an Op outside the three cases. The error makes the caller's check for
    // success fail instead of comparing a plane that was never written.
    return TEBRIX_EFAIL;
}

TEST(Tebrix3x3Window, MatchesReferenceWithEachBorder) {
    const WindowCase cases[] = {
        {"median constant 0", Op::kMedian, TEBRIX_BORDER_CONSTANT, 0},
        {"median constant 255", Op::kMedian, TEBRIX_BORDER_CONSTANT, 255},
        {"median replicate", Op::kMedian, TEBRIX_BORDER_REPLICATE, 0},
        {"median undefined", Op::kMedian, TEBRIX_BORDER_UNDEFINED, 0},
        {"erode constant 0", Op::kMin, TEBRIX_BORDER_CONSTANT, 0},
        {"erode constant 200", Op::kMin, TEBRIX_BORDER_CONSTANT, 200},
        {"erode replicate", Op::kMin, TEBRIX_BORDER_REPLICATE, 0},
        {"erode undefined", Op::kMin, TEBRIX_BORDER_UNDEFINED, 0},
        {"dilate constant 255", Op::kMax, TEBRIX_BORDER_CONSTANT, 255},
        {"dilate constant 40", Op::kMax, TEBRIX_BORDER_CONSTANT, 40},
        {"dilate replicate", Op::kMax, TEBRIX_BORDER_REPLICATE, 0},
        {"dilate undefined", Op::kMax, TEBRIX_BORDER_UNDEFINED, 0},
    };
    std::mt19937 rng(15);
    for (const WindowCase& tc : cases) {
        for (int iter = 0; iter < 6; ++iter) {
            // Sizes of 1 put the window over the border on both sides of a pixel at once.
            const int rows = corvanta_test::uniform_int(rng, 1, 30);
            const int cols = corvanta_test::uniform_int(rng, 1, 140);
            SCOPED_TRACE(testing::Message() << tc.name << " " << rows << "x" << cols);
            auto src = random_plane(rng, rows, cols);
            auto dst = empty_plane(rng, rows, cols);
            ASSERT_EQ(run_3x3(tc.op, *src, *dst, tc.border, tc.value), TEBRIX_SUCCESS);
            // The comparison covers the edge pixels for the undefined border too, so ref_window
            // has to settle on the same values there as the library.
            EXPECT_EQ(pixels(*dst), ref_window(*src, tc.op, 3, tc.border, tc.value));
            EXPECT_TRUE(dst->outside_intact());
        }
    }
}

// A white plane with a black constant border: a corner sees five border
// pixels (median 0), an edge pixel three (median 255).
TEST(Tebrix3x3Window, MedianCornerFollowsTheBorderValue) {
    std::mt19937 rng(16);
    auto src = empty_plane(rng, 4, 5);
    // Sets the five pixels of each row and leaves the rest of the stride alone.
    for (int r = 0; r < 4; ++r) std::memset(src->row(r), 255, 5);
    auto dst = empty_plane(rng, 4, 5);
    ASSERT_EQ(tbxFilterMedian3x3u8_v3(src->data(), 5, 4, u32(src->stride()), dst->data(),
                                      u32(dst->stride()), TEBRIX_BORDER_CONSTANT, 0),
              TEBRIX_SUCCESS);
    EXPECT_EQ(dst->at(0, 0), 0);
    EXPECT_EQ(dst->at(3, 4), 0);
    EXPECT_EQ(dst->at(0, 2), 255);
    EXPECT_EQ(dst->at(2, 2), 255);
    // With replicate the corner's nine samples are all 255, so the same pixel turns from 0 to 255
    // by the border type alone.
    ASSERT_EQ(tbxFilterMedian3x3u8_v3(src->data(), 5, 4, u32(src->stride()), dst->data(),
                                      u32(dst->stride()), TEBRIX_BORDER_REPLICATE, 0),
              TEBRIX_SUCCESS);
    EXPECT_EQ(dst->at(0, 0), 255);
}

TEST(Tebrix3x3Window, InPlaceEqualsOutOfPlace) {
    std::mt19937 rng(17);
    for (Op op : {Op::kMedian, Op::kMin, Op::kMax}) {
        auto src = random_plane(rng, 19, 61);
        auto ref = empty_plane(rng, 19, 61);
        // The separate destination must be computed first, because the next call destroys the
        // source. In place, a 3 x 3 filter would read rows it has already replaced unless it keeps
        // their old values.
        ASSERT_EQ(run_3x3(op, *src, *ref, TEBRIX_BORDER_CONSTANT, 9), TEBRIX_SUCCESS);
        ASSERT_EQ(run_3x3(op, *src, *src, TEBRIX_BORDER_CONSTANT, 9), TEBRIX_SUCCESS);
        EXPECT_EQ(pixels(*src), pixels(*ref));
    }
}

TEST(TebrixNxN, SquareElementOfFiveAndNine) {
    std::mt19937 rng(18);
    // 5 and 9 are the sizes exercised here; the refused-argument test covers 0, 3 and 7.
    for (uint32_t n : {5u, 9u}) {
        for (int iter = 0; iter < 5; ++iter) {
            const int rows = corvanta_test::uniform_int(rng, 1, 30);
            const int cols = corvanta_test::uniform_int(rng, 1, 120);
            SCOPED_TRACE(testing::Message() << "N " << n << " " << rows << "x" << cols);
            auto src = random_plane(rng, rows, cols);
            auto ero = empty_plane(rng, rows, cols);
            auto dil = empty_plane(rng, rows, cols);
            ASSERT_EQ(tbxFilterErodeNxNu8(src->data(), u32(cols), u32(rows), u32(src->stride()),
                                          ero->data(), u32(ero->stride()), n),
                      TEBRIX_SUCCESS);
            ASSERT_EQ(tbxFilterDilateNxNu8(src->data(), u32(cols), u32(rows), u32(src->stride()),
                                           dil->data(), u32(dil->stride()), n),
                      TEBRIX_SUCCESS);
            // The N x N calls take no border argument, and their results must equal the reference
            // with replicated edges. With at least one row and column allowed, the element can be
            // larger than the plane.
            EXPECT_EQ(pixels(*ero), ref_window(*src, Op::kMin, static_cast<int>(n),
                                               TEBRIX_BORDER_REPLICATE, 0));
            EXPECT_EQ(pixels(*dil), ref_window(*src, Op::kMax, static_cast<int>(n),
                                               TEBRIX_BORDER_REPLICATE, 0));
            EXPECT_TRUE(ero->outside_intact());
            EXPECT_TRUE(dil->outside_intact());
        }
    }
}

// One set pixel dilated by 9 x 9 covers exactly the square of side 9.
TEST(TebrixNxN, NineByNineDilationOfOnePixel) {
    std::mt19937 rng(19);
    auto src = empty_plane(rng, 20, 20);
    for (int r = 0; r < 20; ++r) std::memset(src->row(r), 0, 20);
    // The element reaches 4 pixels each way, giving rows 6 to 14 and columns 2 to 10, 81 pixels in
    // all. The point lies far enough inside that no side of the square is cut off.
    src->at(10, 6) = 255;
    auto dst = empty_plane(rng, 20, 20);
    ASSERT_EQ(tbxFilterDilateNxNu8(src->data(), 20, 20, u32(src->stride()), dst->data(),
                                   u32(dst->stride()), 9),
              TEBRIX_SUCCESS);
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 20; ++c)
            EXPECT_EQ(dst->at(r, c), (r >= 6 && r <= 14 && c >= 2 && c <= 10) ? 255 : 0);
}

// ---- bitwise and subtraction ----------------------------------------------------

TEST(TebrixPerPixel, AndOrSubtractOnRandomShapes) {
    std::mt19937 rng(20);
    for (int iter = 0; iter < 15; ++iter) {
        const int rows = corvanta_test::uniform_int(rng, 1, 30);
        const int cols = corvanta_test::uniform_int(rng, 1, 300);
        SCOPED_TRACE(testing::Message() << rows << "x" << cols);
        auto a = random_plane(rng, rows, cols);
        auto b = random_plane(rng, rows, cols);
        // The OR steps both sources with one stride.
        auto b_same = std::make_unique<U8Plane>(a->shape());
        b_same->fill_random(rng);
        auto d_and = empty_plane(rng, rows, cols);
        auto d_or = empty_plane(rng, rows, cols);
        corvanta_test::PlaneShape s16 = shape_of(rng, rows, cols);
        // Clears the lowest bit of the offset, so 7 becomes 6 and the 16-bit pixels start at an
        // even position.
        s16.offset &= ~size_t{1};
        GuardedPlane<int16_t> d_sub(s16);

        ASSERT_EQ(tbxBitwiseAndu8(a->data(), u32(cols), u32(rows), u32(a->stride()), b->data(),
                                  u32(b->stride()), d_and->data(), u32(d_and->stride())),
                  TEBRIX_SUCCESS);
        // The argument order differs from the AND: both sources come first and share the one
        // stride that follows the size.
        ASSERT_EQ(tbxBitwiseOru8(a->data(), b_same->data(), u32(cols), u32(rows), u32(a->stride()),
                                 d_or->data(), u32(d_or->stride())),
                  TEBRIX_SUCCESS);
        // The destination stride is given in bytes, not in 16-bit elements.
        ASSERT_EQ(tbxSubtractu8s16(a->data(), u32(cols), u32(rows), u32(a->stride()), b->data(),
                                   u32(b->stride()), d_sub.data(), u32(d_sub.stride_bytes())),
                  TEBRIX_SUCCESS);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                ASSERT_EQ(d_and->at(r, c), a->at(r, c) & b->at(r, c));
                ASSERT_EQ(d_or->at(r, c), a->at(r, c) | b_same->at(r, c));
                // The differences run from -255 to 255, for example 3 - 10 = -7, so the result
                // must be signed and must not be clamped at 0.
                ASSERT_EQ(d_sub.at(r, c), a->at(r, c) - b->at(r, c));
            }
        }
        EXPECT_TRUE(d_and->outside_intact());
        EXPECT_TRUE(d_or->outside_intact());
        EXPECT_TRUE(d_sub.outside_intact());
    }
}

// The destination is the first source, so both contents are saved before the call and the expected
// values come from those copies.
TEST(TebrixPerPixel, OrInPlaceIntoTheFirstSource) {
    std::mt19937 rng(21);
    auto a = random_plane(rng, 9, 130);
    auto b = std::make_unique<U8Plane>(a->shape());
    b->fill_random(rng);
    const std::vector<uint8_t> pa = pixels(*a), pb = pixels(*b);
    ASSERT_EQ(tbxBitwiseOru8(a->data(), b->data(), 130, 9, u32(a->stride()), a->data(),
                             u32(a->stride())),
              TEBRIX_SUCCESS);
    const std::vector<uint8_t> out = pixels(*a);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], pa[i] | pb[i]);
}

// ---- refused arguments ------------------------------------------------------------

// Each entry is refused with TEBRIX_EBADPARAM and writes nothing.
TEST(TebrixFilterArgs, BadArgumentsAreRefusedWithoutWriting) {
    std::mt19937 rng(22);
    auto src = random_plane(rng, 8, 32);
    auto dst = empty_plane(rng, 8, 32);
    uint8_t* s = src->data();
    uint8_t* d = dst->data();
    const uint32_t ss = u32(src->stride()), ds = u32(dst->stride());
    struct Case {
        const char* name;
        // Holds the status of a call that already ran while the table was being built, so by the
        // time the loop starts all the calls have been made.
        tbxStatus st;
    };
    // Each row breaks one rule. A stride of 31 is one byte short for 32 pixels, and the element
    // sizes 3, 7 and 0 are not accepted. For the subtraction, 16 pixels need 32 bytes, so 33 is
    // long enough but odd, while 32 pixels need 64, so 32 is even but too short.
    const Case cases[] = {
        {"sobel null src", tbxFilterSobel3x3u8_v2(nullptr, 32, 8, ss, d, ds)},
        {"sobel width 0", tbxFilterSobel3x3u8_v2(s, 0, 8, ss, d, ds)},
        {"sobel dst stride", tbxFilterSobel3x3u8_v2(s, 32, 8, ss, d, 31)},
        {"threshold null dst", tbxFilterThresholdu8_v3(s, 32, 8, ss, nullptr, ds, 3, 1, 0)},
        {"threshold height 0", tbxFilterThresholdu8_v3(s, 32, 0, ss, d, ds, 3, 1, 0)},
        {"median border 3", tbxFilterMedian3x3u8_v3(s, 32, 8, ss, d, ds, 3, 0)},
        {"median src stride", tbxFilterMedian3x3u8_v3(s, 32, 8, 31, d, ds, 1, 0)},
        {"erode border 7", tbxFilterErode3x3u8_v3(s, 32, 8, ss, d, ds, 7, 0)},
        {"dilate null src", tbxFilterDilate3x3u8_v3(nullptr, 32, 8, ss, d, ds, 0, 0)},
        {"erode N 3", tbxFilterErodeNxNu8(s, 32, 8, ss, d, ds, 3)},
        {"dilate N 7", tbxFilterDilateNxNu8(s, 32, 8, ss, d, ds, 7)},
        {"dilate N 0", tbxFilterDilateNxNu8(s, 32, 8, ss, d, ds, 0)},
        {"and src2 stride", tbxBitwiseAndu8(s, 32, 8, ss, s, 16, d, ds)},
        {"or null src2", tbxBitwiseOru8(s, nullptr, 32, 8, ss, d, ds)},
        {"subtract odd stride",
         tbxSubtractu8s16(s, 16, 8, ss, s, ss, reinterpret_cast<int16_t*>(d), 33)},
        {"subtract short stride",
         tbxSubtractu8s16(s, 32, 8, ss, s, ss, reinterpret_cast<int16_t*>(d), 32)},
    };
    for (const Case& tc : cases) EXPECT_EQ(tc.st, TEBRIX_EBADPARAM) << tc.name;
    // Checked once after all the calls, since they share this destination: a write by any of them
    // would show, inside the pixels or around them.
    EXPECT_TRUE(dst->range().poisoned(0, dst->range().size()));
    EXPECT_TRUE(dst->outside_intact());
}

}  // namespace
