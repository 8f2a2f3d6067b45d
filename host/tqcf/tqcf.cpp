// The host stand-in for the compressed-frame DMA engine: our own tiled,
// losslessly compressed NV12 layout (described in tqcf.h), the queries the
// frame staging asks, one process-wide engine with its decode and encode
// jobs, and the caller's side helpers.
//
// Every size is computed in 64 bits and refused when it does not fit the
// 32 bits the interface reports. The engine allocates nothing: tiles are
// built in a small buffer on the stack and coded straight into the
// destination, whose size the compressed size bound gives.
#include "tqcf.h"
#include "tqcf_test.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <numeric>

namespace {

constexpr uint64_t kMaxU32 = 0xFFFFFFFFu;
constexpr uint64_t kMaxU16 = 0xFFFFu;
constexpr uint32_t kTileBytes = TQCF_TILE_W * TQCF_TILE_H;
constexpr uint8_t kModeRaw = 0;
constexpr uint8_t kModeDeltaRun = 1;
constexpr uint8_t kLumaPad = 0;
constexpr uint8_t kChromaPad = 128;

// ---- little-endian fields ----------------------------------------------

uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t get_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void put_u16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put_u32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// ---- checksum ----------------------------------------------------------

constexpr uint32_t kAdlerMod = 65521;
constexpr size_t kAdlerBlock = 5552;  // longest run before the sums can overflow

uint32_t adler_update(uint32_t adler, const uint8_t* p, size_t n) {
    uint32_t a = adler & 0xFFFFu;
    uint32_t b = adler >> 16;
    while (n > 0) {
        size_t k = std::min(n, kAdlerBlock);
        n -= k;
        while (k-- > 0) {
            a += *p++;
            b += a;
        }
        a %= kAdlerMod;
        b %= kAdlerMod;
    }
    return (b << 16) | a;
}

// Adler-32 of the `total` bytes of a frame, its checksum field counted as
// zeros.
uint32_t frame_checksum(const uint8_t* frame, uint32_t total) {
    static const uint8_t zeros[4] = {0, 0, 0, 0};
    uint32_t adler = adler_update(1, frame, TQCF_HDR_CHECKSUM);
    adler = adler_update(adler, zeros, 4);
    return adler_update(adler, frame + TQCF_HDR_CHECKSUM + 4, total - (TQCF_HDR_CHECKSUM + 4u));
}

// ---- geometry ----------------------------------------------------------

uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }
uint64_t round_up(uint64_t a, uint64_t b) { return ceil_div(a, b) * b; }

// The sizes of one geometry of the compressed form and its linear form.
struct Sizes {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0;
    uint32_t chroma_rows = 0;
    uint64_t luma_tiles = 0;
    uint64_t chroma_tiles = 0;
    uint64_t table_bytes = 0;
    uint64_t bound = 0;
    uint64_t linear = 0;
    uint64_t chroma_offset = 0;
};

// False for a zero width or height, a stride below the width, a geometry
// beyond 16 bits or a size beyond 32 bits.
bool sizes_for(uint64_t width, uint64_t height, uint64_t stride, Sizes* s) {
    if (width == 0 || height == 0 || stride < width) return false;
    if (width > kMaxU16 || height > kMaxU16 || stride > kMaxU16) return false;
    s->width = static_cast<uint32_t>(width);
    s->height = static_cast<uint32_t>(height);
    s->stride = static_cast<uint32_t>(stride);
    s->chroma_rows = s->height / 2;
    const uint64_t tiles_x = ceil_div(width, TQCF_TILE_W);
    s->luma_tiles = tiles_x * ceil_div(height, TQCF_TILE_H);
    s->chroma_tiles = tiles_x * ceil_div(s->chroma_rows, TQCF_TILE_H);
    const uint64_t tiles = s->luma_tiles + s->chroma_tiles;
    s->table_bytes = 4 * tiles;
    // Every tile record is at most its mode byte and its bytes.
    s->bound = TQCF_HEADER_SIZE + s->table_bytes + tiles + width * height + width * s->chroma_rows;
    s->linear = stride * (height + s->chroma_rows);
    s->chroma_offset = stride * height;
    return s->bound <= kMaxU32 && s->linear <= kMaxU32;
}

