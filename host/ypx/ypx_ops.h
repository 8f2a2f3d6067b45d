/*
 * ypx: arithmetic, logic and shuffle operations of the host stand-in for
 * the 128-byte vector unit.
 *
 * Every operation is a static inline function `ypx_<op>_<type>` that works
 * on whole 128-byte vectors (ypx_types.h); the comment of each gives its
 * meaning per lane. Lane i of a result depends only on lane i of the
 * operands unless the comment says otherwise (widening, narrowing, packing,
 * interleaving and sums move lanes).
 *
 * Conventions:
 * - Integer arithmetic wraps modulo 2^bits unless the name says `sat`
 *   (saturating: the exact result clamped to the lane type's range).
 *   Signed lanes are computed through unsigned lanes, so wrapping is
 *   defined, never undefined behaviour.
 * - Comparisons give lane masks: all ones in a true lane, 0 in a false one,
 *   in the unsigned type of the same lane width (ypx_vu8 for byte lanes,
 *   ypx_vu16, ypx_vu32 for 32-bit and float lanes). ypx_select_* takes
 *   such a mask.
 * - A widening result is a pair: `lo` holds the widened lanes of the first
 *   half of the source, `hi` those of the second half. A narrowing takes
 *   the same pair shape, two vectors whose lanes are concatenated, `lo`'s
 *   first.
 * - The byte splat ypx_splat_vu8 is declared with the memory operations
 *   (ypx_mem.h); the other splats are here.
 * - A bit-for-bit reinterpretation between vector types is a plain cast:
 *   (ypx_vu16)v.
 *
 * How the code is written: GCC lowers vectors wider than the host's
 * registers piece by piece. Arithmetic, logic, shifts, integer minimum and
 * maximum and __builtin_convertvector lower to SIMD at any width, but a
 * comparison used as a value, a select with computed arms
 * (`a > b ? a - b : b - a`) and a constant __builtin_shuffle of a 128-byte
 * vector are turned into scalar code lane by lane, dozens of times slower.
 * So comparisons (float minimum and maximum among them) and the operations
 * that have a dedicated host instruction (saturation, rounding average,
 * high multiply, float conversion, byte sums) work on the vector in
 * register-sized chunks (64 bytes with AVX-512BW, 32 with AVX2, 16 with
 * SSE2), and the lane moves are built from __builtin_convertvector and
 * shifts instead of shuffles (or, where that costs more, from the host's
 * unpacks chunk by chunk). The benchmark ypx_ops_bench keeps the hot forms
 * measured against their OpenCV peers.
 *
 * Code that passes vectors to its own helpers (lambdas included) must have
 * them inlined too: a real call passes a 128-byte vector through memory
 * and costs more than the operation.
 *
 * The host layer targets x86-64 (SSE2 at least); rounding float
 * conversions use the default rounding mode (to nearest, ties to even).
 */
#ifndef CORVANTA_HOST_YPX_OPS_H
#define CORVANTA_HOST_YPX_OPS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ypx_types.h"

#if !defined(__x86_64__) || !defined(__SSE2__)
#error "the ypx host operations need x86-64 with SSE2"
#endif
#include <immintrin.h>

/* Operations are always inlined: a 128-byte vector passed to a real call
 * travels through memory, and an unoptimised build must still be usable. */
#define YPX_OPS_INLINE static inline __attribute__((always_inline))

/* A pair of byte vectors: the result of a byte interleave or deinterleave
 * (the 16- and 32-bit pairs are in ypx_types.h). */
struct ypx_vu8x2 { ypx_vu8 lo, hi; };

/* ======================================================================
 * Internal helpers: register-sized chunks and wide types.
 * ====================================================================== */

#if defined(__AVX512BW__)
#define YPX_OPS_CHUNK_BYTES 64
#define YPX_OPS_X86(op) _mm512_##op
#elif defined(__AVX2__)
#define YPX_OPS_CHUNK_BYTES 32
#define YPX_OPS_X86(op) _mm256_##op
#else
#define YPX_OPS_CHUNK_BYTES 16
#define YPX_OPS_X86(op) _mm_##op
#endif

