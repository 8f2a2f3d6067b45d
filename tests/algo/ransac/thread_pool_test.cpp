// Worker pool: start-up and names, job flow through the two queues, the
// idle test, shutdown with queued work, and workers that fail to start.
#include "thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kelm_knobs.h"
#include "kelm_test.h"

namespace {

// Records every job it runs; a job equal to `gate_job` waits until the
// test opens the gate.
class RecordingPool : public thread_pool<int> {
public:
    // The base constructor runs before the members below are initialised, so no job may be queued
    // until this one has returned: worker() reads gate_job_ and locks m_. The default of -1
    // matches no job in these tests, which number jobs from 0.
    explicit RecordingPool(uint32_t n, int gate_job = -1)
        : thread_pool<int>(n), gate_job_(gate_job) {}
    // The stop belongs here and not in the base alone: once this destructor ends, m_ and ran_ are
    // gone and the virtual call no longer reaches this override.
    ~RecordingPool() { stop_threads(); }

    // Runs on a pool thread, hence the atomics and the mutex. A job is recorded only after the
    // gate, so a held job does not show in ran() yet.
    void worker(int job) override {
        if (job == gate_job_) {
            // Set before the wait, so the test can tell that the job is held in here and no longer
            // queued.
            gate_reached_.store(true);
            while (!gate_open_.load()) std::this_thread::yield();
        }
        std::lock_guard<std::mutex> g(m_);
        ran_.push_back(job);
    }

    std::vector<int> ran() {
        std::lock_guard<std::mutex> g(m_);
        return ran_;
    }
    void open_gate() { gate_open_.store(true); }
    bool gate_reached() const { return gate_reached_.load(); }

    // The owner's idle wait, then every job of the done queue.
    std::vector<int> wait_idle_and_collect() {
        std::vector<int> done;
        // Both counts must be zero: an empty job queue alone may leave a job still running and
        // missing from done_q. The condition is tested again after a wake-up, since a condition
        // wait may return early.
        kelm_mutex_lock(&done_q_lock);
        while (jobs_in_q() != 0 || busy_threads() != 0) kelm_cond_wait(&done_q_cond, &done_q_lock);
        while (!done_q.empty()) {
            done.push_back(done_q.front());
            done_q.pop();
        }
        kelm_mutex_unlock(&done_q_lock);
        return done;
    }

