/*
 * thread_pool<T>: a fixed set of worker threads that take jobs (values of
 * type T, in practice pointers to job records) from a job queue, run the
 * virtual `worker` on each and hand them back through a done queue. The
 * pool never looks inside a job; a derived class overrides `worker`.
 *
 * Owner's side:
 *   insert_job(job)                queue a job, wake one worker
 *   lock done_q_lock; while done_q is empty wait on done_q_cond; take jobs
 *   off done_q; unlock            collect finished jobs
 *   idle test: under done_q_lock, wait on done_q_cond while jobs_in_q() or
 *   busy_threads() is non-zero
 *
 * Start-up: each worker gets a 32768-byte heap stack and the name
 * "threadpool_worker_%d" (kept in the pool's own name field; the operating
 * system keeps only its first 15 characters). Workers whose stack cannot
 * be allocated or whose thread is refused are logged and not counted:
 * started_threads() tells how many run, and with none (no_threads_started())
 * queued jobs are never taken, so the owner must then do the work itself on
 * its own thread instead of queuing it.
 *
 * Shutdown: stop_threads() sets the destroy flag, wakes every worker and
 * joins exactly the workers that started; a job already running finishes,
 * queued jobs are neither run nor freed. It is idempotent and the
 * destructor calls it. A derived class whose `worker` uses its own members
 * must call stop_threads() at the start of its destructor, so no job runs
 * while those members are torn down.
 *
 * Locks nest only as done_q_lock -> stat_lock, done_q_lock -> job_q_lock
 * (the owner's idle test) and job_q_lock -> stat_lock; never the other way.
 * `worker` runs with no pool lock held.
 */
#ifndef CORVANTA_ALGO_RANSAC_THREAD_POOL_H
#define CORVANTA_ALGO_RANSAC_THREAD_POOL_H

#include <stdint.h>

#include <atomic>
#include <new>
#include <queue>
#include <thread>

#include "GenThread.h"
#include "kelm.h"

/* One worker of a pool. */
struct thread_info_t {
    GenThread_t id;
    char name[30];
    void* stack_addr;  /* 32768 bytes from the heap, owned by the pool */
    bool started;      /* the thread runs and must be joined */
};

/* Bytes of each worker's stack. */
constexpr unsigned int kThreadPoolStackSize = 32768;

/* Non-template parts of the pool (thread_pool.cpp). Starting fills `info`
 * (name, stack, id) and returns true when the thread runs; on a failure it
 * logs, frees the stack and leaves info->started false. Joining joins a
 * started worker and frees its stack (a worker never started only has its
 * stack freed, which is null by then). */
bool thread_pool_start_worker(thread_info_t* info, uint32_t index,
                              GenThread_callback_t entry, void* pool);
void thread_pool_join_worker(thread_info_t* info);
/* Logs that none of `requested` workers started. */
void thread_pool_log_no_workers(uint32_t requested);

/* Spins until ready() holds or `budget` core pcycles have passed (true when
 * it holds): pause first, then yielding the core. The pool's hand-offs
 * usually complete within microseconds, and waking a thread blocked on a
 * condition variable costs tens of them, so each blocking wait of a
 * hand-off spins on an atomic mirror of its condition first. The blocking
 * wait that follows is unchanged and decides. */
template <typename Ready>
inline bool thread_pool_spin_until(Ready ready, uint64_t budget) {
    const uint64_t start = kelm_get_core_pcycles();
    for (uint32_t round = 0; !ready(); ++round) {
        const uint64_t spent = kelm_get_core_pcycles() - start;
        if (spent >= budget) return false;
        if (round < 64) {
#if defined(__x86_64__) || defined(__i386__)
            for (int i = 0; i < 16; ++i) __builtin_ia32_pause();
#endif
        } else {
            std::this_thread::yield();
        }
    }
    return true;
}

/* Spin budget of a hand-off wait, in core pcycles (nanoseconds on the host). */
constexpr uint64_t kThreadPoolSpinPcycles = 100000;

template <typename T>
class thread_pool {
public:
    /* Starts `num` workers (see above for failures). */
    explicit thread_pool(uint32_t num);
    /* Stops and joins the started workers and releases what the pool made.
     * Virtual: pools with workers of their own are deleted through it. */
    virtual ~thread_pool();

    thread_pool(const thread_pool&) = delete;
    thread_pool& operator=(const thread_pool&) = delete;

    /* The job to run; the pool's own does nothing. */
    virtual void worker(T job) { (void)job; }

    /* Queues the job and wakes one worker. */
    void insert_job(T job);
    /* Blocks while the queue is empty; true with the front job in *p_job
     * (counted busy), false once the pool is being destroyed (even with
     * jobs queued). */
    bool check_jobs(T* p_job);
    /* Runs worker(job), then puts the job on the done queue. */
    void load_job(T job);
    /* The workers' entry (param: the pool). */
    static void thread_exec(void* param);
    /* Jobs currently taken by workers, under stat_lock. */
    uint32_t busy_threads();
    /* Jobs waiting in the queue, under job_q_lock. */
    uint32_t jobs_in_q();

    /* Workers that started (fixed after construction). */
    uint32_t started_threads() const { return num_started; }
    /* True when no worker started: queued jobs would never run. */
    bool no_threads_started() const { return num_started == 0; }
    /* Sets the destroy flag, wakes and joins the started workers (once). */
    void stop_threads();
    /* The owner, ahead of its blocking wait for done jobs: spins while no
     * more than `collected` jobs have been put on the done queue. */
    void spin_for_done(uint32_t collected) {
        thread_pool_spin_until(
            [this, collected] { return jobs_done.load(std::memory_order_acquire) != collected; },
            kThreadPoolSpinPcycles);
    }

