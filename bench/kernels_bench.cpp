// The two-thread pixel kernels at 1920 x 1080 and 960 x 540, each in five
// forms on the same planes:
//   TwoWorkers   the entry: two workers started, run and joined per call
//   WarmWorkers  the same two halves on two threads that are already
//                running (the worker bodies without the thread start-up)
//   OneThread    the inner loop over the whole plane on one thread
//   Scalar       the scalar oracle (plain per-byte loops)
//   OpenCV       the OpenCV peer, one OpenCV thread (cv::max, cv::absdiff,
//                cv::sum, cv::split, cv::bitwise_*)
// Items are pixels of the (luma-sized) plane, so the rates compare across
// forms. The chroma split works on an interleaved plane of the same byte
// width (width / 2 pairs per row) into two planes of width / 2.
#include <benchmark/benchmark.h>

#include <immintrin.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <utility>

#include <opencv2/core.hpp>

#include "array_wrapper.h"
#include "kelm.h"
#include "pixel_kernels.h"
#include "opencv_peer.h"

namespace {

// Selects the kernel inside each form's switch. kAccumulate yields a number, while the others
// write planes. A new enumerator needs a case in each form: one_thread and scalar end in an empty
// default, so a forgotten case there would time a loop that does no work.
enum class K { kMax2, kMax3, kAndOr, kNotAnd, kAbsDiff, kUnpack, kAccumulate };

using Plane = ArrayWrapper<unsigned char>;

// Wraps the plane's memory in a cv::Mat header without copying, so the plane must outlive the
// result. cols counts elements, not bytes: a two-channel view of a 1920-byte row has to pass 960.
// A negative cols takes the plane's own width.
cv::Mat mat_of(Plane& p, int type = CV_8UC1, int cols = -1) {
    return cv::Mat(p.rows(), cols < 0 ? p.cols() : cols, type, p.array(), static_cast<size_t>(p.stride()));
}

// Inputs a, b, c and uv stay fixed after construction; d, u and v are destinations that the forms
// overwrite in turn. The cv::Mat members m* view the same planes, except mt, which owns a buffer
// for intermediate results of the two-step OpenCV kernels.
struct Data {
    int w, h;
    Plane a, b, c, d, uv, u, v;
    cv::Mat ma, mb, mc, md, mt, muv, mu, mv;