namespace ypx_ops_detail {

constexpr int kChunkBytes = YPX_OPS_CHUNK_BYTES;
constexpr int kChunks = YPX_VECTOR_BYTES / YPX_OPS_CHUNK_BYTES;

/* One register of the host: the integer and float intrinsic types. */
#if YPX_OPS_CHUNK_BYTES == 64
typedef __m512i reg_i;
typedef __m512 reg_f;
#elif YPX_OPS_CHUNK_BYTES == 32
typedef __m256i reg_i;
typedef __m256 reg_f;
#else
typedef __m128i reg_i;
typedef __m128 reg_f;
#endif

/* Chunks with typed lanes, for the generic vector operators. */
typedef uint8_t cu8 __attribute__((vector_size(YPX_OPS_CHUNK_BYTES)));
typedef int8_t ci8 __attribute__((vector_size(YPX_OPS_CHUNK_BYTES)));
typedef uint16_t cu16 __attribute__((vector_size(YPX_OPS_CHUNK_BYTES)));
typedef int16_t ci16 __attribute__((vector_size(YPX_OPS_CHUNK_BYTES)));
typedef uint32_t cu32 __attribute__((vector_size(YPX_OPS_CHUNK_BYTES)));
typedef int32_t ci32 __attribute__((vector_size(YPX_OPS_CHUNK_BYTES)));
typedef float cf32 __attribute__((vector_size(YPX_OPS_CHUNK_BYTES)));

/* Half vectors (64 bytes) and double vectors (256 bytes): the narrow and
 * wide sides of __builtin_convertvector on a whole vector. */
typedef uint8_t hu8 __attribute__((vector_size(64)));
typedef int8_t hi8 __attribute__((vector_size(64)));
typedef uint16_t hu16 __attribute__((vector_size(64)));
typedef int16_t hi16 __attribute__((vector_size(64)));
typedef uint16_t wu16 __attribute__((vector_size(256)));
typedef int16_t wi16 __attribute__((vector_size(256)));
typedef uint32_t wu32 __attribute__((vector_size(256)));
typedef int32_t wi32 __attribute__((vector_size(256)));

/* Chunk i of a vector, and the vector made of chunks. memcpy is the
 * defined way to view the bytes; GCC keeps it all in registers. */
template <typename C, typename V>
YPX_OPS_INLINE C chunk(const V& v, int i) {
    static_assert(sizeof(C) == kChunkBytes, "not a chunk type");
    C c;
    std::memcpy(&c, reinterpret_cast<const unsigned char*>(&v) + i * kChunkBytes, kChunkBytes);
    return c;
}

template <typename V, typename C>
YPX_OPS_INLINE void set_chunk(V& v, int i, const C& c) {
    static_assert(sizeof(C) == kChunkBytes, "not a chunk type");
    std::memcpy(reinterpret_cast<unsigned char*>(&v) + i * kChunkBytes, &c, kChunkBytes);
}

/* r = f(chunks of a[, b]) chunk by chunk, for an R of the same size as V;
 * f maps chunks of type C to chunks of any type. */
template <typename R, typename C, typename V, typename F>
YPX_OPS_INLINE R map1(V a, F f) {
    static_assert(sizeof(R) == sizeof(V), "size mismatch");
    R r;
#pragma GCC unroll 16
    for (int i = 0; i < kChunks; ++i) set_chunk(r, i, f(chunk<C>(a, i)));
    return r;
}

template <typename R, typename C, typename V, typename F>
YPX_OPS_INLINE R map2(V a, V b, F f) {
    static_assert(sizeof(R) == sizeof(V), "size mismatch");
    R r;
#pragma GCC unroll 16
    for (int i = 0; i < kChunks; ++i) set_chunk(r, i, f(chunk<C>(a, i), chunk<C>(b, i)));
    return r;
}

/* Splitting and joining the halves of wide and narrow vectors. */
template <typename P, typename W>
YPX_OPS_INLINE P split(const W& w) {
    static_assert(sizeof(W) == 2 * YPX_VECTOR_BYTES && sizeof(P) == sizeof(W), "size mismatch");
    P p;
    std::memcpy(&p.lo, reinterpret_cast<const unsigned char*>(&w), YPX_VECTOR_BYTES);
    std::memcpy(&p.hi, reinterpret_cast<const unsigned char*>(&w) + YPX_VECTOR_BYTES,
                YPX_VECTOR_BYTES);
    return p;
}

template <typename V, typename H>
YPX_OPS_INLINE V join(const H& lo, const H& hi) {
    static_assert(2 * sizeof(H) == sizeof(V), "size mismatch");
    V v;
    std::memcpy(reinterpret_cast<unsigned char*>(&v), &lo, sizeof(H));
    std::memcpy(reinterpret_cast<unsigned char*>(&v) + sizeof(H), &hi, sizeof(H));
    return v;
}

/* Sum of the 32-bit lanes of a vector, modulo 2^32, by folding halves. */
typedef uint32_t fu32_64 __attribute__((vector_size(64)));
typedef uint32_t fu32_32 __attribute__((vector_size(32)));
typedef uint32_t fu32_16 __attribute__((vector_size(16)));

/* out = the sum of the two halves of v. (Results wider than 16 bytes are
 * returned through a reference: returning them by value from a function,
 * even an inlined one, changes the call ABI on hosts without the matching
 * registers, which GCC reports.) */
template <typename H, typename V>
YPX_OPS_INLINE void fold_halves(const V& v, H& out) {
    static_assert(2 * sizeof(H) == sizeof(V), "size mismatch");
    H lo, hi;
    std::memcpy(&lo, reinterpret_cast<const unsigned char*>(&v), sizeof(H));
    std::memcpy(&hi, reinterpret_cast<const unsigned char*>(&v) + sizeof(H), sizeof(H));
    out = lo + hi;
}

YPX_OPS_INLINE uint32_t sum_lanes_u32(const ypx_vu32& v) {
    fu32_64 h;
    fu32_32 q;
    fu32_16 e;
    fold_halves(v, h);
    fold_halves(h, q);
    fold_halves(q, e);
    return (e[0] + e[1]) + (e[2] + e[3]);
}

}  // namespace ypx_ops_detail

/* ======================================================================
 * Splat
 * ====================================================================== */

/* Every lane = x. (The float form subtracts a zero vector: x - 0 is x for
 * every x, -0 included, so the compiler drops it; x + 0 would turn -0 into
 * +0.) */
YPX_OPS_INLINE ypx_vi8 ypx_splat_vi8(int8_t x) { return ypx_vi8{} + x; }
YPX_OPS_INLINE ypx_vu16 ypx_splat_vu16(uint16_t x) { return ypx_vu16{} + x; }
YPX_OPS_INLINE ypx_vi16 ypx_splat_vi16(int16_t x) { return ypx_vi16{} + x; }
YPX_OPS_INLINE ypx_vu32 ypx_splat_vu32(uint32_t x) { return ypx_vu32{} + x; }
YPX_OPS_INLINE ypx_vi32 ypx_splat_vi32(int32_t x) { return ypx_vi32{} + x; }
YPX_OPS_INLINE ypx_vf32 ypx_splat_vf32(float x) { return x - ypx_vf32{}; }

/* ======================================================================
 * Wrapping add and subtract
 * ====================================================================== */

/* a + b and a - b, modulo 2^bits. */
YPX_OPS_INLINE ypx_vu8 ypx_add_vu8(ypx_vu8 a, ypx_vu8 b) { return a + b; }
YPX_OPS_INLINE ypx_vu8 ypx_sub_vu8(ypx_vu8 a, ypx_vu8 b) { return a - b; }
YPX_OPS_INLINE ypx_vi8 ypx_add_vi8(ypx_vi8 a, ypx_vi8 b) { return (ypx_vi8)((ypx_vu8)a + (ypx_vu8)b); }
YPX_OPS_INLINE ypx_vi8 ypx_sub_vi8(ypx_vi8 a, ypx_vi8 b) { return (ypx_vi8)((ypx_vu8)a - (ypx_vu8)b); }
YPX_OPS_INLINE ypx_vu16 ypx_add_vu16(ypx_vu16 a, ypx_vu16 b) { return a + b; }
YPX_OPS_INLINE ypx_vu16 ypx_sub_vu16(ypx_vu16 a, ypx_vu16 b) { return a - b; }
YPX_OPS_INLINE ypx_vi16 ypx_add_vi16(ypx_vi16 a, ypx_vi16 b) { return (ypx_vi16)((ypx_vu16)a + (ypx_vu16)b); }
YPX_OPS_INLINE ypx_vi16 ypx_sub_vi16(ypx_vi16 a, ypx_vi16 b) { return (ypx_vi16)((ypx_vu16)a - (ypx_vu16)b); }
YPX_OPS_INLINE ypx_vu32 ypx_add_vu32(ypx_vu32 a, ypx_vu32 b) { return a + b; }
YPX_OPS_INLINE ypx_vu32 ypx_sub_vu32(ypx_vu32 a, ypx_vu32 b) { return a - b; }
YPX_OPS_INLINE ypx_vi32 ypx_add_vi32(ypx_vi32 a, ypx_vi32 b) { return (ypx_vi32)((ypx_vu32)a + (ypx_vu32)b); }
YPX_OPS_INLINE ypx_vi32 ypx_sub_vi32(ypx_vi32 a, ypx_vi32 b) { return (ypx_vi32)((ypx_vu32)a - (ypx_vu32)b); }

