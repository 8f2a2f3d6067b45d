// kelm on the host: threads from a pool of parked host threads, mutexes and
// condition variables over pthreads, the YPX vector-unit pool, a steady
// cycle counter and a counting cache clean. The semantics and test knobs
// are described in host/README.md.
//
// Every piece of shared state lives in a heap object that is created on
// first use and never destroyed, so parked threads, detached bodies and
// thread-exit hooks that still run while the process shuts down never meet
// a destroyed lock.

#include "kelm.h"
#include "kelm_test.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include <sched.h>
#include <unistd.h>

#include "vek.h"

namespace {

// Result of every refusal that kelm detects itself (bad argument, unknown
// id, injected failure, unit not had). Failures that pthreads report pass
// through as its error number.
constexpr int kRefused = -1;

// Takes one pending injected failure, if any.
bool take_injection(std::atomic<int>& pending) {
    int n = pending.load(std::memory_order_relaxed);
    while (n > 0) {
        if (pending.compare_exchange_weak(n, n - 1, std::memory_order_relaxed))
            return true;
    }
    return false;
}

uint64_t now_ns() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Spins until done() holds or `budget_ns` has passed; true when it holds.
// After the first few microseconds each round also yields the core, so a
// spinning thread on a busy machine does not keep the thread it waits for
// (or anyone else) off it.
template <typename Done>
bool spin_until(Done done, uint64_t budget_ns) {
    constexpr uint64_t kPureSpinNs = 5000;
    const uint64_t start = now_ns();
    for (;;) {
        for (int i = 0; i < 32; ++i) {
            if (done()) return true;
            cpu_relax();
        }
        const uint64_t spent = now_ns() - start;
        if (spent >= budget_ns) return done();
        if (spent >= kPureSpinNs) sched_yield();
    }
}

// ---- YPX vector-unit pool -----------------------------------------------

constexpr int kDefaultUnits = 4;

int parse_units(const char* value, bool* noted) {
    if (noted) *noted = false;
    if (value == nullptr) return kDefaultUnits;
    if (std::strcmp(value, "1") == 0) return 1;
    if (std::strcmp(value, "2") == 0) return 2;
    if (std::strcmp(value, "4") == 0) return 4;
    if (noted) *noted = true;
    return kDefaultUnits;
}

struct YpxPool {
    std::mutex m;
    std::condition_variable freed;
    int units = 0;  // 0 until the first use reads CORVANTA_YPX_UNITS
    int held = 0;
    int max_held = 0;
    int grants = 0;
    int bad_unlocks = 0;
    int exit_releases = 0;
    std::atomic<int> fail_next{0};

