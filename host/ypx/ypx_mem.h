/*
 * ypx: vector memory primitives of the host stand-in for the 128-byte
 * vector unit.
 *
 * Loads and stores of whole vectors (aligned and unaligned), stores of a
 * byte range, a partial vector or a byte mask, exact-byte loads, the byte
 * alignment of two vectors, the splat of a byte and a prefetch hint.
 *
 * Every access goes through may_alias vector types, so a vector may be
 * loaded from or stored to memory of any element type. "Aligned" means a
 * multiple of 128 bytes; the aligned forms may fault on the host when the
 * address is not (as a misaligned whole-vector access is a bug).
 *
 * The range stores and exact-byte loads never touch a byte outside the
 * range they are given, neither by writing it (not even with its own
 * value, so a neighbour's concurrent writes are safe) nor by reading it.
 * With AVX-512BW they are masked stores and masked loads (the masked-off
 * bytes are not accessed and cannot fault); with AVX2, whole 32-byte pieces
 * where the range or mask covers them and byte-exact copies of the rest;
 * otherwise byte-exact copies through a local vector.
 */
#ifndef CORVANTA_HOST_YPX_MEM_H
#define CORVANTA_HOST_YPX_MEM_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ypx_types.h"

#if defined(__AVX512BW__) || defined(__AVX2__)
#include <immintrin.h>
#endif
#if defined(__AVX512BW__)
#define YPX_MEM_AVX512BW 1
#else
#define YPX_MEM_AVX512BW 0
#endif
#if defined(__AVX2__) && !defined(__AVX512BW__)
#define YPX_MEM_AVX2 1
#else
#define YPX_MEM_AVX2 0
#endif

/* Memory views of a vector: may_alias so that any object can be accessed
 * through them; the _mu forms have byte alignment. */
typedef uint8_t ypx_mem_vu8_ma __attribute__((vector_size(YPX_VECTOR_BYTES), may_alias));
typedef uint8_t ypx_mem_vu8_mu __attribute__((vector_size(YPX_VECTOR_BYTES), aligned(1), may_alias));
typedef int16_t ypx_mem_vi16_ma __attribute__((vector_size(YPX_VECTOR_BYTES), may_alias));
typedef int16_t ypx_mem_vi16_mu __attribute__((vector_size(YPX_VECTOR_BYTES), aligned(1), may_alias));
typedef uint16_t ypx_mem_vu16_ma __attribute__((vector_size(YPX_VECTOR_BYTES), may_alias));
typedef uint16_t ypx_mem_vu16_mu __attribute__((vector_size(YPX_VECTOR_BYTES), aligned(1), may_alias));
typedef int32_t ypx_mem_vi32_ma __attribute__((vector_size(YPX_VECTOR_BYTES), may_alias));
typedef int32_t ypx_mem_vi32_mu __attribute__((vector_size(YPX_VECTOR_BYTES), aligned(1), may_alias));
typedef uint32_t ypx_mem_vu32_ma __attribute__((vector_size(YPX_VECTOR_BYTES), may_alias));
typedef uint32_t ypx_mem_vu32_mu __attribute__((vector_size(YPX_VECTOR_BYTES), aligned(1), may_alias));
typedef float ypx_mem_vf32_ma __attribute__((vector_size(YPX_VECTOR_BYTES), may_alias));
typedef float ypx_mem_vf32_mu __attribute__((vector_size(YPX_VECTOR_BYTES), aligned(1), may_alias));

/* ---- whole-vector loads and stores ------------------------------------ */

/* The stores write the vector in register-sized pieces. (A vector that an
 * operation assembled from host registers lives in a local; copied whole
 * to memory, GCC 12 moves it through 16-byte pieces of the stack, and
 * through general registers with AVX2, which costs more than most
 * operations. Piece by piece, each register is stored directly.) */
