// Tests of the kelm stand-in: threads, mutexes and condition variables, the
// vector-unit pool, the cycle counter and the cache clean.

#include <gtest/gtest.h>

#include <pthread.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kelm.h"
#include "kelm_knobs.h"
#include "kelm_test.h"
#include "log_capture.h"

extern char** environ;

namespace {

using corvanta_test::KelmCounters;
using corvanta_test::ScopedThreadCreateFailure;
using corvanta_test::ScopedYpxRefusal;
using corvanta_test::ScopedYpxUnits;

// A one-shot event over kelm's own mutex and condition variable.
class Event {
public:
    Event() {
        EXPECT_EQ(kelm_mutex_init(&m_), 0);
        EXPECT_EQ(kelm_cond_init(&c_), 0);
    }
    ~Event() {
        kelm_cond_destroy(&c_);
        kelm_mutex_destroy(&m_);
    }
    void set() {
        kelm_mutex_lock(&m_);
        set_ = true;
        kelm_cond_broadcast(&c_);
        kelm_mutex_unlock(&m_);
    }
    void wait() {
        kelm_mutex_lock(&m_);
        while (!set_) kelm_cond_wait(&c_, &m_);
        kelm_mutex_unlock(&m_);
    }

private:
    kelm_mutex_t m_;
    kelm_cond_t c_;
    bool set_ = false;
};

kelm_thread_attr_t joinable_attr(unsigned short priority = KELM_THREAD_DEFAULT_PRIORITY) {
    kelm_thread_attr_t a;
    kelm_thread_attr_init(&a);
    a.detach_state = KELM_THREAD_JOINABLE;
    a.priority = priority;
    return a;
}

// ---- threads ---------------------------------------------------------------

TEST(KelmThread, AttrDefaults) {
    kelm_thread_attr_t a;
    std::memset(&a, 0x5A, sizeof a);
    kelm_thread_attr_init(&a);
    EXPECT_EQ(a.name[0], '\0');
    EXPECT_EQ(a.priority, KELM_THREAD_DEFAULT_PRIORITY);
    EXPECT_EQ(a.stack_addr, nullptr);
    EXPECT_EQ(a.stack_size, 0u);
    EXPECT_EQ(a.detach_state, KELM_THREAD_DETACHED);
}

struct StatusCase {
    const char* label;
    int status;     // what the body ends with
    bool use_exit;  // through kelm_thread_exit (else a plain return, status 0)
};

class KelmThreadStatus : public ::testing::TestWithParam<StatusCase> {};

struct StatusArgs {
    int status;
    bool use_exit;
    bool after_exit = false;  // set if kelm_thread_exit returned (it must not)
    bool destructor_ran = false;
};

struct SetOnDestroy {
    bool* flag;
    ~SetOnDestroy() { *flag = true; }
};

void status_body(void* p) {
    StatusArgs* a = static_cast<StatusArgs*>(p);
    SetOnDestroy guard{&a->destructor_ran};
    if (a->use_exit) {
        kelm_thread_exit(a->status);
        a->after_exit = true;
    }
}

TEST_P(KelmThreadStatus, JoinSeesExitStatus) {
    const StatusCase& c = GetParam();
    StatusArgs args{c.status, c.use_exit};
    kelm_thread_attr_t attr = joinable_attr();
    kelm_thread_t tid = 0;
    ASSERT_EQ(kelm_thread_create(&tid, &attr, status_body, &args), 0);
    int status = 12345;
    ASSERT_EQ(kelm_thread_join(tid, &status), 0);
    EXPECT_EQ(status, c.use_exit ? c.status : 0);
    EXPECT_FALSE(args.after_exit);
    // kelm_thread_exit unwinds the body's frames.
    EXPECT_TRUE(args.destructor_ran);
    // The entry is retired by the join: a second join is refused.
    EXPECT_NE(kelm_thread_join(tid, nullptr), 0);
    EXPECT_EQ(kelm_thread_get_priority(tid), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KelmThreadStatus,
    ::testing::Values(StatusCase{"Return", 99, false}, StatusCase{"ExitZero", 0, true},
                      StatusCase{"ExitPositive", 42, true},
                      StatusCase{"ExitNegative", -7, true},
                      StatusCase{"ExitIntMin", INT32_MIN, true}),
    [](const ::testing::TestParamInfo<StatusCase>& i) { return std::string(i.param.label); });

struct ProbeArgs {
    Event release;           // the body waits for this before it ends
    kelm_thread_t seen_id = 0;
    int seen_priority = 0;
    char seen_name[32] = {};
    size_t stack_size = 0;
    uintptr_t stack_lo = 0, stack_hi = 0;
    uintptr_t local_addr = 0;
};

void probe_body(void* p) {
    ProbeArgs* a = static_cast<ProbeArgs*>(p);
    a->seen_id = kelm_thread_get_id();
    a->seen_priority = kelm_thread_get_priority(a->seen_id);
    pthread_getname_np(pthread_self(), a->seen_name, sizeof a->seen_name);
    pthread_attr_t pa;
    if (pthread_getattr_np(pthread_self(), &pa) == 0) {
        void* addr = nullptr;
        size_t size = 0;
        pthread_attr_getstack(&pa, &addr, &size);
        a->stack_size = size;
        a->stack_lo = reinterpret_cast<uintptr_t>(addr);
        a->stack_hi = a->stack_lo + size;
        pthread_attr_destroy(&pa);
    }
    int local = 0;
    a->local_addr = reinterpret_cast<uintptr_t>(&local);
    a->release.wait();
}

TEST(KelmThread, IdPriorityNameAndHostStack) {
    KelmCounters counters;
    // A small caller block, as the library hands in: the thread must still
    // run on a host stack of at least 1 MiB, not on this block.
    std::vector<unsigned char> block(32768);
    kelm_thread_attr_t attr = joinable_attr(100);
    // Sixteen name bytes without a terminating zero: 15 are kept.
    std::memcpy(attr.name, "abcdefghijklmnop", KELM_THREAD_NAME_LEN);
    attr.stack_addr = block.data();
    attr.stack_size = static_cast<unsigned int>(block.size());

    ProbeArgs args;
    kelm_thread_t tid = 0;
    ASSERT_EQ(kelm_thread_create(&tid, &attr, probe_body, &args), 0);
    EXPECT_NE(tid, 0u);
    EXPECT_EQ(kelm_test_threads_created(), 1);
    EXPECT_EQ(kelm_thread_get_priority(tid), 100);
    char name[32];
    ASSERT_EQ(kelm_test_thread_name(tid, name, sizeof name), 0);
    EXPECT_STREQ(name, "abcdefghijklmno");
    // A short output buffer gets a cut, terminated name.
    char small[4];
    ASSERT_EQ(kelm_test_thread_name(tid, small, sizeof small), 0);
    EXPECT_STREQ(small, "abc");
    args.release.set();
    ASSERT_EQ(kelm_thread_join(tid, nullptr), 0);

    EXPECT_EQ(args.seen_id, tid);
    EXPECT_EQ(args.seen_priority, 100);
    EXPECT_STREQ(args.seen_name, "abcdefghijklmno");
    EXPECT_GE(args.stack_size, size_t{1} << 20);
    EXPECT_GE(args.local_addr, args.stack_lo);
    EXPECT_LT(args.local_addr, args.stack_hi);
    uintptr_t blo = reinterpret_cast<uintptr_t>(block.data());
    EXPECT_TRUE(args.local_addr < blo || args.local_addr >= blo + block.size());
    EXPECT_EQ(kelm_test_thread_name(tid, name, sizeof name), -1);
}

TEST(KelmThread, LargerCallerStackSizeIsHonoured) {
    kelm_thread_attr_t attr = joinable_attr();
    std::vector<unsigned char> block(8u << 20);
    attr.stack_addr = block.data();
    attr.stack_size = static_cast<unsigned int>(block.size());
    ProbeArgs args;
    args.release.set();
    kelm_thread_t tid = 0;
    ASSERT_EQ(kelm_thread_create(&tid, &attr, probe_body, &args), 0);
    ASSERT_EQ(kelm_thread_join(tid, nullptr), 0);
    EXPECT_GE(args.stack_size, block.size());
}

TEST(KelmThread, ForeignThreadsAreAdopted) {
    kelm_thread_t main_id = kelm_thread_get_id();
    EXPECT_NE(main_id, 0u);
    EXPECT_EQ(kelm_thread_get_id(), main_id);
    EXPECT_EQ(kelm_thread_get_priority(main_id), KELM_THREAD_DEFAULT_PRIORITY);
    // An adopted thread is not kelm's to join.
    EXPECT_NE(kelm_thread_join(main_id, nullptr), 0);

    kelm_thread_t other = 0;
    std::thread t([&] { other = kelm_thread_get_id(); });
    t.join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, main_id);
    // Its entry was retired when it ended.
    EXPECT_EQ(kelm_thread_get_priority(other), -1);
}

TEST(KelmThread, RefusedCreations) {
    KelmCounters counters;
    kelm_thread_attr_t good = joinable_attr();
    kelm_thread_attr_t bad_state = joinable_attr();
    bad_state.detach_state = 2;
    auto body = [](void*) {};
    kelm_thread_t tid = 777;
    EXPECT_NE(kelm_thread_create(nullptr, &good, body, nullptr), 0);
    EXPECT_NE(kelm_thread_create(&tid, &good, nullptr, nullptr), 0);
    EXPECT_NE(kelm_thread_create(&tid, &bad_state, body, nullptr), 0);
    {
        ScopedThreadCreateFailure fail(2);
        EXPECT_EQ(kelm_thread_create(&tid, &good, body, nullptr), -1);
        EXPECT_EQ(kelm_thread_create(&tid, &good, body, nullptr), -1);
        EXPECT_EQ(tid, 777u);
        // The injection is used up: the third creation starts.
        ASSERT_EQ(kelm_thread_create(&tid, &good, body, nullptr), 0);
        EXPECT_EQ(kelm_thread_join(tid, nullptr), 0);
    }
    EXPECT_EQ(kelm_test_threads_created(), 1);
    {
        ScopedThreadCreateFailure fail(5);
    }
    // The scope cleared what was left.
    ASSERT_EQ(kelm_thread_create(&tid, &good, body, nullptr), 0);
    EXPECT_EQ(kelm_thread_join(tid, nullptr), 0);
}

TEST(KelmThread, JoinRefusals) {
    EXPECT_NE(kelm_thread_join(0, nullptr), 0);
    EXPECT_NE(kelm_thread_join(0xFFFFFFF0u, nullptr), 0);

    // A thread may not join itself.
    struct Args { int self_join = 0; } args;
    kelm_thread_attr_t attr = joinable_attr();
    kelm_thread_t tid = 0;
    ASSERT_EQ(kelm_thread_create(
                  &tid, &attr,
                  [](void* p) {
                      static_cast<Args*>(p)->self_join =
                          kelm_thread_join(kelm_thread_get_id(), nullptr);
                  },
                  &args),
              0);
    int status = 5;
    ASSERT_EQ(kelm_thread_join(tid, &status), 0);
    EXPECT_NE(args.self_join, 0);
    EXPECT_EQ(status, 0);
}

TEST(KelmThread, DetachedThreadsCleanUpThemselves) {
    KelmCounters counters;
    constexpr int kThreads = 8;
    Event done[kThreads];
    kelm_thread_attr_t attr;
    kelm_thread_attr_init(&attr);  // detached by default
    for (int i = 0; i < kThreads; ++i) {
        kelm_thread_t tid = 0;
        ASSERT_EQ(kelm_thread_create(&tid, &attr,
                                     [](void* p) { static_cast<Event*>(p)->set(); },
                                     &done[i]),
                  0);
        EXPECT_NE(kelm_thread_join(tid, nullptr), 0);  // never joinable
    }
    for (Event& e : done) e.wait();
    EXPECT_EQ(kelm_test_threads_created(), kThreads);
}

TEST(KelmThread, DetachRunningAndFinishedThreads) {
    // Detach while the body still runs: join is refused afterwards and the
    // thread retires its own entry.
    {
        Event go, finished;
        struct Args { Event* go; Event* finished; } args{&go, &finished};
        kelm_thread_attr_t attr = joinable_attr();
        kelm_thread_t tid = 0;
        ASSERT_EQ(kelm_thread_create(
                      &tid, &attr,
                      [](void* p) {
                          Args* a = static_cast<Args*>(p);
                          a->go->wait();
                          a->finished->set();
                      },
                      &args),
                  0);
        EXPECT_EQ(kelm_thread_detach(tid), 0);
        EXPECT_NE(kelm_thread_detach(tid), 0);
        EXPECT_NE(kelm_thread_join(tid, nullptr), 0);
        go.set();
        finished.wait();
    }
    // Detach after the body has ended (the entry waits for a join or a
    // detach): the detach retires it.
    {
        Event finished;
        kelm_thread_attr_t attr = joinable_attr();
        kelm_thread_t tid = 0;
        ASSERT_EQ(kelm_thread_create(&tid, &attr,
                                     [](void* p) { static_cast<Event*>(p)->set(); },
                                     &finished),
                  0);
        finished.wait();
        EXPECT_EQ(kelm_thread_detach(tid), 0);
        EXPECT_NE(kelm_thread_join(tid, nullptr), 0);
    }
    EXPECT_NE(kelm_thread_detach(0), 0);
}

TEST(KelmThread, ManyThreadsGetDistinctIds) {
    constexpr int kThreads = 32;
    struct Slot { kelm_thread_t seen = 0; } slots[kThreads];
    kelm_thread_t tids[kThreads];
    kelm_thread_attr_t attr = joinable_attr();
    for (int i = 0; i < kThreads; ++i)
        ASSERT_EQ(kelm_thread_create(&tids[i], &attr,
                                     [](void* p) {
                                         static_cast<Slot*>(p)->seen = kelm_thread_get_id();
                                     },
                                     &slots[i]),
                  0);
    for (int i = 0; i < kThreads; ++i) ASSERT_EQ(kelm_thread_join(tids[i], nullptr), 0);
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(slots[i].seen, tids[i]);
        for (int j = 0; j < i; ++j) EXPECT_NE(tids[i], tids[j]);
    }
}

