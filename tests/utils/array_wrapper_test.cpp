// Tests of the plane container: storage, sharing, views, copies, fills and
// the refusal of bad shapes.
#include "array_wrapper.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "guarded_buffer.h"
#include "kelm_test.h"
#include "random_plane.h"
#include "vek_test.h"

namespace {

using corvanta_test::GuardedPlane;
using corvanta_test::GuardedRange;
using corvanta_test::kPoison;
using corvanta_test::PlaneShape;

// The value is not 0, so a byte that a constructor or fill has cleared differs from one that was
// left alone. The padding tests rely on this when they build a model of a whole block.
constexpr int kBlockPoison = 0x5A;

// Each test starts with no injected failure, poisoned new blocks and a
// clean vector-unit record, and checks at the end that no unit was left
// held or given back twice.
class PlaneTest : public ::testing::Test {
protected:
    // An injected failure waits for the next allocation, so a count left over from one test would
    // refuse a plane in the next. Poisoning has to be on before a test builds its first plane,
    // because the models assume that new blocks hold kBlockPoison.
    void SetUp() override {
        corvanta_plane_test::fail_next_blocks(0);
        corvanta_plane_test::fail_next_counters(0);
        corvanta_plane_test::poison_new_blocks(kBlockPoison);
        kelm_test_ypx_reset();
    }
    // The two checks must come before the reset, which clears the record they read. They are
    // EXPECTs, so the reset still runs when one of them fails.
    void TearDown() override {
        corvanta_plane_test::poison_new_blocks(-1);
        EXPECT_EQ(kelm_test_ypx_held_by_me(), 0);
        EXPECT_EQ(kelm_test_ypx_bad_unlocks(), 0);
        kelm_test_ypx_reset();
    }
};

// SetUp does not reset these totals, so tests take a snapshot first and compare differences, not
// absolute counts.
corvanta_plane_test::AllocStats stats() { return corvanta_plane_test::alloc_stats(); }

// The raw block of an owned plane allocated last, as bytes.
struct LastBlock {
    // Start of the allocation before alignment. The plane's first element lies 0 to 127 bytes
    // further on, so tests add that offset to turn view positions into block positions.
    const uint8_t* begin;
    // Counts the 255 extra bytes too: 3 rows of 128 one-byte elements give 384 + 255 = 639.
    size_t size;
};
// Call this right after building the plane of interest, since the next block allocation replaces
// the record. The pointer is usable only while some handle keeps that block alive.
LastBlock last_block() {
    const auto s = stats();
    return {static_cast<const uint8_t*>(s.last_block), s.last_block_bytes};
}

// Tests all four properties because zero rows alone do not make a plane empty in this sense:
// crop(0, 3) has no rows, yet keeps 3 columns and a share of the storage.
template <typename T>
bool is_empty(const ArrayWrapper<T>& a) {
    return a.rows() == 0 && a.cols() == 0 && a.stride() == 0 && a.array() == nullptr;
}

// Captures log lines (the runtime mask ignored) for the life of the object.
class LogCapture {
public:
    LogCapture() { vek_test_log_capture_begin(1); }
    // Clearing after the end of the capture keeps the records of one loop pass from being counted
    // by the LogCapture of the next pass.
    ~LogCapture() {
        vek_test_log_capture_end();
        vek_test_log_clear();
    }
    // Error-level runtime lines logged by the plane storage.
    int plane_errors() const {
        // Counts from the start of the capture and consumes nothing, so repeated calls in one test
        // give running totals, such as 1 and then 2. A record that cannot be fetched is skipped.
        int n = 0;
        for (int i = 0; i < vek_test_log_count(); ++i) {
            vek_test_log_record_t rec;
            if (vek_test_log_get(i, &rec) != 0) continue;
            if (rec.kind == VEK_TEST_LOG_RUNTIME && rec.level == 3 &&
                std::string(rec.file) == "array_wrapper.cpp")
                ++n;
        }
        return n;
    }
};

// ---- geometry --------------------------------------------------------------

TEST(PlaneGeometry, DefaultStrideRoundsUpTo128Elements) {
    // A width of 129 needs a second group of 128 and gives 256. INT_MAX - 127 is 2^31 - 128, the
    // largest multiple of 128 that an int holds. One more column would round up to 2^31, so the
    // answer from there on is -1.
    const struct {
        int width, stride;
    } cases[] = {{0, 0},     {1, 128},           {127, 128},          {128, 128},
                 {129, 256}, {1920, 1920},       {1921, 2048},        {INT_MAX - 127, INT_MAX - 127},
                 {INT_MAX - 126, -1}, {INT_MAX, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        // The stride counts elements, not bytes, so one-byte and four-byte types must agree.
        EXPECT_EQ(ArrayWrapper<unsigned char>::get_default_stride(c.width), c.stride);
        EXPECT_EQ(ArrayWrapper<float>::get_default_stride(c.width), c.stride);
    }
}

TEST(PlaneGeometry, GetSizeIsRowsTimesStride) {
    // The column count has no part in the size: 3 rows of stride 128 are 384 elements, whatever
    // the 100 says.
    EXPECT_EQ(ArrayWrapper<int>::get_size(3, 100, 128), 384);
    EXPECT_EQ(ArrayWrapper<int>::get_size(0, 5, 128), 0);
    // 65536 x 65536 is 2^32, which would wrap to 0 in 32 bits. The result has to be -1, so that a
    // caller cannot take the product for a small size.
    EXPECT_EQ(ArrayWrapper<int>::get_size(65536, 1, 65536), -1);
}

// Block size, view alignment and the slack past the last row, for several
// element types and shapes.
template <typename T>
void check_owned_layout(int rows, int cols, int stride_or_default) {
    // A negative stride_or_default selects the constructor without a stride, and the expected
    // stride then comes from get_default_stride(). Zero or more is passed on as it is.
    SCOPED_TRACE(testing::Message() << rows << " x " << cols << " stride " << stride_or_default
                                    << " elem " << sizeof(T));
    ArrayWrapper<T> a = stride_or_default < 0 ? ArrayWrapper<T>(rows, cols)
                                              : ArrayWrapper<T>(rows, cols, stride_or_default);
    const int stride = stride_or_default < 0 ? ArrayWrapper<T>::get_default_stride(cols) : stride_or_default;
    // Read before anything else can allocate a block, so that it describes the block of `a`.
    const LastBlock b = last_block();
    ASSERT_NE(a.array(), nullptr);
    EXPECT_EQ(a.rows(), rows);
    EXPECT_EQ(a.cols(), cols);
    EXPECT_EQ(a.stride(), stride);
    // Of the 255 extra bytes, up to 127 go to aligning the view and at least 128 remain past the
    // last row. The checks below test both parts.
    EXPECT_EQ(b.size, static_cast<size_t>(rows) * stride * sizeof(T) + 255);
    const auto* view = reinterpret_cast<const uint8_t*>(a.array());
    // This covers the first row only. Later rows are aligned too just where the stride in bytes is
    // a multiple of 128, which a stride of 33 bytes is not.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(view) % 128, 0u);
    EXPECT_GE(view, b.begin);
    EXPECT_LT(view - b.begin, 128);
    const uint8_t* rows_end = view + static_cast<size_t>(rows) * stride * sizeof(T);
    EXPECT_GE(b.begin + b.size - rows_end, 128);
    EXPECT_EQ(a.stride_in_bytes(), stride * static_cast<int>(sizeof(T)));
    EXPECT_EQ(a.size_buffer_in_bytes(), rows * stride * static_cast<int>(sizeof(T)));
    EXPECT_EQ(a.sizeof_elem(), static_cast<int>(sizeof(T)));
    EXPECT_EQ(a.use_count(), 1);
}

TEST_F(PlaneTest, OwnedPlaneLayout) {
    check_owned_layout<unsigned char>(3, 100, -1);  // stride 128, a block of 639 bytes
    EXPECT_EQ(last_block().size, 639u);
    check_owned_layout<unsigned char>(1, 1, -1);
    check_owned_layout<unsigned char>(7, 129, -1);
    check_owned_layout<unsigned char>(5, 33, 33);
    check_owned_layout<short>(4, 130, -1);
    check_owned_layout<int>(2, 5, 128);
    check_owned_layout<float>(3, 3, 3);
    check_owned_layout<_Point2D<float>>(1, 300, 300);
    check_owned_layout<_Point3D<float>>(2, 10, -1);
    // A 0 x 0 plane built with a shape still owns a block of 255 bytes and has a non-null view,
    // unlike a default-constructed wrapper.
    check_owned_layout<unsigned char>(0, 0, -1);
}

TEST_F(PlaneTest, AccessorsIndexFromTheView) {
    // The stride of 8 differs from the width of 5, so an index computed with the wrong one shows
    // up: element (2, 3) is at 2 * 8 + 3 = 19 and holds 23.
    ArrayWrapper<short> a(3, 5, 8);
    for (int h = 0; h < 3; ++h)
        for (int w = 0; w < 5; ++w) a.at(h, w) = static_cast<short>(h * 10 + w);
    EXPECT_EQ(a.get_1D_index(2, 3), 19);
    EXPECT_EQ(a.at(19), 23);
    EXPECT_EQ(a.array(2), a.array() + 16);
    EXPECT_EQ(a.array(1)[4], 14);
    EXPECT_EQ(a.height(), 3);
    EXPECT_EQ(a.width(), 5);
}

// ---- sharing and release ---------------------------------------------------

TEST_F(PlaneTest, EmptyWrapperFreesOnlyItsCounter) {
    // A default wrapper has no block but does have a counter of its own, so one counter must come
    // and go while the block totals stay put.
    const auto before = stats();
    {
        ArrayWrapper<int> e;
        EXPECT_TRUE(is_empty(e));
        EXPECT_EQ(e.use_count(), 1);
    }
    const auto after = stats();
    EXPECT_EQ(after.blocks_allocated - before.blocks_allocated, 0);
    EXPECT_EQ(after.blocks_freed - before.blocks_freed, 0);
    EXPECT_EQ(after.counters_allocated - before.counters_allocated, 1);
    EXPECT_EQ(after.counters_freed - before.counters_freed, 1);
}

TEST_F(PlaneTest, OwnedBlockIsFreedWithItsLastHandle) {
    const auto before = stats();
    auto freed = [&] { return stats().blocks_freed - before.blocks_freed; };
    {
        // Declared in the outer scope so that it outlives the three handles below and becomes the
        // last holder of the block.
        ArrayWrapper<unsigned char> keep;
        {
            ArrayWrapper<unsigned char> a(4, 200);
            ArrayWrapper<unsigned char> copy(a);
            ArrayWrapper<unsigned char> crop = a.crop(2, 100);
            EXPECT_EQ(a.use_count(), 3);
            EXPECT_EQ(crop.array(), a.array());
            EXPECT_EQ(crop.stride(), a.stride());
            // The assignment gives up keep's own empty storage and joins the shared block, which
            // raises the count from 3 to 4.
            keep = crop;
            EXPECT_EQ(a.use_count(), 4);
        }
        EXPECT_EQ(freed(), 0) << "a crop keeps the whole block alive";
        EXPECT_EQ(keep.use_count(), 1);
        // Row 1, column 99 is the last element of the 2 x 100 crop, reached after the plane that
        // allocated the block is gone.
        keep.at(1, 99) = 7;  // still usable (ASan checks the access)
        EXPECT_EQ(keep.at(1, 99), 7);
    }
    EXPECT_EQ(freed(), 1);
    EXPECT_EQ(stats().blocks_allocated - before.blocks_allocated, 1);
}

TEST_F(PlaneTest, BorrowedBufferIsNeverFreedOrTouched) {
    // The buffer starts out poisoned, so the check at the end shows that building, copying,
    // cropping and destroying the wrappers wrote no byte of it.
    GuardedRange buf(3 * 64, 0);
    const auto before = stats();
    {
        ArrayWrapper<unsigned char> a(3, 50, 64, buf.begin());
        EXPECT_EQ(a.array(), buf.begin());
        EXPECT_EQ(a.stride(), 64);
        ArrayWrapper<unsigned char> b = a;
        ArrayWrapper<unsigned char> c = b.crop(1, 1);
        // Handles to borrowed storage are counted just like owned ones: a, b and c. Only the
        // release at zero differs.
        EXPECT_EQ(c.use_count(), 3);
    }
    EXPECT_EQ(stats().blocks_freed - before.blocks_freed, 0);
    EXPECT_EQ(stats().blocks_allocated - before.blocks_allocated, 0);
    EXPECT_TRUE(buf.poisoned(0, buf.size()));
    EXPECT_TRUE(buf.outside_intact());
}

TEST_F(PlaneTest, AssignmentReleasesTheOldStorage) {
    const auto before = stats();
    ArrayWrapper<float> a(2, 2);
    ArrayWrapper<float> b(3, 3);
    ArrayWrapper<float> b_copy = b;
    // The count of the 3 x 3 block drops from 2 to 1, so nothing may be freed yet.
    b = a;  // b's old block survives in b_copy
    EXPECT_EQ(a.use_count(), 2);
    EXPECT_EQ(b_copy.use_count(), 1);
    EXPECT_EQ(b.array(), a.array());
    EXPECT_EQ(b.rows(), 2);
    // This removes the last handle of the 3 x 3 block, which is the one block freed by then. The 2
    // x 2 block now has a, b and b_copy as holders.
    b_copy = a;  // now the 3 x 3 block has no handle left
    EXPECT_EQ(stats().blocks_freed - before.blocks_freed, 1);
    EXPECT_EQ(a.use_count(), 3);
}

// An assignment that released its old counter before taking the new one would go wrong here. The
// SmartArr half is the sharper case: its count is 1, so an early release would destroy the very
// counter that is about to be shared.
TEST_F(PlaneTest, SelfAssignmentKeepsTheCounter) {
    ArrayWrapper<int> a(2, 3);
    ArrayWrapper<int> other = a;
    ArrayWrapper<int>& alias = a;
    a = alias;
    EXPECT_EQ(a.use_count(), 2);
    EXPECT_EQ(a.rows(), 2);
    SmartArr<int> s(nullptr, false);
    SmartArr<int>& s_alias = s;
    s = s_alias;
    EXPECT_EQ(s.use_count(), 1);
}

TEST_F(PlaneTest, SmartArrCountsHandles) {
    // Lives on the stack, so the `false` passed below matters: a handle that owned this array
    // would try to free it.
    int buffer[4] = {1, 2, 3, 4};
    SmartArr<int> a(buffer, false);
    EXPECT_FALSE(a.isOwner());
    EXPECT_EQ(a.array(), buffer);
    EXPECT_EQ(a[2], 3);
    {
        SmartArr<int> b(a);
        SmartArr<int> c;
        EXPECT_TRUE(c.isOwner());
        EXPECT_EQ(c.array(), nullptr);
        // The ownership flag travels with the pointer. c was an owner of nothing before and must
        // be a non-owner afterwards, or the last release would free the stack array.
        c = b;
        EXPECT_EQ(a.use_count(), 3);
        EXPECT_FALSE(c.isOwner());
    }
    EXPECT_EQ(a.use_count(), 1);
}

TEST_F(PlaneTest, CloneHasStorageOfItsOwn) {
    const auto before = stats();
    ArrayWrapper<int> a(3, 4, 6);
    for (int h = 0; h < 3; ++h)
        for (int w = 0; w < 4; ++w) a.at(h, w) = h * 100 + w;
    {
        ArrayWrapper<int> c = a.clone();
        // The two clones differ in stride: clone() keeps the source's 6, while clone_bytes() is
        // given 32. Comparing elements by (h, w) shows that each row was placed by the stride of
        // its own plane.
        ArrayWrapper<int> cb = a.clone_bytes(32, true, true);
        EXPECT_NE(c.array(), a.array());
        EXPECT_EQ(c.stride(), 6);
        EXPECT_EQ(cb.stride(), 32);
        EXPECT_EQ(c.use_count(), 1);
        EXPECT_EQ(a.use_count(), 1);
        for (int h = 0; h < 3; ++h)
            for (int w = 0; w < 4; ++w) {
                EXPECT_EQ(c.at(h, w), h * 100 + w);
                EXPECT_EQ(cb.at(h, w), h * 100 + w);
            }
        // Writing to the clone must not show in the source, whose first element is 0 * 100 + 0 =
        // 0.
        c.at(0, 0) = -1;
        EXPECT_EQ(a.at(0, 0), 0);
    }
    // The two blocks are those of c and cb. The one of `a` is still held here, although `before`
    // was taken ahead of it.
    EXPECT_EQ(stats().blocks_freed - before.blocks_freed, 2);
}

// ---- crop ------------------------------------------------------------------

TEST_F(PlaneTest, CropSharesOrIsEmpty) {
    ArrayWrapper<short> a(5, 7);
    ArrayWrapper<short> full = a.crop(5, 7);
    EXPECT_EQ(full.array(), a.array());
    EXPECT_EQ(full.rows(), 5);
    EXPECT_EQ(full.cols(), 7);
    // Zero rows is a valid crop, not a refused one. It keeps its 3 columns and counts as a handle,
    // so a, full and small make 3.
    ArrayWrapper<short> small = a.crop(0, 3);
    EXPECT_EQ(small.rows(), 0);
    EXPECT_EQ(small.cols(), 3);
    EXPECT_EQ(a.use_count(), 3);
    const struct {
        int h, w;
    } refused[] = {{6, 1}, {1, 8}, {-1, 2}, {2, -1}};
    // A refused crop gets a counter of its own and takes no share of `a`, which is why the count
    // of `a` is still 3 after the loop.
    for (const auto& r : refused) {
        SCOPED_TRACE(testing::Message() << r.h << " x " << r.w);
        ArrayWrapper<short> e = a.crop(r.h, r.w);
        EXPECT_TRUE(is_empty(e));
        EXPECT_EQ(e.use_count(), 1);
    }
    EXPECT_EQ(a.use_count(), 3);
}

// ---- copies ----------------------------------------------------------------

// Scalar reference of a byte copy between two planes of one shape.
template <typename T>
void reference_copy(GuardedPlane<T>& src, GuardedPlane<T>& dst) {
    // Both planes must have the same rows and columns, but the strides may differ since each row
    // is looked up in its own plane. Bytes past the last column are not copied.
    for (int h = 0; h < src.rows(); ++h)
        std::memcpy(dst.row(h), src.row(h), src.cols() * sizeof(T));
}

// The wrapper does not own the memory, so the guarded plane must outlive it. A temporary wrapper
// is enough as a copy's destination, because the writes go to the plane behind it.
template <typename T>
ArrayWrapper<T> borrow(GuardedPlane<T>& p) {
    return ArrayWrapper<T>(p.rows(), p.cols(), p.stride(), p.data());
}

// The first three kinds differ in the two flags of copy_bytes_to(). The first flag says whether
// the call takes the vector unit itself, and it is false when the caller already holds it.
// kBytesRefused makes the unit unavailable, and kElements goes through copy_to() instead.
enum class CopyKind { kBytesLocked, kBytesTry, kBytesHeld, kBytesRefused, kElements };

template <typename T>
void random_copies(uint32_t seed, CopyKind kind) {
    // The seed fixes the whole sequence of shapes and contents, and the trace prints it with the
    // iteration so that a failure can be repeated. Adding or removing a draw changes the cases
    // that follow it.
    std::mt19937 rng = corvanta_test::make_rng(seed);
    for (int iter = 0; iter < 60; ++iter) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " iter " << iter);
        corvanta_test::ShapeLimits lim;
        lim.max_rows = 24;
        lim.max_cols = 400;
        const PlaneShape s = corvanta_test::random_shape(rng, sizeof(T), lim);
        PlaneShape d = corvanta_test::random_shape(rng, sizeof(T), lim);
        // A copy needs equal rows and columns, so those are taken from the source. The stride is
        // drawn again because it must not be below the new width, and it usually differs from the
        // source's.
        d.rows = s.rows;
        d.cols = s.cols;
        d.stride = s.cols + corvanta_test::uniform_int(rng, 0, 300);
        GuardedPlane<T> src(s), dst(d), expect(d);
        src.fill_random(rng);
        reference_copy(src, expect);
        switch (kind) {
            case CopyKind::kBytesLocked: borrow(src).copy_bytes_to(borrow(dst), true, true); break;
            case CopyKind::kBytesTry: borrow(src).copy_bytes_to(borrow(dst), true, false); break;
            case CopyKind::kBytesHeld:
                // The caller takes the unit here, so the copy is told not to. The unlock
                // afterwards must pair with it, or TearDown finds the unit still held.
                ASSERT_EQ(kelm_ypx_lock(KELM_YPX_MODE_128B), 0);
                borrow(src).copy_bytes_to(borrow(dst), false, false);
                kelm_ypx_unlock();
                break;
            case CopyKind::kBytesRefused:
                // The next request for the unit fails, and the copy must still deliver the same
                // bytes. Alternating the last flag covers both ways of asking.
                kelm_test_ypx_fail_next(1);
                borrow(src).copy_bytes_to(borrow(dst), true, iter % 2 == 0);
                break;
            case CopyKind::kElements: borrow(src).copy_to(borrow(dst)); break;
        }
        ASSERT_TRUE(dst.same_elements(expect));
        ASSERT_TRUE(dst.outside_intact());
        ASSERT_TRUE(src.outside_intact());
    }
}

