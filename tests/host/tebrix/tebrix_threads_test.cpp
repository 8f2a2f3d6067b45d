// The vision library called from several threads at once, as the
// library's workers call it: the perspective transform from the RANSAC
// workers, the tracker from the two tracking workers on disjoint halves of
// one point list. Results must equal those of single-threaded calls.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "tebrix.h"
#include "tebrix_lk_util.h"

namespace {

using namespace tebrix_test;

// After any call into the layer, OpenCV runs its parallel loops on the
// calling thread only. (Each stripe pauses briefly so that a live pool
// would hand stripes to its workers; the serial result does not depend on
// the pause.)
TEST(TebrixThreads, OpenCVPoolIsOffAfterTheFirstCall) {
    uint8_t px[4] = {1, 2, 3, 4};
    ASSERT_EQ(tbxFilterThresholdu8_v3(px, 4, 1, 4, px, 4, 2, 1, 0), TEBRIX_SUCCESS);
    std::set<std::thread::id> ids;
    std::mutex m;
    cv::parallel_for_(
        cv::Range(0, 64),
        [&](const cv::Range&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::lock_guard<std::mutex> g(m);
            ids.insert(std::this_thread::get_id());
        },
        64);
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids.count(std::this_thread::get_id()), 1u);
}

TEST(TebrixThreads, PerspectiveTransformIsReentrant) {
    constexpr int kThreads = 6, kPerThread = 400;
    std::mt19937 rng(51);
    std::uniform_real_distribution<float> coord(0.0f, 1000.0f);
    std::vector<float> pts(static_cast<size_t>(kThreads) * kPerThread * 16);
    for (float& v : pts) v = coord(rng);
    std::vector<float> want(static_cast<size_t>(kThreads) * kPerThread * 9);
    for (size_t i = 0; i < want.size() / 9; ++i)
        tbxGetPerspectiveTransformf32(&pts[16 * i], &pts[16 * i + 8], &want[9 * i]);

    std::vector<float> got(want.size());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < kPerThread; ++k) {
                const size_t i = static_cast<size_t>(t) * kPerThread + k;
                tbxGetPerspectiveTransformf32(&pts[16 * i], &pts[16 * i + 8], &got[9 * i]);
            }
        });
    }
    for (auto& th : threads) th.join();
    // Byte comparison: NaN results compare equal too.
    EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(float)), 0);
}

TEST(TebrixThreads, TwoTrackersOnHalvesOfOnePointList) {
    Pyramid a = make_pyramid(120, 160, 3, 0, 0);
    Pyramid b = make_pyramid(120, 160, 3, 1.3, -2.2);
    std::vector<float> in;
    for (int y = 15; y <= 105; y += 6)
        for (int x = 15; x <= 145; x += 6) {
            in.push_back(static_cast<float>(x));
            in.push_back(static_cast<float>(y));
        }
    const int n = static_cast<int>(in.size() / 2);
    const int h = (n + 1) / 2;
    std::vector<float> want(in.size()), got(in.size());
    std::vector<int32_t> want_st(static_cast<size_t>(n)), got_st(static_cast<size_t>(n));
    ASSERT_EQ(track(a, b, in.data(), nullptr, want.data(), want_st.data(), n), TEBRIX_SUCCESS);

    tbxStatus st0 = TEBRIX_EFAIL, st1 = TEBRIX_EFAIL;
    std::thread t0([&] { st0 = track(a, b, in.data(), nullptr, got.data(), got_st.data(), h); });
    std::thread t1([&] {
        st1 = track(a, b, in.data() + 2 * h, nullptr, got.data() + 2 * h, got_st.data() + h, n - h);
    });
    t0.join();
    t1.join();
    EXPECT_EQ(st0, TEBRIX_SUCCESS);
    EXPECT_EQ(st1, TEBRIX_SUCCESS);
    EXPECT_EQ(got, want);
    EXPECT_EQ(got_st, want_st);
}

}  // namespace
