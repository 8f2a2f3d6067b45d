// The blob queries on a persist buffer the caller may have forged: a
// buffer laid out for a small frame (initialised, the analysis mark set,
// a labelling written by a blob query), then header words, metadata
// (labels, parents, the union-find header, flags) and motion-map bytes
// overwritten from the input, and both queries run with masks, frame
// parameters and rectangles from the input (see fuzz_script.h), every
// buffer exactly as long as its frame.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "corvanta_top.h"
#include "fuzz_script.h"
#include "persist.h"

namespace {

using fuzz_script::Reader;

struct Mask {
    std::unique_ptr<uint8_t[]> p;
    int len = 0;
    bool ok = false;

    // A buffer for `f` (8-bit, stride x height bytes), filled from the input.
    Mask(const corvanta_dsp_frame_params_t& f, const uint8_t* src, size_t n) {
        const uint64_t bytes = static_cast<uint64_t>(f.stride) * f.resolution.height;
        if (bytes == 0 || bytes > fuzz_script::kMaxBuffer) return;
        len = static_cast<int>(bytes);
        p.reset(new uint8_t[bytes]);
        fuzz_script::fill_repeated(p.get(), bytes, src, n);
        ok = true;
    }
    corvanta_dsp_framebuffer_t framebuffer() { return {p.get(), len}; }
};

void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }  // little-endian host

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader r(data, size);
    const uint32_t w = 8u * (1u + r.u8() % 8u), h = 8u * (1u + r.u8() % 8u);
    const corvanta_dsp_frame_params_t frame = {0, {w, h}, w, h};
    const unsigned int plen = get_sizeof_persist(frame);
    if (plen == 0) return 0;
    std::unique_ptr<uint8_t[]> persist(new uint8_t[plen]);
    uint8_t* p = persist.get();
    const int len = static_cast<int>(plen);
    if (initialize_persist(p, len, frame) != CORVANTA_DSP_OK) return 0;
    set_persist_frame_params(p, frame);
    set_called_analysis(p);

    size_t got = 0;
    const uint8_t* src = r.take(r.u16(), &got);
    Mask mask(frame, src, got), blobs(frame, nullptr, 0);
    corvanta_dsp_framebuffer_t m = mask.framebuffer(), b = blobs.framebuffer();
    (void)corvanta_top_GetSegBlobs(&m, &frame, &frame, p, len, &b);

    const persist_header_t hdr = get_persist_header(p);
    const uint32_t meta_off = static_cast<uint32_t>(hdr.conn_comp_seg_buf_offset);
    const uint32_t meta_size = static_cast<uint32_t>(hdr.conn_comp_seg_buf_size);
    const uint32_t uf_off = meta_off + 12u + 4u * w * h;  // after {width, height, flag} and labels
    const uint32_t maps_off = static_cast<uint32_t>(hdr.max_sad_offset);
    const int edits = r.u8() % 16;
    for (int e = 0; e < edits; ++e) {
        const uint8_t area = r.u8() % 4;
        const uint32_t where = r.u32(), value = r.u32();
        switch (area) {
            case 0: put32(p + 4u * (where % 19u), value); break;
            case 1:
                if (meta_size >= 4) put32(p + meta_off + 4u * (where % (meta_size / 4u)), value);
                break;
            case 2:
                if (uf_off + 8u <= plen) put32(p + uf_off + 4u * (where % 2u), value);
                break;
            case 3:
                if (maps_off < plen) p[maps_off + where % (plen - maps_off)] = static_cast<uint8_t>(value);
                break;
        }
    }

    for (int round = 0; round < 2; ++round) {
        const bool raw = (r.u8() & 1u) != 0;
        corvanta_dsp_frame_params_t f[3] = {frame, frame, frame};
        if (raw)
            for (corvanta_dsp_frame_params_t& x : f) x = fuzz_script::read_raw_frame(r);
        src = r.take(r.u16(), &got);
        Mask in(f[0], src, got), out(f[1], nullptr, 0), sel(f[2], nullptr, 0);
        std::vector<corvanta_dsp_rect_t> rois(r.u8() % 9u);
        for (corvanta_dsp_rect_t& x : rois) x = {r.u32(), r.u32(), r.u32(), r.u32()};
        const corvanta_dsp_rect_t* rp = rois.empty() ? nullptr : rois.data();
        const int nr = static_cast<int>(rois.size());
        corvanta_dsp_framebuffer_t fi = in.framebuffer(), fo = out.framebuffer(),
                                   fs = sel.framebuffer();
        if (round == 1 && in.ok && out.ok)
            (void)corvanta_top_GetSegBlobs(&fi, &f[0], &f[1], p, len, &fo);
        if (in.ok && sel.ok)
            (void)corvanta_top_GetSelectedSegBlobs(&fi, &f[0], &f[2], rp, nr, p, len, &fs);
    }
    return 0;
}
