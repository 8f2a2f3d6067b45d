// Shared helpers of the pyramid and chroma tests: random owned planes,
// OpenCV views of planes, and the scalar oracles of the chroma split and
// merge.
#ifndef CORVANTA_TESTS_ALGO_LAPLACIAN_BLEND_PYRAMID_TEST_UTIL_H
#define CORVANTA_TESTS_ALGO_LAPLACIAN_BLEND_PYRAMID_TEST_UTIL_H

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "array_wrapper.h"
#include "random_plane.h"

namespace corvanta_test {

// A new owned plane (its stride, default when 0), every byte of every row
// (padding included) random.
template <typename T>
ArrayWrapper<T> random_owned(std::mt19937& rng, int rows, int cols, int stride = 0) {
    ArrayWrapper<T> p = stride > 0 ? ArrayWrapper<T>(rows, cols, stride) : ArrayWrapper<T>(rows, cols);
    std::uniform_int_distribution<int> byte(0, 255);
    auto* b = reinterpret_cast<uint8_t*>(p.array());
    const size_t n = static_cast<size_t>(p.rows()) * p.stride_in_bytes();
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(byte(rng));
    return p;
}

// An OpenCV header over a plane's elements (no copy).
inline cv::Mat mat_of(const ArrayWrapper<unsigned char>& p) {
    return cv::Mat(p.rows(), p.cols(), CV_8UC1, p.array(), static_cast<size_t>(p.stride()));
}
inline cv::Mat mat_of(const ArrayWrapper<short>& p) {
    return cv::Mat(p.rows(), p.cols(), CV_16SC1, p.array(), static_cast<size_t>(p.stride_in_bytes()));
}

// The elements of rows [first, first + rows) of `p`, as a matrix.
template <typename T>
cv::Mat rows_of(const ArrayWrapper<T>& p, int first, int rows) {
    return mat_of(p).rowRange(first, first + rows);
}

// True when both matrices have one size and equal elements.
inline ::testing::AssertionResult same_mat(const cv::Mat& got, const cv::Mat& want) {
    if (got.size() != want.size() || got.type() != want.type())
        return ::testing::AssertionFailure() << "size " << got.size() << " type " << got.type() << ", want "
                                             << want.size() << " type " << want.type();
    if (got.empty()) return ::testing::AssertionSuccess();
    cv::Mat diff;
    cv::compare(got, want, diff, cv::CMP_NE);
    const int bad = cv::countNonZero(diff.reshape(1));
    if (bad == 0) return ::testing::AssertionSuccess();
    cv::Point at;
    cv::minMaxLoc(diff.reshape(1), nullptr, nullptr, nullptr, &at);
    return ::testing::AssertionFailure() << bad << " elements differ, first at (row " << at.y << ", col "
                                         << at.x << ")";
}

// Scalar oracle of the split: the even and odd elements of every row.
inline void oracle_split(const ArrayWrapper<unsigned char>& uv, cv::Mat& u, cv::Mat& v) {
    u.create(uv.rows(), uv.cols() / 2, CV_8UC1);
    v.create(uv.rows(), uv.cols() / 2, CV_8UC1);
    for (int r = 0; r < uv.rows(); ++r)
        for (int c = 0; c < uv.cols() / 2; ++c) {
            u.at<uint8_t>(r, c) = uv.at(r, 2 * c);
            v.at<uint8_t>(r, c) = uv.at(r, 2 * c + 1);
        }
}

// Scalar oracle of the merge: element 2i of a row is U's i, 2i + 1 V's i.
template <typename T>
cv::Mat oracle_merge(const cv::Mat& u, const cv::Mat& v) {
    cv::Mat out(u.rows, 2 * u.cols, u.type());
    for (int r = 0; r < u.rows; ++r)
        for (int c = 0; c < u.cols; ++c) {
            out.at<T>(r, 2 * c) = u.at<T>(r, c);
            out.at<T>(r, 2 * c + 1) = v.at<T>(r, c);
        }
    return out;
}

// Level k (k >= 1) of a Gaussian pyramid equals cv::pyrDown of level
// k - 1 at the floor size, with the default stride.
inline ::testing::AssertionResult gaussian_levels_are_pyr_down(const std::vector<ArrayWrapper<unsigned char>>& pyr) {
    for (size_t k = 1; k < pyr.size(); ++k) {
        const ArrayWrapper<unsigned char>& prev = pyr[k - 1];
        const ArrayWrapper<unsigned char>& level = pyr[k];
        const cv::Size size(prev.cols() / 2, prev.rows() / 2);
        if (level.rows() != size.height || level.cols() != size.width ||
            level.stride() != ArrayWrapper<unsigned char>::get_default_stride(size.width))
            return ::testing::AssertionFailure() << "level " << k << " is " << level.rows() << " x " << level.cols()
                                                 << " / " << level.stride();
        cv::Mat want;
        cv::pyrDown(mat_of(prev), want, size);
        const ::testing::AssertionResult same = same_mat(mat_of(level), want);
        if (!same) return ::testing::AssertionFailure() << "level " << k << ": " << same.message();
    }
    return ::testing::AssertionSuccess();
}

// Every Gaussian level k below the top is rebuilt exactly as Laplacian
// level k plus the scale-up of level k + 1, whose last row and column are
// repeated over what an odd level has more.
inline ::testing::AssertionResult laplacian_rebuilds_gaussian(const std::vector<ArrayWrapper<unsigned char>>& gaussian,
                                                              const std::vector<ArrayWrapper<short>>& laplacian) {
    if (laplacian.size() + 1 != gaussian.size())
        return ::testing::AssertionFailure() << laplacian.size() << " Laplacian levels for " << gaussian.size()
                                             << " Gaussian levels";
    for (size_t k = 0; k < laplacian.size(); ++k) {
        const ArrayWrapper<unsigned char>& g = gaussian[k];
        const ArrayWrapper<unsigned char>& next = gaussian[k + 1];
        const ArrayWrapper<short>& l = laplacian[k];
        if (l.rows() != g.rows() || l.cols() != g.cols() ||
            l.stride() != ArrayWrapper<short>::get_default_stride(g.cols()))
            return ::testing::AssertionFailure() << "Laplacian level " << k << " is " << l.rows() << " x " << l.cols()
                                                 << " / " << l.stride();
        cv::Mat up, up_full, up16, g16, rebuilt;
        cv::pyrUp(mat_of(next), up, cv::Size(2 * next.cols(), 2 * next.rows()));
        cv::copyMakeBorder(up, up_full, 0, g.rows() - up.rows, 0, g.cols() - up.cols, cv::BORDER_REPLICATE);
        up_full.convertTo(up16, CV_16S);
        mat_of(g).convertTo(g16, CV_16S);
        cv::add(mat_of(l), up16, rebuilt);
        const ::testing::AssertionResult same = same_mat(rebuilt, g16);
        if (!same) return ::testing::AssertionFailure() << "level " << k << ": " << same.message();
    }
    return ::testing::AssertionSuccess();
}

}  // namespace corvanta_test

#endif  // CORVANTA_TESTS_ALGO_LAPLACIAN_BLEND_PYRAMID_TEST_UTIL_H
