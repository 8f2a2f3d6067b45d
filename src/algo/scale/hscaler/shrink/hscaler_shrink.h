/*
 * The reducing front end for frames of a luma plane and an interleaved UV
 * plane held in ArrayWrapper planes: each plane is reduced to the size of
 * its destination by the vision library's resampler (bilinear, or nearest
 * neighbour), edges replicated; unaligned planes are staged, the chroma
 * plane is split into U and V planes, reduced and interleaved again.
 *
 * Results: 0; 1 for sizes that fail the checks (enlarging on an axis,
 * reducing beyond 16, a size outside [4, 65535], an odd interleaved
 * width), nothing written; res_BADMEMBUF for a temporary plane that could
 * not be had, res_INTERNAL_ERR for a refused vector unit or a failed
 * resampling.
 */
#ifndef CORVANTA_ALGO_SCALE_HSCALER_SHRINK_HSCALER_SHRINK_H
#define CORVANTA_ALGO_SCALE_HSCALER_SHRINK_HSCALER_SHRINK_H

#include <cstdint>

#include "array_wrapper.h"

enum hscaler_shrink_scale_opts_t : uint8_t {
    HSCALE_SHRINK_BICUBIC = 0,  // resampled bilinearly
    HSCALE_SHRINK_BILINEAR = 1,
    HSCALE_SHRINK_NEAREST_NEIGHBOUR = 2,  // and any larger value
};

struct hscaler_shrink_opts_t {
    hscaler_shrink_scale_opts_t intp_type;
};

int hscaler_shrink_luma(const ArrayWrapper<unsigned char>& src, const ArrayWrapper<unsigned char>& dst,
                        hscaler_shrink_opts_t opts);
/* Every plane is checked (the half planes of the chroma included) before
 * any is written; the first failure is returned. */
int hscaler_shrink(const ArrayWrapper<unsigned char>& src, const ArrayWrapper<unsigned char>& src_chroma,
                   const ArrayWrapper<unsigned char>& dst, const ArrayWrapper<unsigned char>& dst_chroma,
                   hscaler_shrink_opts_t luma_opts, hscaler_shrink_opts_t chroma_opts);

/* The largest reduction per axis: 16. */
int hscale_shrink_max_shrink_x();
int hscale_shrink_max_shrink_y();

#endif /* CORVANTA_ALGO_SCALE_HSCALER_SHRINK_HSCALER_SHRINK_H */
