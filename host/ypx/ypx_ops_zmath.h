/*
 * ypx: word operations of the host stand-in for the 128-byte vector unit
 * that the vector float library needs beyond ypx_ops.h: counts of leading
 * zero and sign bits, per-lane variable shifts, the rounding Q31 multiply
 * and a 16-entry per-lane table lookup.
 *
 * Conventions are those of ypx_ops.h: static inline functions on whole
 * vectors, lane i of a result depends only on lane i of the operands,
 * every result is defined for every input (no shift by the lane width or
 * more reaches the host's shift instructions, no signed overflow).
 *
 * With AVX-512 (BW, CD) or AVX2 the operations map onto the host's
 * variable shifts, even-lane 32 x 32 -> 64 multiplies, lane permutes and
 * leading-zero counts, one register-sized chunk of ypx_ops.h at a time; a
 * plain SSE2 host gets portable forms with the same results. (The AVX-512
 * forms are the zero-masked intrinsics with every lane selected: GCC 12's
 * plain forms start from an undefined register and trip -Wuninitialized
 * once inlined.)
 */
#ifndef CORVANTA_HOST_YPX_OPS_ZMATH_H
#define CORVANTA_HOST_YPX_OPS_ZMATH_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ypx_ops.h"
#include "ypx_types.h"

namespace ypx_zm_detail {

/* 64-bit lanes of a whole vector, for the portable multiply. */
typedef int64_t vi64 __attribute__((vector_size(YPX_VECTOR_BYTES)));
typedef uint64_t vu64 __attribute__((vector_size(YPX_VECTOR_BYTES)));

}  // namespace ypx_zm_detail

/* ======================================================================
 * Leading zero and sign bits
 * ====================================================================== */

/* The number of leading zero bits of a (0 to 32; 32 for a = 0). */
YPX_OPS_INLINE ypx_vu32 ypx_clz_vu32(ypx_vu32 a) {
#if YPX_OPS_CHUNK_BYTES == 64 && defined(__AVX512CD__)
    using namespace ypx_ops_detail;
    return map1<ypx_vu32, reg_i>(a, [](reg_i x) { return _mm512_maskz_lzcnt_epi32(0xFFFF, x); });
#else
    /* Counted on the upper half when it is non-zero, else on the lower:
     * a 16-bit value converts to float exactly, and its exponent field is
     * 127 + floor(log2 v), so 142 - field = 15 - floor(log2 v) leading
     * zeros in 16 bits (16 for v = 0, whose field is 0). */
    const ypx_vu32 hi = a >> 16;
    const ypx_vu32 lo = a & 0xFFFFu;
    const ypx_vu32 upper = ypx_cmpgt_vu32(hi, ypx_vu32{});
    const ypx_vu32 v = ypx_select_vu32(upper, hi, lo);
    const ypx_vu32 field = (ypx_vu32)ypx_cvt_vi32_vf32((ypx_vi32)v) >> 23;
    const ypx_vu32 lz16 = ypx_min_vu32(ypx_splat_vu32(142) - field, ypx_splat_vu32(16));
    return lz16 + (~upper & 16u);
#endif
}

/* The sign count of a: the number of leading bits equal to the sign bit,
 * minus one (0 to 31; 31 for 0 and -1). Shifting a left by it normalises
 * a non-zero lane. */
YPX_OPS_INLINE ypx_vu32 ypx_cls_vi32(ypx_vi32 a) {
    return ypx_clz_vu32((ypx_vu32)(a ^ (a >> 31))) - 1u;
}

/* ======================================================================
 * Per-lane variable shifts
 * ====================================================================== */

/* a << n with the count taken per lane from n; 0 when n >= 32. */
YPX_OPS_INLINE ypx_vu32 ypx_shl_var_vu32(ypx_vu32 a, ypx_vu32 n) {
    return (a << (n & 31u)) & ypx_cmplt_vu32(n, ypx_splat_vu32(32));
}
YPX_OPS_INLINE ypx_vi32 ypx_shl_var_vi32(ypx_vi32 a, ypx_vu32 n) {
    return (ypx_vi32)ypx_shl_var_vu32((ypx_vu32)a, n);
}

/* Logical a >> n per lane; 0 when n >= 32. */
YPX_OPS_INLINE ypx_vu32 ypx_shr_var_vu32(ypx_vu32 a, ypx_vu32 n) {
    return (a >> (n & 31u)) & ypx_cmplt_vu32(n, ypx_splat_vu32(32));
}

/* Arithmetic a >> n per lane (floor(a / 2^n)); n >= 32 acts as 31, giving
 * the sign in every bit. */
YPX_OPS_INLINE ypx_vi32 ypx_sar_var_vi32(ypx_vi32 a, ypx_vu32 n) {
    return a >> (ypx_vi32)ypx_min_vu32(n, ypx_splat_vu32(31));
}

/* ======================================================================
 * Q31 multiply
 * ====================================================================== */

/* The Q31 product: (a * b + 2^30) >> 31 of the exact 64-bit product,
 * arithmetic, clamped to the int32 range. Only -2^31 * -2^31 reaches the
 * clamp (giving 0x7FFFFFFF); its unclamped value 2^31 is the only way to
 * obtain 0x80000000 here, so that lane is flipped back. */
