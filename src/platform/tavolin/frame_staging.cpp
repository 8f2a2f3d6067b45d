// Frame staging: processing sizes, scratch sizes, frame views, copy-in and
// copy-out through the TQCF DMA engine.
#include "frame_staging.h"

#include <climits>
#include <cstring>

#include "corvanta_log.h"
#include "kelm.h"

corvanta_cfg_t st_corvanta_cfg;

namespace {

constexpr uint64_t kU16Max = 0xFFFFu;
constexpr uint64_t kU32Max = 0xFFFFFFFFu;
constexpr uint64_t kIntMax = static_cast<uint64_t>(INT_MAX);

// A frame read in its compressed form, decoded in and encoded out.
bool is_tqcf(const corvanta_dsp_frame_params_t& p) { return p.format == CORVANTA_DSP_NV12_TQCF; }

// A frame that counts as compressed for the processing sizes, the scratch
// and the engine (codes 3, 4 and 5).
bool counts_compressed(const corvanta_dsp_frame_params_t& p) {
    return p.format >= CORVANTA_DSP_NV12_TQCF;
}

// x rounded up to a multiple of a (a > 0), in 64 bits.
uint64_t round_up(uint64_t x, uint64_t a) { return (x + a - 1) / a * a; }

// 64-bit frame sizes; every product of two 32-bit values fits.
int64_t luma_size_64(int64_t height, int64_t stride) { return stride * height; }
int64_t chroma_size_64(int64_t height, int64_t stride) { return stride * height / 2; }

// The low 32 bits of v, without an out-of-range conversion.
unsigned int low_u32(int64_t v) {
    return static_cast<unsigned int>(static_cast<uint64_t>(v) & kU32Max);
}

// Stride times scanlines: where the chroma plane of a linear-read frame
// starts. Only for frames that passed frame_buffer_fits.
size_t chroma_start(const corvanta_dsp_frame_params_t& p) {
    return static_cast<size_t>(p.stride) * p.num_scanlines;
}

void clear_job_addresses(t_StDmaApp_FrameProp& job) {
    job.pVAddr_src[0] = nullptr;
    job.pVAddr_dst[0] = nullptr;
}

// Both jobs' fields for an engine about to open (geometry from the
// processing sizes; no addresses yet).
void fill_job(t_StDmaApp_FrameProp& job, const req_proc_cfg_t& sizes) {
    std::memset(&job, 0, sizeof(job));
    job.u16Src = 1;
    job.u16Dst = 1;
    job.u16H = sizes.u16H;
    job.u16W = sizes.u16W;
    job.u16Stride = sizes.u16Stride;
    job.u16Format = DMA_WRAPPER_FMT_NV12;
    job.u16FormatisTQCF = 1;
    job.u16UsePixelPadding = 0;
}

bool job_geometry_is(const t_StDmaApp_FrameProp& job, const req_proc_cfg_t& sizes) {
    return job.u16H == sizes.u16H && job.u16W == sizes.u16W && job.u16Stride == sizes.u16Stride;
}

// The engine failed a job: it is closed, and no job keeps an address.
int engine_failed(corvanta_cfg_t& cfg) {
    nDmaApp_close();
    cfg.dma_opened = 0;
    clear_job_addresses(cfg.tqcf_dec_params);
    clear_job_addresses(cfg.tqcf_enc_params);
    return CORVANTA_DSP_ERR_TQCFDMA;
}

// Scratch offset of the staged output frame.
uint64_t staged_output_offset(const corvanta_dsp_frame_params_t& in, const req_proc_cfg_t& dec) {
    return counts_compressed(in) ? round_up(dec.u32LinearBufSize, kScratchAreaAlign) : 0;
}

// Scratch bytes for two frames whose processing sizes are known.
uint64_t scratch_bytes(const corvanta_dsp_frame_params_t& in, const req_proc_cfg_t& dec,
                       const corvanta_dsp_frame_params_t& out, const req_proc_cfg_t& enc) {
    uint64_t total = 0;
    if (counts_compressed(in)) total += round_up(dec.u32LinearBufSize, kScratchAreaAlign);
    if (counts_compressed(out)) total += round_up(enc.u32LinearBufSize, kScratchAreaAlign);
    return total;
}

// A borrowed view of the linear form of a frame in a scratch area.
void scratch_frame_pair(const corvanta_dsp_frame_params_t& p, const req_proc_cfg_t& sizes,
                        unsigned char* area, ArrayWrapper<unsigned char>& frame,
                        ArrayWrapper<unsigned char>& chroma) {
    const int rows = static_cast<int>(p.resolution.height);
    const int cols = static_cast<int>(p.resolution.width);
    frame = ArrayWrapper<unsigned char>(rows, cols, sizes.u16Stride, area);
    chroma = ArrayWrapper<unsigned char>(rows / 2, cols, sizes.u16Stride,
                                         area + sizes.u32LinearChromaOff);
}

// A plane for the driver: `src` itself when aligned, else a clone. False
// when the clone's allocation was refused.
bool stage_plane(ArrayWrapper<unsigned char>& src, ArrayWrapper<unsigned char>& dst) {
    dst = get_aligned_array_wrapper(src);
    return dst.array() != nullptr || src.array() == nullptr;
}

}  // namespace

