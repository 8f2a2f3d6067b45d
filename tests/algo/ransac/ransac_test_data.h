// Synthetic motion-vector grids for the estimator tests and benchmark.
//
// The reference points (destination) are the centres of mv_block x mv_block
// cells; the current points (source) are the reference points carried by a
// known homography G (reference to current) plus a little noise, except for
// the outlier cells, which get a gross random displacement. The estimator's
// model maps current to reference, so it should approach the inverse of G.
#ifndef CORVANTA_TESTS_ALGO_RANSAC_TEST_DATA_H
#define CORVANTA_TESTS_ALGO_RANSAC_TEST_DATA_H

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "points.h"
#include "tebrix.h"
#include "zmath.h"

namespace ransac_test {

struct Grid {
    int mv_w = 0;
    int mv_h = 0;
    int mv_block = 32;
    std::vector<_Point2D<float>> src;  // current positions
    std::vector<_Point2D<float>> dst;  // reference positions
    std::vector<bool> mask;
    std::vector<bool> outlier;
    int valid = 0;
    double G[9] = {};  // reference to current, row-major

    tbxSize plane() const { return tbxSize{static_cast<uint32_t>(mv_w), static_cast<uint32_t>(mv_h)}; }
    tbxSize frame() const {
        return tbxSize{static_cast<uint32_t>(mv_w * mv_block), static_cast<uint32_t>(mv_h * mv_block)};
    }
};

inline _Point2D<double> apply(const double* H, double x, double y) {
    const double w = H[6] * x + H[7] * y + H[8];
    return {(H[0] * x + H[1] * y + H[2]) / w, (H[3] * x + H[4] * y + H[5]) / w};
}

// A grid with `outlier_rate` gross outliers and `valid_rate` valid cells.
inline Grid make_grid(int mv_w, int mv_h, double outlier_rate, uint32_t seed, double noise = 0.2,
                      double valid_rate = 0.92) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u01(0.0, 1.0);
    Grid g;
    g.mv_w = mv_w;
    g.mv_h = mv_h;
    const double W = mv_w * g.mv_block;
    const double H = mv_h * g.mv_block;
    // A mild perspective motion: rotation, scale, shift and a little tilt.
    const double a = (u01(rng) - 0.5) * 0.06;
    const double s = 1.0 + (u01(rng) - 0.5) * 0.04;
    const double tx = (u01(rng) - 0.5) * 30.0;
    const double ty = (u01(rng) - 0.5) * 30.0;
    const double px = (u01(rng) - 0.5) * 4e-5;
    const double py = (u01(rng) - 0.5) * 4e-5;
    const double G[9] = {s * std::cos(a), -s * std::sin(a), tx, s * std::sin(a), s * std::cos(a), ty,
                         px, py, 1.0};
    for (int i = 0; i < 9; ++i) g.G[i] = G[i];
    const int n = mv_w * mv_h;
    g.src.resize(static_cast<size_t>(n));
    g.dst.resize(static_cast<size_t>(n));
    g.mask.assign(static_cast<size_t>(n), false);
    g.outlier.assign(static_cast<size_t>(n), false);
    for (int k = 0; k < n; ++k) {
        const double x = (k % mv_w) * g.mv_block + g.mv_block / 2;
        const double y = (k / mv_w) * g.mv_block + g.mv_block / 2;
        g.dst[static_cast<size_t>(k)] = {static_cast<float>(x), static_cast<float>(y)};
        _Point2D<double> c = apply(G, x, y);
        if (u01(rng) < outlier_rate) {
            g.outlier[static_cast<size_t>(k)] = true;
            c.x += (u01(rng) - 0.5) * W * 0.5 + 20.0;
            c.y += (u01(rng) - 0.5) * H * 0.5 - 20.0;
        } else {
            c.x += (u01(rng) - 0.5) * 2.0 * noise;
            c.y += (u01(rng) - 0.5) * 2.0 * noise;
        }
        g.src[static_cast<size_t>(k)] = {static_cast<float>(c.x), static_cast<float>(c.y)};
        const bool v = u01(rng) < valid_rate;
        g.mask[static_cast<size_t>(k)] = v;
        g.valid += v ? 1 : 0;
    }
    return g;
}

// The consensus projection as specified, on 32 lanes: model T (9 floats,
// column order) applied to the points (X, Y) in the vector float library,
// the division as one reciprocal and two products; the results into xs, ys.
inline void spec_project(const float* T, zm_vzf32_t X, zm_vzf32_t Y, float* xs, float* ys) {
    zm_vzf32_t Z[9];
    for (int i = 0; i < 9; ++i) {
        float lanes[32];
        for (float& l : lanes) l = T[i];
        Z[i] = zm_vzf32_from_float(lanes);
    }
    const zm_vzf32_t nx = zm_vzf32_mpyadd(zm_vzf32_mpyadd(Z[6], X, Z[0]), Y, Z[3]);
    const zm_vzf32_t ny = zm_vzf32_mpyadd(zm_vzf32_mpyadd(Z[7], X, Z[1]), Y, Z[4]);
    const zm_vzf32_t d = zm_vzf32_mpyadd(zm_vzf32_mpyadd(Z[8], X, Z[2]), Y, Z[5]);
    const zm_vzf32_t inv = zm_vzf32_inverse(d);
    zm_vzf32_to_float(zm_vzf32_mpy(inv, nx), xs);
    zm_vzf32_to_float(zm_vzf32_mpy(inv, ny), ys);
}

}  // namespace ransac_test

#endif  // CORVANTA_TESTS_ALGO_RANSAC_TEST_DATA_H
