/*
 * The pixel blend of two 8-bit planes under an 8-bit weight plane through
 * the generated pipelines:
 *   output(x, y) = low byte of (a * (128 - m) + b * m) >> 7, in 16 bits,
 * a = input_1(x, y), b = input_2(x, y), m = mask(x, y) for
 * blend_frames_ypx128 and mask(2x, 2y) for blend_frames_chroma_ypx128
 * (chroma planes of half the weight plane's size). For 0 <= m <= 128 it is
 * floor((a * (128 - m) + b * m) / 128): 0 gives input_1, 128 input_2.
 *
 * The output's extents set the work: each row y below its row count gets
 * N = ceil(width / 128) whole 128-byte vectors, so the bytes past the width
 * up to 128 x N are written too; the rows below are not touched.
 *
 * Each entry takes the vector unit (128-byte mode, blocking) around the
 * generated function and gives it back before it returns. Since the
 * generated code checks nothing, the entry checks the descriptors first; a
 * refused call writes nothing.
 *
 * The _argv forms take the four descriptor pointers in an array; the
 * _metadata forms give the generated argument description.
 */
#ifndef CORVANTA_ALGO_CORVANTA_HALIDE_BLEND_FRAMES_YPX128_H
#define CORVANTA_ALGO_CORVANTA_HALIDE_BLEND_FRAMES_YPX128_H

#include "HalideRuntime.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the blend pipelines. */
#define BLEND_FRAMES_OK 0
/* A null descriptor or host; a plane that is not 2-D unsigned 8-bit with
 * contiguous columns; a host not 128-byte aligned; a row stride that is
 * not a multiple of 128 or is below the bytes read or written per row
 * (128 x N); an input with fewer rows or columns than the output; a mask
 * with fewer rows or columns than the output (blend_frames_ypx128) or than
 * 2 x rows - 1 and 2 x columns - 1 (blend_frames_chroma_ypx128, whose
 * last row read, 2 x rows - 2, must also hold the 256 x N bytes read from
 * it before the plane ends: a narrow mask's rows run into the next row). */
#define BLEND_FRAMES_ERR_BUFFER 1
/* The vector unit was refused. */
#define BLEND_FRAMES_ERR_VECTOR_UNIT 2

int blend_frames_ypx128(struct halide_buffer_t* input_1, struct halide_buffer_t* input_2,
                        struct halide_buffer_t* mask, struct halide_buffer_t* output);
int blend_frames_chroma_ypx128(struct halide_buffer_t* input_1, struct halide_buffer_t* input_2,
                               struct halide_buffer_t* mask, struct halide_buffer_t* output);

/* args: input_1, input_2, mask, output (halide_buffer_t pointers). */
int blend_frames_ypx128_argv(void** args);
int blend_frames_chroma_ypx128_argv(void** args);

const struct halide_filter_metadata_t* blend_frames_ypx128_metadata(void);
const struct halide_filter_metadata_t* blend_frames_chroma_ypx128_metadata(void);

#ifdef __cplusplus
}
#endif

#endif /* CORVANTA_ALGO_CORVANTA_HALIDE_BLEND_FRAMES_YPX128_H */
