// The blob queries and the blend stage, linked statically with the driver
// so that the host layer's knobs and the stage's test seams reach them:
// blobs against the labelling of the recorded planes, the mismatch and
// forged-persist tables, rectangles in the caller's order, the blend
// open's refusals, both blend modes and both mask modes with the final
// masks the driver builds, the continuous-mask refusals, the call-order
// table, the busy flag and a refused vector unit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "ConnCompSeg.h"
#include "blob_test_masks.h"
#include "corvanta_busy.h"
#include "corvanta_stage.h"
#include "corvanta_top.h"
#include "corvanta_top_masks.h"
#include "guarded_buffer.h"
#include "kelm_knobs.h"
#include "laplacian_blend/pyramid_blend.h"
#include "log_capture.h"
#include "persist.h"
#include "ref_frame_params.h"
#include "stage_test_frames.h"
#include "tqcf_test.h"
#include "vek_knobs.h"

namespace {

using corvanta_test::GuardedBuffer;
using corvanta_test::LogCapture;
using corvanta_test::PowerLog;
using corvanta_test::ScopedYpxRefusal;
using corvanta_test::ScopedYpxUnits;
using stage_test::analysis_open_params;
using stage_test::blend_open_params;
using stage_test::fill_smooth_scene;
using stage_test::frame_params;
using stage_test::MaskBuffer;
using stage_test::Persist;
using stage_test::rect;
using stage_test::same_rect;
using stage_test::shows_frame;
using stage_test::StageFrame;

// Both dimensions are multiples of 8, as the blend open demands. A mask of stride 320 is cloned by
// the stage, because 320 is 2 x 128 + 64.
constexpr unsigned kW = 320;
constexpr unsigned kH = 192;
// 384 is 3 x 128, so masks with this stride are borrowed in place instead of cloned. Tests pick kW
// or kStride to choose between the two paths.
constexpr unsigned kStride = 384;
// kMove and kFreeze also index a two-element array in the mode-pair test, so their values have to
// stay 0 and 1.
constexpr int kMove = CORVANTA_ALGO_MOVE;
constexpr int kFreeze = CORVANTA_ALGO_FREEZE;
constexpr int kSegment = CORVANTA_ALGO_SEGMENT_MASK;
constexpr int kContinuous = CORVANTA_ALGO_CONTINUOUS_MASKS;

// The display region of the analysis and of the continuous-mask blends:
// a margin of 16 keeps the frame's first rows and columns in the bars.
const corvanta_dsp_rect_t kRegion = rect(16, 16, kW - 32, kH - 32);

// The moving object: a bright square of side 32, at x 120 in the
// reference and at x 150 in the later frames.
constexpr int kObjY = 80, kObjSide = 32, kObjX0 = 100, kObjX1 = 150;

// Null while the driver has no state, so tests can see that a close really released it. It looks
// the state up without creating one.
const refFrameParams* state() { return refFrameParamsFactory::existing(); }
// Answers -1 without a state, which no real frame count can be mistaken for.
int frames_seen() { return state() != nullptr ? state()->frame_count : -1; }

// Copies row by row and leaves the padding out, because the plane's rows may lie further apart
// than its width. The result is packed like MaskBuffer::pixels(), so the two can be compared
// directly.
std::vector<uint8_t> plane_bytes(const ArrayWrapper<unsigned char>& p) {
    std::vector<uint8_t> v(static_cast<size_t>(p.rows()) * p.cols());
    for (int y = 0; y < p.rows(); ++y) std::memcpy(&v[static_cast<size_t>(y) * p.cols()], p.array(y), p.cols());
    return v;
}

// Calls the stage functions directly, without a handle. The open stage, the busy flag and the test
// hooks are process-wide, so SetUp and TearDown bring them back to a known state, and the call
// helpers check after every call that the busy flag was released.
class BlendStage : public ::testing::Test {
protected:
    void SetUp() override {
        // A test that stopped at a fatal assertion may have left its stage open. It is closed
        // before the counters are reset, so that its release does not count against the new test.
        corvanta_stage_close_open_stage();
        tqcf_test_reset();
        vek_test_power_reset();
        ASSERT_EQ(lock_flag.load(), 0u);
    }
    void TearDown() override {
        // The hooks outlive the test that set them, and a fatal assertion skips the test's own
        // reset. Without this the next test would still call them.
        corvanta_stage_test::set_selection_hook(nullptr);
        corvanta_stage_test::set_driver_hook(nullptr);
        corvanta_stage_close_open_stage();
        // Both are leak checks made after the last stage is closed: a code path that returned
        // without giving back the flag or its memory fails here, even if the test body did not
        // look.
        EXPECT_EQ(lock_flag.load(), 0u);
        EXPECT_EQ(vek_test_kram_in_use(), 0);
    }

    // A full analysis of the reference and two frames with the object
    // moved, closed; the persist buffer keeps its results.
    void analyse(Persist& persist) {
        // The region and the frame size used here end up in the persist header. Every later query
        // and segment-mode open is compared with them, so masks and blend frames must be kW x kH
        // to match.
        StageFrame ref(kW, kH, kStride, kH), cur(kW, kH, kStride, kH), out(kW, kH, kStride, kH);
        fill_smooth_scene(ref, kObjX0, kObjY, kObjSide);
        fill_smooth_scene(cur, kObjX1, kObjY, kObjSide);
        const corvanta_dsp_analysis_open_params_t r =
            analysis_open_params(ref.params, out.params, CORVANTA_ALGO_FULL_ANALYSIS, kRegion, 0x1);
        corvanta_dsp_framebuffer_t i = ref.framebuffer(), o = out.framebuffer();
        ASSERT_EQ(corvanta_top_AnalysisOpen(&i, &r, nullptr, 0, persist.data(), persist.len, &o),
                  CORVANTA_DSP_OK);
        // Both calls get the same moved frame. The object has left its place in the reference, and
        // this difference is what fills the motion map that the blob tests rely on.
        for (int k = 0; k < 2; ++k) {
            corvanta_dsp_analysis_process_params_t p = {0};
            corvanta_dsp_analysis_process_info_t info;
            i = cur.framebuffer();
            ASSERT_EQ(corvanta_top_AnalysisProcess(&i, &p, nullptr, 0, persist.data(),
                                                   persist.len, &info, &o),
                      CORVANTA_DSP_OK);
            // An analysis that fell back could still answer OK, but its maps would not be worth
            // testing. The ASSERT leaves only this function, which is why tests wrap the helpers
            // in ASSERT_NO_FATAL_FAILURE when they must stop.
            ASSERT_EQ(info.fallback.error, 0);
        }
        corvanta_dsp_analysis_close_info_t closed;
        ASSERT_EQ(corvanta_top_AnalysisClose(&closed), CORVANTA_DSP_OK);
    }

    // Must describe the same layout as the frames in analyse(), because the opens and queries
    // reject a persist buffer even one byte shorter than this size.
    static size_t persist_size() { return get_sizeof_persist(frame_params(0, kW, kH, kStride, kH)); }

    // The caller's segmentation mask: a square inside the moved object.
    static void fill_seg_mask(MaskBuffer& m) {
        // The square covers x 158 to 173 and y 88 to 103, which leaves 8 pixels of the moved
        // object around it on every side (8 + 16 + 8 = 32).
        m.clear();
        m.fill_rect(kObjX1 + 8, kObjY + 8, 16, 16, 255);
    }

    // The busy flag is checked after every call, refused or not, so an early return that forgets
    // to release it is caught in whichever test first takes that path.
    int seg_blobs(MaskBuffer& mask, MaskBuffer& blobs, unsigned char* persist, int len) {
        corvanta_dsp_framebuffer_t m = mask.framebuffer(), b = blobs.framebuffer();
        const int r = corvanta_top_GetSegBlobs(&m, &mask.params, &blobs.params, persist, len, &b);
        EXPECT_EQ(lock_flag.load(), 0u);
        return r;
    }

    // analyse(), then the blob query on the caller's mask (fill_seg_mask)
    // drawn into `mask`, its labels into `blobs`.
    void analyse_and_label(Persist& persist, MaskBuffer& mask, MaskBuffer& blobs) {
        analyse(persist);
        fill_seg_mask(mask);
        ASSERT_EQ(seg_blobs(mask, blobs, persist.data(), persist.len), CORVANTA_DSP_OK);
    }

    // An empty list is passed as a null pointer with count 0, which the query must accept as "no
    // rectangles"; a null pointer with a positive count is an error and is tested separately.
    int selected(MaskBuffer& blobs, MaskBuffer& out, const std::vector<corvanta_dsp_rect_t>& rois,
                 unsigned char* persist, int len) {
        corvanta_dsp_framebuffer_t b = blobs.framebuffer(), o = out.framebuffer();
        const int r = corvanta_top_GetSelectedSegBlobs(
            &b, &blobs.params, &out.params, rois.empty() ? nullptr : rois.data(),
            static_cast<int>(rois.size()), persist, len, &o);
        EXPECT_EQ(lock_flag.load(), 0u);
        return r;
    }

