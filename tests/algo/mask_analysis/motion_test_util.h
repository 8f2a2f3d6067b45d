// Frames, pyramids and map checks for the motion-map tests.
//
// The pyramids are built here, independently of the library's builders:
// luma level 0 is a copy of the frame with its own stride, level k is
// cv::pyrDown of level k - 1 into the size rounded down; the chroma
// pyramid is in the U-over-V layout, level k one plane of 2 x Hk rows with
// the U level's rows on top and the V level's rows from row Hk on, that
// is (rows x stride) / 2 elements after the first.
#ifndef CORVANTA_TESTS_ALGO_MASK_ANALYSIS_MOTION_TEST_UTIL_H
#define CORVANTA_TESTS_ALGO_MASK_ANALYSIS_MOTION_TEST_UTIL_H

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "array_wrapper.h"
#include "tebrix.h"

namespace corvanta_test {

using Plane = ArrayWrapper<unsigned char>;
using Pyramid = std::vector<Plane>;

inline cv::Mat mat_of(const Plane& p) {
    return cv::Mat(p.rows(), p.cols(), CV_8UC1, p.array(), static_cast<size_t>(p.stride()));
}

// A new plane of the default stride (plus extra_stride elements), every
// byte set to `value`.
inline Plane filled_plane(int rows, int cols, unsigned char value, int extra_stride = 0) {
    Plane p(rows, cols, Plane::get_default_stride(cols) + extra_stride);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < p.stride(); ++c) p.at(r, c) = value;
    return p;
}

// A frame: luma (rows x cols) and interleaved chroma (rows / 2 x cols,
// U at even offsets, V at odd ones).
struct Frame {
    Plane luma;
    Plane chroma;
};

// A textured scene: smooth waves and a little grain, chroma varying
// slowly. The same seed gives the same frame.
inline Frame scene(int rows, int cols, uint32_t seed = 5) {
    Frame f{filled_plane(rows, cols, 0), filled_plane(rows / 2, cols, 0)};
    std::mt19937 rng(seed);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            f.luma.at(r, c) = static_cast<unsigned char>(
                110.0 + 40.0 * std::sin(c * 0.05) * std::cos(r * 0.04) + static_cast<double>(rng() % 9));
    for (int r = 0; r < rows / 2; ++r)
        for (int c = 0; c + 1 < cols; c += 2) {
            f.chroma.at(r, c) = static_cast<unsigned char>(128.0 + 20.0 * std::sin(c * 0.02 + r * 0.01));
            f.chroma.at(r, c + 1) = static_cast<unsigned char>(128.0 + 15.0 * std::cos(r * 0.03));
        }
    return f;
}

inline Frame copy_of(const Frame& f) {
    return Frame{f.luma.clone_bytes(f.luma.stride(), true, true),
                 f.chroma.clone_bytes(f.chroma.stride(), true, true)};
}

// Paints a square of side `side` at (x, y): luma `y_value`, U 60, V 200.
inline void paint_square(Frame& f, int x, int y, int side, unsigned char y_value) {
    for (int r = y; r < y + side && r < f.luma.rows(); ++r)
        for (int c = x; c < x + side && c < f.luma.cols(); ++c) f.luma.at(r, c) = y_value;
    for (int r = y / 2; r < (y + side) / 2 && r < f.chroma.rows(); ++r)
        for (int c = x & ~1; c + 1 < x + side && c + 1 < f.chroma.cols(); c += 2) {
            f.chroma.at(r, c) = 60;
            f.chroma.at(r, c + 1) = 200;
        }
}

// OpenCV runs serial here, as it does inside the vision layer: its own
// thread pool is not what these tests are about (and its threads are not
// instrumented for the thread sanitizer).
inline void serial_opencv() {
    static const bool once = (cv::setNumThreads(0), true);
    (void)once;
}

// One pyrDown step into the size rounded down.
inline Plane pyr_down(const Plane& src, int extra_stride) {
    serial_opencv();
    Plane dst = filled_plane(src.rows() / 2, src.cols() / 2, 0, extra_stride);
    cv::Mat out = mat_of(dst);
    cv::pyrDown(mat_of(src), out, out.size());
    EXPECT_EQ(out.data, dst.array());
    return dst;
}

