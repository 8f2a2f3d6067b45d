// The blob queries and the blend stage end to end through the caller-side
// stub and the real server library: the blob queries' marks from a fresh
// persist buffer to a new analysis, then analysis, blob query, selection
// and the blend stage in both blend modes and both mask modes, with linear
// and TQCF frames; and the call-order answers as a caller sees them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "blob_test_masks.h"
#include "corvanta_stub.h"
#include "guarded_buffer.h"
#include "persist.h"
#include "stage_test_frames.h"
#include "stub_session.h"

namespace {

using corvanta_test::GuardedBuffer;
using stage_test::analysis_open_params;
using stage_test::blend_open_params;
using stage_test::fill_smooth_scene;
using stage_test::MaskBuffer;
using stage_test::rect;
using stage_test::same_rect;
using stage_test::shows_frame;
using stage_test::StageFrame;

// Drives the blob queries and the blend stage through the caller-side stub on one small scene, a
// square that stands at one position in the reference and further right in the analysed frames.
// The analysis writes a persist buffer, and that buffer carries the marks from call to call, so
// what a blob query, a selection or a segment-mask open answers depends on what ran on it before.
// The query helpers return the raw answer code, since a test may want a refusal as well as a
// success. Poisoned buffers and preset info fields show whether a call wrote anything.
constexpr unsigned kW = 256;
constexpr unsigned kH = 160;
// The square covers columns 64 to 95 in the reference and 112 to 143 in the analysed frames, with
// rows 64 to 95 in both, so the two positions lie 16 columns apart and do not overlap.
constexpr int kObjY = 64, kObjSide = 32, kObjX0 = 64, kObjX1 = 112;
// For 256 x 160 frames the values are 16, 16, 224 and 128: a margin of 16 on every side for the
// black bars, with both positions of the square inside.
const corvanta_dsp_rect_t kRegion = rect(16, 16, kW - 32, kH - 32);

// A test can stop at a failed ASSERT with a stage still open, so the teardown closes stages itself
// instead of relying on the test body.
class BlendThroughStub : public stage_test::StubSessionTest {
protected:
    void TearDown() override {
        corvanta_dsp_blend_close_info_t b;
        corvanta_dsp_analysis_close_info_t a;
        // Whatever is open goes; the other close answers 4 or 0.
        corvanta_dsp_BlendClose(h_, &b);
        corvanta_dsp_AnalysisClose(h_, &a);
        // The handle goes last because both closes above need it.
        close_handle();
    }

    // A full analysis of the reference and two frames with the square
    // moved, into `persist` (laid out by the library's size query).
    void analyse(std::unique_ptr<GuardedBuffer>* persist) {
        StageFrame ref(kW, kH, kW, kH), cur(kW, kH, kW, kH), out(kW, kH, kW, kH);
        fill_smooth_scene(ref, kObjX0, kObjY, kObjSide);
        fill_smooth_scene(cur, kObjX1, kObjY, kObjSide);
        const corvanta_dsp_analysis_open_params_t r = analysis_open_params(
            ref.params, out.params, CORVANTA_ALGO_FULL_ANALYSIS, kRegion, 0x1);
        unsigned int size = 0;
        ASSERT_EQ(corvanta_dsp_GetRequiredPersistSizeFromAnalysis(h_, &r, &size), CORVANTA_DSP_OK);
        // A buffer of the right size is kept with its contents, so a repeated analysis meets the
        // marks left by earlier calls. A null or differently sized one is replaced by a fresh,
        // poisoned buffer. ASSERT needs a void function, which is why the buffer comes back
        // through the pointer.
        if (!*persist || (*persist)->size() != size)
            *persist = std::make_unique<GuardedBuffer>(size);
        unsigned char* p = (*persist)->data();
        const int len = static_cast<int>(size);
        corvanta_dsp_framebuffer_t i = ref.framebuffer(), o = out.framebuffer();
        ASSERT_EQ(corvanta_dsp_AnalysisOpen(h_, &i, &r, nullptr, 0, p, len, &o), CORVANTA_DSP_OK);
        for (int k = 0; k < 2; ++k) {
            corvanta_dsp_analysis_process_params_t pp = {0};
            corvanta_dsp_analysis_process_info_t info;
            // The open was given the reference; from here on the input is the frame with the
            // square at column 112, the same one in both rounds.
            i = cur.framebuffer();
            ASSERT_EQ(corvanta_dsp_AnalysisProcess(h_, &i, &pp, nullptr, 0, p, len, &info, &o),
                      CORVANTA_DSP_OK);
            // A fallback is reported in the info record and not by the return code, so both have
            // to be checked.
            ASSERT_EQ(info.fallback.error, 0);
        }
        corvanta_dsp_analysis_close_info_t closed;
        ASSERT_EQ(corvanta_dsp_AnalysisClose(h_, &closed), CORVANTA_DSP_OK);
    }

