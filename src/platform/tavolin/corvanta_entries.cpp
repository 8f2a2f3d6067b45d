// The exported entry functions of the remote methods 2 to 14: each ignores
// the handle and hands its other arguments unchanged to the stage control.
#include "corvanta.h"
#include "corvanta_top.h"

extern "C" {

// Forms the C-linkage layer between the invoke entry's dispatch and the stage control: dispatch
// rebuilds native records, calls one of these functions, and the stage control's result travels
// back through it untouched. That result matters to the outputs, because dispatch marshals sizes
// and info records only when it is 0. With the handle dropped here, two open handles cannot select
// separate sessions; stage calls share process-wide state guarded by the busy flag, which is taken
// below this layer. No length or pointer is checked here either.
int corvanta_dsp_GetRequiredAnalysisScratchSize(
    uint64_t, const corvanta_dsp_analysis_open_params_t* input_params, unsigned int* size) {
    return corvanta_top_GetRequiredAnalysisScratchSize(input_params, size);
}

// The parameter record holds pointers to the rectangle and mask sequences, which dispatch aims at
// this call's own buffers or an aligned copy, so they are good only until the call returns.
int corvanta_dsp_GetRequiredBlendScratchSize(
    uint64_t, const corvanta_dsp_blend_open_params_t* input_params, unsigned int* size) {
    return corvanta_top_GetRequiredBlendScratchSize(input_params, size);
}

int corvanta_dsp_GetRequiredPersistSizeFromAnalysis(
    uint64_t, const corvanta_dsp_analysis_open_params_t* input_params, unsigned int* size) {
    return corvanta_top_GetRequiredPersistSizeFromAnalysis(input_params, size);
}

int corvanta_dsp_GetRequiredPersistSizeFromBlend(
    uint64_t, const corvanta_dsp_blend_open_params_t* input_params, unsigned int* size) {
    return corvanta_top_GetRequiredPersistSizeFromBlend(input_params, size);
}

// Scratch and persist are adjacent pairs of the same types, so exchanging them would compile
// unnoticed; the order must match the stage control's.
int corvanta_dsp_AnalysisOpen(uint64_t, const corvanta_dsp_framebuffer_t* input,
                              const corvanta_dsp_analysis_open_params_t* input_params,
                              unsigned char* scratch, int scratchLen, unsigned char* persist,
                              int persistLen, corvanta_dsp_framebuffer_t* output) {
    return corvanta_top_AnalysisOpen(input, input_params, scratch, scratchLen, persist,
                                     persistLen, output);
}

// Dispatch zeroes the info record before calling, so a field the stage leaves unset reaches the
// remote caller as 0.
int corvanta_dsp_AnalysisProcess(uint64_t, const corvanta_dsp_framebuffer_t* input,
                                 const corvanta_dsp_analysis_process_params_t* input_params,
                                 unsigned char* scratch, int scratchLen, unsigned char* persist,
                                 int persistLen, corvanta_dsp_analysis_process_info_t* info,
                                 corvanta_dsp_framebuffer_t* output) {
    return corvanta_top_AnalysisProcess(input, input_params, scratch, scratchLen, persist,
                                        persistLen, info, output);
}

int corvanta_dsp_AnalysisClose(uint64_t, corvanta_dsp_analysis_close_info_t* info) {
    return corvanta_top_AnalysisClose(info);
}

int corvanta_dsp_GetSegBlobs(uint64_t, const corvanta_dsp_framebuffer_t* seg_mask,
                             const corvanta_dsp_frame_params_t* seg_mask_params,
                             const corvanta_dsp_frame_params_t* seg_blobs_params,
                             unsigned char* persist, int persistLen,
                             corvanta_dsp_framebuffer_t* seg_blobs) {
    return corvanta_top_GetSegBlobs(seg_mask, seg_mask_params, seg_blobs_params, persist,
                                    persistLen, seg_blobs);
}

// The length of rois counts rectangles, while persistLen counts bytes: three rectangles give
// roisLen 3, whatever their size in bytes. Dispatch has already moved a misaligned rectangle
// buffer into an aligned copy.
int corvanta_dsp_GetSelectedSegBlobs(uint64_t, const corvanta_dsp_framebuffer_t* seg_blobs,
                                     const corvanta_dsp_frame_params_t* seg_blobs_params,
                                     const corvanta_dsp_frame_params_t* selected_seg_blobs_params,
                                     const corvanta_dsp_rect_t* rois, int roisLen,
                                     unsigned char* persist, int persistLen,
                                     corvanta_dsp_framebuffer_t* selected_seg_blobs) {
    return corvanta_top_GetSelectedSegBlobs(seg_blobs, seg_blobs_params,
                                            selected_seg_blobs_params, rois, roisLen, persist,
                                            persistLen, selected_seg_blobs);
}

int corvanta_dsp_BlendOpen(uint64_t, const corvanta_dsp_framebuffer_t* input,
                           const corvanta_dsp_blend_open_params_t* input_params,
                           unsigned char* scratch, int scratchLen, unsigned char* persist,
                           int persistLen, corvanta_dsp_framebuffer_t* output) {
    return corvanta_top_BlendOpen(input, input_params, scratch, scratchLen, persist, persistLen,
                                  output);
}

// The mask travels inside the parameter record with its own length and frame parameters, separate
// from the input framebuffer.
int corvanta_dsp_BlendProcess(uint64_t, const corvanta_dsp_framebuffer_t* input,
                              const corvanta_dsp_blend_process_params_t* input_params,
                              unsigned char* scratch, int scratchLen, unsigned char* persist,
                              int persistLen, corvanta_dsp_blend_process_info_t* info,
                              corvanta_dsp_framebuffer_t* output) {
    return corvanta_top_BlendProcess(input, input_params, scratch, scratchLen, persist,
                                     persistLen, info, output);
}

int corvanta_dsp_BlendClose(uint64_t, corvanta_dsp_blend_close_info_t* info) {
    return corvanta_top_BlendClose(info);
}

// Dispatch passes a zeroed record and no frame or parameters, so the region cannot be worked out
// from the arguments.
int corvanta_dsp_GetDisplayRegion(uint64_t, corvanta_dsp_display_region_info_t* info) {
    return corvanta_top_GetDisplayRegion(info);
}

}  // extern "C"
