/*
 * One level up a Gaussian pyramid of an 8-bit plane on the vector unit:
 * both dimensions doubled, source sample (i, j) landing on output
 * (2i, 2j). Even output positions weigh the source samples (k - 1, k,
 * k + 1) by (1, 6, 1), odd ones the samples (k, k + 1) by (4, 4), on both
 * axes, and
 *
 *   out(2i + a, 2j + b) = floor(sum of weight x sample / 64),
 *
 * truncated (the weights sum to 64, so no result exceeds 255). Borders
 * replicate: x(-1) = x(0), x(n) = x(n - 1).
 *
 * A w x h source gives 2h rows of 2w bytes; exactly those bytes of the
 * destination are written, and the source is only read (never past its
 * width). Rows may have any alignment.
 *
 * Layers as for the downscale (downscale_gaussian5x5_i.h): the public
 * upscale_gaussian5x5, the plane checks of upscale_gaussian5x5_i, the row
 * driver upscale_gaussian5x5_i_imp (size checks, vector unit for the whole
 * plane) and the row kernel upscale_gaussian5x5_i_per_row. The results
 * are those of gaussian5x5_result.h; on a refusal nothing is written.
 */
#ifndef CORVANTA_ALGO_SCALE_UPSCALE_GAUSSIAN5X5_I_H
#define CORVANTA_ALGO_SCALE_UPSCALE_GAUSSIAN5X5_I_H

#include <cstdint>

#include "array_wrapper.h"
#include "gaussian5x5_result.h"

/* dst must hold 2 x src rows of 2 x src cols columns. */
int upscale_gaussian5x5(ArrayWrapper<unsigned char>& src, ArrayWrapper<unsigned char>& dst);
int upscale_gaussian5x5_i(ArrayWrapper<unsigned char>& src, ArrayWrapper<unsigned char>& dst);

/* Strides in bytes; src_stride >= src_width, dst_stride >= 2 x src_width. */
int upscale_gaussian5x5_i_imp(const uint8_t* src, int src_width, int src_height, int src_stride,
                              uint8_t* dst, int dst_stride);

/* Output rows 2i (dst0) and 2i + 1 (dst1), 2 x width bytes each, from the
 * source rows i - 1, i and i + 1 (src0 .. src2, border rows already
 * replicated by the caller), each `width` > 0 bytes. The caller holds the
 * vector unit. */
void upscale_gaussian5x5_i_per_row(const uint8_t* src0, const uint8_t* src1, const uint8_t* src2,
                                   int width, uint8_t* dst0, uint8_t* dst1);

#endif /* CORVANTA_ALGO_SCALE_UPSCALE_GAUSSIAN5X5_I_H */
