// The analysis stage, linked statically with the driver so that the host
// layer's knobs reach it: persist-size queries, the persist-check table,
// mode and frame-size refusals, the encode and decode failures of the
// open, setup failures, the out-of-order table, the process call's persist
// validation, the vote at the open, and the busy flag seen by each call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "corvanta_busy.h"
#include "corvanta_log.h"
#include "corvanta_stage.h"
#include "corvanta_top.h"
#include "frame_staging.h"
#include "guarded_buffer.h"
#include "kelm_knobs.h"
#include "log_capture.h"
#include "persist.h"
#include "ref_frame_params.h"
#include "stage_test_frames.h"
#include "tqcf_test.h"
#include "vek_knobs.h"

namespace {

using corvanta_test::GuardedBuffer;
using corvanta_test::KramConfig;
using corvanta_test::KramFailure;
using corvanta_test::LogCapture;
using corvanta_test::PowerLog;
using corvanta_test::PowerRefusal;
using corvanta_test::ScopedYpxUnits;
using stage_test::analysis_open_params;
using stage_test::frame_params;
using stage_test::Persist;
using stage_test::rect;
using stage_test::same_rect;
using stage_test::shows_frame;
using stage_test::StageFrame;

constexpr unsigned kW = 320;
constexpr unsigned kH = 192;
constexpr unsigned kStride = 384;

constexpr int kStabilize = CORVANTA_ALGO_STABILIZE_ONLY;
constexpr int kFull = CORVANTA_ALGO_FULL_ANALYSIS;

// The -1 keeps "no driver state" apart from a state that has counted no frames, which lets tests
// compare the value before and after a refused call.
int frames_seen() {
    const refFrameParams* s = refFrameParamsFactory::existing();
    return s != nullptr ? s->frame_count : -1;
}

size_t persist_size(const StageFrame& f) { return get_sizeof_persist(f.params); }

// Gives process calls an info structure with a known pattern in each byte; info_untouched builds
// the same pattern again to tell whether a call wrote to it.
corvanta_dsp_analysis_process_info_t sentinel_info() {
    corvanta_dsp_analysis_process_info_t info;
    std::memset(&info, 0x5A, sizeof(info));
    return info;
}

bool info_untouched(const corvanta_dsp_analysis_process_info_t& info) {
    const corvanta_dsp_analysis_process_info_t s = sentinel_info();
    return std::memcmp(&info, &s, sizeof(info)) == 0;
}

// The helpers build the parameter records and framebuffers from StageFrames and check after each
// call that the busy flag is free. A test that holds the flag itself must therefore call the
// corvanta_top functions directly.
class AnalysisStage : public ::testing::Test {
protected:
    void SetUp() override {
        // A stage left by an earlier test is closed before the counters are reset, so that what
        // its close does is not counted in this test.
        corvanta_stage_close_open_stage();
        tqcf_test_reset();
        vek_test_power_reset();
        ASSERT_EQ(lock_flag.load(), 0u);
    }
    void TearDown() override {
        corvanta_stage_close_open_stage();
        EXPECT_EQ(lock_flag.load(), 0u);
        // Checked after the close, when each KRAM block taken during the test must have gone back,
        // also after a setup that failed halfway.
        EXPECT_EQ(vek_test_kram_in_use(), 0);
        tqcf_test_reset();
    }

    // The default region of four zeros selects the whole frame: a 320x192 open made this way
    // reports 0, 0, 320, 192. Scratch is needed only for frames that go through the staging area.
    int open(StageFrame& in, StageFrame& out, int mode, unsigned char* persist, int persist_len,
             corvanta_dsp_rect_t region = rect(0, 0, 0, 0), unsigned debug1 = 0,
             unsigned char* scratch = nullptr, int scratch_len = 0) {
        const corvanta_dsp_analysis_open_params_t r =
            analysis_open_params(in.params, out.params, mode, region, debug1);
        corvanta_dsp_framebuffer_t i = in.framebuffer(), o = out.framebuffer();
        const int result =
            corvanta_top_AnalysisOpen(&i, &r, scratch, scratch_len, persist, persist_len, &o);
        EXPECT_EQ(lock_flag.load(), 0u) << "the flag is free after every return";
        return result;
    }

    int process(StageFrame& in, StageFrame& out, unsigned char* persist, int persist_len,
                corvanta_dsp_analysis_process_info_t* info, unsigned char* scratch = nullptr,
                int scratch_len = 0) {
        corvanta_dsp_analysis_process_params_t p = {0};
        corvanta_dsp_framebuffer_t i = in.framebuffer(), o = out.framebuffer();
        const int result = corvanta_top_AnalysisProcess(&i, &p, scratch, scratch_len, persist,
                                                        persist_len, info, &o);
        EXPECT_EQ(lock_flag.load(), 0u) << "the flag is free after every return";
        return result;
    }

    // The rectangle is copied out whatever the result, so after a refusal it holds only the 0x5A
    // pattern. Check the result before using it.
    int region(corvanta_dsp_rect_t* r) {
        corvanta_dsp_display_region_info_t info;
        std::memset(&info, 0x5A, sizeof(info));
        const int result = corvanta_top_GetDisplayRegion(&info);
        EXPECT_EQ(lock_flag.load(), 0u);
        if (r != nullptr) *r = info.display_region;
        return result;
    }

