// Fixed cases of the vector float library: the documented edge cases, the
// rules for zeros, saturating exponents and long shifts, and the round
// trips through single and double precision. Each case runs through the
// vector form and through the single-lane model, so the model is held to
// the same values.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "zmath.h"
#include "zmath_oracle.h"
#include "zmath_test_util.h"

namespace {

using zm_oracle::Lane;
using zm_test::bits_float;
using zm_test::float_bits;
using zm_test::lane0;
using zm_test::LaneGen;
using zm_test::Lanes;
using zm_test::pack;
using zm_test::splat;
using zm_test::unpack;

// A lane (m, e) stands for m * 2^(e - 31), so the mantissa 2^30 with exponent 1 is 1.0. Zero has a
// fixed exponent of its own, and results that vanish are expected to carry it.
constexpr int32_t kZeroExp = ZM_VZF32_ZERO_EXP;
constexpr int32_t kMaxExp = ZM_VZF32_MAX_EXP;
constexpr int32_t kOne30 = 1 << 30;
const Lane kZero{0, kZeroExp};
// The two infinities are symmetric: the negative one has the mantissa -INT32_MAX, not INT32_MIN.
const Lane kPosInf{INT32_MAX, kMaxExp};
const Lane kNegInf{-INT32_MAX, kMaxExp};

// Every lane of the vector result equals `want`, and so does the model.
template <typename Vec, typename Ref, typename... Args>
void check(const char* what, Vec vec, Ref ref, Lane want, Args... args) {
    // The same arguments go to both forms, spread over 32 lanes for the vector and as single lanes
    // for the model. A wrong vector lane leaves this function at once, so the model is compared
    // only after the vector has passed; the calling test goes on either way.
    SCOPED_TRACE(what);
    const Lanes got = unpack(vec(splat(args)...));
    for (int i = 0; i < 32; ++i) ASSERT_EQ(got[i], want) << "lane " << i;
    EXPECT_EQ(ref(args...), want) << "model";
}

// The braces put f in element 0 and 0.0f in the other 31, and only lane 0 is used. The temporary
// array lives until the full expression ends, so the pointer stays valid during the call.
Lane from_float(float f) { return lane0(zm_vzf32_from_float(std::array<float, 32>{f}.data())); }

// Compares lane 0 with the model by bits, which tells -0.0f from 0.0f, before returning it. The
// other lanes are not looked at.
float to_float(Lane a) {
    float out[32];
    zm_vzf32_to_float(splat(a), out);
    EXPECT_EQ(float_bits(out[0]), zm_oracle::to_float_bits(a)) << "model";
    return out[0];
}

// A lane converted from the same float in all 32 lanes.
Lane from_float_all(float f) {
    // Unlike from_float above, this fills the whole input, so it can require that the lanes agree
    // with each other as well as with the model.
    float in[32];
    for (float& x : in) x = f;
    const Lanes l = unpack(zm_vzf32_from_float(in));
    for (const Lane& x : l) EXPECT_EQ(x, l[0]);
    EXPECT_EQ(l[0], zm_oracle::from_float_bits(float_bits(f))) << "model";
    return l[0];
}

// ---- the documented edge cases ----------------------------------------------

TEST(ZmathCases, FromInt) {
    // The mantissas are shifted up until no spare sign bit is left. For 3 that is 3 * 2^29 with
    // exponent 2, and 3 * 2^29 * 2^-29 = 3. For -1 the shift goes on to -2^31 with exponent 0,
    // while 1 stops at 2^30 with exponent 1.
    const struct {
        int32_t v;
        Lane want;
    } cases[] = {
        {1, {kOne30, 1}}, {-1, {INT32_MIN, 0}}, {3, {3 << 29, 2}}, {INT32_MAX, {INT32_MAX, 31}}, {0, kZero},
        {INT32_MIN, {INT32_MIN, 31}}, {-3, {-(3 << 29), 2}},
    };
    for (const auto& c : cases) {
        int32_t in[32];
        for (int32_t& x : in) x = c.v;
        const Lanes got = unpack(zm_vzf32_from_int(in));
        for (const Lane& l : got) ASSERT_EQ(l, c.want) << "from_int(" << c.v << ")";
        EXPECT_EQ(zm_oracle::from_int(c.v), c.want) << "model, from_int(" << c.v << ")";
    }
}

// Float conversion keeps -1 as (-2^30, 1), where from_int gives (-2^31, 0): two lanes for one
// value. Subnormal inputs become zero, the sign of a zero is dropped, and a NaN becomes the
// infinity of its sign. FLT_MIN is 2^-126, hence 2^30 with exponent -125.
TEST(ZmathCases, FromFloat) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float f;
        Lane want;
    } cases[] = {
        {1.0f, {kOne30, 1}},
        {-1.0f, {-kOne30, 1}},
        {inf, kPosInf},
        {-inf, kNegInf},
        {0.0f, kZero},
        {-0.0f, kZero},
        {std::numeric_limits<float>::denorm_min(), kZero},
        {-FLT_MIN / 2, kZero},
        {std::nanf(""), kPosInf},
        {-std::nanf(""), kNegInf},
        {1.5f, {3 << 29, 1}},
        {FLT_MIN, {kOne30, -125}},
    };
    for (const auto& c : cases) EXPECT_EQ(from_float_all(c.f), c.want) << "from_float(" << c.f << ")";
}

