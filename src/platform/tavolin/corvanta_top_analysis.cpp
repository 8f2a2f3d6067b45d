// The analysis stage: the persist-size queries, open, process, the
// display-region query and close.
//
// Every stage call takes the busy flag first and gives it back on every
// return (corvanta_busy_guard). Beyond the plain step order, the calls
// check what the steps rely on before anything is changed:
//  - the open refuses an analysis mode other than stabilise-only (0) and
//    full analysis (1), a persist buffer that the mode does not allow or
//    that is shorter than the layout of the input frame, and input and
//    output frames of different widths or heights (the driver copies
//    planes only between equal sizes, and the motion maps are laid out
//    from the input while the header records the output), all with
//    CORVANTA_DSP_ERR and nothing else touched;
//  - an open while a stage is open first runs that stage's close
//    sequence; a process call needs an open analysis stage whose setup
//    succeeded (else CORVANTA_DSP_ERR_INVALID_CALL_ORDER, nothing
//    changed); the display-region query needs a stage of either kind
//    open; a close with nothing open releases nothing but answers the
//    empty region and writes its closed line, and one with a blend stage
//    open is refused;
//  - a full-analysis process call validates the persist buffer's layout
//    before it stages the frames or runs the pass, so a refused call
//    leaves the frame count, the region and the statistics as they were.
#include <cstring>

#include "corvanta_busy.h"
#include "corvanta_log.h"
#include "corvanta_stage.h"
#include "corvanta_tebrix.h"
#include "corvanta_top.h"
#include "corvanta_vote.h"
#include "frame_staging.h"
#include "geometry_utils.h"
#include "kelm.h"
#include "persist.h"
#include "tebrix_corvanta_params.h"

namespace {

using Plane = ArrayWrapper<unsigned char>;

// Bytes of the flag plane of a process call; the driver writes the first
// seven, in the order of corvanta_dsp_fallback_t.
constexpr int kFlagPlaneBytes = 10;

bool is_full_analysis(int mode) { return mode == CORVANTA_ALGO_FULL_ANALYSIS; }

// The persist buffer that an open in `mode` needs: none in stabilise-only
// mode; in full-analysis mode one of at least the layout's size for the
// input frame.
bool open_persist_fits(int mode, const unsigned char* persist, int persistLen,
                       const corvanta_dsp_frame_params_t& frame_in) {
    if (!is_full_analysis(mode)) return persist == nullptr && persistLen == 0;
    if (persist == nullptr || persistLen <= 0) return false;
    const unsigned int need = get_sizeof_persist(frame_in);  // 0: no layout
    return need != 0 && static_cast<unsigned int>(persistLen) >= need;
}

// The answer of a persist-size query for a mode that needs a persist
// buffer: its size, or 1 for a frame whose persist does not fit the
// header's fields (a size of 0 would read as "no persist needed").
int persist_size_answer(const corvanta_dsp_frame_params_t& frame_in, unsigned int* size) {
    const unsigned int need = get_sizeof_persist(frame_in);  // 0: no layout
    if (need == 0) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "persist size: frame has no persist layout\n");
        return CORVANTA_DSP_ERR;
    }
    *size = need;
    return CORVANTA_DSP_OK;
}

bool same_frame_size(const corvanta_dsp_frame_params_t& a, const corvanta_dsp_frame_params_t& b) {
    return a.resolution.width == b.resolution.width && a.resolution.height == b.resolution.height;
}

int flag_byte(const Plane& flags, int i) { return static_cast<int>(flags.at(i)); }

}  // namespace

