/*
 * Still-camera stand-in for the image pyramids (Gaussian and Laplacian
 * pyramids of luma and of interleaved chroma). Nothing downstream of the
 * stand-ins reads pyramid levels, so every pyramid is left empty.
 */
#ifndef CORVANTA_ALGO_LAPLACIAN_BLEND_IMAGE_PYRAMIDS_H
#define CORVANTA_ALGO_LAPLACIAN_BLEND_IMAGE_PYRAMIDS_H

#include <vector>

#include "array_wrapper.h"

/* Replaces gaussian_pyr with the Gaussian pyramid of img (num_pyr_levels
 * levels). Stand-in: empties it. */
void generate_gaussian_pyr(ArrayWrapper<unsigned char>& img,
                           std::vector<ArrayWrapper<unsigned char>>& gaussian_pyr, int num_pyr_levels);

/* Replaces the sequence with the U-over-V Gaussian pyramid of the
 * interleaved chroma plane. Stand-in: empties it. */
void generate_gaussian_pyr_chroma(ArrayWrapper<unsigned char>& img_chroma,
                                  std::vector<ArrayWrapper<unsigned char>>& gaussian_pyr_chroma_deinterleaved,
                                  int num_pyr_levels);

/* Replaces both sequences with the Gaussian and Laplacian pyramids of img.
 * Stand-in: empties them. */
void generate_image_pyr(ArrayWrapper<unsigned char>& img,
                        std::vector<ArrayWrapper<unsigned char>>& gaussian_pyr,
                        std::vector<ArrayWrapper<short>>& laplacian_pyr, int num_pyr_levels);

/* Appends the chroma Gaussian and Laplacian pyramids, interleaved and U
 * over V, to the four sequences. Stand-in: appends nothing. */
void generate_image_pyr_chroma(ArrayWrapper<unsigned char>& img_chroma,
                               std::vector<ArrayWrapper<unsigned char>>& gaussian_pyr_chroma,
                               std::vector<ArrayWrapper<short>>& laplacian_pyr_chroma,
                               std::vector<ArrayWrapper<unsigned char>>& gaussian_pyr_chroma_deinterleaved,
                               std::vector<ArrayWrapper<short>>& laplacian_pyr_chroma_deinterleaved,
                               int num_pyr_levels);

#endif /* CORVANTA_ALGO_LAPLACIAN_BLEND_IMAGE_PYRAMIDS_H */