/* ======================================================================
 * Saturating add and subtract
 * ====================================================================== */

/* min(a + b, 255) and max(a - b, 0). */
YPX_OPS_INLINE ypx_vu8 ypx_add_sat_vu8(ypx_vu8 a, ypx_vu8 b) {
    using namespace ypx_ops_detail;
    return map2<ypx_vu8, reg_i>(a, b, [](reg_i x, reg_i y) { return YPX_OPS_X86(adds_epu8)(x, y); });
}
YPX_OPS_INLINE ypx_vu8 ypx_sub_sat_vu8(ypx_vu8 a, ypx_vu8 b) {
    using namespace ypx_ops_detail;
    return map2<ypx_vu8, reg_i>(a, b, [](reg_i x, reg_i y) { return YPX_OPS_X86(subs_epu8)(x, y); });
}

/* min(a + b, 65535) and max(a - b, 0). */
YPX_OPS_INLINE ypx_vu16 ypx_add_sat_vu16(ypx_vu16 a, ypx_vu16 b) {
    using namespace ypx_ops_detail;
    return map2<ypx_vu16, reg_i>(a, b, [](reg_i x, reg_i y) { return YPX_OPS_X86(adds_epu16)(x, y); });
}
YPX_OPS_INLINE ypx_vu16 ypx_sub_sat_vu16(ypx_vu16 a, ypx_vu16 b) {
    using namespace ypx_ops_detail;
    return map2<ypx_vu16, reg_i>(a, b, [](reg_i x, reg_i y) { return YPX_OPS_X86(subs_epu16)(x, y); });
}

/* a + b and a - b clamped to [-32768, 32767]. */
YPX_OPS_INLINE ypx_vi16 ypx_add_sat_vi16(ypx_vi16 a, ypx_vi16 b) {
    using namespace ypx_ops_detail;
    return map2<ypx_vi16, reg_i>(a, b, [](reg_i x, reg_i y) { return YPX_OPS_X86(adds_epi16)(x, y); });
}
YPX_OPS_INLINE ypx_vi16 ypx_sub_sat_vi16(ypx_vi16 a, ypx_vi16 b) {
    using namespace ypx_ops_detail;
    return map2<ypx_vi16, reg_i>(a, b, [](reg_i x, reg_i y) { return YPX_OPS_X86(subs_epi16)(x, y); });
}

/* a + b and a - b clamped to [-2^31, 2^31 - 1]. The wrapped result s
 * overflowed when its sign differs from that of both addends (for the
 * difference: from a's, with b's sign unlike a's); the saturated value
 * then has a's sign. Branch-free bit logic, no comparisons. */
YPX_OPS_INLINE ypx_vi32 ypx_add_sat_vi32(ypx_vi32 a, ypx_vi32 b) {
    const ypx_vi32 s = ypx_add_vi32(a, b);
    const ypx_vi32 over = ((a ^ s) & (b ^ s)) >> 31;  /* all ones where it overflowed */
    const ypx_vi32 sat = (a >> 31) ^ INT32_MAX;        /* INT32_MAX or INT32_MIN */
    return (over & sat) | (~over & s);
}
YPX_OPS_INLINE ypx_vi32 ypx_sub_sat_vi32(ypx_vi32 a, ypx_vi32 b) {
    const ypx_vi32 s = ypx_sub_vi32(a, b);
    const ypx_vi32 over = ((a ^ b) & (a ^ s)) >> 31;
    const ypx_vi32 sat = (a >> 31) ^ INT32_MAX;
    return (over & sat) | (~over & s);
}

/* ======================================================================
 * Minimum and maximum
 * ====================================================================== */

/* The smaller and the larger of a and b (unsigned or signed as the type).
 * The float forms return b when either lane is NaN, as the host's own
 * minimum and maximum do. */
#define YPX_OPS_DEFINE_MINMAX(t)                                                       \
    YPX_OPS_INLINE ypx_##t ypx_min_##t(ypx_##t a, ypx_##t b) { return a < b ? a : b; } \
    YPX_OPS_INLINE ypx_##t ypx_max_##t(ypx_##t a, ypx_##t b) { return a > b ? a : b; }
YPX_OPS_DEFINE_MINMAX(vu8)
YPX_OPS_DEFINE_MINMAX(vi8)
YPX_OPS_DEFINE_MINMAX(vu16)
YPX_OPS_DEFINE_MINMAX(vi16)
YPX_OPS_DEFINE_MINMAX(vu32)
YPX_OPS_DEFINE_MINMAX(vi32)
#undef YPX_OPS_DEFINE_MINMAX

YPX_OPS_INLINE ypx_vf32 ypx_min_vf32(ypx_vf32 a, ypx_vf32 b) {
    using namespace ypx_ops_detail;
    return map2<ypx_vf32, cf32>(a, b, [](cf32 x, cf32 y) { return x < y ? x : y; });
}
YPX_OPS_INLINE ypx_vf32 ypx_max_vf32(ypx_vf32 a, ypx_vf32 b) {
    using namespace ypx_ops_detail;
    return map2<ypx_vf32, cf32>(a, b, [](cf32 x, cf32 y) { return x > y ? x : y; });
}

/* ======================================================================
 * Absolute difference
 * ====================================================================== */

/* |a - b|, exact. Written as the OR of the two saturating differences (one
 * of them is 0): the select form `a > b ? a - b : b - a` is lowered to
 * scalar code and runs many times slower. */
YPX_OPS_INLINE ypx_vu8 ypx_absdiff_vu8(ypx_vu8 a, ypx_vu8 b) {
    return ypx_sub_sat_vu8(a, b) | ypx_sub_sat_vu8(b, a);
}
YPX_OPS_INLINE ypx_vu16 ypx_absdiff_vu16(ypx_vu16 a, ypx_vu16 b) {
    return ypx_sub_sat_vu16(a, b) | ypx_sub_sat_vu16(b, a);
}

/* |a - b| of signed halfwords as an unsigned halfword (0..65535, exact):
 * max - min, which modulo 2^16 is the exact difference. */
