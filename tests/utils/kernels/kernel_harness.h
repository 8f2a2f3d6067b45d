// Scalar oracles of the pixel kernels and one runner per kernel, shared
// by the kernel tests.
//
// A KernelRun builds random guarded planes for one kernel, runs its
// two-worker entry and checks the result against the oracle: the first
// `width` bytes of every destination row must equal the oracle; bytes up
// to the width rounded up to 128 may be written only when the entry took
// its vector path; nothing else may change.
#ifndef CORVANTA_TESTS_UTILS_KERNELS_KERNEL_HARNESS_H
#define CORVANTA_TESTS_UTILS_KERNELS_KERNEL_HARNESS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "array_wrapper.h"
#include "pixel_kernels.h"
#include "random_plane.h"
#include "vector_plane.h"

namespace corvanta_test {

// ---- oracles ------------------------------------------------------------------

enum class Kernel { kMax2, kMax3, kAndOr, kNotAnd, kAbsDiff, kUnpack, kAccumulate };

struct KernelInfo {
    Kernel kernel;
    const char* name;
    const char* worker1;
    const char* worker2;
    const char* refusal_line;  // logged when a worker body is refused the unit
};

// gtest prints a parameter by its name.
inline void PrintTo(const KernelInfo& k, std::ostream* os) { *os << k.name; }

inline const std::vector<KernelInfo>& all_kernels() {
    static const std::vector<KernelInfo> k = {
        {Kernel::kMax2, "max2", "max2_1", "max2_2", "max2_thread() Error: -1)"},
        {Kernel::kMax3, "max3", "max3_1", "max3_2", "max3_thread() Error: -1)"},
        {Kernel::kAndOr, "and_or", "and_or_1", "and_or_2", "and_or_thread() Error: -1)"},
        {Kernel::kNotAnd, "not_and", "not_and_1", "not_and_2", "not_and_thread() Error: -1)"},
        {Kernel::kAbsDiff, "abs_diff_u8", "abs_diff_u8_1", "abs_diff_u8_2", "abs_diff_u8_thread() Error: -1)"},
        {Kernel::kUnpack, "unpack_UV_plane_YPX", "unpack_UV_plane_1", "unpack_UV_plane_2",
         "unpack_UV_plane_thread() Error: -1)"},
        {Kernel::kAccumulate, "accumulate", "acc_1", "acc_2", "accumulate_YPX_i() Error: -1)"},
    };
    return k;
}

inline int source_count(Kernel k) {
    return k == Kernel::kMax3 || k == Kernel::kAndOr ? 3 : 2;
}

// The element-wise kernels, byte by byte.
inline uint8_t oracle(Kernel k, uint8_t a, uint8_t b, uint8_t c) {
    switch (k) {
        case Kernel::kMax2: return a > b ? a : b;
        case Kernel::kMax3: {
            const uint8_t m = a > b ? a : b;
            return m > c ? m : c;
        }
        case Kernel::kAndOr: return static_cast<uint8_t>((a & b) | c);
        case Kernel::kNotAnd: return static_cast<uint8_t>(~a & b);
        case Kernel::kAbsDiff: return static_cast<uint8_t>(a > b ? a - b : b - a);
        default: return 0;
    }
}

// The sum of the first `cols` bytes of every row, modulo 2^32.
inline uint32_t oracle_sum(const uint8_t* p, int rows, int cols, int stride) {
    uint32_t s = 0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) s += p[static_cast<size_t>(r) * stride + c];
    return s;
}

// ---- runners --------------------------------------------------------------------

// How the strides of a kernel's planes are chosen.
enum class Strides {
    kShared,  // one stride for every plane: the vector path of every kernel
    kOwn,     // a random stride per plane (the sources of abs_diff_u8 still share one)
};

class KernelRun {
public:
    virtual ~KernelRun() = default;
    // Runs the two-worker entry.
    virtual void run() = 0;
    // The result against the oracle (see the top of this file).
    virtual ::testing::AssertionResult verify() = 0;
    // True when the entry is expected to use its workers.
    virtual bool vector_path() const = 0;
    // True when the destination was not written at all (the sum: still
    // unset).
    virtual bool untouched() = 0;
};