// What a body saw of the host thread it ran on.
struct HostSeen {
    pid_t host_tid = 0;
    char os_name[KELM_THREAD_NAME_LEN] = {};
    int held_unit = -1;
    int exit_with = 0;  // > 0: ends through kelm_thread_exit with this status
};

void host_probe_body(void* p) {
    HostSeen* s = static_cast<HostSeen*>(p);
    s->host_tid = gettid();
    pthread_getname_np(pthread_self(), s->os_name, sizeof s->os_name);
    s->held_unit = kelm_test_ypx_held_by_me();
    if (s->exit_with > 0) kelm_thread_exit(s->exit_with);
    // Left held on purpose in the first body: the end of the body gives it back.
    kelm_ypx_lock(KELM_YPX_MODE_128B);
}

// One body after another runs on the same parked host thread, which starts
// each body clean: no unit held, the new body's name (or the process's name
// for an unnamed one), the status of the body just ended.
TEST(KelmThread, BodiesRunOnAParkedHostThread) {
    KelmCounters counters;
    ScopedYpxUnits units(1);
    char process_name[KELM_THREAD_NAME_LEN] = {};
    std::thread([&] { pthread_getname_np(pthread_self(), process_name, sizeof process_name); }).join();

    // Host threads parked by earlier tests of this process stay parked.
    const int parked = std::max(kelm_test_threads_parked(), 1);
    HostSeen seen[3];
    seen[0].exit_with = 5;
    const char* names[3] = {"alpha", "", "beta"};
    int statuses[3] = {-1, -1, -1};
    for (int i = 0; i < 3; ++i) {
        kelm_thread_attr_t attr = joinable_attr();
        std::strcpy(attr.name, names[i]);
        kelm_thread_t tid = 0;
        ASSERT_EQ(kelm_thread_create(&tid, &attr, host_probe_body, &seen[i]), 0);
        ASSERT_EQ(kelm_thread_join(tid, &statuses[i]), 0);
        // The join returns after the body's end, before the host thread parks.
        for (int spin = 0; spin < 10000 && kelm_test_threads_parked() < parked; ++spin)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        ASSERT_EQ(kelm_test_threads_parked(), parked);
    }
    EXPECT_EQ(seen[1].host_tid, seen[0].host_tid);
    EXPECT_EQ(seen[2].host_tid, seen[0].host_tid);
    EXPECT_NE(seen[0].host_tid, gettid());
    EXPECT_STREQ(seen[0].os_name, "alpha");
    EXPECT_STREQ(seen[1].os_name, process_name);
    EXPECT_STREQ(seen[2].os_name, "beta");
    for (const HostSeen& s : seen) EXPECT_EQ(s.held_unit, 0);
    EXPECT_EQ(statuses[0], 5);
    EXPECT_EQ(statuses[1], 0);
    EXPECT_EQ(statuses[2], 0);
    // Bodies 2 and 3 ended holding the only unit; it came back both times.
    EXPECT_EQ(kelm_test_ypx_exit_releases(), 2);
    EXPECT_EQ(kelm_test_threads_created(), 3);
    ASSERT_EQ(kelm_ypx_try_lock(KELM_YPX_MODE_128B), 0);
    EXPECT_EQ(kelm_ypx_unlock(), 0);
}

