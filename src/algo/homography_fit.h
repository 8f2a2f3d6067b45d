/*
 * Homography fit on indexed point correspondences.
 *
 * GeomHomographyFitf32_normalized fits the 3 x 3 homography (last element
 * fixed to 1) that maps the `from` points of the listed correspondences to
 * their `to` points, by linear least squares. Both point sets are moved to
 * their centroids and scaled by a common power of the square root of two
 * chosen from their spread, so the 8 x 8 normal equations stay well
 * conditioned in single precision; tbxSolveCholeskyf32 solves them.
 *
 * Correspondence k uses index i = indices[k]: from point
 * (from[i * fromStride], from[i * fromStride + 1]), to point likewise.
 * numCorrespondences is not read (callers list grid-cell numbers that may
 * exceed it); the caller guarantees that every listed index addresses its
 * points.
 *
 * Output: nine floats, row-major (h0 h1 h2 / h3 h4 h5 / h6 h7 h8), mapping
 * a from point (x, y) to ((h0 x + h1 y + h2) / w, (h3 x + h4 y + h5) / w)
 * with w = h6 x + h7 y + h8; h8 is 1 on success.
 *
 * Result: TEBRIX_SUCCESS, or TEBRIX_EBADPARAM for a null pointer, fewer
 * than four listed correspondences (output all zeros, points not read),
 * points without spread, a system the solver cannot solve, a zero
 * denominator when the normalisation is undone, or any non-finite result.
 * Use the output only on success.
 */
#ifndef CORVANTA_ALGO_HOMOGRAPHY_FIT_H
#define CORVANTA_ALGO_HOMOGRAPHY_FIT_H

#include "tebrix.h"

tbxStatus GeomHomographyFitf32_normalized(const tbxCorrespondences* __restrict corrs,
                                          float* __restrict homography);

/* The fit's cheap base-2 logarithm: with f = m * 2^e, m in [0.5, 1),
 * (e - 1) + (m - 0.5) * (2.5 - m) * 1.3333334 (one fused multiply-add onto
 * e - 1); exact at powers of two, within 0.01 elsewhere. -9999.0 for any f
 * of 0 or less and for a non-finite f. */
float approx_log2(float f);

#endif /* CORVANTA_ALGO_HOMOGRAPHY_FIT_H */
