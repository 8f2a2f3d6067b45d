/*
 * ypx: the gather, table-lookup and byte dot-product operations of the
 * host stand-in for the 128-byte vector unit, used by the warp kernels.
 *
 * Same conventions as ypx_ops.h: static inline functions on whole 128-byte
 * vectors, lane i of a result depending only on lane i of the operands
 * unless the comment says otherwise. With AVX-512 the operations use the
 * host's gather, two-table permute and multiply-add instructions; on other
 * hosts they are plain lane loops with the same results.
 */
#ifndef CORVANTA_HOST_YPX_OPS_WARP_H
#define CORVANTA_HOST_YPX_OPS_WARP_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ypx_ops.h"
#include "ypx_types.h"

/* The AVX-512 forms work on the two 64-byte halves of a vector, which are
 * the register-sized chunks of ypx_ops.h on such a host. */
#if YPX_OPS_CHUNK_BYTES == 64
#define YPX_OPS_WARP_AVX512 1
#else
#define YPX_OPS_WARP_AVX512 0
#endif

/* Word gather: lane i = the 32-bit little-endian word at the bytes
 * base + offs[i] .. base + offs[i] + 3 (any alignment). The caller makes
 * every such word lie inside its buffer; nothing else is read. */
YPX_OPS_INLINE ypx_vu32 ypx_gather_vu32(const void* base, ypx_vi32 offs) {
#if YPX_OPS_WARP_AVX512
    using namespace ypx_ops_detail;
    /* (The plain form starts from an undefined register, which GCC 12
     * reports once inlined; the merge form with every lane selected is the
     * same instruction.) */
    const __m512i zero = _mm512_setzero_si512();
    const __m512i lo = _mm512_mask_i32gather_epi32(zero, 0xFFFF, chunk<reg_i>(offs, 0), base, 1);
    const __m512i hi = _mm512_mask_i32gather_epi32(zero, 0xFFFF, chunk<reg_i>(offs, 1), base, 1);
    return join<ypx_vu32>(lo, hi);
#else
    const unsigned char* b = static_cast<const unsigned char*>(base);
    ypx_vu32 r;
    for (int i = 0; i < 32; ++i) {
        uint32_t w;
        std::memcpy(&w, b + offs[i], 4);
        r[i] = w;
    }
    return r;
#endif
}

/* Table lookup of halfwords: lane i = entry (idx[i] AND 63) of the 64
 * 16-bit entries at `table` (128 bytes, any alignment). */
YPX_OPS_INLINE ypx_vu16 ypx_lut16_vu16(const void* table, ypx_vu16 idx) {
#if YPX_OPS_WARP_AVX512
    using namespace ypx_ops_detail;
    const __m512i t0 = _mm512_loadu_si512(table);
    const __m512i t1 = _mm512_loadu_si512(static_cast<const unsigned char*>(table) + 64);
    /* The two-table permute reads bits 0..5 of each index. */
    const __m512i lo = _mm512_permutex2var_epi16(t0, chunk<reg_i>(idx, 0), t1);
    const __m512i hi = _mm512_permutex2var_epi16(t0, chunk<reg_i>(idx, 1), t1);
    return join<ypx_vu16>(lo, hi);
#else
    uint16_t t[64];
    std::memcpy(t, table, sizeof t);
    ypx_vu16 r;
    for (int i = 0; i < 64; ++i) r[i] = t[idx[i] & 63];
    return r;
#endif
}

/* Four-tap byte dot product of unsigned bytes a and signed bytes b:
 * 32-bit lane i = sat16(a[4i] b[4i] + a[4i+1] b[4i+1])
 *               + sat16(a[4i+2] b[4i+2] + a[4i+3] b[4i+3]),
 * each pair sum saturated to [-32768, 32767] before the two are added.
 * Exact whenever each pair's sum fits 16 bits, for instance when the two
 * signed bytes of a pair have opposite signs or one is zero. */
YPX_OPS_INLINE ypx_vi32 ypx_dot4_pairsat_vu8_vi8(ypx_vu8 a, ypx_vi8 b) {
#if YPX_OPS_WARP_AVX512
    using namespace ypx_ops_detail;
    const __m512i ones = _mm512_set1_epi16(1);
    const __m512i lo = _mm512_madd_epi16(_mm512_maddubs_epi16(chunk<reg_i>(a, 0), chunk<reg_i>(b, 0)), ones);
    const __m512i hi = _mm512_madd_epi16(_mm512_maddubs_epi16(chunk<reg_i>(a, 1), chunk<reg_i>(b, 1)), ones);
    return join<ypx_vi32>(lo, hi);
#else
    ypx_vi32 r;
    for (int i = 0; i < 32; ++i) {
        int32_t s = 0;
        for (int k = 0; k < 4; k += 2) {
            int32_t p = static_cast<int32_t>(a[4 * i + k]) * b[4 * i + k] +
                        static_cast<int32_t>(a[4 * i + k + 1]) * b[4 * i + k + 1];
            if (p > INT16_MAX) p = INT16_MAX;
            if (p < INT16_MIN) p = INT16_MIN;
            s += p;
        }
        r[i] = s;
    }
    return r;
#endif
}

/* Four word vectors interleaved into bytes with saturation: byte 4i + k of
 * the result = lane i of the k-th operand (a, b, c, d) clamped to
 * [0, 255]. */
YPX_OPS_INLINE ypx_vu8 ypx_pack4_sat_vi32_vu8(ypx_vi32 a, ypx_vi32 b, ypx_vi32 c, ypx_vi32 d) {
#if YPX_OPS_WARP_AVX512
    using namespace ypx_ops_detail;
    /* The host's saturating packs work within 128-bit lanes: packing a, b
     * and c, d to words and those to bytes leaves, in each 128-bit lane,
     * four bytes of a, then of b, c and d for the lane's four words; one
     * byte shuffle per lane transposes them into place. */
    const __m512i order = _mm512_set4_epi32(0x0F0B0703, 0x0E0A0602, 0x0D090501, 0x0C080400);
    __m512i r[2];
    for (int h = 0; h < 2; ++h) {
        const __m512i ab = _mm512_packs_epi32(chunk<reg_i>(a, h), chunk<reg_i>(b, h));
        const __m512i cd = _mm512_packs_epi32(chunk<reg_i>(c, h), chunk<reg_i>(d, h));
        r[h] = _mm512_shuffle_epi8(_mm512_packus_epi16(ab, cd), order);
    }
    return join<ypx_vu8>(r[0], r[1]);
#else
    ypx_vu8 r;
    const ypx_vi32* src[4] = {&a, &b, &c, &d};
    for (int i = 0; i < 32; ++i)
        for (int k = 0; k < 4; ++k) {
            const int32_t v = (*src[k])[i];
            r[4 * i + k] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    return r;
#endif
}

#endif /* CORVANTA_HOST_YPX_OPS_WARP_H */
