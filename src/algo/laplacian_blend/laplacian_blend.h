/*
 * The up-blend: one finer level k of a blended Laplacian pyramid rebuilt
 * from the blended level k + 1.
 *
 * With n x dw the size of curr_gaussian1 (level k + 1 of the current
 * frame), for every output pixel (y, x), y < 2n, x < 2 dw:
 *   L = curr_gaussian0(y, x) - up(curr_gaussian1)(y, x)       (16 bits)
 *   m = mask(y, x) (luma) or mask(2y, 2x) (chroma: the luma mask of the
 *       level, twice the chroma plane's size)
 *   w = 128 - m, 0 when m > 128
 *   t = L * m + ref_laplacian0(y, x) * w       (16-bit lanes, wrapping)
 *   output0(y, x) = clamp(up(blend1)(y, x) + (t >> 7), 0, 255)
 * with >> 7 arithmetic (the floor of t / 128) and up() the up-sampling by
 * two of the 5x5 kernel (1 4 6 4 1) / 16 over the zero-inserted plane,
 * times four: the four output pixels of coarser pixel (i, j) are
 *   U(2i + a, 2j + b) = (sum w_a(u) w_b(v) X(i + u, j + v) + 32) >> 6,
 * w_0 = (1, 6, 1) at offsets -1, 0, +1 and w_1 = (4, 4) at 0, +1, with the
 * coarser rows and columns repeated at both edges. So weight 128 gives
 * clamp(up(blend1) + L) and weight 0 clamp(up(blend1) + reference).
 *
 * Exactly rows 0 .. 2n - 1 and columns 0 .. 2 dw - 1 of output0 are
 * written; a finer level with an odd row or column count keeps its last
 * row or column. Rows are read in whole aligned 128-byte vectors, up to
 * the vector holding the last element used and no further.
 *
 * Plane contract, checked before anything is touched (result
 * LAPLACIAN_BLEND_ERR_PLANES, nothing written): every plane has data, a
 * 128-byte-aligned start and a stride of a multiple of 128 bytes that is
 * at least its columns; curr_gaussian1 and blend1 have at least one row
 * and column, blend1 at least n x dw; curr_gaussian0, ref_laplacian0 and
 * output0 at least 2n x 2dw; the mask at least 2n x 2dw (luma) or
 * 4n - 1 x 4dw - 1 (chroma). An empty curr_gaussian0 returns
 * LAPLACIAN_BLEND_OK at once.
 *
 * laplacian_blend runs on the calling thread and takes the vector unit
 * (128-byte mode, blocking) from before the first row pair to after the
 * last; refused, it writes nothing and returns LAPLACIAN_BLEND_ERR_VECTOR_UNIT.
 * laplacian_blend_ref is the scalar reference: the same checks and bytes,
 * without the vector unit.
 */
#ifndef CORVANTA_ALGO_LAPLACIAN_BLEND_LAPLACIAN_BLEND_H
#define CORVANTA_ALGO_LAPLACIAN_BLEND_LAPLACIAN_BLEND_H

#include "array_wrapper.h"

#define LAPLACIAN_BLEND_OK 0
#define LAPLACIAN_BLEND_ERR_PLANES 1
#define LAPLACIAN_BLEND_ERR_VECTOR_UNIT 2
/* The scratch row could not be allocated. */
#define LAPLACIAN_BLEND_ERR_MEMORY 3

int laplacian_blend(ArrayWrapper<unsigned char>& curr_gaussian0, ArrayWrapper<unsigned char>& curr_gaussian1,
                    ArrayWrapper<unsigned char>& mask, ArrayWrapper<short>& ref_laplacian0,
                    ArrayWrapper<unsigned char>& blend1, ArrayWrapper<unsigned char>& output0, bool is_chroma);

int laplacian_blend_ref(ArrayWrapper<unsigned char>& curr_gaussian0, ArrayWrapper<unsigned char>& curr_gaussian1,
                        ArrayWrapper<unsigned char>& mask, ArrayWrapper<short>& ref_laplacian0,
                        ArrayWrapper<unsigned char>& blend1, ArrayWrapper<unsigned char>& output0,
                        bool is_chroma);

#endif /* CORVANTA_ALGO_LAPLACIAN_BLEND_LAPLACIAN_BLEND_H */
