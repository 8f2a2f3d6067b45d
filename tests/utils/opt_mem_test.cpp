// Tests of the byte-exact copy and fill routines, their locked forms and
// dispatchers, and the whole-vector copies and fills.
//
// Every routine is compared byte for byte with a scalar reference, in
// guarded buffers: a write past the destination faults or leaves a
// poisoned byte changed, a read past the source end faults. Source ranges
// that cannot touch a guard page (any start offset) have their neighbours
// marked unreadable for AddressSanitizer, so in the sanitizer build a read
// of any byte outside the source is reported too.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "guarded_buffer.h"
#include "kelm.h"
#include "kelm_knobs.h"
#include "kelm_test.h"
#include "opt_mem.h"
#include "opt_mem_lock.h"
#include "opt_mem_tavolin.h"
#include "random_plane.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define OPT_MEM_TEST_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define OPT_MEM_TEST_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define OPT_MEM_TEST_POISON(p, n) ((void)(p), (void)(n))
#define OPT_MEM_TEST_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

using corvanta_test::GuardedBuffer;
using corvanta_test::GuardedPlane;
using corvanta_test::GuardedRange;
using corvanta_test::kPoison;
using corvanta_test::PlaneShape;

constexpr size_t kPage = 4096;

// ---- scalar references ----------------------------------------------------

void ref_copy(uint8_t* d, const uint8_t* s, size_t n) {
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
}

void ref_fill(uint8_t* d, uint8_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) d[i] = v;
}

// The bytes a correct copy or fill leaves in [0, n) of `expect`.
std::vector<uint8_t> expected_copy(const uint8_t* s, size_t n) {
    std::vector<uint8_t> e(n);
    ref_copy(e.data(), s, n);
    return e;
}

bool range_equals(const uint8_t* p, const std::vector<uint8_t>& e) {
    return e.empty() || std::memcmp(p, e.data(), e.size()) == 0;
}

void fill_random(uint8_t* p, size_t n, std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(byte(rng));
}

// ---- guarded sources --------------------------------------------------------

// Marks a byte range unreadable for AddressSanitizer for the lifetime of
// the object (nothing without the sanitizer).
class NoAccess {
public:
    NoAccess() = default;
    void add(const uint8_t* p, size_t n) {
        if (n == 0) return;
        OPT_MEM_TEST_POISON(p, n);
        spans_.push_back({p, n});
    }
    ~NoAccess() {
        for (const auto& s : spans_) OPT_MEM_TEST_UNPOISON(s.p, s.n);
    }
    NoAccess(const NoAccess&) = delete;
    NoAccess& operator=(const NoAccess&) = delete;

private:
    struct Span {
        const uint8_t* p;
        size_t n;
    };
    std::vector<Span> spans_;
};

// The page-aligned start of the page holding p.
const uint8_t* page_start(const uint8_t* p) {
    return reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t{kPage - 1});
}

// n random source bytes `offset` bytes past a 128-byte boundary. The range
// ends as close to the guard page as the offset allows; the bytes between
// its page start and its first byte, and its tail, are made unreadable for
// the sanitizer.
class Source {
public:
    Source(size_t n, size_t offset, std::mt19937& rng) : range_(n, offset) {
        fill_random(range_.begin(), n, rng);
        no_access_.add(page_start(range_.begin()),
                       static_cast<size_t>(range_.begin() - page_start(range_.begin())));
        no_access_.add(range_.end(), range_.tail());
    }
    const uint8_t* data() { return range_.begin(); }
    size_t size() const { return range_.size(); }

private:
    GuardedRange range_;
    NoAccess no_access_;
};

// The source offset whose range ends exactly on the guard page.
size_t offset_touching_guard(size_t n) { return (128 - n % 128) % 128; }

// ---- opt_memcpy --------------------------------------------------------------

struct CopyCase {
    size_t dst_offset;
    size_t src_offset;
    size_t num;
};

std::string describe(const CopyCase& c) {
    return "dst_offset " + std::to_string(c.dst_offset) + " src_offset " +
           std::to_string(c.src_offset) + " num " + std::to_string(c.num);
}

