// Power requests are recorded in order and the n-th can be refused; KRAM
// pages are handed out one block per page, aligned, and given back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "vek.h"
#include "vek_knobs.h"
#include "vek_test.h"

namespace {

using corvanta_test::KramConfig;
using corvanta_test::KramFailure;
using corvanta_test::PowerLog;
using corvanta_test::PowerRefusal;

// The request is zeroed first because the recording test compares whole structures with memcmp, so
// bytes that are never set must have a known value too.
VEK_power_request_t apptype_request(uint32_t apptype) {
    VEK_power_request_t r;
    std::memset(&r, 0, sizeof r);
    r.type = VEK_power_set_apptype;
    r.apptype = apptype;
    return r;
}

TEST(VekPower, RecordsEveryRequestInOrder) {
    PowerLog power;
    VEK_power_request_t dcvs;
    std::memset(&dcvs, 0, sizeof dcvs);
    dcvs.type = VEK_power_set_DCVS_v2;
    dcvs.dcvs_v2.dcvs_option = VEK_DCVS_V2_PERFORMANCE_MODE;
    dcvs.dcvs_v2.set_dcvs_params = 1;
    dcvs.dcvs_v2.dcvs_params.target_corner = VEK_DCVS_VCORNER_TURBO;
    VEK_power_request_t ypx;
    std::memset(&ypx, 0, sizeof ypx);
    ypx.type = VEK_power_set_YPX;
    ypx.ypx.power_up = 1;

    const VEK_power_request_t app = apptype_request(VEK_POWER_COMPUTE_CLIENT_CLASS);
    EXPECT_EQ(VEK_power_set(nullptr, &app), 0);
    EXPECT_EQ(VEK_power_set(nullptr, &dcvs), 0);
    int context = 0;
    // The context may be null or a real pointer; both are accepted, and the recorded request is
    // the same as the one passed in.
    EXPECT_EQ(VEK_power_set(&context, &ypx), 0);

    const std::vector<VEK_power_request_t> got = power.requests();
    ASSERT_EQ(got.size(), 3u);
    // Comparing every byte shows that the whole request was recorded, not just its type and the
    // fields in use.
    EXPECT_EQ(std::memcmp(&got[0], &app, sizeof app), 0);
    EXPECT_EQ(std::memcmp(&got[1], &dcvs, sizeof dcvs), 0);
    EXPECT_EQ(std::memcmp(&got[2], &ypx, sizeof ypx), 0);
    VEK_power_request_t out;
    EXPECT_EQ(vek_test_power_get(3, &out), -1);
    EXPECT_EQ(vek_test_power_get(-1, &out), -1);
    // Index 0 is valid here, so this -1 is caused by the null destination alone.
    EXPECT_EQ(vek_test_power_get(0, nullptr), -1);
}

TEST(VekPower, RefusesOnlyTheNthCallAndStillRecordsIt) {
    // Five calls against a refusal at 1 to 4 always leave at least one call after the refused one,
    // which shows that the refusal does not stick.
    for (int nth = 1; nth <= 4; ++nth) {
        SCOPED_TRACE(nth);
        PowerLog power;
        PowerRefusal refuse(nth);
        for (int call = 1; call <= 5; ++call) {
            // The call number travels in apptype as a tag, so the order of the recorded requests
            // can be checked afterwards, including the refused one.
            const VEK_power_request_t r = apptype_request(static_cast<uint32_t>(call));
            const int ret = VEK_power_set(nullptr, &r);
            if (call == nth)
                EXPECT_NE(ret, 0) << "call " << call;
            else
                EXPECT_EQ(ret, 0) << "call " << call;
        }
        const std::vector<VEK_power_request_t> got = power.requests();
        ASSERT_EQ(got.size(), 5u);
        for (int call = 1; call <= 5; ++call)
            EXPECT_EQ(got[call - 1].apptype, static_cast<uint32_t>(call));
    }
}

TEST(VekPower, ZeroNeverRefusesAndNullIsRefusedUnrecorded) {
    PowerLog power;
    PowerRefusal never(0);
    const VEK_power_request_t r = apptype_request(1);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(VEK_power_set(nullptr, &r), 0);
    EXPECT_NE(VEK_power_set(nullptr, nullptr), 0);
    // Only the ten real requests are recorded; the null one leaves no entry.
    EXPECT_EQ(power.count(), 10);
    // A null request is a call too: with the 2nd refused, the null one is
    // the 1st and the next real request the 2nd.
    vek_test_power_refuse_nth(2);
    // Counting starts afresh when the refusal is set, so the eleven calls above do not matter. The
    // null call fails in any case; the failure of the real request after it proves that the null
    // one was counted.
    EXPECT_NE(VEK_power_set(nullptr, nullptr), 0);
    EXPECT_NE(VEK_power_set(nullptr, &r), 0);
    EXPECT_EQ(VEK_power_set(nullptr, &r), 0);
}

TEST(VekKram, DefaultIsOnePageOf256KiB) {
    KramConfig kram(256 * 1024, 1);  // the default, and resets the counters
    vek_test_kram_reset();
    unsigned int size = 0, pages = 0;
    // Size is reported in bytes per page, not as a total over the pages.
    ASSERT_EQ(VEK_query_total_KRAM(&size, &pages), 0);
    EXPECT_EQ(size, 256u * 1024u);
    EXPECT_EQ(pages, 1u);
    EXPECT_NE(VEK_query_total_KRAM(nullptr, &pages), 0);
    EXPECT_NE(VEK_query_total_KRAM(&size, nullptr), 0);

    auto* base = static_cast<uint8_t*>(VEK_request_KRAM(size, 1));
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % 4096, 0u);
    std::memset(base, 0x5A, size);  // the whole page is writable
    EXPECT_EQ(base[size - 1], 0x5A);
    // A request takes a whole page however small it is, so even one byte finds no room.
    EXPECT_EQ(VEK_request_KRAM(1, 1), nullptr) << "the only page is in use";
    EXPECT_EQ(kram.in_use(), 1);
    EXPECT_EQ(VEK_release_KRAM(base), 0);
    // A second release must fail without disturbing the count of pages in use, which stays at 0
    // below.
    EXPECT_NE(VEK_release_KRAM(base), 0) << "released twice";
    EXPECT_EQ(kram.in_use(), 0);
    void* again = VEK_request_KRAM(128, 1);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(VEK_release_KRAM(again), 0);
    // The three requests are the full page, the refused single byte and the 128 bytes: refused
    // requests count as well.
    EXPECT_EQ(kram.requests(), 3);
}