// More bodies at once than the idle list keeps: each gets its own host
// thread; afterwards 16 stay parked and the rest end.
TEST(KelmThread, ParkedHostThreadsAreBounded) {
    constexpr int kThreads = 24;
    constexpr int kMaxParked = 16;
    struct Shared {
        Event go;
        std::atomic<int> running{0};
        std::mutex m;
        std::vector<pid_t> hosts;
    } s;
    kelm_thread_attr_t attr = joinable_attr();
    kelm_thread_t tids[kThreads];
    for (kelm_thread_t& t : tids)
        ASSERT_EQ(kelm_thread_create(&t, &attr,
                                     [](void* p) {
                                         Shared* sh = static_cast<Shared*>(p);
                                         {
                                             std::lock_guard<std::mutex> lk(sh->m);
                                             sh->hosts.push_back(gettid());
                                         }
                                         sh->running.fetch_add(1);
                                         sh->go.wait();
                                     },
                                     &s),
                  0);
    while (s.running.load() < kThreads) std::this_thread::yield();
    s.go.set();
    for (kelm_thread_t t : tids) ASSERT_EQ(kelm_thread_join(t, nullptr), 0);
    std::sort(s.hosts.begin(), s.hosts.end());
    EXPECT_EQ(std::unique(s.hosts.begin(), s.hosts.end()), s.hosts.end());
    for (int spin = 0; spin < 10000 && kelm_test_threads_parked() < kMaxParked; ++spin)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(kelm_test_threads_parked(), kMaxParked);
}

