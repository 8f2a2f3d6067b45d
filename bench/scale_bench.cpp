// The image scaler against its OpenCV peers, one thread each:
//   Gaussian x2   downscale_gaussian5x5 / upscale_gaussian5x5 against
//                 cv::pyrDown / cv::pyrUp on the same plane (1920 x 1080
//                 down, 960 x 540 up, so both write or read a full frame).
//   Zoom          hscaler_zoom on an NV12 frame 1280 x 720 to 1920 x 1080
//                 (bicubic luma, bilinear interleaved chroma) against
//                 cv::resize INTER_CUBIC on the luma and INTER_LINEAR on
//                 the 2-channel chroma (speed only: the cubics differ), and
//                 against the same call on the reference road.
//   Shrink        hscaler_shrink on the 2-channel chroma plane 1920 x 540
//                 to 640 x 180 (staging, split, two resamples, merge)
//                 against cv::resize INTER_LINEAR on the CV_8UC2 plane.
// Items are output pixels.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "array_wrapper.h"
#include "downscale_gaussian5x5_i.h"
#include "hscaler_build.h"
#include "hscaler_shrink.h"
#include "hscaler_zoom.h"
#include "upscale_gaussian5x5_i.h"
#include "ypx_scaler_reference.h"

namespace {

using Plane = ArrayWrapper<unsigned char>;

// The host's vector extensions, named in the benchmark context.
const bool kContext = [] {
    std::string ext = "SSE2";
#if defined(__AVX512BW__)
    ext = "AVX-512BW";
#elif defined(__AVX2__)
    ext = "AVX2";
#endif
    benchmark::AddCustomContext("host_vector_extensions", ext);
    benchmark::AddCustomContext("opencv_threads", "1 (set before each peer)");
    return true;
}();

cv::Mat mat_of(Plane& p) {
    return cv::Mat(p.rows(), p.cols(), CV_8UC1, p.array(), static_cast<size_t>(p.stride()));
}

void fill(Plane& p, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int r = 0; r < p.rows(); ++r)
        for (int c = 0; c < p.cols(); ++c)
            p.at(r, c) = static_cast<unsigned char>((r * 3 + c * 5 + (rng() & 31)) & 255);
}

void set_items(benchmark::State& state, const Plane& out) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * out.rows() * out.cols());
}

// One Gaussian step on a full frame: ours, or the OpenCV peer on one
// thread (set right before it runs).
void gaussian_step(benchmark::State& state, bool up, bool opencv) {
    Plane src = up ? Plane(540, 960) : Plane(1080, 1920);
    Plane dst = up ? Plane(1080, 1920) : Plane(540, 960);
    fill(src, 1);
    cv::Mat s = mat_of(src), d = mat_of(dst);
    if (opencv) cv::setNumThreads(1);
    for (auto _ : state) {
        if (opencv && up)
            cv::pyrUp(s, d, d.size());
        else if (opencv)
            cv::pyrDown(s, d, d.size(), cv::BORDER_REFLECT);
        else if ((up ? upscale_gaussian5x5(src, dst) : downscale_gaussian5x5(src, dst)) != 0)
            state.SkipWithError("refused");
        benchmark::DoNotOptimize(dst.array());
    }
    set_items(state, dst);
}

void BM_GaussianDown(benchmark::State& state) { gaussian_step(state, false, false); }
void BM_GaussianDown_OpenCV(benchmark::State& state) { gaussian_step(state, false, true); }
void BM_GaussianUp(benchmark::State& state) { gaussian_step(state, true, false); }
void BM_GaussianUp_OpenCV(benchmark::State& state) { gaussian_step(state, true, true); }
BENCHMARK(BM_GaussianDown);
BENCHMARK(BM_GaussianDown_OpenCV);
BENCHMARK(BM_GaussianUp);
BENCHMARK(BM_GaussianUp_OpenCV);

void reference_shrink(benchmark::State& state, bool opencv) {
    Plane src(1080, 1920), dst(360, 640);
    fill(src, 3);
    cv::Mat s = mat_of(src), d = mat_of(dst);
    if (opencv) cv::setNumThreads(1);
    for (auto _ : state) {
        if (opencv) {
            cv::resize(s, d, d.size(), 0, 0, cv::INTER_AREA);
        } else if (ypxScalerDirect_reference(1920, 1080, src.array(), static_cast<unsigned>(src.stride()), 640, 360,
                                             dst.array(), static_cast<unsigned>(dst.stride()), nullptr,
                                             ypx_scaler::opts_EXTEND, nullptr, 0) != 0) {
            state.SkipWithError("refused");
        }
        benchmark::DoNotOptimize(dst.array());
    }
    set_items(state, dst);
}

