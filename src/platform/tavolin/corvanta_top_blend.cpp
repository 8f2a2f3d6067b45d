// The blend stage: open, process and close.
//
// Every call takes the busy flag first and gives it back on every return
// (corvanta_busy_guard). Beyond the plain step order, the calls check what
// the steps rely on before anything is changed:
//  - in segment-mask mode the open first refuses a missing persist buffer
//    or header (CORVANTA_DSP_ERR), then an input frame and a segmentation
//    mask of another size than the recorded one
//    (CORVANTA_DSP_ERR_FRAME_MISMATCH); only then does it refuse blend and
//    mask modes outside 0..1 (the configuration keeps only the low byte,
//    so 256 would run as 0), input and output frames of different widths
//    or heights, and luma widths and heights that are not positive
//    multiples of 8 (the three-level pyramid halves each side three
//    times), all with CORVANTA_DSP_ERR; and, in segment-mask mode, a
//    persist buffer that does not hold the layout recorded in its header
//    and a mask buffer that does not hold its plane (CORVANTA_DSP_ERR);
//  - an open while a stage is open first runs that stage's close
//    sequence; a process call needs an open blend stage whose setup
//    succeeded (else CORVANTA_DSP_ERR_INVALID_CALL_ORDER, nothing
//    changed); a close with nothing open releases nothing but writes its
//    closed line, and one with an analysis stage open is refused;
//  - a continuous-mask process call refuses a missing or short mask
//    (CORVANTA_DSP_ERR) and one of another size than the frame
//    (CORVANTA_DSP_ERR_FRAME_MISMATCH): the driver's setter ignores such a
//    mask, and the frame would be blended under the previous, already
//    translated one;
//  - a blend that fails leaves the current frame with black bars in the
//    output; the call copies it out and answers CORVANTA_DSP_ERR.
#include "corvanta_busy.h"
#include "corvanta_log.h"
#include "corvanta_stage.h"
#include "corvanta_tebrix.h"
#include "corvanta_top.h"
#include "corvanta_top_masks.h"
#include "corvanta_vote.h"
#include "frame_staging.h"
#include "kelm.h"
#include "persist.h"
#include "tebrix_corvanta_params.h"

namespace {

using Plane = ArrayWrapper<unsigned char>;

// Bytes of the flag plane of a process call; pass 2 writes none.
constexpr int kFlagPlaneBytes = 10;

// Each side of a blended frame is halved once per coarser pyramid level.
constexpr unsigned kBlendSideMultiple = 8;

bool is_mode(int mode) { return mode == 0 || mode == 1; }

bool blendable_side(unsigned side) { return side > 0 && side % kBlendSideMultiple == 0; }

// The open record's checks, before anything changes. The segment-mask
// checks that every caller meets come first, in their order (no persist
// buffer, then the input frame's height and width and the mask's height
// and width against the recorded frame), so the first of them that fails
// decides the answer; then the modes, the frame sizes and the rectangles;
// last, in segment-mask mode, the recorded layout and the mask buffer.
int check_open(const corvanta_dsp_blend_open_params_t& r, const unsigned char* persist,
               int persistLen) {
    const corvanta_dsp_frame_params_t& in = r.frame_params_in;
    const bool segment = r.mask_mode == CORVANTA_ALGO_SEGMENT_MASK;
    if (segment) {
        if (persist == nullptr || persistLen == 0) return CORVANTA_DSP_ERR;
        if (!persist_header_readable(persist, persistLen)) {
            CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "BlendOpen: persist buffer holds no header\n");
            return CORVANTA_DSP_ERR;
        }
        const corvanta_dsp_frame_params_t h = get_persist_frame_params(persist);
        if (in.resolution.height != h.resolution.height ||
            in.resolution.width != h.resolution.width ||
            r.seg_mask_params.resolution.height != h.resolution.height ||
            r.seg_mask_params.resolution.width != h.resolution.width)
            return CORVANTA_DSP_ERR_FRAME_MISMATCH;
    }

