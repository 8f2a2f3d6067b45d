// Random plane shapes and guarded planes for the vector-versus-scalar
// harness.
//
// A GuardedPlane<T> is rows x cols elements with a stride in elements,
// whose first element sits `offset` bytes past a 128-byte boundary and
// whose last row ends as close to a PROT_NONE page as the shape allows
// (see GuardedRange). Every byte starts poisoned, so a test can check that
// nothing outside the plane's elements (row padding, bytes before the
// first row, the tail) was written.
#ifndef CORVANTA_TESTS_SUPPORT_RANDOM_PLANE_H
#define CORVANTA_TESTS_SUPPORT_RANDOM_PLANE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>

#include "guarded_buffer.h"

namespace corvanta_test {

// A seeded generator; the seed is printed by failing tests through
// SCOPED_TRACE in the caller.
inline std::mt19937 make_rng(uint32_t seed) { return std::mt19937(seed); }

inline int uniform_int(std::mt19937& rng, int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
}

struct PlaneShape {
    int rows = 0;
    int cols = 0;
    int stride = 0;     // in elements, >= cols
    size_t offset = 0;  // bytes past a 128-byte boundary of the first element
};

struct ShapeLimits {
    int max_rows = 64;
    int max_cols = 600;
    int max_extra_stride = 300;  // stride = cols + [0, max_extra_stride]
    bool aligned = false;        // offset 0 and stride a multiple of 128 bytes
};

// A random shape within `limits`, for elements of `elem_size` bytes.
inline PlaneShape random_shape(std::mt19937& rng, size_t elem_size, const ShapeLimits& limits = {}) {
    PlaneShape s;
    s.rows = uniform_int(rng, 1, limits.max_rows);
    s.cols = uniform_int(rng, 1, limits.max_cols);
    s.stride = s.cols + uniform_int(rng, 0, limits.max_extra_stride);
    if (limits.aligned) {
        const int per_vector = static_cast<int>(128 / elem_size);
        s.stride = (s.stride + per_vector - 1) / per_vector * per_vector;
        s.offset = 0;
    } else {
        s.offset = static_cast<size_t>(uniform_int(rng, 0, 127)) / elem_size * elem_size;
    }
    return s;
}

template <typename T>
class GuardedPlane {
public:
    explicit GuardedPlane(const PlaneShape& s)
        : shape_(s), range_(bytes_for(s), s.offset) {}

    T* data() { return reinterpret_cast<T*>(range_.begin()); }
    T* row(int r) { return data() + static_cast<size_t>(r) * shape_.stride; }
    T& at(int r, int c) { return row(r)[c]; }
    int rows() const { return shape_.rows; }
    int cols() const { return shape_.cols; }
    int stride() const { return shape_.stride; }
    size_t stride_bytes() const { return static_cast<size_t>(shape_.stride) * sizeof(T); }
    const PlaneShape& shape() const { return shape_; }
    GuardedRange& range() { return range_; }

    // Random element bytes; padding and slack stay poisoned.
    void fill_random(std::mt19937& rng) {
        std::uniform_int_distribution<int> byte(0, 255);
        for (int r = 0; r < shape_.rows; ++r) {
            auto* p = reinterpret_cast<uint8_t*>(row(r));
            for (size_t i = 0; i < shape_.cols * sizeof(T); ++i) p[i] = static_cast<uint8_t>(byte(rng));
        }
    }

    // True when every byte outside the elements (row padding, the tail
    // and the slack below the plane) still holds kPoison.
    bool outside_intact() {
        const size_t row_bytes = shape_.cols * sizeof(T);
        for (int r = 0; r + 1 < shape_.rows; ++r) {
            const size_t from = static_cast<size_t>(r) * stride_bytes() + row_bytes;
            if (!range_.poisoned(from, from + stride_bytes() - row_bytes)) return false;
        }
        return range_.outside_intact();
    }

    // True when the elements of both planes are equal byte for byte.
    template <typename U>
    bool same_elements(GuardedPlane<U>& other) {
        static_assert(sizeof(T) == sizeof(U), "element sizes differ");
        if (other.rows() != rows() || other.cols() != cols()) return false;
        for (int r = 0; r < rows(); ++r)
            if (std::memcmp(row(r), other.row(r), cols() * sizeof(T)) != 0) return false;
        return true;
    }

private:
    // The last row holds only its elements, so it ends on the range's end.
    static size_t bytes_for(const PlaneShape& s) {
        return (static_cast<size_t>(s.rows - 1) * s.stride + s.cols) * sizeof(T);
    }

    PlaneShape shape_;
    GuardedRange range_;
};

}  // namespace corvanta_test

#endif  // CORVANTA_TESTS_SUPPORT_RANDOM_PLANE_H