    Data(int width, int height)
        : w(width), h(height), a(height, width), b(height, width), c(height, width), d(height, width),
          uv(height, width), u(height, width / 2), v(height, width / 2) {
        // A fixed seed gives the same bytes on each run, so timings of data-dependent code stay
        // comparable.
        std::mt19937 rng(11);
        // Runs to the stride rather than the width, so the padding at the end of a row holds
        // defined bytes as well.
        for (Plane* p : {&a, &b, &c, &uv})
            for (int r = 0; r < p->rows(); ++r)
                for (int x = 0; x < p->stride(); ++x) p->at(r, x) = static_cast<unsigned char>(rng());
        d.fill(0, true, true);
        u.fill(0, true, true);
        v.fill(0, true, true);
        // The views are made in the body because they take their addresses from planes that must
        // already exist.
        ma = mat_of(a);
        mb = mat_of(b);
        mc = mat_of(c);
        md = mat_of(d);
        mt = cv::Mat(h, w, CV_8UC1);
        muv = mat_of(uv, CV_8UC2, w / 2);
        mu = mat_of(u);
        mv = mat_of(v);
    }
};

// Builds the planes for a size on first use and keeps them until the process ends, so the forms of
// one kernel work on identical inputs. The map holds pointers, so a returned reference stays valid
// when another size is added. There is no lock around the lookup: call it from one thread at a
// time.
Data& data(int w, int h) {
    static std::map<std::pair<int, int>, std::unique_ptr<Data>> all;
    auto& slot = all[{w, h}];
    if (!slot) slot = std::make_unique<Data>(w, h);
    return *slot;
}

// ---- two threads that are already running ---------------------------------------

// Each call hands one record to each thread and waits until both bodies
// have returned; the threads spin between calls.
class WarmPair {
public:
    // Threads start in the constructor body, when the atomics are already initialised. threads_ is
    // declared before them, so starting the threads in its initialiser would let loop read gen_
    // too early.
    WarmPair() {
        for (int i = 0; i < 2; ++i) threads_[i] = std::thread([this, i] { loop(i); });
    }
    ~WarmPair() {
        // stop_ must be set before gen_ moves. A worker woken by the new generation checks stop_
        // next; in the opposite order it could miss the flag and run the previous body again on
        // records that no longer exist.
        stop_.store(true, std::memory_order_release);
        gen_.fetch_add(1, std::memory_order_acq_rel);
        for (auto& t : threads_) t.join();
    }
    // Takes one caller at a time. Because it returns only after both bodies are done, the records
    // may live on the caller's stack.
    void run(void (*body)(void*), void* rec1, void* rec2) {
        body_ = body;
        recs_[0] = rec1;
        recs_[1] = rec2;
        // Reset before the generation moves; a later reset could wipe out the count of a worker
        // that had already finished, and the wait for 2 would never end.
        done_.store(0, std::memory_order_relaxed);
        // Publishes the plain fields body_ and recs_: the release here pairs with the acquire load
        // of gen_ in loop.
        gen_.fetch_add(1, std::memory_order_acq_rel);
        while (done_.load(std::memory_order_acquire) < 2) _mm_pause();
    }

private:
    void loop(int i) {
        // Matches the initial gen_, so a new worker waits for the first run. A thread that starts
        // late still sees 1 against 0 and takes the job. Since run waits for both workers, the
        // generation cannot move on before each has handled it, and only inequality matters, so
        // wrap-around does no harm.
        unsigned seen = 0;
        for (;;) {
            unsigned g;
            while ((g = gen_.load(std::memory_order_acquire)) == seen) _mm_pause();
            seen = g;
            if (stop_.load(std::memory_order_acquire)) return;
            body_(recs_[i]);
            // The release makes the body's output visible to run, whose acquire load sees the
            // count reach 2.
            done_.fetch_add(1, std::memory_order_acq_rel);
        }
    }

