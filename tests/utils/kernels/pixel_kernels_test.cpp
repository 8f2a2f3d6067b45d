// The pixel kernels against their scalar oracles.
//
// Vector code runs on guarded planes whose rows start 128-byte aligned and
// whose last row is padded to the stride and ends on a PROT_NONE page, on
// random widths (1 to 1920), heights and strides: the first `width` bytes
// of every destination row must equal the oracle, the bytes up to the
// width rounded up to 128 may be written, nothing else may change. The
// scalar paths (planes off the vector contract, strides that differ) run
// on planes at any offset whose last row ends on the guard page, and must
// write exactly the width of each row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "array_wrapper.h"
#include "corvanta_log.h"
#include "kelm.h"
#include "kelm_knobs.h"
#include "kelm_test.h"
#include "kernel_harness.h"
#include "log_capture.h"
#include "pixel_kernels.h"
#include "random_plane.h"
#include "vector_plane.h"

namespace {

using corvanta_test::all_kernels;
using corvanta_test::GuardedPlane;
using corvanta_test::Kernel;
using corvanta_test::KernelInfo;
using corvanta_test::KelmCounters;
using corvanta_test::kPoison;
using corvanta_test::LogCapture;
using corvanta_test::LogMatch;
using corvanta_test::make_rng;
using corvanta_test::oracle;
using corvanta_test::oracle_sum;
using corvanta_test::PlaneShape;
using corvanta_test::random_vector_stride;
using corvanta_test::round_up_vector;
using corvanta_test::ScopedYpxRefusal;
using corvanta_test::Strides;
using corvanta_test::uniform_int;
using corvanta_test::VectorPlane;

// A width from 1 to 1920, often one at a vector edge.
int pick_width(std::mt19937& rng, int max_width = 1920) {
    // These widths sit on and beside multiples of 64 and 128, where the number of vectors or half
    // vectors changes. For example, 128 bytes fill one vector and 129 need a second that holds a
    // single real byte. A draw of 0 from 0 to 3 picks from this table.
    static const int kEdges[] = {1, 2, 63, 64, 127, 128, 129, 255, 256, 257, 1919, 1920};
    if (uniform_int(rng, 0, 3) == 0) {
        const int w = kEdges[uniform_int(rng, 0, static_cast<int>(std::size(kEdges)) - 1)];
        // An edge wider than the caller's limit is dropped and the uniform draw below is used
        // instead. With max_width 700, a drawn 1919 leads to a second draw from 1 to 700, so the
        // result stays within the limit.
        if (w <= max_width) return w;
    }
    return uniform_int(rng, 1, max_width);
}

// Holds a vector unit for the scope (the inner loops run under their
// caller's hold).
class ScopedUnit {
public:
    // The lock's return code is kept because 0 means granted. The destructor unlocks only in that
    // case, so a refused lock is not followed by an unmatched unlock, which TearDown's bad-unlock
    // count would report. Callers must test held() before they run an inner loop.
    ScopedUnit() : rc_(kelm_ypx_lock(KELM_YPX_MODE_128B)) {}
    ~ScopedUnit() {
        if (rc_ == 0) kelm_ypx_unlock();
    }
    bool held() const { return rc_ == 0; }

private:
    int rc_;
};

// Plane blocks are poisoned, so the tests can see which bytes of a new
// result plane were written.
class PixelKernels : public ::testing::Test {
protected:
    // The counters are cleared and poisoning is switched on before each test body, so a result
    // plane allocated by max2 or max3 starts out as kPoison. Tests that look at the padding of
    // such a result depend on this.
    void SetUp() override {
        KelmCounters::reset();
        corvanta_plane_test::poison_new_blocks(kPoison);
    }
    // Passing -1 switches the poisoning off again, so it does not carry over into later tests. The
    // two counts then check that this test left no unmatched unlock and that the test thread holds
    // no unit. A leaked hold could make later locks on this thread fail.
    void TearDown() override {
        corvanta_plane_test::poison_new_blocks(-1);
        EXPECT_EQ(kelm_test_ypx_bad_unlocks(), 0);
        EXPECT_EQ(kelm_test_ypx_held_by_me(), 0);
    }
};

// Joins the poisoning fixture with a KernelInfo parameter, so each TEST_P below runs once per
// kernel in all_kernels() with the same set-up and the same closing checks.
class KernelEntries : public PixelKernels, public ::testing::WithParamInterface<KernelInfo> {};

// ---- inner row loops ------------------------------------------------------------

// Runs one element-wise inner loop on random planes under a held unit.
::testing::AssertionResult inner_elementwise(Kernel k, std::mt19937& rng, int rows, int cols) {
    const int shared = random_vector_stride(rng, cols);
    // A new stride is drawn only when `own` is true; otherwise the single shared value is returned
    // and the generator does not advance. Kernels whose inner loop takes one stride argument must
    // get `shared` for each of their planes, or rows after the first would be read from the wrong
    // place.
    auto stride_for = [&](bool own) { return own ? random_vector_stride(rng, cols) : shared; };
    const bool own = k == Kernel::kMax2;  // max2 steps every plane with its own stride
    VectorPlane a(rows, cols, stride_for(own));
    // abs_diff_u8_i has one stride argument for both sources, so the second source copies the
    // stride of the first. Its destination has a separate argument and may differ, which is why
    // `d` below draws its own for this kernel.
    VectorPlane b(rows, cols, k == Kernel::kAbsDiff ? a.stride() : stride_for(own));
    // The third source is built and filled for two-source kernels as well. They never receive it,
    // and oracle() ignores its byte for them, so one lambda can serve all five kernels.
    VectorPlane c(rows, cols, shared);
    VectorPlane d(rows, cols, stride_for(own || k == Kernel::kAbsDiff));
    a.fill_random(rng);
    b.fill_random(rng);
    c.fill_random(rng);
    {
        // The inner loops in this switch expect their caller to hold the unit. The hold ends with
        // this block, before the planes are compared, and a refused lock is returned as a failure
        // so that it can't pass for a wrong result.
        ScopedUnit unit;
        if (!unit.held()) return ::testing::AssertionFailure() << "no vector unit";
        switch (k) {
            case Kernel::kMax2:
                max2_i(a.data(), cols, rows, b.data(), d.data(), a.stride(), b.stride(), d.stride());
                break;
            case Kernel::kMax3: max3_i(a.data(), cols, rows, shared, b.data(), c.data(), d.data()); break;
            case Kernel::kAndOr: and_or_i(a.data(), cols, rows, shared, b.data(), c.data(), d.data()); break;
            case Kernel::kNotAnd: not_and_i(a.data(), cols, rows, shared, b.data(), d.data()); break;
            case Kernel::kAbsDiff:
                abs_diff_u8_i(a.data(), b.data(), cols, rows, a.stride(), d.data(), d.stride());
                break;
            default: return ::testing::AssertionFailure() << "not element-wise";
        }
    }
    // Heights of -1 and 0 must be a no-op. They are handled apart because a comparison over the
    // destination's rows would have no element to look at, while untouched() still shows a stray
    // write.
    if (rows <= 0) {
        if (!d.untouched()) return ::testing::AssertionFailure() << "height " << rows << " wrote bytes";
        return ::testing::AssertionSuccess();
    }
    // Elements are compared for the first `cols` bytes, and writes are tolerated up to the next
    // multiple of 128. With cols = 129, bytes 129 to 255 of a row may change, but nothing beyond
    // byte 255.
    return d.check([&](int r, int x) { return oracle(k, a.row(r)[x], b.row(r)[x], c.row(r)[x]); },
                   round_up_vector(cols));
}

TEST_F(PixelKernels, ElementwiseInnerLoopsMatchOracle) {
    const Kernel kernels[] = {Kernel::kMax2, Kernel::kMax3, Kernel::kAndOr, Kernel::kNotAnd, Kernel::kAbsDiff};
    for (Kernel k : kernels) {
        for (uint32_t seed = 0; seed < 60; ++seed) {
            // Kernel values here run from 0 to 4 and the seed is stepped by 7, so no two kernel
            // and seed pairs share a generator state. A failure can be replayed from the two
            // numbers in the trace.
            std::mt19937 rng = make_rng(seed * 7 + static_cast<uint32_t>(k));
            // The first three seeds fix the height at -1, 0 and 1, so the no-op heights and the
            // single row are covered for each kernel whatever the generator yields. Later seeds
            // draw 1 to 9 rows.
            const int rows = seed < 3 ? static_cast<int>(seed) - 1 : uniform_int(rng, 1, 9);  // -1 and 0 too
            const int cols = pick_width(rng);
            SCOPED_TRACE("kernel " + std::to_string(static_cast<int>(k)) + " seed " + std::to_string(seed));
            EXPECT_TRUE(inner_elementwise(k, rng, rows, cols));
        }
    }
}

// The split of every row: the even bytes to U, the odd to V, each in
// (v + 1) / 2 whole vectors; an odd last source vector leaves the high
// half of the last U and V vectors 0.
TEST_F(PixelKernels, UnpackInnerLoopMatchesOracle) {
    for (uint32_t seed = 0; seed < 80; ++seed) {
        std::mt19937 rng = make_rng(1000 + seed);
        const int rows = uniform_int(rng, 1, 6);
        const int cols = seed == 0 ? 1920 : pick_width(rng);
        // For cols = 300, v is 3 and out is (3 + 1) / 2 * 128 = 256, while half is only 150. Bytes
        // 150 to 191 of an output row then come from the source padding, and bytes 192 to 255 have
        // no source vector behind them.
        const int v = (cols + 127) / 128;
        const int out = (v + 1) / 2 * 128;
        const int half = cols / 2;
        VectorPlane s(rows, cols, random_vector_stride(rng, cols));
        s.fill_random(rng);
        // The inner loop can write more than half's own rounded width. For cols = 257, half is 128
        // but out is 256, so a stride of 128 would let each row run into the next and the last one
        // leave the plane. The max() keeps `out` bytes available in each row.
        const int uv_stride = std::max(random_vector_stride(rng, half), out);
        VectorPlane u(rows, half, uv_stride), w(rows, half, uv_stride);
        {
            ScopedUnit unit;
            ASSERT_TRUE(unit.held());
            // U and V go in with a single stride argument, so both planes are built with
            // uv_stride. The unit is taken in the block around the call, because this inner loop
            // relies on its caller's hold.
            unpack_UV_plane_i(s.data(), cols, rows, s.stride(), u.data(), w.data(), uv_stride);
        }
        SCOPED_TRACE("seed " + std::to_string(seed) + " width " + std::to_string(cols));
        EXPECT_TRUE(u.check([&](int r, int c) { return s.row(r)[2 * c]; }, out));
        EXPECT_TRUE(w.check([&](int r, int c) { return s.row(r)[2 * c + 1]; }, out));
        // The high half is checked only for an odd vector count. When v is even, the last output
        // vector is filled from two source vectors, and its upper 64 bytes hold split source bytes
        // that need not be 0.
        if (v % 2 == 1) {
            for (int r = 0; r < rows; ++r)
                for (int c = out - 64; c < out; ++c) {
                    ASSERT_EQ(u.row(r)[c], 0) << "row " << r << " U byte " << c;
                    ASSERT_EQ(w.row(r)[c], 0) << "row " << r << " V byte " << c;
                }
        }
    }
}

// The sum adds to *out_sum, ignores the row padding and stays exact past
// 257 vectors per row (the 16-bit lanes are widened in time).
TEST_F(PixelKernels, AccumulateInnerLoopMatchesOracle) {
    // 257 * 255 = 65535 is the largest 16-bit value, so a lane that gains one 255 per vector is
    // full after 257 vectors and would wrap at the next. 32896 is exactly 257 vectors wide, while
    // 32897 and 33024 both need 258.
    const int kWide[] = {32768, 32896, 32897, 33024, 40000, 70001};
    for (uint32_t seed = 0; seed < 40; ++seed) {
        std::mt19937 rng = make_rng(2000 + seed);
        // The six wide widths are used with at most two rows, which keeps those planes small. The
        // number of vectors per row is what matters for them, not the height.
        const int rows = uniform_int(rng, 1, seed < 6 ? 2 : 9);
        const int cols = seed < 6 ? kWide[seed] : pick_width(rng);
        VectorPlane s(rows, cols, random_vector_stride(rng, cols));
        if (seed < 3)
            s.fill(255);  // the largest sums per lane
        else
            s.fill_random(rng);
        // A nonzero start shows that the loop adds to the caller's value and does not overwrite
        // it. The expected value is formed in uint32_t as well, so both sides would wrap alike
        // modulo 2^32.
        const uint32_t start = static_cast<uint32_t>(uniform_int(rng, 0, 1 << 30));
        uint32_t sum = start;
        // No ScopedUnit surrounds this call, because accumulate_YPX_i takes and releases the unit
        // itself. A thread that already holds one has its next lock refused, so an outer hold
        // would make this return an error. The held count below confirms the release.
        ASSERT_EQ(accumulate_YPX_i(s.data(), cols, rows, s.stride(), &sum), 0);
        SCOPED_TRACE("seed " + std::to_string(seed) + " width " + std::to_string(cols));
        EXPECT_EQ(sum, start + oracle_sum(s.data(), rows, cols, s.stride()));
        EXPECT_EQ(kelm_test_ypx_held_by_me(), 0);
    }
}

TEST_F(PixelKernels, AccumulateInnerLoopRefusedLeavesSumAlone) {
    VectorPlane s(3, 200, 256);
    s.fill(7);
    uint32_t sum = 12345;
    LogCapture cap;
    {
        // One refusal is enough, since a single lock is attempted per call. The return code must
        // be nonzero and the sum must keep its 12345, so a caller can tell a refusal from a sum
        // that happens to be 0.
        ScopedYpxRefusal refuse(1);
        EXPECT_NE(accumulate_YPX_i(s.data(), 200, 3, 256, &sum), 0);
    }
    EXPECT_EQ(sum, 12345u);
    // The match needs the text, the level and the kind of log together. The sum reports its
    // refusal at the high level as a V2 line, unlike the element-wise worker bodies, whose
    // refusals are matched at error level on the runtime log.
    LogMatch m;
    m.substr = "accumulate_YPX_i() Error: -1)";
    m.level = CORVANTA_LOG_HIGH;
    m.kind = VEK_TEST_LOG_V2;
    EXPECT_EQ(cap.count(m), 1) << cap.text();
    // A height of 0 does nothing, without even taking the unit.
    EXPECT_EQ(accumulate_YPX_i(s.data(), 200, 0, 256, &sum), 0);
    EXPECT_EQ(sum, 12345u);
}

// ---- the two-worker entries on the vector harness -------------------------------

TEST_P(KernelEntries, MatchOracleOnRandomShapes) {
    const KernelInfo& info = GetParam();
    for (uint32_t seed = 0; seed < 40; ++seed) {
        std::mt19937 rng = make_rng(5000 + seed * 13 + static_cast<uint32_t>(info.kernel));
        // Rows 1 and 5 (the 0/1 and 2/3 splits) come first.
        const int rows = seed == 0 ? 1 : seed == 1 ? 5 : uniform_int(rng, 1, 12);
        const int cols = pick_width(rng);
        // Even seeds give all planes one stride and odd seeds draw one per plane. With separate
        // strides, max2 and abs_diff_u8 still use their workers, while max3, and_or and not_and do
        // so only if the drawn strides happen to coincide.
        const Strides strides = seed % 2 == 0 ? Strides::kShared : Strides::kOwn;
        auto run = corvanta_test::make_run(info.kernel, rng, rows, cols, strides);
        // The counters are cleared after the run is built and just before it starts, so the thread
        // count checked below belongs to this entry call alone. The expected path comes from the
        // run: unpack at width 257, for example, needs 256 output bytes but has a rounded half
        // width of 128, and so goes scalar.
        KelmCounters::reset();
        run->run();
        SCOPED_TRACE(std::string(info.name) + " seed " + std::to_string(seed) + ": " + std::to_string(rows) +
                     " x " + std::to_string(cols));
        EXPECT_TRUE(run->verify());
        // The workers run exactly when the planes meet the vector contract.
        EXPECT_EQ(kelm_test_threads_created(), run->vector_path() ? 2 : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(All, KernelEntries, ::testing::ValuesIn(all_kernels()), corvanta_test::kernel_param_name);

// Planes that agree in shape but not in the shared stride of the record
// are computed in scalar code with each plane's own stride: exactly the
// width of each row is written, and no worker starts.
TEST_F(PixelKernels, StrideMismatchTakesScalarPath) {
    // The index points into the vector of planes built below. max3 allocates its own result, so
    // its planes 0 to 2 are all sources. For and_or index 3 is the destination, and for not_and it
    // is index 2.
    struct Case {
        Kernel kernel;
        int odd_plane;  // which plane gets another stride (the last: dest)
    };
    const Case cases[] = {{Kernel::kMax3, 1}, {Kernel::kMax3, 2}, {Kernel::kAndOr, 1}, {Kernel::kAndOr, 3},
                          {Kernel::kNotAnd, 1}, {Kernel::kNotAnd, 2}};
    for (const Case& cs : cases) {
        std::mt19937 rng = make_rng(77 + cs.odd_plane);
        const int rows = 6, cols = 300, stride = 384;
        std::vector<std::unique_ptr<VectorPlane>> p;
        // This gives three planes for max3 and not_and and four for and_or. Only the sources are
        // filled; the destination keeps its initial bytes so that check() can find writes past the
        // width.
        const int n = corvanta_test::source_count(cs.kernel) + (cs.kernel == Kernel::kMax3 ? 0 : 1);
        for (int i = 0; i < n; ++i) {
            p.push_back(std::make_unique<VectorPlane>(rows, cols, i == cs.odd_plane ? stride + 128 : stride));
            if (i < corvanta_test::source_count(cs.kernel)) p.back()->fill_random(rng);
        }
        std::vector<ArrayWrapper<unsigned char>> w;
        for (auto& q : p) w.push_back(q->wrap());
        KelmCounters::reset();
        ArrayWrapper<unsigned char> result;
        if (cs.kernel == Kernel::kMax3) result = max3(w[0], w[1], w[2]);
        if (cs.kernel == Kernel::kAndOr) and_or(w[0], w[1], w[2], w[3]);
        if (cs.kernel == Kernel::kNotAnd) not_and(w[0], w[1], w[2]);
        EXPECT_EQ(kelm_test_threads_created(), 0);
        // No grant may be counted either: the scalar path must work without the vector unit, not
        // merely without workers.
        EXPECT_EQ(kelm_test_ypx_grants(), 0);
        // The third operand is read only where plane 2 is really a source. For not_and, plane 2 is
        // the destination, so 0 is passed in its place, which the oracle ignores for that kernel.
        auto want = [&](int r, int c) {
            const uint8_t x = n > 3 || cs.kernel == Kernel::kMax3 ? p[2]->row(r)[c] : 0;
            return oracle(cs.kernel, p[0]->row(r)[c], p[1]->row(r)[c], x);
        };
        SCOPED_TRACE("kernel " + std::to_string(static_cast<int>(cs.kernel)) + " odd plane " +
                     std::to_string(cs.odd_plane));
        if (cs.kernel == Kernel::kMax3) {
            ASSERT_EQ(result.rows(), rows);
            EXPECT_EQ(result.stride(), stride);  // src1's stride
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c) ASSERT_EQ(result.at(r, c), want(r, c));
        } else {
            // The writable limit is `cols` itself, not its rounded value: bytes 300 to 383 of each
            // destination row must stay as they were, where the vector path would be free to fill
            // them.
            EXPECT_TRUE(p.back()->check(want, cols));
        }
    }
}

TEST_F(PixelKernels, UnpackWithVStrideOfItsOwnTakesScalarPath) {
    std::mt19937 rng = make_rng(99);
    // U's 500 columns with stride 512 and V's with stride 640 each meet the 128-byte rule on their
    // own. What rules out the vector path is that its record has room for only one stride for the
    // two of them.
    VectorPlane s(5, 1000, 1024), u(5, 500, 512), v(5, 500, 640);
    s.fill_random(rng);
    ArrayWrapper<unsigned char> ws = s.wrap(), wu = u.wrap(), wv = v.wrap();
    KelmCounters::reset();
    unpack_UV_plane_YPX(ws, wu, wv);
    EXPECT_EQ(kelm_test_threads_created(), 0);
    EXPECT_TRUE(u.check([&](int r, int c) { return s.row(r)[2 * c]; }, 500));
    EXPECT_TRUE(v.check([&](int r, int c) { return s.row(r)[2 * c + 1]; }, 500));
}

// The result of max3 is allocated with the stride it is stepped with.
TEST_F(PixelKernels, Max3ResultHasFirstSourceStride) {
    std::mt19937 rng = make_rng(3);
    // A width of 200 needs only 256 bytes per row, so 640 sets the two possible result strides
    // apart. Nine rows of 256 make 2304 bytes, while stepping by 640 puts the last row at offset
    // 5120, far outside such a block.
    VectorPlane a(9, 200, 640), b(9, 200, 640), c(9, 200, 640);
    a.fill_random(rng);
    b.fill_random(rng);
    c.fill_random(rng);
    ArrayWrapper<unsigned char> wa = a.wrap(), wb = b.wrap(), wc = c.wrap();
    KelmCounters::reset();
    ArrayWrapper<unsigned char> m = max3(wa, wb, wc);
    EXPECT_EQ(kelm_test_threads_created(), 2);
    ASSERT_EQ(m.rows(), 9);
    ASSERT_EQ(m.cols(), 200);
    EXPECT_EQ(m.stride(), 640);
    for (int r = 0; r < 9; ++r)
        for (int x = 0; x < 200; ++x) ASSERT_EQ(m.at(r, x), oracle(Kernel::kMax3, a.row(r)[x], b.row(r)[x], c.row(r)[x]));
}

// ---- the scalar path on planes off the vector contract --------------------------

PlaneShape unaligned_shape(std::mt19937& rng, int rows, int cols) {
    // The offset is drawn from 1 to 127, so it is never 0 or a multiple of 128, and the stride is
    // the width plus up to 200 bytes with no rounding. The tests that use this shape rely on it to
    // keep an entry in scalar code.
    PlaneShape s;
    s.rows = rows;
    s.cols = cols;
    s.stride = cols + uniform_int(rng, 0, 200);
    s.offset = static_cast<size_t>(uniform_int(rng, 1, 127));
    return s;
}

// The wrapper is given the plane's own pointer and stride. The tests read results back through the
// plane, so an entry has to write through this pointer for them to see anything.
ArrayWrapper<unsigned char> wrap(GuardedPlane<uint8_t>& p) {
    return ArrayWrapper<unsigned char>(p.rows(), p.cols(), p.stride(), p.data());
}

TEST_P(KernelEntries, ScalarPathOnUnalignedPlanes) {
    const Kernel k = GetParam().kernel;
    for (uint32_t seed = 0; seed < 12; ++seed) {
        std::mt19937 rng = make_rng(9000 + seed * 5 + static_cast<uint32_t>(k));
        const int rows = uniform_int(rng, 1, 8);
        const int cols = pick_width(rng, 700);
        SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(cols) + " seed " + std::to_string(seed));
        KelmCounters::reset();
        if (k == Kernel::kUnpack) {
            GuardedPlane<uint8_t> s(unaligned_shape(rng, rows, cols));
            // A width of 1 has no U or V column. The shape is then built with width 1 so the plane
            // itself is never zero columns wide, and the `continue` below skips the case before
            // the entry is called.
            GuardedPlane<uint8_t> u(unaligned_shape(rng, rows, cols / 2 > 0 ? cols / 2 : 1));
            s.fill_random(rng);
            if (cols / 2 == 0) continue;
            // V copies U's shape, so the two strides agree here. The unaligned planes, not a
            // stride mismatch, are what send this entry down its scalar path.
            GuardedPlane<uint8_t> v(u.shape());
            ArrayWrapper<unsigned char> ws = wrap(s), wu = wrap(u), wv = wrap(v);
            unpack_UV_plane_YPX(ws, wu, wv);
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols / 2; ++c) {
                    ASSERT_EQ(u.at(r, c), s.at(r, 2 * c));
                    ASSERT_EQ(v.at(r, c), s.at(r, 2 * c + 1));
                }
            EXPECT_TRUE(u.outside_intact());
            EXPECT_TRUE(v.outside_intact());
        } else if (k == Kernel::kAccumulate) {
            GuardedPlane<uint8_t> s(unaligned_shape(rng, rows, cols));
            s.fill_random(rng);
            ArrayWrapper<unsigned char> ws = wrap(s);
            EXPECT_EQ(accumulate(ws), oracle_sum(s.data(), rows, cols, s.stride()));
        } else {
            const int n = corvanta_test::source_count(k);
            std::vector<std::unique_ptr<GuardedPlane<uint8_t>>> src;
            // Drawn for each element-wise kernel but used only by abs_diff_u8, which accepts a
            // single source stride. The other kernels get a new shape per source, so their strides
            // and offsets generally differ.
            const PlaneShape shared = unaligned_shape(rng, rows, cols);
            for (int i = 0; i < n; ++i) {
                // The sources of abs_diff_u8 share one stride by its interface.
                const PlaneShape sh = k == Kernel::kAbsDiff ? shared : unaligned_shape(rng, rows, cols);
                src.push_back(std::make_unique<GuardedPlane<uint8_t>>(sh));
                src.back()->fill_random(rng);
            }
            GuardedPlane<uint8_t> dest(unaligned_shape(rng, rows, cols));
            std::vector<ArrayWrapper<unsigned char>> w;
            for (auto& p : src) w.push_back(wrap(*p));
            ArrayWrapper<unsigned char> wd = wrap(dest);
            ArrayWrapper<unsigned char> result;
            switch (k) {
                case Kernel::kMax2: result = max2(w[0], w[1]); break;
                case Kernel::kMax3: result = max3(w[0], w[1], w[2]); break;
                case Kernel::kAndOr: and_or(w[0], w[1], w[2], wd); break;
                case Kernel::kNotAnd: not_and(w[0], w[1], wd); break;
                case Kernel::kAbsDiff:
                    abs_diff_u8(src[0]->data(), src[1]->data(), cols, rows, src[0]->stride(), dest.data(),
                                dest.stride());
                    break;
                default: break;
            }
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c) {
                    const uint8_t want = oracle(k, src[0]->at(r, c), src[1]->at(r, c), n > 2 ? src[2]->at(r, c) : 0);
                    // max2 and max3 return a new plane, while the others write into `dest`. That
                    // plane is built for all of them so one loop can compare either kind of
                    // result.
                    const uint8_t got = k == Kernel::kMax2 || k == Kernel::kMax3 ? result.at(r, c) : dest.at(r, c);
                    ASSERT_EQ(got, want) << "row " << r << " col " << c;
                }
            if (k == Kernel::kMax2 || k == Kernel::kMax3) {
                // The scalar path writes exactly the columns of the new plane.
                ASSERT_EQ(result.stride(), k == Kernel::kMax2 ? round_up_vector(cols) : src[0]->stride());
                for (int r = 0; r < rows; ++r)
                    for (int c = cols; c < result.stride(); ++c) ASSERT_EQ(result.at(r, c), kPoison);
            } else {
                EXPECT_TRUE(dest.outside_intact());
            }
        }
        EXPECT_EQ(kelm_test_threads_created(), 0);
    }
}

