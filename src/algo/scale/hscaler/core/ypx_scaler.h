/*
 * The vector scaler: enlarges one 8-bit plane, each axis by its own ratio,
 * bilinear or cubic, by compiling the horizontal resampling into a
 * descriptor and running it on the input rows inside a vertical pass.
 */
#ifndef CORVANTA_ALGO_SCALE_HSCALER_CORE_YPX_SCALER_H
#define CORVANTA_ALGO_SCALE_HSCALER_CORE_YPX_SCALER_H

#include <cstdint>

#include "hscaler_build.h"
#include "ypx_scaler_common.h"

/* Scales a plane (enlarging only); a hscaler_result. scales: null or
 * {horizontal enlargement, vertical enlargement, offset}, an enlargement of
 * 0 for the automatic ratio; the offset (input position of output sample 0,
 * at most 12 pixels from the edge vertically) serves each axis with a given
 * enlargement unless opts_CENTER is set. Planes and pitches are 128-byte
 * aligned, pitches at least the row width; the input is read up to its
 * width only. workbuf may be null or too small: the work memory is then
 * allocated for the call. The caller holds the vector unit. */
int ypxScalerDirect(int in_width, int in_height, const uint8_t* in_img, unsigned in_pitch, int out_width,
                    int out_height, uint8_t* out_img, unsigned out_pitch, const float* scales, int options,
                    void* workbuf, unsigned workbuf_len);

namespace ypx_scaler {

/* The vertical passes: the whole plane of cdesc_hscaler.inwid x vdims.inwid
 * to dims.outwid x vdims.outwid, through a ring of 4 (bilinear) or 6
 * (cubic) enlarged rows of mem_outwid bytes in workbuf (128-byte aligned);
 * res_OK or res_BADMEMBUF, nothing written then. */
int do_hvzoom_bilinear(const HScalerDesc& cdesc_hscaler, const scaler_dimensions& vdims, int options,
                       const uint8_t* input_img, unsigned input_img_pitch, uint8_t* output_img,
                       unsigned output_img_pitch, uint8_t* workbuf, unsigned workbuf_len);
int do_hvzoom_cubic(const HScalerDesc& cdesc_hscaler, const scaler_dimensions& vdims, int options,
                    const uint8_t* input_img, unsigned input_img_pitch, uint8_t* output_img,
                    unsigned output_img_pitch, uint8_t* workbuf, unsigned workbuf_len);

}  // namespace ypx_scaler

#endif /* CORVANTA_ALGO_SCALE_HSCALER_CORE_YPX_SCALER_H */
