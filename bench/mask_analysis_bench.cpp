// The motion maps per 1920 x 1080 frame against the same chain in OpenCV.
//
//   MaskAnalysis        mask_analysis: the current frame's luma and U-over-V
//                       chroma pyramids (3 levels, the library's builders),
//                       the level-1 comparison with the reference's, the
//                       merges and the binarisation
//   OpenCvChain         the same in OpenCV from the full-size frame: split of
//                       the interleaved chroma, pyrDown of luma, U and V, then
//                       the chain below
//   UpdateMaxSadOut     update_max_sad_out and the binarisation of both maps
//                       on pyramids built here (level 1 of the current and
//                       the reference frame given)
//   OpenCvChainLevel1   the same steps in OpenCV from level 1: absdiff,
//                       pyrUp of the chroma differences, max, medianBlur,
//                       threshold, morphologyEx open (3x3, 5x5), bitwise_and,
//                       pyrUp to full size, max into the maps, the display
//                       region, threshold
//
// Threads. The library runs its pixel kernels and its two openings on two
// worker threads each while the calling thread waits, and its own OpenCV
// calls serially (the vision layer's setting, restored before each of ours).
// The OpenCV chain runs at cv_threads 1 (the fair peer of one thread of
// work at a time) and 2 (as many as the library's workers), set with
// cv::setNumThreads right before each run of the peer. Real time is the
// figure to compare; the counter proc_cpu_ms is the CPU time per frame of
// every thread of the process, workers included.
//
// Images. The library makes new planes on every frame (its heap hands back
// the blocks of the frame before). The chain runs in two forms:
// kept_images 0 makes every image anew on every frame, as plain OpenCV code
// with local cv::Mat does; kept_images 1 keeps its images from frame to
// frame, so OpenCV reuses their buffers. Both forms keep their two maps
// across frames, as the library's state does.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <ctime>
#include <random>
#include <vector>

#include "array_wrapper.h"
#include "laplacian_blend/image_pyramids.h"
#include "mask_analysis.h"
#include "opencv_peer.h"
#include "ref_frame_params.h"
#include "tebrix_corvanta_params.h"
#include "tebrix.h"