// ---- refused shapes ---------------------------------------------------------------

// Planes whose rows or columns do not agree are refused: nothing is
// written, no worker starts, and an error line names the operation.
TEST_P(KernelEntries, DisagreeingShapesAreRefused) {
    const KernelInfo& info = GetParam();
    if (info.kernel == Kernel::kAbsDiff || info.kernel == Kernel::kAccumulate) {
        // One plane shape by their interfaces: a null plane or a stride
        // below the width is what they refuse.
        VectorPlane a(4, 300, 384), d(4, 300, 384);
        std::mt19937 rng = make_rng(1);
        a.fill_random(rng);
        LogCapture cap;
        KelmCounters::reset();
        if (info.kernel == Kernel::kAbsDiff) {
            // Each call breaks one condition: a null second source, a source stride of 200 below
            // the width of 300, and a destination stride of 256 below it. The capture spans all
            // three, so exactly three lines are expected.
            abs_diff_u8(a.data(), nullptr, 300, 4, 384, d.data(), 384);
            abs_diff_u8(a.data(), a.data(), 300, 4, 200, d.data(), 384);
            abs_diff_u8(a.data(), a.data(), 300, 4, 384, d.data(), 256);
            EXPECT_TRUE(d.untouched());
            EXPECT_EQ(cap.count_containing("abs_diff_u8: planes do not agree"), 3) << cap.text();
        } else {
            // A refused sum comes back as 0, the same value as the sum of an empty plane, so the
            // log line is what tells them apart. The stride of 299 is one byte short of the width,
            // the closest value that must be refused.
            EXPECT_EQ(accumulate_YPX(nullptr, 300, 4, 384), 0u);
            EXPECT_EQ(accumulate_YPX(a.data(), 300, 4, 299), 0u);
            EXPECT_EQ(cap.count_containing("accumulate_YPX: planes do not agree"), 2) << cap.text();
        }
        EXPECT_EQ(kelm_test_threads_created(), 0);
        return;
    }
    struct Change {
        int drow, dcol;
    };
    // One row or one column more or less, one change at a time. A larger plane must be refused
    // just like a smaller one: these entries need equal shapes, not merely enough room.
    const Change changes[] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    std::mt19937 rng = make_rng(11);
    const int nplanes = info.kernel == Kernel::kUnpack ? 3 : corvanta_test::source_count(info.kernel) +
                                                               (info.kernel == Kernel::kMax2 || info.kernel == Kernel::kMax3 ? 0 : 1);
    // Plane 0 is the reference and keeps its shape, so the loop starts at 1 and makes each other
    // plane the odd one in turn. That includes the destinations of the kernels that are handed
    // one.
    for (int odd = 1; odd < nplanes; ++odd) {
        for (const Change& ch : changes) {
            const int rows = 6, cols = info.kernel == Kernel::kUnpack ? 600 : 300;
            std::vector<std::unique_ptr<VectorPlane>> p;
            for (int i = 0; i < nplanes; ++i) {
                int r = rows, c = info.kernel == Kernel::kUnpack && i > 0 ? cols / 2 : cols;
                if (i == odd) {
                    r += ch.drow;
                    c += ch.dcol;
                }
                // A stride of 768 is a multiple of 128 and exceeds the widest plane of 600, so all
                // planes agree in stride. The changed row or column count is then the only reason
                // left for a refusal.
                p.push_back(std::make_unique<VectorPlane>(r, c, 768));
            }
            // Unpack writes two planes, U at 1 and V at 2; and_or and not_and write the last one.
            // For max2 and max3 this index names a source, and the untouched check further down is
            // not applied to them.
            const int dest_first = info.kernel == Kernel::kUnpack ? 1 : nplanes - 1;
            for (int i = 0; i < dest_first; ++i) p[i]->fill_random(rng);
            std::vector<ArrayWrapper<unsigned char>> w;
            for (auto& q : p) w.push_back(q->wrap());
            LogCapture cap;
            KelmCounters::reset();
            // The result starts as a 1 x 1 plane, so finding 0 rows and a null array afterwards
            // proves that the refused call returned an empty plane, not that nothing was assigned.
            ArrayWrapper<unsigned char> result(1, 1);
            switch (info.kernel) {
                case Kernel::kMax2: result = max2(w[0], w[1]); break;
                case Kernel::kMax3: result = max3(w[0], w[1], w[2]); break;
                case Kernel::kAndOr: and_or(w[0], w[1], w[2], w[3]); break;
                case Kernel::kNotAnd: not_and(w[0], w[1], w[2]); break;
                case Kernel::kUnpack: unpack_UV_plane_YPX(w[0], w[1], w[2]); break;
                default: break;
            }
            SCOPED_TRACE("odd plane " + std::to_string(odd) + " change " + std::to_string(ch.drow) + "," +
                         std::to_string(ch.dcol));
            EXPECT_EQ(kelm_test_threads_created(), 0);
            EXPECT_EQ(cap.count_containing(std::string(info.name) + ": planes do not agree"), 1) << cap.text();
            if (info.kernel == Kernel::kMax2 || info.kernel == Kernel::kMax3) {
                EXPECT_EQ(result.rows(), 0);
                EXPECT_EQ(result.array(), nullptr);
            } else {
                for (int i = dest_first; i < nplanes; ++i) EXPECT_TRUE(p[i]->untouched()) << "plane " << i;
            }
        }
    }
}

