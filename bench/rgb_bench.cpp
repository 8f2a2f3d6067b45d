// The driver's NV12 to RGBA conversion against cv::cvtColor
// (COLOR_YUV2RGBA_NV12) on the same 1920 x 1080 frame (luma rows, then the
// chroma rows, one stride), one thread each. Items are pixels.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <random>

#include "array_wrapper.h"
#include "corvanta_tebrix.h"
#include "opencv_peer.h"

namespace {

// Both benchmarks run one routine on a frame of seeded random bytes, a flag picking the converter,
// so the two read the same pixels and write into the same RGBA buffer.
constexpr int kW = 1920;
constexpr int kH = 1080;

void convert(benchmark::State& state, bool opencv) {
    ArrayWrapper<unsigned char> frame(kH + kH / 2, kW);
    std::mt19937 rng(1);
    for (int r = 0; r < frame.rows(); ++r)
        for (int c = 0; c < kW; ++c) frame.at(r, c) = static_cast<unsigned char>(rng());
    ArrayWrapper<unsigned char> luma(kH, kW, frame.stride(), frame.array());
    // Chroma begins at row 1080 of the 1620-row frame, directly after the luma, the single-block
    // layout cvtColor needs in src.
    ArrayWrapper<unsigned char> chroma(kH / 2, kW, frame.stride(), frame.array(kH));
    ArrayWrapper<unsigned int> rgb(kH, kW);
    const cv::Mat src(kH + kH / 2, kW, CV_8UC1, frame.array(), static_cast<size_t>(frame.stride()));
    // Size and type already match cvtColor's result, so OpenCV keeps this buffer instead of
    // allocating its own inside the timed loop.
    cv::Mat dst(kH, kW, CV_8UC4, rgb.array(), static_cast<size_t>(rgb.stride_in_bytes()));
    if (opencv) corvanta_bench::set_opencv_peer_threads(state, 1);
    for (auto _ : state) {
        if (opencv)
            cv::cvtColor(src, dst, cv::COLOR_YUV2RGBA_NV12);
        else if (corvanta_tebrix_convert_to_RGB(luma, chroma, rgb) != 0)
            state.SkipWithError("refused");
        benchmark::DoNotOptimize(rgb.array());
    }
    // The product is 64-bit: at 2073600 pixels a frame, a signed 32-bit count would overflow from
    // 1036 iterations.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kW * kH);
}

void BM_ConvertToRGB(benchmark::State& state) { convert(state, false); }
void BM_ConvertToRGB_OpenCV(benchmark::State& state) { convert(state, true); }
BENCHMARK(BM_ConvertToRGB);
BENCHMARK(BM_ConvertToRGB_OpenCV);

}  // namespace
