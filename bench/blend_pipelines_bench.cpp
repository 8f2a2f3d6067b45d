// The generated chroma layout and up-blend pipelines of one 1920 x 1080
// NV12 frame against their peers on the same planes:
//   UpBlend/Luma*       level 0 of the luma plane (1920 x 1080 from
//                       960 x 540, a mask of the output's size): the
//                       pipeline that samples the mask at (x, y)
//                       (gaussian5x5_up_blend_chroma_ypx128) against the
//                       hand-written laplacian_blend(..., false)
//   UpBlend/Chroma*     level 0 of one chroma plane (960 x 540 from
//                       480 x 270, the luma mask of twice its size):
//                       gaussian5x5_up_blend_ypx128 against
//                       laplacian_blend(..., true)
//   Deinterleave*       the 1920 x 540 interleaved chroma into U and V:
//                       deinterleave_chroma_ypx128, the split kernel
//                       unpack_UV_plane (two workers) and cv::split
//   Interleave*         U and V back: interleave_chroma_ypx128, the merge
//                       kernel pack_UV_plane_YPX and cv::merge
// Ours run on the calling thread (the split kernel on its two workers);
// the OpenCV peers on one thread, set right before each runs.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <cstdint>
#include <random>
#include <vector>

#include "array_wrapper.h"
#include "chroma_layout_ypx128.h"
#include "halide_buffer_wrapper.h"
#include "laplacian_blend/laplacian_blend.h"
#include "laplacian_blend/uv_planes.h"
#include "opencv_peer.h"
#include "up_blend_ypx128.h"

namespace {

using Plane = ArrayWrapper<unsigned char>;
using Plane16 = ArrayWrapper<short>;

constexpr int kW = 1920, kH = 1080;

const bool kContext = [] {
    benchmark::AddCustomContext("frame", "1920x1080 NV12 level 0; mask 0/128 (a centred rectangle)");
    benchmark::AddCustomContext("threads", "OpenCV peers 1 (set before each); ours the calling thread");
    return true;
}();

template <typename T>
ArrayWrapper<T> random_plane(int rows, int cols, uint32_t seed, int lo, int hi, int stride = 0) {
    ArrayWrapper<T> p(rows, cols, stride > 0 ? stride : ArrayWrapper<T>::get_default_stride(cols));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < p.stride(); ++c) p.at(r, c) = static_cast<T>(d(rng));
    return p;
}

Plane rectangle_mask(int rows, int cols) {
    Plane m(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < m.stride(); ++c)
            m.at(r, c) = (r > rows / 4 && r < 3 * rows / 4 && c > cols / 4 && c < 3 * cols / 4) ? 128 : 0;
    return m;
}

cv::Mat mat(const Plane& p) { return cv::Mat(p.rows(), p.cols(), CV_8UC1, p.array(), static_cast<size_t>(p.stride())); }

// One level-0 up-blend: output w x h from w / 2 x h / 2, the mask `mask_scale`
// times the output's size.
struct UpLevel {
    Plane g0, g1, mask, b1, out;
    Plane16 ref;
    HalideBufferWrapper dg0, dg1, dm, dr, db1, dout;
    UpLevel(int w, int h, int mask_scale)
        : g0(random_plane<unsigned char>(h, w, 1, 0, 255)),
          g1(random_plane<unsigned char>(h / 2, w / 2, 2, 0, 255)),
          mask(rectangle_mask(h * mask_scale, w * mask_scale)),
          b1(random_plane<unsigned char>(h / 2, w / 2, 3, 0, 255)),
          out(h, w),
          ref(random_plane<short>(h, w, 4, -64, 64)) {
        dg0.initialize(g0);
        dg1.initialize(g1);
        dm.initialize(mask);
        dr.initialize(ref);
        db1.initialize(b1);
        dout.initialize(out);
    }
};

