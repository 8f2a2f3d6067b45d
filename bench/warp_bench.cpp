// Full-frame mesh warp of an NV12 frame (1920x1080 and 4000x3000) through
// a stabilisation-like perspective transform, against OpenCV's
// warpPerspective on the same planes (INTER_CUBIC on luma, INTER_LINEAR on
// the two-channel chroma) with the same number of threads, and against the
// scalar reference model. Arguments: width, height, workers.
//
// The breakdown benchmarks run one worker's loop on the calling thread to
// show where the time goes: the box search and staging copy alone, and
// staging plus the tile kernels.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

#include "array_wrapper.h"
#include "kelm.h"
#include "kelm_test.h"
#include "mesh_warp.h"
#include "mesh_warp_test.h"
#include "perspective_mesh.h"
#include "warp_model.h"
#include "warp_tile_kernels.h"
#include "ypx_rectangle_copy.h"
#include "opencv_peer.h"

namespace {

// Output-to-source, centre convention: a 0.8 degree rotation, a 3% zoom, a
// shift and a slight perspective, about what a shaky hand-held frame needs.
const float kTransform[9] = {1.0296f, -0.0144f, -14.2f,   0.0144f, 1.0296f,
                             -21.7f,  3.1e-6f,  -2.4e-6f, 1.0f};

struct Nv12 {
    Nv12(int w, int h) : luma(h, w), chroma(h / 2, w) {}
    void randomize(uint32_t seed) {
        std::mt19937 rng(seed);
        // Smooth content with some texture, as a camera frame has.
        for (int r = 0; r < luma.height(); ++r)
            for (int c = 0; c < luma.width(); ++c)
                luma.at(r, c) = static_cast<unsigned char>((r * 3 + c * 5 + (rng() & 31)) & 255);
        for (int r = 0; r < chroma.height(); ++r)
            for (int c = 0; c < chroma.width(); ++c)
                chroma.at(r, c) = static_cast<unsigned char>(
                    ((c & 1) ? 100 + r % 50 : 140 - c % 60) + (rng() & 7));
    }
    ArrayWrapper<unsigned char> luma, chroma;
};

ArrayWrapper<float> transform_view(float* storage) {
    for (int i = 0; i < 9; ++i) storage[i] = kTransform[i];
    return ArrayWrapper<float>(3, 3, 3, storage);
}

// Sets the worker count of the driver for the benchmark.
void use_workers(int workers) {
    kelm_test_ypx_set_units(4);
    mesh_warp_test_force_num_threads(workers);
}

void set_counters(benchmark::State& state, int w, int h) {
    // Output pixels of both planes per frame.
    const double pixels = static_cast<double>(w) * h * 1.5;
    state.counters["Mpix/s"] = benchmark::Counter(
        pixels * 1e-6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_MeshWarp(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    use_workers(static_cast<int>(state.range(2)));
    Nv12 src(w, h), dst(w, h);
    src.randomize(1);
    float t[9];
    ArrayWrapper<float> tv = transform_view(t);
    for (auto _ : state) {
        const int rc =
            mesh_perspective_warp(src.luma, src.chroma, tv, dst.luma, dst.chroma, nullptr, 0);
        if (rc != 0) {
            state.SkipWithError("mesh_perspective_warp failed");
            break;
        }
        benchmark::DoNotOptimize(dst.luma.array());
        benchmark::ClobberMemory();
    }
    set_counters(state, w, h);
    mesh_warp_test_reset_num_threads();
}

// The same geometry for OpenCV: luma directly, chroma in chroma-pixel
// centres (luma centre = 2 * chroma centre + 0.5).
cv::Matx33d chroma_transform() {
    const cv::Matx33d H(kTransform[0], kTransform[1], kTransform[2], kTransform[3], kTransform[4],
                        kTransform[5], kTransform[6], kTransform[7], kTransform[8]);
    const cv::Matx33d S(2, 0, 0.5, 0, 2, 0.5, 0, 0, 1);
    return S.inv() * H * S;
}

cv::Mat as_mat(const ArrayWrapper<unsigned char>& p, int type, int cols) {
    return cv::Mat(p.height(), cols, type, p.array(), static_cast<size_t>(p.stride_in_bytes()));
}

void BM_OpenCvWarpPerspective(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const int threads = static_cast<int>(state.range(2));
    Nv12 src(w, h), dst(w, h);
    src.randomize(1);
    const cv::Matx33d HL(kTransform[0], kTransform[1], kTransform[2], kTransform[3], kTransform[4],
                         kTransform[5], kTransform[6], kTransform[7], kTransform[8]);
    const cv::Matx33d HC = chroma_transform();
    cv::Mat sl = as_mat(src.luma, CV_8UC1, w), dl = as_mat(dst.luma, CV_8UC1, w);
    cv::Mat sc = as_mat(src.chroma, CV_8UC2, w / 2), dc = as_mat(dst.chroma, CV_8UC2, w / 2);
    corvanta_bench::set_opencv_peer_threads(state, threads);
    for (auto _ : state) {
        cv::warpPerspective(sl, dl, HL, dl.size(), cv::INTER_CUBIC | cv::WARP_INVERSE_MAP,
                            cv::BORDER_REPLICATE);
        cv::warpPerspective(sc, dc, HC, dc.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                            cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(dl.data);
        benchmark::ClobberMemory();
    }
    set_counters(state, w, h);
}

void BM_MeshWarpReference(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    Nv12 src(w, h), dst(w, h);
    src.randomize(1);
    float t[9];
    ArrayWrapper<float> tv = transform_view(t);
    for (auto _ : state) {
        if (mesh_perspective_warp_ref(src.luma, src.chroma, tv, dst.luma, dst.chroma) != 0) {
            state.SkipWithError("mesh_perspective_warp_ref failed");
            break;
        }
        benchmark::DoNotOptimize(dst.luma.array());
        benchmark::ClobberMemory();
    }
    set_counters(state, w, h);
}

void BM_PerspectiveMesh(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    float t[9];
    ArrayWrapper<float> tv = transform_view(t);
    for (auto _ : state) {
        ArrayWrapper<mesh_warp_grid_coords_t> grid;
        if (get_perspective_mesh(w, h, tv, grid) != 0) {
            state.SkipWithError("get_perspective_mesh failed");
            break;
        }
        benchmark::DoNotOptimize(grid.array());
    }
}

// One worker's loop over every tile group of a plane, on the calling
// thread: box search and staging copy, then (with `kernels`) the tile
// kernel. Arguments: width, height, plane (0 luma, 1 chroma), kernels.
void BM_WorkerBreakdown(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const bool chroma = state.range(2) != 0, kernels = state.range(3) != 0;
    Nv12 src(w, h), dst(w, h);
    src.randomize(1);
    float t[9];
    ArrayWrapper<float> tv = transform_view(t);
    ArrayWrapper<mesh_warp_grid_coords_t> grid;
    if (get_perspective_mesh(w, h, tv, grid) != 0) {
        state.SkipWithError("mesh");
        return;
    }
    const int kSlice = 200 * 1024;
    uint8_t* kram = static_cast<uint8_t*>(std::aligned_alloc(128, kSlice + 1024));
    ArrayWrapper<unsigned char>& in = chroma ? src.chroma : src.luma;
    ArrayWrapper<unsigned char>& out = chroma ? dst.chroma : dst.luma;

    warpop_context ctx{};
    ctx.out_width = w;
    ctx.out_height = h / 16 * 16;
    if (chroma) {
        ctx.output_img_C = out.array();
        ctx.out_rowpitch_C = static_cast<unsigned int>(out.stride_in_bytes());
    } else {
        ctx.output_img_Y = out.array();
        ctx.out_rowpitch_Y = static_cast<unsigned int>(out.stride_in_bytes());
    }
    ctx.grid_width = grid.width();
    ctx.grid_height = grid.height();
    ctx.grid_array = reinterpret_cast<const int32_t*>(grid.array());
    ctx.grid_rowpitch = 2 * grid.stride();
    ctx.input_width = in.width();
    ctx.input_height = chroma ? 2 * in.height() : in.height();
    ctx.warp_tmp = kram;
    uint8_t* slice = kram + 1024;
    const int tile_rows = h / 16, tile_cols = w / 16;
    const ptrdiff_t stride = in.stride_in_bytes();

    if (kelm_ypx_lock(KELM_YPX_MODE_128B) != 0) {
        state.SkipWithError("no vector unit");
        std::free(kram);
        return;
    }
    for (auto _ : state) {
        for (int row = 0; row < tile_rows; row += 2) {
            const int rows = tile_rows - row < 2 ? tile_rows - row : 2;
            for (int col = 0; col < tile_cols; col += 8) {
                const int cols = tile_cols - col < 8 ? tile_cols - col : 8;
                if (findBBoxForTileGroup_mod(ctx, col, row, cols, rows) != 0) continue;
                const int bw = ctx.intmed_width;
                const int brows = chroma ? ctx.intmed_height / 2 : ctx.intmed_height;
                long long pitch = bw + ((16 - bw % 64) + 64) % 64;
                if (pitch * brows > kSlice) pitch = bw;
                if (static_cast<long long>(bw) * brows > kSlice) continue;
                ctx.intmed_image = slice;
                ctx.intmed_rowpitch = static_cast<unsigned int>(pitch);
                const int first = chroma ? ctx.intmed_orig_y / 2 : ctx.intmed_orig_y;
                ypx_rectangle_copy_general_V128(bw, brows, slice, static_cast<int>(pitch),
                                                in.array() + first * stride + ctx.intmed_orig_x,
                                                static_cast<int>(stride));
                if (kernels) {
                    if (chroma)
                        processTileGroupChroma420(ctx);
                    else
                        processTileGroupLuma(ctx);
                }
            }
        }
        benchmark::DoNotOptimize(slice);
        benchmark::ClobberMemory();
    }
    kelm_ypx_unlock();
    std::free(kram);
    const double pixels = static_cast<double>(w) * h * (chroma ? 0.5 : 1.0);
    state.counters["Mpix/s"] = benchmark::Counter(
        pixels * 1e-6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void FrameArgs(benchmark::internal::Benchmark* b) {
    for (const auto& s : {std::pair<int, int>{1920, 1080}, std::pair<int, int>{4000, 3000}})
        for (int threads : {1, 2, 4}) b->Args({s.first, s.second, threads});
}

}  // namespace

BENCHMARK(BM_MeshWarp)->Apply(FrameArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
// A frame of a few tile rows, 8 of them a partial row as at 1080 lines (so
// the same four runs of workers per frame): what the workers' start and
// join cost per frame, next to the work of the frames above.
BENCHMARK(BM_MeshWarp)
    ->Args({128, 72, 1})
    ->Args({128, 72, 2})
    ->Args({128, 72, 4})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_OpenCvWarpPerspective)->Apply(FrameArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MeshWarpReference)
    ->Args({1920, 1080})
    ->Args({4000, 3000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerspectiveMesh)
    ->Args({1920, 1080})
    ->Args({4000, 3000})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorkerBreakdown)
    ->Args({1920, 1080, 0, 0})
    ->Args({1920, 1080, 0, 1})
    ->Args({1920, 1080, 1, 0})
    ->Args({1920, 1080, 1, 1})
    ->Unit(benchmark::kMillisecond);