    // The info starts as 0x5A bytes, so a region of zeros handed back here was really written by
    // the close.
    int close(corvanta_dsp_rect_t* r = nullptr) {
        corvanta_dsp_analysis_close_info_t info;
        std::memset(&info, 0x5A, sizeof(info));
        const int result = corvanta_top_AnalysisClose(&info);
        EXPECT_EQ(lock_flag.load(), 0u);
        if (r != nullptr) *r = info.final_display_region;
        return result;
    }
};

// ---- persist-size queries -------------------------------------------------

TEST(PersistSize, ByModeAndMaskMode) {
    const corvanta_dsp_frame_params_t f = frame_params(0, 1000, 10, 1024, 10);
    const unsigned int layout = get_sizeof_persist(f);
    ASSERT_GT(layout, 0u);

    struct Case {
        int mode;
        unsigned int size;
    };
    // An unknown mode is not an error for the query: it answers OK with size 0. The 257 guards
    // against a mode cut to one byte, since 257 - 256 = 1 would pass for full analysis and return
    // the layout size.
    for (const Case& c : {Case{kStabilize, 0}, Case{kFull, layout}, Case{2, 0}, Case{257, 0},
                          Case{-1, 0}}) {
        corvanta_dsp_analysis_open_params_t a = analysis_open_params(f, f, c.mode);
        // Starts at a value no case expects, so a size of 0 must have been written by the query.
        unsigned int size = 0xDEAD;
        EXPECT_EQ(corvanta_top_GetRequiredPersistSizeFromAnalysis(&a, &size), CORVANTA_DSP_OK);
        EXPECT_EQ(size, c.size) << "mode " << c.mode;
    }
    // For the blend it is the segment mask that needs the persist buffer; continuous masks need
    // none, and an unknown mask mode again gives 0.
    for (const Case& c : {Case{CORVANTA_ALGO_SEGMENT_MASK, layout},
                          Case{CORVANTA_ALGO_CONTINUOUS_MASKS, 0}, Case{2, 0}}) {
        corvanta_dsp_blend_open_params_t b;
        std::memset(&b, 0, sizeof(b));
        b.frame_params_in = f;
        b.frame_params_out = f;
        b.mask_mode = c.mode;
        unsigned int size = 0xDEAD;
        EXPECT_EQ(corvanta_top_GetRequiredPersistSizeFromBlend(&b, &size), CORVANTA_DSP_OK);
        EXPECT_EQ(size, c.size) << "mask mode " << c.mode;
    }

    // The queries never take the busy flag.
    lock_flag.store(1);
    corvanta_dsp_analysis_open_params_t a = analysis_open_params(f, f, kFull);
    unsigned int size = 0;
    EXPECT_EQ(corvanta_top_GetRequiredPersistSizeFromAnalysis(&a, &size), CORVANTA_DSP_OK);
    EXPECT_EQ(size, layout);
    // Has to be put back by hand, because no fixture cleans up after this test and the
    // AnalysisStage set-up asserts that the flag is 0.
    lock_flag.store(0);

    EXPECT_EQ(corvanta_top_GetRequiredPersistSizeFromAnalysis(nullptr, &size), CORVANTA_DSP_ERR);
    EXPECT_EQ(corvanta_top_GetRequiredPersistSizeFromAnalysis(&a, nullptr), CORVANTA_DSP_ERR);
}

// Frames whose persist does not fit the header's fields: the queries of the
// modes that need one answer 1 (a size of 0 would read as "none needed");
// the modes without a persist still answer 0 with size 0.
TEST(PersistSize, FrameWithoutLayoutIsRefused) {
    struct Case {
        const char* what;
        unsigned w, h;
    };
    // The three large values cannot be held as positive signed 32-bit numbers: 2^31 is one above
    // INT32_MAX, and 2^32-1 would read as -1. The first case has harmless sides and is refused for
    // the size of its layout.
    const Case cases[] = {
        {"20000x20000", 20000, 20000},
        {"width 2^31", 0x80000000u, 16},
        {"height 2^31", 128, 0x80000000u},
        {"width 2^32-1", 0xFFFFFFFFu, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const corvanta_dsp_frame_params_t f = frame_params(0, c.w, c.h, c.w, c.h);
        ASSERT_EQ(get_sizeof_persist(f), 0u);
        corvanta_dsp_analysis_open_params_t a = analysis_open_params(f, f, kFull);
        unsigned int size = 0xDEAD;
        EXPECT_EQ(corvanta_top_GetRequiredPersistSizeFromAnalysis(&a, &size), CORVANTA_DSP_ERR);
        // Only the mode changes in the same record, so the two answers differ by mode alone and
        // not by frame size.
        a.analysis_mode = kStabilize;
        EXPECT_EQ(corvanta_top_GetRequiredPersistSizeFromAnalysis(&a, &size), CORVANTA_DSP_OK);
        EXPECT_EQ(size, 0u);

        corvanta_dsp_blend_open_params_t b;
        std::memset(&b, 0, sizeof(b));
        b.frame_params_in = f;
        b.frame_params_out = f;
        b.mask_mode = CORVANTA_ALGO_SEGMENT_MASK;
        EXPECT_EQ(corvanta_top_GetRequiredPersistSizeFromBlend(&b, &size), CORVANTA_DSP_ERR);
        b.mask_mode = CORVANTA_ALGO_CONTINUOUS_MASKS;
        EXPECT_EQ(corvanta_top_GetRequiredPersistSizeFromBlend(&b, &size), CORVANTA_DSP_OK);
        EXPECT_EQ(size, 0u);
    }
}

// ---- open refusals: nothing touched besides the flag ----------------------

struct PersistCheck {
    // The length passed is len_delta itself when fixed_len is set, otherwise the layout size plus
    // len_delta. The present field decides only about the pointer, so {kFull, false, 0, false}
    // passes null together with the full layout length.
    int mode;
    bool present;
    long long len_delta;  // persist length = layout size + delta (absent: len = delta when >= 0)
    bool fixed_len;       // len_delta is the length itself
    int result;
};

TEST_F(AnalysisStage, PersistCheckTable) {
    StageFrame in(kW, kH, kStride, kH), out(kW, kH, kStride, kH);
    in.fill_scene(0, 0);
    // Signed and wide, so that negative deltas work: the row with -layout + 1 comes to a length of
    // exactly 1.
    const long long layout = static_cast<long long>(persist_size(in));
    // The 256 row brings no buffer and the 257 row a full one. Cut to a byte the modes would read
    // 0 and 1, and each row would then match what that mode accepts, so only a test of the whole
    // value refuses them.
    const PersistCheck cases[] = {
        // stabilise-only: no persist buffer at all
        {kStabilize, false, 0, true, CORVANTA_DSP_OK},
        {kStabilize, true, 0, true, CORVANTA_DSP_ERR},     // pointer, length 0
        {kStabilize, false, 4096, true, CORVANTA_DSP_ERR}, // no pointer, length 4096
        {kStabilize, true, 0, false, CORVANTA_DSP_ERR},    // a whole buffer
        // full analysis: a buffer of at least the layout's size
        {kFull, false, 0, true, CORVANTA_DSP_ERR},
        {kFull, true, 0, true, CORVANTA_DSP_ERR},
        {kFull, false, 0, false, CORVANTA_DSP_ERR},
        {kFull, true, -1, false, CORVANTA_DSP_ERR},
        {kFull, true, -layout + 1, false, CORVANTA_DSP_ERR},
        {kFull, true, 0, false, CORVANTA_DSP_OK},
        {kFull, true, 1000, false, CORVANTA_DSP_OK},
        // modes outside 0..1, even with a buffer that fits either
        {2, true, 0, false, CORVANTA_DSP_ERR},
        {257, true, 0, false, CORVANTA_DSP_ERR},
        {256, false, 0, true, CORVANTA_DSP_ERR},
        {-1, true, 0, false, CORVANTA_DSP_ERR},
    };
    for (const PersistCheck& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " present " << c.present
                                          << " delta " << c.len_delta << " fixed " << c.fixed_len);
        const long long len = c.fixed_len ? c.len_delta : layout + c.len_delta;
        Persist persist(static_cast<size_t>(len > 0 ? len : 0));
        // Earlier rows that succeed draw the reference into this shared output, so it is poisoned
        // again for each row.
        out.buf->poison();
        PowerLog power;
        const int r = open(in, out, c.mode, c.present ? persist.data() : nullptr,
                           static_cast<int>(len));
        EXPECT_EQ(r, c.result);
        if (r != CORVANTA_DSP_OK) {
            EXPECT_EQ(power.count(), 0) << "no vote";
            EXPECT_TRUE(persist.buf.poisoned(0, persist.buf.size())) << "persist untouched";
            EXPECT_TRUE(out.untouched()) << "output untouched";
            // Holds only because each successful row closes its stage at the end; a stage left
            // open by a previous row would answer OK here.
            EXPECT_EQ(region(nullptr), CORVANTA_DSP_ERR_INVALID_CALL_ORDER) << "no stage open";
        } else {
            // One open sends three power requests: the application type, the DCVS setting and the
            // YPX setting.
            EXPECT_EQ(power.count(), 3);
            EXPECT_EQ(region(nullptr), CORVANTA_DSP_OK);
            if (c.mode == kFull) {
                EXPECT_TRUE(called_analysis(persist.data()));
                // The header records the length the caller passed, not the layout size: in the row
                // with delta 1000 it is layout + 1000.
                EXPECT_EQ(get_persist_header(persist.data()).persist_len, static_cast<int>(len));
            }
            EXPECT_EQ(close(), CORVANTA_DSP_OK);
        }
    }
}

TEST_F(AnalysisStage, InputAndOutputOfDifferentSizesAreRefused) {
    struct Case {
        unsigned out_w, out_h, out_stride;
        int result;
    };
    // The first three rows change the width or the height. The last keeps 320x192 and only widens
    // the stride from 384 to 512, which shows that the picture size is compared and not the memory
    // layout.
    const Case cases[] = {
        {kW - 2, kH, kStride, CORVANTA_DSP_ERR},
        {kW, kH + 2, kStride, CORVANTA_DSP_ERR},
        {kW + 128, kH, 512, CORVANTA_DSP_ERR},
        {kW, kH, kStride + 128, CORVANTA_DSP_OK},  // another stride is fine
    };
    StageFrame in(kW, kH, kStride, kH);
    in.fill_scene(0, 0);
    for (int mode : {kStabilize, kFull}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode << " out " << c.out_w << "x"
                                              << c.out_h);
            StageFrame out(c.out_w, c.out_h, c.out_stride, c.out_h);
            // Stabilise-only refuses a persist buffer of any kind, so in that mode the buffer is
            // empty and null with length 0 is passed.
            Persist persist(mode == kFull ? persist_size(in) : 0);
            PowerLog power;
            const int r = open(in, out, mode, mode == kFull ? persist.data() : nullptr,
                               mode == kFull ? persist.len : 0);
            EXPECT_EQ(r, c.result);
            if (r != CORVANTA_DSP_OK) {
                EXPECT_EQ(power.count(), 0);
                EXPECT_TRUE(out.untouched());
                EXPECT_TRUE(persist.buf.poisoned(0, persist.buf.size()));
                EXPECT_EQ(region(nullptr), CORVANTA_DSP_ERR_INVALID_CALL_ORDER);
            } else {
                EXPECT_EQ(close(), CORVANTA_DSP_OK);
            }
        }
    }
}

