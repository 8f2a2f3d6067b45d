// The vector form against the single-lane model, bit for bit: every
// operation on random lanes with special values mixed in, and the
// conversions on random values read and written in guarded buffers at
// random offsets.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "guarded_buffer.h"
#include "zmath.h"
#include "zmath_oracle.h"
#include "zmath_test_util.h"

namespace {

using corvanta_test::GuardedBuffer;
using corvanta_test::kPoison;
using zm_oracle::Lane;
using zm_test::LaneGen;
using zm_test::Lanes;
using zm_test::pack;
using zm_test::unpack;

// Rounds for each operation; a round covers 32 lanes.
constexpr int kRounds = 3000;

std::string show(const Lane& l) {
    return "(" + std::to_string(l.m) + ", " + std::to_string(l.e) + ")";
}

// ---- arithmetic and ordering ----------------------------------------------

struct UnaryCase {
    // A row pairs one vector operation with the model function that gives the expected lane. The
    // row types differ only in the number of operands and the result.
    const char* name;
    zm_vzf32_t (*vec)(zm_vzf32_t);
    Lane (*ref)(Lane);
};

// Both the plain and the _inl form of an operation are held to the same model. The _inl forms are
// wrapped in lambdas without captures, which convert to the plain function pointers the row holds.
const UnaryCase kUnary[] = {
    {"negate", zm_vzf32_negate, zm_oracle::negate},
    {"negate_inl", [](zm_vzf32_t a) { return zm_vzf32_negate_inl(a); }, zm_oracle::negate},
    {"abs", zm_vzf32_abs, zm_oracle::abs},
    {"abs_inl", [](zm_vzf32_t a) { return zm_vzf32_abs_inl(a); }, zm_oracle::abs},
    {"inverse", zm_vzf32_inverse, zm_oracle::inverse},
    {"inverse_inl", [](zm_vzf32_t a) { return zm_vzf32_inverse_inl(a); }, zm_oracle::inverse},
    {"invsqrt", zm_vzf32_invsqrt, zm_oracle::invsqrt},
    {"invsqrt_inl", [](zm_vzf32_t a) { return zm_vzf32_invsqrt_inl(a); }, zm_oracle::invsqrt},
    {"sqrt", zm_vzf32_sqrt, zm_oracle::sqrt},
    {"sqrt_inl", [](zm_vzf32_t a) { return zm_vzf32_sqrt_inl(a); }, zm_oracle::sqrt},
};

struct BinaryCase {
    const char* name;
    zm_vzf32_t (*vec)(zm_vzf32_t, zm_vzf32_t);
    Lane (*ref)(Lane, Lane);
};

const BinaryCase kBinary[] = {
    {"mpy", zm_vzf32_mpy, zm_oracle::mpy},
    {"mpy_inl", [](zm_vzf32_t a, zm_vzf32_t b) { return zm_vzf32_mpy_inl(a, b); }, zm_oracle::mpy},
    {"add", zm_vzf32_add, zm_oracle::add},
    {"add_inl", [](zm_vzf32_t a, zm_vzf32_t b) { return zm_vzf32_add_inl(a, b); }, zm_oracle::add},
    {"sub", zm_vzf32_sub, zm_oracle::sub},
    {"sub_inl", [](zm_vzf32_t a, zm_vzf32_t b) { return zm_vzf32_sub_inl(a, b); }, zm_oracle::sub},
    {"min", zm_vzf32_min, zm_oracle::min},
    {"min_inl", [](zm_vzf32_t a, zm_vzf32_t b) { return zm_vzf32_min_inl(a, b); }, zm_oracle::min},
    {"max", zm_vzf32_max, zm_oracle::max},
    {"max_inl", [](zm_vzf32_t a, zm_vzf32_t b) { return zm_vzf32_max_inl(a, b); }, zm_oracle::max},
};

// The accumulator is the first argument in both signatures: mpyadd(c, a, b) is c + a * b and
// mpysub(c, a, b) is c - a * b. Swapping it with a factor would still compile.
struct TernaryCase {
    const char* name;
    zm_vzf32_t (*vec)(zm_vzf32_t, zm_vzf32_t, zm_vzf32_t);
    Lane (*ref)(Lane, Lane, Lane);
};

const TernaryCase kTernary[] = {
    {"mpyadd", zm_vzf32_mpyadd, zm_oracle::mpyadd},
    {"mpyadd_inl", [](zm_vzf32_t c, zm_vzf32_t a, zm_vzf32_t b) { return zm_vzf32_mpyadd_inl(c, a, b); },
     zm_oracle::mpyadd},
    {"mpysub", zm_vzf32_mpysub, zm_oracle::mpysub},
    {"mpysub_inl", [](zm_vzf32_t c, zm_vzf32_t a, zm_vzf32_t b) { return zm_vzf32_mpysub_inl(c, a, b); },
     zm_oracle::mpysub},
};

struct PredCase {
    const char* name;
    // The vector form returns a predicate and not lanes, so these rows need a comparison of their
    // own.
    TAVOLIN_VecPred128 (*vec)(zm_vzf32_t, zm_vzf32_t);
    bool (*ref)(Lane, Lane);
};

const PredCase kPred[] = {
    {"lessthan", zm_vzf32_lessthan, zm_oracle::lessthan},
    {"lessthan_inl", [](zm_vzf32_t a, zm_vzf32_t b) { return zm_vzf32_lessthan_inl(a, b); }, zm_oracle::lessthan},
    {"greaterthan", zm_vzf32_greaterthan, zm_oracle::greaterthan},
    {"greaterthan_inl", [](zm_vzf32_t a, zm_vzf32_t b) { return zm_vzf32_greaterthan_inl(a, b); },
     zm_oracle::greaterthan},
};

// The whole 256-byte result must match, lane by lane.
void expect_lanes(const Lanes& got, const Lanes& want, const Lanes* in0, const Lanes* in1, const Lanes* in2) {
    // Reports the first differing lane together with its inputs and stops, so a broken operation
    // does not print 32 messages. Inputs that an operation lacks are passed as null. ADD_FAILURE
    // does not end the test, so callers check HasFailure after the call.
    for (int i = 0; i < 32; ++i) {
        if (got[i] == want[i]) continue;
        std::string inputs;
        for (const Lanes* in : {in0, in1, in2})
            if (in) inputs += " " + show((*in)[i]);
        ADD_FAILURE() << "lane " << i << " inputs" << inputs << ": got " << show(got[i]) << ", want "
                      << show(want[i]);
        return;
    }
}

TEST(ZmathExact, UnaryOperationsMatchModel) {
    for (const UnaryCase& op : kUnary) {
        SCOPED_TRACE(op.name);
        // The generator starts again from the same seed for each row, so an operation and its _inl
        // form see the same lanes, and adding a row does not change the inputs of the others.
        LaneGen gen(101);
        for (int round = 0; round < kRounds; ++round) {
            // Half the rounds on any lanes, half on ordinary numbers, which
            // visit every polynomial segment.
            const Lanes a = round % 2 ? gen.lanes() : gen.ordinary_lanes();
            Lanes want;
            for (int i = 0; i < 32; ++i) want[i] = op.ref(a[i]);
            expect_lanes(unpack(op.vec(pack(a))), want, &a, nullptr, nullptr);
            // Ends the whole test at the first bad round; the rows after it are then not run.
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(ZmathExact, BinaryOperationsMatchModel) {
    for (const BinaryCase& op : kBinary) {
        SCOPED_TRACE(op.name);
        LaneGen gen(202);
        for (int round = 0; round < kRounds; ++round) {
            const Lanes a = round % 3 ? gen.lanes() : gen.ordinary_lanes();
            // In two rounds of three b is derived from a, since independent random exponents would
            // mostly lie too far apart for both operands to count in a sum or comparison.
            const Lanes b = round % 3 ? gen.near_lanes(a) : gen.ordinary_lanes();
            Lanes want;
            for (int i = 0; i < 32; ++i) want[i] = op.ref(a[i], b[i]);
            expect_lanes(unpack(op.vec(pack(a), pack(b))), want, &a, &b, nullptr);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(ZmathExact, MultiplyAddAndSubtractMatchModel) {
    for (const TernaryCase& op : kTernary) {
        SCOPED_TRACE(op.name);
        LaneGen gen(303);
        for (int round = 0; round < kRounds; ++round) {
            const bool any = round % 3 != 0;
            const Lanes a = any ? gen.lanes() : gen.ordinary_lanes();
            const Lanes b = any ? gen.lanes() : gen.ordinary_lanes();
            // The accumulator's exponent near that of the product half the
            // time, so that the sum aligns by small shifts.
            Lanes acc;
            for (int i = 0; i < 32; ++i) {
                // The model's product supplies the reference point for the accumulator, so the
                // test can aim at it without relying on the vector code.
                const Lane p = zm_oracle::mpy(a[i], b[i]);
                acc[i] = gen.pick(0, 1) ? gen.near(p) : (any ? gen.lane() : gen.ordinary());
            }
            Lanes want;
            for (int i = 0; i < 32; ++i) want[i] = op.ref(acc[i], a[i], b[i]);
            expect_lanes(unpack(op.vec(pack(acc), pack(a), pack(b))), want, &acc, &a, &b);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(ZmathExact, ComparisonsMatchModel) {
    for (const PredCase& op : kPred) {
        SCOPED_TRACE(op.name);
        LaneGen gen(404);
        for (int round = 0; round < kRounds; ++round) {
            const Lanes a = gen.lanes();
            // Every fourth round compares lanes with themselves, where both comparisons have to be
            // false; random pairs would seldom be equal.
            const Lanes b = round % 4 == 0 ? a : gen.near_lanes(a);
            const auto words = zm_test::pred_words(op.vec(pack(a), pack(b)));
            for (int i = 0; i < 32; ++i) {
                // All four predicate bytes of a word must agree, so a lane that is true in only
                // some of its bytes fails.
                const uint32_t want = op.ref(a[i], b[i]) ? 0x01010101u : 0u;
                ASSERT_EQ(words[i], want) << "lane " << i << " a " << show(a[i]) << " b " << show(b[i]);
            }
        }
    }
}

// ---- conversions in guarded buffers ---------------------------------------

// `count` elements of T whose last byte touches the guard page, starting
// at a chosen element-aligned offset modulo 128; the bytes before them
// (the lead) stay poisoned.
template <typename T>
struct GuardedValues {
    // The lead is extra room in front of the 32 values, so the values fill the end of the
    // requested size.
    GuardedValues(size_t lead_bytes) : lead(lead_bytes), buf(32 * sizeof(T) + lead_bytes) {}
    T* values() { return reinterpret_cast<T*>(buf.data() + lead); }
    // Meant for the tests that write: a store that begins too early changes poisoned bytes in the
    // lead. Call it after the conversion.
    bool lead_intact() const { return buf.poisoned(0, lead) && buf.slack_intact(); }
    size_t lead;
    GuardedBuffer buf;
};

template <typename T>
size_t random_lead(LaneGen& gen) {
    // The lead is a multiple of the element size, so values() stays aligned for T. It runs from 0
    // to 124 bytes for 4-byte types and from 0 to 120 for double.
    return static_cast<size_t>(gen.pick(0, 128 / sizeof(T) - 1)) * sizeof(T);
}

TEST(ZmathExact, FromIntReadsExactly32Values) {
    LaneGen gen(505);
    for (int round = 0; round < 400; ++round) {
        GuardedValues<int32_t> src(random_lead<int32_t>(gen));
        int32_t* v = src.values();
        for (int i = 0; i < 32; ++i) {
            // Half the values are spread over the full range. The others are small numbers around
            // zero, which need long normalizing shifts, and the two ends of the range.
            switch (gen.pick(0, 3)) {
                case 0: v[i] = zm_test::i32(gen.pick(-40, 40)); break;
                case 1: v[i] = gen.pick(0, 1) ? INT32_MIN : INT32_MAX; break;
                default: v[i] = zm_test::i32(gen.pick(INT32_MIN, INT32_MAX)); break;
            }
        }
        const Lanes got = unpack(zm_vzf32_from_int(v));
        const Lanes got_inl = unpack(zm_vzf32_from_int_inl(v));
        for (int i = 0; i < 32; ++i) {
            ASSERT_EQ(got[i], zm_oracle::from_int(v[i])) << "value " << v[i];
            // The _inl form is compared with the plain form, which the line above has already tied
            // to the model.
            ASSERT_EQ(got_inl[i], got[i]);
        }
    }
}

TEST(ZmathExact, FromFloatReadsExactly32Values) {
    LaneGen gen(606);
    for (int round = 0; round < 400; ++round) {
        GuardedValues<float> src(random_lead<float>(gen));
        uint32_t bits[32];
        for (auto& b : bits) b = gen.float_pattern();
        // The patterns are copied as bytes and the model gets the same integers, so a NaN never
        // passes through a float variable that might change its bits.
        std::memcpy(src.values(), bits, sizeof bits);
        const Lanes got = unpack(zm_vzf32_from_float(src.values()));
        const Lanes got_inl = unpack(zm_vzf32_from_float_inl(src.values()));
        for (int i = 0; i < 32; ++i) {
            ASSERT_EQ(got[i], zm_oracle::from_float_bits(bits[i])) << std::hex << "bits 0x" << bits[i];
            ASSERT_EQ(got_inl[i], got[i]);
        }
    }
}

TEST(ZmathExact, FromDoubleReadsExactly32Values) {
    LaneGen gen(707);
    for (int round = 0; round < 400; ++round) {
        GuardedValues<double> src(random_lead<double>(gen));
        uint64_t bits[32];
        // The patterns are drawn as 64-bit integers and copied in as bytes, as for float, and the
        // 32 values take 256 bytes, two vectors' worth.
        for (auto& b : bits) b = gen.double_pattern();
        std::memcpy(src.values(), bits, sizeof bits);
        const Lanes got = unpack(zm_vzf32_from_double(src.values()));
        const Lanes got_inl = unpack(zm_vzf32_from_double_inl(src.values()));
        for (int i = 0; i < 32; ++i) {
            ASSERT_EQ(got[i], zm_oracle::from_double_bits(bits[i])) << std::hex << "bits 0x" << bits[i];
            ASSERT_EQ(got_inl[i], got[i]);
        }
    }
}

TEST(ZmathExact, ToFloatWritesExactly32Values) {
    LaneGen gen(808);
    for (int round = 0; round < 600; ++round) {
        const Lanes a = round % 2 ? gen.lanes() : gen.ordinary_lanes();
        for (bool inl : {false, true}) {
            // Each form writes to a fresh buffer with its own lead, so the second cannot pass on
            // values left by the first.
            GuardedValues<float> dst(random_lead<float>(gen));
            if (inl)
                zm_vzf32_to_float_inl(pack(a), dst.values());
            else
                zm_vzf32_to_float(pack(a), dst.values());
            // Writes before the values show up here, and writes past them run into the guard page.
            // The lead is checked before the values are read back.
            ASSERT_TRUE(dst.lead_intact());
            uint32_t bits[32];
            // The results are read back as integers, so signed zeros and infinities are compared
            // by their exact bits.
            std::memcpy(bits, dst.values(), sizeof bits);
            for (int i = 0; i < 32; ++i)
                ASSERT_EQ(bits[i], zm_oracle::to_float_bits(a[i])) << "lane " << show(a[i]) << " inline " << inl;
        }
    }
}

TEST(ZmathExact, ToDoubleWritesExactly32Values) {
    LaneGen gen(909);
    for (int round = 0; round < 600; ++round) {
        const Lanes a = round % 2 ? gen.lanes() : gen.ordinary_lanes();
        for (bool inl : {false, true}) {
            // The output is 256 bytes, twice that of the float conversion, so the second half of
            // the store has to end exactly at the guard page.
            GuardedValues<double> dst(random_lead<double>(gen));
            if (inl)
                zm_vzf32_to_double_inl(pack(a), dst.values());
            else
                zm_vzf32_to_double(pack(a), dst.values());
            ASSERT_TRUE(dst.lead_intact());
            uint64_t bits[32];
            // Compared as 64-bit patterns for the same reason as in the float test: == would
            // accept a zero of the wrong sign.
            std::memcpy(bits, dst.values(), sizeof bits);
            for (int i = 0; i < 32; ++i)
                ASSERT_EQ(bits[i], zm_oracle::to_double_bits(a[i])) << "lane " << show(a[i]) << " inline " << inl;
        }
    }
}

}  // namespace