TEST_F(PlaneTest, CopiesMatchTheScalarReference) {
    const CopyKind kinds[] = {CopyKind::kBytesLocked, CopyKind::kBytesTry, CopyKind::kBytesHeld,
                              CopyKind::kBytesRefused, CopyKind::kElements};
    // Each combination of kind and element type gets its own seed, 1 to 25. Inserting a type or
    // kind shifts the seeds after it.
    uint32_t seed = 1;
    for (CopyKind k : kinds) {
        SCOPED_TRACE(static_cast<int>(k));
        random_copies<unsigned char>(seed++, k);
        random_copies<short>(seed++, k);
        random_copies<int>(seed++, k);
        random_copies<float>(seed++, k);
        random_copies<_Point2D<float>>(seed++, k);
    }
}

TEST_F(PlaneTest, LockedCopyTakesAndReturnsTheUnit) {
    std::vector<unsigned char> s(64, 1), d(64, 0);
    ArrayWrapper<unsigned char> src(2, 10, 32, s.data()), dst(2, 10, 32, d.data());
    src.copy_bytes_to(dst, true, true);
    // Grants add up over the test: the first copy makes 1, and the caller's own lock below makes
    // 2. The copy and fill done under that lock must add none and must leave it held.
    EXPECT_EQ(kelm_test_ypx_grants(), 1);
    EXPECT_EQ(kelm_test_ypx_held_by_me(), 0);
    ASSERT_EQ(kelm_ypx_lock(KELM_YPX_MODE_128B), 0);
    src.copy_bytes_to(dst, false, true);  // under the caller's hold: no second lock
    src.fill(3, false, true);
    EXPECT_EQ(kelm_test_ypx_grants(), 2);
    EXPECT_EQ(kelm_test_ypx_held_by_me(), 1);
    kelm_ypx_unlock();
}

