// Brightness matching of a 1920 x 1080 luma frame against a reference
// darkened by 12 levels (identity transform, so both regions are the
// frame less its last row and column), next to the OpenCV peer that does
// the same per-pixel work: cv::calcHist on both regions and cv::LUT with
// the shift's table. The shift estimate itself works on 256 bins and is
// part of ours only. The two halves are timed apart too: the histogram
// (the vision library's count against cv::calcHist) and the lookup (the
// generated pipeline against cv::LUT). Ours runs on one thread; the peer
// is run with cv::setNumThreads(1), set right before it runs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "array_wrapper.h"
#include "histo_matching.h"
#include "ref_frame_params.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kDarken = 12;

const bool kContext = [] {
    benchmark::AddCustomContext("threads", "ours 1; OpenCV cv::setNumThreads(1)");
    return true;
}();

cv::Mat mat_of(const ArrayWrapper<unsigned char>& p) {
    return cv::Mat(p.rows(), p.cols(), CV_8UC1, p.array(), static_cast<size_t>(p.stride()));
}

struct Scene {
    refFrameParams state;
    ArrayWrapper<unsigned char> curr{kHeight, kWidth};
    tebrix_histo_matching_params params;
    Scene() {
        std::mt19937 rng(1);
        std::vector<double> weights(256, 0.0);
        for (int v = 40; v <= 215; ++v) weights[v] = 1 + static_cast<int>(rng() % 10);
        std::discrete_distribution<int> level(weights.begin(), weights.end());
        state.frame = ArrayWrapper<unsigned char>(kHeight, kWidth);
        for (int r = 0; r < kHeight; ++r)
            for (int c = 0; c < kWidth; ++c) {
                const int v = level(rng);
                state.frame.at(r, c) = static_cast<unsigned char>(v);
                curr.at(r, c) = static_cast<unsigned char>(v - kDarken);
            }
        state.transform = ArrayWrapper<float>(1, 9, 9);
        for (int i = 0; i < 9; ++i) state.transform.at(i) = (i % 4 == 0) ? 1.0f : 0.0f;
    }
};

Scene& scene() {
    static Scene s;
    return s;
}

// The region of both frames under the identity: all but the last row and
// column.
const cv::Rect kRegion(0, 0, kWidth - 1, kHeight - 1);

// The 256-bin grey-level histogram of an 8-bit image.
void calc_hist(const cv::Mat& image, cv::Mat& hist) {
    const int channels[] = {0};
    const int bins[] = {256};
    const float range[] = {0.0f, 256.0f};
    const float* ranges[] = {range};
    cv::calcHist(&image, 1, channels, cv::Mat(), hist, 1, bins, ranges);
}

void BM_MatchHistogram(benchmark::State& state) {
    Scene& s = scene();
    for (auto _ : state) {
        ArrayWrapper<unsigned char> matched = match_histogram_common_region(s.state, s.curr, s.params);
        benchmark::DoNotOptimize(matched.array());
        s.state.fallback.shift_thr_history.clear();
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}
BENCHMARK(BM_MatchHistogram)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_MatchHistogram_opencv(benchmark::State& state) {
    Scene& s = scene();
    const cv::Mat ref = mat_of(s.state.frame)(kRegion), cur = mat_of(s.curr)(kRegion);
    const cv::Mat curr_whole = mat_of(s.curr);
    cv::Mat table(1, 256, CV_8UC1);
    for (int v = 0; v < 256; ++v) table.at<uint8_t>(v) = cv::saturate_cast<uint8_t>(v + kDarken);
    cv::Mat matched(kHeight, kWidth, CV_8UC1), hist_ref, hist_cur;
    cv::setNumThreads(1);
    for (auto _ : state) {
        calc_hist(ref, hist_ref);
        calc_hist(cur, hist_cur);
        cv::LUT(curr_whole, table, matched);
        benchmark::DoNotOptimize(matched.data);
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}
BENCHMARK(BM_MatchHistogram_opencv)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Histogram(benchmark::State& state) {
    Scene& s = scene();
    for (auto _ : state) {
        ArrayWrapper<int> h = get_histogram_on_roi(s.curr, 0, 0, kWidth - 1, kHeight - 1);
        benchmark::DoNotOptimize(h.array());
    }
}
BENCHMARK(BM_Histogram)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Histogram_opencv(benchmark::State& state) {
    Scene& s = scene();
    const cv::Mat cur = mat_of(s.curr)(kRegion);
    cv::Mat hist;
    cv::setNumThreads(1);
    for (auto _ : state) {
        calc_hist(cur, hist);
        benchmark::DoNotOptimize(hist.data);
    }
}
BENCHMARK(BM_Histogram_opencv)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The lookup of the shift's table over the frame: the generated pipeline
// (do_lut_halide) or its scalar form (do_lut).
template <void (*Lookup)(ArrayWrapper<unsigned char>&, ArrayWrapper<unsigned char>&, ArrayWrapper<unsigned char>&)>
void BM_Lookup(benchmark::State& state) {
    Scene& s = scene();
    ArrayWrapper<unsigned char> lut = get_shift_lut(kDarken);
    ArrayWrapper<unsigned char> matched(kHeight, kWidth);
    for (auto _ : state) {
        Lookup(s.curr, lut, matched);
        benchmark::DoNotOptimize(matched.array());
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}
BENCHMARK(BM_Lookup<do_lut_halide>)->Name("BM_Lookup")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Lookup<do_lut>)->Name("BM_Lookup_scalar")->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Lookup_opencv(benchmark::State& state) {
    Scene& s = scene();
    const cv::Mat curr_whole = mat_of(s.curr);
    cv::Mat table(1, 256, CV_8UC1);
    for (int v = 0; v < 256; ++v) table.at<uint8_t>(v) = cv::saturate_cast<uint8_t>(v + kDarken);
    cv::Mat matched(kHeight, kWidth, CV_8UC1);
    cv::setNumThreads(1);
    for (auto _ : state) {
        cv::LUT(curr_whole, table, matched);
        benchmark::DoNotOptimize(matched.data);
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}
BENCHMARK(BM_Lookup_opencv)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