    // No scratch is passed, which is enough because the blend tests use linear frames. Persist is
    // null with length 0 in continuous mode.
    int open(StageFrame& in, StageFrame& out, const corvanta_dsp_blend_open_params_t& rec,
             unsigned char* persist, int len) {
        corvanta_dsp_framebuffer_t i = in.framebuffer(), o = out.framebuffer();
        const int r = corvanta_top_BlendOpen(&i, &rec, nullptr, 0, persist, len, &o);
        EXPECT_EQ(lock_flag.load(), 0u);
        return r;
    }

    // Without a mask the parameters stay all zero, which is right for segment mode, where the mask
    // came with the open. In continuous mode every call has to bring its own.
    int process(StageFrame& in, StageFrame& out, MaskBuffer* mask, unsigned* reserved) {
        corvanta_dsp_blend_process_params_t p;
        std::memset(&p, 0, sizeof(p));
        if (mask != nullptr) {
            p.ext_mask = mask->buf->data();
            p.ext_maskLen = static_cast<int>(mask->buf->size());
            p.ext_mask_params = mask->params;
        }
        return process_with(in, out, p, reserved);
    }

    // Persist is always null here, even in segment mode: what the blend needs from it is taken at
    // the open. The pattern in info.reserved lets the caller tell an unwritten record from one set
    // to 0.
    int process_with(StageFrame& in, StageFrame& out, const corvanta_dsp_blend_process_params_t& p,
                     unsigned* reserved) {
        corvanta_dsp_blend_process_info_t info;
        info.reserved = 0x5A5A5A5Au;
        corvanta_dsp_framebuffer_t i = in.framebuffer(), o = out.framebuffer();
        const int r = corvanta_top_BlendProcess(&i, &p, nullptr, 0, nullptr, 0, &info, &o);
        EXPECT_EQ(lock_flag.load(), 0u);
        if (reserved != nullptr) *reserved = info.reserved;
        return r;
    }