namespace {

using Plane = ArrayWrapper<unsigned char>;

constexpr int kWidth = 1920, kHeight = 1080, kLevels = 3;

const bool kContext = [] {
    benchmark::AddCustomContext("library_threads", "2 workers per pixel kernel, 2 opening workers");
    return true;
}();

// CPU time of the whole process (every thread) in milliseconds.
double process_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// Measures the process's CPU time over the timed loop of `state`, shown per
// frame as the counter proc_cpu_ms.
class ProcessCpu {
public:
    explicit ProcessCpu(benchmark::State& state) : state_(state), start_(process_cpu_ms()) {}
    ~ProcessCpu() {
        state_.counters["proc_cpu_ms"] =
            benchmark::Counter(process_cpu_ms() - start_, benchmark::Counter::kAvgIterations);
    }
    ProcessCpu(const ProcessCpu&) = delete;
    ProcessCpu& operator=(const ProcessCpu&) = delete;

private:
    benchmark::State& state_;
    double start_;
};

cv::Mat mat_of(const Plane& p) {
    return cv::Mat(p.rows(), p.cols(), CV_8UC1, p.array(), static_cast<size_t>(p.stride()));
}

Plane pyr_down(const Plane& src) {
    Plane dst(src.rows() / 2, src.cols() / 2);
    dst.fill(0, true, true);
    cv::Mat out = mat_of(dst);
    cv::pyrDown(mat_of(src), out, out.size());
    return dst;
}

// A frame's luma and U-over-V chroma pyramids, built with cv::pyrDown.
struct Pyramids {
    std::vector<Plane> luma, chroma;
    std::vector<Plane> u, v;  // the chroma levels as separate planes, for OpenCV
    Plane uv;                 // the full-size interleaved chroma
};

// A textured scene; `moved` shifts a bright block and adds a little noise,
// as a stabilised frame differs from the reference.
Pyramids frame_pyramids(bool moved) {
    Plane y(kHeight, kWidth), u(kHeight / 2, kWidth / 2), v(kHeight / 2, kWidth / 2);
    std::mt19937 rng(moved ? 2 : 1);
    for (int r = 0; r < kHeight; ++r)
        for (int c = 0; c < kWidth; ++c)
            y.at(r, c) = static_cast<unsigned char>(110.0 + 40.0 * std::sin(c * 0.05) * std::cos(r * 0.04) +
                                                    static_cast<double>(rng() % 5));
    for (int r = 0; r < kHeight / 2; ++r)
        for (int c = 0; c < kWidth / 2; ++c) {
            u.at(r, c) = static_cast<unsigned char>(128.0 + 20.0 * std::sin(c * 0.04 + r * 0.02));
            v.at(r, c) = static_cast<unsigned char>(128.0 + 15.0 * std::cos(r * 0.06));
        }
    const int bx = moved ? 900 : 700;
    for (int r = 400; r < 600; ++r)
        for (int c = bx; c < bx + 200; ++c) y.at(r, c) = 235;
    Pyramids p;
    p.uv = Plane(kHeight / 2, kWidth);
    for (int r = 0; r < kHeight / 2; ++r)
        for (int c = 0; c < kWidth / 2; ++c) {
            p.uv.at(r, 2 * c) = u.at(r, c);
            p.uv.at(r, 2 * c + 1) = v.at(r, c);
        }
    p.luma.push_back(y);
    p.u.push_back(u);
    p.v.push_back(v);
    for (int k = 1; k < kLevels; ++k) {
        p.luma.push_back(pyr_down(p.luma.back()));
        p.u.push_back(pyr_down(p.u.back()));
        p.v.push_back(pyr_down(p.v.back()));
    }
    for (int k = 0; k < kLevels; ++k) {
        const Plane& uk = p.u[static_cast<size_t>(k)];
        Plane level(2 * uk.rows(), uk.cols());
        mat_of(uk).copyTo(mat_of(level)(cv::Rect(0, 0, uk.cols(), uk.rows())));
        mat_of(p.v[static_cast<size_t>(k)]).copyTo(mat_of(level)(cv::Rect(0, uk.rows(), uk.cols(), uk.rows())));
        p.chroma.push_back(level);
    }
    return p;
}

struct Data {
    Pyramids ref = frame_pyramids(false);
    Pyramids cur = frame_pyramids(true);
    tbxRect region = {16, 16, kWidth - 32, kHeight - 32};
};

Data& data() {
    static Data d;
    return d;
}

void binarise(const Plane& m) {
    tbxFilterThresholdu8_v3(m.array(), m.cols(), m.rows(), m.stride(), m.array(), m.stride(), 1, 255, 0);
}

void BM_UpdateMaxSadOut(benchmark::State& state) {
    Data& d = data();
    cv::setNumThreads(0);  // the vision layer's setting for its own calls
    Plane strict(kHeight, kWidth), lower(kHeight, kWidth);
    strict.fill(0, true, true);
    lower.fill(0, true, true);
    const ProcessCpu cpu(state);
    for (auto _ : state) {
        update_max_sad_out(d.cur.luma, d.cur.chroma, d.ref.luma, d.ref.chroma, d.region, strict, lower);
        binarise(strict);
        binarise(lower);
        benchmark::DoNotOptimize(strict.array());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// Every pixel outside the region set to 0: the bands above, below, left
// and right of it.
void clear_outside(cv::Mat& m, const cv::Rect& r) {
    m.rowRange(0, r.y).setTo(0);
    m.rowRange(r.y + r.height, m.rows).setTo(0);
    m(cv::Rect(0, r.y, r.x, r.height)).setTo(0);
    m(cv::Rect(r.x + r.width, r.y, m.cols - r.x - r.width, r.height)).setTo(0);
}

// The OpenCV chain's images: new on every frame, or kept from frame to
// frame (OpenCV then reuses their buffers).
struct ChainImages {
    cv::Mat planes[2], l1, u1, v1;
    cv::Mat d0, du, dv, up_u, up_v, m, blur;
    cv::Mat thres[2], opened[2], kept[2], up[2];
};

// The OpenCV chain from the current frame's level 1 (l1, u1, v1), into
// maps of its own.
void opencv_chain_from(Data& d, ChainImages& im, const cv::Mat& l1, const cv::Mat& u1, const cv::Mat& v1,
                       cv::Mat& strict, cv::Mat& lower) {
    const cv::Mat rl1 = mat_of(d.ref.luma[1]);
    cv::Mat &d0 = im.d0, &du = im.du, &dv = im.dv, &up_u = im.up_u, &up_v = im.up_v, &m = im.m, &blur = im.blur;
    cv::absdiff(rl1, l1, d0);
    cv::absdiff(mat_of(d.ref.u[1]), u1, du);
    cv::absdiff(mat_of(d.ref.v[1]), v1, dv);
    cv::pyrUp(du, up_u, l1.size());
    cv::pyrUp(dv, up_v, l1.size());
    cv::max(d0, up_u, m);
    cv::max(m, up_v, m);
    cv::medianBlur(m, blur, 3);
    const double mean = static_cast<double>(static_cast<int>(cv::sum(blur)[0]) / blur.rows / blur.cols);
    struct {
        double t;
        int side;
        cv::Mat* map;
    } openings[2] = {{mean * 0.6 + 3.0, 3, &lower}, {mean * 0.8 + 5.0, 5, &strict}};
    const cv::Rect region(d.region.x, d.region.y, static_cast<int>(d.region.width), static_cast<int>(d.region.height));
    for (int i = 0; i < 2; ++i) {
        const auto& o = openings[i];
        cv::Mat &thres = im.thres[i], &opened = im.opened[i], &kept = im.kept[i], &up = im.up[i];
        cv::threshold(blur, thres, std::floor(o.t), 255, cv::THRESH_BINARY);
        cv::morphologyEx(thres, opened, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, {o.side, o.side}));
        cv::bitwise_and(blur, opened, kept);
        cv::pyrUp(kept, up, o.map->size());
        cv::max(*o.map, up, *o.map);
        clear_outside(*o.map, region);
        cv::threshold(*o.map, *o.map, 1, 255, cv::THRESH_BINARY);
    }
}

// Runs `chain` at the benchmark's OpenCV thread count (argument 0), with
// new images on every frame or images kept across frames (argument 1).
template <typename Chain>
void run_opencv(benchmark::State& state, Chain chain) {
    Data& d = data();
    cv::Mat strict = cv::Mat::zeros(kHeight, kWidth, CV_8UC1), lower = strict.clone();
    const bool keep = state.range(1) != 0;
    ChainImages kept;
    const int saved = cv::getNumThreads();
    corvanta_bench::set_opencv_peer_threads(state, static_cast<int>(state.range(0)));
    const ProcessCpu cpu(state);
    for (auto _ : state) {
        if (keep) {
            chain(d, kept, strict, lower);
        } else {
            ChainImages fresh;
            chain(d, fresh, strict, lower);
        }
        benchmark::DoNotOptimize(strict.data);
    }
    cv::setNumThreads(saved);
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_OpenCvChainLevel1(benchmark::State& state) {
    run_opencv(state, [](Data& d, ChainImages& im, cv::Mat& strict, cv::Mat& lower) {
        opencv_chain_from(d, im, mat_of(d.cur.luma[1]), mat_of(d.cur.u[1]), mat_of(d.cur.v[1]), strict, lower);
    });
}

void BM_OpenCvChain(benchmark::State& state) {
    run_opencv(state, [](Data& d, ChainImages& im, cv::Mat& strict, cv::Mat& lower) {
        cv::split(cv::Mat(kHeight / 2, kWidth / 2, CV_8UC2, d.cur.uv.array(), static_cast<size_t>(d.cur.uv.stride())),
                  im.planes);
        cv::pyrDown(mat_of(d.cur.luma[0]), im.l1, cv::Size(kWidth / 2, kHeight / 2));
        cv::pyrDown(im.planes[0], im.u1, cv::Size(kWidth / 4, kHeight / 4));
        cv::pyrDown(im.planes[1], im.v1, cv::Size(kWidth / 4, kHeight / 4));
        opencv_chain_from(d, im, im.l1, im.u1, im.v1, strict, lower);
    });
}

void BM_MaskAnalysis(benchmark::State& state) {
    Data& d = data();
    cv::setNumThreads(0);  // the vision layer's setting for its own calls
    refFrameParams st;
    tebrix_corvanta_params params;  // 3 levels
    generate_gaussian_pyr(d.ref.luma[0], st.gaussian_pyr, kLevels);
    generate_gaussian_pyr_chroma(d.ref.uv, st.gaussian_pyr_chroma_deinterleaved, kLevels);
    st.max_sad = Plane(kHeight, kWidth);
    st.max_sad_lower = Plane(kHeight, kWidth);
    st.max_sad.fill(0, true, true);
    st.max_sad_lower.fill(0, true, true);
    st.display_active_region = d.region;
    Plane luma = d.cur.luma[0], chroma = d.cur.uv;
    const ProcessCpu cpu(state);
    for (auto _ : state) {
        mask_analysis(st, params, luma, chroma);
        benchmark::DoNotOptimize(st.max_sad.array());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

}  // namespace

BENCHMARK(BM_MaskAnalysis)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvChain)
    ->ArgNames({"cv_threads", "kept_images"})
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_UpdateMaxSadOut)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvChainLevel1)
    ->ArgNames({"cv_threads", "kept_images"})
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
