// A smooth synthetic texture, its shifted copy and their pyramids for the
// tracker tests. Every level lives in a guarded plane whose stride equals
// its width and whose last byte touches a PROT_NONE page, so a read past
// any level's pixels faults.
#ifndef CORVANTA_TESTS_HOST_TEBRIX_LK_UTIL_H
#define CORVANTA_TESTS_HOST_TEBRIX_LK_UTIL_H

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "random_plane.h"
#include "tebrix.h"

namespace tebrix_test {

inline std::unique_ptr<corvanta_test::GuardedPlane<uint8_t>> tight_plane(int rows, int cols) {
    corvanta_test::PlaneShape s;
    s.rows = rows;
    s.cols = cols;
    s.stride = cols;
    const size_t size = static_cast<size_t>(rows) * cols;
    s.offset = (128 - size % 128) % 128;
    return std::make_unique<corvanta_test::GuardedPlane<uint8_t>>(s);
}

inline double texture(double x, double y) {
    return 128.0 + 40.0 * std::sin(0.31 * x + 0.17 * y) + 30.0 * std::cos(0.23 * y - 0.11 * x + 1.0) +
           25.0 * std::sin(0.57 * x) * std::cos(0.43 * y);
}

struct Pyramid {
    std::vector<std::unique_ptr<corvanta_test::GuardedPlane<uint8_t>>> levels;
    std::vector<tbxPyramidLevel_v2> desc;
};

// The texture moved by (dx, dy), as a pyramid of `n` levels built by the
// library itself (rounded-down half sizes).
inline Pyramid make_pyramid(int rows, int cols, int n, double dx, double dy) {
    Pyramid p;
    int r = rows, c = cols;
    for (int k = 0; k < n; ++k) {
        p.levels.push_back(tight_plane(r, c));
        auto& l = *p.levels.back();
        p.desc.push_back({l.data(), static_cast<uint32_t>(c), static_cast<uint32_t>(r),
                          static_cast<uint32_t>(l.stride())});
        r /= 2;
        c /= 2;
    }
    auto& base = *p.levels[0];
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            base.at(y, x) = static_cast<uint8_t>(std::lround(texture(x - dx, y - dy)));
    tbxPyramidCreateu8_v3(base.data(), static_cast<uint32_t>(cols), static_cast<uint32_t>(rows),
                          static_cast<uint32_t>(base.stride()), static_cast<uint32_t>(n),
                          TEBRIX_PYRAMID_SCALE_HALF, p.desc.data());
    return p;
}

// Calls the tracker the way the library's tracking job does.
inline tbxStatus track(Pyramid& a, Pyramid& b, const float* in, const float* est, float* out,
                       int32_t* status, int n, int window = 9, uint8_t crit = TEBRIX_TERM_CRITERIA_BOTH,
                       int iters = 10, float eps = 0.0009f, int use_est = 0) {
    return tbxTrackLKOpticalFlowu8_v3(a.desc[0].ptr, b.desc[0].ptr, a.desc[0].width, a.desc[0].height,
                                      a.desc[0].stride, a.desc.data(), b.desc.data(), in, est, out,
                                      status, n, window, window, static_cast<int32_t>(a.desc.size()),
                                      crit, iters, eps, use_est);
}

}  // namespace tebrix_test

#endif  // CORVANTA_TESTS_HOST_TEBRIX_LK_UTIL_H