YPX_OPS_INLINE ypx_vu16 ypx_absdiff_vi16(ypx_vi16 a, ypx_vi16 b) {
    return (ypx_vu16)ypx_max_vi16(a, b) - (ypx_vu16)ypx_min_vi16(a, b);
}

/* ======================================================================
 * Average
 * ====================================================================== */

/* Rounding average (a + b + 1) >> 1 and truncating average (a + b) >> 1,
 * exact (no intermediate overflow). */
YPX_OPS_INLINE ypx_vu8 ypx_avg_vu8(ypx_vu8 a, ypx_vu8 b) {
    using namespace ypx_ops_detail;
    return map2<ypx_vu8, reg_i>(a, b, [](reg_i x, reg_i y) { return YPX_OPS_X86(avg_epu8)(x, y); });
}
YPX_OPS_INLINE ypx_vu8 ypx_avg_trunc_vu8(ypx_vu8 a, ypx_vu8 b) {
    return (a & b) + ((a ^ b) >> 1);
}
YPX_OPS_INLINE ypx_vu16 ypx_avg_vu16(ypx_vu16 a, ypx_vu16 b) {
    using namespace ypx_ops_detail;
    return map2<ypx_vu16, reg_i>(a, b, [](reg_i x, reg_i y) { return YPX_OPS_X86(avg_epu16)(x, y); });
}
YPX_OPS_INLINE ypx_vu16 ypx_avg_trunc_vu16(ypx_vu16 a, ypx_vu16 b) {
    return (a & b) + ((a ^ b) >> 1);
}

/* The same for signed halfwords: floor((a + b + 1) / 2) and
 * floor((a + b) / 2), through the identities a + b = 2(a & b) + (a ^ b)
 * = 2(a | b) - (a ^ b) with an arithmetic shift. */
YPX_OPS_INLINE ypx_vi16 ypx_avg_vi16(ypx_vi16 a, ypx_vi16 b) {
    return ypx_sub_vi16(a | b, (a ^ b) >> 1);
}
YPX_OPS_INLINE ypx_vi16 ypx_avg_trunc_vi16(ypx_vi16 a, ypx_vi16 b) {
    return ypx_add_vi16(a & b, (a ^ b) >> 1);
}

/* ======================================================================
 * Bitwise logic
 * ====================================================================== */

/* a AND b, a OR b, a XOR b, NOT a, and (NOT a) AND b, bit by bit. */
#define YPX_OPS_DEFINE_LOGIC(t)                                                          \
    YPX_OPS_INLINE ypx_##t ypx_and_##t(ypx_##t a, ypx_##t b) { return a & b; }           \
    YPX_OPS_INLINE ypx_##t ypx_or_##t(ypx_##t a, ypx_##t b) { return a | b; }            \
    YPX_OPS_INLINE ypx_##t ypx_xor_##t(ypx_##t a, ypx_##t b) { return a ^ b; }           \
    YPX_OPS_INLINE ypx_##t ypx_not_##t(ypx_##t a) { return ~a; }                         \
    YPX_OPS_INLINE ypx_##t ypx_andnot_##t(ypx_##t a, ypx_##t b) { return ~a & b; }
YPX_OPS_DEFINE_LOGIC(vu8)
YPX_OPS_DEFINE_LOGIC(vi8)
YPX_OPS_DEFINE_LOGIC(vu16)
YPX_OPS_DEFINE_LOGIC(vi16)
YPX_OPS_DEFINE_LOGIC(vu32)
YPX_OPS_DEFINE_LOGIC(vi32)
#undef YPX_OPS_DEFINE_LOGIC

/* ======================================================================
 * Comparisons and select
 * ====================================================================== */

/* Lane masks: all ones where a == b, a > b, a < b (unsigned or signed as
 * the type), 0 elsewhere. Float comparisons are false when either lane is
 * NaN. Computed chunk by chunk (see the top of the file). */
#define YPX_OPS_DEFINE_CMP(t, c, m)                                                      \
    YPX_OPS_INLINE ypx_##m ypx_cmpeq_##t(ypx_##t a, ypx_##t b) {                        \
        using namespace ypx_ops_detail;                                                  \
        return map2<ypx_##m, c>(a, b, [](c x, c y) { return x == y; });                   \
    }                                                                                    \
    YPX_OPS_INLINE ypx_##m ypx_cmpgt_##t(ypx_##t a, ypx_##t b) {                        \
        using namespace ypx_ops_detail;                                                  \
        return map2<ypx_##m, c>(a, b, [](c x, c y) { return x > y; });                    \
    }                                                                                    \
    YPX_OPS_INLINE ypx_##m ypx_cmplt_##t(ypx_##t a, ypx_##t b) {                        \
        using namespace ypx_ops_detail;                                                  \
        return map2<ypx_##m, c>(a, b, [](c x, c y) { return x < y; });                    \
    }
YPX_OPS_DEFINE_CMP(vu8, cu8, vu8)
YPX_OPS_DEFINE_CMP(vi8, ci8, vu8)
YPX_OPS_DEFINE_CMP(vu16, cu16, vu16)
YPX_OPS_DEFINE_CMP(vi16, ci16, vu16)
YPX_OPS_DEFINE_CMP(vu32, cu32, vu32)
YPX_OPS_DEFINE_CMP(vi32, ci32, vu32)
YPX_OPS_DEFINE_CMP(vf32, cf32, vu32)
#undef YPX_OPS_DEFINE_CMP

/* Bitwise select: each bit from a where the mask bit is 1, from b where it
 * is 0; with a lane mask, lane = mask ? a : b. */
#define YPX_OPS_DEFINE_SELECT(t, m)                                                      \
    YPX_OPS_INLINE ypx_##t ypx_select_##t(ypx_##m mask, ypx_##t a, ypx_##t b) {         \
        return (ypx_##t)((mask & (ypx_##m)a) | (~mask & (ypx_##m)b));                    \
    }
YPX_OPS_DEFINE_SELECT(vu8, vu8)
YPX_OPS_DEFINE_SELECT(vi8, vu8)
YPX_OPS_DEFINE_SELECT(vu16, vu16)
YPX_OPS_DEFINE_SELECT(vi16, vu16)
YPX_OPS_DEFINE_SELECT(vu32, vu32)
YPX_OPS_DEFINE_SELECT(vi32, vu32)
YPX_OPS_DEFINE_SELECT(vf32, vu32)
#undef YPX_OPS_DEFINE_SELECT

/* ======================================================================
 * Shifts
 * ====================================================================== */

