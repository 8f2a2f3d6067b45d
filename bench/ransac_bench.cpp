// RANSAC homography estimation on a 60 x 33 motion-vector grid at 10, 30
// and 50 % gross outliers: the estimator (one per frame: pool start, run,
// join, as the stabilisation step uses it) against OpenCV's findHomography
// with RANSAC, the same threshold, 50 iterations and confidence 0.99, on
// the same valid correspondences. The counters give iterations and inliers.
#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <vector>

#include "../tests/algo/ransac/ransac_test_data.h"
#include "tebrix_ransac.h"
#include "opencv_peer.h"

namespace {

constexpr float kThreshold = 2.0f;

const ransac_test::Grid& grid_for(int outlier_pct) {
    static const ransac_test::Grid g10 = ransac_test::make_grid(60, 33, 0.10, 1010u);
    static const ransac_test::Grid g30 = ransac_test::make_grid(60, 33, 0.30, 1030u);
    static const ransac_test::Grid g50 = ransac_test::make_grid(60, 33, 0.50, 1050u);
    return outlier_pct == 10 ? g10 : outlier_pct == 30 ? g30 : g50;
}

void BM_TebrixRansac(benchmark::State& state) {
    const ransac_test::Grid& g = grid_for(static_cast<int>(state.range(0)));
    uint32_t seed = 0x91AFB300u;
    double iters = 0, inliers = 0;
    for (auto _ : state) {
        tebrix_ransac r(g.src, g.dst, g.mask, {}, g.valid, 50, 0.99f, kThreshold, g.plane(),
                        g.frame(), g.mv_block, seed, 64u);
        std::vector<float> m = r.run(0);
        benchmark::DoNotOptimize(m.data());
        iters += r.num_iters_done;
        inliers += r.max_num_inliers;
        seed = seed * 1664525u + 1013904223u;
    }
    state.counters["iters"] = benchmark::Counter(iters, benchmark::Counter::kAvgIterations);
    state.counters["inliers"] = benchmark::Counter(inliers, benchmark::Counter::kAvgIterations);
}

void BM_OpenCVFindHomography(benchmark::State& state) {
    const ransac_test::Grid& g = grid_for(static_cast<int>(state.range(0)));
    std::vector<cv::Point2f> src, dst;
    for (size_t k = 0; k < g.mask.size(); ++k) {
        if (!g.mask[k]) continue;
        src.emplace_back(g.src[k].x, g.src[k].y);
        dst.emplace_back(g.dst[k].x, g.dst[k].y);
    }
    double inliers = 0;
    // findHomography's RANSAC runs on the calling thread whatever the count.
    corvanta_bench::set_opencv_peer_threads(state, 1);
    for (auto _ : state) {
        std::vector<unsigned char> mask;
        cv::Mat H = cv::findHomography(src, dst, cv::RANSAC, kThreshold, mask, 50, 0.99);
        benchmark::DoNotOptimize(H.data);
        inliers += cv::countNonZero(mask);
    }
    state.counters["inliers"] = benchmark::Counter(inliers, benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK(BM_TebrixRansac)->Arg(10)->Arg(30)->Arg(50)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_OpenCVFindHomography)->Arg(10)->Arg(30)->Arg(50)->Unit(benchmark::kMicrosecond)->UseRealTime();
