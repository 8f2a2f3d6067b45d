// The three-level pyramid blend of one 1920 x 1080 NV12 frame with the
// reference, against two OpenCV peers on the same frame:
//   BlendImgPyr         ours, the whole blend (reference pyramids built
//                       beforehand, as the stage's setup does)
//   BlendImgPyrOptimized  the scalar multi-level blend at the same depth
//                       (three levels) on the same frame: per-pixel 5x5
//                       filters on the calling thread, no vector unit
//   Step/...            its steps apart: the eight scale-downs, the three
//                       coarsest-level pipelines, the split, the two luma
//                       and four chroma up-blends, the merge
//   OpenCvComposed      the same three-level Laplacian blend composed of
//                       cv::pyrDown, cv::pyrUp, cv::subtract and weighted
//                       adds in 16 bits, with cv::split and cv::merge of the
//                       chroma (reference pyramids built beforehand)
//   MultiBandBlender    cv::detail::MultiBandBlender with 3 bands fed the
//                       reference and the frame as 4:4:4 three-channel
//                       images under complementary masks; feed, blend and
//                       result timed
// The OpenCV peers run on one thread (set right before each runs); ours
// runs on the calling thread, with the chroma split on its two workers.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#ifdef CORVANTA_BENCH_HAVE_STITCHING
#include <opencv2/stitching/detail/blenders.hpp>
#endif

#include <cstdint>
#include <random>
#include <vector>

#include "array_wrapper.h"
#include "blend_frames_ypx128.h"
#include "halide_buffer_wrapper.h"
#include "laplacian_blend/image_pyramids.h"
#include "laplacian_blend/laplacian_blend.h"
#include "laplacian_blend/pyramid_blend.h"
#include "laplacian_blend/scalar_pyramid_blend.h"
#include "laplacian_blend/uv_planes.h"
#include "opencv_peer.h"
#include "ref_frame_params.h"
#include "tebrix.h"

namespace {

using Plane = ArrayWrapper<unsigned char>;
using Plane16 = ArrayWrapper<short>;

constexpr int kW = 1920, kH = 1080;

const bool kContext = [] {
    benchmark::AddCustomContext("frame", "1920x1080 NV12, mask 0/128 (a centred rectangle)");
    benchmark::AddCustomContext("threads", "OpenCV peers 1 (set before each); ours the calling thread");
    return true;
}();

// The fixed seed gives the same plane on every run, so timings compare like with like. The inner
// loop runs to the stride, not to cols, so the row padding holds defined bytes too.
Plane random_plane(int rows, int cols, uint32_t seed) {
    Plane p(rows, cols);
    std::mt19937 rng(seed);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < p.stride(); ++c) p.at(r, c) = static_cast<uint8_t>(rng());
    return p;
}

// The Mat is a header over the plane's own memory, not a copy: writes through it change the plane,
// and the plane must outlive it.
cv::Mat mat(const Plane& p) { return cv::Mat(p.rows(), p.cols(), CV_8UC1, p.array(), static_cast<size_t>(p.stride())); }

// The inputs and the reference pyramids are prepared here once, so none of that work falls inside
// a timed loop.
struct Scene {
    Plane ref = random_plane(kH, kW, 1), ref_chroma = random_plane(kH / 2, kW, 2);
    Plane img = random_plane(kH, kW, 3), img_chroma = random_plane(kH / 2, kW, 4);
    Plane mask{kH, kW}, out{kH, kW}, out_chroma{kH / 2, kW};
    refFrameParams state;
    Scene() {
        mask.fill(0, true, true);
        // The rectangle is 960 x 540 with its corner at (480, 270). In the OpenCV peer 128 is full
        // weight for the frame and 0 full weight for the reference.
        mat(mask)(cv::Rect(kW / 4, kH / 4, kW / 2, kH / 2)).setTo(128);
        generate_image_pyr(ref, state.gaussian_pyr, state.laplacian_pyr, 3);
        generate_image_pyr_chroma(ref_chroma, state.gaussian_pyr_chroma, state.laplacian_pyr_chroma,
                                  state.gaussian_pyr_chroma_deinterleaved, state.laplacian_pyr_chroma_deinterleaved, 3);
    }
};

// Built at the first call and then shared by the benchmarks, which leave the input planes as they
// are but overwrite the same out and out_chroma.
Scene& scene() {
    static Scene s;
    return s;
}

