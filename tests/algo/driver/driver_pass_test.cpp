// Running frames through the driver's passes: the fallback exit, the
// display region and flags of completed frames, the black bars of
// stabilise-only frames, the blend pass's mask and the blob queries.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ConnCompSeg.h"
#include "driver_test_util.h"
#include "geometry_utils.h"
#include "kelm_knobs.h"
#include "corvanta_log.h"
#include "log_capture.h"
#include "mesh_warp_test.h"
#include "vek_knobs.h"

namespace {

using driver_test::analysis_params;
using driver_test::DriverTest;
using driver_test::Frame;
using driver_test::Plane;

constexpr uint8_t kUnwritten = 0xEE;

// A stage opened on a reference, with output planes and a flag plane that
// start poisoned so that every write shows.
class DriverPass : public DriverTest {
protected:
    // The reference is flat, random, or (`textured`) the smooth scene.
    void open(int width, int height, tebrix_corvanta_params params, bool flat = false, bool textured = false) {
        width_ = width;
        height_ = height;
        params_ = params;
        ref_ = std::make_unique<Frame>(width, height);
        if (textured)
            *ref_ = driver_test::textured(width, height, 11);
        else if (flat)
            ref_->fill(90, 128);
        else
            ref_->randomize(11);
        Frame out(width, height);
        ASSERT_EQ(corvanta_tebrix_setup(ref_->luma, ref_->chroma, params_, out.luma, out.chroma, region_), 0);
    }

    // Runs one frame; out and flags are poisoned first. Returns the pass's
    // status (pass 2: the blend's).
    int run(Frame& frame, Frame& out, Plane& flags) {
        out.fill(kUnwritten, kUnwritten);
        flags.fill(kUnwritten, true, true);
        luma_in_ = frame.luma;
        return corvanta_tebrix_main(luma_in_, frame.chroma, params_, out.luma, out.chroma, region_, flags);
    }

    static std::vector<int> flag_bytes(const Plane& flags, int n) {
        std::vector<int> v;
        for (int i = 0; i < n; ++i) v.push_back(flags.at(i));
        return v;
    }

    int width_ = 0;
    int height_ = 0;
    tebrix_corvanta_params params_;
    std::unique_ptr<Frame> ref_;
    tbxRect region_ = {0, 0, 0, 0};
    Plane luma_in_;  // the caller's luma object, which pass 1 replaces
};

TEST_F(DriverPass, TrackingFallbackExitWritesOnlyTheFlagBytes) {
    // A small flat reference holds no feature, so every frame ends at the
    // fallback exit after tracking.
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        open(64, 64, analysis_params(mode, {2, 2, 40, 40}), true);
        ASSERT_EQ(state()->featureXY_len, 0);
        refFrameParams& st = *state();
        st.max_sad.fill(255, true, true);  // a map that must stay as it is
        const Plane maps_before = driver_test::snapshot(st.max_sad);
        const ArrayWrapper<float> transform_before = st.transform;
        const float t0 = st.transform.at(0);

        corvanta_test::LogCapture log(true);
        Frame frame(64, 64);
        frame.randomize(5);
        const Plane frame_before = driver_test::snapshot(frame.luma);
        Frame out(64, 64);
        Plane flags(1, 10, 10);
        for (int n = 0; n < 2; ++n) {
            region_ = {-7, -7, 7, 7};
            run(frame, out, flags);
            EXPECT_EQ(flag_bytes(flags, 10), (std::vector<int>{1, 0, 0, 0, 0, 1, 0, kUnwritten, kUnwritten,
                                                                 kUnwritten}));
            EXPECT_EQ(region_, (tbxRect{2, 2, 40, 40}));
            EXPECT_EQ(st.display_active_region, (tbxRect{2, 2, 40, 40}));
            EXPECT_EQ(st.frame_count, 2 + n);
            for (int r = 0; r < 64; ++r)
                for (int c = 0; c < 64; ++c) ASSERT_EQ(out.luma.at(r, c), kUnwritten);
            for (int r = 0; r < 32; ++r)
                for (int c = 0; c < 64; ++c) ASSERT_EQ(out.chroma.at(r, c), kUnwritten);
        }
        EXPECT_TRUE(driver_test::same_bytes(st.max_sad, maps_before));
        EXPECT_EQ(st.transform.array(), transform_before.array());
        EXPECT_EQ(st.transform.at(0), t0);
        EXPECT_TRUE(driver_test::same_bytes(frame.luma, frame_before));  // caller's pixels
        EXPECT_EQ(st.fallback.current_active_display_region, (tbxRect{0, 0, 0, 0}));  // no decision
        EXPECT_EQ(log.count_containing("corvanta_tebrix_main end from fallback\n"), 2);
        EXPECT_EQ(log.count_containing("corvanta_tebrix_main end\n"), 0);
        corvanta_tebrix_destroy();
    }
}

