// zmath: the vector float library.
//
// zm_vzf32_t holds 32 real numbers in a floating-point format of its own,
// computed with integer vector arithmetic only: per lane a signed Q31
// mantissa m (a fraction in [-1, 1)) and a 32-bit exponent e, the value
// being m / 2^31 * 2^e. The first 128 bytes are the 32 mantissas (lane 0
// first), the next 128 bytes the 32 exponents.
//
// Forms of a lane:
// - normalised: exactly one leading bit equal to the sign bit (a positive
//   mantissa in [2^30, 2^31), a negative one in [-2^31, -2^30)); every
//   non-zero arithmetic result is normalised (minimum, maximum and the
//   lanes the square root passes through return their input);
// - converted: the float and double conversions give a magnitude in
//   [2^30, 2^31), negated for a negative number, so a negative power of two
//   arrives as -2^30, one place short of normalised; every operation
//   accepts both forms;
// - zero: mantissa 0 with the zero exponent -2^29. Every zero this library
//   produces carries the zero exponent, negation and absolute value
//   included;
// - infinity: mantissa +-0x7FFFFFFF with the maximum exponent 2^29, from
//   converting an IEEE infinity or NaN and from the reciprocal of zero.
//   Only the product (also inside multiply-add and multiply-subtract)
//   clamps exponents, to 2^29; tiny non-zero results may carry exponents
//   below -2^29.
//
// Exponent arithmetic saturates to the int32 range, and a mantissa shifted
// right by 32 places or more is 0, so every input lane gives a defined
// result.
//
// Every operation works lane by lane on all 32 lanes, is a fixed
// branch-free sequence, has no state and reports nothing: special lanes
// get fixed values. The operations run under their caller's hold of the
// vector unit (128-byte mode); they take no lock. Each is an always-inline
// function `<name>_inl` here, for chains held in vector registers, and an
// exported function `<name>` that wraps it. Conversion pointers need no
// alignment; each conversion reads or writes exactly 32 values.
#ifndef CORVANTA_ZMATH_H
#define CORVANTA_ZMATH_H

#include <cstdint>
#include <cstring>

#include "ypx.h"
#include "ypx_ops_zmath.h"
#include "zmath_tables.h"

struct zm_vzf32_t {
    ypx_vi32 mant;  // Q31 mantissas, lane 0 first
    ypx_vi32 exp;   // exponents
};

// The result of a comparison: the four bytes of a true lane are each 0x01,
// those of a false lane 0.
typedef ypx_vu8 TAVOLIN_VecPred128;

// The exponent of a zero lane, and the exponent of an infinity (the
// product's clamp).
inline constexpr int32_t ZM_VZF32_ZERO_EXP = -(int32_t{1} << 29);
inline constexpr int32_t ZM_VZF32_MAX_EXP = int32_t{1} << 29;
// 1 / sqrt(2) in Q31, rounded down: the square-root steps' half-exponent
// correction.
inline constexpr int32_t ZM_VZF32_INV_SQRT2_Q31 = 0x5A827999;

// ---- exported operations ----------------------------------------------------

zm_vzf32_t zm_vzf32_from_int(const int32_t* src);
zm_vzf32_t zm_vzf32_from_float(const float* src);
void zm_vzf32_to_float(zm_vzf32_t src, float* dst);
zm_vzf32_t zm_vzf32_from_double(const double* src);
void zm_vzf32_to_double(zm_vzf32_t src, double* dst);

zm_vzf32_t zm_vzf32_mpy(zm_vzf32_t a, zm_vzf32_t b);
zm_vzf32_t zm_vzf32_add(zm_vzf32_t a, zm_vzf32_t b);
zm_vzf32_t zm_vzf32_sub(zm_vzf32_t a, zm_vzf32_t b);
zm_vzf32_t zm_vzf32_mpyadd(zm_vzf32_t acc, zm_vzf32_t a, zm_vzf32_t b);
zm_vzf32_t zm_vzf32_mpysub(zm_vzf32_t acc, zm_vzf32_t a, zm_vzf32_t b);
zm_vzf32_t zm_vzf32_negate(zm_vzf32_t a);
zm_vzf32_t zm_vzf32_abs(zm_vzf32_t a);