    // Mask and output each go with their own params, so their strides may differ. The answer is
    // returned unchecked because some callers expect a refusal.
    int seg_blobs(MaskBuffer& mask, MaskBuffer& blobs, GuardedBuffer& persist) {
        corvanta_dsp_framebuffer_t m = mask.framebuffer(), b = blobs.framebuffer();
        return corvanta_dsp_GetSegBlobs(h_, &m, &mask.params, &blobs.params, persist.data(),
                                        static_cast<int>(persist.size()), &b);
    }

    // An empty list goes out as null with length 0, because data() of an empty vector may or may
    // not be null.
    int selected(MaskBuffer& blobs, MaskBuffer& out, const std::vector<corvanta_dsp_rect_t>& rois,
                 GuardedBuffer& persist) {
        corvanta_dsp_framebuffer_t b = blobs.framebuffer(), o = out.framebuffer();
        return corvanta_dsp_GetSelectedSegBlobs(
            h_, &b, &blobs.params, &out.params, rois.empty() ? nullptr : rois.data(),
            static_cast<int>(rois.size()), persist.data(), static_cast<int>(persist.size()), &o);
    }

    // Marks columns 120 to 135 and rows 72 to 87, a patch of 256 pixels that lies 8 pixels inside
    // the moved square. The clear has to come first: a new MaskBuffer is poisoned, and its poison
    // would count as mask values.
    static void fill_seg_mask(MaskBuffer& m) {
        m.clear();
        m.fill_rect(kObjX1 + 8, kObjY + 8, 16, 16, 255);
    }
};

// The marks: a fresh buffer answers 4 to both queries; after an analysis
// the blob query works and the selection still answers 4; after a blob
// query both work; a new analysis takes the blob mark away again.
TEST_F(BlendThroughStub, BlobQueryStateMachine) {
    StageFrame probe(kW, kH, kW, kH);
    auto persist = std::make_unique<GuardedBuffer>(get_sizeof_persist(probe.params));
    // The new buffer is poisoned, and poison could read as marks already set; zeroes make it a
    // buffer that no call has marked.
    std::memset(persist->data(), 0, persist->size());
    MaskBuffer mask(kW, kH, kW), blobs(kW, kH, kW), out(kW, kH, kW);
    fill_seg_mask(mask);
    const std::vector<corvanta_dsp_rect_t> rois = {rect(kObjX1, kObjY, kObjSide, kObjSide)};

    EXPECT_EQ(seg_blobs(mask, blobs, *persist), CORVANTA_DSP_ERR_INVALID_CALL_ORDER) << "fresh";
    EXPECT_EQ(selected(blobs, out, rois, *persist), CORVANTA_DSP_ERR_INVALID_CALL_ORDER) << "fresh";
    EXPECT_TRUE(blobs.untouched());
    EXPECT_TRUE(out.untouched());

    // The second round meets a buffer that still holds the blob mark of the first, since analyse
    // keeps a buffer whose size has not changed. Without that the check for a cleared mark would
    // prove nothing.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "after an analysis" : "after a new analysis");
        analyse(&persist);
        EXPECT_FALSE(called_get_seg_blobs(persist->data()));
        // The first round ends with selections that wrote to out, so it must be poisoned again
        // before untouched() can speak for this call.
        out.buf->poison();
        EXPECT_EQ(selected(blobs, out, rois, *persist), CORVANTA_DSP_ERR_INVALID_CALL_ORDER);
        EXPECT_TRUE(out.untouched());

        // Another stride proceeds; a width off by one is refused.
        MaskBuffer narrow(kW - 1, kH, kW), strided(kW, kH, kW + 128);
        // The strided mask holds the same patch as mask, with 128 bytes of poisoned padding after
        // each row. The narrow one can stay poisoned, as its 255 columns are refused against 256.
        fill_seg_mask(strided);
        EXPECT_EQ(seg_blobs(narrow, blobs, *persist), CORVANTA_DSP_ERR_FRAME_MISMATCH);
        ASSERT_EQ(seg_blobs(strided, blobs, *persist), CORVANTA_DSP_OK);
        const std::vector<uint8_t> first = blobs.pixels();
        ASSERT_EQ(seg_blobs(mask, blobs, *persist), CORVANTA_DSP_OK);
        // pixels() drops the padding, so equal vectors show that an input stride of 384 or 256
        // makes no difference to the blobs.
        EXPECT_EQ(blobs.pixels(), first);
        EXPECT_GE(blobs.count(255), 16u * 16u);
        EXPECT_TRUE(called_get_seg_blobs(persist->data()));

        ASSERT_EQ(selected(blobs, out, rois, *persist), CORVANTA_DSP_OK);
        EXPECT_GT(out.count(255), 0u);
        // A selection leaves the blob mark in place, so it can be repeated. Here out still holds
        // the last result, which the call has to overwrite with zeroes although it gets no
        // rectangle.
        ASSERT_EQ(selected(blobs, out, {}, *persist), CORVANTA_DSP_OK) << "asked again";
        EXPECT_EQ(out.count(255), 0u) << "no rectangle selects nothing";
    }
}