#if defined(__AVX512F__)
#define YPX_MEM_PIECE_BYTES 64
#elif defined(__AVX__)
#define YPX_MEM_PIECE_BYTES 32
#else
#define YPX_MEM_PIECE_BYTES 16
#endif
typedef uint8_t ypx_mem_piece __attribute__((vector_size(YPX_MEM_PIECE_BYTES), aligned(1), may_alias));

static inline __attribute__((always_inline)) void ypx_mem_store_pieces(unsigned char* p, const void* v) {
#pragma GCC unroll 8
    for (int i = 0; i < YPX_VECTOR_BYTES; i += YPX_MEM_PIECE_BYTES) {
        ypx_mem_piece piece;
        std::memcpy(&piece, static_cast<const unsigned char*>(v) + i, sizeof piece);
        *reinterpret_cast<ypx_mem_piece*>(p + i) = piece;
    }
}

/* Lane i = the i-th element at p; p must be a multiple of 128 (_load_) or
 * any address (_loadu_). The store forms write lane i to the i-th element
 * at p: all 128 bytes [p, p + 128). */
#define YPX_MEM_DEFINE_LOAD_STORE(suffix)                                                  \
    static inline ypx_##suffix ypx_load_##suffix(const void* p) {                          \
        return *static_cast<const ypx_mem_##suffix##_ma*>(__builtin_assume_aligned(p, 128)); \
    }                                                                                      \
    static inline ypx_##suffix ypx_loadu_##suffix(const void* p) {                         \
        return *static_cast<const ypx_mem_##suffix##_mu*>(p);                              \
    }                                                                                      \
    static inline void ypx_store_##suffix(void* p, ypx_##suffix v) {                       \
        ypx_mem_store_pieces(static_cast<unsigned char*>(__builtin_assume_aligned(p, 128)), &v); \
    }                                                                                      \
    static inline void ypx_storeu_##suffix(void* p, ypx_##suffix v) {                      \
        ypx_mem_store_pieces(static_cast<unsigned char*>(p), &v);                          \
    }

YPX_MEM_DEFINE_LOAD_STORE(vu8)
YPX_MEM_DEFINE_LOAD_STORE(vi16)
YPX_MEM_DEFINE_LOAD_STORE(vu16)
YPX_MEM_DEFINE_LOAD_STORE(vi32)
YPX_MEM_DEFINE_LOAD_STORE(vu32)
YPX_MEM_DEFINE_LOAD_STORE(vf32)

#undef YPX_MEM_DEFINE_LOAD_STORE

/* ---- splat ------------------------------------------------------------- */

/* Every lane = b. */
static inline ypx_vu8 ypx_splat_vu8(uint8_t b) {
    ypx_vu8 v = {};
    return v + b;
}

/* ---- byte masks for the masked forms ---------------------------------- */

#if YPX_MEM_AVX512BW
/* Bits [from, to) of the 64-lane window starting at lane `base` (0 or 64)
 * of a 128-byte vector, from <= to <= 128. */
static inline uint64_t ypx_mem_low_bits(size_t n) {
    return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
}
static inline __mmask64 ypx_mem_window_mask(size_t from, size_t to, size_t base) {
    const size_t lo = from > base ? from - base : 0;
    const size_t hi = to > base ? to - base : 0;
    return static_cast<__mmask64>(ypx_mem_low_bits(hi) & ~ypx_mem_low_bits(lo));
}

/* The two 64-byte halves of a vector as AVX-512 registers. */
static inline __m512i ypx_mem_half(ypx_vu8 v, int half) {
    __m512i h;
    std::memcpy(&h, reinterpret_cast<const unsigned char*>(&v) + 64 * half, 64);
    return h;
}
#endif

#if YPX_MEM_AVX2
/* Bytes [from, to) of src to the same offsets of dst (from < to <= 128):
 * the pieces inside the range are copied whole, the at most two that it
 * cuts byte by byte; no other byte of either side is touched. */
