/*
 * The table lookup of an 8-bit plane through the generated pipeline:
 * output(x, y) = lut[input(x, y)], in whole 128-byte vectors per row up to
 * 128 x ceil(width / 128) columns, so the row padding of the output up to
 * the next vector boundary receives table values too.
 *
 * The entry takes the vector unit (128-byte mode, blocking) around the
 * generated function and gives it back before it returns. Since the
 * generated code checks nothing, the entry checks the descriptors first;
 * a refused call writes nothing.
 */
#ifndef CORVANTA_ALGO_CORVANTA_HALIDE_APPLY_LUT_YPX128_H
#define CORVANTA_ALGO_CORVANTA_HALIDE_APPLY_LUT_YPX128_H

#include "HalideRuntime.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results of apply_lut_ypx128. */
#define APPLY_LUT_OK 0
/* A null descriptor or host; a plane that is not 2-D unsigned 8-bit with
 * contiguous columns; a host not 128-byte aligned; a row stride that is
 * not a multiple of 128 or is below the width rounded up to 128; an input
 * with fewer rows or columns than the output; a table of fewer than 256
 * contiguous bytes. */
#define APPLY_LUT_ERR_BUFFER 1
/* The vector unit was refused. */
#define APPLY_LUT_ERR_VECTOR_UNIT 2

/* output(x, y) = lut[input(x, y)] for y below the output's rows and x
 * below its columns rounded up to 128; the table is the first 256 bytes
 * of lut. Returns APPLY_LUT_OK, or one of the errors above with nothing
 * written. */
int apply_lut_ypx128(struct halide_buffer_t* input, struct halide_buffer_t* lut,
                     struct halide_buffer_t* output);

#ifdef __cplusplus
}
#endif

#endif /* CORVANTA_ALGO_CORVANTA_HALIDE_APPLY_LUT_YPX128_H */