bool aligned(uint32_t width, uint32_t height, uint32_t stride) {
    return width % TQCF_WIDTH_ALIGN == 0 && height % TQCF_HEIGHT_ALIGN == 0 &&
           stride % TQCF_STRIDE_ALIGN == 0;
}

// The aligned compressed geometry of a frame of width x height, as the
// frame staging derives it from the queries.
int aligned_sizes(uint32_t width, uint32_t height, Sizes* s) {
    if (width == 0 || height == 0) return TQCF_ERR_ARG;
    const uint64_t w = round_up(width, TQCF_WIDTH_ALIGN);
    const uint64_t h = round_up(height, TQCF_HEIGHT_ALIGN);
    const uint64_t stride = round_up(width, TQCF_STRIDE_ALIGN);
    return sizes_for(w, h, stride, s) ? TQCF_OK : TQCF_ERR_GEOMETRY;
}

// ---- one plane of the caller's frame ------------------------------------

// The part of one plane of the compressed geometry that lies in a caller's
// linear frame: `rows` x `cols` bytes from `data`, `stride` apart. The
// rest of the plane is padding (encode) or dropped (decode).
struct PlaneWindow {
    uint8_t* data;
    size_t stride;
    uint32_t rows;
    uint32_t cols;
};

// The geometry of one plane of the compressed form.
struct PlaneShape {
    uint32_t rows;
    uint32_t cols;
    uint32_t step;  // distance to the left neighbour of the same component
    uint8_t pad;
};

PlaneShape luma_shape(const Sizes& s) { return {s.height, s.width, 1, kLumaPad}; }
PlaneShape chroma_shape(const Sizes& s) { return {s.chroma_rows, s.width, 2, kChromaPad}; }

// Copies tile (x0, y0, tw x th) of a plane out of the window into `tile`,
// padding what lies outside it.
void gather(const PlaneWindow& w, uint8_t pad, uint32_t x0, uint32_t y0, uint32_t tw, uint32_t th,
            uint8_t* tile) {
    for (uint32_t r = 0; r < th; ++r) {
        uint8_t* row = tile + static_cast<size_t>(r) * tw;
        const uint32_t y = y0 + r;
        uint32_t k = 0;
        if (y < w.rows && x0 < w.cols) {
            k = std::min(tw, w.cols - x0);
            std::memcpy(row, w.data + y * w.stride + x0, k);
        }
        std::memset(row + k, pad, tw - k);
    }
}

// Copies the part of a decoded tile that lies inside the window.
void scatter(const PlaneWindow& w, uint32_t x0, uint32_t y0, uint32_t tw, uint32_t th,
             const uint8_t* tile) {
    if (x0 >= w.cols) return;
    const uint32_t k = std::min(tw, w.cols - x0);
    for (uint32_t r = 0; r < th && y0 + r < w.rows; ++r)
        std::memcpy(w.data + (y0 + r) * w.stride + x0, tile + static_cast<size_t>(r) * tw, k);
}

// ---- tile coding ---------------------------------------------------------

// The byte a residual is taken against: the left neighbour of the same
// component, the byte above for the first bytes of a row, 0 in the first
// row.
inline uint8_t predictor(const uint8_t* t, uint32_t tw, uint32_t step, uint32_t r, uint32_t x) {
    if (x >= step) return t[static_cast<size_t>(r) * tw + x - step];
    if (r > 0) return t[static_cast<size_t>(r - 1) * tw + x];
    return 0;
}

void to_residuals(const uint8_t* tile, uint32_t tw, uint32_t th, uint32_t step, uint8_t* res) {
    for (uint32_t r = 0; r < th; ++r)
        for (uint32_t x = 0; x < tw; ++x) {
            const size_t i = static_cast<size_t>(r) * tw + x;
            res[i] = static_cast<uint8_t>(tile[i] - predictor(tile, tw, step, r, x));
        }
}