int get_req_proc_cfg(const corvanta_dsp_frame_params_t& params, req_proc_cfg_t* p_cfg) {
    if (p_cfg == nullptr) return CORVANTA_DSP_ERR;
    const uint64_t width = params.resolution.width;
    const uint64_t height = params.resolution.height;
    req_proc_cfg_t c;
    if (!counts_compressed(params)) {
        const uint64_t stride = params.stride;
        if (width > kU16Max || height > kU16Max || stride > kU16Max) return CORVANTA_DSP_ERR;
        const int64_t luma =
            luma_size_64(static_cast<int64_t>(height), static_cast<int64_t>(stride));
        const int64_t total =
            luma + chroma_size_64(static_cast<int64_t>(height), static_cast<int64_t>(stride));
        if (static_cast<uint64_t>(total) > kU32Max) return CORVANTA_DSP_ERR;
        c.u16H = static_cast<uint16_t>(height);
        c.u16W = static_cast<uint16_t>(width);
        c.u16Stride = static_cast<uint16_t>(stride);
        c.u32TQCFBufSize = 0;
        c.u32LinearBufSize = static_cast<uint32_t>(total);
        c.u32LinearChromaOff = static_cast<uint32_t>(luma);
        *p_cfg = c;
        return CORVANTA_DSP_OK;
    }

    stDmaWrapper_RoiAlignInfo align;
    std::memset(&align, 0, sizeof(align));
    if (nDmaWrapper_GetFmtAlignment(DMA_WRAPPER_FMT_NV12_Y, true, &align) != TQCF_OK ||
        align.u16W == 0 || align.u16H == 0)
        return CORVANTA_DSP_ERR;
    const int stride_align =
        nDmaWrapper_GetRecommendedIntermBufStride(DMA_WRAPPER_FMT_NV12_Y, &align, true);
    if (stride_align <= 0) return CORVANTA_DSP_ERR;
    const uint64_t h = round_up(height, align.u16H);
    const uint64_t w = round_up(width, align.u16W);
    const uint64_t s = round_up(width, static_cast<uint64_t>(stride_align));
    if (h > kU16Max || w > kU16Max || s > kU16Max) return CORVANTA_DSP_ERR;

    stDmaWrapper_FrameProp frame;
    frame.u16H = static_cast<uint16_t>(h);
    frame.u16W = static_cast<uint16_t>(w);
    frame.u16Stride = static_cast<uint16_t>(s);
    // The engine library answers 0 for a frame it has no size for (no
    // rows or columns, or a size beyond 32 bits): such a frame cannot be
    // staged.
    const uint32_t tqcf = nDmaWrapper_GetFramesize(DMA_WRAPPER_FMT_NV12, &frame, true);
    const uint32_t linear = nDmaWrapper_GetFramesize(DMA_WRAPPER_FMT_NV12, &frame, false);
    const uint32_t chroma_off = addrDmaWrapper_GetChromaOffset(DMA_WRAPPER_FMT_NV12, &frame, false);
    if (tqcf == 0 || linear == 0 || chroma_off == 0) return CORVANTA_DSP_ERR;
    c.u16H = frame.u16H;
    c.u16W = frame.u16W;
    c.u16Stride = frame.u16Stride;
    c.u32TQCFBufSize = tqcf;
    c.u32LinearBufSize = linear;
    c.u32LinearChromaOff = chroma_off;
    *p_cfg = c;
    return CORVANTA_DSP_OK;
}

