// The two-worker pattern under every kernel: the row split, the worker
// names, the join order, and every half computed when a stack, a thread or
// the vector unit is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "corvanta_log.h"
#include "kelm.h"
#include "kelm_knobs.h"
#include "kelm_test.h"
#include "kernel_harness.h"
#include "kernels_test.h"
#include "log_capture.h"
#include "pixel_kernels.h"

namespace {

using corvanta_kernels_test::HalfEvent;
using corvanta_kernels_test::HalfEventKind;
using corvanta_test::all_kernels;
using corvanta_test::Kernel;
using corvanta_test::KernelInfo;
using corvanta_test::KelmCounters;
using corvanta_test::LogCapture;
using corvanta_test::LogMatch;
using corvanta_test::make_rng;
using corvanta_test::ScopedThreadCreateFailure;
using corvanta_test::ScopedYpxRefusal;
using corvanta_test::ScopedYpxUnits;

// What the observer saw, in order.
struct Seen {
    HalfEventKind kind;
    std::string name;
    std::string os_name;  // the operating system's name of the reporting thread
    int first_row;
    int rows;
};

std::mutex g_seen_mutex;
std::vector<Seen> g_seen;

void observe(const HalfEvent& e) {
    char os_name[KELM_THREAD_NAME_LEN] = {};
    if (e.kind == corvanta_kernels_test::kHalfOnWorker)
        kelm_test_thread_name(e.thread, os_name, sizeof os_name);
    std::lock_guard<std::mutex> lock(g_seen_mutex);
    g_seen.push_back(Seen{e.kind, e.name, os_name, e.first_row, e.rows});
}

std::vector<Seen> seen_of(HalfEventKind kind) {
    std::lock_guard<std::mutex> lock(g_seen_mutex);
    std::vector<Seen> out;
    for (const Seen& s : g_seen)
        if (s.kind == kind) out.push_back(s);
    return out;
}

class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        KelmCounters::reset();
        corvanta_kernels_test::reset_worker_stats();
        corvanta_plane_test::poison_new_blocks(corvanta_test::kPoison);
        {
            std::lock_guard<std::mutex> lock(g_seen_mutex);
            g_seen.clear();
        }
        corvanta_kernels_test::set_half_observer(observe);
    }
    void TearDown() override {
        corvanta_kernels_test::set_half_observer(nullptr);
        corvanta_kernels_test::fail_next_stacks(0);
        corvanta_plane_test::poison_new_blocks(-1);
        // Every stack given back, every started worker joined, and nothing
        // else joined.
        const auto st = corvanta_kernels_test::worker_stats();
        EXPECT_EQ(st.stacks_allocated, st.stacks_freed);
        EXPECT_EQ(st.workers_joined, st.workers_started);
        EXPECT_EQ(st.joins_attempted, st.workers_started);
        EXPECT_EQ(kelm_test_ypx_bad_unlocks(), 0);
        EXPECT_EQ(kelm_test_ypx_held_by_me(), 0);
    }
};

class KernelWorkers : public WorkerTest, public ::testing::WithParamInterface<KernelInfo> {};

// Rows 1 and 5: worker 1 gets rows 0..h1-1 with h1 = rows / 2, worker 2
// the rest (the single row of a one-row plane).
TEST_P(KernelWorkers, SplitRowsBetweenTwoNamedWorkers) {
    const KernelInfo& info = GetParam();
    for (int rows : {1, 5, 8}) {
        {
            std::lock_guard<std::mutex> lock(g_seen_mutex);
            g_seen.clear();
        }
        std::mt19937 rng = make_rng(static_cast<uint32_t>(rows));
        auto run = corvanta_test::make_run(info.kernel, rng, rows, 400);
        run->run();
        EXPECT_TRUE(run->verify());
        std::vector<Seen> w = seen_of(corvanta_kernels_test::kHalfOnWorker);
        ASSERT_EQ(w.size(), 2u) << rows;
        if (w[0].name != info.worker1) std::swap(w[0], w[1]);
        EXPECT_EQ(w[0].name, info.worker1);
        EXPECT_EQ(w[1].name, info.worker2);
        EXPECT_EQ(w[0].rows, rows / 2);
        EXPECT_EQ(w[1].first_row, rows / 2);
        EXPECT_EQ(w[1].rows, rows - rows / 2);
        EXPECT_EQ(w[0].first_row, 0);
        // The system keeps 15 characters of a name; the wrapper the whole.
        EXPECT_EQ(w[0].os_name, std::string(info.worker1).substr(0, 15));
        EXPECT_EQ(w[1].os_name, std::string(info.worker2).substr(0, 15));
        // Worker 2 is joined first.
        const std::vector<Seen> joins = seen_of(corvanta_kernels_test::kWorkerJoined);
        ASSERT_EQ(joins.size(), 2u);
        EXPECT_EQ(joins[0].name, info.worker2);
        EXPECT_EQ(joins[1].name, info.worker1);
        EXPECT_TRUE(seen_of(corvanta_kernels_test::kHalfOnCaller).empty());
    }
    const auto st = corvanta_kernels_test::worker_stats();
    EXPECT_EQ(st.workers_started, 6);
    EXPECT_EQ(st.stacks_allocated, 6);
}

// The two chroma workers have one name at the system level: only the
// wrapper's full names tell them apart.
TEST_F(WorkerTest, UnpackWorkerNamesDifferOnlyInFull) {
    std::mt19937 rng = make_rng(1);
    auto run = corvanta_test::make_run(Kernel::kUnpack, rng, 4, 1920);
    run->run();
    const std::vector<Seen> w = seen_of(corvanta_kernels_test::kHalfOnWorker);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_NE(w[0].name, w[1].name);
    EXPECT_EQ(w[0].os_name, "unpack_UV_plane");
    EXPECT_EQ(w[1].os_name, "unpack_UV_plane");
}

