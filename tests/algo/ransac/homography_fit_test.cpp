// Homography fit: exact cases, normalisation, index handling, refusals.
#include "homography_fit.h"
#include "homography_fit_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

struct Pt {
    float x, y;
};

// Correspondence storage with chosen strides; filler values sit between
// the points so a wrong stride shows.
struct Corrs {
    std::vector<float> from, to;
    std::vector<uint16_t> idx;
    uint32_t fs = 2, ts = 2;

    Corrs(const std::vector<Pt>& f, const std::vector<Pt>& t, uint32_t fstride, uint32_t tstride)
        : fs(fstride), ts(tstride) {
        from.assign(f.size() * fs, -777.0f);
        to.assign(t.size() * ts, 555.0f);
        for (size_t i = 0; i < f.size(); ++i) {
            from[i * fs] = f[i].x;
            from[i * fs + 1] = f[i].y;
            to[i * ts] = t[i].x;
            to[i * ts + 1] = t[i].y;
            idx.push_back(static_cast<uint16_t>(i));
        }
    }
    tbxCorrespondences get(uint32_t num_corr = 0) const {
        return tbxCorrespondences{from.data(), to.data(), fs,          ts,
                                  num_corr,    idx.data(), static_cast<uint32_t>(idx.size())};
    }
};

Pt apply(const float* h, Pt p) {
    const double w = double(h[6]) * p.x + double(h[7]) * p.y + h[8];
    return Pt{static_cast<float>((double(h[0]) * p.x + double(h[1]) * p.y + h[2]) / w),
              static_cast<float>((double(h[3]) * p.x + double(h[4]) * p.y + h[5]) / w)};
}

std::vector<Pt> map_all(const float* h, const std::vector<Pt>& pts) {
    std::vector<Pt> out;
    for (Pt p : pts) out.push_back(apply(h, p));
    return out;
}

const std::vector<Pt> kQuad = {{10, 20}, {110, 25}, {105, 140}, {5, 130}};

TEST(HomographyFit, PureTranslationOfFourPoints) {
    std::vector<Pt> to;
    for (Pt p : kQuad) to.push_back({p.x + 5, p.y - 3});
    Corrs c(kQuad, to, 2, 2);
    tbxCorrespondences tc = c.get();
    float h[9];
    ASSERT_EQ(GeomHomographyFitf32_normalized(&tc, h), TEBRIX_SUCCESS);
    const float expect[9] = {1, 0, 5, 0, 1, -3, 0, 0, 1};
    const float tol[9] = {1e-4f, 1e-4f, 2e-3f, 1e-4f, 1e-4f, 2e-3f, 1e-6f, 1e-6f, 0};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(h[i], expect[i], tol[i]) << i;
    EXPECT_EQ(h[8], 1.0f);
}

TEST(HomographyFit, RecoversPerspectiveMapsAtManyScales) {
    struct Case {
        float spread;   // size of the point cloud
        float offset;   // where it sits
        uint32_t n;     // points
        uint32_t fs, ts;
    };
    const Case cases[] = {{1.0f, 0.0f, 4, 2, 2},      {100.0f, 50.0f, 6, 3, 2},
                          {1000.0f, 800.0f, 40, 2, 5}, {2000.0f, -300.0f, 200, 4, 4},
                          {0.05f, 3.0f, 10, 2, 2}};
    std::mt19937 rng(1234);
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.spread);
        std::uniform_real_distribution<float> U(0.0f, 1.0f);
        // A mild perspective in the points' own units.
        const float s = cs.spread;
        const float H[9] = {1.02f, 0.03f, 0.1f * s, -0.02f, 0.98f, -0.05f * s,
                            0.02f / s, -0.01f / s, 1.0f};
        std::vector<Pt> from, to;
        for (uint32_t i = 0; i < cs.n; ++i) {
            Pt p{cs.offset + s * U(rng), cs.offset + s * U(rng)};
            from.push_back(p);
            to.push_back(apply(H, p));
        }
        Corrs c(from, to, cs.fs, cs.ts);
        tbxCorrespondences tc = c.get();
        float h[9];
        ASSERT_EQ(GeomHomographyFitf32_normalized(&tc, h), TEBRIX_SUCCESS);
        // Checked by mapping: from points land on their to points.
        std::vector<Pt> mapped = map_all(h, from);
        for (uint32_t i = 0; i < cs.n; ++i) {
            EXPECT_NEAR(mapped[i].x, to[i].x, 2e-3f * s + 1e-3f * std::fabs(cs.offset));
            EXPECT_NEAR(mapped[i].y, to[i].y, 2e-3f * s + 1e-3f * std::fabs(cs.offset));
        }
    }
}

