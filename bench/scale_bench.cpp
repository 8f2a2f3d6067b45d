// The image scaler against its OpenCV peers, one thread each:
//   Gaussian x2   downscale_gaussian5x5 / upscale_gaussian5x5 against
//                 cv::pyrDown / cv::pyrUp on the same plane (1920 x 1080
//                 down, 960 x 540 up, so both write or read a full frame).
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
