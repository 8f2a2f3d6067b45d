// Table-driven tests of the vector memory primitives against scalar
// references: whole-vector loads and stores, byte-range, partial and
// masked stores, exact-byte loads, byte alignment and splat. Stores run in
// guarded buffers whose bytes start poisoned, loads next to PROT_NONE pages
// so that a read of a byte outside the range faults.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "guarded_buffer.h"
#include "ypx_mem.h"
#include "ypx_types.h"

namespace {

using corvanta_test::GuardedBuffer;
using corvanta_test::GuardedRange;
using corvanta_test::kPoison;

constexpr size_t kVec = YPX_VECTOR_BYTES;
constexpr size_t kPage = 4096;

ypx_vu8 random_vector(std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255);
    uint8_t b[kVec];
    for (auto& x : b) x = static_cast<uint8_t>(byte(rng));
    ypx_vu8 v;
    std::memcpy(&v, b, kVec);
    return v;
}

std::vector<uint8_t> bytes_of(const ypx_vu8& v) {
    std::vector<uint8_t> b(kVec);
    std::memcpy(b.data(), &v, kVec);
    return b;
}

// ---- whole-vector loads and stores -------------------------------------------

// Each lane type: the unaligned load of a vector at an odd address sees the
// memory image, the unaligned store writes exactly 128 bytes; the aligned
// forms agree at an aligned address.
template <typename V>
void check_lane_type(V (*load)(const void*), V (*loadu)(const void*), void (*store)(void*, V),
                     void (*storeu)(void*, V)) {
    std::mt19937 rng(201);
    GuardedRange src(kVec + 3, 0), dst(kVec + 3, 0);
    std::uniform_int_distribution<int> byte(0, 255);
    for (size_t i = 0; i < kVec + 3; ++i) src.begin()[i] = static_cast<uint8_t>(byte(rng));

    const V u = loadu(src.begin() + 3);
    ASSERT_EQ(std::memcmp(&u, src.begin() + 3, kVec), 0);
    storeu(dst.begin() + 1, u);
    EXPECT_TRUE(dst.poisoned(0, 1));
    EXPECT_EQ(std::memcmp(dst.begin() + 1, src.begin() + 3, kVec), 0);
    EXPECT_TRUE(dst.poisoned(kVec + 1, kVec + 3));

    dst.poison();
    const V a = load(src.begin());
    ASSERT_EQ(std::memcmp(&a, src.begin(), kVec), 0);
    store(dst.begin(), a);
    EXPECT_EQ(std::memcmp(dst.begin(), src.begin(), kVec), 0);
    EXPECT_TRUE(dst.poisoned(kVec, kVec + 3));
}

TEST(YpxMem, LoadsAndStoresOfEveryLaneType) {
    check_lane_type<ypx_vu8>(ypx_load_vu8, ypx_loadu_vu8, ypx_store_vu8, ypx_storeu_vu8);
    check_lane_type<ypx_vi16>(ypx_load_vi16, ypx_loadu_vi16, ypx_store_vi16, ypx_storeu_vi16);
    check_lane_type<ypx_vu16>(ypx_load_vu16, ypx_loadu_vu16, ypx_store_vu16, ypx_storeu_vu16);
    check_lane_type<ypx_vi32>(ypx_load_vi32, ypx_loadu_vi32, ypx_store_vi32, ypx_storeu_vi32);
    check_lane_type<ypx_vu32>(ypx_load_vu32, ypx_loadu_vu32, ypx_store_vu32, ypx_storeu_vu32);
    check_lane_type<ypx_vf32>(ypx_load_vf32, ypx_loadu_vf32, ypx_store_vf32, ypx_storeu_vf32);
}

// Lane i of a 16-bit or 32-bit load is the little-endian element i.
TEST(YpxMem, LanesAreLittleEndianElements) {
    uint8_t mem[kVec];
    for (size_t i = 0; i < kVec; ++i) mem[i] = static_cast<uint8_t>(i * 7 + 1);
    const ypx_vu16 h = ypx_loadu_vu16(mem);
    const ypx_vi32 w = ypx_loadu_vi32(mem);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(h[i], static_cast<uint16_t>(mem[2 * i] | mem[2 * i + 1] << 8)) << i;
    for (int i = 0; i < 32; ++i) {
        const uint32_t e = static_cast<uint32_t>(mem[4 * i]) | static_cast<uint32_t>(mem[4 * i + 1]) << 8 |
                           static_cast<uint32_t>(mem[4 * i + 2]) << 16 |
                           static_cast<uint32_t>(mem[4 * i + 3]) << 24;
        EXPECT_EQ(static_cast<uint32_t>(w[i]), e) << i;
    }
}

TEST(YpxMem, SplatReplicatesTheByte) {
    for (int b : {0, 1, 0x7F, 0x80, 0xA5, 0xFF}) {
        const std::vector<uint8_t> got = bytes_of(ypx_splat_vu8(static_cast<uint8_t>(b)));
        for (size_t i = 0; i < kVec; ++i) ASSERT_EQ(got[i], b) << "lane " << i;
    }
}

