// The striped pyramid blend of one 1920 x 1080 NV12 frame with its mask
// (three levels, mirror borders, the lowest level blended with the
// reference) against the same pyramids built by cv::pyrDown chains
// (luma, mask and the two-channel chroma, each level a whole plane):
//   Striped/<n>/<all>  ours with n stripes (modify_stripe_count true),
//                 every level kept (all 1) or only the lowest (all 0,
//                 output_level {false, false, true}: the working memory)
//   PyrDownChain/<all>  the OpenCV chains, one OpenCV thread (set before
//                 it runs), plane by plane, keeping what ours keeps:
//                 every level (all 1), or (all 0) of luma and chroma only
//                 the lowest, level 1 released once level 2 is made, and
//                 every mask level, since ours keeps the mask pyramid whole
// Besides time, each reports peak_heap_bytes: the most heap in use during
// one call above what was in use before it, counted by this program's own
// malloc family (it stands in for the C library's, so OpenCV's allocations
// are counted too). Both sides allocate their output levels on every call;
// the difference is the working memory (and our planes' rows padded to
// 128 bytes).
// The C library's allocator is told to keep freed memory (no trimming, no
// mapping of large blocks): otherwise whether a call's new levels land in
// pages just given back to the system, and so pay their page faults again,
// depends on the order of the earlier frees, and it did differ between the
// two sides and between runs (an OpenCV call took ~370 page faults alone).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <random>
#include <vector>

#include "array_wrapper.h"
#include "laplacian_blend/stripe_pyramid_blend.h"
#include "opencv_peer.h"
#include "ref_frame_params.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t n, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
}

namespace {

std::atomic<long long> g_in_use{0};
std::atomic<long long> g_peak{0};

void note_alloc(void* p) {
    if (p == nullptr) return;
    const long long now = g_in_use.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                          static_cast<long long>(malloc_usable_size(p));
    long long peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}
void note_free(void* p) {
    if (p != nullptr) g_in_use.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
}

}  // namespace

extern "C" {
void* malloc(size_t size) {
    void* p = __libc_malloc(size);
    note_alloc(p);
    return p;
}
void* calloc(size_t n, size_t size) {
    void* p = __libc_calloc(n, size);
    note_alloc(p);
    return p;
}
void* realloc(void* old, size_t size) {
    note_free(old);
    void* p = __libc_realloc(old, size);
    note_alloc(p != nullptr ? p : (size == 0 ? nullptr : old));
    return p;
}
void free(void* p) {
    note_free(p);
    __libc_free(p);
}
void* memalign(size_t alignment, size_t size) {
    void* p = __libc_memalign(alignment, size);
    note_alloc(p);
    return p;
}
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
    void* p = memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
}

namespace {

using Plane = ArrayWrapper<unsigned char>;
constexpr int kW = 1920, kH = 1080, kLevels = 3;

const bool kContext = [] {
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    benchmark::AddCustomContext("frame", "1920x1080 NV12 and mask, 3 levels, mirror borders");
    benchmark::AddCustomContext("threads", "OpenCV peer 1 (set before it runs); ours the calling thread");
    return true;
}();

Plane random_plane(int rows, int cols, uint32_t seed, int modulo = 256) {
    Plane p(rows, cols);
    std::mt19937 rng(seed);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) p.at(r, c) = static_cast<uint8_t>(rng() % modulo);
    return p;
}

cv::Mat mat(const Plane& p, int type = CV_8UC1) {
    const int cols = type == CV_8UC2 ? p.cols() / 2 : p.cols();
    return cv::Mat(p.rows(), cols, type, p.array(), static_cast<size_t>(p.stride()));
}

struct Scene {
    Plane img = random_plane(kH, kW, 1), chroma = random_plane(kH / 2, kW, 2), mask = random_plane(kH, kW, 3, 129);
    Plane blended{kH >> (kLevels - 1), kW >> (kLevels - 1)}, blended_chroma{(kH / 2) >> (kLevels - 1), kW >> (kLevels - 1)};
    refFrameParams ref;
    Scene() {
        for (int k = 0; k < kLevels; ++k) {
            ref.gaussian_pyr.push_back(random_plane(kH >> k, kW >> k, 10 + k));
            ref.gaussian_pyr_chroma.push_back(random_plane((kH / 2) >> k, kW >> k, 20 + k));
        }
    }
};

Scene& scene() {
    static Scene s;
    return s;
}

void report_peak(benchmark::State& state, long long peak) {
    state.counters["peak_heap_bytes"] = benchmark::Counter(static_cast<double>(peak));
}

void BM_Striped(benchmark::State& state) {
    Scene& s = scene();
    const int stripes = static_cast<int>(state.range(0));
    bool lowest_only[kLevels] = {false, false, true};
    bool* output_level = state.range(1) != 0 ? nullptr : lowest_only;
    long long peak = 0;
    for (auto _ : state) {
        std::vector<Plane> g, gc, m;
        const long long base = g_in_use.load();
        g_peak.store(base);
        gaussian_pyramid5x5u8_stripe_blend(s.img, kLevels, stripes, true, nullptr, s.chroma, true, true, output_level, s.mask,
                                           true, s.ref, true, g, gc, m, s.blended, s.blended_chroma, 1);
        peak = g_peak.load() - base;
        if (g.size() != kLevels) state.SkipWithError("refused");
        benchmark::ClobberMemory();
    }
    report_peak(state, peak);
}
BENCHMARK(BM_Striped)->Name("Striped")->ArgsProduct({{1, 4, 8}, {1, 0}})->Unit(benchmark::kMillisecond);

void BM_PyrDownChain(benchmark::State& state) {
    Scene& s = scene();
    const bool all = state.range(0) != 0;
    long long peak = 0;
    for (auto _ : state) {
        corvanta_bench::set_opencv_peer_threads(state, 1);
        const long long base = g_in_use.load();
        g_peak.store(base);
        std::vector<cv::Mat> g{mat(s.img)}, gc{mat(s.chroma, CV_8UC2)}, m{mat(s.mask)};
        /* Plane by plane, the mask last, so that the lowest-only chains
         * hold as little as they can at once. */
        for (std::vector<cv::Mat>* pyr : {&g, &gc, &m})
            for (int k = 1; k < kLevels; ++k) {
                cv::Mat next;
                cv::pyrDown(pyr->back(), next, cv::Size(pyr->back().cols / 2, pyr->back().rows / 2));
                /* Lowest only: an intermediate luma or chroma level goes
                 * once the next one is made. */
                if (!all && pyr != &m && k >= 2) pyr->back().release();
                pyr->push_back(next);
            }
        peak = g_peak.load() - base;
        benchmark::DoNotOptimize(g.back().data);
        benchmark::ClobberMemory();
    }
    report_peak(state, peak);
}
BENCHMARK(BM_PyrDownChain)->Name("PyrDownChain")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
