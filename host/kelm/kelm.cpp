// kelm on the host: threads over pthreads, mutexes and condition variables,
// the YPX vector-unit pool, a steady cycle counter and a counting cache
// clean. The semantics and test knobs are described in host/README.md.
//
// Every piece of shared state lives in a heap object that is created on
// first use and never destroyed, so detached threads and thread-exit hooks
// that still run while the process shuts down never meet a destroyed lock.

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

#include <unistd.h>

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

// ---- threads -------------------------------------------------------------

// Host stacks are at least this large whatever the caller hands in: host
// libraries and the sanitizers need far more than the DSP's small stacks.
constexpr size_t kMinStack = size_t{1} << 20;

struct ThreadEntry {
    pthread_t handle{};
    bool have_handle = false;  // handle is valid (set once pthread_create succeeded)
    bool created = false;      // started by kelm_thread_create (not an adopted thread)
    bool detached = false;
    bool finished = false;     // the body has ended (detached-state bookkeeping)
    bool joining = false;      // a join is waiting on it
    unsigned short priority = KELM_THREAD_DEFAULT_PRIORITY;
    char name[KELM_THREAD_NAME_LEN] = {};
};

struct ThreadTable {
    std::mutex m;
    std::unordered_map<kelm_thread_t, ThreadEntry> entries;
    kelm_thread_t next_id = 1;  // 0 is never an id
    std::atomic<int> fail_next{0};
    std::atomic<int> created{0};

    // Caller holds m. Returns a fresh id that no live entry uses.
    kelm_thread_t allocate_id() {
        for (;;) {
            kelm_thread_t id = next_id++;
            if (next_id == 0) next_id = 1;
            if (id != 0 && entries.find(id) == entries.end()) return id;
        }
    }
};

ThreadTable& threads() {
    static ThreadTable* t = new ThreadTable;
    return *t;
}

// The calling thread's id, 0 until it has one. A thread that kelm did not
// start (main, a std::thread) is adopted on its first kelm_thread_get_id
// and its entry is retired when it ends.
struct SelfId {
    kelm_thread_t id = 0;
    bool adopted = false;
    ~SelfId() {
        if (adopted && id != 0) {
            ThreadTable& t = threads();
            std::lock_guard<std::mutex> lk(t.m);
            t.entries.erase(id);
        }
    }
};
thread_local SelfId t_self;

struct StartRecord {
    kelm_thread_entry_t entry;
    void* arg;
    kelm_thread_t id;
    char name[KELM_THREAD_NAME_LEN];
};

// Runs when a kelm thread's body has ended, by returning or through
// kelm_thread_exit (pthread_exit unwinds the stack and runs destructors):
// a detached thread retires its own entry; a joinable one is marked
// finished and keeps its entry until it is joined.
struct EndOfThread {
    kelm_thread_t id;
    ~EndOfThread() {
        ThreadTable& t = threads();
        std::lock_guard<std::mutex> lk(t.m);
        auto it = t.entries.find(id);
        if (it == t.entries.end()) return;
        if (it->second.detached)
            t.entries.erase(it);
        else
            it->second.finished = true;
    }
};