TEST(ZmathCases, ToFloat) {
    // The exact value is 1 - 2^-31, which would round to 1.0f; the conversion stays one float
    // below instead. The next line states the same expectation through nextafter.
    EXPECT_EQ(to_float(Lane{INT32_MAX, 0}), 0.99999994f);
    EXPECT_EQ(to_float(Lane{INT32_MAX, 0}), std::nextafter(1.0f, 0.0f));
    // Out-of-range lanes keep their sign: -2^200 becomes minus infinity and -2^-140, below the
    // normal range, becomes -0.0f. The comparison is by bits because -0.0f == 0.0f would hide a
    // lost sign.
    EXPECT_EQ(float_bits(to_float(Lane{INT32_MIN, 200})), float_bits(-std::numeric_limits<float>::infinity()));
    EXPECT_EQ(float_bits(to_float(Lane{INT32_MIN, -140})), float_bits(-0.0f));
    EXPECT_EQ(float_bits(to_float(Lane{kOne30, -140})), float_bits(0.0f));
    EXPECT_EQ(float_bits(to_float(kZero)), 0u);
    // Both lanes for -1 must convert to the same float.
    EXPECT_EQ(to_float(Lane{INT32_MIN, 0}), -1.0f);
    EXPECT_EQ(to_float(Lane{-kOne30, 1}), -1.0f);
    EXPECT_EQ(to_float(kPosInf), std::numeric_limits<float>::infinity());
    EXPECT_EQ(to_float(kNegInf), -std::numeric_limits<float>::infinity());
}

TEST(ZmathCases, Product) {
    // from_int gives -1 the mantissa -2^31. Its square, scaled back by 31 places, is 2^31, one
    // more than a mantissa can hold, so the product is expected just below 1 as (INT32_MAX, 0).
    const Lane minus_one = zm_oracle::from_int(-1);
    check("(-1) * (-1)", zm_vzf32_mpy, zm_oracle::mpy, Lane{INT32_MAX, 0}, minus_one, minus_one);
    // An infinity takes part as an ordinary number. Its mantissa times 2^30 rounds to 2^30 after
    // the scaling, and the exponent is held at kMaxExp, so the result is not the same lane as
    // kPosInf although its exponent is.
    check("inf * 2", zm_vzf32_mpy, zm_oracle::mpy, Lane{kOne30, kMaxExp}, kPosInf, from_float(2.0f));
    check("x * 0", zm_vzf32_mpy, zm_oracle::mpy, kZero, from_float(3.0f), kZero);
    // 2 is (2^30, 2) and 3 is (3 * 2^29, 2). The scaled product 3 * 2^28 with exponent 4 is
    // shifted up once to (3 * 2^29, 3), the lane of 6.
    check("2 * 3", zm_vzf32_mpy, zm_oracle::mpy, from_float(6.0f), from_float(2.0f), from_float(3.0f));
}

