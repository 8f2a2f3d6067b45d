/*
 * Chroma layout conversions through generated pipelines, between one
 * interleaved chroma plane (U at the even, V at the odd bytes of a row)
 * and two planar ones.
 *
 * deinterleave_chroma_ypx128(input, output): output is 3-D; with W, H its
 * dim 0 and 1 extents, output(x, y, c) = input(2x + c, y) for x < W,
 * y < H, c in {0, 1}. Plane 0 starts at output->host, plane 1 at host +
 * the dim 2 stride (any value, in bytes); the dim 2 extent is not read and
 * both planes are always written. Each plane row gets N = ceil(W / 128)
 * whole 128-byte vectors (bytes up to 128 N written); each input row is
 * read over 256 N bytes. Nothing is done when W or H is 0.
 *
 * interleave_chroma_ypx128(input_u, input_v, output): with Wo, H the
 * output's extents (Wo in bytes), output(2x, y) = input_u(x, y) and
 * output(2x + 1, y) = input_v(x, y). Each output row gets M =
 * ceil(Wo / 256) whole 256-byte groups; each input row is read over 128 M
 * bytes.
 *
 * Each entry takes the vector unit (128-byte mode, blocking) around the
 * generated function. Dimension minimums are not read (element (0, 0) is at
 * host). The generated code checks nothing, so the entry checks first; a
 * refused call writes nothing.
 */
#ifndef CORVANTA_ALGO_CORVANTA_HALIDE_CHROMA_LAYOUT_YPX128_H
#define CORVANTA_ALGO_CORVANTA_HALIDE_CHROMA_LAYOUT_YPX128_H

#include "HalideRuntime.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CHROMA_LAYOUT_OK 0
/* A null descriptor or host; a plane of the wrong dimension count or not
 * unsigned 8-bit, or without contiguous columns; a host not 128-byte
 * aligned; a row stride not a multiple of 128 or below the bytes read or
 * written per row (above); an input with fewer rows than the output or
 * fewer columns than it covers (2W for the deinterleave, ceil(Wo / 2) for
 * the interleave). */
#define CHROMA_LAYOUT_ERR_BUFFER 1
/* The vector unit was refused. */
#define CHROMA_LAYOUT_ERR_VECTOR_UNIT 2

int deinterleave_chroma_ypx128(struct halide_buffer_t* input, struct halide_buffer_t* output);
int interleave_chroma_ypx128(struct halide_buffer_t* input_u, struct halide_buffer_t* input_v,
                             struct halide_buffer_t* output);

const struct halide_filter_metadata_t* deinterleave_chroma_ypx128_metadata(void);
const struct halide_filter_metadata_t* interleave_chroma_ypx128_metadata(void);

#ifdef __cplusplus
}
#endif

#endif /* CORVANTA_ALGO_CORVANTA_HALIDE_CHROMA_LAYOUT_YPX128_H */