zm_vzf32_t zm_vzf32_min(zm_vzf32_t a, zm_vzf32_t b);
zm_vzf32_t zm_vzf32_max(zm_vzf32_t a, zm_vzf32_t b);
TAVOLIN_VecPred128 zm_vzf32_lessthan(zm_vzf32_t a, zm_vzf32_t b);
TAVOLIN_VecPred128 zm_vzf32_greaterthan(zm_vzf32_t a, zm_vzf32_t b);

zm_vzf32_t zm_vzf32_inverse(zm_vzf32_t a);
zm_vzf32_t zm_vzf32_invsqrt(zm_vzf32_t a);
zm_vzf32_t zm_vzf32_sqrt(zm_vzf32_t a);

// ---- inline forms -----------------------------------------------------------

#define ZM_VZF32_INLINE inline __attribute__((always_inline))

namespace zm_vzf32_detail {

typedef uint64_t vu64x32 __attribute__((vector_size(2 * YPX_VECTOR_BYTES)));

ZM_VZF32_INLINE ypx_vi32 splat(int32_t v) { return ypx_splat_vi32(v); }

ZM_VZF32_INLINE ypx_vi32 sel(ypx_vu32 mask, ypx_vi32 a, ypx_vi32 b) { return ypx_select_vi32(mask, a, b); }

ZM_VZF32_INLINE ypx_vu32 is_zero(ypx_vi32 v) { return ypx_cmpeq_vi32(v, ypx_vi32{}); }

ZM_VZF32_INLINE ypx_vu32 is_negative(ypx_vi32 v) { return (ypx_vu32)(v >> 31); }

// -v, except that -(-2^31) gives 0x7FFFFFFF.
ZM_VZF32_INLINE ypx_vi32 neg_sat(ypx_vi32 v) { return ypx_sub_sat_vi32(ypx_vi32{}, v); }

// The lanes of a where the mask is set, those of b elsewhere.
ZM_VZF32_INLINE zm_vzf32_t sel_lanes(ypx_vu32 mask, const zm_vzf32_t& a, const zm_vzf32_t& b) {
    return zm_vzf32_t{sel(mask, a.mant, b.mant), sel(mask, a.exp, b.exp)};
}

// (m, e) normalised: m shifted left by its sign count, the count taken off
// e (saturating). A zero mantissa stays 0 with its exponent lowered by 31:
// operations whose result can vanish use normalise_or_zero.
ZM_VZF32_INLINE zm_vzf32_t normalise(ypx_vi32 m, ypx_vi32 e) {
    const ypx_vu32 n = ypx_cls_vi32(m);  // 0 to 31, so the plain shift is defined
    return zm_vzf32_t{(ypx_vi32)((ypx_vu32)m << n), ypx_sub_sat_vi32(e, (ypx_vi32)n)};
}

// normalise, with the zero exponent on every lane whose mantissa is 0.
ZM_VZF32_INLINE zm_vzf32_t normalise_or_zero(ypx_vi32 m, ypx_vi32 e) {
    zm_vzf32_t r = normalise(m, e);
    r.exp = sel(is_zero(m), splat(ZM_VZF32_ZERO_EXP), r.exp);
    return r;
}

// v >> d (arithmetic) per lane, 0 when d > 31.
ZM_VZF32_INLINE ypx_vi32 shift_down(ypx_vi32 v, ypx_vu32 d) {
    return ypx_sar_var_vi32(v, d) & ~(ypx_vi32)ypx_cmpgt_vu32(d, ypx_splat_vu32(31));
}

// The polynomial of table t (top degree K) on segment s at offset x, by
// Horner's rule with Q31 products, the additions wrapping.
template <int K>
ZM_VZF32_INLINE ypx_vi32 poly(const int32_t (&t)[K + 1][16], ypx_vu32 s, ypx_vi32 x) {
    ypx_vi32 p = ypx_lut16_vi32(t[K], s);
#pragma GCC unroll 4
    for (int j = K - 1; j >= 0; --j) p = ypx_add_vi32(ypx_lut16_vi32(t[j], s), ypx_mul_q31_vi32(x, p));
    return p;
}

// The segment (bits 27 to 30) and the offset (bits 0 to 26) of a magnitude
// with bit 31 set.
ZM_VZF32_INLINE ypx_vu32 segment_of(ypx_vu32 u) { return (u >> 27) & 15u; }
ZM_VZF32_INLINE ypx_vi32 offset_of(ypx_vu32 u) { return (ypx_vi32)(u & 0x07FFFFFFu); }

// The aligned mantissas of the ordering steps: the lane with the smaller
// exponent shifted down by the exponent difference (0 beyond 31 places).
struct Aligned {
    ypx_vi32 a, b;
};
ZM_VZF32_INLINE Aligned align(const zm_vzf32_t& a, const zm_vzf32_t& b) {
    const ypx_vu32 b_larger = ypx_cmpgt_vi32(b.exp, a.exp);
    const ypx_vu32 ua = (ypx_vu32)a.exp, ub = (ypx_vu32)b.exp;
    // |a.e - b.e|, exact in unsigned lanes.
    const ypx_vu32 d = ypx_select_vu32(b_larger, ub - ua, ua - ub);
    return Aligned{sel(b_larger, shift_down(a.mant, d), a.mant), sel(b_larger, b.mant, shift_down(b.mant, d))};
}

}  // namespace zm_vzf32_detail

