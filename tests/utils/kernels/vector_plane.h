// Guarded planes for whole-vector kernels.
//
// A VectorPlane has rows that start on 128-byte boundaries, a stride that
// is a multiple of 128 bytes, and a last row padded to the full stride,
// whose end touches a PROT_NONE page: a whole-vector access up to the
// stride of any row is in bounds, one byte further faults. Every byte
// starts poisoned (kPoison), so a test can tell which bytes a kernel wrote.
#ifndef CORVANTA_TESTS_UTILS_KERNELS_VECTOR_PLANE_H
#define CORVANTA_TESTS_UTILS_KERNELS_VECTOR_PLANE_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>

#include "array_wrapper.h"
#include "guarded_buffer.h"
#include "random_plane.h"

namespace corvanta_test {

// n rounded up to a multiple of 128.
inline int round_up_vector(int n) { return (n + 127) / 128 * 128; }

class VectorPlane {
public:
    // rows x cols bytes, `stride` bytes apart (a multiple of 128, at least
    // cols rounded up to 128).
    VectorPlane(int rows, int cols, int stride)
        : rows_(rows), cols_(cols), stride_(stride),
          range_(static_cast<size_t>(rows > 0 ? rows : 1) * static_cast<size_t>(stride > 0 ? stride : 128), 0) {}

    uint8_t* data() { return range_.begin(); }
    uint8_t* row(int r) { return data() + static_cast<size_t>(r) * stride_; }
    int rows() const { return rows_; }
    int cols() const { return cols_; }
    int stride() const { return stride_; }

    // A borrowed plane container view of it.
    ArrayWrapper<unsigned char> wrap() { return ArrayWrapper<unsigned char>(rows_, cols_, stride_, data()); }

    // Random bytes in every row's elements and padding (so that vector code
    // reading the padding sees arbitrary values).
    void fill_random(std::mt19937& rng) {
        std::uniform_int_distribution<int> byte(0, 255);
        for (size_t i = 0; i < range_.size(); ++i) data()[i] = static_cast<uint8_t>(byte(rng));
    }
    // Every byte of every row, padding included.
    void fill(uint8_t value) {
        for (size_t i = 0; i < range_.size(); ++i) data()[i] = value;
    }

    // True when row r's bytes [from, to) still hold kPoison.
    bool row_poisoned(int r, int from, int to) {
        for (int c = from; c < to; ++c)
            if (row(r)[c] != kPoison) return false;
        return true;
    }

    // A destination check: the first cols bytes of every row equal
    // expect(r, c), the bytes from `writable` to the stride still hold
    // kPoison, and nothing below the plane was written.
    ::testing::AssertionResult check(const std::function<uint8_t(int, int)>& expect, int writable) {
        for (int r = 0; r < rows_; ++r) {
            for (int c = 0; c < cols_; ++c) {
                const uint8_t want = expect(r, c);
                if (row(r)[c] != want)
                    return ::testing::AssertionFailure()
                           << "row " << r << " col " << c << ": got " << int(row(r)[c]) << ", want " << int(want)
                           << " (plane " << rows_ << " x " << cols_ << " / " << stride_ << ")";
            }
            for (int c = writable; c < stride_; ++c)
                if (row(r)[c] != kPoison)
                    return ::testing::AssertionFailure()
                           << "row " << r << " byte " << c << " past the writable " << writable << " was written";
        }
        if (!range_.outside_intact()) return ::testing::AssertionFailure() << "bytes outside the plane were written";
        return ::testing::AssertionSuccess();
    }

    // True when no byte of the plane (nor outside it) was written.
    bool untouched() { return range_.poisoned(0, range_.size()) && range_.outside_intact(); }

private:
    int rows_, cols_, stride_;
    GuardedRange range_;
};

// A stride for rows of `cols` bytes: cols rounded up to 128, plus 0 to
// `max_extra` more vectors.
inline int random_vector_stride(std::mt19937& rng, int cols, int max_extra = 2) {
    return round_up_vector(cols > 0 ? cols : 1) + 128 * uniform_int(rng, 0, max_extra);
}

}  // namespace corvanta_test

#endif  // CORVANTA_TESTS_UTILS_KERNELS_VECTOR_PLANE_H
