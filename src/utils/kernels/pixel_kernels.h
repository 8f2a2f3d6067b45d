/*
 * Two-thread pixel kernels: element-wise operations on 8-bit planes, each
 * run on the vector unit by two workers that take half of the rows each.
 *
 *   max2, max3             per-pixel maximum of two and three planes
 *   and_or, not_and        (src1 AND src2) OR src3, (NOT src1) AND src2
 *   unpack_UV_plane_YPX    interleaved chroma into a U and a V plane
 *   abs_diff_u8            |src1 - src2|
 *   accumulate             the sum of all pixels
 * and, without workers: abs_diff_u8_2 (one thread, under its own hold of
 * the unit), the scalar bit masks and the scalar sum.
 *
 * Vector row contract of the inner loops (names ending in _i): each row is
 * (width + 127) / 128 whole 128-byte vectors, loaded and stored aligned, so
 * every row starts on a 128-byte boundary and every stride leaves room for
 * the width rounded up to 128. The destination bytes between the width and
 * that rounded width are overwritten (with values from the sources' row
 * padding); nothing past it is touched. A height of 0 or less does
 * nothing. Widths, heights and strides are in bytes. The inner loops run
 * under their caller's hold of the unit, except accumulate_YPX_i, which
 * takes it itself.
 *
 * The entries run on a thread that does not hold the unit and return when
 * every row is computed. They check their planes first:
 * - planes whose shapes do not agree (or that are not valid planes: a
 *   stride below the columns, no data) are refused: nothing is written,
 *   max2 and max3 return an empty plane, the sums give 0, and an
 *   error-level runtime line says so;
 * - planes that agree but do not meet the vector row contract, or whose
 *   strides differ where the record holds one shared stride, are computed
 *   on the calling thread in scalar code with each plane's own stride: the
 *   same bytes, exactly the width of each row written;
 * - otherwise the two workers run the vector form (two_workers.h): a
 *   worker that cannot be started or is refused the unit has its half done
 *   by the calling thread, so every row is always computed.
 * The sums are computed modulo 2^32 in unsigned arithmetic, exact for
 * every plane whose sum fits 32 bits (any width: the 16-bit lanes of a row
 * are widened every 257 vectors).
 */
#ifndef CORVANTA_UTILS_KERNELS_PIXEL_KERNELS_H
#define CORVANTA_UTILS_KERNELS_PIXEL_KERNELS_H

#include <cstdint>

#include "array_wrapper.h"

/* ---- argument records: one per worker, pointers to the worker's first row ---- */

struct max2_t {
    uint8_t* src1;
    int32_t src_width;
    int32_t src_height;
    uint8_t* src2;
    uint8_t* dest;
    int32_t src1_stride;
    int32_t src2_stride;
    int32_t dest_stride;
};

struct max3_t {
    uint8_t* src1;
    int32_t src_width;
    int32_t src_height;
    int32_t src_stride;
    uint8_t* src2;
    uint8_t* src3;
    uint8_t* dest;
};

struct and_or_t {
    uint8_t* src1;
    int32_t src_width;
    int32_t src_height;
    int32_t src_stride;
    uint8_t* src2;
    uint8_t* src3;
    uint8_t* dest;
};

struct not_and_t {
    uint8_t* src1;
    int32_t src_width;
    int32_t src_height;
    int32_t src_stride;
    uint8_t* src2;
    uint8_t* dest;
};

struct unpack_UV_plane_t {
    uint8_t* src;
    int32_t src_width;
    int32_t src_height;
    int32_t src_stride;
    uint8_t* srcU;
    uint8_t* srcV;
    int32_t srcUV_stride;
};

struct abs_diff_u8_t {
    uint8_t* src1;
    uint8_t* src2;
    int32_t src_width;
    int32_t src_height;
    int32_t src_stride;
    uint8_t* dest;
    int32_t dest_stride;
};

/* out_sum: the worker's partial sum, to which its rows' sum is added. */
struct acc_t {
    uint8_t* src;
    int32_t width;
    int32_t height;
    int32_t stride;
    uint32_t* out_sum;
};

/* ---- inner row loops (vector row contract above) ---- */

/* dest = max(src1, src2) per unsigned byte, each plane with its own
 * stride; the next row of both sources is prefetched. */
void max2_i(uint8_t* src1, int src_width, int src_height, uint8_t* src2, uint8_t* dest,
            int src1_stride, int src2_stride, int dest_stride);
/* dest = max(max(src1, src2), src3); all four planes with src_stride. */
void max3_i(uint8_t* src1, int src_width, int src_height, int src_stride, uint8_t* src2,
            uint8_t* src3, uint8_t* dest);
/* dest = (src1 AND src2) OR src3; all four planes with src_stride. */
void and_or_i(uint8_t* src1, int src_width, int src_height, int src_stride, uint8_t* src2,
              uint8_t* src3, uint8_t* dest);
/* dest = (NOT src1) AND src2; all three planes with src_stride. */
void not_and_i(uint8_t* src1, int src_width, int src_height, int src_stride, uint8_t* src2,
               uint8_t* dest);
/* Splits each interleaved row: the bytes at even offsets, in order, to the
 * U row, those at odd offsets to the V row; U and V rows get
 * (v + 1) / 2 whole vectors each (v = the source row's vectors), an odd
 * last source vector filling the low half of one more vector of each, the
 * high half 0. U and V both step with destUV_stride. */
