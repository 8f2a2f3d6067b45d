/*
 * Gaussian and Laplacian pyramids of an 8-bit luma plane and of an
 * interleaved 8-bit chroma plane.
 *
 * Level 0 of a Gaussian pyramid is a deep copy of the input with the
 * input's stride; level k >= 1 has (rows, columns) of level k - 1 halved,
 * rounded down, the default stride, and the vision library's 5x5 Gaussian
 * scale-down of level k - 1. Laplacian level k (k = 0 .. L - 2) is 16-bit
 * with the default stride: Gaussian level k minus Gaussian level k + 1
 * scaled up by two (-255 .. 255). For a level with an odd row or column
 * count the scale-up covers one row or column less than the level; its
 * last row and column are repeated, so every Laplacian pixel is defined
 * and G_k = L_k + up(G_k+1) holds everywhere.
 *
 * Chroma pyramids are built from the U and V planes of the interleaved
 * plane (uv_planes.h) in two layouts:
 * - U over V: level k is one plane of 2 x Hk rows by Wk columns (Hk x Wk
 *   being U level k) with the default stride, U rows on top; the V half
 *   starts Hk x stride elements after the U half. The U and V pyramids
 *   are built in place in the two halves (the split writes level 0 into
 *   them, each later level is scaled down from the half above it), so the
 *   layout costs no copy.
 * - interleaved: Gaussian level 0 is a deep copy of the input plane with
 *   its stride; every other level has Hk rows by 2 x Wk columns with the
 *   default stride, U and V alternating element by element, U first.
 *
 * Every level is a new owned plane, 128-byte aligned, so the pyramids stay
 * valid when the inputs go away. No argument is checked and nothing is
 * reported: a refused allocation leaves an empty level (logged by the
 * plane container). A refused vector unit never leaves a level unwritten:
 * the level-0 copies fall back to plain copies, the split and the merge
 * to scalar code.
 * Everything runs on the calling thread, apart from the split's two
 * workers, which are joined before the split returns.
 */
#ifndef CORVANTA_ALGO_LAPLACIAN_BLEND_IMAGE_PYRAMIDS_H
#define CORVANTA_ALGO_LAPLACIAN_BLEND_IMAGE_PYRAMIDS_H

#include <vector>

#include "array_wrapper.h"

/* Replaces the contents of gaussian_pyr with the num_pyr_levels-level
 * Gaussian pyramid of img; level 0 is always there, also for a count of 0
 * or less. */
void generate_gaussian_pyr(ArrayWrapper<unsigned char>& img,
                           std::vector<ArrayWrapper<unsigned char>>& gaussian_pyr, int num_pyr_levels);

/* Replaces the contents of the sequence with the U-over-V Gaussian pyramid
 * of the interleaved chroma plane (num_pyr_levels levels, none for a count
 * of 0 or less). */
void generate_gaussian_pyr_chroma(ArrayWrapper<unsigned char>& img_chroma,
                                  std::vector<ArrayWrapper<unsigned char>>& gaussian_pyr_chroma_deinterleaved,
                                  int num_pyr_levels);

/* Logs "Generating image pyramids with <L> levels" at low level, then
 * replaces both sequences with the Gaussian pyramid of img and its
 * Laplacian pyramid (num_pyr_levels - 1 levels). */
void generate_image_pyr(ArrayWrapper<unsigned char>& img,
                        std::vector<ArrayWrapper<unsigned char>>& gaussian_pyr,
                        std::vector<ArrayWrapper<short>>& laplacian_pyr, int num_pyr_levels);

/* Appends the chroma Gaussian pyramid (num_pyr_levels levels) and its
 * Laplacian pyramid (one level less), interleaved and U over V, to the
 * four sequences, behind what they already hold. With a count of 0 or
 * less only the interleaved level-0 copy is appended. */
void generate_image_pyr_chroma(ArrayWrapper<unsigned char>& img_chroma,
                               std::vector<ArrayWrapper<unsigned char>>& gaussian_pyr_chroma,
                               std::vector<ArrayWrapper<short>>& laplacian_pyr_chroma,
                               std::vector<ArrayWrapper<unsigned char>>& gaussian_pyr_chroma_deinterleaved,
                               std::vector<ArrayWrapper<short>>& laplacian_pyr_chroma_deinterleaved,
                               int num_pyr_levels);

#endif /* CORVANTA_ALGO_LAPLACIAN_BLEND_IMAGE_PYRAMIDS_H */
