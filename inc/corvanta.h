/*
 * corvanta: the remote interface of the frame-sequence analysis and
 * blending library.
 *
 * Fifteen methods: `corvanta_open` and `corvanta_close` hand out and take
 * back a handle (an empty token: no method reads it), the thirteen
 * `corvanta_dsp_*` functions drive the analysis stage, the blob queries and
 * the blend stage. Every method returns a signed 32-bit status: one of the
 * CORVANTA_DSP_* codes below, or, when a call reaches the library through
 * the remote framework, one of the framework's own codes (a method number
 * above 14, or arguments that do not fit the method).
 *
 * All record fields are 32 bits wide. A byte or rectangle sequence inside a
 * record is a pointer followed by an `int` count whose name ends in `Len`.
 * Records without pointers have the same layout on every target and their
 * sizes are checked below.
 */
#ifndef CORVANTA_INC_CORVANTA_H
#define CORVANTA_INC_CORVANTA_H

#include <stdint.h>

#ifdef __cplusplus
#define CORVANTA_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define CORVANTA_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* ---- status codes ------------------------------------------------------ */

#define CORVANTA_DSP_OK 0
#define CORVANTA_DSP_ERR 1
#define CORVANTA_DSP_ERR_MEMORY 2
#define CORVANTA_DSP_ERR_FRAME_MISMATCH 3
#define CORVANTA_DSP_ERR_INVALID_CALL_ORDER 4
#define CORVANTA_DSP_ERR_ATTEMPTED_EXTERNAL_MULTITHREADING 5
#define CORVANTA_DSP_ERR_TQCFDMA 6

/* ---- enumerations ------------------------------------------------------ */

/* Frame format codes (`format` of corvanta_dsp_frame_params_t). */
enum {
    CORVANTA_DSP_NV12_LINEAR = 0, /* 8-bit 4:2:0: luma, then interleaved UV */
    CORVANTA_DSP_P010_LINEAR = 1,
    CORVANTA_DSP_BX10_LINEAR = 2,
    CORVANTA_DSP_NV12_TQCF = 3,   /* NV12 in the compressed frame format */
    CORVANTA_DSP_P010_TQCF = 4,
    CORVANTA_DSP_BX10_TQCF = 5,
    CORVANTA_DSP_MAX_FRAME_FORMATS = 6
};

/* `analysis_mode` */
enum {
    CORVANTA_ALGO_STABILIZE_ONLY = 0,
    CORVANTA_ALGO_FULL_ANALYSIS = 1,
    CORVANTA_ALGO_MAX_ANALYSIS_MODES = 2
};

/* `blend_mode` */
enum {
    CORVANTA_ALGO_MOVE = 0,
    CORVANTA_ALGO_FREEZE = 1,
    CORVANTA_ALGO_MAX_BLEND_MODES = 2
};

/* `mask_mode` */
enum {
    CORVANTA_ALGO_SEGMENT_MASK = 0,
    CORVANTA_ALGO_CONTINUOUS_MASKS = 1,
    CORVANTA_ALGO_MAX_MASK_MODES = 2
};

/* ---- records ----------------------------------------------------------- */

typedef struct {
    unsigned int width;
    unsigned int height;
} corvanta_dsp_frame_resolution_t;

typedef struct {
    unsigned int format;                        /* frame format code */
    corvanta_dsp_frame_resolution_t resolution;
    unsigned int stride;                        /* bytes per row, luma and chroma */
    unsigned int num_scanlines;                 /* rows of luma storage; the chroma
                                                   plane starts stride x num_scanlines
                                                   bytes into the buffer */
} corvanta_dsp_frame_params_t;

typedef struct {
    unsigned int x;
    unsigned int y;
    unsigned int width;
    unsigned int height;
} corvanta_dsp_rect_t;

typedef struct {
    unsigned char* buffer;
    int bufferLen;                              /* bytes */
} corvanta_dsp_framebuffer_t;

