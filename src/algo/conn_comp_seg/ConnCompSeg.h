/*
 * Connected-component blob segmentation.
 *
 * Labels 8-bit masks into 4-connected components ("blobs") and selects the
 * blobs that touch a second mask, the guide: a selected blob is 255 in the
 * blob mask, everything else 0. A labelling can be stored in a caller-owned
 * metadata buffer (the persist buffer's metadata area) and selected from
 * later, several times, with different guides.
 *
 * Metadata buffer of a W x H mask (int32 little-endian unless stated),
 * M = ((W + 1) / 2) x ((H + 1) / 2), max_sets = M + 2:
 *
 *   0                    hdr_t {width, height, flag}: flag 113 holds a
 *                        labelling, anything else (13, or 0 after the
 *                        persist buffer's initialisation) holds none
 *   12                   label mask, W x H int32, row stride W; 0 background
 *   12 + 4WH             union_find_hdr_t {num_sets, max_sets} (uint32)
 *   20 + 4WH             parent of each set (a root is its own parent)
 *   20 + 4WH + 4max_sets size of each set, meaningful at roots
 *
 * 36 + 4WH + 8M bytes in all (get_metadata_size). Set 0 is the background;
 * the capacity keeps one set for it and one for the guide of an in-place
 * selection. A set's size counts the provisional sets merged into it (each
 * starts at 1; pixels that take an existing label add nothing).
 *
 * Every operation answers a status: CORVANTA_DSP_OK (0) done;
 * CORVANTA_DSP_ERR (1) a missing, short, misaligned or inconsistent buffer
 * or plane, or a mask that needs more sets than the buffer holds;
 * CORVANTA_DSP_ERR_MEMORY (2) a working array that could not be had;
 * CORVANTA_DSP_ERR_FRAME_MISMATCH (3) masks of different sizes;
 * CORVANTA_DSP_ERR_INVALID_CALL_ORDER (4) a buffer that holds no labelling.
 * A refused argument leaves every output as it was.
 *
 * A metadata buffer is caller memory: its labels, parents and counts are
 * checked before every use and every walk up a tree is bounded, so a
 * corrupted buffer gives an error, never an access outside the buffer.
 *
 * Runs on the calling thread; the clearing fills and the copies of a stored
 * union-find take the vector unit for themselves (blocking).
 */
#ifndef CORVANTA_ALGO_CONN_COMP_SEG_CONNCOMPSEG_H
#define CORVANTA_ALGO_CONN_COMP_SEG_CONNCOMPSEG_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "array_wrapper.h"
#include "corvanta.h"

namespace ConnCompSeg {

/* Blobs a width x height mask can hold when connected 8-wise:
 * ((height + 1) / 2) x ((width + 1) / 2), signed divisions, computed in 64
 * bits and returned modulo 2^32. */
uint32_t get_max_num_conn_comp(int width, int height);

/* Capacity of the union-find arrays: 2 + get_max_num_conn_comp. */
uint32_t get_max_sets(int width, int height);

/* Bytes of the metadata buffer of a width x height mask:
 * 36 + 4 x width x height + 8 x ((height + 1) / 2) x ((width + 1) / 2),
 * computed in 64 bits; 0 when width or height is negative. Every
 * non-negative int pair fits except the very largest: a total beyond
 * 2^64 - 1 gives UINT64_MAX, which no buffer can hold. */
uint64_t get_metadata_size(int width, int height);

/* Marks the buffer as holding no labelling (flag 13); nothing else is
 * written. 1 for a null buffer or fewer than 12 bytes. */
int initialize_metadata(uint8_t* metadata_buf_ptr, uint32_t metadata_size);

/* Labels src_mask into the buffer. The header is written first with flag
 * 13 and becomes 113 only when the labelling is complete: a buffer too
 * small for the mask is refused untouched; a mask that needs more sets
 * than max_sets stops the labelling and leaves the buffer invalid (1). */
int get_blobs_metadata(ArrayWrapper<unsigned char> src_mask, uint8_t* metadata_buf_ptr,
                       uint32_t metadata_size);

/* The blobs of the stored labelling that touch guide_mask, as 255 in
 * blob_mask (0 elsewhere). guide_mask and blob_mask must have the stored
 * width and height (3 otherwise). Without invalidate_metadata the stored
 * union-find is copied and the buffer is not written, so it can be queried
 * again. With it the selection runs in place and the buffer is then marked
 * as holding nothing (flag 13, width 0, height 0), also when the selection
 * fails part way. A selection that finds the stored labelling inconsistent
 * answers 1 with blob_mask cleared to 0. */
int get_blobs(ArrayWrapper<unsigned char> guide_mask, uint8_t* metadata_buf_ptr,
              uint32_t metadata_size, bool invalidate_metadata, ArrayWrapper<unsigned char> blob_mask);

/* Labels src_mask in working arrays of its own and writes its blobs that
 * touch guide_mask as 255 into blob_mask (0 elsewhere); all three masks
 * must have one size (3 otherwise). */
int get_blobs(ArrayWrapper<unsigned char> src_mask, ArrayWrapper<unsigned char> guide_mask,
              ArrayWrapper<unsigned char> blob_mask);

/* The first 12 bytes of a metadata buffer. */
struct hdr_t {
    int32_t width;
    int32_t height;
    int32_t flag;
};

/* The 8 bytes before the union-find arrays. */
struct union_find_hdr_t {
    uint32_t num_sets;
    uint32_t max_sets;
};

/* A view of a metadata buffer. The header is read and written bytewise, so
 * the buffer needs no alignment for it; the label mask and the union-find
 * are used only once their 4-byte alignment has been checked. Offsets and
 * sizes assume a width and height that the buffer was checked to hold. */
class MetadataBuf {
public:
    static constexpr int32_t valid_flag = 113;
    static constexpr int32_t invalid_flag = 13;