// Rebuilds the tile in place from its residuals.
void from_residuals(uint8_t* tile, uint32_t tw, uint32_t th, uint32_t step) {
    for (uint32_t r = 0; r < th; ++r)
        for (uint32_t x = 0; x < tw; ++x) {
            const size_t i = static_cast<size_t>(r) * tw + x;
            tile[i] = static_cast<uint8_t>(tile[i] + predictor(tile, tw, step, r, x));
        }
}

constexpr size_t kMaxLiteral = 128;  // control 0..127: 1..128 literal bytes
constexpr size_t kMinRun = 3;        // shorter repeats go as literals
constexpr size_t kMaxRun = 129;      // control 128..255: 2..129 repeats

// Run-codes `n` bytes into `out`, at most `cap` bytes. Returns the coded
// length, or 0 when it would exceed `cap`.
size_t run_encode(const uint8_t* in, size_t n, uint8_t* out, size_t cap) {
    size_t o = 0;
    size_t lit = 0;  // first byte not yet coded
    auto flush = [&](size_t end) {
        while (lit < end) {
            const size_t k = std::min(kMaxLiteral, end - lit);
            if (k + 1 > cap - o) return false;
            out[o++] = static_cast<uint8_t>(k - 1);
            std::memcpy(out + o, in + lit, k);
            o += k;
            lit += k;
        }
        return true;
    };
    size_t i = 0;
    while (i < n) {
        size_t r = 1;
        while (i + r < n && r < kMaxRun && in[i + r] == in[i]) ++r;
        if (r >= kMinRun) {
            if (!flush(i) || cap - o < 2) return 0;
            out[o++] = static_cast<uint8_t>(128 + r - 2);
            out[o++] = in[i];
            lit = i + r;
        }
        i += r;
    }
    if (!flush(n)) return 0;
    return o;
}

// Decodes a run-coded stream of `len` bytes that must give exactly `n`
// bytes. With `out` null it only checks the stream.
bool run_decode(const uint8_t* in, size_t len, uint8_t* out, size_t n) {
    size_t i = 0;
    size_t o = 0;
    while (i < len) {
        const uint8_t c = in[i++];
        if (c < 128) {
            const size_t k = static_cast<size_t>(c) + 1;
            if (k > len - i || k > n - o) return false;
            if (out) std::memcpy(out + o, in + i, k);
            i += k;
            o += k;
        } else {
            const size_t k = static_cast<size_t>(c) - 126;
            if (i >= len || k > n - o) return false;
            if (out) std::memset(out + o, in[i], k);
            ++i;
            o += k;
        }
    }
    return o == n;
}

// ---- frames ---------------------------------------------------------------

template <typename F>
void for_each_tile(const PlaneShape& p, F&& f) {
    for (uint32_t y0 = 0; y0 < p.rows; y0 += TQCF_TILE_H)
        for (uint32_t x0 = 0; x0 < p.cols; x0 += TQCF_TILE_W)
            f(x0, y0, std::min<uint32_t>(TQCF_TILE_W, p.cols - x0),
              std::min<uint32_t>(TQCF_TILE_H, p.rows - y0));
}

void write_header(const Sizes& s, uint32_t total, uint8_t* dst) {
    std::memset(dst, 0, TQCF_HEADER_SIZE);
    put_u32(dst + TQCF_HDR_MAGIC, TQCF_MAGIC);
    put_u16(dst + TQCF_HDR_VERSION, TQCF_VERSION);
    put_u16(dst + TQCF_HDR_HEADER_SIZE, TQCF_HEADER_SIZE);
    put_u16(dst + TQCF_HDR_WIDTH, s.width);
    put_u16(dst + TQCF_HDR_HEIGHT, s.height);
    put_u16(dst + TQCF_HDR_STRIDE, s.stride);
    put_u16(dst + TQCF_HDR_TILE_W, TQCF_TILE_W);
    put_u16(dst + TQCF_HDR_TILE_H, TQCF_TILE_H);
    put_u32(dst + TQCF_HDR_LUMA_TILES, static_cast<uint32_t>(s.luma_tiles));
    put_u32(dst + TQCF_HDR_CHROMA_TILES, static_cast<uint32_t>(s.chroma_tiles));
    put_u32(dst + TQCF_HDR_TOTAL_LENGTH, total);
    put_u32(dst + TQCF_HDR_CHECKSUM, frame_checksum(dst, total));
}