// ---- mutexes and condition variables ----------------------------------------

TEST(KelmMutex, ExclusionAndConditionHandOff) {
    struct Shared {
        kelm_mutex_t m;
        kelm_cond_t c;
        long counter = 0;
        int ready = 0;
    } s;
    ASSERT_EQ(kelm_mutex_init(&s.m), 0);
    ASSERT_EQ(kelm_cond_init(&s.c), 0);

    constexpr int kThreads = 4;
    constexpr int kIters = 5000;
    auto body = [](void* p) {
        Shared* sh = static_cast<Shared*>(p);
        for (int i = 0; i < kIters; ++i) {
            kelm_mutex_lock(&sh->m);
            ++sh->counter;
            kelm_mutex_unlock(&sh->m);
        }
        kelm_mutex_lock(&sh->m);
        ++sh->ready;
        kelm_cond_signal(&sh->c);
        kelm_mutex_unlock(&sh->m);
    };
    kelm_thread_t tids[kThreads];
    kelm_thread_attr_t attr = joinable_attr();
    for (kelm_thread_t& t : tids) ASSERT_EQ(kelm_thread_create(&t, &attr, body, &s), 0);

    ASSERT_EQ(kelm_mutex_lock(&s.m), 0);
    while (s.ready < kThreads) ASSERT_EQ(kelm_cond_wait(&s.c, &s.m), 0);
    EXPECT_EQ(s.counter, long{kThreads} * kIters);
    ASSERT_EQ(kelm_mutex_unlock(&s.m), 0);
    for (kelm_thread_t t : tids) ASSERT_EQ(kelm_thread_join(t, nullptr), 0);

    EXPECT_EQ(kelm_cond_broadcast(&s.c), 0);
    EXPECT_EQ(kelm_cond_destroy(&s.c), 0);
    EXPECT_EQ(kelm_mutex_destroy(&s.m), 0);
}

