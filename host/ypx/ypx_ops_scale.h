/*
 * ypx: lane moves of the host stand-in for the 128-byte vector unit used by
 * the image scaler (ypx_ops.h gives the conventions).
 *
 * ypx_valign_const_vu8<S>(hi, lo) is ypx_valign_vu8(hi, lo, S) for a shift
 * known when compiling: lane i = byte S + i of the 256-byte concatenation
 * lo:hi. With AVX2 (and no AVX-512) it is built from two-register byte
 * alignments, four pairs per vector, instead of a round trip through
 * memory; elsewhere it is ypx_valign_vu8.
 *
 * ypx_shift_in_prev_vu16 / ypx_shift_in_next_vu16 move the 64 halfword
 * lanes of a vector by one lane, taking the lane that enters from the
 * neighbouring vector: the left and right neighbours of every lane of a
 * row held in consecutive vectors.
 */
#ifndef CORVANTA_HOST_YPX_OPS_SCALE_H
#define CORVANTA_HOST_YPX_OPS_SCALE_H

#include <cstddef>
#include <cstring>

#include "ypx_mem.h"
#include "ypx_ops.h"
#include "ypx_types.h"

template <int S>
YPX_OPS_INLINE ypx_vu8 ypx_valign_const_vu8(ypx_vu8 hi, ypx_vu8 lo) {
    static_assert(S >= 0 && S < YPX_VECTOR_BYTES, "shift out of range");
#if defined(__AVX2__) && !defined(__AVX512BW__)
    constexpr int q = S / 32, r = S % 32;
    __m256i c[8];
    std::memcpy(&c[0], &lo, YPX_VECTOR_BYTES);
    std::memcpy(&c[4], &hi, YPX_VECTOR_BYTES);
    __m256i out[4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        const __m256i x = c[(i + q) & 7];
        const __m256i y = c[(i + q + 1) & 7];
        /* bytes r .. r + 31 of x:y (x the lower 32 bytes) */
        if constexpr (r == 0) {
            out[i] = x;
        } else if constexpr (r < 16) {
            out[i] = _mm256_alignr_epi8(_mm256_permute2x128_si256(x, y, 0x21), x, r);
        } else if constexpr (r == 16) {
            out[i] = _mm256_permute2x128_si256(x, y, 0x21);
        } else {
            out[i] = _mm256_alignr_epi8(y, _mm256_permute2x128_si256(x, y, 0x21), r - 16);
        }
    }
    ypx_vu8 v;
    std::memcpy(&v, out, YPX_VECTOR_BYTES);
    return v;
#else
    return ypx_valign_vu8(hi, lo, S);
#endif
}

/* Lane i = cur[i - 1]; lane 0 = prev[63]. */
YPX_OPS_INLINE ypx_vu16 ypx_shift_in_prev_vu16(ypx_vu16 cur, ypx_vu16 prev) {
    return (ypx_vu16)ypx_valign_const_vu8<YPX_VECTOR_BYTES - 2>((ypx_vu8)cur, (ypx_vu8)prev);
}

/* Lane i = cur[i + 1]; lane 63 = next[0]. */
YPX_OPS_INLINE ypx_vu16 ypx_shift_in_next_vu16(ypx_vu16 cur, ypx_vu16 next) {
    return (ypx_vu16)ypx_valign_const_vu8<2>((ypx_vu8)next, (ypx_vu8)cur);
}

#endif /* CORVANTA_HOST_YPX_OPS_SCALE_H */