static inline __attribute__((always_inline)) void ypx_mem_copy_range(unsigned char* dst, const unsigned char* src,
                                                                     size_t from, size_t to) {
#pragma GCC unroll 8
    for (size_t k = 0; k < YPX_VECTOR_BYTES; k += YPX_MEM_PIECE_BYTES) {
        const size_t lo = from > k ? from : k;
        const size_t hi = to < k + YPX_MEM_PIECE_BYTES ? to : k + YPX_MEM_PIECE_BYTES;
        if (lo >= hi) continue;
        if (hi - lo == YPX_MEM_PIECE_BYTES)
            *reinterpret_cast<ypx_mem_piece*>(dst + k) = *reinterpret_cast<const ypx_mem_piece*>(src + k);
        else
            std::memcpy(dst + lo, src + lo, hi - lo);
    }
}
#endif

/* ---- range stores ------------------------------------------------------ */

/* Stores lanes [from, to) of v at p + from .. p + to - 1 (lane i goes to
 * p + i); no other byte is touched. `to` above 128 counts as 128; nothing
 * is stored when from >= to. p may have any alignment. */
static inline void ypx_store_bytes(void* p, ypx_vu8 v, size_t from, size_t to) {
    if (to > YPX_VECTOR_BYTES) to = YPX_VECTOR_BYTES;
    if (from >= to) return;
#if YPX_MEM_AVX512BW
    unsigned char* b = static_cast<unsigned char*>(p);
    const __mmask64 m0 = ypx_mem_window_mask(from, to, 0);
    const __mmask64 m1 = ypx_mem_window_mask(from, to, 64);
    _mm512_mask_storeu_epi8(b, m0, ypx_mem_half(v, 0));
    _mm512_mask_storeu_epi8(b + 64, m1, ypx_mem_half(v, 1));
#elif YPX_MEM_AVX2
    ypx_mem_copy_range(static_cast<unsigned char*>(p), reinterpret_cast<const unsigned char*>(&v), from, to);
#else
    std::memcpy(static_cast<unsigned char*>(p) + from,
                reinterpret_cast<const unsigned char*>(&v) + from, to - from);
#endif
}

/* Stores the first n % 128 lanes of v at p (all 128 when n % 128 is 0):
 * the final, partial vector of a range of n bytes that started at a vector
 * boundary. */
static inline void ypx_store_partial(void* p, ypx_vu8 v, size_t n) {
    const size_t k = n % YPX_VECTOR_BYTES;
    ypx_store_bytes(p, v, 0, k == 0 ? YPX_VECTOR_BYTES : k);
}

/* Stores lane i of v at p + i for every lane whose mask byte is non-zero;
 * bytes whose mask byte is 0 are not touched. p may have any alignment. */
static inline void ypx_store_masked(void* p, ypx_vu8 v, ypx_vu8 mask) {
#if YPX_MEM_AVX512BW
    unsigned char* b = static_cast<unsigned char*>(p);
    const __m512i k0 = ypx_mem_half(mask, 0);
    const __m512i k1 = ypx_mem_half(mask, 1);
    _mm512_mask_storeu_epi8(b, _mm512_test_epi8_mask(k0, k0), ypx_mem_half(v, 0));
    _mm512_mask_storeu_epi8(b + 64, _mm512_test_epi8_mask(k1, k1), ypx_mem_half(v, 1));
#elif YPX_MEM_AVX2
    /* 32 lanes at a time: the whole piece where every mask byte is set,
     * nothing where none is, the set bytes alone where it is mixed. */
    unsigned char* b = static_cast<unsigned char*>(p);
    const unsigned char* vb = reinterpret_cast<const unsigned char*>(&v);
    const unsigned char* mb = reinterpret_cast<const unsigned char*>(&mask);
    for (size_t k = 0; k < YPX_VECTOR_BYTES; k += 32) {
        const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mb + k));
        const uint32_t clear = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(m, _mm256_setzero_si256())));
        if (clear == 0xFFFFFFFFu) continue;
        if (clear == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + k),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(vb + k)));
        } else {
            for (size_t j = 0; j < 32; ++j)
                if (!(clear >> j & 1u)) b[k + j] = vb[k + j];
        }
    }
