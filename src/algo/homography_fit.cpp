// Normalised linear least-squares homography fit (see homography_fit.h).
#include "homography_fit.h"
#include "homography_fit_test.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <cmath>

float approx_log2(float f) {
    if (!std::isfinite(f)) return -9999.0f;
    int e = 0;
    float m = std::frexp(f, &e);
    if (!(m > 0.0f)) return -9999.0f;
    return std::fma((m - 0.5f) * (2.5f - m), 1.3333334f, static_cast<float>(e - 1));
}

namespace {

bool all_finite(const float* v, int n) {
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) return false;
    }
    return true;
}

homography_fit_solver_t g_solver = nullptr;  // null: the vision library's

tbxStatus reject(float* homography) {
    memset(homography, 0, 9 * sizeof(float));
    return TEBRIX_EBADPARAM;
}

}  // namespace

tbxStatus GeomHomographyFitf32_normalized(const tbxCorrespondences* __restrict corrs,
                                          float* __restrict homography) {
    if (homography == nullptr) return TEBRIX_EBADPARAM;
    memset(homography, 0, 9 * sizeof(float));
    if (corrs == nullptr) return TEBRIX_EBADPARAM;
    const uint32_t n = corrs->numIndices;
    if (n < 4) return TEBRIX_EBADPARAM;
    if (corrs->from == nullptr || corrs->to == nullptr || corrs->indices == nullptr)
        return TEBRIX_EBADPARAM;

    const float* from = corrs->from;
    const float* to = corrs->to;
    const size_t fs = corrs->fromStride;
    const size_t ts = corrs->toStride;
    const uint16_t* idx = corrs->indices;

    // Centroids of both point sets.
    float sx = 0.0f, sy = 0.0f, su = 0.0f, sv = 0.0f;
    for (uint32_t k = 0; k < n; ++k) {
        const size_t i = idx[k];
        sx += from[i * fs];
        sy += from[i * fs + 1];
        su += to[i * ts];
        sv += to[i * ts + 1];
    }
    const float nf = static_cast<float>(n);
    const float p = 1.0f / nf;
    const float xm = sx * p, ym = sy * p, um = su * p, vm = sv * p;

    // Centred moments, accumulated with fused multiply-adds.
    float Sxx = 0, Syy = 0, Sxy = 0, Sxu = 0, Syu = 0, Sxv = 0, Syv = 0;
    float Sxxu = 0, Sxyu = 0, Syyu = 0, Sxxv = 0, Sxyv = 0, Syyv = 0;
    float Sxr = 0, Syr = 0, Sxxr = 0, Sxyr = 0, Syyr = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const size_t i = idx[k];
        const float x = from[i * fs] - xm;
        const float y = from[i * fs + 1] - ym;
        const float u = to[i * ts] - um;
        const float v = to[i * ts + 1] - vm;
        const float r = u * u + v * v;
        const float xx = x * x, xy = x * y, yy = y * y;
        Sxx = std::fma(x, x, Sxx);
        Syy = std::fma(y, y, Syy);
        Sxy = std::fma(x, y, Sxy);
        Sxu = std::fma(x, u, Sxu);
        Syu = std::fma(y, u, Syu);
        Sxv = std::fma(x, v, Sxv);
        Syv = std::fma(y, v, Syv);
        Sxxu = std::fma(xx, u, Sxxu);
        Sxyu = std::fma(xy, u, Sxyu);
        Syyu = std::fma(yy, u, Syyu);
        Sxxv = std::fma(xx, v, Sxxv);
        Sxyv = std::fma(xy, v, Sxyv);
        Syyv = std::fma(yy, v, Syyv);
        Sxr = std::fma(x, r, Sxr);
        Syr = std::fma(y, r, Syr);
        Sxxr = std::fma(xx, r, Sxxr);
        Sxyr = std::fma(xy, r, Sxyr);
        Syyr = std::fma(yy, r, Syyr);
    }

    // Points without spread in x or y, or to points without spread where the
    // from points spread, leave the scale undefined (and the problem
    // degenerate): refuse them, as well as non-finite input.
    const float SxxSyy = Syy * Sxx;
    if (!(Sxx > 0.0f) || !(Syy > 0.0f) || !(SxxSyy > 0.0f) || !(Sxxr > 0.0f) ||
        !(Syyr > 0.0f) || !std::isfinite(SxxSyy) || !std::isfinite(Sxxr) ||
        !std::isfinite(Syyr))
        return reject(homography);

    // Scale exponent s: 2^(s/2) is close to the points' spread.
    const float A = 4.0f * (approx_log2(Sxxr) + approx_log2(Syyr));
    const float B = approx_log2(SxxSyy);
    const float E = 6.0f * approx_log2(p);
    const float sf = std::floor(std::fma(A - B + E, 0.071428575f, 0.5f));
    // The moments are finite and positive, so |s| stays far below this.
    if (!(sf >= -4096.0f && sf <= 4096.0f)) return reject(homography);
    const int s = static_cast<int>(sf);

    // Scale factors: a = q = 2^(-s/2), g = 1/a; r1 = a^2, r2 = a^4, r3 = a^3.
    const int ms = -s;
    const int half = (ms >= 0) ? ms / 2 : -((1 - ms) / 2);  // floor(ms / 2)
    const float c = (s % 2 != 0) ? 1.4142135f : 1.0f;
    const float r1 = std::ldexp(1.0f, -s);
    const float q = std::ldexp(c, half);
    const float g = std::ldexp(q, s);
    const float r2 = r1 * r1;
    const float r3 = r1 * q;

    // Normal equations of the scaled problem, upper triangle only.
    float Lmat[64];
    float Rvec[8];
    float diag[8];
    memset(Lmat, 0, sizeof(Lmat));
    memset(diag, 0, sizeof(diag));
    auto L = [&Lmat](int row, int col) -> float& { return Lmat[row * 8 + col]; };
    L(0, 0) = Sxx * r1;   L(0, 1) = Sxy * r1;   L(0, 6) = -Sxxu * r3; L(0, 7) = -Sxyu * r3;
    L(1, 1) = Syy * r1;   L(1, 6) = -Sxyu * r3; L(1, 7) = -Syyu * r3;
    L(2, 2) = nf;         L(2, 6) = -Sxu * r1;  L(2, 7) = -Syu * r1;
    L(3, 3) = Sxx * r1;   L(3, 4) = Sxy * r1;   L(3, 6) = -Sxxv * r3; L(3, 7) = -Sxyv * r3;
    L(4, 4) = Syy * r1;   L(4, 6) = -Sxyv * r3; L(4, 7) = -Syyv * r3;
    L(5, 5) = nf;         L(5, 6) = -Sxv * r1;  L(5, 7) = -Syv * r1;
    L(6, 6) = Sxxr * r2;  L(6, 7) = Sxyr * r2;
    L(7, 7) = Syyr * r2;
    Rvec[0] = Sxu * r1;
    Rvec[1] = Syu * r1;
    Rvec[2] = 0.0f;
    Rvec[3] = Sxv * r1;
    Rvec[4] = Syv * r1;
    Rvec[5] = 0.0f;
    Rvec[6] = -Sxr * r3;
    Rvec[7] = -Syr * r3;

    const int solved = g_solver != nullptr ? g_solver(Lmat, Rvec, diag, 8, homography)
                                           : tbxSolveCholeskyf32(Lmat, Rvec, diag, 8, homography);
    if (solved == 0) return reject(homography);

    // Undo the normalisation: H = T_to^-1 H' T_from, divided by its last
    // element w. A w of 0 or a non-finite w leaves a non-finite element
    // (h6 or h7 for 0, h2 for an infinite w), which the final check
    // refuses.
    const float y[8] = {homography[0], homography[1], homography[2], homography[3],
                        homography[4], homography[5], homography[6], homography[7]};
    const float w = g - (xm * y[6] + ym * y[7]);
    const float h2p = g * y[2] - (xm * y[0] + ym * y[1]);
    const float h5p = g * y[5] - (xm * y[3] + ym * y[4]);
    for (int j = 0; j < 2; ++j) {
        homography[j] = (um * y[6 + j] + g * y[j]) / w;
        homography[3 + j] = (vm * y[6 + j] + g * y[3 + j]) / w;
    }
    homography[2] = (um * w + g * h2p) / w;
    homography[5] = (vm * w + g * h5p) / w;
    homography[6] = y[6] / w;
    homography[7] = y[7] / w;
    homography[8] = 1.0f;
    if (!all_finite(homography, 9)) return reject(homography);
    return TEBRIX_SUCCESS;
}

void homography_fit_test_set_solver(homography_fit_solver_t solver) { g_solver = solver; }