extern "C" {

int corvanta_top_GetRequiredPersistSizeFromAnalysis(
    const corvanta_dsp_analysis_open_params_t* input_params, unsigned int* size) {
    if (input_params == nullptr || size == nullptr) return CORVANTA_DSP_ERR;
    *size = 0;
    if (input_params->analysis_mode != CORVANTA_ALGO_FULL_ANALYSIS) return CORVANTA_DSP_OK;
    return persist_size_answer(input_params->frame_params_in, size);
}

int corvanta_top_GetRequiredPersistSizeFromBlend(
    const corvanta_dsp_blend_open_params_t* input_params, unsigned int* size) {
    if (input_params == nullptr || size == nullptr) return CORVANTA_DSP_ERR;
    *size = 0;
    if (input_params->mask_mode != CORVANTA_ALGO_SEGMENT_MASK) return CORVANTA_DSP_OK;
    return persist_size_answer(input_params->frame_params_in, size);
}

int corvanta_top_AnalysisOpen(const corvanta_dsp_framebuffer_t* input,
                              const corvanta_dsp_analysis_open_params_t* input_params,
                              unsigned char* scratch, int scratchLen, unsigned char* persist,
                              int persistLen, corvanta_dsp_framebuffer_t* output) {
    corvanta_busy_guard busy;
    if (!busy.taken()) return CORVANTA_DSP_ERR_ATTEMPTED_EXTERNAL_MULTITHREADING;
    if (input == nullptr || input_params == nullptr || output == nullptr) return CORVANTA_DSP_ERR;
    const corvanta_dsp_analysis_open_params_t& r = *input_params;

    // Every check comes before anything changes.
    if (r.analysis_mode != CORVANTA_ALGO_STABILIZE_ONLY &&
        r.analysis_mode != CORVANTA_ALGO_FULL_ANALYSIS) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "AnalysisOpen: unsupported analysis mode %d\n",
                        r.analysis_mode);
        return CORVANTA_DSP_ERR;
    }
    const bool full = is_full_analysis(r.analysis_mode);
    if (!open_persist_fits(r.analysis_mode, persist, persistLen, r.frame_params_in)) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "AnalysisOpen: persist buffer does not fit mode %d\n",
                        r.analysis_mode);
        return CORVANTA_DSP_ERR;
    }
    if (!same_frame_size(r.frame_params_in, r.frame_params_out)) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR,
                        "AnalysisOpen: input %ux%u and output %ux%u frames differ\n",
                        r.frame_params_in.resolution.width, r.frame_params_in.resolution.height,
                        r.frame_params_out.resolution.width, r.frame_params_out.resolution.height);
        return CORVANTA_DSP_ERR;
    }

    // The tracking pyramid needs a frame that keeps pixels at its depth.
    const int levels_of = tebrix_stabilization_params().num_pyr_levels_OF;
    if (!crop_frame_keeps_pixels(r.frame_params_in.resolution.width,
                                 r.frame_params_in.resolution.height, levels_of)) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR,
                        "AnalysisOpen: frame %ux%u too small for %d tracking levels\n",
                        r.frame_params_in.resolution.width, r.frame_params_in.resolution.height,
                        levels_of);
        return CORVANTA_DSP_ERR;
    }

    // A stage left open is closed first, so none of it stays behind.
    corvanta_stage_close_open_stage();

    (void)corvanta_vote_analysis(&r);  // the open goes on whatever the vote gives

    if (full && initialize_persist(persist, persistLen, r.frame_params_in) != CORVANTA_DSP_OK)
        return CORVANTA_DSP_ERR;  // not reached: the buffer was checked above

    st_corvanta_cfg.frame_params_in = r.frame_params_in;
    st_corvanta_cfg.frame_params_out = r.frame_params_out;
    st_corvanta_cfg.analysis_mode = static_cast<uint8_t>(r.analysis_mode);

    const uint64_t t0 = kelm_get_core_pcycles();

    tebrix_corvanta_params* params = corvanta_stage_create_params(corvanta_stage_kind::analysis);
    if (params == nullptr) return CORVANTA_DSP_ERR_MEMORY;
    params->pass = 1;
    params->analysis_mode = r.analysis_mode;
    params->initial_display_active_region = corvanta_to_tbx_rect(r.initial_display_region);
    params->debug_options1 = r.debug_options1;
    params->debug_options2 = r.debug_options2;

    if (full) wrap_max_sads(persist, params);

    staged_frames frames;
    tbxRect region = {0, 0, 0, 0};
    const int set_up =
        corvanta_stage_setup_frames(frames, *input, *output, scratch, scratchLen, *params, region);
    if (set_up != CORVANTA_DSP_OK) return set_up;

    if (full) {
        set_persist_ransac_seed(persist, corvanta_tebrix_get_ransac_seed());
        set_persist_frame_params(persist, r.frame_params_out);
        set_persist_active_region(persist, corvanta_to_dsp_rect(region));
    }

    const int copied = frames.copy_out();
    if (copied != CORVANTA_DSP_OK) return copied;

    // Only a frame that reached the caller marks the analysis as done.
    if (full) set_called_analysis(persist);

    corvanta_stage_log_cycles("corvanta_AnalysisRegister", t0);
    return CORVANTA_DSP_OK;
}

