// Frames, regions and state helpers for the analysis driver's tests.
#ifndef CORVANTA_TESTS_ALGO_DRIVER_DRIVER_TEST_UTIL_H
#define CORVANTA_TESTS_ALGO_DRIVER_DRIVER_TEST_UTIL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <vector>

#include "array_wrapper.h"
#include "corvanta_tebrix.h"
#include "kelm_knobs.h"
#include "ref_frame_params.h"
#include "tebrix.h"
#include "tebrix_corvanta_params.h"
#include "texture_frames.h"
#include "vek_test.h"

inline bool operator==(const tbxRect& a, const tbxRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
inline std::ostream& operator<<(std::ostream& os, const tbxRect& r) {
    return os << "{" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << "}";
}

namespace driver_test {

using Plane = ArrayWrapper<unsigned char>;

// An NV12 frame: a luma plane and an interleaved chroma plane of half the
// rows, both owned with the default stride.
struct Frame {
    Plane luma;
    Plane chroma;
    Frame(int width, int height) : luma(height, width), chroma(height / 2, width) {}

    // Every byte of both planes, row padding included.
    void fill(uint8_t luma_value, uint8_t chroma_value) {
        luma.fill(luma_value, true, true);
        chroma.fill(chroma_value, true, true);
    }
    // Random texture in the elements (padding left alone).
    void randomize(uint32_t seed) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> byte(0, 255);
        for (Plane* p : {&luma, &chroma})
            for (int r = 0; r < p->rows(); ++r)
                for (int c = 0; c < p->cols(); ++c) p->at(r, c) = static_cast<unsigned char>(byte(rng));
    }
};

// A frame of the smooth test scene (finest detail 8 pixels).
inline Frame textured(int width, int height, uint32_t seed) {
    Frame f(width, height);
    const corvanta_test::Scene scene = corvanta_test::Scene::smooth(seed);
    scene.render_luma(f.luma.array(), f.luma.stride(), height, width, corvanta_test::Homography());
    scene.render_chroma(f.chroma.array(), f.chroma.stride(), height / 2, width, corvanta_test::Homography());
    return f;
}

// A copy of `f` moved by (dx, dy) pixels (even, so that the chroma moves
// by whole samples): pixel (x, y) shows f's pixel (x - dx, y - dy), the
// edge repeated where that lies outside.
inline Frame shifted(const Frame& f, int dx, int dy) {
    const int w = f.luma.cols(), h = f.luma.rows();
    Frame out(w, h);
    auto clamp = [](int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out.luma.at(y, x) = f.luma.at(clamp(y - dy, h - 1), clamp(x - dx, w - 1));
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w; ++x) {
            const int sx = clamp(x / 2 - dx / 2, w / 2 - 1) * 2 + x % 2;
            out.chroma.at(y, x) = f.chroma.at(clamp(y - dy / 2, h / 2 - 1), sx);
        }
    return out;
}

// The display region after frames moved by (dx, dy) from the reference:
// the reference pixels that the moved frame still shows, intersected with
// `region` and aligned as the driver aligns it.
inline tbxRect region_after_shift(tbxRect region, int dx, int dy, int width, int height) {
    const long long x0 = std::max<long long>({0, -dx, region.x});
    const long long y0 = std::max<long long>({0, -dy, region.y});
    const long long x1 = std::min<long long>({width - 1 - dx, width - 1, region.x + static_cast<long long>(region.width)});
    const long long y1 = std::min<long long>({height - 1 - dy, height - 1, region.y + static_cast<long long>(region.height)});
    tbxRect r = {static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<uint32_t>(std::max(0LL, x1 - x0)),
                 static_cast<uint32_t>(std::max(0LL, y1 - y0))};
    align_display_active_region(r, width, height);
    return r;
}

// Every edge of a within `tolerance` pixels of b's.
inline bool region_near(const tbxRect& a, const tbxRect& b, int tolerance) {
    auto near = [&](long long u, long long v) { return u - v <= tolerance && v - u <= tolerance; };
    return near(a.x, b.x) && near(a.y, b.y) && near(a.x + static_cast<long long>(a.width), b.x + static_cast<long long>(b.width)) &&
           near(a.y + static_cast<long long>(a.height), b.y + static_cast<long long>(b.height));
}

// Mean absolute luma difference of two planes inside `region`.
inline double mean_abs_luma_error(const Plane& a, const Plane& b, const tbxRect& region) {
    double sum = 0.0;
    long long n = 0;
    for (int r = region.y; r < region.y + static_cast<int>(region.height); ++r)
        for (int c = region.x; c < region.x + static_cast<int>(region.width); ++c) {
            sum += std::abs(static_cast<int>(a.at(r, c)) - static_cast<int>(b.at(r, c)));
            ++n;
        }
    return n > 0 ? sum / static_cast<double>(n) : 0.0;
}

// Every byte of rows x stride of both planes equal.
inline bool same_bytes(const Plane& a, const Plane& b) {
    if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
    for (int r = 0; r < a.rows(); ++r)
        if (std::memcmp(a.array(r), b.array(r), static_cast<size_t>(a.cols())) != 0) return false;
    return true;
}

// A deep copy of the plane's elements with the same stride.
inline Plane snapshot(const Plane& p) { return p.clone(p.stride()); }

inline bool inside(const tbxRect& r, int row, int col) {
    return col >= r.x && static_cast<long long>(col) < static_cast<long long>(r.x) + r.width && row >= r.y &&
           static_cast<long long>(row) < static_cast<long long>(r.y) + r.height;
}

// The frame with black bars outside `region`: luma from `src` inside and 0
// outside; chroma from `src` inside {x, y >> 1, width, height >> 1} and 128
// outside. Returns the number of mismatching bytes of `out`.
inline long long black_bar_mismatches(const Frame& src, const Plane& out_luma, const Plane& out_chroma,
                                      const tbxRect& region) {
    long long bad = 0;
    for (int r = 0; r < src.luma.rows(); ++r)
        for (int c = 0; c < src.luma.cols(); ++c) {
            const unsigned char want = inside(region, r, c) ? src.luma.at(r, c) : 0;
            bad += out_luma.at(r, c) != want;
        }
    const tbxRect cr = {region.x, region.y >> 1, region.width, region.height >> 1};
    for (int r = 0; r < src.chroma.rows(); ++r)
        for (int c = 0; c < src.chroma.cols(); ++c) {
            const unsigned char want = inside(cr, r, c) ? src.chroma.at(r, c) : 128;
            bad += out_chroma.at(r, c) != want;
        }
    return bad;
}

// Parameters of an analysis stage with the defaults and two vector units.
inline tebrix_corvanta_params analysis_params(int analysis_mode, tbxRect initial = {0, 0, 0, 0}) {
    tebrix_corvanta_params p;
    corvanta_tebrix_set_default_params(p);
    p.pass = 1;
    p.analysis_mode = analysis_mode;
    p.initial_display_active_region = initial;
    p.num_ypx_units = 2;
    return p;
}

// Resets the host knobs that the driver touches and destroys any state a
// test left, so each test starts from a process with no analysis state.
class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        corvanta_tebrix_destroy();
        vek_test_kram_reset();
        corvanta_test::KelmCounters::reset();
    }
    void TearDown() override {
        corvanta_tebrix_destroy();
        EXPECT_EQ(vek_test_kram_in_use(), 0) << "a KRAM block outlived the state";
        EXPECT_EQ(kelm_test_ypx_bad_unlocks(), 0);
        EXPECT_EQ(kelm_test_ypx_held_by_me(), 0);
        vek_test_kram_reset();
    }
    static refFrameParams* state() { return refFrameParamsFactory::existing(); }
};

}  // namespace driver_test

#endif  // CORVANTA_TESTS_ALGO_DRIVER_DRIVER_TEST_UTIL_H