// Runs one copy and checks the destination bytes and everything around them.
void check_copy(const CopyCase& c, std::mt19937& rng) {
    SCOPED_TRACE(describe(c));
    Source src(c.num, c.src_offset, rng);
    GuardedRange dst(c.num, c.dst_offset);
    const std::vector<uint8_t> expect = expected_copy(src.data(), c.num);
    void* ret = opt_memcpy(dst.begin(), src.data(), c.num);
    EXPECT_EQ(ret, dst.begin());
    ASSERT_TRUE(range_equals(dst.begin(), expect));
    ASSERT_TRUE(dst.outside_intact());
    ASSERT_TRUE(range_equals(src.data(), expect)) << "source changed";
}

// Offsets within a vector: every small one, then a spread to the last.
const std::vector<size_t>& sweep_offsets() {
    static const std::vector<size_t> offsets = {0,  1,  2,  3,  4,  5,  6,  7,  8,   9,   10,  11,
                                                12, 13, 27, 40, 63, 64, 65, 79, 100, 113, 126, 127};
    return offsets;
}

TEST(OptMemcpy, SweepOfOffsetsAndLengths) {
    std::mt19937 rng(1201);
    for (size_t num = 0; num <= 600; ++num) {
        for (size_t i = 0; i < sweep_offsets().size(); ++i) {
            const size_t dst_offset = sweep_offsets()[i];
            // Once with the source end on the guard page, once at an
            // offset that walks through every value as num grows.
            check_copy({dst_offset, offset_touching_guard(num), num}, rng);
            check_copy({dst_offset, (num * 13 + i * 37) % 128, num}, rng);
            if (HasFatalFailure()) return;
        }
    }
}

TEST(OptMemcpy, LargeCopies) {
    std::mt19937 rng(1202);
    const size_t sizes[] = {4095, 4096, 4097, 8191, 8192, 8320, 12288, 12289, 4096 * 3 + 1,
                            65536 + 77};
    const size_t offsets[] = {0, 1, 64, 100, 127};
    for (size_t num : sizes)
        for (size_t d : offsets)
            for (size_t s : offsets) {
                check_copy({d, s, num}, rng);
                check_copy({d, offset_touching_guard(num), num}, rng);
                if (HasFatalFailure()) return;
            }
}

// A source whose first byte follows the lower guard page: a read below the
// source faults.
TEST(OptMemcpy, SourceStartingOnTheLowerGuardPage) {
    std::mt19937 rng(1203);
    const size_t sizes[] = {1, 2, 7, 64, 127, 128, 129, 300, 4096, 5000};
    for (size_t num : sizes) {
        GuardedBuffer src_buf((num + kPage - 1) / kPage * kPage);
        fill_random(src_buf.data(), num, rng);
        for (size_t d : sweep_offsets()) {
            SCOPED_TRACE("num " + std::to_string(num) + " dst_offset " + std::to_string(d));
            GuardedRange dst(num, d);
            opt_memcpy(dst.begin(), src_buf.data(), num);
            ASSERT_EQ(std::memcmp(dst.begin(), src_buf.data(), num), 0);
            ASSERT_TRUE(dst.outside_intact());
        }
    }
}

TEST(OptMemcpy, ZeroBytesWritesNothingAndReturnsDst) {
    GuardedRange dst(64, 3);
    GuardedRange src(64, 5);
    EXPECT_EQ(opt_memcpy(dst.begin(), src.begin(), 0), dst.begin());
    EXPECT_TRUE(dst.poisoned(0, 64));
    EXPECT_TRUE(dst.outside_intact());
    EXPECT_EQ(opt_memcpy(nullptr, nullptr, 0), nullptr);
}

