// Stage tracking, the parameter object, the motion-map views and the small
// helpers that both stages share.
#include "corvanta_stage.h"

#include <atomic>
#include <climits>
#include <new>

#include "corvanta_log.h"
#include "corvanta_tebrix.h"
#include "frame_staging.h"
#include "kelm.h"
#include "persist.h"
#include "tebrix_corvanta_params.h"

tebrix_corvanta_params* p_corvanta_params = nullptr;

namespace {

// The open stage. Both are changed only under the busy flag.
corvanta_stage_kind g_open_kind = corvanta_stage_kind::none;
bool g_setup_succeeded = false;

// The test seam's hook; read by every stage call, so atomic.
std::atomic<corvanta_stage_test::driver_hook_t> g_driver_hook{nullptr};

// The low 32 bits of `u` as a signed number, without an
// implementation-defined conversion.
int32_t low_bits_signed(uint32_t u) {
    return u <= static_cast<uint32_t>(INT32_MAX)
               ? static_cast<int32_t>(u)
               : static_cast<int32_t>(u - 0x80000000u) + INT32_MIN;
}

}  // namespace

corvanta_stage_kind corvanta_stage_open_kind() { return g_open_kind; }

bool corvanta_stage_ready(corvanta_stage_kind kind) {
    return kind != corvanta_stage_kind::none && g_open_kind == kind && g_setup_succeeded &&
           p_corvanta_params != nullptr;
}

bool corvanta_stage_ready_for_process(corvanta_stage_kind kind, const char* call) {
    if (corvanta_stage_ready(kind)) return true;
    CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "%s: no %s stage is ready\n", call,
                    kind == corvanta_stage_kind::blend ? "blend" : "analysis");
    return false;
}

tebrix_corvanta_params* corvanta_stage_create_params(corvanta_stage_kind kind) {
    tebrix_corvanta_params* params = new (std::nothrow) tebrix_corvanta_params();
    if (params == nullptr) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "stage open: no memory for the parameter object\n");
        return nullptr;
    }
    corvanta_tebrix_set_default_params(*params);
    p_corvanta_params = params;
    g_open_kind = kind;
    g_setup_succeeded = false;
    return params;
}

void corvanta_stage_setup_succeeded() {
    if (g_open_kind != corvanta_stage_kind::none) g_setup_succeeded = true;
}

void corvanta_stage_release() {
    // The driver's state (and its KRAM block) goes whatever the setup
    // built; with no state the driver's destroy does nothing.
    corvanta_tebrix_destroy();
    close_dma_engine(st_corvanta_cfg);
    // Deleting the object releases its planes (views on caller memory,
    // never freed here) and its rectangle vector.
    delete p_corvanta_params;
    p_corvanta_params = nullptr;
    g_open_kind = corvanta_stage_kind::none;
    g_setup_succeeded = false;
}

void corvanta_stage_close_open_stage() {
    const corvanta_stage_kind kind = g_open_kind;
    if (kind == corvanta_stage_kind::none) return;
    corvanta_stage_release();
    if (kind == corvanta_stage_kind::analysis)
        CORVANTA_LOG(CORVANTA_LOG_HIGH, "corvantaAnalysisClosed\n");
    else
        CORVANTA_LOG(CORVANTA_LOG_HIGH, "corvantaBlendClosed\n");
}

void wrap_max_sads(unsigned char* persist, tebrix_corvanta_params* params) {
    if (persist == nullptr || params == nullptr) return;
    // The layout was validated for this frame, so W, H and the map
    // stride fit an int.
    const int w = static_cast<int>(st_corvanta_cfg.frame_params_in.resolution.width);
    const int h = static_cast<int>(st_corvanta_cfg.frame_params_in.resolution.height);
    const int stride = ArrayWrapper<unsigned char>::get_default_stride(w);
    params->max_sad = ArrayWrapper<unsigned char>(h, w, stride, get_max_sad_buf(persist));
    params->max_sad_lower =
        ArrayWrapper<unsigned char>(h, w, stride, get_max_sad_lower_buf(persist));
}

int corvanta_stage_setup_frames(staged_frames& frames, const corvanta_dsp_framebuffer_t& input,
                                const corvanta_dsp_framebuffer_t& output, unsigned char* scratch,
                                int scratchLen, tebrix_corvanta_params& params, tbxRect& region) {
    const int staged = frames.copy_in(input, output, scratch, scratchLen);
    if (staged != CORVANTA_DSP_OK) return staged;
    corvanta_stage_before_driver(corvanta_driver_step::setup);
    const int setup = corvanta_tebrix_setup(frames.in, frames.in_chroma, params, frames.out,
                                            frames.out_chroma, region);
    if (setup != 0) return setup;
    corvanta_stage_setup_succeeded();
    return CORVANTA_DSP_OK;
}

tbxRect corvanta_to_tbx_rect(const corvanta_dsp_rect_t& r) {
    tbxRect t;
    t.x = low_bits_signed(r.x);
    t.y = low_bits_signed(r.y);
    t.width = r.width;
    t.height = r.height;
    return t;
}

corvanta_dsp_rect_t corvanta_to_dsp_rect(const tbxRect& r) {
    corvanta_dsp_rect_t d;
    d.x = static_cast<unsigned int>(r.x);
    d.y = static_cast<unsigned int>(r.y);
    d.width = r.width;
    d.height = r.height;
    return d;
}

int corvanta_cycles_for_log(uint64_t t0, uint64_t t1) {
    return low_bits_signed(static_cast<uint32_t>(t1 - t0));
}

void corvanta_stage_log_cycles(const char* call, uint64_t t0) {
    const uint64_t t1 = kelm_get_core_pcycles();
    CORVANTA_LOG(CORVANTA_LOG_HIGH, "%s: cycles=%d\n", call, corvanta_cycles_for_log(t0, t1));
}

namespace corvanta_stage_test {
void set_driver_hook(driver_hook_t hook) { g_driver_hook.store(hook); }
}  // namespace corvanta_stage_test

void corvanta_stage_before_driver(corvanta_driver_step step) {
    const corvanta_stage_test::driver_hook_t hook = g_driver_hook.load();
    if (hook != nullptr) hook(step);
}