void unpack_UV_plane_i(uint8_t* src, int src_width, int src_height, int src_stride,
                       uint8_t* destU, uint8_t* destV, int destUV_stride);
/* dest = |src1 - src2| per unsigned byte; the sources share one stride. */
void abs_diff_u8_i(uint8_t* src1, uint8_t* src2, int src_width, int src_height,
                   int src_stride_in_bytes, uint8_t* dest, int dest_stride_in_bytes);
/* Takes the unit (128-byte mode, waiting), adds the sum of the first
 * `width` bytes of every row to *out_sum (row padding excluded), gives the
 * unit back and returns 0. When the unit is refused: logs
 * "accumulate_YPX_i() Error: <result>)" at high level, leaves *out_sum
 * alone and returns the lock's result. A height or width of 0 or less, or
 * a null out_sum, does nothing (0). */
int accumulate_YPX_i(uint8_t* src, int width, int height, int stride, uint32_t* out_sum);

/* ---- worker bodies (record pointer as the untyped argument) ---- */

/* Each takes the unit (128-byte mode, waiting), runs its inner loop on the
 * record's rows and gives the unit back; when refused it logs
 * "<body>() Error: <result>)" at error level on the runtime log and
 * computes nothing. accumulate_YPX_thread calls accumulate_YPX_i with the
 * fields of its acc_t. A null record does nothing. */
void max2_thread(void* arg);
void max3_thread(void* arg);
void and_or_thread(void* arg);
void not_and_thread(void* arg);
void unpack_UV_plane_thread(void* arg);
void abs_diff_u8_thread(void* arg);
void accumulate_YPX_thread(void* arg);

/* ---- two-worker entries ---- */

/* A new plane of src1's rows and columns, default stride, holding
 * max(src1, src2) per pixel; src2 must have src1's rows and columns. */
ArrayWrapper<unsigned char> max2(ArrayWrapper<unsigned char>& src1, ArrayWrapper<unsigned char>& src2);
/* A new plane of src1's rows and columns with src1's stride (the stride it
 * is stepped with), holding the per-pixel maximum of the three planes,
 * which must have the same rows and columns. */
ArrayWrapper<unsigned char> max3(ArrayWrapper<unsigned char>& src1, ArrayWrapper<unsigned char>& src2,
                                 ArrayWrapper<unsigned char>& src3);
/* dest = (src1 AND src2) OR src3; the four planes must have the same rows
 * and columns. */
void and_or(ArrayWrapper<unsigned char>& src1, ArrayWrapper<unsigned char>& src2,
            ArrayWrapper<unsigned char>& src3, ArrayWrapper<unsigned char>& dest);
/* dest = (NOT src1) AND src2; the three planes must have the same rows and
 * columns. */
void not_and(ArrayWrapper<unsigned char>& src1, ArrayWrapper<unsigned char>& src2,
             ArrayWrapper<unsigned char>& dest);
/* Splits the interleaved img_chroma into img_chroma_U (even offsets) and
 * img_chroma_V (odd offsets); U and V must have img_chroma's rows and
 * img_chroma's columns / 2 (so an odd last byte is not used). */
void unpack_UV_plane_YPX(ArrayWrapper<unsigned char>& img_chroma, ArrayWrapper<unsigned char>& img_chroma_U,
                         ArrayWrapper<unsigned char>& img_chroma_V);
/* dest = |src1 - src2| over src_width x src_height bytes; the sources
 * share src_stride_in_bytes. Null pointers or a stride below the width are
 * refused. */
void abs_diff_u8(uint8_t* src1, uint8_t* src2, int src_width, int src_height,
                 int src_stride_in_bytes, uint8_t* dest, int dest_stride_in_bytes);
/* The sum of the first `width` bytes of every row, modulo 2^32. A null src
 * or a stride below the width gives 0 (refused); so does an empty plane. */
uint32_t accumulate_YPX(uint8_t* src, int width, int height, int stride);
/* accumulate_YPX over the plane's columns, rows and stride. */
uint32_t accumulate(ArrayWrapper<unsigned char>& src);

/* ---- operations without workers ---- */

/* On the calling thread: takes the unit (128-byte mode, waiting); for
 * every row of dst, dst = |src_1 - src_2| over dst's columns, each plane
 * with its own stride (whole vectors when the three planes meet the vector
 * row contract for dst's columns, exactly the columns otherwise); gives
 * the unit back. Refused: logs "abs_diff_u8_2() Error: <result>)" at high
 * level and computes nothing. Sources with fewer rows or columns than dst
 * are refused. */
void abs_diff_u8_2(ArrayWrapper<unsigned char> src_1, ArrayWrapper<unsigned char> src_2,
                   ArrayWrapper<unsigned char> dst);
/* dest = src AND val (OR val) over src's rows and columns, scalar, each
 * plane with its own stride; a dest with fewer rows or columns is
 * refused. */
void bitwise_and_scalar_array(ArrayWrapper<unsigned char>& src, ArrayWrapper<unsigned char>& dest,
                              unsigned char val);
void bitwise_or_scalar_array(ArrayWrapper<unsigned char>& src, ArrayWrapper<unsigned char>& dest,
                             unsigned char val);
/* The sum of all pixels of the view modulo 2^32, scalar; 0 for a plane
 * with no rows. */
uint32_t accumulate_scalar(ArrayWrapper<unsigned char>& src);

#endif /* CORVANTA_UTILS_KERNELS_PIXEL_KERNELS_H */
