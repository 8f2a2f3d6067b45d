// The reference scaler: the zoom arithmetic, copies, the vertical shrink's
// worked weights, the pre-shrunk horizontal shrink and the refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ypx_scaler_reference.h"

namespace {

using namespace ypx_scaler;

struct Plane {
    int w, h, pitch;
    std::vector<uint8_t> v;
    Plane(int width, int height, int extra = 0) : w(width), h(height), pitch(width + extra),
                                                  v(static_cast<size_t>(pitch) * height, 0xA5) {}
    uint8_t& at(int r, int c) { return v[static_cast<size_t>(r) * pitch + c]; }
    void random(uint32_t seed) {
        std::mt19937 rng(seed);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) at(r, c) = static_cast<uint8_t>(rng());
    }
    void fill(uint8_t x) {
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) at(r, c) = x;
    }
};

int scale(Plane& in, Plane& out, const float* scales, int options) {
    return ypxScalerDirect_reference(in.w, in.h, in.v.data(), static_cast<unsigned>(in.pitch), out.w, out.h,
                                     out.v.data(), static_cast<unsigned>(out.pitch), scales, options, nullptr, 0);
}

TEST(ScalerReference, CubicOvershootIsClamped) {
    // Rows 0, 255, 255, 0 sampled at phase 32 between the two 255s.
    scaler_dimensions d{};
    d.inwid = 4;
    d.outwid = 1;
    d.scale_frac = uint64_t{1} << 32;
    d.leftphase_frac = (int64_t{3} << 31) - (int64_t{1} << 25);  // 1.5 less the rounding half step
    const uint8_t in[4] = {0, 255, 255, 0};
    uint8_t out = 0;
    zoom_reference_template<false>(d, opts_CUBIC, in, 1, &out, 1, 0);
    EXPECT_EQ(out, 255);
    zoom_reference_template<false>(d, 0, in, 1, &out, 1, 0);
    EXPECT_EQ(out, 255);
}

TEST(ScalerReference, EqualSizesAreACopy) {
    Plane in(333, 17, 5), out(333, 17, 3);
    in.random(1);
    for (int opts : {0, static_cast<int>(opts_CUBIC | opts_EXTEND), static_cast<int>(opts_XINTERLEAVE2)}) {
        Plane o = out;
        Plane i2(332, 17, 5), o2(332, 17, 3);  // interleaved rows need even widths
        i2.random(2);
        Plane& src = (opts & opts_XINTERLEAVE2) ? i2 : in;
        Plane& dst = (opts & opts_XINTERLEAVE2) ? o2 : o;
        ASSERT_EQ(scale(src, dst, nullptr, opts), res_OK);
        for (int r = 0; r < src.h; ++r) {
            for (int c = 0; c < src.w; ++c) ASSERT_EQ(dst.at(r, c), src.at(r, c)) << r << "," << c;
            for (int c = src.w; c < dst.pitch; ++c) ASSERT_EQ(dst.at(r, c), 0xA5) << "padding written";
        }
    }
}

TEST(ScalerReference, VerticalRatioOneWithHalfRowOffsetInterpolates) {
    Plane in(64, 10), out(64, 10);
    in.random(3);
    const float scales[3] = {0, 1.0f, 0.5f};
    ASSERT_EQ(scale(in, out, scales, opts_EXTEND), res_OK);
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 64; ++c) {
            const int below = in.at(std::min(r + 1, 9), c);
            ASSERT_EQ(out.at(r, c), (32 * in.at(r, c) + 32 * below + 32) >> 6) << r << "," << c;
        }
}

TEST(ScalerReference, BilinearZoomByTwoCompliant) {
    // 2x with a given start of 0: sample j at j / 2.
    Plane in(8, 4), out(16, 4);
    in.random(4);
    const float scales[3] = {2.0f, 0, 0.0f};
    ASSERT_EQ(scale(in, out, scales, opts_EXTEND | opts_COMPLIANT), res_OK);
    for (int r = 0; r < 4; ++r)
        for (int j = 0; j < 16; ++j) {
            const int a = in.at(r, j / 2), b = in.at(r, std::min(j / 2 + 1, 7));
            ASSERT_EQ(out.at(r, j), (j & 1) ? (32 * a + 32 * b + 32) >> 6 : a) << r << "," << j;
        }
}