// One run of the blend test; the formats are the codes given to StageFrame, with 0 for linear and
// 3 for TQCF frames.
struct BlendCase {
    int blend_mode;
    int mask_mode;
    unsigned in_format, out_format;
};

// Analysis, blob query, selection, then the blend stage over frames equal
// to the reference: every blend returns them exactly inside the display
// region, with black bars outside it.
TEST_F(BlendThroughStub, AnalysisBlobsSelectionAndBlend) {
    std::unique_ptr<GuardedBuffer> persist;
    analyse(&persist);
    MaskBuffer mask(kW, kH, kW), blobs(kW, kH, kW), sel(kW, kH, kW);
    fill_seg_mask(mask);
    ASSERT_EQ(seg_blobs(mask, blobs, *persist), CORVANTA_DSP_OK);
    // The rectangle reaches 8 pixels past the moved square on each side, so the whole marked patch
    // lies within it.
    ASSERT_EQ(selected(blobs, sel, {rect(kObjX1 - 8, kObjY - 8, 48, 48)}, *persist),
              CORVANTA_DSP_OK);
    // With nothing selected, the segment-mask cases below would run on an empty mask and show
    // little.
    ASSERT_GT(sel.count(255), 0u);
    // A segment-mask blend is expected to show the region that the analysis stored in the persist
    // buffer, so it is read here for comparison.
    const corvanta_dsp_rect_t recorded = get_persist_active_region(persist->data());

    // The four rows pair each blend mode with each mask mode, and also each input format with each
    // output format, without running all sixteen combinations.
    const BlendCase cases[] = {
        {CORVANTA_ALGO_MOVE, CORVANTA_ALGO_SEGMENT_MASK, 0, 0},
        {CORVANTA_ALGO_FREEZE, CORVANTA_ALGO_SEGMENT_MASK, 3, 3},
        {CORVANTA_ALGO_MOVE, CORVANTA_ALGO_CONTINUOUS_MASKS, 3, 0},
        {CORVANTA_ALGO_FREEZE, CORVANTA_ALGO_CONTINUOUS_MASKS, 0, 3},
    };
    for (const BlendCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "blend " << c.blend_mode << " mask " << c.mask_mode
                                          << " formats " << c.in_format << "->" << c.out_format);
        const bool segment = c.mask_mode == CORVANTA_ALGO_SEGMENT_MASK;
        StageFrame ref(kW, kH, kW, kH, c.in_format), out(kW, kH, kW, kH, c.out_format);
        fill_smooth_scene(ref, kObjX0, kObjY, kObjSide);
        corvanta_dsp_blend_open_params_t r =
            blend_open_params(ref.params, out.params, c.blend_mode, c.mask_mode);
        std::vector<corvanta_dsp_rect_t> boxes = {rect(kObjX1 - 8, kObjY - 8, 48, 48)};
        r.roi_boxes = boxes.data();
        r.roi_boxesLen = 1;
        // A segment blend gets its mask once, at the open, and its display region stays zero in
        // the params. A continuous blend gets the region here and a mask with each frame.
        if (segment) {
            r.seg_mask = sel.buf->data();
            r.seg_maskLen = static_cast<int>(sel.buf->size());
            r.seg_mask_params = sel.params;
        } else {
            r.initial_display_region = kRegion;
        }
        unsigned int scratch_size = 0, persist_size = 0;
        ASSERT_EQ(corvanta_dsp_GetRequiredBlendScratchSize(h_, &r, &scratch_size), CORVANTA_DSP_OK);
        ASSERT_EQ(corvanta_dsp_GetRequiredPersistSizeFromBlend(h_, &r, &persist_size),
                  CORVANTA_DSP_OK);
        EXPECT_EQ(persist_size, segment ? persist->size() : 0u);
        std::unique_ptr<GuardedBuffer> scratch;
        // Two linear frames need no scratch, so that case passes null with length 0. A TQCF frame
        // of 256 x 160 takes 256 x 240 = 61440 bytes, already a multiple of 4096, and the 3 to 3
        // case takes twice that.
        if (scratch_size > 0) scratch = std::make_unique<GuardedBuffer>(scratch_size);
        unsigned char* s = scratch ? scratch->data() : nullptr;
        const int slen = static_cast<int>(scratch_size);
        unsigned char* p = segment ? persist->data() : nullptr;
        const int plen = segment ? static_cast<int>(persist->size()) : 0;

        corvanta_dsp_framebuffer_t i = ref.framebuffer(), o = out.framebuffer();
        ASSERT_EQ(corvanta_dsp_BlendOpen(h_, &i, &r, s, slen, p, plen, &o), CORVANTA_DSP_OK);
        const corvanta_dsp_rect_t region = segment ? recorded : kRegion;
        ASSERT_TRUE(out.load());
        EXPECT_TRUE(shows_frame(out, ref, region, true));
        corvanta_dsp_display_region_info_t rq;
        ASSERT_EQ(corvanta_dsp_GetDisplayRegion(h_, &rq), CORVANTA_DSP_OK);
        EXPECT_TRUE(same_rect(rq.display_region, region));

        // The mask covers the moved position although ref shows the square at the first one. As
        // the input equals the reference, the picture must come out unchanged wherever the mask
        // lies.
        MaskBuffer frame_mask(kW, kH, kW);
        frame_mask.clear();
        frame_mask.fill_rect(kObjX1, kObjY, kObjSide, kObjSide, 255);
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            corvanta_dsp_blend_process_params_t pp;
            // For a segment blend the external mask stays null with length 0.
            std::memset(&pp, 0, sizeof(pp));
            if (!segment) {
                pp.ext_mask = frame_mask.buf->data();
                pp.ext_maskLen = static_cast<int>(frame_mask.buf->size());
                pp.ext_mask_params = frame_mask.params;
            }
            // The preset value makes a reserved field of 0 proof that the call filled the record.
            corvanta_dsp_blend_process_info_t info = {0x5A5A5A5Au};
            // Each call must give the same picture, so without fresh poison a call that wrote
            // nothing would pass on the output of the one before.
            out.buf->poison();
            // The persist buffer is handed over at the open alone; process calls get null with
            // length 0 in both mask modes.
            ASSERT_EQ(corvanta_dsp_BlendProcess(h_, &i, &pp, s, slen, nullptr, 0, &info, &o),
                      CORVANTA_DSP_OK);
            EXPECT_EQ(info.reserved, 0u);
            ASSERT_TRUE(out.load());
            EXPECT_TRUE(shows_frame(out, ref, region, true));
        }
        corvanta_dsp_blend_close_info_t closed = {0x5A5A5A5Au};
        ASSERT_EQ(corvanta_dsp_BlendClose(h_, &closed), CORVANTA_DSP_OK);
        EXPECT_EQ(closed.reserved, 0u);
        EXPECT_EQ(corvanta_dsp_GetDisplayRegion(h_, &rq), CORVANTA_DSP_ERR_INVALID_CALL_ORDER);
    }
}

