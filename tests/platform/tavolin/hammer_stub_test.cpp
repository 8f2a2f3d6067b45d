// Eight threads through the caller-side stub and the real server library.
// Thread 0 drives whole sessions (a full analysis with persist, both blob
// queries, segment-mask blends in move and in freeze, a continuous-mask
// blend) and retries every call answered 5; threads 1 to 7 loop, until
// thread 0 is done, on calls that cannot change its session when they win
// the busy flag: the display-region query, the four size queries, blob
// queries on persist buffers of their own, and opens refused by their own
// checks before any change.
//
// Checked: every answer is one its call documents, or 5; a call answered
// 5 leaves its output records (sentinels) and buffers untouched; thread
// 0's outputs equal a single-threaded run of the same sessions byte for
// byte; every region answered to another thread is one thread 0 had; the
// busy flag ends free (a last stage call is taken at once).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "blob_test_masks.h"
#include "corvanta_stub.h"
#include "guarded_buffer.h"
#include "persist.h"
#include "record_sentinels.h"
#include "rpc_types.h"
#include "stage_test_frames.h"

namespace {

using corvanta_test::GuardedBuffer;
using record_test::Sentinels;
using stage_test::analysis_open_params;
using stage_test::blend_open_params;
using stage_test::fill_smooth_scene;
using stage_test::MaskBuffer;
using stage_test::rect;
using stage_test::StageFrame;

constexpr unsigned kW = 256;
constexpr unsigned kH = 160;
constexpr int kObjY = 64, kObjSide = 32, kObjX0 = 64;
// The answer the comments here call 5: a call that found another one holding the busy flag. Thread
// 0 repeats the call until it gets something else; a prober accepts it where the call takes the
// flag and moves on.
constexpr int kBusy = CORVANTA_DSP_ERR_ATTEMPTED_EXTERNAL_MULTITHREADING;
constexpr int kSessions = 3;
constexpr int kThreads = 8;
constexpr unsigned kConstantSeed = 0x1;  // debug option: RANSAC seed 0, so runs repeat
// Leaves a margin of 16 pixels on each side of the 256 x 160 frame: x runs from 16 to 239 and y
// from 16 to 143.
const corvanta_dsp_rect_t kRegion = rect(16, 16, kW - 32, kH - 32);

using Region = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>;
// A tuple brings its own ordering and equality, which std::set<Region> and the comparison of whole
// region sets need.
Region as_tuple(const corvanta_dsp_rect_t& r) { return {r.x, r.y, r.width, r.height}; }

// Bytes of an output that a call answered 5 must leave alone.
struct Span {
    // Not owned. The span points at the live output, so the same span gives the old bytes before a
    // call and the new ones after it; the output must outlive the retry() it is passed to.
    const void* p;
    size_t n;
};

// Joins the spans' bytes in list order, so two snapshots of one list compare as one vector.
std::vector<uint8_t> snapshot(std::initializer_list<Span> spans) {
    std::vector<uint8_t> s;
    for (const Span& x : spans) {
        const uint8_t* b = static_cast<const uint8_t*>(x.p);
        s.insert(s.end(), b, b + x.n);
    }
    return s;
}

template <class T>
Span span_of(const T& record) {
    return {&record, sizeof(record)};
}
// For a GuardedBuffer this overload is preferred to the template, which would describe the buffer
// object itself instead of the bytes it holds.
Span span_of(const GuardedBuffer& b) { return {b.data(), b.size()}; }

// Thread 0: the sessions, with every output appended to `log` in order.
class Driver {
public:
    // The handle is borrowed: the test opens and closes it, and both Driver runs use the same one.
    explicit Driver(uint64_t h) : h_(h) {}

    // Grows only on answers other than 5, so its length and order do not depend on how often a
    // call was retried. That is what lets the lone run and the hammered run be compared byte for
    // byte.
    std::vector<uint8_t> log;
    std::set<Region> regions;  // every display region the stage had
    int busy_answers = 0;