int corvanta_top_AnalysisProcess(const corvanta_dsp_framebuffer_t* input,
                                 const corvanta_dsp_analysis_process_params_t* input_params,
                                 unsigned char* scratch, int scratchLen, unsigned char* persist,
                                 int persistLen, corvanta_dsp_analysis_process_info_t* info,
                                 corvanta_dsp_framebuffer_t* output) {
    (void)input_params;  // not read
    corvanta_busy_guard busy;
    if (!busy.taken()) return CORVANTA_DSP_ERR_ATTEMPTED_EXTERNAL_MULTITHREADING;
    if (!corvanta_stage_ready_for_process(corvanta_stage_kind::analysis, "AnalysisProcess"))
        return CORVANTA_DSP_ERR_INVALID_CALL_ORDER;
    if (input == nullptr || output == nullptr || info == nullptr) return CORVANTA_DSP_ERR;
    tebrix_corvanta_params& params = *p_corvanta_params;

    // The maps are viewed at the input frame's size, for which the open
    // laid the buffer out; a buffer that does not hold them is refused
    // before any frame is staged.
    const bool full = is_full_analysis(st_corvanta_cfg.analysis_mode);
    if (full && validate_persist_layout(persist, persistLen, st_corvanta_cfg.frame_params_in) !=
                    CORVANTA_DSP_OK) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR,
                        "AnalysisProcess: persist buffer does not hold the analysis\n");
        return CORVANTA_DSP_ERR;
    }

    // The driver writes seven flag bytes; the rest stays defined. The
    // plane borrows the call's stack, so a frame allocates nothing for it.
    unsigned char flag_bytes[kFlagPlaneBytes] = {};
    Plane flags(1, kFlagPlaneBytes, kFlagPlaneBytes, flag_bytes);
    const uint64_t t0 = kelm_get_core_pcycles();

    staged_frames frames;
    const int staged = frames.copy_in(*input, *output, scratch, scratchLen);
    if (staged != CORVANTA_DSP_OK) return staged;

    if (full) wrap_max_sads(persist, &params);

    tbxRect region = {0, 0, 0, 0};
    corvanta_stage_before_driver(corvanta_driver_step::main);
    corvanta_tebrix_main(frames.in, frames.in_chroma, params, frames.out, frames.out_chroma, region,
                         flags);

    const int copied = frames.copy_out();
    if (copied != CORVANTA_DSP_OK) return copied;

    corvanta_dsp_fallback_t& fb = info->fallback;
    fb.error = flag_byte(flags, 0);
    fb.large_motion = flag_byte(flags, 1);
    fb.poor_stabilization = flag_byte(flags, 2);
    fb.large_exposure_change = flag_byte(flags, 3);
    fb.poor_features = flag_byte(flags, 4);
    fb.no_motion_vectors = flag_byte(flags, 5);
    fb.initial_display_region_exceeded = flag_byte(flags, 6);

    corvanta_stage_log_cycles("corvanta_AnalysisProcessFrame", t0);

    info->active_display_region = corvanta_to_dsp_rect(region);

    if (full) {
        set_persist_active_region(persist, info->active_display_region);
        corvanta_tebrix_get_max_sad(params.max_sad, params.max_sad_lower);
    }
    return CORVANTA_DSP_OK;
}

int corvanta_top_GetDisplayRegion(corvanta_dsp_display_region_info_t* info) {
    corvanta_busy_guard busy;
    if (!busy.taken()) return CORVANTA_DSP_ERR_ATTEMPTED_EXTERNAL_MULTITHREADING;
    if (info == nullptr) return CORVANTA_DSP_ERR;
    if (corvanta_stage_open_kind() == corvanta_stage_kind::none)
        return CORVANTA_DSP_ERR_INVALID_CALL_ORDER;
    tbxRect region = {0, 0, 0, 0};
    corvanta_tebrix_get_display_region(region);
    info->display_region = corvanta_to_dsp_rect(region);
    return CORVANTA_DSP_OK;
}

int corvanta_top_AnalysisClose(corvanta_dsp_analysis_close_info_t* info) {
    corvanta_busy_guard busy;
    if (!busy.taken()) return CORVANTA_DSP_ERR_ATTEMPTED_EXTERNAL_MULTITHREADING;
    if (info == nullptr) return CORVANTA_DSP_ERR;
    switch (corvanta_stage_open_kind()) {
        case corvanta_stage_kind::none:
            // Nothing to release: the region of no state, and the closed
            // line as every close writes it.
            std::memset(&info->final_display_region, 0, sizeof(info->final_display_region));
            CORVANTA_LOG(CORVANTA_LOG_HIGH, "corvantaAnalysisClosed\n");
            return CORVANTA_DSP_OK;
        case corvanta_stage_kind::blend:
            return CORVANTA_DSP_ERR_INVALID_CALL_ORDER;
        case corvanta_stage_kind::analysis:
            break;
    }
    tbxRect region = {0, 0, 0, 0};
    corvanta_tebrix_get_display_region(region);
    info->final_display_region = corvanta_to_dsp_rect(region);
    corvanta_stage_release();
    CORVANTA_LOG(CORVANTA_LOG_HIGH, "corvantaAnalysisClosed\n");
    return CORVANTA_DSP_OK;
}

}  // extern "C"
