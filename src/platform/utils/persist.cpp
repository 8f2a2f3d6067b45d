// The persist buffer: layout, initialisation, validation and the header's
// fields.
#include "persist.h"

#include <climits>
#include <cstring>

#include "ConnCompSeg.h"

namespace {

// Header words are little-endian 32-bit values at any address.
uint32_t load_u32(const unsigned char* p) {
    // Each byte is widened to uint32_t before its shift, because a plain unsigned char would
    // promote to int and a top byte of 0x80 or more would reach the sign bit. The bytes 80 02 00
    // 00 give 0x280, which is 640.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The inverse of load_u32: each cast keeps the low 8 bits of the shifted value, lowest byte first,
// so the stored form does not depend on the host's byte order.
void store_u32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// A word above INT32_MAX is moved down by 2^31 so that the cast stays in range, then moved back:
// 0xFFFFFFFF becomes 0x7FFFFFFF, and adding INT32_MIN gives -1.
int32_t load_i32(const unsigned char* p) {
    const uint32_t u = load_u32(p);
    // Two's complement without an implementation-defined conversion.
    return u <= static_cast<uint32_t>(INT32_MAX)
               ? static_cast<int32_t>(u)
               : static_cast<int32_t>(u - 0x80000000u) + INT32_MIN;
}

// Conversion to unsigned is modulo 2^32, so -1 is stored as four FF bytes and load_i32 returns it
// unchanged.
void store_i32(unsigned char* p, int32_t v) { store_u32(p, static_cast<uint32_t>(v)); }

// 0 stays 0, 1 becomes 128 and 130 becomes 256. Callers pass at most INT32_MAX, so adding 127
// cannot wrap.
uint64_t round_up_128(uint64_t x) { return (x + 127) / 128 * 128; }

// The six offset and size words of the header with their layout values.
struct LayoutWord {
    int offset;
    // A pointer to member lets one loop pick the matching value out of any persist_layout_t.
    uint64_t persist_layout_t::*field;
};

// initialize_persist writes the header from this table and validate_persist_layout checks against
// it, so an entry added here is both stored and verified.
constexpr LayoutWord kLayoutWords[] = {
    {PERSIST_OFF_CONN_COMP_SEG_BUF_SIZE, &persist_layout_t::conn_comp_seg_buf_size},
    {PERSIST_OFF_CONN_COMP_SEG_BUF_OFFSET, &persist_layout_t::conn_comp_seg_buf_offset},
    {PERSIST_OFF_MAX_SAD_SIZE, &persist_layout_t::max_sad_size},
    {PERSIST_OFF_MAX_SAD_OFFSET, &persist_layout_t::max_sad_offset},
    {PERSIST_OFF_MAX_SAD_LOWER_SIZE, &persist_layout_t::max_sad_lower_size},
    {PERSIST_OFF_MAX_SAD_LOWER_OFFSET, &persist_layout_t::max_sad_lower_offset},
};

}  // namespace

// Places the header area, the metadata and two equally large maps one after another. Only width
// and height matter; format, stride and num_scanlines do not. On failure *layout is left
// untouched.
bool compute_persist_layout(const corvanta_dsp_frame_params_t& frame_params,
                            persist_layout_t* layout) {
    if (layout == nullptr) return false;
    const uint64_t w = frame_params.resolution.width;
    const uint64_t h = frame_params.resolution.height;
    // Both go through the metadata size as ints, and every area and the
    // total must fit a signed 32-bit word (the buffer length is an int).
    if (w > static_cast<uint64_t>(INT32_MAX) || h > static_cast<uint64_t>(INT32_MAX)) return false;
    const uint64_t meta = ConnCompSeg::get_metadata_size(static_cast<int>(w), static_cast<int>(h));
    if (meta > static_cast<uint64_t>(INT32_MAX)) return false;
    const uint64_t m = round_up_128(meta);
    // One map row is the width rounded up to 128: 650 x 480 gives 768 x 480 = 368640 bytes.
    const uint64_t map = round_up_128(w) * h;  // w, h < 2^31: no overflow
    persist_layout_t l;
    l.conn_comp_seg_buf_offset = kPersistHeaderArea;
    l.conn_comp_seg_buf_size = m;
    l.max_sad_offset = kPersistHeaderArea + m;
    l.max_sad_size = map;
    l.max_sad_lower_offset = kPersistHeaderArea + m + map;
    l.max_sad_lower_size = map;
    // The map is below 2^62, so doubling it and adding the smaller areas still fits 64 bits and
    // the test below sees the exact total.
    l.total = kPersistHeaderArea + m + 2 * map;
    // No offset or size above exceeds the total, so this single test bounds them all for the int32
    // header words.
    if (l.total > static_cast<uint64_t>(INT32_MAX)) return false;
    *layout = l;
    return true;
}

// 0 means the frame was refused. Otherwise the total is at most INT32_MAX, so the cast loses
// nothing.
unsigned int get_sizeof_persist(const corvanta_dsp_frame_params_t& frame_params) {
    persist_layout_t l;
    if (!compute_persist_layout(frame_params, &l)) return 0;
    return static_cast<unsigned int>(l.total);
}

// Both checks come before the first write, so a refused call leaves the buffer as it was. The
// frame parameters are not recorded here; set_persist_frame_params must do that before
// validate_persist_recorded_layout can match the layout words.
int initialize_persist(unsigned char* persist, int persistLen,
                       const corvanta_dsp_frame_params_t& frame_params) {
    persist_layout_t l;
    if (persist == nullptr || !compute_persist_layout(frame_params, &l)) return CORVANTA_DSP_ERR;
    // The sign is tested first because a negative length cast to 64 bits would look huge and pass.
    if (persistLen < 0 || static_cast<uint64_t>(persistLen) < l.total) return CORVANTA_DSP_ERR;
    // Clears the whole buffer, including bytes past l.total, so this must precede the header
    // writes.
    std::memset(persist, 0, static_cast<size_t>(persistLen));
    store_i32(persist + PERSIST_OFF_PERSIST_LEN, persistLen);
    // Every layout value fits an int32 (compute_persist_layout).
    for (const LayoutWord& word : kLayoutWords)
        store_i32(persist + word.offset, static_cast<int32_t>(l.*word.field));
    return CORVANTA_DSP_OK;
}

// The getters and setters below check nothing themselves, so this test has to pass before they
// touch the header.
bool persist_header_readable(const unsigned char* persist, int persistLen) {
    return persist != nullptr && persistLen >= kPersistHeaderLen;
}

// Recomputes the layout and demands an exact match of each table word, so a header laid out for
// areas of another size is refused.
int validate_persist_layout(const unsigned char* persist, int persistLen,
                            const corvanta_dsp_frame_params_t& frame_params) {
    if (!persist_header_readable(persist, persistLen)) return CORVANTA_DSP_ERR;
    persist_layout_t l;
    if (!compute_persist_layout(frame_params, &l)) return CORVANTA_DSP_ERR;
    for (const LayoutWord& word : kLayoutWords) {
        const int32_t v = load_i32(persist + word.offset);
        if (v < 0 || static_cast<uint64_t>(v) != l.*word.field) return CORVANTA_DSP_ERR;
    }
    // The areas follow one another, so the last one ending inside the
    // buffer puts them all inside; each is still checked on its own.
    const uint64_t len = static_cast<uint64_t>(persistLen);
    // Uses the length passed in, not the recorded one, so a buffer handed over shorter than its
    // layout is refused even when its words match.
    if (l.conn_comp_seg_buf_offset + l.conn_comp_seg_buf_size > len ||
        l.max_sad_offset + l.max_sad_size > len ||
        l.max_sad_lower_offset + l.max_sad_lower_size > len)
        return CORVANTA_DSP_ERR;
    return CORVANTA_DSP_OK;
}

// Proves only that the header agrees with its own recorded frame parameters, not that these
// describe the caller's current frame. The readability test must come first, since reading the
// parameters has no bounds check.
int validate_persist_recorded_layout(const unsigned char* persist, int persistLen) {
    if (!persist_header_readable(persist, persistLen)) return CORVANTA_DSP_ERR;
    return validate_persist_layout(persist, persistLen, get_persist_frame_params(persist));
}

// The result is a copy: later setter calls on the buffer do not show in it.
persist_header_t get_persist_header(const unsigned char* persist) {
    persist_header_t h;
    h.persist_len = load_i32(persist + PERSIST_OFF_PERSIST_LEN);
    h.ransac_seed = load_i32(persist + PERSIST_OFF_RANSAC_SEED);
    h.frame_params = get_persist_frame_params(persist);
    h.active_region = get_persist_active_region(persist);
    h.called_get_seg_blobs = load_i32(persist + PERSIST_OFF_CALLED_GET_SEG_BLOBS);
    h.called_analysis = load_i32(persist + PERSIST_OFF_CALLED_ANALYSIS);
    h.conn_comp_seg_buf_size = load_i32(persist + PERSIST_OFF_CONN_COMP_SEG_BUF_SIZE);
    h.conn_comp_seg_buf_offset = load_i32(persist + PERSIST_OFF_CONN_COMP_SEG_BUF_OFFSET);
    h.max_sad_size = load_i32(persist + PERSIST_OFF_MAX_SAD_SIZE);
    h.max_sad_offset = load_i32(persist + PERSIST_OFF_MAX_SAD_OFFSET);
    h.max_sad_lower_size = load_i32(persist + PERSIST_OFF_MAX_SAD_LOWER_SIZE);
    h.max_sad_lower_offset = load_i32(persist + PERSIST_OFF_MAX_SAD_LOWER_OFFSET);
    return h;
}

int32_t get_persist_ransac_seed(const unsigned char* persist) {
    return load_i32(persist + PERSIST_OFF_RANSAC_SEED);
}

void set_persist_ransac_seed(unsigned char* persist, int32_t seed) {
    store_i32(persist + PERSIST_OFF_RANSAC_SEED, seed);
}

// Five consecutive words, 20 bytes; the order must stay the same as in set_persist_frame_params.
corvanta_dsp_frame_params_t get_persist_frame_params(const unsigned char* persist) {
    const unsigned char* p = persist + PERSIST_OFF_FRAME_PARAMS;
    corvanta_dsp_frame_params_t f;
    f.format = load_u32(p);
    f.resolution.width = load_u32(p + 4);
    f.resolution.height = load_u32(p + 8);
    f.stride = load_u32(p + 12);
    f.num_scanlines = load_u32(p + 16);
    return f;
}

// The layout words are not updated. Going from 640 x 480 to 1280 x 480 doubles the expected map
// from 307200 to 614400 bytes, so validate_persist_recorded_layout then fails until the buffer is
// initialised anew.
void set_persist_frame_params(unsigned char* persist, const corvanta_dsp_frame_params_t& params) {
    unsigned char* p = persist + PERSIST_OFF_FRAME_PARAMS;
    store_u32(p, params.format);
    store_u32(p + 4, params.resolution.width);
    store_u32(p + 8, params.resolution.height);
    store_u32(p + 12, params.stride);
    store_u32(p + 16, params.num_scanlines);
}

corvanta_dsp_rect_t get_persist_active_region(const unsigned char* persist) {
    const unsigned char* p = persist + PERSIST_OFF_ACTIVE_REGION;
    corvanta_dsp_rect_t r;
    r.x = load_u32(p);
    r.y = load_u32(p + 4);
    r.width = load_u32(p + 8);
    r.height = load_u32(p + 12);
    return r;
}

// The rectangle is stored as given, with no comparison against the recorded frame size.
void set_persist_active_region(unsigned char* persist, const corvanta_dsp_rect_t& region) {
    unsigned char* p = persist + PERSIST_OFF_ACTIVE_REGION;
    store_u32(p, region.x);
    store_u32(p + 4, region.y);
    store_u32(p + 8, region.width);
    store_u32(p + 12, region.height);
}

// Only the exact mark counts; any other value in the word reads as not called.
bool called_analysis(const unsigned char* persist) {
    return load_i32(persist + PERSIST_OFF_CALLED_ANALYSIS) == kPersistAnalysisMark;
}

void set_called_analysis(unsigned char* persist) {
    store_i32(persist + PERSIST_OFF_CALLED_ANALYSIS, kPersistAnalysisMark);
}

bool called_get_seg_blobs(const unsigned char* persist) {
    return load_i32(persist + PERSIST_OFF_CALLED_GET_SEG_BLOBS) == kPersistSegBlobsMark;
}

// Uses its own word and mark, so it leaves the analysis state alone.
void set_called_get_seg_blobs(unsigned char* persist) {
    store_i32(persist + PERSIST_OFF_CALLED_GET_SEG_BLOBS, kPersistSegBlobsMark);
}

// Returns a pointer into the caller's buffer, valid only as long as that buffer. The offset is
// used unchecked, so the layout must have been validated first.
unsigned char* get_conn_comp_seg_buf(unsigned char* persist) {
    return persist + load_i32(persist + PERSIST_OFF_CONN_COMP_SEG_BUF_OFFSET);
}

unsigned char* get_max_sad_buf(unsigned char* persist) {
    return persist + load_i32(persist + PERSIST_OFF_MAX_SAD_OFFSET);
}

// In a validated buffer this area starts exactly where the max_sad area ends and has the same
// size.
unsigned char* get_max_sad_lower_buf(unsigned char* persist) {
    return persist + load_i32(persist + PERSIST_OFF_MAX_SAD_LOWER_OFFSET);
}