// Encodes the two windows into `dst`, which holds s.bound bytes. Returns
// the compressed length.
uint32_t encode_frame(const Sizes& s, const PlaneWindow& luma, const PlaneWindow& chroma,
                      uint8_t* dst) {
    uint8_t tile[kTileBytes];
    uint8_t res[kTileBytes];
    uint8_t* table = dst + TQCF_HEADER_SIZE;
    size_t off = TQCF_HEADER_SIZE + static_cast<size_t>(s.table_bytes);
    size_t index = 0;
    auto plane = [&](const PlaneShape& p, const PlaneWindow& w) {
        for_each_tile(p, [&](uint32_t x0, uint32_t y0, uint32_t tw, uint32_t th) {
            const size_t n = static_cast<size_t>(tw) * th;
            gather(w, p.pad, x0, y0, tw, th, tile);
            to_residuals(tile, tw, th, p.step, res);
            // Keep the run code only when it is shorter than the bytes.
            const size_t coded = run_encode(res, n, dst + off + 1, n - 1);
            size_t len;
            if (coded != 0) {
                dst[off] = kModeDeltaRun;
                len = coded + 1;
            } else {
                dst[off] = kModeRaw;
                std::memcpy(dst + off + 1, tile, n);
                len = n + 1;
            }
            put_u32(table + 4 * index++, static_cast<uint32_t>(len));
            off += len;
        });
    };
    plane(luma_shape(s), luma);
    plane(chroma_shape(s), chroma);
    write_header(s, static_cast<uint32_t>(off), dst);
    return static_cast<uint32_t>(off);
}

// Checks the header of a compressed frame of geometry `s`, of which
// `limit` bytes may be read; *total gets its length.
int check_header(const Sizes& s, const uint8_t* src, uint64_t limit, uint32_t* total) {
    if (limit < TQCF_HEADER_SIZE) return TQCF_ERR_CORRUPT;
    if (get_u32(src + TQCF_HDR_MAGIC) != TQCF_MAGIC || get_u16(src + TQCF_HDR_VERSION) != TQCF_VERSION ||
        get_u16(src + TQCF_HDR_HEADER_SIZE) != TQCF_HEADER_SIZE)
        return TQCF_ERR_CORRUPT;
    if (get_u16(src + TQCF_HDR_WIDTH) != s.width || get_u16(src + TQCF_HDR_HEIGHT) != s.height ||
        get_u16(src + TQCF_HDR_STRIDE) != s.stride)
        return TQCF_ERR_GEOMETRY;
    if (get_u16(src + TQCF_HDR_TILE_W) != TQCF_TILE_W || get_u16(src + TQCF_HDR_TILE_H) != TQCF_TILE_H ||
        get_u16(src + TQCF_HDR_RESERVED16) != 0 || get_u32(src + TQCF_HDR_LUMA_TILES) != s.luma_tiles ||
        get_u32(src + TQCF_HDR_CHROMA_TILES) != s.chroma_tiles)
        return TQCF_ERR_CORRUPT;
    for (size_t i = TQCF_HDR_RESERVED; i < TQCF_HEADER_SIZE; ++i)
        if (src[i] != 0) return TQCF_ERR_CORRUPT;
    const uint64_t t = get_u32(src + TQCF_HDR_TOTAL_LENGTH);
    // Every tile record has at least its mode byte.
    const uint64_t least = TQCF_HEADER_SIZE + s.table_bytes + s.luma_tiles + s.chroma_tiles;
    if (t < least || t > s.bound || t > limit) return TQCF_ERR_CORRUPT;
    *total = static_cast<uint32_t>(t);
    return TQCF_OK;
}