int get_required_scratch_size(const corvanta_dsp_frame_params_t& in,
                              const corvanta_dsp_frame_params_t& out, uint32_t* size) {
    if (size == nullptr) return CORVANTA_DSP_ERR;
    uint64_t total = 0;
    if (counts_compressed(in) || counts_compressed(out)) {
        req_proc_cfg_t dec;
        req_proc_cfg_t enc;
        if (get_req_proc_cfg(in, &dec) != CORVANTA_DSP_OK ||
            get_req_proc_cfg(out, &enc) != CORVANTA_DSP_OK)
            return CORVANTA_DSP_ERR;
        total = scratch_bytes(in, dec, out, enc);
        if (total > kIntMax) return CORVANTA_DSP_ERR;
    }
    *size = static_cast<uint32_t>(total);
    return CORVANTA_DSP_OK;
}

extern "C" {

int corvanta_top_GetRequiredAnalysisScratchSize(
    const corvanta_dsp_analysis_open_params_t* input_params, unsigned int* size) {
    if (input_params == nullptr || size == nullptr) return CORVANTA_DSP_ERR;
    uint32_t s = 0;
    if (get_required_scratch_size(input_params->frame_params_in, input_params->frame_params_out,
                                  &s) != CORVANTA_DSP_OK) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "analysis scratch size: frames not supported\n");
        return CORVANTA_DSP_ERR;
    }
    *size = s;
    return CORVANTA_DSP_OK;
}

int corvanta_top_GetRequiredBlendScratchSize(const corvanta_dsp_blend_open_params_t* input_params,
                                             unsigned int* size) {
    if (input_params == nullptr || size == nullptr) return CORVANTA_DSP_ERR;
    uint32_t s = 0;
    if (get_required_scratch_size(input_params->frame_params_in, input_params->frame_params_out,
                                  &s) != CORVANTA_DSP_OK) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "blend scratch size: frames not supported\n");
        return CORVANTA_DSP_ERR;
    }
    *size = s;
    return CORVANTA_DSP_OK;
}

unsigned int get_luma_frame_size(int /*width*/, int height, int luma_stride) {
    return low_u32(luma_size_64(height, luma_stride));
}

unsigned int get_chroma_frame_size(int /*width*/, int height, int chroma_stride) {
    return low_u32(chroma_size_64(height, chroma_stride));
}

unsigned int get_frame_size(int /*width*/, int height, int luma_stride, int chroma_stride) {
    return low_u32(luma_size_64(height, luma_stride) + chroma_size_64(height, chroma_stride));
}

}  // extern "C"

void get_frame_pairs(corvanta_dsp_frame_params_t frame_params, unsigned char* buffer,
                     ArrayWrapper<unsigned char>& frame,
                     ArrayWrapper<unsigned char>& frame_chroma) {
    const int rows = static_cast<int>(frame_params.resolution.height);
    const int cols = static_cast<int>(frame_params.resolution.width);
    const int stride = static_cast<int>(frame_params.stride);
    frame = ArrayWrapper<unsigned char>(rows, cols, stride, buffer);
    unsigned char* chroma = buffer != nullptr ? buffer + chroma_start(frame_params) : nullptr;
    frame_chroma = ArrayWrapper<unsigned char>(rows / 2, cols, stride, chroma);
}

ArrayWrapper<unsigned char> get_aligned_array_wrapper(ArrayWrapper<unsigned char>& a_w, int pad) {
    if (pad <= 0) pad = 128;
    const uintptr_t addr = reinterpret_cast<uintptr_t>(a_w.array());
    if (addr % static_cast<uintptr_t>(pad) == 0 && a_w.stride() % pad == 0) return a_w;
    const long long stride = (static_cast<long long>(a_w.cols()) + pad - 1) / pad * pad;
    if (stride > INT_MAX) return ArrayWrapper<unsigned char>();
    return a_w.clone_bytes(static_cast<int>(stride), true, true);
}