    // The ASSERT macros inside session() return only from session(), so the failure is tested here
    // to keep the next session from starting on a stage left half way through.
    void run() {
        for (int s = 0; s < kSessions; ++s) {
            SCOPED_TRACE(::testing::Message() << "session " << s);
            session(s);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }

private:
    // Calls `call` until it answers anything but 5, checking after each 5
    // that `outputs` kept their bytes; the answer, logged.
    template <class F>
    int retry(F call, std::initializer_list<Span> outputs) {
        for (;;) {
            // Taken afresh before each attempt. The caller sets up records and sentinels once,
            // outside the loop, so a refused attempt draws no new sentinel and a later attempt
            // starts from the same bytes.
            const std::vector<uint8_t> before = snapshot(outputs);
            const int r = call();
            if (r != kBusy) {
                // The answer goes in first, then the outputs in list order. Outputs the call had
                // no reason to write are logged too, so an unexpected change in them shows up as a
                // difference between the runs.
                append(&r, sizeof(r));
                for (const Span& x : outputs) append(x.p, x.n);
                return r;
            }
            ++busy_answers;
            // EXPECT and not ASSERT: this function returns int, and a fatal assertion can only be
            // used in a function returning void.
            EXPECT_TRUE(snapshot(outputs) == before) << "a call answered 5 wrote its outputs";
        }
    }

    void append(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        log.insert(log.end(), b, b + n);
    }

    // The stage's display region after a call that may have moved it.
    void note_region() {
        // The query goes through retry() like the stage calls, because a prober can hold the busy
        // flag here as well. A failed ASSERT leaves only this helper; session() goes on and run()
        // stops after it.
        corvanta_dsp_display_region_info_t q;
        q.display_region = sent_.rect();
        ASSERT_EQ(retry([&] { return corvanta_dsp_GetDisplayRegion(h_, &q); }, {span_of(q)}),
                  CORVANTA_DSP_OK);
        regions.insert(as_tuple(q.display_region));
    }

    void session(int s) {
        // Gives 104, 112 and 120 for sessions 0, 1 and 2. The square starts at x 64 in the
        // reference frame and is 32 wide, so it moves by 40, 48 or 56 pixels and never overlaps
        // its old place, which ends at 95.
        const int obj_x1 = 104 + 8 * s;  // the square's place in the later frames
        StageFrame ref(kW, kH, kW, kH), cur(kW, kH, kW, kH), out(kW, kH, kW, kH);
        fill_smooth_scene(ref, kObjX0, kObjY, kObjSide);
        fill_smooth_scene(cur, obj_x1, kObjY, kObjSide);

        // Analysis with persist.
        const corvanta_dsp_analysis_open_params_t ar = analysis_open_params(
            ref.params, out.params, CORVANTA_ALGO_FULL_ANALYSIS, kRegion, kConstantSeed);
        unsigned int size = 0;
        // Asked without retry(): a size query is expected to succeed even while another thread
        // holds the busy flag, and the probers hold it to the same rule.
        ASSERT_EQ(corvanta_dsp_GetRequiredPersistSizeFromAnalysis(h_, &ar, &size), CORVANTA_DSP_OK);
        GuardedBuffer persist(size);
        // The whole buffer goes into the log, so its starting content has to be the same in both
        // runs, including in bytes that no call writes.
        std::memset(persist.data(), 0, persist.size());
        unsigned char* p = persist.data();
        const int plen = static_cast<int>(size);
        corvanta_dsp_framebuffer_t i = ref.framebuffer(), o = out.framebuffer();
        ASSERT_EQ(retry([&] { return corvanta_dsp_AnalysisOpen(h_, &i, &ar, nullptr, 0, p, plen, &o); },
                        {span_of(*out.buf), span_of(persist)}),
                  CORVANTA_DSP_OK);
        note_region();
        for (int k = 0; k < 2; ++k) {
            corvanta_dsp_analysis_process_params_t pp = {0};
            // Filled with sentinels before the call, so that a write during a refused call can be
            // seen.
            corvanta_dsp_analysis_process_info_t info = sent_.process_info();
            i = cur.framebuffer();
            ASSERT_EQ(retry([&] {
                          return corvanta_dsp_AnalysisProcess(h_, &i, &pp, nullptr, 0, p, plen,
                                                              &info, &o);
                      },
                            {span_of(info), span_of(*out.buf), span_of(persist)}),
                      CORVANTA_DSP_OK);
            note_region();
        }
        corvanta_dsp_analysis_close_info_t closed;
        closed.final_display_region = sent_.rect();
        ASSERT_EQ(retry([&] { return corvanta_dsp_AnalysisClose(h_, &closed); }, {span_of(closed)}),
                  CORVANTA_DSP_OK);

        // Both blob queries.
        MaskBuffer mask(kW, kH, kW), blobs(kW, kH, kW), sel(kW, kH, kW);
        mask.clear();
        // The middle of the square: in session 0 the mask covers x 112 to 127 and y 72 to 87,
        // inside a square at x 104 to 135 and y 64 to 95.
        mask.fill_rect(obj_x1 + 8, kObjY + 8, 16, 16, 255);
        corvanta_dsp_framebuffer_t m = mask.framebuffer(), b = blobs.framebuffer(),
                                   so = sel.framebuffer();
        // Persist is listed as an output along with the label image, so a refused query must leave
        // it alone and its content after a taken one is part of the comparison.
        ASSERT_EQ(retry([&] {
                      return corvanta_dsp_GetSegBlobs(h_, &m, &mask.params, &blobs.params, p, plen,
                                                      &b);
                  },
                        {span_of(*blobs.buf), span_of(persist)}),
                  CORVANTA_DSP_OK);
        // The square with 8 pixels around it: in session 0 x runs from 96 to 143 and y from 56 to
        // 103. The same box serves as the region of interest of the blends below.
        const corvanta_dsp_rect_t roi = rect(obj_x1 - 8, kObjY - 8, 48, 48);
        // Reads the labels the first query left in blobs, so the order of the two queries matters.
        // Its result in sel is the segment mask of the first two blends.
        ASSERT_EQ(retry([&] {
                      return corvanta_dsp_GetSelectedSegBlobs(h_, &b, &blobs.params, &sel.params,
                                                              &roi, 1, p, plen, &so);
                  },
                        {span_of(*sel.buf), span_of(persist)}),
                  CORVANTA_DSP_OK);

        // Segment-mask blends in move and freeze, then a continuous-mask blend.
        const int modes[3][2] = {{CORVANTA_ALGO_MOVE, CORVANTA_ALGO_SEGMENT_MASK},
                                 {CORVANTA_ALGO_FREEZE, CORVANTA_ALGO_SEGMENT_MASK},
                                 {CORVANTA_ALGO_MOVE, CORVANTA_ALGO_CONTINUOUS_MASKS}};
        for (const auto& mode : modes) {
            const bool segment = mode[1] == CORVANTA_ALGO_SEGMENT_MASK;
            corvanta_dsp_blend_open_params_t br =
                blend_open_params(ref.params, out.params, mode[0], mode[1]);
            // The open parameters hold a pointer to this box, so it is declared in the loop body,
            // where it outlives the blend's open, process and close calls.
            corvanta_dsp_rect_t box = roi;
            br.roi_boxes = &box;
            br.roi_boxesLen = 1;
            if (segment) {
                br.seg_mask = sel.buf->data();
                br.seg_maskLen = static_cast<int>(sel.buf->size());
                br.seg_mask_params = sel.params;
            } else {
                br.initial_display_region = kRegion;
            }
            unsigned int scratch_size = 0;
            ASSERT_EQ(corvanta_dsp_GetRequiredBlendScratchSize(h_, &br, &scratch_size),
                      CORVANTA_DSP_OK);
            // Keeps the buffer from being empty when no scratch is needed. For a required size of
            // 0 one byte is allocated, but the calls get a null pointer and length 0.
            GuardedBuffer scratch(std::max(scratch_size, 1u));
            unsigned char* sc = scratch_size > 0 ? scratch.data() : nullptr;
            const int slen = static_cast<int>(scratch_size);
            // Only the segment-mask blends are given the persist buffer, and only at open; the
            // process calls below pass null for it in each mode.
            unsigned char* bp = segment ? p : nullptr;
            const int bplen = segment ? plen : 0;
            i = ref.framebuffer();
            // Persist stays in the list for the continuous-mask blend too, although that call does
            // not receive it; there it is simply logged as it stands.
            ASSERT_EQ(retry([&] {
                          return corvanta_dsp_BlendOpen(h_, &i, &br, sc, slen, bp, bplen, &o);
                      },
                            {span_of(*out.buf), span_of(persist)}),
                      CORVANTA_DSP_OK);
            note_region();
            for (int k = 0; k < 2; ++k) {
                corvanta_dsp_blend_process_params_t pp;
                // Leaves the mask pointer null and its length 0 for segment blends, which got
                // their mask at open. Only the continuous-mask blend hands one over with each
                // frame.
                std::memset(&pp, 0, sizeof(pp));
                if (!segment) {
                    pp.ext_mask = mask.buf->data();
                    pp.ext_maskLen = static_cast<int>(mask.buf->size());
                    pp.ext_mask_params = mask.params;
                }
                corvanta_dsp_blend_process_info_t info = {sent_.next()};
                // The first step shows the moved square, the second the reference frame again, so
                // the two process calls of a blend get different input.
                i = (k == 0 ? cur : ref).framebuffer();
                ASSERT_EQ(retry([&] {
                              return corvanta_dsp_BlendProcess(h_, &i, &pp, sc, slen, nullptr, 0,
                                                               &info, &o);
                          },
                                {span_of(info), span_of(*out.buf)}),
                          CORVANTA_DSP_OK);
                note_region();
            }
            corvanta_dsp_blend_close_info_t bclosed = {sent_.next()};
            ASSERT_EQ(retry([&] { return corvanta_dsp_BlendClose(h_, &bclosed); },
                            {span_of(bclosed)}),
                      CORVANTA_DSP_OK);
        }
        // The blend process and close calls do not list persist among their outputs, so this last
        // copy brings any change they made to it into the comparison.
        append(persist.data(), persist.size());
    }

    uint64_t h_;
    // Each Driver has its own, so the sentinels drawn in one run do not shift those of the other.
    // Sentinels a call leaves in place end up in the log, so both runs must draw them in the same
    // order.
    Sentinels sent_;
};

// What threads 1 to 7 ask, prepared before the start.
struct Probe {
    corvanta_dsp_analysis_open_params_t analysis;  // full analysis, session 0's frames
    corvanta_dsp_blend_open_params_t blend;        // segment-mask blend
    // This order is also that of the array filled in case 1 of the probing loop; the two are
    // compared element by element.
    unsigned int sizes[4];  // analysis scratch, blend scratch, persist from analysis, from blend
    // Copied after both blob queries, so that repeating the same queries on it is expected to
    // change nothing; each prober checks that when it ends.
    std::vector<uint8_t> persist;  // after an analysis and a blob query
    std::vector<uint8_t> blobs, selected;  // the blob queries' answers on it
};

constexpr unsigned kMaskSideX = 40;

// Threads 1 to 7: until `stop`, the calls that leave thread 0's session
// alone. Regions answered are appended to `regions`; failures counted in
// `failures` (gtest assertions are not thread-safe enough to lean on in
// TSan runs, so the thread reports and the main thread asserts).
struct Prober {
    Prober(const Probe& p, const std::atomic<bool>& s) : probe(p), stop(s) {}