// Walks the tile records of a frame whose header has been checked. With
// null windows it checks every record; with windows it also decodes the
// records into them.
int walk_tiles(const Sizes& s, const uint8_t* src, uint32_t total, const PlaneWindow* luma,
               const PlaneWindow* chroma) {
    uint8_t tile[kTileBytes];
    const uint8_t* table = src + TQCF_HEADER_SIZE;
    uint64_t off = TQCF_HEADER_SIZE + s.table_bytes;
    size_t index = 0;
    bool ok = true;
    auto plane = [&](const PlaneShape& p, const PlaneWindow* w) {
        for_each_tile(p, [&](uint32_t x0, uint32_t y0, uint32_t tw, uint32_t th) {
            if (!ok) return;
            const size_t n = static_cast<size_t>(tw) * th;
            const uint64_t len = get_u32(table + 4 * index++);
            if (len < 1 || len > n + 1 || len > total - off) {
                ok = false;
                return;
            }
            const uint8_t* rec = src + off;
            off += len;
            if (rec[0] == kModeRaw) {
                if (len != n + 1) {
                    ok = false;
                    return;
                }
                if (w) scatter(*w, x0, y0, tw, th, rec + 1);
            } else if (rec[0] == kModeDeltaRun) {
                if (!run_decode(rec + 1, static_cast<size_t>(len - 1), w ? tile : nullptr, n)) {
                    ok = false;
                    return;
                }
                if (w) {
                    from_residuals(tile, tw, th, p.step);
                    scatter(*w, x0, y0, tw, th, tile);
                }
            } else {
                ok = false;
            }
        });
    };
    plane(luma_shape(s), luma);
    plane(chroma_shape(s), chroma);
    // The records fill the frame exactly.
    return ok && off == total ? TQCF_OK : TQCF_ERR_CORRUPT;
}

// Checks the compressed frame at `src` (of which at most `limit` bytes are
// read) against geometry `s` in full, then decodes it into the windows.
int decode_frame(const Sizes& s, const uint8_t* src, uint64_t limit, const PlaneWindow& luma,
                 const PlaneWindow& chroma) {
    uint32_t total = 0;
    int rc = check_header(s, src, std::min(limit, s.bound), &total);
    if (rc != TQCF_OK) return rc;
    if (frame_checksum(src, total) != get_u32(src + TQCF_HDR_CHECKSUM)) return TQCF_ERR_CORRUPT;
    rc = walk_tiles(s, src, total, nullptr, nullptr);
    if (rc != TQCF_OK) return rc;
    return walk_tiles(s, src, total, &luma, &chroma);
}

// ---- the engine -----------------------------------------------------------

struct JobGeometry {
    uint16_t h = 0;
    uint16_t w = 0;
    uint16_t stride = 0;
    bool operator==(const JobGeometry& o) const { return h == o.h && w == o.w && stride == o.stride; }
};

JobGeometry geometry_of(const t_StDmaApp_FrameProp& job) { return {job.u16H, job.u16W, job.u16Stride}; }

// The state of one direction (decode or encode) of the engine.
struct JobSlot {
    JobGeometry opened;  // the geometry given to nDmaApp_open
    int fail = 0;        // pending injected failures
    int calls = 0;
};

struct Engine {
    std::mutex mutex;
    bool open = false;
    JobSlot dec;
    JobSlot enc;
    int fail_open = 0;
    int open_calls = 0;
    int close_calls = 0;
};

Engine& engine() {
    static Engine e;
    return e;
}

bool job_fields_ok(const t_StDmaApp_FrameProp* job) {
    return job != nullptr && job->u16Src == 1 && job->u16Dst == 1 && job->u16Format == DMA_WRAPPER_FMT_NV12 &&
           job->u16FormatisTQCF == 1 && job->u16UsePixelPadding == 0;
}

bool take_injection(int& pending) {
    if (pending <= 0) return false;
    --pending;
    return true;
}

// The common checks of a decode or encode job; fills `s` with its sizes.
int check_job(const t_StDmaApp_FrameProp* job, const JobGeometry& opened, Sizes* s) {
    if (!job_fields_ok(job) || job->pVAddr_src[0] == nullptr || job->pVAddr_dst[0] == nullptr)
        return TQCF_ERR_ARG;
    if (!(geometry_of(*job) == opened)) return TQCF_ERR_GEOMETRY;
    if (!aligned(job->u16W, job->u16H, job->u16Stride) || !sizes_for(job->u16W, job->u16H, job->u16Stride, s))
        return TQCF_ERR_GEOMETRY;
    return TQCF_OK;
}

