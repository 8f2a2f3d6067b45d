// The vector float library against plain single-precision loops on the
// same values: the reciprocal (1 / x), the multiply-add (acc + a * b) and
// the estimator's projection of points through a homography (two
// multiply-adds per coordinate, a reciprocal and two products, from floats
// to floats). Throughput is in points (lanes) per second; each zmath form
// runs as the exported call and as the inline form.
//
// Two float peers: the plain loop as the build compiles it (GCC 12 at -O2
// leaves these loops scalar), and the same loop written on 32-lane float
// vectors (ypx_vf32), which the host runs in SIMD registers. Neither
// contracts into fused multiply-adds (-ffp-contract=off). The zmath loops
// hold the vector unit around their work, as their callers do.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "kelm.h"
#include "ypx.h"
#include "zmath.h"

namespace {

// Must stay a multiple of 32, since the vector loops step by whole blocks and have no tail loop.
constexpr size_t kPoints = 4096;
// 4096 / 32 = 128 blocks.
constexpr size_t kBlocks = kPoints / 32;

// Inputs and outputs shared by all the benchmarks here. The z vectors hold a, b and acc already
// converted, so the reciprocal and multiply-add loops time the arithmetic without the conversion.
struct Data {
    std::vector<float> a, b, acc, x, y, out, out2;
    std::vector<zm_vzf32_t> za, zb, zacc, zout;
    // Row-major coefficients. For x and y between 0 and 1920 the denominator stays between about
    // 0.96 and 1.02, so the projection never divides by zero.
    float h[9] = {1.02f, 0.03f, -12.5f, -0.02f, 0.98f, 7.25f, 1e-5f, -2e-5f, 1.0f};