TEST(VekKram, RefusedRequests) {
    KramConfig kram(64 * 1024, 2);
    struct Case {
        unsigned int size;
        unsigned int pages;
    };
    // With 65536-byte pages the first three fail on size: zero, one byte too many, and the largest
    // unsigned value. The others fail on the page count, which must be exactly 1; asking for 2 is
    // refused although two pages are configured and free.
    const Case refused[] = {{0, 1}, {64 * 1024 + 1, 1}, {0xFFFFFFFFu, 1},
                            {128, 0}, {128, 2}, {64 * 1024, 2}};
    for (const Case& c : refused) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes in " << c.pages << " pages");
        EXPECT_EQ(VEK_request_KRAM(c.size, c.pages), nullptr);
    }
    EXPECT_EQ(kram.in_use(), 0);
    // All six refusals were counted, while none of them took a page.
    EXPECT_EQ(kram.requests(), 6);
    int local = 0;
    EXPECT_NE(VEK_release_KRAM(nullptr), 0);
    // A pointer that was never handed out is refused, just like null.
    EXPECT_NE(VEK_release_KRAM(&local), 0);
}

TEST(VekKram, ConfiguredPagesAreDistinctBlocks) {
    KramConfig kram(5000, 3);  // not a multiple of 4096: still aligned and whole
    unsigned int size = 0, pages = 0;
    ASSERT_EQ(VEK_query_total_KRAM(&size, &pages), 0);
    EXPECT_EQ(size, 5000u);
    EXPECT_EQ(pages, 3u);
    std::vector<uint8_t*> blocks;
    for (int i = 0; i < 3; ++i) {
        auto* b = static_cast<uint8_t*>(VEK_request_KRAM(5000, 1));
        ASSERT_NE(b, nullptr) << i;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 4096, 0u);
        // Each block is filled with its own index, and the contents are read only after all three
        // are written, so a later block overlapping an earlier one would show.
        std::memset(b, i, 5000);
        blocks.push_back(b);
    }
    EXPECT_EQ(VEK_request_KRAM(1, 1), nullptr);
    EXPECT_EQ(kram.in_use(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(blocks[i][0], i);
        EXPECT_EQ(blocks[i][4999], i) << "blocks overlap";
    }
    // Releasing the middle block while its neighbours are in use shows that pages come back one by
    // one, in no fixed order. The next request is smaller than the page and still gets it.
    EXPECT_EQ(VEK_release_KRAM(blocks[1]), 0);
    uint8_t* reuse = static_cast<uint8_t*>(VEK_request_KRAM(4096, 1));
    ASSERT_NE(reuse, nullptr);
    EXPECT_EQ(VEK_release_KRAM(reuse), 0);
    EXPECT_EQ(VEK_release_KRAM(blocks[0]), 0);
    EXPECT_EQ(VEK_release_KRAM(blocks[2]), 0);
    EXPECT_EQ(kram.in_use(), 0);
}

