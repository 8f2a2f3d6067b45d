/*
 * The null-region fill: every byte of a plane outside a rectangle gets one
 * value. It paints the black bars around the display region (luma 0,
 * chroma 128) and clears the motion maps outside it (0).
 *
 * A frame is a luma plane and an interleaved chroma plane with half as
 * many rows and the same width in bytes, so the chroma rectangle keeps the
 * luma rectangle's x and width and halves its y and height
 * (get_active_region_chroma).
 *
 * Inside means x <= column < x + width and y <= row < y + height. Only
 * elements of the view (rows x columns) are written: the row padding past
 * the width never is. The rectangle is clipped to the plane first (in
 * 64-bit arithmetic), so a rectangle that reaches outside the plane fills
 * exactly what the reference form fills: every element of the plane
 * outside the rectangle. A rectangle of zero width or height, or one that
 * misses the plane, fills the whole plane; one that covers the plane
 * writes nothing. A plane with no data, no rows or columns, or a stride
 * below its columns is left alone.
 *
 * The vector forms run on the YPX unit: each run of a row is one masked
 * store at each end and aligned whole-vector stores in between, with no
 * read of the plane. The entry forms take the unit themselves (blocking,
 * 128-byte mode) for the whole fill, luma and chroma under one hold, and
 * give it back; their callers must not hold it. When the unit is refused
 * they do the same fill with plain stores, so the bytes are the same.
 */
#ifndef CORVANTA_ALGO_INSERT_NULL_REGION_H
#define CORVANTA_ALGO_INSERT_NULL_REGION_H

#include <cstdint>

#include "array_wrapper.h"
#include "tebrix.h"

/* Two-plane fill: luma outside active_region, chroma outside
 * get_active_region_chroma(active_region). Forwards to
 * insert_null_region_ypx. */
void insert_null_region(const ArrayWrapper<unsigned char>& frame,
                        const ArrayWrapper<unsigned char>& frame_chroma,
                        const tbxRect& active_region, uint8_t luma_fill_val,
                        uint8_t chroma_fill_val);

/* One-plane fill. Forwards to insert_null_region_luma_ypx. */
void insert_null_region_luma(const ArrayWrapper<unsigned char>& frame,
                             const tbxRect& active_region, uint8_t luma_fill_val);

/* The vector two-plane fill under one blocking hold of the unit (plain
 * stores when it is refused). */
void insert_null_region_ypx(const ArrayWrapper<unsigned char>& frame,
                            const ArrayWrapper<unsigned char>& frame_chroma,
                            const tbxRect& active_region, uint8_t luma_fill_val,
                            uint8_t chroma_fill_val);

/* The vector one-plane fill under one blocking hold of the unit (plain
 * stores when it is refused). */
void insert_null_region_luma_ypx(const ArrayWrapper<unsigned char>& frame,
                                 const tbxRect& active_region, uint8_t luma_fill_val);

/* The chroma rectangle of a luma rectangle: x and width unchanged, y
 * halved rounding towards minus infinity (a signed shift right by one),
 * height halved (an unsigned shift right by one). */
tbxRect get_active_region_chroma(const tbxRect& active_region_luma);

/* The vector fill of one plane of width x height bytes, `stride` bytes
 * apart, outside the region; runs under the caller's hold of the unit.
 * The region is clipped to the plane first; a negative width, height or
 * stride, a stride below the width or a null plane writes nothing. */
void insert_null_region_luma_ypx_imp(uint8_t* inp, int width, int height, int stride,
                                     int region_x, int region_y, int region_width,
                                     int region_height, uint8_t fill_value);

/* Fills bytes start_x .. start_x + width - 1 of the row at inp with the low
 * byte of fill_value: masked stores at both ends, aligned whole vectors
 * between. width 0 or less, or a negative start_x, writes nothing. Runs
 * under the caller's hold of the unit. */
void insert_null_in_line(uint8_t* inp, int start_x, int width, int fill_value);

/* Scalar reference of the one-plane fill: every element of the view
 * outside the rectangle gets the value, row by row. */
void insert_null_region_luma_ref(const ArrayWrapper<unsigned char>& frame,
                                 const tbxRect& active_region, uint8_t luma_fill_val);

/* Scalar reference of the two-plane fill: the luma reference with the
 * rectangle, then the chroma reference with get_active_region_chroma of
 * it. No vector unit. */
void insert_null_region_ref(const ArrayWrapper<unsigned char>& frame,
                            const ArrayWrapper<unsigned char>& frame_chroma,
                            const tbxRect& active_region, uint8_t luma_fill_val,
                            uint8_t chroma_fill_val);

#endif /* CORVANTA_ALGO_INSERT_NULL_REGION_H */
