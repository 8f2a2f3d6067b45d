/*
 * tqcf: the host stand-in for the compressed-frame DMA engine library.
 *
 * The engine moves NV12 frames between their linear form (a luma plane of
 * H rows, then an interleaved UV plane of H / 2 rows, both `stride` bytes
 * per row) and our compressed form TQCF. It offers
 *   - the queries: format alignment, recommended stride alignment of the
 *     linear form, frame size (compressed and linear) and chroma offset;
 *   - the engine itself: open, decode, encode and close, one engine per
 *     process;
 *   - the caller's side, for tests and the demo: encode a linear frame of
 *     any size into the compressed form and decode one back, on plain
 *     buffers with lengths.
 *
 * The compressed form (all numbers little-endian):
 *   header, 64 bytes:
 *      0 u32 magic "TQCF"        4 u16 version (1)    6 u16 header size (64)
 *      8 u16 width              10 u16 height        12 u16 stride
 *     14 u16 tile width (128)   16 u16 tile height (32)  18 u16 reserved (0)
 *     20 u32 luma tiles         24 u32 chroma tiles
 *     28 u32 total length (header, table and tiles)
 *     32 u32 checksum: Adler-32 of the total length, the checksum field
 *            counted as four zero bytes
 *     36..63 reserved, zero
 *   tile table: one u32 per tile, the length of its record;
 *   tile records, luma tiles then chroma tiles, each plane's tiles row by
 *   row. A tile covers 128 x 32 bytes of its plane (clipped at the plane's
 *   right and bottom edges). A record is one mode byte and its data:
 *     mode 0: the tile's bytes as they are, row by row;
 *     mode 1: the tile's residuals, byte-run coded. The residual of a byte
 *       is its difference (mod 256) from its left neighbour of the same
 *       component (1 byte to the left in luma, 2 in the interleaved chroma);
 *       the first bytes of a row take the byte above instead, and those of
 *       the tile's first row 0. The run code reads a control byte c:
 *       c < 128 copies the next c + 1 bytes; c >= 128 repeats the next byte
 *       c - 126 times.
 *   The encoder keeps mode 1 only when it is shorter than mode 0, so a tile
 *   record never exceeds 1 + the tile's size, and the compressed size query
 *   (64 + 5 x tiles + the frame's bytes) bounds every encoded frame.
 *
 * Semantics and test knobs are described in host/README.md; the knobs are
 * declared in tqcf_test.h.
 */
#ifndef CORVANTA_HOST_TQCF_H
#define CORVANTA_HOST_TQCF_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- results ---------------------------------------------------------- */

#define TQCF_OK 0
#define TQCF_ERR_ARG (-1)       /* null pointer, unknown format or field */
#define TQCF_ERR_STATE (-2)     /* engine not open, or already open */
#define TQCF_ERR_GEOMETRY (-3)  /* geometry unaligned, too large, or not the
                                   one the engine was opened with / the
                                   compressed frame carries */
#define TQCF_ERR_CORRUPT (-4)   /* compressed frame refused: header, table,
                                   checksum or a tile record is wrong */
#define TQCF_ERR_INJECTED (-5)  /* failure made by a test knob */
#define TQCF_ERR_SPACE (-6)     /* a caller's buffer is too short */

/* ---- format codes of the engine ---------------------------------------- */

#define DMA_WRAPPER_FMT_NV12 1    /* whole NV12 frame: luma, then UV */
#define DMA_WRAPPER_FMT_NV12_Y 2  /* the luma plane of an NV12 frame */

/* Alignments of the compressed form (record u16W / u16H) and of the rows of
 * the linear form (the recommended stride alignment). */
#define TQCF_WIDTH_ALIGN 128
#define TQCF_HEIGHT_ALIGN 32
#define TQCF_STRIDE_ALIGN 128

#define TQCF_HEADER_SIZE 64
#define TQCF_TILE_W 128
#define TQCF_TILE_H 32
#define TQCF_MAGIC 0x46435154u   /* "TQCF" read as a little-endian u32 */
#define TQCF_VERSION 1

/* ---- queries ------------------------------------------------------------ */

typedef struct {
    uint16_t u16W;  /* width alignment, columns */
    uint16_t u16H;  /* height alignment, rows */
} stDmaWrapper_RoiAlignInfo;

typedef struct {
    uint16_t u16H;       /* rows of luma */
    uint16_t u16W;       /* columns */
    uint16_t u16Stride;  /* bytes per row of the linear form */
} stDmaWrapper_FrameProp;