void BM_UpBlendLumaPipeline(benchmark::State& state) {
    UpLevel l(kW, kH, 1);
    for (auto _ : state) {
        if (gaussian5x5_up_blend_chroma_ypx128(l.dg0, l.dg1, l.dm, l.dr, l.db1, l.dout) != 0)
            state.SkipWithError("pipeline failed");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_UpBlendLumaPipeline)->Name("UpBlend/LumaPipeline")->Unit(benchmark::kMicrosecond);

void BM_UpBlendLumaKernel(benchmark::State& state) {
    UpLevel l(kW, kH, 1);
    for (auto _ : state) {
        laplacian_blend(l.g0, l.g1, l.mask, l.ref, l.b1, l.out, false);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_UpBlendLumaKernel)->Name("UpBlend/LumaKernel")->Unit(benchmark::kMicrosecond);

void BM_UpBlendChromaPipeline(benchmark::State& state) {
    UpLevel l(kW / 2, kH / 2, 2);
    for (auto _ : state) {
        if (gaussian5x5_up_blend_ypx128(l.dg0, l.dg1, l.dm, l.dr, l.db1, l.dout) != 0)
            state.SkipWithError("pipeline failed");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_UpBlendChromaPipeline)->Name("UpBlend/ChromaPipeline")->Unit(benchmark::kMicrosecond);

void BM_UpBlendChromaKernel(benchmark::State& state) {
    UpLevel l(kW / 2, kH / 2, 2);
    for (auto _ : state) {
        laplacian_blend(l.g0, l.g1, l.mask, l.ref, l.b1, l.out, true);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_UpBlendChromaKernel)->Name("UpBlend/ChromaKernel")->Unit(benchmark::kMicrosecond);

// The interleaved chroma of the frame and its U-over-V planes. The
// pipelines read and write the interleaved rows in whole 256-byte groups
// (2048 bytes for 1920), so its rows are stored at that stride for all.
struct Chroma {
    Plane uv = random_plane<unsigned char>(kH / 2, kW, 5, 0, 255, 2048);
    Plane planes{kH, kW / 2};  // U rows above V rows
    Plane u() { return Plane(kH / 2, kW / 2, planes.stride(), planes.array()); }
    Plane v() { return Plane(kH / 2, kW / 2, planes.stride(), planes.array(kH / 2)); }
};

void BM_DeinterleavePipeline(benchmark::State& state) {
    Chroma c;
    HalideBufferWrapper in;
    HalideBufferDeinterleavedWrapper out;
    in.initialize(c.uv);
    out.initialize(c.planes);
    for (auto _ : state) {
        if (deinterleave_chroma_ypx128(in, out) != 0) state.SkipWithError("pipeline failed");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DeinterleavePipeline)->Name("Deinterleave/Pipeline")->Unit(benchmark::kMicrosecond);

void BM_DeinterleaveSplitKernel(benchmark::State& state) {
    Chroma c;
    Plane u = c.u(), v = c.v();
    for (auto _ : state) {
        unpack_UV_plane(c.uv, u, v);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DeinterleaveSplitKernel)->Name("Deinterleave/SplitKernel")->Unit(benchmark::kMicrosecond);

void BM_DeinterleaveOpenCv(benchmark::State& state) {
    Chroma c;
    cv::Mat uv(kH / 2, kW / 2, CV_8UC2, c.uv.array(), static_cast<size_t>(c.uv.stride()));
    std::vector<cv::Mat> out{mat(c.u()), mat(c.v())};
    corvanta_bench::set_opencv_peer_threads(state, 1);
    for (auto _ : state) {
        cv::split(uv, out);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DeinterleaveOpenCv)->Name("Deinterleave/cv::split")->Unit(benchmark::kMicrosecond);

void BM_InterleavePipeline(benchmark::State& state) {
    Chroma c;
    Plane u = c.u(), v = c.v();
    HalideBufferWrapper du, dv, out;
    du.initialize(u);
    dv.initialize(v);
    out.initialize(c.uv);
    for (auto _ : state) {
        if (interleave_chroma_ypx128(du, dv, out) != 0) state.SkipWithError("pipeline failed");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_InterleavePipeline)->Name("Interleave/Pipeline")->Unit(benchmark::kMicrosecond);

void BM_InterleaveMergeKernel(benchmark::State& state) {
    Chroma c;
    Plane u = c.u(), v = c.v();
    for (auto _ : state) {
        pack_UV_plane_YPX<unsigned char>(u, v, c.uv);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_InterleaveMergeKernel)->Name("Interleave/MergeKernel")->Unit(benchmark::kMicrosecond);

void BM_InterleaveOpenCv(benchmark::State& state) {
    Chroma c;
    cv::Mat uv(kH / 2, kW / 2, CV_8UC2, c.uv.array(), static_cast<size_t>(c.uv.stride()));
    const std::vector<cv::Mat> in{mat(c.u()), mat(c.v())};
    corvanta_bench::set_opencv_peer_threads(state, 1);
    for (auto _ : state) {
        cv::merge(in, uv);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_InterleaveOpenCv)->Name("Interleave/cv::merge")->Unit(benchmark::kMicrosecond);

}  // namespace