YPX_OPS_INLINE ypx_vi32 ypx_mul_q31_vi32(ypx_vi32 a, ypx_vi32 b) {
    ypx_vi32 r;
#if YPX_OPS_CHUNK_BYTES > 16 || defined(__SSE4_1__)
    using namespace ypx_ops_detail;
    /* The host multiplies the even (low) halves of its 64-bit lanes as
     * signed words; the odd lanes are moved down first. After the bias,
     * bits 31..62 of each product are the result: shifted down into the
     * even lane, shifted up by one into the odd lane. */
#pragma GCC unroll 8
    for (int i = 0; i < kChunks; ++i) {
        const reg_i x = chunk<reg_i>(a, i), y = chunk<reg_i>(b, i);
#if YPX_OPS_CHUNK_BYTES == 64
        const reg_i bias = _mm512_set1_epi64(int64_t{1} << 30);
        const reg_i pe = _mm512_add_epi64(_mm512_maskz_mul_epi32(0xFF, x, y), bias);
        const reg_i po = _mm512_add_epi64(
            _mm512_maskz_mul_epi32(0xFF, _mm512_maskz_srli_epi64(0xFF, x, 32), _mm512_maskz_srli_epi64(0xFF, y, 32)), bias);
        set_chunk(r, i, _mm512_mask_blend_epi32(0xAAAA, _mm512_maskz_srli_epi64(0xFF, pe, 31),
                                                _mm512_maskz_slli_epi64(0xFF, po, 1)));
#elif YPX_OPS_CHUNK_BYTES == 32
        const reg_i bias = _mm256_set1_epi64x(int64_t{1} << 30);
        const reg_i pe = _mm256_add_epi64(_mm256_mul_epi32(x, y), bias);
        const reg_i po = _mm256_add_epi64(
            _mm256_mul_epi32(_mm256_srli_epi64(x, 32), _mm256_srli_epi64(y, 32)), bias);
        set_chunk(r, i, _mm256_blend_epi32(_mm256_srli_epi64(pe, 31), _mm256_slli_epi64(po, 1), 0xAA));
#else
        const reg_i bias = _mm_set1_epi64x(int64_t{1} << 30);
        const reg_i pe = _mm_add_epi64(_mm_mul_epi32(x, y), bias);
        const reg_i po = _mm_add_epi64(_mm_mul_epi32(_mm_srli_epi64(x, 32), _mm_srli_epi64(y, 32)), bias);
        set_chunk(r, i, _mm_blend_epi16(_mm_srli_epi64(pe, 31), _mm_slli_epi64(po, 1), 0xCC));
#endif
    }
#else
    using namespace ypx_zm_detail;
    /* Portable: the even and odd lanes sign-extended into 64-bit lanes
     * (through unsigned shifts), multiplied exactly (|p| <= 2^62). */
    const vi64 ae = (vi64)((vu64)a << 32) >> 32, ao = (vi64)a >> 32;
    const vi64 be = (vi64)((vu64)b << 32) >> 32, bo = (vi64)b >> 32;
    const vu64 re = (vu64)(ae * be + (int64_t{1} << 30)) >> 31;
    const vu64 ro = (vu64)(ao * bo + (int64_t{1} << 30)) >> 31;
    r = (ypx_vi32)((re & 0xFFFFFFFFu) | (ro << 32));
#endif
    return r ^ (ypx_vi32)ypx_cmpeq_vi32(r, ypx_splat_vi32(INT32_MIN));
}

/* ======================================================================
 * Table lookup
 * ====================================================================== */

/* Lane i = table[idx[i] & 15] for a table of 16 words (any alignment;
 * exactly those 64 bytes are read). */
YPX_OPS_INLINE ypx_vi32 ypx_lut16_vi32(const int32_t* table, ypx_vu32 idx) {
    ypx_vi32 r;
#if YPX_OPS_CHUNK_BYTES == 64
    using namespace ypx_ops_detail;
    const reg_i t = _mm512_loadu_si512(table);
#pragma GCC unroll 2
    for (int i = 0; i < kChunks; ++i)
        set_chunk(r, i, _mm512_maskz_permutexvar_epi32(0xFFFF, chunk<reg_i>(idx, i), t));
#elif YPX_OPS_CHUNK_BYTES == 32
    using namespace ypx_ops_detail;
    /* Both halves of the table permuted by the low three index bits; bit 3,
     * moved into the sign bit, picks between them. */
    const reg_i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table));
    const reg_i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + 8));
#pragma GCC unroll 4
    for (int i = 0; i < kChunks; ++i) {
        const reg_i k = chunk<reg_i>(idx, i);
        const __m256 lo = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(t0, k));
        const __m256 hi = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(t1, k));
        const __m256 sel = _mm256_castsi256_ps(_mm256_slli_epi32(k, 28));
        set_chunk(r, i, _mm256_castps_si256(_mm256_blendv_ps(lo, hi, sel)));
    }
#else
    int32_t t[16];
    uint32_t k[32];
    int32_t out[32];
    std::memcpy(t, table, sizeof t);
    std::memcpy(k, &idx, sizeof k);
    for (int i = 0; i < 32; ++i) out[i] = t[k[i] & 15u];
    std::memcpy(&r, out, sizeof r);
#endif
    return r;
}

#endif /* CORVANTA_HOST_YPX_OPS_ZMATH_H */