TEST(ScalerReference, EightRowsToFourWorkedWeights) {
    // Input row k alone at 128 (the others 0) gives each output row the
    // weight of row k (of 128). Output row 0 weighs the edge row (row 0
    // repeated) 17 and rows 0, 1, 2 by 48, 47, 16.
    const int weights_row0[4] = {17 + 48, 47, 16, 0};
    for (int k = 0; k < 4; ++k) {
        Plane in(4, 8), out(4, 4);
        in.fill(0);
        for (int c = 0; c < 4; ++c) in.at(k, c) = 128;
        ASSERT_EQ(scale(in, out, nullptr, opts_EXTEND), res_OK);
        EXPECT_EQ(out.at(0, 0), (weights_row0[k] * 128 + 64) >> 7) << "row " << k;
    }
    // Rows 1 and 2 weigh input rows 2j - 1 .. 2j + 2 by 17, 48, 47, 16.
    const int w[4] = {17, 48, 47, 16};
    for (int j = 1; j <= 2; ++j)
        for (int t = 0; t < 4; ++t) {
            Plane in(4, 8), out(4, 4);
            in.fill(0);
            for (int c = 0; c < 4; ++c) in.at(2 * j - 1 + t, c) = 128;
            ASSERT_EQ(scale(in, out, nullptr, opts_EXTEND), res_OK);
            EXPECT_EQ(out.at(j, 0), (w[t] * 128 + 64) >> 7) << "output " << j << " tap " << t;
        }
    // With pad 0 the edge row's 17 is lost: a constant 100 gives 87.
    Plane in(4, 8), out(4, 4);
    in.fill(100);
    ASSERT_EQ(scale(in, out, nullptr, 0), res_OK);
    EXPECT_EQ(out.at(0, 0), 87);
}

struct ShrinkCase {
    int in_w, in_h, out_w, out_h;
};

class ScalerReferenceShrink : public testing::TestWithParam<ShrinkCase> {};

TEST_P(ScalerReferenceShrink, FlatStaysFlat) {
    const ShrinkCase c = GetParam();
    Plane in(c.in_w, c.in_h), out(c.out_w, c.out_h, 7);
    in.fill(77);
    for (int opts : {static_cast<int>(opts_EXTEND), static_cast<int>(opts_EXTEND | opts_CUBIC)}) {
        ASSERT_EQ(scale(in, out, nullptr, opts), res_OK);
        for (int r = 0; r < c.out_h; ++r) {
            for (int x = 0; x < c.out_w; ++x) ASSERT_EQ(out.at(r, x), 77) << r << "," << x;
            for (int x = c.out_w; x < out.pitch; ++x) ASSERT_EQ(out.at(r, x), 0xA5) << "padding written";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ScalerReferenceShrink,
                         testing::Values(ShrinkCase{1000, 40, 100, 20}, ShrinkCase{1920, 32, 640, 12},
                                         ShrinkCase{64, 64, 4, 4}, ShrinkCase{300, 8, 200, 5},
                                         ShrinkCase{800, 30, 50, 30}, ShrinkCase{100, 60, 300, 9}),
                         [](const testing::TestParamInfo<ShrinkCase>& i) {
                             return std::to_string(i.param.in_w) + "x" + std::to_string(i.param.in_h) + "_to_" +
                                    std::to_string(i.param.out_w) + "x" + std::to_string(i.param.out_h);
                         });

TEST(ScalerReference, PreShrunkShrinkLandsOnItsPositions) {
    // A ramp of 1000 columns, value i / 4: output j of 1000 -> 100 stands at
    // input 4.5 + 10 j, so it is about (4.5 + 10 j) / 4.
    Plane in(1000, 4), out(100, 4);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 1000; ++c) in.at(r, c) = static_cast<uint8_t>(c / 4);
    ASSERT_EQ(scale(in, out, nullptr, opts_EXTEND), res_OK);
    for (int j = 1; j < 99; ++j) {
        const double want = (4.5 + 10 * j) / 4 - 0.375;  // the mean of floor(i / 4) near i
        EXPECT_NEAR(out.at(0, j), want, 1.0) << j;
    }
}

// At the ratios 1.5 and 2 the phases of mirrored outputs are mirrored
// phases: a mirrored row gives the mirrored output, to rounding. (Other
// ratios place their taps from R - 1 before the sample, cutting one end of
// the tent, and from 2.75 the pre-shrink keeps the even samples.)
TEST(ScalerReference, ShrinkIsMirrorSymmetric) {
    for (int out_w : {480, 640}) {
        Plane in(960, 6), mirrored(960, 6), a(out_w, 6), b(out_w, 6);
        in.random(9);
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 960; ++c) mirrored.at(r, c) = in.at(r, 959 - c);
        const float scales[3] = {0, 1.0f, 0};
        ASSERT_EQ(scale(in, a, scales, opts_EXTEND), res_OK);
        ASSERT_EQ(scale(mirrored, b, scales, opts_EXTEND), res_OK);
        int far = 0;
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < out_w; ++c) far += std::abs(a.at(r, c) - b.at(r, out_w - 1 - c)) > 1;
        EXPECT_EQ(far, 0) << out_w;
    }
}