// The head cases: 10 bytes inside one vector, and 200 bytes that span a
// head, a whole vector and a tail; the copy sits inside a larger poisoned
// area so the neighbours on both sides are checked.
TEST(OptMemcpy, HeadAndTailAtOffset100) {
    std::mt19937 rng(1204);
    for (size_t num : {size_t{10}, size_t{200}}) {
        SCOPED_TRACE(num);
        GuardedRange area(512, 0);
        uint8_t* dst = area.begin() + 128 + 100;
        Source src(num, 17, rng);
        opt_memcpy(dst, src.data(), num);
        EXPECT_TRUE(area.poisoned(0, 228));
        EXPECT_EQ(std::memcmp(dst, src.data(), num), 0);
        EXPECT_TRUE(area.poisoned(228 + num, 512));
    }
}

// ---- opt_memcpy_rect -----------------------------------------------------------

enum class RowKind { kAligned, kSameOffset, kGeneric };

const char* kind_name(RowKind k) {
    switch (k) {
        case RowKind::kAligned: return "aligned";
        case RowKind::kSameOffset: return "same offset";
        case RowKind::kGeneric: return "generic";
    }
    return "?";
}

// Random source and destination shapes of the same size for a row kind.
void random_rect_shapes(std::mt19937& rng, RowKind kind, int max_rows, int max_cols,
                        PlaneShape* src, PlaneShape* dst) {
    corvanta_test::ShapeLimits lim;
    lim.max_rows = max_rows;
    lim.max_cols = max_cols;
    lim.aligned = kind == RowKind::kAligned;
    *src = corvanta_test::random_shape(rng, 1, lim);
    *dst = corvanta_test::random_shape(rng, 1, lim);
    dst->rows = src->rows;
    dst->cols = src->cols;
    dst->stride = std::max(dst->stride, dst->cols);
    if (kind == RowKind::kSameOffset) {
        // Same offset within a vector and strides equal modulo 128, but
        // not all aligned.
        dst->offset = src->offset;
        dst->stride = src->stride + 128 * corvanta_test::uniform_int(rng, 0, 2);
        if (src->offset == 0 && src->stride % 128 == 0) {
            src->offset = dst->offset = 1 + static_cast<size_t>(corvanta_test::uniform_int(rng, 0, 126));
        }
    } else if (kind == RowKind::kGeneric) {
        if (dst->offset == src->offset && dst->stride % 128 == src->stride % 128)
            dst->offset = (dst->offset + 1) % 128;
    }
}

// Makes every byte of a source plane outside its elements unreadable for
// the sanitizer: the row padding, the tail and the bytes before row 0 in
// its page.
void forbid_outside(GuardedPlane<uint8_t>& p, NoAccess& na) {
    const uint8_t* begin = p.range().begin();
    na.add(page_start(begin), static_cast<size_t>(begin - page_start(begin)));
    for (int r = 0; r + 1 < p.rows(); ++r)
        na.add(p.row(r) + p.cols(), p.stride_bytes() - static_cast<size_t>(p.cols()));
    na.add(p.range().end(), p.range().tail());
}

void check_rect(const PlaneShape& ss, const PlaneShape& ds, std::mt19937& rng) {
    SCOPED_TRACE("rows " + std::to_string(ss.rows) + " cols " + std::to_string(ss.cols) +
                 " src stride " + std::to_string(ss.stride) + " offset " + std::to_string(ss.offset) +
                 " dst stride " + std::to_string(ds.stride) + " offset " + std::to_string(ds.offset));
    GuardedPlane<uint8_t> src(ss);
    GuardedPlane<uint8_t> dst(ds);
    GuardedPlane<uint8_t> ref(ds);
    src.fill_random(rng);
    for (int r = 0; r < ss.rows; ++r) ref_copy(ref.row(r), src.row(r), static_cast<size_t>(ss.cols));
    NoAccess na;
    forbid_outside(src, na);
    void* ret = opt_memcpy_rect(dst.data(), static_cast<size_t>(ss.cols), static_cast<size_t>(ss.rows),
                                dst.stride_bytes(), src.data(), src.stride_bytes());
    EXPECT_EQ(ret, dst.data());
    ASSERT_TRUE(dst.same_elements(ref));
    ASSERT_TRUE(dst.outside_intact());
}

