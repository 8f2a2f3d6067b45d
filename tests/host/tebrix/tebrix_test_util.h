// Shared helpers of the vision-library tests: guarded planes with random
// shapes, and scalar references of the neighbourhood filters with the
// border rules the library promises.
#ifndef CORVANTA_TESTS_HOST_TEBRIX_TEST_UTIL_H
#define CORVANTA_TESTS_HOST_TEBRIX_TEST_UTIL_H

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "random_plane.h"
#include "tebrix.h"

namespace tebrix_test {

using corvanta_test::GuardedPlane;
using corvanta_test::PlaneShape;
using U8Plane = GuardedPlane<uint8_t>;

// A plane of rows x cols bytes with a random stride and start offset.
inline PlaneShape shape_of(std::mt19937& rng, int rows, int cols, int max_extra = 200) {
    PlaneShape s;
    s.rows = rows;
    s.cols = cols;
    s.stride = cols + corvanta_test::uniform_int(rng, 0, max_extra);
    s.offset = static_cast<size_t>(corvanta_test::uniform_int(rng, 0, 127));
    return s;
}

inline std::unique_ptr<U8Plane> random_plane(std::mt19937& rng, int rows, int cols) {
    auto p = std::make_unique<U8Plane>(shape_of(rng, rows, cols));
    p->fill_random(rng);
    return p;
}

inline std::unique_ptr<U8Plane> empty_plane(std::mt19937& rng, int rows, int cols) {
    return std::make_unique<U8Plane>(shape_of(rng, rows, cols));
}

inline uint32_t u32(int v) { return static_cast<uint32_t>(v); }

// Pixel (r, c) of `p`, with the border rule for positions outside.
inline int pixel(U8Plane& p, int r, int c, uint32_t border, uint8_t value) {
    if (r >= 0 && r < p.rows() && c >= 0 && c < p.cols()) return p.at(r, c);
    if (border == TEBRIX_BORDER_CONSTANT) return value;
    return p.at(std::clamp(r, 0, p.rows() - 1), std::clamp(c, 0, p.cols() - 1));
}

enum class Op { kMedian, kMin, kMax };

// N x N median, minimum or maximum centred on each pixel.
inline std::vector<uint8_t> ref_window(U8Plane& p, Op op, int n, uint32_t border, uint8_t value) {
    std::vector<uint8_t> out(static_cast<size_t>(p.rows()) * p.cols());
    std::vector<int> win;
    const int h = n / 2;
    for (int r = 0; r < p.rows(); ++r) {
        for (int c = 0; c < p.cols(); ++c) {
            win.clear();
            for (int dr = -h; dr <= h; ++dr)
                for (int dc = -h; dc <= h; ++dc) win.push_back(pixel(p, r + dr, c + dc, border, value));
            int v = 0;
            if (op == Op::kMedian) {
                std::nth_element(win.begin(), win.begin() + win.size() / 2, win.end());
                v = win[win.size() / 2];
            } else if (op == Op::kMin) {
                v = *std::min_element(win.begin(), win.end());
            } else {
                v = *std::max_element(win.begin(), win.end());
            }
            out[static_cast<size_t>(r) * p.cols() + c] = static_cast<uint8_t>(v);
        }
    }
    return out;
}

// The library's Sobel magnitude: min(|gx| + |gy|, 255) with the edge replicated.
inline std::vector<uint8_t> ref_sobel(U8Plane& p) {
    std::vector<uint8_t> out(static_cast<size_t>(p.rows()) * p.cols());
    auto q = [&](int r, int c) { return pixel(p, r, c, TEBRIX_BORDER_REPLICATE, 0); };
    for (int r = 0; r < p.rows(); ++r) {
        for (int c = 0; c < p.cols(); ++c) {
            const int gx = q(r - 1, c + 1) + 2 * q(r, c + 1) + q(r + 1, c + 1) - q(r - 1, c - 1) -
                           2 * q(r, c - 1) - q(r + 1, c - 1);
            const int gy = q(r + 1, c - 1) + 2 * q(r + 1, c) + q(r + 1, c + 1) - q(r - 1, c - 1) -
                           2 * q(r - 1, c) - q(r - 1, c + 1);
            out[static_cast<size_t>(r) * p.cols() + c] =
                static_cast<uint8_t>(std::min(std::abs(gx) + std::abs(gy), 255));
        }
    }
    return out;
}

// The rows x cols pixels of `p` as one contiguous block.
inline std::vector<uint8_t> pixels(U8Plane& p) {
    std::vector<uint8_t> out;
    for (int r = 0; r < p.rows(); ++r) out.insert(out.end(), p.row(r), p.row(r) + p.cols());
    return out;
}

}  // namespace tebrix_test

#endif  // CORVANTA_TESTS_HOST_TEBRIX_TEST_UTIL_H