// ---- byte-range and partial stores ------------------------------------------

struct RangeCase {
    size_t from, to;
};

// (from, to) pairs: empty ranges, single bytes at both ends and around the
// 64-byte boundary, whole vector, and a `to` beyond the vector (clamped).
const RangeCase kRanges[] = {
    {0, 0},    {5, 5},    {10, 3},   {128, 128}, {0, 1},    {127, 128}, {63, 64},  {64, 65},
    {63, 65},  {0, 64},   {64, 128}, {0, 128},   {1, 127},  {100, 110}, {3, 77},   {70, 128},
    {0, 200},  {50, 300}, {17, 18},  {0, 63},    {65, 127}, {31, 97},   {128, 500},
};

// Scalar reference of a byte-range store into an image of 128 bytes.
void ref_store_bytes(uint8_t* img, const uint8_t* v, size_t from, size_t to) {
    for (size_t i = from; i < to && i < kVec; ++i) img[i] = v[i];
}

TEST(YpxMem, StoreBytesWritesOnlyItsRange) {
    std::mt19937 rng(202);
    for (const RangeCase& c : kRanges) {
        for (size_t offset : {size_t{0}, size_t{1}, size_t{64}, size_t{99}}) {
            SCOPED_TRACE("from " + std::to_string(c.from) + " to " + std::to_string(c.to) +
                         " offset " + std::to_string(offset));
            const ypx_vu8 v = random_vector(rng);
            const std::vector<uint8_t> vb = bytes_of(v);
            GuardedRange dst(kVec, offset);  // ends on the guard page for offset 0
            std::vector<uint8_t> expect(kVec, kPoison);
            ref_store_bytes(expect.data(), vb.data(), c.from, c.to);
            ypx_store_bytes(dst.begin(), v, c.from, c.to);
            EXPECT_EQ(std::memcmp(dst.begin(), expect.data(), kVec), 0);
            EXPECT_TRUE(dst.outside_intact());
        }
    }
}

// A range store whose vector base lies partly in a PROT_NONE page: only
// the bytes of the range may be touched.
TEST(YpxMem, StoreBytesNextToGuardPages) {
    std::mt19937 rng(203);
    for (const RangeCase& c : kRanges) {
        const size_t to = c.to > kVec ? kVec : c.to;
        if (c.from >= to) continue;
        SCOPED_TRACE("from " + std::to_string(c.from) + " to " + std::to_string(c.to));
        const ypx_vu8 v = random_vector(rng);
        const std::vector<uint8_t> vb = bytes_of(v);
        // The range ends on the upper guard page: base = end - to.
        GuardedBuffer upper(to - c.from);
        ypx_store_bytes(upper.data() - c.from, v, c.from, c.to);
        EXPECT_EQ(std::memcmp(upper.data(), vb.data() + c.from, to - c.from), 0);
        // The range starts right after the lower guard page.
        GuardedBuffer lower(kPage);
        uint8_t* base = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(lower.data()) - c.from);
        ypx_store_bytes(base, v, c.from, c.to);
        EXPECT_EQ(std::memcmp(lower.data(), vb.data() + c.from, to - c.from), 0);
        EXPECT_TRUE(lower.poisoned(to - c.from, kPage));
    }
}

TEST(YpxMem, StorePartialWritesTheFirstNModulo128Bytes) {
    std::mt19937 rng(204);
    struct Case {
        size_t n, written;
    };
    const Case cases[] = {{1, 1},     {5, 5},     {63, 63},   {64, 64},   {127, 127}, {0, 128},
                          {128, 128}, {129, 1},   {200, 72},  {255, 127}, {256, 128}, {12289, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE("n " + std::to_string(c.n));
        const ypx_vu8 v = random_vector(rng);
        GuardedRange dst(kVec, 0);
        ypx_store_partial(dst.begin(), v, c.n);
        EXPECT_EQ(std::memcmp(dst.begin(), &v, c.written), 0);
        EXPECT_TRUE(dst.poisoned(c.written, kVec));
        // Written bytes only, also when the vector would cross the guard page.
        GuardedBuffer tight(c.written);
        ypx_store_partial(tight.data(), v, c.n);
        EXPECT_EQ(std::memcmp(tight.data(), &v, c.written), 0);
    }
}

// ---- masked stores --------------------------------------------------------------

struct MaskCase {
    const char* name;
    uint8_t (*mask_byte)(size_t lane, std::mt19937& rng);
};

const MaskCase kMasks[] = {
    {"none", [](size_t, std::mt19937&) -> uint8_t { return 0; }},
    {"all 0xFF", [](size_t, std::mt19937&) -> uint8_t { return 0xFF; }},
    {"all 0x01", [](size_t, std::mt19937&) -> uint8_t { return 0x01; }},
    {"all 0x80", [](size_t, std::mt19937&) -> uint8_t { return 0x80; }},
    {"even lanes", [](size_t i, std::mt19937&) -> uint8_t { return i % 2 == 0 ? 0xFF : 0; }},
    {"lane 0", [](size_t i, std::mt19937&) -> uint8_t { return i == 0 ? 1 : 0; }},
    {"lane 63", [](size_t i, std::mt19937&) -> uint8_t { return i == 63 ? 0x10 : 0; }},
    {"lane 64", [](size_t i, std::mt19937&) -> uint8_t { return i == 64 ? 0x02 : 0; }},
    {"lane 127", [](size_t i, std::mt19937&) -> uint8_t { return i == 127 ? 0x40 : 0; }},
    {"all but lane 5", [](size_t i, std::mt19937&) -> uint8_t { return i == 5 ? 0 : 0x20; }},
    {"lanes 10..99", [](size_t i, std::mt19937&) -> uint8_t { return i >= 10 && i < 100 ? 4 : 0; }},
    {"random bytes", [](size_t, std::mt19937& rng) -> uint8_t {
         return static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 3)(rng) == 0
                                         ? 0
                                         : std::uniform_int_distribution<int>(1, 255)(rng));
     }},
};