TEST_F(DriverPass, FlagPlaneSmallerThanTheFlags) {
    open(64, 64, analysis_params(0), true);
    Frame frame(64, 64);
    Frame out(64, 64);
    Plane backing(1, 10, 10);  // the flag plane as a view on a larger buffer
    backing.fill(kUnwritten, true, true);
    Plane view(1, 3, 3, backing.array());
    out.fill(kUnwritten, kUnwritten);
    luma_in_ = frame.luma;
    corvanta_tebrix_main(luma_in_, frame.chroma, params_, out.luma, out.chroma, region_, view);
    EXPECT_EQ(flag_bytes(backing, 10),
              (std::vector<int>{1, 0, 0, kUnwritten, kUnwritten, kUnwritten, kUnwritten, kUnwritten, kUnwritten,
                                kUnwritten}));
}

// Frames below are copies of the reference moved by whole pixels: large
// enough (384 x 256) for a grid of 72 inner cells.
constexpr int kTW = 384;
constexpr int kTH = 256;

struct Shift {
    int dx, dy;
};

TEST_F(DriverPass, StabiliseOnlyFramesCarryBlackBars) {
    const tbxRect initials[] = {{0, 0, 0, 0}, {16, 8, 320, 220}, {31, 3, 301, 181}};
    const Shift shifts[] = {{4, -2}, {-6, 2}, {2, 4}};
    for (const tbxRect& initial : initials) {
        SCOPED_TRACE(::testing::Message() << initial);
        open(kTW, kTH, analysis_params(0, initial), false, true);
        tbxRect truth = region_;
        Frame out(kTW, kTH);
        Plane flags(1, 10, 10);
        for (const Shift& s : shifts) {
            SCOPED_TRACE(::testing::Message() << s.dx << "," << s.dy);
            Frame frame = driver_test::shifted(*ref_, s.dx, s.dy);
            run(frame, out, flags);
            EXPECT_EQ(flags.at(0), 0);
            truth = driver_test::region_after_shift(truth, s.dx, s.dy, kTW, kTH);
            EXPECT_TRUE(driver_test::region_near(region_, truth, 2)) << region_ << " vs " << truth;
            // Black bars outside the region, the reference inside it.
            Frame painted = *ref_;
            painted.luma = driver_test::snapshot(out.luma);
            painted.chroma = driver_test::snapshot(out.chroma);
            EXPECT_EQ(driver_test::black_bar_mismatches(painted, out.luma, out.chroma, region_), 0);
            EXPECT_LT(driver_test::mean_abs_luma_error(out.luma, ref_->luma, region_), 2.0);
            for (int r = 0; r < kTH; ++r)
                for (int c = 0; c < kTW; ++c)
                    if (!driver_test::inside(region_, r, c)) {
                        ASSERT_EQ(out.luma.at(r, c), 0) << r << "," << c;
                    }
        }
        // The caller's luma object now holds the matched plane.
        EXPECT_NE(luma_in_.array(), ref_->luma.array());
        corvanta_tebrix_destroy();
    }
}

TEST_F(DriverPass, FullAnalysisFramesHaveNoBlackBars) {
    const tbxRect initial = {16, 8, 320, 220};
    open(kTW, kTH, analysis_params(1, initial), false, true);
    Frame frame = driver_test::shifted(*ref_, 4, 2);
    Frame out(kTW, kTH);
    Plane flags(1, 10, 10);
    run(frame, out, flags);
    // The move stays inside the margin: the region is the initial one.
    EXPECT_EQ(region_, initial);
    EXPECT_LT(driver_test::mean_abs_luma_error(out.luma, ref_->luma, region_), 2.0);
    // The scene's levels are 30 and above: no pixel is painted black.
    for (int r = 0; r < kTH; ++r)
        for (int c = 0; c < kTW; ++c) ASSERT_NE(out.luma.at(r, c), 0) << r << "," << c;
    EXPECT_EQ(flag_bytes(flags, 7), (std::vector<int>(7, 0)));
}

