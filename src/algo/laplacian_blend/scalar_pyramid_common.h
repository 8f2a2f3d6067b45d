/*
 * Index and shape helpers of the scalar and striped pyramid paths.
 */
#ifndef CORVANTA_ALGO_LAPLACIAN_BLEND_SCALAR_PYRAMID_COMMON_H
#define CORVANTA_ALGO_LAPLACIAN_BLEND_SCALAR_PYRAMID_COMMON_H

#include <algorithm>

#include "array_wrapper.h"

namespace corvanta_scalar_pyr {

/* Mirror without repeating the edge (-1 -> 1, n -> n - 2), then clamp: a
 * line of fewer than three pixels has no mirror partner for every outside
 * index. n >= 1. */
inline int mirror_index(int i, int n) {
    if (i < 0) i = -i;
    if (i >= n) i = 2 * n - 2 - i;
    return std::clamp(i, 0, n - 1);
}

template <typename T>
inline bool same_shape(const ArrayWrapper<T>& p, int rows, int cols) {
    return p.rows() == rows && p.cols() == cols;
}

}  // namespace corvanta_scalar_pyr

#endif /* CORVANTA_ALGO_LAPLACIAN_BLEND_SCALAR_PYRAMID_COMMON_H */