// A refused result allocation gives an empty plane and starts nothing;
// empty planes start nothing either.
TEST_F(PixelKernels, RefusedResultAndEmptyPlanes) {
    std::mt19937 rng = make_rng(12);
    VectorPlane a(4, 200, 256), b(4, 200, 256), c(4, 200, 256);
    a.fill_random(rng);
    b.fill_random(rng);
    c.fill_random(rng);
    ArrayWrapper<unsigned char> wa = a.wrap(), wb = b.wrap(), wc = c.wrap();
    KelmCounters::reset();
    // Two refusals, one for the result block of each entry called next. The count goes back to 0
    // right after them, so an unused refusal can't reach an allocation later in the test.
    corvanta_plane_test::fail_next_blocks(2);
    ArrayWrapper<unsigned char> m2 = max2(wa, wb);
    ArrayWrapper<unsigned char> m3 = max3(wa, wb, wc);
    corvanta_plane_test::fail_next_blocks(0);
    EXPECT_EQ(m2.rows(), 0);
    EXPECT_EQ(m2.array(), nullptr);
    EXPECT_EQ(m3.rows(), 0);
    EXPECT_EQ(m3.array(), nullptr);
    EXPECT_EQ(kelm_test_threads_created(), 0);

    ArrayWrapper<unsigned char> none;
    VectorPlane d(4, 200, 256);
    // This plane is empty in a different way from `none`: it has four rows, a stride and a real
    // pointer but no columns. A test for a null pointer or for zero rows alone would not catch it.
    ArrayWrapper<unsigned char> no_cols(4, 0, 256, a.data()), wd = d.wrap();
    EXPECT_EQ(max2(none, none).rows(), 0);
    EXPECT_EQ(max3(no_cols, no_cols, no_cols).cols(), 0);
    and_or(none, none, none, none);
    not_and(no_cols, no_cols, no_cols);
    unpack_UV_plane_YPX(none, none, none);
    abs_diff_u8(a.data(), b.data(), 0, 4, 256, d.data(), 256);
    abs_diff_u8(a.data(), b.data(), 200, 0, 256, d.data(), 256);
    EXPECT_EQ(accumulate(none), 0u);
    EXPECT_EQ(kelm_test_threads_created(), 0);
    EXPECT_TRUE(d.untouched());
}