    // Shared by all probers and only read. It and the stop flag belong to the test, which joins
    // the threads before either goes away.
    const Probe& probe;
    const std::atomic<bool>& stop;
    // Written only by the prober's own thread and read by the main thread after join(), so the
    // vectors and counters need no lock.
    std::vector<Region> regions;
    std::vector<std::string> failures;
    long calls = 0, busy = 0;

    void fail(const std::string& what, int answer) {
        // Capped at 20, so that a fault repeated in each round cannot fill memory or the report.
        if (failures.size() < 20) failures.push_back(what + " answered " + std::to_string(answer));
    }

    void run() {
        // Each prober opens a handle of its own, yet a region query on it is expected to answer
        // with thread 0's region: the session is shared between handles.
        uint64_t h = 0;
        if (corvanta_open("file:///corvanta", &h) != CORVANTA_DSP_OK) {
            fail("corvanta_open", -1);
            return;
        }
        GuardedBuffer persist(probe.persist.size());
        std::memcpy(persist.data(), probe.persist.data(), persist.size());
        unsigned char* p = persist.data();
        const int plen = static_cast<int>(persist.size());
        MaskBuffer mask(kW, kH, kW), blobs(kW, kH, kW), sel(kW, kH, kW), labels(kW, kH, kW);
        mask.clear();
        // Must be the same rectangle as in prepare(), since the answers are compared with the
        // labels computed there.
        mask.fill_rect(kMaskSideX, kObjY + 8, 16, 16, 255);
        // The expected labels are packed without gaps, kW bytes a row, so row 2 starts at byte
        // 512. Using them as input keeps the selection query independent of whether this prober's
        // own GetSegBlobs was refused.
        for (unsigned y = 0; y < kH; ++y)
            std::memcpy(labels.buf->data() + y * kW, &probe.blobs[y * kW], kW);
        StageFrame in(kW, kH, kW, kH), out(kW, kH, kW, kH);
        fill_smooth_scene(in);
        Sentinels sent;
        const corvanta_dsp_rect_t roi = rect(kMaskSideX - 8, kObjY, 32, 32);

        // The acquire load pairs with the release store the main thread makes once thread 0 is
        // done. The flag is read once a round, so a round that has begun is finished.
        for (int round = 0; !stop.load(std::memory_order_acquire); ++round) {
            const int which = round % 8;
            int r = 0;
            // Counts rounds, not single calls: the round that makes four size queries adds one.
            ++calls;
            switch (which) {
                case 0: {
                    corvanta_dsp_display_region_info_t q;
                    q.display_region = sent.rect();
                    const corvanta_dsp_display_region_info_t before = q;
                    r = corvanta_dsp_GetDisplayRegion(h, &q);
                    // Whether the region is right can't be decided here, as thread 0 is still
                    // running; it is kept and looked up in thread 0's set after the join.
                    if (r == CORVANTA_DSP_OK)
                        regions.push_back(as_tuple(q.display_region));
                    else if (r == CORVANTA_DSP_ERR_INVALID_CALL_ORDER || r == kBusy) {
                        if (!record_test::same(q.display_region, before.display_region))
                            fail("GetDisplayRegion wrote its record and", r);
                    } else {
                        fail("GetDisplayRegion", r);
                    }
                    break;
                }
                case 1: {
                    unsigned int s[4] = {0, 0, 0, 0};
                    const int a = corvanta_dsp_GetRequiredAnalysisScratchSize(h, &probe.analysis, &s[0]);
                    const int b = corvanta_dsp_GetRequiredBlendScratchSize(h, &probe.blend, &s[1]);
                    const int c =
                        corvanta_dsp_GetRequiredPersistSizeFromAnalysis(h, &probe.analysis, &s[2]);
                    const int d = corvanta_dsp_GetRequiredPersistSizeFromBlend(h, &probe.blend, &s[3]);
                    // OK is 0, so the OR is 0 only if all four queries succeeded. An answer of 5
                    // counts as a failure here, because size queries must not depend on the busy
                    // flag.
                    r = a | b | c | d;
                    if (r != CORVANTA_DSP_OK || !std::equal(s, s + 4, probe.sizes))
                        fail("a size query", r);
                    break;
                }
                case 2:
                case 5: {
                    // Renewed in each round, since a successful query in an earlier round has
                    // overwritten the pattern that untouched() looks for.
                    blobs.buf->poison();
                    corvanta_dsp_framebuffer_t m = mask.framebuffer(), b = blobs.framebuffer();
                    r = corvanta_dsp_GetSegBlobs(h, &m, &mask.params, &blobs.params, p, plen, &b);
                    if (r == CORVANTA_DSP_OK) {
                        if (blobs.pixels() != probe.blobs) fail("GetSegBlobs wrong labels,", r);
                    } else if (r == kBusy) {
                        if (!blobs.untouched()) fail("GetSegBlobs wrote its output and", r);
                    } else {
                        fail("GetSegBlobs", r);
                    }
                    break;
                }
                case 3:
                case 6: {
                    sel.buf->poison();
                    corvanta_dsp_framebuffer_t b = labels.framebuffer(), so = sel.framebuffer();
                    r = corvanta_dsp_GetSelectedSegBlobs(h, &b, &labels.params, &sel.params, &roi, 1,
                                                         p, plen, &so);
                    if (r == CORVANTA_DSP_OK) {
                        if (sel.pixels() != probe.selected) fail("GetSelectedSegBlobs wrong,", r);
                    } else if (r == kBusy) {
                        if (!sel.untouched()) fail("GetSelectedSegBlobs wrote its output and", r);
                    } else {
                        fail("GetSelectedSegBlobs", r);
                    }
                    break;
                }
                case 4: {
                    // An unknown mode, and a stabilise-only open with a persist buffer.
                    out.buf->poison();
                    // A copy, because the probe is shared between threads and must not be changed.
                    corvanta_dsp_analysis_open_params_t bad = probe.analysis;
                    corvanta_dsp_framebuffer_t i = in.framebuffer(), o = out.framebuffer();
                    bad.analysis_mode = 7;
                    r = corvanta_dsp_AnalysisOpen(h, &i, &bad, nullptr, 0, p, plen, &o);
                    if (r != CORVANTA_DSP_ERR && r != kBusy) fail("AnalysisOpen mode 7", r);
                    // The persist buffer is what makes this second open wrong; the mode itself is
                    // a known one.
                    bad.analysis_mode = CORVANTA_ALGO_STABILIZE_ONLY;
                    r = corvanta_dsp_AnalysisOpen(h, &i, &bad, nullptr, 0, p, plen, &o);
                    if (r != CORVANTA_DSP_ERR && r != kBusy) fail("AnalysisOpen with persist", r);
                    // One check covers both opens, as the buffer was poisoned once before the
                    // first. It holds for a refusal by the open's own checks and for an answer of
                    // 5 alike.
                    if (!out.untouched()) fail("a refused open wrote its output;", r);
                    break;
                }
                case 7: {
                    // Null records: the stub answers without a call.
                    corvanta_dsp_framebuffer_t i = in.framebuffer(), o = out.framebuffer();
                    r = corvanta_dsp_AnalysisOpen(h, &i, nullptr, nullptr, 0, nullptr, 0, &o);
                    if (r != RPC_ERR_BAD_PARAMETER) fail("AnalysisOpen without a record", r);
                    r = corvanta_dsp_BlendOpen(h, nullptr, &probe.blend, nullptr, 0, nullptr, 0, &o);
                    if (r != RPC_ERR_BAD_PARAMETER) fail("BlendOpen without an input", r);
                    break;
                }
            }
            // Looks at the last answer of the round only, so a 5 from the first of two opens is
            // not counted. The number is only printed, never checked.
            busy += r == kBusy;
        }
        if (std::memcmp(persist.data(), probe.persist.data(), persist.size()) != 0)
            fail("own persist buffer changed by blob queries", 0);
        if (corvanta_close(h) != CORVANTA_DSP_OK) fail("corvanta_close", -1);
    }
};

class HammerThroughStub : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(corvanta_stub_load(CORVANTA_SKEL_PATH), 0) << rpc_last_error();
    }
    static void TearDownTestSuite() { corvanta_stub_unload(); }

