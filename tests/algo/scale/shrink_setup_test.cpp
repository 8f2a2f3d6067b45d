// The shrink filter setup: reciprocals, the power-of-two pre-shrink, the
// horizontal shrink taps, the cumulative weights and the vertical start
// state, against worked values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "ypx_scaler_common.h"

namespace {

using namespace ypx_scaler;

// 1.0 in fixed point with 32 fraction bits, the format of the ratios and positions in these tests.
constexpr uint64_t kOne = uint64_t{1} << 32;

// The result is 2^64 / x, rounded to nearest: 3 gives 1431655765.33, rounded down to 0x55555555,
// and 1.5 gives 2863311530.67, rounded up to 0xAAAAAAAB. The reciprocal of exactly 1 is 2^32,
// which needs 33 bits, so the return type has to be wider than 32.
TEST(ShrinkReciprocal, WorkedValues) {
    struct { uint64_t x, want; } cases[] = {{2 * kOne, 0x80000000u}, {3 * kOne, 0x55555555u},
                                            {3 * (kOne / 2), 0xAAAAAAABu}, {kOne + 1, 0xFFFFFFFFu},
                                            {kOne, kOne}, {4 * kOne, 0x40000000u}};
    for (const auto& c : cases) EXPECT_EQ(find_f32_reciprocal(c.x), c.want) << std::hex << c.x;
}

TEST(ShrinkReciprocal, WithinOneOfTheExactValueOverTheShrinkRange) {
    // The odd start and step vary the low bits of x as well as the high ones over the range from 1
    // to 16.
    for (uint64_t x = kOne + 12345; x < 16 * kOne; x += 0x3456789ull) {
        // 2^64 does not fit in 64 bits, hence the 128-bit division. It truncates, so a correctly
        // rounded reciprocal may be one above it, which the tolerance of 1 allows.
        const unsigned __int128 exact = (static_cast<unsigned __int128>(1) << 64) / x;
        const int64_t diff = static_cast<int64_t>(find_f32_reciprocal(x)) - static_cast<int64_t>(exact);
        ASSERT_LE(std::abs(diff), 1) << std::hex << x;
    }
}

hscaler_dimensions shrink_dims(int inwid, int outwid) {
    hscaler_dimensions d{};
    EXPECT_EQ(analyzeHScale(d, inwid, outwid, 0, 0, opts_NOLOOP), res_OK);
    return d;
}

TEST(ShrinkPrescale, ChoosesThePowerFromTheRatio) {
    // The power goes up at 2.75, 5.5 and 11, each pair testing the last value below a limit and
    // the limit itself. Just under 5.5 one halving leaves just under 2.75; at 5.5 it would leave
    // 2.75, so a second is needed. At 16 the power stays at 3.
    struct { uint64_t sf; int want; } cases[] = {{11 * (kOne / 4) - 1, 0}, {11 * (kOne / 4), 1},
                                                 {22 * (kOne / 4) - 1, 1}, {22 * (kOne / 4), 2},
                                                 {44 * (kOne / 4), 3}, {16 * kOne, 3}, {2 * kOne, 0}};
    for (const auto& c : cases) {
        hscaler_dimensions d{};
        // The widths stay at 1000 and 100 while scale_frac changes, so the choice must come from
        // the ratio and not from the widths.
        d.inwid = 1000;
        d.outwid = 100;
        d.scale_frac = c.sf;
        EXPECT_EQ(prepareHPrescale(d, 0), c.want) << std::hex << c.sf;
    }
    // After the pre-shrink the ratio is below 2.75; 16 leaves 2.
    hscaler_dimensions d{};
    d.inwid = 1024;
    d.scale_frac = 16 * kOne;
    ASSERT_EQ(prepareHPrescale(d, 0), 3);
    EXPECT_EQ(d.scale_frac, 2 * kOne);
    EXPECT_EQ(d.inwid, 128);
}

TEST(ShrinkPrescale, WidthsAndStartInPreShrunkSamples) {
    // A centred start is (10 - 1) / 2 = 4.5 input pixels, stored as 9 * 2^31.
    hscaler_dimensions d = shrink_dims(1000, 100);  // ratio 10: n = 2, then 2.5
    EXPECT_EQ(d.leftphase_frac, 9 * (int64_t{1} << 31));  // 4.5 pixels
    ASSERT_EQ(prepareHPrescale(d, 0), 2);
    EXPECT_EQ(d.inwid, 250);
    EXPECT_EQ(d.scale_frac, 5 * (kOne / 2));
    // Full-width 4.5 is pre-shrunk sample (4.5 - 0.5) / 4 = 1.
    EXPECT_EQ(d.leftphase_frac, static_cast<int64_t>(kOne));
    hscaler_dimensions e = shrink_dims(1001, 100);
    ASSERT_EQ(prepareHPrescale(e, 0), 2);
    // 1001 / 4 = 250.25 rounds up to 251: the leftover pixel still needs a sample of its own.
    EXPECT_EQ(e.inwid, 251);
}

TEST(ShrinkPrescale, PeriodFollowsThePreShrink) {
    hscaler_dimensions d{};
    d.inwid = 1536;
    d.outwid = 256;
    d.scale_frac = 6 * kOne;  // n = 2
    d.gcd = 256;
    d.inrep = 6;
    // The period has to describe the widths: 256 * 6 = 1536 input and 256 * 1 = 256 output pixels.
    d.outrep = 1;
    ASSERT_EQ(prepareHPrescale(d, 0), 2);
    // inrep 6 = 2 x 3: one factor 2 absorbed, the other doubles outrep.
    EXPECT_EQ(d.inrep, 3);
    EXPECT_EQ(d.outrep, 2);
    // The new period fits the pre-shrunk widths: 128 * 3 = 384 = 1536 / 4 samples in and 128 * 2 =
    // 256 pixels out.
    EXPECT_EQ(d.gcd, 128);
}

struct TapCase {
    const char* name;
    uint64_t scale_frac;
    int k;
    int phase;
    std::vector<int> taps;
};

class ShrinkTaps : public testing::TestWithParam<TapCase> {};

TEST_P(ShrinkTaps, WorkedPhases) {
    const TapCase& c = GetParam();
    hshrink_coeffs h{};
    ASSERT_EQ(setupHShrink(h, c.scale_frac), res_OK);
    EXPECT_EQ(h.k, c.k);
    // The table is stored tap by tap: P phases of tap 0, then P of tap 1, and so on. Tap t of a
    // phase is therefore at phase + P * t, with 32 phases for the five-tap filter and 64
    // otherwise.
    const int P = h.k == 5 ? 32 : 64;
    for (size_t t = 0; t < c.taps.size(); ++t) EXPECT_EQ(h.coefftab[c.phase + P * t], c.taps[t]) << "tap " << t;
    // Every phase sums to 128.
    for (int p = 0; p < P; ++p) {
        int sum = 0;
        // With 64 phases the sum takes in a fourth column, although the worked cases list three
        // taps, so a stray weight there would show. A total of 128 keeps a flat area at its value.
        for (int t = 0; t < (P == 32 ? 5 : 4); ++t) sum += h.coefftab[p + P * t];
        ASSERT_EQ(sum, 128) << "phase " << p;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Worked, ShrinkTaps,
    testing::Values(TapCase{"r1_5_phase0", 3 * (kOne / 2), 3, 0, {64, 64, 0}},
                    TapCase{"r1_5_phase32", 3 * (kOne / 2), 3, 32, {26, 76, 26}},
                    TapCase{"r1_5_phase63", 3 * (kOne / 2), 3, 63, {1, 64, 63}},
                    TapCase{"r2_phase0", 2 * kOne, 5, 0, {32, 64, 32, 0, 0}},
                    TapCase{"r2_phase16", 2 * kOne, 5, 16, {16, 48, 48, 16, 0}},
                    TapCase{"r2_5_phase16", 5 * (kOne / 2), 5, 16, {10, 30, 48, 30, 10}}),
    [](const testing::TestParamInfo<TapCase>& i) { return std::string(i.param.name); });

TEST(ShrinkTapsSetup, BiasAndRange) {
    hshrink_coeffs h{};
    ASSERT_EQ(setupHShrink(h, 3 * (kOne / 2)), res_OK);
    // 0.4921875 is 63/128, one half less half of a 1/64 phase step, and is exact in 32 fraction
    // bits.
    EXPECT_EQ(h.pbias, static_cast<int64_t>(0.4921875 * 4294967296.0));
    EXPECT_EQ(h.inv_rat, 0xAAAAAAABu);
    // The accepted ratios lie strictly between 1 and 2.75. The upper limit matches
    // prepareHPrescale, which leaves a ratio below 2.75.
    EXPECT_EQ(setupHShrink(h, kOne), res_INTERNAL_ERR);
    EXPECT_EQ(setupHShrink(h, 11 * (kOne / 4)), res_INTERNAL_ERR);
    EXPECT_EQ(setupHShrink(h, 11 * (kOne / 4) - 1), res_OK);
    EXPECT_EQ(setupHShrink(h, 0), res_INTERNAL_ERR);
}

TEST(ShrinkCumulativeWeights, HalfRatio) {
    short t[128];
    ASSERT_EQ(make_cumul_wts_for_shrink(kOne / 2, 128, t), 0);
    for (int i = 96; i < 128; ++i) EXPECT_EQ(t[i], 128) << i;
    // The entries around the centre pair up across it: indices 46 and 49 hold 60 + 68 = 128, and
    // 47 and 48 hold 63 + 65.
    const short head[4] = {1, 2, 3, 4}, mid[4] = {60, 63, 65, 68};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(t[i], head[i]) << i;
        EXPECT_EQ(t[46 + i], mid[i]) << 46 + i;
    }
    // The ramp is symmetric: t[i] + t[m - 1 - i] = 128, m = 96.
    for (int i = 0; i < 96; ++i) ASSERT_EQ(t[i] + t[95 - i], 128) << i;
}

// At ratio 1 the ramp is steeper, 2 i + 1, and reaches 128 at index 64 instead of 96. A ratio one
// step above 1 is refused.
TEST(ShrinkCumulativeWeights, UnitRatioAndRange) {
    short t[128];
    ASSERT_EQ(make_cumul_wts_for_shrink(kOne, 128, t), 0);
    const short head[4] = {1, 3, 5, 7};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t[i], head[i]) << i;
    for (int i = 64; i < 128; ++i) EXPECT_EQ(t[i], 128) << i;
    EXPECT_EQ(make_cumul_wts_for_shrink(kOne + 1, 128, t), -1);
}

