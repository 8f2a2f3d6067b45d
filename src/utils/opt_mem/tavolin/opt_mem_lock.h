/*
 * The byte-exact copy and fill with the vector-unit lock around them.
 * Each takes the unit in 128-byte mode (waiting when `block` is non-zero,
 * one try otherwise), runs the plain routine and gives the unit back. The
 * result is the lock call's: non-zero means nothing was copied or written.
 */
#ifndef CORVANTA_UTILS_OPT_MEM_LOCK_H
#define CORVANTA_UTILS_OPT_MEM_LOCK_H

#include "kelm.h"
#include "opt_mem.h"

inline int opt_mem_take_unit(int block) {
    return block ? kelm_ypx_lock(KELM_YPX_MODE_128B) : kelm_ypx_try_lock(KELM_YPX_MODE_128B);
}

inline int opt_memcpy_lock(void* dst, const void* src, size_t num, int block) {
    const int ret = opt_mem_take_unit(block);
    if (ret == 0) {
        opt_memcpy(dst, src, num);
        kelm_ypx_unlock();
    }
    return ret;
}

inline int opt_memcpy_rect_lock(void* dst, size_t width, size_t height, size_t dst_stride,
                                const void* src, size_t src_stride, int block) {
    const int ret = opt_mem_take_unit(block);
    if (ret == 0) {
        opt_memcpy_rect(dst, width, height, dst_stride, src, src_stride);
        kelm_ypx_unlock();
    }
    return ret;
}

inline int opt_memset_lock(void* ptr, int value, size_t num, int block) {
    const int ret = opt_mem_take_unit(block);
    if (ret == 0) {
        opt_memset(ptr, value, num);
        kelm_ypx_unlock();
    }
    return ret;
}

#endif /* CORVANTA_UTILS_OPT_MEM_LOCK_H */