// -- conversions --

ZM_VZF32_INLINE zm_vzf32_t zm_vzf32_from_int_inl(const int32_t* src) {
    using namespace zm_vzf32_detail;
    ypx_vi32 v;
    std::memcpy(&v, src, sizeof v);
    const ypx_vu32 n = ypx_cls_vi32(v);
    const zm_vzf32_t r{ypx_shl_var_vi32(v, n), ypx_sub_vi32(splat(31), (ypx_vi32)n)};
    return zm_vzf32_t{r.mant, sel(is_zero(v), splat(ZM_VZF32_ZERO_EXP), r.exp)};
}

ZM_VZF32_INLINE zm_vzf32_t zm_vzf32_from_float_inl(const float* src) {
    using namespace zm_vzf32_detail;
    ypx_vu32 bits;
    std::memcpy(&bits, src, sizeof bits);
    const ypx_vi32 b = (ypx_vi32)((bits >> 23) & 0xFFu);
    const ypx_vi32 frac = (ypx_vi32)(bits & 0x007FFFFFu);
    ypx_vi32 mag = (frac | 0x00800000) << 7;
    ypx_vi32 e = ypx_sub_vi32(b, splat(126));
    const ypx_vu32 special = ypx_cmpeq_vi32(b, splat(255));
    mag = sel(special, splat(INT32_MAX), mag);
    e = sel(special, splat(ZM_VZF32_MAX_EXP), e);
    const ypx_vi32 m = sel(is_negative((ypx_vi32)bits), ypx_sub_vi32(ypx_vi32{}, mag), mag);
    const ypx_vu32 zero = is_zero(b);
    return zm_vzf32_t{sel(zero, ypx_vi32{}, m), sel(zero, splat(ZM_VZF32_ZERO_EXP), e)};
}

ZM_VZF32_INLINE void zm_vzf32_to_float_inl(zm_vzf32_t src, float* dst) {
    using namespace zm_vzf32_detail;
    const ypx_vi32 m = src.mant;
    ypx_vi32 b = ypx_add_sat_vi32(src.exp, splat(126));
    // Round the seven dropped bits to nearest, ties to even; the top of
    // the positive range saturates rather than carrying.
    const ypx_vi32 r = ypx_add_sat_vi32(m, ypx_add_vi32(splat(63), (m >> 7) & 1)) >> 7;
    b = sel(ypx_cmpeq_vi32(r, splat(-(1 << 24))), ypx_add_sat_vi32(b, splat(1)), b);
    const ypx_vu32 in_range = ypx_cmpgt_vi32(b, ypx_vi32{}) & ypx_cmplt_vi32(b, splat(255));
    const ypx_vi32 field = ypx_min_vi32(ypx_max_vi32(b, ypx_vi32{}), splat(255));
    const ypx_vi32 rs = r >> 31;
    const ypx_vu32 frac = (ypx_vu32)ypx_sub_vi32(r ^ rs, rs) & 0x007FFFFFu & in_range;
    ypx_vu32 bits = ((ypx_vu32)m & 0x80000000u) | ((ypx_vu32)field << 23) | frac;
    bits &= ~is_zero(m);  // a zero lane gives +0.0
    std::memcpy(dst, &bits, sizeof bits);
}

