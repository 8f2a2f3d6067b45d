/*
 * Dispatchers used by the plane container: with `lock` non-zero the locked
 * form (blocking when `block` is non-zero), with `lock` 0 the plain routine
 * under the caller's hold. The result is 0 when the work was done.
 */
#ifndef CORVANTA_UTILS_OPT_MEM_TAVOLIN_H
#define CORVANTA_UTILS_OPT_MEM_TAVOLIN_H

#include "opt_mem_lock.h"

inline int opt_memcpy_rect_tavolin(void* dst, size_t width, size_t height, size_t dst_stride,
                                   const void* src, size_t src_stride, int lock, int block) {
    if (lock) return opt_memcpy_rect_lock(dst, width, height, dst_stride, src, src_stride, block);
    opt_memcpy_rect(dst, width, height, dst_stride, src, src_stride);
    return 0;
}

inline int opt_memset_tavolin(void* ptr, int value, size_t num, int lock, int block) {
    if (lock) return opt_memset_lock(ptr, value, num, block);
    opt_memset(ptr, value, num);
    return 0;
}

#endif /* CORVANTA_UTILS_OPT_MEM_TAVOLIN_H */