/* Shifts of every lane by the same count n.
 * - shl: a << n, the bits shifted out dropped; 0 when n >= the lane width.
 * - shr (unsigned lanes): logical a >> n; 0 when n >= the lane width.
 * - sar (signed lanes): arithmetic a >> n (floor(a / 2^n)); n >= the lane
 *   width gives the sign in every bit (0 or -1).
 * - shr_round: a / 2^n rounded to nearest, halves upwards, that is
 *   floor((a + 2^(n-1)) / 2^n) computed without overflow (arithmetic for
 *   signed lanes, logical for unsigned); n = 0 gives a, n above the lane
 *   width 0. */
#define YPX_OPS_DEFINE_SHIFTS(ut, st, bits)                                              \
    YPX_OPS_INLINE ypx_##ut ypx_shl_##ut(ypx_##ut a, unsigned n) {                      \
        return n >= bits ? ypx_##ut{} : a << n;                                          \
    }                                                                                    \
    YPX_OPS_INLINE ypx_##st ypx_shl_##st(ypx_##st a, unsigned n) {                      \
        return (ypx_##st)ypx_shl_##ut((ypx_##ut)a, n);                                   \
    }                                                                                    \
    YPX_OPS_INLINE ypx_##ut ypx_shr_##ut(ypx_##ut a, unsigned n) {                      \
        return n >= bits ? ypx_##ut{} : a >> n;                                          \
    }                                                                                    \
    YPX_OPS_INLINE ypx_##st ypx_sar_##st(ypx_##st a, unsigned n) {                      \
        return a >> (n >= bits ? bits - 1 : n);                                          \
    }                                                                                    \
    YPX_OPS_INLINE ypx_##ut ypx_shr_round_##ut(ypx_##ut a, unsigned n) {                \
        if (n == 0) return a;                                                            \
        if (n > bits) return ypx_##ut{};                                                 \
        /* floor((a + 2^(n-1)) / 2^n) = floor((t + 1) / 2), t = a >> (n-1) */            \
        const ypx_##ut t = a >> (n - 1);                                                 \
        return (t >> 1) + (t & 1);                                                       \
    }                                                                                    \
    YPX_OPS_INLINE ypx_##st ypx_shr_round_##st(ypx_##st a, unsigned n) {                \
        if (n == 0) return a;                                                            \
        if (n > bits) return ypx_##st{};                                                 \
        const ypx_##st t = a >> (n - 1);                                                 \
        return ypx_add_##st(t >> 1, t & 1);                                              \
    }
YPX_OPS_DEFINE_SHIFTS(vu16, vi16, 16u)
YPX_OPS_DEFINE_SHIFTS(vu32, vi32, 32u)
#undef YPX_OPS_DEFINE_SHIFTS

/* ======================================================================
 * Widening
 * ====================================================================== */

/* Lane i of the pair (lo: lanes 0..n/2-1, hi: lanes n/2..n-1) = lane i of
 * a, zero-extended (unsigned source) or sign-extended (signed source). */
YPX_OPS_INLINE ypx_vu16x2 ypx_widen_vu8(ypx_vu8 a) {
    using namespace ypx_ops_detail;
    return split<ypx_vu16x2>(__builtin_convertvector(a, wu16));
}
YPX_OPS_INLINE ypx_vi16x2 ypx_widen_vu8_vi16(ypx_vu8 a) {
    using namespace ypx_ops_detail;
    return split<ypx_vi16x2>(__builtin_convertvector(a, wu16));
}
YPX_OPS_INLINE ypx_vi16x2 ypx_widen_vi8(ypx_vi8 a) {
    using namespace ypx_ops_detail;
    return split<ypx_vi16x2>(__builtin_convertvector(a, wi16));
}
YPX_OPS_INLINE ypx_vu32x2 ypx_widen_vu16(ypx_vu16 a) {
    using namespace ypx_ops_detail;
    return split<ypx_vu32x2>(__builtin_convertvector(a, wu32));
}
YPX_OPS_INLINE ypx_vi32x2 ypx_widen_vi16(ypx_vi16 a) {
    using namespace ypx_ops_detail;
    return split<ypx_vi32x2>(__builtin_convertvector(a, wi32));
}

/* Even and odd lanes widened in place: lane i of the result = lane 2i
 * (even) or lane 2i + 1 (odd) of a, zero- or sign-extended. Cheaper than a
 * full widening when a computation treats even and odd lanes apart. */
YPX_OPS_INLINE ypx_vu16 ypx_widen_even_vu8(ypx_vu8 a) { return (ypx_vu16)a & 0xFF; }
YPX_OPS_INLINE ypx_vu16 ypx_widen_odd_vu8(ypx_vu8 a) { return (ypx_vu16)a >> 8; }
YPX_OPS_INLINE ypx_vi16 ypx_widen_even_vi8(ypx_vi8 a) { return (ypx_vi16)((ypx_vu16)a << 8) >> 8; }
YPX_OPS_INLINE ypx_vi16 ypx_widen_odd_vi8(ypx_vi8 a) { return (ypx_vi16)a >> 8; }
YPX_OPS_INLINE ypx_vu32 ypx_widen_even_vu16(ypx_vu16 a) { return (ypx_vu32)a & 0xFFFF; }
YPX_OPS_INLINE ypx_vu32 ypx_widen_odd_vu16(ypx_vu16 a) { return (ypx_vu32)a >> 16; }
YPX_OPS_INLINE ypx_vi32 ypx_widen_even_vi16(ypx_vi16 a) { return (ypx_vi32)((ypx_vu32)a << 16) >> 16; }
YPX_OPS_INLINE ypx_vi32 ypx_widen_odd_vi16(ypx_vi16 a) { return (ypx_vi32)a >> 16; }

/* Sums of four adjacent bytes: 32-bit lane i = a[4i] + a[4i+1] + a[4i+2] +
 * a[4i+3] (at most 1020), so a running byte sum needs no 16-bit stage. */
YPX_OPS_INLINE ypx_vu32 ypx_sum4_vu8(ypx_vu8 a) {
#if defined(__SSSE3__)
    using namespace ypx_ops_detail;
    /* Byte pairs multiplied by 1 and added into 16 bits (at most 510, so
     * the host's saturation never acts), then halfword pairs into 32. */
    return map1<ypx_vu32, reg_i>(a, [](reg_i x) {
        return YPX_OPS_X86(madd_epi16)(YPX_OPS_X86(maddubs_epi16)(x, YPX_OPS_X86(set1_epi8)(1)),
                                       YPX_OPS_X86(set1_epi16)(1));
    });
#else
    const ypx_vu16 pairs = ypx_widen_even_vu8(a) + ypx_widen_odd_vu8(a);
    return ypx_widen_even_vu16(pairs) + ypx_widen_odd_vu16(pairs);
#endif
}