ZM_VZF32_INLINE zm_vzf32_t zm_vzf32_from_double_inl(const double* src) {
    using namespace zm_vzf32_detail;
    vu64x32 w;
    std::memcpy(&w, src, sizeof w);
    const ypx_vu32 hi = __builtin_convertvector(w >> 32, ypx_vu32);
    const ypx_vu32 lo = __builtin_convertvector(w, ypx_vu32);
    const ypx_vi32 b = (ypx_vi32)((hi >> 20) & 0x7FFu);
    // The top 30 fraction bits (51..22) under the leading one; the other
    // 22 are dropped.
    ypx_vi32 mag = (ypx_vi32)(0x40000000u | ((hi & 0x000FFFFFu) << 10) | (lo >> 22));
    ypx_vi32 e = ypx_sub_vi32(b, splat(1022));
    const ypx_vu32 special = ypx_cmpeq_vi32(b, splat(2047));
    mag = sel(special, splat(INT32_MAX), mag);
    e = sel(special, splat(ZM_VZF32_MAX_EXP), e);
    const ypx_vi32 m = sel(is_negative((ypx_vi32)hi), ypx_sub_vi32(ypx_vi32{}, mag), mag);
    const ypx_vu32 zero = is_zero(b);
    return zm_vzf32_t{sel(zero, ypx_vi32{}, m), sel(zero, splat(ZM_VZF32_ZERO_EXP), e)};
}

ZM_VZF32_INLINE void zm_vzf32_to_double_inl(zm_vzf32_t src, double* dst) {
    using namespace zm_vzf32_detail;
    const ypx_vi32 m = src.mant;
    const ypx_vi32 ms = m >> 31;
    // |m| in unsigned lanes (2^31 for -2^31, whose exponent is raised).
    const ypx_vu32 u = (ypx_vu32)ypx_sub_vi32(m ^ ms, ms);
    const ypx_vi32 e = sel(ypx_cmpeq_vi32(m, splat(INT32_MIN)), ypx_add_sat_vi32(src.exp, splat(1)), src.exp);
    const ypx_vi32 b = ypx_add_sat_vi32(e, splat(1022));
    const ypx_vu32 in_range = ypx_cmpgt_vi32(b, ypx_vi32{}) & ypx_cmplt_vi32(b, splat(2047));
    const ypx_vi32 field = ypx_min_vi32(ypx_max_vi32(b, ypx_vi32{}), splat(2047));
    const ypx_vu32 f30 = u & 0x3FFFFFFFu & in_range;
    const ypx_vu32 nonzero = ~is_zero(m);  // a zero lane gives +0.0
    const ypx_vu32 hi = (((ypx_vu32)m & 0x80000000u) | ((ypx_vu32)field << 20) | (f30 >> 10)) & nonzero;
    const ypx_vu32 lo = ((f30 & 0x3FFu) << 22) & nonzero;
    const vu64x32 w = __builtin_convertvector(lo, vu64x32) | (__builtin_convertvector(hi, vu64x32) << 32);
    std::memcpy(dst, &w, sizeof w);
}

// -- arithmetic --

ZM_VZF32_INLINE zm_vzf32_t zm_vzf32_mpy_inl(zm_vzf32_t a, zm_vzf32_t b) {
    using namespace zm_vzf32_detail;
    const ypx_vi32 p = ypx_mul_q31_vi32(a.mant, b.mant);
    zm_vzf32_t r = normalise_or_zero(p, ypx_add_sat_vi32(a.exp, b.exp));
    r.exp = ypx_min_vi32(r.exp, splat(ZM_VZF32_MAX_EXP));
    return r;
}

ZM_VZF32_INLINE zm_vzf32_t zm_vzf32_add_inl(zm_vzf32_t a, zm_vzf32_t b) {
    using namespace zm_vzf32_detail;
    // X: the lane with the larger exponent (a on equality), Y the other.
    const ypx_vu32 b_larger = ypx_cmpgt_vi32(b.exp, a.exp);
    const zm_vzf32_t x = sel_lanes(b_larger, b, a);
    const zm_vzf32_t y = sel_lanes(b_larger, a, b);
    const ypx_vu32 d = (ypx_vu32)x.exp - (ypx_vu32)y.exp;  // exact: x.exp >= y.exp
    const ypx_vi32 ym = shift_down(y.mant, d);
    // The rounded half sum floor((x + y + 1) / 2), without overflow.
    const ypx_vi32 s = ypx_sub_vi32(x.mant | ym, (x.mant ^ ym) >> 1);
    return normalise_or_zero(s, ypx_add_sat_vi32(x.exp, splat(1)));
}

