/*
 * Test knobs of the mesh warp driver. Not part of the library's interface:
 * only tests and benchmarks include this.
 */
#ifndef CORVANTA_ALGO_WARP_MESH_WARP_TEST_H
#define CORVANTA_ALGO_WARP_MESH_WARP_TEST_H

/* The worker count is read from the vector-unit count once per process.
 * This makes the next warp read it again (after kelm_test_ypx_set_units),
 * and clears any forced count. */
void mesh_warp_test_reset_num_threads();

/* Forces the worker count of both planes to `n` (0 to 16) regardless of
 * the unit count, until the next reset. */
void mesh_warp_test_force_num_threads(int n);

/* The worker count the next luma warp will use (reading it when needed). */
int mesh_warp_test_num_threads();

/* Makes the next `count` worker stack allocations fail (0 clears); reset
 * by mesh_warp_test_reset_num_threads too. */
void mesh_warp_test_fail_next_stacks(int count);

#endif /* CORVANTA_ALGO_WARP_MESH_WARP_TEST_H */