    if (!is_mode(r.blend_mode) || !is_mode(r.mask_mode)) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "BlendOpen: unsupported blend mode %d or mask mode %d\n",
                        r.blend_mode, r.mask_mode);
        return CORVANTA_DSP_ERR;
    }
    if (!same_mask_size(in, r.frame_params_out)) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR,
                        "BlendOpen: input %ux%u and output %ux%u frames differ\n",
                        in.resolution.width, in.resolution.height,
                        r.frame_params_out.resolution.width, r.frame_params_out.resolution.height);
        return CORVANTA_DSP_ERR;
    }
    if (!blendable_side(in.resolution.width) || !blendable_side(in.resolution.height)) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "BlendOpen: frame %ux%u is not a multiple of 8\n",
                        in.resolution.width, in.resolution.height);
        return CORVANTA_DSP_ERR;
    }
    if (r.roi_boxesLen < 0 || (r.roi_boxes == nullptr && r.roi_boxesLen > 0))
        return CORVANTA_DSP_ERR;
    if (!segment) return CORVANTA_DSP_OK;

    if (validate_persist_recorded_layout(persist, persistLen) != CORVANTA_DSP_OK) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "BlendOpen: persist buffer does not hold its layout\n");
        return CORVANTA_DSP_ERR;
    }
    if (!mask_buffer_fits(r.seg_mask_params, r.seg_mask, r.seg_maskLen)) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "BlendOpen: segmentation mask buffer is short\n");
        return CORVANTA_DSP_ERR;
    }
    return CORVANTA_DSP_OK;
}

// The mask of a continuous-mask process call: present and holding its
// plane (1 otherwise), of the frame's width and height (3 otherwise).
int check_frame_mask(const corvanta_dsp_blend_process_params_t& p) {
    if (p.ext_mask == nullptr) return CORVANTA_DSP_ERR;
    if (!same_mask_size(p.ext_mask_params, st_corvanta_cfg.frame_params_in))
        return CORVANTA_DSP_ERR_FRAME_MISMATCH;
    if (!mask_buffer_fits(p.ext_mask_params, p.ext_mask, p.ext_maskLen)) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "BlendProcess: mask buffer is short\n");
        return CORVANTA_DSP_ERR;
    }
    return CORVANTA_DSP_OK;
}

}  // namespace