TEST(OptMemcpyRect, RandomShapesOfEachRowKind) {
    std::mt19937 rng(1205);
    for (RowKind kind : {RowKind::kAligned, RowKind::kSameOffset, RowKind::kGeneric}) {
        SCOPED_TRACE(kind_name(kind));
        for (int i = 0; i < 300; ++i) {
            PlaneShape ss, ds;
            // Mostly rows of up to a few vectors, some narrower than one.
            random_rect_shapes(rng, kind, 40, i % 4 == 0 ? 127 : 700, &ss, &ds);
            check_rect(ss, ds, rng);
            if (HasFatalFailure()) return;
        }
    }
}

// Shapes that exercise the prefetch grouping: wide single-row groups, many
// groups of 40 rows, two groups, and heights below four.
TEST(OptMemcpyRect, PrefetchGroupShapes) {
    std::mt19937 rng(1206);
    struct Shape {
        int rows, cols, src_extra, dst_extra;
        size_t src_offset, dst_offset;
    };
    const Shape shapes[] = {
        {7, 5000, 120, 0, 0, 0},     {5, 5000, 3, 9, 33, 90},   {1000, 100, 28, 28, 0, 0},
        {1000, 100, 5, 7, 3, 77},    {1000, 100, 28, 156, 5, 5}, {8, 1024, 0, 0, 0, 0},
        {9, 4096, 128, 0, 0, 0},     {3, 300, 1, 2, 1, 2},       {1, 1, 0, 0, 127, 0},
        {2, 128, 0, 0, 0, 0},        {4, 129, 127, 1, 64, 65},   {1080, 1920, 128, 128, 0, 0},
    };
    for (const Shape& s : shapes) {
        PlaneShape ss{s.rows, s.cols, s.cols + s.src_extra, s.src_offset};
        PlaneShape ds{s.rows, s.cols, s.cols + s.dst_extra, s.dst_offset};
        check_rect(ss, ds, rng);
        if (HasFatalFailure()) return;
    }
}

TEST(OptMemcpyRect, EmptyWidthOrHeightWritesNothing) {
    GuardedRange dst(1024, 0);
    GuardedRange src(1024, 0);
    EXPECT_EQ(opt_memcpy_rect(dst.begin(), 0, 4, 256, src.begin(), 256), dst.begin());
    EXPECT_EQ(opt_memcpy_rect(dst.begin(), 200, 0, 256, src.begin(), 256), dst.begin());
    EXPECT_TRUE(dst.poisoned(0, 1024));
}

// ---- opt_memset / opt_memset_rect --------------------------------------------

TEST(OptMemset, SweepOfOffsetsLengthsAndValues) {
    const int values[] = {0, 0x5A, 0xFF, 0x1FF, -1, 0x12345680, kPoison};
    size_t vi = 0;
    for (size_t num = 0; num <= 600; ++num) {
        for (size_t off : sweep_offsets()) {
            const int value = values[vi++ % (sizeof values / sizeof values[0])];
            SCOPED_TRACE("num " + std::to_string(num) + " offset " + std::to_string(off) +
                         " value " + std::to_string(value));
            GuardedRange dst(num, off);
            std::vector<uint8_t> expect(num);
            ref_fill(expect.data(), static_cast<uint8_t>(value & 0xFF), num);
            EXPECT_EQ(opt_memset(dst.begin(), value, num), dst.begin());
            ASSERT_TRUE(range_equals(dst.begin(), expect));
            ASSERT_TRUE(dst.outside_intact());
        }
    }
}

TEST(OptMemset, LargeFillsAndLowByteOfValue) {
    const size_t sizes[] = {4096, 12289, 65536 + 77};
    for (size_t num : sizes)
        for (size_t off : {size_t{0}, size_t{1}, size_t{127}}) {
            SCOPED_TRACE("num " + std::to_string(num) + " offset " + std::to_string(off));
            GuardedRange dst(num, off);
            opt_memset(dst.begin(), 0x1FF, num);  // low byte 0xFF
            std::vector<uint8_t> expect(num, 0xFF);
            ASSERT_TRUE(range_equals(dst.begin(), expect));
            ASSERT_TRUE(dst.outside_intact());
        }
}

