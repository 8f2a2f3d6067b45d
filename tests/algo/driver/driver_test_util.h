// Frames, regions and state helpers for the analysis driver's tests.
#ifndef CORVANTA_TESTS_ALGO_DRIVER_DRIVER_TEST_UTIL_H
#define CORVANTA_TESTS_ALGO_DRIVER_DRIVER_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdint>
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