// The tracking pyramid crops each side to a multiple of 32 pixels (six
// levels): a frame with a side below 32 is refused before anything
// changes, so the stage that was open stays open.
TEST_F(AnalysisStage, FrameTooSmallForTheTrackingPyramidIsRefused) {
    struct Case {
        unsigned w, h;
        int result;
    };
    // The rows lie on both sides of the limit. Cropping 31 to a multiple of 32 leaves 0, while 32
    // stays 32 and still gives one pixel after the five halvings to the sixth level.
    const Case cases[] = {
        {0, 0, CORVANTA_DSP_ERR},   {31, kH, CORVANTA_DSP_ERR}, {kW, 31, CORVANTA_DSP_ERR},
        {2, 2, CORVANTA_DSP_ERR},   {32, 32, CORVANTA_DSP_OK},
    };
    StageFrame first_in(kW, kH, kStride, kH), first_out(kW, kH, kStride, kH);
    first_in.fill_scene(0, 0);
    for (int mode : {kStabilize, kFull}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode << " " << c.w << "x" << c.h);
            // Each row starts with its own open stage. After a refusal this one must still be
            // there; after a success the new open has replaced it, so the single close at the end
            // fits both outcomes.
            ASSERT_EQ(open(first_in, first_out, kStabilize, nullptr, 0), CORVANTA_DSP_OK);
            // Rounds the width up to a multiple of 128 with a floor of 128: 31 gives 158 / 128 *
            // 128 = 128, 320 gives 384, and 0 would give 0 without the max.
            const unsigned stride = std::max((c.w + 127) / 128 * 128, 128u);
            const unsigned scanlines = std::max(c.h, 2u);
            StageFrame in(c.w, c.h, stride, scanlines), out(c.w, c.h, stride, scanlines);
            in.fill_scene(0, 0);
            out.buf->poison();
            // At least one byte, so that the persist buffer is not empty even for a frame whose
            // layout size is 0.
            const size_t need = mode == kFull ? std::max<size_t>(persist_size(in), 1) : 0;
            Persist persist(need);
            // Created after the first open, so that the requests of that open are not counted
            // against the refused one.
            PowerLog power;
            const int r = open(in, out, mode, mode == kFull ? persist.data() : nullptr,
                               mode == kFull ? persist.len : 0);
            EXPECT_EQ(r, c.result);
            if (r != CORVANTA_DSP_OK) {
                EXPECT_EQ(power.count(), 0) << "no vote";
                EXPECT_TRUE(out.untouched());
                EXPECT_TRUE(persist.buf.poisoned(0, persist.buf.size()));
                corvanta_dsp_rect_t kept;
                EXPECT_EQ(region(&kept), CORVANTA_DSP_OK) << "the first stage is still open";
                // The first stage was opened with a zero region, so its region is the whole
                // 320x192 frame; a refused open that had already changed the parameters would show
                // here.
                EXPECT_TRUE(same_rect(kept, rect(0, 0, kW, kH)));
            }
            EXPECT_EQ(close(), CORVANTA_DSP_OK);
        }
    }
}

// ---- open and process, both modes -----------------------------------------

