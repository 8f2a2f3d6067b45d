// Stabilised frames end to end through the caller-side stub and the real
// server library: generated sequences of a still scene filmed by a camera
// shaken by known homographies (translation, rotation, perspective), in
// both modes with a constant RANSAC seed. Each returned frame shows the
// unshaken scene inside its display region, the region follows the truth,
// and the run does not depend on what fresh heap memory holds.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "corvanta_stub.h"
#include "stage_test_frames.h"
#include "stub_session.h"
#include "texture_frames.h"

namespace {

using corvanta_test::Homography;
using corvanta_test::Scene;
using stage_test::analysis_open_params;
using stage_test::rect;
using stage_test::StageFrame;

constexpr unsigned kW = 480;
constexpr unsigned kH = 320;
constexpr unsigned kConstantSeed = 0x1u;  // debug option word 1, bit 0
constexpr int kFrames = 4;

// The display region the driver would reach with the exact shakes: for
// each frame, the axis-aligned rectangle inside its corners seen on the
// reference grid, intersected over the frames and aligned to even edges.
struct Region {
    long long x0, y0, x1, y1;  // right and bottom edges exclusive
};

Region aligned(Region r) {
    r.x0 = std::min<long long>((r.x0 + 1) & ~1LL, kW - 2);
    r.y0 = std::min<long long>((r.y0 + 1) & ~1LL, kH - 2);
    r.x1 = std::max(r.x1 & ~1LL, r.x0);
    r.y1 = std::max(r.y1 & ~1LL, r.y0);
    return r;
}

Region covered(const Homography& H) {
    double tl[2], tr[2], br[2], bl[2];
    H.apply(0, 0, &tl[0], &tl[1]);
    H.apply(kW - 1, 0, &tr[0], &tr[1]);
    H.apply(kW - 1, kH - 1, &br[0], &br[1]);
    H.apply(0, kH - 1, &bl[0], &bl[1]);
    auto clampd = [](double v, double hi) { return std::min(std::max(v, 0.0), hi); };
    const long long xmin = static_cast<long long>(clampd(std::ceil(std::max(tl[0], bl[0])), kW - 1));
    const long long xmax = static_cast<long long>(clampd(std::floor(std::min(br[0], tr[0])), kW - 1));
    const long long ymin = static_cast<long long>(clampd(std::ceil(std::max(tl[1], tr[1])), kH - 1));
    const long long ymax = static_cast<long long>(clampd(std::floor(std::min(bl[1], br[1])), kH - 1));
    return {xmin, ymin, std::max(xmax, xmin), std::max(ymax, ymin)};
}

// The camera of frame k: pixel (x, y) of the frame shows the scene's point
// shake(k)(x, y).
struct ShakeCase {
    std::string name;
    Homography (*shake)(int k);
};

Homography translation_shake(int k) {
    const double dx[kFrames + 1] = {0, 3.25, -4.5, 5.75, -2.0};
    const double dy[kFrames + 1] = {0, -2.5, 3.75, 1.5, -4.25};
    return Homography::translation(dx[k], dy[k]);
}
Homography rotation_shake(int k) {
    const double deg[kFrames + 1] = {0, 1.0, -1.5, 0.75, -1.0};
    return Homography::compose(Homography::translation(k % 2 ? 2.0 : -1.5, k % 2 ? -1.0 : 2.5),
                               Homography::rotation(deg[k], kW / 2.0, kH / 2.0));
}
Homography perspective_shake(int k) {
    const double g = (k % 2 ? 1.0 : -1.0) * 4e-5;
    return Homography::perspective(g, -0.5 * g, kW / 2.0, kH / 2.0, k % 2 ? 2.0 : -2.0, 1.5);
}

// What one run of a sequence returns.
struct Returned {
    std::vector<std::vector<uint8_t>> luma, chroma;
    std::vector<corvanta_dsp_rect_t> regions;
    std::vector<corvanta_dsp_fallback_t> flags;
};

// The scenes: the smooth texture (finest detail 8 pixels) and a texture
// of natural contrast with a 1/f amplitude spectrum.
struct SceneCase {
    std::string name;
    Scene (*make)(uint32_t seed);
};

class StabilisedThroughStub
    : public stage_test::StubLoadedTest<::testing::TestWithParam<std::tuple<ShakeCase, int, SceneCase>>> {
protected:
    // Opens on the unshaken scene and passes frames 1 .. kFrames.
    Returned run_sequence(int mode, Homography (*shake)(int)) {
        Returned run;
        uint64_t h = 0;
        EXPECT_EQ(corvanta_open("file:///corvanta", &h), CORVANTA_DSP_OK);
        StageFrame in(kW, kH, kW, kH), out(kW, kH, kW, kH);
        render(in, Homography());
        const corvanta_dsp_analysis_open_params_t rec =
            analysis_open_params(in.params, out.params, mode, rect(0, 0, 0, 0), kConstantSeed);
        unsigned int persist_size = 0;
        EXPECT_EQ(corvanta_dsp_GetRequiredPersistSizeFromAnalysis(h, &rec, &persist_size), CORVANTA_DSP_OK);
        std::vector<unsigned char> persist(persist_size);
        unsigned char* p = persist.empty() ? nullptr : persist.data();
        const int plen = static_cast<int>(persist.size());
        corvanta_dsp_framebuffer_t i = in.framebuffer(), o = out.framebuffer();
        EXPECT_EQ(corvanta_dsp_AnalysisOpen(h, &i, &rec, nullptr, 0, p, plen, &o), CORVANTA_DSP_OK);
        for (int k = 1; k <= kFrames; ++k) {
            StageFrame next(kW, kH, kW, kH);
            render(next, shake(k));
            corvanta_dsp_analysis_process_params_t pp = {0};
            corvanta_dsp_analysis_process_info_t info;
            std::memset(&info, 0x5A, sizeof(info));
            corvanta_dsp_framebuffer_t ni = next.framebuffer();
            EXPECT_EQ(corvanta_dsp_AnalysisProcess(h, &ni, &pp, nullptr, 0, p, plen, &info, &o),
                      CORVANTA_DSP_OK);
            EXPECT_TRUE(out.load());
            run.luma.push_back(out.luma);
            run.chroma.push_back(out.chroma);
            run.regions.push_back(info.active_display_region);
            run.flags.push_back(info.fallback);
        }
        corvanta_dsp_analysis_close_info_t closed;
        EXPECT_EQ(corvanta_dsp_AnalysisClose(h, &closed), CORVANTA_DSP_OK);
        EXPECT_EQ(corvanta_close(h), CORVANTA_DSP_OK);
        return run;
    }

    static void render(StageFrame& f, const Homography& H) {
        const Scene scene = std::get<2>(GetParam()).make(21);
        scene.render_luma(f.luma.data(), kW, kH, kW, H);
        scene.render_chroma(f.chroma.data(), kW, kH / 2, kW, H);
        f.store();
    }
};

TEST_P(StabilisedThroughStub, FramesShowTheUnshakenSceneInsideTheTrueRegion) {
    const ShakeCase& c = std::get<0>(GetParam());
    const int mode = std::get<1>(GetParam());
    StageFrame truth(kW, kH, kW, kH);
    render(truth, Homography());

    // The library's registration counter, exported (2 when loaded).
    void* lib = dlopen(CORVANTA_SKEL_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    const int* registrations = static_cast<const int*>(dlsym(lib, "STABALIZATION_FRAME"));
    ASSERT_NE(registrations, nullptr);
    EXPECT_GE(*registrations, 2);
    const int before = *registrations;

    mallopt(M_PERTURB, 0x5A);
    const Returned a = run_sequence(mode, c.shake);
    EXPECT_EQ(*registrations, before + kFrames);
    dlclose(lib);
    mallopt(M_PERTURB, 0xC3);
    const Returned b = run_sequence(mode, c.shake);
    mallopt(M_PERTURB, 0);

    Region want = {0, 0, kW, kH};
    for (int k = 0; k < kFrames; ++k) {
        SCOPED_TRACE(k + 1);
        const corvanta_dsp_fallback_t& f = a.flags[static_cast<size_t>(k)];
        ASSERT_EQ(f.error, 0);
        EXPECT_EQ(f.large_motion, 0);
        EXPECT_EQ(f.poor_stabilization, 0);
        EXPECT_EQ(f.no_motion_vectors, 0);

        const Region now = covered(c.shake(k + 1));
        want = aligned({std::max(want.x0, now.x0), std::max(want.y0, now.y0), std::min(want.x1, now.x1),
                        std::min(want.y1, now.y1)});
        const corvanta_dsp_rect_t& r = a.regions[static_cast<size_t>(k)];
        EXPECT_LE(std::llabs(static_cast<long long>(r.x) - want.x0), 2);
        EXPECT_LE(std::llabs(static_cast<long long>(r.y) - want.y0), 2);
        EXPECT_LE(std::llabs(static_cast<long long>(r.x) + r.width - want.x1), 2);
        EXPECT_LE(std::llabs(static_cast<long long>(r.y) + r.height - want.y1), 2);

        double sum = 0.0;
        const std::vector<uint8_t>& luma = a.luma[static_cast<size_t>(k)];
        for (unsigned y = r.y; y < r.y + r.height; ++y)
            for (unsigned x = r.x; x < r.x + r.width; ++x)
                sum += std::abs(static_cast<int>(luma[y * kW + x]) - static_cast<int>(truth.luma[y * kW + x]));
        ASSERT_GT(r.width * r.height, 0u);
        EXPECT_LT(sum / (static_cast<double>(r.width) * r.height), 2.0);

        // Another heap content, the same result to the byte.
        EXPECT_EQ(a.luma[static_cast<size_t>(k)], b.luma[static_cast<size_t>(k)]);
        EXPECT_EQ(a.chroma[static_cast<size_t>(k)], b.chroma[static_cast<size_t>(k)]);
        EXPECT_EQ(std::memcmp(&a.regions[static_cast<size_t>(k)], &b.regions[static_cast<size_t>(k)],
                              sizeof(corvanta_dsp_rect_t)),
                  0);
        EXPECT_EQ(std::memcmp(&a.flags[static_cast<size_t>(k)], &b.flags[static_cast<size_t>(k)],
                              sizeof(corvanta_dsp_fallback_t)),
                  0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shakes, StabilisedThroughStub,
    ::testing::Combine(::testing::Values(ShakeCase{"translation", translation_shake},
                                         ShakeCase{"rotation", rotation_shake},
                                         ShakeCase{"perspective", perspective_shake}),
                       ::testing::Values(CORVANTA_ALGO_STABILIZE_ONLY, CORVANTA_ALGO_FULL_ANALYSIS),
                       ::testing::Values(SceneCase{"smooth", Scene::smooth}, SceneCase{"natural", Scene::natural})),
    [](const ::testing::TestParamInfo<std::tuple<ShakeCase, int, SceneCase>>& i) {
        return std::get<0>(i.param).name +
               (std::get<1>(i.param) == CORVANTA_ALGO_STABILIZE_ONLY ? "_stabilise_only_" : "_full_analysis_") +
               std::get<2>(i.param).name;
    });

}  // namespace