    MetadataBuf(uint8_t* buf, uint32_t size) : buf_(buf), size_(size) {}

    void make_valid() { store(offsetof(hdr_t, flag), valid_flag); }
    void make_invalid() { store(offsetof(hdr_t, flag), invalid_flag); }
    bool is_valid() const { return load(offsetof(hdr_t, flag)) == valid_flag; }
    void set_width(int32_t w) { store(offsetof(hdr_t, width), w); }
    void set_height(int32_t h) { store(offsetof(hdr_t, height), h); }
    int32_t get_width() const { return load(offsetof(hdr_t, width)); }
    int32_t get_height() const { return load(offsetof(hdr_t, height)); }

    /* The label mask, borrowed: H rows, W columns, stride W. */
    ArrayWrapper<int> get_label_mask() const {
        return ArrayWrapper<int>(get_height(), get_width(), get_width(),
                                 reinterpret_cast<int*>(buf_ + get_label_mask_offset()));
    }
    static uint32_t get_label_mask_offset() { return sizeof(hdr_t); }
    uint64_t get_label_mask_size() const {
        return 4 * static_cast<uint64_t>(dim(get_width())) * static_cast<uint64_t>(dim(get_height()));
    }
    uint64_t get_union_find_offset() const { return get_label_mask_offset() + get_label_mask_size(); }
    uint8_t* get_union_find_addr() const { return buf_ + get_union_find_offset(); }
    /* Bytes from the union-find header to the end of the buffer (0 when
     * the label mask already reaches past it). */
    uint32_t get_union_find_size() const {
        const uint64_t off = get_union_find_offset();
        return off >= size_ ? 0 : static_cast<uint32_t>(size_ - off);
    }

    /* Bytes of a buffer of that shape with room for max_sets sets:
     * 12 + 4 x width x height + 8 + 8 x max_sets (64 bits). */
    static uint64_t get_size(int width, int height, uint32_t max_sets) {
        return sizeof(hdr_t) + 4 * static_cast<uint64_t>(dim(width)) * static_cast<uint64_t>(dim(height)) +
               sizeof(union_find_hdr_t) + 8 * static_cast<uint64_t>(max_sets);
    }

private:
    static uint32_t dim(int32_t v) { return v < 0 ? 0 : static_cast<uint32_t>(v); }
    int32_t load(size_t off) const {
        int32_t v;
        std::memcpy(&v, buf_ + off, sizeof(v));
        return v;
    }
    void store(size_t off, int32_t v) { std::memcpy(buf_ + off, &v, sizeof(v)); }

    uint8_t* buf_;
    uint32_t size_;
};

}  // namespace ConnCompSeg

#endif /* CORVANTA_ALGO_CONN_COMP_SEG_CONNCOMPSEG_H */