/* ======================================================================
 * Packing even and odd lanes, deinterleave and interleave
 * ====================================================================== */

/* Lanes 0..n/2-1 = the even lanes (0, 2, 4, ...) of a, in order, lanes
 * n/2..n-1 = the even lanes of b; pack_odd the same with the odd lanes.
 * pack_even of bytes is also the truncating narrowing of the halfwords of
 * a and b to their low bytes (of halfwords: of words to their low
 * halves). */
YPX_OPS_INLINE ypx_vu8 ypx_pack_even_vu8(ypx_vu8 a, ypx_vu8 b) {
    using namespace ypx_ops_detail;
    return join<ypx_vu8>(__builtin_convertvector((ypx_vu16)a, hu8),
                         __builtin_convertvector((ypx_vu16)b, hu8));
}
YPX_OPS_INLINE ypx_vu8 ypx_pack_odd_vu8(ypx_vu8 a, ypx_vu8 b) {
    using namespace ypx_ops_detail;
    return join<ypx_vu8>(__builtin_convertvector((ypx_vu16)a >> 8, hu8),
                         __builtin_convertvector((ypx_vu16)b >> 8, hu8));
}
YPX_OPS_INLINE ypx_vu16 ypx_pack_even_vu16(ypx_vu16 a, ypx_vu16 b) {
    using namespace ypx_ops_detail;
    return join<ypx_vu16>(__builtin_convertvector((ypx_vu32)a, hu16),
                          __builtin_convertvector((ypx_vu32)b, hu16));
}
YPX_OPS_INLINE ypx_vu16 ypx_pack_odd_vu16(ypx_vu16 a, ypx_vu16 b) {
    using namespace ypx_ops_detail;
    return join<ypx_vu16>(__builtin_convertvector((ypx_vu32)a >> 16, hu16),
                          __builtin_convertvector((ypx_vu32)b >> 16, hu16));
}

/* Deinterleave the 256 lanes of lo:hi (lo first): result.lo = the lanes at
 * even positions (0, 2, ... 254), result.hi = those at odd positions. For
 * an interleaved chroma row U0 V0 U1 V1 ..., lo is the U row and hi the V
 * row. */
YPX_OPS_INLINE ypx_vu8x2 ypx_deinterleave_vu8(ypx_vu8 lo, ypx_vu8 hi) {
    return ypx_vu8x2{ypx_pack_even_vu8(lo, hi), ypx_pack_odd_vu8(lo, hi)};
}
YPX_OPS_INLINE ypx_vu16x2 ypx_deinterleave_vu16(ypx_vu16 lo, ypx_vu16 hi) {
    return ypx_vu16x2{ypx_pack_even_vu16(lo, hi), ypx_pack_odd_vu16(lo, hi)};
}

#if YPX_OPS_CHUNK_BYTES <= 32
namespace ypx_ops_detail {
/* Interleave chunk by chunk: lo(x, y) and hi(x, y) are the host's unpacks,
 * which interleave the lower and the upper halves of each 128-bit lane;
 * with AVX2 the two lanes' results are put back in order. Chunk i of a
 * and b gives chunks 2i and 2i + 1 of the 256-lane result. */
template <typename P, typename V, typename Lo, typename Hi>
YPX_OPS_INLINE P interleave_chunks(V a, V b, Lo lo, Hi hi) {
    P r;
#pragma GCC unroll 16
    for (int i = 0; i < kChunks; ++i) {
        const reg_i x = chunk<reg_i>(a, i), y = chunk<reg_i>(b, i);
        reg_i first = lo(x, y), second = hi(x, y);
#if YPX_OPS_CHUNK_BYTES == 32
        const reg_i l = first;
        first = _mm256_permute2x128_si256(l, second, 0x20);
        second = _mm256_permute2x128_si256(l, second, 0x31);
#endif
        V& half = 2 * i < kChunks ? r.lo : r.hi;
        set_chunk(half, (2 * i) % kChunks, first);
        set_chunk(half, (2 * i) % kChunks + 1, second);
    }
    return r;
}
}  // namespace ypx_ops_detail
#endif

/* Interleave: the 256 lanes a0 b0 a1 b1 ... a127 b127, lanes 0..127 in lo
 * and 128..255 in hi; the inverse of deinterleave. With AVX-512, built from
 * widening and a shift (a constant shuffle of a whole vector is lowered to
 * scalar code); with AVX2 and SSE2 from the host's unpacks, which cost a
 * third of that. */
YPX_OPS_INLINE ypx_vu8x2 ypx_interleave_vu8(ypx_vu8 a, ypx_vu8 b) {
    using namespace ypx_ops_detail;
#if YPX_OPS_CHUNK_BYTES <= 32
    return interleave_chunks<ypx_vu8x2>(
        a, b, [](reg_i x, reg_i y) { return YPX_OPS_X86(unpacklo_epi8)(x, y); },
        [](reg_i x, reg_i y) { return YPX_OPS_X86(unpackhi_epi8)(x, y); });
#else
    const wu16 w = __builtin_convertvector(a, wu16) | (__builtin_convertvector(b, wu16) << 8);
    return split<ypx_vu8x2>(w);
#endif
}
YPX_OPS_INLINE ypx_vu16x2 ypx_interleave_vu16(ypx_vu16 a, ypx_vu16 b) {
    using namespace ypx_ops_detail;
#if YPX_OPS_CHUNK_BYTES <= 32
    return interleave_chunks<ypx_vu16x2>(
        a, b, [](reg_i x, reg_i y) { return YPX_OPS_X86(unpacklo_epi16)(x, y); },
        [](reg_i x, reg_i y) { return YPX_OPS_X86(unpackhi_epi16)(x, y); });
#else
    const wu32 w = __builtin_convertvector(a, wu32) | (__builtin_convertvector(b, wu32) << 16);
    return split<ypx_vu16x2>(w);
#endif
}

/* ======================================================================
 * Saturating narrowing
 * ====================================================================== */

/* Lanes 0..n-1 from lo, n..2n-1 from hi (n lanes each), each clamped to
 * the narrower type's range: signed halfwords to [0, 255], signed words to
 * [-32768, 32767], unsigned halfwords to [0, 255]. The clamp runs in the
 * wide lanes; the narrowing is then exact. */
