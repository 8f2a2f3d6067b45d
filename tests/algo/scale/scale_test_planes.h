// Plane helpers of the scaler's front-end tests.
#ifndef CORVANTA_TESTS_ALGO_SCALE_SCALE_TEST_PLANES_H
#define CORVANTA_TESTS_ALGO_SCALE_SCALE_TEST_PLANES_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "array_wrapper.h"

namespace scale_test {

using Plane = ArrayWrapper<unsigned char>;

/* Random bytes; the default stride unless one is given. */
inline Plane random_plane(int rows, int cols, uint32_t seed, int stride = 0) {
    Plane p = stride ? Plane(rows, cols, stride) : Plane(rows, cols);
    std::mt19937 rng(seed);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) p.at(r, c) = static_cast<unsigned char>(rng());
    return p;
}

inline Plane filled(int rows, int cols, unsigned char v) {
    Plane p(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) p.at(r, c) = v;
    return p;
}

/* The plane's rows, without their padding. */
inline std::vector<unsigned char> bytes(const Plane& p) {
    std::vector<unsigned char> v;
    for (int r = 0; r < p.rows(); ++r) v.insert(v.end(), p.array(r), p.array(r) + p.cols());
    return v;
}

/* True when every byte of `big` outside the view `inner` (a view into big
 * with big's stride) still holds v. */
inline bool outside_holds(const Plane& big, const Plane& inner, unsigned char v) {
    const ptrdiff_t off = inner.array() - big.array();
    const int r0 = static_cast<int>(off / big.stride()), c0 = static_cast<int>(off % big.stride());
    for (int r = 0; r < big.rows(); ++r)
        for (int c = 0; c < big.cols(); ++c) {
            const bool inside = r >= r0 && r < r0 + inner.rows() && c >= c0 && c < c0 + inner.cols();
            if (!inside && big.at(r, c) != v) return false;
        }
    return true;
}

/* A row of a check table: the sizes, the interpolation byte, the result. */
struct CheckCase {
    const char* name;
    int src_rows, src_cols, dst_rows, dst_cols;
    uint8_t intp;
    int want;
};

inline std::string check_name(const testing::TestParamInfo<CheckCase>& info) { return info.param.name; }

}  // namespace scale_test

#endif  // CORVANTA_TESTS_ALGO_SCALE_SCALE_TEST_PLANES_H
