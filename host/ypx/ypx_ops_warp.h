/*
 * ypx: the gather, table-lookup and byte dot-product operations of the
 * host stand-in for the 128-byte vector unit, used by the warp kernels.
 *
 * Same conventions as ypx_ops.h: static inline functions on whole 128-byte
 * vectors, lane i of a result depending only on lane i of the operands
 * unless the comment says otherwise. With AVX-512 and with AVX2 the
 * operations use the host's gather, permute, shuffle and multiply-add
 * instructions on the register-sized chunks of ypx_ops.h; on other hosts
 * they are plain lane loops. Every form gives the same results.
 */
#ifndef CORVANTA_HOST_YPX_OPS_WARP_H
#define CORVANTA_HOST_YPX_OPS_WARP_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ypx_ops.h"
#include "ypx_types.h"

/* Which form is compiled in: 64 (AVX-512), 32 (AVX2) or 0 (lane loops). */
#if YPX_OPS_CHUNK_BYTES == 64 || YPX_OPS_CHUNK_BYTES == 32
#define YPX_OPS_WARP_CHUNKED YPX_OPS_CHUNK_BYTES
#else
#define YPX_OPS_WARP_CHUNKED 0
#endif

/* Word gather: lane i = the 32-bit little-endian word at the bytes
 * base + offs[i] .. base + offs[i] + 3 (any alignment). The caller makes
 * every such word lie inside its buffer; nothing else is read. */
YPX_OPS_INLINE ypx_vu32 ypx_gather_vu32(const void* base, ypx_vi32 offs) {
#if YPX_OPS_WARP_CHUNKED == 64
    using namespace ypx_ops_detail;
    /* (The plain form starts from an undefined register, which GCC 12
     * reports once inlined; the merge form with every lane selected is the
     * same instruction.) */
    const __m512i zero = _mm512_setzero_si512();
    return map1<ypx_vu32, reg_i>(offs, [base, zero](reg_i o) {
        return _mm512_mask_i32gather_epi32(zero, 0xFFFF, o, base, 1);
    });
#elif YPX_OPS_WARP_CHUNKED == 32
    using namespace ypx_ops_detail;
    const int* b = static_cast<const int*>(base);
    return map1<ypx_vu32, reg_i>(offs, [b](reg_i o) { return _mm256_i32gather_epi32(b, o, 1); });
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
#if YPX_OPS_WARP_CHUNKED == 64
    using namespace ypx_ops_detail;
    const __m512i t0 = _mm512_loadu_si512(table);
    const __m512i t1 = _mm512_loadu_si512(static_cast<const unsigned char*>(table) + 64);
    /* The two-table permute reads bits 0..5 of each index. */
    return map1<ypx_vu16, reg_i>(idx, [t0, t1](reg_i i) { return _mm512_permutex2var_epi16(t0, i, t1); });
#elif YPX_OPS_WARP_CHUNKED == 32
    using namespace ypx_ops_detail;
    /* No halfword permute across lanes: the byte shuffle looks up both
     * bytes of an entry in each of the table's eight 16-byte blocks (held
     * in both 128-bit lanes), and three blends keep the right block. The
     * shuffle control of a lane is 2 n and 2 n + 1 (n = idx AND 63) in its
     * two bytes: the shuffle reads bits 0..3 of each control byte (the
     * entry within a block) and ignores bits 4..6 (the block), which the
     * blends read once moved to bit 7. */
    const unsigned char* tb = static_cast<const unsigned char*>(table);
    __m256i blk[8];
    for (int j = 0; j < 8; ++j)
        blk[j] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tb + 16 * j)));
    return map1<ypx_vu16, reg_i>(idx, [&blk](reg_i i) {
        const __m256i twice = _mm256_slli_epi16(_mm256_and_si256(i, _mm256_set1_epi16(63)), 1);
        const __m256i ctl = _mm256_add_epi16(_mm256_or_si256(twice, _mm256_slli_epi16(twice, 8)),
                                             _mm256_set1_epi16(0x0100));
        __m256i r[8];
        for (int j = 0; j < 8; ++j) r[j] = _mm256_shuffle_epi8(blk[j], ctl);
        const __m256i bit4 = _mm256_slli_epi16(ctl, 3);
        for (int j = 0; j < 4; ++j) r[j] = _mm256_blendv_epi8(r[2 * j], r[2 * j + 1], bit4);
        const __m256i bit5 = _mm256_slli_epi16(ctl, 2);
        for (int j = 0; j < 2; ++j) r[j] = _mm256_blendv_epi8(r[2 * j], r[2 * j + 1], bit5);
        return _mm256_blendv_epi8(r[0], r[1], _mm256_slli_epi16(ctl, 1));
    });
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
#if YPX_OPS_WARP_CHUNKED
    using namespace ypx_ops_detail;
    /* The host's unsigned-by-signed byte multiply-add saturates each pair
     * sum to 16 bits, as defined; the halfword multiply-add by 1 adds the
     * two pairs exactly. */
    return map2<ypx_vi32, reg_i>((ypx_vi8)a, b, [](reg_i x, reg_i y) {
        return YPX_OPS_X86(madd_epi16)(YPX_OPS_X86(maddubs_epi16)(x, y), YPX_OPS_X86(set1_epi16)(1));
    });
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
#if YPX_OPS_WARP_CHUNKED
    using namespace ypx_ops_detail;
    /* The host's saturating packs work within 128-bit lanes: packing a, b
     * and c, d to words and those to bytes leaves, in each 128-bit lane,
     * four bytes of a, then of b, c and d for the lane's four words
     * (saturating to 16 bits first and then to 8 clamps exactly to
     * [0, 255]); one byte shuffle per lane transposes them into place. */
#if YPX_OPS_CHUNK_BYTES == 64
    const reg_i order = _mm512_set4_epi32(0x0F0B0703, 0x0E0A0602, 0x0D090501, 0x0C080400);
#else
    const reg_i order = _mm256_setr_epi32(0x0C080400, 0x0D090501, 0x0E0A0602, 0x0F0B0703,
                                          0x0C080400, 0x0D090501, 0x0E0A0602, 0x0F0B0703);
#endif
    ypx_vu8 r;
#pragma GCC unroll 16
    for (int h = 0; h < kChunks; ++h) {
        const reg_i ab = YPX_OPS_X86(packs_epi32)(chunk<reg_i>(a, h), chunk<reg_i>(b, h));
        const reg_i cd = YPX_OPS_X86(packs_epi32)(chunk<reg_i>(c, h), chunk<reg_i>(d, h));
        set_chunk(r, h, YPX_OPS_X86(shuffle_epi8)(YPX_OPS_X86(packus_epi16)(ab, cd), order));
    }
    return r;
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