bool frame_buffer_fits(const corvanta_dsp_frame_params_t& params, const req_proc_cfg_t& cfg,
                       const unsigned char* buffer, int len) {
    const uint64_t have = (buffer == nullptr || len < 0) ? 0 : static_cast<uint64_t>(len);
    if (is_tqcf(params)) return have >= cfg.u32TQCFBufSize;
    const uint64_t width = params.resolution.width;
    const uint64_t height = params.resolution.height;
    const uint64_t stride = params.stride;
    const uint64_t scanlines = params.num_scanlines;
    if (stride < width || scanlines < height) return false;
    // The planes' shapes are ints.
    if (stride > kIntMax || scanlines > kIntMax) return false;
    const uint64_t need = stride * (scanlines + height / 2);  // < 2^31 x 2^32
    return have >= need;
}

int copy_frames_in(
    corvanta_cfg_t& cfg, unsigned char* in_buffer, int in_len, unsigned char* out_buffer,
    int out_len, unsigned char* scratch, int scratch_len, ArrayWrapper<unsigned char>& frame_in,
    ArrayWrapper<unsigned char>& frame_in_chroma, ArrayWrapper<unsigned char>& frame_out,
    ArrayWrapper<unsigned char>& frame_out_chroma, ArrayWrapper<unsigned char>& frame_in_ext,
    ArrayWrapper<unsigned char>& frame_in_chroma_ext, ArrayWrapper<unsigned char>& frame_out_ext,
    ArrayWrapper<unsigned char>& frame_out_chroma_ext) {
    const corvanta_dsp_frame_params_t in = cfg.frame_params_in;
    const corvanta_dsp_frame_params_t out = cfg.frame_params_out;
    const bool with_engine = counts_compressed(in) || counts_compressed(out);

    // Every check comes first: a refused call makes no plane and no job.
    req_proc_cfg_t dec;
    req_proc_cfg_t enc;
    std::memset(&dec, 0, sizeof(dec));
    std::memset(&enc, 0, sizeof(enc));
    if (with_engine && (get_req_proc_cfg(in, &dec) != CORVANTA_DSP_OK ||
                        get_req_proc_cfg(out, &enc) != CORVANTA_DSP_OK)) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "copy_frames_in: frame sizes not supported\n");
        return CORVANTA_DSP_ERR;
    }
    if (!frame_buffer_fits(in, dec, in_buffer, in_len) ||
        !frame_buffer_fits(out, enc, out_buffer, out_len)) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR,
                        "copy_frames_in: frame buffer too short for its frame\n");
        return CORVANTA_DSP_ERR;
    }
    const uint64_t scratch_have =
        (scratch == nullptr || scratch_len < 0) ? 0 : static_cast<uint64_t>(scratch_len);
    if (with_engine && scratch_have < scratch_bytes(in, dec, out, enc)) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "copy_frames_in: scratch buffer too short\n");
        return CORVANTA_DSP_ERR;
    }

    // A code-3 frame's planes lie in the scratch buffer (below); its
    // caller stride and scanlines describe nothing and are not used.
    if (!is_tqcf(in)) get_frame_pairs(in, in_buffer, frame_in_ext, frame_in_chroma_ext);
    if (!is_tqcf(out)) get_frame_pairs(out, out_buffer, frame_out_ext, frame_out_chroma_ext);

    if (with_engine) {
        cfg.tqcf_dec_cfg = dec;
        cfg.tqcf_enc_cfg = enc;
        // An engine left open by a stage that was never closed carries the
        // jobs of other frames, whose sizes the buffers were not checked
        // against: it starts again with this stage's.
        if (cfg.dma_opened != 0 && (!job_geometry_is(cfg.tqcf_dec_params, dec) ||
                                    !job_geometry_is(cfg.tqcf_enc_params, enc))) {
            nDmaApp_close();
            cfg.dma_opened = 0;
        }
        if (cfg.dma_opened == 0) {
            fill_job(cfg.tqcf_dec_params, dec);
            fill_job(cfg.tqcf_enc_params, enc);
        }
        clear_job_addresses(cfg.tqcf_dec_params);
        clear_job_addresses(cfg.tqcf_enc_params);
        if (is_tqcf(in)) {
            cfg.tqcf_dec_params.pVAddr_src[0] = in_buffer;
            cfg.tqcf_dec_params.pVAddr_dst[0] = scratch;
            scratch_frame_pair(in, dec, scratch, frame_in_ext, frame_in_chroma_ext);
        }
        if (is_tqcf(out)) {
            unsigned char* staged = scratch + staged_output_offset(in, dec);
            cfg.tqcf_enc_params.pVAddr_dst[0] = out_buffer;
            cfg.tqcf_enc_params.pVAddr_src[0] = staged;
            scratch_frame_pair(out, enc, staged, frame_out_ext, frame_out_chroma_ext);
        }
        if (cfg.dma_opened == 0) {
            if (nDmaApp_open(&cfg.tqcf_dec_params, &cfg.tqcf_enc_params) != TQCF_OK) {
                clear_job_addresses(cfg.tqcf_dec_params);
                clear_job_addresses(cfg.tqcf_enc_params);
                return CORVANTA_DSP_ERR_TQCFDMA;
            }
            cfg.dma_opened = 1;
        }
        if (is_tqcf(in)) {
            if (nDmaApp_decode(&cfg.tqcf_dec_params) != TQCF_OK) return engine_failed(cfg);
            clear_job_addresses(cfg.tqcf_dec_params);
            // The processor reads what the engine wrote.
            kelm_mem_cache_clean(scratch, dec.u32LinearBufSize, KELM_MEM_CACHE_FLUSH_INVALIDATE,
                                 KELM_MEM_DCACHE);
        }
    }

    if (!stage_plane(frame_in_ext, frame_in) || !stage_plane(frame_out_ext, frame_out) ||
        !stage_plane(frame_in_chroma_ext, frame_in_chroma) ||
        !stage_plane(frame_out_chroma_ext, frame_out_chroma)) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "copy_frames_in: no memory for an aligned plane\n");
        return CORVANTA_DSP_ERR_MEMORY;
    }
    return CORVANTA_DSP_OK;
}