TEST_F(AnalysisStage, OpenProcessQueryCloseBothModes) {
    const corvanta_dsp_rect_t initial = rect(8, 6, 128, 80);  // already aligned
    for (int mode : {kStabilize, kFull}) {
        SCOPED_TRACE(mode);
        // The 16 extra scanlines make the planes taller than the picture, so code that takes the
        // height for the plane height would go wrong.
        StageFrame in(kW, kH, kStride, kH + 16), out(kW, kH, kStride, kH + 16);
        in.fill_scene(0, 0);
        Persist persist(mode == kFull ? persist_size(in) : 0);
        unsigned char* p = mode == kFull ? persist.data() : nullptr;
        const int plen = mode == kFull ? persist.len : 0;

        // One capture for each mode, so the expected counts of 1, 3 and 1 log lines belong to this
        // mode's open, three process calls and close.
        LogCapture cap;
        ASSERT_EQ(open(in, out, mode, p, plen, initial), CORVANTA_DSP_OK);
        // The open processes the reference picture and counts it, so the first process call brings
        // the count to 2.
        EXPECT_EQ(frames_seen(), 1);
        corvanta_dsp_rect_t r0;
        ASSERT_EQ(region(&r0), CORVANTA_DSP_OK);
        EXPECT_TRUE(same_rect(r0, initial));
        ASSERT_TRUE(out.load());
        EXPECT_TRUE(shows_frame(out, in, r0, true)) << "the reference with black bars";
        EXPECT_EQ(cap.count_containing("corvanta_AnalysisRegister: cycles="), 1);
        if (mode == kFull) {
            // The header is read back as a copy after the open. The seed is checked by its range 0
            // to 9 and not by value, and the stored frame parameters are those of the output
            // frame.
            const persist_header_t h = get_persist_header(persist.data());
            EXPECT_TRUE(called_analysis(persist.data()));
            EXPECT_FALSE(called_get_seg_blobs(persist.data()));
            EXPECT_GE(h.ransac_seed, 0);
            EXPECT_LE(h.ransac_seed, 9);
            EXPECT_EQ(std::memcmp(&h.frame_params, &out.params, sizeof(out.params)), 0);
            EXPECT_TRUE(same_rect(h.active_region, r0));
            EXPECT_EQ(validate_persist_layout(persist.data(), persist.len, in.params),
                      CORVANTA_DSP_OK);
        }

        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            StageFrame next(kW, kH, kStride, kH + 16);
            next.fill_scene(0, 0);
            out.buf->poison();
            corvanta_dsp_analysis_process_info_t info = sentinel_info();
            ASSERT_EQ(process(next, out, p, plen, &info), CORVANTA_DSP_OK);
            // The reference is frame 1, so k = 0, 1, 2 give 2, 3 and 4.
            EXPECT_EQ(frames_seen(), 2 + k);
            const corvanta_dsp_fallback_t& fb = info.fallback;
            // The flags start as 0x5A bytes, so one that the call forgot to write is neither 0 nor
            // 1 and fails here.
            for (int flag : {fb.error, fb.large_motion, fb.poor_stabilization,
                             fb.large_exposure_change, fb.poor_features, fb.no_motion_vectors,
                             fb.initial_display_region_exceeded})
                EXPECT_TRUE(flag == 0 || flag == 1);
            EXPECT_EQ(fb.error, 0);
            corvanta_dsp_rect_t rq;
            ASSERT_EQ(region(&rq), CORVANTA_DSP_OK);
            // The region is reported by the call and by the query, and in full analysis it also
            // stands in the persist header; all of them must agree after each frame.
            EXPECT_TRUE(same_rect(rq, info.active_display_region));
            ASSERT_TRUE(out.load());
            // The last argument asks for black bars. The open draws them in both modes, a process
            // call only in stabilise-only mode.
            EXPECT_TRUE(shows_frame(out, next, info.active_display_region, mode == kStabilize));
            if (mode == kFull) {
                EXPECT_TRUE(same_rect(get_persist_active_region(persist.data()),
                                      info.active_display_region));
                // A still scene leaves both motion maps empty.
                const unsigned char* maps = get_max_sad_buf(persist.data());
                // max_sad_size from the header gives the number of bytes compared in each of the
                // two maps, so one block of zeros serves both.
                const persist_header_t h = get_persist_header(persist.data());
                std::vector<unsigned char> zeros(static_cast<size_t>(h.max_sad_size), 0);
                EXPECT_EQ(std::memcmp(maps, zeros.data(), zeros.size()), 0);
                EXPECT_EQ(std::memcmp(get_max_sad_lower_buf(persist.data()), zeros.data(),
                                      zeros.size()),
                          0);
            }
        }
        EXPECT_EQ(cap.count_containing("corvanta_AnalysisProcessFrame: cycles="), 3);

        // Read before the close, because afterwards the query is refused and there would be
        // nothing to compare the final region with.
        corvanta_dsp_rect_t last;
        ASSERT_EQ(region(&last), CORVANTA_DSP_OK);
        corvanta_dsp_rect_t final_region;
        EXPECT_EQ(close(&final_region), CORVANTA_DSP_OK);
        EXPECT_TRUE(same_rect(final_region, last));
        EXPECT_EQ(p_corvanta_params, nullptr);
        EXPECT_EQ(refFrameParamsFactory::existing(), nullptr);
        EXPECT_EQ(cap.count_containing("corvantaAnalysisClosed"), 1);
        EXPECT_EQ(region(nullptr), CORVANTA_DSP_ERR_INVALID_CALL_ORDER);
    }
}

// Misaligned buffers reach the driver as copies and come back into the
// caller's rows; the caller's row padding is never written.
TEST_F(AnalysisStage, MisalignedFramesAreCopiedBackExactly) {
    // Neither stride is a multiple of 128: 328 is 2 * 128 + 72 and 344 is 2 * 128 + 88. The two
    // also differ, so copying with the wrong frame's stride would shift the rows.
    StageFrame in(kW, kH, kW + 8, kH + 3), out(kW, kH, kW + 24, kH);
    in.fill_scene(3, 1);
    ASSERT_EQ(open(in, out, kStabilize, nullptr, 0), CORVANTA_DSP_OK);
    corvanta_dsp_rect_t r;
    ASSERT_EQ(region(&r), CORVANTA_DSP_OK);
    ASSERT_TRUE(out.load());
    EXPECT_TRUE(shows_frame(out, in, r, true));
    EXPECT_TRUE(out.padding_untouched());
    // Resets picture and padding, so that the checks below judge the process call's copy-back and
    // not the one made by the open.
    out.buf->poison();
    corvanta_dsp_analysis_process_info_t info = sentinel_info();
    ASSERT_EQ(process(in, out, nullptr, 0, &info), CORVANTA_DSP_OK);
    ASSERT_TRUE(out.load());
    EXPECT_TRUE(shows_frame(out, in, info.active_display_region, true));
    EXPECT_TRUE(out.padding_untouched());
    EXPECT_EQ(close(), CORVANTA_DSP_OK);
}

// A frame that tracking cannot follow (too small for enough features)
// ends early: success, the error flag, the previous region, and an output
// that the call did not write (a compressed output is still encoded from
// the staging area).
TEST_F(AnalysisStage, FrameThatEndsEarlyWritesOnlyTheFlags) {
    for (unsigned out_format : {0u, 3u}) {
        SCOPED_TRACE(out_format);
        // At 96x64 both sides are above the 32-pixel limit, so the open succeeds and only the
        // tracking of the next frame gives up.
        StageFrame in(96, 64, 128, 64), out(96, 64, 128, 64, out_format);
        in.fill_scene(0, 0);
        Persist persist(persist_size(in));
        // The same scratch memory goes to both calls. The compressed case depends on it: the
        // process call encodes what the open left in the staging area, so a fresh buffer would
        // change the expected picture.
        std::vector<unsigned char> scratch(1u << 20);
        const int slen = static_cast<int>(scratch.size());
        ASSERT_EQ(open(in, out, kFull, persist.data(), persist.len, rect(0, 0, 0, 0), 0,
                       scratch.data(), slen),
                  CORVANTA_DSP_OK);
        corvanta_dsp_rect_t before;
        ASSERT_EQ(region(&before), CORVANTA_DSP_OK);
        ASSERT_TRUE(out.load());
        // Copied now because the poison and the later load replace the decoded planes held by the
        // frame.
        const std::vector<uint8_t> luma = out.luma, chroma = out.chroma;
        out.buf->poison();
        // Taken after the open, which encodes once itself in the compressed case, so the
        // difference below counts the process call alone.
        const int encodes = tqcf_test_encode_calls();

        corvanta_dsp_analysis_process_info_t info = sentinel_info();
        ASSERT_EQ(process(in, out, persist.data(), persist.len, &info, scratch.data(), slen),
                  CORVANTA_DSP_OK);
        // Tracking failure is reported through the flag while the call itself returns OK; a caller
        // that looks only at the result would take the frame for a good one.
        EXPECT_EQ(info.fallback.error, 1);
        EXPECT_TRUE(same_rect(info.active_display_region, before));
        EXPECT_TRUE(same_rect(get_persist_active_region(persist.data()), before));
        if (out_format == 0) {
            EXPECT_TRUE(out.untouched());
        } else {
            // The staging area still holds the reference that the open wrote.
            EXPECT_EQ(tqcf_test_encode_calls(), encodes + 1);
            ASSERT_TRUE(out.load());
            EXPECT_EQ(out.luma, luma);
            EXPECT_EQ(out.chroma, chroma);
        }
        EXPECT_EQ(close(), CORVANTA_DSP_OK);
    }
}