extern "C" {

int corvanta_top_BlendOpen(const corvanta_dsp_framebuffer_t* input,
                           const corvanta_dsp_blend_open_params_t* input_params,
                           unsigned char* scratch, int scratchLen, unsigned char* persist,
                           int persistLen, corvanta_dsp_framebuffer_t* output) {
    corvanta_busy_guard busy;
    if (!busy.taken()) return CORVANTA_DSP_ERR_ATTEMPTED_EXTERNAL_MULTITHREADING;
    if (input == nullptr || input_params == nullptr || output == nullptr) return CORVANTA_DSP_ERR;
    const corvanta_dsp_blend_open_params_t& r = *input_params;

    // Every check comes before anything changes.
    const int checked = check_open(r, persist, persistLen);
    if (checked != CORVANTA_DSP_OK) return checked;
    const bool segment = r.mask_mode == CORVANTA_ALGO_SEGMENT_MASK;

    // A stage left open is closed first, so none of it stays behind.
    corvanta_stage_close_open_stage();

    (void)corvanta_vote_blend(&r);  // the open goes on whatever the vote gives

    st_corvanta_cfg.frame_params_in = r.frame_params_in;
    st_corvanta_cfg.frame_params_out = r.frame_params_out;
    st_corvanta_cfg.blend_mode = static_cast<uint8_t>(r.blend_mode);
    st_corvanta_cfg.mask_mode = static_cast<uint8_t>(r.mask_mode);
    st_corvanta_cfg.frame_params_mask = r.seg_mask_params;

    const uint64_t t0 = kelm_get_core_pcycles();

    tebrix_corvanta_params* params = corvanta_stage_create_params(corvanta_stage_kind::blend);
    if (params == nullptr) return CORVANTA_DSP_ERR_MEMORY;
    params->pass = 2;
    params->blend_mode = r.blend_mode;
    params->mask_mode = r.mask_mode;
    if (!to_tbx_rects(r.roi_boxes, r.roi_boxesLen, &params->roi_boxes))
        return CORVANTA_DSP_ERR_MEMORY;
    params->debug_options1 = r.debug_options1;
    params->debug_options2 = r.debug_options2;

    if (segment) {
        wrap_max_sads(persist, params);
        params->seg_mask = mask_view(st_corvanta_cfg.frame_params_mask, r.seg_mask);
        params->initial_display_active_region =
            corvanta_to_tbx_rect(get_persist_active_region(persist));
    } else {
        params->initial_display_active_region = corvanta_to_tbx_rect(r.initial_display_region);
    }

    staged_frames frames;
    tbxRect region = {0, 0, 0, 0};
    const int set_up =
        corvanta_stage_setup_frames(frames, *input, *output, scratch, scratchLen, *params, region);
    if (set_up != CORVANTA_DSP_OK) return set_up;

    if (segment) {
        corvanta_tebrix_set_max_sad(*params, params->max_sad, params->max_sad_lower);
        corvanta_tebrix_set_seg_mask(*params, params->seg_mask);
    }

    const int copied = frames.copy_out();
    if (copied != CORVANTA_DSP_OK) return copied;

    corvanta_stage_log_cycles("corvanta_BlendRegister", t0);
    return CORVANTA_DSP_OK;
}

int corvanta_top_BlendProcess(const corvanta_dsp_framebuffer_t* input,
                              const corvanta_dsp_blend_process_params_t* input_params,
                              unsigned char* scratch, int scratchLen, unsigned char* persist,
                              int persistLen, corvanta_dsp_blend_process_info_t* info,
                              corvanta_dsp_framebuffer_t* output) {
    (void)persist;  // not read
    (void)persistLen;
    corvanta_busy_guard busy;
    if (!busy.taken()) return CORVANTA_DSP_ERR_ATTEMPTED_EXTERNAL_MULTITHREADING;
    if (!corvanta_stage_ready_for_process(corvanta_stage_kind::blend, "BlendProcess"))
        return CORVANTA_DSP_ERR_INVALID_CALL_ORDER;
    if (input == nullptr || input_params == nullptr || output == nullptr || info == nullptr)
        return CORVANTA_DSP_ERR;
    const corvanta_dsp_blend_process_params_t& p = *input_params;
    const bool continuous = st_corvanta_cfg.mask_mode == CORVANTA_ALGO_CONTINUOUS_MASKS;
    if (continuous) {
        const int mask_ok = check_frame_mask(p);
        if (mask_ok != CORVANTA_DSP_OK) return mask_ok;
    }
    tebrix_corvanta_params& params = *p_corvanta_params;

    st_corvanta_cfg.frame_params_mask = p.ext_mask_params;

    // Pass 2 writes no flags; the plane borrows the call's stack.
    unsigned char flag_bytes[kFlagPlaneBytes] = {};
    Plane flags(1, kFlagPlaneBytes, kFlagPlaneBytes, flag_bytes);
    const uint64_t t0 = kelm_get_core_pcycles();

    staged_frames frames;
    const int staged = frames.copy_in(*input, *output, scratch, scratchLen);
    if (staged != CORVANTA_DSP_OK) return staged;

    if (continuous) {
        Plane mask = mask_view(st_corvanta_cfg.frame_params_mask, p.ext_mask);
        corvanta_tebrix_set_seg_mask(params, mask);
    }

    tbxRect region = {0, 0, 0, 0};
    corvanta_stage_before_driver(corvanta_driver_step::main);
    const int blended = corvanta_tebrix_main(frames.in, frames.in_chroma, params, frames.out,
                                             frames.out_chroma, region, flags);

    const int copied = frames.copy_out();
    if (copied != CORVANTA_DSP_OK) return copied;
    info->reserved = 0;
    if (blended != 0) {
        // The output holds the current frame with black bars.
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "BlendProcess: blend failed (%d)\n", blended);
        return CORVANTA_DSP_ERR;
    }

    corvanta_stage_log_cycles("corvanta_BlendProcessFrame", t0);
    return CORVANTA_DSP_OK;
}

int corvanta_top_BlendClose(corvanta_dsp_blend_close_info_t* info) {
    corvanta_busy_guard busy;
    if (!busy.taken()) return CORVANTA_DSP_ERR_ATTEMPTED_EXTERNAL_MULTITHREADING;
    if (info == nullptr) return CORVANTA_DSP_ERR;
    switch (corvanta_stage_open_kind()) {
        case corvanta_stage_kind::none:
            // Nothing to release; the closed line as every close writes it.
            CORVANTA_LOG(CORVANTA_LOG_HIGH, "corvantaBlendClosed\n");
            info->reserved = 0;
            return CORVANTA_DSP_OK;
        case corvanta_stage_kind::analysis:
            return CORVANTA_DSP_ERR_INVALID_CALL_ORDER;
        case corvanta_stage_kind::blend:
            break;
    }
    corvanta_stage_release();
    CORVANTA_LOG(CORVANTA_LOG_HIGH, "corvantaBlendClosed\n");
    info->reserved = 0;
    return CORVANTA_DSP_OK;
}

}  // extern "C"
