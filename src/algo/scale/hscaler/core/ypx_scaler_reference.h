/*
 * The reference scaler: plain scalar code with the interface and option
 * bits of the vector scaler. For enlarging it defines the arithmetic the
 * vector road reproduces (with opts_COMPLIANT the bytes are equal); it also
 * shrinks either axis, with a tent filter horizontally (after a
 * power-of-two pre-shrink for ratios from 2.75) and a two-phase area
 * filter vertically. Writes exactly out_width bytes of each output row.
 */
#ifndef CORVANTA_ALGO_SCALE_HSCALER_CORE_YPX_SCALER_REFERENCE_H
#define CORVANTA_ALGO_SCALE_HSCALER_CORE_YPX_SCALER_REFERENCE_H

#include <cstddef>
#include <cstdint>

#include "ypx_scaler_common.h"

/* Scales a plane; scales as for the vector scaler ({horizontal, vertical
 * enlargement, offset}, 0 for automatic; may be null). Returns 0,
 * res_BADSCALEPARM (a larger width below 4, a null plane, a pitch shorter
 * than its row, interleaved rows shrunk by 2.75 or more) or an analysis
 * result, writing nothing then, or res_BADMEMBUF when a temporary plane
 * cannot be had. workbuf and workbuf_len are not used. */
int ypxScalerDirect_reference(int in_width, int in_height, const uint8_t* in_img, unsigned in_pitch,
                              int out_width, int out_height, uint8_t* out_img, unsigned out_pitch,
                              const float* scales, int options, void* workbuf, unsigned workbuf_len);

/* The one-dimensional zoom of one line of dims.outwid samples: with
 * USE_PITCHES successive samples are the pitches apart, else contiguous;
 * nudge is added to the start position (2^-32 sample). */
template <bool USE_PITCHES>
void zoom_reference_template(const ypx_scaler::scaler_dimensions& dims, unsigned opts, const uint8_t* inbuf,
                             ptrdiff_t in_pitch, uint8_t* outbuf, ptrdiff_t out_pitch, int64_t nudge);

namespace ypx_scaler {

void horizontalZoomReference_frame(const scaler_dimensions& dims, unsigned options, int rows, const uint8_t* in,
                                   unsigned in_pitch, uint8_t* out, int out_pitch);
void verticalZoomReference_frame(const scaler_dimensions& dims, unsigned options, int width, const uint8_t* in,
                                 unsigned in_pitch, uint8_t* out, int out_pitch);
void horizontalShrink_power2_Reference_frame(unsigned options, int log2, int inwid, int rows, const uint8_t* in,
                                             unsigned in_pitch, int outwid, uint8_t* out, int out_pitch);
void horizontalShrinkReference_frame(const scaler_dimensions& dims, unsigned options, int rows, const uint8_t* in,
                                     unsigned in_pitch, uint8_t* out, int out_pitch);
void verticalShrinkReference_frame(const scaler_dimensions& dims, unsigned options, int width, const uint8_t* in,
                                   unsigned in_pitch, uint8_t* out, int out_pitch);
/* One row with the caller's nudge; interleaved rows keep opts_CUBIC (cubic
 * per channel). */
void horizontalZoomReference_1row(const hscaler_dimensions& dims, unsigned options, const uint8_t* in, uint8_t* out,
                                  int nudge);

}  // namespace ypx_scaler

#endif /* CORVANTA_ALGO_SCALE_HSCALER_CORE_YPX_SCALER_REFERENCE_H */
