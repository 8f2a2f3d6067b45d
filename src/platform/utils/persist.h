/*
 * The persist buffer: a caller-owned byte buffer that carries the results
 * of a full analysis (frame size, display region, motion maps, blob
 * metadata and two call-order marks) to the blob queries and the blend
 * stage. The library reads and writes it only inside the calls that are
 * handed it and keeps no pointer to it.
 *
 * Layout, with W and H the width and height of the frame it is laid out
 * for, P = W rounded up to a multiple of 128 and M the blob metadata size
 * of W x H rounded up to a multiple of 128:
 *
 *   0            header (persist_header_t, 76 bytes; zero up to 128)
 *   128          blob metadata area, M bytes
 *   128 + M      strict motion map: H rows of P bytes, W used per row
 *   128 + M + PH lower motion map, the same shape
 *
 * 128 + M + 2 x P x H bytes in all. Every header word is a 32-bit
 * little-endian signed integer; the functions here read and write them
 * byte by byte, so a buffer may start at any address.
 *
 * Readers do not trust the header: a reader first checks that the buffer
 * can hold a header (persist_header_readable), then the mark it needs
 * (called_analysis, called_get_seg_blobs), then the layout
 * (validate_persist_layout or validate_persist_recorded_layout), and only
 * then reaches the areas through the getters. A buffer that was never
 * initialised, or whose open failed before the mark was set, thereby
 * answers as "not yet called" rather than as a broken buffer.
 */
#ifndef CORVANTA_PLATFORM_UTILS_PERSIST_H
#define CORVANTA_PLATFORM_UTILS_PERSIST_H

#include <cstddef>
#include <cstdint>

#include "corvanta.h"

/* The header's fields in buffer order. The buffer holds them as
 * little-endian words; this record is their decoded form (see
 * get_persist_header), never an overlay of the buffer. */
typedef struct {
    int32_t persist_len;                      /* buffer length given at initialisation */
    int32_t ransac_seed;                      /* the analysis's RANSAC seed index */
    corvanta_dsp_frame_params_t frame_params; /* the analysis's output frame */
    corvanta_dsp_rect_t active_region;        /* the current display region */
    int32_t called_get_seg_blobs;             /* kPersistSegBlobsMark once a blob query succeeded */
    int32_t called_analysis;                  /* kPersistAnalysisMark once a full analysis opened */
    int32_t conn_comp_seg_buf_size;           /* M */
    int32_t conn_comp_seg_buf_offset;         /* 128 */
    int32_t max_sad_size;                     /* P x H */
    int32_t max_sad_offset;                   /* 128 + M */
    int32_t max_sad_lower_size;               /* P x H */
    int32_t max_sad_lower_offset;             /* 128 + M + P x H */
} persist_header_t;

static_assert(sizeof(persist_header_t) == 76, "persist header is 76 bytes");
static_assert(offsetof(persist_header_t, persist_len) == 0, "persist_len at 0");
static_assert(offsetof(persist_header_t, ransac_seed) == 4, "ransac_seed at 4");
static_assert(offsetof(persist_header_t, frame_params) == 8, "frame_params at 8");
static_assert(offsetof(persist_header_t, active_region) == 28, "active_region at 28");
static_assert(offsetof(persist_header_t, called_get_seg_blobs) == 44, "blob mark at 44");
static_assert(offsetof(persist_header_t, called_analysis) == 48, "analysis mark at 48");
static_assert(offsetof(persist_header_t, conn_comp_seg_buf_size) == 52, "metadata size at 52");
static_assert(offsetof(persist_header_t, conn_comp_seg_buf_offset) == 56, "metadata offset at 56");
static_assert(offsetof(persist_header_t, max_sad_size) == 60, "max_sad size at 60");
static_assert(offsetof(persist_header_t, max_sad_offset) == 64, "max_sad offset at 64");
static_assert(offsetof(persist_header_t, max_sad_lower_size) == 68, "max_sad_lower size at 68");
static_assert(offsetof(persist_header_t, max_sad_lower_offset) == 72, "max_sad_lower offset at 72");

