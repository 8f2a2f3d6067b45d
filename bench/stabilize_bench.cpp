// One stabilise-only frame of the analysis stage at 1920x1080 (brightness
// matching, forward-backward tracking of the reference grid, RANSAC
// registration with the inlier refit, mesh warp, black bars), with 2 and 4
// vector units, against the OpenCV pipeline that does the same work with
// as many threads: calcHist on the common region of both frames and a
// cv::LUT of the luma, calcOpticalFlowPyrLK forward and backward on the
// same grid from the current frame's own pyramid, findHomography (RANSAC,
// 50 iterations, confidence 0.99, the step's threshold) and warpPerspective (cubic luma, linear
// chroma). The steps are also timed one by one on both sides (matching,
// tracking, registration with the warp, registration alone, the warp
// alone). Argument: vector units (threads of the peer).
//
// The frame is a 1/f-spectrum scene moved by a hand-held-like homography.
#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "array_wrapper.h"
#include "corvanta_tebrix.h"
#include "histo_matching.h"
#include "kelm_test.h"
#include "mesh_warp_test.h"
#include "motion_vectors.h"
#include "perspective_mesh.h"
#include "ref_frame_params.h"
#include "stabilization.h"
#include "stabilization_test.h"
#include "tebrix_corvanta_params.h"
#include "texture_frames.h"

namespace {

using Plane = ArrayWrapper<unsigned char>;
using corvanta_test::Homography;

constexpr int kW = 1920;
constexpr int kH = 1080;

const bool kContext = [] {
    benchmark::AddCustomContext("frame", "1920x1080 NV12, stabilise-only, default parameters");
    return true;
}();

struct Nv12 {
    Nv12() : luma(kH, kW), chroma(kH / 2, kW) {}
    Plane luma, chroma;
};

Nv12 shoot(const Homography& shake) {
    Nv12 f;
    const corvanta_test::Scene scene = corvanta_test::Scene::natural(5);
    scene.render_luma(f.luma.array(), f.luma.stride(), kH, kW, shake);
    scene.render_chroma(f.chroma.array(), f.chroma.stride(), kH / 2, kW, shake);
    return f;
}

// A 0.6 degree roll with a shift of a few pixels and a slight tilt.
Homography hand_shake() {
    return Homography::compose(Homography::perspective(1.5e-5, -1e-5, kW / 2.0, kH / 2.0, 4.5, -3.0),
                               Homography::rotation(0.6, kW / 2.0, kH / 2.0));
}

struct Frames {
    Nv12 ref = shoot(Homography());
    Nv12 cur = shoot(hand_shake());
};

Frames& frames() {
    static Frames f;
    return f;
}

// The analysis stage opened on the reference with `units` vector units.
struct Stage {
    tebrix_corvanta_params params;
    Nv12 out;
    tbxRect region = {0, 0, 0, 0};
    Plane flags{1, 8, 8};

