// The platform allocator keeps released large blocks and hands them to the
// next request of about their size, within its bounds, from any thread.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "vek.h"
#include "vek_test.h"

namespace {

constexpr size_t kKiB = 1024, kMiB = 1024 * 1024;

// Every case starts and ends with no kept block and the cache on (also
// under the address sanitizer, where it is off by default); the setting
// found is restored.
class VekHeap : public ::testing::Test {
protected:
    void SetUp() override {
        was_on_ = vek_test_heap_set_cache(1);
        vek_test_heap_release_cached();
    }
    void TearDown() override {
        vek_test_heap_release_cached();
        vek_test_heap_set_cache(was_on_);
    }

private:
    int was_on_ = 1;
};

TEST_F(VekHeap, AReleasedLargeBlockServesTheNextRequestOfItsSize) {
    void* a = VEK_heap_alloc(2 * kMiB + 255);
    ASSERT_NE(a, nullptr);
    std::memset(a, 0x5A, 2 * kMiB + 255);  // the block is usable whole
    VEK_heap_free(a);
    EXPECT_EQ(vek_test_heap_cached_blocks(), 1);
    const long long reuses = vek_test_heap_reuses();
    void* b = VEK_heap_alloc(2 * kMiB + 255);
    EXPECT_EQ(b, a);
    EXPECT_EQ(vek_test_heap_reuses(), reuses + 1);
    EXPECT_EQ(vek_test_heap_cached_blocks(), 0);
    VEK_heap_free(b);
}

TEST_F(VekHeap, SmallBlocksAreNotKept) {
    void* a = VEK_heap_alloc(16 * kKiB);
    ASSERT_NE(a, nullptr);
    VEK_heap_free(a);
    EXPECT_EQ(vek_test_heap_cached_blocks(), 0);
    VEK_heap_free(nullptr);  // nothing to do
    EXPECT_EQ(vek_test_heap_cached_blocks(), 0);
}

// A kept block serves a request that it holds and that wastes at most a
// quarter of the request.
struct Fit {
    size_t kept, asked;
    bool reused;
};

class VekHeapFit : public VekHeap, public ::testing::WithParamInterface<Fit> {};

TEST_P(VekHeapFit, OnlyABlockOfAboutTheRequestedSizeIsHandedOut) {
    const Fit f = GetParam();
    void* a = VEK_heap_alloc(f.kept);
    ASSERT_NE(a, nullptr);
    VEK_heap_free(a);
    void* b = VEK_heap_alloc(f.asked);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b == a, f.reused);
    EXPECT_EQ(vek_test_heap_cached_blocks(), f.reused ? 0 : 1);
    std::memset(b, 1, f.asked);
    VEK_heap_free(b);
}

INSTANTIATE_TEST_SUITE_P(Sizes, VekHeapFit,
                         ::testing::Values(Fit{kMiB, kMiB, true}, Fit{kMiB, kMiB - 100 * kKiB, true},
                                           Fit{kMiB, kMiB / 2, false}, Fit{kMiB, kMiB + 64 * kKiB, false},
                                           Fit{256 * kKiB, 2 * kMiB, false}),
                         [](const ::testing::TestParamInfo<Fit>& info) {
                             return "kept" + std::to_string(info.param.kept / kKiB) + "KiB_asked" +
                                    std::to_string(info.param.asked / kKiB) + "KiB";
                         });

TEST_F(VekHeap, KeepsAtMost32BlocksAnd64MiB) {
    std::vector<void*> blocks;
    for (int i = 0; i < 40; ++i) blocks.push_back(VEK_heap_alloc(kMiB));
    for (void* b : blocks) VEK_heap_free(b);
    EXPECT_EQ(vek_test_heap_cached_blocks(), 32);
    vek_test_heap_release_cached();

    blocks.clear();
    for (int i = 0; i < 3; ++i) blocks.push_back(VEK_heap_alloc(30 * kMiB));
    for (void* b : blocks) VEK_heap_free(b);
    EXPECT_EQ(vek_test_heap_cached_blocks(), 2);

    void* huge = VEK_heap_alloc(65 * kMiB);  // above the whole cache
    ASSERT_NE(huge, nullptr);
    VEK_heap_free(huge);
    EXPECT_EQ(vek_test_heap_cached_blocks(), 2);
}

TEST_F(VekHeap, OffFreesTheKeptBlocksAndKeepsNoMore) {
    VEK_heap_free(VEK_heap_alloc(kMiB));
    ASSERT_EQ(vek_test_heap_cached_blocks(), 1);
    EXPECT_EQ(vek_test_heap_set_cache(0), 1);
    EXPECT_EQ(vek_test_heap_cached_blocks(), 0);
    VEK_heap_free(VEK_heap_alloc(kMiB));
    EXPECT_EQ(vek_test_heap_cached_blocks(), 0);
    EXPECT_EQ(vek_test_heap_set_cache(1), 0);
}

// Blocks allocated on one thread and released on another, by several at
// once: every block keeps what its owner wrote until it is released.
TEST_F(VekHeap, ThreadsShareTheKeptBlocks) {
    constexpr int kThreads = 4, kRounds = 200;
    std::vector<std::thread> workers;
    std::vector<int> bad(kThreads, 0);
    std::vector<std::vector<void*>> handed(kThreads);
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([t, &bad, &handed] {
            const size_t bytes = (t % 2 == 0 ? 512 : 768) * kKiB;
            for (int r = 0; r < kRounds; ++r) {
                auto* p = static_cast<unsigned char*>(VEK_heap_alloc(bytes));
                if (p == nullptr) {
                    ++bad[static_cast<size_t>(t)];
                    continue;
                }
                const unsigned char v = static_cast<unsigned char>(t * 31 + r);
                std::memset(p, v, bytes);
                if (p[0] != v || p[bytes / 2] != v || p[bytes - 1] != v) ++bad[static_cast<size_t>(t)];
                if (r % 3 == 0)
                    handed[static_cast<size_t>(t)].push_back(p);  // released by the main thread
                else
                    VEK_heap_free(p);
            }
        });
    for (std::thread& w : workers) w.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(bad[static_cast<size_t>(t)], 0) << "thread " << t;
        for (void* p : handed[static_cast<size_t>(t)]) VEK_heap_free(p);
    }
    EXPECT_LE(vek_test_heap_cached_blocks(), 32);
}

}  // namespace
