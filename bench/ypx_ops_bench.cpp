// Vector operations over a 1920 x 1080 byte plane, next to their OpenCV
// peers on the same buffers: absolute difference (cv::absdiff), maximum
// (cv::max), saturating add (cv::add) and subtract (cv::subtract), the
// rounding average (no OpenCV peer; it runs next to the maximum, which
// moves the same bytes), and the deinterleave and interleave of a
// two-channel row (cv::split, cv::merge). The row loops are what the pixel
// kernels do: whole aligned vectors, the row width a multiple of 128. One
// more loop runs the absolute difference in the select form that GCC
// lowers to scalar code, to show what the vector form saves.
//
// OpenCV runs single-threaded, as the ypx loops do.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <opencv2/core.hpp>

#include "ypx.h"
#include "opencv_peer.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr size_t kBytes = size_t{kWidth} * kHeight;

struct AlignedBytes {
    explicit AlignedBytes(size_t n) : p(static_cast<uint8_t*>(std::aligned_alloc(128, n))) {}
    ~AlignedBytes() { std::free(p); }
    AlignedBytes(const AlignedBytes&) = delete;
    AlignedBytes& operator=(const AlignedBytes&) = delete;
    uint8_t* p;
};

struct Planes {
    AlignedBytes a{kBytes}, b{kBytes}, d{kBytes}, d2{kBytes};
    cv::Mat ma{kHeight, kWidth, CV_8UC1, a.p};
    cv::Mat mb{kHeight, kWidth, CV_8UC1, b.p};
    cv::Mat md{kHeight, kWidth, CV_8UC1, d.p};
    // The same bytes seen as an interleaved two-channel plane of half the
    // width, and two half-size planes for its channels.
    cv::Mat ma2{kHeight, kWidth / 2, CV_8UC2, a.p};
    cv::Mat md_half{kHeight, kWidth / 2, CV_8UC1, d.p};
    cv::Mat md2_half{kHeight, kWidth / 2, CV_8UC1, d2.p};

    Planes() {
        std::mt19937 rng(7);
        for (size_t i = 0; i < kBytes; ++i) {
            a.p[i] = static_cast<uint8_t>(rng());
            b.p[i] = static_cast<uint8_t>(rng());
        }
        std::memset(d.p, 0, kBytes);
        std::memset(d2.p, 0, kBytes);
    }
};

Planes& planes() {
    static Planes p;
    return p;
}

// The kernels' own whole-vector loads and stores.
ypx_vu8 load(const uint8_t* p) { return ypx_load_vu8(p); }
void store(uint8_t* p, const ypx_vu8& v) { ypx_store_vu8(p, v); }

// dst = op(a, b) over the whole plane, one 128-byte vector at a time. The
// op lambdas are always inlined, as the operations themselves are: a call
// that takes 128-byte vectors passes them through memory.
template <typename Op>
void binary_plane(const uint8_t* a, const uint8_t* b, uint8_t* dst, Op op) {
    for (size_t i = 0; i < kBytes; i += YPX_VECTOR_BYTES) store(dst + i, op(load(a + i), load(b + i)));
}

