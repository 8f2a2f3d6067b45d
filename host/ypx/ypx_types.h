/*
 * ypx: the host stand-in for the DSP's 128-byte vector unit.
 *
 * A YPX vector is 128 bytes, seen as 128 unsigned or signed bytes, 64
 * 16-bit lanes or 32 32-bit lanes. The types are GCC vector extensions, so
 * the compiler maps the operations onto the host's SIMD registers (two
 * AVX-512, four AVX2 or eight SSE registers per vector).
 *
 * Lane i of a vector holds bytes [i * lane size, (i + 1) * lane size) of
 * its memory image (little-endian), as on the DSP.
 */
#ifndef CORVANTA_HOST_YPX_TYPES_H
#define CORVANTA_HOST_YPX_TYPES_H

#include <cstddef>
#include <cstdint>

#define YPX_VECTOR_BYTES 128

typedef uint8_t ypx_vu8 __attribute__((vector_size(YPX_VECTOR_BYTES)));
typedef int8_t ypx_vi8 __attribute__((vector_size(YPX_VECTOR_BYTES)));
typedef uint16_t ypx_vu16 __attribute__((vector_size(YPX_VECTOR_BYTES)));
typedef int16_t ypx_vi16 __attribute__((vector_size(YPX_VECTOR_BYTES)));
typedef uint32_t ypx_vu32 __attribute__((vector_size(YPX_VECTOR_BYTES)));
typedef int32_t ypx_vi32 __attribute__((vector_size(YPX_VECTOR_BYTES)));
typedef float ypx_vf32 __attribute__((vector_size(YPX_VECTOR_BYTES)));

/* The same types with byte alignment, for unaligned loads and stores. */
typedef uint8_t ypx_vu8_u __attribute__((vector_size(YPX_VECTOR_BYTES), aligned(1)));
typedef int16_t ypx_vi16_u __attribute__((vector_size(YPX_VECTOR_BYTES), aligned(1)));
typedef uint16_t ypx_vu16_u __attribute__((vector_size(YPX_VECTOR_BYTES), aligned(1)));
typedef int32_t ypx_vi32_u __attribute__((vector_size(YPX_VECTOR_BYTES), aligned(1)));
typedef uint32_t ypx_vu32_u __attribute__((vector_size(YPX_VECTOR_BYTES), aligned(1)));
typedef float ypx_vf32_u __attribute__((vector_size(YPX_VECTOR_BYTES), aligned(1)));

/* A pair of vectors: the result of a widening operation. `lo` holds the
 * widened lanes 0..n/2-1 of the source, `hi` lanes n/2..n-1. */
struct ypx_vu16x2 { ypx_vu16 lo, hi; };
struct ypx_vi16x2 { ypx_vi16 lo, hi; };
struct ypx_vu32x2 { ypx_vu32 lo, hi; };
struct ypx_vi32x2 { ypx_vi32 lo, hi; };

#endif /* CORVANTA_HOST_YPX_TYPES_H */