// The worked case: 2 x 3 int32, source stride 4, destination stride 128:
// 12 bytes per row, read 16 bytes apart and written 512 bytes apart.
TEST_F(PlaneTest, CopyBytesBetweenStrides) {
    GuardedPlane<int> src(PlaneShape{2, 3, 4, 0}), dst(PlaneShape{2, 3, 128, 0});
    int v = 1;
    // Row 0 holds 1 to 4 and row 1 holds 5 to 8, where 4 and 8 lie in the gap. The copy must
    // deliver 1, 2, 3 and 5, 6, 7, and must not carry the gap values along.
    for (int h = 0; h < 2; ++h)
        for (int w = 0; w < 4; ++w) src.row(h)[w] = v++;  // the stride gap too
    borrow(src).copy_bytes_to(borrow(dst), true, true);
    const auto* d = reinterpret_cast<const uint8_t*>(dst.data());
    const auto* s = reinterpret_cast<const uint8_t*>(src.data());
    EXPECT_EQ(std::memcmp(d, s, 12), 0);
    EXPECT_EQ(std::memcmp(d + 512, s + 16, 12), 0);
    EXPECT_TRUE(dst.outside_intact());
}

TEST_F(PlaneTest, MismatchedCopiesLeaveTheDestination) {
    GuardedPlane<short> src(PlaneShape{4, 6, 8, 0});
    std::mt19937 rng(7);
    src.fill_random(rng);
    // Against the 4 x 6 source, these have a row too few, a column too few, a row too many and a
    // column too many. Larger destinations are refused as well; no partial copy is made.
    const PlaneShape dsts[] = {{3, 6, 8, 0}, {4, 5, 8, 0}, {5, 6, 6, 2}, {4, 7, 7, 0}};
    for (const PlaneShape& ds : dsts) {
        SCOPED_TRACE(testing::Message() << ds.rows << " x " << ds.cols);
        GuardedPlane<short> dst(ds);
        borrow(src).copy_to(borrow(dst));
        borrow(src).copy_bytes_to(borrow(dst), true, true);
        EXPECT_TRUE(dst.range().poisoned(0, dst.range().size()));
        EXPECT_TRUE(dst.outside_intact());
        // clone into a stride below the width: refused, nothing copied
        LogCapture log;
        // The log is opened after the copies, so what they may report is not counted. Each of the
        // two clone calls asks for stride 5 with 6 columns and must log one error.
        EXPECT_TRUE(is_empty(borrow(src).clone(5)));
        EXPECT_TRUE(is_empty(borrow(src).clone_bytes(5, true, true)));
        EXPECT_EQ(log.plane_errors(), 2);
    }
}

