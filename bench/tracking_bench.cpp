// Feature grid and forward-backward Lucas-Kanade tracking of a 1920x1080
// frame (default parameters: cells of 8 at level 2, six levels, window 9,
// three iterations), against OpenCV's calcOpticalFlowPyrLK run forward and
// backward on the same points and the same pyramid levels, with the same
// number of threads (two) and the same termination criteria.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>

#include <cmath>
#include <cstdint>
#include <vector>

#include "LK_OF.h"
#include "array_wrapper.h"
#include "features_motion_vectors.h"
#include "geometry_utils.h"
#include "tebrix_LK_OF.h"
#include "opencv_peer.h"

namespace {

using Pyramid = std::vector<ArrayWrapper<unsigned char>>;

// Value-noise texture (smooth random grey levels), moved by (dx, dy).
double lattice(long long ix, long long iy) {
    // The products are taken in 64 bits and cut to 32, so large coordinates wrap instead of
    // overflowing. The same lattice point gives the same value in both frames, which makes the
    // second a moved copy of the first.
    uint32_t h = static_cast<uint32_t>(ix * 73856093LL) ^ static_cast<uint32_t>(iy * 19349663LL);
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    // The remainder is 0 to 195, so grey levels run from 30 to 225 and stay clear of black and
    // white.
    return 30.0 + static_cast<double>(h % 196u);
}

// Pixel (x, y) samples the texture at (x - dx, y - dy), so a positive dx moves the content right
// and a positive dy moves it down.
ArrayWrapper<unsigned char> frame(int rows, int cols, double dx, double dy) {
    ArrayWrapper<unsigned char> f(rows, cols);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            // Lattice cells are 14 pixels wide. The 1000 keeps coordinates positive for the small
            // shifts used here: x = 0 with dx = 6.3 gives 993.7 / 14 = 70.98, which is cell 70 at
            // fraction 0.98.
            const double gx = (x - dx + 1000.0) / 14.0, gy = (y - dy + 1000.0) / 14.0;
            const double fx = std::floor(gx), fy = std::floor(gy);
            const long long ix = static_cast<long long>(fx), iy = static_cast<long long>(fy);
            const double tx = gx - fx, ty = gy - fy;
            // The smoothstep weight has zero slope at 0 and 1, so grey-level gradients stay
            // continuous across cell borders.
            const double wx = tx * tx * (3 - 2 * tx), wy = ty * ty * (3 - 2 * ty);
            const double top = lattice(ix, iy) * (1 - wx) + lattice(ix + 1, iy) * wx;
            const double bot = lattice(ix, iy + 1) * (1 - wx) + lattice(ix + 1, iy + 1) * wx;
            // The weights sum to one, so the blend stays within 30 to 225 and needs no clamp
            // before the cast.
            f.at(y, x) = static_cast<unsigned char>(std::lround(top * (1 - wy) + bot * wy));
        }
    }
    return f;
}

struct Scene {
    // Must stay declared ahead of levels: members are initialised in declaration order, and the
    // size of levels is read from P.
    tebrix_stabilization_params P;
    Pyramid ref, cur;
    std::vector<tbxPyramidLevel_v2> levels;
    ArrayWrapper<_Point2D<float>> features;
    ArrayWrapper<unsigned int> indices;
    std::vector<_Point2D<float>> ransac;
    std::vector<bool> mask;
    int count = 0;

    Scene() : levels(static_cast<size_t>(P.num_pyr_levels_OF)) {
        ArrayWrapper<unsigned char> r = crop_frame(frame(1080, 1920, 0, 0), P.num_pyr_levels_OF);
        get_LK_pyramid(r, ref, levels.data(), P.num_pyr_levels_OF);
        // The second frame starts as a one-entry vector holding level 0, cropped in the same way
        // as the reference so that the levels match in size.
        cur = {crop_frame(frame(1080, 1920, 6.3, -4.1), P.num_pyr_levels_OF)};
        get_LK_pyr(cur, 0, P.num_pyr_levels_OF);
        get_OF_features(levels[static_cast<size_t>(P.ofe_scale)], P, features, indices, ransac, mask, count);
    }
};

