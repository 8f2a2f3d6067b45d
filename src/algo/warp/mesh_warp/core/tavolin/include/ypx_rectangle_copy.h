/*
 * Two-dimensional byte copy on the vector unit: `width` bytes of each of
 * `height` rows, each side with its own row pitch in bytes, writing exactly
 * the rectangle. The caller holds the vector unit in 128-byte mode.
 * Source reads stay inside the source rectangle's rows. Overlapping
 * rectangles are not handled specially. Width or height 0 or less: nothing.
 */
#ifndef CORVANTA_ALGO_WARP_YPX_RECTANGLE_COPY_H
#define CORVANTA_ALGO_WARP_YPX_RECTANGLE_COPY_H

#include <cstdint>

/* Any pitches: splits the rows into 2^s interleaved sets whose pitches
 * are multiples of 128 and copies each with ypx_rectangle_copy_V128. */
void ypx_rectangle_copy_general_V128(int width, int height, uint8_t* dst, int dst_pitch,
                                     const uint8_t* src, int src_pitch);

/* All destination rows at one offset within a 128-byte block, and all
 * source rows likewise (pitches multiples of 128, or a single row). */
void ypx_rectangle_copy_V128(int width, int height, uint8_t* dst, int dst_pitch,
                             const uint8_t* src, int src_pitch);

#endif /* CORVANTA_ALGO_WARP_YPX_RECTANGLE_COPY_H */