void BM_BlendImgPyr(benchmark::State& state) {
    Scene& s = scene();
    f_blend_params params{};
    for (auto _ : state) {
        if (blend_img_pyr(s.state, s.img, s.img_chroma, true, s.mask, params, s.out, s.out_chroma) != 0)
            state.SkipWithError("blend failed");
        // Makes the compiler treat the output planes as read, so the writes of an iteration cannot
        // be dropped.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BlendImgPyr)->Unit(benchmark::kMillisecond);

void BM_BlendImgPyrOptimized(benchmark::State& state) {
    Scene& s = scene();
    f_blend_params params{};
    // Has to match the three levels for which Scene built the reference pyramids.
    params.num_pyr_levels = 3;
    for (auto _ : state) {
        blend_img_pyr_optimized(s.state, s.img, s.img_chroma, true, s.mask, params, s.out, s.out_chroma);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BlendImgPyrOptimized)->Unit(benchmark::kMillisecond);

// ---- the steps, on planes of the blend's sizes ----

struct Steps {
    Scene& s = scene();
    // Levels 1 and 2 of the mask and of the frame's luma: 960 x 540 and 480 x 270. b1 and b2 have
    // the same sizes and take the blended result.
    Plane m1{kH / 2, kW / 2}, m2{kH / 4, kW / 4}, g1{kH / 2, kW / 2}, g2{kH / 4, kW / 4};
    Plane b1{kH / 2, kW / 2}, b2{kH / 4, kW / 4};
    // Each plane stacks the U rows above the V rows. uv0 has 1080 rows of 960 bytes, so one half
    // is a 960 x 540 chroma plane; the halves of uv1 are 480 x 270 and those of uv2 240 x 135.
    Plane uv0{kH, kW / 2}, uv1{kH / 2, kW / 4}, uv2{kH / 4, kW / 8};
    Plane buv0{kH, kW / 2}, buv1{kH / 2, kW / 4}, buv2{kH / 4, kW / 8};
    // U and V halves as plane views.
    static Plane half(Plane& p, int which) {
        // The view shares the storage of p and keeps its stride. For uv0, which = 1 starts 540 *
        // stride bytes in, at the first V row.
        return Plane(p.rows() / 2, p.cols(), p.stride(), p.array() + which * (p.rows() / 2) * p.stride());
    }
    // The offset is pointer arithmetic on short, so the stride here counts elements, not bytes.
    static Plane16 half(Plane16& p, int which) {
        return Plane16(p.rows() / 2, p.cols(), p.stride(), p.array() + which * (p.rows() / 2) * p.stride());
    }
    static void down(Plane& a, Plane& b) {
        tbxScaleDownBy2Gaussian5x5u8_v2(a.array(), a.cols(), a.rows(), a.stride(), b.array(), b.stride());
    }
    // Each second call reads what the call before it wrote, so the order within a pair matters.
    // Two calls for luma, two for the mask and two for each chroma half make eight.
    void scale_downs() {
        down(s.img, g1);
        down(g1, g2);
        down(s.mask, m1);
        down(m1, m2);
        for (int k = 0; k < 2; ++k) {
            // The views are named variables because down takes non-const references, to which a
            // temporary cannot bind.
            Plane a = half(uv0, k), b = half(uv1, k), c = half(uv2, k);
            down(a, b);
            down(b, c);
        }
    }
    // Blends level 2, where the pyramid holds plain Gaussian planes rather than differences. It
    // reads g2, m2 and uv2, so scale_downs has to run first; its outputs b2 and buv2 are where the
    // up-blends start.
    void lowest() {
        HalideBufferWrapper r, c, m, o;
        r.initialize(s.state.gaussian_pyr[2]);
        c.initialize(g2);
        m.initialize(m2);
        o.initialize(b2);
        blend_frames_ypx128(r, c, m, o);
        for (int k = 0; k < 2; ++k) {
            Plane rr = half(s.state.gaussian_pyr_chroma_deinterleaved[2], k), cc = half(uv2, k), oo = half(buv2, k);
            HalideBufferWrapper rw, cw, ow;
            rw.initialize(rr);
            cw.initialize(cc);
            ow.initialize(oo);
            // The luma mask descriptor is reused: m2 is 480 x 270, twice the 240 x 135 of a chroma
            // half in each direction.
            blend_frames_chroma_ypx128(rw, cw, m, ow);
        }
    }
    // Goes from coarse to fine: the first call turns b2 into b1, which the second needs to produce
    // the full-size output. The mask has the output's size at both levels, hence the false.
    void up_luma() {
        laplacian_blend(g1, g2, m1, s.state.laplacian_pyr[1], b2, b1, false);
        laplacian_blend(s.img, g1, s.mask, s.state.laplacian_pyr[0], b1, s.out, false);
    }
    void up_chroma() {
        for (int k = 0; k < 2; ++k) {
            Plane c0 = half(uv0, k), c1 = half(uv1, k), c2 = half(uv2, k);
            Plane o0 = half(buv0, k), o1 = half(buv1, k), o2 = half(buv2, k);
            Plane16 l0 = half(s.state.laplacian_pyr_chroma_deinterleaved[0], k);
            Plane16 l1 = half(s.state.laplacian_pyr_chroma_deinterleaved[1], k);
            // The flag is true because the mask is twice the output's size: o1 is 480 x 270 and m1
            // 960 x 540. The next call reads o1, so the two cannot be swapped.
            laplacian_blend(c1, c2, m1, l1, o2, o1, true);
            laplacian_blend(c0, c1, s.mask, l0, o1, o0, true);
        }
    }
    void split() {
        Plane u = half(uv0, 0), v = half(uv0, 1);
        unpack_UV_plane(s.img_chroma, u, v);
    }
    void merge() {
        Plane u = half(buv0, 0), v = half(buv0, 1);
        pack_UV_plane_YPX<unsigned char>(u, v, s.out_chroma);
    }
};

template <void (Steps::*Step)()>
void BM_Step(benchmark::State& state) {
    // Each instantiation of the template has its own static Steps, so work planes written by one
    // step are not seen by another; only the scene is shared.
    static Steps st;
    // Fills the Gaussian and mask levels that the blend steps read, outside the timed loop.
    st.scale_downs();
    for (auto _ : state) {
        (st.*Step)();
        benchmark::ClobberMemory();
    }
}
BENCHMARK_TEMPLATE(BM_Step, &Steps::scale_downs)->Name("Step/ScaleDowns")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Step, &Steps::lowest)->Name("Step/LowestPipelines")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Step, &Steps::split)->Name("Step/Split")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Step, &Steps::up_luma)->Name("Step/UpBlendLuma")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Step, &Steps::up_chroma)->Name("Step/UpBlendChroma")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Step, &Steps::merge)->Name("Step/Merge")->Unit(benchmark::kMillisecond);