TEST_F(PlaneTest, RefusedUnitStillClones) {
    ArrayWrapper<unsigned char> a(9, 300);
    // The values wrap modulo 256, but neighbouring rows stay 31 apart, so a row copied to the
    // wrong place would not match.
    for (int h = 0; h < 9; ++h)
        for (int w = 0; w < 300; ++w) a.at(h, w) = static_cast<unsigned char>(h * 31 + w);
    kelm_test_ypx_fail_next(1);
    ArrayWrapper<unsigned char> c = a.clone_bytes();
    for (int h = 0; h < 9; ++h) ASSERT_EQ(std::memcmp(c.array(h), a.array(h), 300), 0) << h;
    // No grant at all shows that the clone was completed without the unit, not by a second request
    // for it.
    EXPECT_EQ(kelm_test_ypx_grants(), 0);
}

// ---- fill ------------------------------------------------------------------

// Fills an owned plane or a view of one, and checks every byte of its block
// against a scalar model: the bytes in `expected` ranges take `val`, all
// others keep what they held.
struct ByteRange {
    // Half-open: `to` is the first byte that is not written, and equal values mean an empty range.
    size_t from, to;  // offsets from the block start
};

// `before` must be a copy of the same block taken ahead of the fill, and the ranges must lie
// inside it, since the memset does not check them. Comparing from the block start also covers the
// alignment bytes and the slack past the last row.
void expect_block_after_fill(const uint8_t* block, size_t size, const std::vector<uint8_t>& before,
                             const std::vector<ByteRange>& written, uint8_t val) {
    std::vector<uint8_t> model = before;
    for (const ByteRange& r : written) std::memset(model.data() + r.from, val, r.to - r.from);
    for (size_t i = 0; i < size; ++i)
        ASSERT_EQ(block[i], model[i]) << "byte " << i << " of " << size;
}

