// The two-worker pattern: worker start-up, the calling thread's share of
// halves whose worker did not run or was refused the vector unit, the
// joins (worker 2 first) and the stacks.
#include "two_workers.h"

#include <atomic>

#include "GenThread.h"
#include "corvanta_log.h"
#include "kernels_test.h"
#include "vek.h"

namespace {

using corvanta_kernels_test::HalfEvent;
using corvanta_kernels_test::HalfEventKind;
using corvanta_kernels_test::HalfObserver;

std::atomic<long long> g_stacks_allocated{0};
std::atomic<long long> g_stacks_freed{0};
std::atomic<long long> g_workers_started{0};
std::atomic<long long> g_workers_joined{0};
std::atomic<long long> g_joins_attempted{0};
std::atomic<int> g_fail_stacks{0};       // failures still to inject
std::atomic<int> g_fail_stacks_skip{0};  // successes before them
std::atomic<HalfObserver> g_observer{nullptr};

// Consumes one unit of a pending count, if any.
bool take_one(std::atomic<int>& pending) {
    int n = pending.load(std::memory_order_relaxed);
    while (n > 0) {
        if (pending.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return true;
    }
    return false;
}

// True when this stack allocation is to fail: the pending successes are
// used up first.
bool stack_injected() {
    if (g_fail_stacks.load(std::memory_order_relaxed) == 0) return false;
    if (take_one(g_fail_stacks_skip)) return false;
    return take_one(g_fail_stacks);
}

void notify(HalfEventKind kind, const corvanta_kernels::WorkerHalf& half) {
    const HalfObserver observer = g_observer.load(std::memory_order_acquire);
    if (observer == nullptr) return;
    observer(HalfEvent{kind, half.name, kelm_thread_get_id(), half.first_row, half.rows});
}

void* alloc_stack() {
    if (stack_injected()) return nullptr;
    void* stack = VEK_heap_alloc(corvanta_kernels::kWorkerStackBytes);
    if (stack != nullptr) g_stacks_allocated.fetch_add(1, std::memory_order_relaxed);
    return stack;
}

void free_stack(void* stack) {
    if (stack == nullptr) return;
    g_stacks_freed.fetch_add(1, std::memory_order_relaxed);
    VEK_heap_free(stack);
}

// One worker: its half, its stack and thread, and the result of its vector
// form (written by the worker, read after the join).
struct Worker {
    const corvanta_kernels::WorkerHalf* half;
    const corvanta_kernels::HalfOps* ops;
    void* stack;
    GenThread_t tid;
    bool started;
    bool joined;
    int status;
};

// The body of every worker thread.
void worker_main(void* arg) {
    Worker* w = static_cast<Worker*>(arg);
    notify(corvanta_kernels_test::kHalfOnWorker, *w->half);
    w->status = w->ops->vector(w->half->rec);
}

// Allocates the worker's stack and creates its thread; false (with
// nothing left allocated) when either is refused.
bool start_worker(Worker& w) {
    w.stack = alloc_stack();
    if (w.stack == nullptr) {
        CORVANTA_LOG_RT(CORVANTA_LOG_MEDIUM,
                        "%s: no stack for the worker; its %d rows run on the calling thread\n",
                        w.half->name, w.half->rows);
        return false;
    }
    const int rc = GenThread_create(&w.tid, worker_main, &w, 1, 0, 0, w.stack,
                                    corvanta_kernels::kWorkerStackBytes, w.half->name);
    if (rc != 0) {
        free_stack(w.stack);
        w.stack = nullptr;
        CORVANTA_LOG_RT(CORVANTA_LOG_MEDIUM,
                        "%s: worker not started (%d); its %d rows run on the calling thread\n",
                        w.half->name, rc, w.half->rows);
        return false;
    }
    g_workers_started.fetch_add(1, std::memory_order_relaxed);
    w.started = true;
    return true;
}

// Joins a started worker and frees its stack. A join that fails leaves the
// thread's stack alone (the thread may still be on it) and its half as the
// worker left it.
void finish_worker(Worker& w) {
    if (!w.started) return;
    g_joins_attempted.fetch_add(1, std::memory_order_relaxed);
    const int rc = GenThread_join(w.tid, nullptr);
    if (rc != 0) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "%s: join failed (%d)\n", w.half->name, rc);
        return;
    }
    g_workers_joined.fetch_add(1, std::memory_order_relaxed);
    w.joined = true;
    notify(corvanta_kernels_test::kWorkerJoined, *w.half);
    free_stack(w.stack);
    w.stack = nullptr;
}

// The calling thread computes a half: with the vector form, or with the
// scalar form when the unit is refused to it as well.
void run_on_caller(const corvanta_kernels::HalfOps& ops, const corvanta_kernels::WorkerHalf& half) {
    notify(corvanta_kernels_test::kHalfOnCaller, half);
    if (ops.vector(half.rec) == 0) return;
    notify(corvanta_kernels_test::kHalfScalarOnCaller, half);
    ops.scalar(half.rec);
}

}  // namespace

namespace corvanta_kernels {

void run_two_workers(const HalfOps& ops, const WorkerHalf& first, const WorkerHalf& second) {
    Worker w1{&first, &ops, nullptr, 0, false, false, 0};
    Worker w2{&second, &ops, nullptr, 0, false, false, 0};
    start_worker(w1);
    start_worker(w2);

    // Halves without a worker, while the other worker runs.
    if (!w1.started) run_on_caller(ops, first);
    if (!w2.started) run_on_caller(ops, second);

    finish_worker(w2);
    finish_worker(w1);

    // Halves whose worker was refused the vector unit.
    if (w1.joined && w1.status != 0) run_on_caller(ops, first);
    if (w2.joined && w2.status != 0) run_on_caller(ops, second);
}

}  // namespace corvanta_kernels

namespace corvanta_kernels_test {

WorkerStats worker_stats() {
    WorkerStats s;
    s.stacks_allocated = g_stacks_allocated.load(std::memory_order_relaxed);
    s.stacks_freed = g_stacks_freed.load(std::memory_order_relaxed);
    s.workers_started = g_workers_started.load(std::memory_order_relaxed);
    s.workers_joined = g_workers_joined.load(std::memory_order_relaxed);
    s.joins_attempted = g_joins_attempted.load(std::memory_order_relaxed);
    return s;
}

void reset_worker_stats() {
    g_stacks_allocated.store(0, std::memory_order_relaxed);
    g_stacks_freed.store(0, std::memory_order_relaxed);
    g_workers_started.store(0, std::memory_order_relaxed);
    g_workers_joined.store(0, std::memory_order_relaxed);
    g_joins_attempted.store(0, std::memory_order_relaxed);
    g_fail_stacks.store(0, std::memory_order_relaxed);
    g_fail_stacks_skip.store(0, std::memory_order_relaxed);
}

void fail_next_stacks(int count, int skip) {
    g_fail_stacks_skip.store(count > 0 && skip > 0 ? skip : 0, std::memory_order_relaxed);
    g_fail_stacks.store(count > 0 ? count : 0, std::memory_order_relaxed);
}

void set_half_observer(HalfObserver observer) { g_observer.store(observer, std::memory_order_release); }

}  // namespace corvanta_kernels_test