TEST(ZmathCases, Sum) {
    for (int32_t e : {-100, -1, 0, 1, 7, 100000}) {
        SCOPED_TRACE(e);
        // Even a sum with zero rounds away the lowest mantissa bit: 2^30 + 1 comes back as 2^30 +
        // 2. The operand order must not matter, and neither may the gap between e and the exponent
        // of zero.
        check("x + 0", zm_vzf32_add, zm_oracle::add, Lane{kOne30 + 2, e}, Lane{kOne30 + 1, e}, kZero);
        check("0 + x", zm_vzf32_add, zm_oracle::add, Lane{kOne30 + 2, e}, kZero, Lane{kOne30 + 1, e});
    }
    LaneGen gen(11);
    for (int i = 0; i < 200; ++i) {
        const Lane a = gen.ordinary();
        // Negation can move the exponent, as it does for the mantissas -2^31 and 2^30, so x and -x
        // may reach the sum with different exponents and still have to cancel completely.
        const Lane neg = lane0(zm_vzf32_negate(splat(a)));
        check("x + (-x)", zm_vzf32_add, zm_oracle::add, kZero, a, neg);
        check("x - x", zm_vzf32_sub, zm_oracle::sub, kZero, a, a);
    }
    check("1 + 2", zm_vzf32_add, zm_oracle::add, from_float(3.0f), from_float(1.0f), from_float(2.0f));
    // The difference is expected as (-2^31, 0), not as the (-2^30, 1) that from_float(-1.0f)
    // gives, because sums are shifted up until no spare sign bit is left.
    check("1 - 2", zm_vzf32_sub, zm_oracle::sub, Lane{INT32_MIN, 0}, from_float(1.0f), from_float(2.0f));
}

TEST(ZmathCases, Reciprocal) {
    const float inf = std::numeric_limits<float>::infinity();
    // The polynomial gives 0x7FFFFFFD at the start of segment 0, which is its first coefficient in
    // invTable4YPX, 2147483645. So 1 / 1 is 3 * 2^-31 short of 1.
    check("1 / 1", zm_vzf32_inverse, zm_oracle::inverse, Lane{0x7FFFFFFD, 0}, from_float(1.0f));
    EXPECT_EQ(to_float(lane0(zm_vzf32_inverse(splat(from_float(1.0f))))), 0.99999994f);
    // The mantissa 0x7FFFFFFD is at the top of the positive range, where to_float does not carry,
    // so 1 / 2 lands one float below 0.5. The negative mantissa -0x7FFFFFFD does round to -2^31,
    // so 1 / -2 is exactly -0.5f.
    EXPECT_EQ(to_float(lane0(zm_vzf32_inverse(splat(from_float(2.0f))))), 0.49999997f);
    EXPECT_EQ(to_float(lane0(zm_vzf32_inverse(splat(from_float(-2.0f))))), -0.5f);
    // Zero has no sign here: its reciprocal is the positive infinity, and the reciprocals of both
    // infinities are the same zero lane.
    check("1 / 0", zm_vzf32_inverse, zm_oracle::inverse, kPosInf, kZero);
    check("1 / +inf", zm_vzf32_inverse, zm_oracle::inverse, kZero, from_float(inf));
    check("1 / -inf", zm_vzf32_inverse, zm_oracle::inverse, kZero, from_float(-inf));
}

