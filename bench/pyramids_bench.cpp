// The image pyramids and the chroma merge at 1920 x 1080 against OpenCV
// on the same planes.
//
//   SetupPyramids   what a stage setup builds: the luma Gaussian and
//                   Laplacian pyramids and the chroma ones (split, U and V
//                   pyramids, U-over-V and interleaved layouts), 3 levels
//   OpenCvSetup     the same pyramids the OpenCV way: cv::buildPyramid of
//                   luma, cv::split of chroma and cv::buildPyramid of U and
//                   V, then cv::pyrUp and cv::subtract (to 16 bits) for
//                   each Laplacian level
//   Gaussian        the luma Gaussian pyramid alone, against
//                   cv::buildPyramid
// cv::buildPyramid makes level 0 a header of its input; ours is a copy
// (the pyramids outlive their frames), so the peers copy level 0 too
// (the CopyLevel0 argument; 0 shows buildPyramid as it is).
//   Merge           one interleave of a U and a V plane (8-bit 540 x 960
//                   each; 16-bit the same) against cv::merge
// Both sides allocate their levels afresh on every call. The allocator
// keeps freed blocks (mallopt below), so that neither side pays for
// fresh pages depending on what ran before it; CORVANTA_BENCH_PLAIN_MALLOC
// set in the environment leaves the allocator as it is.
// The OpenCV peers run with the thread count of the benchmark argument,
// set right before each run (the vision layer turns OpenCV's pool off for
// the process); ours run with that pool off, as in the library, and split
// chroma on two workers.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "array_wrapper.h"
#include "laplacian_blend/image_pyramids.h"
#include "laplacian_blend/uv_planes.h"