    kelm_mutex_t done_q_lock;
    kelm_cond_t done_q_cond;
    std::queue<T> job_q;
    std::queue<T> done_q;
    uint32_t threads_in_use;
    uint32_t num_threads;
    kelm_mutex_t stat_lock;
    kelm_mutex_t job_q_lock;
    kelm_cond_t job_q_cond;
    bool b_destroy_pool;
    thread_info_t* thread_info;
    uint32_t num_started;

private:
    bool joined_ = false;
    /* Mirrors for the spins: jobs queued, taken and put on the done queue
     * since the start, and the destroy flag; each written under the lock of
     * what it mirrors. */
    std::atomic<uint32_t> jobs_posted{0};
    std::atomic<uint32_t> jobs_taken{0};
    std::atomic<uint32_t> jobs_done{0};
    std::atomic<bool> destroy_hint{false};
};

template <typename T>
thread_pool<T>::thread_pool(uint32_t num)
    : job_q(),
      done_q(),
      threads_in_use(0),
      num_threads(num),
      b_destroy_pool(false),
      thread_info(nullptr),
      num_started(0) {
    kelm_cond_init(&job_q_cond);
    kelm_cond_init(&done_q_cond);
    kelm_mutex_init(&job_q_lock);
    kelm_mutex_init(&done_q_lock);
    kelm_mutex_init(&stat_lock);
    if (num > 0) thread_info = new (std::nothrow) thread_info_t[num]();
    if (thread_info != nullptr) {
        for (uint32_t i = 0; i < num; ++i) {
            if (thread_pool_start_worker(&thread_info[i], i, &thread_pool<T>::thread_exec, this))
                ++num_started;
        }
    }
    if (num > 0 && num_started == 0) thread_pool_log_no_workers(num);
}

template <typename T>
void thread_pool<T>::stop_threads() {
    if (joined_) return;
    joined_ = true;
    kelm_mutex_lock(&job_q_lock);
    b_destroy_pool = true;
    destroy_hint.store(true, std::memory_order_release);
    kelm_cond_broadcast(&job_q_cond);
    kelm_mutex_unlock(&job_q_lock);
    if (thread_info != nullptr) {
        for (uint32_t i = 0; i < num_threads; ++i) thread_pool_join_worker(&thread_info[i]);
    }
}

template <typename T>
thread_pool<T>::~thread_pool() {
    stop_threads();
    delete[] thread_info;
    thread_info = nullptr;
    kelm_cond_destroy(&job_q_cond);
    kelm_cond_destroy(&done_q_cond);
    kelm_mutex_destroy(&job_q_lock);
    kelm_mutex_destroy(&done_q_lock);
    kelm_mutex_destroy(&stat_lock);
}

template <typename T>
void thread_pool<T>::insert_job(T job) {
    kelm_mutex_lock(&job_q_lock);
    job_q.push(job);
    jobs_posted.fetch_add(1, std::memory_order_release);
    kelm_cond_signal(&job_q_cond);
    kelm_mutex_unlock(&job_q_lock);
}

template <typename T>
bool thread_pool<T>::check_jobs(T* p_job) {
    thread_pool_spin_until(
        [this] {
            return jobs_posted.load(std::memory_order_acquire) != jobs_taken.load(std::memory_order_acquire) ||
                   destroy_hint.load(std::memory_order_acquire);
        },
        kThreadPoolSpinPcycles);
    kelm_mutex_lock(&job_q_lock);
    while (job_q.empty()) {
        if (b_destroy_pool) {
            kelm_mutex_unlock(&job_q_lock);
            return false;
        }
        kelm_cond_wait(&job_q_cond, &job_q_lock);
    }
    if (b_destroy_pool) {
        kelm_mutex_unlock(&job_q_lock);
        return false;
    }
    *p_job = job_q.front();
    job_q.pop();
    jobs_taken.fetch_add(1, std::memory_order_release);
    kelm_mutex_lock(&stat_lock);
    ++threads_in_use;
    kelm_mutex_unlock(&stat_lock);
    kelm_mutex_unlock(&job_q_lock);
    return true;
}

template <typename T>
void thread_pool<T>::load_job(T job) {
    worker(job);
    kelm_mutex_lock(&done_q_lock);
    done_q.push(job);
    jobs_done.fetch_add(1, std::memory_order_release);
    kelm_cond_signal(&done_q_cond);
    kelm_mutex_lock(&stat_lock);
    --threads_in_use;
    kelm_mutex_unlock(&stat_lock);
    kelm_mutex_unlock(&done_q_lock);
}

template <typename T>
void thread_pool<T>::thread_exec(void* param) {
    thread_pool<T>* pool = static_cast<thread_pool<T>*>(param);
    T job{};
    while (pool->check_jobs(&job)) pool->load_job(job);
}

template <typename T>
uint32_t thread_pool<T>::busy_threads() {
    kelm_mutex_lock(&stat_lock);
    uint32_t n = threads_in_use;
    kelm_mutex_unlock(&stat_lock);
    return n;
}

template <typename T>
uint32_t thread_pool<T>::jobs_in_q() {
    kelm_mutex_lock(&job_q_lock);
    uint32_t n = static_cast<uint32_t>(job_q.size());
    kelm_mutex_unlock(&job_q_lock);
    return n;
}

#endif /* CORVANTA_ALGO_RANSAC_THREAD_POOL_H */
