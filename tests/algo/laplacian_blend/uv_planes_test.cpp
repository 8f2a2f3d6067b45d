// The chroma merge against a scalar oracle on guarded planes, and the
// split and merge together.
//
// Sources are filled with random bytes up to their strides, so the bytes
// that the merge writes past the destination's last column (the
// interleave of the source bytes past theirs) are checked too. Every
// destination row has at least one poisoned vector after the bytes the
// merge may write, and its last row ends on a PROT_NONE page.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "array_wrapper.h"
#include "kelm_knobs.h"
#include "kelm_test.h"
#include "laplacian_blend/uv_planes.h"
#include "log_capture.h"
#include "pyramid_test_util.h"
#include "vector_plane.h"

namespace {

using corvanta_test::kPoison;
using corvanta_test::make_rng;
using corvanta_test::mat_of;
using corvanta_test::random_owned;
using corvanta_test::round_up_vector;
using corvanta_test::same_mat;
using corvanta_test::uniform_int;
using corvanta_test::VectorPlane;

// A guarded plane of T elements over a VectorPlane of bytes.
template <typename T>
struct TypedPlane {
    TypedPlane(int rows, int cols, int stride_bytes) : bytes(rows, cols * static_cast<int>(sizeof(T)), stride_bytes) {}
    ArrayWrapper<T> wrap() {
        return ArrayWrapper<T>(bytes.rows(), bytes.cols() / static_cast<int>(sizeof(T)),
                               bytes.stride() / static_cast<int>(sizeof(T)), reinterpret_cast<T*>(bytes.data()));
    }
    VectorPlane bytes;
};

// The bytes the merge writes per destination row: whole vectors, one
// fewer than two per source vector when the destination's own rounded
// width has room for no more.
int written_bytes(int u_bytes, int dst_bytes) {
    const int num_vec = round_up_vector(u_bytes) / 128, num_vec_dst = round_up_vector(dst_bytes) / 128;
    return 128 * (2 * num_vec <= num_vec_dst ? 2 * num_vec : 2 * num_vec - 1);
}

// One merge of random U and V planes (random bytes up to their strides)
// into a poisoned destination of twice the width, whose stride leaves
// `guard_vectors` vectors after the written bytes of every row.
template <typename T>
struct MergeRun {
    MergeRun(std::mt19937& rng, int rows, int cols, int guard_vectors)
        : u(rows, cols, round_up_vector(cols * static_cast<int>(sizeof(T))) + 128 * uniform_int(rng, 0, 2)),
          v(rows, cols, round_up_vector(cols * static_cast<int>(sizeof(T))) + 128 * uniform_int(rng, 0, 2)),
          written(written_bytes(cols * static_cast<int>(sizeof(T)), 2 * cols * static_cast<int>(sizeof(T)))),
          dst(rows, 2 * cols, written + 128 * guard_vectors) {
        u.bytes.fill_random(rng);
        v.bytes.fill_random(rng);
    }

    void run() {
        ArrayWrapper<T> uw = u.wrap(), vw = v.wrap(), dw = dst.wrap();
        pack_UV_plane_YPX<T>(uw, vw, dw);
    }

    // Every row: the first `written` bytes are the interleave of the
    // source elements (U first), the rest of the stride still poisoned.
    ::testing::AssertionResult verify() {
        constexpr int s = static_cast<int>(sizeof(T));
        VectorPlane& d = dst.bytes;
        for (int r = 0; r < d.rows(); ++r) {
            for (int c = 0; c < written; ++c) {
                const int element = c / s, pair = element / 2;
                const uint8_t want = (element % 2 == 0 ? u.bytes : v.bytes).row(r)[pair * s + c % s];
                if (d.row(r)[c] != want)
                    return ::testing::AssertionFailure() << "row " << r << " byte " << c << ": got "
                                                         << int(d.row(r)[c]) << ", want " << int(want);
            }
            if (!d.row_poisoned(r, written, d.stride()))
                return ::testing::AssertionFailure() << "row " << r << ": bytes past " << written << " written";
        }
        return ::testing::AssertionSuccess();
    }

    TypedPlane<T> u, v;
    int written;
    TypedPlane<T> dst;
};

// ---- the widths of the merge -------------------------------------------------

struct WidthCase {
    const char* name;
    bool wide;  // 16-bit elements
    int cols;   // of U and V
    int written;
};

void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.name; }

class MergeWidth : public ::testing::TestWithParam<WidthCase> {};

template <typename T>
void check_width(const WidthCase& c) {
    std::mt19937 rng = make_rng(static_cast<uint32_t>(c.cols * 2 + c.wide));
    for (int rows : {1, 2, 7}) {
        SCOPED_TRACE("rows " + std::to_string(rows));
        MergeRun<T> m(rng, rows, c.cols, 1);
        ASSERT_EQ(m.written, c.written);
        corvanta_test::KelmCounters counters;
        m.run();
        EXPECT_TRUE(m.verify());
        EXPECT_EQ(kelm_test_ypx_grants(), 1);  // one hold for the plane
        EXPECT_EQ(kelm_test_ypx_bad_unlocks(), 0);
    }
}