TEST(ZmathCases, SquareRoots) {
    EXPECT_EQ(to_float(lane0(zm_vzf32_sqrt(splat(from_float(4.0f))))), 2.0f);
    EXPECT_EQ(to_float(lane0(zm_vzf32_sqrt(splat(from_float(1.0f))))), 1.0f);
    // A negative input is not turned into an error value. The square root hands the lane back as
    // it came, while the inverse square root below gives zero.
    check("sqrt(-4)", zm_vzf32_sqrt, zm_oracle::sqrt, from_float(-4.0f), from_float(-4.0f));
    check("sqrt(0)", zm_vzf32_sqrt, zm_oracle::sqrt, kZero, kZero);
    check("sqrt(inf)", zm_vzf32_sqrt, zm_oracle::sqrt, kPosInf, kPosInf);
    // As with the reciprocal of 2, the mantissa lies just below 2^31 and is not carried, so the
    // float is one step below 0.5.
    EXPECT_EQ(to_float(lane0(zm_vzf32_invsqrt(splat(from_float(4.0f))))), 0.49999997f);
    check("invsqrt(-4)", zm_vzf32_invsqrt, zm_oracle::invsqrt, kZero, from_float(-4.0f));
    check("invsqrt(0)", zm_vzf32_invsqrt, zm_oracle::invsqrt, kPosInf, kZero);
    check("invsqrt(inf)", zm_vzf32_invsqrt, zm_oracle::invsqrt, kZero, kPosInf);
    // The top of the last segment: the square root's polynomial reaches
    // 2^31 there and is replaced by 2^30 with the exponent raised.
    const Lane top{INT32_MAX, 0};  // just below 1
    // A mantissa of 2^31 would wrap to a negative number, which is why the sign is tested besides
    // the distance from 1.
    const float r = to_float(lane0(zm_vzf32_sqrt(splat(top))));
    EXPECT_NEAR(r, 1.0f, 1e-7f);
    EXPECT_GT(r, 0.0f);
}

TEST(ZmathCases, Ordering) {
    // The lanes differ but the values are equal, so neither is less or greater. Both min and max
    // then return their second argument, which shows in the result because the exponents differ.
    const Lane a{-kOne30, 1}, b{INT32_MIN, 0};  // both -1
    check("min(-1, -1)", zm_vzf32_min, zm_oracle::min, b, a, b);
    check("max(-1, -1)", zm_vzf32_max, zm_oracle::max, b, a, b);
    LaneGen gen(12);
    for (int i = 0; i < 100; ++i) {
        // Whatever the lane, it may be neither less nor greater than itself; both predicates are
        // joined so that one comparison covers them.
        const Lane x = gen.lane();
        const auto lt = zm_test::pred_words(zm_vzf32_lessthan(splat(x), splat(x)));
        const auto gt = zm_test::pred_words(zm_vzf32_greaterthan(splat(x), splat(x)));
        for (int k = 0; k < 32; ++k) ASSERT_EQ(lt[k] | gt[k], 0u) << x;
    }
    const Lane one = from_float(1.0f), two = from_float(2.0f);
    check("min(1, 2)", zm_vzf32_min, zm_oracle::min, one, one, two);
    check("max(1, 2)", zm_vzf32_max, zm_oracle::max, two, one, two);
    // A true lane reads as 0x01010101, one set flag for each of its four bytes, and a false lane
    // as 0.
    const auto lt = zm_test::pred_words(zm_vzf32_lessthan(splat(one), splat(two)));
    const auto gt = zm_test::pred_words(zm_vzf32_greaterthan(splat(one), splat(two)));
    for (int k = 0; k < 32; ++k) {
        EXPECT_EQ(lt[k], 0x01010101u);
        EXPECT_EQ(gt[k], 0u);
    }
}