YPX_OPS_INLINE ypx_vu8 ypx_narrow_sat_vi16_vu8(ypx_vi16 lo, ypx_vi16 hi) {
    const ypx_vi16 zero = {}, top = ypx_splat_vi16(255);
    return ypx_pack_even_vu8((ypx_vu8)ypx_min_vi16(ypx_max_vi16(lo, zero), top),
                             (ypx_vu8)ypx_min_vi16(ypx_max_vi16(hi, zero), top));
}
YPX_OPS_INLINE ypx_vi16 ypx_narrow_sat_vi32_vi16(ypx_vi32 lo, ypx_vi32 hi) {
    using namespace ypx_ops_detail;
    /* The host's signed saturating pack works within 128-bit lanes; the
     * 64-bit blocks are put back in order afterwards on wider hosts. */
    ypx_vi16 r;
#pragma GCC unroll 16
    for (int i = 0; i < kChunks; ++i) {
        const ypx_vi32& src = i < kChunks / 2 ? lo : hi;
        const int k = 2 * (i % (kChunks / 2));
        reg_i p = YPX_OPS_X86(packs_epi32)(chunk<reg_i>(src, k), chunk<reg_i>(src, k + 1));
#if YPX_OPS_CHUNK_BYTES == 64
        p = _mm512_maskz_permutexvar_epi64(0xFF, _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7), p);
#elif YPX_OPS_CHUNK_BYTES == 32
        p = _mm256_permute4x64_epi64(p, 0xD8);
#endif
        set_chunk(r, i, p);
    }
    return r;
}
YPX_OPS_INLINE ypx_vu8 ypx_narrow_sat_vu16_vu8(ypx_vu16 lo, ypx_vu16 hi) {
    const ypx_vu16 top = ypx_splat_vu16(255);
    return ypx_pack_even_vu8((ypx_vu8)ypx_min_vu16(lo, top), (ypx_vu8)ypx_min_vu16(hi, top));
}

/* ======================================================================
 * Multiply and multiply-accumulate
 * ====================================================================== */

/* a * b, the low bits of the product (the same bits for signed and
 * unsigned lanes). */
YPX_OPS_INLINE ypx_vu16 ypx_mul_vu16(ypx_vu16 a, ypx_vu16 b) { return a * b; }
YPX_OPS_INLINE ypx_vi16 ypx_mul_vi16(ypx_vi16 a, ypx_vi16 b) { return (ypx_vi16)((ypx_vu16)a * (ypx_vu16)b); }
YPX_OPS_INLINE ypx_vu32 ypx_mul_vu32(ypx_vu32 a, ypx_vu32 b) { return a * b; }
YPX_OPS_INLINE ypx_vi32 ypx_mul_vi32(ypx_vi32 a, ypx_vi32 b) { return (ypx_vi32)((ypx_vu32)a * (ypx_vu32)b); }

/* The high 16 bits of the 32-bit product a * b (signed or unsigned). */
YPX_OPS_INLINE ypx_vi16 ypx_mulhi_vi16(ypx_vi16 a, ypx_vi16 b) {
    using namespace ypx_ops_detail;
    return map2<ypx_vi16, reg_i>(a, b, [](reg_i x, reg_i y) { return YPX_OPS_X86(mulhi_epi16)(x, y); });
}
YPX_OPS_INLINE ypx_vu16 ypx_mulhi_vu16(ypx_vu16 a, ypx_vu16 b) {
    using namespace ypx_ops_detail;
    return map2<ypx_vu16, reg_i>(a, b, [](reg_i x, reg_i y) { return YPX_OPS_X86(mulhi_epu16)(x, y); });
}

/* The full 32-bit product of halfword lanes: lane i of the pair (lo: lanes
 * 0..31, hi: 32..63) = a[i] * b[i], exact. */
YPX_OPS_INLINE ypx_vi32x2 ypx_mul_wide_vi16(ypx_vi16 a, ypx_vi16 b) {
    const ypx_vu16x2 p = ypx_interleave_vu16((ypx_vu16)ypx_mul_vi16(a, b), (ypx_vu16)ypx_mulhi_vi16(a, b));
    return ypx_vi32x2{(ypx_vi32)p.lo, (ypx_vi32)p.hi};
}
YPX_OPS_INLINE ypx_vu32x2 ypx_mul_wide_vu16(ypx_vu16 a, ypx_vu16 b) {
    const ypx_vu16x2 p = ypx_interleave_vu16(ypx_mul_vu16(a, b), ypx_mulhi_vu16(a, b));
    return ypx_vu32x2{(ypx_vu32)p.lo, (ypx_vu32)p.hi};
}

/* Q15 rounding multiply: (a * b + 2^14) >> 15 (arithmetic), saturated to
 * [-32768, 32767]. Only -32768 * -32768 reaches the clamp (giving 32767);
 * the host's own rounding multiply wraps that lane to -32768, and no other
 * input produces -32768, so that lane is flipped back. */
YPX_OPS_INLINE ypx_vi16 ypx_mulhrs_vi16(ypx_vi16 a, ypx_vi16 b) {
#if defined(__SSSE3__)
    using namespace ypx_ops_detail;
    const ypx_vi16 r = map2<ypx_vi16, reg_i>(a, b, [](reg_i x, reg_i y) { return YPX_OPS_X86(mulhrs_epi16)(x, y); });
#else
    /* With p = hi * 2^16 + lo (lo the unsigned low half),
     * (p + 2^14) >> 15 = 2 * hi + bit 15 of lo + bit 14 of lo. */
    const ypx_vu16 lo = (ypx_vu16)ypx_mul_vi16(a, b);
    const ypx_vu16 hi = (ypx_vu16)ypx_mulhi_vi16(a, b);
    const ypx_vi16 r = (ypx_vi16)((hi << 1) + (lo >> 15) + ((lo >> 14) & 1));
#endif
    return r ^ (ypx_vi16)ypx_cmpeq_vi16(r, ypx_splat_vi16(INT16_MIN));
}

/* acc + a * b with the low bits of the product, wrapping: a multiply
 * followed by an add (integer lanes, so nothing is fused or rounded). */
YPX_OPS_INLINE ypx_vi16 ypx_mac_vi16(ypx_vi16 acc, ypx_vi16 a, ypx_vi16 b) {
    return ypx_add_vi16(acc, ypx_mul_vi16(a, b));
}
YPX_OPS_INLINE ypx_vu16 ypx_mac_vu16(ypx_vu16 acc, ypx_vu16 a, ypx_vu16 b) {
    return acc + a * b;
}
YPX_OPS_INLINE ypx_vi32 ypx_mac_vi32(ypx_vi32 acc, ypx_vi32 a, ypx_vi32 b) {
    return ypx_add_vi32(acc, ypx_mul_vi32(a, b));
}

