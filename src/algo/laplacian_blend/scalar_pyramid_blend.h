/*
 * Scalar pyramid blend paths: per-pixel 5x5 filters, two Gaussian pyramid
 * builders that also blend the lowest level with the reference, a
 * multi-level Laplacian blend driver built on the striped pyramid
 * (stripe_pyramid_blend.h) and the 2x expand, and a difference image.
 * Nothing calls them inside the library; they are exported. Everything runs
 * on the calling thread, without the vector unit and without a lock.
 *
 * Pyramids: level k of an H x W plane has H >> k rows and W >> k columns;
 * level k + 1 pixel (r, c) is the 5x5 reduce of level k at (2r, 2c) with
 * weights (1 4 6 4 1) x (1 4 6 4 1) / 256, halves going up. Masks weigh
 * 0..128 (128 takes the current frame, 0 the reference).
 *
 * Border rules (border_type), applied to each coordinate of a position
 * outside a plane: 0 gives 0; 1 mirrors without repeating the edge (-1
 * reads 1, -2 reads 2, n reads n - 2); 2 clamps to the nearest edge. Each
 * helper below keeps its own reading of them. A mirrored coordinate that
 * still falls outside (planes of fewer than three rows or columns) is
 * clamped to the plane.
 */
#ifndef CORVANTA_ALGO_LAPLACIAN_BLEND_SCALAR_PYRAMID_BLEND_H
#define CORVANTA_ALGO_LAPLACIAN_BLEND_SCALAR_PYRAMID_BLEND_H

#include <cstdint>
#include <vector>

#include "array_wrapper.h"
#include "ref_frame_params.h"
#include "tebrix_corvanta_params.h"

/* The reduce kernel centred on (row, col), always with mirrored borders
 * (border_type is not read); 0 for an empty plane. */
uint8_t gaussian_filter5x5u8(const ArrayWrapper<unsigned char>& img, int row, int col, int border_type);

/* The value at (row, col) of img's zero-inserted grid: 2 x rows rows by
 * (2 x cols) >> (bpp - 1) columns, position (2i, 2j) holding byte
 * j x bpp + ch of row i and every other position 0. Outside the grid
 * border 2 clamps and border 1 mirrors the grid coordinates, the parity
 * rule then choosing between the pixel and 0; any other border gives 0,
 * and so does a bpp other than 1 or 2 or a ch outside 0 .. bpp - 1. */
uint32_t interpolate_border_up(const ArrayWrapper<unsigned char>& img, int row, int col, int bpp, int ch,
                               int border_type);

/* The 2x Gaussian expand of img at grid position (row, col): the 5x5
 * weights over the zero-inserted grid (channel ch of the U/V pairs when
 * chroma) divided by 64, halves going up. Clamped grids (border 2) weigh
 * the first rows and columns more than 64; their values saturate at 255.
 * A chroma channel other than 0 or 1 gives 0. */
uint8_t gaussian_filter5x5u8_up(const ArrayWrapper<unsigned char>& img, int row, int col, bool chroma, int ch,
                                int border_type);

/* The pixel at (row, col); outside the plane the mirrored pixel with
 * border 1, else 0 (border 2 included). */
uint32_t interpolate_border(const ArrayWrapper<unsigned char>& img, int row, int col, int border_type);

/* The low byte of s / 2^n rounded half up, s = the 25 weights (row by row)
 * times the 5x5 neighbourhood of (row, col) read through
 * interpolate_border; n = normalize_factor. A factor of 0 or of 32 and
 * above has no such shift: the result is then 0. */
uint8_t filter5x5u8(const ArrayWrapper<unsigned char>& img, const uint32_t* kernel, uint32_t normalize_factor,
                    int row, int col, int border_type);