// When the exponents differ by more than 31 places, the sum and the
// comparisons take the lane with the smaller exponent as 0.
TEST(ZmathCases, ExponentGapBeyond31) {
    const Lane big{kOne30 + 1, 40};
    // The gaps 32 and 64 would turn into shifts by 0 if a count were taken modulo 32, and the
    // small lane would then enter the sum at full size.
    for (int32_t gap : {32, 33, 63, 64, 1000}) {
        SCOPED_TRACE(gap);
        // The small lane is negative on purpose: an arithmetic shift by 31 or more would leave -1,
        // not 0, so it shows whether a long shift really clears the value.
        const Lane small{INT32_MIN, 40 - gap};
        // y = 0, so the sum is the big lane rounded: (2^30 + 2, 40).
        check("big + small", zm_vzf32_add, zm_oracle::add, Lane{kOne30 + 2, 40}, big, small);
        check("small + big", zm_vzf32_add, zm_oracle::add, Lane{kOne30 + 2, 40}, small, big);
        // The small negative lane is 0, not -1, against a zero lane.
        const Lane zero_big{0, 40};
        // Taken as 0, the small lane equals the zero lane and is not less than it. The max is then
        // a tie, which returns the second argument, so zero_big comes back with its exponent 40.
        const auto lt = zm_test::pred_words(zm_vzf32_lessthan(splat(small), splat(zero_big)));
        EXPECT_EQ(lt[0], 0u);
        EXPECT_FALSE(zm_oracle::lessthan(small, zero_big));
        check("max(small, 0)", zm_vzf32_max, zm_oracle::max, zero_big, small, zero_big);
    }
    // At 31 places the shifted value still counts: -2^31 >> 31 = -1.
    const Lane small31{INT32_MIN, 9};
    const auto lt = zm_test::pred_words(zm_vzf32_lessthan(splat(small31), splat(Lane{0, 40})));
    EXPECT_EQ(lt[0], 0x01010101u);
}

// ---- zeros, saturation and long shifts --------------------------------------

TEST(ZmathCases, NegateAndAbsGiveTheZeroExponent) {
    // A zero mantissa decides alone: whatever exponent comes with it, the result is the one zero
    // lane.
    for (int32_t e : {INT32_MIN, -7, 0, 5, kMaxExp, INT32_MAX}) {
        SCOPED_TRACE(e);
        check("-0", zm_vzf32_negate, zm_oracle::negate, kZero, Lane{0, e});
        check("|0|", zm_vzf32_abs, zm_oracle::abs, kZero, Lane{0, e});
    }
    // 2^31 does not fit a mantissa, so the magnitude is halved and the exponent raised: -2^31 with
    // exponent 3 is -8, and 2^30 with exponent 4 is 8.
    check("-(-2^31)", zm_vzf32_negate, zm_oracle::negate, Lane{kOne30, 4}, Lane{INT32_MIN, 3});
    check("|-2^31|", zm_vzf32_abs, zm_oracle::abs, Lane{kOne30, 4}, Lane{INT32_MIN, 3});
    // The plain negation -2^30 has a spare sign bit, so it is shifted up to -2^31 and the exponent
    // drops from 3 to 2; the value is -4 both ways. The absolute value below gives 2^30, which
    // cannot be shifted further.
    check("-(2^30)", zm_vzf32_negate, zm_oracle::negate, Lane{INT32_MIN, 2}, Lane{kOne30, 3});
    check("|-2^30|", zm_vzf32_abs, zm_oracle::abs, Lane{kOne30, 3}, Lane{-kOne30, 3});
}

TEST(ZmathCases, ZeroResultsCarryTheZeroExponent) {
    // Products and sums that vanish, with exponents far from the zero
    // exponent.
    check("0 * big", zm_vzf32_mpy, zm_oracle::mpy, kZero, Lane{0, 1000}, Lane{kOne30, 1000});
    // The product 1 is scaled down by 31 places and rounds to 0. The exponent sum of 10 must then
    // give way to the zero exponent.
    check("tiny * tiny", zm_vzf32_mpy, zm_oracle::mpy, kZero, Lane{1, 5}, Lane{1, 5});
    // Two equal lanes with the highest exponent cancel, so the result must not inherit INT32_MAX.
    check("x - x", zm_vzf32_sub, zm_oracle::sub, kZero, Lane{kOne30, INT32_MAX}, Lane{kOne30, INT32_MAX});
    check("acc - a*b", zm_vzf32_mpysub, zm_oracle::mpysub, kZero, from_float(6.0f), from_float(2.0f),
          from_float(3.0f));
    // An exponent of INT32_MAX counts as infinite although the mantissa is not that of kPosInf.
    check("1 / inf", zm_vzf32_inverse, zm_oracle::inverse, kZero, Lane{kOne30, INT32_MAX});
}

