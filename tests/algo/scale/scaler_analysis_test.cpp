// The scaler's per-axis analysis: refusals, ratios, start positions, the
// period search, the unity test and the shared cubic tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "ypx_scaler_common.h"

namespace {

using namespace ypx_scaler;

constexpr uint64_t kOne = uint64_t{1} << 32;

TEST(ScalerGcd, Values) {
    struct { int a, b, want; } cases[] = {{12, 18, 6}, {18, 12, 6}, {100, 75, 25}, {1280, 1920, 640},
                                          {65535, 4369, 4369}, {97, 89, 1}, {1, 50, 1}, {0, 50, 1},
                                          {-4, 8, 1}, {64, 64, 64}};
    for (const auto& c : cases) EXPECT_EQ(ypx_scaler::gcd(c.a, c.b), c.want) << c.a << "," << c.b;
}

struct AxisCase {
    const char* name;
    bool horizontal;
    int inwid, outwid;
    float scale, leftphase;
    int options;
    int want;
};

class ScalerAxisChecks : public testing::TestWithParam<AxisCase> {};

TEST_P(ScalerAxisChecks, Result) {
    const AxisCase& c = GetParam();
    hscaler_dimensions h{};
    scaler_dimensions v{};
    const int rc = c.horizontal ? analyzeHScale(h, c.inwid, c.outwid, c.scale, c.leftphase, c.options)
                                : analyzeVScale(v, c.inwid, c.outwid, c.scale, c.leftphase, c.options);
    EXPECT_EQ(rc, c.want);
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Table, ScalerAxisChecks,
    testing::Values(AxisCase{"x64_accepted", true, 16, 1024, 0, 0, 0, res_OK},
                    AxisCase{"above_x64_refused", true, 16, 1025, 0, 0, 0, res_BADSCALEPARM},
                    AxisCase{"shrink16_accepted", true, 1024, 64, 0, 0, 0, res_OK},
                    AxisCase{"shrink_above16_refused", true, 1025, 64, 0, 0, 0, res_BADSCALEPARM},
                    AxisCase{"odd_interleaved_refused", true, 320, 961, 0, 0, opts_XINTERLEAVE2, res_BADSCALEPARM},
                    AxisCase{"odd_width_planar_accepted", true, 320, 961, 0, 0, 0, res_OK},
                    AxisCase{"height3_refused", false, 3, 100, 0, 0, 0, res_BADSCALEPARM},
                    AxisCase{"size65536_refused", false, 65536, 65536, 0, 0, 0, res_BADSCALEPARM},
                    AxisCase{"vertical_ratio1_accepted", false, 100, 100, 0, 0, 0, res_OK},
                    AxisCase{"scale_1_16_accepted", true, 64, 64, 1.0f / 16, 0, 0, res_OK},
                    AxisCase{"scale_below_1_16_refused", true, 64, 64, 0.0624f, 0, 0, res_BADSCALEPARM},
                    AxisCase{"scale_64_accepted", false, 64, 64, 64.0f, 0, 0, res_OK},
                    AxisCase{"scale_above_64_refused", false, 64, 64, 64.01f, 0, 0, res_BADSCALEPARM},
                    AxisCase{"scale_nan_refused", true, 64, 64, kNaN, 0, 0, res_BADSCALEPARM},
                    AxisCase{"offset_2p31_refused", true, 64, 64, 2.0f, 2147483648.0f, 0, res_BADSCALEPARM},
                    AxisCase{"offset_minus_2p31_refused", false, 64, 64, 2.0f, -2147483648.0f, 0, res_BADSCALEPARM},
                    AxisCase{"offset_nan_refused", false, 64, 64, 2.0f, kNaN, 0, res_BADSCALEPARM},
                    AxisCase{"offset_ignored_when_centred", false, 64, 64, 2.0f, kNaN, opts_CENTER, res_OK}),
    [](const testing::TestParamInfo<AxisCase>& i) { return std::string(i.param.name); });

TEST(ScalerAnalysis, AutomaticRatioIsRoundedAndCentredWithItsPeriod) {
    hscaler_dimensions d{};
    ASSERT_EQ(analyzeHScale(d, 1280, 1920, 0, 123.0f, 0), res_OK);
    EXPECT_EQ(d.scale_frac, 2863311531u);  // (1280 x 2^32 + 960) / 1920
    EXPECT_EQ(d.gcd, 640);
    EXPECT_EQ(d.inrep, 2);
    EXPECT_EQ(d.outrep, 3);
    EXPECT_FLOAT_EQ(d.scale, 1.5f);
    // The offset is ignored: (1279 - 1919 x 2/3) / 2 = -1/6 pixel.
    EXPECT_EQ(d.leftphase_frac % 1024, 0);
    EXPECT_NEAR(static_cast<double>(d.leftphase_frac) / kOne, -1.0 / 6, 1e-6);
}

TEST(ScalerAnalysis, PeriodSearchFindsTwoThirdsForAGivenRatio) {
    hscaler_dimensions d{};
    ASSERT_EQ(analyzeHScale(d, 1280, 1920, 1.5f, 0.25f, 0), res_OK);
    EXPECT_EQ(d.gcd, 640);
    EXPECT_EQ(d.inrep, 2);
    EXPECT_EQ(d.outrep, 3);
    EXPECT_EQ(d.scale_frac, (2 * kOne + 1) / 3);
    EXPECT_EQ(d.leftphase_frac, int64_t{1} << 30);
}

TEST(ScalerAnalysis, PeriodNeedsAtLeast128Periods) {
    hscaler_dimensions d{};
    ASSERT_EQ(analyzeHScale(d, 254, 381, 1.5f, 0, 0), res_OK);  // 127 periods
    EXPECT_EQ(d.gcd, 0);
    EXPECT_EQ(d.scale_frac, static_cast<uint64_t>(kOne / 1.5));
    ASSERT_EQ(analyzeHScale(d, 256, 384, 1.5f, 0, 0), res_OK);  // 128 periods
    EXPECT_EQ(d.gcd, 128);
}

TEST(ScalerAnalysis, CompliantAndNoLoopSkipThePeriod) {
    hscaler_dimensions d{};
    ASSERT_EQ(analyzeHScale(d, 1280, 1920, 1.5f, 0, opts_COMPLIANT), res_OK);
    EXPECT_EQ(d.gcd, 0);
    EXPECT_EQ(d.scale_frac, 2863311872u);  // 2^32 / 1.5 rounded to a multiple of 2^10
    ASSERT_EQ(analyzeHScale(d, 1280, 1920, 0, 0, opts_NOLOOP), res_OK);
    EXPECT_EQ(d.gcd, 0);
    EXPECT_EQ(d.scale_frac, 2863311531u);
}

TEST(ScalerAnalysis, ChromaSitingHalvesTheHorizontalCentring) {
    hscaler_dimensions h{};
    scaler_dimensions v{};
    // 8 -> 16: (7 x 2^31 - 15 x 2^30) = -0.25 pixel.
    ASSERT_EQ(analyzeHScale(h, 8, 16, 0, 0, 0), res_OK);
    EXPECT_EQ(h.leftphase_frac, -(int64_t{1} << 30));
    ASSERT_EQ(analyzeHScale(h, 8, 16, 0, 0, opts_420CHROMA), res_OK);
    EXPECT_EQ(h.leftphase_frac, -(int64_t{1} << 29));
    EXPECT_FLOAT_EQ(h.leftphase, -0.125f);
    ASSERT_EQ(analyzeVScale(v, 8, 16, 0, 0, opts_420CHROMA), res_OK);
    EXPECT_EQ(v.leftphase_frac, -(int64_t{1} << 30));
    // Interleaved rows count positions in pairs: 16 -> 32 bytes is 8 -> 16.
    ASSERT_EQ(analyzeHScale(h, 16, 32, 0, 0, opts_XINTERLEAVE2), res_OK);
    EXPECT_EQ(h.leftphase_frac, -(int64_t{1} << 30));
}

TEST(ScalerAnalysis, ShrinkCentring) {
    scaler_dimensions v{};
    ASSERT_EQ(analyzeVScale(v, 8, 4, 0, 0, 0), res_OK);
    EXPECT_EQ(v.scale_frac, 2 * kOne);
    EXPECT_EQ(v.leftphase_frac, int64_t{1} << 31);  // 3.5 - 3 = 0.5 row
}

// ---- unity test ---------------------------------------------------------------

struct UnityCase {
    const char* name;
    int inwid, outwid;
    float scale, leftphase;
    int options;
    bool exact;          // without parameters
    bool with_crops;     // with parameters
    int left, right;     // the crops found
};

class ScalerUnity : public testing::TestWithParam<UnityCase> {};

TEST_P(ScalerUnity, Result) {
    const UnityCase& c = GetParam();
    hscaler_dimensions d{};
    ASSERT_EQ(analyzeHScale(d, c.inwid, c.outwid, c.scale, c.leftphase, c.options), res_OK);
    EXPECT_EQ(checkIfUnity(d, nullptr, c.options), c.exact);
    unity_gain_parms u{99, 99, 99};
    EXPECT_EQ(checkIfUnity(d, &u, c.options), c.with_crops);
    if (c.with_crops) {
        EXPECT_EQ(u.left_crop, c.left);
        EXPECT_EQ(u.right_crop, c.right);
        EXPECT_EQ(u.phase, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScalerUnity,
    testing::Values(UnityCase{"equal_widths", 640, 640, 0, 0, 0, true, true, 0, 0},
                    UnityCase{"three_pixels_off", 1000, 1003, 0, 0, 0, false, false, 0, 0},
                    UnityCase{"crop_both_sides", 100, 90, 1.0f, 3.0f, 0, false, true, 3, 7},
                    UnityCase{"negative_offset", 100, 100, 1.0f, -2.0f, 0, false, true, -2, 2},
                    UnityCase{"interleaved_right_crop", 200, 180, 1.0f, 0.0f, opts_XINTERLEAVE2, false, true, 0, 20},
                    UnityCase{"ratio_off", 100, 100, 1.01f, 0.0f, 0, false, false, 0, 0},
                    UnityCase{"drift_too_large", 100, 100, 1.003f, 0.0f, 0, false, false, 0, 0},
                    UnityCase{"within_1_256", 100, 100, 1.0002f, 0.0f, 0, true, true, 0, 0},
                    UnityCase{"fraction_off", 100, 100, 1.0f, 0.1f, 0, false, false, 0, 0}),
    [](const testing::TestParamInfo<UnityCase>& i) { return std::string(i.param.name); });

TEST(ScalerTables, CubicTablesAreTheWarpTables) {
    EXPECT_EQ(&CubicScaleCoeffs[0][0], &BicubicTable[0][0]);
    EXPECT_EQ(&CubicScalePairCoeffs[0], &find_cubic_coeffs::tbl[0]);
    EXPECT_EQ(CubicScaleCoeffs[32][0], 8);
    EXPECT_EQ(CubicScaleCoeffs[32][1], -72);
    EXPECT_EQ(CubicScaleCoeffs[0][1], -128);
}

}  // namespace