#else
    /* Eight lanes at a time: whole words where the mask is all set, none
     * where it is clear, byte by byte only where it is mixed. */
    unsigned char* b = static_cast<unsigned char*>(p);
    unsigned char vb[YPX_VECTOR_BYTES], mb[YPX_VECTOR_BYTES];
    std::memcpy(vb, &v, sizeof vb);
    std::memcpy(mb, &mask, sizeof mb);
    for (size_t i = 0; i < YPX_VECTOR_BYTES; i += 8) {
        uint64_t word;
        std::memcpy(&word, mb + i, 8);
        if (word == 0) continue;
        /* A lane is set when its mask byte is non-zero: fold each byte's
         * bits into its lowest bit. */
        uint64_t set = word | (word >> 4);
        set |= set >> 2;
        set |= set >> 1;
        set &= 0x0101010101010101u;
        if (set == 0x0101010101010101u) {
            std::memcpy(b + i, vb + i, 8);
        } else {
            for (size_t j = 0; j < 8; ++j)
                if (mb[i + j]) b[i + j] = vb[i + j];
        }
    }
#endif
}

/* ---- exact-byte loads -------------------------------------------------- */

/* Lane i = p[i] for from <= i < to, 0 for the other lanes; only bytes
 * [p + from, p + to) are read (a head or tail that must not read outside
 * its range). `to` above 128 counts as 128. p may have any alignment. */
static inline ypx_vu8 ypx_load_bytes(const void* p, size_t from, size_t to) {
    if (to > YPX_VECTOR_BYTES) to = YPX_VECTOR_BYTES;
    ypx_vu8 v = {};
    if (from >= to) return v;
#if YPX_MEM_AVX512BW
    const unsigned char* b = static_cast<const unsigned char*>(p);
    const __m512i h0 = _mm512_maskz_loadu_epi8(ypx_mem_window_mask(from, to, 0), b);
    const __m512i h1 = _mm512_maskz_loadu_epi8(ypx_mem_window_mask(from, to, 64), b + 64);
    std::memcpy(reinterpret_cast<unsigned char*>(&v), &h0, 64);
    std::memcpy(reinterpret_cast<unsigned char*>(&v) + 64, &h1, 64);
#elif YPX_MEM_AVX2
    ypx_mem_copy_range(reinterpret_cast<unsigned char*>(&v), static_cast<const unsigned char*>(p), from, to);
#else
    std::memcpy(reinterpret_cast<unsigned char*>(&v) + from,
                static_cast<const unsigned char*>(p) + from, to - from);
#endif
    return v;
}

/* ---- byte alignment ---------------------------------------------------- */

/* Lane i = byte shift + i of the 256-byte concatenation lo:hi (lo's lanes
 * are bytes 0..127, hi's 128..255): lanes 0..127-shift come from lo's
 * lanes shift..127, the rest from hi's lanes 0..shift-1. shift is taken
 * modulo 128, so shift 0 gives lo. */