    Data() : a(kPoints), b(kPoints), acc(kPoints), x(kPoints), y(kPoints), out(kPoints), out2(kPoints),
             za(kBlocks), zb(kBlocks), zacc(kBlocks), zout(kBlocks) {
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> v(0.5f, 4.0f), c(0.0f, 1920.0f);
        for (size_t i = 0; i < kPoints; ++i) {
            // Magnitudes start at 0.5 and the sign is random, so reciprocals of both signs occur
            // and none is infinite.
            a[i] = v(rng) * ((rng() & 1) ? 1.0f : -1.0f);
            b[i] = v(rng);
            acc[i] = v(rng);
            x[i] = c(rng);
            y[i] = c(rng);
        }
        for (size_t k = 0; k < kBlocks; ++k) {
            // Block k covers floats 32 * k to 32 * k + 31, the same lanes that the float vector
            // loops load at i = 32 * k.
            za[k] = zm_vzf32_from_float(&a[32 * k]);
            zb[k] = zm_vzf32_from_float(&b[32 * k]);
            zacc[k] = zm_vzf32_from_float(&acc[32 * k]);
        }
    }
};

Data& data() {
    static Data d;
    return d;
}

// Holds the vector unit for the benchmark's lifetime.
struct VectorUnit {
    // The result is kept so that the destructor releases the unit only when this object obtained
    // it.
    VectorUnit() { held = kelm_ypx_lock(KELM_YPX_MODE_128B) == 0; }
    ~VectorUnit() {
        if (held) kelm_ypx_unlock();
    }
    bool held;
};

void set_points(benchmark::State& state) {
    // Called after the timing loop, when the iteration count is final. One item is one lane or one
    // projected point, so 1000 iterations count as 4,096,000 items.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPoints));
}

// ---- reciprocal ----

void BM_inverse_float(benchmark::State& state) {
    Data& d = data();
    for (auto _ : state) {
        for (size_t i = 0; i < kPoints; ++i) d.out[i] = 1.0f / d.a[i];
        // Exposing the buffer here and clobbering memory on the next line force the stores of each
        // pass to happen. Without them the compiler could drop repeated passes over unchanged
        // inputs.
        benchmark::DoNotOptimize(d.out.data());
        benchmark::ClobberMemory();
    }
    set_points(state);
}

void BM_inverse_float_vec(benchmark::State& state) {
    Data& d = data();
    const ypx_vf32 one = ypx_splat_vf32(1.0f);
    for (auto _ : state) {
        // Unaligned loads and stores are used because a std::vector of floats does not promise the
        // 128-byte alignment of a full vector.
        for (size_t i = 0; i < kPoints; i += 32) ypx_storeu_vf32(&d.out[i], one / ypx_loadu_vf32(&d.a[i]));
        benchmark::DoNotOptimize(d.out.data());
        benchmark::ClobberMemory();
    }
    set_points(state);
}

void BM_inverse_zmath(benchmark::State& state) {
    Data& d = data();
    VectorUnit unit;
    for (auto _ : state) {
        // Input and output both stay in the zmath format, so a pass is 128 exported calls with no
        // conversion to or from float.
        for (size_t k = 0; k < kBlocks; ++k) d.zout[k] = zm_vzf32_inverse(d.za[k]);
        benchmark::DoNotOptimize(d.zout.data());
        benchmark::ClobberMemory();
    }
    set_points(state);
}

void BM_inverse_zmath_inl(benchmark::State& state) {
    Data& d = data();
    VectorUnit unit;
    for (auto _ : state) {
        // Works on the same blocks as the exported form, so the difference between the two results
        // shows what the call itself costs.
        for (size_t k = 0; k < kBlocks; ++k) d.zout[k] = zm_vzf32_inverse_inl(d.za[k]);
        benchmark::DoNotOptimize(d.zout.data());
        benchmark::ClobberMemory();
    }
    set_points(state);
}

// ---- multiply-add ----

void BM_mpyadd_float(benchmark::State& state) {
    Data& d = data();
    for (auto _ : state) {
        for (size_t i = 0; i < kPoints; ++i) d.out[i] = d.acc[i] + d.a[i] * d.b[i];
        benchmark::DoNotOptimize(d.out.data());
        benchmark::ClobberMemory();
    }
    set_points(state);
}

void BM_mpyadd_float_vec(benchmark::State& state) {
    Data& d = data();
    for (auto _ : state) {
        for (size_t i = 0; i < kPoints; i += 32)
            ypx_storeu_vf32(&d.out[i], ypx_add_vf32(ypx_loadu_vf32(&d.acc[i]),
                                                    ypx_mul_vf32(ypx_loadu_vf32(&d.a[i]), ypx_loadu_vf32(&d.b[i]))));
        benchmark::DoNotOptimize(d.out.data());
        benchmark::ClobberMemory();
    }
    set_points(state);
}

void BM_mpyadd_zmath(benchmark::State& state) {
    Data& d = data();
    VectorUnit unit;
    for (auto _ : state) {
        // The accumulator is the first argument: each lane gets acc + a * b, matching the float
        // loops.
        for (size_t k = 0; k < kBlocks; ++k) d.zout[k] = zm_vzf32_mpyadd(d.zacc[k], d.za[k], d.zb[k]);
        benchmark::DoNotOptimize(d.zout.data());
        benchmark::ClobberMemory();
    }
    set_points(state);
}

void BM_mpyadd_zmath_inl(benchmark::State& state) {
    Data& d = data();
    VectorUnit unit;
    for (auto _ : state) {
        for (size_t k = 0; k < kBlocks; ++k) d.zout[k] = zm_vzf32_mpyadd_inl(d.zacc[k], d.za[k], d.zb[k]);
        benchmark::DoNotOptimize(d.zout.data());
        benchmark::ClobberMemory();
    }
    set_points(state);
}

// ---- projection through a homography, floats in and out ----

void BM_projection_float(benchmark::State& state) {
    Data& d = data();
    const float* h = d.h;
    for (auto _ : state) {
        for (size_t i = 0; i < kPoints; ++i) {
            const float x = d.x[i], y = d.y[i];
            // One division serves both coordinates. For x = 1000, y = 500 the denominator is 0.01
            // - 0.01 + 1 = 1, giving 1020 + 15 - 12.5 = 1022.5 and -20 + 490 + 7.25 = 477.25.
            const float inv = 1.0f / (h[6] * x + h[7] * y + h[8]);
            d.out[i] = (h[0] * x + h[1] * y + h[2]) * inv;
            d.out2[i] = (h[3] * x + h[4] * y + h[5]) * inv;
        }
        benchmark::DoNotOptimize(d.out.data());
        benchmark::DoNotOptimize(d.out2.data());
        benchmark::ClobberMemory();
    }
    set_points(state);
}

void BM_projection_float_vec(benchmark::State& state) {
    Data& d = data();
    ypx_vf32 h[9];
    // Each coefficient is spread over 32 lanes once, ahead of the timing loop, so the loop pays
    // only for loading points, arithmetic and storing.
    for (int k = 0; k < 9; ++k) h[k] = ypx_splat_vf32(d.h[k]);
    const ypx_vf32 one = ypx_splat_vf32(1.0f);
    for (auto _ : state) {
        for (size_t i = 0; i < kPoints; i += 32) {
            const ypx_vf32 x = ypx_loadu_vf32(&d.x[i]), y = ypx_loadu_vf32(&d.y[i]);
            const ypx_vf32 inv = one / (h[6] * x + h[7] * y + h[8]);
            ypx_storeu_vf32(&d.out[i], (h[0] * x + h[1] * y + h[2]) * inv);
            ypx_storeu_vf32(&d.out2[i], (h[3] * x + h[4] * y + h[5]) * inv);
        }
        benchmark::DoNotOptimize(d.out.data());
        benchmark::DoNotOptimize(d.out2.data());
        benchmark::ClobberMemory();
    }
    set_points(state);
}

// One body for both call forms, chosen at compile time so that no branch is left in the loop. A
// change to the arithmetic has to be made in both branches, or the two results stop being
// comparable.
template <bool Inline>
void projection_zmath(benchmark::State& state) {
    Data& d = data();
    VectorUnit unit;
    zm_vzf32_t z[9];
    for (int k = 0; k < 9; ++k) {
        // A coefficient is spread by filling 32 floats with it and converting them as a block,
        // outside the timed part.
        float c[32];
        for (float& v : c) v = d.h[k];
        z[k] = zm_vzf32_from_float(c);
    }
    for (auto _ : state) {
        for (size_t k = 0; k < kBlocks; ++k) {
            if constexpr (Inline) {
                // Unlike the reciprocal and multiply-add benchmarks, this one converts from float
                // and back inside the timed loop, because the projection is measured from floats
                // to floats.
                const zm_vzf32_t X = zm_vzf32_from_float_inl(&d.x[32 * k]);
                const zm_vzf32_t Y = zm_vzf32_from_float_inl(&d.y[32 * k]);
                // The inner call gives h[2] + x * h[0] and the outer adds y * h[1]. With x = 1000,
                // y = 500 that is -12.5 + 1020 = 1007.5, then 1022.5. The float loops add the
                // constant last, so the final bits may differ.
                const zm_vzf32_t nx = zm_vzf32_mpyadd_inl(zm_vzf32_mpyadd_inl(z[2], X, z[0]), Y, z[1]);
                const zm_vzf32_t ny = zm_vzf32_mpyadd_inl(zm_vzf32_mpyadd_inl(z[5], X, z[3]), Y, z[4]);
                const zm_vzf32_t w = zm_vzf32_mpyadd_inl(zm_vzf32_mpyadd_inl(z[8], X, z[6]), Y, z[7]);
                const zm_vzf32_t inv = zm_vzf32_inverse_inl(w);
                zm_vzf32_to_float_inl(zm_vzf32_mpy_inl(inv, nx), &d.out[32 * k]);
                zm_vzf32_to_float_inl(zm_vzf32_mpy_inl(inv, ny), &d.out2[32 * k]);
            } else {
                const zm_vzf32_t X = zm_vzf32_from_float(&d.x[32 * k]);
                const zm_vzf32_t Y = zm_vzf32_from_float(&d.y[32 * k]);
                // The same steps through exported functions: 13 calls per block (two conversions
                // in, six multiply-adds, one reciprocal, two products, two conversions out), or
                // 1664 per pass.
                const zm_vzf32_t nx = zm_vzf32_mpyadd(zm_vzf32_mpyadd(z[2], X, z[0]), Y, z[1]);
                const zm_vzf32_t ny = zm_vzf32_mpyadd(zm_vzf32_mpyadd(z[5], X, z[3]), Y, z[4]);
                const zm_vzf32_t w = zm_vzf32_mpyadd(zm_vzf32_mpyadd(z[8], X, z[6]), Y, z[7]);
                const zm_vzf32_t inv = zm_vzf32_inverse(w);
                zm_vzf32_to_float(zm_vzf32_mpy(inv, nx), &d.out[32 * k]);
                zm_vzf32_to_float(zm_vzf32_mpy(inv, ny), &d.out2[32 * k]);
            }
        }
        benchmark::DoNotOptimize(d.out.data());
        benchmark::DoNotOptimize(d.out2.data());
        benchmark::ClobberMemory();
    }
    set_points(state);
}

// A plain function name for each form, so the registered names follow the pattern of the other
// benchmarks.
void BM_projection_zmath(benchmark::State& state) { projection_zmath<false>(state); }
void BM_projection_zmath_inl(benchmark::State& state) { projection_zmath<true>(state); }

}  // namespace

// These loops run on the calling thread alone, so the default CPU time is a fair basis for the
// items-per-second rate.
BENCHMARK(BM_inverse_float);
BENCHMARK(BM_inverse_float_vec);
BENCHMARK(BM_inverse_zmath);
BENCHMARK(BM_inverse_zmath_inl);
BENCHMARK(BM_mpyadd_float);
BENCHMARK(BM_mpyadd_float_vec);
BENCHMARK(BM_mpyadd_zmath);
BENCHMARK(BM_mpyadd_zmath_inl);
BENCHMARK(BM_projection_float);
BENCHMARK(BM_projection_float_vec);
BENCHMARK(BM_projection_zmath);
BENCHMARK(BM_projection_zmath_inl);
