// Byte-exact copy and fill against the C library's memcpy and memset on the
// same buffers: ranges of 4 KiB, 64 KiB, 2 MiB and one 1920x1080 byte
// plane, aligned and at odd offsets, and 1920x1080 rectangles with
// 2048-byte strides against a row loop of memcpy / memset. Compare the
// bytes_per_second of each opt_ benchmark with its peer of the same
// arguments.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "opt_mem.h"

namespace {

// Times opt_mem copies and fills against libc calls that do the same work. The argument tables set
// sizes and offsets, and one template per operation runs both contenders, so a pair differs only
// in the call inside the loop. Each run builds its own Block buffers before timing starts and
// frees them on return, so allocation and first page touches stay out of the figures. Throughput
// counts payload bytes only.
constexpr size_t kPlaneBytes = 1920 * 1080;

// A page-aligned block, written once so that its pages exist.
class Block {
public:
    // The extra 4096 bytes leave room for a shifted start: a range of n bytes at offset 67 still
    // ends inside the block. Offsets up to 4096 are within bounds; at() does not check them.
    explicit Block(size_t n) : n_(n + 4096) {
        p_ = static_cast<uint8_t*>(std::aligned_alloc(4096, n_));
        if (p_ == nullptr) std::abort();
        // The byte pattern wraps modulo 256: index 8 gives 255 and index 9 gives 286, stored as
        // 30.
        for (size_t i = 0; i < n_; ++i) p_[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    ~Block() { std::free(p_); }
    // The block owns p_, so a copy would free the same memory twice.
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    uint8_t* at(size_t offset) { return p_ + offset; }

private:
    size_t n_;
    uint8_t* p_;
};

// Arguments: bytes, destination offset, source offset.
void range_args(benchmark::internal::Benchmark* b) {
    // Each size runs once aligned and once with destination and source at different distances from
    // a 64-byte boundary: offsets 1 and 67 leave remainders 1 and 3, so aligning one pointer does
    // not align the other.
    for (int64_t n : {int64_t{4096}, int64_t{65536}, int64_t{2 << 20}, int64_t{kPlaneBytes}}) {
        b->Args({n, 0, 0});
        b->Args({n, 1, 67});
    }
    // Short ranges, where call overhead and the handling of head and tail bytes weigh more than
    // the bulk loop.
    b->Args({200, 0, 0});
    b->Args({1000, 5, 9});
}

template <void* (*Copy)(void*, const void*, size_t)>
void copy_range(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    Block dst(n), src(n);
    uint8_t* d = dst.at(static_cast<size_t>(state.range(1)));
    const uint8_t* s = src.at(static_cast<size_t>(state.range(2)));
    for (auto _ : state) {
        Copy(d, s, n);
        // Letting the pointer escape and then clobbering memory makes the stores observable;
        // without the pair the compiler could drop copies whose result is not read.
        benchmark::DoNotOptimize(d);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void* libc_memcpy(void* d, const void* s, size_t n) { return std::memcpy(d, s, n); }

void BM_opt_memcpy(benchmark::State& state) { copy_range<opt_memcpy>(state); }
void BM_memcpy(benchmark::State& state) { copy_range<libc_memcpy>(state); }
BENCHMARK(BM_opt_memcpy)->Apply(range_args);
BENCHMARK(BM_memcpy)->Apply(range_args);

template <void* (*Fill)(void*, int, size_t)>
void fill_range(benchmark::State& state) {
    // Only size and destination offset are read here. The source offset from range_args still
    // appears in the benchmark name but has no effect on a fill.
    const size_t n = static_cast<size_t>(state.range(0));
    Block dst(n);
    uint8_t* d = dst.at(static_cast<size_t>(state.range(1)));
    for (auto _ : state) {
        Fill(d, 0x5A, n);
        benchmark::DoNotOptimize(d);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void* libc_memset(void* d, int v, size_t n) { return std::memset(d, v, n); }

void BM_opt_memset(benchmark::State& state) { fill_range<opt_memset>(state); }
void BM_memset(benchmark::State& state) { fill_range<libc_memset>(state); }
BENCHMARK(BM_opt_memset)->Apply(range_args);
BENCHMARK(BM_memset)->Apply(range_args);

// Rectangles: width, height, stride 2048 (both planes), destination and
// source offsets.
void rect_args(benchmark::internal::Benchmark* b) {
    // Offset plus width must stay within the 2048-byte stride for rows not to run into each other;
    // the largest case is 67 + 1920 = 1987.
    b->Args({1920, 1080, 0, 0});
    b->Args({1920, 1080, 5, 5});
    b->Args({1920, 1080, 1, 67});
    b->Args({100, 1000, 0, 0});
}

constexpr size_t kRectStride = 2048;

template <bool Library>
void copy_rect(benchmark::State& state) {
    const size_t w = static_cast<size_t>(state.range(0));
    const size_t h = static_cast<size_t>(state.range(1));
    Block dst(h * kRectStride), src(h * kRectStride);
    uint8_t* d = dst.at(static_cast<size_t>(state.range(2)));
    const uint8_t* s = src.at(static_cast<size_t>(state.range(3)));
    for (auto _ : state) {
        // Library is a template constant, so the choice costs nothing per iteration.
        if (Library) {
            for (size_t r = 0; r < h; ++r) std::memcpy(d + r * kRectStride, s + r * kRectStride, w);
        } else {
            opt_memcpy_rect(d, w, h, kRectStride, s, kRectStride);
        }
        benchmark::DoNotOptimize(d);
        benchmark::ClobberMemory();
    }
    // Row padding is left out: 1920 x 1080 counts 2,073,600 bytes, although the rows span 1080 x
    // 2048 = 2,211,840.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(w * h));
}

void BM_opt_memcpy_rect(benchmark::State& state) { copy_rect<false>(state); }
void BM_memcpy_rows(benchmark::State& state) { copy_rect<true>(state); }
BENCHMARK(BM_opt_memcpy_rect)->Apply(rect_args);
BENCHMARK(BM_memcpy_rows)->Apply(rect_args);

template <bool Library>
void fill_rect(benchmark::State& state) {
    // As in fill_range, the source offset, argument 3, is not used.
    const size_t w = static_cast<size_t>(state.range(0));
    const size_t h = static_cast<size_t>(state.range(1));
    Block dst(h * kRectStride);
    uint8_t* d = dst.at(static_cast<size_t>(state.range(2)));
    for (auto _ : state) {
        if (Library) {
            for (size_t r = 0; r < h; ++r) std::memset(d + r * kRectStride, 0x5A, w);
        } else {
            opt_memset_rect(d, w, h, kRectStride, 0x5A);
        }
        benchmark::DoNotOptimize(d);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(w * h));
}

void BM_opt_memset_rect(benchmark::State& state) { fill_rect<false>(state); }
void BM_memset_rows(benchmark::State& state) { fill_rect<true>(state); }
BENCHMARK(BM_opt_memset_rect)->Apply(rect_args);
BENCHMARK(BM_memset_rows)->Apply(rect_args);

}  // namespace
