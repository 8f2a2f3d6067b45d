// Blob labelling and selection on 1920 x 1080 masks, against OpenCV's
// connectedComponents (4-connectivity, 32-bit labels) in the same binary.
//
//   BM_Label          labelling into a metadata buffer
//   BM_Select         one selection from that stored labelling (kept)
//   BM_LabelSelect    both, as the blob query runs them
//   BM_ArraysForm     labelling and selection in working arrays
//   BM_CvLabel        cv::connectedComponents alone
//   BM_CvLabelSelect  cv::connectedComponents and the same selection over
//                     its labels (a table of the labels under the guide,
//                     then one pass over the labels)
//
// Ours runs on the calling thread; the OpenCV benchmarks take their thread
// count as the last argument (cv::setNumThreads right before they run).
// Masks: "discs" (a segmentation-like mask of 300 filled discs) and
// "noise" (each pixel set with probability 1/2); the guide holds 40 small
// squares.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <random>
#include <vector>

#include "ConnCompSeg.h"
#include "array_wrapper.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
using Mask = ArrayWrapper<unsigned char>;

cv::Mat as_mat(const Mask& m) {
    return cv::Mat(m.rows(), m.cols(), CV_8UC1, m.array(), static_cast<size_t>(m.stride()));
}

struct Scene {
    Mask src{kHeight, kWidth};
    Mask guide{kHeight, kWidth};
    explicit Scene(int kind) {
        std::mt19937 rng(kind + 1);
        src.fill(0, true, true);
        guide.fill(0, true, true);
        cv::Mat s = as_mat(src);
        if (kind == 0) {
            std::uniform_int_distribution<int> x(0, kWidth - 1), y(0, kHeight - 1), r(4, 60);
            for (int i = 0; i < 300; ++i) cv::circle(s, {x(rng), y(rng)}, r(rng), cv::Scalar(255), cv::FILLED);
        } else {
            std::bernoulli_distribution on(0.5);
            for (int r = 0; r < kHeight; ++r)
                for (int c = 0; c < kWidth; ++c) src.at(r, c) = on(rng) ? 255 : 0;
        }
        cv::Mat g = as_mat(guide);
        std::uniform_int_distribution<int> x(0, kWidth - 16), y(0, kHeight - 16);
        for (int i = 0; i < 40; ++i) g(cv::Rect(x(rng), y(rng), 16, 16)).setTo(255);
    }
};

Scene& scene(int kind) {
    static Scene discs(0), noise(1);
    return kind == 0 ? discs : noise;
}

const char* scene_name(int kind) { return kind == 0 ? "discs" : "noise"; }

struct Stored {
    std::vector<uint32_t> words =
        std::vector<uint32_t>(ConnCompSeg::get_metadata_size(kWidth, kHeight) / 4 + 1);
    uint8_t* data() { return reinterpret_cast<uint8_t*>(words.data()); }
    uint32_t size() const { return static_cast<uint32_t>(4 * words.size()); }
};

void finish(benchmark::State& state, int kind) {
    state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
    state.SetLabel(scene_name(kind));
}

// Runs `step` (which answers a status) until the state stops; a status
// other than 0 ends the benchmark with an error.
template <class Step>
void run_ours(benchmark::State& state, int kind, Step step) {
    for (auto _ : state) {
        if (step() != 0) {
            state.SkipWithError("refused");
            break;
        }
        benchmark::ClobberMemory();
    }
    finish(state, kind);
}

void BM_Label(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    Scene& sc = scene(kind);
    Stored md;
    run_ours(state, kind, [&] { return ConnCompSeg::get_blobs_metadata(sc.src, md.data(), md.size()); });
}

void BM_Select(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    Scene& sc = scene(kind);
    Stored md;
    Mask blobs(kHeight, kWidth);
    if (ConnCompSeg::get_blobs_metadata(sc.src, md.data(), md.size()) != 0) state.SkipWithError("labelling refused");
    run_ours(state, kind, [&] { return ConnCompSeg::get_blobs(sc.guide, md.data(), md.size(), false, blobs); });
}

void BM_LabelSelect(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    Scene& sc = scene(kind);
    Stored md;
    Mask blobs(kHeight, kWidth);
    run_ours(state, kind, [&] {
        const int labelled = ConnCompSeg::get_blobs_metadata(sc.src, md.data(), md.size());
        return labelled != 0 ? labelled : ConnCompSeg::get_blobs(sc.guide, md.data(), md.size(), false, blobs);
    });
}

void BM_ArraysForm(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    Scene& sc = scene(kind);
    Mask blobs(kHeight, kWidth);
    run_ours(state, kind, [&] { return ConnCompSeg::get_blobs(sc.src, sc.guide, blobs); });
}

// The selection over OpenCV's labels: the labels under the guide, then
// 255 wherever a pixel carries one of them.
void cv_select(const cv::Mat& labels, int count, const Mask& guide, Mask& blobs, std::vector<uint8_t>& table) {
    table.assign(static_cast<size_t>(count), 0);
    for (int r = 0; r < kHeight; ++r) {
        const int32_t* l = labels.ptr<int32_t>(r);
        const unsigned char* g = guide.array(r);
        for (int c = 0; c < kWidth; ++c)
            if (g[c] != 0 && l[c] != 0) table[l[c]] = 255;
    }
    for (int r = 0; r < kHeight; ++r) {
        const int32_t* l = labels.ptr<int32_t>(r);
        unsigned char* out = blobs.array(r);
        for (int c = 0; c < kWidth; ++c) out[c] = table[l[c]];
    }
}

void BM_CvLabel(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    Scene& sc = scene(kind);
    const cv::Mat src = as_mat(sc.src);
    cv::Mat labels;
    cv::setNumThreads(static_cast<int>(state.range(1)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(cv::connectedComponents(src, labels, 4, CV_32S));
        benchmark::ClobberMemory();
    }
    cv::setNumThreads(1);
    finish(state, kind);
}

void BM_CvLabelSelect(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    Scene& sc = scene(kind);
    const cv::Mat src = as_mat(sc.src);
    cv::Mat labels;
    Mask blobs(kHeight, kWidth);
    std::vector<uint8_t> table;
    cv::setNumThreads(static_cast<int>(state.range(1)));
    for (auto _ : state) {
        const int count = cv::connectedComponents(src, labels, 4, CV_32S);
        cv_select(labels, count, sc.guide, blobs, table);
        benchmark::ClobberMemory();
    }
    cv::setNumThreads(1);
    finish(state, kind);
}

}  // namespace

BENCHMARK(BM_Label)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CvLabel)->ArgsProduct({{0, 1}, {1, 4}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Select)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelSelect)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CvLabelSelect)->ArgsProduct({{0, 1}, {1, 4}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArraysForm)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
