// Plane clone, byte copy and fill of a 1920 x 1080 byte plane, each next to
// its OpenCV peer on the same data: cv::Mat::clone, copyTo and setTo run on
// Mat headers over the very buffers the plane container uses.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include <opencv2/core.hpp>

#include "array_wrapper.h"
#include "opencv_peer.h"

namespace {

// Each pair of benchmarks works on one shared Planes object, built on first use and kept until
// exit. The source stays constant after construction, while the copy and fill runs overwrite the
// destination, so no run may rely on its contents. OpenCV peers set their thread count before the
// timed loop.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// The 64-bit type matters once multiplied by the iteration count: 1036 passes over 2,073,600 bytes
// already exceed a 32-bit int.
constexpr int64_t kBytes = int64_t{kWidth} * kHeight;

struct Planes {
    ArrayWrapper<unsigned char> src{kHeight, kWidth};
    ArrayWrapper<unsigned char> dst{kHeight, kWidth};
    // Members initialise in declaration order, so the planes must stay above the Mats that take
    // their pointers and strides. The Mats do not own this memory.
    cv::Mat src_mat{kHeight, kWidth, CV_8UC1, src.array(), static_cast<size_t>(src.stride_in_bytes())};
    cv::Mat dst_mat{kHeight, kWidth, CV_8UC1, dst.array(), static_cast<size_t>(dst.stride_in_bytes())};

    Planes() {
        std::mt19937 rng(1);
        for (int h = 0; h < kHeight; ++h)
            for (int w = 0; w < kWidth; ++w) src.at(h, w) = static_cast<unsigned char>(rng());
        dst.fill(0, true, true);
    }
};

Planes& planes() {
    static Planes p;
    return p;
}

void BM_PlaneCloneBytes(benchmark::State& state) {
    Planes& p = planes();
    for (auto _ : state) {
        // The clone is destroyed at the end of each pass, so its release is timed along with the
        // copy, as for the Mat peer.
        ArrayWrapper<unsigned char> c = p.src.clone_bytes();
        benchmark::DoNotOptimize(c.array());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_MatClone(benchmark::State& state) {
    Planes& p = planes();
    corvanta_bench::set_opencv_peer_threads(state, 1);
    for (auto _ : state) {
        cv::Mat c = p.src_mat.clone();
        benchmark::DoNotOptimize(c.data);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_PlaneCopyBytes(benchmark::State& state) {
    Planes& p = planes();
    for (auto _ : state) {
        p.src.copy_bytes_to(p.dst, true, true);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_MatCopyTo(benchmark::State& state) {
    Planes& p = planes();
    corvanta_bench::set_opencv_peer_threads(state, 1);
    for (auto _ : state) {
        // copyTo keeps a destination whose size and type already match, so the bytes land in the
        // buffer of dst rather than in a new allocation.
        p.src_mat.copyTo(p.dst_mat);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_PlaneFill(benchmark::State& state) {
    Planes& p = planes();
    unsigned char v = 0;
    for (auto _ : state) {
        // The value changes on each pass, starting at 1 and wrapping from 255 to 0, so consecutive
        // fills never write the same byte.
        p.dst.fill(++v, true, true);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_MatSetTo(benchmark::State& state) {
    Planes& p = planes();
    unsigned char v = 0;
    corvanta_bench::set_opencv_peer_threads(state, 1);
    for (auto _ : state) {
        p.dst_mat.setTo(cv::Scalar(++v));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

BENCHMARK(BM_PlaneCloneBytes);
BENCHMARK(BM_MatClone);
BENCHMARK(BM_PlaneCopyBytes);
BENCHMARK(BM_MatCopyTo);
BENCHMARK(BM_PlaneFill);
BENCHMARK(BM_MatSetTo);

}  // namespace
