/*
 * Whole-vector copy and fill: n / 128 vectors, the last n % 128 bytes are
 * left alone (n below 128 does nothing).
 *
 * Vmemcpy and Vmemset use aligned vector accesses and expect addresses
 * that are multiples of 128; given others they move the same vectors with
 * unaligned accesses instead of faulting. The _unalign forms take any
 * address.
 */
#include <cstddef>
#include <cstdint>

#include "opt_mem.h"
#include "opt_mem_steps.h"
#include "ypx_mem.h"

using namespace opt_mem_detail;

namespace {

void copy_vectors_unaligned(uint8_t* d, const uint8_t* s, size_t count) {
    for (size_t i = 0; i < count; ++i) move_vector(d + i * kVectorBytes, s + i * kVectorBytes);
}

void set_vectors_unaligned(uint8_t* d, host_vector h, size_t count) {
    for (size_t i = 0; i < count; ++i) put_vector(d + i * kVectorBytes, h);
}

}  // namespace

void Vmemcpy(void* dst, const void* src, size_t n) {
    uint8_t* d = static_cast<uint8_t*>(dst);
    const uint8_t* s = static_cast<const uint8_t*>(src);
    const size_t count = n / kVectorBytes;
    if (get_alignment(d, kVectorBytes) == 0 && get_alignment(s, kVectorBytes) == 0)
        copy_vectors<true>(d, s, count);
    else
        copy_vectors_unaligned(d, s, count);
}

void Vmemcpy_unalign(void* dst, const void* src, size_t n) {
    copy_vectors_unaligned(static_cast<uint8_t*>(dst), static_cast<const uint8_t*>(src),
                           n / kVectorBytes);
}

void Vmemset(void* dst, int value, size_t n) {
    uint8_t* d = static_cast<uint8_t*>(dst);
    const host_vector h = fill_pattern(static_cast<uint8_t>(value));
    if (get_alignment(d, kVectorBytes) == 0)
        set_vectors(d, h, n / kVectorBytes);
    else
        set_vectors_unaligned(d, h, n / kVectorBytes);
}

void Vmemset_unalign(void* dst, int value, size_t n) {
    set_vectors_unaligned(static_cast<uint8_t*>(dst), fill_pattern(static_cast<uint8_t>(value)),
                          n / kVectorBytes);
}