TEST(VekKram, SizeZeroReportsNoKram) {
    KramConfig kram(0, 4);
    // Both variables start with values that differ from the expected ones, so the query has to
    // write them. It succeeds even with no memory, and callers must look at the size, since the
    // page count still reads 4.
    unsigned int size = 1, pages = 0;
    ASSERT_EQ(VEK_query_total_KRAM(&size, &pages), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(pages, 4u);
    EXPECT_EQ(VEK_request_KRAM(1, 1), nullptr);
}

TEST(VekKram, InjectedFailuresComeFirstThenRequestsSucceed) {
    KramConfig kram(4096, 1);
    {
        // The next two requests fail although the only page is free. The third succeeds, and the
        // counter reads 3 because injected failures are counted too.
        KramFailure fail(2);
        EXPECT_EQ(VEK_request_KRAM(4096, 1), nullptr);
        EXPECT_EQ(VEK_request_KRAM(4096, 1), nullptr);
        void* b = VEK_request_KRAM(4096, 1);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(VEK_release_KRAM(b), 0);
        EXPECT_EQ(kram.requests(), 3);
    }
    {
        // None of the five failures is used up here, so the request after the scope would fail if
        // the guard left them pending.
        KramFailure fail(5);
    }  // the rest of an injection ends with its scope
    void* b = VEK_request_KRAM(16, 1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(VEK_release_KRAM(b), 0);
}

TEST(VekKram, ResetRestoresTheDefault) {
    // The raw calls are used without a guard, so that nothing but the reset can undo them.
    vek_test_kram_configure(1024, 7);
    vek_test_kram_fail_next(3);
    vek_test_kram_reset();
    unsigned int size = 0, pages = 0;
    ASSERT_EQ(VEK_query_total_KRAM(&size, &pages), 0);
    EXPECT_EQ(size, 256u * 1024u);
    EXPECT_EQ(pages, 1u);
    // This has to be read before the request below, which would raise the counter to 1.
    EXPECT_EQ(vek_test_kram_requests(), 0);
    // Success needs both settings undone: 256 KiB would not fit a 1024-byte page, and a pending
    // failure would refuse the request whatever its size.
    void* b = VEK_request_KRAM(256 * 1024, 1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(VEK_release_KRAM(b), 0);
}

}  // namespace