/* Fills `align` with the width and height alignment of a frame of `format`
 * (1 or 2): 128 x 32 for the compressed form, 1 x 1 for the linear form.
 * Returns TQCF_OK, or TQCF_ERR_ARG (record unchanged) for an unknown format
 * or a null record. */
int nDmaWrapper_GetFmtAlignment(int format, bool compressed,
                                stDmaWrapper_RoiAlignInfo* align);

/* The alignment of the linear form's stride for rows aligned as `align`
 * says: the smallest multiple of 128 that is also a multiple of
 * align->u16W (128 for the record above, compressed or not). 0 for an
 * unknown format, a null record or a zero width alignment. */
int nDmaWrapper_GetRecommendedIntermBufStride(int format,
                                              const stDmaWrapper_RoiAlignInfo* align,
                                              bool compressed);

/* Bytes of a frame of format 1 with the record's geometry: the compressed
 * size bound (every encoded frame of that geometry fits in it) when
 * `compressed`, else the linear size u16Stride x (u16H + u16H / 2).
 * 0 for an unknown format, a null record, a zero width or height, a stride
 * below the width, or when either size (compressed bound or linear) is
 * above 2^32 - 1. */
uint32_t nDmaWrapper_GetFramesize(int format, const stDmaWrapper_FrameProp* frame,
                                  bool compressed);

/* Offset of the chroma plane in the linear form of a frame of format 1:
 * u16Stride x u16H. 0 when `compressed` (the compressed form has no plane
 * offsets) or for any record nDmaWrapper_GetFramesize refuses. */
uint32_t addrDmaWrapper_GetChromaOffset(int format, const stDmaWrapper_FrameProp* frame,
                                        bool compressed);

/* ---- the engine --------------------------------------------------------- */

#define DMAAPP_MAX_ADDR 8

/* One job. Decode: source 0 is a compressed frame, destination 0 the linear
 * frame. Encode: source 0 is the linear frame, destination 0 receives the
 * compressed frame. */
typedef struct {
    void* pVAddr_src[DMAAPP_MAX_ADDR];  /* entry 0 used */
    uint16_t u16Src;                    /* number of sources: 1 */
    void* pVAddr_dst[DMAAPP_MAX_ADDR];  /* entry 0 used */
    uint16_t u16Dst;                    /* number of destinations: 1 */
    uint16_t u16H;                      /* geometry of the linear side */
    uint16_t u16W;
    uint16_t u16Stride;
    uint16_t u16Format;                 /* DMA_WRAPPER_FMT_NV12 */
    uint16_t u16FormatisTQCF;           /* 1: the compressed side is TQCF */
    uint16_t u16UsePixelPadding;        /* 0: no padding (the only mode) */
} t_StDmaApp_FrameProp;

/* Opens the engine for a decode job and an encode job. Checks each job's
 * fields (one source and one destination, format 1, TQCF, no pixel
 * padding) and records both jobs' geometry; addresses and geometry are
 * checked when a job runs, so a job that never runs may carry any
 * geometry. Returns TQCF_OK; TQCF_ERR_STATE when the engine is already
 * open (it stays open as it was); TQCF_ERR_ARG for a null or wrong job;
 * TQCF_ERR_INJECTED from the test knob. A failed open leaves it closed. */
int nDmaApp_open(t_StDmaApp_FrameProp* dec_job, t_StDmaApp_FrameProp* enc_job);

/* Decodes the compressed frame at source 0 into the linear frame at
 * destination 0 (luma rows of u16W bytes u16Stride apart, chroma from
 * u16Stride x u16H on). The job's geometry must be the one given at open,
 * aligned, and the same as the frame's header. The source is read no
 * further than the compressed size bound of that geometry (nor past the
 * header's total length); the frame is checked in full (header, checksum,
 * table, every tile record) before the first byte of the destination is
 * written, and only the frame's rows are written (not the row padding).
 * Returns TQCF_OK, TQCF_ERR_STATE (engine closed), TQCF_ERR_ARG,
 * TQCF_ERR_GEOMETRY, TQCF_ERR_CORRUPT or TQCF_ERR_INJECTED; on any failure
 * the destination is untouched. */
int nDmaApp_decode(t_StDmaApp_FrameProp* dec_job);

