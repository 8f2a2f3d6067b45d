/*
 * Byte-exact copy and fill on the vector unit.
 *
 * Each routine writes exactly the bytes asked for, at any alignment: whole
 * aligned vectors in the middle, one masked store at each end. They run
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

/* Whole-vector routines: n / 128 vectors, the remainder is not touched. */
void Vmemcpy(void* dst, const void* src, size_t n);          /* both aligned */
void Vmemcpy_unalign(void* dst, const void* src, size_t n);  /* any address */
void Vmemset(void* dst, int value, size_t n);                /* aligned */
void Vmemset_unalign(void* dst, int value, size_t n);        /* any address */

#endif /* CORVANTA_UTILS_OPT_MEM_H */