// ---- edge cases -------------------------------------------------------------------

// max2 of width 100: the first 100 bytes are the maxima, and bytes 100 to
// 127 of each result row are written too (from the sources' padding).
TEST_F(PixelKernels, Max2WritesWholeVectors) {
    std::mt19937 rng = make_rng(4);
    VectorPlane a(3, 100, 128), b(3, 100, 128);
    // Both planes are zeroed in full, and then only the 100 real columns get random bytes. The
    // maximum in the padding is therefore 0, so a result byte that still holds the poison reveals
    // a vector that was not written whole.
    a.fill(0);
    b.fill(0);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 100; ++c) {
            a.row(r)[c] = static_cast<uint8_t>(rng());
            b.row(r)[c] = static_cast<uint8_t>(rng());
        }
    ArrayWrapper<unsigned char> wa = a.wrap(), wb = b.wrap();
    ArrayWrapper<unsigned char> m = max2(wa, wb);
    ASSERT_EQ(m.stride(), 128);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 100; ++c) ASSERT_EQ(m.at(r, c), std::max(a.row(r)[c], b.row(r)[c]));
        for (int c = 100; c < 128; ++c) ASSERT_EQ(m.at(r, c), 0) << "padding byte " << c << " not written";
    }
}

TEST_F(PixelKernels, NotAndOfAllOnesAndAllZeros) {
    std::mt19937 rng = make_rng(5);
    VectorPlane src2(5, 777, 896);
    src2.fill_random(rng);
    ArrayWrapper<unsigned char> w2 = src2.wrap();
    for (uint8_t fill : {uint8_t{255}, uint8_t{0}}) {
        // A new destination is made for each fill value, so the second pass can't inherit the
        // first pass's bytes. With src1 all 255, ~src1 & src2 is 0 throughout; with src1 all 0 it
        // is src2 unchanged.
        VectorPlane src1(5, 777, 896), dest(5, 777, 896);
        src1.fill(fill);
        ArrayWrapper<unsigned char> w1 = src1.wrap(), wd = dest.wrap();
        not_and(w1, w2, wd);
        // 777 columns round up to 896, which equals the stride, so every byte of a destination row
        // may be written here. Only the first 777 are compared with the expected value.
        EXPECT_TRUE(dest.check([&](int r, int c) { return fill == 255 ? uint8_t{0} : src2.row(r)[c]; }, 896));
    }
}

