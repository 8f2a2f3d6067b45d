/*
 * Test seam of the stabilisation step. Not part of the library's
 * interface: only tests and benchmarks include this.
 */
#ifndef CORVANTA_ALGO_STABILIZATION_TEST_H
#define CORVANTA_ALGO_STABILIZATION_TEST_H

#include <cstdint>

#include "array_wrapper.h"

/* The warp call's signature (that of mesh_perspective_warp). */
typedef int (*stabilization_warp_fn)(ArrayWrapper<unsigned char> src,
                                     ArrayWrapper<unsigned char> src_chroma,
                                     ArrayWrapper<float> transform,
                                     ArrayWrapper<unsigned char> dst,
                                     ArrayWrapper<unsigned char> dst_chroma, uint8_t* kram_base,
                                     int kram_size);

/* Makes tebrix_stabilize call `fn` in place of the mesh warp; null puts
 * the mesh warp back. */
void stabilization_test_set_warp(stabilization_warp_fn fn);

#endif /* CORVANTA_ALGO_STABILIZATION_TEST_H */