TEST_F(DriverPass, CompletedFrameRecordsRegionAndDecision) {
    // The whole-frame region shrinks by the move, which the decision
    // reports as the initial region exceeded.
    open(kTW, kTH, analysis_params(1), false, true);
    Frame frame = driver_test::shifted(*ref_, 4, 2);
    Frame out(kTW, kTH);
    Plane flags(1, 10, 10);
    corvanta_test::LogCapture log(true);
    run(frame, out, flags);
    const tbxRect truth = driver_test::region_after_shift({0, 0, kTW, kTH}, 4, 2, kTW, kTH);
    EXPECT_TRUE(driver_test::region_near(region_, truth, 2)) << region_ << " vs " << truth;
    EXPECT_EQ(state()->fallback.current_active_display_region, region_);
    EXPECT_EQ(flag_bytes(flags, 10), (std::vector<int>{0, 0, 0, 0, 0, 0, 1, kUnwritten, kUnwritten, kUnwritten}));
    EXPECT_EQ(state()->frame_count, 2);
    EXPECT_EQ(log.count_containing("corvanta_tebrix_main end\n"), 1);
    tbxRect q = {};
    corvanta_tebrix_get_display_region(q);
    EXPECT_EQ(q, region_);
}

TEST_F(DriverPass, RefusedVectorUnitStillWritesTheOutput) {
    const tbxRect initial = {16, 8, 320, 220};
    open(kTW, kTH, analysis_params(0, initial), false, true);
    Frame frame = driver_test::shifted(*ref_, 2, 2);
    Frame out(kTW, kTH);
    Plane flags(1, 10, 10);
    out.fill(kUnwritten, kUnwritten);
    flags.fill(kUnwritten, true, true);
    {
        corvanta_test::ScopedYpxRefusal refuse(100000);
        luma_in_ = frame.luma;
        corvanta_tebrix_main(luma_in_, frame.chroma, params_, out.luma, out.chroma, region_, flags);
    }
    EXPECT_EQ(flags.at(0), 0);
    EXPECT_EQ(region_, initial);
    EXPECT_LT(driver_test::mean_abs_luma_error(out.luma, ref_->luma, region_), 2.0);
    Frame painted = *ref_;
    painted.luma = driver_test::snapshot(out.luma);
    painted.chroma = driver_test::snapshot(out.chroma);
    EXPECT_EQ(driver_test::black_bar_mismatches(painted, out.luma, out.chroma, region_), 0);
}

// The warp on a KRAM block too small for it, through the whole pass: 1 KiB
// slices per worker cannot hold a tile group's source box (result 2: large
// motion), a block without even the workers' 1 KiB gather buffers is no
// usable KRAM (result 3: error only). Either way the frame takes the
// fallback exit with the refined homography left in the state.
struct KramCase {
    const char* name;
    int bytes_per_worker;
    std::vector<int> flags;
};

class DriverKram : public DriverPass, public ::testing::WithParamInterface<KramCase> {};

TEST_P(DriverKram, WarpBeyondTheBlockTakesTheFallbackExit) {
    const int workers = mesh_warp_test_num_threads();
    ASSERT_GT(workers, 0);
    corvanta_test::KramConfig kram(static_cast<unsigned int>(GetParam().bytes_per_worker * workers), 1);
    const tbxRect initial = {16, 8, 320, 220};
    open(kTW, kTH, analysis_params(1, initial), false, true);
    refFrameParams& st = *state();
    st.max_sad.fill(255, true, true);
    const Plane maps_before = driver_test::snapshot(st.max_sad);
    Frame frame = driver_test::shifted(*ref_, 6, -4);
    Frame out(kTW, kTH);
    Plane flags(1, 10, 10);
    run(frame, out, flags);
    EXPECT_EQ(flag_bytes(flags, 7), GetParam().flags);
    EXPECT_EQ(region_, initial);
    EXPECT_EQ(st.display_active_region, initial);
    EXPECT_TRUE(driver_test::same_bytes(st.max_sad, maps_before));
    for (int r = 0; r < kTH; ++r)
        for (int c = 0; c < kTW; ++c) ASSERT_EQ(out.luma.at(r, c), kUnwritten) << r << "," << c;
    for (int r = 0; r < kTH / 2; ++r)
        for (int c = 0; c < kTW; ++c) ASSERT_EQ(out.chroma.at(r, c), kUnwritten) << r << "," << c;
    // Reference to current: the refined homography, not its inverse,
    // carries the frame's centre by the move.
    std::vector<f32Point2D> centre = {{kTW / 2.0f, kTH / 2.0f}};
    apply_perspective_transform(centre, centre, st.transform);
    EXPECT_NEAR(centre[0].x, kTW / 2.0f + 6.0f, 0.25f);
    EXPECT_NEAR(centre[0].y, kTH / 2.0f - 4.0f, 0.25f);
    corvanta_tebrix_destroy();
}