// A row of 1920 interleaved bytes (15 vectors): 8 vectors per output row,
// the last 64 bytes of the eighth 0.
TEST_F(PixelKernels, UnpackOf1920WideRows) {
    std::mt19937 rng = make_rng(6);
    // 960 columns round up to 1024, exactly the (15 + 1) / 2 * 128 bytes written per output row.
    // The output fits the rounded width, so this odd vector count still runs on the two workers.
    VectorPlane s(4, 1920, 1920), u(4, 960, 1024), v(4, 960, 1024);
    s.fill_random(rng);
    ArrayWrapper<unsigned char> ws = s.wrap(), wu = u.wrap(), wv = v.wrap();
    KelmCounters::reset();
    unpack_UV_plane_YPX(ws, wu, wv);
    EXPECT_EQ(kelm_test_threads_created(), 2);
    EXPECT_TRUE(u.check([&](int r, int c) { return s.row(r)[2 * c]; }, 1024));
    EXPECT_TRUE(v.check([&](int r, int c) { return s.row(r)[2 * c + 1]; }, 1024));
    for (int r = 0; r < 4; ++r)
        for (int c = 960; c < 1024; ++c) {
            ASSERT_EQ(u.row(r)[c], 0);
            ASSERT_EQ(v.row(r)[c], 0);
        }
}