enum class FillMode { kLocked, kTry, kHeld, kRefused };

// A const wrapper can be filled because the writes go to the storage it points to. The flags
// follow the same pattern as in random_copies().
template <typename T>
void run_fill(const ArrayWrapper<T>& a, uint8_t val, FillMode mode) {
    switch (mode) {
        case FillMode::kLocked: a.fill(val, true, true); break;
        case FillMode::kTry: a.fill(val, true, false); break;
        case FillMode::kHeld:
            ASSERT_EQ(kelm_ypx_lock(KELM_YPX_MODE_128B), 0);
            a.fill(val, false, false);
            kelm_ypx_unlock();
            break;
        case FillMode::kRefused:
            kelm_test_ypx_fail_next(1);
            a.fill(val, true, true);
            break;
    }
}

// Tests pick an entry with iter % 4, so the number of entries and those expressions belong
// together.
constexpr FillMode kFillModes[] = {FillMode::kLocked, FillMode::kTry, FillMode::kHeld, FillMode::kRefused};

// fill(0) of a 2 x 5 int32 plane with stride 128 clears exactly 1024 bytes.
TEST_F(PlaneTest, OwnedFillWritesWholeRows) {
    for (FillMode mode : kFillModes) {
        SCOPED_TRACE(static_cast<int>(mode));
        // A new plane for each mode gives a freshly poisoned block, so what one mode wrote cannot
        // hide a byte that the next one missed.
        ArrayWrapper<int> a(2, 5, 128);
        const LastBlock b = last_block();
        const std::vector<uint8_t> before(b.begin, b.begin + b.size);
        run_fill(a, 0, mode);
        const size_t off = reinterpret_cast<const uint8_t*>(a.array()) - b.begin;
        // 2 rows of 128 four-byte elements are 1024 bytes: the 123 columns past the width are
        // cleared too, and the slack is not.
        expect_block_after_fill(b.begin, b.size, before, {{off, off + 1024}}, 0);
    }
}

template <typename T>
void random_owned_fills(uint32_t seed) {
    std::mt19937 rng(seed);
    for (int iter = 0; iter < 40; ++iter) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " iter " << iter);
        const int rows = corvanta_test::uniform_int(rng, 1, 12);
        const int cols = corvanta_test::uniform_int(rng, 0, 300);
        const int stride = cols + corvanta_test::uniform_int(rng, 0, 200);
        const uint8_t val = static_cast<uint8_t>(corvanta_test::uniform_int(rng, 0, 255));
        // The mode repeats every 4 iterations and the kind of view every 3, so 12 iterations pair
        // each mode with each kind, and 40 do so at least three times.
        const FillMode mode = kFillModes[iter % 4];
        ArrayWrapper<T> a(rows, cols, stride);
        const LastBlock b = last_block();
        const std::vector<uint8_t> before(b.begin, b.begin + b.size);
        // A full-width crop from the block start fills its rows whole, as
        // the plane does; a narrower one exactly its columns.
        const int crop_rows = corvanta_test::uniform_int(rng, 0, rows);
        // May come out equal to cols, or as 0. The model below therefore looks at the width the
        // view really has, not at the branch that made it.
        const int crop_cols = corvanta_test::uniform_int(rng, 0, cols);
        const ArrayWrapper<T> view = iter % 3 == 0   ? a.crop(crop_rows, cols)
                                     : iter % 3 == 1 ? a.crop(crop_rows, crop_cols)
                                                     : a;
        run_fill(view, val, mode);
        const size_t off = reinterpret_cast<const uint8_t*>(a.array()) - b.begin;
        const size_t row_bytes = static_cast<size_t>(stride) * sizeof(T);
        std::vector<ByteRange> written;
        // For short elements with stride 200, a view of 2 rows and 10 columns in a wider plane
        // gives the ranges 0 to 20 and 400 to 420 after `off`. At full width the same rows form
        // one range, 0 to 800.
        if (view.cols() == cols)
            written.push_back({off, off + static_cast<size_t>(view.rows()) * row_bytes});
        else
            for (int r = 0; r < view.rows(); ++r)
                written.push_back({off + r * row_bytes, off + r * row_bytes + view.cols() * sizeof(T)});
        expect_block_after_fill(b.begin, b.size, before, written, val);
    }
}