// Counts a decode or encode call and, unless a failure is injected or the
// engine is closed, checks the job against the slot's opened geometry.
int admit_job(Engine& e, JobSlot& slot, const t_StDmaApp_FrameProp* job, Sizes* s) {
    std::lock_guard<std::mutex> lock(e.mutex);
    ++slot.calls;
    if (take_injection(slot.fail)) return TQCF_ERR_INJECTED;
    if (!e.open) return TQCF_ERR_STATE;
    return check_job(job, slot.opened, s);
}

// The luma and chroma windows of a job's whole linear frame.
void job_windows(const Sizes& s, uint8_t* linear, PlaneWindow* luma, PlaneWindow* chroma) {
    *luma = {linear, s.stride, s.height, s.width};
    *chroma = {linear + s.chroma_offset, s.stride, s.chroma_rows, s.width};
}

// The windows of a caller's linear frame; the chroma window is empty for a
// frame of one row.
void layout_windows(const tqcf_linear_layout_t& l, uint8_t* data, PlaneWindow* luma, PlaneWindow* chroma) {
    *luma = {data, l.stride, l.height, l.width};
    const uint32_t chroma_rows = l.height / 2;
    uint8_t* c = chroma_rows > 0 ? data + static_cast<size_t>(l.stride) * l.scanlines : data;
    *chroma = {c, l.stride, chroma_rows, l.width};
}

}  // namespace

// ---- queries --------------------------------------------------------------

extern "C" int nDmaWrapper_GetFmtAlignment(int format, bool compressed, stDmaWrapper_RoiAlignInfo* align) {
    if (align == nullptr || (format != DMA_WRAPPER_FMT_NV12 && format != DMA_WRAPPER_FMT_NV12_Y))
        return TQCF_ERR_ARG;
    align->u16W = compressed ? TQCF_WIDTH_ALIGN : 1;
    align->u16H = compressed ? TQCF_HEIGHT_ALIGN : 1;
    return TQCF_OK;
}

extern "C" int nDmaWrapper_GetRecommendedIntermBufStride(int format, const stDmaWrapper_RoiAlignInfo* align,
                                                         bool /*compressed*/) {
    if (align == nullptr || align->u16W == 0 ||
        (format != DMA_WRAPPER_FMT_NV12 && format != DMA_WRAPPER_FMT_NV12_Y))
        return 0;
    // The least common multiple of the vector width and the width alignment.
    return static_cast<int>(std::lcm(static_cast<uint32_t>(TQCF_STRIDE_ALIGN), uint32_t{align->u16W}));
}

extern "C" uint32_t nDmaWrapper_GetFramesize(int format, const stDmaWrapper_FrameProp* frame, bool compressed) {
    Sizes s;
    if (format != DMA_WRAPPER_FMT_NV12 || frame == nullptr ||
        !sizes_for(frame->u16W, frame->u16H, frame->u16Stride, &s))
        return 0;
    return static_cast<uint32_t>(compressed ? s.bound : s.linear);
}

extern "C" uint32_t addrDmaWrapper_GetChromaOffset(int format, const stDmaWrapper_FrameProp* frame,
                                                   bool compressed) {
    Sizes s;
    if (compressed || format != DMA_WRAPPER_FMT_NV12 || frame == nullptr ||
        !sizes_for(frame->u16W, frame->u16H, frame->u16Stride, &s))
        return 0;
    return static_cast<uint32_t>(s.chroma_offset);
}

// ---- the engine -------------------------------------------------------------

extern "C" int nDmaApp_open(t_StDmaApp_FrameProp* dec_job, t_StDmaApp_FrameProp* enc_job) {
    Engine& e = engine();
    std::lock_guard<std::mutex> lock(e.mutex);
    ++e.open_calls;
    if (take_injection(e.fail_open)) return TQCF_ERR_INJECTED;
    if (e.open) return TQCF_ERR_STATE;
    if (!job_fields_ok(dec_job) || !job_fields_ok(enc_job)) return TQCF_ERR_ARG;
    e.dec.opened = geometry_of(*dec_job);
    e.enc.opened = geometry_of(*enc_job);
    e.open = true;
    return TQCF_OK;
}