TEST_F(PixelKernels, AccumulateOfTwoRowsOf130) {
    VectorPlane s(2, 130, 256);
    s.fill(255);  // the padding too: it must not count
    ArrayWrapper<unsigned char> w = s.wrap();
    // 2 * 130 * 255 = 66300. Counting the padding as well would give 2 * 256 * 255 = 130560, so
    // the two outcomes can't be confused. The scalar version must agree.
    EXPECT_EQ(accumulate(w), 66300u);
    EXPECT_EQ(accumulate_scalar(w), 66300u);
}

// Sums beyond INT32_MAX and rows beyond 257 vectors stay exact.
TEST_F(PixelKernels, AccumulateLargeSumsExactly) {
    {
        // 4096 * 4096 * 255 = 4278190080 lies above INT32_MAX but below 2^32, so the result is
        // exact only if it is carried as unsigned. At 32 vectors per row, lane width plays no part
        // here.
        VectorPlane s(4096, 4096, 4096);
        s.fill(255);
        ArrayWrapper<unsigned char> w = s.wrap();
        EXPECT_EQ(accumulate(w), 4278190080u);
    }
    // One half of the rows alone sums past 2^31 (2176 x 4096 x 255 =
    // 2272788480), the other half is 0: partial sums are unsigned 32-bit.
    for (bool top : {true, false}) {
        SCOPED_TRACE(top ? "upper half" : "lower half");
        // 4352 rows split into two halves of 2176, so one worker gets all the 255 bytes and the
        // other only zeros. Running both placements tests the partial sum of each worker on its
        // own.
        VectorPlane s(4352, 4096, 4096);
        s.fill(0);
        for (int r = top ? 0 : 2176; r < (top ? 2176 : 4352); ++r) std::memset(s.row(r), 255, 4096);
        ArrayWrapper<unsigned char> w = s.wrap();
        EXPECT_EQ(accumulate(w), 2272788480u);
    }
    // The widths need 257, 258 and 515 vectors per row. The last is past twice 257, so lanes
    // widened only once in the middle of a row would not be enough if each gains 255 per vector.
    for (int cols : {32896, 32897, 65536 + 300}) {
        VectorPlane s(3, cols, round_up_vector(cols));
        s.fill(255);
        ArrayWrapper<unsigned char> w = s.wrap();
        EXPECT_EQ(accumulate(w), 3u * 255u * static_cast<uint32_t>(cols)) << cols;
    }
}

