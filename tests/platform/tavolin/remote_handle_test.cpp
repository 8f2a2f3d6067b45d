// The framework's open and close entries, the handle registry and the
// runtime functions.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "alloc_probe.h"
#include "corvanta.h"
#include "corvanta_log.h"
#include "corvanta_skel.h"
#include "log_capture.h"

namespace {

using corvanta_test::LogCapture;
using corvanta_test::LogMatch;

class RemoteHandle : public ::testing::Test {
protected:
    void SetUp() override { alloc_probe::reset(); }
    void TearDown() override { alloc_probe::reset(); }
};

LogMatch high_line(const char* text) {
    LogMatch m;
    m.substr = text;
    m.level = CORVANTA_LOG_HIGH;
    m.kind = VEK_TEST_LOG_V2;
    return m;
}

TEST_F(RemoteHandle, OpenHandsOutTheObjectsFullAddressAndLogs) {
    LogCapture log;
    alloc_probe::count_mallocs();
    uint64_t a = 0, b = 0;
    ASSERT_EQ(corvanta_open("any uri", &a), CORVANTA_DSP_OK);
    EXPECT_EQ(a, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(alloc_probe::last_malloc())));
    ASSERT_EQ(corvanta_open(nullptr, &b), CORVANTA_DSP_OK);  // the uri is not read
    EXPECT_EQ(alloc_probe::mallocs(), 2);
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(log.count(high_line("Corvanta opened DSP handle!\n")), 2);
    EXPECT_EQ(corvanta_close(a), CORVANTA_DSP_OK);
    EXPECT_EQ(corvanta_close(b), CORVANTA_DSP_OK);
    EXPECT_EQ(log.count(high_line("Corvanta closed DSP handle!\n")), 2);
}

TEST_F(RemoteHandle, OpenWithoutAHandlePointerReturns1AndAllocatesNothing) {
    LogCapture log;
    alloc_probe::count_mallocs();
    EXPECT_EQ(corvanta_open("", nullptr), CORVANTA_DSP_ERR);
    EXPECT_EQ(alloc_probe::mallocs(), 0);
    EXPECT_EQ(log.size(), 0);
}

TEST_F(RemoteHandle, OpenWhoseAllocationFailsReturns2) {
    LogCapture log;
    uint64_t h = 0x77;
    alloc_probe::fail_next(1);
    EXPECT_EQ(corvanta_open("", &h), CORVANTA_DSP_ERR_MEMORY);
    EXPECT_EQ(h, 0x77u);
    EXPECT_EQ(log.size(), 0);
}

// A handle is freed by its first close only; a value that open never
// handed out is never freed. Every close logs its line and returns 0.
TEST_F(RemoteHandle, CloseFreesOnlyAnIssuedHandleAndOnlyOnce) {
    uint64_t h = 0;
    ASSERT_EQ(corvanta_open("", &h), 0);
    void* object = reinterpret_cast<void*>(static_cast<uintptr_t>(h));
    alloc_probe::watch(object);
    LogCapture log;
    EXPECT_EQ(corvanta_close(h), 0);
    EXPECT_EQ(alloc_probe::watched_frees(), 1);
    EXPECT_EQ(corvanta_close(h), 0);  // the second close frees nothing
    EXPECT_EQ(alloc_probe::watched_frees(), 1);
    EXPECT_EQ(log.count(high_line("Corvanta closed DSP handle!\n")), 2);

    // Values never issued: 0, a live heap block of someone else, a
    // stack address. None is freed.
    void* foreign = std::malloc(1);
    int local = 0;
    const uint64_t forged[] = {0, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(foreign)),
                               static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&local)),
                               0xFFFFFFFFFFFFFFF0ull};
    for (uint64_t v : forged) {
        alloc_probe::watch(reinterpret_cast<void*>(static_cast<uintptr_t>(v)));
        log.clear();
        EXPECT_EQ(corvanta_close(v), 0);
        EXPECT_EQ(alloc_probe::watched_frees(), 0) << v;
        EXPECT_EQ(log.count(high_line("Corvanta closed DSP handle!\n")), 1);
    }
    alloc_probe::reset();
    std::free(foreign);
}

// The allocator hands the freed object's address out again to the next
// open; each issue of it is freed by its own first close only.
TEST_F(RemoteHandle, RepeatedOpenCloseCloseFreesEachObjectOnce) {
    for (int i = 0; i < 64; ++i) {
        uint64_t h = 0;
        ASSERT_EQ(corvanta_open("", &h), 0);
        alloc_probe::watch(reinterpret_cast<void*>(static_cast<uintptr_t>(h)));
        EXPECT_EQ(corvanta_close(h), 0);
        EXPECT_EQ(corvanta_close(h), 0);
        EXPECT_EQ(alloc_probe::watched_frees(), 1);
    }
}

TEST_F(RemoteHandle, CloseThroughTheInvokeEntryWithHandle0FreesNothing) {
    LogCapture log;
    rpc_arg_t arg;
    arg.handle = 0;
    alloc_probe::watch(nullptr);
    EXPECT_EQ(corvanta_skel_handle_invoke(0, RPC_SCALARS(1, 0, 0, 1, 0), &arg), 0);
    EXPECT_EQ(log.count(high_line("Corvanta closed DSP handle!\n")), 1);
}

TEST_F(RemoteHandle, RuntimeFunctions) {
    void* untouched = &untouched;
    void* ppo = untouched;
    EXPECT_EQ(tdsp_pls_add_lookup(1, 2, 3, nullptr, nullptr, nullptr, &ppo), 0);
    EXPECT_EQ(ppo, untouched);
    EXPECT_EQ(apps_mem_heap_init(0, 0, 0, 1 << 20), 0);

    alloc_probe::count_mallocs();
    void* p = apps_mem_heap_malloc(100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(alloc_probe::mallocs(), 1);
    EXPECT_EQ(alloc_probe::last_malloc(), p);
    alloc_probe::watch(p);
    apps_mem_heap_free(p);
    EXPECT_EQ(alloc_probe::watched_frees(), 1);
}

}  // namespace