TEST(ShrinkCumulativeWeights, MonotoneForEveryRatio) {
    short t[128];
    // The step of 1/97 is not a binary fraction, so the ratios fall between the round values
    // tested above.
    for (uint64_t ratio = kOne / 16; ratio <= kOne; ratio += kOne / 97) {
        ASSERT_EQ(make_cumul_wts_for_shrink(ratio, 128, t), 0);
        // The weights are running totals, so a drop between neighbours would mean a negative share
        // for some part of the input.
        for (int i = 1; i < 128; ++i) ASSERT_LE(t[i - 1], t[i]) << std::hex << ratio << " at " << i;
        ASSERT_GE(t[0], 0);
        ASSERT_EQ(t[127], 128);
    }
}

// The start state of a vertical axis of inwid -> outwid rows.
struct Start {
    int rc;
    vshrink_2phase_scaler_basevars v{};
    short table[128];
    // Keeps the result of init() instead of asserting it, because one test expects a refusal. The
    // analysis itself must succeed for every axis given here.
    Start(int inwid, int outwid, float scale, float leftphase) {
        scaler_dimensions d{};
        EXPECT_EQ(analyzeVScale(d, inwid, outwid, scale, leftphase, 0), res_OK);
        rc = v.init(d, 0, table);
    }
};

