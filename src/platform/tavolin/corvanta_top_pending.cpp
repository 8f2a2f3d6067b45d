// Stage-control functions whose stage is not part of this build yet.
#include "corvanta_top.h"

extern "C" {

// not available in this build
int corvanta_top_GetSegBlobs(const corvanta_dsp_framebuffer_t*, const corvanta_dsp_frame_params_t*,
                             const corvanta_dsp_frame_params_t*, unsigned char*, int,
                             corvanta_dsp_framebuffer_t*) {
    return CORVANTA_DSP_ERR;
}

// not available in this build
int corvanta_top_GetSelectedSegBlobs(const corvanta_dsp_framebuffer_t*,
                                     const corvanta_dsp_frame_params_t*,
                                     const corvanta_dsp_frame_params_t*, const corvanta_dsp_rect_t*,
                                     int, unsigned char*, int, corvanta_dsp_framebuffer_t*) {
    return CORVANTA_DSP_ERR;
}

// not available in this build
int corvanta_top_BlendOpen(const corvanta_dsp_framebuffer_t*,
                           const corvanta_dsp_blend_open_params_t*, unsigned char*, int,
                           unsigned char*, int, corvanta_dsp_framebuffer_t*) {
    return CORVANTA_DSP_ERR;
}

// not available in this build
int corvanta_top_BlendProcess(const corvanta_dsp_framebuffer_t*,
                              const corvanta_dsp_blend_process_params_t*, unsigned char*, int,
                              unsigned char*, int, corvanta_dsp_blend_process_info_t*,
                              corvanta_dsp_framebuffer_t*) {
    return CORVANTA_DSP_ERR;
}

// not available in this build
int corvanta_top_BlendClose(corvanta_dsp_blend_close_info_t*) { return CORVANTA_DSP_ERR; }

}  // extern "C"