// ---- OpenCV, composed ----

// The reference side of one plane, built beforehand: Gaussian level 2 and
// Laplacian levels 1 and 0 (16-bit).
struct CvRef {
    cv::Mat g2, l1, l0;
    explicit CvRef(const cv::Mat& plane) {
        cv::Mat g1, up;
        cv::pyrDown(plane, g1);
        cv::pyrDown(g1, g2);
        // The target size is given explicitly so that the result matches the finer level for the
        // subtraction, whatever the rounding of pyrDown.
        cv::pyrUp(g2, up, g1.size());
        // The difference of two 8-bit planes spans -255 to 255, so it needs a signed 16-bit
        // result; 8 bits would clip the negative half to 0.
        cv::subtract(g1, up, l1, cv::noArray(), CV_16S);
        cv::pyrUp(g1, up, plane.size());
        cv::subtract(plane, up, l0, cv::noArray(), CV_16S);
    }
};

// level = up(blended coarser) + (m L + (128 - m) Lr) / 128, all in 16 bits.
cv::Mat cv_level(const cv::Mat& g0, const cv::Mat& g1, const cv::Mat& m, const cv::Mat& lr, const cv::Mat& b1) {
    cv::Mat up, lap, m16, w16, a, b, sum, out;
    cv::pyrUp(g1, up, g0.size());
    cv::subtract(g0, up, lap, cv::noArray(), CV_16S);
    m.convertTo(m16, CV_16S);
    // The two weights add up to 128. With m = 64, a frame detail of 20 and a reference detail of
    // -12, the sum is 10 - 6 = 4.
    cv::subtract(cv::Scalar(128), m16, w16);
    cv::multiply(lap, m16, a, 1.0 / 128, CV_16S);
    cv::multiply(lr, w16, b, 1.0 / 128, CV_16S);
    cv::add(a, b, sum);
    cv::pyrUp(b1, up, g0.size());
    // Only this last addition returns to 8 bits, and it saturates: 250 + 20 is stored as 255.
    cv::add(up, sum, out, cv::noArray(), CV_8U);
    return out;
}

