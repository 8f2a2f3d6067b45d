// The busy flag under real concurrency: a stage call held inside the
// driver path (a latch in the stage's test seam) makes every other stage
// call, from another thread, return 5 without touching anything; once the
// latch opens, the held call completes correctly and the flag is free.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "corvanta_busy.h"
#include "corvanta_stage.h"
#include "corvanta_top.h"
#include "guarded_buffer.h"
#include "persist.h"
#include "ref_frame_params.h"
#include "stage_test_frames.h"
#include "tqcf_test.h"
#include "vek_knobs.h"

namespace {

using corvanta_test::GuardedBuffer;
using corvanta_test::PowerLog;
using stage_test::analysis_open_params;
using stage_test::rect;
using stage_test::same_rect;
using stage_test::shows_frame;
using stage_test::StageFrame;

constexpr unsigned kW = 320;
constexpr unsigned kH = 192;
constexpr unsigned kStride = 384;
constexpr int kBusy = CORVANTA_DSP_ERR_ATTEMPTED_EXTERNAL_MULTITHREADING;

// Holds the first call that reaches the armed driver step until opened.
class Latch {
public:
    // Must run before the thread to be held starts. A call that passes its step while the latch is
    // unarmed is not held, and wait_entered would then block for good.
    void arm(corvanta_driver_step step) {
        std::lock_guard<std::mutex> lock(m_);
        armed_ = true;
        step_ = step;
        entered_ = false;
        open_ = false;
    }
    // Waits on entered_ and not on the bare notification, so it also returns when the held call
    // arrived before this wait began.
    void wait_entered() {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return entered_; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    // Runs on the thread that makes the stage call. Steps other than the armed one, and later
    // calls at the same step, pass straight through.
    void at(corvanta_driver_step step) {
        std::unique_lock<std::mutex> lock(m_);
        if (!armed_ || step != step_) return;
        armed_ = false;  // one call only
        entered_ = true;
        cv_.notify_all();
        // The wait gives up m_ while it sleeps; without that, wait_entered and open could not lock
        // the mutex and both threads would hang.
        cv_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool armed_ = false;
    bool entered_ = false;
    bool open_ = false;
    corvanta_driver_step step_ = corvanta_driver_step::main;
};

// The hook receives nothing but the step, so it can reach the latch only through a global.
Latch g_latch;

void latch_hook(corvanta_driver_step step) { g_latch.at(step); }

// Receives what the refused calls might write. The structures start as 0x5A bytes, so a field
// written with another value shows up in untouched().
struct Outputs {
    StageFrame out{kW, kH, kStride, kH};
    corvanta_dsp_analysis_process_info_t info;
    corvanta_dsp_display_region_info_t region;
    corvanta_dsp_analysis_close_info_t close;
    Outputs() {
        std::memset(&info, 0x5A, sizeof(info));
        std::memset(&region, 0x5A, sizeof(region));
        std::memset(&close, 0x5A, sizeof(close));
    }
    bool untouched() const {
        // One pattern buffer sized for info serves all three comparisons, so region and close must
        // not grow larger than info.
        std::vector<unsigned char> s(sizeof(info), 0x5A);
        return out.untouched() && std::memcmp(&info, s.data(), sizeof(info)) == 0 &&
               std::memcmp(&region, s.data(), sizeof(region)) == 0 &&
               std::memcmp(&close, s.data(), sizeof(close)) == 0;
    }
};

// Every stage call of this stage's kind, made while another call holds
// the flag: each must answer 5 and leave its outputs and the persist
// buffer alone.
void every_call_is_turned_away(StageFrame& in, GuardedBuffer& persist) {
    Outputs o;
    // Compared again at the end, so the held call must not write this buffer meanwhile: pass one
    // that belongs to a call parked before its writes, or a separate buffer.
    const std::vector<unsigned char> before(persist.data(), persist.data() + persist.size());
    const int plen = static_cast<int>(persist.size());
    PowerLog power;

    // Frames of equal size and a full-analysis record, so that the answer comes from the flag and
    // not from a refused argument.
    const corvanta_dsp_analysis_open_params_t rec =
        analysis_open_params(in.params, o.out.params, CORVANTA_ALGO_FULL_ANALYSIS);
    corvanta_dsp_framebuffer_t i = in.framebuffer(), out = o.out.framebuffer();
    EXPECT_EQ(corvanta_top_AnalysisOpen(&i, &rec, nullptr, 0, persist.data(), plen, &out), kBusy);
    corvanta_dsp_analysis_process_params_t pp = {0};
    EXPECT_EQ(corvanta_top_AnalysisProcess(&i, &pp, nullptr, 0, persist.data(), plen, &o.info,
                                           &out),
              kBusy);
    EXPECT_EQ(corvanta_top_GetDisplayRegion(&o.region), kBusy);
    EXPECT_EQ(corvanta_top_AnalysisClose(&o.close), kBusy);

    EXPECT_TRUE(o.untouched());
    EXPECT_EQ(power.count(), 0);
    EXPECT_EQ(std::memcmp(before.data(), persist.data(), before.size()), 0);
    EXPECT_EQ(lock_flag.load(), 1u) << "the flag stays with its holder";
}

class BusyFlag : public ::testing::Test {
protected:
    void SetUp() override {
        corvanta_stage_close_open_stage();
        tqcf_test_reset();
        corvanta_stage_test::set_driver_hook(latch_hook);
    }
    void TearDown() override {
        // The hook comes off before the leftover stage is closed, so nothing that close runs can
        // call into the latch.
        corvanta_stage_test::set_driver_hook(nullptr);
        corvanta_stage_close_open_stage();
        EXPECT_EQ(lock_flag.load(), 0u);
    }
};

// Opens a stage normally, parks a process call on a second thread at the main step, tries the
// other calls from this thread, then releases the held call and checks its full result.
TEST_F(BusyFlag, CallHeldInTheDriverTurnsOthersAway) {
    StageFrame in(kW, kH, kStride, kH), out(kW, kH, kStride, kH);
    in.fill_scene(0, 0);
    GuardedBuffer persist(get_sizeof_persist(in.params));
    const int plen = static_cast<int>(persist.size());
    const corvanta_dsp_analysis_open_params_t rec = analysis_open_params(
        in.params, out.params, CORVANTA_ALGO_FULL_ANALYSIS, rect(8, 6, 128, 80));
    corvanta_dsp_framebuffer_t i = in.framebuffer(), o = out.framebuffer();
    ASSERT_EQ(corvanta_top_AnalysisOpen(&i, &rec, nullptr, 0, persist.data(), plen, &o),
              CORVANTA_DSP_OK);
    corvanta_dsp_display_region_info_t opened;
    ASSERT_EQ(corvanta_top_GetDisplayRegion(&opened), CORVANTA_DSP_OK);

    // A process call, held just before the driver's pass.
    StageFrame next(kW, kH, kStride, kH);
    next.fill_scene(0, 0);
    // The open has already drawn the reference here; poisoning it makes the later picture check
    // depend on the held call alone.
    out.buf->poison();
    g_latch.arm(corvanta_driver_step::main);
    // Written by the holder thread and read here only after join, which orders the two accesses
    // without a lock.
    int held_result = -1;
    corvanta_dsp_analysis_process_info_t held_info;
    std::memset(&held_info, 0x5A, sizeof(held_info));
    // The lambda works on this function's locals, so the thread must be joined before they go. Use
    // no ASSERT between here and the join: its early return would destroy a joinable thread and
    // end the program.
    std::thread holder([&] {
        corvanta_dsp_analysis_process_params_t pp = {0};
        corvanta_dsp_framebuffer_t ni = next.framebuffer(), no = out.framebuffer();
        held_result = corvanta_top_AnalysisProcess(&ni, &pp, nullptr, 0, persist.data(), plen,
                                                   &held_info, &no);
    });
    // Without this wait the calls below could run before the holder has the flag, take it
    // themselves and succeed.
    g_latch.wait_entered();
    // The stage's own persist buffer can be used here because the holder is parked before the pass
    // and does not write while the snapshot is compared.
    every_call_is_turned_away(in, persist);
    g_latch.open();
    holder.join();

    // The held call completed as if alone.
    EXPECT_EQ(held_result, CORVANTA_DSP_OK);
    EXPECT_EQ(held_info.fallback.error, 0);
    // The second frame repeats the scene of the first, so there is no motion and the region stays
    // where the open put it.
    EXPECT_TRUE(same_rect(held_info.active_display_region, opened.display_region));
    ASSERT_TRUE(out.load());
    EXPECT_TRUE(shows_frame(out, next, held_info.active_display_region, false));
    EXPECT_TRUE(same_rect(get_persist_active_region(persist.data()),
                          held_info.active_display_region));
    ASSERT_NE(refFrameParamsFactory::existing(), nullptr);
    // The open counted the reference as frame 1 and the held call added one; the refused calls
    // added none.
    EXPECT_EQ(refFrameParamsFactory::existing()->frame_count, 2);

    // The flag is free again.
    EXPECT_EQ(lock_flag.load(), 0u);
    corvanta_dsp_display_region_info_t after;
    EXPECT_EQ(corvanta_top_GetDisplayRegion(&after), CORVANTA_DSP_OK);
    corvanta_dsp_analysis_close_info_t closed;
    EXPECT_EQ(corvanta_top_AnalysisClose(&closed), CORVANTA_DSP_OK);
}

TEST_F(BusyFlag, OpenHeldInTheSetupTurnsOthersAway) {
    StageFrame in(kW, kH, kStride, kH), out(kW, kH, kStride, kH);
    in.fill_scene(0, 0);
    GuardedBuffer persist(get_sizeof_persist(in.params));
    const int plen = static_cast<int>(persist.size());

    // Setup belongs to the open itself, so here no earlier stage exists and the holder is the call
    // that creates it.
    g_latch.arm(corvanta_driver_step::setup);
    int held_result = -1;
    std::thread holder([&] {
        const corvanta_dsp_analysis_open_params_t rec =
            analysis_open_params(in.params, out.params, CORVANTA_ALGO_FULL_ANALYSIS);
        corvanta_dsp_framebuffer_t i = in.framebuffer(), o = out.framebuffer();
        held_result = corvanta_top_AnalysisOpen(&i, &rec, nullptr, 0, persist.data(), plen, &o);
    });
    g_latch.wait_entered();
    // Another buffer for the turned-away calls: the held open is writing
    // its own.
    GuardedBuffer other(get_sizeof_persist(in.params));
    every_call_is_turned_away(in, other);
    // The buffer started out poisoned, so this also shows that the refused open did not begin to
    // initialise it.
    EXPECT_TRUE(other.poisoned(0, other.size()));
    g_latch.open();
    holder.join();

    EXPECT_EQ(held_result, CORVANTA_DSP_OK);
    EXPECT_TRUE(called_analysis(persist.data()));
    ASSERT_TRUE(out.load());
    corvanta_dsp_display_region_info_t r;
    ASSERT_EQ(corvanta_top_GetDisplayRegion(&r), CORVANTA_DSP_OK);
    EXPECT_TRUE(shows_frame(out, in, r.display_region, true));
    corvanta_dsp_analysis_close_info_t closed;
    EXPECT_EQ(corvanta_top_AnalysisClose(&closed), CORVANTA_DSP_OK);
    EXPECT_TRUE(same_rect(closed.final_display_region, r.display_region));
}

// Calls from many threads with nobody held: each either runs or is turned
// away with 5, and the flag always ends free.
TEST_F(BusyFlag, RacingCallsEitherRunOrAreTurnedAway) {
    // The fixture installed the latch hook; this test wants the calls to overlap freely, with
    // nobody parked.
    corvanta_stage_test::set_driver_hook(nullptr);
    StageFrame in(kW, kH, kStride, kH), out(kW, kH, kStride, kH);
    in.fill_scene(0, 0);
    const corvanta_dsp_analysis_open_params_t rec =
        analysis_open_params(in.params, out.params, CORVANTA_ALGO_STABILIZE_ONLY);
    corvanta_dsp_framebuffer_t i = in.framebuffer(), o = out.framebuffer();
    ASSERT_EQ(corvanta_top_AnalysisOpen(&i, &rec, nullptr, 0, nullptr, 0, &o), CORVANTA_DSP_OK);

    constexpr int kThreads = 4;
    constexpr int kCalls = 50;
    // Each thread counts in its own element t, so the counters need no lock, and they are read
    // only after the joins.
    std::vector<int> ok(kThreads, 0), busy(kThreads, 0), other(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < kCalls; ++k) {
                corvanta_dsp_display_region_info_t r;
                const int result = corvanta_top_GetDisplayRegion(&r);
                (result == CORVANTA_DSP_OK ? ok : result == kBusy ? busy : other)[t]++;
            }
        });
    for (std::thread& t : threads) t.join();
    int total_ok = 0;
    for (int t = 0; t < kThreads; ++t) {
        total_ok += ok[t];
        EXPECT_EQ(other[t], 0);
        // Each of the 50 calls falls in one of three counters, and other must be 0, so ok and busy
        // add up to 50 for each thread.
        EXPECT_EQ(ok[t] + busy[t], kCalls);
    }
    // A call is turned away only while another one holds the flag, and the only possible holders
    // are these calls, so at least one must have run.
    EXPECT_GT(total_ok, 0);
    EXPECT_EQ(lock_flag.load(), 0u);
    corvanta_dsp_analysis_close_info_t closed;
    EXPECT_EQ(corvanta_top_AnalysisClose(&closed), CORVANTA_DSP_OK);
}

}  // namespace