TEST_P(MergeWidth, WritesTheInterleaveInWholeVectors) {
    if (GetParam().wide)
        check_width<short>(GetParam());
    else
        check_width<unsigned char>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Widths, MergeWidth,
                         ::testing::Values(WidthCase{"U8x64", false, 64, 128}, WidthCase{"U8x65", false, 65, 256},
                                           WidthCase{"U8x128", false, 128, 256}, WidthCase{"U8x129", false, 129, 384},
                                           WidthCase{"S16x32", true, 32, 128}, WidthCase{"S16x33", true, 33, 256}),
                         [](const ::testing::TestParamInfo<WidthCase>& info) { return std::string(info.param.name); });

TEST(ChromaMerge, RandomShapesEqualTheOracle) {
    std::mt19937 rng = make_rng(102);
    for (int i = 0; i < 40; ++i) {
        const int rows = uniform_int(rng, 1, 12), cols = uniform_int(rng, 1, 1000);
        SCOPED_TRACE("case " + std::to_string(i) + ": " + std::to_string(rows) + " x " + std::to_string(cols));
        MergeRun<unsigned char> m8(rng, rows, cols, uniform_int(rng, 1, 2));
        m8.run();
        EXPECT_TRUE(m8.verify()) << "8-bit";
        MergeRun<short> m16(rng, rows, cols, uniform_int(rng, 1, 2));
        m16.run();
        EXPECT_TRUE(m16.verify()) << "16-bit";
    }
}

// ---- order, round trip, refusals ----------------------------------------------

template <typename T>
void check_order(const std::vector<T>& u_row, const std::vector<T>& v_row, const std::vector<T>& want) {
    const int n = static_cast<int>(u_row.size());
    ArrayWrapper<T> u(1, n), v(1, n), uv;
    for (int i = 0; i < n; ++i) {
        u.at(0, i) = u_row[static_cast<size_t>(i)];
        v.at(0, i) = v_row[static_cast<size_t>(i)];
    }
    create_pack_UV_plane(u, v, uv);
    ASSERT_EQ(uv.rows(), 1);
    ASSERT_EQ(uv.cols(), 2 * n);
    EXPECT_EQ(uv.stride(), 128);
    for (int i = 0; i < 2 * n; ++i) EXPECT_EQ(uv.at(0, i), want[static_cast<size_t>(i)]) << "element " << i;
}

TEST(ChromaMerge, UComesFirst) {
    check_order<unsigned char>({1, 2, 3}, {7, 8, 9}, {1, 7, 2, 8, 3, 9});
    check_order<short>({1, 2, 3}, {7, 8, 9}, {1, 7, 2, 8, 3, 9});
    check_order<short>({-255, 300, -1}, {255, -300, 0}, {-255, 255, 300, -300, -1, 0});
}

TEST(ChromaSplitMerge, SplitThenMergeGivesTheRowsBack) {
    std::mt19937 rng = make_rng(103);
    for (int pairs : {1, 63, 64, 65, 128, 200, 960}) {
        SCOPED_TRACE("pairs " + std::to_string(pairs));
        ArrayWrapper<unsigned char> uv = random_owned<unsigned char>(rng, 9, 2 * pairs), u, v, back;
        create_unpack_UV_plane(uv, u, v);
        ASSERT_EQ(u.cols(), pairs);
        ASSERT_EQ(v.rows(), 9);
        EXPECT_EQ(u.stride(), ArrayWrapper<unsigned char>::get_default_stride(pairs));
        cv::Mat want_u, want_v;
        corvanta_test::oracle_split(uv, want_u, want_v);
        EXPECT_TRUE(same_mat(mat_of(u), want_u));
        EXPECT_TRUE(same_mat(mat_of(v), want_v));
        create_pack_UV_plane(u, v, back);
        EXPECT_TRUE(same_mat(mat_of(back), mat_of(uv)));
    }
}

// Two merges of the same planes, the first refused the vector unit.
template <typename T>
void check_refused(int cols) {
    std::mt19937 rng_a = make_rng(104), rng_b = make_rng(104);
    MergeRun<T> refused(rng_a, 5, cols, 1), locked(rng_b, 5, cols, 1);
    corvanta_test::LogCapture cap;
    {
        corvanta_test::ScopedYpxRefusal refuse(1);
        refused.run();
    }
    EXPECT_EQ(cap.count_containing("CorVanta pack_UV_plane_YPX: YPX lock failed: ret: "), 1);
    EXPECT_TRUE(refused.verify());
    locked.run();
    const size_t bytes = static_cast<size_t>(refused.dst.bytes.rows()) * refused.dst.bytes.stride();
    EXPECT_EQ(std::memcmp(refused.dst.bytes.data(), locked.dst.bytes.data(), bytes), 0);
}