void BM_ReferenceShrink(benchmark::State& state) { reference_shrink(state, false); }
void BM_ReferenceShrink_OpenCV(benchmark::State& state) { reference_shrink(state, true); }
BENCHMARK(BM_ReferenceShrink);
BENCHMARK(BM_ReferenceShrink_OpenCV);

void zoom_nv12(benchmark::State& state, int road) {
    Plane y(720, 1280), uv(360, 1280), dy(1080, 1920), duv(540, 1920);
    fill(y, 5);
    fill(uv, 6);
    const cv::Mat sy = mat_of(y), dy_m = mat_of(dy);
    const cv::Mat suv(uv.rows(), uv.cols() / 2, CV_8UC2, uv.array(), static_cast<size_t>(uv.stride()));
    cv::Mat duv_m(duv.rows(), duv.cols() / 2, CV_8UC2, duv.array(), static_cast<size_t>(duv.stride()));
    const hscaler_zoom_opts_t cubic{HSCALE_ZOOM_BICUBIC}, bilin{HSCALE_ZOOM_BILINEAR};
    if (road == 2) cv::setNumThreads(1);
    for (auto _ : state) {
        if (road == 2) {
            cv::Mat d = dy_m;
            cv::resize(sy, d, d.size(), 0, 0, cv::INTER_CUBIC);
            cv::resize(suv, duv_m, duv_m.size(), 0, 0, cv::INTER_LINEAR);
        } else if ((road == 0 ? hscaler_zoom(y, uv, dy, duv, cubic, bilin)
                              : hscaler_zoom_ref(y, uv, dy, duv, cubic, bilin)) != 0) {
            state.SkipWithError("refused");
        }
        benchmark::DoNotOptimize(dy.array());
        benchmark::DoNotOptimize(duv.array());
    }
    set_items(state, dy);
}

void BM_ZoomNV12(benchmark::State& state) { zoom_nv12(state, 0); }
void BM_ZoomNV12_Reference(benchmark::State& state) { zoom_nv12(state, 1); }
void BM_ZoomNV12_OpenCV(benchmark::State& state) { zoom_nv12(state, 2); }
BENCHMARK(BM_ZoomNV12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoomNV12_Reference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoomNV12_OpenCV)->Unit(benchmark::kMillisecond);

void shrink_chroma(benchmark::State& state, bool opencv) {
    // Equal-size luma planes: the frame call copies them, a small cost.
    Plane y(8, 128), dy(8, 128), uv(540, 1920), duv(180, 640);
    fill(uv, 7);
    const cv::Mat s(uv.rows(), uv.cols() / 2, CV_8UC2, uv.array(), static_cast<size_t>(uv.stride()));
    cv::Mat d(duv.rows(), duv.cols() / 2, CV_8UC2, duv.array(), static_cast<size_t>(duv.stride()));
    if (opencv) cv::setNumThreads(1);
    for (auto _ : state) {
        if (opencv)
            cv::resize(s, d, d.size(), 0, 0, cv::INTER_LINEAR);
        else if (hscaler_shrink(y, uv, dy, duv, {HSCALE_SHRINK_BILINEAR}, {HSCALE_SHRINK_BILINEAR}) != 0)
            state.SkipWithError("refused");
        benchmark::DoNotOptimize(duv.array());
    }
    set_items(state, duv);
}

void BM_ShrinkChroma(benchmark::State& state) { shrink_chroma(state, false); }
void BM_ShrinkChroma_OpenCV(benchmark::State& state) { shrink_chroma(state, true); }
BENCHMARK(BM_ShrinkChroma);
BENCHMARK(BM_ShrinkChroma_OpenCV);

void BM_BuildHScaler(benchmark::State& state) {
    const int out = static_cast<int>(state.range(0));
    const unsigned len = 64u << 20;
    void* mem = std::aligned_alloc(128, len);
    for (auto _ : state) {
        if (ypx_scaler::buildHScaler(out / 4, out, 0, 0, mem, len, ypx_scaler::opts_EXTEND) != 0)
            state.SkipWithError("refused");
        benchmark::DoNotOptimize(mem);
    }
    std::free(mem);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * out);
}
BENCHMARK(BM_BuildHScaler)->Arg(1920)->Arg(65535);

}  // namespace