TEST(HomographyFit, ScalingAboutTheCentroidGivesTheSameMap) {
    // u = 2x + 1, v = 0.5y - 4 on the quad, then the quad scaled by 1000
    // about its centroid together with its image.
    std::vector<Pt> to;
    for (Pt p : kQuad) to.push_back({2 * p.x + 1, 0.5f * p.y - 4});
    float cx = 0, cy = 0, cu = 0, cv = 0;
    for (size_t i = 0; i < 4; ++i) {
        cx += kQuad[i].x / 4;
        cy += kQuad[i].y / 4;
        cu += to[i].x / 4;
        cv += to[i].y / 4;
    }
    std::vector<Pt> big_from, big_to;
    for (size_t i = 0; i < 4; ++i) {
        big_from.push_back({cx + 1000 * (kQuad[i].x - cx), cy + 1000 * (kQuad[i].y - cy)});
        big_to.push_back({cu + 1000 * (to[i].x - cu), cv + 1000 * (to[i].y - cv)});
    }
    Corrs a(kQuad, to, 2, 2), b(big_from, big_to, 2, 2);
    tbxCorrespondences ta = a.get(), tb = b.get();
    float ha[9], hb[9];
    ASSERT_EQ(GeomHomographyFitf32_normalized(&ta, ha), TEBRIX_SUCCESS);
    ASSERT_EQ(GeomHomographyFitf32_normalized(&tb, hb), TEBRIX_SUCCESS);
    const float tol[9] = {1e-3f, 1e-3f, 0.2f, 1e-3f, 1e-3f, 0.2f, 1e-6f, 1e-6f, 0};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(ha[i], hb[i], tol[i]) << i;
    EXPECT_NEAR(ha[0], 2.0f, 1e-4f);
    EXPECT_NEAR(ha[4], 0.5f, 1e-4f);
}

TEST(HomographyFit, FewerThanFourListedReadsNothingAndZeroesTheOutput) {
    const uint16_t idx[3] = {0, 1, 2};
    for (uint32_t n : {0u, 1u, 3u}) {
        // Null point arrays: a read would crash.
        tbxCorrespondences tc{nullptr, nullptr, 2, 2, 100, idx, n};
        float h[9];
        for (float& v : h) v = 42.0f;
        EXPECT_EQ(GeomHomographyFitf32_normalized(&tc, h), TEBRIX_EBADPARAM);
        for (float v : h) EXPECT_EQ(v, 0.0f);
    }
    float h[9];
    EXPECT_EQ(GeomHomographyFitf32_normalized(nullptr, h), TEBRIX_EBADPARAM);
    tbxCorrespondences tc{nullptr, nullptr, 2, 2, 0, idx, 3};
    EXPECT_EQ(GeomHomographyFitf32_normalized(&tc, nullptr), TEBRIX_EBADPARAM);
}

