/*
 * The up-blend of one pyramid level through generated pipelines: the
 * blended level k from the blended level k + 1, taking the same planes as
 * laplacian_blend (laplacian_blend.h). With W0 x H0 the output's extents
 * and W1 x H1 curr_gaussian1's, every output pixel (x, y), x < W0, y < H0:
 *   L = curr_gaussian0(x, y) - up(curr_gaussian1)(x, y)
 *   m = mask_gaussian0(2x, 2y) (gaussian5x5_up_blend_ypx128, a mask of
 *       twice the output's size) or mask_gaussian0(x, y)
 *       (gaussian5x5_up_blend_chroma_ypx128, a mask of the output's size)
 *   t = L * m + ref_laplacian0(x, y) * (128 - m)   (16-bit lanes, wrapping)
 *   output(x, y) = clamp(up(blend1)(x, y) + (t >> 7), 0, 255)
 * with up() the up-sampling by two of laplacian_blend, the coarser planes'
 * rows clamped to 0 .. H1 - 1 and columns to 0 .. W1 - 1 (blend1 read at
 * curr_gaussian1's extents). Unlike laplacian_blend, the mask sampling is
 * the other way round (the luma-named entry reads (2x, 2y)), the reference
 * weight 128 - m is not floored at 0 (m = 192 gives -64), and every pixel
 * of the output's extent is written, odd extents included. Bytes past the
 * width and rows below the last are not touched.
 *
 * Each entry takes the vector unit (128-byte mode, blocking) around the
 * generated function, which allocates its line buffers with halide_malloc
 * and releases them before it returns. Dimension minimums are not read.
 * An empty output returns UP_BLEND_OK at once.
 */
#ifndef CORVANTA_ALGO_CORVANTA_HALIDE_UP_BLEND_YPX128_H
#define CORVANTA_ALGO_CORVANTA_HALIDE_UP_BLEND_YPX128_H

#include "HalideRuntime.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UP_BLEND_OK 0
/* A null descriptor or host; a plane that is not 2-D, of the wrong element
 * type (ref_laplacian0 signed 16-bit, the rest unsigned 8-bit) or without
 * contiguous columns; a host not 128-byte aligned; a row stride not a
 * multiple of 128 elements or below the plane's columns; curr_gaussian1
 * empty; blend1 smaller than curr_gaussian1; curr_gaussian0 or
 * ref_laplacian0 smaller than the output; the mask smaller than the output
 * (chroma) or than 2 W0 - 1 x 2 H0 - 1 (luma). Nothing is written. */
#define UP_BLEND_ERR_BUFFER 1
/* The vector unit was refused; nothing is written. */
#define UP_BLEND_ERR_VECTOR_UNIT 2
/* Other results are the generated function's own (negative halide_error_code_t,
 * halide_error_out_of_memory when a line buffer could not be allocated). */

int gaussian5x5_up_blend_ypx128(struct halide_buffer_t* curr_gaussian0, struct halide_buffer_t* curr_gaussian1,
                                struct halide_buffer_t* mask_gaussian0, struct halide_buffer_t* ref_laplacian0,
                                struct halide_buffer_t* blend1, struct halide_buffer_t* output);
int gaussian5x5_up_blend_chroma_ypx128(struct halide_buffer_t* curr_gaussian0,
                                       struct halide_buffer_t* curr_gaussian1,
                                       struct halide_buffer_t* mask_gaussian0,
                                       struct halide_buffer_t* ref_laplacian0, struct halide_buffer_t* blend1,
                                       struct halide_buffer_t* output);

const struct halide_filter_metadata_t* gaussian5x5_up_blend_ypx128_metadata(void);
const struct halide_filter_metadata_t* gaussian5x5_up_blend_chroma_ypx128_metadata(void);

#ifdef __cplusplus
}
#endif

#endif /* CORVANTA_ALGO_CORVANTA_HALIDE_UP_BLEND_YPX128_H */