INSTANTIATE_TEST_SUITE_P(Blocks, DriverKram,
                         ::testing::Values(KramCase{"slices_of_1KiB", 2048, {1, 1, 0, 0, 0, 0, 0}},
                                           KramCase{"no_room_for_gather_buffers", 512, {1, 0, 0, 0, 0, 0, 0}}),
                         [](const ::testing::TestParamInfo<KramCase>& i) { return std::string(i.param.name); });

TEST_F(DriverPass, OtherPassValuesRunOnlyTheCommonSteps) {
    open(128, 64, analysis_params(0));
    params_.pass = 3;
    Frame frame(128, 64);
    Frame out(128, 64);
    Plane flags(1, 10, 10);
    state()->fallback.set_large_motion();
    run(frame, out, flags);
    EXPECT_EQ(state()->frame_count, 2);
    EXPECT_EQ(state()->fallback.error_descriptor, std::vector<int>(7, 0));  // cleared at the start
    EXPECT_EQ(flags.at(0), kUnwritten);
    EXPECT_EQ(out.luma.at(0, 0), kUnwritten);
    EXPECT_EQ(region_, (tbxRect{0, 0, 128, 64}));
}

// ---- pass 2 ------------------------------------------------------------------

tebrix_corvanta_params blend_params(int blend_mode, int mask_mode) {
    tebrix_corvanta_params p;
    corvanta_tebrix_set_default_params(p);
    p.pass = 2;
    p.blend_mode = blend_mode;
    p.mask_mode = mask_mode;
    p.num_ypx_units = 2;
    return p;
}

TEST_F(DriverPass, SegmentMaskIsBuiltOnceOnTheFirstBlendFrame) {
    for (int blend_mode : {0, 1}) {
        SCOPED_TRACE(blend_mode);
        tebrix_corvanta_params p = blend_params(blend_mode, 0);
        p.initial_display_active_region = {8, 4, 100, 50};
        open(128, 64, p, true);  // a flat reference comes back exactly under weight 0
        // No rectangles of interest: the final mask selects nothing.
        Plane seg(64, 128);
        seg.fill(255, true, true);
        corvanta_tebrix_set_seg_mask(params_, seg);
        Frame frame(128, 64);
        Frame out(128, 64);
        Plane flags(1, 10, 10);
        frame.randomize(21);
        run(frame, out, flags);
        const uint8_t want = blend_mode == 0 ? 0 : 128;
        ASSERT_EQ(state()->final_mask.rows(), 64);
        for (int r = 0; r < 64; ++r)
            for (int c = 0; c < 128; ++c) ASSERT_EQ(state()->final_mask.at(r, c), want);
        EXPECT_EQ(flags.at(0), kUnwritten);  // pass 2 writes no flags
        EXPECT_EQ(region_, (tbxRect{8, 4, 100, 50}));
        // Move mode keeps the reference, freeze mode takes the frame.
        EXPECT_EQ(driver_test::black_bar_mismatches(blend_mode == 0 ? *ref_ : frame, out.luma, out.chroma,
                                                    {8, 4, 100, 50}),
                  0);
        // Later frames reuse the mask as it is.
        const unsigned char* mask_data = state()->final_mask.array();
        state()->final_mask.at(0, 0) = 77;
        run(frame, out, flags);
        EXPECT_EQ(state()->final_mask.array(), mask_data);
        EXPECT_EQ(state()->final_mask.at(0, 0), 77);
        corvanta_tebrix_destroy();
    }
}