TEST(OptMemsetRect, RandomShapesAlignedAndNot) {
    std::mt19937 rng(1207);
    for (bool aligned : {true, false}) {
        for (int i = 0; i < 300; ++i) {
            corvanta_test::ShapeLimits lim;
            lim.max_rows = 40;
            lim.max_cols = i % 4 == 0 ? 127 : 700;
            lim.aligned = aligned;
            const PlaneShape s = corvanta_test::random_shape(rng, 1, lim);
            const int value = corvanta_test::uniform_int(rng, -300, 300);
            SCOPED_TRACE("rows " + std::to_string(s.rows) + " cols " + std::to_string(s.cols) +
                         " stride " + std::to_string(s.stride) + " offset " +
                         std::to_string(s.offset) + " value " + std::to_string(value));
            GuardedPlane<uint8_t> p(s);
            GuardedPlane<uint8_t> ref(s);
            for (int r = 0; r < s.rows; ++r)
                ref_fill(ref.row(r), static_cast<uint8_t>(value & 0xFF), static_cast<size_t>(s.cols));
            EXPECT_EQ(opt_memset_rect(p.data(), static_cast<size_t>(s.cols), static_cast<size_t>(s.rows),
                                      p.stride_bytes(), value),
                      p.data());
            ASSERT_TRUE(p.same_elements(ref));
            ASSERT_TRUE(p.outside_intact());
        }
    }
}

TEST(OptMemsetRect, EmptyWidthOrHeightWritesNothing) {
    GuardedRange dst(1024, 0);
    EXPECT_EQ(opt_memset_rect(dst.begin(), 0, 3, 256, 7), dst.begin());
    EXPECT_EQ(opt_memset_rect(dst.begin(), 100, 0, 256, 7), dst.begin());
    EXPECT_TRUE(dst.poisoned(0, 1024));
}

// ---- whole-vector routines --------------------------------------------------------

// n / 128 whole vectors are copied or filled, the remainder and everything
// after it is left alone.
TEST(Vmem, WholeVectorsOnly) {
    std::mt19937 rng(1208);
    const size_t sizes[] = {0, 1, 127, 128, 129, 200, 255, 256, 1000, 4096, 4200};
    for (size_t n : sizes) {
        for (size_t off : {size_t{0}, size_t{1}, size_t{77}}) {
            SCOPED_TRACE("n " + std::to_string(n) + " offset " + std::to_string(off));
            const size_t whole = n / 128 * 128;
            Source src(n + 128, off == 0 ? 0 : off + 5, rng);  // readable past n
            GuardedRange dst(n + 128, off);
            const std::vector<uint8_t> expect = expected_copy(src.data(), whole);
            if (off == 0) {
                GuardedRange aligned_src(n + 128, 0);
                std::memcpy(aligned_src.begin(), src.data(), n + 128);
                Vmemcpy(dst.begin(), aligned_src.begin(), n);
            } else {
                Vmemcpy_unalign(dst.begin(), src.data(), n);
            }
            ASSERT_TRUE(range_equals(dst.begin(), expect));
            ASSERT_TRUE(dst.poisoned(whole, n + 128));
            ASSERT_TRUE(dst.outside_intact());

            GuardedRange fill(n + 128, off);
            if (off == 0)
                Vmemset(fill.begin(), 0x1C3, n);
            else
                Vmemset_unalign(fill.begin(), 0x1C3, n);
            const std::vector<uint8_t> expect_fill(whole, 0xC3);
            ASSERT_TRUE(range_equals(fill.begin(), expect_fill));
            ASSERT_TRUE(fill.poisoned(whole, n + 128));
            ASSERT_TRUE(fill.outside_intact());
        }
    }
}