/* acc + the full products of halfword lanes (lane i of the pair as in
 * ypx_mul_wide_vi16), the 32-bit sums wrapping. */
YPX_OPS_INLINE ypx_vi32x2 ypx_mac_wide_vi16(ypx_vi32x2 acc, ypx_vi16 a, ypx_vi16 b) {
    const ypx_vi32x2 p = ypx_mul_wide_vi16(a, b);
    return ypx_vi32x2{ypx_add_vi32(acc.lo, p.lo), ypx_add_vi32(acc.hi, p.hi)};
}

/* Two-tap dot product: 32-bit lane i = a[2i] * b[2i] + a[2i+1] * b[2i+1]
 * of the signed halfword lanes. Exact except when all four are -32768,
 * where the sum 2^31 wraps to -2^31. */
YPX_OPS_INLINE ypx_vi32 ypx_dot2_vi16(ypx_vi16 a, ypx_vi16 b) {
    using namespace ypx_ops_detail;
    return map2<ypx_vi32, reg_i>(a, b, [](reg_i x, reg_i y) { return YPX_OPS_X86(madd_epi16)(x, y); });
}

/* ======================================================================
 * Sums of all lanes
 * ====================================================================== */

/* The sum of all 128 bytes, exact (at most 32640). */
YPX_OPS_INLINE uint32_t ypx_reduce_add_vu8(ypx_vu8 a) {
    using namespace ypx_ops_detail;
    /* The host's sum of absolute differences against 0 adds each group of
     * eight bytes into a 64-bit lane. */
    const ypx_vu32 s = map1<ypx_vu32, reg_i>(a, [](reg_i x) {
        return YPX_OPS_X86(sad_epu8)(x, reg_i{});
    });
    return sum_lanes_u32(s);
}

/* The sum of all 64 halfwords, exact (at most 4194240). */
YPX_OPS_INLINE uint32_t ypx_reduce_add_vu16(ypx_vu16 a) {
    return ypx_ops_detail::sum_lanes_u32(ypx_widen_even_vu16(a) + ypx_widen_odd_vu16(a));
}

/* The sum of all 32 words modulo 2^32. */
YPX_OPS_INLINE uint32_t ypx_reduce_add_vu32(ypx_vu32 a) { return ypx_ops_detail::sum_lanes_u32(a); }

/* The sum of all 32 signed words, exact: the high halves (signed) and the
 * low halves (unsigned) are summed apart, each fitting 32 bits. */
YPX_OPS_INLINE int64_t ypx_reduce_add_vi32(ypx_vi32 a) {
    const uint32_t high = ypx_ops_detail::sum_lanes_u32((ypx_vu32)(a >> 16));
    const uint32_t low = ypx_ops_detail::sum_lanes_u32((ypx_vu32)a & 0xFFFF);
    return static_cast<int64_t>(static_cast<int32_t>(high)) * 65536 + static_cast<int64_t>(low);
}

/* ======================================================================
 * Float lanes
 * ====================================================================== */

/* IEEE single-precision a + b, a - b, a * b, each rounded once to nearest
 * (the project builds with -ffp-contract=off, so a product followed by a
 * sum is never fused). */
YPX_OPS_INLINE ypx_vf32 ypx_add_vf32(ypx_vf32 a, ypx_vf32 b) { return a + b; }
YPX_OPS_INLINE ypx_vf32 ypx_sub_vf32(ypx_vf32 a, ypx_vf32 b) { return a - b; }
YPX_OPS_INLINE ypx_vf32 ypx_mul_vf32(ypx_vf32 a, ypx_vf32 b) { return a * b; }

/* Signed word to float, rounded to nearest (exact up to 2^24 in
 * magnitude). */
YPX_OPS_INLINE ypx_vf32 ypx_cvt_vi32_vf32(ypx_vi32 a) { return __builtin_convertvector(a, ypx_vf32); }

namespace ypx_ops_detail {
/* The host's conversions, rounding by the current mode (to nearest) and
 * truncating. (GCC 12's plain AVX-512 forms start from an undefined
 * register and trip -Wuninitialized once inlined; the zero-masked forms
 * with every lane selected are the same instruction.) */
#if YPX_OPS_CHUNK_BYTES == 64
YPX_OPS_INLINE reg_i cvt_round(reg_f x) { return _mm512_maskz_cvtps_epi32(0xFFFF, x); }
YPX_OPS_INLINE reg_i cvt_trunc(reg_f x) { return _mm512_maskz_cvttps_epi32(0xFFFF, x); }
#else
YPX_OPS_INLINE reg_i cvt_round(reg_f x) { return YPX_OPS_X86(cvtps_epi32)(x); }
YPX_OPS_INLINE reg_i cvt_trunc(reg_f x) { return YPX_OPS_X86(cvttps_epi32)(x); }
#endif

/* They give 0x80000000 for NaN and for values outside the int32 range;
 * those lanes are mended: 2^31 and above give INT32_MAX, NaN gives 0
 * (below -2^31, INT32_MIN is already right). */
YPX_OPS_INLINE reg_i mend_cvt(reg_f x, reg_i r) {
    const cf32 fx = (cf32)x;
    const ci32 big = fx >= 2147483648.0f;    /* all ones where x >= 2^31 */
    const ci32 nan = fx != fx;
    ci32 v = (ci32)r;
    v = (v & ~big) | (big & INT32_MAX);
    return (reg_i)(v & ~nan);
}
}  // namespace ypx_ops_detail

/* Float to signed word, rounded to nearest with ties to even (_round) or
 * towards zero (_trunc). Defined for every input: values beyond the int32
 * range saturate to INT32_MIN or INT32_MAX, NaN gives 0. */
YPX_OPS_INLINE ypx_vi32 ypx_cvt_round_vf32_vi32(ypx_vf32 a) {
    using namespace ypx_ops_detail;
    return map1<ypx_vi32, reg_f>(a, [](reg_f x) { return mend_cvt(x, cvt_round(x)); });
}
YPX_OPS_INLINE ypx_vi32 ypx_cvt_trunc_vf32_vi32(ypx_vf32 a) {
    using namespace ypx_ops_detail;
    return map1<ypx_vi32, reg_f>(a, [](reg_f x) { return mend_cvt(x, cvt_trunc(x)); });
}

#endif /* CORVANTA_HOST_YPX_OPS_H */