TEST(HomographyFit, IndicesSelectAndRepeatCorrespondencesAndTheCountIsNotRead) {
    // Eight stored points; the listing picks five out of order, one twice.
    std::vector<Pt> from = {{0, 0},   {50, 3},  {7, 60},  {900, 900},
                            {55, 58}, {-5, 30}, {25, 25}, {-900, 4}};
    const float H[9] = {1.1f, 0.05f, 3.0f, -0.04f, 0.95f, -2.0f, 1e-4f, 2e-4f, 1.0f};
    std::vector<Pt> to = map_all(H, from);
    to[3] = {-1e4f, 1e4f};  // not listed: gross outliers
    to[7] = {5e3f, 7e3f};
    Corrs c(from, to, 3, 2);
    c.idx = {6, 1, 4, 0, 2, 5, 2};
    tbxCorrespondences tc = c.get(/*num_corr=*/2);  // smaller than the indices
    float h[9];
    ASSERT_EQ(GeomHomographyFitf32_normalized(&tc, h), TEBRIX_SUCCESS);
    for (uint16_t i : {0, 1, 2, 4, 5, 6}) {
        Pt m = apply(h, from[i]);
        EXPECT_NEAR(m.x, to[i].x, 0.02f);
        EXPECT_NEAR(m.y, to[i].y, 0.02f);
    }

    // A repeated index counts once per listing: same as a stored duplicate.
    std::vector<Pt> f2 = {{0, 0}, {50, 3}, {7, 60}, {55, 58}, {55, 58}};
    std::vector<Pt> t2 = {{1, 2}, {53, 1}, {9, 66}, {58, 64}, {58, 64}};
    t2[3].x += 2.0f;  // inconsistent, so the weights matter
    t2[4].x += 2.0f;
    Corrs dup(f2, t2, 2, 2);
    Corrs rep(std::vector<Pt>(f2.begin(), f2.end() - 1), std::vector<Pt>(t2.begin(), t2.end() - 1), 2, 2);
    rep.idx = {0, 1, 2, 3, 3};
    tbxCorrespondences td = dup.get(), tr = rep.get();
    float hd[9], hr[9];
    ASSERT_EQ(GeomHomographyFitf32_normalized(&td, hd), TEBRIX_SUCCESS);
    ASSERT_EQ(GeomHomographyFitf32_normalized(&tr, hr), TEBRIX_SUCCESS);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(hd[i], hr[i]) << i;
    rep.idx = {0, 1, 2, 3};
    tbxCorrespondences t4 = rep.get();
    float h4[9];
    ASSERT_EQ(GeomHomographyFitf32_normalized(&t4, h4), TEBRIX_SUCCESS);
    bool differs = false;
    for (int i = 0; i < 9; ++i) differs |= (h4[i] != hr[i]);
    EXPECT_TRUE(differs);
}

// Solvers put in place of the vision library's, so that every case reaches
// the check that is meant to refuse it: one that always "solves" (with the
// identity of the normalised problem), one that refuses, one whose solution
// is not finite. Each counts its calls.
int g_solver_calls = 0;

int solve_identity(const float*, const float*, float*, uint32_t, float* x) {
    ++g_solver_calls;
    const float y[8] = {1, 0, 0, 0, 1, 0, 0, 0};
    std::copy(y, y + 8, x);
    return 1;
}
int solve_refused(const float*, const float*, float*, uint32_t, float*) {
    ++g_solver_calls;
    return 0;
}
int solve_nan(const float* A, const float* b, float* diag, uint32_t n, float* x) {
    solve_identity(A, b, diag, n, x);
    x[0] = std::numeric_limits<float>::quiet_NaN();
    return 1;
}
int solve_infinite_y6(const float* A, const float* b, float* diag, uint32_t n, float* x) {
    solve_identity(A, b, diag, n, x);
    x[6] = std::numeric_limits<float>::infinity();  // w = g - xm * inf
    return 1;
}

class SolverSeam {
public:
    explicit SolverSeam(homography_fit_solver_t s) {
        g_solver_calls = 0;
        homography_fit_test_set_solver(s);
    }
    ~SolverSeam() { homography_fit_test_set_solver(nullptr); }
};