int copy_frames_out(corvanta_cfg_t& cfg, ArrayWrapper<unsigned char>& frame_out,
                    ArrayWrapper<unsigned char>& frame_out_chroma,
                    ArrayWrapper<unsigned char>& frame_out_ext,
                    ArrayWrapper<unsigned char>& frame_out_chroma_ext) {
    // A borrowed plane is the buffer itself: copying it onto itself would
    // change nothing.
    if (frame_out.array() != frame_out_ext.array() || frame_out.stride() != frame_out_ext.stride())
        frame_out.copy_bytes_to(frame_out_ext, true, true);
    if (frame_out_chroma.array() != frame_out_chroma_ext.array() ||
        frame_out_chroma.stride() != frame_out_chroma_ext.stride())
        frame_out_chroma.copy_bytes_to(frame_out_chroma_ext, true, true);

    if (is_tqcf(cfg.frame_params_out)) {
        // The engine reads what the processor wrote. (A job without a
        // source was not armed by this call's copy-in; the engine refuses
        // it.)
        if (cfg.tqcf_enc_params.pVAddr_src[0] != nullptr)
            kelm_mem_cache_clean(cfg.tqcf_enc_params.pVAddr_src[0],
                                 cfg.tqcf_enc_cfg.u32LinearBufSize, KELM_MEM_CACHE_FLUSH_INVALIDATE,
                                 KELM_MEM_DCACHE);
        if (nDmaApp_encode(&cfg.tqcf_enc_params) != TQCF_OK) return engine_failed(cfg);
        clear_job_addresses(cfg.tqcf_enc_params);
    }
    return CORVANTA_DSP_OK;
}

void close_dma_engine(corvanta_cfg_t& cfg) {
    if (cfg.dma_opened == 1) {
        nDmaApp_close();
        cfg.dma_opened = 0;
    }
}
