/*
 * Stage tracking shared by the analysis and blend stages.
 *
 * One stage of either kind is open at a time, since the configuration, the
 * parameter object and the driver's state are process-wide. The tracking
 * records which kind is open and whether its driver setup succeeded, so
 * that calls out of order are answered instead of running on a state that
 * is not there:
 *
 *  - a stage is open from the moment its open created the parameter object
 *    (whatever the open's later steps return) until its close;
 *  - an open while a stage is open first runs that stage's close sequence
 *    (corvanta_stage_close_open_stage), so nothing of it is left behind:
 *    driver state, KRAM block, DMA engine, parameter object;
 *  - a process call needs a stage of its kind whose setup succeeded.
 *
 * Every function here runs under the busy flag (corvanta_busy.h).
 */
#ifndef CORVANTA_PLATFORM_TAVOLIN_CORVANTA_STAGE_H
#define CORVANTA_PLATFORM_TAVOLIN_CORVANTA_STAGE_H

#include <cstdint>

#include "corvanta.h"
#include "tebrix.h"

class tebrix_corvanta_params;

enum class corvanta_stage_kind : uint8_t { none, analysis, blend };

/* The parameter object of the open stage; null while none is open. */
extern tebrix_corvanta_params* p_corvanta_params;

/* The kind of the open stage (none when closed). */
corvanta_stage_kind corvanta_stage_open_kind();

/* True when a stage of `kind` is open and its driver setup succeeded. */
bool corvanta_stage_ready(corvanta_stage_kind kind);

/* corvanta_stage_ready for the process call `call` (as its log lines name
 * it); when not ready, logs "<call>: no <kind> stage is ready" first. */
bool corvanta_stage_ready_for_process(corvanta_stage_kind kind, const char* call);

/* Creates the parameter object of a new stage of `kind` (analysis or
 * blend): a new tebrix_corvanta_params with an empty rectangle vector and
 * empty planes, filled with the driver's defaults, stored in
 * p_corvanta_params. The stage is open from here on, its setup not yet
 * done. Call it only with no stage open. Null, with the stage still
 * closed, when the object cannot be allocated. */
tebrix_corvanta_params* corvanta_stage_create_params(corvanta_stage_kind kind);

/* Records that the open stage's driver setup succeeded. */
void corvanta_stage_setup_succeeded();

/* The release steps of a stage close: the driver's state and its KRAM
 * block, the DMA engine when it is open, the parameter object; the stage
 * is closed afterwards. Safe with nothing open. */
void corvanta_stage_release();

/* The close sequence of whatever stage is open, as its own close runs it
 * (release, then the stage's closed line); nothing when none is open. */
void corvanta_stage_close_open_stage();

/* Points max_sad and max_sad_lower of `params` at the two motion maps of
 * the persist buffer: borrowed views of H rows, W columns and stride W
 * rounded up to 128, W and H the input frame's of st_corvanta_cfg. The
 * persist layout must have been validated for that frame. */
void wrap_max_sads(unsigned char* persist, tebrix_corvanta_params* params);

struct staged_frames;

/* The frame and driver steps of a stage open: stages the call's frames
 * (frames.copy_in), runs the driver's setup on them into `region` (after
 * the test seam's setup step) and records its success. 0, or the first
 * non-zero result of the two. */
int corvanta_stage_setup_frames(staged_frames& frames, const corvanta_dsp_framebuffer_t& input,
                                const corvanta_dsp_framebuffer_t& output, unsigned char* scratch,
                                int scratchLen, tebrix_corvanta_params& params, tbxRect& region);

/* The remote rectangle and the driver's rectangle exchange their four
 * 32-bit words unchanged (x and y unsigned on one side, signed on the
 * other). */
tbxRect corvanta_to_tbx_rect(const corvanta_dsp_rect_t& r);
corvanta_dsp_rect_t corvanta_to_dsp_rect(const tbxRect& r);

/* A cycle count as the stage lines log it: the low 32 bits of t1 - t0 as
 * a signed number, as "%d" shows them. */
int corvanta_cycles_for_log(uint64_t t0, uint64_t t1);

/* The cycle line of a stage call: "<call>: cycles=%d" at the high level,
 * the cycles from t0 (kelm_get_core_pcycles) to now. */
void corvanta_stage_log_cycles(const char* call, uint64_t t0);

/* ---- test seam ----
 * The stage calls report each driver step they are about to run; a test
 * may install a hook that runs there, on the calling thread, with the
 * busy flag held (to hold a call inside the driver path, for instance).
 * No hook is installed outside tests. */
enum class corvanta_driver_step : uint8_t { setup, main };

namespace corvanta_stage_test {
using driver_hook_t = void (*)(corvanta_driver_step step);
/* Installs `hook` (null removes it). */
void set_driver_hook(driver_hook_t hook);
}  // namespace corvanta_stage_test

/* Runs the installed hook, if any. */
void corvanta_stage_before_driver(corvanta_driver_step step);

#endif /* CORVANTA_PLATFORM_TAVOLIN_CORVANTA_STAGE_H */