extern "C" int nDmaApp_decode(t_StDmaApp_FrameProp* dec_job) {
    Engine& e = engine();
    Sizes s;
    const int rc = admit_job(e, e.dec, dec_job, &s);
    if (rc != TQCF_OK) return rc;
    PlaneWindow luma;
    PlaneWindow chroma;
    job_windows(s, static_cast<uint8_t*>(dec_job->pVAddr_dst[0]), &luma, &chroma);
    return decode_frame(s, static_cast<const uint8_t*>(dec_job->pVAddr_src[0]), s.bound, luma, chroma);
}

extern "C" int nDmaApp_encode(t_StDmaApp_FrameProp* enc_job) {
    Engine& e = engine();
    Sizes s;
    const int rc = admit_job(e, e.enc, enc_job, &s);
    if (rc != TQCF_OK) return rc;
    PlaneWindow luma;
    PlaneWindow chroma;
    job_windows(s, static_cast<uint8_t*>(enc_job->pVAddr_src[0]), &luma, &chroma);
    encode_frame(s, luma, chroma, static_cast<uint8_t*>(enc_job->pVAddr_dst[0]));
    return TQCF_OK;
}

extern "C" int nDmaApp_close(void) {
    Engine& e = engine();
    std::lock_guard<std::mutex> lock(e.mutex);
    ++e.close_calls;
    e.open = false;
    return TQCF_OK;
}

// ---- the caller's side ------------------------------------------------------

extern "C" int tqcf_geometry_for(uint32_t width, uint32_t height, tqcf_geometry_t* out) {
    if (out == nullptr) return TQCF_ERR_ARG;
    Sizes s;
    const int rc = aligned_sizes(width, height, &s);
    if (rc != TQCF_OK) return rc;
    out->u16W = static_cast<uint16_t>(s.width);
    out->u16H = static_cast<uint16_t>(s.height);
    out->u16Stride = static_cast<uint16_t>(s.stride);
    out->compressed_size = static_cast<uint32_t>(s.bound);
    out->linear_size = static_cast<uint32_t>(s.linear);
    out->chroma_offset = static_cast<uint32_t>(s.chroma_offset);
    return TQCF_OK;
}

extern "C" uint64_t tqcf_linear_frame_bytes(const tqcf_linear_layout_t* layout) {
    if (layout == nullptr) return 0;
    const uint64_t w = layout->width;
    const uint64_t h = layout->height;
    const uint64_t stride = layout->stride;
    if (w == 0 || h == 0 || stride < w || layout->scanlines < h) return 0;
    const uint64_t chroma_rows = h / 2;
    if (chroma_rows == 0) return (h - 1) * stride + w;  // below 2^64
    // stride x scanlines + (chroma_rows - 1) x stride + w may pass 2^64.
    uint64_t chroma_start = 0;
    uint64_t chroma_last_row = 0;
    uint64_t end = 0;
    if (__builtin_mul_overflow(stride, uint64_t{layout->scanlines}, &chroma_start) ||
        __builtin_add_overflow(chroma_start, (chroma_rows - 1) * stride, &chroma_last_row) ||
        __builtin_add_overflow(chroma_last_row, w, &end))
        return 0;
    return end;
}

extern "C" int tqcf_encode_linear_frame(const uint8_t* src, size_t src_len, const tqcf_linear_layout_t* layout,
                                        uint8_t* dst, size_t dst_len, size_t* written) {
    if (src == nullptr || dst == nullptr) return TQCF_ERR_ARG;
    const uint64_t need = tqcf_linear_frame_bytes(layout);
    if (need == 0) return TQCF_ERR_ARG;
    Sizes s;
    const int rc = aligned_sizes(layout->width, layout->height, &s);
    if (rc != TQCF_OK) return rc;
    if (src_len < need || dst_len < s.bound) return TQCF_ERR_SPACE;
    PlaneWindow luma;
    PlaneWindow chroma;
    // The windows are only read.
    layout_windows(*layout, const_cast<uint8_t*>(src), &luma, &chroma);
    const uint32_t n = encode_frame(s, luma, chroma, dst);
    if (written) *written = n;
    return TQCF_OK;
}

