/*
 * The stage control: one function per remote method but open and close.
 *
 * Each corvanta_dsp_* entry function forwards its arguments, all but the
 * handle, unchanged to the corvanta_top_* function of the same operation
 * and returns its result unchanged.
 */
#ifndef CORVANTA_PLATFORM_TAVOLIN_CORVANTA_TOP_H
#define CORVANTA_PLATFORM_TAVOLIN_CORVANTA_TOP_H

#include "corvanta.h"

#ifdef __cplusplus
extern "C" {
#endif

int corvanta_top_GetRequiredAnalysisScratchSize(
    const corvanta_dsp_analysis_open_params_t* input_params, unsigned int* size);

int corvanta_top_GetRequiredBlendScratchSize(
    const corvanta_dsp_blend_open_params_t* input_params, unsigned int* size);

/* Gives size 0 and success for a mode other than full analysis. A frame without a persist layout
   gives an error, with the size left at 0. It does not take the busy flag. */
int corvanta_top_GetRequiredPersistSizeFromAnalysis(
    const corvanta_dsp_analysis_open_params_t* input_params, unsigned int* size);

/* Decided by mask_mode, not blend_mode: only the segment mask needs a persist buffer, sized from
   the input frame. */
int corvanta_top_GetRequiredPersistSizeFromBlend(
    const corvanta_dsp_blend_open_params_t* input_params, unsigned int* size);

/* A call refused by the argument checks leaves an already open stage alone. Once the parameter
   object exists, a later failure still leaves the new stage open, so a close is needed. */
int corvanta_top_AnalysisOpen(
    const corvanta_dsp_framebuffer_t* input,
    const corvanta_dsp_analysis_open_params_t* input_params,
    unsigned char* scratch, int scratchLen, unsigned char* persist, int persistLen,
    corvanta_dsp_framebuffer_t* output);

/* Needs an analysis stage whose setup succeeded. input_params is not read, and info is written
   only after the output frame was copied out. */
int corvanta_top_AnalysisProcess(
    const corvanta_dsp_framebuffer_t* input,
    const corvanta_dsp_analysis_process_params_t* input_params,
    unsigned char* scratch, int scratchLen, unsigned char* persist, int persistLen,
    corvanta_dsp_analysis_process_info_t* info, corvanta_dsp_framebuffer_t* output);

/* Reads the final region before the release, which destroys the driver state it comes from. With
   nothing open it succeeds with a zero region; an open blend stage is refused. */
int corvanta_top_AnalysisClose(corvanta_dsp_analysis_close_info_t* info);

int corvanta_top_GetSegBlobs(
    const corvanta_dsp_framebuffer_t* seg_mask,
    const corvanta_dsp_frame_params_t* seg_mask_params,
    const corvanta_dsp_frame_params_t* seg_blobs_params,
    unsigned char* persist, int persistLen, corvanta_dsp_framebuffer_t* seg_blobs);

int corvanta_top_GetSelectedSegBlobs(
    const corvanta_dsp_framebuffer_t* seg_blobs,
    const corvanta_dsp_frame_params_t* seg_blobs_params,
    const corvanta_dsp_frame_params_t* selected_seg_blobs_params,
    const corvanta_dsp_rect_t* rois, int roisLen,
    unsigned char* persist, int persistLen,
    corvanta_dsp_framebuffer_t* selected_seg_blobs);

int corvanta_top_BlendOpen(
    const corvanta_dsp_framebuffer_t* input,
    const corvanta_dsp_blend_open_params_t* input_params,
    unsigned char* scratch, int scratchLen, unsigned char* persist, int persistLen,
    corvanta_dsp_framebuffer_t* output);

int corvanta_top_BlendProcess(
    const corvanta_dsp_framebuffer_t* input,
    const corvanta_dsp_blend_process_params_t* input_params,
    unsigned char* scratch, int scratchLen, unsigned char* persist, int persistLen,
    corvanta_dsp_blend_process_info_t* info, corvanta_dsp_framebuffer_t* output);

int corvanta_top_BlendClose(corvanta_dsp_blend_close_info_t* info);

/* Accepts an open stage of either kind, even one whose setup failed; with none open it returns the
   call-order error. */
int corvanta_top_GetDisplayRegion(corvanta_dsp_display_region_info_t* info);

#ifdef __cplusplus
}
#endif

#endif /* CORVANTA_PLATFORM_TAVOLIN_CORVANTA_TOP_H */