template <typename Op>
void bench_binary(benchmark::State& state, Op op) {
    Planes& p = planes();
    for (auto _ : state) {
        binary_plane(p.a.p, p.b.p, p.d.p, op);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

template <typename Fn>
void bench_cv(benchmark::State& state, Fn fn) {
    Planes& p = planes();
    corvanta_bench::set_opencv_peer_threads(state, 1);
    for (auto _ : state) {
        fn(p);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_YpxAbsdiff(benchmark::State& s) { bench_binary(s, [](ypx_vu8 x, ypx_vu8 y) __attribute__((always_inline)) { return ypx_absdiff_vu8(x, y); }); }
void BM_CvAbsdiff(benchmark::State& s) { bench_cv(s, [](Planes& p) { cv::absdiff(p.ma, p.mb, p.md); }); }
// The select form that ypx_absdiff_vu8 avoids: GCC lowers it lane by lane.
void BM_SelectFormAbsdiff(benchmark::State& s) {
    bench_binary(s, [](ypx_vu8 x, ypx_vu8 y) __attribute__((always_inline)) { return x > y ? x - y : y - x; });
}
void BM_YpxMax(benchmark::State& s) { bench_binary(s, [](ypx_vu8 x, ypx_vu8 y) __attribute__((always_inline)) { return ypx_max_vu8(x, y); }); }
void BM_CvMax(benchmark::State& s) { bench_cv(s, [](Planes& p) { cv::max(p.ma, p.mb, p.md); }); }
void BM_YpxAddSat(benchmark::State& s) { bench_binary(s, [](ypx_vu8 x, ypx_vu8 y) __attribute__((always_inline)) { return ypx_add_sat_vu8(x, y); }); }
void BM_CvAdd(benchmark::State& s) { bench_cv(s, [](Planes& p) { cv::add(p.ma, p.mb, p.md); }); }
void BM_YpxSubSat(benchmark::State& s) { bench_binary(s, [](ypx_vu8 x, ypx_vu8 y) __attribute__((always_inline)) { return ypx_sub_sat_vu8(x, y); }); }
void BM_CvSubtract(benchmark::State& s) { bench_cv(s, [](Planes& p) { cv::subtract(p.ma, p.mb, p.md); }); }
void BM_YpxAvg(benchmark::State& s) { bench_binary(s, [](ypx_vu8 x, ypx_vu8 y) __attribute__((always_inline)) { return ypx_avg_vu8(x, y); }); }

// Deinterleave: each pair of input vectors gives one vector of each channel.
void BM_YpxDeinterleave(benchmark::State& state) {
    Planes& p = planes();
    for (auto _ : state) {
        for (size_t i = 0, o = 0; i < kBytes; i += 2 * YPX_VECTOR_BYTES, o += YPX_VECTOR_BYTES) {
            const ypx_vu8x2 r = ypx_deinterleave_vu8(load(p.a.p + i), load(p.a.p + i + YPX_VECTOR_BYTES));
            store(p.d.p + o, r.lo);
            store(p.d2.p + o, r.hi);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
void BM_CvSplit(benchmark::State& s) {
    bench_cv(s, [](Planes& p) {
        cv::Mat out[2] = {p.md_half, p.md2_half};
        cv::split(p.ma2, out);
    });
}

// Interleave: two channel vectors give two interleaved vectors.
void BM_YpxInterleave(benchmark::State& state) {
    Planes& p = planes();
    for (auto _ : state) {
        for (size_t i = 0, o = 0; o < kBytes; i += YPX_VECTOR_BYTES, o += 2 * YPX_VECTOR_BYTES) {
            const ypx_vu8x2 r = ypx_interleave_vu8(load(p.a.p + i), load(p.b.p + i));
            store(p.d.p + o, r.lo);
            store(p.d.p + o + YPX_VECTOR_BYTES, r.hi);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
void BM_CvMerge(benchmark::State& s) {
    bench_cv(s, [](Planes& p) {
        const cv::Mat in[2] = {cv::Mat(kHeight, kWidth / 2, CV_8UC1, p.a.p),
                               cv::Mat(kHeight, kWidth / 2, CV_8UC1, p.b.p)};
        cv::Mat out(kHeight, kWidth / 2, CV_8UC2, p.d.p);
        cv::merge(in, 2, out);
    });
}

BENCHMARK(BM_YpxAbsdiff);
BENCHMARK(BM_CvAbsdiff);
BENCHMARK(BM_SelectFormAbsdiff);
BENCHMARK(BM_YpxMax);
BENCHMARK(BM_CvMax);
BENCHMARK(BM_YpxAddSat);
BENCHMARK(BM_CvAdd);
BENCHMARK(BM_YpxSubSat);
BENCHMARK(BM_CvSubtract);
BENCHMARK(BM_YpxAvg);
BENCHMARK(BM_YpxDeinterleave);
BENCHMARK(BM_CvSplit);
BENCHMARK(BM_YpxInterleave);
BENCHMARK(BM_CvMerge);

}  // namespace