ZM_VZF32_INLINE zm_vzf32_t zm_vzf32_sub_inl(zm_vzf32_t a, zm_vzf32_t b) {
    using namespace zm_vzf32_detail;
    return zm_vzf32_add_inl(a, zm_vzf32_t{neg_sat(b.mant), b.exp});
}

ZM_VZF32_INLINE zm_vzf32_t zm_vzf32_mpyadd_inl(zm_vzf32_t acc, zm_vzf32_t a, zm_vzf32_t b) {
    return zm_vzf32_add_inl(acc, zm_vzf32_mpy_inl(a, b));
}

ZM_VZF32_INLINE zm_vzf32_t zm_vzf32_mpysub_inl(zm_vzf32_t acc, zm_vzf32_t a, zm_vzf32_t b) {
    using namespace zm_vzf32_detail;
    const zm_vzf32_t p = zm_vzf32_mpy_inl(a, b);
    return zm_vzf32_add_inl(acc, zm_vzf32_t{neg_sat(p.mant), p.exp});
}

ZM_VZF32_INLINE zm_vzf32_t zm_vzf32_negate_inl(zm_vzf32_t a) {
    using namespace zm_vzf32_detail;
    // -(-2^31) is 2^30 with the exponent raised.
    const ypx_vu32 min = ypx_cmpeq_vi32(a.mant, splat(INT32_MIN));
    const ypx_vi32 m = sel(min, splat(1 << 30), ypx_sub_vi32(ypx_vi32{}, a.mant));
    const ypx_vi32 e = sel(min, ypx_add_sat_vi32(a.exp, splat(1)), a.exp);
    return normalise_or_zero(m, e);
}

ZM_VZF32_INLINE zm_vzf32_t zm_vzf32_abs_inl(zm_vzf32_t a) {
    using namespace zm_vzf32_detail;
    const ypx_vu32 min = ypx_cmpeq_vi32(a.mant, splat(INT32_MIN));
    const ypx_vi32 s = a.mant >> 31;
    const ypx_vi32 m = sel(min, splat(1 << 30), ypx_sub_vi32(a.mant ^ s, s));
    const ypx_vi32 e = sel(min, ypx_add_sat_vi32(a.exp, splat(1)), a.exp);
    return normalise_or_zero(m, e);
}

// -- ordering --

ZM_VZF32_INLINE zm_vzf32_t zm_vzf32_min_inl(zm_vzf32_t a, zm_vzf32_t b) {
    using namespace zm_vzf32_detail;
    const Aligned al = align(a, b);
    return sel_lanes(ypx_cmpgt_vi32(al.b, al.a), a, b);
}

ZM_VZF32_INLINE zm_vzf32_t zm_vzf32_max_inl(zm_vzf32_t a, zm_vzf32_t b) {
    using namespace zm_vzf32_detail;
    const Aligned al = align(a, b);
    return sel_lanes(ypx_cmpgt_vi32(al.a, al.b), a, b);
}

ZM_VZF32_INLINE TAVOLIN_VecPred128 zm_vzf32_lessthan_inl(zm_vzf32_t a, zm_vzf32_t b) {
    using namespace zm_vzf32_detail;
    const Aligned al = align(a, b);
    return (TAVOLIN_VecPred128)(ypx_cmplt_vi32(al.a, al.b) & 0x01010101u);
}

ZM_VZF32_INLINE TAVOLIN_VecPred128 zm_vzf32_greaterthan_inl(zm_vzf32_t a, zm_vzf32_t b) {
    using namespace zm_vzf32_detail;
    const Aligned al = align(a, b);
    return (TAVOLIN_VecPred128)(ypx_cmpgt_vi32(al.a, al.b) & 0x01010101u);
}

// -- reciprocal, reciprocal square root, square root --