TEST(HomographyFit, DegenerateAndNonFiniteInputIsRefused) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        std::vector<Pt> from, to;
        homography_fit_solver_t solver;
        int solver_calls;  // 0: refused before the normal equations are solved
    };
    const std::vector<Pt> moved = {{15, 17}, {115, 22}, {110, 137}, {10, 127}};
    const Case cases[] = {
        // The moment check, with a solver that would solve anything.
        {"one from point", {{5, 5}, {5, 5}, {5, 5}, {5, 5}}, moved, solve_identity, 0},
        {"one to point", kQuad, {{3, 4}, {3, 4}, {3, 4}, {3, 4}}, solve_identity, 0},
        {"from on a vertical line", {{5, 0}, {5, 10}, {5, 20}, {5, 30}}, moved, solve_identity, 0},
        {"from on a horizontal line", {{0, 7}, {10, 7}, {20, 7}, {30, 7}}, moved, solve_identity, 0},
        {"from spread too little to square", {{1, 1}, {1 + 1e-13f, 1}, {1, 1 + 1e-13f}, {1 + 1e-13f, 1 + 1e-13f}},
         moved, solve_identity, 0},
        {"from spread too far to square", {{0, 0}, {1e11f, 0}, {1e11f, 1e11f}, {0, 1e11f}}, moved, solve_identity, 0},
        {"NaN from", {{nan, 20}, {110, 25}, {105, 140}, {5, 130}}, moved, solve_identity, 0},
        {"NaN to", kQuad, {{15, 17}, {115, nan}, {110, 137}, {10, 127}}, solve_identity, 0},
        {"infinite to", kQuad, {{15, 17}, {inf, 22}, {110, 137}, {10, 127}}, solve_identity, 0},
        {"huge to", kQuad, {{15, 17}, {3e38f, 22}, {110, 137}, {10, 127}}, solve_identity, 0},
        // The solver's refusal, and solutions the normalisation cannot undo.
        {"solver refuses", kQuad, moved, solve_refused, 1},
        {"non-finite solution", kQuad, moved, solve_nan, 1},
        {"infinite denominator", kQuad, moved, solve_infinite_y6, 1},
        // The vision library's solver on a singular system.
        {"library solver, from on a line", {{0, 0}, {10, 10}, {20, 20}, {35, 35}}, moved, nullptr, 0},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        SolverSeam seam(cs.solver);
        Corrs c(cs.from, cs.to, 2, 2);
        tbxCorrespondences tc = c.get();
        float h[9];
        EXPECT_EQ(GeomHomographyFitf32_normalized(&tc, h), TEBRIX_EBADPARAM);
        for (float v : h) EXPECT_EQ(v, 0.0f);
        EXPECT_EQ(g_solver_calls, cs.solver_calls);
    }
    // The same seam passes a sound solution through: the identity of the
    // normalised problem is the translation between the centroids.
    SolverSeam seam(solve_identity);
    Corrs c(kQuad, moved, 2, 2);
    tbxCorrespondences tc = c.get();
    float h[9];
    ASSERT_EQ(GeomHomographyFitf32_normalized(&tc, h), TEBRIX_SUCCESS);
    EXPECT_EQ(g_solver_calls, 1);
    EXPECT_FLOAT_EQ(h[0], 1.0f);
    EXPECT_FLOAT_EQ(h[4], 1.0f);
    EXPECT_NEAR(h[2], 5.0f, 1e-4f);  // centroid of moved minus that of kQuad
    EXPECT_NEAR(h[5], -3.0f, 1e-4f);
    EXPECT_EQ(h[8], 1.0f);
}

TEST(HomographyFit, ApproxLog2) {
    struct Case {
        float in, out;
    };
    for (Case c : {Case{1.0f, 0.0f}, Case{8.0f, 3.0f}, Case{0.75f, -0.4166667f},
                   Case{0.0f, -9999.0f}, Case{-1.0f, -9999.0f}, Case{0.25f, -2.0f},
                   Case{std::numeric_limits<float>::quiet_NaN(), -9999.0f},
                   Case{std::numeric_limits<float>::infinity(), -9999.0f}}) {
        EXPECT_FLOAT_EQ(approx_log2(c.in), c.out) << c.in;
    }
    // Within 0.01 of the true logarithm between powers of two.
    for (float f = 0.01f; f < 5000.0f; f *= 1.37f)
        EXPECT_NEAR(approx_log2(f), std::log2(f), 0.01f) << f;
}

// ---- the fit as specified, bit for bit ------------------------------------

// The normal equations the fit hands its solver, kept for comparison; the
// vision library's solver then solves them.
float g_seen_L[64], g_seen_R[8];
int solve_and_keep(const float* A, const float* b, float* diag, uint32_t n, float* x) {
    std::copy(A, A + 64, g_seen_L);
    std::copy(b, b + 8, g_seen_R);
    return tbxSolveCholeskyf32(A, b, diag, n, x);
}