TEST(KelmMutex, NullArgumentsAreRefused) {
    EXPECT_NE(kelm_mutex_init(nullptr), 0);
    EXPECT_NE(kelm_mutex_lock(nullptr), 0);
    EXPECT_NE(kelm_mutex_unlock(nullptr), 0);
    EXPECT_NE(kelm_mutex_destroy(nullptr), 0);
    EXPECT_NE(kelm_cond_init(nullptr), 0);
    EXPECT_NE(kelm_cond_wait(nullptr, nullptr), 0);
    EXPECT_NE(kelm_cond_signal(nullptr), 0);
    EXPECT_NE(kelm_cond_broadcast(nullptr), 0);
    EXPECT_NE(kelm_cond_destroy(nullptr), 0);
}

// ThreadSanitizer reports the deliberate misuse below as a fault, so the
// case is left out of that build.
#if !defined(__SANITIZE_THREAD__)
TEST(KelmMutex, MisuseGivesErrorsNotDeadlocks) {
    kelm_mutex_t m;
    ASSERT_EQ(kelm_mutex_init(&m), 0);
    ASSERT_EQ(kelm_mutex_lock(&m), 0);
    EXPECT_NE(kelm_mutex_lock(&m), 0);  // relock by the owner
    int other_unlock = 0;
    std::thread t([&] { other_unlock = kelm_mutex_unlock(&m); });
    t.join();
    EXPECT_NE(other_unlock, 0);  // unlock by a thread that does not own it
    EXPECT_EQ(kelm_mutex_unlock(&m), 0);
    EXPECT_NE(kelm_mutex_unlock(&m), 0);  // not locked
    EXPECT_EQ(kelm_mutex_destroy(&m), 0);
}
#endif

// ---- vector unit -------------------------------------------------------------

TEST(KelmYpx, UnitCountInBits8To15) {
    for (int n : {1, 2, 4}) {
        ScopedYpxUnits units(n);
        unsigned int u = kelm_ypx_get_units();
        EXPECT_EQ(u, static_cast<unsigned int>(n) << 8) << n;
    }
    // Counts other than 1, 2 and 4 are not taken.
    ScopedYpxUnits units(2);
    kelm_test_ypx_set_units(3);
    kelm_test_ypx_set_units(0);
    EXPECT_EQ(kelm_ypx_get_units(), 2u << 8);
}

TEST(KelmYpx, LockUnlockAndRefusals) {
    KelmCounters counters;
    ScopedYpxUnits units(4);
    EXPECT_NE(kelm_ypx_lock(0), 0);  // only the 128-byte mode
    EXPECT_NE(kelm_ypx_try_lock(2), 0);
    EXPECT_EQ(kelm_test_ypx_held_by_me(), 0);

    ASSERT_EQ(kelm_ypx_lock(KELM_YPX_MODE_128B), 0);
    EXPECT_EQ(kelm_test_ypx_held_by_me(), 1);
    // A thread already holding a unit is refused a second one, although
    // three are free.
    EXPECT_NE(kelm_ypx_lock(KELM_YPX_MODE_128B), 0);
    EXPECT_NE(kelm_ypx_try_lock(KELM_YPX_MODE_128B), 0);
    EXPECT_EQ(kelm_test_ypx_held_by_me(), 1);
    EXPECT_EQ(kelm_ypx_unlock(), 0);
    EXPECT_EQ(kelm_test_ypx_held_by_me(), 0);

    // Unlock without a hold is counted, not fatal, and takes no unit away.
    EXPECT_NE(kelm_ypx_unlock(), 0);
    EXPECT_NE(kelm_ypx_unlock(), 0);
    EXPECT_EQ(kelm_test_ypx_bad_unlocks(), 2);

    ASSERT_EQ(kelm_ypx_try_lock(KELM_YPX_MODE_128B), 0);
    EXPECT_EQ(kelm_ypx_unlock(), 0);
    EXPECT_EQ(kelm_test_ypx_grants(), 2);
    EXPECT_EQ(kelm_test_ypx_max_held(), 1);
    EXPECT_EQ(kelm_test_ypx_bad_unlocks(), 2);

    KelmCounters::reset();
    EXPECT_EQ(kelm_test_ypx_grants(), 0);
    EXPECT_EQ(kelm_test_ypx_bad_unlocks(), 0);
    EXPECT_EQ(kelm_test_ypx_max_held(), 0);
}

TEST(KelmYpx, InjectedRefusalsCountCalls) {
    KelmCounters counters;
    {
        ScopedYpxRefusal refuse(3);
        EXPECT_NE(kelm_ypx_lock(KELM_YPX_MODE_128B), 0);
        EXPECT_NE(kelm_ypx_try_lock(KELM_YPX_MODE_128B), 0);
        // Refused on another thread too: the knob counts calls of any thread.
        int other = 0;
        std::thread t([&] { other = kelm_ypx_lock(KELM_YPX_MODE_128B); });
        t.join();
        EXPECT_NE(other, 0);
        EXPECT_EQ(kelm_test_ypx_held_by_me(), 0);
        ASSERT_EQ(kelm_ypx_lock(KELM_YPX_MODE_128B), 0);
        EXPECT_EQ(kelm_ypx_unlock(), 0);
        kelm_test_ypx_fail_next(2);
    }
    // The scope cleared the two left over.
    ASSERT_EQ(kelm_ypx_try_lock(KELM_YPX_MODE_128B), 0);
    EXPECT_EQ(kelm_ypx_unlock(), 0);
    EXPECT_EQ(kelm_test_ypx_grants(), 2);
    EXPECT_EQ(kelm_test_ypx_bad_unlocks(), 0);
}

