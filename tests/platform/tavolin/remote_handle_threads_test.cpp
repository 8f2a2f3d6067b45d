// The handle registry under concurrent opens and closes: the framework may
// call the entries from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "corvanta.h"
#include "corvanta_skel.h"
#include "log_capture.h"

namespace {

TEST(RemoteHandleThreads, ConcurrentOpensAndClosesKeepEveryHandleDistinct) {
    corvanta_test::LogCapture log;  // keeps the open and close lines off the console
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::atomic<int> failures{0};
    std::vector<std::vector<uint64_t>> kept(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures, &kept] {
            for (int i = 0; i < kRounds; ++i) {
                uint64_t h = 0;
                if (corvanta_open("", &h) != 0 || h == 0) ++failures;
                if (i % 4 == 0) {
                    kept[t].push_back(h);  // closed later, from another thread
                    continue;
                }
                // Through the invoke entry, twice: the second frees nothing.
                rpc_arg_t arg;
                arg.handle = h;
                if (corvanta_skel_handle_invoke(0, RPC_SCALARS(1, 0, 0, 1, 0), &arg) != 0) ++failures;
                if (corvanta_close(h) != 0) ++failures;
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);

    // Handles held at once are distinct.
    std::set<uint64_t> live;
    for (const auto& v : kept)
        for (uint64_t h : v) EXPECT_TRUE(live.insert(h).second) << h;

    threads.clear();
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &failures, &kept] {
            for (uint64_t h : kept[(t + 1) % kThreads])
                if (corvanta_close(h) != 0 || corvanta_close(h) != 0) ++failures;
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