TEST_F(PlaneTest, OwnedFillsMatchTheScalarModel) {
    random_owned_fills<unsigned char>(11);
    random_owned_fills<short>(12);
    random_owned_fills<int>(13);
    random_owned_fills<_Point3D<float>>(14);
}

// A view narrower than its plane at the block start fills its own columns:
// the plane's columns past them keep their bytes.
TEST_F(PlaneTest, NarrowCropAtTheBlockStartFillsItsColumnsOnly) {
    ArrayWrapper<unsigned char> a(2, 256);
    a.fill(0, true, true);
    // The crop starts at the same address as the plane, so the address alone cannot tell the fill
    // whether it may write whole rows. Column 9 is the last one filled and column 10 the first one
    // kept.
    a.crop(2, 10).fill(9, true, true);
    for (int h = 0; h < 2; ++h) {
        EXPECT_EQ(a.at(h, 9), 9);
        EXPECT_EQ(a.at(h, 10), 0);
        EXPECT_EQ(a.at(h, 200), 0);
    }
    unsigned char lent[2 * 64];
    std::memset(lent, 1, sizeof lent);
    ArrayWrapper<unsigned char>(2, 64, 64, lent).crop(2, 3).fill(7, true, true);
    for (int h = 0; h < 2; ++h)
        for (int w = 0; w < 64; ++w) EXPECT_EQ(lent[h * 64 + w], w < 3 ? 7 : 1) << h << " " << w;
    // A padded plane without top and left margins: its interior starts at
    // the block start, and its cleared right border stays clear.
    PaddedArrayWrapper<unsigned char> p(4, 10, 0, 1, 0, 2, true);
    // With no top rows and no left columns, the interior must begin exactly at the aligned block
    // start. The fill below tests the intended case only if this holds.
    ASSERT_EQ(p.array(), corvanta_plane::align_block(const_cast<uint8_t*>(last_block().begin)));
    p.fill(5, true, true);
    // The loop covers 4 + 1 rows and 10 + 2 columns, past rows() and cols(). This works because
    // at() counts from the view by the stride, so it reaches the bottom and right borders.
    for (int h = 0; h < 5; ++h)
        for (int w = 0; w < 12; ++w)
            EXPECT_EQ(p.at(h, w), h < 4 && w < 10 ? 5 : 0) << h << " " << w;
}

// A borrowed plane is filled in whole rows: rows x stride elements from its
// pointer, which its lender provides; nothing outside them is written.
TEST_F(PlaneTest, BorrowedFillsMatchTheScalarModel) {
    std::mt19937 rng(21);
    for (int iter = 0; iter < 60; ++iter) {
        SCOPED_TRACE(iter);
        const int rows = corvanta_test::uniform_int(rng, 1, 16);
        const int cols = corvanta_test::uniform_int(rng, 1, 300);
        const int stride = cols + corvanta_test::uniform_int(rng, 0, 150);
        // Clearing the lowest bit leaves even offsets from 0 to 126, because the buffer is used as
        // an array of short. The varied offsets give the fill starts that are not 128-byte
        // aligned.
        const size_t offset = static_cast<size_t>(corvanta_test::uniform_int(rng, 0, 127)) & ~size_t(1);
        const uint8_t val = static_cast<uint8_t>(corvanta_test::uniform_int(rng, 0, 255));
        const size_t bytes = static_cast<size_t>(rows) * stride * sizeof(short);
        GuardedRange buf(bytes, offset), expect(bytes, offset);
        // The model includes the columns between the width and the stride, which a fill of a
        // borrowed plane at full width writes too.
        std::memset(expect.begin(), val, bytes);  // scalar reference
        run_fill(ArrayWrapper<short>(rows, cols, stride, reinterpret_cast<short*>(buf.begin())), val,
                 kFillModes[iter % 4]);
        ASSERT_EQ(std::memcmp(buf.begin(), expect.begin(), bytes), 0);
        ASSERT_TRUE(buf.outside_intact());
    }
}

// ---- the padded plane ------------------------------------------------------

// Offsets (from the aligned block start) of the bytes a padded plane's
// constructor clears.
std::vector<ByteRange> padded_border(int rows, int cols, int top, int bottom, int left, int right,
                                     size_t stride, size_t align_off) {
    // The left margin is rounded up so that the interior starts on a multiple of 128: a margin of
    // 3 gives 128, 129 gives 256 and 0 stays 0. The margin itself sits right before the interior,
    // at columns L - left to L. Offsets are in bytes and the counts in elements, so this model
    // suits one-byte elements.
    const size_t L = (static_cast<size_t>(left) + 127) / 128 * 128;
    const size_t width = L + cols + right;
    const int total = top + rows + bottom;
    std::vector<ByteRange> out;
    for (int r = 0; r < total; ++r) {
        const size_t row = align_off + r * stride;
        // Rows above and below the interior are cleared from column 0, including the columns that
        // are there only for alignment. In interior rows those columns stay untouched. The ranges
        // overlap in the border rows, which does no harm as they take the same value.
        if (r < top || r >= top + rows) out.push_back({row, row + width});
        out.push_back({row + L - left, row + L});
        out.push_back({row + L + cols, row + L + cols + right});
    }
    return out;
}