TEST(Vmem, EdgeCasesOfTheCounts) {
    std::mt19937 rng(1209);
    GuardedRange src(256, 0);
    fill_random(src.begin(), 256, rng);
    GuardedRange dst(256, 0);
    Vmemcpy(dst.begin(), src.begin(), 200);  // exactly one vector
    EXPECT_EQ(std::memcmp(dst.begin(), src.begin(), 128), 0);
    EXPECT_TRUE(dst.poisoned(128, 256));
    GuardedRange fill(256, 0);
    Vmemset(fill.begin(), 0, 127);  // nothing
    EXPECT_TRUE(fill.poisoned(0, 256));
}

// The aligned forms given addresses off a vector boundary still move n / 128
// whole vectors at those addresses and nothing else.
TEST(Vmem, AlignedFormsAtOtherAddresses) {
    std::mt19937 rng(1212);
    GuardedRange src(300, 3);
    fill_random(src.begin(), 300, rng);
    GuardedRange dst(300, 1);
    Vmemcpy(dst.begin(), src.begin(), 300);
    EXPECT_EQ(std::memcmp(dst.begin(), src.begin(), 256), 0);
    EXPECT_TRUE(dst.poisoned(256, 300));
    EXPECT_TRUE(dst.outside_intact());
    GuardedRange fill(300, 77);
    Vmemset(fill.begin(), 0x42, 300);
    const std::vector<uint8_t> expect(256, 0x42);
    EXPECT_TRUE(range_equals(fill.begin(), expect));
    EXPECT_TRUE(fill.poisoned(256, 300));
    EXPECT_TRUE(fill.outside_intact());
}

// ---- locked forms and dispatchers ---------------------------------------------------

enum class Form { kCopy, kCopyRect, kSet, kRectDispatch, kSetDispatch };

const char* form_name(Form f) {
    switch (f) {
        case Form::kCopy: return "opt_memcpy_lock";
        case Form::kCopyRect: return "opt_memcpy_rect_lock";
        case Form::kSet: return "opt_memset_lock";
        case Form::kRectDispatch: return "opt_memcpy_rect_tavolin";
        case Form::kSetDispatch: return "opt_memset_tavolin";
    }
    return "?";
}

// Runs one locked form (the dispatchers with lock 1) on 3 rows of 200
// bytes, stride 256.
int run_locked(Form f, uint8_t* dst, const uint8_t* src, int block) {
    switch (f) {
        case Form::kCopy: return opt_memcpy_lock(dst, src, 3 * 256, block);
        case Form::kCopyRect: return opt_memcpy_rect_lock(dst, 200, 3, 256, src, 256, block);
        case Form::kSet: return opt_memset_lock(dst, 0x3C, 3 * 256, block);
        case Form::kRectDispatch:
            return opt_memcpy_rect_tavolin(dst, 200, 3, 256, src, 256, 1, block);
        case Form::kSetDispatch: return opt_memset_tavolin(dst, 0x3C, 3 * 256, 1, block);
    }
    return -1;
}

// True when dst holds what form f writes.
bool written(Form f, const uint8_t* dst, const uint8_t* src) {
    for (size_t i = 0; i < 3 * 256; ++i) {
        const bool in_rect = i % 256 < 200;
        uint8_t want = kPoison;
        switch (f) {
            case Form::kCopy: want = src[i]; break;
            case Form::kCopyRect:
            case Form::kRectDispatch: want = in_rect ? src[i] : kPoison; break;
            case Form::kSet:
            case Form::kSetDispatch: want = 0x3C; break;
        }
        if (dst[i] != want) return false;
    }
    return true;
}

class LockedForm : public ::testing::TestWithParam<std::tuple<Form, int>> {};

TEST_P(LockedForm, TakesAndGivesBackTheUnit) {
    const Form f = std::get<0>(GetParam());
    const int block = std::get<1>(GetParam());
    SCOPED_TRACE(form_name(f));
    std::mt19937 rng(1210);
    corvanta_test::KelmCounters counters;
    GuardedRange src(3 * 256, 0), dst(3 * 256, 0);
    fill_random(src.begin(), 3 * 256, rng);
    EXPECT_EQ(run_locked(f, dst.begin(), src.begin(), block), 0);
    EXPECT_TRUE(written(f, dst.begin(), src.begin()));
    EXPECT_TRUE(dst.outside_intact());
    EXPECT_EQ(kelm_test_ypx_held_by_me(), 0);
    EXPECT_EQ(kelm_test_ypx_grants(), 1);
    EXPECT_EQ(kelm_test_ypx_bad_unlocks(), 0);
}