// Built on the first call, which each benchmark makes before its timing loop. The feature
// benchmark writes its results back into this shared object, and both tracking benchmarks read
// them from it.
Scene& scene() {
    static Scene s;
    return s;
}

void BM_Features_corvanta(benchmark::State& state) {
    Scene& s = scene();
    for (auto _ : state) {
        get_OF_features(s.levels[static_cast<size_t>(s.P.ofe_scale)], s.P, s.features, s.indices, s.ransac,
                        s.mask, s.count);
        benchmark::DoNotOptimize(s.count);
    }
    state.counters["features"] = s.count;
}
BENCHMARK(BM_Features_corvanta)->Unit(benchmark::kMicrosecond);

void BM_TrackForwardBackward_corvanta(benchmark::State& state) {
    Scene& s = scene();
    ArrayWrapper<_Point2D<float>> f, b;
    ArrayWrapper<int> fs, bs;
    for (auto _ : state) {
        run_LK_OF_forward_backward(s.ref, s.cur, s.P.ofe_scale, s.P.num_pyr_levels_OF, s.features, s.count,
                                   s.P.window_size, s.P.num_of_iterations, f, b, fs, bs);
        benchmark::DoNotOptimize(f.array());
    }
    state.counters["points"] = s.count;
}
// Wall-clock time is needed because the work is spread over two threads, and the main thread's CPU
// time would miss the helper.
BENCHMARK(BM_TrackForwardBackward_corvanta)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TrackForwardBackward_opencv(benchmark::State& state) {
    Scene& s = scene();
    const int first = s.P.ofe_scale;
    std::vector<cv::Mat> ref, cur;
    const int border = s.P.window_size + 1;
    // Entry 0 of the OpenCV vectors is level first, so the unscaled points are read as pixel
    // positions on that level.
    for (int l = first; l < s.P.num_pyr_levels_OF; ++l) {
        const ArrayWrapper<unsigned char>& a = s.ref[static_cast<size_t>(l)];
        const ArrayWrapper<unsigned char>& c = s.cur[static_cast<size_t>(l)];
        // OpenCV reads its pyramid levels through a border of at least the
        // window: the same level images with the border it builds itself.
        const cv::Mat am(a.rows(), a.cols(), CV_8UC1, a.array(), static_cast<size_t>(a.stride()));
        const cv::Mat cm(c.rows(), c.cols(), CV_8UC1, c.array(), static_cast<size_t>(c.stride()));
        cv::Mat ab, cb;
        cv::copyMakeBorder(am, ab, border, border, border, border, cv::BORDER_REFLECT_101);
        cv::copyMakeBorder(cm, cb, border, border, border, border, cv::BORDER_REFLECT_101);
        // The view shares the padded buffer and keeps it alive after ab goes out of scope. OpenCV
        // can reach the border pixels around it.
        ref.push_back(ab(cv::Rect(border, border, a.cols(), a.rows())));
        cur.push_back(cb(cv::Rect(border, border, c.cols(), c.rows())));
    }
    std::vector<cv::Point2f> pts(static_cast<size_t>(s.count)), fwd, bwd;
    for (int i = 0; i < s.count; ++i) pts[static_cast<size_t>(i)] = {s.features.at(i).x, s.features.at(i).y};
    std::vector<unsigned char> st_f, st_b;
    std::vector<float> err;
    const cv::Size win(s.P.window_size, s.P.window_size);
    const cv::TermCriteria crit(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, s.P.num_of_iterations, 0.0009);
    // The level index is zero-based: six levels starting at 2 give 6 - 2 - 1 = 3, for four
    // entries.
    const int max_level = s.P.num_pyr_levels_OF - first - 1;
    corvanta_bench::set_opencv_peer_threads(state, 2);
    for (auto _ : state) {
        cv::calcOpticalFlowPyrLK(ref, cur, pts, fwd, st_f, err, win, max_level, crit);
        // The backward pass starts from every forward result, including points whose status is 0,
        // so both passes handle the full count.
        cv::calcOpticalFlowPyrLK(cur, ref, fwd, bwd, st_b, err, win, max_level, crit);
        benchmark::DoNotOptimize(bwd.data());
    }
    state.counters["points"] = s.count;
}
BENCHMARK(BM_TrackForwardBackward_opencv)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