TEST_F(PlaneTest, PaddedPlaneWorkedCase) {
    PaddedArrayWrapper<unsigned char> p(4, 10, 1, 1, 3, 2, true);
    const LastBlock b = last_block();
    // There are 1 + 4 + 1 = 6 rows. Each needs 128 + 10 + 2 = 140 columns, which rounds up to a
    // stride of 256.
    EXPECT_EQ(b.size, 6u * 256 + 255);
    EXPECT_EQ(p.rows(), 4);
    EXPECT_EQ(p.cols(), 10);
    EXPECT_EQ(p.stride(), 256);
    const uint8_t* aligned = static_cast<const uint8_t*>(corvanta_plane::align_block(const_cast<uint8_t*>(b.begin)));
    // One top row of 256 bytes and the left margin of 3, rounded up to 128, lie before the
    // interior.
    EXPECT_EQ(p.array(), aligned + 128 + 256);
    const size_t off = aligned - b.begin;
    // Cleared: the first 140 bytes of rows 0 and 5; in all rows, columns
    // 125 to 127 and 138 to 139. Nothing else changed.
    std::vector<uint8_t> model(b.size, kBlockPoison);
    for (int r : {0, 5}) std::memset(model.data() + off + r * 256, 0, 140);
    for (int r = 0; r < 6; ++r) {
        std::memset(model.data() + off + r * 256 + 125, 0, 3);
        std::memset(model.data() + off + r * 256 + 138, 0, 2);
    }
    for (size_t i = 0; i < b.size; ++i) ASSERT_EQ(b.begin[i], model[i]) << "byte " << i;
}

TEST_F(PlaneTest, PaddedPlaneWithoutInitialisationWritesNothing) {
    // The last argument turns the clearing off, so the border must still hold the poison. The
    // width of 128 + 20 + 5 = 153 gives the stride of 256 checked below.
    PaddedArrayWrapper<unsigned char> p(3, 20, 2, 2, 5, 5, false);
    const LastBlock b = last_block();
    for (size_t i = 0; i < b.size; ++i) ASSERT_EQ(b.begin[i], kBlockPoison) << i;
    EXPECT_EQ(p.rows(), 3);
    EXPECT_EQ(p.stride(), 256);
}

// Random padded planes: the border is cleared as the model says, and a
// fill of the interior (or of a crop of it, or of the interior held as a
// plain plane) writes exactly its columns, never the border.
TEST_F(PlaneTest, PaddedInteriorFillKeepsTheBorder) {
    std::mt19937 rng(31);
    for (int iter = 0; iter < 80; ++iter) {
        SCOPED_TRACE(iter);
        const int rows = corvanta_test::uniform_int(rng, 1, 10);
        const int cols = corvanta_test::uniform_int(rng, 1, 260);
        const int top = corvanta_test::uniform_int(rng, 0, 3);
        const int bottom = corvanta_test::uniform_int(rng, 0, 3);
        const int left = corvanta_test::uniform_int(rng, 0, 300);
        const int right = corvanta_test::uniform_int(rng, 0, 140);
        // Zero is left out because the border holds zeros: a fill with 0 that ran into it would go
        // unseen.
        const uint8_t val = static_cast<uint8_t>(corvanta_test::uniform_int(rng, 1, 255));
        PaddedArrayWrapper<unsigned char> p(rows, cols, top, bottom, left, right, true);
        const LastBlock b = last_block();
        ASSERT_NE(p.array(), nullptr);
        const size_t off = static_cast<const uint8_t*>(corvanta_plane::align_block(const_cast<uint8_t*>(b.begin))) - b.begin;
        const size_t stride = static_cast<size_t>(p.stride());
        ASSERT_EQ(stride, static_cast<size_t>(ArrayWrapper<unsigned char>::get_default_stride(
                              static_cast<int>((left + 127) / 128 * 128 + cols + right))));
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p.array()) % 128, 0u);
        // The constructor is checked first, against a block of pure poison. The fill is then
        // checked against a copy of what the constructor left.
        std::vector<uint8_t> pristine(b.size, kBlockPoison);
        expect_block_after_fill(b.begin, b.size, pristine,
                                padded_border(rows, cols, top, bottom, left, right, stride, off), 0);
        const std::vector<uint8_t> before(b.begin, b.begin + b.size);
        // Copying into the base type shares the storage, and the fill must still spare the border
        // when it is called through this type.
        const ArrayWrapper<unsigned char> plain = p;  // as the pyramids hold it
        // Both sizes are drawn in each iteration, even when the view is the full interior, so the
        // number of draws does not depend on the branch.
        const int vr = corvanta_test::uniform_int(rng, 1, rows);
        const int vc = corvanta_test::uniform_int(rng, 1, cols);
        const ArrayWrapper<unsigned char> view = iter % 2 == 0 ? plain : plain.crop(vr, vc);
        run_fill(view, val, kFillModes[iter % 4]);
        const size_t first = reinterpret_cast<const uint8_t*>(view.array()) - b.begin;
        // Without a border on the top, left and right the interior is an
        // ordinary plane, filled in whole rows at its full width.
        const bool whole_rows = top == 0 && left == 0 && right == 0 && view.cols() == cols;
        std::vector<ByteRange> written;
        for (int r = 0; r < view.rows(); ++r)
            written.push_back({first + r * stride,
                               first + r * stride + (whole_rows ? stride : view.cols())});
        expect_block_after_fill(b.begin, b.size, before, written, val);
    }
}

// ---- refused shapes and allocations ----------------------------------------