TEST(ScalerReference, VerticalFlipReversesTheRows) {
    Plane in(200, 30), up(300, 45), down(300, 45);
    in.random(5);
    ASSERT_EQ(scale(in, up, nullptr, opts_EXTEND | opts_CUBIC), res_OK);
    ASSERT_EQ(scale(in, down, nullptr, opts_EXTEND | opts_CUBIC | opts_VFLIP), res_OK);
    for (int r = 0; r < 45; ++r)
        for (int c = 0; c < 300; ++c) ASSERT_EQ(down.at(44 - r, c), up.at(r, c)) << r << "," << c;
}

TEST(ScalerReference, PadRowsOutsideTheInputForCubicPad80) {
    // Starting 2.5 rows above the input, cubic with pad 0x80: the rows whose
    // sample lies at row -2 are 128, as the vector road gives them.
    Plane in(16, 8), out(16, 16);
    in.random(6);
    const float scales[3] = {1.0f, 2.0f, -2.5f};
    ASSERT_EQ(scale(in, out, scales, opts_PAD_80 | opts_CUBIC), res_OK);
    for (int c = 0; c < 16; ++c) {
        EXPECT_EQ(out.at(0, c), 128);
        EXPECT_EQ(out.at(1, c), 128);
    }
}

struct Refusal {
    const char* name;
    int in_w, in_h, out_w, out_h, in_extra_pitch, options;
    int want;
};

class ScalerReferenceRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(ScalerReferenceRefusal, RefusesAndWritesNothing) {
    const Refusal& c = GetParam();
    Plane in(c.in_w, c.in_h, std::max(c.in_extra_pitch, 0)), out(std::max(c.out_w, 1), std::max(c.out_h, 1));
    in.random(7);
    const std::vector<uint8_t> before = out.v;
    const int pitch = in.w + c.in_extra_pitch;
    EXPECT_EQ(ypxScalerDirect_reference(c.in_w, c.in_h, in.v.data(), static_cast<unsigned>(pitch), c.out_w, c.out_h,
                                        out.v.data(), static_cast<unsigned>(out.pitch), nullptr, c.options, nullptr, 0),
              c.want);
    EXPECT_TRUE(out.v == before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScalerReferenceRefusal,
    testing::Values(Refusal{"widths_below_4", 3, 8, 3, 8, 0, 0, res_BADSCALEPARM},
                    Refusal{"height_3", 8, 3, 8, 6, 0, 0, res_BADSCALEPARM},
                    Refusal{"short_pitch", 64, 8, 64, 8, -1, 0, res_BADSCALEPARM},
                    Refusal{"odd_interleaved", 64, 8, 97, 8, 0, opts_XINTERLEAVE2, res_BADSCALEPARM},
                    Refusal{"above_x64", 8, 8, 513, 8, 0, 0, res_BADSCALEPARM},
                    Refusal{"interleaved_shrink_by_3", 96, 8, 32, 8, 0, opts_XINTERLEAVE2, res_BADSCALEPARM}),
    [](const testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

}  // namespace