TEST(ZmathCases, ExponentsSaturate) {
    // Exponent sums that would wrap.
    check("product, low", zm_vzf32_mpy, zm_oracle::mpy, Lane{kOne30, INT32_MIN}, Lane{kOne30, INT32_MIN + 5},
          Lane{kOne30, -10});
    // A product's exponent is held at kMaxExp, whereas the sum in the next case may keep
    // INT32_MAX.
    check("product, high clamp", zm_vzf32_mpy, zm_oracle::mpy, Lane{kOne30, kMaxExp}, Lane{kOne30, INT32_MAX},
          Lane{kOne30, INT32_MAX});
    // The sum 2^31 needs the mantissa 2^30 and an exponent one higher. The exponent cannot rise,
    // so the result equals either operand.
    check("sum, high", zm_vzf32_add, zm_oracle::add, Lane{kOne30, INT32_MAX}, Lane{kOne30, INT32_MAX},
          Lane{kOne30, INT32_MAX});
    // The mantissas leave 4, which takes 28 places to reach 2^30. The exponent cannot fall by 28
    // and stays at INT32_MIN.
    check("sum, low", zm_vzf32_add, zm_oracle::add, Lane{kOne30, INT32_MIN}, Lane{kOne30 + 4, INT32_MIN},
          Lane{-kOne30, INT32_MIN});
    // Halving 2^31 would raise the exponent, which is already at the top and stays there.
    check("negate, high", zm_vzf32_negate, zm_oracle::negate, Lane{kOne30, INT32_MAX}, Lane{INT32_MIN, INT32_MAX});
    // The reciprocal negates the exponent, and the negation of INT32_MIN does not fit in 32 bits,
    // so the result saturates at INT32_MAX with the usual mantissa.
    check("reciprocal", zm_vzf32_inverse, zm_oracle::inverse, Lane{0x7FFFFFFD, INT32_MAX}, Lane{kOne30, INT32_MIN});
    check("negative reciprocal", zm_vzf32_inverse, zm_oracle::inverse, Lane{-0x7FFFFFFD, INT32_MAX},
          Lane{-kOne30, INT32_MIN});
    const Lane isq = lane0(zm_vzf32_invsqrt(splat(Lane{kOne30, INT32_MIN})));
    // The sign and the rough size are tested by themselves before the model, so an exponent that
    // wrapped in both forms alike would still be found. Halving 2^31 gives about 2^30, well above
    // the bound of 2^29.
    EXPECT_GT(isq.m, 0);
    EXPECT_GT(isq.e, 1 << 29) << "the exponent stays huge and positive";
    EXPECT_EQ(isq, zm_oracle::invsqrt(Lane{kOne30, INT32_MIN}));
    // Conversions: an exponent at the top of the range is an infinity, not
    // a wrapped small number.
    EXPECT_EQ(to_float(Lane{kOne30, INT32_MAX}), std::numeric_limits<float>::infinity());
    EXPECT_EQ(float_bits(to_float(Lane{INT32_MIN, INT32_MAX})), float_bits(-std::numeric_limits<float>::infinity()));
    EXPECT_EQ(float_bits(to_float(Lane{kOne30, INT32_MIN})), 0u);
    double d[32];
    zm_vzf32_to_double(splat(Lane{INT32_MIN, INT32_MAX}), d);
    EXPECT_EQ(d[0], -std::numeric_limits<double>::infinity());
    zm_vzf32_to_double(splat(Lane{kOne30, INT32_MIN}), d);
    // Compared by bits, so that the result must be +0.0 and not -0.0.
    EXPECT_EQ(zm_test::double_bits(d[0]), 0u);
}

// ---- round trips and rounding -----------------------------------------------