// The luma pyramid of `levels` levels; levels 1 and up get extra_stride
// more elements than the default stride.
inline Pyramid luma_pyramid(const Plane& img, int levels, int extra_stride = 0) {
    Pyramid p;
    p.push_back(img.clone_bytes(img.stride(), true, true));
    for (int k = 1; k < levels; ++k) p.push_back(pyr_down(p.back(), extra_stride));
    return p;
}

// The U-over-V pyramid of an interleaved chroma plane.
inline Pyramid chroma_pyramid(const Plane& uv, int levels, int extra_stride = 0) {
    const int h = uv.rows(), w = uv.cols() / 2;
    Plane u = filled_plane(h, w, 0), v = filled_plane(h, w, 0);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            u.at(r, c) = uv.at(r, 2 * c);
            v.at(r, c) = uv.at(r, 2 * c + 1);
        }
    Pyramid p;
    for (int k = 0; k < levels; ++k) {
        if (k > 0) {
            u = pyr_down(u, 0);
            v = pyr_down(v, 0);
        }
        Plane level = filled_plane(2 * u.rows(), u.cols(), 0, k > 0 ? extra_stride : 0);
        for (int r = 0; r < u.rows(); ++r)
            for (int c = 0; c < u.cols(); ++c) {
                level.at(r, c) = u.at(r, c);
                level.at(u.rows() + r, c) = v.at(r, c);
            }
        p.push_back(level);
    }
    return p;
}

struct FramePyramids {
    Pyramid luma;
    Pyramid chroma;
};

inline FramePyramids pyramids_of(const Frame& f, int levels = 3, int extra_stride = 0) {
    return FramePyramids{luma_pyramid(f.luma, levels, extra_stride), chroma_pyramid(f.chroma, levels, extra_stride)};
}

// Binarises a map as the motion maps' last step does: above 1 gives 255.
inline void binarise(const Plane& m) {
    ASSERT_EQ(tbxFilterThresholdu8_v3(m.array(), m.cols(), m.rows(), m.stride(), m.array(), m.stride(), 1,
                                      255, 0),
              TEBRIX_SUCCESS);
}

// The pixels of a plane, row by row (its padding left out).
inline std::vector<unsigned char> pixels(const Plane& p) {
    std::vector<unsigned char> out;
    for (int r = 0; r < p.rows(); ++r) out.insert(out.end(), p.array(r), p.array(r) + p.cols());
    return out;
}

inline long long count_set(const Plane& p) {
    long long n = 0;
    for (int r = 0; r < p.rows(); ++r)
        for (int c = 0; c < p.cols(); ++c) n += p.at(r, c) != 0;
    return n;
}

inline bool inside(const tbxRect& rc, int r, int c) {
    return c >= rc.x && c < rc.x + static_cast<int>(rc.width) && r >= rc.y && r < rc.y + static_cast<int>(rc.height);
}

// Every pixel is 0 or 255.
inline ::testing::AssertionResult binary(const Plane& p) {
    for (int r = 0; r < p.rows(); ++r)
        for (int c = 0; c < p.cols(); ++c)
            if (p.at(r, c) != 0 && p.at(r, c) != 255)
                return ::testing::AssertionFailure() << "pixel (" << r << ", " << c << ") is " << int(p.at(r, c));
    return ::testing::AssertionSuccess();
}

// Every set pixel of `inner` is set in `outer`.
inline ::testing::AssertionResult contained(const Plane& inner, const Plane& outer) {
    for (int r = 0; r < inner.rows(); ++r)
        for (int c = 0; c < inner.cols(); ++c)
            if (inner.at(r, c) != 0 && outer.at(r, c) == 0)
                return ::testing::AssertionFailure() << "pixel (" << r << ", " << c << ") is set only in the first";
    return ::testing::AssertionSuccess();
}

// No pixel outside the region is set.
inline ::testing::AssertionResult clear_outside(const Plane& p, const tbxRect& region) {
    for (int r = 0; r < p.rows(); ++r)
        for (int c = 0; c < p.cols(); ++c)
            if (!inside(region, r, c) && p.at(r, c) != 0)
                return ::testing::AssertionFailure() << "pixel (" << r << ", " << c << ") outside the region is set";
    return ::testing::AssertionSuccess();
}

}  // namespace corvanta_test

#endif  // CORVANTA_TESTS_ALGO_MASK_ANALYSIS_MOTION_TEST_UTIL_H