// The call-order answers and the size checks of a segment-mask open.
TEST_F(BlendThroughStub, CallOrderAndFrameChecks) {
    std::unique_ptr<GuardedBuffer> persist;
    analyse(&persist);
    StageFrame in(kW, kH, kW, kH), out(kW, kH, kW, kH);
    fill_smooth_scene(in);
    corvanta_dsp_framebuffer_t i = in.framebuffer(), o = out.framebuffer();
    MaskBuffer mask(kW, kH, kW);
    mask.clear();
    // The mask and its length are valid for a 256 x 160 frame, so the call order is what gets the
    // first process call refused.
    corvanta_dsp_blend_process_params_t pp = {mask.buf->data(),
                                              static_cast<int>(mask.buf->size()), mask.params};
    corvanta_dsp_blend_process_info_t info = {0x5A5A5A5Au};
    corvanta_dsp_blend_close_info_t closed = {0x5A5A5A5Au};

    // Nothing open.
    EXPECT_EQ(corvanta_dsp_BlendProcess(h_, &i, &pp, nullptr, 0, nullptr, 0, &info, &o),
              CORVANTA_DSP_ERR_INVALID_CALL_ORDER);
    EXPECT_TRUE(out.untouched());
    // Closing with no stage open counts as success and still fills the record.
    EXPECT_EQ(corvanta_dsp_BlendClose(h_, &closed), CORVANTA_DSP_OK);
    EXPECT_EQ(closed.reserved, 0u);

    // A segment-mask open on frames 8 rows taller than the analysis's,
    // or with a mask one column wider, is refused with 3; without a
    // persist buffer with 1; a continuous-mask open needs none.
    StageFrame tall(kW, kH + 8, kW, kH + 8), tall_out(kW, kH + 8, kW, kH + 8);
    fill_smooth_scene(tall);
    MaskBuffer seg(kW, kH, kW), wide(kW + 1, kH, kW + 1);
    seg.clear();
    wide.clear();
    // Opens a segment-mask blend and returns the raw answer, so that each refusal below can depart
    // from the matching set of in, out, seg and persist in one respect.
    auto segment_open = [&](StageFrame& f, StageFrame& fo, MaskBuffer& m, unsigned char* p,
                            int plen) {
        corvanta_dsp_blend_open_params_t r = blend_open_params(
            f.params, fo.params, CORVANTA_ALGO_FREEZE, CORVANTA_ALGO_SEGMENT_MASK);
        r.seg_mask = m.buf->data();
        r.seg_maskLen = static_cast<int>(m.buf->size());
        r.seg_mask_params = m.params;
        corvanta_dsp_framebuffer_t fi = f.framebuffer(), fb = fo.framebuffer();
        return corvanta_dsp_BlendOpen(h_, &fi, &r, nullptr, 0, p, plen, &fb);
    };
    const int plen = static_cast<int>(persist->size());
    EXPECT_EQ(segment_open(tall, tall_out, seg, persist->data(), plen),
              CORVANTA_DSP_ERR_FRAME_MISMATCH);
    EXPECT_EQ(segment_open(in, out, wide, persist->data(), plen), CORVANTA_DSP_ERR_FRAME_MISMATCH);
    EXPECT_EQ(segment_open(in, out, seg, nullptr, 0), CORVANTA_DSP_ERR);
    EXPECT_TRUE(out.untouched());
    EXPECT_TRUE(tall_out.untouched());
    corvanta_dsp_display_region_info_t rq;
    // A refused open must not leave a stage behind, and this query answers OK when one is open.
    EXPECT_EQ(corvanta_dsp_GetDisplayRegion(h_, &rq), CORVANTA_DSP_ERR_INVALID_CALL_ORDER);

    corvanta_dsp_blend_open_params_t cont = blend_open_params(
        tall.params, tall_out.params, CORVANTA_ALGO_MOVE, CORVANTA_ALGO_CONTINUOUS_MASKS);
    corvanta_dsp_framebuffer_t ti = tall.framebuffer(), to = tall_out.framebuffer();
    ASSERT_EQ(corvanta_dsp_BlendOpen(h_, &ti, &cont, nullptr, 0, nullptr, 0, &to), CORVANTA_DSP_OK);
    // The mask must be the frame's size; this one is the analysis's.
    EXPECT_EQ(corvanta_dsp_BlendProcess(h_, &ti, &pp, nullptr, 0, nullptr, 0, &info, &to),
              CORVANTA_DSP_ERR_FRAME_MISMATCH);
    // The value is still the one set at the declaration, so neither of the two refused process
    // calls wrote to info.
    EXPECT_EQ(info.reserved, 0x5A5A5A5Au);
    corvanta_dsp_analysis_close_info_t aclosed;
    EXPECT_EQ(corvanta_dsp_AnalysisClose(h_, &aclosed), CORVANTA_DSP_ERR_INVALID_CALL_ORDER);
    EXPECT_EQ(corvanta_dsp_BlendClose(h_, &closed), CORVANTA_DSP_OK);

    // An analysis stage open: a blend close is refused and leaves it open.
    const corvanta_dsp_analysis_open_params_t a =
        analysis_open_params(in.params, out.params, CORVANTA_ALGO_STABILIZE_ONLY);
    ASSERT_EQ(corvanta_dsp_AnalysisOpen(h_, &i, &a, nullptr, 0, nullptr, 0, &o), CORVANTA_DSP_OK);
    EXPECT_EQ(corvanta_dsp_BlendClose(h_, &closed), CORVANTA_DSP_ERR_INVALID_CALL_ORDER);
    EXPECT_EQ(corvanta_dsp_BlendProcess(h_, &i, &pp, nullptr, 0, nullptr, 0, &info, &o),
              CORVANTA_DSP_ERR_INVALID_CALL_ORDER);
    // With no stage open this query gave the call-order error above, so OK here shows that the
    // refused close and process call left the analysis running.
    EXPECT_EQ(corvanta_dsp_GetDisplayRegion(h_, &rq), CORVANTA_DSP_OK);
    EXPECT_EQ(corvanta_dsp_AnalysisClose(h_, &aclosed), CORVANTA_DSP_OK);
}

}  // namespace
