/*
 * Frame staging: the frames of a stage call's buffers as the planes that
 * the analysis driver reads and writes, and back.
 *
 * Frame layout in a buffer (every format code but 3): luma `height` rows
 * of `width` bytes, `stride` apart, from the buffer's start; interleaved
 * UV `height` / 2 rows of `width` bytes, `stride` apart, from byte
 * `stride` x `num_scanlines`. Codes 1 and 2 are read exactly like 0
 * (8-bit NV12); codes 4 and 5 count as compressed for the processing
 * sizes, the scratch size and the opening of the DMA engine, but no decode
 * or encode runs for them and their buffers are read like code 0. A
 * code-3 frame (NV12 in TQCF) is decoded into the scratch buffer on the
 * way in; a code-3 output is staged in the scratch buffer and encoded into
 * the caller's buffer on the way out.
 *
 * Scratch layout (nothing is kept in it between calls): the decoded input
 * at 0, u32LinearBufSize of the input's processing sizes, when the input
 * code is 3 or above; the staged output, u32LinearBufSize of the output's,
 * at the input area's size rounded up to 4096 when the input code is 3 or
 * above (else at 0), when the output code is 3 or above. Inside an area
 * the frame lies in its linear form: luma rows u16Stride apart from the
 * area's start, chroma from u32LinearChromaOff on.
 *
 * Planes handed to the driver have their data address and stride on
 * multiples of 128: such a plane of a buffer is borrowed, any other is
 * cloned with its stride rounded up and copied back on the way out (the
 * caller's row padding is never written).
 *
 * Every size is computed in 64 bits. A frame whose dimensions, aligned
 * dimensions or sizes do not fit the 16- and 32-bit fields below is
 * refused, and so is a call whose buffers are shorter than its frames
 * need, before any plane or DMA job is made.
 *
 * Process-wide state: st_corvanta_cfg and the DMA engine. Every caller
 * runs inside a stage call that holds the busy flag, so there is no lock.
 */
#ifndef CORVANTA_PLATFORM_TAVOLIN_FRAME_STAGING_H
#define CORVANTA_PLATFORM_TAVOLIN_FRAME_STAGING_H

#include <cstdint>

#include "array_wrapper.h"
#include "corvanta.h"
#include "corvanta_top.h"
#include "tqcf.h"

/* Processing sizes of one frame. */
typedef struct {
    uint16_t u16H;               /* rows */
    uint16_t u16W;               /* columns */
    uint16_t u16Stride;          /* bytes per row of the linear form */
    uint32_t u32TQCFBufSize;     /* bytes of the compressed form; 0 for a linear frame */
    uint32_t u32LinearBufSize;   /* bytes of the linear form, luma and chroma */
    uint32_t u32LinearChromaOff; /* offset of the chroma plane in the linear form */
} req_proc_cfg_t;

/* The current stage's frame descriptions, modes and DMA jobs. */
typedef struct {
    corvanta_dsp_frame_params_t frame_params_in;   /* both stage opens */
    corvanta_dsp_frame_params_t frame_params_out;  /* both stage opens */
    corvanta_dsp_frame_params_t frame_params_mask; /* the blend stage's mask */
    uint8_t analysis_mode;                         /* low byte of the open's mode */
    uint8_t blend_mode;
    uint8_t mask_mode;
    req_proc_cfg_t tqcf_dec_cfg;          /* input frame; copy-in */
    req_proc_cfg_t tqcf_enc_cfg;          /* output frame; copy-in */
    t_StDmaApp_FrameProp tqcf_dec_params; /* the engine's decode job */
    t_StDmaApp_FrameProp tqcf_enc_params; /* the engine's encode job */
    int dma_opened;                       /* 1 while the engine is open */
} corvanta_cfg_t;

/* The one instance; zero at load. */
extern corvanta_cfg_t st_corvanta_cfg;

/* Scratch areas start on multiples of this. */
constexpr uint32_t kScratchAreaAlign = 4096;

/* Fills *p_cfg with the processing sizes of `params`:
 *  - format code below 3: height, width and stride as they are, no
 *    compressed size, linear size get_frame_size(width, height, stride,
 *    stride), chroma offset stride x height;
 *  - code 3 and above: height and width rounded up to the compressed
 *    form's alignment, stride = width rounded up to the recommended stride
 *    alignment (the caller's stride and num_scanlines are not used), sizes
 *    and chroma offset from the engine library's queries.
 * Returns 0; CORVANTA_DSP_ERR (*p_cfg untouched) for a null p_cfg or when
 * a dimension, aligned dimension or size does not fit its field, or the
 * engine library gives no size for the compressed frame. */
int get_req_proc_cfg(const corvanta_dsp_frame_params_t& params, req_proc_cfg_t* p_cfg);

/* The scratch bytes a stage with these two frames needs: for each frame
 * with format code 3 or above, its linear size rounded up to 4096. When
 * either code is 3 or above both frames' processing sizes are computed
 * (the stage fills the DMA jobs from both). Returns 0 and *size;
 * CORVANTA_DSP_ERR (*size untouched) when a frame is refused by
 * get_req_proc_cfg or the total exceeds INT32_MAX (the largest scratch
 * length a call can pass). */
int get_required_scratch_size(const corvanta_dsp_frame_params_t& in,
                              const corvanta_dsp_frame_params_t& out, uint32_t* size);

/* The two plane views of a frame buffer (see the layout above):
 * `frame` height x width at `buffer`, `frame_chroma` height / 2 x width at
 * buffer + stride x num_scanlines, both borrowed with stride `stride`.
 * The caller has checked the buffer (frame_buffer_fits). */
