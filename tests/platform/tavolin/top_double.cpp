// The recording test double of the stage control.
#include "top_double.h"

#include <cstring>

#include "corvanta_top.h"

namespace {

// Stands in for the stage control by recording the arguments of a call and answering from preset
// values. A test clears the state with top_double_reset(), sets result and output values through
// top_double_state(), makes its call and reads the same struct back. The entry points first note
// their method number, then copy the argument records, buffer heads and rectangles, then fill the
// non-null output records. A field that a method does not take keeps what an earlier call left
// there, so check method before reading the rest. The state is one plain static without locking.
top_double_state_t g_state;

// Snapshots the start of a buffer into a fixed 64-byte field. Clearing first keeps bytes of an
// earlier, longer buffer from showing: with len 10 the field holds 10 bytes and 54 zeros, with len
// 100 the first 64 bytes.
void head(unsigned char* dst, const unsigned char* src, int len) {
    std::memset(dst, 0, TOP_DOUBLE_HEAD);
    // Has to come before the cast below, where a negative len would turn into a huge size_t.
    if (src == nullptr || len <= 0) return;
    std::memcpy(dst, src, len < TOP_DOUBLE_HEAD ? static_cast<size_t>(len) : TOP_DOUBLE_HEAD);
}

void seen(int method) {
    ++g_state.calls;
    g_state.method = method;
}

// Keeps the raw pointers as well as copies of the first bytes. The pointers serve for identity
// checks; the copies stay readable after the caller has changed or released its memory.
void seen_buffers(unsigned char* scratch, int scratchLen, unsigned char* persist, int persistLen) {
    g_state.scratch = scratch;
    g_state.scratchLen = scratchLen;
    g_state.persist = persist;
    g_state.persistLen = persistLen;
    head(g_state.scratch_head, scratch, scratchLen);
    head(g_state.persist_head, persist, persistLen);
}

// Stores at most 8 rectangles and zeroes the remaining slots. A sequence of 3 gives rects_head_len
// 3, one of 12 gives 8; the full count stays in roisLen or in the copied blend record.
void seen_rects(const corvanta_dsp_rect_t* rects, int len) {
    std::memset(g_state.rects_head, 0, sizeof(g_state.rects_head));
    g_state.rects_head_len = 0;
    if (rects == nullptr || len <= 0) return;
    g_state.rects_head_len = len < TOP_DOUBLE_RECTS ? len : TOP_DOUBLE_RECTS;
    std::memcpy(g_state.rects_head, rects,
                static_cast<size_t>(g_state.rects_head_len) * sizeof(corvanta_dsp_rect_t));
}

// Turns a null record pointer into {nullptr, -1}, so a test can tell it from a record that was
// passed with a null buffer and length 0.
corvanta_dsp_framebuffer_t fb_of(const corvanta_dsp_framebuffer_t* fb) {
    return fb != nullptr ? *fb : corvanta_dsp_framebuffer_t{nullptr, -1};
}

}  // namespace

