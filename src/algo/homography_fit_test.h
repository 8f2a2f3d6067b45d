/*
 * Test seam of the homography fit. Not part of the library's interface:
 * only tests include this.
 */
#ifndef CORVANTA_ALGO_HOMOGRAPHY_FIT_TEST_H
#define CORVANTA_ALGO_HOMOGRAPHY_FIT_TEST_H

#include <stdint.h>

/* The solver of the normal equations, with tbxSolveCholeskyf32's contract
 * (non-zero: the solution is in x[0..N-1]). */
typedef int (*homography_fit_solver_t)(const float* A, const float* b, float* diag, uint32_t N,
                                       float* x);

/* Makes the fit call `solver` instead of the vision library's (null
 * restores it), so that a test reaches the fit's own checks whatever the
 * library's solver refuses first. */
void homography_fit_test_set_solver(homography_fit_solver_t solver);

#endif /* CORVANTA_ALGO_HOMOGRAPHY_FIT_TEST_H */
