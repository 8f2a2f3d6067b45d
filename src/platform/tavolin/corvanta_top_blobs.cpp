// The blob queries: the blobs of the caller's segmentation mask, and the
// blobs among them that meet the caller's rectangles.
//
// Both work from the caller's masks and the persist buffer, need no open
// stage and take the busy flag (corvanta_busy_guard). Before anything is
// touched they check, in this order: a readable header (else
// CORVANTA_DSP_ERR); the query's mark (else
// CORVANTA_DSP_ERR_INVALID_CALL_ORDER); the recorded width and height for
// every mask, the input mask's first (else
// CORVANTA_DSP_ERR_FRAME_MISMATCH); the layout recorded for the header's
// frame and every mask buffer holding its plane (else CORVANTA_DSP_ERR),
// so the maps are never viewed beyond the buffer; the selected query's
// rectangle count and pointer last (else CORVANTA_DSP_ERR). A failed
// labelling or selection answers CORVANTA_DSP_ERR and sets no mark.
#include <atomic>
#include <vector>

#include "corvanta_busy.h"
#include "corvanta_log.h"
#include "corvanta_stage.h"
#include "corvanta_tebrix.h"
#include "corvanta_top.h"
#include "corvanta_top_masks.h"
#include "frame_staging.h"
#include "kelm.h"
#include "persist.h"

namespace {

using Plane = ArrayWrapper<unsigned char>;

std::atomic<corvanta_stage_test::selection_hook_t> g_selection_hook{nullptr};

// True when the caller's mask `buffer` holds the plane its description
// `params` gives; logs the refusal otherwise.
bool mask_holds_plane(const corvanta_dsp_frame_params_t& params,
                      const corvanta_dsp_framebuffer_t& buffer) {
    if (mask_buffer_fits(params, buffer.buffer, buffer.bufferLen)) return true;
    CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "blob query: a mask buffer does not hold its plane\n");
    return false;
}

// The planes of one blob query: the caller's input mask and output plane,
// the motion maps at the recorded size (stride the width rounded up to
// 128) and the metadata area as one row on the persist buffer, and the
// aligned forms of the first four (a plane on a multiple of 128 with such
// a stride is shared, any other cloned).
struct QueryPlanes {
    Plane in, out, max_sad, max_sad_lower, metadata;
    Plane a_in, a_max_sad, a_max_sad_lower, a_out;
};

// Checks a query's persist buffer (mark `marked`) and its two masks, then
// makes its planes; CORVANTA_DSP_ERR_MEMORY when a clone could not be had.
// Nothing is written before it returns CORVANTA_DSP_OK.
int prepare_query(unsigned char* persist, int persistLen, bool (*marked)(const unsigned char*),
                  const corvanta_dsp_frame_params_t& in_params,
                  const corvanta_dsp_framebuffer_t& in_buffer,
                  const corvanta_dsp_frame_params_t& out_params,
                  const corvanta_dsp_framebuffer_t& out_buffer, QueryPlanes* q) {
    // The mark, then the sizes against the recorded frame: the first of
    // these that fails decides the answer. The layout and the mask buffers
    // are checked after them.
    if (!persist_header_readable(persist, persistLen)) return CORVANTA_DSP_ERR;
    if (!marked(persist)) return CORVANTA_DSP_ERR_INVALID_CALL_ORDER;
    const corvanta_dsp_frame_params_t recorded = get_persist_frame_params(persist);
    if (!same_mask_size(in_params, recorded) || !same_mask_size(out_params, recorded))
        return CORVANTA_DSP_ERR_FRAME_MISMATCH;
    if (validate_persist_recorded_layout(persist, persistLen) != CORVANTA_DSP_OK) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "blob query: persist buffer does not hold its layout\n");
        return CORVANTA_DSP_ERR;
    }
    if (!mask_holds_plane(in_params, in_buffer) || !mask_holds_plane(out_params, out_buffer))
        return CORVANTA_DSP_ERR;

    q->in = mask_view(in_params, in_buffer.buffer);
    q->out = mask_view(out_params, out_buffer.buffer);
    // The layout was validated for this frame, so every size fits an int.
    const int w = static_cast<int>(recorded.resolution.width);
    const int h = static_cast<int>(recorded.resolution.height);
    const int stride = Plane::get_default_stride(w);
    q->max_sad = Plane(h, w, stride, get_max_sad_buf(persist));
    q->max_sad_lower = Plane(h, w, stride, get_max_sad_lower_buf(persist));
    const int m = get_persist_header(persist).conn_comp_seg_buf_size;
    q->metadata = Plane(1, m, m, get_conn_comp_seg_buf(persist));

    q->a_in = get_aligned_array_wrapper(q->in);
    q->a_max_sad = get_aligned_array_wrapper(q->max_sad);
    q->a_max_sad_lower = get_aligned_array_wrapper(q->max_sad_lower);
    q->a_out = get_aligned_array_wrapper(q->out);
    if (q->a_in.array() == nullptr || q->a_max_sad.array() == nullptr ||
        q->a_max_sad_lower.array() == nullptr || q->a_out.array() == nullptr)
        return CORVANTA_DSP_ERR_MEMORY;
    return CORVANTA_DSP_OK;
}