TEST_F(PixelKernels, AccumulateScalarOfRandomPlanes) {
    for (uint32_t seed = 0; seed < 20; ++seed) {
        std::mt19937 rng = make_rng(300 + seed);
        GuardedPlane<uint8_t> s(corvanta_test::random_shape(rng, 1));
        s.fill_random(rng);
        ArrayWrapper<unsigned char> w = wrap(s);
        EXPECT_EQ(accumulate_scalar(w), oracle_sum(s.data(), s.rows(), s.cols(), s.stride()));
    }
    ArrayWrapper<unsigned char> none;
    EXPECT_EQ(accumulate_scalar(none), 0u);
    std::vector<uint8_t> buf(300, 9);
    // Zero rows over a real buffer of 9s: reading even one row of 100 columns would give 900
    // instead of 0. Both the scalar sum and the two-worker entry must look at the row count before
    // touching data.
    ArrayWrapper<unsigned char> no_rows(0, 100, 128, buf.data());
    EXPECT_EQ(accumulate_scalar(no_rows), 0u);
    EXPECT_EQ(accumulate(no_rows), 0u);
    EXPECT_EQ(accumulate(none), 0u);
}

// ---- worker bodies ---------------------------------------------------------------

// Each body takes the unit, runs its inner loop and gives it back; refused,
// it logs its name at error level on the runtime log and computes nothing.
TEST_F(PixelKernels, WorkerBodiesComputeOrLogRefusal) {
    struct Body {
        const char* name;
        void (*fn)(void*);
    };
    const Body bodies[] = {{"max2_thread", max2_thread},   {"max3_thread", max3_thread},
                           {"and_or_thread", and_or_thread}, {"not_and_thread", not_and_thread},
                           {"abs_diff_u8_thread", abs_diff_u8_thread}, {"unpack_UV_plane_thread", unpack_UV_plane_thread}};
    for (const Body& body : bodies) {
        for (bool refuse : {false, true}) {
            // The generator restarts from the same seed for each body and for both refusal
            // settings, so the refused and the granted run see identical inputs.
            std::mt19937 rng = make_rng(17);
            const int rows = 3, cols = 250, stride = 256;
            VectorPlane a(rows, cols, stride), b(rows, cols, stride), c(rows, cols, stride), d(rows, cols, stride);
            // Unpack splits 250 columns into 125 for each output. Its two source vectors give (2 +
            // 1) / 2 * 128 = 128 bytes per output row, so a stride of 128 is just enough.
            VectorPlane d2(rows, cols / 2, 128);
            a.fill_random(rng);
            b.fill_random(rng);
            c.fill_random(rng);
            // The records are filled by position, so the order here must match the field order of
            // each struct. A swap of two int fields, such as width and height, would still
            // compile. All six are built each time, though the body under test reads only its own.
            max2_t r_max2{a.data(), cols, rows, b.data(), d.data(), stride, stride, stride};
            max3_t r_max3{a.data(), cols, rows, stride, b.data(), c.data(), d.data()};
            and_or_t r_and_or{a.data(), cols, rows, stride, b.data(), c.data(), d.data()};
            not_and_t r_not_and{a.data(), cols, rows, stride, b.data(), d.data()};
            abs_diff_u8_t r_abs{a.data(), b.data(), cols, rows, stride, d.data(), stride};
            // unpack: U into u, V into d2 (planes of half the width).
            VectorPlane u(rows, cols / 2, 128);
            unpack_UV_plane_t r_unpack{a.data(), cols, rows, stride, u.data(), d2.data(), 128};
            const std::string name = body.name;
            // The record has to match the body chosen: each body takes a void pointer, so the
            // compiler can't catch a wrong pairing. Any name not listed falls through to the
            // unpack record.
            void* rec = name == "max2_thread"      ? static_cast<void*>(&r_max2)
                        : name == "max3_thread"    ? static_cast<void*>(&r_max3)
                        : name == "and_or_thread"  ? static_cast<void*>(&r_and_or)
                        : name == "not_and_thread" ? static_cast<void*>(&r_not_and)
                        : name == "abs_diff_u8_thread" ? static_cast<void*>(&r_abs)
                                                       : static_cast<void*>(&r_unpack);
            LogCapture cap;
            {
                // A count of 0 refuses nothing, so both cases share this path. The refusal ends
                // with the block, before the null-record call.
                ScopedYpxRefusal refusal(refuse ? 1 : 0);
                body.fn(rec);
            }
            // This call is made inside the same log capture, so the line count below also shows
            // that a null record logs nothing.
            body.fn(nullptr);  // a null record does nothing
            SCOPED_TRACE(name + (refuse ? " refused" : ""));
            LogMatch m;
            m.substr = name + "() Error: -1)";
            m.level = CORVANTA_LOG_ERROR;
            m.kind = VEK_TEST_LOG_RUNTIME;
            EXPECT_EQ(cap.count(m), refuse ? 1 : 0) << cap.text();
            EXPECT_EQ(kelm_test_ypx_held_by_me(), 0);
            if (name == "unpack_UV_plane_thread") {
                if (refuse) {
                    EXPECT_TRUE(u.untouched());
                    EXPECT_TRUE(d2.untouched());
                } else {
                    EXPECT_TRUE(u.check([&](int r, int x) { return a.row(r)[2 * x]; }, 128));
                    EXPECT_TRUE(d2.check([&](int r, int x) { return a.row(r)[2 * x + 1]; }, 128));
                }
                // Unpack is finished here because oracle() covers only the element-wise kernels.
                // The code below would otherwise map it to abs_diff_u8 and check the wrong plane.
                continue;
            }
            const Kernel k = name == "max2_thread"     ? Kernel::kMax2
                             : name == "max3_thread"   ? Kernel::kMax3
                             : name == "and_or_thread" ? Kernel::kAndOr
                             : name == "not_and_thread" ? Kernel::kNotAnd
                                                        : Kernel::kAbsDiff;
            if (refuse)
                EXPECT_TRUE(d.untouched());
            else
                EXPECT_TRUE(d.check([&](int r, int x) { return oracle(k, a.row(r)[x], b.row(r)[x], c.row(r)[x]); },
                                    256));
        }
    }
}