void* kelm_thread_start(void* p) {
    StartRecord* rec = static_cast<StartRecord*>(p);
    kelm_thread_entry_t entry = rec->entry;
    void* arg = rec->arg;
    kelm_thread_t id = rec->id;
    char name[KELM_THREAD_NAME_LEN];
    std::memcpy(name, rec->name, sizeof name);
    delete rec;

    t_self.id = id;
    t_self.adopted = false;
    if (name[0] != '\0') (void)pthread_setname_np(pthread_self(), name);

    EndOfThread end{id};
    entry(arg);
    // A body that returns ends with status 0; kelm_thread_exit carries its
    // own status out through pthread_exit.
    return nullptr;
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
struct YpxHold {
    bool held = false;
    ~YpxHold() {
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
};
thread_local YpxHold t_ypx;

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

    StartRecord* rec = new (std::nothrow) StartRecord;
    if (rec == nullptr) return kRefused;
    rec->entry = entry;
    rec->arg = arg;
    // The name is at most 15 characters, always zero-terminated, whatever
    // the caller left in the record.
    size_t len = strnlen(a.name, KELM_THREAD_NAME_LEN - 1);
    std::memcpy(rec->name, a.name, len);
    rec->name[len] = '\0';

    // The caller's stack block is kept in the attributes but not run on:
    // the thread gets a host stack of at least kMinStack.
    size_t stack = std::max(kMinStack, static_cast<size_t>(a.stack_size));
    long page = sysconf(_SC_PAGESIZE);
    size_t pg = page > 0 ? static_cast<size_t>(page) : 4096;
    stack = (stack + pg - 1) / pg * pg;

    pthread_attr_t pa;
    int rc = pthread_attr_init(&pa);
    if (rc != 0) {
        delete rec;
        return rc;
    }
    rc = pthread_attr_setstacksize(&pa, stack);
    if (rc == 0)
        rc = pthread_attr_setdetachstate(
            &pa, a.detach_state == KELM_THREAD_JOINABLE ? PTHREAD_CREATE_JOINABLE
                                                        : PTHREAD_CREATE_DETACHED);
    if (rc != 0) {
        pthread_attr_destroy(&pa);
        delete rec;
        return rc;
    }

    kelm_thread_t id;
    {
        std::lock_guard<std::mutex> lk(t.m);
        id = t.allocate_id();
        ThreadEntry e;
        e.created = true;
        e.detached = a.detach_state == KELM_THREAD_DETACHED;
        e.priority = a.priority;
        std::memcpy(e.name, rec->name, sizeof e.name);
        try {
            t.entries.emplace(id, e);
        } catch (...) {
            pthread_attr_destroy(&pa);
            delete rec;
            return kRefused;
        }
    }
    rec->id = id;

    pthread_t handle;
    rc = pthread_create(&handle, &pa, kelm_thread_start, rec);
    pthread_attr_destroy(&pa);
    {
        std::lock_guard<std::mutex> lk(t.m);
        if (rc != 0) {
            t.entries.erase(id);
        } else {
            // A detached thread may already have ended and retired itself.
            auto it = t.entries.find(id);
            if (it != t.entries.end()) {
                it->second.handle = handle;
                it->second.have_handle = true;
            }
        }
    }
    if (rc != 0) {
        delete rec;
        return rc;
    }
    t.created.fetch_add(1, std::memory_order_relaxed);
    *tid = id;
    return 0;
}

int kelm_thread_join(kelm_thread_t tid, int* status) {
    ThreadTable& t = threads();
    pthread_t handle;
    {
        std::lock_guard<std::mutex> lk(t.m);
        auto it = t.entries.find(tid);
        if (it == t.entries.end()) return kRefused;
        ThreadEntry& e = it->second;
        // Only a started, joinable thread that nobody else is joining, and
        // never the calling thread itself.
        if (!e.created || !e.have_handle || e.detached || e.joining ||
            tid == t_self.id)
            return kRefused;
        e.joining = true;
        handle = e.handle;
    }
    void* ret = nullptr;
    int rc = pthread_join(handle, &ret);
    {
        std::lock_guard<std::mutex> lk(t.m);
        if (rc == 0)
            t.entries.erase(tid);
        else {
            auto it = t.entries.find(tid);
            if (it != t.entries.end()) it->second.joining = false;
        }
    }
    if (rc != 0) return rc;
    // The status travels as the pthread result; kelm_thread_exit put an int
    // into it, so the narrowing gives back exactly that int.
    if (status != nullptr)
        *status = static_cast<int>(reinterpret_cast<intptr_t>(ret));
    return 0;
}

int kelm_thread_detach(kelm_thread_t tid) {
    ThreadTable& t = threads();
    std::lock_guard<std::mutex> lk(t.m);
    auto it = t.entries.find(tid);
    if (it == t.entries.end()) return kRefused;
    ThreadEntry& e = it->second;
    if (!e.created || !e.have_handle || e.detached || e.joining) return kRefused;
    int rc = pthread_detach(e.handle);
    if (rc != 0) return rc;
    if (e.finished)
        t.entries.erase(it);  // nobody else will retire it now
    else
        e.detached = true;
    return 0;
}

// Ends the calling thread through pthread_exit with `status` as its result.
// On glibc pthread_exit unwinds the stack (a forced unwind), so destructors
// of the frames between here and the thread's start run, and the thread's
// end-of-body bookkeeping runs too. Consequences for callers: do not call it
// from inside a noexcept function (the unwind would reach it and end the
// process), and a catch (...) that does not rethrow must not stand between
// it and the thread's start.
void kelm_thread_exit(int status) {
    pthread_exit(reinterpret_cast<void*>(static_cast<intptr_t>(status)));
}

kelm_thread_t kelm_thread_get_id(void) {
    if (t_self.id != 0) return t_self.id;
    ThreadTable& t = threads();
    std::lock_guard<std::mutex> lk(t.m);
    kelm_thread_t id = t.allocate_id();
    ThreadEntry e;
    e.handle = pthread_self();
    e.have_handle = true;
    e.created = false;
    e.priority = KELM_THREAD_DEFAULT_PRIORITY;
    try {
        t.entries.emplace(id, e);
    } catch (...) {
        // Without a table entry the id still identifies the thread; only
        // its priority query answers "unknown".
    }
    t_self.id = id;
    t_self.adopted = true;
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

uint64_t kelm_get_core_pcycles(void) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<uint64_t>(ns.count());
}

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