TEST(YpxMem, StoreMaskedWritesOnlyMaskedLanes) {
    std::mt19937 rng(205);
    for (const MaskCase& mc : kMasks) {
        for (size_t offset : {size_t{0}, size_t{3}, size_t{64}, size_t{127}}) {
            SCOPED_TRACE(std::string(mc.name) + " offset " + std::to_string(offset));
            uint8_t mb[kVec];
            for (size_t i = 0; i < kVec; ++i) mb[i] = mc.mask_byte(i, rng);
            ypx_vu8 mask;
            std::memcpy(&mask, mb, kVec);
            const ypx_vu8 v = random_vector(rng);
            const std::vector<uint8_t> vb = bytes_of(v);
            std::vector<uint8_t> expect(kVec, kPoison);
            for (size_t i = 0; i < kVec; ++i)
                if (mb[i] != 0) expect[i] = vb[i];
            GuardedRange dst(kVec, offset);
            ypx_store_masked(dst.begin(), v, mask);
            EXPECT_EQ(std::memcmp(dst.begin(), expect.data(), kVec), 0);
            EXPECT_TRUE(dst.outside_intact());
        }
    }
}

// ---- exact-byte loads ------------------------------------------------------------

// Lanes [from, to) come from memory, the others are 0; the bytes outside
// the range lie in guard pages (one side at a time), so reading them faults.
TEST(YpxMem, LoadBytesReadsOnlyItsRange) {
    std::mt19937 rng(206);
    for (const RangeCase& c : kRanges) {
        const size_t to = c.to > kVec ? kVec : c.to;
        SCOPED_TRACE("from " + std::to_string(c.from) + " to " + std::to_string(c.to));
        const size_t len = c.from < to ? to - c.from : 0;
        std::vector<uint8_t> mem(len);
        for (auto& x : mem) x = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 255)(rng));
        std::vector<uint8_t> expect(kVec, 0);
        for (size_t i = 0; i < len; ++i) expect[c.from + i] = mem[i];

        GuardedBuffer upper(len);  // range ends on the upper guard page
        if (len) std::memcpy(upper.data(), mem.data(), len);
        const uint8_t* base_up =
            reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(upper.data()) - c.from);
        EXPECT_EQ(bytes_of(ypx_load_bytes(base_up, c.from, c.to)), expect);

        GuardedBuffer lower(kPage);  // range starts after the lower guard page
        if (len) std::memcpy(lower.data(), mem.data(), len);
        const uint8_t* base_low =
            reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(lower.data()) - c.from);
        EXPECT_EQ(bytes_of(ypx_load_bytes(base_low, c.from, c.to)), expect);
    }
}

// ---- byte alignment ----------------------------------------------------------------

TEST(YpxMem, ValignTakesBytesOfTheConcatenation) {
    std::mt19937 rng(207);
    const ypx_vu8 lo = random_vector(rng);
    const ypx_vu8 hi = random_vector(rng);
    uint8_t both[2 * kVec];
    std::memcpy(both, &lo, kVec);
    std::memcpy(both + kVec, &hi, kVec);
    std::vector<size_t> shifts;
    for (size_t s = 0; s < kVec; ++s) shifts.push_back(s);
    shifts.push_back(128);  // taken modulo 128: lo itself
    shifts.push_back(200);  // 72
    for (size_t shift : shifts) {
        SCOPED_TRACE("shift " + std::to_string(shift));
        const std::vector<uint8_t> got = bytes_of(ypx_valign_vu8(hi, lo, shift));
        const std::vector<uint8_t> want(both + shift % kVec, both + shift % kVec + kVec);
        ASSERT_EQ(got, want);
    }
}

// ---- prefetch -------------------------------------------------------------------------

// A hint only: ranges that reach into a guard page or are empty change
// nothing and do not fault.
TEST(YpxMem, PrefetchIsHarmless) {
    GuardedBuffer buf(300);
    ypx_prefetch(buf.data(), 300 + kPage);
    ypx_prefetch(buf.data(), 0);
    ypx_prefetch(nullptr, 64);
    ypx_prefetch_box(buf.data(), 100, 5, 1000);
    EXPECT_TRUE(buf.poisoned(0, 300));
}

}  // namespace