typedef struct {
    corvanta_dsp_frame_params_t frame_params_in;
    corvanta_dsp_frame_params_t frame_params_out;
    int analysis_mode;
    corvanta_dsp_rect_t initial_display_region;
    unsigned int debug_options1;
    unsigned int debug_options2;
} corvanta_dsp_analysis_open_params_t;

typedef struct {
    corvanta_dsp_frame_params_t frame_params_in;
    corvanta_dsp_frame_params_t frame_params_out;
    int blend_mode;
    int mask_mode;
    corvanta_dsp_rect_t* roi_boxes;
    int roi_boxesLen;                           /* rectangles */
    unsigned char* seg_mask;
    int seg_maskLen;                            /* bytes */
    corvanta_dsp_frame_params_t seg_mask_params;
    corvanta_dsp_rect_t initial_display_region;
    unsigned int debug_options1;
    unsigned int debug_options2;
} corvanta_dsp_blend_open_params_t;

typedef struct {
    int reserved;
} corvanta_dsp_analysis_process_params_t;

/* The seven fallback flags, each 0 or 1. */
typedef struct {
    int error;
    int large_motion;
    int poor_stabilization;
    int large_exposure_change;
    int poor_features;
    int no_motion_vectors;
    int initial_display_region_exceeded;
} corvanta_dsp_fallback_t;

typedef struct {
    corvanta_dsp_rect_t active_display_region;
    corvanta_dsp_fallback_t fallback;
} corvanta_dsp_analysis_process_info_t;

typedef struct {
    corvanta_dsp_rect_t final_display_region;
} corvanta_dsp_analysis_close_info_t;

typedef struct {
    unsigned char* ext_mask;
    int ext_maskLen;                            /* bytes */
    corvanta_dsp_frame_params_t ext_mask_params;
} corvanta_dsp_blend_process_params_t;

typedef struct {
    unsigned int reserved;
} corvanta_dsp_blend_process_info_t;

typedef struct {
    unsigned int reserved;
} corvanta_dsp_blend_close_info_t;

typedef struct {
    corvanta_dsp_rect_t display_region;
} corvanta_dsp_display_region_info_t;

CORVANTA_STATIC_ASSERT(sizeof(int) == 4 && sizeof(unsigned int) == 4,
                       "record fields are 32 bits wide");
CORVANTA_STATIC_ASSERT(sizeof(corvanta_dsp_frame_resolution_t) == 8, "frame resolution");
CORVANTA_STATIC_ASSERT(sizeof(corvanta_dsp_frame_params_t) == 20, "frame params");
CORVANTA_STATIC_ASSERT(sizeof(corvanta_dsp_rect_t) == 16, "rect");
CORVANTA_STATIC_ASSERT(sizeof(corvanta_dsp_analysis_open_params_t) == 68, "analysis open params");
CORVANTA_STATIC_ASSERT(sizeof(corvanta_dsp_analysis_process_params_t) == 4,
                       "analysis process params");
CORVANTA_STATIC_ASSERT(sizeof(corvanta_dsp_fallback_t) == 28, "fallback");
CORVANTA_STATIC_ASSERT(sizeof(corvanta_dsp_analysis_process_info_t) == 44,
                       "analysis process info");
CORVANTA_STATIC_ASSERT(sizeof(corvanta_dsp_analysis_close_info_t) == 16, "analysis close info");
CORVANTA_STATIC_ASSERT(sizeof(corvanta_dsp_blend_process_info_t) == 4, "blend process info");
CORVANTA_STATIC_ASSERT(sizeof(corvanta_dsp_blend_close_info_t) == 4, "blend close info");
CORVANTA_STATIC_ASSERT(sizeof(corvanta_dsp_display_region_info_t) == 16, "display region info");

/* ---- methods ----------------------------------------------------------- */

/* Method 0. Allocates the handle object and writes its address to *handle.
 * `uri` is not read. 0; 1 when `handle` is null; 2 when the object cannot
 * be allocated. */