// ---- TQCF failures at the open and in a process call -------------------------

TEST_F(AnalysisStage, EncodeFailureAtFullAnalysisOpenLeavesTheMarkUnset) {
    StageFrame in(kW, kH, kStride, kH), out(kW, kH, 0, 0, CORVANTA_DSP_NV12_TQCF);
    in.fill_scene(0, 0);
    const corvanta_dsp_analysis_open_params_t rec =
        analysis_open_params(in.params, out.params, kFull);
    unsigned int scratch_size = 0;
    // A compressed output goes through the staging area, so the open needs scratch memory. The
    // test allocates exactly what the query reports, which also shows that this amount is enough.
    ASSERT_EQ(corvanta_top_GetRequiredAnalysisScratchSize(&rec, &scratch_size), CORVANTA_DSP_OK);
    ASSERT_GT(scratch_size, 0u);
    GuardedBuffer scratch(scratch_size);
    Persist persist(persist_size(in));

    // The encode comes after the setup and the persist initialisation. An error here therefore
    // leaves an open, usable stage and a filled header, and only the mark for a completed analysis
    // open is held back.
    tqcf_test_fail_next_encode(1);
    EXPECT_EQ(open(in, out, kFull, persist.data(), persist.len, rect(0, 0, 0, 0), 0,
                   scratch.data(), static_cast<int>(scratch_size)),
              CORVANTA_DSP_ERR_TQCFDMA);
    // The failed job closes the engine, yet the stage remains; the process call below opens the
    // engine again.
    EXPECT_EQ(tqcf_test_is_open(), 0);
    EXPECT_TRUE(out.untouched());

    // Initialised, with the header fields of the open, but no mark.
    const persist_header_t h = get_persist_header(persist.data());
    EXPECT_EQ(h.persist_len, persist.len);
    EXPECT_EQ(validate_persist_layout(persist.data(), persist.len, in.params), CORVANTA_DSP_OK);
    EXPECT_GE(h.ransac_seed, 0);
    EXPECT_LE(h.ransac_seed, 9);
    EXPECT_EQ(std::memcmp(&h.frame_params, &out.params, sizeof(out.params)), 0);
    corvanta_dsp_rect_t r;
    ASSERT_EQ(region(&r), CORVANTA_DSP_OK);  // the stage is open
    EXPECT_TRUE(same_rect(h.active_region, r));
    EXPECT_FALSE(called_analysis(persist.data()));

    // Its setup did succeed, so frames may follow; the engine opens again.
    corvanta_dsp_analysis_process_info_t info = sentinel_info();
    // Process needs a setup that succeeded and a valid persist layout, but not the mark, so it
    // runs even though the open returned an error.
    EXPECT_EQ(process(in, out, persist.data(), persist.len, &info, scratch.data(),
                      static_cast<int>(scratch_size)),
              CORVANTA_DSP_OK);
    ASSERT_TRUE(out.load());
    EXPECT_TRUE(shows_frame(out, in, info.active_display_region, false));
    EXPECT_EQ(tqcf_test_is_open(), 1);
    EXPECT_EQ(close(), CORVANTA_DSP_OK);
    EXPECT_EQ(tqcf_test_is_open(), 0);
}

TEST_F(AnalysisStage, FailedCopyInAtOpenLeavesNoReadyStage) {
    StageFrame in(kW, kH, 0, 0, CORVANTA_DSP_NV12_TQCF), out(kW, kH, kStride, kH);
    in.fill_scene(0, 0);
    const corvanta_dsp_analysis_open_params_t rec =
        analysis_open_params(in.params, out.params, kStabilize);
    unsigned int scratch_size = 0;
    ASSERT_EQ(corvanta_top_GetRequiredAnalysisScratchSize(&rec, &scratch_size), CORVANTA_DSP_OK);
    GuardedBuffer scratch(scratch_size);

    // The decode brings the input in before the setup runs, so this failure comes earlier than an
    // encode failure: the stage exists, but the driver state was never built.
    tqcf_test_fail_next_decode(1);
    EXPECT_EQ(open(in, out, kStabilize, nullptr, 0, rect(0, 0, 0, 0), 0, scratch.data(),
                   static_cast<int>(scratch_size)),
              CORVANTA_DSP_ERR_TQCFDMA);
    EXPECT_NE(p_corvanta_params, nullptr);  // the parameter object is in place
    EXPECT_EQ(refFrameParamsFactory::existing(), nullptr);  // no setup ran

    // No setup, so no frames; the refusal changes nothing.
    corvanta_dsp_analysis_process_info_t info = sentinel_info();
    out.buf->poison();
    EXPECT_EQ(process(in, out, nullptr, 0, &info, scratch.data(), static_cast<int>(scratch_size)),
              CORVANTA_DSP_ERR_INVALID_CALL_ORDER);
    EXPECT_TRUE(info_untouched(info));
    EXPECT_TRUE(out.untouched());
    // The one decode counted is the failed one of the open; the refused process call returned
    // before it started another.
    EXPECT_EQ(tqcf_test_decode_calls(), 1);

    EXPECT_EQ(close(), CORVANTA_DSP_OK);
    EXPECT_EQ(p_corvanta_params, nullptr);

    // A scratch buffer shorter than the query says is refused by the
    // staging, before any job runs.
    EXPECT_EQ(open(in, out, kStabilize, nullptr, 0, rect(0, 0, 0, 0), 0, scratch.data(),
                   static_cast<int>(scratch_size) - 1),
              CORVANTA_DSP_ERR);
    EXPECT_EQ(tqcf_test_decode_calls(), 1);
    // Answers OK whether or not the refused open left a stage behind, since a close with nothing
    // open succeeds too.
    EXPECT_EQ(close(), CORVANTA_DSP_OK);
}

TEST_F(AnalysisStage, EncodeFailureInProcessLeavesInfoUnwritten) {
    StageFrame in(kW, kH, kStride, kH), out(kW, kH, 0, 0, CORVANTA_DSP_NV12_TQCF);
    in.fill_scene(0, 0);
    const corvanta_dsp_analysis_open_params_t rec =
        analysis_open_params(in.params, out.params, kStabilize);
    unsigned int scratch_size = 0;
    ASSERT_EQ(corvanta_top_GetRequiredAnalysisScratchSize(&rec, &scratch_size), CORVANTA_DSP_OK);
    GuardedBuffer scratch(scratch_size);
    ASSERT_EQ(open(in, out, kStabilize, nullptr, 0, rect(0, 0, 0, 0), 0, scratch.data(),
                   static_cast<int>(scratch_size)),
              CORVANTA_DSP_OK);
    // Armed only after a good open, so the failure hits the encode of the process call and not
    // that of the reference.
    tqcf_test_fail_next_encode(1);
    corvanta_dsp_analysis_process_info_t info = sentinel_info();
    EXPECT_EQ(process(in, out, nullptr, 0, &info, scratch.data(), static_cast<int>(scratch_size)),
              CORVANTA_DSP_ERR_TQCFDMA);
    // The info is filled in only once the output has been encoded, so a caller must not read it
    // after an error.
    EXPECT_TRUE(info_untouched(info));
    EXPECT_EQ(tqcf_test_is_open(), 0);
    // The next call opens the engine again.
    EXPECT_EQ(process(in, out, nullptr, 0, &info, scratch.data(), static_cast<int>(scratch_size)),
              CORVANTA_DSP_OK);
    // After a successful job the engine stays open for the next frame; it is the failed job, or
    // the close, that shuts it.
    EXPECT_EQ(tqcf_test_is_open(), 1);
    EXPECT_EQ(close(), CORVANTA_DSP_OK);
}

// ---- setup failures ----------------------------------------------------------

