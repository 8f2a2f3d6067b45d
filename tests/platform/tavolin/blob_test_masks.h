// Mask buffers for the blob-query and blend-stage tests.
//
//   MaskBuffer seg(320, 192, 384);           // 8-bit, stride 384, poisoned
//   seg.clear(); seg.fill_rect(40, 30, 16, 16, 255);
//   corvanta_dsp_framebuffer_t b = seg.framebuffer();
//
// The buffer is a GuardedBuffer of stride x height bytes (plus `extra`)
// whose end touches a guard page; its bytes start poisoned (kPoison).
#ifndef CORVANTA_TESTS_PLATFORM_TAVOLIN_BLOB_TEST_MASKS_H
#define CORVANTA_TESTS_PLATFORM_TAVOLIN_BLOB_TEST_MASKS_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "corvanta.h"
#include "guarded_buffer.h"
#include "stage_test_frames.h"

namespace stage_test {

struct MaskBuffer {
    corvanta_dsp_frame_params_t params;
    std::unique_ptr<corvanta_test::GuardedBuffer> buf;

    MaskBuffer(unsigned w, unsigned h, unsigned stride, size_t extra = 0)
        : params(frame_params(0, w, h, stride, h)),
          buf(std::make_unique<corvanta_test::GuardedBuffer>(
              std::max<size_t>(static_cast<size_t>(stride) * h + extra, 1))) {}

    unsigned width() const { return params.resolution.width; }
    unsigned height() const { return params.resolution.height; }
    unsigned stride() const { return params.stride; }

    corvanta_dsp_framebuffer_t framebuffer() { return {buf->data(), static_cast<int>(buf->size())}; }

    uint8_t at(unsigned x, unsigned y) const { return buf->data()[y * stride() + x]; }
    void set(unsigned x, unsigned y, uint8_t v) { buf->data()[y * stride() + x] = v; }

    // Every mask byte 0; the row padding stays poisoned.
    void clear() { fill_rect(0, 0, width(), height(), 0); }
    void fill_rect(unsigned x, unsigned y, unsigned w, unsigned h, uint8_t v) {
        for (unsigned r = y; r < y + h && r < height(); ++r)
            for (unsigned c = x; c < x + w && c < width(); ++c) set(c, r, v);
    }

    // The mask's bytes, row by row without padding.
    std::vector<uint8_t> pixels() const {
        std::vector<uint8_t> p(static_cast<size_t>(width()) * height());
        for (unsigned y = 0; y < height(); ++y)
            std::memcpy(&p[static_cast<size_t>(y) * width()], buf->data() + y * stride(), width());
        return p;
    }

    size_t count(uint8_t v) const {
        size_t n = 0;
        for (unsigned y = 0; y < height(); ++y)
            for (unsigned x = 0; x < width(); ++x) n += at(x, y) == v;
        return n;
    }

    bool untouched() const { return buf->poisoned(0, buf->size()); }
};

// A smooth textured scene (waves and a little grain, slowly varying
// chroma) with a square of side `side` at (x, y) when side > 0 (luma 240,
// U 60, V 200), written into the frame's buffer. Tracking keeps its
// features when the square moves.
inline void fill_smooth_scene(StageFrame& f, int x = 0, int y = 0, int side = 0) {
    const unsigned w = f.width(), h = f.height();
    auto in_square = [&](int c, int r) {
        return side > 0 && c >= x && c < x + side && r >= y && r < y + side;
    };
    for (unsigned r = 0; r < h; ++r)
        for (unsigned c = 0; c < w; ++c) {
            const uint32_t grain = (c * 2654435761u ^ r * 40503u) >> 7;
            f.luma[r * w + c] =
                in_square(static_cast<int>(c), static_cast<int>(r))
                    ? 240
                    : static_cast<uint8_t>(110.0 + 40.0 * std::sin(c * 0.05) * std::cos(r * 0.04) +
                                           static_cast<double>(grain % 9));
        }
    for (unsigned r = 0; r < h / 2; ++r)
        for (unsigned c = 0; c + 1 < w; c += 2) {
            const bool sq = in_square(static_cast<int>(c), static_cast<int>(2 * r));
            f.chroma[r * w + c] =
                sq ? 60 : static_cast<uint8_t>(128.0 + 20.0 * std::sin(c * 0.02 + r * 0.01));
            f.chroma[r * w + c + 1] = sq ? 200 : static_cast<uint8_t>(128.0 + 15.0 * std::cos(r * 0.03));
        }
    f.store();
}

inline corvanta_dsp_blend_open_params_t blend_open_params(const corvanta_dsp_frame_params_t& in,
                                                          const corvanta_dsp_frame_params_t& out,
                                                          int blend_mode, int mask_mode) {
    corvanta_dsp_blend_open_params_t r;
    std::memset(&r, 0, sizeof(r));
    r.frame_params_in = in;
    r.frame_params_out = out;
    r.blend_mode = blend_mode;
    r.mask_mode = mask_mode;
    return r;
}

}  // namespace stage_test

#endif  // CORVANTA_TESTS_PLATFORM_TAVOLIN_BLOB_TEST_MASKS_H