// N threads each hold one unit at the same time; while they do, a try-lock
// on another thread is refused and a blocking lock waits until one of them
// gives its unit back.
class KelmYpxPool : public ::testing::TestWithParam<int> {};

struct PoolShared {
    Event release;     // holders give their unit back when this is set
    std::atomic<int> holding{0};
    Event all_holding;
    int n = 0;
    std::atomic<int> lock_result{-100};
};

void holder_body(void* p) {
    PoolShared* s = static_cast<PoolShared*>(p);
    if (kelm_ypx_lock(KELM_YPX_MODE_128B) != 0) return;
    if (s->holding.fetch_add(1) + 1 == s->n) s->all_holding.set();
    s->release.wait();
    kelm_ypx_unlock();
}

TEST_P(KelmYpxPool, AllUnitsHeldThenWaiterBlocks) {
    const int n = GetParam();
    KelmCounters counters;
    ScopedYpxUnits units(n);
    PoolShared s;
    s.n = n;
    kelm_thread_attr_t attr = joinable_attr();
    std::vector<kelm_thread_t> holders(n);
    for (kelm_thread_t& t : holders)
        ASSERT_EQ(kelm_thread_create(&t, &attr, holder_body, &s), 0);
    s.all_holding.wait();
    EXPECT_EQ(kelm_test_ypx_max_held(), n);

    // Every unit is held: a try-lock is not had.
    EXPECT_NE(kelm_ypx_try_lock(KELM_YPX_MODE_128B), 0);
    EXPECT_EQ(kelm_test_ypx_held_by_me(), 0);

    // A blocking lock must still be waiting while all units are held.
    std::atomic<bool> waiting{false};
    std::thread waiter([&] {
        waiting = true;
        s.lock_result = kelm_ypx_lock(KELM_YPX_MODE_128B);
        if (s.lock_result == 0) kelm_ypx_unlock();
    });
    while (!waiting) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(s.lock_result.load(), -100);

    s.release.set();
    waiter.join();
    for (kelm_thread_t t : holders) ASSERT_EQ(kelm_thread_join(t, nullptr), 0);
    EXPECT_EQ(s.lock_result.load(), 0);
    EXPECT_EQ(kelm_test_ypx_max_held(), n);  // never more than the pool
    EXPECT_EQ(kelm_test_ypx_grants(), n + 1);
    EXPECT_EQ(kelm_test_ypx_bad_unlocks(), 0);
}

TEST_P(KelmYpxPool, ContendedHoldsNeverExceedThePool) {
    const int n = GetParam();
    KelmCounters counters;
    ScopedYpxUnits units(n);
    struct Shared {
        std::atomic<int> inside{0};
        std::atomic<int> worst{0};
        std::atomic<int> refused{0};
        int n = 0;
    } s;
    s.n = n;
    constexpr int kThreads = 8;
    constexpr int kIters = 300;
    auto body = [](void* p) {
        Shared* sh = static_cast<Shared*>(p);
        for (int i = 0; i < kIters; ++i) {
            int rc = (i & 1) ? kelm_ypx_try_lock(KELM_YPX_MODE_128B)
                             : kelm_ypx_lock(KELM_YPX_MODE_128B);
            if (rc != 0) {
                sh->refused.fetch_add(1);
                continue;
            }
            int now = sh->inside.fetch_add(1) + 1;
            int w = sh->worst.load();
            while (now > w && !sh->worst.compare_exchange_weak(w, now)) {
            }
            sh->inside.fetch_sub(1);
            kelm_ypx_unlock();
        }
    };
    kelm_thread_t tids[kThreads];
    kelm_thread_attr_t attr = joinable_attr();
    for (kelm_thread_t& t : tids) ASSERT_EQ(kelm_thread_create(&t, &attr, body, &s), 0);
    for (kelm_thread_t t : tids) ASSERT_EQ(kelm_thread_join(t, nullptr), 0);
    EXPECT_LE(s.worst.load(), n);
    EXPECT_LE(kelm_test_ypx_max_held(), n);
    EXPECT_GE(kelm_test_ypx_max_held(), 1);
    EXPECT_EQ(kelm_test_ypx_grants() + s.refused.load(), kThreads * kIters);
    EXPECT_EQ(kelm_test_ypx_bad_unlocks(), 0);
    // Everything was given back: this thread can take a unit at once.
    ASSERT_EQ(kelm_ypx_try_lock(KELM_YPX_MODE_128B), 0);
    EXPECT_EQ(kelm_ypx_unlock(), 0);
}