/* Replace gaussian_pyr and mask_pyr with the L-level pyramids of img and
 * mask (level 0 the planes themselves, levels >= 1 new planes, filled in
 * blocks of 32 x 32 output pixels) and, with output_blend, return the
 * lowest level blended with ref_frame_params.gaussian_pyr[L - 1]:
 * (m x cur + (128 - m) x ref) >> 7 (with one level, level 0 itself).
 * Returns an empty plane, and leaves the vectors alone, when L < 1, the
 * mask's size differs from img's or (with output_blend) the reference
 * level is missing or of another size; with output_blend false the
 * vectors are built and the result is an empty plane. */
ArrayWrapper<unsigned char> gaussian_pyramid5x5u8_blend(refFrameParams& ref_frame_params,
                                                        ArrayWrapper<unsigned char>& img,
                                                        ArrayWrapper<unsigned char>& mask,
                                                        std::vector<ArrayWrapper<unsigned char>>& gaussian_pyr,
                                                        std::vector<ArrayWrapper<unsigned char>>& mask_pyr,
                                                        int num_of_pyr_levels, bool output_blend);

/* The same vectors and result, computed tile by tile of the lowest level
 * (32 x 32 lowest-level pixels a tile): each tile computes the region of
 * every finer level that it depends on (t pixels need 2t + 4 one level
 * up), so pixels in the overlaps of neighbouring tiles are computed more
 * than once. */
ArrayWrapper<unsigned char> gaussian_pyramid5x5u8_flatten_blend(refFrameParams& ref_frame_params,
                                                                ArrayWrapper<unsigned char>& img,
                                                                ArrayWrapper<unsigned char>& mask,
                                                                std::vector<ArrayWrapper<unsigned char>>& gaussian_pyr,
                                                                std::vector<ArrayWrapper<unsigned char>>& mask_pyr,
                                                                int num_pyr_levels, bool output_blend);

/* The L-level Laplacian blend (L = params.num_pyr_levels) of the frame
 * (luma img, interleaved chroma img_chroma, U first; 4:2:0 when subsample,
 * else 4:4:4) with the reference under mask, into final_frame and
 * final_frame_chroma. The pyramids and the lowest level's blend come from
 * the striped pyramid (one stripe, mirrored borders); the lowest level is
 * blended as
 * (m x cur + (128 - m) x ref) >> 7; each finer level k as
 * clamp(up(b_k+1) + (m (cur_k - up(cur_k+1)) + (128 - m) Lref_k) >> 7),
 * up being gaussian_filter5x5u8_up with mirrored borders and the chroma
 * mask read at (2r, 2j) when subsampled. With one level the outputs are
 * level 0 blended directly.
 * Nothing is written when L < 1, the reference lacks a level read
 * (Gaussian L - 1, Laplacian 0 .. L - 2, luma and chroma) or has one of
 * another size, the sizes break the divisibility rule (luma a multiple of
 * 2^L and chroma of 2^(L-1) when subsampled, both of 2^(L-1) otherwise),
 * or the mask, chroma and output planes do not have the frame's geometry
 * (4:2:0: H / 2 rows by W bytes; 4:4:4: H rows by 2W bytes). */
void blend_img_pyr_optimized(refFrameParams& ref_frame_params, ArrayWrapper<unsigned char>& img,
                             ArrayWrapper<unsigned char>& img_chroma, bool subsample,
                             ArrayWrapper<unsigned char>& mask, f_blend_params& params,
                             ArrayWrapper<unsigned char>& final_frame,
                             ArrayWrapper<unsigned char>& final_frame_chroma);

/* dst_img = img_src_1 - img_src_2 as signed 16-bit values, each plane with
 * its own stride; nothing is written unless the three planes have the
 * same rows and columns. */
void get_diff_img(const ArrayWrapper<unsigned char>& img_src_1, const ArrayWrapper<unsigned char>& img_src_2,
                  ArrayWrapper<short>& dst_img);

#endif /* CORVANTA_ALGO_LAPLACIAN_BLEND_SCALAR_PYRAMID_BLEND_H */
