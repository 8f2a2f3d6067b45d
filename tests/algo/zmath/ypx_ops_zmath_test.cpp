// The word operations of ypx_ops_zmath.h against scalar references, byte
// for byte, on random lanes with the edge values of each operation mixed
// in (0, +-1, the ends of the range, shift counts around 32).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "guarded_buffer.h"
#include "ypx_ops_zmath.h"

namespace {

using Words = std::array<uint32_t, 32>;

// The copy goes by bytes, so sizeof v has to equal the 128 bytes of Words. Using memcpy also
// spares the array the alignment of a vector.
Words words(const ypx_vu32& v) {
    Words w;
    std::memcpy(w.data(), &v, sizeof v);
    return w;
}
Words words(const ypx_vi32& v) {
    Words w;
    std::memcpy(w.data(), &v, sizeof v);
    return w;
}
ypx_vu32 vec(const Words& w) {
    ypx_vu32 v;
    std::memcpy(&v, w.data(), sizeof v);
    return v;
}

// Uniform words alone would seldom have long runs of equal leading bits. A quarter of the draws
// are therefore edge values, a quarter are shifted right for leading zeros, and a quarter are the
// complement of such a word for leading ones.
uint32_t random_word(std::mt19937& rng) {
    static constexpr uint32_t kEdges[] = {0u, 1u, 2u, 3u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFFu,
                                          0xFFFFFFFEu, 0x40000000u, 0xC0000000u, 0xBFFFFFFFu, 0x3FFFFFFFu};
    switch (rng() % 4) {
        case 0: return kEdges[rng() % std::size(kEdges)];
        case 1: return rng() >> (rng() % 32);  // every count of leading zeros
        case 2: return ~(rng() >> (rng() % 32));
        default: return rng();
    }
}

// A third of the counts are edges and the rest lie in 0..39, on both sides of 32. The edge 256 has
// a zero low byte, so an operation that looked at that byte alone would shift by 0 and differ from
// the reference.
uint32_t random_count(std::mt19937& rng) {
    static constexpr uint32_t kEdges[] = {0u, 1u, 30u, 31u, 32u, 33u, 63u, 64u, 255u, 256u, 0x80000000u, 0xFFFFFFFFu};
    return rng() % 3 == 0 ? kEdges[rng() % std::size(kEdges)] : rng() % 40;
}

Words random_words(std::mt19937& rng) {
    Words w;
    for (auto& x : w) x = random_word(rng);
    return w;
}

// Scalar references.
uint32_t ref_clz(uint32_t u) {
    // The bound on n ends the loop for u = 0, which gives 32, and keeps the shift of the mask
    // below 32.
    uint32_t n = 0;
    while (n < 32 && !(u & (0x80000000u >> n))) ++n;
    return n;
}
// Counts the bits equal to the sign bit, less the sign bit itself. 0xC0000000 has two equal
// leading bits and gives 1; 0 and 0xFFFFFFFF give 31.
uint32_t ref_cls(uint32_t u) {
    const uint32_t sign = u >> 31;
    uint32_t n = 0;
    while (n < 32 && ((u >> (31 - n)) & 1u) == sign) ++n;
    return n - 1;
}
// Shifting a 32-bit value by 32 or more is undefined in C++, so those counts are answered before
// the shift.
uint32_t ref_shl(uint32_t a, uint32_t n) { return n >= 32 ? 0 : a << n; }
uint32_t ref_shr(uint32_t a, uint32_t n) { return n >= 32 ? 0 : a >> n; }
// Arithmetic shift written as a division that rounds down, without shifting a negative value. For
// -5 by 1 it computes -((5 + 1) / 2) = -3. Counts above 31 act as 31, which leaves 0 or -1, and 64
// bits hold the negation of INT32_MIN.
uint32_t ref_sar(uint32_t a, uint32_t n) {
    const int64_t v = static_cast<int32_t>(a);
    const uint32_t k = n > 31 ? 31 : n;
    const int64_t q = v >= 0 ? v / (int64_t{1} << k) : -((-v + (int64_t{1} << k) - 1) / (int64_t{1} << k));
    return static_cast<uint32_t>(q);
}
// Adds half of 2^31 and divides rounding down, so ties go upward: -2^30 times 1 gives 0. INT32_MIN
// squared gives 2^31, which is clamped to INT32_MAX.
uint32_t ref_q31(uint32_t a, uint32_t b) {
    const int64_t p = int64_t{static_cast<int32_t>(a)} * static_cast<int32_t>(b) + (int64_t{1} << 30);
    int64_t r = p >= 0 ? p / (int64_t{1} << 31) : -((-p + (int64_t{1} << 31) - 1) / (int64_t{1} << 31));
    if (r > INT32_MAX) r = INT32_MAX;
    return static_cast<uint32_t>(r);
}

TEST(YpxOpsZmath, CountsAndShiftsMatchScalar) {
    std::mt19937 rng(31);
    for (int round = 0; round < 5000; ++round) {
        const Words a = random_words(rng);
        Words n;
        for (auto& x : n) x = random_count(rng);
        const ypx_vu32 va = vec(a), vn = vec(n);
        const Words clz = words(ypx_clz_vu32(va));
        const Words cls = words(ypx_cls_vi32((ypx_vi32)va));
        const Words shl = words(ypx_shl_var_vu32(va, vn));
        const Words shli = words(ypx_shl_var_vi32((ypx_vi32)va, vn));
        const Words shr = words(ypx_shr_var_vu32(va, vn));
        const Words sar = words(ypx_sar_var_vi32((ypx_vi32)va, vn));
        for (int i = 0; i < 32; ++i) {
            SCOPED_TRACE(::testing::Message() << std::hex << "a 0x" << a[i] << " n 0x" << n[i]);
            ASSERT_EQ(clz[i], ref_clz(a[i]));
            ASSERT_EQ(cls[i], ref_cls(a[i]));
            ASSERT_EQ(shl[i], ref_shl(a[i], n[i]));
            // Signed and unsigned left shifts give the same bits, so one reference serves both.
            ASSERT_EQ(shli[i], ref_shl(a[i], n[i]));
            ASSERT_EQ(shr[i], ref_shr(a[i], n[i]));
            ASSERT_EQ(sar[i], ref_sar(a[i], n[i]));
        }
    }
}

TEST(YpxOpsZmath, Q31MultiplyMatchesScalar) {
    std::mt19937 rng(32);
    for (int round = 0; round < 5000; ++round) {
        const Words a = random_words(rng), b = random_words(rng);
        const Words r = words(ypx_mul_q31_vi32((ypx_vi32)vec(a), (ypx_vi32)vec(b)));
        for (int i = 0; i < 32; ++i)
            ASSERT_EQ(r[i], ref_q31(a[i], b[i])) << std::hex << "a 0x" << a[i] << " b 0x" << b[i];
    }
    // The one clamped product.
    const ypx_vi32 m = ypx_splat_vi32(INT32_MIN);
    for (uint32_t w : words(ypx_mul_q31_vi32(m, m))) EXPECT_EQ(w, 0x7FFFFFFFu);
}

// The table lookup reads its 16 words wherever they lie: the table ends on
// a guard page at every word offset modulo 128.
TEST(YpxOpsZmath, TableLookupMatchesScalar) {
    std::mt19937 rng(33);
    for (int round = 0; round < 2000; ++round) {
        const size_t lead = (rng() % 32) * 4;
        corvanta_test::GuardedBuffer buf(64 + lead);
        int32_t* table = reinterpret_cast<int32_t*>(buf.data() + lead);
        for (int k = 0; k < 16; ++k) table[k] = static_cast<int32_t>(random_word(rng));
        Words idx;
        // A quarter of the indices are arbitrary words, because the lookup takes the low four bits
        // of an index: 0xFFFFFFFF must read entry 15.
        for (auto& x : idx) x = rng() % 4 == 0 ? random_word(rng) : rng() % 16;
        const Words r = words(ypx_lut16_vi32(table, vec(idx)));
        for (int i = 0; i < 32; ++i)
            ASSERT_EQ(r[i], static_cast<uint32_t>(table[idx[i] & 15u])) << "index " << idx[i];
    }
}

}  // namespace