// The aligned output back into the caller's plane (nothing to do when it
// is the caller's plane itself).
void copy_back(const QueryPlanes& q) {
    if (q.a_out.array() != q.out.array()) q.a_out.copy_bytes_to(q.out, true, true);
}

}  // namespace

namespace corvanta_stage_test {
void set_selection_hook(selection_hook_t hook) { g_selection_hook.store(hook); }
}  // namespace corvanta_stage_test

extern "C" {

int corvanta_top_GetSegBlobs(const corvanta_dsp_framebuffer_t* seg_mask,
                             const corvanta_dsp_frame_params_t* seg_mask_params,
                             const corvanta_dsp_frame_params_t* seg_blobs_params,
                             unsigned char* persist, int persistLen,
                             corvanta_dsp_framebuffer_t* seg_blobs) {
    corvanta_busy_guard busy;
    if (!busy.taken()) return CORVANTA_DSP_ERR_ATTEMPTED_EXTERNAL_MULTITHREADING;
    if (seg_mask == nullptr || seg_mask_params == nullptr || seg_blobs_params == nullptr ||
        seg_blobs == nullptr)
        return CORVANTA_DSP_ERR;

    QueryPlanes q;
    const int prepared = prepare_query(persist, persistLen, called_analysis, *seg_mask_params,
                                       *seg_mask, *seg_blobs_params, *seg_blobs, &q);
    if (prepared != CORVANTA_DSP_OK) return prepared;

    const uint64_t t0 = kelm_get_core_pcycles();
    const int labelled =
        corvanta_tebrix_get_seg_blobs(q.a_in, q.a_max_sad, q.a_max_sad_lower, q.metadata, q.a_out);
    if (labelled != 0) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "GetSegBlobs: labelling failed (%d)\n", labelled);
        return CORVANTA_DSP_ERR;
    }
    copy_back(q);
    set_called_get_seg_blobs(persist);

    corvanta_stage_log_cycles("corvanta_GetSegBlobs", t0);
    return CORVANTA_DSP_OK;
}

int corvanta_top_GetSelectedSegBlobs(const corvanta_dsp_framebuffer_t* seg_blobs,
                                     const corvanta_dsp_frame_params_t* seg_blobs_params,
                                     const corvanta_dsp_frame_params_t* selected_seg_blobs_params,
                                     const corvanta_dsp_rect_t* rois, int roisLen,
                                     unsigned char* persist, int persistLen,
                                     corvanta_dsp_framebuffer_t* selected_seg_blobs) {
    corvanta_busy_guard busy;
    if (!busy.taken()) return CORVANTA_DSP_ERR_ATTEMPTED_EXTERNAL_MULTITHREADING;
    if (seg_blobs == nullptr || seg_blobs_params == nullptr ||
        selected_seg_blobs_params == nullptr || selected_seg_blobs == nullptr)
        return CORVANTA_DSP_ERR;

    QueryPlanes q;
    const int prepared =
        prepare_query(persist, persistLen, called_get_seg_blobs, *seg_blobs_params, *seg_blobs,
                      *selected_seg_blobs_params, *selected_seg_blobs, &q);
    if (prepared != CORVANTA_DSP_OK) return prepared;
    // The rectangles after the mark and the sizes, which answer first.
    if (roisLen < 0 || (rois == nullptr && roisLen > 0)) return CORVANTA_DSP_ERR;

    std::vector<tbxRect> boxes;
    if (!to_tbx_rects(rois, roisLen, &boxes)) return CORVANTA_DSP_ERR_MEMORY;

    const uint64_t t0 = kelm_get_core_pcycles();
    const corvanta_stage_test::selection_hook_t hook = g_selection_hook.load();
    if (hook != nullptr) hook(boxes);
    const int chosen =
        corvanta_tebrix_get_selected_seg_blobs(q.a_in, q.metadata, q.a_max_sad, q.a_max_sad_lower,
                                               boxes, q.a_out);
    if (chosen != 0) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "GetSelectedSegBlobs: selection failed (%d)\n", chosen);
        return CORVANTA_DSP_ERR;
    }
    copy_back(q);

    corvanta_stage_log_cycles("corvanta_SelectedGetSegBlobs", t0);
    return CORVANTA_DSP_OK;
}

}  // extern "C"