static inline ypx_vu8 ypx_valign_vu8(ypx_vu8 hi, ypx_vu8 lo, size_t shift) {
    shift %= YPX_VECTOR_BYTES;
#if defined(__AVX512VBMI__)
    /* Output half j is bytes shift + 64j .. shift + 64j + 63: a window of
     * two consecutive 64-byte blocks of lo:hi, picked by one two-source
     * byte permute. */
    const __m512i blk[3] = {ypx_mem_half(lo, 0), ypx_mem_half(lo, 1), ypx_mem_half(hi, 0)};
    const __m512i blk3 = ypx_mem_half(hi, 1);
    const size_t first = shift / 64;
    const __m512i idx = _mm512_add_epi8(
        _mm512_set1_epi8(static_cast<char>(shift % 64)),
        _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46,
                        45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28,
                        27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10,
                        9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
    const __m512i r0 = _mm512_permutex2var_epi8(blk[first], idx, blk[first + 1]);
    const __m512i r1 = _mm512_permutex2var_epi8(blk[first + 1], idx, first ? blk3 : blk[2]);
    ypx_vu8 v;
    std::memcpy(reinterpret_cast<unsigned char*>(&v), &r0, 64);
    std::memcpy(reinterpret_cast<unsigned char*>(&v) + 64, &r1, 64);
    return v;
#elif YPX_MEM_AVX2
    /* Output piece j is bytes r .. r + 31 of the 32-byte blocks q + j and
     * q + j + 1 of lo:hi (q = shift / 32, r = shift % 32). The byte shuffle
     * works within 128-bit lanes, so each lane takes bytes r' .. r' + 15 of
     * two consecutive 16-byte blocks x:y (r' = r % 16): the shuffle of x by
     * i + r' (made to select nothing from 16 up) ORed with that of y by
     * i + r' - 16 (nothing below 0). */
    __m256i blk[8];
    std::memcpy(blk, &lo, YPX_VECTOR_BYTES);
    std::memcpy(blk + 4, &hi, YPX_VECTOR_BYTES);
    const size_t q = shift / 32, r = shift % 32;
    const __m256i at = _mm256_add_epi8(
        _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                         11, 12, 13, 14, 15),
        _mm256_set1_epi8(static_cast<char>(r % 16)));
    const __m256i from_x = _mm256_adds_epu8(at, _mm256_set1_epi8(0x70));
    const __m256i from_y = _mm256_sub_epi8(at, _mm256_set1_epi8(16));
    ypx_vu8 v;
    for (size_t j = 0; j < 4; ++j) {
        const __m256i a = blk[q + j], b = blk[q + j + 1];  /* q + j + 1 <= 7 */
        /* The 16-byte blocks a.hi, b.lo: the second of each lane's pair
         * when r < 16, the first when r >= 16. */
        const __m256i mid = _mm256_permute2x128_si256(a, b, 0x21);
        const __m256i x = r < 16 ? a : mid;
        const __m256i y = r < 16 ? mid : b;
        const __m256i piece = _mm256_or_si256(_mm256_shuffle_epi8(x, from_x), _mm256_shuffle_epi8(y, from_y));
        std::memcpy(reinterpret_cast<unsigned char*>(&v) + 32 * j, &piece, 32);
    }
    return v;
#else
    unsigned char both[2 * YPX_VECTOR_BYTES];
    std::memcpy(both, &lo, YPX_VECTOR_BYTES);
    std::memcpy(both + YPX_VECTOR_BYTES, &hi, YPX_VECTOR_BYTES);
    ypx_vu8 v;
    std::memcpy(&v, both + shift, YPX_VECTOR_BYTES);
    return v;
#endif
}

/* ---- prefetch ---------------------------------------------------------- */

/* A hint that bytes [p, p + size) will be read soon: each 64-byte cache
 * line of the range is prefetched towards the level-2 cache. Changes no
 * result and never faults, whatever the range. */
static inline void ypx_prefetch(const void* p, size_t size) {
    if (size == 0) return;
    const uintptr_t first = reinterpret_cast<uintptr_t>(p) & ~uintptr_t{63};
    const uintptr_t last = reinterpret_cast<uintptr_t>(p) + (size - 1);
    for (uintptr_t a = first; a <= last && a >= first; a += 64)
        __builtin_prefetch(reinterpret_cast<const void*>(a), 0, 2);
}

/* The same hint for a box of `rows` rows of `width` bytes, `stride` bytes
 * apart. */
static inline void ypx_prefetch_box(const void* p, size_t width, size_t rows, size_t stride) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(p);
    for (size_t r = 0; r < rows; ++r)
        ypx_prefetch(reinterpret_cast<const void*>(base + r * stride), width);
}

#endif /* CORVANTA_HOST_YPX_MEM_H */