    // Caller holds m.
    int unit_count() {
        if (units == 0) {
            const char* env = std::getenv("CORVANTA_YPX_UNITS");
            bool noted = false;
            units = parse_units(env, &noted);
            if (noted)
                std::fprintf(stderr,
                             "kelm: CORVANTA_YPX_UNITS=\"%s\" is not 1, 2 or 4; "
                             "using %d units\n", env, kDefaultUnits);
        }
        return units;
    }
};

YpxPool& ypx() {
    static YpxPool* p = new YpxPool;
    return *p;
}

// The calling thread's hold. A thread that ends while it still holds a
// unit gives it back here, so one faulty thread cannot shrink the pool for
// the rest of the process; the event is counted.
// A kelm thread's body that ends holding a unit gives it back the same way
// (ypx_give_back_at_end), as its host thread goes on parked.
void ypx_give_back_at_end(bool& held) {
    if (!held) return;
    YpxPool& p = ypx();
    {
        std::lock_guard<std::mutex> lk(p.m);
        --p.held;
        ++p.exit_releases;
    }
    held = false;
    p.freed.notify_all();
}

struct YpxHold {
    bool held = false;
    ~YpxHold() { ypx_give_back_at_end(held); }
};
thread_local YpxHold t_ypx;

// True when every unit is held.
bool ypx_none_free() {
    YpxPool& p = ypx();
    std::lock_guard<std::mutex> lk(p.m);
    return p.held >= p.unit_count();
}

int ypx_acquire(int mode, bool wait) {
    YpxPool& p = ypx();
    if (take_injection(p.fail_next)) return kRefused;
    if (mode != KELM_YPX_MODE_128B) return kRefused;
    // A thread holds at most one unit: a second request comes from code
    // that runs inside its caller's hold and must not take it again.
    if (t_ypx.held) return kRefused;
    std::unique_lock<std::mutex> lk(p.m);
    if (wait) {
        p.freed.wait(lk, [&p] { return p.held < p.unit_count(); });
    } else if (p.held >= p.unit_count()) {
        return kRefused;
    }
    ++p.held;
    p.max_held = std::max(p.max_held, p.held);
    ++p.grants;
    t_ypx.held = true;
    return 0;
}

// ---- threads -------------------------------------------------------------
//
// A kelm thread is a body run on a parked host thread: kelm_thread_create
// hands the body to an idle one (or starts a new one), and the host thread
// goes back to the idle list when the body has ended. Starting a host thread
// costs tens of microseconds; handing a body to a parked one costs about
// one. Up to kMaxParked idle threads are kept; more end with their body.

// Host stacks are at least this large whatever the caller hands in: host
// libraries and the sanitizers need far more than the DSP's small stacks.
constexpr size_t kMinStack = size_t{1} << 20;
constexpr size_t kMaxParked = 16;
// An idle host thread spins this long for its next body before it blocks,
// and a join spins this long for the body's end before it blocks: waking
// a blocked thread costs tens of microseconds on an idle core, more than
// most per-call bodies of the library take. In nanoseconds.
constexpr uint64_t kParkSpinNs = 100000;
constexpr uint64_t kJoinSpinNs = 200000;

// One kelm thread id, from its creation to its join (or, detached, to the
// end of its body).
struct ThreadEntry {
    bool created = false;   // started by kelm_thread_create (not an adopted thread)
    bool detached = false;
    bool finished = false;  // the body has ended (under the table's lock)
    bool joining = false;   // a join is waiting on it
    std::atomic<bool> done{false};  // `finished`, for a join's spin
    int status = 0;
    unsigned short priority = KELM_THREAD_DEFAULT_PRIORITY;
    char name[KELM_THREAD_NAME_LEN] = {};
    std::condition_variable ended;  // waited on with the table's lock
};

struct ThreadTable {
    std::mutex m;
    std::unordered_map<kelm_thread_t, ThreadEntry> entries;
    kelm_thread_t next_id = 1;  // 0 is never an id
    std::atomic<int> fail_next{0};
    std::atomic<int> created{0};