    int close(unsigned* reserved = nullptr) {
        // The record is prepared as in process_with: 0 afterwards means that the close wrote it,
        // the pattern means that the call was turned away.
        corvanta_dsp_blend_close_info_t info;
        info.reserved = 0x5A5A5A5Au;
        const int r = corvanta_top_BlendClose(&info);
        EXPECT_EQ(lock_flag.load(), 0u);
        if (reserved != nullptr) *reserved = info.reserved;
        return r;
    }
};

// ---- the blob query --------------------------------------------------------

// The blobs are those of the caller's mask joined with the strict map of
// the persist buffer that touch the caller's mask, whatever the strides.
TEST_F(BlendStage, SegBlobsAreTheLabellingOfTheRecordedPlanes) {
    // The expected labels come from running ConnCompSeg on planes put together here, so the test
    // checks how the query gathers its inputs and returns the result, not the labelling algorithm
    // itself.
    Persist persist(persist_size());
    analyse(persist);
    const persist_header_t h = get_persist_header(persist.data());
    // The header gives only the map's total size, so the row distance is derived from it: size
    // divided by the 192 rows. Indexing the map with kW instead would go wrong as soon as its rows
    // are padded.
    const unsigned map_stride = static_cast<unsigned>(h.max_sad_size) / kH;
    size_t moving = 0;
    // Without any motion the OR below would equal the caller's mask, and the test would pass even
    // if the query ignored the persist buffer.
    for (int i = 0; i < h.max_sad_size; ++i) moving += get_max_sad_buf(persist.data())[i] != 0;
    ASSERT_GT(moving, 0u) << "the moved object left a strict motion map";

    // The strides 320 and 323 take the cloning path and 384 the borrowing one. The labels must be
    // the same in all three.
    for (unsigned stride : {kW, kStride, kW + 3}) {
        SCOPED_TRACE(stride);
        MaskBuffer mask(kW, kH, stride), blobs(kW, kH, stride);
        fill_seg_mask(mask);

        // The model: the caller's mask OR the strict map, labelled, guided
        // by the caller's mask.
        ArrayWrapper<unsigned char> m(kH, kW), sad(kH, kW), want(kH, kW);
        for (unsigned y = 0; y < kH; ++y)
            for (unsigned x = 0; x < kW; ++x) {
                m.at(y, x) = mask.at(x, y);
                sad.at(y, x) = static_cast<unsigned char>(
                    mask.at(x, y) | get_max_sad_buf(persist.data())[y * map_stride + x]);
            }
        ASSERT_EQ(ConnCompSeg::get_blobs(sad, m, want), 0);

        // The capture starts after the model has run, so that it sees the query's lines alone.
        LogCapture cap;
        ASSERT_EQ(seg_blobs(mask, blobs, persist.data(), persist.len), CORVANTA_DSP_OK);
        EXPECT_EQ(blobs.pixels(), plane_bytes(want));
        // The caller's whole square of 256 pixels has to be part of a blob, which rules out the
        // case where model and query agree on an empty picture.
        EXPECT_GE(blobs.count(255), 16u * 16u);
        // A cloned plane goes back by exact rows (a borrowed one is the
        // caller's own, which vector code may write in whole vectors).
        if (stride % 128 != 0) {
            // With stride 323 this checks the three bytes after each row; with stride 320 the
            // range is empty and the check holds trivially.
            for (unsigned y = 0; y < kH; ++y)
                EXPECT_TRUE(blobs.buf->poisoned(y * stride + kW, (y + 1) * stride)) << "row " << y;
        }
        EXPECT_TRUE(called_get_seg_blobs(persist.data()));
        EXPECT_EQ(cap.count_containing("corvanta_GetSegBlobs: cycles="), 1);
    }
}

// The persist forge of the refusal tables' cases that change nothing there.
void none(std::vector<unsigned char>&) {}

// Each case breaks one thing of a blob query that would otherwise
// succeed; a refused query touches neither the persist buffer nor the
// output, and sets no mark.
TEST_F(BlendStage, SegBlobsRefusalTable) {
    // The snapshot is taken after the analysis and before any blob query, so it has the analysis
    // mark but no blob mark; an accepted case has to set that mark itself.
    Persist persist(persist_size());
    analyse(persist);
    const std::vector<unsigned char> good = persist.bytes();

    struct Case {
        const char* name;
        unsigned mask_w, mask_h, mask_stride;
        long long mask_len_delta;  // buffer bytes beyond stride x height
        unsigned blobs_w, blobs_h, blobs_stride;
        // Damages a copy of the good persist bytes; `none` leaves them alone, so a case can break
        // its geometry or lengths and nothing else.
        void (*forge)(std::vector<unsigned char>&);
        long long persist_len_delta;
        int result;
    };
    auto no_mark = [](std::vector<unsigned char>& p) { p[PERSIST_OFF_CALLED_ANALYSIS] = 0; };
    // The addition is done on one byte and wraps, but adding 128 modulo 256 always changes it, so
    // the recorded offset is wrong whatever its value was.
    auto shifted = [](std::vector<unsigned char>& p) { p[PERSIST_OFF_MAX_SAD_OFFSET] += 128; };
    auto shifted_lower = [](std::vector<unsigned char>& p) {
        p[PERSIST_OFF_MAX_SAD_LOWER_OFFSET + 1] += 1;
    };
    auto meta_size = [](std::vector<unsigned char>& p) {
        p[PERSIST_OFF_CONN_COMP_SEG_BUF_SIZE] += 128;
    };
    auto wider = [](std::vector<unsigned char>& p) { p[PERSIST_OFF_FRAME_PARAMS + 4] += 8; };
    // Signed, so that the table can write a target length as a difference: 76 - layout, added to
    // layout again in the loop, gives a buffer of exactly 76 bytes.
    const long long layout = static_cast<long long>(good.size());
    // Cases with two faults fix the order of the checks: the analysis mark first, then the
    // recorded size, then layout and buffers. Reordering the checks in the stage would change the
    // answers of these cases although every call would still be refused.
    const Case cases[] = {
        {"fine", kW, kH, kW, 0, kW, kH, kW, none, 0, CORVANTA_DSP_OK},
        {"other strides", kW, kH, kStride + 1, 0, kW, kH, kStride, none, 0, CORVANTA_DSP_OK},
        {"mask wider", kW + 1, kH, kStride, 0, kW, kH, kW, none, 0, CORVANTA_DSP_ERR_FRAME_MISMATCH},
        {"mask narrower", kW - 1, kH, kW, 0, kW, kH, kW, none, 0, CORVANTA_DSP_ERR_FRAME_MISMATCH},
        {"mask higher", kW, kH + 1, kW, 0, kW, kH, kW, none, 0, CORVANTA_DSP_ERR_FRAME_MISMATCH},
        {"blobs wider", kW, kH, kW, 0, kW + 8, kH, kStride, none, 0, CORVANTA_DSP_ERR_FRAME_MISMATCH},
        {"blobs lower", kW, kH, kW, 0, kW, kH - 2, kW, none, 0, CORVANTA_DSP_ERR_FRAME_MISMATCH},
        {"mask stride below width", kW, kH, kW - 1, 4096, kW, kH, kW, none, 0, CORVANTA_DSP_ERR},
        {"mask buffer short", kW, kH, kW, -1, kW, kH, kW, none, 0, CORVANTA_DSP_ERR},
        {"blobs stride below width", kW, kH, kW, 0, kW, kH, 256, none, 0, CORVANTA_DSP_ERR},
        {"no analysis mark", kW, kH, kW, 0, kW, kH, kW, no_mark, 0,
         CORVANTA_DSP_ERR_INVALID_CALL_ORDER},
        {"persist short by one", kW, kH, kW, 0, kW, kH, kW, none, -1, CORVANTA_DSP_ERR},
        {"header only", kW, kH, kW, 0, kW, kH, kW, none, 76 - layout, CORVANTA_DSP_ERR},
        {"below a header", kW, kH, kW, 0, kW, kH, kW, none, 75 - layout, CORVANTA_DSP_ERR},
        {"shifted map offset", kW, kH, kW, 0, kW, kH, kW, shifted, 0, CORVANTA_DSP_ERR},
        {"shifted lower map offset", kW, kH, kW, 0, kW, kH, kW, shifted_lower, 0,
         CORVANTA_DSP_ERR},
        {"metadata size", kW, kH, kW, 0, kW, kH, kW, meta_size, 0, CORVANTA_DSP_ERR},
        // The header's frame is what a mask is compared with: 3 before the
        // layout (laid out for the true width) is looked at.
        {"recorded width forged", kW, kH, kW, 0, kW, kH, kW, wider, 0,
         CORVANTA_DSP_ERR_FRAME_MISMATCH},
        // After the mark, the recorded size decides before the layout and
        // the buffers are looked at.
        {"mask wider, persist short by one", kW + 1, kH, kStride, 0, kW, kH, kW, none, -1,
         CORVANTA_DSP_ERR_FRAME_MISMATCH},
        {"mask narrower, shifted map offset", kW - 1, kH, kW, 0, kW, kH, kW, shifted, 0,
         CORVANTA_DSP_ERR_FRAME_MISMATCH},
        {"blobs wider, mask buffer short", kW, kH, kW, -1, kW + 8, kH, kStride, none, 0,
         CORVANTA_DSP_ERR_FRAME_MISMATCH},
        {"no analysis mark, mask wider", kW + 1, kH, kStride, 0, kW, kH, kW, no_mark, 0,
         CORVANTA_DSP_ERR_INVALID_CALL_ORDER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The damage is done on a full-size copy and the result cut to length afterwards, so a
        // forge can write at its offset even when the case asks for a very short buffer.
        std::vector<unsigned char> bytes = good;
        c.forge(bytes);
        const long long len = layout + c.persist_len_delta;
        Persist p(static_cast<size_t>(len));
        std::memcpy(p.data(), bytes.data(), static_cast<size_t>(len));
        const std::vector<unsigned char> before = p.bytes();
        // A positive delta allocates extra bytes, so the narrow-stride case cannot be refused for
        // its length: 319 x 192 + 4096 = 65344 is more than the 61440 of a full mask.
        MaskBuffer mask(c.mask_w, c.mask_h, c.mask_stride,
                        c.mask_len_delta > 0 ? static_cast<size_t>(c.mask_len_delta) : 0);
        mask.clear();
        corvanta_dsp_framebuffer_t m = mask.framebuffer();
        // A negative delta shortens only the reported length; the memory itself stays complete.
        if (c.mask_len_delta < 0) m.bufferLen += static_cast<int>(c.mask_len_delta);
        // The spare 4096 bytes are there so that cases about the blob output are decided by its
        // size or stride.
        MaskBuffer blobs(c.blobs_w, c.blobs_h, c.blobs_stride, 4096);
        corvanta_dsp_framebuffer_t b = blobs.framebuffer();
        const int r =
            corvanta_top_GetSegBlobs(&m, &mask.params, &blobs.params, p.data(), p.len, &b);
        EXPECT_EQ(r, c.result);
        // A refusal must be free of side effects: the output keeps its poison, and the persist
        // buffer stays equal byte for byte, marks included.
        if (r != CORVANTA_DSP_OK) {
            EXPECT_TRUE(blobs.untouched());
            EXPECT_EQ(p.bytes(), before) << "persist untouched";
        } else {
            EXPECT_TRUE(called_get_seg_blobs(p.data()));
        }
    }
    // Null arguments and a missing persist buffer.
    MaskBuffer mask(kW, kH, kW), blobs(kW, kH, kW);
    corvanta_dsp_framebuffer_t m = mask.framebuffer(), b = blobs.framebuffer();
    EXPECT_EQ(corvanta_top_GetSegBlobs(&m, &mask.params, &blobs.params, nullptr, 0, &b),
              CORVANTA_DSP_ERR);
    EXPECT_EQ(corvanta_top_GetSegBlobs(nullptr, &mask.params, &blobs.params, persist.data(),
                                       persist.len, &b),
              CORVANTA_DSP_ERR);
    EXPECT_EQ(corvanta_top_GetSegBlobs(&m, &mask.params, &blobs.params, persist.data(),
                                       persist.len, nullptr),
              CORVANTA_DSP_ERR);
    // A descriptor that exists but holds no buffer, as opposed to the null descriptor pointers
    // tried above; both have to be caught.
    corvanta_dsp_framebuffer_t no_buffer = {nullptr, 0};
    EXPECT_EQ(corvanta_top_GetSegBlobs(&no_buffer, &mask.params, &blobs.params, persist.data(),
                                       persist.len, &b),
              CORVANTA_DSP_ERR);
    EXPECT_TRUE(blobs.untouched());
    // The direct calls above used the original persist buffer, so it is compared with the snapshot
    // once more.
    EXPECT_EQ(persist.bytes(), good);
}

// ---- the selected blob query -------------------------------------------------

TEST_F(BlendStage, SelectedSegBlobsRefusalTable) {
    // The selection needs both marks and a valid labelling, so the good state is recorded only
    // after analysis and blob query have both run.
    Persist persist(persist_size());
    MaskBuffer mask(kW, kH, kW), blobs(kW, kH, kW);
    ASSERT_NO_FATAL_FAILURE(analyse_and_label(persist, mask, blobs));
    const std::vector<unsigned char> good = persist.bytes();
    const std::vector<corvanta_dsp_rect_t> rois = {rect(kObjX1, kObjY, kObjSide, kObjSide)};

    struct Case {
        const char* name;
        unsigned out_w, out_h, out_stride;
        unsigned blobs_w, blobs_h;
        int blobs_len_delta;
        void (*forge)(std::vector<unsigned char>&);
        int persist_len_delta;
        int result;
    };
    auto no_mark = [](std::vector<unsigned char>& p) { p[PERSIST_OFF_CALLED_GET_SEG_BLOBS] = 1; };
    auto shifted = [](std::vector<unsigned char>& p) {
        p[PERSIST_OFF_CONN_COMP_SEG_BUF_OFFSET] += 128;
    };
    // The metadata is found through the offset in the copy's own header. One byte in it is
    // overwritten, so header and layout still check out and only the labelling itself is invalid.
    auto stale = [](std::vector<unsigned char>& p) {
        p[static_cast<size_t>(get_persist_header(p.data()).conn_comp_seg_buf_offset) + 8] = 13;
    };
    const Case cases[] = {
        {"fine", kW, kH, kStride, kW, kH, 0, none, 0, CORVANTA_DSP_OK},
        {"output wider", kW + 2, kH, kStride, kW, kH, 0, none, 0, CORVANTA_DSP_ERR_FRAME_MISMATCH},
        {"output higher", kW, kH + 8, kStride, kW, kH, 0, none, 0,
         CORVANTA_DSP_ERR_FRAME_MISMATCH},
        {"blobs of another size", kW, kH, kStride, kW - 8, kH, 0, none, 0,
         CORVANTA_DSP_ERR_FRAME_MISMATCH},
        {"output stride below width", kW, kH, 128, kW, kH, 0, none, 0, CORVANTA_DSP_ERR},
        {"blobs buffer short", kW, kH, kStride, kW, kH, -1, none, 0, CORVANTA_DSP_ERR},
        {"no blob mark", kW, kH, kStride, kW, kH, 0, no_mark, 0,
         CORVANTA_DSP_ERR_INVALID_CALL_ORDER},
        {"persist short by one", kW, kH, kStride, kW, kH, 0, none, -1, CORVANTA_DSP_ERR},
        {"shifted metadata offset", kW, kH, kStride, kW, kH, 0, shifted, 0, CORVANTA_DSP_ERR},
        {"labelling gone", kW, kH, kStride, kW, kH, 0, stale, 0, CORVANTA_DSP_ERR},
        {"output wider, shifted metadata offset", kW + 2, kH, kStride, kW, kH, 0, shifted, 0,
         CORVANTA_DSP_ERR_FRAME_MISMATCH},
        {"output higher, blobs buffer short", kW, kH + 8, kStride, kW, kH, -1, none, 0,
         CORVANTA_DSP_ERR_FRAME_MISMATCH},
        {"no blob mark, output wider", kW + 2, kH, kStride, kW, kH, 0, no_mark, 0,
         CORVANTA_DSP_ERR_INVALID_CALL_ORDER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> bytes = good;
        c.forge(bytes);
        // The negative delta is converted to size_t on purpose: -1 becomes the largest value, and
        // the unsigned sum wraps round to good.size() - 1.
        const size_t len = good.size() + static_cast<size_t>(static_cast<long long>(c.persist_len_delta));
        Persist p(len);
        std::memcpy(p.data(), bytes.data(), len);
        const std::vector<unsigned char> before = p.bytes();
        // The stride stays kW even for the narrower blobs, 312 pixels in rows of 320, so the
        // labels copied in below keep their rows and only the declared width is wrong.
        MaskBuffer in(c.blobs_w, c.blobs_h, kW);
        std::memcpy(in.buf->data(), blobs.buf->data(), std::min(in.buf->size(), blobs.buf->size()));
        MaskBuffer out(c.out_w, c.out_h, c.out_stride, 4096);
        corvanta_dsp_framebuffer_t i = in.framebuffer(), o = out.framebuffer();
        // Only the descriptor is shortened. The parameters and the memory behind it stay right, so
        // the refusal comes from the reported length.
        i.bufferLen += c.blobs_len_delta;
        const int r = corvanta_top_GetSelectedSegBlobs(&i, &in.params, &out.params, rois.data(),
                                                       1, p.data(), p.len, &o);
        EXPECT_EQ(r, c.result);
        // Holds for the accepted case too: the selection reads labels and metadata but leaves no
        // mark, so it can be repeated with other rectangles on the same buffer.
        EXPECT_EQ(p.bytes(), before) << "the selection never writes the persist buffer";
        if (r != CORVANTA_DSP_OK) {
            EXPECT_TRUE(out.untouched());
        }
    }
    // Rectangles: a negative count, or a count without rectangles.
    MaskBuffer out(kW, kH, kStride);
    corvanta_dsp_framebuffer_t i = blobs.framebuffer(), o = out.framebuffer();
    // The pointer is valid and only the count is wrong; the next call has a plausible count and no
    // pointer. Each half of the pair has to be checked.
    EXPECT_EQ(corvanta_top_GetSelectedSegBlobs(&i, &blobs.params, &out.params, rois.data(), -1,
                                               persist.data(), persist.len, &o),
              CORVANTA_DSP_ERR);
    EXPECT_EQ(corvanta_top_GetSelectedSegBlobs(&i, &blobs.params, &out.params, nullptr, 2,
                                               persist.data(), persist.len, &o),
              CORVANTA_DSP_ERR);
    EXPECT_TRUE(out.untouched());
    // They come after the mark and the sizes.
    MaskBuffer wider(kW + 8, kH, kStride);
    // The same bad rectangle arguments now meet an output of the wrong size, and the answer
    // changes to the mismatch: sizes are compared before rectangles.
    corvanta_dsp_framebuffer_t wo = wider.framebuffer();
    EXPECT_EQ(corvanta_top_GetSelectedSegBlobs(&i, &blobs.params, &wider.params, nullptr, 2,
                                               persist.data(), persist.len, &wo),
              CORVANTA_DSP_ERR_FRAME_MISMATCH);
    // With the mark cleared as well, the call-order answer wins over the bad count, which puts the
    // mark ahead of the rectangles.
    std::vector<unsigned char> unmarked = good;
    unmarked[PERSIST_OFF_CALLED_GET_SEG_BLOBS] = 0;
    Persist p(unmarked.size());
    std::memcpy(p.data(), unmarked.data(), unmarked.size());
    EXPECT_EQ(corvanta_top_GetSelectedSegBlobs(&i, &blobs.params, &out.params, rois.data(), -1,
                                               p.data(), p.len, &o),
              CORVANTA_DSP_ERR_INVALID_CALL_ORDER);
    EXPECT_TRUE(out.untouched());
    EXPECT_TRUE(wider.untouched());
}

// The selection keeps the blobs inside the rectangles: one around the
// object's blob gives a non-empty selection that holds the caller's part of
// it, one far away an empty one; no rectangle at all selects nothing.
TEST_F(BlendStage, SelectionFollowsTheRectangles) {
    Persist persist(persist_size());
    MaskBuffer mask(kW, kH, kW), blobs(kW, kH, kW);
    ASSERT_NO_FATAL_FAILURE(analyse_and_label(persist, mask, blobs));

    struct Case {
        const char* name;
        std::vector<corvanta_dsp_rect_t> rois;
        bool empty;
    };
    // In the second case the rectangle covers only x 150 to 165 and y 80 to 95, a quarter of the
    // object, and yet the whole inner square must be selected: a blob that is picked is kept
    // entire, not cut to the rectangle. The far rectangle beside it adds nothing.
    const Case cases[] = {
        {"around the object", {rect(kObjX1 - 4, kObjY - 4, kObjSide + 8, kObjSide + 8)}, false},
        {"far corner and around", {rect(0, 0, 8, 8), rect(kObjX1, kObjY, 16, 16)}, false},
        {"far corner", {rect(0, 0, 8, 8)}, true},
        {"none", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MaskBuffer out(kW, kH, kStride);
        LogCapture cap;
        ASSERT_EQ(selected(blobs, out, c.rois, persist.data(), persist.len), CORVANTA_DSP_OK);
        EXPECT_EQ(cap.count_containing("corvanta_SelectedGetSegBlobs: cycles="), 1);
        // The output is strictly two-valued: zeros and 255s together must make up all 320 x 192 =
        // 61440 pixels, so no label number or poison byte may remain.
        EXPECT_EQ(out.count(0) + out.count(255), static_cast<size_t>(kW) * kH);
        // Compares two truth values, so it fails both when an expected selection is empty and when
        // an expected empty one is not.
        EXPECT_EQ(out.count(0) == static_cast<size_t>(kW) * kH, c.empty);
        if (!c.empty) {
            for (unsigned y = kObjY + 8; y < kObjY + 24; ++y)
                for (unsigned x = kObjX1 + 8; x < kObjX1 + 24; ++x)
                    ASSERT_EQ(out.at(x, y), 255) << x << "," << y;
        }
    }
}

// What the hooks last saw. It is a global because the hooks are free functions with nowhere else
// to put it, and each test round has to reset it.
std::vector<tbxRect> g_seen_rects;
void record_selection(const std::vector<tbxRect>& boxes) { g_seen_rects = boxes; }
// The hook is called for several driver steps; only at setup are the boxes recorded, and only if
// the parameters exist.
void record_setup(corvanta_driver_step step) {
    if (step == corvanta_driver_step::setup && p_corvanta_params != nullptr)
        g_seen_rects = p_corvanta_params->roi_boxes;
}

// Compares position by position after converting back to the caller's type, so a reordered,
// dropped or duplicated rectangle counts as a difference.
bool same_rects(const std::vector<tbxRect>& seen, const std::vector<corvanta_dsp_rect_t>& given) {
    if (seen.size() != given.size()) return false;
    for (size_t i = 0; i < seen.size(); ++i)
        if (!same_rect(corvanta_to_dsp_rect(seen[i]), given[i])) return false;
    return true;
}

// The rectangles of the selection and of the blend open reach the driver
// in the caller's order, each word unchanged; none gives an empty vector.
TEST_F(BlendStage, RectanglesReachTheDriverInOrder) {
    Persist persist(persist_size());
    MaskBuffer mask(kW, kH, kW), blobs(kW, kH, kW), out(kW, kH, kW);
    ASSERT_NO_FATAL_FAILURE(analyse_and_label(persist, mask, blobs));

    // The last list has words with the top bit set, which a detour through a signed or clamped
    // value could change, and a rectangle of no area, which must not be filtered out on the way.
    const std::vector<std::vector<corvanta_dsp_rect_t>> lists = {
        {},
        {rect(150, 80, 32, 32)},
        {rect(300, 10, 4, 4), rect(0, 0, 1, 1), rect(150, 80, 32, 32)},
        {rect(0xFFFFFFF0u, 0x80000000u, 0xFFFFFFFFu, 7), rect(2, 2, 0, 0)},
    };
    corvanta_stage_test::set_selection_hook(record_selection);
    for (const auto& rois : lists) {
        SCOPED_TRACE(rois.size());
        // Three dummy boxes are put in first. Without them the empty list would pass even if the
        // hook never ran.
        g_seen_rects.assign(3, tbxRect{9, 9, 9, 9});
        ASSERT_EQ(selected(blobs, out, rois, persist.data(), persist.len), CORVANTA_DSP_OK);
        EXPECT_TRUE(same_rects(g_seen_rects, rois));
    }
    corvanta_stage_test::set_selection_hook(nullptr);

    // The second half follows the same lists through the blend open. Continuous mode is used
    // because it needs neither a persist buffer nor a segmentation mask.
    corvanta_stage_test::set_driver_hook(record_setup);
    StageFrame in(kW, kH, kStride, kH), fout(kW, kH, kStride, kH);
    in.fill_scene(0, 0);
    for (const auto& rois : lists) {
        SCOPED_TRACE(rois.size());
        corvanta_dsp_blend_open_params_t r = blend_open_params(in.params, fout.params, kMove,
                                                               kContinuous);
        // The parameter record holds a pointer to the rectangles, not the rectangles themselves.
        // The copy therefore lives in the loop body, past the open that reads it and the close.
        std::vector<corvanta_dsp_rect_t> copy = rois;
        r.roi_boxes = copy.empty() ? nullptr : copy.data();
        r.roi_boxesLen = static_cast<int>(copy.size());
        g_seen_rects.assign(3, tbxRect{9, 9, 9, 9});
        ASSERT_EQ(open(in, fout, r, nullptr, 0), CORVANTA_DSP_OK);
        EXPECT_TRUE(same_rects(g_seen_rects, rois));
        ASSERT_EQ(close(), CORVANTA_DSP_OK);
    }
}

// A failed selection (the labelling in the persist buffer was lost)
// answers 1; a blob query afterwards labels again and the selection works.
TEST_F(BlendStage, FailedSelectionAnswersOne) {
    // All three masks have stride 384 and are thus borrowed rather than cloned, so a failed clone
    // cannot be the reason for the error.
    Persist persist(persist_size());
    MaskBuffer mask(kW, kH, kStride), blobs(kW, kH, kStride), out(kW, kH, kStride);
    ASSERT_NO_FATAL_FAILURE(analyse_and_label(persist, mask, blobs));
    const int32_t meta = get_persist_header(persist.data()).conn_comp_seg_buf_offset;
    persist.data()[meta + 8] = 13;  // the metadata flag: no labelling
    const std::vector<corvanta_dsp_rect_t> rois = {rect(kObjX1, kObjY, kObjSide, kObjSide)};
    EXPECT_EQ(selected(blobs, out, rois, persist.data(), persist.len), CORVANTA_DSP_ERR);
    // The query goes by the analysis mark and the recorded map, which are still intact, so it can
    // rebuild the metadata without a new analysis.
    ASSERT_EQ(seg_blobs(mask, blobs, persist.data(), persist.len), CORVANTA_DSP_OK);
    EXPECT_EQ(selected(blobs, out, rois, persist.data(), persist.len), CORVANTA_DSP_OK);
    EXPECT_GT(out.count(255), 0u);
}

// A clone that cannot be had (a mask whose stride is not a multiple of 128
// is cloned, and so is the output) answers 2 before the driver runs: no
// output, no mark, the persist buffer as it was.
TEST_F(BlendStage, RefusedCloneAnswersTwo) {
    Persist persist(persist_size());
    analyse(persist);
    // Stride 320 on both sides, so input and output each need a clone and there is an allocation
    // to refuse for either.
    MaskBuffer mask(kW, kH, kW), blobs(kW, kH, kW);
    fill_seg_mask(mask);
    const std::vector<corvanta_dsp_rect_t> rois = {rect(kObjX1, kObjY, kObjSide, kObjSide)};
    for (int refused : {1, 2}) {
        SCOPED_TRACE(refused);
        const std::vector<unsigned char> before = persist.bytes();
        blobs.buf->poison();
        corvanta_plane_test::fail_next_blocks(refused);
        EXPECT_EQ(seg_blobs(mask, blobs, persist.data(), persist.len), CORVANTA_DSP_ERR_MEMORY);
        // Set back to 0 at once: if the query gave up before using the whole count, the remainder
        // would hit a later, unrelated allocation.
        corvanta_plane_test::fail_next_blocks(0);
        EXPECT_TRUE(blobs.untouched());
        EXPECT_EQ(persist.bytes(), before);
    }
    // The same call with the same buffers now succeeds, so the refusals left nothing behind that
    // stands in its way.
    ASSERT_EQ(seg_blobs(mask, blobs, persist.data(), persist.len), CORVANTA_DSP_OK);
    MaskBuffer out(kW, kH, kW);
    corvanta_plane_test::fail_next_blocks(1);
    EXPECT_EQ(selected(blobs, out, rois, persist.data(), persist.len), CORVANTA_DSP_ERR_MEMORY);
    corvanta_plane_test::fail_next_blocks(0);
    EXPECT_TRUE(out.untouched());
}

// ---- the blend open ---------------------------------------------------------

// Every refusal comes before anything changes: no vote, no output, the
// analysis stage that was open stays open.
TEST_F(BlendStage, OpenRefusalTable) {
    // One finished analysis serves all cases. Each case gets its own copy of these bytes, so a
    // forge cannot spill over into the next one.
    Persist persist(persist_size());
    analyse(persist);
    const std::vector<unsigned char> good = persist.bytes();

    struct Case {
        const char* name;
        int blend_mode, mask_mode;
        unsigned in_w, in_h, out_w, out_h;
        unsigned mask_w, mask_h, mask_stride;
        int mask_len_delta;
        // Passed to the open independently of with_rois, so that the table can pair a count with
        // no rectangles, or a negative count with a valid pointer.
        int rois_len;
        bool with_rois;
        void (*forge)(std::vector<unsigned char>&);
        int persist_len;  // -1: the whole buffer
        bool persist_null;
        int result;
    };
    auto shifted = [](std::vector<unsigned char>& p) { p[PERSIST_OFF_MAX_SAD_OFFSET] += 128; };
    // Mode 256 has a low byte of 0, so a check made after narrowing to a byte would let it pass.
    // The later rows combine faults to pin down that in segment mode the recorded size is compared
    // before modes, output size, layout and rectangles.
    const Case cases[] = {
        {"segment fine", kMove, kSegment, kW, kH, kW, kH, kW, kH, kW, 0, 0, false, none, -1,
         false, CORVANTA_DSP_OK},
        {"continuous fine", kFreeze, kContinuous, kW, kH, kW, kH, 0, 0, 0, 0, 0, false, none, 0,
         true, CORVANTA_DSP_OK},
        {"blend mode 2", 2, kContinuous, kW, kH, kW, kH, 0, 0, 0, 0, 0, false, none, 0, true,
         CORVANTA_DSP_ERR},
        {"blend mode 256", 256, kContinuous, kW, kH, kW, kH, 0, 0, 0, 0, 0, false, none, 0, true,
         CORVANTA_DSP_ERR},
        {"blend mode -1", -1, kSegment, kW, kH, kW, kH, kW, kH, kW, 0, 0, false, none, -1, false,
         CORVANTA_DSP_ERR},
        {"mask mode 256", kMove, 256, kW, kH, kW, kH, kW, kH, kW, 0, 0, false, none, -1, false,
         CORVANTA_DSP_ERR},
        {"mask mode 2", kMove, 2, kW, kH, kW, kH, 0, 0, 0, 0, 0, false, none, 0, true,
         CORVANTA_DSP_ERR},
        {"output of another size", kMove, kContinuous, kW, kH, kW, kH - 8, 0, 0, 0, 0, 0, false,
         none, 0, true, CORVANTA_DSP_ERR},
        {"width not a multiple of 8", kMove, kContinuous, kW + 4, kH, kW + 4, kH, 0, 0, 0, 0, 0,
         false, none, 0, true, CORVANTA_DSP_ERR},
        {"height not a multiple of 8", kMove, kContinuous, kW, kH + 2, kW, kH + 2, 0, 0, 0, 0, 0,
         false, none, 0, true, CORVANTA_DSP_ERR},
        {"rectangle count without rectangles", kMove, kContinuous, kW, kH, kW, kH, 0, 0, 0, 0, 2,
         false, none, 0, true, CORVANTA_DSP_ERR},
        {"negative rectangle count", kMove, kContinuous, kW, kH, kW, kH, 0, 0, 0, 0, -1, true,
         none, 0, true, CORVANTA_DSP_ERR},
        {"segment without persist", kMove, kSegment, kW, kH, kW, kH, kW, kH, kW, 0, 0, false, none,
         0, true, CORVANTA_DSP_ERR},
        {"segment persist length 0", kMove, kSegment, kW, kH, kW, kH, kW, kH, kW, 0, 0, false,
         none, 0, false, CORVANTA_DSP_ERR},
        {"segment persist short", kMove, kSegment, kW, kH, kW, kH, kW, kH, kW, 0, 0, false, none,
         static_cast<int>(good.size()) - 1, false, CORVANTA_DSP_ERR},
        {"segment shifted offsets", kMove, kSegment, kW, kH, kW, kH, kW, kH, kW, 0, 0, false,
         shifted, -1, false, CORVANTA_DSP_ERR},
        {"segment frame higher", kMove, kSegment, kW, kH + 8, kW, kH + 8, kW, kH, kW, 0, 0, false,
         none, -1, false, CORVANTA_DSP_ERR_FRAME_MISMATCH},
        {"segment mask wider", kMove, kSegment, kW, kH, kW, kH, kW + 1, kH, kStride, 0, 0, false,
         none, -1, false, CORVANTA_DSP_ERR_FRAME_MISMATCH},
        // The recorded size is compared before any other check, so a
        // frame or mask of another size answers 3 whatever else is wrong.
        {"segment frame wider by one", kMove, kSegment, kW + 1, kH, kW + 1, kH, kW, kH, kW, 0, 0,
         false, none, -1, false, CORVANTA_DSP_ERR_FRAME_MISMATCH},
        {"segment frame higher, output not", kMove, kSegment, kW, kH + 8, kW, kH, kW, kH, kW, 0,
         0, false, none, -1, false, CORVANTA_DSP_ERR_FRAME_MISMATCH},
        {"segment mask wider, blend mode 2", 2, kSegment, kW, kH, kW, kH, kW + 1, kH, kStride, 0,
         0, false, none, -1, false, CORVANTA_DSP_ERR_FRAME_MISMATCH},
        {"segment frame higher, shifted offsets", kMove, kSegment, kW, kH + 8, kW, kH + 8, kW, kH,
         kW, 0, 0, false, shifted, -1, false, CORVANTA_DSP_ERR_FRAME_MISMATCH},
        {"segment frame higher, negative rectangle count", kMove, kSegment, kW, kH + 8, kW,
         kH + 8, kW, kH, kW, 0, -1, true, none, -1, false, CORVANTA_DSP_ERR_FRAME_MISMATCH},
        {"segment mask buffer short", kMove, kSegment, kW, kH, kW, kH, kW, kH, kW, -1, 0, false,
         none, -1, false, CORVANTA_DSP_ERR},
        {"segment mask stride below width", kMove, kSegment, kW, kH, kW, kH, kW, kH, kW - 8, 4096,
         0, false, none, -1, false, CORVANTA_DSP_ERR},
    };
    // The analysis stage has frames of its own, so the untouched check on the blend's output is
    // not disturbed by what the analysis open writes.
    StageFrame ana_in(kW, kH, kStride, kH), ana_out(kW, kH, kStride, kH);
    ana_in.fill_scene(0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An analysis stage is open (stabilise-only, so no persist buffer).
        const corvanta_dsp_analysis_open_params_t a =
            analysis_open_params(ana_in.params, ana_out.params, CORVANTA_ALGO_STABILIZE_ONLY);
        corvanta_dsp_framebuffer_t ai = ana_in.framebuffer(), ao = ana_out.framebuffer();
        // Opened again for every case, since an accepted blend open closes it and a refused one is
        // followed by an explicit close. It is there to show which of the two happened.
        ASSERT_EQ(corvanta_top_AnalysisOpen(&ai, &a, nullptr, 0, nullptr, 0, &ao), CORVANTA_DSP_OK);

        std::vector<unsigned char> bytes = good;
        c.forge(bytes);
        Persist p(good.size());
        std::memcpy(p.data(), bytes.data(), bytes.size());
        const int plen = c.persist_len < 0 ? p.len : c.persist_len;
        // Stride 512 is above every width in the table, so the odd widths of 321 and 324 are
        // refused for their own sake and not for a stride that is too small.
        StageFrame in(c.in_w, c.in_h, 512, c.in_h), out(c.out_w, c.out_h, 512, c.out_h);
        in.fill_scene(0, 0);
        MaskBuffer mask(c.mask_w, c.mask_h, c.mask_stride, c.mask_len_delta > 0 ? 4096 : 0);
        corvanta_dsp_blend_open_params_t r =
            blend_open_params(in.params, out.params, c.blend_mode, c.mask_mode);
        corvanta_dsp_rect_t box = rect(0, 0, 8, 8);
        r.roi_boxes = c.with_rois ? &box : nullptr;
        r.roi_boxesLen = c.rois_len;
        // Rows with a mask width of 0 leave the mask fields as the helper set them; continuous
        // mode takes its masks with the process calls.
        if (c.mask_w > 0) {
            mask.clear();
            r.seg_mask = mask.buf->data();
            r.seg_maskLen = static_cast<int>(mask.buf->size()) + (c.mask_len_delta < 0 ? -1 : 0);
            r.seg_mask_params = mask.params;
        }
        // Started after the analysis open, so that its votes are not counted and a refused blend
        // open has to leave the log empty.
        PowerLog power;
        const int result = open(in, out, r, c.persist_null ? nullptr : p.data(), plen);
        EXPECT_EQ(result, c.result);
        if (result != CORVANTA_DSP_OK) {
            EXPECT_EQ(power.count(), 0) << "no vote";
            EXPECT_TRUE(out.untouched());
            EXPECT_EQ(p.bytes(), bytes);
            // The stage kind must still be analysis, and the close that follows must accept it: a
            // refused open may not close the running stage before it has checked everything.
            EXPECT_EQ(corvanta_stage_open_kind(), corvanta_stage_kind::analysis);
            corvanta_dsp_analysis_close_info_t closed;
            EXPECT_EQ(corvanta_top_AnalysisClose(&closed), CORVANTA_DSP_OK);
        } else {
            // Read before close(), so power changes made by the close do not enter the count.
            EXPECT_EQ(power.count(), 3);
            EXPECT_EQ(corvanta_stage_open_kind(), corvanta_stage_kind::blend);
            EXPECT_EQ(close(), CORVANTA_DSP_OK);
        }
    }
}

// ---- both blend modes, both mask modes -------------------------------------------

// The mask that the caller's continuous masks are built from: the object
// square of the later frames.
void fill_frame_mask(MaskBuffer& m) {
    m.clear();
    m.fill_rect(kObjX1, kObjY, kObjSide, kObjSide, 255);
}

// Blend weights of the mask `m` (0 or 255) in `mode`: 128 where the
// frame is kept.
std::vector<uint8_t> weights_of(const std::vector<uint8_t>& m, int mode) {
    // In move mode a set mask pixel gives 128 and a clear one 0; in freeze mode it is the other
    // way round. For a byte of 255, (false != true) yields 128 when moving and (true != true)
    // yields 0 when freezing.
    std::vector<uint8_t> w(m.size());
    for (size_t i = 0; i < m.size(); ++i)
        w[i] = static_cast<uint8_t>(((mode == kFreeze) != (m[i] != 0)) ? 128 : 0);
    return w;
}

// Open, two process calls and close in every mode pair. The blend frames
// equal the reference, so every correct blend returns them exactly inside
// the region, with black bars outside; the final mask is the driver's.
TEST_F(BlendStage, BothBlendModesBothMaskModes) {
    Persist persist(persist_size());
    MaskBuffer seg(kW, kH, kW), blobs(kW, kH, kW), sel(kW, kH, kW);
    ASSERT_NO_FATAL_FAILURE(analyse_and_label(persist, seg, blobs));
    // The rectangle runs from (142, 72) over 48 x 48 pixels, which is the moved object with a
    // margin of 8 on every side.
    const std::vector<corvanta_dsp_rect_t> rois = {rect(kObjX1 - 8, kObjY - 8, 48, 48)};
    ASSERT_EQ(selected(blobs, sel, rois, persist.data(), persist.len), CORVANTA_DSP_OK);
    // In segment mode the blend takes its display region from the persist buffer, so the expected
    // value is read from there and not from the open's parameters.
    const corvanta_dsp_rect_t recorded = get_persist_active_region(persist.data());

    // Indexed by blend mode. The masks outlive their stages so that move and freeze can be
    // compared after the loops.
    std::vector<uint8_t> segment_masks[2];
    for (int mask_mode : {kSegment, kContinuous}) {
        for (int blend_mode : {kMove, kFreeze}) {
            SCOPED_TRACE(::testing::Message() << "mask mode " << mask_mode << " blend mode "
                                              << blend_mode);
            StageFrame ref(kW, kH, kStride, kH), out(kW, kH, kStride, kH);
            ref.fill_scene(0, 0, kObjX0, kObjY, kObjSide);
            corvanta_dsp_blend_open_params_t r =
                blend_open_params(ref.params, out.params, blend_mode, mask_mode);
            // The rectangles and the selected mask are passed by pointer, so both have to stay in
            // place at least until the open has read them.
            std::vector<corvanta_dsp_rect_t> boxes = rois;
            r.roi_boxes = boxes.data();
            r.roi_boxesLen = 1;
            const bool segment = mask_mode == kSegment;
            if (segment) {
                r.seg_mask = sel.buf->data();
                r.seg_maskLen = static_cast<int>(sel.buf->size());
                r.seg_mask_params = sel.params;
            } else {
                r.initial_display_region = kRegion;
            }
            LogCapture cap;
            ASSERT_EQ(open(ref, out, r, segment ? persist.data() : nullptr,
                           segment ? persist.len : 0),
                      CORVANTA_DSP_OK);
            EXPECT_EQ(cap.count_containing("corvanta_BlendRegister: cycles="), 1);
            const corvanta_dsp_rect_t region = segment ? recorded : kRegion;
            ASSERT_TRUE(out.load());
            EXPECT_TRUE(shows_frame(out, ref, region, true)) << "the reference with black bars";
            ASSERT_NE(state(), nullptr);
            EXPECT_TRUE(same_rect(corvanta_to_dsp_rect(state()->display_active_region), region));
            // The packed comparison shows that the mask arrived row by row in the right place,
            // although the driver's plane may have a different row distance than the caller's 320.
            if (segment) {
                // The mask reached the driver's state.
                EXPECT_EQ(plane_bytes(state()->seg_mask), sel.pixels());
            }

            MaskBuffer frame_mask(kW, kH, kStride);
            fill_frame_mask(frame_mask);
            for (int k = 0; k < 2; ++k) {
                SCOPED_TRACE(k);
                // The blend frames are all the same picture, so the previous output would be a
                // correct answer. Poison makes a call that writes nothing visible.
                out.buf->poison();
                unsigned reserved = 1;
                ASSERT_EQ(process(ref, out, segment ? nullptr : &frame_mask, &reserved),
                          CORVANTA_DSP_OK);
                EXPECT_EQ(reserved, 0u);
                ASSERT_TRUE(out.load());
                EXPECT_TRUE(shows_frame(out, ref, region, true));
                // Read from the driver's state between calls. The output cannot show a wrong mask
                // here, because reference and frame are identical and any weights blend them to
                // the same picture.
                const std::vector<uint8_t> fm = plane_bytes(state()->final_mask);
                if (segment) {
                    for (uint8_t v : fm) ASSERT_TRUE(v == 0 || v == 128);
                    // The first call's mask is kept and the second must equal it; a mask
                    // translated again on every frame would change between the two calls.
                    if (k == 0) {
                        segment_masks[blend_mode] = fm;
                    } else {
                        EXPECT_EQ(fm, segment_masks[blend_mode]) << "built once, kept";
                    }
                } else {
                    EXPECT_EQ(fm, weights_of(frame_mask.pixels(), blend_mode))
                        << "this frame's mask, translated once";
                }
            }
            EXPECT_EQ(cap.count_containing("corvanta_BlendProcessFrame: cycles="), 2);
            unsigned reserved = 1;
            EXPECT_EQ(close(&reserved), CORVANTA_DSP_OK);
            EXPECT_EQ(reserved, 0u);
            EXPECT_EQ(cap.count_containing("corvantaBlendClosed"), 1);
            // The close has to destroy the driver state, so the next mode pair starts from
            // nothing.
            EXPECT_EQ(state(), nullptr);
        }
    }
    // Segment mode: move and freeze weight complementary regions, and the
    // frame is kept somewhere in move mode.
    ASSERT_EQ(segment_masks[kMove].size(), segment_masks[kFreeze].size());
    // Every weight is 0 or 128, so a sum of 128 means that exactly one of the two modes keeps the
    // frame at that pixel. The count guards against a move mask that is 0 everywhere, which would
    // satisfy the sum as well.
    size_t kept = 0;
    for (size_t i = 0; i < segment_masks[kMove].size(); ++i) {
        ASSERT_EQ(segment_masks[kMove][i] + segment_masks[kFreeze][i], 128);
        kept += segment_masks[kMove][i] != 0;
    }
    EXPECT_GT(kept, 0u);
}

// A continuous-mask process call without a usable mask is refused and
// changes nothing; in freeze mode the next good call still translates its
// own mask once.
TEST_F(BlendStage, ContinuousMaskRefusals) {
    StageFrame ref(kW, kH, kStride, kH), out(kW, kH, kStride, kH);
    ref.fill_scene(0, 0);
    // Freeze is the mode that can reveal a second translation: it turns 0 into 128 and any set
    // value into 0, so applying it to its own result inverts the mask. In move mode 0 and 128
    // would come out unchanged.
    corvanta_dsp_blend_open_params_t r = blend_open_params(ref.params, out.params, kFreeze,
                                                           kContinuous);
    r.initial_display_region = kRegion;
    ASSERT_EQ(open(ref, out, r, nullptr, 0), CORVANTA_DSP_OK);
    MaskBuffer good(kW, kH, kW);
    fill_frame_mask(good);
    // A good call first, so that there is a translated mask in the state which the refused calls
    // below could damage.
    ASSERT_EQ(process(ref, out, &good, nullptr), CORVANTA_DSP_OK);
    const std::vector<uint8_t> want = weights_of(good.pixels(), kFreeze);
    ASSERT_EQ(plane_bytes(state()->final_mask), want);

    struct Case {
        const char* name;
        unsigned w, h, stride;
        int len_delta;
        bool null;
        int result;
    };
    const Case cases[] = {
        {"no mask", kW, kH, kW, 0, true, CORVANTA_DSP_ERR},
        {"short by one", kW, kH, kW, -1, false, CORVANTA_DSP_ERR},
        {"stride below width", kW, kH, kW - 1, 0, false, CORVANTA_DSP_ERR},
        {"narrower", kW - 8, kH, kW, 0, false, CORVANTA_DSP_ERR_FRAME_MISMATCH},
        {"higher", kW, kH + 8, kW, 0, false, CORVANTA_DSP_ERR_FRAME_MISMATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 64 spare bytes keep the memory larger than any length reported below, so only the
        // stated fault is in play.
        MaskBuffer m(c.w, c.h, c.stride, 64);
        fill_frame_mask(m);
        corvanta_dsp_blend_process_params_t p;
        // The no-mask case keeps a correct length and parameters, so the null pointer alone has to
        // be enough for the refusal.
        p.ext_mask = c.null ? nullptr : m.buf->data();
        // The length is computed from the case's own geometry: the short case reports 320 x 192 -
        // 1 = 61439 bytes, while the mismatching ones report a length that fits their size.
        p.ext_maskLen = static_cast<int>(c.stride) * static_cast<int>(c.h) + c.len_delta;
        p.ext_mask_params = m.params;
        out.buf->poison();
        // A refused call must not count as a frame, so the counter is compared before and after.
        const int seen = frames_seen();
        unsigned reserved = 7;
        EXPECT_EQ(process_with(ref, out, p, &reserved), c.result);
        EXPECT_EQ(reserved, 0x5A5A5A5Au) << "info unwritten";
        EXPECT_TRUE(out.untouched());
        EXPECT_EQ(frames_seen(), seen);
        EXPECT_EQ(plane_bytes(state()->final_mask), want) << "not translated again";
    }
    // The good mask is sent once more after all the refusals and must give the same weights as the
    // first time, not inverted ones.
    ASSERT_EQ(process(ref, out, &good, nullptr), CORVANTA_DSP_OK);
    EXPECT_EQ(plane_bytes(state()->final_mask), want);
    EXPECT_EQ(close(), CORVANTA_DSP_OK);
}

// ---- calls out of order, the busy flag -----------------------------------------------

TEST_F(BlendStage, CallOrderTable) {
    StageFrame in(kW, kH, kStride, kH), out(kW, kH, kStride, kH);
    in.fill_scene(0, 0);
    MaskBuffer mask(kW, kH, kW);
    fill_frame_mask(mask);
    unsigned reserved = 1;

    // Nothing open: a process call is refused, a close releases nothing
    // and writes its closed line.
    EXPECT_EQ(process(in, out, &mask, &reserved), CORVANTA_DSP_ERR_INVALID_CALL_ORDER);
    EXPECT_EQ(reserved, 0x5A5A5A5Au);
    EXPECT_TRUE(out.untouched());
    {
        LogCapture cap;
        // A blend close with nothing open succeeds and sets reserved to 0, unlike the process call
        // before it, which left the record alone.
        EXPECT_EQ(close(&reserved), CORVANTA_DSP_OK);
        EXPECT_EQ(reserved, 0u);
        EXPECT_EQ(cap.count_containing("corvantaBlendClosed"), 1);
    }

    // An analysis stage open: blend process and close are refused and
    // leave it open; a blend open closes it first.
    const corvanta_dsp_analysis_open_params_t a =
        analysis_open_params(in.params, out.params, CORVANTA_ALGO_STABILIZE_ONLY);
    corvanta_dsp_framebuffer_t ai = in.framebuffer(), ao = out.framebuffer();
    ASSERT_EQ(corvanta_top_AnalysisOpen(&ai, &a, nullptr, 0, nullptr, 0, &ao), CORVANTA_DSP_OK);
    // The analysis open has written the output, so it is poisoned again before checking that the
    // refused blend call stays away from it.
    out.buf->poison();
    EXPECT_EQ(process(in, out, &mask, &reserved), CORVANTA_DSP_ERR_INVALID_CALL_ORDER);
    EXPECT_TRUE(out.untouched());
    // Closing is forgiving when nothing is open, but not when the open stage is of the other kind:
    // that answers call order and leaves the stage running.
    EXPECT_EQ(close(&reserved), CORVANTA_DSP_ERR_INVALID_CALL_ORDER);
    EXPECT_EQ(corvanta_stage_open_kind(), corvanta_stage_kind::analysis);
    corvanta_dsp_blend_open_params_t r = blend_open_params(in.params, out.params, kMove,
                                                           kContinuous);
    {
        LogCapture cap;
        ASSERT_EQ(open(in, out, r, nullptr, 0), CORVANTA_DSP_OK);
        // The closed line is the evidence that the blend open shut down the analysis stage
        // properly instead of just overwriting it.
        EXPECT_EQ(cap.count_containing("corvantaAnalysisClosed"), 1);
    }
    corvanta_dsp_analysis_close_info_t closed;
    // The same rule in the other direction: an analysis close is refused while a blend stage is
    // open, and the process call after it shows that the blend survived.
    EXPECT_EQ(corvanta_top_AnalysisClose(&closed), CORVANTA_DSP_ERR_INVALID_CALL_ORDER);
    EXPECT_EQ(process(in, out, &mask, &reserved), CORVANTA_DSP_OK);

    // A second blend open replaces the first.
    {
        LogCapture cap;
        ASSERT_EQ(open(in, out, r, nullptr, 0), CORVANTA_DSP_OK);
        EXPECT_EQ(cap.count_containing("corvantaBlendClosed"), 1);
        // Read right after the second open, though the first stage had already processed a frame:
        // the count belongs to a new state and was not carried over.
        EXPECT_EQ(frames_seen(), 1);
    }
    EXPECT_EQ(close(), CORVANTA_DSP_OK);

    // A blend open whose setup fails: the stage is open, but takes no frames.
    {
        // The restriction covers the open alone. When the process call below is refused, the units
        // are available again, so the reason is the failed setup.
        ScopedYpxUnits units(1);
        EXPECT_EQ(open(in, out, r, nullptr, 0), CORVANTA_DSP_ERR);
    }
    EXPECT_EQ(corvanta_stage_open_kind(), corvanta_stage_kind::blend);
    out.buf->poison();
    EXPECT_EQ(process(in, out, &mask, &reserved), CORVANTA_DSP_ERR_INVALID_CALL_ORDER);
    EXPECT_TRUE(out.untouched());
    // A stage that never became ready still has to be closed, and its close answers like any
    // other, with reserved set to 0 and no stage left open.
    EXPECT_EQ(close(&reserved), CORVANTA_DSP_OK);
    EXPECT_EQ(reserved, 0u);
    EXPECT_EQ(corvanta_stage_open_kind(), corvanta_stage_kind::none);
}

TEST_F(BlendStage, TakenFlagTurnsEveryCallAway) {
    Persist persist(persist_size());
    analyse(persist);
    const std::vector<unsigned char> before = persist.bytes();
    StageFrame in(kW, kH, kStride, kH), out(kW, kH, kStride, kH);
    in.fill_scene(0, 0);
    MaskBuffer mask(kW, kH, kW), blobs(kW, kH, kW);
    fill_seg_mask(mask);
    corvanta_dsp_blend_open_params_t r = blend_open_params(in.params, out.params, kMove,
                                                           kContinuous);
    // A blend stage is opened first so that process and close would be in order; the busy flag is
    // then the only thing that can turn them away.
    ASSERT_EQ(open(in, out, r, nullptr, 0), CORVANTA_DSP_OK);
    out.buf->poison();

    PowerLog power;
    // Setting the flag by hand stands in for another call in progress. The stage functions are
    // called directly from here on, because the fixture's helpers expect the flag to be 0 after
    // each call.
    lock_flag.store(1);
    const int busy = CORVANTA_DSP_ERR_ATTEMPTED_EXTERNAL_MULTITHREADING;
    corvanta_dsp_framebuffer_t i = in.framebuffer(), o = out.framebuffer();
    corvanta_dsp_framebuffer_t m = mask.framebuffer(), b = blobs.framebuffer();
    EXPECT_EQ(corvanta_top_GetSegBlobs(&m, &mask.params, &blobs.params, persist.data(),
                                       persist.len, &b),
              busy);
    // No blob query has run on this persist buffer, so without the flag this call would be out of
    // order. Answering busy shows that the flag is looked at before the marks.
    EXPECT_EQ(corvanta_top_GetSelectedSegBlobs(&m, &mask.params, &blobs.params, nullptr, 0,
                                               persist.data(), persist.len, &b),
              busy);
    EXPECT_EQ(corvanta_top_BlendOpen(&i, &r, nullptr, 0, nullptr, 0, &o), busy);
    corvanta_dsp_blend_process_params_t p = {mask.buf->data(), static_cast<int>(mask.buf->size()),
                                             mask.params};
    corvanta_dsp_blend_process_info_t pinfo = {0x5A5A5A5Au};
    EXPECT_EQ(corvanta_top_BlendProcess(&i, &p, nullptr, 0, nullptr, 0, &pinfo, &o), busy);
    corvanta_dsp_blend_close_info_t cinfo = {0x5A5A5A5Au};
    EXPECT_EQ(corvanta_top_BlendClose(&cinfo), busy);
    EXPECT_EQ(lock_flag.load(), 1u) << "the flag stays with its holder";
    // Released before close() at the end of the test, which needs the flag and checks that it is 0
    // afterwards.
    lock_flag.store(0);

    // A call that is turned away must leave no trace: info records, power log, output, blobs and
    // persist buffer are unchanged, and the open stage is still open.
    EXPECT_EQ(pinfo.reserved, 0x5A5A5A5Au);
    EXPECT_EQ(cinfo.reserved, 0x5A5A5A5Au);
    EXPECT_EQ(power.count(), 0);
    EXPECT_TRUE(out.untouched());
    EXPECT_TRUE(blobs.untouched());
    EXPECT_EQ(persist.bytes(), before);
    EXPECT_EQ(corvanta_stage_open_kind(), corvanta_stage_kind::blend);
    EXPECT_EQ(close(), CORVANTA_DSP_OK);
}

// ---- a refused vector unit ---------------------------------------------------------

template <typename R, typename... A>
constexpr bool returns_status(R (*)(A...)) {
    // Decided at compile time from the function's type, without calling it: true only if the
    // return type is exactly int.
    return std::is_same<R, int>::value;
}

// With every vector-unit request refused the blend cannot run: the call
// answers 1 and the output holds the current frame with black bars. Only
// a blend that reports its status can tell; the still-camera blend cannot.
TEST_F(BlendStage, RefusedVectorUnitGivesOneWithTheCurrentFrame) {
    if (!returns_status(&blend_img_pyr)) GTEST_SKIP() << "the blend reports no status";
    StageFrame ref(kW, kH, kStride, kH), cur(kW, kH, kStride, kH), out(kW, kH, kStride, kH);
    // Reference and current frame differ by the object, so the comparison at the end can tell
    // which of the two the output holds.
    ref.fill_scene(0, 0);
    cur.fill_scene(0, 0, kObjX1, kObjY, kObjSide);
    for (int blend_mode : {kMove, kFreeze}) {
        SCOPED_TRACE(blend_mode);
        corvanta_dsp_blend_open_params_t r =
            blend_open_params(ref.params, out.params, blend_mode, kContinuous);
        r.initial_display_region = kRegion;
        ASSERT_EQ(open(ref, out, r, nullptr, 0), CORVANTA_DSP_OK);
        MaskBuffer mask(kW, kH, kW);
        fill_frame_mask(mask);
        out.buf->poison();
        unsigned reserved = 1;
        {
            // The count is so large that it cannot run out during the call. The refusal ends with
            // this block, so the open before it and the close after it have their units.
            ScopedYpxRefusal refuse(1 << 30);
            EXPECT_EQ(process(cur, out, &mask, &reserved), CORVANTA_DSP_ERR);
        }
        // Unlike a refused call, this one did run and so must have written the output in spite of
        // its error; the caller gets a frame that can be displayed.
        ASSERT_TRUE(out.load());
        EXPECT_TRUE(shows_frame(out, cur, kRegion, true));
        EXPECT_EQ(close(), CORVANTA_DSP_OK);
    }
}

}  // namespace