extern "C" int tqcf_decode_to_linear(const uint8_t* src, size_t src_len, uint8_t* dst, size_t dst_len,
                                     const tqcf_linear_layout_t* layout) {
    if (src == nullptr || dst == nullptr) return TQCF_ERR_ARG;
    const uint64_t need = tqcf_linear_frame_bytes(layout);
    if (need == 0) return TQCF_ERR_ARG;
    Sizes s;
    const int rc = aligned_sizes(layout->width, layout->height, &s);
    if (rc != TQCF_OK) return rc;
    if (dst_len < need) return TQCF_ERR_SPACE;
    PlaneWindow luma;
    PlaneWindow chroma;
    layout_windows(*layout, dst, &luma, &chroma);
    return decode_frame(s, src, src_len, luma, chroma);
}

extern "C" int tqcf_read_header(const uint8_t* src, size_t src_len, uint32_t* length, uint16_t* width,
                                uint16_t* height, uint16_t* stride) {
    if (src == nullptr || length == nullptr) return TQCF_ERR_ARG;
    if (src_len < TQCF_HEADER_SIZE || get_u32(src + TQCF_HDR_MAGIC) != TQCF_MAGIC ||
        get_u16(src + TQCF_HDR_VERSION) != TQCF_VERSION ||
        get_u16(src + TQCF_HDR_HEADER_SIZE) != TQCF_HEADER_SIZE ||
        get_u32(src + TQCF_HDR_TOTAL_LENGTH) < TQCF_HEADER_SIZE)
        return TQCF_ERR_CORRUPT;
    *length = get_u32(src + TQCF_HDR_TOTAL_LENGTH);
    if (width) *width = get_u16(src + TQCF_HDR_WIDTH);
    if (height) *height = get_u16(src + TQCF_HDR_HEIGHT);
    if (stride) *stride = get_u16(src + TQCF_HDR_STRIDE);
    return TQCF_OK;
}

// ---- test knobs ---------------------------------------------------------------

extern "C" void tqcf_test_fail_next_open(int count) {
    std::lock_guard<std::mutex> lock(engine().mutex);
    engine().fail_open = std::max(count, 0);
}

extern "C" void tqcf_test_fail_next_decode(int count) {
    std::lock_guard<std::mutex> lock(engine().mutex);
    engine().dec.fail = std::max(count, 0);
}

extern "C" void tqcf_test_fail_next_encode(int count) {
    std::lock_guard<std::mutex> lock(engine().mutex);
    engine().enc.fail = std::max(count, 0);
}

extern "C" int tqcf_test_open_calls(void) {
    std::lock_guard<std::mutex> lock(engine().mutex);
    return engine().open_calls;
}

extern "C" int tqcf_test_decode_calls(void) {
    std::lock_guard<std::mutex> lock(engine().mutex);
    return engine().dec.calls;
}

extern "C" int tqcf_test_encode_calls(void) {
    std::lock_guard<std::mutex> lock(engine().mutex);
    return engine().enc.calls;
}

extern "C" int tqcf_test_close_calls(void) {
    std::lock_guard<std::mutex> lock(engine().mutex);
    return engine().close_calls;
}

extern "C" int tqcf_test_is_open(void) {
    std::lock_guard<std::mutex> lock(engine().mutex);
    return engine().open ? 1 : 0;
}

extern "C" void tqcf_test_reset(void) {
    Engine& e = engine();
    std::lock_guard<std::mutex> lock(e.mutex);
    e.open = false;
    e.dec = {};
    e.enc = {};
    e.fail_open = 0;
    e.open_calls = e.close_calls = 0;
}

extern "C" int tqcf_test_reseal(uint8_t* frame, size_t len) {
    if (frame == nullptr || len < TQCF_HEADER_SIZE) return TQCF_ERR_ARG;
    const uint32_t total = get_u32(frame + TQCF_HDR_TOTAL_LENGTH);
    if (total < TQCF_HEADER_SIZE || total > len) return TQCF_ERR_ARG;
    put_u32(frame + TQCF_HDR_CHECKSUM, frame_checksum(frame, total));
    return TQCF_OK;
}
