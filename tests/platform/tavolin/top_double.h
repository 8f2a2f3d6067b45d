// A test double of the stage control (the corvanta_top_* functions).
//
// Every function records what it was handed in one process-wide state,
// writes the configured values into its output records (whatever result
// it returns, so a test can see that nothing is marshalled back on a
// non-zero result) and returns the configured result. Linked statically
// into the invoke tests, and into test server libraries that export
// top_double_state() for the tests that load them.
#ifndef CORVANTA_TESTS_PLATFORM_TAVOLIN_TOP_DOUBLE_H
#define CORVANTA_TESTS_PLATFORM_TAVOLIN_TOP_DOUBLE_H

#include "corvanta.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TOP_DOUBLE_HEAD 64
#define TOP_DOUBLE_RECTS 8

typedef struct {
    /* ---- configuration ---- */
    int result;
    unsigned int size;
    corvanta_dsp_analysis_process_info_t process_info;
    corvanta_dsp_analysis_close_info_t close_info;
    corvanta_dsp_display_region_info_t region_info;
    unsigned int blend_process_reserved;
    unsigned int blend_close_reserved;

    /* ---- what the last call saw ---- */
    int calls;           /* calls since the last reset */
    int method;          /* method number of the last call, -1 for none */
    int outputs_given;   /* 1 when every output record pointer was non-null */
    corvanta_dsp_analysis_open_params_t analysis_open;
    corvanta_dsp_blend_open_params_t blend_open;
    corvanta_dsp_analysis_process_params_t analysis_process;
    corvanta_dsp_blend_process_params_t blend_process;
    corvanta_dsp_framebuffer_t in_fb;   /* input, seg_mask, or seg_blobs of method 10 */
    corvanta_dsp_framebuffer_t out_fb;  /* output, seg_blobs of method 9, selected_seg_blobs */
    corvanta_dsp_frame_params_t params1, params2;
    const corvanta_dsp_rect_t* rois;
    int roisLen;
    unsigned char* scratch;
    int scratchLen;
    unsigned char* persist;
    int persistLen;
    /* the first bytes of scratch and persist when the call was made */
    unsigned char scratch_head[TOP_DOUBLE_HEAD];
    unsigned char persist_head[TOP_DOUBLE_HEAD];
    /* the first rectangles of the call's rectangle sequence (roi_boxes of
     * methods 3, 5 and 11, rois of method 10), read during the call */
    corvanta_dsp_rect_t rects_head[TOP_DOUBLE_RECTS];
    int rects_head_len;
} top_double_state_t;

top_double_state_t* top_double_state(void);

/* Forgets the last call and sets the configuration to result 0 and zero
 * outputs. */
void top_double_reset(void);

#ifdef __cplusplus
}
#endif

#endif /* CORVANTA_TESTS_PLATFORM_TAVOLIN_TOP_DOUBLE_H */
