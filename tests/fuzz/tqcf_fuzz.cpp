// The compressed-frame reader under arbitrary bytes: the input is one
// compressed frame (no script). Its header is read and, for a geometry up
// to 256 x 128, the frame decoded into an exact-size linear buffer; then a
// stage's copy in stages it as a code-3 input frame of that geometry,
// from a buffer holding the input padded with zeros to the frame's bound
// (the engine's decode job carries no length, so the buffer must hold the
// bound).
#include <cstdint>
#include <cstring>
#include <memory>

#include "frame_staging.h"
#include "tqcf.h"

namespace {

constexpr uint16_t kMaxW = 256, kMaxH = 128;

std::unique_ptr<uint8_t[]> block(size_t n) {
    std::unique_ptr<uint8_t[]> p(new uint8_t[n == 0 ? 1 : n]);
    std::memset(p.get(), 0, n == 0 ? 1 : n);
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t length = 0;
    uint16_t w = 0, h = 0, stride = 0;
    if (tqcf_read_header(data, size, &length, &w, &h, &stride) != TQCF_OK) return 0;
    if (w == 0 || h == 0 || w > kMaxW || h > kMaxH) return 0;

    const tqcf_linear_layout_t layout = {w, h, w, h};
    const uint64_t linear = tqcf_linear_frame_bytes(&layout);
    if (linear > 0) {
        std::unique_ptr<uint8_t[]> dst = block(linear);
        (void)tqcf_decode_to_linear(data, size, dst.get(), linear, &layout);
    }

    corvanta_cfg_t cfg;
    std::memset(&cfg, 0, sizeof(cfg));
    cfg.frame_params_in = {CORVANTA_DSP_NV12_TQCF, {w, h}, w, h};
    cfg.frame_params_out = {0, {w, h}, w, h};
    req_proc_cfg_t c;
    uint32_t scratch_len = 0;
    if (get_req_proc_cfg(cfg.frame_params_in, &c) != CORVANTA_DSP_OK ||
        get_required_scratch_size(cfg.frame_params_in, cfg.frame_params_out, &scratch_len) !=
            CORVANTA_DSP_OK)
        return 0;
    const uint32_t bound = c.u32TQCFBufSize;
    std::unique_ptr<uint8_t[]> in = block(bound);
    std::memcpy(in.get(), data, size < bound ? size : bound);
    const uint32_t out_len = static_cast<uint32_t>(w) * (h + h / 2);
    std::unique_ptr<uint8_t[]> out = block(out_len), scratch = block(scratch_len);
    ArrayWrapper<unsigned char> fi, fic, fo, foc, fie, fice, foe, foce;
    if (copy_frames_in(cfg, in.get(), static_cast<int>(bound), out.get(), static_cast<int>(out_len),
                       scratch.get(), static_cast<int>(scratch_len), fi, fic, fo, foc, fie, fice,
                       foe, foce) == CORVANTA_DSP_OK)
        (void)copy_frames_out(cfg, fo, foc, foe, foce);
    close_dma_engine(cfg);
    return 0;
}
