/*
 * Mask planes of the blob queries and the blend stage.
 *
 * A mask is 8-bit, described by a corvanta_dsp_frame_params_t: `height`
 * rows of `width` bytes, `stride` bytes apart (`format` and
 * `num_scanlines` are not read). A caller's buffer holds one when it is
 * there, its stride is at least the width and it has stride x height
 * bytes; the views below are made only over buffers that were checked so.
 */
#ifndef CORVANTA_PLATFORM_TAVOLIN_CORVANTA_TOP_MASKS_H
#define CORVANTA_PLATFORM_TAVOLIN_CORVANTA_TOP_MASKS_H

#include <climits>
#include <cstdint>
#include <new>
#include <vector>

#include "array_wrapper.h"
#include "corvanta.h"
#include "corvanta_stage.h"
#include "tebrix.h"

/* True when `len` bytes at `buffer` hold the mask `params` describes:
 * non-null, stride >= width, stride x height <= len, and the width,
 * height and stride fit an int. */
inline bool mask_buffer_fits(const corvanta_dsp_frame_params_t& params,
                             const unsigned char* buffer, int len) {
    const uint64_t w = params.resolution.width, h = params.resolution.height;
    const uint64_t stride = params.stride;
    if (buffer == nullptr || len < 0) return false;
    if (w > INT_MAX || h > INT_MAX || stride > INT_MAX || stride < w) return false;
    return stride * h <= static_cast<uint64_t>(len);
}

/* True when both describe the same width and height. */
inline bool same_mask_size(const corvanta_dsp_frame_params_t& a,
                           const corvanta_dsp_frame_params_t& b) {
    return a.resolution.width == b.resolution.width && a.resolution.height == b.resolution.height;
}

/* A borrowed view of a checked mask buffer (mask_buffer_fits). */
inline ArrayWrapper<unsigned char> mask_view(const corvanta_dsp_frame_params_t& params,
                                             unsigned char* buffer) {
    return ArrayWrapper<unsigned char>(static_cast<int>(params.resolution.height),
                                       static_cast<int>(params.resolution.width),
                                       static_cast<int>(params.stride), buffer);
}

/* The caller's `count` rectangles (count >= 0, `rects` non-null when
 * count > 0) into *boxes, replacing what it held, in the caller's order,
 * each word unchanged. False, with *boxes empty, when the vector cannot be
 * had. */
inline bool to_tbx_rects(const corvanta_dsp_rect_t* rects, int count, std::vector<tbxRect>* boxes) {
    boxes->clear();
    try {
        boxes->reserve(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int i = 0; i < count; ++i) boxes->push_back(corvanta_to_tbx_rect(rects[i]));
    return true;
}

/* ---- test seam ----
 * The selected blob query reports the rectangles it hands the driver,
 * just before the driver call, to a hook that a test may install (null
 * removes it); it runs on the calling thread with the busy flag held. No
 * hook is installed outside tests. */
namespace corvanta_stage_test {
using selection_hook_t = void (*)(const std::vector<tbxRect>& roi_boxes);
void set_selection_hook(selection_hook_t hook);
}  // namespace corvanta_stage_test

#endif /* CORVANTA_PLATFORM_TAVOLIN_CORVANTA_TOP_MASKS_H */
