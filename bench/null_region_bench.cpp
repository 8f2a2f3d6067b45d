// Black bars around a display region on a 1920 x 1080 NV12 frame (luma 0,
// chroma 128), next to the OpenCV peer on the same buffers: cv::Mat::setTo
// on the four bar rectangles of each plane. The scalar reference runs too,
// for scale. Two regions: a typical stabilisation margin and a small
// region (mostly bars).
#include <benchmark/benchmark.h>

#include <cstdint>

#include <opencv2/core.hpp>

#include "array_wrapper.h"
#include "insert_null_region.h"
#include "opencv_peer.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct Frame {
    ArrayWrapper<unsigned char> luma{kHeight, kWidth};
    ArrayWrapper<unsigned char> chroma{kHeight / 2, kWidth};
    cv::Mat luma_mat{kHeight, kWidth, CV_8UC1, luma.array(), static_cast<size_t>(luma.stride_in_bytes())};
    cv::Mat chroma_mat{kHeight / 2, kWidth, CV_8UC1, chroma.array(),
                       static_cast<size_t>(chroma.stride_in_bytes())};
    Frame() {
        luma.fill(0x40, true, true);
        chroma.fill(0x80, true, true);
    }
};

Frame& frame() {
    static Frame f;
    return f;
}

tbxRect region(int which) {
    return which == 0 ? tbxRect{37, 21, 1843, 1037} : tbxRect{500, 300, 640, 360};
}

// Bytes written by one fill of both planes.
int64_t bar_bytes(const tbxRect& r) {
    const int64_t luma = int64_t{kWidth} * kHeight - int64_t{r.width} * r.height;
    const int64_t chroma = int64_t{kWidth} * (kHeight / 2) - int64_t{r.width} * (r.height / 2);
    return luma + chroma;
}

// The four bars of one plane with setTo on ROI headers.
void mat_bars(cv::Mat& m, const tbxRect& r, uint8_t value) {
    const int x = r.x, y = r.y, w = static_cast<int>(r.width), h = static_cast<int>(r.height);
    const cv::Scalar v(value);
    m(cv::Rect(0, 0, m.cols, y)).setTo(v);
    m(cv::Rect(0, y + h, m.cols, m.rows - y - h)).setTo(v);
    m(cv::Rect(0, y, x, h)).setTo(v);
    m(cv::Rect(x + w, y, m.cols - x - w, h)).setTo(v);
}

void BM_InsertNullRegion(benchmark::State& state) {
    Frame& f = frame();
    const tbxRect r = region(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        insert_null_region(f.luma, f.chroma, r, 0, 128);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * bar_bytes(r));
}

void BM_InsertNullRegionRef(benchmark::State& state) {
    Frame& f = frame();
    const tbxRect r = region(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        insert_null_region_ref(f.luma, f.chroma, r, 0, 128);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * bar_bytes(r));
}

void BM_MatSetToBars(benchmark::State& state) {
    Frame& f = frame();
    const tbxRect r = region(static_cast<int>(state.range(0)));
    const tbxRect c = get_active_region_chroma(r);
    corvanta_bench::set_opencv_peer_threads(state, 1);
    for (auto _ : state) {
        mat_bars(f.luma_mat, r, 0);
        mat_bars(f.chroma_mat, c, 128);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * bar_bytes(r));
}

}  // namespace

BENCHMARK(BM_InsertNullRegion)->Arg(0)->Arg(1);
BENCHMARK(BM_MatSetToBars)->Arg(0)->Arg(1);
BENCHMARK(BM_InsertNullRegionRef)->Arg(0)->Arg(1);
