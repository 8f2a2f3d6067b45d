/*
 * Byte-exact fills on the vector unit: opt_memset and opt_memset_rect.
 *
 * The low byte of the value is replicated into a vector; a range shorter
 * than a vector is filled with byte-exact stores, a longer one with a whole
 * unaligned vector on its first byte, aligned vectors in the middle and a
 * whole vector that finishes on its last byte. Nothing outside the range
 * is written.
 */
#include <cstddef>
#include <cstdint>

#include "opt_mem.h"
#include "opt_mem_steps.h"

using namespace opt_mem_detail;

namespace {

/* Fills [d, d + n) with the pattern, n > 0, any alignment. */
__attribute__((always_inline)) inline void set_range(uint8_t* d, host_vector h, size_t n) {
    if (n < kVectorBytes) {
        set_short(d, h, n);
        return;
    }
    if (n <= 8 * kVectorBytes) {
        /* Up to eight vectors: whole vectors from both ends, overlapping
         * inside the range; no alignment step pays off at this size. */
        put_vector(d, h);
        put_vector(d + n - kVectorBytes, h);
        if (n > 2 * kVectorBytes) {
            put_vector(d + kVectorBytes, h);
            put_vector(d + n - 2 * kVectorBytes, h);
        }
        if (n > 4 * kVectorBytes) {
            put_vector(d + 2 * kVectorBytes, h);
            put_vector(d + 3 * kVectorBytes, h);
            put_vector(d + n - 4 * kVectorBytes, h);
            put_vector(d + n - 3 * kVectorBytes, h);
        }
        return;
    }
    const size_t head = get_num_to_align(d, kVectorBytes);
    if (head != 0) {
        put_vector(d, h);
        d += head;
        n -= head;
    }
    set_vectors(d, h, n / kVectorBytes);
    if (n % kVectorBytes != 0) put_vector(d + n - kVectorBytes, h);
}

/* Fills a row at an aligned address: whole vectors, then the last one. */
inline void set_row_aligned(uint8_t* d, host_vector h, size_t n) {
    if (n < kVectorBytes) {
        set_short(d, h, n);
        return;
    }
    set_vectors(d, h, n / kVectorBytes);
    if (n % kVectorBytes != 0) put_vector(d + n - kVectorBytes, h);
}

}  // namespace

void* opt_memset(void* ptr, int value, size_t num) {
    if (num == 0) return ptr;
    set_range(static_cast<uint8_t*>(ptr), fill_pattern(static_cast<uint8_t>(value)), num);
    return ptr;
}

void* opt_memset_rect(void* ptr, size_t width, size_t height, size_t stride, int value) {
    if (width == 0 || height == 0) return ptr;
    uint8_t* d = static_cast<uint8_t*>(ptr);
    const host_vector h = fill_pattern(static_cast<uint8_t>(value));
    if (get_alignment(d, kVectorBytes) == 0 && stride % kVectorBytes == 0) {
        for (size_t r = 0; r < height; ++r) set_row_aligned(d + r * stride, h, width);
    } else {
        for (size_t r = 0; r < height; ++r) set_range(d + r * stride, h, width);
    }
    return ptr;
}