    // Caller holds m. Adds an entry under a fresh id that no live entry
    // uses; null when the table cannot grow.
    ThreadEntry* add(kelm_thread_t* id_out) {
        for (;;) {
            kelm_thread_t id = next_id++;
            if (next_id == 0) next_id = 1;
            if (id == 0 || entries.find(id) != entries.end()) continue;
            try {
                ThreadEntry* e = &entries.try_emplace(id).first->second;
                *id_out = id;
                return e;
            } catch (...) {
                return nullptr;
            }
        }
    }
};

ThreadTable& threads() {
    static ThreadTable* t = new ThreadTable;
    return *t;
}

// The calling thread's id, 0 until it has one. A thread that kelm did not
// start (main, a std::thread) is adopted on its first kelm_thread_get_id
// and its entry is retired when it ends. A parked host thread has the id of
// the body it runs, 0 between bodies.
struct SelfId {
    kelm_thread_t id = 0;
    bool adopted = false;
    bool in_body = false;  // a kelm thread's body runs on this host thread
    ~SelfId() {
        if (adopted && id != 0) {
            ThreadTable& t = threads();
            std::lock_guard<std::mutex> lk(t.m);
            t.entries.erase(id);
        }
    }
};
thread_local SelfId t_self;

// kelm_thread_exit on a kelm thread: unwinds the body's frames to its host
// thread's loop, which carries the status to the join.
struct BodyExit {
    int status;
};

// One host thread, parked between bodies. The body fields are written by
// the creator while the thread is idle (taken from the idle list, so the
// thread reads none of them) and read by the thread after it sees `posted`.
struct HostThread {
    size_t stack_size = 0;
    std::mutex m;
    std::condition_variable wake;
    std::atomic<bool> posted{false};
    kelm_thread_entry_t entry = nullptr;
    void* arg = nullptr;
    kelm_thread_t id = 0;
    char name[KELM_THREAD_NAME_LEN] = {};
};

struct HostPool {
    std::mutex m;
    std::vector<HostThread*> idle;  // last parked at the back
};

HostPool& host_pool() {
    static HostPool* p = new HostPool;
    return *p;
}

// The body of kelm thread `id` has ended with `status`: a detached kelm thread
// retires its entry; a joinable one is marked finished for its join.
void end_body(kelm_thread_t id, int status) {
    ThreadTable& t = threads();
    std::lock_guard<std::mutex> lk(t.m);
    auto it = t.entries.find(id);
    if (it == t.entries.end()) return;
    ThreadEntry& e = it->second;
    if (e.detached) {
        t.entries.erase(it);
        return;
    }
    e.status = status;
    e.finished = true;
    e.done.store(true, std::memory_order_release);
    // Under the lock: the join retires the entry only once it has the lock.
    e.ended.notify_one();
}

// Puts h back on the idle list; false when the list is full (h ends then).
bool park(HostThread* h) {
    HostPool& p = host_pool();
    std::lock_guard<std::mutex> lk(p.m);
    if (p.idle.size() >= kMaxParked) return false;
    try {
        p.idle.push_back(h);
    } catch (...) {
        return false;
    }
    return true;
}

void wait_for_body(HostThread* h) {
    if (spin_until([h] { return h->posted.load(std::memory_order_acquire); }, kParkSpinNs)) return;
    std::unique_lock<std::mutex> lk(h->m);
    h->wake.wait(lk, [h] { return h->posted.load(std::memory_order_acquire); });
}

void* host_thread_main(void* p) {
    HostThread* h = static_cast<HostThread*>(p);
    // The OS name to show between and for unnamed bodies: the one the
    // thread was born with (the process's).
    char base_name[KELM_THREAD_NAME_LEN] = {};
    (void)pthread_getname_np(pthread_self(), base_name, sizeof base_name);
    char os_name[KELM_THREAD_NAME_LEN];
    std::memcpy(os_name, base_name, sizeof os_name);

    for (;;) {
        wait_for_body(h);
        const kelm_thread_entry_t entry = h->entry;
        void* const arg = h->arg;
        const kelm_thread_t id = h->id;
        char name[KELM_THREAD_NAME_LEN];
        std::memcpy(name, h->name, sizeof name);
        h->posted.store(false, std::memory_order_relaxed);

        // The OS name is set only when it changes: the library starts its
        // workers under the same few names again and again.
        const char* want = name[0] != '\0' ? name : base_name;
        if (std::strcmp(want, os_name) != 0) {
            (void)pthread_setname_np(pthread_self(), want);
            std::memcpy(os_name, want, sizeof os_name);
        }

        t_self.id = id;
        t_self.adopted = false;
        t_self.in_body = true;
        int status = 0;
        try {
            entry(arg);
        } catch (const BodyExit& e) {
            status = e.status;
        }
        ypx_give_back_at_end(t_ypx.held);
        t_self.id = 0;
        t_self.in_body = false;
        // Parked before the body's end is told, so a caller that joins and
        // creates again at once finds this thread idle instead of starting
        // another one.
        const bool parked = park(h);
        end_body(id, status);
        if (!parked) {
            // The creator may still be inside its hand-off under h->m.
            { std::lock_guard<std::mutex> lk(h->m); }
            delete h;
            return nullptr;
        }
    }
}

// Hands a body to an idle host thread with a stack of at least `stack`
// bytes, or starts a new one. 0, or an error with nothing started.
int start_body(size_t stack, kelm_thread_entry_t entry, void* arg, kelm_thread_t id,
               const char* name) {
    HostThread* h = nullptr;
    {
        HostPool& p = host_pool();
        std::lock_guard<std::mutex> lk(p.m);
        for (size_t i = p.idle.size(); i-- > 0;) {
            if (p.idle[i]->stack_size >= stack) {
                h = p.idle[i];
                p.idle.erase(p.idle.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
    }
    const bool fresh = h == nullptr;
    if (fresh) {
        h = new (std::nothrow) HostThread;
        if (h == nullptr) return kRefused;
        h->stack_size = stack;
    }
    h->entry = entry;
    h->arg = arg;
    h->id = id;
    std::memcpy(h->name, name, sizeof h->name);

    if (!fresh) {
        std::lock_guard<std::mutex> lk(h->m);
        h->posted.store(true, std::memory_order_release);
        h->wake.notify_one();
        return 0;
    }
    h->posted.store(true, std::memory_order_relaxed);
    pthread_attr_t pa;
    int rc = pthread_attr_init(&pa);
    if (rc != 0) {
        delete h;
        return rc;
    }
    rc = pthread_attr_setstacksize(&pa, stack);
    if (rc == 0) rc = pthread_attr_setdetachstate(&pa, PTHREAD_CREATE_DETACHED);
    pthread_t handle;
    if (rc == 0) rc = pthread_create(&handle, &pa, host_thread_main, h);
    pthread_attr_destroy(&pa);
    if (rc != 0) delete h;
    return rc;
}

// A joiner that holds a vector unit while none is free waits forever if
// the body it joins needs one: the library's two-worker callers must not
// hold a unit. The platform keeps the behaviour and says so.
void note_join_holding_last_unit() {
    if (!t_ypx.held || !ypx_none_free()) return;
    VEK_debug("kelm_thread_join: the joining thread holds a vector unit and none is free; "
              "a body that waits for one never ends\n",
              3, "kelm.cpp", __LINE__);
}

// ---- caches --------------------------------------------------------------

std::atomic<int> g_cache_calls{0};
std::atomic<size_t> g_cache_bytes{0};

}  // namespace

extern "C" {

// ---- threads -------------------------------------------------------------

void kelm_thread_attr_init(kelm_thread_attr_t* attr) {
    if (attr == nullptr) return;
    std::memset(attr, 0, sizeof *attr);
    attr->priority = KELM_THREAD_DEFAULT_PRIORITY;
    attr->stack_addr = nullptr;
    attr->stack_size = 0;
    attr->detach_state = KELM_THREAD_DETACHED;
}

int kelm_thread_create(kelm_thread_t* tid, const kelm_thread_attr_t* attr,
                       kelm_thread_entry_t entry, void* arg) {
    if (tid == nullptr || entry == nullptr) return kRefused;
    kelm_thread_attr_t a;
    if (attr != nullptr)
        a = *attr;
    else
        kelm_thread_attr_init(&a);
    if (a.detach_state != KELM_THREAD_DETACHED &&
        a.detach_state != KELM_THREAD_JOINABLE)
        return kRefused;

    ThreadTable& t = threads();
    if (take_injection(t.fail_next)) return kRefused;

    // The name is at most 15 characters, always zero-terminated, whatever
    // the caller left in the record.
    char name[KELM_THREAD_NAME_LEN] = {};
    std::memcpy(name, a.name, strnlen(a.name, KELM_THREAD_NAME_LEN - 1));

    // The caller's stack block is kept in the attributes but not run on:
    // the body gets a host stack of at least kMinStack.
    size_t stack = std::max(kMinStack, static_cast<size_t>(a.stack_size));
    long page = sysconf(_SC_PAGESIZE);
    size_t pg = page > 0 ? static_cast<size_t>(page) : 4096;
    stack = (stack + pg - 1) / pg * pg;

    kelm_thread_t id = 0;
    {
        std::lock_guard<std::mutex> lk(t.m);
        ThreadEntry* e = t.add(&id);
        if (e == nullptr) return kRefused;
        e->created = true;
        e->detached = a.detach_state == KELM_THREAD_DETACHED;
        e->priority = a.priority;
        std::memcpy(e->name, name, sizeof e->name);
    }
    const int rc = start_body(stack, entry, arg, id, name);
    if (rc != 0) {
        std::lock_guard<std::mutex> lk(t.m);
        t.entries.erase(id);
        return rc;
    }
    t.created.fetch_add(1, std::memory_order_relaxed);
    *tid = id;
    return 0;
}

int kelm_thread_join(kelm_thread_t tid, int* status) {
    ThreadTable& t = threads();
    ThreadEntry* e = nullptr;
    {
        std::lock_guard<std::mutex> lk(t.m);
        auto it = t.entries.find(tid);
        if (it == t.entries.end()) return kRefused;
        e = &it->second;
        // Only a started, joinable thread that nobody else is joining, and
        // never the calling thread itself.
        if (!e->created || e->detached || e->joining || tid == t_self.id) return kRefused;
        // While `joining` is set nobody else retires the entry.
        e->joining = true;
    }
    note_join_holding_last_unit();
    (void)spin_until([e] { return e->done.load(std::memory_order_acquire); }, kJoinSpinNs);
    int st;
    {
        std::unique_lock<std::mutex> lk(t.m);
        e->ended.wait(lk, [e] { return e->finished; });
        st = e->status;
        t.entries.erase(tid);
    }
    if (status != nullptr) *status = st;
    return 0;
}

int kelm_thread_detach(kelm_thread_t tid) {
    ThreadTable& t = threads();
    std::lock_guard<std::mutex> lk(t.m);
    auto it = t.entries.find(tid);
    if (it == t.entries.end()) return kRefused;
    ThreadEntry& e = it->second;
    if (!e.created || e.detached || e.joining) return kRefused;
    if (e.finished)
        t.entries.erase(it);  // nobody else will retire it now
    else
        e.detached = true;
    return 0;
}

// On a kelm thread: unwinds the body's frames with an exception of kelm's
// own, caught where the host thread called the body, so destructors of the
// frames in between run and the host thread is parked again. On any other
// thread (main, a std::thread): pthread_exit, which unwinds the same way on
// glibc. Consequences for callers: do not call it from inside a noexcept
// function (the unwind would reach it and end the process), and a
// catch (...) that does not rethrow must not stand between it and the body's
// start.
void kelm_thread_exit(int status) {
    if (t_self.in_body) throw BodyExit{status};
    pthread_exit(reinterpret_cast<void*>(static_cast<intptr_t>(status)));
}

kelm_thread_t kelm_thread_get_id(void) {
    if (t_self.id != 0) return t_self.id;
    ThreadTable& t = threads();
    std::lock_guard<std::mutex> lk(t.m);
    kelm_thread_t id = 0;
    // Without a table entry the id is still handed out and identifies the
    // thread; only its priority query answers "unknown".
    ThreadEntry* e = t.add(&id);
    if (e == nullptr) {
        id = t.next_id++;
        if (id == 0) id = t.next_id++;
    }
    t_self.id = id;
    t_self.adopted = e != nullptr;
    return id;
}

int kelm_thread_get_priority(kelm_thread_t tid) {
    ThreadTable& t = threads();
    std::lock_guard<std::mutex> lk(t.m);
    auto it = t.entries.find(tid);
    if (it == t.entries.end()) return -1;
    return it->second.priority;
}

// ---- mutexes and condition variables ------------------------------------

// Error-checking mutexes: a relock by the owner or an unlock by another
// thread gives an error result instead of a deadlock or silent damage.
int kelm_mutex_init(kelm_mutex_t* mutex) {
    if (mutex == nullptr) return kRefused;
    pthread_mutexattr_t ma;
    int rc = pthread_mutexattr_init(&ma);
    if (rc != 0) return rc;
    rc = pthread_mutexattr_settype(&ma, PTHREAD_MUTEX_ERRORCHECK);
    if (rc == 0) rc = pthread_mutex_init(&mutex->m, &ma);
    pthread_mutexattr_destroy(&ma);
    return rc;
}

int kelm_mutex_lock(kelm_mutex_t* mutex) {
    if (mutex == nullptr) return kRefused;
    return pthread_mutex_lock(&mutex->m);
}

int kelm_mutex_unlock(kelm_mutex_t* mutex) {
    if (mutex == nullptr) return kRefused;
    return pthread_mutex_unlock(&mutex->m);
}

int kelm_mutex_destroy(kelm_mutex_t* mutex) {
    if (mutex == nullptr) return kRefused;
    return pthread_mutex_destroy(&mutex->m);
}

int kelm_cond_init(kelm_cond_t* cond) {
    if (cond == nullptr) return kRefused;
    return pthread_cond_init(&cond->c, nullptr);
}

int kelm_cond_wait(kelm_cond_t* cond, kelm_mutex_t* mutex) {
    if (cond == nullptr || mutex == nullptr) return kRefused;
    return pthread_cond_wait(&cond->c, &mutex->m);
}

int kelm_cond_signal(kelm_cond_t* cond) {
    if (cond == nullptr) return kRefused;
    return pthread_cond_signal(&cond->c);
}

int kelm_cond_broadcast(kelm_cond_t* cond) {
    if (cond == nullptr) return kRefused;
    return pthread_cond_broadcast(&cond->c);
}

int kelm_cond_destroy(kelm_cond_t* cond) {
    if (cond == nullptr) return kRefused;
    return pthread_cond_destroy(&cond->c);
}

// ---- YPX vector unit ------------------------------------------------------

int kelm_ypx_lock(int mode) { return ypx_acquire(mode, true); }

int kelm_ypx_try_lock(int mode) { return ypx_acquire(mode, false); }

int kelm_ypx_unlock(void) {
    YpxPool& p = ypx();
    if (!t_ypx.held) {
        std::lock_guard<std::mutex> lk(p.m);
        ++p.bad_unlocks;
        return kRefused;
    }
    {
        std::lock_guard<std::mutex> lk(p.m);
        --p.held;
    }
    t_ypx.held = false;
    // notify_all: a lowered or raised unit count may let several waiters on.
    p.freed.notify_all();
    return 0;
}

unsigned int kelm_ypx_get_units(void) {
    YpxPool& p = ypx();
    std::lock_guard<std::mutex> lk(p.m);
    return (static_cast<unsigned int>(p.unit_count()) & 0xFFu) << 8;
}

// ---- cycles and caches ----------------------------------------------------

uint64_t kelm_get_core_pcycles(void) { return now_ns(); }

int kelm_mem_cache_clean(void* addr, size_t size, int op, int cache) {
    (void)addr;
    g_cache_calls.fetch_add(1, std::memory_order_relaxed);
    g_cache_bytes.fetch_add(size, std::memory_order_relaxed);
    if (op != KELM_MEM_CACHE_FLUSH_INVALIDATE || cache != KELM_MEM_DCACHE)
        return kRefused;
    return 0;
}

// ---- test knobs -----------------------------------------------------------

void kelm_test_ypx_fail_next(int count) {
    ypx().fail_next.store(count > 0 ? count : 0, std::memory_order_relaxed);
}

void kelm_test_ypx_set_units(int units) {
    if (units != 1 && units != 2 && units != 4) {
        std::fprintf(stderr, "kelm: %d YPX units asked for; keeping the count\n",
                     units);
        return;
    }
    YpxPool& p = ypx();
    {
        std::lock_guard<std::mutex> lk(p.m);
        p.units = units;
    }
    p.freed.notify_all();
}

int kelm_test_ypx_parse_units(const char* value) {
    return parse_units(value, nullptr);
}

int kelm_test_ypx_max_held(void) {
    YpxPool& p = ypx();
    std::lock_guard<std::mutex> lk(p.m);
    return p.max_held;
}

int kelm_test_ypx_bad_unlocks(void) {
    YpxPool& p = ypx();
    std::lock_guard<std::mutex> lk(p.m);
    return p.bad_unlocks;
}

int kelm_test_ypx_grants(void) {
    YpxPool& p = ypx();
    std::lock_guard<std::mutex> lk(p.m);
    return p.grants;
}

int kelm_test_ypx_exit_releases(void) {
    YpxPool& p = ypx();
    std::lock_guard<std::mutex> lk(p.m);
    return p.exit_releases;
}

int kelm_test_ypx_held_by_me(void) { return t_ypx.held ? 1 : 0; }

void kelm_test_ypx_reset(void) {
    YpxPool& p = ypx();
    std::lock_guard<std::mutex> lk(p.m);
    p.max_held = p.held;  // what is held now is the largest hold from here on
    p.grants = 0;
    p.bad_unlocks = 0;
    p.exit_releases = 0;
    p.fail_next.store(0, std::memory_order_relaxed);
}

void kelm_test_thread_fail_next(int count) {
    threads().fail_next.store(count > 0 ? count : 0, std::memory_order_relaxed);
}

int kelm_test_thread_name(kelm_thread_t tid, char* out, size_t size) {
    ThreadTable& t = threads();
    std::lock_guard<std::mutex> lk(t.m);
    auto it = t.entries.find(tid);
    if (it == t.entries.end()) return -1;
    if (out != nullptr && size > 0) {
        size_t len = strnlen(it->second.name, KELM_THREAD_NAME_LEN - 1);
        if (len > size - 1) len = size - 1;
        std::memcpy(out, it->second.name, len);
        out[len] = '\0';
    }
    return 0;
}

int kelm_test_threads_created(void) {
    return threads().created.load(std::memory_order_relaxed);
}

int kelm_test_threads_parked(void) {
    HostPool& p = host_pool();
    std::lock_guard<std::mutex> lk(p.m);
    return static_cast<int>(p.idle.size());
}

void kelm_test_thread_reset(void) {
    ThreadTable& t = threads();
    t.created.store(0, std::memory_order_relaxed);
    t.fail_next.store(0, std::memory_order_relaxed);
}

int kelm_test_cache_clean_calls(void) {
    return g_cache_calls.load(std::memory_order_relaxed);
}

size_t kelm_test_cache_clean_bytes(void) {
    return g_cache_bytes.load(std::memory_order_relaxed);
}

void kelm_test_cache_reset(void) {
    g_cache_calls.store(0, std::memory_order_relaxed);
    g_cache_bytes.store(0, std::memory_order_relaxed);
}

}  // extern "C"
