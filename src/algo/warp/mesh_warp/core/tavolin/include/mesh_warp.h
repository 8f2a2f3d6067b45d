/*
 * Mesh warp: resamples a source frame into an output frame through a mesh
 * of source positions, one point per 16 output pixels in each direction.
 * Luma is resampled bicubically, the interleaved 4:2:0 chroma plane
 * bilinearly.
 *
 * Positions are integers in 1/64 source pixel with the pixel-corner
 * convention: the left edge of source column i lies at 64*i, its centre at
 * 64*i + 32 (rows likewise). Mesh point (r, c) is the source position of
 * the top-left corner of output pixel (16*c, 16*r). Chroma warps use the
 * same luma-unit mesh and halve the positions themselves.
 *
 * The driver stages each tile group's source box in a KRAM slice of its
 * worker and runs the tile kernels (warp_tile_kernels.h) there, one worker
 * per 128-byte vector unit; with no unit at all, the calling thread runs
 * their plain forms over every tile and the result is 4.
 */
#ifndef CORVANTA_ALGO_WARP_MESH_WARP_H
#define CORVANTA_ALGO_WARP_MESH_WARP_H

#include <cstdint>

#include "array_wrapper.h"

/* One mesh point: the source position of one output grid corner, in 1/64
 * source pixel (luma pixels, also for chroma). Not bounded. */
typedef struct {
    int32_t x;
    int32_t y;
} mesh_warp_grid_coords_t;

/* Result codes of every warp entry. */
enum {
    MESH_WARP_OK = 0,               /* success */
    MESH_WARP_INVALID_ARGS = 1,     /* a plane or the mesh fails the checks; a
                                       worker not initialised; an allocation
                                       that failed */
    MESH_WARP_BOX_TOO_LARGE = 2,    /* a source box larger than a worker's
                                       KRAM slice */
    MESH_WARP_NO_KRAM = 3,          /* no usable KRAM block */
    MESH_WARP_YPX_REFUSED = 4,      /* the vector unit was refused (the frame
                                       is nevertheless complete) */
    MESH_WARP_LARGE_MOTION = 5,     /* a source box fails the 512-pixel test,
                                       or a mesh point is non-finite or far
                                       out of range */
};

/* The plane a driver instance works on. */
typedef uint8_t mesh_warp_op_type_t;
enum : uint8_t {
    MESH_WARP_OP_LUMA = 0,
    MESH_WARP_OP_CHROMA = 1,
};

/* Mesh points whose |x| or |y| exceed this (1/64 pixel, that is 2^23
 * pixels) make a tile group's box fail with MESH_WARP_LARGE_MOTION; the
 * mesh builder stores non-finite or out-of-range positions beyond it. */
#define MESH_WARP_COORD_LIMIT (1 << 29)

/*
 * The job description that the driver fills and the tile kernels read.
 * The fields up to warp_tmp are in their established order; fields added
 * later go at the end.
 */
struct warpop_context {
    int out_width;               /* output width in bytes */
    int out_height;              /* output rows covered by whole tile rows,
                                    in luma rows (chroma: twice the chroma
                                    rows), a multiple of 16 */
    uint8_t* output_img_Y;       /* output luma plane (luma jobs) */
    unsigned int out_rowpitch_Y; /* its stride in bytes */
    uint8_t* output_img_C;       /* output interleaved chroma (chroma jobs) */
    unsigned int out_rowpitch_C; /* its stride in bytes */
    int grid_width;              /* mesh points per row */
    int grid_height;             /* mesh rows */
    const int32_t* grid_array;   /* the mesh as x, y pairs */
    int grid_rowpitch;           /* mesh row pitch in int32 words */
    int input_width;             /* source width in bytes */
    int input_height;            /* source height in luma rows (chroma:
                                    twice the chroma rows) */
    uint32_t border_widths;      /* border bytes around the source: byte 0
                                    left, 1 right, 2 top, 3 bottom */
    uint16_t tilegroup_x;        /* first tile column of the group */
    uint16_t tilegroup_y;        /* first tile row of the group */
    uint16_t tilegroup_width;    /* tile columns (1 to 8) */
    uint16_t tilegroup_height;   /* tile rows (1 or 2) */
    int intmed_orig_x;           /* top-left corner of the source box in the */
    int intmed_orig_y;           /*   source plane (y in luma rows) */
    int intmed_width;            /* box size: bytes */
    int intmed_height;           /*   and luma rows */
    int intmed_offs_x;           /* reference origin in source pixels from */
    int intmed_offs_y;           /*   which box-relative positions count */
    uint8_t* intmed_image;       /* the box copy in the worker's KRAM slice */
    unsigned int intmed_rowpitch;/* its row pitch in bytes */
    uint8_t* warp_tmp;           /* the worker's 1 KiB gather buffer */
    /* Row origin of the output pointer, in tile rows: tile row r is written
     * from row 16*(r - out_tile_row_origin) (chroma 8*(r - ...)) of
     * output_img_Y / output_img_C. 0 for a pointer to the plane's first
     * row; the driver's partial last tile row uses it to render tile row t
     * into a scratch plane whose row 0 is that tile row. */
    int out_tile_row_origin;
};

/*
 * Entries. Planes are views by value (sharing the caller's storage), the
 * mesh holds 1 + W/16 by 1 + (H + 15)/16 points for an output of W x H
 * luma pixels. kram_base null: the warp obtains one KRAM page itself and
 * releases it before it returns; otherwise kram_size bytes from kram_base
 * are used and left as handed in. Return: a MESH_WARP_* code.
 */

/* Luma, then chroma. Chroma is not warped when luma fails with any result
 * but 4 (a refused unit still leaves the luma plane complete, so chroma is
 * warped after it and 4 keeps meaning a complete frame). Returns the luma
 * failure, else the chroma result when it is not 0, else the luma result. */
int mesh_warp(ArrayWrapper<unsigned char> src, ArrayWrapper<unsigned char> src_chroma,
              ArrayWrapper<mesh_warp_grid_coords_t> grid, ArrayWrapper<unsigned char> dst,
              ArrayWrapper<unsigned char> dst_chroma, uint8_t* kram_base, int kram_size);

int mesh_warp_luma(ArrayWrapper<unsigned char> src, ArrayWrapper<mesh_warp_grid_coords_t> grid,
                   ArrayWrapper<unsigned char> dst, uint8_t* kram_base, int kram_size);

int mesh_warp_chroma(ArrayWrapper<unsigned char> src_chroma,
                     ArrayWrapper<mesh_warp_grid_coords_t> grid,
                     ArrayWrapper<unsigned char> dst_chroma, uint8_t* kram_base, int kram_size);

/*
 * The checks of the entries, exported for the reference warps. A mask test
 * passes when the data address and the stride in bytes ANDed with `mask`
 * are 0.
 */

/* Data/stride mask, width >= min_width and a multiple of width_multiple,
 * height >= min_height and (when even_height) even. */
bool mesh_warp_check_plane(const ArrayWrapper<unsigned char>& plane, unsigned int mask,
                           int min_width, int width_multiple, int min_height, bool even_height);

/* grid_width == 1 + out_width/16, grid_height == 1 + (out_height + 15)/16,
 * both at least 2, data present, a stride of at least grid_width points
 * and a row pitch in int32 words that fits an int. */
bool mesh_warp_check_grid(const ArrayWrapper<mesh_warp_grid_coords_t>& grid, int out_width,
                          int out_height);

#endif /* CORVANTA_ALGO_WARP_MESH_WARP_H */
