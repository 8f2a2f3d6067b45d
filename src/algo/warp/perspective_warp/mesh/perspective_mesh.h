/*
 * Perspective front end of the mesh warp.
 *
 * A frame is warped by a 3x3 projective transform without evaluating the
 * transform per pixel: the transform is sampled on a mesh with one point
 * every 16 output pixels in each direction, each point stored as a source
 * position in 1/64 pixel (pixel-corner convention, see mesh_warp.h), and
 * the mesh is handed to the mesh warp.
 *
 * The transform (nine floats, row-major) maps an output pixel position to
 * a source pixel position, both in the centre convention (pixel (i, j) at
 * the coordinates (i, j)): X = h0*x + h1*y + h2, Y = h3*x + h4*y + h5,
 * Z = h6*x + h7*y + h8, source = (X/Z, Y/Z).
 *
 * The mesh is built under round-to-nearest (ties to even) whatever the
 * caller's rounding mode is; the caller's mode is restored afterwards.
 * A point whose value is not finite, or does not fit in 32 bits, is stored
 * saturated (INT32_MIN for NaN and for values below the range, INT32_MAX
 * above it), that is beyond MESH_WARP_COORD_LIMIT, so the warp refuses the
 * tile groups that reach it with MESH_WARP_LARGE_MOTION.
 */
#ifndef CORVANTA_ALGO_WARP_PERSPECTIVE_MESH_H
#define CORVANTA_ALGO_WARP_PERSPECTIVE_MESH_H

#include <cstdint>

#include "array_wrapper.h"
#include "mesh_warp.h"

/*
 * Samples hMat on a gridW x gridH mesh into gridArr (x, y of each point in
 * turn; row r starts at word r*gridStride, 0 meaning 2*gridW).
 *
 * grid_pitch: bits 0..11 the horizontal pitch in output pixels, the bits
 * above (arithmetic shift right by 12) the vertical pitch, 0 meaning the
 * horizontal one. Point (r, c) belongs to the output corner
 * (u, v) = (pitchH*c, pitchV*r) and holds round(64*in_scale*(P(u-1/2,
 * v-1/2) + 1/2)) when use_frame_origin is 0, round(64*in_scale*P(u, v))
 * otherwise.
 *
 * Returns 0, or -1 without writing anything (and without touching the
 * rounding mode) for a zero horizontal pitch, a vertical pitch below 1,
 * gridW or gridH below 2, a gridStride other than 0 that is shorter than
 * a row of the mesh, or a null hMat or gridArr.
 */
int constructMeshFromHomography(const float hMat[9], float in_scale, int grid_pitch, int gridW,
                                int gridH, int32_t* gridArr, int gridStride, int use_frame_origin);

/*
 * Builds the 16-pixel mesh of an output of output_width x output_height
 * luma pixels into `grid` (a new owned plane of 1 + output_width/16 by
 * 1 + (output_height + 15)/16 points, stride one row of points) from the
 * 3x3 `transform` (read row by row, honouring its stride). Returns 0, or
 * -1 when the transform is not 3x3, the mesh would have fewer than 2
 * points in either direction, or the allocation fails (`grid` is then
 * left empty). Used by the front ends below; exported for tests.
 */
int get_perspective_mesh(int output_width, int output_height, ArrayWrapper<float> transform,
                         ArrayWrapper<mesh_warp_grid_coords_t>& grid);

/*
 * The front ends. Each returns 1 when the transform view is not exactly
 * 3x3 or the mesh cannot be built (no warp runs then), otherwise the
 * result of the warp it calls (MESH_WARP_* codes). The mesh is built for
 * the output's width and height (chroma entries: the interleaved plane's
 * byte width and twice its row count, so the mesh is in luma pixels) and
 * released before the entry returns. kram_base and kram_size pass through
 * to the warp unchanged.
 */
int mesh_perspective_warp(ArrayWrapper<unsigned char> src, ArrayWrapper<unsigned char> src_chroma,
                          ArrayWrapper<float> transform, ArrayWrapper<unsigned char> dst,
                          ArrayWrapper<unsigned char> dst_chroma, uint8_t* kram_base,
                          int kram_size);

int mesh_perspective_warp_luma(ArrayWrapper<unsigned char> src, ArrayWrapper<float> transform,
                               ArrayWrapper<unsigned char> dst, uint8_t* kram_base, int kram_size);

int mesh_perspective_warp_chroma(ArrayWrapper<unsigned char> src_chroma,
                                 ArrayWrapper<float> transform,
                                 ArrayWrapper<unsigned char> dst_chroma, uint8_t* kram_base,
                                 int kram_size);

/* The scalar reference twins (warp_model.h). */
int mesh_perspective_warp_ref(ArrayWrapper<unsigned char> src,
                              ArrayWrapper<unsigned char> src_chroma, ArrayWrapper<float> transform,
                              ArrayWrapper<unsigned char> dst,
                              ArrayWrapper<unsigned char> dst_chroma);

int mesh_perspective_warp_luma_ref(ArrayWrapper<unsigned char> src, ArrayWrapper<float> transform,
                                   ArrayWrapper<unsigned char> dst);

int mesh_perspective_warp_chroma_ref(ArrayWrapper<unsigned char> src_chroma,
                                     ArrayWrapper<float> transform,
                                     ArrayWrapper<unsigned char> dst_chroma);

#endif /* CORVANTA_ALGO_WARP_PERSPECTIVE_MESH_H */
