/*
 * Byte-exact copy and fill on the vector unit.
 *
 * Each routine writes exactly the bytes asked for, at any alignment: whole
 * aligned vectors in the middle, exact stores at the ends (masked stores,
 * or whole vectors that lie inside the range). They run
 * under the caller's hold of the vector unit (opt_mem_lock.h has the forms
 * that take it). Sizes and strides are in bytes; source and destination
 * must not overlap. On the host no byte outside the source range is read.
 */
#ifndef CORVANTA_UTILS_OPT_MEM_H
#define CORVANTA_UTILS_OPT_MEM_H

#include <cstddef>

void* opt_memcpy(void* dst, const void* src, size_t num);
void* opt_memcpy_rect(void* dst, size_t width, size_t height, size_t dst_stride,
                      const void* src, size_t src_stride);
void* opt_memset(void* ptr, int value, size_t num);
void* opt_memset_rect(void* ptr, size_t width, size_t height, size_t stride,
                      int value);

/* Whole-vector routines: n / 128 whole vectors are copied or filled (with
 * the low byte of `value`); the last n % 128 bytes are not touched, so n
 * below 128 does nothing. Vmemcpy and Vmemset use aligned vector accesses
 * and expect addresses that are multiples of 128 (on the host other
 * addresses are moved with unaligned accesses rather than faulting); the
 * _unalign forms take any address. */
void Vmemcpy(void* dst, const void* src, size_t n);
void Vmemcpy_unalign(void* dst, const void* src, size_t n);
void Vmemset(void* dst, int value, size_t n);
void Vmemset_unalign(void* dst, int value, size_t n);

#endif /* CORVANTA_UTILS_OPT_MEM_H */