// A failure of the platform, and what the calling thread is expected to
// take over.
struct Scenario {
    const char* name;
    int stack_failures;   // worker stacks refused ...
    int stack_skip;       // ... after this many granted
    int create_failures;  // thread creations refused (the first ones)
    int unit_refusals;    // vector-unit locks refused (any thread)
    bool caller_holds;    // the calling thread holds a unit (so its own lock is refused)
    int units;            // units in the pool (0: as it is)
    int started;          // workers expected to start
    int caller_halves;    // halves the calling thread takes over
    int scalar_halves;    // ... of which in scalar code
};

const Scenario kScenarios[] = {
    {"stack_1_refused", 1, 0, 0, 0, false, 0, 1, 1, 0},
    {"stack_2_refused", 1, 1, 0, 0, false, 0, 1, 1, 0},
    {"both_stacks_refused", 2, 0, 0, 0, false, 0, 0, 2, 0},
    {"thread_1_refused", 0, 0, 1, 0, false, 0, 1, 1, 0},
    {"both_threads_refused", 0, 0, 2, 0, false, 0, 0, 2, 0},
    {"unit_refused_once", 0, 0, 0, 1, false, 0, 2, 1, 0},
    {"unit_refused_to_both", 0, 0, 0, 2, false, 0, 2, 2, 0},
    {"unit_refused_three_times", 0, 0, 0, 3, false, 0, 2, 2, 1},
    {"unit_refused_four_times", 0, 0, 0, 4, false, 0, 2, 2, 2},
    {"caller_holds_unit_no_threads", 0, 0, 2, 0, true, 0, 0, 2, 2},
    {"one_unit_in_pool", 0, 0, 0, 0, false, 1, 2, 0, 0},
};

// Every half is computed whatever is refused; the calling thread takes
// over exactly the halves whose worker did not start or was refused.
TEST_P(KernelWorkers, EveryHalfComputedWhenThePlatformRefuses) {
    const KernelInfo& info = GetParam();
    for (const Scenario& sc : kScenarios) {
        SCOPED_TRACE(sc.name);
        {
            std::lock_guard<std::mutex> lock(g_seen_mutex);
            g_seen.clear();
        }
        corvanta_kernels_test::reset_worker_stats();
        std::mt19937 rng = make_rng(42);
        auto run = corvanta_test::make_run(info.kernel, rng, 7, 333);
        LogCapture cap(true);  // the medium-level lines too
        KelmCounters::reset();
        {
            ScopedYpxUnits units(sc.units > 0 ? sc.units : static_cast<int>((kelm_ypx_get_units() >> 8) & 0xFF));
            const bool held = sc.caller_holds && kelm_ypx_lock(KELM_YPX_MODE_128B) == 0;
            ASSERT_EQ(held, sc.caller_holds);
            if (sc.stack_failures > 0) corvanta_kernels_test::fail_next_stacks(sc.stack_failures, sc.stack_skip);
            ScopedThreadCreateFailure creates(sc.create_failures);
            ScopedYpxRefusal refusals(sc.unit_refusals);
            run->run();
            if (held) kelm_ypx_unlock();
        }
        EXPECT_TRUE(run->verify());
        const auto st = corvanta_kernels_test::worker_stats();
        EXPECT_EQ(st.workers_started, sc.started);
        EXPECT_EQ(st.stacks_allocated, st.stacks_freed);
        EXPECT_EQ(st.joins_attempted, sc.started);
        EXPECT_EQ(static_cast<int>(seen_of(corvanta_kernels_test::kHalfOnWorker).size()), sc.started);
        EXPECT_EQ(static_cast<int>(seen_of(corvanta_kernels_test::kHalfOnCaller).size()), sc.caller_halves);
        EXPECT_EQ(static_cast<int>(seen_of(corvanta_kernels_test::kHalfScalarOnCaller).size()), sc.scalar_halves);
        // The refused locks are each logged under the body's name (the
        // calling thread's own refusals too).
        const int refused_locks = sc.unit_refusals + (sc.caller_holds ? sc.scalar_halves : 0);
        EXPECT_EQ(cap.count_containing(info.refusal_line), refused_locks) << cap.text();
        // A worker that did not start is named in full on the runtime log.
        LogMatch not_started;
        not_started.level = CORVANTA_LOG_MEDIUM;
        const int expected_not_started = 2 - sc.started;
        int lines = 0;
        for (const char* name : {info.worker1, info.worker2}) {
            not_started.substr = std::string(name) + ": ";
            lines += cap.count(not_started);
        }
        EXPECT_EQ(lines, expected_not_started) << cap.text();
    }
}

// The sum's inner loop takes the unit itself, so its worker body must not:
// with nothing refused it is granted once per worker and comes back exact,
// never 0.
TEST_F(WorkerTest, SumTakesTheUnitOncePerWorker) {
    std::mt19937 rng = make_rng(3);
    auto run = corvanta_test::make_run(Kernel::kAccumulate, rng, 9, 1000);
    LogCapture cap;
    KelmCounters::reset();
    run->run();
    EXPECT_TRUE(run->verify());
    EXPECT_FALSE(run->untouched());
    EXPECT_EQ(kelm_test_ypx_grants(), 2);
    EXPECT_EQ(cap.count_containing("Error"), 0) << cap.text();
}

INSTANTIATE_TEST_SUITE_P(All, KernelWorkers, ::testing::ValuesIn(all_kernels()), corvanta_test::kernel_param_name);

}  // namespace