int corvanta_open(const char* uri, uint64_t* handle);

/* Method 1. Frees the handle object when `handle` is one that corvanta_open
 * issued and has not been closed since; any other value frees nothing.
 * Always 0. */
int corvanta_close(uint64_t handle);

/* Methods 2 to 14. `handle` is ignored; each forwards its other arguments
 * to the stage control and returns its result. */
int corvanta_dsp_GetRequiredAnalysisScratchSize(
    uint64_t handle, const corvanta_dsp_analysis_open_params_t* input_params,
    unsigned int* size);

int corvanta_dsp_GetRequiredBlendScratchSize(
    uint64_t handle, const corvanta_dsp_blend_open_params_t* input_params,
    unsigned int* size);

int corvanta_dsp_GetRequiredPersistSizeFromAnalysis(
    uint64_t handle, const corvanta_dsp_analysis_open_params_t* input_params,
    unsigned int* size);

int corvanta_dsp_GetRequiredPersistSizeFromBlend(
    uint64_t handle, const corvanta_dsp_blend_open_params_t* input_params,
    unsigned int* size);

int corvanta_dsp_AnalysisOpen(
    uint64_t handle, const corvanta_dsp_framebuffer_t* input,
    const corvanta_dsp_analysis_open_params_t* input_params,
    unsigned char* scratch, int scratchLen, unsigned char* persist, int persistLen,
    corvanta_dsp_framebuffer_t* output);

int corvanta_dsp_AnalysisProcess(
    uint64_t handle, const corvanta_dsp_framebuffer_t* input,
    const corvanta_dsp_analysis_process_params_t* input_params,
    unsigned char* scratch, int scratchLen, unsigned char* persist, int persistLen,
    corvanta_dsp_analysis_process_info_t* info, corvanta_dsp_framebuffer_t* output);

int corvanta_dsp_AnalysisClose(uint64_t handle, corvanta_dsp_analysis_close_info_t* info);

int corvanta_dsp_GetSegBlobs(
    uint64_t handle, const corvanta_dsp_framebuffer_t* seg_mask,
    const corvanta_dsp_frame_params_t* seg_mask_params,
    const corvanta_dsp_frame_params_t* seg_blobs_params,
    unsigned char* persist, int persistLen, corvanta_dsp_framebuffer_t* seg_blobs);

int corvanta_dsp_GetSelectedSegBlobs(
    uint64_t handle, const corvanta_dsp_framebuffer_t* seg_blobs,
    const corvanta_dsp_frame_params_t* seg_blobs_params,
    const corvanta_dsp_frame_params_t* selected_seg_blobs_params,
    const corvanta_dsp_rect_t* rois, int roisLen,
    unsigned char* persist, int persistLen,
    corvanta_dsp_framebuffer_t* selected_seg_blobs);

int corvanta_dsp_BlendOpen(
    uint64_t handle, const corvanta_dsp_framebuffer_t* input,
    const corvanta_dsp_blend_open_params_t* input_params,
    unsigned char* scratch, int scratchLen, unsigned char* persist, int persistLen,
    corvanta_dsp_framebuffer_t* output);

int corvanta_dsp_BlendProcess(
    uint64_t handle, const corvanta_dsp_framebuffer_t* input,
    const corvanta_dsp_blend_process_params_t* input_params,
    unsigned char* scratch, int scratchLen, unsigned char* persist, int persistLen,
    corvanta_dsp_blend_process_info_t* info, corvanta_dsp_framebuffer_t* output);

int corvanta_dsp_BlendClose(uint64_t handle, corvanta_dsp_blend_close_info_t* info);

int corvanta_dsp_GetDisplayRegion(uint64_t handle, corvanta_dsp_display_region_info_t* info);

#ifdef __cplusplus
}
#endif

#endif /* CORVANTA_INC_CORVANTA_H */