    // The probers' requests and the answers they expect, from one
    // analysis and blob query run alone.
    static void prepare(uint64_t h, Probe* probe) {
        StageFrame ref(kW, kH, kW, kH), cur(kW, kH, kW, kH), out(kW, kH, kW, kH);
        fill_smooth_scene(ref, kObjX0, kObjY, kObjSide);
        fill_smooth_scene(cur, kMaskSideX, kObjY, kObjSide);
        probe->analysis = analysis_open_params(ref.params, out.params, CORVANTA_ALGO_FULL_ANALYSIS,
                                               kRegion, kConstantSeed);
        probe->blend = blend_open_params(ref.params, out.params, CORVANTA_ALGO_FREEZE,
                                         CORVANTA_ALGO_SEGMENT_MASK);
        unsigned int* s = probe->sizes;
        ASSERT_EQ(corvanta_dsp_GetRequiredAnalysisScratchSize(h, &probe->analysis, &s[0]), 0);
        ASSERT_EQ(corvanta_dsp_GetRequiredBlendScratchSize(h, &probe->blend, &s[1]), 0);
        ASSERT_EQ(corvanta_dsp_GetRequiredPersistSizeFromAnalysis(h, &probe->analysis, &s[2]), 0);
        ASSERT_EQ(corvanta_dsp_GetRequiredPersistSizeFromBlend(h, &probe->blend, &s[3]), 0);
        // With a size of 0 the blob queries and the persist comparison would have nothing to work
        // on.
        ASSERT_GT(s[2], 0u);
        GuardedBuffer persist(s[2]);
        std::memset(persist.data(), 0, persist.size());
        unsigned char* p = persist.data();
        const int plen = static_cast<int>(persist.size());
        corvanta_dsp_framebuffer_t i = ref.framebuffer(), o = out.framebuffer();
        ASSERT_EQ(corvanta_dsp_AnalysisOpen(h, &i, &probe->analysis, nullptr, 0, p, plen, &o), 0);
        corvanta_dsp_analysis_process_params_t pp = {0};
        corvanta_dsp_analysis_process_info_t info;
        i = cur.framebuffer();
        ASSERT_EQ(corvanta_dsp_AnalysisProcess(h, &i, &pp, nullptr, 0, p, plen, &info, &o), 0);
        corvanta_dsp_analysis_close_info_t closed;
        ASSERT_EQ(corvanta_dsp_AnalysisClose(h, &closed), 0);

        MaskBuffer mask(kW, kH, kW), blobs(kW, kH, kW), sel(kW, kH, kW);
        mask.clear();
        mask.fill_rect(kMaskSideX, kObjY + 8, 16, 16, 255);
        corvanta_dsp_framebuffer_t m = mask.framebuffer(), b = blobs.framebuffer(),
                                   so = sel.framebuffer();
        ASSERT_EQ(corvanta_dsp_GetSegBlobs(h, &m, &mask.params, &blobs.params, p, plen, &b), 0);
        // Covers x 32 to 63 and y 64 to 95, the 16 x 16 mask with 8 pixels on each side.
        // Prober::run() uses the same box and must stay in step with it.
        const corvanta_dsp_rect_t roi = rect(kMaskSideX - 8, kObjY, 32, 32);
        ASSERT_EQ(corvanta_dsp_GetSelectedSegBlobs(h, &b, &blobs.params, &sel.params, &roi, 1, p,
                                                   plen, &so),
                  0);
        probe->persist.assign(persist.data(), persist.data() + persist.size());
        probe->blobs = blobs.pixels();
        probe->selected = sel.pixels();
    }
};