TEST_F(PlaneTest, RefusedShapesLeaveAnEmptyPlane) {
    // A stride of -2 is a marker for the constructor without a stride. In the case with 2^30
    // columns, 2 rows of four-byte elements need 2^33 bytes. In the wrap case, 2^34 bytes would be
    // 0 in 32-bit arithmetic and could pass for a tiny block.
    const struct {
        const char* what;
        int rows, cols, stride;
    } cases[] = {
        {"negative rows", -1, 10, 128},
        {"negative columns", 2, -5, 128},
        {"negative stride", 2, 0, -1},
        {"stride below width", 4, 100, 99},
        {"block beyond 2 GiB", 2, 1 << 30, 1 << 30},
        {"32-bit wrap to a tiny block", 65536, 65536, 65536},  // x4 bytes: 2^34
        {"width without a default stride", 1, INT_MAX, -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        const auto before = stats();
        ArrayWrapper<int> a = c.stride == -2 ? ArrayWrapper<int>(c.rows, c.cols)
                                             : ArrayWrapper<int>(c.rows, c.cols, c.stride);
        EXPECT_TRUE(is_empty(a));
        EXPECT_EQ(stats().blocks_allocated, before.blocks_allocated);
        // Counted before the calls below, so it covers the constructor alone: one refusal, one
        // line.
        EXPECT_EQ(log.plane_errors(), 1);
        a.fill(0, true, true);  // harmless on the empty plane
        EXPECT_EQ(a.clone().rows(), 0);
        EXPECT_EQ(a.crop(0, 0).rows(), 0);
    }
}

TEST_F(PlaneTest, RefusedAllocationLeavesAnEmptyPlane) {
    LogCapture log;
    const auto before = stats();
    // The count of 1 must be used up by the very next plane, so it is set directly before each
    // constructor. A refused block does not count as allocated, which the comparison with `before`
    // relies on.
    corvanta_plane_test::fail_next_blocks(1);
    ArrayWrapper<float> a(10, 10);
    EXPECT_TRUE(is_empty(a));
    EXPECT_EQ(a.use_count(), 1);
    EXPECT_EQ(log.plane_errors(), 1);
    corvanta_plane_test::fail_next_blocks(1);
    PaddedArrayWrapper<unsigned char> p(4, 10, 1, 1, 3, 2, true);
    EXPECT_TRUE(is_empty(p));
    EXPECT_EQ(log.plane_errors(), 2);
    EXPECT_EQ(stats().blocks_allocated, before.blocks_allocated);
    ArrayWrapper<float> ok(1, 1);  // the injection is used up
    EXPECT_NE(ok.array(), nullptr);
}

// The platform heap hands a released plane's block to the next plane of its
// size: the storage knobs still count it, poison it and refuse it first.
TEST_F(PlaneTest, AReusedBlockIsCountedPoisonedAndRefusable) {
    // The setting outlives the test unless it is put back, so the old value is kept for the end.
    const int was_on = vek_test_heap_set_cache(1);
    // Starts from an empty cache, so that the one cached block found later can only be the one
    // released by `a`.
    vek_test_heap_release_cached();
    const void* first = nullptr;
    {
        ArrayWrapper<unsigned char> a(540, 960);
        ASSERT_NE(a.array(), nullptr);
        first = stats().last_block;
        // Overwrites the poison, so the bytes counted later can match only if the block is
        // poisoned again when it is handed out a second time.
        a.fill(7, true, true);
    }
    ASSERT_EQ(vek_test_heap_cached_blocks(), 1);
    const auto before = stats();
    corvanta_plane_test::fail_next_blocks(1);
    ArrayWrapper<unsigned char> refused(540, 960);
    EXPECT_TRUE(is_empty(refused));
    EXPECT_EQ(vek_test_heap_cached_blocks(), 1);  // the injection comes first
    ArrayWrapper<unsigned char> b(540, 960);
    ASSERT_NE(b.array(), nullptr);
    // The same address shows that the cached block really was reused. The allocation total still
    // rises by one, while the refused plane in between added nothing.
    EXPECT_EQ(stats().last_block, first);
    EXPECT_EQ(stats().blocks_allocated, before.blocks_allocated + 1);
    const LastBlock block = last_block();
    size_t poisoned = 0;
    for (size_t i = 0; i < block.size; ++i) poisoned += block.begin[i] == kBlockPoison;
    EXPECT_EQ(poisoned, block.size);
    // Assigning an empty wrapper drops the only handle, so the block counts as freed even if the
    // heap keeps it for reuse.
    b = ArrayWrapper<unsigned char>();
    EXPECT_EQ(stats().blocks_freed, before.blocks_freed + 1);
    vek_test_heap_release_cached();
    vek_test_heap_set_cache(was_on);
}

TEST_F(PlaneTest, RefusedCounterLeavesAnEmptyPlane) {
    LogCapture log;
    const auto before = stats();
    // An owning constructor takes two counters: its default handle's, then
    // the block's. Both refused: the block is freed and the plane is empty.
    corvanta_plane_test::fail_next_counters(2);
    ArrayWrapper<short> a(3, 3);
    EXPECT_TRUE(is_empty(a));
    // An empty plane has to report a count of 1 even though both requests for a counter were
    // refused.
    EXPECT_EQ(a.use_count(), 1);
    const auto mid = stats();
    EXPECT_EQ(mid.blocks_allocated - before.blocks_allocated, 1);
    EXPECT_EQ(mid.blocks_freed - before.blocks_freed, 1) << "the orphaned block is freed at once";
    EXPECT_EQ(log.plane_errors(), 2);

    int buffer[6] = {};
    // One refusal is enough to empty a borrowing plane. The buffer belongs to the test, so unlike
    // the orphaned block above it must not be freed, and the freed total stays at its `mid` value.
    corvanta_plane_test::fail_next_counters(1);
    ArrayWrapper<int> borrowed(2, 3, 3, buffer);
    EXPECT_TRUE(is_empty(borrowed));
    EXPECT_EQ(stats().blocks_freed, mid.blocks_freed);
    EXPECT_EQ(log.plane_errors(), 3);
}

TEST_F(PlaneTest, RefusedPaddingLeavesAnEmptyPlane) {
    const struct {
        // The last two cases are about overflow. INT_MAX rows and one top row exceed an int. A
        // left margin of 1 takes 128 columns, so the width becomes INT_MAX - 72, beyond INT_MAX -
        // 127, the largest with a default stride.
        int rows, cols, top, bottom, left, right;
    } cases[] = {{-1, 4, 1, 1, 0, 0}, {4, 4, -1, 0, 0, 0}, {4, 4, 0, 0, -3, 0},
                 {4, 4, 0, 0, 0, -1}, {INT_MAX, 1, 1, 0, 0, 0}, {1, INT_MAX - 200, 0, 0, 1, 0}};
    for (const auto& c : cases) {
        LogCapture log;
        const auto before = stats();
        PaddedArrayWrapper<unsigned char> p(c.rows, c.cols, c.top, c.bottom, c.left, c.right, true);
        EXPECT_TRUE(is_empty(p));
        EXPECT_EQ(stats().blocks_allocated, before.blocks_allocated);
        // Counts error records of any kind and from any source, unlike plane_errors(), so a
        // refusal reported twice at different levels of the code would fail here.
        int lines = 0;
        for (int i = 0; i < vek_test_log_count(); ++i) {
            vek_test_log_record_t rec;
            if (vek_test_log_get(i, &rec) == 0 && rec.level == 3) ++lines;
        }
        EXPECT_EQ(lines, 1);
    }
}

}  // namespace