extern "C" {

// Hands out the live struct, not a copy. g_state has internal linkage, so each image that links
// this code has a state of its own.
top_double_state_t* top_double_state(void) { return &g_state; }

// Wipes the configuration together with the recording, so a test must set its result and output
// values after this call.
void top_double_reset(void) {
    std::memset(&g_state, 0, sizeof(g_state));
    // Must follow the memset, which leaves 0 here, a value that would read as a method number.
    g_state.method = -1;
}

// The params pointer must not be null, because the record is copied without a check. The output
// pointer may be null: that is noted in outputs_given and the write is skipped.
int corvanta_top_GetRequiredAnalysisScratchSize(const corvanta_dsp_analysis_open_params_t* p,
                                                unsigned int* size) {
    seen(2);
    g_state.analysis_open = *p;
    g_state.outputs_given = size != nullptr;
    if (size != nullptr) *size = g_state.size;
    return g_state.result;
}

int corvanta_top_GetRequiredBlendScratchSize(const corvanta_dsp_blend_open_params_t* p,
                                             unsigned int* size) {
    seen(3);
    g_state.blend_open = *p;
    // The record copy above is shallow, so its roi_boxes still points at the caller's memory. The
    // rectangles are therefore read now, while the call is in progress.
    seen_rects(p->roi_boxes, p->roi_boxesLen);
    g_state.outputs_given = size != nullptr;
    if (size != nullptr) *size = g_state.size;
    return g_state.result;
}

// Records into the same fields as method 2 and answers from the same size value; the method number
// alone tells the two apart.
int corvanta_top_GetRequiredPersistSizeFromAnalysis(const corvanta_dsp_analysis_open_params_t* p,
                                                    unsigned int* size) {
    seen(4);
    g_state.analysis_open = *p;
    g_state.outputs_given = size != nullptr;
    if (size != nullptr) *size = g_state.size;
    return g_state.result;
}

int corvanta_top_GetRequiredPersistSizeFromBlend(const corvanta_dsp_blend_open_params_t* p,
                                                 unsigned int* size) {
    seen(5);
    g_state.blend_open = *p;
    seen_rects(p->roi_boxes, p->roi_boxesLen);
    g_state.outputs_given = size != nullptr;
    if (size != nullptr) *size = g_state.size;
    return g_state.result;
}

int corvanta_top_AnalysisOpen(const corvanta_dsp_framebuffer_t* input,
                              const corvanta_dsp_analysis_open_params_t* p, unsigned char* scratch,
                              int scratchLen, unsigned char* persist, int persistLen,
                              corvanta_dsp_framebuffer_t* output) {
    seen(6);
    g_state.in_fb = fb_of(input);
    g_state.analysis_open = *p;
    seen_buffers(scratch, scratchLen, persist, persistLen);
    // Captures the output record as it was on entry. Nothing is written to it or to the buffer it
    // describes.
    g_state.out_fb = fb_of(output);
    g_state.outputs_given = output != nullptr;
    return g_state.result;
}

int corvanta_top_AnalysisProcess(const corvanta_dsp_framebuffer_t* input,
                                 const corvanta_dsp_analysis_process_params_t* p,
                                 unsigned char* scratch, int scratchLen, unsigned char* persist,
                                 int persistLen, corvanta_dsp_analysis_process_info_t* info,
                                 corvanta_dsp_framebuffer_t* output) {
    seen(7);
    g_state.in_fb = fb_of(input);
    g_state.analysis_process = *p;
    seen_buffers(scratch, scratchLen, persist, persistLen);
    g_state.out_fb = fb_of(output);
    // Becomes 1 when both pointers are given, yet info is still filled when output alone is null.
    g_state.outputs_given = info != nullptr && output != nullptr;
    if (info != nullptr) *info = g_state.process_info;
    return g_state.result;
}

int corvanta_top_AnalysisClose(corvanta_dsp_analysis_close_info_t* info) {
    seen(8);
    g_state.outputs_given = info != nullptr;
    if (info != nullptr) *info = g_state.close_info;
    return g_state.result;
}

int corvanta_top_GetSegBlobs(const corvanta_dsp_framebuffer_t* seg_mask,
                             const corvanta_dsp_frame_params_t* seg_mask_params,
                             const corvanta_dsp_frame_params_t* seg_blobs_params,
                             unsigned char* persist, int persistLen,
                             corvanta_dsp_framebuffer_t* seg_blobs) {
    seen(9);
    g_state.in_fb = fb_of(seg_mask);
    g_state.params1 = *seg_mask_params;
    g_state.params2 = *seg_blobs_params;
    // This method takes no scratch, so null and 0 are recorded, which also zeroes the scratch head
    // left by an earlier call.
    seen_buffers(nullptr, 0, persist, persistLen);
    g_state.out_fb = fb_of(seg_blobs);
    g_state.outputs_given = seg_blobs != nullptr;
    return g_state.result;
}

int corvanta_top_GetSelectedSegBlobs(const corvanta_dsp_framebuffer_t* seg_blobs,
                                     const corvanta_dsp_frame_params_t* seg_blobs_params,
                                     const corvanta_dsp_frame_params_t* selected_params,
                                     const corvanta_dsp_rect_t* rois, int roisLen,
                                     unsigned char* persist, int persistLen,
                                     corvanta_dsp_framebuffer_t* selected) {
    seen(10);
    g_state.in_fb = fb_of(seg_blobs);
    g_state.params1 = *seg_blobs_params;
    g_state.params2 = *selected_params;
    g_state.rois = rois;
    g_state.roisLen = roisLen;
    seen_rects(rois, roisLen);
    seen_buffers(nullptr, 0, persist, persistLen);
    g_state.out_fb = fb_of(selected);
    g_state.outputs_given = selected != nullptr;
    return g_state.result;
}

int corvanta_top_BlendOpen(const corvanta_dsp_framebuffer_t* input,
                           const corvanta_dsp_blend_open_params_t* p, unsigned char* scratch,
                           int scratchLen, unsigned char* persist, int persistLen,
                           corvanta_dsp_framebuffer_t* output) {
    seen(11);
    g_state.in_fb = fb_of(input);
    g_state.blend_open = *p;
    seen_rects(p->roi_boxes, p->roi_boxesLen);
    seen_buffers(scratch, scratchLen, persist, persistLen);
    g_state.out_fb = fb_of(output);
    g_state.outputs_given = output != nullptr;
    return g_state.result;
}

int corvanta_top_BlendProcess(const corvanta_dsp_framebuffer_t* input,
                              const corvanta_dsp_blend_process_params_t* p, unsigned char* scratch,
                              int scratchLen, unsigned char* persist, int persistLen,
                              corvanta_dsp_blend_process_info_t* info,
                              corvanta_dsp_framebuffer_t* output) {
    seen(12);
    g_state.in_fb = fb_of(input);
    g_state.blend_process = *p;
    seen_buffers(scratch, scratchLen, persist, persistLen);
    g_state.out_fb = fb_of(output);
    g_state.outputs_given = info != nullptr && output != nullptr;
    // Sets the one member from a plain configured integer; the other blend output records are not
    // configurable as a whole.
    if (info != nullptr) info->reserved = g_state.blend_process_reserved;
    return g_state.result;
}

int corvanta_top_BlendClose(corvanta_dsp_blend_close_info_t* info) {
    seen(13);
    g_state.outputs_given = info != nullptr;
    if (info != nullptr) info->reserved = g_state.blend_close_reserved;
    return g_state.result;
}

int corvanta_top_GetDisplayRegion(corvanta_dsp_display_region_info_t* info) {
    seen(14);
    g_state.outputs_given = info != nullptr;
    if (info != nullptr) *info = g_state.region_info;
    return g_state.result;
}

}  // extern "C"