ZM_VZF32_INLINE zm_vzf32_t zm_vzf32_inverse_inl(zm_vzf32_t a) {
    using namespace zm_vzf32_detail;
    const ypx_vi32 m = a.mant;
    const ypx_vu32 neg = is_negative(m);
    const ypx_vu32 u = (ypx_vu32)sel(neg, neg_sat(m), m);
    const ypx_vu32 c = ypx_clz_vu32(u);
    const ypx_vu32 U = ypx_shl_var_vu32(u, c);  // 0 for a zero lane (c = 32)
    ypx_vi32 p = poly<4>(invTable4YPX, segment_of(U), offset_of(U));
    p = sel(neg, neg_sat(p), p);
    zm_vzf32_t r = normalise(p, ypx_sub_sat_vi32((ypx_vi32)c, a.exp));
    // Special lanes, the first that applies: 1 / 0 is +infinity; the
    // reciprocal of an infinity (or of anything as large) is zero.
    const ypx_vu32 huge = ~ypx_cmplt_vi32(a.exp, splat(ZM_VZF32_MAX_EXP));
    r = sel_lanes(huge, zm_vzf32_t{ypx_vi32{}, splat(ZM_VZF32_ZERO_EXP)}, r);
    return sel_lanes(is_zero(m), zm_vzf32_t{splat(INT32_MAX), splat(ZM_VZF32_MAX_EXP)}, r);
}

ZM_VZF32_INLINE zm_vzf32_t zm_vzf32_invsqrt_inl(zm_vzf32_t a) {
    using namespace zm_vzf32_detail;
    const ypx_vi32 m = a.mant;
    const ypx_vu32 n1 = ypx_cls_vi32(m) + 1u;
    const ypx_vu32 U = ypx_shl_var_vu32((ypx_vu32)m, n1);  // 0 when n + 1 = 32
    const ypx_vi32 d = ypx_sub_sat_vi32((ypx_vi32)n1, a.exp);
    const ypx_vi32 p = poly<3>(invsqrtTableYPX, segment_of(U), offset_of(U));
    // An even d takes the half-exponent correction 1 / sqrt(2).
    const ypx_vu32 odd = ypx_cmpeq_vi32(d & 1, splat(1));
    const ypx_vi32 q = sel(odd, p, ypx_mul_q31_vi32(p, splat(ZM_VZF32_INV_SQRT2_Q31)));
    zm_vzf32_t r = normalise(q, ypx_add_sat_vi32(d >> 1, splat(1)));
    // Special lanes: 1 / sqrt(0) is +infinity; negative lanes and
    // infinities give zero.
    const ypx_vu32 out = is_negative(m) | ~ypx_cmplt_vi32(a.exp, splat(ZM_VZF32_MAX_EXP));
    r = sel_lanes(out, zm_vzf32_t{ypx_vi32{}, splat(ZM_VZF32_ZERO_EXP)}, r);
    return sel_lanes(is_zero(m), zm_vzf32_t{splat(INT32_MAX), splat(ZM_VZF32_MAX_EXP)}, r);
}

ZM_VZF32_INLINE zm_vzf32_t zm_vzf32_sqrt_inl(zm_vzf32_t a) {
    using namespace zm_vzf32_detail;
    const ypx_vi32 m = a.mant;
    const ypx_vu32 n1 = ypx_cls_vi32(m) + 1u;
    const ypx_vu32 U = ypx_shl_var_vu32((ypx_vu32)m, n1);
    ypx_vi32 e = ypx_sub_sat_vi32(a.exp, (ypx_vi32)n1);
    ypx_vi32 p = poly<3>(sqrtTableYPX, segment_of(U), offset_of(U));
    // At the top of the last segment the value reaches 2^31 and wraps:
    // it becomes 2^30 with the exponent raised by 2 (one more in the half).
    const ypx_vu32 wrapped = is_negative(p);
    p = sel(wrapped, splat(1 << 30), p);
    e = sel(wrapped, ypx_add_sat_vi32(e, splat(2)), e);
    const ypx_vu32 even = is_zero(e & 1);
    const ypx_vi32 q = sel(even, ypx_mul_q31_vi32(p, splat(ZM_VZF32_INV_SQRT2_Q31)), p);
    const zm_vzf32_t r = normalise(q, ypx_add_sat_vi32(e >> 1, splat(1)));
    // Zero, negative lanes and lanes with |e| >= 2^29 pass unchanged.
    const ypx_vi32 abs_e = ypx_max_vi32(a.exp, ypx_sub_sat_vi32(ypx_vi32{}, a.exp));
    const ypx_vu32 keep = ~ypx_cmpgt_vi32(m, ypx_vi32{}) | ~ypx_cmplt_vi32(abs_e, splat(ZM_VZF32_MAX_EXP));
    return sel_lanes(keep, a, r);
}

#endif  // CORVANTA_ZMATH_H
