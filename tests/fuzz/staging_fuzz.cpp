// Frame staging under frame records and buffer lengths from the input:
// the processing sizes, the scratch size, the buffer check, and a stage
// call's copy in and copy out, every buffer in a heap block exactly as
// long as claimed (see fuzz_script.h for the input's layout).
#include <cstdint>
#include <cstring>
#include <memory>

#include "frame_staging.h"
#include "fuzz_script.h"

namespace {

using fuzz_script::Reader;

// A heap block of exactly `n` bytes (null for 0), filled from `src`.
struct Block {
    std::unique_ptr<uint8_t[]> p;
    int len = 0;

    Block(uint32_t n, const uint8_t* src, size_t src_n) : len(static_cast<int>(n)) {
        if (n == 0) return;
        p.reset(new uint8_t[n]);
        fuzz_script::fill_repeated(p.get(), n, src, src_n);
    }
};

// Bytes a buffer of frame `f` needs (0 when its sizes are refused).
uint32_t buffer_bytes(const corvanta_dsp_frame_params_t& f) {
    req_proc_cfg_t c;
    if (get_req_proc_cfg(f, &c) != CORVANTA_DSP_OK) return 0;
    if (f.format == CORVANTA_DSP_NV12_TQCF) return c.u32TQCFBufSize;
    return f.stride * (f.num_scanlines + f.resolution.height / 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader r(data, size);
    const bool structured = (r.u8() & 1u) != 0;
    corvanta_cfg_t cfg;
    std::memset(&cfg, 0, sizeof(cfg));
    uint32_t in_len = 0, out_len = 0, scratch_len = 0;
    if (structured) {
        cfg.frame_params_in = fuzz_script::structured_frame(fuzz_script::read_shape(r));
        cfg.frame_params_out = fuzz_script::structured_frame(fuzz_script::read_shape(r));
        in_len = buffer_bytes(cfg.frame_params_in);
        out_len = buffer_bytes(cfg.frame_params_out);
        if (get_required_scratch_size(cfg.frame_params_in, cfg.frame_params_out, &scratch_len) !=
            CORVANTA_DSP_OK)
            scratch_len = 0;
    } else {
        cfg.frame_params_in = fuzz_script::read_raw_frame(r);
        cfg.frame_params_out = fuzz_script::read_raw_frame(r);
        in_len = r.u32() % (fuzz_script::kMaxBuffer + 1);
        out_len = r.u32() % (fuzz_script::kMaxBuffer + 1);
        scratch_len = r.u32() % (fuzz_script::kMaxBuffer + 1);
    }
    if (in_len > fuzz_script::kMaxBuffer || out_len > fuzz_script::kMaxBuffer ||
        scratch_len > fuzz_script::kMaxBuffer)
        return 0;

    uint32_t scratch_size = 0;
    (void)get_required_scratch_size(cfg.frame_params_in, cfg.frame_params_out, &scratch_size);
    Block in(in_len, r.rest(), r.rest_size()), out(out_len, nullptr, 0),
        scratch(scratch_len, nullptr, 0);
    req_proc_cfg_t c;
    if (get_req_proc_cfg(cfg.frame_params_in, &c) == CORVANTA_DSP_OK)
        (void)frame_buffer_fits(cfg.frame_params_in, c, in.p.get(), in.len);
    if (get_req_proc_cfg(cfg.frame_params_out, &c) == CORVANTA_DSP_OK)
        (void)frame_buffer_fits(cfg.frame_params_out, c, out.p.get(), out.len);

    ArrayWrapper<unsigned char> fi, fic, fo, foc, fie, fice, foe, foce;
    if (copy_frames_in(cfg, in.p.get(), in.len, out.p.get(), out.len, scratch.p.get(),
                       scratch.len, fi, fic, fo, foc, fie, fice, foe, foce) == CORVANTA_DSP_OK)
        (void)copy_frames_out(cfg, fo, foc, foe, foce);
    close_dma_engine(cfg);
    return 0;
}