/* Byte offsets of the header words. */
enum {
    PERSIST_OFF_PERSIST_LEN = 0,
    PERSIST_OFF_RANSAC_SEED = 4,
    PERSIST_OFF_FRAME_PARAMS = 8,   /* format, width, height, stride, num_scanlines */
    PERSIST_OFF_ACTIVE_REGION = 28, /* x, y, width, height */
    PERSIST_OFF_CALLED_GET_SEG_BLOBS = 44,
    PERSIST_OFF_CALLED_ANALYSIS = 48,
    PERSIST_OFF_CONN_COMP_SEG_BUF_SIZE = 52,
    PERSIST_OFF_CONN_COMP_SEG_BUF_OFFSET = 56,
    PERSIST_OFF_MAX_SAD_SIZE = 60,
    PERSIST_OFF_MAX_SAD_OFFSET = 64,
    PERSIST_OFF_MAX_SAD_LOWER_SIZE = 68,
    PERSIST_OFF_MAX_SAD_LOWER_OFFSET = 72
};

constexpr int kPersistHeaderLen = static_cast<int>(sizeof(persist_header_t)); /* 76 */
constexpr int kPersistHeaderArea = 128;       /* the areas start here */
constexpr int32_t kPersistAnalysisMark = 103; /* 0x67 */
constexpr int32_t kPersistSegBlobsMark = 173; /* 0xad */

/* The areas of a persist buffer laid out for one frame size, in 64 bits. */
struct persist_layout_t {
    uint64_t conn_comp_seg_buf_offset;
    uint64_t conn_comp_seg_buf_size;
    uint64_t max_sad_offset;
    uint64_t max_sad_size;
    uint64_t max_sad_lower_offset;
    uint64_t max_sad_lower_size;
    uint64_t total; /* 128 + M + 2 x P x H */
};

/* The layout for the width and height of `frame_params`. False when the
 * frame has no layout whose offsets, sizes and total fit the header's
 * signed 32-bit words and an int buffer length (*layout untouched). */
bool compute_persist_layout(const corvanta_dsp_frame_params_t& frame_params,
                            persist_layout_t* layout);

/* Bytes of the layout for `frame_params`: 128 + M + 2 x P x H; 0 when the
 * frame has no layout (see compute_persist_layout). */
unsigned int get_sizeof_persist(const corvanta_dsp_frame_params_t& frame_params);

/* Clears all persistLen bytes and writes the buffer length and the layout
 * for `frame_params`, so both marks are cleared and the maps are all 0.
 * Returns 0; CORVANTA_DSP_ERR, writing nothing, when `persist` is null,
 * the frame has no layout, or persistLen is below get_sizeof_persist. */
int initialize_persist(unsigned char* persist, int persistLen,
                       const corvanta_dsp_frame_params_t& frame_params);

/* True when the buffer is there and holds a whole header: non-null and at
 * least kPersistHeaderLen bytes. The first check of every reader; the
 * marks may be read once it holds. */
bool persist_header_readable(const unsigned char* persist, int persistLen);

/* The one layout check of every reader: CORVANTA_DSP_OK when the buffer
 * holds a readable header and each of its six offsets and sizes equals the
 * layout recomputed for the width and height of `frame_params`, every area
 * ending inside the persistLen bytes; CORVANTA_DSP_ERR otherwise. */
int validate_persist_layout(const unsigned char* persist, int persistLen,
                            const corvanta_dsp_frame_params_t& frame_params);

/* validate_persist_layout for the frame recorded in the header
 * (frame_params at 8), for the readers after the full-analysis open. */
int validate_persist_recorded_layout(const unsigned char* persist, int persistLen);

/* ---- the header's fields; `persist` must hold a readable header ---- */

/* All header fields, decoded. */
persist_header_t get_persist_header(const unsigned char* persist);

int32_t get_persist_ransac_seed(const unsigned char* persist);
void set_persist_ransac_seed(unsigned char* persist, int32_t seed);
corvanta_dsp_frame_params_t get_persist_frame_params(const unsigned char* persist);
void set_persist_frame_params(unsigned char* persist, const corvanta_dsp_frame_params_t& params);
corvanta_dsp_rect_t get_persist_active_region(const unsigned char* persist);
void set_persist_active_region(unsigned char* persist, const corvanta_dsp_rect_t& region);

/* The call-order marks: true only for the exact mark value. */
bool called_analysis(const unsigned char* persist);
void set_called_analysis(unsigned char* persist);
bool called_get_seg_blobs(const unsigned char* persist);
void set_called_get_seg_blobs(unsigned char* persist);

/* ---- the areas: persist + the header's offset; only after the layout
 * has been validated ---- */
unsigned char* get_conn_comp_seg_buf(unsigned char* persist);
unsigned char* get_max_sad_buf(unsigned char* persist);
unsigned char* get_max_sad_lower_buf(unsigned char* persist);

#endif /* CORVANTA_PLATFORM_UTILS_PERSIST_H */
