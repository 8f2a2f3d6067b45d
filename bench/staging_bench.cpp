// Frame staging of a 1920x1080 linear NV12 frame (stride 1920, 1080
// scanlines), with buffers on a 128-byte boundary (the planes are
// borrowed: no copy) and 64 bytes past one (the planes are cloned on the
// way in and copied back on the way out), against memcpy of the frame's
// bytes between the same two buffers.
//
// A misaligned copy-in clones four planes: the input frame and the output
// frame (whose clone is what the driver writes), so it moves two frames'
// bytes; a copy-out moves one frame's bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "frame_staging.h"

namespace {

constexpr unsigned kW = 1920, kH = 1080;
constexpr size_t kFrameBytes = static_cast<size_t>(kW) * (kH + kH / 2);  // 3110400

struct Buffers {
    explicit Buffers(size_t misalign) {
        in_block = static_cast<unsigned char*>(std::aligned_alloc(128, kFrameBytes + 256));
        out_block = static_cast<unsigned char*>(std::aligned_alloc(128, kFrameBytes + 256));
        in = in_block + misalign;
        out = out_block + misalign;
        for (size_t i = 0; i < kFrameBytes; ++i) in[i] = static_cast<unsigned char>(i * 7 + 3);
        std::memset(out, 0, kFrameBytes);
    }
    ~Buffers() {
        std::free(in_block);
        std::free(out_block);
    }
    Buffers(const Buffers&) = delete;
    Buffers& operator=(const Buffers&) = delete;
    unsigned char* in_block;
    unsigned char* out_block;
    unsigned char* in;
    unsigned char* out;
};

struct Planes {
    ArrayWrapper<unsigned char> in, in_uv, out, out_uv, in_ext, in_uv_ext, out_ext, out_uv_ext;
};

corvanta_cfg_t stage_cfg() {
    corvanta_cfg_t cfg;
    std::memset(&cfg, 0, sizeof(cfg));
    corvanta_dsp_frame_params_t p;
    p.format = CORVANTA_DSP_NV12_LINEAR;
    p.resolution.width = kW;
    p.resolution.height = kH;
    p.stride = kW;
    p.num_scanlines = kH;
    cfg.frame_params_in = p;
    cfg.frame_params_out = p;
    return cfg;
}

int copy_in(corvanta_cfg_t& cfg, Buffers& b, Planes& pl) {
    return copy_frames_in(cfg, b.in, static_cast<int>(kFrameBytes), b.out,
                          static_cast<int>(kFrameBytes), nullptr, 0, pl.in, pl.in_uv, pl.out,
                          pl.out_uv, pl.in_ext, pl.in_uv_ext, pl.out_ext, pl.out_uv_ext);
}

void BM_CopyIn(benchmark::State& state) {
    Buffers b(static_cast<size_t>(state.range(0)));
    corvanta_cfg_t cfg = stage_cfg();
    for (auto _ : state) {
        Planes pl;
        if (copy_in(cfg, b, pl) != 0) state.SkipWithError("copy_frames_in failed");
        benchmark::DoNotOptimize(pl.in.array());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kFrameBytes));
}

void BM_CopyOut(benchmark::State& state) {
    Buffers b(static_cast<size_t>(state.range(0)));
    corvanta_cfg_t cfg = stage_cfg();
    Planes pl;
    if (copy_in(cfg, b, pl) != 0) state.SkipWithError("copy_frames_in failed");
    for (auto _ : state) {
        if (copy_frames_out(cfg, pl.out, pl.out_uv, pl.out_ext, pl.out_uv_ext) != 0)
            state.SkipWithError("copy_frames_out failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kFrameBytes));
}

// The peer: the frame's bytes from the input buffer to the output buffer.
void BM_Memcpy(benchmark::State& state) {
    Buffers b(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        std::memcpy(b.out, b.in, kFrameBytes);
        benchmark::DoNotOptimize(b.out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kFrameBytes));
}

// Argument: bytes past a 128-byte boundary (0 aligned, 64 misaligned).
BENCHMARK(BM_CopyIn)->Arg(0)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyOut)->Arg(0)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->Arg(0)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace
