// The analysis stage end to end through the caller-side stub and the real
// server library: size queries, open, several process calls, the
// display-region query and close, in both modes, with linear and TQCF
// frames; and the out-of-order table as a caller sees it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "corvanta_stub.h"
#include "guarded_buffer.h"
#include "persist.h"
#include "stage_test_frames.h"
#include "stub_session.h"

namespace {

using corvanta_test::GuardedBuffer;
using stage_test::analysis_open_params;
using stage_test::rect;
using stage_test::same_rect;
using stage_test::shows_frame;
using stage_test::StageFrame;

constexpr unsigned kW = 256;
constexpr unsigned kH = 160;

// Each test gets its handle h_ from the base fixture and drives the stage through that handle. The
// helpers return the library's result without checking it, so the same helper serves accepted and
// refused calls.
class ThroughStub : public stage_test::StubSessionTest {
protected:
    void TearDown() override {
        // The stage has to be closed while h_ is still valid, hence before close_handle().
        // Expecting OK holds even for a test that closed its own stage, because a close with
        // nothing open also answers OK.
        corvanta_dsp_analysis_close_info_t info;
        EXPECT_EQ(corvanta_dsp_AnalysisClose(h_, &info), CORVANTA_DSP_OK);
        close_handle();
    }

    // Caller-side buffers of one stage, sized by the library's queries.
    struct Buffers {
        // An absent buffer is passed on as a null pointer with length 0. That is how the library
        // expects to see a buffer whose size query answered 0.
        std::unique_ptr<GuardedBuffer> scratch, persist;
        unsigned char* scratch_data() { return scratch ? scratch->data() : nullptr; }
        int scratch_len() { return scratch ? static_cast<int>(scratch->size()) : 0; }
        unsigned char* persist_data() { return persist ? persist->data() : nullptr; }
        int persist_len() { return persist ? static_cast<int>(persist->size()) : 0; }
    };

    // Both sizes start at 0xDEAD, so a query that answers OK without writing its result shows up:
    // 57005 bytes would be allocated for a buffer that should be absent, and the null checks in
    // the table test would fail.
    Buffers buffers_for(const corvanta_dsp_analysis_open_params_t& rec) {
        Buffers b;
        unsigned int scratch = 0xDEAD, persist = 0xDEAD;
        EXPECT_EQ(corvanta_dsp_GetRequiredAnalysisScratchSize(h_, &rec, &scratch), CORVANTA_DSP_OK);
        EXPECT_EQ(corvanta_dsp_GetRequiredPersistSizeFromAnalysis(h_, &rec, &persist),
                  CORVANTA_DSP_OK);
        if (scratch > 0) b.scratch = std::make_unique<GuardedBuffer>(scratch);
        if (persist > 0) b.persist = std::make_unique<GuardedBuffer>(persist);
        return b;
    }

    int open(StageFrame& in, StageFrame& out, const corvanta_dsp_analysis_open_params_t& rec,
             Buffers& b) {
        corvanta_dsp_framebuffer_t i = in.framebuffer(), o = out.framebuffer();
        return corvanta_dsp_AnalysisOpen(h_, &i, &rec, b.scratch_data(), b.scratch_len(),
                                         b.persist_data(), b.persist_len(), &o);
    }

    // The info record is handed through unprepared. Callers that check its fields fill it with a
    // pattern first, so that a zero they find afterwards was written by the library.
    int process(StageFrame& in, StageFrame& out, Buffers& b,
                corvanta_dsp_analysis_process_info_t* info) {
        corvanta_dsp_analysis_process_params_t p = {0};
        corvanta_dsp_framebuffer_t i = in.framebuffer(), o = out.framebuffer();
        return corvanta_dsp_AnalysisProcess(h_, &i, &p, b.scratch_data(), b.scratch_len(),
                                            b.persist_data(), b.persist_len(), info, &o);
    }

    // The rectangle is copied out whatever the result, so *r means something only when OK is
    // returned; after a refusal it may hold nothing but the 0x5A fill.
    int region(corvanta_dsp_rect_t* r) {
        corvanta_dsp_display_region_info_t info;
        std::memset(&info, 0x5A, sizeof(info));
        const int result = corvanta_dsp_GetDisplayRegion(h_, &info);
        *r = info.display_region;
        return result;
    }
};

// One run of the whole life cycle. Format 0 is a linear frame and 3 a TQCF one; the mode decides
// whether a persist buffer is needed, the formats whether scratch is.
struct EndToEndCase {
    int mode;
    unsigned in_format;
    unsigned out_format;
    bool whole_frame;  // initial region {0, 0, 0, 0}
};

// All cases run on the same handle, so each round after the first also shows that a closed stage
// leaves the handle ready for another open with a different mode and different formats.
TEST_F(ThroughStub, OpenProcessQueryCloseTable) {
    const EndToEndCase cases[] = {
        {CORVANTA_ALGO_STABILIZE_ONLY, 0, 0, false}, {CORVANTA_ALGO_FULL_ANALYSIS, 0, 0, false},
        {CORVANTA_ALGO_STABILIZE_ONLY, 3, 3, true},  {CORVANTA_ALGO_FULL_ANALYSIS, 3, 3, false},
        {CORVANTA_ALGO_STABILIZE_ONLY, 3, 0, false}, {CORVANTA_ALGO_FULL_ANALYSIS, 0, 3, true},
    };
    const corvanta_dsp_rect_t initial = rect(16, 8, 160, 112);  // aligned already
    for (const EndToEndCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " formats " << c.in_format
                                          << "->" << c.out_format);
        // Input and output differ in their last dimension, 168 against 160, so code that used one
        // frame's layout for both would read or write the wrong rows.
        StageFrame in(kW, kH, 256, kH + 8, c.in_format), out(kW, kH, 256, kH, c.out_format);
        in.fill_scene(0, 0);
        // The all-zero rectangle asks for the whole frame: the region read back after the open
        // must then be {0, 0, 256, 160}, while an explicit aligned rectangle must come back
        // unchanged.
        const corvanta_dsp_analysis_open_params_t rec = analysis_open_params(
            in.params, out.params, c.mode, c.whole_frame ? rect(0, 0, 0, 0) : initial);
        Buffers b = buffers_for(rec);
        // Linear to linear in stabilise-only mode needs neither buffer; full analysis adds
        // persist, and format 3 on either side adds scratch. The later persist checks hang on
        // b.persist, so this line also proves that they run in full mode.
        EXPECT_EQ(b.persist != nullptr, c.mode == CORVANTA_ALGO_FULL_ANALYSIS);
        EXPECT_EQ(b.scratch != nullptr, c.in_format == 3 || c.out_format == 3);

        ASSERT_EQ(open(in, out, rec, b), CORVANTA_DSP_OK);
        corvanta_dsp_rect_t r0;
        ASSERT_EQ(region(&r0), CORVANTA_DSP_OK);
        EXPECT_TRUE(same_rect(r0, c.whole_frame ? rect(0, 0, kW, kH) : initial));
        ASSERT_TRUE(out.load());
        EXPECT_TRUE(shows_frame(out, in, r0, true));
        // The open alone has to set the analysis mark and record the region in the persist buffer,
        // before any frame is processed.
        if (b.persist) {
            EXPECT_TRUE(called_analysis(b.persist_data()));
            EXPECT_TRUE(same_rect(get_persist_active_region(b.persist_data()), r0));
        }

        corvanta_dsp_rect_t last = r0;
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            // Every round uses a new input buffer with the same scene, so nothing moves and the
            // library cannot lean on the frame passed to the open.
            StageFrame next(kW, kH, 256, kH + 8, c.in_format);
            next.fill_scene(0, 0);
            // The scene never changes, so output left over from the previous call would pass the
            // comparison below. Poisoning first makes sure that this call wrote it.
            out.buf->poison();
            corvanta_dsp_analysis_process_info_t info;
            std::memset(&info, 0x5A, sizeof(info));
            ASSERT_EQ(process(next, out, b, &info), CORVANTA_DSP_OK);
            EXPECT_EQ(info.fallback.error, 0);
            EXPECT_EQ(info.fallback.no_motion_vectors, 0);
            ASSERT_TRUE(out.load());
            EXPECT_TRUE(shows_frame(out, next, info.active_display_region,
                                    c.mode == CORVANTA_ALGO_STABILIZE_ONLY));
            if (b.persist) {
                // The region kept in the persist buffer must follow the one reported for each
                // frame, since a later stage reads it from there.
                EXPECT_TRUE(same_rect(get_persist_active_region(b.persist_data()),
                                      info.active_display_region));
            }
            last = info.active_display_region;
        }
        // Three sources must agree on the region of the last processed frame: the query, the close
        // record and the info of the last process call. After the close the query is refused.
        corvanta_dsp_rect_t rq;
        ASSERT_EQ(region(&rq), CORVANTA_DSP_OK);
        EXPECT_TRUE(same_rect(rq, last));
        corvanta_dsp_analysis_close_info_t closed;
        std::memset(&closed, 0x5A, sizeof(closed));
        ASSERT_EQ(corvanta_dsp_AnalysisClose(h_, &closed), CORVANTA_DSP_OK);
        EXPECT_TRUE(same_rect(closed.final_display_region, last));
        EXPECT_EQ(region(&rq), CORVANTA_DSP_ERR_INVALID_CALL_ORDER);
    }
}

TEST_F(ThroughStub, OutOfOrderTable) {
    StageFrame in(kW, kH, 256, kH), out(kW, kH, 256, kH);
    in.fill_scene(0, 0);
    const corvanta_dsp_analysis_open_params_t stab =
        analysis_open_params(in.params, out.params, CORVANTA_ALGO_STABILIZE_ONLY);
    // Linear frames in stabilise-only mode need neither scratch nor persist, so null buffers are
    // valid here and cannot be the cause of a refusal.
    Buffers none;

    // Nothing open.
    corvanta_dsp_analysis_process_info_t info;
    std::memset(&info, 0x5A, sizeof(info));
    EXPECT_EQ(process(in, out, none, &info), CORVANTA_DSP_ERR_INVALID_CALL_ORDER);
    EXPECT_TRUE(out.untouched());
    corvanta_dsp_rect_t r;
    EXPECT_EQ(region(&r), CORVANTA_DSP_ERR_INVALID_CALL_ORDER);
    corvanta_dsp_analysis_close_info_t closed;
    std::memset(&closed, 0x5A, sizeof(closed));
    // Closing with nothing open is not an error; it reports an all-zero region.
    EXPECT_EQ(corvanta_dsp_AnalysisClose(h_, &closed), CORVANTA_DSP_OK);
    EXPECT_TRUE(same_rect(closed.final_display_region, rect(0, 0, 0, 0)));

    // Refused opens leave nothing open.
    {
        // The bad mode is tried without and with a persist buffer, so that neither answer can come
        // from a rule about buffers. 257 is 0x101, so a check that looked at only the low byte
        // would take it for mode 1.
        corvanta_dsp_analysis_open_params_t bad = stab;
        bad.analysis_mode = 257;  // low byte 1
        GuardedBuffer persist(get_sizeof_persist(in.params));
        Buffers b;
        EXPECT_EQ(open(in, out, bad, b), CORVANTA_DSP_ERR);
        corvanta_dsp_framebuffer_t i = in.framebuffer(), o = out.framebuffer();
        EXPECT_EQ(corvanta_dsp_AnalysisOpen(h_, &i, &bad, nullptr, 0, persist.data(),
                                            static_cast<int>(persist.size()), &o),
                  CORVANTA_DSP_ERR);
        EXPECT_TRUE(persist.poisoned(0, persist.size()));
        // Stabilise-only with a persist buffer; full analysis without one.
        EXPECT_EQ(corvanta_dsp_AnalysisOpen(h_, &i, &stab, nullptr, 0, persist.data(),
                                            static_cast<int>(persist.size()), &o),
                  CORVANTA_DSP_ERR);
        corvanta_dsp_analysis_open_params_t full = stab;
        full.analysis_mode = CORVANTA_ALGO_FULL_ANALYSIS;
        EXPECT_EQ(corvanta_dsp_AnalysisOpen(h_, &i, &full, nullptr, 0, nullptr, 0, &o),
                  CORVANTA_DSP_ERR);
        // One byte less than the required size is enough for a refusal.
        EXPECT_EQ(corvanta_dsp_AnalysisOpen(h_, &i, &full, nullptr, 0, persist.data(),
                                            static_cast<int>(persist.size()) - 1, &o),
                  CORVANTA_DSP_ERR);
        EXPECT_TRUE(out.untouched());
        // The region query answers only while a stage is open, so its refusal proves that none of
        // the failed opens left one behind.
        EXPECT_EQ(region(&r), CORVANTA_DSP_ERR_INVALID_CALL_ORDER);
    }

    // Two opens in a row: the second replaces the first.
    ASSERT_EQ(open(in, out, stab, none), CORVANTA_DSP_OK);
    ASSERT_EQ(open(in, out, stab, none), CORVANTA_DSP_OK);
    EXPECT_EQ(process(in, out, none, &info), CORVANTA_DSP_OK);
    // One close is enough for both opens, as the second open already closed the first stage.
    EXPECT_EQ(corvanta_dsp_AnalysisClose(h_, &closed), CORVANTA_DSP_OK);

    // An open whose copy-in fails (a compressed input that does not
    // decode): no frames until the stage is closed.
    StageFrame bad_in(kW, kH, 0, 0, CORVANTA_DSP_NV12_TQCF);
    bad_in.fill_scene(0, 0);
    bad_in.buf->data()[70] ^= 0xFF;  // inside the tile table, under the checksum
    const corvanta_dsp_analysis_open_params_t tq =
        analysis_open_params(bad_in.params, out.params, CORVANTA_ALGO_STABILIZE_ONLY);
    // The size queries go by the parameters alone, so they succeed although the frame's data is
    // damaged; the damage is noticed only when the open copies the frame in.
    Buffers b = buffers_for(tq);
    out.buf->poison();
    EXPECT_EQ(open(bad_in, out, tq, b), CORVANTA_DSP_ERR_TQCFDMA);
    EXPECT_TRUE(out.untouched());
    EXPECT_EQ(region(&r), CORVANTA_DSP_OK);  // open, without a ready driver state
    std::memset(&info, 0x5A, sizeof(info));
    // The frame passed here is an intact one, so the refusal comes from the state of the stage and
    // not from the input.
    EXPECT_EQ(process(in, out, b, &info), CORVANTA_DSP_ERR_INVALID_CALL_ORDER);
    EXPECT_TRUE(out.untouched());
    EXPECT_EQ(corvanta_dsp_AnalysisClose(h_, &closed), CORVANTA_DSP_OK);
    EXPECT_EQ(region(&r), CORVANTA_DSP_ERR_INVALID_CALL_ORDER);
}

TEST_F(ThroughStub, PersistSizesOfBothStagesAgree) {
    const corvanta_dsp_frame_params_t f = stage_test::frame_params(0, 1920, 1080, 1920, 1088);
    const corvanta_dsp_analysis_open_params_t a =
        analysis_open_params(f, f, CORVANTA_ALGO_FULL_ANALYSIS);
    corvanta_dsp_blend_open_params_t bl;
    std::memset(&bl, 0, sizeof(bl));
    bl.frame_params_in = f;
    bl.frame_params_out = f;
    bl.mask_mode = CORVANTA_ALGO_SEGMENT_MASK;
    // The two sizes start out different, so queries that wrote nothing could not be taken for
    // agreeing.
    unsigned int sa = 0, sb = 1;
    EXPECT_EQ(corvanta_dsp_GetRequiredPersistSizeFromAnalysis(h_, &a, &sa), CORVANTA_DSP_OK);
    EXPECT_EQ(corvanta_dsp_GetRequiredPersistSizeFromBlend(h_, &bl, &sb), CORVANTA_DSP_OK);
    EXPECT_EQ(sa, sb);
    EXPECT_EQ(sa, get_sizeof_persist(f));
    // Continuous masks need nothing from an analysis, so the size drops to 0. sb still holds the
    // segment-mode size at this point, which shows that the query writes the 0.
    bl.mask_mode = CORVANTA_ALGO_CONTINUOUS_MASKS;
    EXPECT_EQ(corvanta_dsp_GetRequiredPersistSizeFromBlend(h_, &bl, &sb), CORVANTA_DSP_OK);
    EXPECT_EQ(sb, 0u);
}

}  // namespace
