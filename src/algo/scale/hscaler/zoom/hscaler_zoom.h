/*
 * The enlarging scaler for frames of a luma plane and an interleaved UV
 * plane held in ArrayWrapper planes: each plane is enlarged to the size of
 * its destination, bicubic or bilinear chosen per plane, edges replicated,
 * output centred on the input. Planes that are not 128-byte aligned are
 * staged through aligned temporaries; bicubic chroma is split into U and V
 * planes, scaled and interleaved again.
 *
 * Results: 0; 1 for sizes that fail the checks (shrinking on an axis,
 * enlarging beyond 64, a size outside [4, 65535], an interpolation byte
 * above 1, an odd interleaved width), the destination untouched; or the
 * scaler core's negative hscaler_result, res_INTERNAL_ERR also when the
 * vector unit is refused.
 */
#ifndef CORVANTA_ALGO_SCALE_HSCALER_ZOOM_HSCALER_ZOOM_H
#define CORVANTA_ALGO_SCALE_HSCALER_ZOOM_HSCALER_ZOOM_H

#include <cstdint>

#include "array_wrapper.h"

enum hscaler_zoom_scale_opts_t : uint8_t {
    HSCALE_ZOOM_BICUBIC = 0,
    HSCALE_ZOOM_BILINEAR = 1,
    HSCALE_ZOOM_NUM_SCALE_OPTIONS = 2,
};

/* The caller's choice for one plane. */
struct hscaler_zoom_opts_t {
    hscaler_zoom_scale_opts_t intp_type;
};

/* Luma into dst, the interleaved chroma plane into dst_chroma. */
int hscaler_zoom(const ArrayWrapper<unsigned char>& src, const ArrayWrapper<unsigned char>& src_chroma,
                 const ArrayWrapper<unsigned char>& dst, const ArrayWrapper<unsigned char>& dst_chroma,
                 hscaler_zoom_opts_t luma_opts, hscaler_zoom_opts_t chroma_opts);
/* The same through the scalar reference scaler. */
int hscaler_zoom_ref(const ArrayWrapper<unsigned char>& src, const ArrayWrapper<unsigned char>& src_chroma,
                     const ArrayWrapper<unsigned char>& dst, const ArrayWrapper<unsigned char>& dst_chroma,
                     hscaler_zoom_opts_t luma_opts, hscaler_zoom_opts_t chroma_opts);
/* One plane of samples. */
int hscaler_zoom_luma(const ArrayWrapper<unsigned char>& src, const ArrayWrapper<unsigned char>& dst,
                      hscaler_zoom_opts_t luma_opts);
int hscaler_zoom_luma_ref(const ArrayWrapper<unsigned char>& src, const ArrayWrapper<unsigned char>& dst,
                          hscaler_zoom_opts_t luma_opts);

/* The largest enlargement per axis: 64. */
int hscale_zoom_max_zoom_x();
int hscale_zoom_max_zoom_y();

#endif /* CORVANTA_ALGO_SCALE_HSCALER_ZOOM_HSCALER_ZOOM_H */
