// Frames, buffers and records for the analysis-stage tests.
//
//   StageFrame f(64, 48, 128, 48);          // linear NV12, stride 128
//   f.fill_scene(0, 0);                     // textured scene, no shift
//   auto open = analysis_open_params(f.params, f.params, CORVANTA_ALGO_FULL_ANALYSIS);
//
// A StageFrame's buffer is a GuardedBuffer whose end touches a guard page,
// so a write past the frame faults; its bytes start poisoned (kPoison),
// so rows and padding that nobody wrote can be told apart. A compressed
// frame (format 3) is held in its encoded form; encode_from() fills it
// from a linear frame.
#ifndef CORVANTA_TESTS_PLATFORM_TAVOLIN_STAGE_TEST_FRAMES_H
#define CORVANTA_TESTS_PLATFORM_TAVOLIN_STAGE_TEST_FRAMES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "corvanta.h"
#include "guarded_buffer.h"
#include "tqcf.h"

namespace stage_test {

inline corvanta_dsp_frame_params_t frame_params(unsigned format, unsigned w, unsigned h,
                                                unsigned stride, unsigned scanlines) {
    corvanta_dsp_frame_params_t p;
    p.format = format;
    p.resolution.width = w;
    p.resolution.height = h;
    p.stride = stride;
    p.num_scanlines = scanlines;
    return p;
}

inline corvanta_dsp_rect_t rect(unsigned x, unsigned y, unsigned w, unsigned h) {
    corvanta_dsp_rect_t r;
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
    return r;
}

inline bool same_rect(const corvanta_dsp_rect_t& a, const corvanta_dsp_rect_t& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

inline corvanta_dsp_analysis_open_params_t analysis_open_params(
    const corvanta_dsp_frame_params_t& in, const corvanta_dsp_frame_params_t& out, int mode,
    corvanta_dsp_rect_t region = rect(0, 0, 0, 0), unsigned debug1 = 0) {
    corvanta_dsp_analysis_open_params_t r;
    std::memset(&r, 0, sizeof(r));
    r.frame_params_in = in;
    r.frame_params_out = out;
    r.analysis_mode = mode;
    r.initial_display_region = region;
    r.debug_options1 = debug1;
    return r;
}

// The textured scene seen through a camera shifted by (dx, dy) pixels,
// with a bright square of side `obj` at (ox, oy) when obj > 0. Luma in
// 16..235, chroma in 64..192.
inline uint8_t scene_luma(int x, int y) {
    uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    const int coarse = ((x / 6 + y / 5) % 2) * 60;
    return static_cast<uint8_t>(40 + coarse + (h % 100));
}

inline uint8_t scene_chroma(int x, int y, int component) {
    return static_cast<uint8_t>(96 + ((x / 4 * 7 + y / 3 * 5 + component * 31) % 64));
}

// A linear NV12 frame of `width` x `height` laid out with `stride` and
// `scanlines`, or a compressed one (format 3) of that size.
struct StageFrame {
    corvanta_dsp_frame_params_t params;
    std::vector<uint8_t> luma;    // width x height
    std::vector<uint8_t> chroma;  // width x height / 2, U and V interleaved
    std::unique_ptr<corvanta_test::GuardedBuffer> buf;

    StageFrame(unsigned w, unsigned h, unsigned stride, unsigned scanlines, unsigned format = 0)
        : params(frame_params(format, w, h, stride, scanlines)),
          luma(static_cast<size_t>(w) * h, 0),
          chroma(static_cast<size_t>(w) * (h / 2), 0) {
        buf = std::make_unique<corvanta_test::GuardedBuffer>(buffer_bytes());
    }

    unsigned width() const { return params.resolution.width; }
    unsigned height() const { return params.resolution.height; }
    bool compressed() const { return params.format == CORVANTA_DSP_NV12_TQCF; }

    size_t buffer_bytes() const {
        if (compressed()) {
            tqcf_geometry_t g;
            EXPECT_EQ(tqcf_geometry_for(width(), height(), &g), TQCF_OK);
            return g.compressed_size;
        }
        return static_cast<size_t>(params.stride) * (params.num_scanlines + height() / 2);
    }

    corvanta_dsp_framebuffer_t framebuffer() {
        return {buf->data(), static_cast<int>(buf->size())};
    }

    // The linear layout a compressed frame is encoded from and decoded to.
    tqcf_linear_layout_t plain_layout() const { return {width(), height(), width(), height()}; }

    // Fills luma and chroma with the scene shifted by (dx, dy) and an
    // object, and writes them into the buffer.
    void fill_scene(int dx, int dy, int ox = 0, int oy = 0, int obj = 0) {
        for (unsigned y = 0; y < height(); ++y)
            for (unsigned x = 0; x < width(); ++x) {
                const int xi = static_cast<int>(x), yi = static_cast<int>(y);
                const bool in_obj =
                    obj > 0 && xi >= ox && xi < ox + obj && yi >= oy && yi < oy + obj;
                luma[y * width() + x] = in_obj ? 235 : scene_luma(xi + dx, yi + dy);
            }
        for (unsigned y = 0; y < height() / 2; ++y)
            for (unsigned x = 0; x < width(); ++x)
                chroma[y * width() + x] = scene_chroma(static_cast<int>(x / 2) + dx / 2,
                                                       static_cast<int>(y) + dy / 2,
                                                       static_cast<int>(x % 2));
        store();
    }

    // Writes luma and chroma into the buffer in its format.
    void store() {
        if (!compressed()) {
            for (unsigned y = 0; y < height(); ++y)
                std::memcpy(buf->data() + static_cast<size_t>(y) * params.stride,
                            &luma[y * width()], width());
            uint8_t* c = buf->data() + static_cast<size_t>(params.stride) * params.num_scanlines;
            for (unsigned y = 0; y < height() / 2; ++y)
                std::memcpy(c + static_cast<size_t>(y) * params.stride, &chroma[y * width()],
                            width());
            return;
        }
        std::vector<uint8_t> plain(luma);
        plain.insert(plain.end(), chroma.begin(), chroma.end());
        const tqcf_linear_layout_t l = plain_layout();
        size_t written = 0;
        ASSERT_EQ(tqcf_encode_linear_frame(plain.data(), plain.size(), &l, buf->data(),
                                           buf->size(), &written),
                  TQCF_OK);
    }

    // Reads the buffer back into luma and chroma (decoding a compressed
    // frame). False when a compressed buffer does not decode.
    bool load() {
        if (!compressed()) {
            for (unsigned y = 0; y < height(); ++y)
                std::memcpy(&luma[y * width()],
                            buf->data() + static_cast<size_t>(y) * params.stride, width());
            const uint8_t* c =
                buf->data() + static_cast<size_t>(params.stride) * params.num_scanlines;
            for (unsigned y = 0; y < height() / 2; ++y)
                std::memcpy(&chroma[y * width()], c + static_cast<size_t>(y) * params.stride,
                            width());
            return true;
        }
        std::vector<uint8_t> plain(luma.size() + chroma.size());
        const tqcf_linear_layout_t l = plain_layout();
        if (tqcf_decode_to_linear(buf->data(), buf->size(), plain.data(), plain.size(), &l) !=
            TQCF_OK)
            return false;
        std::memcpy(luma.data(), plain.data(), luma.size());
        std::memcpy(chroma.data(), plain.data() + luma.size(), chroma.size());
        return true;
    }

    // True when no byte of the buffer was written since it was poisoned.
    bool untouched() const { return buf->poisoned(0, buf->size()); }

    // True when the row padding and the rows between the planes of a
    // linear buffer still hold kPoison.
    bool padding_untouched() const {
        if (compressed()) return true;
        const size_t stride = params.stride;
        for (unsigned y = 0; y < height(); ++y)
            if (!buf->poisoned(y * stride + width(), (y + 1) * stride)) return false;
        if (!buf->poisoned(height() * stride, params.num_scanlines * stride)) return false;
        const size_t c = params.num_scanlines * stride;
        for (unsigned y = 0; y < height() / 2; ++y)
            if (!buf->poisoned(c + y * stride + width(), c + (y + 1) * stride)) return false;
        return true;
    }
};

// A persist buffer of `len` bytes (at least 1 byte of storage) that ends
// at a guard page.
struct Persist {
    explicit Persist(size_t len) : buf(len > 0 ? len : 1), len(static_cast<int>(len)) {}
    unsigned char* data() { return buf.data(); }
    std::vector<unsigned char> bytes() const {
        return std::vector<unsigned char>(buf.data(), buf.data() + buf.size());
    }
    corvanta_test::GuardedBuffer buf;
    int len;
};

// Checks that `out` shows `in` inside the luma rectangle `r` (chroma: the
// rectangle with halved y and height) and black bars (luma 0, chroma 128)
// outside it; `bars` false expects `in` everywhere.
inline ::testing::AssertionResult shows_frame(const StageFrame& out, const StageFrame& in,
                                              const corvanta_dsp_rect_t& r, bool bars) {
    const unsigned w = in.width(), h = in.height();
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            const bool inside = x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
            const uint8_t want = (!bars || inside) ? in.luma[y * w + x] : 0;
            if (out.luma[y * w + x] != want)
                return ::testing::AssertionFailure()
                       << "luma (" << x << ", " << y << ") is " << int{out.luma[y * w + x]}
                       << ", expected " << int{want};
        }
    const unsigned cy = r.y / 2, ch = r.height / 2;
    for (unsigned y = 0; y < h / 2; ++y)
        for (unsigned x = 0; x < w; ++x) {
            const bool inside = x >= r.x && x < r.x + r.width && y >= cy && y < cy + ch;
            const uint8_t want = (!bars || inside) ? in.chroma[y * w + x] : 128;
            if (out.chroma[y * w + x] != want)
                return ::testing::AssertionFailure()
                       << "chroma (" << x << ", " << y << ") is " << int{out.chroma[y * w + x]}
                       << ", expected " << int{want};
        }
    return ::testing::AssertionSuccess();
}

}  // namespace stage_test

#endif  // CORVANTA_TESTS_PLATFORM_TAVOLIN_STAGE_TEST_FRAMES_H