/* Encodes the linear frame at source 0 into destination 0, which must hold
 * the compressed size bound of the job's geometry; writes exactly the
 * header's total length (at most the bound). Reads only the frame's rows.
 * Results as nDmaApp_decode (no TQCF_ERR_CORRUPT); on failure the
 * destination is untouched. */
int nDmaApp_encode(t_StDmaApp_FrameProp* enc_job);

/* Closes the engine; closing a closed engine does nothing. Returns
 * TQCF_OK. */
int nDmaApp_close(void);

/* ---- the caller's side ------------------------------------------------- */

/* A linear NV12 frame in a buffer, read the way the library reads frame
 * buffers: luma `height` rows of `width` bytes `stride` apart from the
 * start; interleaved chroma `height` / 2 rows of `width` bytes, `stride`
 * apart, from byte `stride` x `scanlines`. */
typedef struct {
    uint32_t width;
    uint32_t height;
    uint32_t stride;     /* >= width */
    uint32_t scanlines;  /* >= height */
} tqcf_linear_layout_t;

/* The compressed form of a frame of width x height: the aligned geometry
 * the frame staging derives from the queries (width and height rounded up
 * to the alignments, stride = width rounded up to the stride alignment)
 * and its sizes. */
typedef struct {
    uint16_t u16W;
    uint16_t u16H;
    uint16_t u16Stride;
    uint32_t compressed_size;  /* the bound: bytes an output buffer needs */
    uint32_t linear_size;      /* bytes of the aligned linear form */
    uint32_t chroma_offset;    /* chroma offset in the aligned linear form */
} tqcf_geometry_t;

/* Fills `out` for a frame of width x height. TQCF_ERR_ARG for a null
 * pointer or a zero size; TQCF_ERR_GEOMETRY when the aligned geometry does
 * not fit 16 bits or a size does not fit 32 bits. */
int tqcf_geometry_for(uint32_t width, uint32_t height, tqcf_geometry_t* out);

/* Bytes a buffer must hold for `layout` (up to the last chroma byte, or the
 * last luma byte of a frame of one row); 0 for an invalid layout (zero
 * size, stride below width, scanlines below height, null pointer, a size
 * beyond 64 bits). */
uint64_t tqcf_linear_frame_bytes(const tqcf_linear_layout_t* layout);

/* Encodes the linear frame `src` (`src_len` bytes, laid out as `layout`)
 * into the compressed form of tqcf_geometry_for(width, height); the columns
 * and rows beyond the frame are padded (luma 0, chroma 128). `dst_len`
 * must be at least the geometry's compressed_size; *written (optional)
 * gets the length of the compressed frame. Returns TQCF_OK, TQCF_ERR_ARG,
 * TQCF_ERR_GEOMETRY or TQCF_ERR_SPACE (a buffer shorter than it must be);
 * on failure nothing is written. */
int tqcf_encode_linear_frame(const uint8_t* src, size_t src_len,
                             const tqcf_linear_layout_t* layout,
                             uint8_t* dst, size_t dst_len, size_t* written);

/* Decodes the compressed frame `src` (`src_len` bytes; nothing beyond them
 * or beyond the frame's bound is read) into the linear frame `dst`
 * (`dst_len` bytes, laid out as `layout`), keeping the frame's width x
 * height corner. The compressed frame must have the geometry
 * tqcf_geometry_for(width, height) gives. Writes only the frame's bytes
 * (no row padding, nothing between the planes) and only after the whole
 * compressed frame has been checked. Returns TQCF_OK, TQCF_ERR_ARG,
 * TQCF_ERR_GEOMETRY, TQCF_ERR_SPACE or TQCF_ERR_CORRUPT. */
int tqcf_decode_to_linear(const uint8_t* src, size_t src_len,
                          uint8_t* dst, size_t dst_len,
                          const tqcf_linear_layout_t* layout);

/* Reads the header of a compressed frame (at least TQCF_HEADER_SIZE of the
 * `src_len` bytes): *length gets its total length and, when the pointers
 * are not null, *width, *height, *stride its geometry. Checks the magic
 * number, the version, the header size and that the total length covers
 * the header, not the rest. TQCF_OK, TQCF_ERR_ARG or TQCF_ERR_CORRUPT. */
int tqcf_read_header(const uint8_t* src, size_t src_len, uint32_t* length,
                     uint16_t* width, uint16_t* height, uint16_t* stride);

#ifdef __cplusplus
}
#endif

#endif /* CORVANTA_HOST_TQCF_H */