TEST(ZmathCases, NormalFloatsComeBackUnchanged) {
    // Every 509th bit pattern (all exponents and signs), then random ones.
    float in[32], out[32];
    int n = 0;
    uint64_t checked = 0;
    // Converts all 32 lanes but compares only the first n. A failed assertion leaves the lambda
    // alone, before n is reset, so the caller has to test for the failure before it stores again,
    // or in[n++] would write past the array.
    auto flush = [&]() {
        zm_vzf32_to_float(zm_vzf32_from_float(in), out);
        for (int i = 0; i < n; ++i) ASSERT_EQ(float_bits(out[i]), float_bits(in[i])) << in[i];
        checked += n;
        n = 0;
    };
    // The counter has 64 bits because a 32-bit one would wrap past 0xFFFFFFFF and the loop would
    // never end.
    for (uint64_t u = 0; u <= 0xFFFFFFFFu; u += 509) {
        const uint32_t bits = static_cast<uint32_t>(u);
        const uint32_t b = (bits >> 23) & 0xFF;
        // Zeros, subnormals, infinities and NaNs do not all come back with their own bits;
        // SpecialFloatsRoundTrip covers them.
        if (b == 0 || b == 255) continue;
        in[n++] = bits_float(bits);
        if (n == 32) flush();
        if (::testing::Test::HasFatalFailure()) return;
    }
    // Fills the last, partial batch with ones, which raises n to 32, so the padding is compared
    // and counted too.
    for (; n < 32; ++n) in[n] = 1.0f;
    flush();
    // 2^32 / 509 is about 8.44 million patterns, and 254 of 256 exponents pass the filter, about
    // 8.37 million. The bound notices a loop that skips too much.
    EXPECT_GT(checked, 8000000u);
    // Extremes of the normal range.
    for (float f : {FLT_MIN, -FLT_MIN, FLT_MAX, -FLT_MAX, 1.0f, -1.0f, 0.99999994f}) {
        for (float& x : in) x = f;
        zm_vzf32_to_float(zm_vzf32_from_float(in), out);
        EXPECT_EQ(float_bits(out[0]), float_bits(f));
    }
}

TEST(ZmathCases, SpecialFloatsRoundTrip) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        uint32_t in, out;
    } cases[] = {
        {float_bits(inf), float_bits(inf)},
        {float_bits(-inf), float_bits(-inf)},
        {0x7FC00000u, float_bits(inf)},
        {0xFFC00001u, float_bits(-inf)},
        {0x7F800001u, float_bits(inf)},
        {0x00000000u, 0u},
        {0x80000000u, 0u},
        {0x00000001u, 0u},
        {0x807FFFFFu, 0u},
    };
    float in[32], out[32];
    // The cases repeat across the lanes, so one conversion handles zeros, infinities and NaNs side
    // by side. The inputs are built from bits so that each NaN pattern is the one in the table.
    for (int i = 0; i < 32; ++i) in[i] = bits_float(cases[i % std::size(cases)].in);
    zm_vzf32_to_float(zm_vzf32_from_float(in), out);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(float_bits(out[i]), cases[i % std::size(cases)].out) << "lane " << i;
}

