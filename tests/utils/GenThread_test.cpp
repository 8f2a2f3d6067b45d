// Tests of the thread wrapper: argument checks, attributes (name, priority,
// stack), the join guarantee, exit status and failed creations.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "GenThread.h"
#include "kelm_knobs.h"
#include "kelm_test.h"

namespace {

using corvanta_test::KelmCounters;
using corvanta_test::ScopedThreadCreateFailure;

// The expected result for refused arguments and refused priority queries. A creation that the
// system itself refuses gives -1 instead, so the tests can tell the two apart.
constexpr int kInvalid = -29;
// Preset into each thread id before a creation: a refused call must leave it there, and a
// successful one must replace it.
constexpr GenThread_t kSentinel = 0xC0FFEEu;

// A gate the test opens once it has looked at a running thread; the body
// waits for it, so the thread's table entry is certainly alive meanwhile.
struct Gate {
    // `m` guards `open`, and `c` announces its change. The gate must outlive every thread that
    // still uses it, since the destructor destroys both.
    kelm_mutex_t m;
    kelm_cond_t c;
    bool open = false;
    Gate() {
        kelm_mutex_init(&m);
        kelm_cond_init(&c);
    }
    ~Gate() {
        kelm_cond_destroy(&c);
        kelm_mutex_destroy(&m);
    }
    // The flag changes under the mutex, so a waiter cannot check it, miss the broadcast and then
    // sleep for good. Nothing closes the gate again, so a wait that starts after the release
    // returns at once.
    void release() {
        kelm_mutex_lock(&m);
        open = true;
        kelm_cond_broadcast(&c);
        kelm_mutex_unlock(&m);
    }
    // The loop checks the flag again after each wake-up, so a spurious wake-up does not let the
    // thread through.
    void wait() {
        kelm_mutex_lock(&m);
        while (!open) kelm_cond_wait(&c, &m);
        kelm_mutex_unlock(&m);
    }
};

// Shared by several tests, so each test that checks it sets it to 0 first. It is atomic because
// the bodies that add to it run on other threads.
std::atomic<int> g_ran{0};
void counting_body(void*) { g_ran.fetch_add(1); }
void gate_body(void* p) { static_cast<Gate*>(p)->wait(); }

// One refused call: the null flags replace a valid pointer with null, and the other fields go to
// GenThread_create as they are.
struct BadArgs {
    const char* label;
    bool null_tid;
    bool null_callback;
    int detach_state;
    int priority_type;
    bool null_stack;
    unsigned int stack_size;
};

class GenThreadBadArgs : public ::testing::TestWithParam<BadArgs> {};

// The count of created threads matters beside `g_ran`: a thread started by mistake might not have
// run its body yet when `g_ran` is read. In the NullTid row the id is not passed at all, so there
// the sentinel check holds trivially.
TEST_P(GenThreadBadArgs, RefusedWithoutStartingOrWritingTid) {
    const BadArgs& c = GetParam();
    KelmCounters counters;
    g_ran = 0;
    // As large as the 32768 bytes that the rows with a stack announce, so the stack is not what
    // gets those rows refused.
    std::vector<unsigned char> stack(32768);
    GenThread_t tid = kSentinel;
    int rc = GenThread_create(c.null_tid ? nullptr : &tid,
                              c.null_callback ? nullptr : counting_body, nullptr,
                              c.detach_state, c.priority_type, 100,
                              c.null_stack ? nullptr : stack.data(), c.stack_size,
                              "bad");
    EXPECT_EQ(rc, kInvalid);
    EXPECT_EQ(tid, kSentinel);
    EXPECT_EQ(kelm_test_threads_created(), 0);
    EXPECT_EQ(g_ran.load(), 0);
}

// Each row breaks a single rule and keeps the rest valid, so a refusal points to one check: detach
// states other than 0 and 1, priority types outside 0 to 2, or a non-zero size with a null stack.
// The last row shows that even a size of 1 counts, and that type 2 does not change this.
INSTANTIATE_TEST_SUITE_P(
    Cases, GenThreadBadArgs,
    ::testing::Values(BadArgs{"NullTid", true, false, 1, 0, false, 32768},
                      BadArgs{"NullCallback", false, true, 1, 0, false, 32768},
                      BadArgs{"DetachTwo", false, false, 2, 0, false, 32768},
                      BadArgs{"DetachNegative", false, false, -1, 0, false, 32768},
                      BadArgs{"PriorityTypeThree", false, false, 1, 3, false, 32768},
                      BadArgs{"PriorityTypeNegative", false, false, 1, -1, false, 32768},
                      BadArgs{"SizeWithoutStack", false, false, 1, 0, true, 32768},
                      BadArgs{"SizeOneWithoutStack", false, false, 1, 2, true, 1}),
    [](const ::testing::TestParamInfo<BadArgs>& i) { return std::string(i.param.label); });

// ---- attributes -------------------------------------------------------------

struct PrioCase {
    const char* label;
    int priority_type;
    int priority;
    int expected;
};

class GenThreadPriority : public ::testing::TestWithParam<PrioCase> {};

TEST_P(GenThreadPriority, ThreadGetsPriorityOfItsType) {
    const PrioCase& c = GetParam();
    Gate gate;
    GenThread_t tid = kSentinel;
    // The body blocks on the gate, so the thread is still running when its priority is read. If
    // the creation fails, the early return is harmless, because no thread holds the gate's
    // address.
    ASSERT_EQ(GenThread_create(&tid, gate_body, &gate, 1, c.priority_type, c.priority,
                               nullptr, 0, "prio"),
              0);
    // No case expects -5, so a query that reports success without writing shows up.
    int prio = -5;
    EXPECT_EQ(GenThread_get_priority(tid, &prio), 0);
    EXPECT_EQ(prio, c.expected);
    // The release has to come before the join: the body returns only once the gate is open, so the
    // opposite order would hang.
    gate.release();
    EXPECT_EQ(GenThread_join(tid, nullptr), 0);
}

// The wrapping case passes 65578, which is 65536 + 42, so its low 16 bits leave 42. The given 0
// must stay 0 and not be taken for a request for the default.
INSTANTIATE_TEST_SUITE_P(
    Cases, GenThreadPriority,
    ::testing::Values(
        // The main thread has the default priority 255.
        PrioCase{"CallerIgnoresArgument", 0, 7, 255},
        PrioCase{"DefaultIgnoresArgument", 1, 100, 255},
        PrioCase{"Given", 2, 100, 100},
        PrioCase{"GivenZero", 2, 0, 0},
        // Kept as a 16-bit value.
        PrioCase{"GivenWraps16Bits", 2, 0x10000 + 42, 42}),
    [](const ::testing::TestParamInfo<PrioCase>& i) { return std::string(i.param.label); });

// A thread of priority 100 starts a child with priority type 0: the child
// inherits 100, not the default.
struct InheritArgs {
    // The parent thread records its results here and the test checks them after the join. A step
    // that was not reached leaves its -1, which no check accepts.
    int create_rc = -1;
    int child_prio = -1;
    int join_rc = -1;
};

void inherit_child(void*) {}

void inherit_parent(void* p) {
    InheritArgs* a = static_cast<InheritArgs*>(p);
    GenThread_t child = kSentinel;
    // The three possible sources have different values: 100 is the caller's priority, 3 the
    // argument that type 0 must ignore, and 255 the default. The result therefore shows which one
    // was used.
    a->create_rc = GenThread_create(&child, inherit_child, nullptr, 1, 0, 3, nullptr, 0,
                                    "child");
    if (a->create_rc != 0) return;
    // The child's body is empty and may already have returned. The query comes before the join
    // because it relies on an unjoined thread still having its entry.
    GenThread_get_priority(child, &a->child_prio);
    a->join_rc = GenThread_join(child, nullptr);
}

TEST(GenThread, PriorityTypeZeroInheritsCallersPriority) {
    InheritArgs args;
    GenThread_t tid = kSentinel;
    ASSERT_EQ(GenThread_create(&tid, inherit_parent, &args, 1, 2, 100, nullptr, 0, "parent"),
              0);
    ASSERT_EQ(GenThread_join(tid, nullptr), 0);
    EXPECT_EQ(args.create_rc, 0);
    EXPECT_EQ(args.child_prio, 100);
    EXPECT_EQ(args.join_rc, 0);
}

struct NameCase {
    const char* label;
    const char* name;  // null: no name
    const char* expected;
};

class GenThreadName : public ::testing::TestWithParam<NameCase> {};

TEST_P(GenThreadName, NameIsCutTo15Characters) {
    const NameCase& c = GetParam();
    Gate gate;
    GenThread_t tid = kSentinel;
    ASSERT_EQ(GenThread_create(&tid, gate_body, &gate, 1, 0, 0, nullptr, 0, c.name), 0);
    char name[32];
    // Without a terminator in the prefilled buffer, the cases that expect an empty name pass only
    // if the call really writes one.
    std::memset(name, 'x', sizeof name);
    // The 32 bytes hold even the 20-character name with its terminator, so a cut to 15 cannot come
    // from this buffer.
    EXPECT_EQ(kelm_test_thread_name(tid, name, sizeof name), 0);
    EXPECT_STREQ(name, c.expected);
    gate.release();
    EXPECT_EQ(GenThread_join(tid, nullptr), 0);
}

// The lengths surround the limit: 15 characters stay whole, 16 lose the final "p" and 20 lose
// "pqrst". A null name must give the same result as an empty one.
INSTANTIATE_TEST_SUITE_P(
    Cases, GenThreadName,
    ::testing::Values(NameCase{"Twenty", "abcdefghijklmnopqrst", "abcdefghijklmno"},
                      NameCase{"Fifteen", "abcdefghijklmno", "abcdefghijklmno"},
                      NameCase{"Sixteen", "abcdefghijklmnop", "abcdefghijklmno"},
                      NameCase{"Short", "lk_fwd0", "lk_fwd0"},
                      NameCase{"Empty", "", ""},
                      NameCase{"Null", nullptr, ""}),
    [](const ::testing::TestParamInfo<NameCase>& i) { return std::string(i.param.label); });

// ---- join, exit and ids ---------------------------------------------------------

struct SleepyArgs {
    // A plain bool is enough, because the tests read it only after the join, which orders the
    // body's write before the read.
    bool done = false;
};

void sleepy_body(void* p) {
    // The delay makes an early return visible: a join that did not wait would most likely find
    // `done` still false.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    static_cast<SleepyArgs*>(p)->done = true;
}

TEST(GenThread, JoinReturnsOnlyAfterTheBodyReturned) {
    // As the library does: a stack block and an argument record of the
    // caller's, freed right after the join.
    constexpr unsigned int kStack = 32768;
    void* stack = std::malloc(kStack);
    ASSERT_NE(stack, nullptr);
    SleepyArgs* args = new SleepyArgs;
    GenThread_t tid = kSentinel;
    ASSERT_EQ(GenThread_create(&tid, sleepy_body, args, 1, 0, 0, stack, kStack, "sleepy"), 0);
    EXPECT_NE(tid, kSentinel);
    // The body returns without calling GenThread_exit, and that must count as status 0. The preset
    // 77 shows that the join wrote it.
    int status = 77;
    ASSERT_EQ(GenThread_join(tid, &status), 0);
    EXPECT_TRUE(args->done);
    EXPECT_EQ(status, 0);
    delete args;
    std::free(stack);
}

TEST(GenThread, NullStackAndZeroSizeLetTheSystemSupplyTheStack) {
    SleepyArgs args;
    GenThread_t tid = kSentinel;
    ASSERT_EQ(GenThread_create(&tid, sleepy_body, &args, 1, 0, 0, nullptr, 0, "own"), 0);
    ASSERT_EQ(GenThread_join(tid, nullptr), 0);
    EXPECT_TRUE(args.done);
}

void exit_body(void* p) {
    // The value is read on the new thread, so the caller's variable must live until the join. Both
    // tests that use this body join before it goes out of scope.
    GenThread_exit(*static_cast<int*>(p));
}

TEST(GenThread, ExitStatusReachesTheJoin) {
    // The negative value checks that the status keeps its sign on the way, and the preset 12345 is
    // none of the values tried.
    for (int value : {0, 17, -3}) {
        int arg = value;
        GenThread_t tid = kSentinel;
        ASSERT_EQ(GenThread_create(&tid, exit_body, &arg, 1, 0, 0, nullptr, 0, "exit"), 0);
        int status = 12345;
        ASSERT_EQ(GenThread_join(tid, &status), 0);
        EXPECT_EQ(status, value);
    }
}

TEST(GenThread, JoinWithNullStatusAndFailedJoinWriteNothing) {
    int arg = 9;
    GenThread_t tid = kSentinel;
    ASSERT_EQ(GenThread_create(&tid, exit_body, &arg, 1, 0, 0, nullptr, 0, "exit"), 0);
    EXPECT_EQ(GenThread_join(tid, nullptr), 0);
    // The thread is gone: a second join fails and leaves the status alone.
    int status = 4321;
    // The thread ended with 9, so a failed join that still copied a status would be seen as a
    // change from 4321.
    EXPECT_NE(GenThread_join(tid, &status), 0);
    EXPECT_EQ(status, 4321);
}

TEST(GenThread, IdsAndEquality) {
    GenThread_t self = GenThread_get_id();
    EXPECT_EQ(GenThread_equal(self, self), 1);
    EXPECT_EQ(GenThread_equal(self, GenThread_get_id()), 1);

    // The thread stores the id it sees for itself, which must match the one the creation wrote to
    // `tid`. It is compared only after the join, when the store is complete.
    struct Args { GenThread_t seen = 0; } args;
    GenThread_t tid = kSentinel;
    ASSERT_EQ(GenThread_create(
                  &tid, [](void* p) { static_cast<Args*>(p)->seen = GenThread_get_id(); },
                  &args, 1, 0, 0, nullptr, 0, "id"),
              0);
    ASSERT_EQ(GenThread_join(tid, nullptr), 0);
    EXPECT_EQ(GenThread_equal(args.seen, tid), 1);
    EXPECT_EQ(GenThread_equal(tid, self), 0);
    EXPECT_EQ(GenThread_equal(tid, tid + 1), 0);
}

TEST(GenThread, PriorityQueryRefusals) {
    int prio = 55;
    EXPECT_EQ(GenThread_get_priority(GenThread_get_id(), nullptr), kInvalid);
    // An id that is expected to belong to no thread. The check after it shows that neither refusal
    // touched `prio`.
    EXPECT_EQ(GenThread_get_priority(0xFFFFFF00u, &prio), kInvalid);
    EXPECT_EQ(prio, 55);
    EXPECT_EQ(GenThread_get_priority(GenThread_get_id(), &prio), 0);
    EXPECT_EQ(prio, 255);
}

TEST(GenThread, DetachedAndDetachingThreads) {
    // Detach state 1, then detached: the join is refused.
    Gate gate;
    GenThread_t tid = kSentinel;
    ASSERT_EQ(GenThread_create(&tid, gate_body, &gate, 1, 0, 0, nullptr, 0, "det"), 0);
    // The gate keeps this thread running, so the refused join is due to the detached state and not
    // to the thread having ended.
    EXPECT_EQ(GenThread_detach(tid), 0);
    EXPECT_NE(GenThread_join(tid, nullptr), 0);

    // Detach state 0 from the start.
    Gate done;
    GenThread_t tid0 = kSentinel;
    ASSERT_EQ(GenThread_create(
                  &tid0, [](void* p) { static_cast<Gate*>(p)->release(); }, &done, 0, 0, 0,
                  nullptr, 0, "det0"),
              0);
    EXPECT_NE(GenThread_join(tid0, nullptr), 0);
    done.wait();
    // The first thread may still be waiting: let it finish before the gate
    // goes out of scope.
    gate.release();
    // A detached thread cannot be joined, so wait until it no longer uses
    // the gate: it retires its entry once its body has ended.
    while (kelm_thread_get_priority(tid) != -1) std::this_thread::yield();
}

TEST(GenThread, RefusedCreationFreesTheStartRecord) {
    KelmCounters counters;
    g_ran = 0;
    GenThread_t tid = kSentinel;
    {
        // Makes the next creation fail. The inner block ends the guard's scope, so the later
        // creation can succeed.
        ScopedThreadCreateFailure fail(1);
        // The system's result passes through; the start record is freed
        // (the sanitizer build's leak check would see it otherwise).
        EXPECT_EQ(GenThread_create(&tid, counting_body, nullptr, 1, 0, 0, nullptr, 0, "fail"),
                  -1);
        EXPECT_EQ(tid, kSentinel);
    }
    EXPECT_EQ(kelm_test_threads_created(), 0);
    ASSERT_EQ(GenThread_create(&tid, counting_body, nullptr, 1, 0, 0, nullptr, 0, "ok"), 0);
    ASSERT_EQ(GenThread_join(tid, nullptr), 0);
    // Exactly 1 means that the refused creation never ran the body and the second one ran it once.
    EXPECT_EQ(g_ran.load(), 1);
}

TEST(GenThread, ManyWorkersEachSeeTheirOwnArgument) {
    // The pattern of the library's pools: N workers on caller stacks, each
    // with its own argument record, all joined before anything is freed.
    constexpr int kWorkers = 16;
    constexpr unsigned int kStack = 128 * 1024;
    struct Work { int in = 0; int out = 0; };
    // The vectors have their full size before the first thread starts, so the element addresses
    // handed to the workers stay valid. Growing `work` later would move the records under running
    // threads.
    std::vector<Work> work(kWorkers);
    std::vector<void*> stacks(kWorkers);
    std::vector<GenThread_t> tids(kWorkers, kSentinel);
    for (int i = 0; i < kWorkers; ++i) {
        // Every worker gets a different input, so a mixed-up argument gives a wrong output: worker
        // 5 gets 16 and must store 32.
        work[i].in = i * 3 + 1;
        stacks[i] = std::malloc(kStack);
        ASSERT_NE(stacks[i], nullptr);
        ASSERT_EQ(GenThread_create(
                      &tids[i],
                      [](void* p) {
                          Work* w = static_cast<Work*>(p);
                          w->out = w->in * 2;
                      },
                      &work[i], 1, 0, 0, stacks[i], kStack, "worker"),
                  0);
    }
    for (int i = 0; i < kWorkers; ++i) {
        int status = -1;
        ASSERT_EQ(GenThread_join(tids[i], &status), 0);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(work[i].out, (i * 3 + 1) * 2);
        // Each stack is freed as soon as its own worker has been joined, while later workers may
        // still be running on theirs. Freeing it before that join would take the memory from under
        // a live thread.
        std::free(stacks[i]);
    }
}

}  // namespace
