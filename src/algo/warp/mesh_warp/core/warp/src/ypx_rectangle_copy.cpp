/*
 * Rectangle copy on the vector unit (see ypx_rectangle_copy.h).
 *
 * Every row is copied in whole 128-byte vectors while at least 128 bytes
 * remain and ends with one exact-byte load and one masked store of the
 * rest, so exactly `width` bytes of every row are written and no byte
 * outside the source rectangle is read (on the host the next byte may be
 * a guard page). The general entry splits the rows into interleaved sets
 * whose pitches are multiples of 128, so that inside a set every
 * destination row (and every source row) has the same offset within its
 * 128-byte block.
 */
#include "ypx_rectangle_copy.h"

#include <cstddef>

#include "ypx.h"

namespace {

/* The copy of one row set: `height` rows `dst_pitch` / `src_pitch` bytes
 * apart. Pitches are carried in ptrdiff_t so that a pitch multiplied by the
 * set count of the general entry cannot overflow. */
void copy_rows(int width, int height, uint8_t* dst, ptrdiff_t dst_pitch, const uint8_t* src,
               ptrdiff_t src_pitch) {
    if (width <= 0 || height <= 0) return;
    const size_t w = static_cast<size_t>(width);
    for (int r = 0; r < height; ++r) {
        uint8_t* d = dst + r * dst_pitch;
        const uint8_t* s = src + r * src_pitch;
        size_t i = 0;
        for (; i + YPX_VECTOR_BYTES <= w; i += YPX_VECTOR_BYTES) ypx_storeu_vu8(d + i, ypx_loadu_vu8(s + i));
        if (i < w) ypx_store_bytes(d + i, ypx_load_bytes(s + i, 0, w - i), 0, w - i);
    }
}

/* Trailing zero bits of a pitch pair, 7 or more counting as 7 (a pitch
 * pair of zeros has no set bit at all). */
int trailing_zeros_capped(int dst_pitch, int src_pitch) {
    const unsigned int bits = static_cast<unsigned int>(dst_pitch) | static_cast<unsigned int>(src_pitch);
    if ((bits & 127u) == 0) return 7;
    return __builtin_ctz(bits);
}

}  // namespace

void ypx_rectangle_copy_V128(int width, int height, uint8_t* dst, int dst_pitch, const uint8_t* src,
                             int src_pitch) {
    copy_rows(width, height, dst, dst_pitch, src, src_pitch);
}

void ypx_rectangle_copy_general_V128(int width, int height, uint8_t* dst, int dst_pitch,
                                     const uint8_t* src, int src_pitch) {
    const int k = trailing_zeros_capped(dst_pitch, src_pitch);
    if (k >= 7 || height <= 1) {
        ypx_rectangle_copy_V128(width, height, dst, dst_pitch, src, src_pitch);
        return;
    }
    if (width <= 0) return;
    /* n interleaved row sets, set i holding rows i, i + n, i + 2n, ...: the
     * first (height mod n) sets get one row more. */
    const int n = 1 << (7 - k);
    const int sets = height < n ? height : n;
    const int base_rows = height / n;
    const int extra = height % n;
    for (int i = 0; i < sets; ++i) {
        const int rows = base_rows + (i < extra ? 1 : 0);
        copy_rows(width, rows, dst + static_cast<ptrdiff_t>(i) * dst_pitch,
                  static_cast<ptrdiff_t>(dst_pitch) * n, src + static_cast<ptrdiff_t>(i) * src_pitch,
                  static_cast<ptrdiff_t>(src_pitch) * n);
    }
}