namespace detail {

// Writes of an owned result plane: the elements must equal expect(r, c);
// bytes of the block outside the first `writable` bytes of every row must
// still hold kPoison (blocks are poisoned by the test's set-up).
inline ::testing::AssertionResult check_owned(const ArrayWrapper<unsigned char>& res, const uint8_t* block,
                                              size_t block_bytes,
                                              const std::function<uint8_t(int, int)>& expect, int writable) {
    for (int r = 0; r < res.rows(); ++r)
        for (int c = 0; c < res.cols(); ++c)
            if (res.at(r, c) != expect(r, c))
                return ::testing::AssertionFailure() << "result row " << r << " col " << c << ": got "
                                                     << int(res.at(r, c)) << ", want " << int(expect(r, c));
    const uint8_t* view = res.array();
    const ptrdiff_t span = static_cast<ptrdiff_t>(res.rows()) * res.stride();
    for (size_t i = 0; i < block_bytes; ++i) {
        const ptrdiff_t o = (block + i) - view;
        const bool allowed = o >= 0 && o < span && o % res.stride() < writable;
        if (!allowed && block[i] != kPoison)
            return ::testing::AssertionFailure() << "result block byte " << i << " (view offset " << o
                                                 << ") was written";
    }
    return ::testing::AssertionSuccess();
}

class ElementwiseRun : public KernelRun {
public:
    ElementwiseRun(Kernel k, std::mt19937& rng, int rows, int cols, Strides strides)
        : k_(k), rows_(rows), cols_(cols) {
        const int shared = random_vector_stride(rng, cols);
        int src_stride = shared;
        for (int i = 0; i < source_count(k); ++i) {
            int stride = shared;
            if (strides == Strides::kOwn) stride = k == Kernel::kAbsDiff && i > 0 ? src_stride : random_vector_stride(rng, cols);
            if (i == 0) src_stride = stride;
            src_.push_back(std::make_unique<VectorPlane>(rows, cols, stride));
            src_.back()->fill_random(rng);
        }
        const int dest_stride = strides == Strides::kOwn ? random_vector_stride(rng, cols) : shared;
        if (k != Kernel::kMax2 && k != Kernel::kMax3) dest_ = std::make_unique<VectorPlane>(rows, cols, dest_stride);
        bool same = true;
        for (auto& s : src_) same = same && s->stride() == src_[0]->stride();
        if (dest_) same = same && dest_->stride() == src_[0]->stride();
        // max2 and abs_diff_u8 step every plane (abs_diff_u8: the pair of
        // sources) with its own stride; the others need one shared stride.
        vector_ = k == Kernel::kMax2 || k == Kernel::kAbsDiff || same;
    }

    void run() override {
        std::vector<ArrayWrapper<unsigned char>> w;
        for (auto& s : src_) w.push_back(s->wrap());
        switch (k_) {
            case Kernel::kMax2: result_ = max2(w[0], w[1]); break;
            case Kernel::kMax3: result_ = max3(w[0], w[1], w[2]); break;
            case Kernel::kAndOr: {
                ArrayWrapper<unsigned char> d = dest_->wrap();
                and_or(w[0], w[1], w[2], d);
                break;
            }
            case Kernel::kNotAnd: {
                ArrayWrapper<unsigned char> d = dest_->wrap();
                not_and(w[0], w[1], d);
                break;
            }
            case Kernel::kAbsDiff:
                abs_diff_u8(src_[0]->data(), src_[1]->data(), cols_, rows_, src_[0]->stride(), dest_->data(),
                            dest_->stride());
                break;
            default: break;
        }
        if (k_ == Kernel::kMax2 || k_ == Kernel::kMax3) {
            const auto stats = corvanta_plane_test::alloc_stats();
            block_ = static_cast<const uint8_t*>(stats.last_block);
            block_bytes_ = stats.last_block_bytes;
        }
    }

    uint8_t expect(int r, int c) const {
        const uint8_t a = src_[0]->row(r)[c];
        const uint8_t b = src_[1]->row(r)[c];
        const uint8_t x = src_.size() > 2 ? src_[2]->row(r)[c] : 0;
        return oracle(k_, a, b, x);
    }

    ::testing::AssertionResult verify() override {
        const int writable = vector_ ? round_up_vector(cols_) : cols_;
        auto want = [this](int r, int c) { return expect(r, c); };
        if (dest_) return dest_->check(want, writable);
        if (result_.rows() != rows_ || result_.cols() != cols_)
            return ::testing::AssertionFailure() << "result is " << result_.rows() << " x " << result_.cols();
        // max2: the default stride; max3: src1's stride.
        const int stride = k_ == Kernel::kMax2 ? round_up_vector(cols_) : src_[0]->stride();
        if (result_.stride() != stride)
            return ::testing::AssertionFailure() << "result stride " << result_.stride() << ", want " << stride;
        return check_owned(result_, block_, block_bytes_, want, writable);
    }