namespace {

using Plane = ArrayWrapper<unsigned char>;
using Plane16 = ArrayWrapper<short>;

constexpr int kWidth = 1920, kHeight = 1080, kLevels = 3;

const bool kContext = [] {
    const bool plain = std::getenv("CORVANTA_BENCH_PLAIN_MALLOC") != nullptr;
    if (!plain) {
        mallopt(M_MMAP_THRESHOLD, 64 << 20);
        mallopt(M_TRIM_THRESHOLD, 256 << 20);
    }
    benchmark::AddCustomContext("allocator", plain ? "glibc defaults" : "freed blocks kept (mallopt)");
    benchmark::AddCustomContext("OpenCV threads", "benchmark argument for the OpenCV forms; ours: pool off");
    return true;
}();

template <typename T>
ArrayWrapper<T> random_plane(int rows, int cols, uint32_t seed) {
    ArrayWrapper<T> p(rows, cols);
    std::mt19937 rng(seed);
    auto* b = reinterpret_cast<uint8_t*>(p.array());
    for (int i = 0; i < p.size_buffer_in_bytes(); ++i) b[i] = static_cast<uint8_t>(rng());
    return p;
}

struct Frame {
    Plane luma = random_plane<unsigned char>(kHeight, kWidth, 1);
    Plane chroma = random_plane<unsigned char>(kHeight / 2, kWidth, 2);
    cv::Mat mluma{kHeight, kWidth, CV_8UC1, luma.array(), static_cast<size_t>(luma.stride())};
    cv::Mat mchroma{kHeight / 2, kWidth / 2, CV_8UC2, chroma.array(), static_cast<size_t>(chroma.stride())};
};

Frame& frame() {
    static Frame f;
    return f;
}

void set_bytes(benchmark::State& state, int64_t bytes_per_iteration) {
    state.SetBytesProcessed(state.iterations() * bytes_per_iteration);
}

// ---- setup pyramids -----------------------------------------------------------

void BM_SetupPyramids(benchmark::State& state) {
    Frame& f = frame();
    cv::setNumThreads(0);
    for (auto _ : state) {
        std::vector<Plane> gaussian, gaussian_chroma, gaussian_uv;
        std::vector<Plane16> laplacian, laplacian_chroma, laplacian_uv;
        generate_image_pyr(f.luma, gaussian, laplacian, kLevels);
        generate_image_pyr_chroma(f.chroma, gaussian_chroma, laplacian_chroma, gaussian_uv, laplacian_uv, kLevels);
        benchmark::DoNotOptimize(laplacian_uv.back().array());
        benchmark::ClobberMemory();
    }
    set_bytes(state, int64_t{kWidth} * kHeight * 3 / 2);
}

// The Gaussian and Laplacian pyramids of one plane, the OpenCV way.
void opencv_image_pyr(const cv::Mat& img, std::vector<cv::Mat>& gaussian, std::vector<cv::Mat>& laplacian,
                      bool copy_level0) {
    cv::buildPyramid(img, gaussian, kLevels - 1);
    if (copy_level0) gaussian[0] = img.clone();
    laplacian.resize(kLevels - 1);
    cv::Mat up;
    for (int k = 0; k + 1 < kLevels; ++k) {
        cv::pyrUp(gaussian[k + 1], up, gaussian[k].size());
        cv::subtract(gaussian[k], up, laplacian[k], cv::noArray(), CV_16S);
    }
}

void BM_OpenCvSetup(benchmark::State& state) {
    Frame& f = frame();
    cv::setNumThreads(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<cv::Mat> gaussian, laplacian, gu, lu, gv, lv, uv;
        opencv_image_pyr(f.mluma, gaussian, laplacian, state.range(1) != 0);
        cv::split(f.mchroma, uv);
        opencv_image_pyr(uv[0], gu, lu, false);  // split planes are already new
        opencv_image_pyr(uv[1], gv, lv, false);
        benchmark::DoNotOptimize(lv.back().data);
        benchmark::ClobberMemory();
    }
    cv::setNumThreads(0);
    set_bytes(state, int64_t{kWidth} * kHeight * 3 / 2);
}

// ---- luma and chroma apart ---------------------------------------------------------

void BM_LumaImagePyr(benchmark::State& state) {
    Frame& f = frame();
    cv::setNumThreads(0);
    for (auto _ : state) {
        std::vector<Plane> gaussian;
        std::vector<Plane16> laplacian;
        generate_image_pyr(f.luma, gaussian, laplacian, kLevels);
        benchmark::DoNotOptimize(laplacian.back().array());
        benchmark::ClobberMemory();
    }
    set_bytes(state, int64_t{kWidth} * kHeight);
}

void BM_OpenCvLumaImagePyr(benchmark::State& state) {
    Frame& f = frame();
    cv::setNumThreads(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<cv::Mat> gaussian, laplacian;
        opencv_image_pyr(f.mluma, gaussian, laplacian, state.range(1) != 0);
        benchmark::DoNotOptimize(laplacian.back().data);
        benchmark::ClobberMemory();
    }
    cv::setNumThreads(0);
    set_bytes(state, int64_t{kWidth} * kHeight);
}

void BM_ChromaImagePyr(benchmark::State& state) {
    Frame& f = frame();
    cv::setNumThreads(0);
    for (auto _ : state) {
        std::vector<Plane> gaussian_chroma, gaussian_uv;
        std::vector<Plane16> laplacian_chroma, laplacian_uv;
        generate_image_pyr_chroma(f.chroma, gaussian_chroma, laplacian_chroma, gaussian_uv, laplacian_uv, kLevels);
        benchmark::DoNotOptimize(laplacian_uv.back().array());
        benchmark::ClobberMemory();
    }
    set_bytes(state, int64_t{kWidth} * kHeight / 2);
}

// The chroma outputs the OpenCV way: split, the U and V pyramids, and the
// interleaved levels by cv::merge (level 0 a copy of the input).
void BM_OpenCvChromaImagePyr(benchmark::State& state) {
    Frame& f = frame();
    cv::setNumThreads(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<cv::Mat> gu, lu, gv, lv, uv;
        cv::split(f.mchroma, uv);
        opencv_image_pyr(uv[0], gu, lu, false);  // split planes are already new
        opencv_image_pyr(uv[1], gv, lv, false);
        std::vector<cv::Mat> gi(kLevels), li(kLevels - 1);
        gi[0] = f.mchroma.clone();
        for (int k = 1; k < kLevels; ++k) cv::merge(std::vector<cv::Mat>{gu[k], gv[k]}, gi[k]);
        for (int k = 0; k + 1 < kLevels; ++k) cv::merge(std::vector<cv::Mat>{lu[k], lv[k]}, li[k]);
        benchmark::DoNotOptimize(li.back().data);
        benchmark::ClobberMemory();
    }
    cv::setNumThreads(0);
    set_bytes(state, int64_t{kWidth} * kHeight / 2);
}

// ---- the Gaussian pyramid alone ----------------------------------------------------

void BM_Gaussian(benchmark::State& state) {
    Frame& f = frame();
    cv::setNumThreads(0);
    std::vector<Plane> gaussian;
    for (auto _ : state) {
        generate_gaussian_pyr(f.luma, gaussian, kLevels);
        benchmark::DoNotOptimize(gaussian.back().array());
        benchmark::ClobberMemory();
    }
    set_bytes(state, int64_t{kWidth} * kHeight);
}

void BM_OpenCvGaussian(benchmark::State& state) {
    Frame& f = frame();
    cv::setNumThreads(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<cv::Mat> gaussian;  // new levels every call, as ours
        cv::buildPyramid(f.mluma, gaussian, kLevels - 1);
        if (state.range(1) != 0) gaussian[0] = f.mluma.clone();
        benchmark::DoNotOptimize(gaussian.back().data);
        benchmark::ClobberMemory();
    }
    cv::setNumThreads(0);
    set_bytes(state, int64_t{kWidth} * kHeight);
}

// ---- the chroma merge ------------------------------------------------------------

template <typename T>
struct MergeData {
    ArrayWrapper<T> u = random_plane<T>(kHeight / 2, kWidth / 2, 3);
    ArrayWrapper<T> v = random_plane<T>(kHeight / 2, kWidth / 2, 4);
    ArrayWrapper<T> uv = ArrayWrapper<T>(kHeight / 2, kWidth);
    static constexpr int kDepth = sizeof(T) == 1 ? CV_8U : CV_16S;
    cv::Mat mu{u.rows(), u.cols(), CV_MAKETYPE(kDepth, 1), u.array(), static_cast<size_t>(u.stride_in_bytes())};
    cv::Mat mv{v.rows(), v.cols(), CV_MAKETYPE(kDepth, 1), v.array(), static_cast<size_t>(v.stride_in_bytes())};
    cv::Mat muv{uv.rows(), uv.cols() / 2, CV_MAKETYPE(kDepth, 2), uv.array(),
                static_cast<size_t>(uv.stride_in_bytes())};
};

template <typename T>
MergeData<T>& merge_data() {
    static MergeData<T> d;
    return d;
}

template <typename T>
void BM_Merge(benchmark::State& state) {
    MergeData<T>& d = merge_data<T>();
    for (auto _ : state) {
        pack_UV_plane_YPX<T>(d.u, d.v, d.uv);
        benchmark::DoNotOptimize(d.uv.array());
        benchmark::ClobberMemory();
    }
    set_bytes(state, int64_t{kHeight / 2} * kWidth * static_cast<int64_t>(sizeof(T)));
}

template <typename T>
void BM_OpenCvMerge(benchmark::State& state) {
    MergeData<T>& d = merge_data<T>();
    cv::setNumThreads(static_cast<int>(state.range(0)));
    const cv::Mat planes[] = {d.mu, d.mv};
    for (auto _ : state) {
        cv::merge(planes, 2, d.muv);
        benchmark::DoNotOptimize(d.muv.data);
        benchmark::ClobberMemory();
    }
    cv::setNumThreads(0);
    set_bytes(state, int64_t{kHeight / 2} * kWidth * static_cast<int64_t>(sizeof(T)));
}

void Threads(benchmark::internal::Benchmark* b) { b->ArgName("threads")->Arg(1)->Arg(2)->Arg(4); }
void ThreadsCopy(benchmark::internal::Benchmark* b) {
    b->ArgNames({"threads", "CopyLevel0"});
    for (int copy : {1, 0})
        for (int threads : {1, 2, 4}) b->Args({threads, copy});
}

}  // namespace

BENCHMARK(BM_SetupPyramids)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvSetup)->Apply(ThreadsCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LumaImagePyr)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvLumaImagePyr)->Apply(ThreadsCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChromaImagePyr)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvChromaImagePyr)->Apply(Threads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Gaussian)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvGaussian)->Apply(ThreadsCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Merge<unsigned char>)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_OpenCvMerge<unsigned char>)->Apply(Threads)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Merge<short>)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_OpenCvMerge<short>)->Apply(Threads)->Unit(benchmark::kMicrosecond)->UseRealTime();