// The fit transcribed step by step: single precision, moments accumulated
// with fused multiply-adds, the scale exponent from approx_log2, the upper
// triangle of the scaled normal equations, the vision library's solve and
// the normalisation undone in the order given.
struct SpecFit {
    float L[64] = {}, R[8] = {}, h[9] = {};
    int status = 0;

    explicit SpecFit(const Corrs& c) {
        const size_t n = c.idx.size();
        auto from = [&](size_t k, int j) { return c.from[c.idx[k] * c.fs + static_cast<size_t>(j)]; };
        auto to = [&](size_t k, int j) { return c.to[c.idx[k] * c.ts + static_cast<size_t>(j)]; };
        float sx = 0, sy = 0, su = 0, sv = 0;
        for (size_t k = 0; k < n; ++k) {
            sx += from(k, 0);
            sy += from(k, 1);
            su += to(k, 0);
            sv += to(k, 1);
        }
        const float p = 1.0f / static_cast<float>(n);
        const float xm = sx * p, ym = sy * p, um = su * p, vm = sv * p;
        float Sxx = 0, Syy = 0, Sxy = 0, Sxu = 0, Syu = 0, Sxv = 0, Syv = 0, Sxxu = 0, Sxyu = 0,
              Syyu = 0, Sxxv = 0, Sxyv = 0, Syyv = 0, Sxr = 0, Syr = 0, Sxxr = 0, Sxyr = 0, Syyr = 0;
        for (size_t k = 0; k < n; ++k) {
            const float x = from(k, 0) - xm, y = from(k, 1) - ym;
            const float u = to(k, 0) - um, v = to(k, 1) - vm;
            const float r = u * u + v * v;
            Sxx = std::fma(x, x, Sxx);
            Syy = std::fma(y, y, Syy);
            Sxy = std::fma(x, y, Sxy);
            Sxu = std::fma(x, u, Sxu);
            Syu = std::fma(y, u, Syu);
            Sxv = std::fma(x, v, Sxv);
            Syv = std::fma(y, v, Syv);
            Sxxu = std::fma(x * x, u, Sxxu);
            Sxyu = std::fma(x * y, u, Sxyu);
            Syyu = std::fma(y * y, u, Syyu);
            Sxxv = std::fma(x * x, v, Sxxv);
            Sxyv = std::fma(x * y, v, Sxyv);
            Syyv = std::fma(y * y, v, Syyv);
            Sxr = std::fma(x, r, Sxr);
            Syr = std::fma(y, r, Syr);
            Sxxr = std::fma(x * x, r, Sxxr);
            Sxyr = std::fma(x * y, r, Sxyr);
            Syyr = std::fma(y * y, r, Syyr);
        }
        const float A = 4.0f * (approx_log2(Sxxr) + approx_log2(Syyr));
        const float B = approx_log2(Syy * Sxx);
        const float E = 6.0f * approx_log2(p);
        const int s = static_cast<int>(std::floor(std::fma(A - B + E, 0.071428575f, 0.5f)));
        const float r1 = std::ldexp(1.0f, -s);
        const float q = std::ldexp(s % 2 != 0 ? 1.4142135f : 1.0f, (-s) >> 1);
        const float g = std::ldexp(q, s);
        const float r2 = r1 * r1, r3 = r1 * q;
        const float nf = static_cast<float>(n);
        const float upper[][3] = {
            {0, 0, Sxx * r1},  {0, 1, Sxy * r1},  {0, 6, -Sxxu * r3}, {0, 7, -Sxyu * r3},
            {1, 1, Syy * r1},  {1, 6, -Sxyu * r3}, {1, 7, -Syyu * r3}, {2, 2, nf},
            {2, 6, -Sxu * r1}, {2, 7, -Syu * r1}, {3, 3, Sxx * r1},  {3, 4, Sxy * r1},
            {3, 6, -Sxxv * r3}, {3, 7, -Sxyv * r3}, {4, 4, Syy * r1}, {4, 6, -Sxyv * r3},
            {4, 7, -Syyv * r3}, {5, 5, nf},       {5, 6, -Sxv * r1}, {5, 7, -Syv * r1},
            {6, 6, Sxxr * r2}, {6, 7, Sxyr * r2}, {7, 7, Syyr * r2}};
        for (const auto& e : upper) L[static_cast<int>(e[0]) * 8 + static_cast<int>(e[1])] = e[2];
        const float rv[8] = {Sxu * r1, Syu * r1, 0, Sxv * r1, Syv * r1, 0, -Sxr * r3, -Syr * r3};
        std::copy(rv, rv + 8, R);
        float diag[8], y[9] = {};
        if (tbxSolveCholeskyf32(L, R, diag, 8, y) == 0) {
            status = 3;
            return;
        }
        const float w = g - (xm * y[6] + ym * y[7]);
        const float h2p = g * y[2] - (xm * y[0] + ym * y[1]);
        const float h5p = g * y[5] - (xm * y[3] + ym * y[4]);
        for (int j = 0; j < 2; ++j) {
            h[j] = (um * y[6 + j] + g * y[j]) / w;
            h[3 + j] = (vm * y[6 + j] + g * y[3 + j]) / w;
        }
        h[2] = (um * w + g * h2p) / w;
        h[5] = (vm * w + g * h5p) / w;
        h[6] = y[6] / w;
        h[7] = y[7] / w;
        h[8] = 1.0f;
    }
};