// A blend that fails (the vector unit refused throughout) is kept in the
// state, and the frame itself goes out with its black bars.
TEST_F(DriverPass, FailedBlendSendsTheFrameOut) {
    tebrix_corvanta_params p = blend_params(0, 1);
    p.initial_display_active_region = {8, 4, 100, 50};
    open(128, 64, p);
    Frame frame(128, 64);
    Frame out(128, 64);
    Plane flags(1, 10, 10);
    frame.randomize(22);
    Plane mask(64, 128);
    mask.fill(255, true, true);  // the frame everywhere
    corvanta_tebrix_set_seg_mask(params_, mask);
    EXPECT_EQ(run(frame, out, flags), 0);
    EXPECT_EQ(driver_test::black_bar_mismatches(frame, out.luma, out.chroma, {8, 4, 100, 50}), 0);
    {
        corvanta_test::ScopedYpxRefusal refuse(1 << 20);
        mask.fill(0, false, false);  // the reference, were the blend to run
        corvanta_tebrix_set_seg_mask(params_, mask);
        EXPECT_NE(run(frame, out, flags), 0);
    }
    EXPECT_EQ(driver_test::black_bar_mismatches(frame, out.luma, out.chroma, {8, 4, 100, 50}), 0);
    corvanta_tebrix_destroy();
}

TEST_F(DriverPass, ContinuousMasksAreTranslatedEveryFrame) {
    struct {
        int blend_mode;
        uint8_t in;
        uint8_t out;
    } cases[] = {{0, 255, 128}, {0, 0, 0}, {0, 200, 128}, {1, 255, 0}, {1, 0, 128}, {1, 200, 0}, {5, 200, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.blend_mode << " " << int(c.in));
        open(128, 64, blend_params(c.blend_mode, 1));
        Frame frame(128, 64);
        Frame out(128, 64);
        Plane flags(1, 10, 10);
        for (int n = 0; n < 2; ++n) {
            Plane mask(64, 128);
            mask.fill(c.in, true, true);
            corvanta_tebrix_set_seg_mask(params_, mask);
            run(frame, out, flags);
            // final_mask is a view of seg_mask, translated in place.
            EXPECT_EQ(state()->final_mask.array(), state()->seg_mask.array());
            EXPECT_EQ(state()->seg_mask.at(63, 127), c.out);
        }
        corvanta_tebrix_destroy();
    }
}

TEST_F(DriverPass, BlobQueriesWriteTheirMasks) {
    const int w = 96, h = 40;
    Plane seg(h, w), max_sad(h, w), lower(h, w), blobs(h, w), selected(h, w);
    seg.fill(0, true, true);
    max_sad.fill(0, true, true);
    lower.fill(0, true, true);
    for (int r = 10; r < 20; ++r)
        for (int c = 30; c < 50; ++c) seg.at(r, c) = 255;
    const int meta_bytes = static_cast<int>(ConnCompSeg::get_metadata_size(w, h));
    Plane metadata(1, meta_bytes, meta_bytes);
    metadata.fill(0, true, true);
    EXPECT_EQ(corvanta_tebrix_get_seg_blobs(seg, max_sad, lower, metadata, blobs), 0);
    EXPECT_TRUE(driver_test::same_bytes(blobs, seg));
    int32_t hdr[3];
    std::memcpy(hdr, metadata.array(), sizeof(hdr));
    EXPECT_EQ(hdr[0], w);
    EXPECT_EQ(hdr[1], h);

    // A rectangle around the whole blob selects it; with an empty lower
    // map nothing is grown.
    std::vector<tbxRect> rois = {{25, 5, 40, 20}};
    selected.fill(9, true, true);
    EXPECT_EQ(corvanta_tebrix_get_selected_seg_blobs(blobs, metadata, max_sad, lower, rois, selected), 0);
    EXPECT_TRUE(driver_test::same_bytes(selected, seg));
    // No rectangle selects nothing.
    rois.clear();
    EXPECT_EQ(corvanta_tebrix_get_selected_seg_blobs(blobs, metadata, max_sad, lower, rois, selected), 0);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) ASSERT_EQ(selected.at(r, c), 0) << r << "," << c;

    // A metadata plane one byte short is refused with a status, and the
    // caller's blob mask is left as it was.
    Plane short_metadata(1, meta_bytes - 1, meta_bytes - 1);
    blobs.fill(7, true, true);
    EXPECT_EQ(corvanta_tebrix_get_seg_blobs(seg, max_sad, lower, short_metadata, blobs), 1);
    EXPECT_EQ(blobs.at(15, 40), 7);
}

}  // namespace
