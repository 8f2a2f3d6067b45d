/*
 * One level down a Gaussian pyramid of an 8-bit plane on the vector unit:
 * the 5 x 5 binomial blur (weights (1, 4, 6, 4, 1) on both axes, 256 in
 * all) keeping every second row and column,
 *
 *   out(r, c) = floor(sum_{i,j=-2..2} w_i w_j x(2r + i, 2c + j) / 256),
 *
 * truncated. Borders mirror with the edge sample repeated, on rows and
 * columns alike: x(-1) = x(0), x(-2) = x(1), x(n) = x(n - 1),
 * x(n + 1) = x(n - 2) (a plane of one row or column repeats it).
 *
 * A w x h source gives ceil(h / 2) rows of ceil(w / 2) bytes; exactly those
 * bytes of the destination are written, and the source is only read
 * (never past its width). Rows may have any alignment.
 *
 * Layers: downscale_gaussian5x5 (public) calls downscale_gaussian5x5_i
 * (checks the two planes), which calls the row driver
 * downscale_gaussian5x5_i_imp (checks the sizes, holds the vector unit in
 * 128-byte mode for the whole plane), which calls the row kernel
 * downscale_gaussian5x5_i_per_row once per output row. The results are
 * those of gaussian5x5_result.h; on a refusal nothing is written.
 */
#ifndef CORVANTA_ALGO_SCALE_DOWNSCALE_GAUSSIAN5X5_I_H
#define CORVANTA_ALGO_SCALE_DOWNSCALE_GAUSSIAN5X5_I_H

#include <cstdint>

#include "array_wrapper.h"
#include "gaussian5x5_result.h"

/* dst must hold ceil(src rows / 2) rows of ceil(src cols / 2) columns. */
int downscale_gaussian5x5(ArrayWrapper<unsigned char>& src, ArrayWrapper<unsigned char>& dst);
int downscale_gaussian5x5_i(ArrayWrapper<unsigned char>& src, ArrayWrapper<unsigned char>& dst);

/* Strides in bytes; src_stride >= src_width, dst_stride >= ceil(src_width
 * / 2). */
int downscale_gaussian5x5_i_imp(const uint8_t* src, int src_width, int src_height, int src_stride,
                                uint8_t* dst, int dst_stride);

/* One output row of ceil(width / 2) bytes from the source rows r - 2 to
 * r + 2 (src0 .. src4, border rows already mirrored by the caller), each
 * `width` > 0 bytes. The caller holds the vector unit. */
void downscale_gaussian5x5_i_per_row(const uint8_t* src0, const uint8_t* src1, const uint8_t* src2,
                                     const uint8_t* src3, const uint8_t* src4, int width, uint8_t* dst);

#endif /* CORVANTA_ALGO_SCALE_DOWNSCALE_GAUSSIAN5X5_I_H */
