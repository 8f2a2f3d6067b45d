/*
 * Scalar reference model of the mesh warp.
 *
 * The model works on whole frames instead of KRAM boxes: it first turns
 * the mesh into one sample position per output pixel, then resamples each
 * output pixel from its position. With the options the reference warps use
 * it computes the same positions as the tile kernels and filters them with
 * the same arithmetic, but clamps the positions to the source plane where
 * the kernels clamp them to the box copy of their tile group. The output
 * bytes are therefore equal except in two cases:
 *
 *  - a luma position that falls one unit (1/64 pixel) below the smallest
 *    mesh point of its group, when that point lies exactly 1.5 pixels past
 *    a column that is a positive multiple of 4 (rows: a positive even row):
 *    the kernels clamp it to box pixel 1 at phase 0, the model takes phase
 *    63 one pixel earlier;
 *  - a group whose box lies wholly beyond the right or bottom edge of the
 *    plane: the kernels measure positions from a reference beyond the
 *    plane, so samples below their upper clamp keep their own phase within
 *    the copied edge columns or rows, where the model clamps every sample
 *    to the plane's last phase.
 *
 * It also carries emulation modes of other vector configurations (the
 * emulate_* options). Plain scalar code: 64-bit arithmetic for every
 * position and every Q15 multiply, one sample point and one output pixel
 * at a time.
 */
#ifndef CORVANTA_ALGO_WARP_WARP_MODEL_H
#define CORVANTA_ALGO_WARP_WARP_MODEL_H

#include <cstdint>

#include "array_wrapper.h"
#include "bicubic_table.h"
#include "mesh_warp.h"

namespace ypx_warpmodel {

/* Option flags of the sample-grid and pixel routines. */
enum interpolateOptions : uint16_t {
    interp_grid_div2 = 1,       /* halve the positions: luma mesh to chroma */
    interp_grid_hchroma = 2,    /* chroma siting of the horizontal positions */
    emulate_ypx64 = 256,        /* the 64-byte vector method */
    emulate_ypx128 = 512,       /* the 128-byte vector method */
    emulate_ypx128_8blk = 1024, /* the 128-byte 8x8-block method (the kernels') */
};

/*
 * Sample positions from a mesh of wid_in x ht_in points spaced `ratio`
 * output pixels apart: (wid_in - 1)*ratio x (ht_in - 1)*ratio points, each
 * an (x, y) pair of int32 in 1/64 pixel, shifted by (offsx, offsy) before
 * any halving. inarr holds the mesh as (x, y) pairs, in_arr_pitch int32
 * words per mesh row; point (r, c) of the output goes to word
 * r*out_arr_pitch + 2*c of outarr.
 *
 * Paths: ratio 16 with (options & 0x703) == emulate_ypx128_8blk: the luma
 * rule of the tile kernels; ratio 8 with interp_grid_div2 and
 * interp_grid_hchroma and an emulate_* bit: the chroma rule of the kernels
 * (emulate_ypx128_8blk) or the chroma emulation (128-byte form with
 * emulate_ypx128, 64-byte form otherwise); anything else: the general
 * bilinear method.
 *
 * Returns 0, or -1 without writing when wid_in or ht_in is below 2, ratio
 * is not a power of two from 2 to 64, an output dimension exceeds 2^24 or
 * their product 2^28, or a pointer is null. A position beyond the 32-bit
 * range (only from mesh points near that range) is stored saturated.
 */
int interpolateSampleGridBilinear(int wid_in, int ht_in, int ratio, int offsx, int offsy,
                                  int options, const int32_t* inarr, unsigned int in_arr_pitch,
                                  int32_t* outarr, unsigned int out_arr_pitch);

/*
 * One output pixel of `nchan` interleaved channels per sample point:
 * output pixel (r, c) at outarr + r*outarr_rowpitch + c*nchan from the
 * sample point at word r*sampxy_rowpitch + 2*c of sampxy. Positions are
 * clamped to [0, 64*in_w - 193] x [0, 64*in_h - 193] and filtered with
 * the two-pass table bicubic of the tile kernels (BicubicTable); channel
 * k of source pixel x is byte x*nchan + k of its row. Returns 0, or -1
 * without writing when nchan is outside 1 to 64, in_w or in_h is below 4,
 * out_w or out_h is below 1, or a pointer is null. `options` is not used.
 */
int interpolatePixelBicubic(int in_w, int in_h, const uint8_t* inarr, unsigned int inarr_rowpitch,
                            int nchan, int out_w, int out_h, uint8_t* outarr,
                            unsigned int outarr_rowpitch, const int32_t* sampxy,
                            unsigned int sampxy_rowpitch, int options);

/* The bilinear twin (weights in 1/128): positions clamped to
 * [0, 64*in_w - 65] x [0, 64*in_h - 65]; -1 when nchan is outside 1 to 64,
 * in_w or in_h is below 2, out_w or out_h is below 1, or a pointer is
 * null. */
int interpolatePixelBilinear(int in_w, int in_h, const uint8_t* inarr, unsigned int inarr_rowpitch,
                             int nchan, int out_w, int out_h, uint8_t* outarr,
                             unsigned int outarr_rowpitch, const int32_t* sampxy,
                             unsigned int sampxy_rowpitch, int options);

/*
 * The filters on one position. `src` points at the first tap: the
 * top-left pixel of the 4x4 (bicubic) or 2x2 (bilinear) neighbourhood;
 * `pitch` is the row pitch in bytes; fx, fy are the phases (0 to 63).
 */
uint8_t interp_cubic_1(const uint8_t* src, unsigned int pitch, int fx, int fy);
void interp_cubic_N(const uint8_t* src, unsigned int pitch, int nchan, int fx, int fy,
                    uint8_t* out);
uint8_t interp_bilinear_1(const uint8_t* src, unsigned int pitch, int fx, int fy);
void interp_bilinear_2(const uint8_t* src, unsigned int pitch, int fx, int fy, uint8_t* out);
void interp_bilinear_func(const uint8_t* src, unsigned int pitch, int nchan, int fx, int fy,
                          uint8_t* out);

}  // namespace ypx_warpmodel

/*
 * The reference warps: the checks of mesh_warp, mesh_warp_luma and
 * mesh_warp_chroma, except that the output planes need only even data
 * addresses and strides; then the whole output through the model (luma
 * bicubic, chroma bilinear), a partial last tile row through a scratch
 * plane of whole tile rows. Only whole 16-byte tile columns are rendered:
 * for a chroma width of 8 modulo 16 the last 8 bytes of every row are left
 * as they were, as the driver leaves them.
 *
 * Return: 0; 1 for a failed check, a failed allocation or a refused
 * sample grid (nothing written then); -1 from the pixel routines.
 */
int mesh_warp_ref(ArrayWrapper<unsigned char> src, ArrayWrapper<unsigned char> src_chroma,
                  ArrayWrapper<mesh_warp_grid_coords_t> grid, ArrayWrapper<unsigned char> dst,
                  ArrayWrapper<unsigned char> dst_chroma);

int mesh_warp_luma_ref(ArrayWrapper<unsigned char> src, ArrayWrapper<mesh_warp_grid_coords_t> grid,
                       ArrayWrapper<unsigned char> dst);

int mesh_warp_chroma_ref(ArrayWrapper<unsigned char> src_chroma,
                         ArrayWrapper<mesh_warp_grid_coords_t> grid,
                         ArrayWrapper<unsigned char> dst_chroma);

#endif /* CORVANTA_ALGO_WARP_WARP_MODEL_H */