TEST(ShrinkVerticalStart, EightRowsToFourCentred) {
    const Start s(8, 4, 0, 0);
    ASSERT_EQ(s.rc, res_OK);
    EXPECT_EQ(s.v.m_ratio, 0x80000000u);
    EXPECT_EQ(s.v.m_outrow_count, -1);
    EXPECT_EQ(s.v.m_outrow_limit, 4);
    EXPECT_EQ(s.v.m_inrow_count, 0);
    // Centring puts output row 0 at input row 0.5, so input row 0 is at (0 - 0.5) / 2 = -0.25
    // output rows, and each input row advances by 0.5.
    EXPECT_EQ(s.v.m_phsacc, -(int64_t{1} << 30));  // -0.25 row
    // One row back (-0.75): in output row -1, top phase bits 16.
    EXPECT_EQ(s.v.m_acc1_wt, s.table[16]);
    EXPECT_EQ(s.v.m_acc0_wt, s.table[64 + 16]);
}

TEST(ShrinkVerticalStart, SkipsRowsFarAboveTheOutput) {
    // Ratio 2 with output row 0 at input row 10: input row 0 sits at
    // output position -5; rows 0..7 (up to -1.5) are skipped and row 8
    // lands at -1.
    const Start s(64, 32, 0.5f, 10.0f);
    ASSERT_EQ(s.rc, res_OK);
    EXPECT_EQ(s.v.m_outrow_count, -1);
    EXPECT_EQ(s.v.m_inrow_count, 8);
    EXPECT_EQ(s.v.m_phsacc, -static_cast<int64_t>(kOne));
}

TEST(ShrinkVerticalStart, RefusesAnAxisThatDoesNotShrink) {
    // The analysis accepts 8 rows to 8; it is init() that turns down a ratio of 1.
    EXPECT_EQ(Start(8, 8, 0, 0).rc, res_BADSCALEPARM);
}

}  // namespace