TEST_P(LockedForm, RefusedUnitWritesNothingAndReturnsTheLockResult) {
    const Form f = std::get<0>(GetParam());
    const int block = std::get<1>(GetParam());
    SCOPED_TRACE(form_name(f));
    corvanta_test::KelmCounters counters;
    GuardedRange src(3 * 256, 0), dst(3 * 256, 0);
    {
        corvanta_test::ScopedYpxRefusal refuse(1);
        EXPECT_NE(run_locked(f, dst.begin(), src.begin(), block), 0);
    }
    EXPECT_TRUE(dst.poisoned(0, 3 * 256));
    EXPECT_EQ(kelm_test_ypx_held_by_me(), 0);
    EXPECT_EQ(kelm_test_ypx_bad_unlocks(), 0);
}

// A caller that already holds the unit is refused by the lock: the locked
// form does nothing, and the caller keeps its unit.
TEST_P(LockedForm, CallerHoldingTheUnitIsRefused) {
    const Form f = std::get<0>(GetParam());
    const int block = std::get<1>(GetParam());
    SCOPED_TRACE(form_name(f));
    corvanta_test::KelmCounters counters;
    GuardedRange src(3 * 256, 0), dst(3 * 256, 0);
    ASSERT_EQ(kelm_ypx_lock(KELM_YPX_MODE_128B), 0);
    EXPECT_NE(run_locked(f, dst.begin(), src.begin(), block), 0);
    EXPECT_EQ(kelm_test_ypx_held_by_me(), 1);
    EXPECT_EQ(kelm_ypx_unlock(), 0);
    EXPECT_TRUE(dst.poisoned(0, 3 * 256));
    EXPECT_EQ(kelm_test_ypx_bad_unlocks(), 0);
}

INSTANTIATE_TEST_SUITE_P(AllForms, LockedForm,
                         ::testing::Combine(::testing::Values(Form::kCopy, Form::kCopyRect, Form::kSet,
                                                              Form::kRectDispatch, Form::kSetDispatch),
                                            ::testing::Values(0, 1)),
                         [](const ::testing::TestParamInfo<std::tuple<Form, int>>& i) {
                             return std::string(form_name(std::get<0>(i.param))) +
                                    (std::get<1>(i.param) != 0 ? "_blocking" : "_single_try");
                         });

// With lock 0 the dispatchers run the plain routine under the caller's
// hold and take no unit themselves, even when a lock would be refused.
TEST(Dispatchers, WithoutLockRunThePlainRoutine) {
    std::mt19937 rng(1211);
    corvanta_test::KelmCounters counters;
    GuardedRange src(3 * 256, 0), dst(3 * 256, 0), fill(3 * 256, 0);
    fill_random(src.begin(), 3 * 256, rng);
    ASSERT_EQ(kelm_ypx_lock(KELM_YPX_MODE_128B), 0);
    {
        corvanta_test::ScopedYpxRefusal refuse(2);
        EXPECT_EQ(opt_memcpy_rect_tavolin(dst.begin(), 200, 3, 256, src.begin(), 256, 0, 1), 0);
        EXPECT_EQ(opt_memset_tavolin(fill.begin(), 0x3C, 3 * 256, 0, 0), 0);
    }
    EXPECT_EQ(kelm_ypx_unlock(), 0);
    EXPECT_TRUE(written(Form::kRectDispatch, dst.begin(), src.begin()));
    EXPECT_TRUE(written(Form::kSetDispatch, fill.begin(), src.begin()));
    EXPECT_EQ(kelm_test_ypx_grants(), 1);  // the test's own lock
}

}  // namespace
