/*
 * Test knobs of the two-worker kernels: worker statistics, stack
 * allocation failures and an observer of the halves. Not part of the
 * library's interface: only tests and benchmarks include this.
 *
 * The knobs are process-wide and safe to call from any thread; change the
 * observer only while no kernel runs.
 */
#ifndef CORVANTA_UTILS_KERNELS_KERNELS_TEST_H
#define CORVANTA_UTILS_KERNELS_KERNELS_TEST_H

#include "kelm.h"

namespace corvanta_kernels_test {

struct WorkerStats {
    long long stacks_allocated;  /* worker stacks obtained */
    long long stacks_freed;      /* worker stacks given back */
    long long workers_started;   /* GenThread_create calls that started a worker */
    long long workers_joined;    /* GenThread_join calls that returned 0 */
    long long joins_attempted;   /* GenThread_join calls */
};

WorkerStats worker_stats();
void reset_worker_stats();

/* After `skip` more successful worker stack allocations, makes the next
 * `count` fail (skip 1, count 1: worker 2's stack of the next kernel
 * call); a count of 0 clears a pending injection. */
void fail_next_stacks(int count, int skip = 0);

/* What happened to a half. */
enum HalfEventKind {
    kHalfOnWorker = 0,         /* a worker thread starts its half (seen on that thread) */
    kHalfOnCaller = 1,         /* the calling thread takes over a half with the vector form */
    kHalfScalarOnCaller = 2,   /* ... and, the unit refused to it, with the scalar form */
    kWorkerJoined = 3          /* the calling thread has joined the half's worker */
};

struct HalfEvent {
    HalfEventKind kind;
    const char* name;      /* the worker's full name */
    kelm_thread_t thread;  /* the thread that reports the event */
    int first_row;
    int rows;
};

/* Called for every event above, on the thread named in it; null (the
 * default) turns it off. The observer must be thread-safe. */
typedef void (*HalfObserver)(const HalfEvent& event);
void set_half_observer(HalfObserver observer);

}  // namespace corvanta_kernels_test

#endif /* CORVANTA_UTILS_KERNELS_KERNELS_TEST_H */