TEST_F(PixelKernels, AccumulateBodyAddsItsRows) {
    std::mt19937 rng = make_rng(18);
    VectorPlane s(4, 500, 512);
    s.fill_random(rng);
    // Starting from 5 shows that the body adds to the shared total. The second, refused call must
    // leave that total alone, so the last check expects the same value again, neither doubled nor
    // reset.
    uint32_t sum = 5;
    acc_t rec{s.data(), 500, 4, 512, &sum};
    accumulate_YPX_thread(&rec);
    EXPECT_EQ(sum, 5 + oracle_sum(s.data(), 4, 500, 512));
    {
        ScopedYpxRefusal refuse(1);
        LogCapture cap;
        accumulate_YPX_thread(&rec);
        // The refusal line carries the inner loop's name, not the body's, because the inner loop
        // is where the unit is taken for the sum.
        EXPECT_EQ(cap.count_containing("accumulate_YPX_i() Error: -1)"), 1);
    }
    EXPECT_EQ(sum, 5 + oracle_sum(s.data(), 4, 500, 512));
}

// ---- operations without workers ---------------------------------------------------

TEST_F(PixelKernels, AbsDiffOnOneThreadMatchesOracle) {
    for (uint32_t seed = 0; seed < 30; ++seed) {
        std::mt19937 rng = make_rng(600 + seed);
        const int rows = uniform_int(rng, 1, 8);
        const int cols = pick_width(rng);
        SCOPED_TRACE("seed " + std::to_string(seed));
        if (seed % 2 == 0) {
            // Vector rows: whole vectors over dst's columns. The sources may
            // be larger than dst.
            VectorPlane a(rows + 1, cols + 5, random_vector_stride(rng, cols + 5));
            VectorPlane b(rows, cols, random_vector_stride(rng, cols));
            VectorPlane d(rows, cols, random_vector_stride(rng, cols));
            a.fill_random(rng);
            b.fill_random(rng);
            KelmCounters::reset();
            abs_diff_u8_2(a.wrap(), b.wrap(), d.wrap());
            // One grant and no threads: the calling thread takes the unit once for the whole
            // plane. The counters are reset just before the call so that only its own lock is
            // counted.
            EXPECT_EQ(kelm_test_ypx_grants(), 1);
            EXPECT_EQ(kelm_test_threads_created(), 0);
            EXPECT_TRUE(d.check([&](int r, int c) { return oracle(Kernel::kAbsDiff, a.row(r)[c], b.row(r)[c], 0); },
                                round_up_vector(cols)));
        } else {
            // Each plane draws its own stride and offset, the two sources included. That is
            // possible here because abs_diff_u8_2 receives wrappers that carry a stride each,
            // whereas abs_diff_u8 takes one stride for both sources.
            GuardedPlane<uint8_t> a(unaligned_shape(rng, rows, cols)), b(unaligned_shape(rng, rows, cols));
            GuardedPlane<uint8_t> d(unaligned_shape(rng, rows, cols));
            a.fill_random(rng);
            b.fill_random(rng);
            abs_diff_u8_2(wrap(a), wrap(b), wrap(d));
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c) ASSERT_EQ(d.at(r, c), oracle(Kernel::kAbsDiff, a.at(r, c), b.at(r, c), 0));
            EXPECT_TRUE(d.outside_intact());
        }
    }
}

TEST_F(PixelKernels, AbsDiffOnOneThreadRefusals) {
    std::mt19937 rng = make_rng(7);
    VectorPlane a(4, 300, 384), b(4, 300, 384), d(4, 300, 384);
    a.fill_random(rng);
    b.fill_random(rng);
    {
        LogCapture cap;
        // The lock is refused after the shapes have been accepted, so the log line comes from the
        // failed lock. There is no scalar fallback in this case: the destination stays untouched.
        ScopedYpxRefusal refuse(1);
        abs_diff_u8_2(a.wrap(), b.wrap(), d.wrap());
        LogMatch m;
        m.substr = "abs_diff_u8_2() Error: -1)";
        m.level = CORVANTA_LOG_HIGH;
        m.kind = VEK_TEST_LOG_V2;
        EXPECT_EQ(cap.count(m), 1) << cap.text();
        EXPECT_TRUE(d.untouched());
    }
    {
        // A source smaller than dst is refused before the unit is taken.
        VectorPlane small(3, 300, 384);
        LogCapture cap;
        KelmCounters::reset();
        abs_diff_u8_2(a.wrap(), small.wrap(), d.wrap());
        EXPECT_EQ(kelm_test_ypx_grants(), 0);
        EXPECT_EQ(cap.count_containing("abs_diff_u8_2: planes do not agree"), 1) << cap.text();
        EXPECT_TRUE(d.untouched());
    }
}

TEST_F(PixelKernels, ScalarBitMasksMatchOracle) {
    for (uint32_t seed = 0; seed < 30; ++seed) {
        std::mt19937 rng = make_rng(700 + seed);
        const PlaneShape shape = corvanta_test::random_shape(rng, 1);
        PlaneShape dshape = corvanta_test::random_shape(rng, 1);
        // The destination may have one row more than the source. The operation must follow the
        // source's row count, so the loop below expects the extra row to be still poisoned.
        dshape.rows = shape.rows + uniform_int(rng, 0, 1);  // dest may be larger
        dshape.cols = shape.cols;
        dshape.stride = dshape.cols + uniform_int(rng, 0, 100);
        GuardedPlane<uint8_t> s(shape), d(dshape);
        s.fill_random(rng);
        const uint8_t val = static_cast<uint8_t>(rng());
        const bool use_and = seed % 2 == 0;
        ArrayWrapper<unsigned char> ws = wrap(s), wd = wrap(d);
        if (use_and)
            bitwise_and_scalar_array(ws, wd, val);
        else
            bitwise_or_scalar_array(ws, wd, val);
        SCOPED_TRACE("seed " + std::to_string(seed));
        for (int r = 0; r < d.rows(); ++r)
            for (int c = 0; c < d.cols(); ++c) {
                if (r >= s.rows()) {
                    ASSERT_EQ(d.at(r, c), kPoison);
                    continue;
                }
                const uint8_t want = use_and ? (s.at(r, c) & val) : (s.at(r, c) | val);
                ASSERT_EQ(d.at(r, c), want);
            }
        EXPECT_TRUE(d.outside_intact());
    }
    // A dest with fewer rows or columns than src is refused.
    std::mt19937 rng = make_rng(8);
    // The destination is one column short, 49 against 50, with the same rows and stride. Both
    // functions must refuse it, giving one log line each, and the final check covers the plane's
    // whole range, padding included.
    GuardedPlane<uint8_t> s(PlaneShape{4, 50, 64, 3}), d(PlaneShape{4, 49, 64, 3});
    s.fill_random(rng);
    ArrayWrapper<unsigned char> ws = wrap(s), wd = wrap(d);
    LogCapture cap;
    bitwise_and_scalar_array(ws, wd, 0x0F);
    bitwise_or_scalar_array(ws, wd, 0x0F);
    EXPECT_EQ(cap.count_containing("planes do not agree"), 2) << cap.text();
    EXPECT_TRUE(d.range().poisoned(0, d.range().size()));
}

}  // namespace