void get_frame_pairs(corvanta_dsp_frame_params_t frame_params, unsigned char* buffer,
                     ArrayWrapper<unsigned char>& frame, ArrayWrapper<unsigned char>& frame_chroma);

/* A plane with data address and stride on multiples of `pad`: a shared
 * view of `a_w` when it already is, else a clone (stride = columns rounded
 * up to `pad`, taken on the vector unit, waiting for it). An empty plane
 * when the clone's allocation is refused. */
ArrayWrapper<unsigned char> get_aligned_array_wrapper(ArrayWrapper<unsigned char>& a_w,
                                                      int pad = 128);

/* True when `len` bytes at `buffer` hold a frame of `params` as the frame
 * paths read it: for a linear-read frame (codes other than 3) stride >=
 * width, num_scanlines >= height, both and the size within an int, and
 * len >= stride x (num_scanlines + height / 2); for a code-3 frame len >=
 * cfg.u32TQCFBufSize (its stride and num_scanlines are not read). A null
 * buffer holds 0 bytes. */
bool frame_buffer_fits(const corvanta_dsp_frame_params_t& params, const req_proc_cfg_t& cfg,
                       const unsigned char* buffer, int len);

/* Stages the call's frames, with I = cfg.frame_params_in and O =
 * cfg.frame_params_out:
 *  - checks first, before any plane or job is made: when I or O has code
 *    3 or above, the processing sizes of both; every frame buffer against
 *    frame_buffer_fits; the scratch buffer against the scratch size.
 *    A refusal returns CORVANTA_DSP_ERR with nothing changed;
 *  - the *_ext planes: the frames in the buffers (a code-3 frame: its
 *    linear form in the scratch area);
 *  - with a code 3 and above: opens the engine when it is closed (filling
 *    both jobs' geometry), decodes a code-3 input, cleans the cache over
 *    the decoded area;
 *  - frame_in, frame_in_chroma, frame_out, frame_out_chroma: the aligned
 *    planes of the four *_ext planes.
 * Returns 0; CORVANTA_DSP_ERR (above); CORVANTA_DSP_ERR_TQCFDMA when the
 * engine refuses to open (it stays closed) or refuses the decode (it is
 * closed); CORVANTA_DSP_ERR_MEMORY when a clone cannot be allocated. */
int copy_frames_in(
    corvanta_cfg_t& cfg, unsigned char* in_buffer, int in_len, unsigned char* out_buffer,
    int out_len, unsigned char* scratch, int scratch_len, ArrayWrapper<unsigned char>& frame_in,
    ArrayWrapper<unsigned char>& frame_in_chroma, ArrayWrapper<unsigned char>& frame_out,
    ArrayWrapper<unsigned char>& frame_out_chroma, ArrayWrapper<unsigned char>& frame_in_ext,
    ArrayWrapper<unsigned char>& frame_in_chroma_ext, ArrayWrapper<unsigned char>& frame_out_ext,
    ArrayWrapper<unsigned char>& frame_out_chroma_ext);

/* Copies frame_out and frame_out_chroma into the *_ext planes (nothing to
 * do for a borrowed plane, which is the buffer itself; the row padding of
 * the buffer is not written) and, for a code-3 output, cleans the cache
 * over the staged area and encodes it into the output buffer. Call it
 * only after a successful copy_frames_in of the same stage call. Returns
 * 0, or CORVANTA_DSP_ERR_TQCFDMA when the engine refuses the encode (it is
 * closed). */
int copy_frames_out(corvanta_cfg_t& cfg, ArrayWrapper<unsigned char>& frame_out,
                    ArrayWrapper<unsigned char>& frame_out_chroma,
                    ArrayWrapper<unsigned char>& frame_out_ext,
                    ArrayWrapper<unsigned char>& frame_out_chroma_ext);

/* The eight planes of one stage call: copy_in stages the call's frames
 * (copy_frames_in on st_corvanta_cfg), copy_out returns the output
 * (copy_frames_out). */
struct staged_frames {
    ArrayWrapper<unsigned char> in, in_chroma, out, out_chroma;
    ArrayWrapper<unsigned char> in_ext, in_chroma_ext, out_ext, out_chroma_ext;

    int copy_in(const corvanta_dsp_framebuffer_t& input, const corvanta_dsp_framebuffer_t& output,
                unsigned char* scratch, int scratchLen) {
        return copy_frames_in(st_corvanta_cfg, input.buffer, input.bufferLen, output.buffer,
                              output.bufferLen, scratch, scratchLen, in, in_chroma, out,
                              out_chroma, in_ext, in_chroma_ext, out_ext, out_chroma_ext);
    }
    int copy_out() {
        return copy_frames_out(st_corvanta_cfg, out, out_chroma, out_ext, out_chroma_ext);
    }
};

/* The stage close's part: closes the DMA engine when it is open. */
void close_dma_engine(corvanta_cfg_t& cfg);

/* Frame sizes in bytes (`width` is not used): luma stride x height;
 * chroma (stride x height) / 2, truncated toward zero; the frame their
 * sum. Computed in 64 bits, so nothing overflows; the result is the low
 * 32 bits of the exact value (the staging itself checks its sizes in 64
 * bits before it narrows them). Exported by the library. */
extern "C" {
unsigned int get_luma_frame_size(int width, int height, int luma_stride);
unsigned int get_chroma_frame_size(int width, int height, int chroma_stride);
unsigned int get_frame_size(int width, int height, int luma_stride, int chroma_stride);
}

#endif /* CORVANTA_PLATFORM_TAVOLIN_FRAME_STAGING_H */