    bool destroy_flag_set() {
        kelm_mutex_lock(&job_q_lock);
        bool b = b_destroy_pool;
        kelm_mutex_unlock(&job_q_lock);
        return b;
    }

private:
    int gate_job_;
    std::atomic<bool> gate_open_{false};
    std::atomic<bool> gate_reached_{false};
    std::mutex m_;
    std::vector<int> ran_;
};

TEST(ThreadPool, FourWorkersAreNamedAndJoined) {
    corvanta_test::KelmCounters counters;
    {
        // The inner scope ends the pool, and with it the workers, before counters is destroyed.
        RecordingPool pool(4);
        ASSERT_EQ(pool.started_threads(), 4u);
        EXPECT_FALSE(pool.no_threads_started());
        EXPECT_EQ(pool.num_threads, 4u);
        EXPECT_EQ(kelm_test_threads_created(), 4);
        for (uint32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(std::string(pool.thread_info[i].name),
                      "threadpool_worker_" + std::to_string(i));
            EXPECT_TRUE(pool.thread_info[i].stack_addr != nullptr);
            // The operating system keeps the first 15 characters.
            char os_name[32] = {};
            ASSERT_EQ(kelm_test_thread_name(pool.thread_info[i].id, os_name, sizeof(os_name)), 0);
            // "threadpool_worker_0" has 19 characters, so the system name is "threadpool_work" for
            // all four workers.
            EXPECT_EQ(std::string(os_name), std::string(pool.thread_info[i].name).substr(0, 15));
        }
        EXPECT_EQ(pool.busy_threads(), 0u);
        EXPECT_EQ(pool.jobs_in_q(), 0u);
    }
}

TEST(ThreadPool, EveryIssuedJobRunsOnceAndIsOnTheDoneQueueAfterTheIdleWait) {
    struct Case {
        uint32_t workers;
        int jobs;
    };
    for (Case c : {Case{1, 1}, Case{1, 50}, Case{2, 200}, Case{4, 500}}) {
        SCOPED_TRACE(c.workers);
        RecordingPool pool(c.workers);
        // Queued straight after construction, before the workers may wait.
        for (int j = 0; j < c.jobs; ++j) pool.insert_job(j);
        std::vector<int> done = pool.wait_idle_and_collect();
        // Size n, n distinct values, smallest 0 and largest n - 1 together mean exactly the jobs 0
        // to n - 1, once each. Order is left out, as several workers may finish in any order.
        ASSERT_EQ(done.size(), static_cast<size_t>(c.jobs));
        std::set<int> uniq(done.begin(), done.end());
        EXPECT_EQ(uniq.size(), static_cast<size_t>(c.jobs));
        EXPECT_EQ(*uniq.begin(), 0);
        EXPECT_EQ(*uniq.rbegin(), c.jobs - 1);
        EXPECT_EQ(pool.ran().size(), static_cast<size_t>(c.jobs));
        EXPECT_EQ(pool.busy_threads(), 0u);
    }
}

TEST(ThreadPool, OneWorkerTakesJobsInQueueOrder) {
    RecordingPool pool(1);
    for (int j = 0; j < 20; ++j) pool.insert_job(j);
    std::vector<int> done = pool.wait_idle_and_collect();
    std::vector<int> expect(20);
    for (int j = 0; j < 20; ++j) expect[static_cast<size_t>(j)] = j;
    EXPECT_EQ(done, expect);
    EXPECT_EQ(pool.ran(), expect);
}

TEST(ThreadPool, ShutdownFinishesTheRunningJobAndStartsNoQueuedOne) {
    RecordingPool pool(1, /*gate_job=*/0);
    pool.insert_job(0);
    while (!pool.gate_reached()) std::this_thread::yield();
    // The only worker is held in job 0, so these five must stay queued and the two counts below
    // are exact, not a matter of timing.
    for (int j = 1; j <= 5; ++j) pool.insert_job(j);
    EXPECT_EQ(pool.busy_threads(), 1u);
    EXPECT_EQ(pool.jobs_in_q(), 5u);

    // Stopping waits for the running job, so it needs a thread of its own; on the test's thread
    // nobody would be left to open the gate.
    std::thread stopper([&pool] { pool.stop_threads(); });
    while (!pool.destroy_flag_set()) std::this_thread::yield();
    // Opened only once the destroy flag is seen. Any earlier, the worker could finish job 0 and
    // take job 1 before the shutdown began.
    pool.open_gate();
    stopper.join();

    EXPECT_EQ(pool.ran(), std::vector<int>{0});
    EXPECT_EQ(pool.jobs_in_q(), 5u);  // left for the owner, neither run nor freed
    EXPECT_EQ(pool.busy_threads(), 0u);
    kelm_mutex_lock(&pool.done_q_lock);
    EXPECT_EQ(pool.done_q.size(), 1u);
    kelm_mutex_unlock(&pool.done_q_lock);
    pool.stop_threads();  // a second stop does nothing
}

TEST(ThreadPool, WorkersThatFailToStartAreNotCountedNorJoined) {
    struct Case {
        int refused;
        uint32_t started;
    };
    for (Case c : {Case{1, 3}, Case{3, 1}, Case{4, 0}}) {
        SCOPED_TRACE(c.refused);
        corvanta_test::KelmCounters counters;
        // Declared before the pool, because the threads are created in the pool's constructor.
        // Refused and started add up to the four workers asked for.
        corvanta_test::ScopedThreadCreateFailure refuse(c.refused);
        RecordingPool pool(4);
        EXPECT_EQ(pool.started_threads(), c.started);
        EXPECT_EQ(pool.no_threads_started(), c.started == 0);
        EXPECT_EQ(kelm_test_threads_created(), static_cast<int>(c.started));
        uint32_t with_stack = 0;
        for (uint32_t i = 0; i < 4; ++i) {
            // Checked slot by slot, so the test does not depend on which of the four creations
            // failed.
            EXPECT_EQ(pool.thread_info[i].started, pool.thread_info[i].stack_addr != nullptr);
            with_stack += pool.thread_info[i].started ? 1u : 0u;
        }
        EXPECT_EQ(with_stack, c.started);
        // Without a worker the queue would not drain and the idle wait would not end.
        if (c.started > 0) {
            for (int j = 0; j < 40; ++j) pool.insert_job(j);
            EXPECT_EQ(pool.wait_idle_and_collect().size(), 40u);
        }
    }
}

TEST(ThreadPool, PoolWithoutWorkersBuildsAndDestroys) {
    corvanta_test::KelmCounters counters;
    {
        RecordingPool pool(0);
        EXPECT_TRUE(pool.no_threads_started());
        EXPECT_EQ(pool.started_threads(), 0u);
    }
    EXPECT_EQ(kelm_test_threads_created(), 0);
}

TEST(ThreadPool, BasePoolWorkerDoesNothing) {
    thread_pool<int*> pool(2);
    int value = 7;
    pool.insert_job(&value);
    // Waits for the job to arrive on the done queue, which shows that it passed through a worker
    // although the base worker() left the value alone.
    kelm_mutex_lock(&pool.done_q_lock);
    while (pool.done_q.empty()) kelm_cond_wait(&pool.done_q_cond, &pool.done_q_lock);
    EXPECT_EQ(pool.done_q.front(), &value);
    kelm_mutex_unlock(&pool.done_q_lock);
    EXPECT_EQ(value, 7);
}

}  // namespace
