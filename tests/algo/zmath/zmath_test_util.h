// Helpers of the vector float tests: moving lanes between the vector form
// and the single-lane model, and random lanes with special values mixed
// in.
#ifndef CORVANTA_TESTS_ZMATH_TEST_UTIL_H
#define CORVANTA_TESTS_ZMATH_TEST_UTIL_H

#include <array>
#include <cstdint>
#include <cstring>
#include <random>

#include "zmath.h"
#include "zmath_oracle.h"

namespace zm_test {

using zm_oracle::Lane;
using Lanes = std::array<Lane, 32>;

// Lane i goes to 32-bit word i of both fields, the layout unpack reads back, so unpack(pack(l))
// gives l bit for bit, unnormalised lanes included.
inline zm_vzf32_t pack(const Lanes& l) {
    int32_t m[32], e[32];
    for (int i = 0; i < 32; ++i) {
        m[i] = l[i].m;
        e[i] = l[i].e;
    }
    zm_vzf32_t v;
    std::memcpy(&v.mant, m, sizeof m);
    std::memcpy(&v.exp, e, sizeof e);
    return v;
}

inline Lanes unpack(const zm_vzf32_t& v) {
    int32_t m[32], e[32];
    std::memcpy(m, &v.mant, sizeof m);
    std::memcpy(e, &v.exp, sizeof e);
    Lanes l;
    for (int i = 0; i < 32; ++i) l[i] = Lane{m[i], e[i]};
    return l;
}

// Equal lanes let lane0 stand for the whole result of a lane-wise operation.
inline zm_vzf32_t splat(Lane a) {
    Lanes l;
    l.fill(a);
    return pack(l);
}

inline Lane lane0(const zm_vzf32_t& v) { return unpack(v)[0]; }

// The 32 predicate words of a comparison result.
inline std::array<uint32_t, 32> pred_words(const TAVOLIN_VecPred128& p) {
    std::array<uint32_t, 32> w;
    // The length comes from the predicate type, which must be exactly 32 words: a larger one would
    // overrun w, a smaller one leave its tail unset.
    std::memcpy(w.data(), &p, sizeof p);
    return w;
}

// Copying the bytes keeps the sign of zero and NaN payloads, which comparing floats by value would
// lose; 1.0f gives 0x3F800000.
inline uint32_t float_bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}
inline float bits_float(uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}
inline uint64_t double_bits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}
inline double bits_double(uint64_t u) {
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

// Narrows without clamping, so v must already lie in the int32 range.
inline int32_t i32(int64_t v) { return static_cast<int32_t>(v); }

// Random lanes: every form the library knows (normalised, converted,
// zero, infinity) and arbitrary bit patterns, with exponents near 0, at
// the zero and maximum exponents, at the ends of the int32 range and
// anywhere.
class LaneGen {
public:
    explicit LaneGen(uint32_t seed) : rng_(seed) {}

    std::mt19937& rng() { return rng_; }

    // Both ends are included, hence the size - 1 in table picks, and lo must not exceed hi. The
    // 64-bit type lets bounds such as 0xFFFFFFFF through unchanged.
    int64_t pick(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng_); }

    int32_t exponent() {
        // The edges sit where a result changes form: normalising shifts by at most 31, so
        // INT32_MIN + 31 can still drop to INT32_MIN exactly, while INT32_MIN + 1 saturates.
        static constexpr int64_t kEdges[] = {
            INT32_MIN, int64_t{INT32_MIN} + 1, int64_t{INT32_MIN} + 31, -(int64_t{1} << 29) - 40,
            -(int64_t{1} << 29) - 1, -(int64_t{1} << 29), -(int64_t{1} << 29) + 1, -(int64_t{1} << 29) + 32,
            -1, 0, 1, 31, 32, 33, 64, (int64_t{1} << 29) - 1, int64_t{1} << 29, (int64_t{1} << 29) + 1,
            int64_t{INT32_MAX} - 31, int64_t{INT32_MAX} - 1, INT32_MAX};
        switch (pick(0, 9)) {
            case 0: return i32(kEdges[pick(0, std::size(kEdges) - 1)]);
            case 1: return i32(pick(INT32_MIN, INT32_MAX));
            case 2: return i32(pick(-(int64_t{1} << 29) - 64, -(int64_t{1} << 29) + 64));
            // Straddles the maximum exponent, from which the model's inverse and invsqrt return
            // zero.
            case 3: return i32(pick((int64_t{1} << 29) - 64, (int64_t{1} << 29) + 64));
            case 4: return i32(pick(-300, 300));
            // Draws 5 to 9 land here, so half the exponents are small.
            default: return i32(pick(-40, 40));
        }
    }

    int32_t mantissa() {
        switch (pick(0, 11)) {
            case 0: return 0;
            // Has no int32 negative: the model's negate and abs turn it into 2^30 with the
            // exponent raised by one.
            case 1: return INT32_MIN;
            case 2: return INT32_MAX;
            case 3: return -INT32_MAX;
            case 4: return 1 << 30;
            case 5: return -(1 << 30);
            // Not normalised, since its sign count is 1, yet it is what converting -1.0f yields.
            case 6: return i32(pick(INT32_MIN, INT32_MAX));          // any bits
            case 7: return i32(pick(-1000, 1000));                   // far from normalised
            case 8: return i32(pick(-(int64_t{1} << 30) - 2, -(int64_t{1} << 30) + 2));
            // Crosses the rounding clamp of to_float_bits: 0x7FFFFFBF + 64 is just INT32_MAX,
            // while 0x7FFFFFC0 + 64 has to be clamped.
            case 9: return i32(pick(0x7FFFFFB0, INT32_MAX));           // top of the range
            case 10: return i32(pick(-(int64_t{1} << 31), -(int64_t{1} << 30) - 1));  // normalised < 0
            default: return i32(pick(int64_t{1} << 30, INT32_MAX));   // normalised > 0
        }
    }

    Lane lane() {
        switch (pick(0, 9)) {
            case 0: return zm_oracle::zero();
            // Negative infinity is -INT32_MAX, not INT32_MIN, matching from_float_bits.
            case 1: return Lane{static_cast<int32_t>(pick(0, 1) ? INT32_MAX : -INT32_MAX), 1 << 29};
            case 2: return Lane{0, exponent()};  // a zero mantissa under any exponent
            default: return Lane{mantissa(), exponent()};
        }
    }

    // A lane whose exponent is that of `a` moved a little, so that sums and
    // comparisons align the two mantissas by small shifts (or none).
    Lane near(Lane a) {
        Lane b = lane();
        if (pick(0, 2) != 0) {
            // A reach of 34 passes the point where shift_down turns to 0, between shifts of 31 and
            // 32.
            const int64_t delta = pick(0, 3) == 0 ? 0 : pick(-34, 34);
            // a.e may be at an end of the int32 range, where adding delta would overflow.
            b.e = zm_oracle::clamp32(int64_t{a.e} + delta);
        }
        return b;
    }

    // A normalised or converted lane with a moderate exponent: the inputs
    // of ordinary computations.
    Lane ordinary() {
        const int64_t mag = pick(int64_t{1} << 30, INT32_MAX);
        // -mag - 1 maps 2^30..2^31 - 1 onto the normalised negatives -2^30 - 1..-2^31. That misses
        // -2^30, the converted form, so it is mixed in separately.
        const int32_t m = pick(0, 1) ? i32(mag) : (pick(0, 15) == 0 ? -(1 << 30) : i32(-mag - 1));
        // The product of two such lanes has an exponent from -122 to 120, biased to 4 to 246 in a
        // float, clear of zero and infinity.
        return Lane{m, i32(pick(-60, 60))};
    }

    Lanes ordinary_lanes() {
        Lanes l;
        for (auto& x : l) x = ordinary();
        return l;
    }

    Lanes lanes() {
        Lanes l;
        for (auto& x : l) x = lane();
        return l;
    }

    // Lane i follows a[i], because vector operations pair lanes by index.
    Lanes near_lanes(const Lanes& a) {
        Lanes l;
        for (int i = 0; i < 32; ++i) l[i] = near(a[i]);
        return l;
    }

    uint32_t float_pattern() {
        static constexpr uint32_t kSpecial[] = {
            0x00000000u, 0x80000000u, 0x7F800000u, 0xFF800000u, 0x7FC00000u, 0xFFC00000u, 0x7F800001u,
            0xFFFFFFFFu, 0x00000001u, 0x807FFFFFu, 0x00800000u, 0x80800000u, 0x7F7FFFFFu, 0xFF7FFFFFu,
            0x3F800000u, 0xBF800000u, 0x3F7FFFFFu, 0x40000000u, 0xC0000000u};
        switch (pick(0, 5)) {
            case 0: return kSpecial[pick(0, std::size(kSpecial) - 1)];
            case 1: return static_cast<uint32_t>(pick(0, 0xFFFFFFFF));
            default: {
                const uint32_t sign = static_cast<uint32_t>(pick(0, 1)) << 31;
                // Fields 1 to 254 give finite normal numbers; 0 would convert to zero and 255 to
                // infinity, NaNs included.
                return sign | (static_cast<uint32_t>(pick(1, 254)) << 23) | static_cast<uint32_t>(pick(0, 0x7FFFFF));
            }
        }
    }

    uint64_t double_pattern() {
        // The last entry has just its low 22 fraction bits set; from_double_bits drops these, so
        // it converts to the same lane as 1.0.
        static constexpr uint64_t kSpecial[] = {
            0x0000000000000000u, 0x8000000000000000u, 0x7FF0000000000000u, 0xFFF0000000000000u,
            0x7FF8000000000000u, 0xFFF8000000000001u, 0x0000000000000001u, 0x800FFFFFFFFFFFFFu,
            0x0010000000000000u, 0x7FEFFFFFFFFFFFFFu, 0x3FF0000000000000u, 0xBFF0000000000000u,
            0x3FEFFFFFFFFFFFFFu, 0x3FF00000003FFFFFu};
        switch (pick(0, 5)) {
            case 0: return kSpecial[pick(0, std::size(kSpecial) - 1)];
            // The engine yields 32 bits a call, so two calls fill the pattern.
            case 1: return static_cast<uint64_t>(rng_()) << 32 | rng_();
            default: {
                const uint64_t sign = static_cast<uint64_t>(pick(0, 1)) << 63;
                const uint64_t frac = (static_cast<uint64_t>(rng_()) << 32 | rng_()) & 0x000FFFFFFFFFFFFFu;
                return sign | (static_cast<uint64_t>(pick(1, 2046)) << 52) | frac;
            }
        }
    }

private:
    // The draws share this one stream, so adding or reordering a draw changes the values that
    // follow for the same seed.
    std::mt19937 rng_;
};

}  // namespace zm_test

#endif  // CORVANTA_TESTS_ZMATH_TEST_UTIL_H