// to_float rounds the exact value m * 2^(e - 31) to nearest, ties to even,
// except that positive mantissas from 0x7FFFFFC0 up do not carry into the
// next power of two.
TEST(ZmathCases, ToFloatRoundsToNearestEven) {
    LaneGen gen(13);
    for (int round = 0; round < 4000; ++round) {
        Lanes a = gen.ordinary_lanes();
        // Mantissas whose dropped bits are exactly half, and the top of the
        // range, now and then.
        for (Lane& l : a) {
            // A full mantissa has 31 bits and a float keeps 24, so 7 bits are dropped and 0x40 is
            // exactly half. -2^30 is left alone: adding 0x40 would make its magnitude less than
            // 2^30, where fewer bits are dropped.
            if (gen.pick(0, 3) == 0 && l.m != -kOne30)
                l.m = static_cast<int32_t>((static_cast<uint32_t>(l.m) & ~0x7Fu) | 0x40u);
            if (gen.pick(0, 15) == 0) l.m = zm_test::i32(gen.pick(0x7FFFFF00, INT32_MAX));
            // The lower end has no exception: these mantissas may round to -2^31, a full power of
            // two.
            if (gen.pick(0, 15) == 0) l.m = zm_test::i32(gen.pick(INT32_MIN, int64_t{INT32_MIN} + 0x100));
        }
        float out[32];
        zm_vzf32_to_float(pack(a), out);
        for (int i = 0; i < 32; ++i) {
            // A double holds any 32-bit mantissa exactly, so the cast to float on the next line is
            // the only rounding.
            const double exact = std::ldexp(static_cast<double>(a[i].m), a[i].e - 31);
            float want = static_cast<float>(exact);  // the host rounds to nearest, ties to even
            // 0x7FFFFFC0 is 2^31 - 64, halfway between 2^31 - 128 and 2^31, and the first mantissa
            // that would round up to the power of two. From there on the largest float below 2^e
            // is expected.
            if (a[i].m >= 0x7FFFFFC0) want = std::nextafter(std::ldexp(1.0f, a[i].e), 0.0f);
            ASSERT_EQ(float_bits(out[i]), float_bits(want)) << "lane (" << a[i].m << ", " << a[i].e << ")";
        }
    }
}

TEST(ZmathCases, DoubleConversions) {
    LaneGen gen(14);
    for (int round = 0; round < 2000; ++round) {
        double in[32], out[32];
        for (double& d : in) {
            uint64_t bits = gen.double_pattern();
            const uint64_t b = (bits >> 52) & 0x7FF;
            // Exponent fields 0 and 2047 are the zeros, subnormals, infinities and NaNs, for which
            // the bit mask below is no valid expectation; a normal number that varies with the
            // round replaces them.
            if (b == 0 || b == 2047) bits = zm_test::double_bits(1.0 + round);
            d = zm_test::bits_double(bits);
        }
        zm_vzf32_to_double(zm_vzf32_from_double(in), out);
        for (int i = 0; i < 32; ++i) {
            // Exact but for the 22 low fraction bits, which are dropped.
            const uint64_t want = zm_test::double_bits(in[i]) & ~uint64_t{0x3FFFFF};
            ASSERT_EQ(zm_test::double_bits(out[i]), want) << in[i];
        }
        // Single-precision values pass through double precision exactly.
        float f[32], back[32];
        for (int i = 0; i < 32; ++i) {
            f[i] = bits_float(gen.float_pattern());
            // Only normal floats pass unchanged. A NaN would also fail the comparison with ==
            // below.
            if (!std::isnormal(f[i])) f[i] = 1.0f;
        }
        zm_vzf32_to_double(zm_vzf32_from_float(f), out);
        for (int i = 0; i < 32; ++i) ASSERT_EQ(out[i], static_cast<double>(f[i]));
        for (int i = 0; i < 32; ++i) in[i] = f[i];
        zm_vzf32_to_float(zm_vzf32_from_double(in), back);
        for (int i = 0; i < 32; ++i) ASSERT_EQ(float_bits(back[i]), float_bits(f[i]));
    }
    const double inf = std::numeric_limits<double>::infinity();
    double in[32], out[32];
    // 4e-320 is subnormal as a double. Like -0.0 it has to come out as +0.0, which only the
    // comparison by bits can tell.
    for (int i = 0; i < 32; ++i) in[i] = (i % 4 == 0) ? inf : (i % 4 == 1) ? -inf : (i % 4 == 2) ? -0.0 : 4e-320;
    zm_vzf32_to_double(zm_vzf32_from_double(in), out);
    for (int i = 0; i < 32; ++i) {
        const double want = (i % 4 == 0) ? inf : (i % 4 == 1) ? -inf : 0.0;
        EXPECT_EQ(zm_test::double_bits(out[i]), zm_test::double_bits(want)) << "lane " << i;
    }
}

}  // namespace
