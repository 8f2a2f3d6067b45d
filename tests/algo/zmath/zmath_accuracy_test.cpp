// Accuracy of the vector float library: the fixed segments of the
// coefficient tables, the relative error of each polynomial segment as the
// operations evaluate it, and the error of whole computations on random
// single-precision inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "zmath.h"
#include "zmath_test_util.h"

namespace {

using zm_oracle::Lane;
using zm_test::LaneGen;
using zm_test::Lanes;
using zm_test::pack;
using zm_test::unpack;

// The value of a lane, exactly (|e| is small in these tests).
long double value(const Lane& l) { return std::ldexp(static_cast<long double>(l.m), l.e - 31); }

TEST(ZmathTables, FixedSegmentsAreKept) {
    const struct {
        const char* name;
        const int32_t* table;  // rows of 16
        int rows;
        int32_t seg0[5], seg8[5], seg15[5];
    } tables[] = {
        {"invTable4YPX", &invTable4YPX[0][0], 5,
         {2147483645, -2147480949, 2147133394, -2131482747, 1844192256},
         {1431655765, -954436926, 636259083, -422725162, 255278697},
         {1108378657, -572066348, 295252944, -152069396, 72638597}},
        {"invsqrtTableYPX", &invsqrtTableYPX[0][0], 4,
         {1518500207, -759227719, 567615353, -426541078},
         {1239850255, -413279658, 206337356, -106860273},
         {1090922782, -281527249, 108881002, -44332927}},
        {"sqrtTableYPX", &sqrtTableYPX[0][0], 4,
         {1518500256, 759246836, -189546020, 87931760},
         {1859775395, 619924310, -103254594, 32718822},
         {2113662895, 545461052, -70354721, 17453790}},
    };
    for (const auto& t : tables) {
        SCOPED_TRACE(t.name);
        for (int k = 0; k < t.rows; ++k) {
            EXPECT_EQ(t.table[k * 16 + 0], t.seg0[k]) << "row " << k;
            EXPECT_EQ(t.table[k * 16 + 8], t.seg8[k]) << "row " << k;
            EXPECT_EQ(t.table[k * 16 + 15], t.seg15[k]) << "row " << k;
        }
        EXPECT_EQ(reinterpret_cast<uintptr_t>(t.table) % 128, 0u);
    }
    EXPECT_EQ(sizeof(invTable4YPX), 5u * 16 * 4);
    EXPECT_EQ(sizeof(invsqrtTableYPX), 4u * 16 * 4);
    EXPECT_EQ(sizeof(sqrtTableYPX), 4u * 16 * 4);
}

// Each operation is fed inputs whose polynomial value passes to the result
// without a further rounding (the mantissa U >> 1 of a magnitude U with
// bit 31 set, under an exponent that takes the direct branch), so the
// result's relative error is the polynomial's. The operations shift the
// magnitude left by one, so only even offsets occur.
struct SegmentCase {
    const char* name;
    zm_vzf32_t (*op)(zm_vzf32_t);
    int32_t exponent;                    // of the input lane
    long double (*exact)(long double);   // the function of the input value
    double bound;
};

const SegmentCase kSegments[] = {
    {"inverse", zm_vzf32_inverse, 1, [](long double v) { return 1.0L / v; }, 2.1e-9},
    {"invsqrt", zm_vzf32_invsqrt, 0, [](long double v) { return 1.0L / std::sqrt(v); }, 3.0e-8},
    {"sqrt", zm_vzf32_sqrt, 0, [](long double v) { return std::sqrt(v); }, 4.8e-9},
};

TEST(ZmathAccuracy, EverySegmentWithinItsBound) {
    constexpr int kGrid = 1 << 14;  // evenly spaced offsets per segment
    constexpr int kRandom = 4096;
    std::mt19937 rng(21);
    for (const SegmentCase& c : kSegments) {
        for (uint32_t s = 0; s < 16; ++s) {
            SCOPED_TRACE(std::string(c.name) + " segment " + std::to_string(s));
            std::vector<uint32_t> offsets;
            for (int i = 0; i <= kGrid; ++i) offsets.push_back(static_cast<uint32_t>((uint64_t{1} << 27) * i / kGrid));
            for (int i = 0; i < kRandom; ++i) offsets.push_back(rng() & 0x07FFFFFFu);
            offsets.push_back(0x07FFFFFEu);
            double worst = 0;
            for (size_t i = 0; i < offsets.size(); i += 32) {
                Lanes in;
                for (int k = 0; k < 32; ++k) {
                    const uint32_t x = offsets[std::min(i + k, offsets.size() - 1)] & 0x07FFFFFEu;
                    const uint32_t U = 0x80000000u | (s << 27) | x;
                    in[k] = Lane{static_cast<int32_t>(U >> 1), c.exponent};
                }
                const Lanes out = unpack(c.op(pack(in)));
                for (int k = 0; k < 32; ++k) {
                    const long double want = c.exact(value(in[k]));
                    const double rel = static_cast<double>(std::fabs(value(out[k]) / want - 1.0L));
                    worst = std::max(worst, rel);
                }
            }
            EXPECT_LT(worst, c.bound);
        }
    }
}

// Whole computations from single precision to double precision: the
// polynomial error plus the roundings of the products around it.
TEST(ZmathAccuracy, RandomFloatsThroughTheOperations) {
    std::mt19937 rng(22);
    std::uniform_real_distribution<float> mant(1.0f, 2.0f);
    std::uniform_int_distribution<int> expo(-60, 60);
    const double slack = std::ldexp(1.0, -29);  // the extra roundings
    for (int round = 0; round < 3000; ++round) {
        float a[32], b[32];
        for (int i = 0; i < 32; ++i) {
            a[i] = std::ldexp(mant(rng), expo(rng)) * ((rng() & 1) ? -1.0f : 1.0f);
            b[i] = std::ldexp(mant(rng), expo(rng)) * ((rng() & 1) ? -1.0f : 1.0f);
        }
        const zm_vzf32_t za = zm_vzf32_from_float(a), zb = zm_vzf32_from_float(b);
        const zm_vzf32_t zabs = zm_vzf32_abs(za);
        double inv[32], isq[32], sq[32], prod[32], sum[32];
        zm_vzf32_to_double(zm_vzf32_inverse(za), inv);
        zm_vzf32_to_double(zm_vzf32_invsqrt(zabs), isq);
        zm_vzf32_to_double(zm_vzf32_sqrt(zabs), sq);
        zm_vzf32_to_double(zm_vzf32_mpy(za, zb), prod);
        zm_vzf32_to_double(zm_vzf32_add(zm_vzf32_abs(za), zm_vzf32_abs(zb)), sum);
        for (int i = 0; i < 32; ++i) {
            const long double x = a[i], y = b[i], ax = std::fabs(x);
            EXPECT_LT(std::fabs(inv[i] * x - 1.0L), 2.1e-9 + slack) << x;
            EXPECT_LT(std::fabs(isq[i] * std::sqrt(ax) - 1.0L), 3.0e-8 + slack) << x;
            EXPECT_LT(std::fabs(sq[i] / std::sqrt(ax) - 1.0L), 4.8e-9 + slack) << x;
            EXPECT_LT(std::fabs(prod[i] / (x * y) - 1.0L), slack) << x << " " << y;
            EXPECT_LT(std::fabs(sum[i] / (ax + std::fabs(y)) - 1.0L), slack) << x << " " << y;
        }
        if (::testing::Test::HasFailure()) return;
    }
}

// The estimator's projection: ((h0 x + h1 y + h2) / w, ...) with two
// multiply-adds per coordinate, one reciprocal and two products.
TEST(ZmathAccuracy, ProjectionLikeTheEstimator) {
    const float h[9] = {1.02f, 0.03f, -12.5f, -0.02f, 0.98f, 7.25f, 1e-5f, -2e-5f, 1.0f};
    float c[9][32];
    for (int k = 0; k < 9; ++k)
        for (float& v : c[k]) v = h[k];
    zm_vzf32_t z[9];
    for (int k = 0; k < 9; ++k) z[k] = zm_vzf32_from_float(c[k]);
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> coord(0.0f, 1920.0f);
    for (int round = 0; round < 200; ++round) {
        float x[32], y[32], px[32], py[32];
        for (int i = 0; i < 32; ++i) {
            x[i] = coord(rng);
            y[i] = coord(rng);
        }
        const zm_vzf32_t X = zm_vzf32_from_float(x), Y = zm_vzf32_from_float(y);
        // H is row-major here; the estimator's column-order model is the
        // same expression with the coefficients read in that order.
        const zm_vzf32_t nx = zm_vzf32_mpyadd(zm_vzf32_mpyadd(z[2], X, z[0]), Y, z[1]);
        const zm_vzf32_t ny = zm_vzf32_mpyadd(zm_vzf32_mpyadd(z[5], X, z[3]), Y, z[4]);
        const zm_vzf32_t w = zm_vzf32_mpyadd(zm_vzf32_mpyadd(z[8], X, z[6]), Y, z[7]);
        const zm_vzf32_t inv = zm_vzf32_inverse(w);
        zm_vzf32_to_float(zm_vzf32_mpy(inv, nx), px);
        zm_vzf32_to_float(zm_vzf32_mpy(inv, ny), py);
        for (int i = 0; i < 32; ++i) {
            const double X0 = x[i], Y0 = y[i];
            const double W = h[6] * X0 + h[7] * Y0 + h[8];
            const double ex = (h[0] * X0 + h[1] * Y0 + h[2]) / W;
            const double ey = (h[3] * X0 + h[4] * Y0 + h[5]) / W;
            EXPECT_NEAR(px[i], ex, 1e-3 + 2e-7 * std::fabs(ex));
            EXPECT_NEAR(py[i], ey, 1e-3 + 2e-7 * std::fabs(ey));
        }
    }
}

}  // namespace