// The refit's own case: grid-cell centres of a frame (the from points)
// and where they were tracked to under a mild perspective with noise (the
// to points), the inliers listed by cell number; also odd strides and
// point clouds far from the origin.
TEST(HomographyFit, EqualsTheSpecifiedArithmeticBitForBit) {
    std::mt19937 rng(2026);
    std::uniform_real_distribution<float> U(-1.0f, 1.0f);
    int fits = 0;
    for (int trial = 0; trial < 60; ++trial) {
        SCOPED_TRACE(trial);
        const int cols = 60, rows = 33;
        const float tilt = 2e-5f * U(rng), shift = 20.0f * U(rng), far = trial % 5 == 4 ? 5000.0f : 0.0f;
        std::vector<Pt> from, to;
        for (int k = 0; k < cols * rows; ++k) {
            const float x = far + 16.0f + 32.0f * static_cast<float>(k % cols);
            const float y = 16.0f + 32.0f * static_cast<float>(k / cols);
            const float w = 1.0f + tilt * x;
            from.push_back({x, y});
            to.push_back({(1.01f * x + 0.02f * y + shift) / w + 0.4f * U(rng),
                          (-0.015f * x + 0.99f * y - shift) / w + 0.4f * U(rng)});
        }
        Corrs c(from, to, trial % 3 == 0 ? 3u : 2u, trial % 4 == 0 ? 5u : 2u);
        // A random subset of cells as the inliers, ascending.
        const int keep = 4 + static_cast<int>(rng() % 1900);
        std::vector<uint16_t> idx;
        for (int k = 0; k < cols * rows; ++k)
            if (static_cast<int>(rng() % static_cast<uint32_t>(cols * rows)) < keep) idx.push_back(static_cast<uint16_t>(k));
        if (idx.size() < 4) continue;
        c.idx = idx;
        const SpecFit want(c);
        SolverSeam seam(solve_and_keep);
        tbxCorrespondences tc = c.get(static_cast<uint32_t>(idx.size()));
        float h[9];
        const tbxStatus got = GeomHomographyFitf32_normalized(&tc, h);
        EXPECT_EQ(0, std::memcmp(g_seen_L, want.L, sizeof want.L));
        EXPECT_EQ(0, std::memcmp(g_seen_R, want.R, sizeof want.R));
        ASSERT_EQ(static_cast<int>(got), want.status);
        if (got != TEBRIX_SUCCESS) continue;
        EXPECT_EQ(0, std::memcmp(h, want.h, sizeof h));
        ++fits;
    }
    EXPECT_GT(fits, 50);
}

}  // namespace