TEST_F(AnalysisStage, SetupFailureKeepsTheStageUntilItsClose) {
    struct Case {
        const char* name;
        int units;
        int kram_failures;
    };
    // Each row takes away one resource and leaves the other: a single vector unit with working
    // KRAM, then four units with failing KRAM requests.
    const Case cases[] = {{"one vector unit", 1, 0}, {"no KRAM", 4, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StageFrame in(kW, kH, kStride, kH), out(kW, kH, kStride, kH);
        in.fill_scene(0, 0);
        Persist persist(persist_size(in));
        {
            // The limits last only for the open. Process and close run with normal resources, so
            // the refusal further down comes from the remembered setup failure and not from a
            // shortage that still holds.
            ScopedYpxUnits units(c.units);
            KramFailure kram(c.kram_failures);
            PowerLog power;
            EXPECT_EQ(open(in, out, kFull, persist.data(), persist.len), CORVANTA_DSP_ERR);
            // The power requests are sent before the setup and are not taken back when it fails.
            EXPECT_EQ(power.count(), 3) << "the vote ran before the setup";
        }
        EXPECT_NE(p_corvanta_params, nullptr);
        EXPECT_FALSE(called_analysis(persist.data()));
        EXPECT_EQ(region(nullptr), CORVANTA_DSP_OK) << "the stage is open";

        // No frames after a failed setup, and nothing changes.
        const int seen = frames_seen();
        // Taken after the failed open, which may already have initialised the buffer; what counts
        // is that process adds nothing to it.
        std::vector<unsigned char> before(persist.data(), persist.data() + persist.len);
        out.buf->poison();
        corvanta_dsp_analysis_process_info_t info = sentinel_info();
        EXPECT_EQ(process(in, out, persist.data(), persist.len, &info),
                  CORVANTA_DSP_ERR_INVALID_CALL_ORDER);
        EXPECT_TRUE(info_untouched(info));
        EXPECT_TRUE(out.untouched());
        EXPECT_EQ(frames_seen(), seen);
        EXPECT_EQ(std::memcmp(before.data(), persist.data(), before.size()), 0);

        // The close runs normally and gives everything back.
        EXPECT_EQ(close(), CORVANTA_DSP_OK);
        EXPECT_EQ(p_corvanta_params, nullptr);
        EXPECT_EQ(refFrameParamsFactory::existing(), nullptr);
        // Checked before the next row opens a stage, so a block left behind by one kind of failure
        // is noticed in the row that caused it.
        EXPECT_EQ(vek_test_kram_in_use(), 0);
        EXPECT_EQ(region(nullptr), CORVANTA_DSP_ERR_INVALID_CALL_ORDER);
    }
}

// ---- calls out of order ---------------------------------------------------------

TEST_F(AnalysisStage, OutOfOrderTable) {
    // Goes through three situations in order: nothing open, a blend stage open, and an analysis
    // stage opened over the blend. Each step relies on the state left by the one before.
    StageFrame in(kW, kH, kStride, kH), out(kW, kH, kStride, kH);
    in.fill_scene(0, 0);

    // Nothing open: a process call and the display-region query are
    // refused, a close releases nothing and writes its closed line.
    corvanta_dsp_analysis_process_info_t info = sentinel_info();
    EXPECT_EQ(process(in, out, nullptr, 0, &info), CORVANTA_DSP_ERR_INVALID_CALL_ORDER);
    EXPECT_TRUE(info_untouched(info));
    EXPECT_TRUE(out.untouched());
    EXPECT_EQ(region(nullptr), CORVANTA_DSP_ERR_INVALID_CALL_ORDER);
    {
        LogCapture cap;
        // Starts with values other than zero, so the zeros below must come from the close, which
        // reports an empty region when no stage is open.
        corvanta_dsp_rect_t r = rect(1, 2, 3, 4);
        EXPECT_EQ(close(&r), CORVANTA_DSP_OK);
        EXPECT_TRUE(same_rect(r, rect(0, 0, 0, 0)));
        EXPECT_EQ(cap.count_containing("corvantaAnalysisClosed"), 1);
        // With nothing open there is no DMA engine to shut, so the close must not touch it.
        EXPECT_EQ(tqcf_test_close_calls(), 0);
    }

    // A blend stage open: the region query answers, an analysis process
    // call or close is refused and leaves the stage as it is.
    ASSERT_NE(corvanta_stage_create_params(corvanta_stage_kind::blend), nullptr);
    // Kept to compare the address later: the refused process and close must neither free nor
    // replace the blend stage's object.
    tebrix_corvanta_params* blend_params = p_corvanta_params;
    EXPECT_EQ(region(nullptr), CORVANTA_DSP_OK);
    EXPECT_EQ(process(in, out, nullptr, 0, &info), CORVANTA_DSP_ERR_INVALID_CALL_ORDER);
    EXPECT_EQ(close(), CORVANTA_DSP_ERR_INVALID_CALL_ORDER);
    EXPECT_EQ(p_corvanta_params, blend_params);
    EXPECT_EQ(corvanta_stage_open_kind(), corvanta_stage_kind::blend);

    // An analysis open over it runs the blend stage's close sequence first.
    {
        LogCapture cap;
        ASSERT_EQ(open(in, out, kStabilize, nullptr, 0), CORVANTA_DSP_OK);
        EXPECT_EQ(cap.count_containing("corvantaBlendClosed"), 1);
        EXPECT_EQ(corvanta_stage_open_kind(), corvanta_stage_kind::analysis);
    }
    // Accepted now, since the open stage is of the analysis kind; the same call was refused while
    // the blend stage was open.
    EXPECT_EQ(close(), CORVANTA_DSP_OK);
}

// A second open closes the first stage: its driver state, its KRAM block,
// its DMA engine (opened with the old geometry) and its parameter object.
TEST_F(AnalysisStage, SecondOpenClosesTheFirstStage) {
    KramConfig kram(256 * 1024, 2);
    StageFrame in1(kW, kH, kStride, kH), out1(kW, kH, 0, 0, CORVANTA_DSP_NV12_TQCF);
    // The second pair is 384 wide where the first is 320, so an engine or staging area still set
    // for the first frame size could not serve it.
    StageFrame in2(kW + 64, kH, 512, kH), out2(kW + 64, kH, 0, 0, CORVANTA_DSP_NV12_TQCF);
    in1.fill_scene(0, 0);
    in2.fill_scene(5, 2);
    // 4 MiB, one block shared by both stages; the second open must lay out its staging area anew
    // for the larger frames.
    std::vector<unsigned char> scratch(4u << 20);
    const int slen = static_cast<int>(scratch.size());

    ASSERT_EQ(open(in1, out1, kStabilize, nullptr, 0, rect(0, 0, 0, 0), 0, scratch.data(), slen),
              CORVANTA_DSP_OK);
    EXPECT_EQ(kram.in_use(), 1);
    EXPECT_EQ(tqcf_test_is_open(), 1);

    // Starts after the first open, so the one closed line expected below must come from the second
    // open shutting the first stage.
    LogCapture cap;
    Persist persist(persist_size(in2));
    ASSERT_EQ(open(in2, out2, kFull, persist.data(), persist.len, rect(0, 0, 0, 0), 0,
                   scratch.data(), slen),
              CORVANTA_DSP_OK);
    EXPECT_EQ(cap.count_containing("corvantaAnalysisClosed"), 1);
    // One block before and one after: if the first stage had kept its block, the count would be 2.
    EXPECT_EQ(kram.in_use(), 1) << "the first stage's block went back";
    EXPECT_EQ(tqcf_test_close_calls(), 1) << "the first stage's engine was closed";
    // Two opens against one close leave one engine running, the one set up for the second stage's
    // frames.
    EXPECT_EQ(tqcf_test_open_calls(), 2);
    // The count starts again with the new reference, so the driver state was rebuilt and not
    // carried over.
    EXPECT_EQ(frames_seen(), 1);

    // The new stage runs on its own geometry.
    corvanta_dsp_analysis_process_info_t info = sentinel_info();
    ASSERT_EQ(process(in2, out2, persist.data(), persist.len, &info, scratch.data(), slen),
              CORVANTA_DSP_OK);
    ASSERT_TRUE(out2.load());
    EXPECT_TRUE(shows_frame(out2, in2, info.active_display_region, false));
    EXPECT_EQ(close(), CORVANTA_DSP_OK);
    EXPECT_EQ(kram.in_use(), 0);
}

// ---- the process call's persist buffer ----------------------------------------------

TEST_F(AnalysisStage, FullAnalysisProcessValidatesThePersistFirst) {
    StageFrame in(kW, kH, kStride, kH), out(kW, kH, kStride, kH);
    in.fill_scene(0, 0);
    Persist persist(persist_size(in));
    ASSERT_EQ(open(in, out, kFull, persist.data(), persist.len), CORVANTA_DSP_OK);
    corvanta_dsp_analysis_process_info_t info = sentinel_info();
    ASSERT_EQ(process(in, out, persist.data(), persist.len, &info), CORVANTA_DSP_OK);
    // Two by now, the reference and one frame; the refused calls below must not move it.
    const int seen = frames_seen();
    const std::vector<unsigned char> before(persist.data(), persist.data() + persist.len);

    // Another frame size's layout, a buffer too short, no buffer, a
    // header that was overwritten: refused before the pass.
    StageFrame other(kW + 128, kH, 512, kH);
    Persist wrong(persist_size(other));
    // A proper header, but for a 448x192 frame. The buffer is sound in itself, so the refusal can
    // only come from its not matching the open stage's frame.
    ASSERT_EQ(initialize_persist(wrong.data(), wrong.len, other.params), CORVANTA_DSP_OK);
    // Starts from a copy of the good buffer and spoils a single offset field. Its four bytes
    // become 0x7F7F7F7F, 2139062143 as a signed number, which is positive but far past the end, so
    // a mere test for negative values would let it through.
    std::vector<unsigned char> broken(before);
    std::memset(broken.data() + PERSIST_OFF_MAX_SAD_OFFSET, 0x7F, 4);

    struct Case {
        const char* name;
        unsigned char* data;
        int len;
    };
    const Case cases[] = {
        {"another layout", wrong.data(), wrong.len},
        {"too short", persist.data(), persist.len - 1},
        {"header only", persist.data(), kPersistHeaderArea},
        {"none", nullptr, 0},
        {"broken header", broken.data(), static_cast<int>(broken.size())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        out.buf->poison();
        info = sentinel_info();
        // The plain error and not the call-order one: the stage is ready and only the argument is
        // refused, so the caller may try again with the right buffer.
        EXPECT_EQ(process(in, out, c.data, c.len, &info), CORVANTA_DSP_ERR);
        EXPECT_TRUE(info_untouched(info));
        EXPECT_TRUE(out.untouched());
        EXPECT_EQ(frames_seen(), seen);
    }
    EXPECT_EQ(std::memcmp(before.data(), persist.data(), before.size()), 0);

    // The stage goes on with its own buffer.
    ASSERT_EQ(process(in, out, persist.data(), persist.len, &info), CORVANTA_DSP_OK);
    EXPECT_EQ(frames_seen(), seen + 1);
    EXPECT_EQ(close(), CORVANTA_DSP_OK);
}

// ---- the vote at the open -----------------------------------------------------------

TEST_F(AnalysisStage, OpenVotesAndGoesOnWhateverTheVoteGives) {
    // Three opens or closes with a fresh PowerLog each: a full vote, a vote refused at its first
    // request, and a close that sends nothing. The second open replaces the first stage without a
    // close in between.
    StageFrame in(kW, kH, kStride, kH), out(kW, kH, kStride, kH);
    in.fill_scene(0, 0);
    {
        PowerLog power;
        ASSERT_EQ(open(in, out, kStabilize, nullptr, 0, rect(0, 0, 0, 0), 0x10), CORVANTA_DSP_OK);
        const std::vector<VEK_power_request_t> r = power.requests();
        // Asserted before the elements are read, because an index past the end of the vector would
        // be undefined.
        ASSERT_EQ(r.size(), 3u);
        EXPECT_EQ(r[0].type, VEK_power_set_apptype);
        EXPECT_EQ(r[1].type, VEK_power_set_DCVS_v2);
        // The 0x10 passed as debug1 in this open shows up as target corner 2 in the DCVS request.
        EXPECT_EQ(r[1].dcvs_v2.dcvs_params.target_corner, 2u);
        EXPECT_EQ(r[2].type, VEK_power_set_YPX);
    }
    {
        PowerLog power;
        // Refuses one request, the first. The log then holds 1 entry instead of 3: after a refusal
        // the vote stops, yet the open still returns OK.
        PowerRefusal refuse(1);
        LogCapture cap;
        ASSERT_EQ(open(in, out, kStabilize, nullptr, 0), CORVANTA_DSP_OK);
        EXPECT_EQ(power.count(), 1);
        EXPECT_EQ(cap.count_containing("Unable to set compute class"), 1);
    }
    corvanta_dsp_analysis_process_info_t info = sentinel_info();
    EXPECT_EQ(process(in, out, nullptr, 0, &info), CORVANTA_DSP_OK);
    {
        PowerLog power;
        EXPECT_EQ(close(), CORVANTA_DSP_OK);
        EXPECT_EQ(power.count(), 0) << "no close withdraws the vote";
    }
}

// ---- the busy flag ----------------------------------------------------------------------

// With the flag held by someone else every stage call returns 5 at once,
// touches nothing and leaves the flag with its holder.
TEST_F(AnalysisStage, TakenFlagTurnsEveryStageCallAway) {
    StageFrame in(kW, kH, kStride, kH), out(kW, kH, kStride, kH);
    in.fill_scene(0, 0);
    Persist persist(persist_size(in));
    // A real stage is opened first, so the calls below would have something to work on and only
    // the flag can stop them.
    ASSERT_EQ(open(in, out, kFull, persist.data(), persist.len), CORVANTA_DSP_OK);
    const std::vector<unsigned char> before(persist.data(), persist.data() + persist.len);
    const int seen = frames_seen();
    out.buf->poison();

    PowerLog power;
    // The test plays the other holder by setting the flag itself. The fixture's helpers expect the
    // flag to be 0 after each call, so the stage functions are called directly until it is
    // cleared.
    lock_flag.store(1);
    const corvanta_dsp_analysis_open_params_t rec =
        analysis_open_params(in.params, out.params, kFull);
    corvanta_dsp_framebuffer_t i = in.framebuffer(), o = out.framebuffer();
    EXPECT_EQ(corvanta_top_AnalysisOpen(&i, &rec, nullptr, 0, persist.data(), persist.len, &o),
              CORVANTA_DSP_ERR_ATTEMPTED_EXTERNAL_MULTITHREADING);
    corvanta_dsp_analysis_process_params_t pp = {0};
    corvanta_dsp_analysis_process_info_t info = sentinel_info();
    EXPECT_EQ(corvanta_top_AnalysisProcess(&i, &pp, nullptr, 0, persist.data(), persist.len,
                                           &info, &o),
              CORVANTA_DSP_ERR_ATTEMPTED_EXTERNAL_MULTITHREADING);
    EXPECT_TRUE(info_untouched(info));
    corvanta_dsp_display_region_info_t rinfo;
    std::memset(&rinfo, 0x5A, sizeof(rinfo));
    EXPECT_EQ(corvanta_top_GetDisplayRegion(&rinfo),
              CORVANTA_DSP_ERR_ATTEMPTED_EXTERNAL_MULTITHREADING);
    corvanta_dsp_analysis_close_info_t cinfo;
    std::memset(&cinfo, 0x5A, sizeof(cinfo));
    EXPECT_EQ(corvanta_top_AnalysisClose(&cinfo),
              CORVANTA_DSP_ERR_ATTEMPTED_EXTERNAL_MULTITHREADING);
    EXPECT_EQ(lock_flag.load(), 1u) << "the flag stays with its holder";
    // Cleared before the remaining checks, because the close at the end and the fixture's teardown
    // both need the flag free.
    lock_flag.store(0);

    // Must be at least as long as both structures compared with it; a rectangle of four 32-bit
    // words takes 16 bytes.
    unsigned char sentinel[16];
    std::memset(sentinel, 0x5A, sizeof(sentinel));
    EXPECT_EQ(std::memcmp(&rinfo, sentinel, sizeof(rinfo)), 0);
    EXPECT_EQ(std::memcmp(&cinfo, sentinel, sizeof(cinfo)), 0);
    EXPECT_EQ(power.count(), 0);
    EXPECT_TRUE(out.untouched());
    EXPECT_EQ(frames_seen(), seen);
    EXPECT_EQ(std::memcmp(before.data(), persist.data(), before.size()), 0);
    // A refused open must not have started by closing the current stage, as a successful one
    // would.
    EXPECT_EQ(corvanta_stage_open_kind(), corvanta_stage_kind::analysis);
    EXPECT_EQ(close(), CORVANTA_DSP_OK);
}

// The guard gives back only what it took.
TEST(BusyGuard, ReleasesOnlyWhatItTook) {
    ASSERT_EQ(lock_flag.load(), 0u);
    {
        // The outer guard finds the flag free and takes it; the inner one finds it taken. When the
        // inner one goes out of scope the flag must stay 1, otherwise a refused call would free
        // the flag under the call that holds it.
        corvanta_busy_guard outer;
        EXPECT_TRUE(outer.taken());
        {
            corvanta_busy_guard inner;
            EXPECT_FALSE(inner.taken());
        }
        EXPECT_EQ(lock_flag.load(), 1u);
    }
    EXPECT_EQ(lock_flag.load(), 0u);
}

TEST(CycleCount, LowBitsAsASignedNumber) {
    // The difference is cut to its low 32 bits and read as signed. 0x100000005 leaves 5,
    // 0xFFFFFFFF reads as -1, and 5 - 10 wraps in 64 bits but its low word 0xFFFFFFFB still reads
    // as -5.
    EXPECT_EQ(corvanta_cycles_for_log(100, 150), 50);
    EXPECT_EQ(corvanta_cycles_for_log(0, 0x1'0000'0005ull), 5);
    EXPECT_EQ(corvanta_cycles_for_log(0, 0xFFFF'FFFFull), -1);
    EXPECT_EQ(corvanta_cycles_for_log(0, 0x8000'0000ull), INT32_MIN);
    EXPECT_EQ(corvanta_cycles_for_log(10, 5), -5);
}

TEST(RectExchange, WordsPassUnchanged) {
    // Values with the top bit set show that the bits are carried over and not clamped: as a signed
    // x, 0xFFFFFFFE reads -2, while the unsigned height keeps 0xFFFFFFFF. Converting back must
    // give the same four words.
    const corvanta_dsp_rect_t r = rect(0xFFFFFFFEu, 0x80000000u, 7, 0xFFFFFFFFu);
    const tbxRect t = corvanta_to_tbx_rect(r);
    EXPECT_EQ(t.x, -2);
    EXPECT_EQ(t.y, INT32_MIN);
    EXPECT_EQ(t.width, 7u);
    EXPECT_EQ(t.height, 0xFFFFFFFFu);
    EXPECT_TRUE(same_rect(corvanta_to_dsp_rect(t), r));
}

}  // namespace