    explicit Stage(int units) {
        kelm_test_ypx_set_units(units);
        mesh_warp_test_reset_num_threads();
        corvanta_tebrix_set_default_params(params);
        params.pass = 1;
        params.analysis_mode = 0;
        params.num_ypx_units = static_cast<uint32_t>(units);
        params.debug_options1 = 0x1;  // constant RANSAC seed
        ok = corvanta_tebrix_setup(frames().ref.luma, frames().ref.chroma, params, out.luma, out.chroma,
                                   region) == 0;
    }
    ~Stage() { corvanta_tebrix_destroy(); }
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;
    refFrameParams& state() { return *refFrameParamsFactory::existing(); }
    bool ok = false;
};

int units_of(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

// ---- ours ------------------------------------------------------------------------

void BM_Frame_corvanta(benchmark::State& state) {
    Stage stage(units_of(state));
    if (!stage.ok) return state.SkipWithError("setup");
    for (auto _ : state) {
        Plane luma = frames().cur.luma;
        corvanta_tebrix_main(luma, frames().cur.chroma, stage.params, stage.out.luma, stage.out.chroma,
                             stage.region, stage.flags);
        if (stage.flags.at(0) != 0) return state.SkipWithError("frame not stabilised");
        benchmark::DoNotOptimize(stage.out.luma.array());
    }
}

void BM_Match_corvanta(benchmark::State& state) {
    Stage stage(units_of(state));
    if (!stage.ok) return state.SkipWithError("setup");
    for (auto _ : state) {
        Plane m = match_histogram_common_region(stage.state(), frames().cur.luma, stage.params.hist_params);
        benchmark::DoNotOptimize(m.array());
    }
}

void BM_Track_corvanta(benchmark::State& state) {
    Stage stage(units_of(state));
    if (!stage.ok) return state.SkipWithError("setup");
    for (auto _ : state) {
        featureXYSrcDst mv = run_LK_OF(stage.state(), frames().cur.luma, stage.params.stab_params);
        benchmark::DoNotOptimize(mv.dst.data());
    }
}

// RANSAC, refit and (with `warp`) the warp; without it the warp call
// does nothing.
int no_warp(Plane, Plane, ArrayWrapper<float>, Plane, Plane, uint8_t*, int) { return 0; }

void register_corvanta(benchmark::State& state, bool warp) {
    Stage stage(units_of(state));
    if (!stage.ok) return state.SkipWithError("setup");
    featureXYSrcDst mv = run_LK_OF(stage.state(), frames().cur.luma, stage.params.stab_params);
    Plane warped, warped_chroma;
    stabilization_test_set_warp(warp ? nullptr : no_warp);
    for (auto _ : state) {
        stage.state().fallback.clear_error_descriptor();
        tebrix_stabilize(stage.state(), frames().cur.luma, frames().cur.chroma, mv, stage.params.stab_params,
                         warped, warped_chroma, true, true);
        if (stage.state().fallback.fallback_error_detected()) break;
        benchmark::DoNotOptimize(warped.array());
    }
    stabilization_test_set_warp(nullptr);
    if (stage.state().fallback.fallback_error_detected()) state.SkipWithError("not registered");
    state.counters["vectors"] = mv.feature_len;
}
void BM_Stabilize_corvanta(benchmark::State& state) { register_corvanta(state, true); }
void BM_Register_corvanta(benchmark::State& state) { register_corvanta(state, false); }

void BM_Warp_corvanta(benchmark::State& state) {
    Stage stage(units_of(state));
    if (!stage.ok) return state.SkipWithError("setup");
    const Homography to_current = hand_shake().inverse();
    float t[9];
    for (int i = 0; i < 9; ++i) t[i] = static_cast<float>(to_current.h[i]);
    const ArrayWrapper<float> view(3, 3, 3, t);
    for (auto _ : state) {
        const int r = mesh_perspective_warp(frames().cur.luma, frames().cur.chroma, view, stage.out.luma,
                                            stage.out.chroma, stage.state().kram.base(), stage.state().kram.size());
        if (r != 0 && r != 4) return state.SkipWithError("warp");
        benchmark::DoNotOptimize(stage.out.luma.array());
    }
}

// ---- the OpenCV pipeline -----------------------------------------------------------

cv::Mat as_mat(const Plane& p, int type, int cols) {
    return cv::Mat(p.rows(), cols, type, p.array(), static_cast<size_t>(p.stride_in_bytes()));
}

// The reference's side, built once as the stage's setup builds it: its
// pyramid from the tracking level up, the grid of features (the stage's
// own grid, at full resolution) and its histogram's inputs.
struct Peer {
    tebrix_stabilization_params P;
    std::vector<cv::Mat> ref_pyr;
    std::vector<cv::Point2f> grid;  // tracking-level positions
    cv::Mat ref, cur, cur_chroma, out, out_chroma;

    Peer() {
        Stage stage(2);
        const refFrameParams& s = stage.state();
        for (int i = 0; i < s.featureXY_len; ++i) grid.push_back({s.featureXY.at(i).x, s.featureXY.at(i).y});
        ref = as_mat(frames().ref.luma, CV_8UC1, kW);
        cur = as_mat(frames().cur.luma, CV_8UC1, kW);
        cur_chroma = as_mat(frames().cur.chroma, CV_8UC2, kW / 2);
        out.create(kH, kW, CV_8UC1);
        out_chroma.create(kH / 2, kW / 2, CV_8UC2);
        ref_pyr = pyramid(ref);
    }

    // Levels ofe_scale .. num_pyr_levels_OF - 1 with OpenCV's borders.
    std::vector<cv::Mat> pyramid(const cv::Mat& img) const {
        std::vector<cv::Mat> all;
        cv::buildOpticalFlowPyramid(img, all, cv::Size(P.window_size, P.window_size), P.num_pyr_levels_OF - 1,
                                    false);
        return std::vector<cv::Mat>(all.begin() + P.ofe_scale, all.end());
    }

    void match(cv::Mat* matched) const {
        const int channels[] = {0};
        const int bins[] = {256};
        const float range[] = {0, 256};
        const float* ranges[] = {range};
        cv::Mat h_ref, h_cur;
        cv::calcHist(&ref, 1, channels, cv::Mat(), h_ref, 1, bins, ranges);
        cv::calcHist(&cur, 1, channels, cv::Mat(), h_cur, 1, bins, ranges);
        // A shift from the two means, as a lookup table.
        double m_ref = 0.0, m_cur = 0.0;
        for (int i = 0; i < 256; ++i) {
            m_ref += i * h_ref.at<float>(i);
            m_cur += i * h_cur.at<float>(i);
        }
        const int shift = static_cast<int>(std::lround((m_ref - m_cur) / (static_cast<double>(kW) * kH)));
        cv::Mat lut(1, 256, CV_8UC1);
        for (int i = 0; i < 256; ++i) lut.at<uint8_t>(i) = cv::saturate_cast<uint8_t>(i + shift);
        cv::LUT(cur, lut, *matched);
    }

    void track(const cv::Mat& matched, std::vector<cv::Point2f>* from, std::vector<cv::Point2f>* to) const {
        const std::vector<cv::Mat> cur_pyr = pyramid(matched);
        std::vector<cv::Point2f> fwd, bwd;
        std::vector<unsigned char> st_f, st_b;
        std::vector<float> err;
        const cv::Size win(P.window_size, P.window_size);
        const cv::TermCriteria crit(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, P.num_of_iterations, 0.0009);
        const int max_level = P.num_pyr_levels_OF - P.ofe_scale - 1;
        cv::calcOpticalFlowPyrLK(ref_pyr, cur_pyr, grid, fwd, st_f, err, win, max_level, crit);
        cv::calcOpticalFlowPyrLK(cur_pyr, ref_pyr, fwd, bwd, st_b, err, win, max_level, crit);
        const float s = static_cast<float>(1 << P.ofe_scale);
        from->clear();
        to->clear();
        for (size_t i = 0; i < grid.size(); ++i) {
            if (!st_f[i] || !st_b[i] || std::fabs(bwd[i].x - grid[i].x) * s > P.cross_check_window_size ||
                std::fabs(bwd[i].y - grid[i].y) * s > P.cross_check_window_size)
                continue;
            from->push_back(grid[i] * s);
            to->push_back(fwd[i] * s);
        }
    }

    cv::Mat homography(const std::vector<cv::Point2f>& from, const std::vector<cv::Point2f>& to) const {
        // Reference to current, as the warp samples; the threshold as the
        // step's: the square root of the mean vector length.
        double length = 0.0;
        for (size_t i = 0; i < from.size(); ++i) length += std::hypot(to[i].x - from[i].x, to[i].y - from[i].y);
        const double threshold = from.empty() ? 1.0 : std::sqrt(length / static_cast<double>(from.size()));
        return cv::findHomography(from, to, cv::RANSAC, threshold, cv::noArray(), 50, 0.99);
    }

    void warp(const cv::Mat& H) {
        const cv::Matx33d S(2, 0, 0.5, 0, 2, 0.5, 0, 0, 1);
        const cv::Matx33d HC = S.inv() * cv::Matx33d(H) * S;
        cv::warpPerspective(cur, out, H, out.size(), cv::INTER_CUBIC | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
        cv::warpPerspective(cur_chroma, out_chroma, HC, out_chroma.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                            cv::BORDER_REPLICATE);
    }
};

Peer& peer() {
    static Peer p;
    return p;
}

void BM_Frame_opencv(benchmark::State& state) {
    Peer& p = peer();
    cv::Mat matched;
    std::vector<cv::Point2f> from, to;
    cv::setNumThreads(units_of(state));
    for (auto _ : state) {
        p.match(&matched);
        p.track(matched, &from, &to);
        const cv::Mat H = p.homography(from, to);
        if (H.empty()) return state.SkipWithError("no homography");
        p.warp(H);
        benchmark::DoNotOptimize(p.out.data);
    }
    state.counters["vectors"] = static_cast<double>(from.size());
}

void BM_Match_opencv(benchmark::State& state) {
    Peer& p = peer();
    cv::Mat matched;
    cv::setNumThreads(units_of(state));
    for (auto _ : state) {
        p.match(&matched);
        benchmark::DoNotOptimize(matched.data);
    }
}

void BM_Track_opencv(benchmark::State& state) {
    Peer& p = peer();
    std::vector<cv::Point2f> from, to;
    cv::setNumThreads(units_of(state));
    for (auto _ : state) {
        p.track(p.cur, &from, &to);
        benchmark::DoNotOptimize(to.data());
    }
}

// RANSAC with the refit, then (with `warp`) the warp.
void register_opencv(benchmark::State& state, bool warp) {
    Peer& p = peer();
    std::vector<cv::Point2f> from, to;
    cv::setNumThreads(units_of(state));
    p.track(p.cur, &from, &to);
    for (auto _ : state) {
        const cv::Mat H = p.homography(from, to);
        if (H.empty()) return state.SkipWithError("no homography");
        if (warp) p.warp(H);
        benchmark::DoNotOptimize(p.out.data);
    }
}
void BM_Stabilize_opencv(benchmark::State& state) { register_opencv(state, true); }
void BM_Register_opencv(benchmark::State& state) { register_opencv(state, false); }

void BM_Warp_opencv(benchmark::State& state) {
    Peer& p = peer();
    const Homography to_current = hand_shake().inverse();
    const cv::Mat H(3, 3, CV_64F, const_cast<double*>(to_current.h));
    cv::setNumThreads(units_of(state));
    for (auto _ : state) {
        p.warp(H);
        benchmark::DoNotOptimize(p.out.data);
    }
}

void Units(benchmark::internal::Benchmark* b) {
    b->ArgName("units")->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Frame_corvanta)->Apply(Units);
BENCHMARK(BM_Frame_opencv)->Apply(Units);
BENCHMARK(BM_Match_corvanta)->Apply(Units);
BENCHMARK(BM_Match_opencv)->Apply(Units);
BENCHMARK(BM_Track_corvanta)->Apply(Units);
BENCHMARK(BM_Track_opencv)->Apply(Units);
BENCHMARK(BM_Stabilize_corvanta)->Apply(Units);
BENCHMARK(BM_Stabilize_opencv)->Apply(Units);
BENCHMARK(BM_Register_corvanta)->Apply(Units);
BENCHMARK(BM_Register_opencv)->Apply(Units);
BENCHMARK(BM_Warp_corvanta)->Apply(Units);
BENCHMARK(BM_Warp_opencv)->Apply(Units);

}  // namespace
