// The cost of one frame's call through the stub, the framework and the
// invoke entry, against memcpy of the frame it carries.
//
// A 1920x1080 NV12 dsp_AnalysisProcess call (input and output frame,
// scratch, persist) goes to a server library whose stage control does
// nothing. Buffers travel in place and scratch and persist go as one
// buffer both ways, so the call should cost a small fraction of one
// memcpy of the frame; a transport that copied a buffer per call would
// cost at least that memcpy.
//
// This file is built twice: with CORVANTA_BENCH_SKEL it is the no-op stage
// control linked into the benchmark's server library; without it, the
// benchmark program.
#include <cstdint>
#include <cstring>

#include "corvanta.h"

#ifdef CORVANTA_BENCH_SKEL

#include "corvanta_top.h"

extern "C" {

int corvanta_top_GetRequiredAnalysisScratchSize(const corvanta_dsp_analysis_open_params_t*,
                                                unsigned int* size) {
    *size = 0;
    return 0;
}
int corvanta_top_GetRequiredBlendScratchSize(const corvanta_dsp_blend_open_params_t*,
                                             unsigned int* size) {
    *size = 0;
    return 0;
}
int corvanta_top_GetRequiredPersistSizeFromAnalysis(const corvanta_dsp_analysis_open_params_t*,
                                                    unsigned int* size) {
    *size = 0;
    return 0;
}
int corvanta_top_GetRequiredPersistSizeFromBlend(const corvanta_dsp_blend_open_params_t*,
                                                 unsigned int* size) {
    *size = 0;
    return 0;
}
int corvanta_top_AnalysisOpen(const corvanta_dsp_framebuffer_t*,
                              const corvanta_dsp_analysis_open_params_t*, unsigned char*, int,
                              unsigned char*, int, corvanta_dsp_framebuffer_t*) {
    return 0;
}
int corvanta_top_AnalysisProcess(const corvanta_dsp_framebuffer_t*,
                                 const corvanta_dsp_analysis_process_params_t*, unsigned char*,
                                 int, unsigned char*, int,
                                 corvanta_dsp_analysis_process_info_t* info,
                                 corvanta_dsp_framebuffer_t*) {
    std::memset(info, 0, sizeof(*info));
    return 0;
}
int corvanta_top_AnalysisClose(corvanta_dsp_analysis_close_info_t* info) {
    std::memset(info, 0, sizeof(*info));
    return 0;
}
int corvanta_top_GetSegBlobs(const corvanta_dsp_framebuffer_t*, const corvanta_dsp_frame_params_t*,
                             const corvanta_dsp_frame_params_t*, unsigned char*, int,
                             corvanta_dsp_framebuffer_t*) {
    return 0;
}
int corvanta_top_GetSelectedSegBlobs(const corvanta_dsp_framebuffer_t*,
                                     const corvanta_dsp_frame_params_t*,
                                     const corvanta_dsp_frame_params_t*, const corvanta_dsp_rect_t*,
                                     int, unsigned char*, int, corvanta_dsp_framebuffer_t*) {
    return 0;
}
int corvanta_top_BlendOpen(const corvanta_dsp_framebuffer_t*,
                           const corvanta_dsp_blend_open_params_t*, unsigned char*, int,
                           unsigned char*, int, corvanta_dsp_framebuffer_t*) {
    return 0;
}
int corvanta_top_BlendProcess(const corvanta_dsp_framebuffer_t*,
                              const corvanta_dsp_blend_process_params_t*, unsigned char*, int,
                              unsigned char*, int, corvanta_dsp_blend_process_info_t* info,
                              corvanta_dsp_framebuffer_t*) {
    info->reserved = 0;
    return 0;
}
int corvanta_top_BlendClose(corvanta_dsp_blend_close_info_t* info) {
    info->reserved = 0;
    return 0;
}
int corvanta_top_GetDisplayRegion(corvanta_dsp_display_region_info_t* info) {
    std::memset(info, 0, sizeof(*info));
    return 0;
}

}  // extern "C"

#else  // the benchmark program

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "corvanta_stub.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 3 / 2;  // NV12
// A scratch buffer for a TQCF frame and a persist buffer with two motion
// maps: sizes of the order the stages ask for.
constexpr size_t kScratchBytes = kFrameBytes + 64 * 1024;
constexpr size_t kPersistBytes = 2 * size_t{kWidth} * kHeight + 64 * 1024;

struct Buffers {
    std::vector<uint8_t> input = std::vector<uint8_t>(kFrameBytes, 1);
    std::vector<uint8_t> output = std::vector<uint8_t>(kFrameBytes, 2);
    std::vector<uint8_t> scratch = std::vector<uint8_t>(kScratchBytes, 3);
    std::vector<uint8_t> persist = std::vector<uint8_t>(kPersistBytes, 4);
};

void BM_StubAnalysisProcess1080p(benchmark::State& state) {
    if (corvanta_stub_load(CORVANTA_BENCH_SKEL_PATH) != 0) {
        state.SkipWithError(rpc_last_error());
        return;
    }
    Buffers b;
    corvanta_dsp_framebuffer_t in = {b.input.data(), static_cast<int>(b.input.size())};
    corvanta_dsp_framebuffer_t out = {b.output.data(), static_cast<int>(b.output.size())};
    corvanta_dsp_analysis_process_params_t params = {0};
    corvanta_dsp_analysis_process_info_t info;
    for (auto _ : state) {
        const int r = corvanta_dsp_AnalysisProcess(
            0, &in, &params, b.scratch.data(), static_cast<int>(b.scratch.size()),
            b.persist.data(), static_cast<int>(b.persist.size()), &info, &out);
        if (r != 0) {
            state.SkipWithError("call refused");
            break;
        }
        benchmark::DoNotOptimize(info);
    }
    corvanta_stub_unload();
}
BENCHMARK(BM_StubAnalysisProcess1080p);

// The peer: one copy of the frame the call carries.
void BM_MemcpyFrame1080p(benchmark::State& state) {
    Buffers b;
    for (auto _ : state) {
        std::memcpy(b.output.data(), b.input.data(), kFrameBytes);
        benchmark::DoNotOptimize(b.output.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kFrameBytes));
}
BENCHMARK(BM_MemcpyFrame1080p);

}  // namespace

#endif  // CORVANTA_BENCH_SKEL