// The masks must have the sizes of cur, g1 and g2 in that order. The coarsest Gaussian planes are
// mixed first, then each cv_level call adds the detail of one finer level.
cv::Mat cv_blend_plane(const cv::Mat& cur, const CvRef& ref, const cv::Mat& m0, const cv::Mat& m1, const cv::Mat& m2) {
    cv::Mat g1, g2, b2;
    cv::pyrDown(cur, g1);
    cv::pyrDown(g1, g2);
    cv::Mat m2s, w2s, g2s, r2s;
    m2.convertTo(m2s, CV_16S);
    cv::subtract(cv::Scalar(128), m2s, w2s);
    cv::multiply(g2, m2s, g2s, 1.0 / 128, CV_16S);
    cv::multiply(ref.g2, w2s, r2s, 1.0 / 128, CV_16S);
    cv::add(g2s, r2s, b2, cv::noArray(), CV_8U);
    const cv::Mat b1 = cv_level(g1, g2, m1, ref.l1, b2);
    return cv_level(cur, g1, m0, ref.l0, b1);
}

void BM_OpenCvComposed(benchmark::State& state) {
    Scene& s = scene();
    const cv::Mat luma = mat(s.img), mask = mat(s.mask);
    // One pixel is a U, V pair, so 960 two-channel columns cover the 1920 bytes of an interleaved
    // row.
    const cv::Mat chroma(kH / 2, kW / 2, CV_8UC2, s.img_chroma.array(), static_cast<size_t>(s.img_chroma.stride()));
    const cv::Mat ref_chroma(kH / 2, kW / 2, CV_8UC2, s.ref_chroma.array(),
                             static_cast<size_t>(s.ref_chroma.stride()));
    std::vector<cv::Mat> ruv;
    cv::split(ref_chroma, ruv);
    // Built before the loop, so the reference side stays out of the timing, as it does for ours.
    const CvRef ry(mat(s.ref)), ru(ruv[0]), rv(ruv[1]);
    cv::Mat out_chroma;
    corvanta_bench::set_opencv_peer_threads(state, 1);
    for (auto _ : state) {
        cv::Mat m1, m2, m3;
        cv::pyrDown(mask, m1);
        cv::pyrDown(m1, m2);
        cv::pyrDown(m2, m3);
        cv::Mat y = cv_blend_plane(luma, ry, mask, m1, m2);
        std::vector<cv::Mat> uv;
        cv::split(chroma, uv);
        // Chroma starts one mask level down: its full size is 960 x 540, the size of m1. That is
        // why m3, at 240 x 135, is needed as well.
        const cv::Mat u = cv_blend_plane(uv[0], ru, m1, m2, m3);
        const cv::Mat v = cv_blend_plane(uv[1], rv, m1, m2, m3);
        cv::merge(std::vector<cv::Mat>{u, v}, out_chroma);
        benchmark::DoNotOptimize(y.data);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OpenCvComposed)->Unit(benchmark::kMillisecond);

#ifdef CORVANTA_BENCH_HAVE_STITCHING
// A frame as 4:4:4: luma and chroma scaled up to the luma size.
cv::Mat yuv444(const Plane& y, const Plane& uv) {
    const cv::Mat c(kH / 2, kW / 2, CV_8UC2, uv.array(), static_cast<size_t>(uv.stride()));
    std::vector<cv::Mat> ch;
    cv::split(c, ch);
    cv::Mat u, v, out;
    // Nearest-neighbour scaling repeats each chroma sample over a 2 x 2 block to reach the luma
    // size.
    cv::resize(ch[0], u, cv::Size(kW, kH), 0, 0, cv::INTER_NEAREST);
    cv::resize(ch[1], v, cv::Size(kW, kH), 0, 0, cv::INTER_NEAREST);
    cv::merge(std::vector<cv::Mat>{mat(y), u, v}, out);
    return out;
}

void BM_MultiBandBlender(benchmark::State& state) {
    Scene& s = scene();
    const cv::Mat ref = yuv444(s.ref, s.ref_chroma), cur = yuv444(s.img, s.img_chroma);
    cv::Mat cur_mask, ref_mask;
    // Any threshold from 0 to 127 would separate the mask's two values: 128 becomes 255 and 0
    // stays 0. The inversion below then assigns each pixel to exactly one of the two images.
    cv::threshold(mat(s.mask), cur_mask, 64, 255, cv::THRESH_BINARY);
    cv::bitwise_not(cur_mask, ref_mask);
    corvanta_bench::set_opencv_peer_threads(state, 1);
    for (auto _ : state) {
        // A new blender per iteration starts from empty accumulators; prepare sets the output
        // region and has to come before the feeds, and blend after both.
        cv::detail::MultiBandBlender blender(false, 3);
        blender.prepare(cv::Rect(0, 0, kW, kH));
        blender.feed(ref, ref_mask, cv::Point(0, 0));
        blender.feed(cur, cur_mask, cv::Point(0, 0));
        cv::Mat result, result_mask;
        blender.blend(result, result_mask);
        benchmark::DoNotOptimize(result.data);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MultiBandBlender)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