TEST_F(HammerThroughStub, SessionsUnderSevenProbingThreads) {
    uint64_t h = 0;
    ASSERT_EQ(corvanta_open("file:///corvanta", &h), CORVANTA_DSP_OK);
    Probe probe;
    prepare(h, &probe);
    // A failed ASSERT in prepare() returns only from prepare(), so the test has to stop here
    // itself.
    if (HasFatalFailure()) return;

    Driver alone(h);
    // The reference run. It must pass before its log is worth comparing with, and with no other
    // thread calling it can't meet an answer of 5.
    alone.run();
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(alone.busy_answers, 0);

    Driver hammered(h);
    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<Prober>> probers;
    std::vector<std::thread> threads;
    // All probers exist before the first thread starts: the threads hold references to elements of
    // this vector, which would dangle if it grew and moved them.
    for (int t = 1; t < kThreads; ++t) probers.push_back(std::make_unique<Prober>(probe, stop));
    for (auto& pr : probers) threads.emplace_back([&pr] { pr->run(); });
    // Runs on the main thread, where gtest assertions may be used. A fatal failure inside returns
    // here and not from the test, so the threads are still stopped and joined; destroying a
    // joinable std::thread would end the program.
    hammered.run();
    stop.store(true, std::memory_order_release);
    for (std::thread& t : threads) t.join();

    long calls = 0, busy = 0, regions = 0;
    for (size_t t = 0; t < probers.size(); ++t) {
        const Prober& pr = *probers[t];
        SCOPED_TRACE(::testing::Message() << "thread " << t + 1);
        for (const std::string& f : pr.failures) ADD_FAILURE() << f;
        for (const Region& r : pr.regions)
            EXPECT_TRUE(hammered.regions.count(r) == 1)
                << "a region thread 0 never had: " << std::get<0>(r) << "," << std::get<1>(r)
                << " " << std::get<2>(r) << "x" << std::get<3>(r);
        calls += pr.calls;
        busy += pr.busy;
        regions += static_cast<long>(pr.regions.size());
    }
    // Fatal, because std::mismatch below takes no end for the second log and would read past it if
    // that log were shorter.
    ASSERT_EQ(hammered.log.size(), alone.log.size());
    const auto diff = std::mismatch(alone.log.begin(), alone.log.end(), hammered.log.begin());
    EXPECT_TRUE(diff.first == alone.log.end())
        << "thread 0's outputs differ from the lone run at byte " << (diff.first - alone.log.begin());
    // Equal sets and not just a subset: the hammered run must have gone through exactly the
    // regions of the lone run.
    EXPECT_EQ(hammered.regions, alone.regions);
    std::printf("probing calls %ld (%ld answered 5, %ld regions), "
                "thread 0: %zu regions, %d retries\n",
                calls, busy, regions, hammered.regions.size(), hammered.busy_answers);

    // The flag ends free: a stage call is taken at once.
    corvanta_dsp_display_region_info_t q;
    // Every session is closed by now, so the call-order error is the right answer. It shows that
    // the call got past the busy flag, which would have given 5 if it were still held.
    EXPECT_EQ(corvanta_dsp_GetDisplayRegion(h, &q), CORVANTA_DSP_ERR_INVALID_CALL_ORDER);
    EXPECT_EQ(corvanta_close(h), CORVANTA_DSP_OK);
}

}  // namespace
