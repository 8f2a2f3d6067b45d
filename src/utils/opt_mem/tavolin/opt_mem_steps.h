/*
 * Inline steps shared by the byte-exact copy and fill routines.
 *
 * The routines move whole vectors in the middle of a range and write the
 * ends exactly: a range shorter than a vector is copied or filled with
 * byte-exact moves (masked loads and stores where the host has them); a
 * range of up to eight vectors with whole vectors laid from both of its
 * ends; a longer range starts with one whole unaligned vector at its first
 * byte, continues with aligned destination vectors and ends with one whole
 * unaligned vector that finishes on its last byte. The vectors overlap
 * only inside the range, so every byte written lies in the destination
 * range and every byte read in the source range (a whole aligned source
 * vector reaching past the source range could touch memory that is not
 * there).
 */
#ifndef CORVANTA_UTILS_OPT_MEM_STEPS_H
#define CORVANTA_UTILS_OPT_MEM_STEPS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ypx_mem.h"
#include "ypx_types.h"

namespace opt_mem_detail {

constexpr size_t kVectorBytes = YPX_VECTOR_BYTES;
constexpr size_t kChunkBytes = 4096;  // 32 vectors, one prefetch step

/* The address modulo `alignment` (a power of two). */
inline size_t get_alignment(const void* ptr, size_t alignment) {
    return static_cast<size_t>(reinterpret_cast<uintptr_t>(ptr) & (alignment - 1));
}

/* Bytes from ptr to the next multiple of `alignment`; 0 when aligned. */
inline size_t get_num_to_align(const void* ptr, size_t alignment) {
    const size_t a = get_alignment(ptr, alignment);
    return a == 0 ? 0 : alignment - a;
}

/* num / section_size rounded up, without overflow for any num. */
inline size_t get_num_sections(size_t num, size_t section_size) {
    return num / section_size + (num % section_size != 0 ? 1 : 0);
}

/* The size of the last of num_sections sections (1 to section_size). */
inline size_t get_trailing_size(size_t num, size_t num_sections, size_t section_size) {
    return num - (num_sections - 1) * section_size;
}

template <size_t N>
inline void move_fixed(uint8_t* d, const uint8_t* s) {
    std::memcpy(d, s, N);
}

/* Copies n bytes, 0 < n < 128: reads only [s, s + n), writes only
 * [d, d + n). */
inline void copy_short(uint8_t* d, const uint8_t* s, size_t n) {
#if YPX_MEM_AVX512BW
    /* Below 64 bytes one masked load and one masked store (the masked-off
     * bytes are not accessed); from 64 on two overlapping 64-byte moves. */
    if (n < 64) {
        const __mmask64 m = ypx_mem_window_mask(0, n, 0);
        _mm512_mask_storeu_epi8(d, m, _mm512_maskz_loadu_epi8(m, s));
    } else {
        move_fixed<64>(d, s);
        move_fixed<64>(d + n - 64, s + n - 64);
    }
#else
    /* Two moves of the largest power of two not above n, one from each
     * end; they overlap inside the range. */
    if (n >= 64) {
        move_fixed<64>(d, s);
        move_fixed<64>(d + n - 64, s + n - 64);
    } else if (n >= 32) {
        move_fixed<32>(d, s);
        move_fixed<32>(d + n - 32, s + n - 32);
    } else if (n >= 16) {
        move_fixed<16>(d, s);
        move_fixed<16>(d + n - 16, s + n - 16);
    } else if (n >= 8) {
        move_fixed<8>(d, s);
        move_fixed<8>(d + n - 8, s + n - 8);
    } else if (n >= 4) {
        move_fixed<4>(d, s);
        move_fixed<4>(d + n - 4, s + n - 4);
    } else if (n >= 2) {
        move_fixed<2>(d, s);
        move_fixed<2>(d + n - 2, s + n - 2);
    } else {
        *d = *s;
    }
#endif
}

/* Copies one whole vector from s to d (any alignment). A 128-byte
 * vector value would pass through the stack on the host; a fixed-size
 * byte copy moves it straight through the host's widest registers. */
inline void move_vector(uint8_t* d, const uint8_t* s) { std::memcpy(d, s, kVectorBytes); }

/* The same with d a multiple of 128, and s too when SrcAligned. */
template <bool SrcAligned>
inline void move_vector_aligned(uint8_t* d, const uint8_t* s) {
    if (SrcAligned)
        std::memcpy(__builtin_assume_aligned(d, kVectorBytes), __builtin_assume_aligned(s, kVectorBytes),
                    kVectorBytes);
    else
        std::memcpy(__builtin_assume_aligned(d, kVectorBytes), s, kVectorBytes);
}

/* Copies `count` whole vectors to the aligned destination d. */
template <bool SrcAligned>
inline void copy_vectors(uint8_t* d, const uint8_t* s, size_t count) {
    for (size_t i = 0; i < count; ++i)
        move_vector_aligned<SrcAligned>(d + i * kVectorBytes, s + i * kVectorBytes);
}

/* Fills: the pattern lives in one register of the host's widest vector
 * width (a 128-byte value would pass through the stack). */
#if defined(__AVX512F__)
#define OPT_MEM_HOST_VECTOR_BYTES 64
#elif defined(__AVX__)
#define OPT_MEM_HOST_VECTOR_BYTES 32
#else
#define OPT_MEM_HOST_VECTOR_BYTES 16
#endif
typedef uint8_t host_vector __attribute__((vector_size(OPT_MEM_HOST_VECTOR_BYTES)));
constexpr size_t kHostVectorBytes = OPT_MEM_HOST_VECTOR_BYTES;

/* Fill loops prefetch the destination this far ahead for writing, so the
 * lines are owned by the time the stores reach them. */
constexpr size_t kWriteAheadBytes = 1024;

/* Every byte of the pattern = b. */
inline host_vector fill_pattern(uint8_t b) {
    host_vector h = {};
    return h + b;
}

/* Writes N bytes of the pattern at d, any alignment. */
template <size_t N>
inline void put_pattern(uint8_t* d, host_vector h) {
    if (N < kHostVectorBytes) {
        std::memcpy(d, &h, N);
    } else {
#pragma GCC unroll 16
        for (size_t k = 0; k < N / kHostVectorBytes; ++k)
            std::memcpy(d + k * kHostVectorBytes, &h, kHostVectorBytes);
    }
}

/* One whole vector of the pattern at d (any alignment). */
inline void put_vector(uint8_t* d, host_vector h) { put_pattern<kVectorBytes>(d, h); }

/* One whole vector of the pattern at the aligned address d. */
inline void put_vector_aligned(uint8_t* d, host_vector h) {
    put_pattern<kVectorBytes>(static_cast<uint8_t*>(__builtin_assume_aligned(d, kVectorBytes)), h);
}

/* Fills [d, d + n) with the pattern, 0 < n < 128. */
inline void set_short(uint8_t* d, host_vector h, size_t n) {
#if YPX_MEM_AVX512BW
    /* Below 64 bytes one masked store, from 64 on two overlapping ones. */
    if (n < 64) {
        __m512i z;
        std::memcpy(&z, &h, sizeof z);
        _mm512_mask_storeu_epi8(d, ypx_mem_window_mask(0, n, 0), z);
    } else {
        put_pattern<64>(d, h);
        put_pattern<64>(d + n - 64, h);
    }
#else
    /* Two stores of the largest power of two not above n, one from each
     * end; they overlap inside the range. */
    if (n >= 64) {
        put_pattern<64>(d, h);
        put_pattern<64>(d + n - 64, h);
    } else if (n >= 32) {
        put_pattern<32>(d, h);
        put_pattern<32>(d + n - 32, h);
    } else if (n >= 16) {
        put_pattern<16>(d, h);
        put_pattern<16>(d + n - 16, h);
    } else if (n >= 8) {
        put_pattern<8>(d, h);
        put_pattern<8>(d + n - 8, h);
    } else if (n >= 4) {
        put_pattern<4>(d, h);
        put_pattern<4>(d + n - 4, h);
    } else if (n >= 2) {
        put_pattern<2>(d, h);
        put_pattern<2>(d + n - 2, h);
    } else {
        put_pattern<1>(d, h);
    }
#endif
}

/* Fills `count` whole aligned vectors at d with the pattern, prefetching
 * for writing ahead as long as the prefetched lines lie in the range. */
inline void set_vectors(uint8_t* d, host_vector h, size_t count) {
    constexpr size_t ahead = kWriteAheadBytes / kVectorBytes;
    size_t i = 0;
    for (; i + ahead + 4 <= count; i += 4) {
#pragma GCC unroll 8
        for (size_t line = 0; line < 4 * kVectorBytes; line += 64)
            __builtin_prefetch(d + kWriteAheadBytes + line, 1, 3);
        put_vector_aligned(d + 0 * kVectorBytes, h);
        put_vector_aligned(d + 1 * kVectorBytes, h);
        put_vector_aligned(d + 2 * kVectorBytes, h);
        put_vector_aligned(d + 3 * kVectorBytes, h);
        d += 4 * kVectorBytes;
    }
    for (; i < count; ++i) {
        put_vector_aligned(d, h);
        d += kVectorBytes;
    }
}

}  // namespace opt_mem_detail

#endif /* CORVANTA_UTILS_OPT_MEM_STEPS_H */