    std::thread threads_[2];
    std::atomic<unsigned> gen_{0};
    std::atomic<int> done_{0};
    std::atomic<bool> stop_{false};
    void (*body_)(void*) = nullptr;
    void* recs_[2] = {nullptr, nullptr};
};

// ---- the forms ---------------------------------------------------------------------

uint8_t* row(Plane& p, int r) { return p.array(r); }

// Collects the sums so that the compiler cannot drop the work; finish hands it to DoNotOptimize.
// It is updated on the benchmark's thread, not by the workers, and may wrap since its value is not
// used.
uint32_t g_sum_sink = 0;

void two_workers(K k, Data& s) {
    switch (k) {
        // max2 and max3 return their result instead of writing s.d, so producing that result
        // object is part of this form's time but not of the other forms'.
        case K::kMax2: benchmark::DoNotOptimize(max2(s.a, s.b).array()); break;
        case K::kMax3: benchmark::DoNotOptimize(max3(s.a, s.b, s.c).array()); break;
        case K::kAndOr: and_or(s.a, s.b, s.c, s.d); break;
        case K::kNotAnd: not_and(s.a, s.b, s.d); break;
        case K::kAbsDiff: abs_diff_u8(s.a.array(), s.b.array(), s.w, s.h, s.a.stride(), s.d.array(), s.d.stride()); break;
        case K::kUnpack: unpack_UV_plane_YPX(s.uv, s.u, s.v); break;
        case K::kAccumulate: g_sum_sink += accumulate(s.a); break;
    }
}

void warm_workers(K k, Data& s, WarmPair& pair) {
    // The second half takes the remainder, so an odd height loses no row: 1080 gives 540 and 540,
    // and 5 would give 2 and 3. The second record starts at row h1, so the two workers write
    // separate rows.
    const int h1 = s.h / 2, h2 = s.h - h1;
    // One stride serves a, b, c and d, which are built with equal dimensions.
    const int st = s.a.stride();
    switch (k) {
        case K::kMax2: {
            max2_t r1{row(s.a, 0), s.w, h1, row(s.b, 0), row(s.d, 0), st, st, st};
            max2_t r2{row(s.a, h1), s.w, h2, row(s.b, h1), row(s.d, h1), st, st, st};
            pair.run(max2_thread, &r1, &r2);
            break;
        }
        case K::kMax3: {
            max3_t r1{row(s.a, 0), s.w, h1, st, row(s.b, 0), row(s.c, 0), row(s.d, 0)};
            max3_t r2{row(s.a, h1), s.w, h2, st, row(s.b, h1), row(s.c, h1), row(s.d, h1)};
            pair.run(max3_thread, &r1, &r2);
            break;
        }
        case K::kAndOr: {
            and_or_t r1{row(s.a, 0), s.w, h1, st, row(s.b, 0), row(s.c, 0), row(s.d, 0)};
            and_or_t r2{row(s.a, h1), s.w, h2, st, row(s.b, h1), row(s.c, h1), row(s.d, h1)};
            pair.run(and_or_thread, &r1, &r2);
            break;
        }
        case K::kNotAnd: {
            not_and_t r1{row(s.a, 0), s.w, h1, st, row(s.b, 0), row(s.d, 0)};
            not_and_t r2{row(s.a, h1), s.w, h2, st, row(s.b, h1), row(s.d, h1)};
            pair.run(not_and_thread, &r1, &r2);
            break;
        }
        case K::kAbsDiff: {
            abs_diff_u8_t r1{row(s.a, 0), row(s.b, 0), s.w, h1, st, row(s.d, 0), st};
            abs_diff_u8_t r2{row(s.a, h1), row(s.b, h1), s.w, h2, st, row(s.d, h1), st};
            pair.run(abs_diff_u8_thread, &r1, &r2);
            break;
        }
        case K::kUnpack: {
            // The width passed stays the byte width of the interleaved plane, while u and v are
            // half as wide and need a stride of their own.
            const int su = s.u.stride(), sc = s.uv.stride();
            unpack_UV_plane_t r1{row(s.uv, 0), s.w, h1, sc, row(s.u, 0), row(s.v, 0), su};
            unpack_UV_plane_t r2{row(s.uv, h1), s.w, h2, sc, row(s.u, h1), row(s.v, h1), su};
            pair.run(unpack_UV_plane_thread, &r1, &r2);
            break;
        }
        case K::kAccumulate: {
            // Each worker adds into its own variable, so no atomic is needed; the halves are
            // combined after run has returned.
            uint32_t p1 = 0, p2 = 0;
            acc_t r1{row(s.a, 0), s.w, h1, st, &p1};
            acc_t r2{row(s.a, h1), s.w, h2, st, &p2};
            pair.run(accumulate_YPX_thread, &r1, &r2);
            g_sum_sink += p1 + p2;
            break;
        }
    }
}

void one_thread(K k, Data& s) {
    const int st = s.a.stride();
    // Returns before the lock is taken. The cases below must leave with break, not return, so that
    // the unlock at the end is reached.
    if (k == K::kAccumulate) {
        uint32_t sum = 0;
        accumulate_YPX_i(s.a.array(), s.w, s.h, st, &sum);
        g_sum_sink += sum;
        return;
    }
    kelm_ypx_lock(KELM_YPX_MODE_128B);
    switch (k) {
        // Argument order differs between the inner loops: max2_i takes its three strides last,
        // max3_i and its like take one stride right after the height.
        case K::kMax2: max2_i(s.a.array(), s.w, s.h, s.b.array(), s.d.array(), st, st, st); break;
        case K::kMax3: max3_i(s.a.array(), s.w, s.h, st, s.b.array(), s.c.array(), s.d.array()); break;
        case K::kAndOr: and_or_i(s.a.array(), s.w, s.h, st, s.b.array(), s.c.array(), s.d.array()); break;
        case K::kNotAnd: not_and_i(s.a.array(), s.w, s.h, st, s.b.array(), s.d.array()); break;
        case K::kAbsDiff: abs_diff_u8_i(s.a.array(), s.b.array(), s.w, s.h, st, s.d.array(), st); break;
        case K::kUnpack:
            unpack_UV_plane_i(s.uv.array(), s.w, s.h, s.uv.stride(), s.u.array(), s.v.array(), s.u.stride());
            break;
        default: break;
    }
    kelm_ypx_unlock();
}

// d = op(a, b, c) byte by byte, each plane with its stride.
template <typename Op>
void scalar_rows(Data& s, Op op) {
    // The third input is read for two-input kernels too; their lambdas leave that parameter
    // unnamed.
    for (int r = 0; r < s.h; ++r) {
        const uint8_t* a = row(s.a, r);
        const uint8_t* b = row(s.b, r);
        const uint8_t* c = row(s.c, r);
        uint8_t* d = row(s.d, r);
        for (int x = 0; x < s.w; ++x) d[x] = op(a[x], b[x], c[x]);
    }
}

// The scalar oracles: one byte at a time, each plane with its stride.
void scalar(K k, Data& s) {
    const int w = s.w, h = s.h;
    // The sum and the split do not fit scalar_rows, which writes one output plane, so they are
    // handled first. The sum fits 32 bits at the largest size: 1920 x 1080 x 255 is 528,768,000.
    if (k == K::kAccumulate) {
        uint32_t sum = 0;
        for (int r = 0; r < h; ++r) {
            const uint8_t* p = row(s.a, r);
            for (int x = 0; x < w; ++x) sum += p[x];
        }
        g_sum_sink += sum;
        return;
    }
    if (k == K::kUnpack) {
        for (int r = 0; r < h; ++r) {
            const uint8_t* p = row(s.uv, r);
            uint8_t* u = row(s.u, r);
            uint8_t* v = row(s.v, r);
            // Even bytes go to u and odd bytes to v: at width 1920 the last x is 959, which reads
            // bytes 1918 and 1919.
            for (int x = 0; x < w / 2; ++x) {
                u[x] = p[2 * x];
                v[x] = p[2 * x + 1];
            }
        }
        return;
    }
    switch (k) {
        case K::kMax2: scalar_rows(s, [](uint8_t a, uint8_t b, uint8_t) { return a > b ? a : b; }); break;
        case K::kMax3:
            scalar_rows(s, [](uint8_t a, uint8_t b, uint8_t c) {
                const uint8_t m = a > b ? a : b;
                return m > c ? m : c;
            });
            break;
        case K::kAndOr:
            scalar_rows(s, [](uint8_t a, uint8_t b, uint8_t c) { return static_cast<uint8_t>((a & b) | c); });
            break;
        case K::kNotAnd:
            // ~a is computed as an int with its high bits set, and the AND with b clears them: a =
            // 0x0F and b = 0x3C give 0x30.
            scalar_rows(s, [](uint8_t a, uint8_t b, uint8_t) { return static_cast<uint8_t>(~a & b); });
            break;
        case K::kAbsDiff:
            scalar_rows(s, [](uint8_t a, uint8_t b, uint8_t) {
                // Subtracts the smaller from the larger, so the difference cannot go negative: 10
                // and 250 give 240.
                return static_cast<uint8_t>(a > b ? a - b : b - a);
            });
            break;
        default: break;
    }
}

// The destinations already have the size and type of the results, so OpenCV writes into the
// existing buffers and allocates no new output images.
void opencv(K k, Data& s) {
    switch (k) {
        case K::kMax2: cv::max(s.ma, s.mb, s.md); break;
        case K::kMax3:
            cv::max(s.ma, s.mb, s.mt);
            cv::max(s.mt, s.mc, s.md);
            break;
        case K::kAndOr:
            cv::bitwise_and(s.ma, s.mb, s.mt);
            cv::bitwise_or(s.mt, s.mc, s.md);
            break;
        case K::kNotAnd:
            cv::bitwise_not(s.ma, s.mt);
            cv::bitwise_and(s.mt, s.mb, s.md);
            break;
        case K::kAbsDiff: cv::absdiff(s.ma, s.mb, s.md); break;
        case K::kUnpack: {
            // These headers share the buffers of mu and mv, so the split lands in the planes u and
            // v.
            cv::Mat out[2] = {s.mu, s.mv};
            cv::split(s.muv, out);
            break;
        }
        // cv::sum returns doubles, one per channel; a byte plane has its total in element 0, exact
        // at these sizes.
        case K::kAccumulate: g_sum_sink += static_cast<uint32_t>(cv::sum(s.ma)[0]); break;
    }
}

// ---- benchmarks ----------------------------------------------------------------------

void finish(benchmark::State& state, const Data& s) {
    // One iteration at 1920 x 1080 counts 2,073,600 items.
    state.SetItemsProcessed(state.iterations() * int64_t{s.w} * s.h);
    benchmark::DoNotOptimize(g_sum_sink);
}

void BM_TwoWorkers(benchmark::State& state, K k) {
    // Fetched ahead of the timed loop, so building and filling the planes is not measured.
    Data& s = data(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        two_workers(k, s);
        // Makes the compiler treat the written planes as read, so the stores cannot be removed.
        benchmark::ClobberMemory();
    }
    finish(state, s);
}

void BM_WarmWorkers(benchmark::State& state, K k) {
    Data& s = data(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    // Created outside the loop, so thread start-up stays out of the figure. Its two threads spin
    // while the calling thread also spins in run, so this form wants three free cores.
    WarmPair pair;
    for (auto _ : state) {
        warm_workers(k, s, pair);
        benchmark::ClobberMemory();
    }
    finish(state, s);
}

void BM_OneThread(benchmark::State& state, K k) {
    Data& s = data(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        one_thread(k, s);
        benchmark::ClobberMemory();
    }
    finish(state, s);
}

void BM_Scalar(benchmark::State& state, K k) {
    Data& s = data(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        scalar(k, s);
        benchmark::ClobberMemory();
    }
    finish(state, s);
}

void BM_OpenCV(benchmark::State& state, K k) {
    Data& s = data(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    // OpenCV on one thread, as the one-thread forms.
    corvanta_bench::set_opencv_peer_threads(state, 1);
    for (auto _ : state) {
        opencv(k, s);
        benchmark::ClobberMemory();
    }
    finish(state, s);
}

// The cost of the two workers alone: a two-row plane of one vector, so
// the work is nothing next to starting and joining the pair.
void BM_TwoWorkersStartupOnly(benchmark::State& state) {
    Data& s = data(128, 2);
    for (auto _ : state) {
        not_and(s.a, s.b, s.d);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TwoWorkersStartupOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Its peer: two std::threads with empty bodies, started and joined.
void BM_StdThreadPairStartup(benchmark::State& state) {
    for (auto _ : state) {
        std::thread t1([] {}), t2([] {});
        // Both joins must come before the end of the scope: destroying a std::thread that is still
        // joinable terminates the program.
        t2.join();
        t1.join();
    }
}
BENCHMARK(BM_StdThreadPairStartup)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The Args pair arrives as range(0) = width and range(1) = height. Real time is used because the
// calling thread's CPU time would leave out work done on other threads.
#define KERNEL_BENCH(form, name, kernel)                                                        \
    BENCHMARK_CAPTURE(BM_##form, name, kernel)->Args({1920, 1080})->Args({960, 540})           \
        ->Unit(benchmark::kMicrosecond)->UseRealTime()

#define KERNEL_ALL_FORMS(name, kernel)          \
    KERNEL_BENCH(TwoWorkers, name, kernel);     \
    KERNEL_BENCH(WarmWorkers, name, kernel);    \
    KERNEL_BENCH(OneThread, name, kernel);      \
    KERNEL_BENCH(Scalar, name, kernel);         \
    KERNEL_BENCH(OpenCV, name, kernel)

// Each line registers ten runs, five forms at two sizes, so a kernel's forms appear next to each
// other in the output.
KERNEL_ALL_FORMS(max2, K::kMax2);
KERNEL_ALL_FORMS(max3, K::kMax3);
KERNEL_ALL_FORMS(and_or, K::kAndOr);
KERNEL_ALL_FORMS(not_and, K::kNotAnd);
KERNEL_ALL_FORMS(abs_diff_u8, K::kAbsDiff);
KERNEL_ALL_FORMS(unpack_UV_plane, K::kUnpack);
KERNEL_ALL_FORMS(accumulate, K::kAccumulate);

}  // namespace
