// A single-lane model of the vector float library, written independently
// of the vector form: plain scalar code in 64-bit integers, with every
// clamp, saturation and out-of-range shift spelled out. The tests compare
// the vector form with it bit for bit.
//
// Rules the model shares with the library: exponent results saturate to
// the int32 range, a mantissa shifted right by 32 places or more is 0, and
// every zero the library produces carries the zero exponent (negation and
// absolute value included); a zero lane converts to +0.0.
#ifndef CORVANTA_TESTS_ZMATH_ORACLE_H
#define CORVANTA_TESTS_ZMATH_ORACLE_H

#include <cstdint>
#include <ostream>

#include "zmath_tables.h"

namespace zm_oracle {

struct Lane {
    int32_t m;
    int32_t e;
    bool operator==(const Lane& o) const { return m == o.m && e == o.e; }
};

inline std::ostream& operator<<(std::ostream& os, const Lane& l) { return os << "(" << l.m << ", " << l.e << ")"; }

constexpr int64_t kZeroExp = -(int64_t{1} << 29);
constexpr int64_t kMaxExp = int64_t{1} << 29;
constexpr int64_t kI32Min = INT32_MIN;
constexpr int64_t kI32Max = INT32_MAX;

inline int32_t clamp32(int64_t v) {
    return static_cast<int32_t>(v < kI32Min ? kI32Min : (v > kI32Max ? kI32Max : v));
}

// floor(v / 2^s) for 0 <= s <= 63, without relying on the shift of a
// negative number.
inline int64_t floor_shift(int64_t v, int s) {
    if (v >= 0) return v >> s;
    return -(((-(v + 1)) >> s) + 1);
}

// Bits of a 32-bit pattern as a signed value, by arithmetic.
inline int32_t from_bits(uint32_t u) {
    return u < 0x80000000u ? static_cast<int32_t>(u) : static_cast<int32_t>(static_cast<int64_t>(u) - (int64_t{1} << 32));
}
inline uint32_t to_bits(int64_t v) { return static_cast<uint32_t>(static_cast<uint64_t>(v) & 0xFFFFFFFFu); }

// Number of leading zero bits (32 for 0).
inline int clz32(uint32_t u) {
    int n = 0;
    for (int bit = 31; bit >= 0 && !((u >> bit) & 1u); --bit) ++n;
    return n;
}

// Leading bits equal to the sign bit, minus one (31 for 0 and -1).
inline int sign_count(int32_t v) {
    const uint32_t u = to_bits(v);
    const uint32_t sign = u >> 31;
    int n = 0;
    for (int bit = 31; bit >= 0 && ((u >> bit) & 1u) == sign; --bit) ++n;
    return n - 1;
}

// v * 2^n modulo 2^32 (the bits shifted out dropped); 0 when n >= 32.
inline int32_t shl32(int64_t v, int64_t n) {
    if (n >= 32) return 0;
    return from_bits(to_bits(static_cast<int64_t>(static_cast<uint64_t>(v) << n)));
}

// Arithmetic v >> d; 0 when d > 31.
inline int32_t shift_down(int32_t v, int64_t d) { return d > 31 ? 0 : static_cast<int32_t>(floor_shift(v, static_cast<int>(d))); }

inline int32_t neg_sat(int32_t v) { return clamp32(-static_cast<int64_t>(v)); }

// Q31 product, clamped.
inline int32_t q31(int32_t p, int32_t q) {
    return clamp32(floor_shift(static_cast<int64_t>(p) * q + (int64_t{1} << 30), 31));
}

inline int32_t wrap32(int64_t v) { return from_bits(to_bits(v)); }

inline Lane zero() { return Lane{0, static_cast<int32_t>(kZeroExp)}; }
inline Lane infinity() { return Lane{INT32_MAX, static_cast<int32_t>(kMaxExp)}; }

// Normalised: shifted left by the sign count, the count off the exponent
// (saturating). A zero mantissa gives the zero lane.
inline Lane normalise(int32_t m, int64_t e) {
    if (m == 0) return zero();
    const int n = sign_count(m);
    return Lane{shl32(m, n), clamp32(e - n)};
}

// ---- conversions ------------------------------------------------------------

inline Lane from_int(int32_t v) {
    if (v == 0) return zero();
    const int n = sign_count(v);
    return Lane{shl32(v, n), 31 - n};
}

inline Lane from_float_bits(uint32_t bits) {
    const int64_t b = (bits >> 23) & 0xFF;
    const int64_t f = bits & 0x7FFFFF;
    if (b == 0) return zero();
    int64_t mag = (f + (int64_t{1} << 23)) * 128;
    int64_t e = b - 126;
    if (b == 255) {
        mag = kI32Max;
        e = kMaxExp;
    }
    return Lane{static_cast<int32_t>((bits >> 31) ? -mag : mag), static_cast<int32_t>(e)};
}

inline uint32_t to_float_bits(Lane a) {
    if (a.m == 0) return 0;
    int64_t b = clamp32(int64_t{a.e} + 126);
    const int64_t bit7 = (to_bits(a.m) >> 7) & 1;
    const int64_t t = clamp32(int64_t{a.m} + 63 + bit7);
    const int64_t r = floor_shift(t, 7);
    if (r == -(int64_t{1} << 24)) b = clamp32(b + 1);
    const uint32_t sign = a.m < 0 ? 1u : 0u;
    const int64_t field = b < 0 ? 0 : (b > 255 ? 255 : b);
    const int64_t abs_r = r < 0 ? -r : r;
    const int64_t frac = (b > 0 && b < 255) ? abs_r % (int64_t{1} << 23) : 0;
    return (sign << 31) | static_cast<uint32_t>(field << 23) | static_cast<uint32_t>(frac);
}

inline Lane from_double_bits(uint64_t bits) {
    const int64_t b = static_cast<int64_t>((bits >> 52) & 0x7FF);
    if (b == 0) return zero();
    int64_t mag = (int64_t{1} << 30) + static_cast<int64_t>((bits >> 22) & 0x3FFFFFFF);
    int64_t e = b - 1022;
    if (b == 2047) {
        mag = kI32Max;
        e = kMaxExp;
    }
    return Lane{static_cast<int32_t>((bits >> 63) ? -mag : mag), static_cast<int32_t>(e)};
}

inline uint64_t to_double_bits(Lane a) {
    if (a.m == 0) return 0;
    const int64_t u = a.m < 0 ? -int64_t{a.m} : int64_t{a.m};
    int64_t e = a.e;
    if (a.m == INT32_MIN) e = clamp32(e + 1);
    const int64_t b = clamp32(e + 1022);
    const uint64_t sign = a.m < 0 ? 1u : 0u;
    const int64_t field = b < 0 ? 0 : (b > 2047 ? 2047 : b);
    const uint64_t frac = (b > 0 && b < 2047) ? static_cast<uint64_t>(u % (int64_t{1} << 30)) << 22 : 0;
    return (sign << 63) | (static_cast<uint64_t>(field) << 52) | frac;
}

// ---- arithmetic -------------------------------------------------------------

inline Lane mpy(Lane a, Lane b) {
    const int32_t p = q31(a.m, b.m);
    if (p == 0) return zero();
    Lane r = normalise(p, clamp32(int64_t{a.e} + b.e));
    if (r.e > kMaxExp) r.e = static_cast<int32_t>(kMaxExp);
    return r;
}

inline Lane add(Lane a, Lane b) {
    const bool a_is_x = a.e >= b.e;
    const Lane x = a_is_x ? a : b;
    const Lane y = a_is_x ? b : a;
    const int64_t d = int64_t{x.e} - y.e;
    const int64_t yv = shift_down(y.m, d);
    const int64_t s = floor_shift(int64_t{x.m} + yv + 1, 1);
    if (s == 0) return zero();
    return normalise(static_cast<int32_t>(s), clamp32(int64_t{x.e} + 1));
}

inline Lane sub(Lane a, Lane b) { return add(a, Lane{neg_sat(b.m), b.e}); }

inline Lane mpyadd(Lane acc, Lane a, Lane b) { return add(acc, mpy(a, b)); }

inline Lane mpysub(Lane acc, Lane a, Lane b) {
    const Lane p = mpy(a, b);
    return add(acc, Lane{neg_sat(p.m), p.e});
}

inline Lane negate(Lane a) {
    if (a.m == INT32_MIN) return normalise(1 << 30, clamp32(int64_t{a.e} + 1));
    return normalise(static_cast<int32_t>(-int64_t{a.m}), a.e);
}

inline Lane abs(Lane a) {
    if (a.m == INT32_MIN) return normalise(1 << 30, clamp32(int64_t{a.e} + 1));
    return normalise(static_cast<int32_t>(a.m < 0 ? -int64_t{a.m} : int64_t{a.m}), a.e);
}

// ---- ordering ---------------------------------------------------------------

struct AlignedPair {
    int64_t a, b;
};

inline AlignedPair align(Lane a, Lane b) {
    const int64_t d = a.e > b.e ? int64_t{a.e} - b.e : int64_t{b.e} - a.e;
    if (b.e > a.e) return AlignedPair{shift_down(a.m, d), b.m};
    return AlignedPair{a.m, shift_down(b.m, d)};
}

inline Lane min(Lane a, Lane b) {
    const AlignedPair p = align(a, b);
    return p.b > p.a ? a : b;
}
inline Lane max(Lane a, Lane b) {
    const AlignedPair p = align(a, b);
    return p.a > p.b ? a : b;
}
inline bool lessthan(Lane a, Lane b) {
    const AlignedPair p = align(a, b);
    return p.a < p.b;
}
inline bool greaterthan(Lane a, Lane b) {
    const AlignedPair p = align(a, b);
    return p.a > p.b;
}

// ---- reciprocal, reciprocal square root, square root --------------------------

// Horner's rule over table t of top degree k, the additions wrapping.
template <int Rows>
inline int32_t poly(const int32_t (&t)[Rows][16], uint32_t u) {
    const int s = static_cast<int>((u >> 27) & 15u);
    const int32_t x = static_cast<int32_t>(u & 0x07FFFFFFu);
    int32_t p = t[Rows - 1][s];
    for (int j = Rows - 2; j >= 0; --j) p = wrap32(int64_t{t[j][s]} + q31(x, p));
    return p;
}

inline Lane inverse(Lane a) {
    if (a.m == 0) return infinity();
    if (a.e >= kMaxExp) return zero();
    const int32_t u = a.m < 0 ? neg_sat(a.m) : a.m;
    const int c = clz32(to_bits(u));
    const uint32_t U = to_bits(shl32(u, c));
    int32_t p = poly(invTable4YPX, U);
    if (a.m < 0) p = neg_sat(p);
    return normalise(p, clamp32(int64_t{c} - a.e));
}

inline Lane invsqrt(Lane a) {
    if (a.m == 0) return infinity();
    if (a.m < 0 || a.e >= kMaxExp) return zero();
    const int n = sign_count(a.m);
    const uint32_t U = to_bits(shl32(a.m, n + 1));
    const int64_t d = clamp32(int64_t{n} + 1 - a.e);
    const int32_t p = poly(invsqrtTableYPX, U);
    const bool odd = (d % 2) != 0;
    const int32_t q = odd ? p : q31(p, 0x5A827999);
    return normalise(q, clamp32(floor_shift(d, 1) + 1));
}

inline Lane sqrt(Lane a) {
    const int64_t abs_e = a.e < 0 ? -int64_t{a.e} : int64_t{a.e};
    if (a.m <= 0 || clamp32(abs_e) >= kMaxExp) return a;
    const int n = sign_count(a.m);
    const uint32_t U = to_bits(shl32(a.m, n + 1));
    int64_t e = clamp32(int64_t{a.e} - (n + 1));
    int32_t p = poly(sqrtTableYPX, U);
    if (p < 0) {
        p = 1 << 30;
        e = clamp32(e + 2);
    }
    const bool even = (e % 2) == 0;
    const int32_t q = even ? q31(p, 0x5A827999) : p;
    return normalise(q, clamp32(floor_shift(e, 1) + 1));
}

}  // namespace zm_oracle

#endif  // CORVANTA_TESTS_ZMATH_ORACLE_H