INSTANTIATE_TEST_SUITE_P(Units, KelmYpxPool, ::testing::Values(1, 2, 4),
                         [](const ::testing::TestParamInfo<int>& i) { return "Units" + std::to_string(i.param); });

// A caller that holds a unit while none is free and joins a body that
// waits for one never returns (the two-worker kernels' precondition): the
// join says so in one error line, and only then.
struct JoinNoteCase {
    const char* label;
    int units;
    bool caller_holds;
    int others_hold;  // units held by other threads during the join
    int lines;
};

class KelmJoinNote : public ::testing::TestWithParam<JoinNoteCase> {};

TEST_P(KelmJoinNote, LoggedOnlyWhenTheCallerHoldsTheLastUnit) {
    const JoinNoteCase& c = GetParam();
    KelmCounters counters;
    ScopedYpxUnits units(c.units);
    if (c.caller_holds) {
        ASSERT_EQ(kelm_ypx_lock(KELM_YPX_MODE_128B), 0);
    }
    // The other units are held by threads that keep them during the join.
    PoolShared s;
    s.n = c.others_hold;
    kelm_thread_attr_t attr = joinable_attr();
    std::vector<kelm_thread_t> holders(static_cast<size_t>(s.n));
    for (kelm_thread_t& t : holders) ASSERT_EQ(kelm_thread_create(&t, &attr, holder_body, &s), 0);
    if (s.n > 0) s.all_holding.wait();

    corvanta_test::LogCapture cap;
    kelm_thread_t tid = 0;
    ASSERT_EQ(kelm_thread_create(&tid, &attr, [](void*) {}, nullptr), 0);
    ASSERT_EQ(kelm_thread_join(tid, nullptr), 0);
    cap.end();
    EXPECT_EQ(cap.count({"holds a vector unit and none is free", 3, std::nullopt}), c.lines);
    EXPECT_EQ(static_cast<int>(cap.lines().size()), c.lines);

    s.release.set();
    for (kelm_thread_t t : holders) ASSERT_EQ(kelm_thread_join(t, nullptr), 0);
    if (c.caller_holds) {
        EXPECT_EQ(kelm_ypx_unlock(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KelmJoinNote,
    ::testing::Values(JoinNoteCase{"OnlyUnitHeld", 1, true, 0, 1},
                      JoinNoteCase{"LastOfFourHeld", 4, true, 3, 1},
                      JoinNoteCase{"OneOfTwoFree", 2, true, 0, 0},
                      JoinNoteCase{"AllHeldByOthers", 2, false, 2, 0}),
    [](const ::testing::TestParamInfo<JoinNoteCase>& i) { return std::string(i.param.label); });

TEST(KelmYpx, UnitHeldAtThreadEndIsGivenBack) {
    KelmCounters counters;
    ScopedYpxUnits units(1);
    kelm_thread_attr_t attr = joinable_attr();
    kelm_thread_t tid = 0;
    ASSERT_EQ(kelm_thread_create(&tid, &attr,
                                 [](void*) { kelm_ypx_lock(KELM_YPX_MODE_128B); },
                                 nullptr),
              0);
    ASSERT_EQ(kelm_thread_join(tid, nullptr), 0);
    EXPECT_EQ(kelm_test_ypx_exit_releases(), 1);
    ASSERT_EQ(kelm_ypx_try_lock(KELM_YPX_MODE_128B), 0);
    EXPECT_EQ(kelm_ypx_unlock(), 0);
}

TEST(KelmYpx, ParseUnits) {
    struct Case { const char* value; int units; } cases[] = {
        {nullptr, 4}, {"1", 1}, {"2", 2}, {"4", 4}, {"3", 4}, {"0", 4},
        {"", 4},      {"8", 4}, {" 2", 4}, {"2x", 4}, {"-1", 4}, {"04", 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kelm_test_ypx_parse_units(c.value), c.units)
            << (c.value ? c.value : "(unset)");
}

// In the subprocesses of ReadsEnvironmentOnce this runs before main: the
// parent names the count it expects through KELM_TEST_EXPECT_UNITS, and the
// process ends here with 0 when the pool agrees (and keeps its count after
// the variable changes: it is read once), else with 1. In a normal run the
// variable is unset and nothing happens.
int child_mode_check() {
    const char* expect = std::getenv("KELM_TEST_EXPECT_UNITS");
    if (expect == nullptr) return 0;
    unsigned int want = static_cast<unsigned int>(std::atoi(expect));
    bool ok = kelm_ypx_get_units() == (want << 8);
    setenv("CORVANTA_YPX_UNITS", want == 1 ? "2" : "1", 1);
    ok = ok && kelm_ypx_get_units() == (want << 8);
    std::fflush(stderr);
    std::_Exit(ok ? 0 : 1);
}
const int g_child_mode = child_mode_check();

// In the subprocess of ExitWithParkedThreadsIsClean (KELM_TEST_EXIT_PARKED
// set) this runs before main: it leaves host threads parked, some blocked
// and one still spinning for its next body, a detached body still running,
// and ends the process through exit(). The alarm turns a hang into a
// failure; a leak report of the sanitizers into exit code 23.
void exit_parked_body(void* p) {
    if (p != nullptr) std::this_thread::sleep_for(std::chrono::seconds(30));
}

int exit_parked_check() {
    if (std::getenv("KELM_TEST_EXIT_PARKED") == nullptr) return 0;
    alarm(20);
    kelm_thread_attr_t attr = joinable_attr();
    kelm_thread_t tids[6];
    for (kelm_thread_t& t : tids)
        if (kelm_thread_create(&t, &attr, exit_parked_body, nullptr) != 0) std::_Exit(2);
    for (kelm_thread_t t : tids)
        if (kelm_thread_join(t, nullptr) != 0) std::_Exit(3);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the spin: blocked
    kelm_thread_t t = 0;
    if (kelm_thread_create(&t, &attr, exit_parked_body, nullptr) != 0 || kelm_thread_join(t, nullptr) != 0)
        std::_Exit(4);
    kelm_thread_attr_t detached;
    kelm_thread_attr_init(&detached);
    static int sleeping = 1;
    if (kelm_thread_create(&t, &detached, exit_parked_body, &sleeping) != 0) std::_Exit(5);
    std::exit(0);
}
const int g_exit_parked = exit_parked_check();

struct ChildResult {
    int exit_code = -1;
    std::string err;
};

// Runs this test binary in a child mode: its environment without
// CORVANTA_YPX_UNITS and the KELM_TEST_ variables, plus `extra`.
ChildResult run_child(const std::vector<std::string>& extra) {
    ChildResult r;
    char exe[4096];
    ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (len <= 0) return r;
    exe[len] = '\0';

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "CORVANTA_YPX_UNITS=", 19) == 0) continue;
        if (std::strncmp(*e, "KELM_TEST_", 10) == 0) continue;
        env.emplace_back(*e);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(&s[0]);
    envp.push_back(nullptr);

    char* argv[] = {exe, nullptr};

    int pipefd[2];
    if (pipe(pipefd) != 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&fa, pipefd[0]);
    posix_spawn_file_actions_addclose(&fa, pipefd[1]);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, exe, &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(pipefd[1]);
    if (rc != 0) {
        close(pipefd[0]);
        return r;
    }
    char buf[512];
    ssize_t got;
    while ((got = read(pipefd[0], buf, sizeof buf)) > 0) r.err.append(buf, static_cast<size_t>(got));
    close(pipefd[0]);
    int wstatus = 0;
    if (waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) r.exit_code = WEXITSTATUS(wstatus);
    return r;
}

TEST(KelmYpx, ReadsEnvironmentOnce) {
    ASSERT_EQ(g_child_mode, 0);
    struct Case { const char* value; int units; bool note; } cases[] = {
        {nullptr, 4, false}, {"1", 1, false}, {"2", 2, false},
        {"4", 4, false},     {"3", 4, true},  {"many", 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        std::vector<std::string> env = {"KELM_TEST_EXPECT_UNITS=" + std::to_string(c.units)};
        if (c.value != nullptr) env.push_back(std::string("CORVANTA_YPX_UNITS=") + c.value);
        ChildResult r = run_child(env);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err.find("CORVANTA_YPX_UNITS") != std::string::npos, c.note) << r.err;
    }
}

TEST(KelmThread, ExitWithParkedThreadsIsClean) {
    ASSERT_EQ(g_exit_parked, 0);
    const auto start = std::chrono::steady_clock::now();
    ChildResult r = run_child({"KELM_TEST_EXIT_PARKED=1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// ---- cycles and caches --------------------------------------------------------

TEST(KelmCycles, CounterNeverGoesBack) {
    uint64_t prev = kelm_get_core_pcycles();
    EXPECT_GT(prev, 0u);
    for (int i = 0; i < 1000; ++i) {
        uint64_t now = kelm_get_core_pcycles();
        ASSERT_GE(now, prev);
        prev = now;
    }
}

TEST(KelmCache, CleanCountsCallsAndBytes) {
    KelmCounters counters;
    unsigned char buf[300];
    EXPECT_EQ(kelm_mem_cache_clean(buf, sizeof buf, KELM_MEM_CACHE_FLUSH_INVALIDATE,
                                   KELM_MEM_DCACHE),
              0);
    EXPECT_EQ(kelm_mem_cache_clean(buf, 100, KELM_MEM_CACHE_FLUSH_INVALIDATE,
                                   KELM_MEM_DCACHE),
              0);
    EXPECT_EQ(kelm_mem_cache_clean(nullptr, 0, KELM_MEM_CACHE_FLUSH_INVALIDATE,
                                   KELM_MEM_DCACHE),
              0);
    EXPECT_EQ(kelm_test_cache_clean_calls(), 3);
    EXPECT_EQ(kelm_test_cache_clean_bytes(), 400u);
    // An operation or cache the host does not know is refused (and counted).
    EXPECT_NE(kelm_mem_cache_clean(buf, 8, 7, KELM_MEM_DCACHE), 0);
    EXPECT_NE(kelm_mem_cache_clean(buf, 8, KELM_MEM_CACHE_FLUSH_INVALIDATE, 0), 0);
    EXPECT_EQ(kelm_test_cache_clean_calls(), 5);
    kelm_test_cache_reset();
    EXPECT_EQ(kelm_test_cache_clean_calls(), 0);
    EXPECT_EQ(kelm_test_cache_clean_bytes(), 0u);
}

}  // namespace