    bool vector_path() const override { return vector_; }

    bool untouched() override {
        if (dest_) return dest_->untouched();
        return result_.rows() == 0;
    }

private:
    Kernel k_;
    int rows_, cols_;
    bool vector_ = true;
    std::vector<std::unique_ptr<VectorPlane>> src_;
    std::unique_ptr<VectorPlane> dest_;
    ArrayWrapper<unsigned char> result_;
    const uint8_t* block_ = nullptr;
    size_t block_bytes_ = 0;
};

class UnpackRun : public KernelRun {
public:
    UnpackRun(std::mt19937& rng, int rows, int cols, Strides strides) : cols_(cols) {
        const int half = cols / 2;
        src_ = std::make_unique<VectorPlane>(rows, cols, random_vector_stride(rng, cols));
        src_->fill_random(rng);
        const int su = random_vector_stride(rng, half);
        const int sv = strides == Strides::kOwn ? random_vector_stride(rng, half) : su;
        u_ = std::make_unique<VectorPlane>(rows, half, su);
        v_ = std::make_unique<VectorPlane>(rows, half, sv);
        // U and V rows get (v + 1) / 2 whole vectors; when that passes U's
        // rounded width (some odd widths) the entry works in scalar code.
        const int out = (vectors(cols) + 1) / 2 * 128;
        vector_ = su == sv && half > 0 && out <= round_up_vector(half);
    }

    static int vectors(int cols) { return (cols + 127) / 128; }

    void run() override {
        ArrayWrapper<unsigned char> s = src_->wrap(), u = u_->wrap(), v = v_->wrap();
        unpack_UV_plane_YPX(s, u, v);
    }

    ::testing::AssertionResult verify() override {
        const int writable = vector_ ? round_up_vector(cols_ / 2) : cols_ / 2;
        auto ok = u_->check([this](int r, int c) { return src_->row(r)[2 * c]; }, writable);
        if (!ok) return ::testing::AssertionFailure() << "U: " << ok.message();
        ok = v_->check([this](int r, int c) { return src_->row(r)[2 * c + 1]; }, writable);
        if (!ok) return ::testing::AssertionFailure() << "V: " << ok.message();
        return ::testing::AssertionSuccess();
    }

    bool vector_path() const override { return vector_; }
    bool untouched() override { return u_->untouched() && v_->untouched(); }

private:
    int cols_;
    bool vector_ = true;
    std::unique_ptr<VectorPlane> src_, u_, v_;
};

class AccumulateRun : public KernelRun {
public:
    AccumulateRun(std::mt19937& rng, int rows, int cols) {
        src_ = std::make_unique<VectorPlane>(rows, cols, random_vector_stride(rng, cols));
        src_->fill_random(rng);  // the padding too: it must not count
        want_ = oracle_sum(src_->data(), rows, cols, src_->stride());
    }
    void run() override {
        ArrayWrapper<unsigned char> s = src_->wrap();
        sum_ = accumulate(s);
        ran_ = true;
    }
    ::testing::AssertionResult verify() override {
        if (sum_ != want_) return ::testing::AssertionFailure() << "sum " << sum_ << ", want " << want_;
        return ::testing::AssertionSuccess();
    }
    bool vector_path() const override { return true; }
    bool untouched() override { return !ran_ || sum_ == 0; }

private:
    std::unique_ptr<VectorPlane> src_;
    uint32_t want_ = 0, sum_ = 0;
    bool ran_ = false;
};

}  // namespace detail

inline std::unique_ptr<KernelRun> make_run(Kernel k, std::mt19937& rng, int rows, int cols,
                                           Strides strides = Strides::kShared) {
    switch (k) {
        case Kernel::kUnpack: return std::make_unique<detail::UnpackRun>(rng, rows, cols, strides);
        case Kernel::kAccumulate: return std::make_unique<detail::AccumulateRun>(rng, rows, cols);
        default: return std::make_unique<detail::ElementwiseRun>(k, rng, rows, cols, strides);
    }
}

// gtest parameter names.
inline std::string kernel_param_name(const ::testing::TestParamInfo<KernelInfo>& info) {
    return info.param.name;
}

}  // namespace corvanta_test

#endif  // CORVANTA_TESTS_UTILS_KERNELS_KERNEL_HARNESS_H