TEST(ChromaMerge, RefusedUnitWritesTheSameBytes) {
    check_refused<unsigned char>(193);  // 65 bytes in the last vector: two stores
    check_refused<unsigned char>(150);  // 22 bytes: one store
    check_refused<short>(97);
    check_refused<short>(80);
}

// Planes the merge refuses: nothing written, no lock taken, one line.
struct Misfit {
    const char* name;
    int v_rows_less, v_cols_less, dst_rows_less, dst_cols_less, dst_stride_vectors_less, dst_offset;
};

void PrintTo(const Misfit& c, std::ostream* os) { *os << c.name; }

class MergeRefuses : public ::testing::TestWithParam<Misfit> {};

TEST_P(MergeRefuses, PlanesThatDoNotFit) {
    const Misfit& m = GetParam();
    std::mt19937 rng = make_rng(105);
    const int rows = 6, cols = 129;  // 384 bytes written per row
    TypedPlane<unsigned char> u(rows, cols, 256), v(rows - m.v_rows_less, cols - m.v_cols_less, 256);
    u.bytes.fill_random(rng);
    v.bytes.fill_random(rng);
    VectorPlane dst(rows, 512, 512);
    ArrayWrapper<unsigned char> uw = u.wrap(), vw = v.wrap();
    ArrayWrapper<unsigned char> dw(rows - m.dst_rows_less, 2 * cols - m.dst_cols_less,
                                   384 - 128 * m.dst_stride_vectors_less, dst.data() + m.dst_offset);
    corvanta_test::KelmCounters counters;
    corvanta_test::LogCapture cap;
    pack_UV_plane_YPX(uw, vw, dw);
    EXPECT_TRUE(dst.untouched());
    EXPECT_EQ(kelm_test_ypx_grants(), 0);
    EXPECT_EQ(cap.count_containing("pack_UV_plane_YPX: planes do not fit"), 1);
}

INSTANTIATE_TEST_SUITE_P(Shapes, MergeRefuses,
                         ::testing::Values(Misfit{"VFewerRows", 1, 0, 0, 0, 0, 0},
                                           Misfit{"VNarrower", 0, 1, 0, 0, 0, 0},
                                           Misfit{"DstFewerRows", 0, 0, 1, 0, 0, 0},
                                           Misfit{"DstNarrower", 0, 0, 0, 2, 0, 0},
                                           Misfit{"DstStrideShort", 0, 0, 0, 0, 1, 0},
                                           Misfit{"DstUnaligned", 0, 0, 0, 0, 0, 64}),
                         [](const ::testing::TestParamInfo<Misfit>& info) { return std::string(info.param.name); });

// A merge of planes with no rows or no columns: the unit holds granted,
// the lines logged, and whether the destination stayed untouched.
struct EmptyMerge {
    int grants, bad_unlocks;
    size_t lines;
    int lock_failures;
    bool untouched;
};

EmptyMerge merge_empty(int rows, int cols, bool refuse) {
    VectorPlane dst(4, 256, 256);
    ArrayWrapper<unsigned char> u(rows, cols), v(rows, cols), dw(4, 2 * cols, 256, dst.data());
    corvanta_test::KelmCounters counters;
    corvanta_test::LogCapture cap;
    {
        corvanta_test::ScopedYpxRefusal refusal(refuse ? 1 : 0);
        pack_UV_plane_YPX(u, v, dw);
    }
    return EmptyMerge{kelm_test_ypx_grants(), kelm_test_ypx_bad_unlocks(), cap.lines().size(),
                      cap.count_containing("CorVanta pack_UV_plane_YPX: YPX lock failed: ret: "), dst.untouched()};
}

// No rows: the unit is taken and given back (a refusal logs its line),
// nothing is written. Rows but no columns: nothing, before the lock.
TEST(ChromaMerge, EmptySources) {
    const EmptyMerge no_rows = merge_empty(0, 64, false);
    EXPECT_EQ(no_rows.grants, 1);
    EXPECT_EQ(no_rows.bad_unlocks, 0);
    EXPECT_EQ(no_rows.lines, 0u);
    EXPECT_TRUE(no_rows.untouched);

    const EmptyMerge refused = merge_empty(0, 64, true);
    EXPECT_EQ(refused.lock_failures, 1);
    EXPECT_EQ(refused.bad_unlocks, 0);
    EXPECT_TRUE(refused.untouched);

    const EmptyMerge no_cols = merge_empty(4, 0, false);
    EXPECT_EQ(no_cols.grants, 0);
    EXPECT_EQ(no_cols.lines, 0u);
    EXPECT_TRUE(no_cols.untouched);
}

}  // namespace
