/*
 * Tile kernels of the mesh warp, the box finder and the tile fill and
 * store routines. A tile is 16x16 output luma pixels; the chroma tile of
 * the same mesh cell is 8 rows of 16 bytes (8 U,V pairs). The caller
 * holds the vector unit in 128-byte mode (but for the plain forms).
 */
#ifndef CORVANTA_ALGO_WARP_WARP_TILE_KERNELS_H
#define CORVANTA_ALGO_WARP_WARP_TILE_KERNELS_H

#include <cstdint>

#include "bicubic_table.h"
#include "mesh_warp.h"

/* Warp the tile group (tilegroup_x/_y/_width/_height) from the box copy
 * (intmed_*) into output_img_Y (bicubic) or output_img_C (bilinear on the
 * interleaved U,V pairs). The group's box must have been found by the
 * box finder and copied to intmed_image; box sizes of at least 4 columns
 * and rows are assumed (the box finder guarantees them). Return 0. */
int processTileGroupLuma(const warpop_context& ctx);
int processTileGroupChroma420(const warpop_context& ctx);

/* The same arithmetic without the vector unit, one output byte at a time:
 * the same bytes as the kernels above for every job they accept. The warp
 * renders with them when it has no vector unit at all. Return 0 (1 for a
 * job the kernels refuse). */
int processTileGroupLuma_plain(const warpop_context& ctx);
int processTileGroupChroma420_plain(const warpop_context& ctx);

/* The source box of a tile group: scans the (tile_ht + 1) x (tile_wid + 1)
 * mesh points from (tiley, tilex), rounds the box out by the filter
 * margins, clamps it to the (bordered) input, enforces at least 4 columns
 * and rows and stores tilegroup_*, intmed_orig_*, intmed_width/_height and
 * intmed_offs_*. Without the 512-pixel test; returns 0. */
int findBBoxForTileGroup(warpop_context& ctx, int tilex, int tiley, int tile_wid, int tile_ht);

/* The same box with the spread test that the driver applies: 0 when the
 * box passes, 1 when it spreads beyond 512 pixels from its reference or
 * when a mesh point of the group lies beyond MESH_WARP_COORD_LIMIT. */
int findBBoxForTileGroup_mod(warpop_context& ctx, int tilex, int tiley, int tile_wid,
                             int tile_ht);

/* Fill the group's output area (luma: 16*w bytes by 16*h rows; chroma:
 * 16*w bytes by 8*h rows with U on even bytes). Return 0. */
int fillTileGroupLuma(const warpop_context& ctx, uint8_t value);
int fillTileGroupChroma420(const warpop_context& ctx, uint8_t valueU, uint8_t valueV);

/* Writes the 16-bit pattern `value` (low byte on even addresses) into
 * exactly `fillcols` bytes of each of `fillrows` rows; nothing when either
 * is 0 or less. */
void fillTileGroup_generic(uint8_t* dst, int rowpitch, int fillcols, int fillrows,
                           uint16_t value);

/* Tile stores: `src` 128-byte aligned, packed tiles of 16 bytes per row
 * (256 bytes per 16-row tile, 128 per 8-row tile, one tile after the
 * other); `dst` any alignment; exactly the tile bytes of every row are
 * written. */
void tile_store_16x16_V128(const uint8_t* src, uint8_t* dst, int dst_pitch);
void tile_store_16x8_V128(const uint8_t* src, uint8_t* dst, int dst_pitch);
void tile_store_16x16x2_V128(const uint8_t* src, uint8_t* dst, int dst_pitch);
void tile_store_16x8x2_V128(const uint8_t* src, uint8_t* dst, int dst_pitch);
void tile_store_16x16x4_V128(const uint8_t* src, uint8_t* dst, int dst_pitch);
void tile_store_16x8x4_V128(const uint8_t* src, uint8_t* dst, int dst_pitch);

#endif /* CORVANTA_ALGO_WARP_WARP_TILE_KERNELS_H */
