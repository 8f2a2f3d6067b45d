// Blob labelling and selection: the raster labelling pass, the selection
// of the blobs that touch a guide, and the three entry points over a
// metadata buffer or working arrays.
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "ConnCompSeg.h"
#include "corvanta.h"
#include "corvanta_log.h"
#include "union_find.h"

namespace ConnCompSeg {

namespace {

using Mask = ArrayWrapper<unsigned char>;
using Labels = ArrayWrapper<int>;

// Status of a full union-find: the buffer form ran out of its fixed
// capacity, the array form out of memory.
constexpr int full_status(const UnionFind<true>&) { return CORVANTA_DSP_ERR; }
constexpr int full_status(const UnionFind<false>&) { return CORVANTA_DSP_ERR_MEMORY; }

// A plane of rows x cols that holds no data although it should.
bool missing(const Mask& m) { return m.array() == nullptr && m.rows() > 0 && m.cols() > 0; }
bool missing(const Labels& m) { return m.array() == nullptr && m.rows() > 0 && m.cols() > 0; }

bool has_size(const Mask& m, int width, int height) { return m.cols() == width && m.rows() == height; }

// Columns from c on that are 0 in m, in whole 8-byte words (fewer than 8
// are left to the caller).
int skip_zero_words(const unsigned char* m, int c, int width) {
    while (c + 8 <= width) {
        uint64_t word;
        std::memcpy(&word, m + c, sizeof(word));
        if (word != 0) break;
        c += 8;
    }
    return c;
}

// One bit per pixel of a mask row, set where the byte is not 0: lets the
// labelling find the runs of a row without a branch per pixel.
class RowBits {
public:
    explicit RowBits(int width) : width_(width), words_((static_cast<size_t>(width) + 63) / 64 + 1, 0) {}

    void load(const unsigned char* m) {
        constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
        constexpr uint64_t kHigh = 0x8080808080808080ull;
        constexpr uint64_t kGather = 0x0102040810204080ull;  // bit 8k to bit 56 + k
        int c = 0;
        for (size_t w = 0; c + 64 <= width_; ++w, c += 64) {
            uint64_t bits = 0;
            for (int k = 0; k < 8; ++k) {
                uint64_t v;
                std::memcpy(&v, m + c + 8 * k, sizeof(v));
                const uint64_t nz = (((v & kLow7) + kLow7) | v) & kHigh;
                bits |= ((nz >> 7) * kGather >> 56) << (8 * k);
            }
            words_[w] = bits;
        }
        if (c < width_) {
            uint64_t bits = 0;
            for (int k = 0; c + k < width_; ++k) bits |= static_cast<uint64_t>(m[c + k] != 0) << k;
            words_[static_cast<size_t>(c) / 64] = bits;
        }
    }

    // The first column at or after c whose bit is `set`, or the width.
    template <bool set>
    int next(int c) const {
        if (c >= width_) return width_;
        size_t w = static_cast<size_t>(c) / 64;
        uint64_t word = (set ? words_[w] : ~words_[w]) & (~uint64_t{0} << (c % 64));
        while (word == 0) {
            if (++w * 64 >= static_cast<size_t>(width_)) return width_;
            word = set ? words_[w] : ~words_[w];
        }
        const int found = static_cast<int>(w * 64) + __builtin_ctzll(word);
        return found < width_ ? found : width_;
    }

private:
    int width_;
    std::vector<uint64_t> words_;
};

// The labelling pass: every non-zero pixel of `mask` gets a provisional
// label in `labels` (same rows and columns), set 0 being the background.
// A pixel takes the smaller of its upper and left labels (not its root)
// and joins the two; with neither it opens a new set. The loop goes from
// run to run of non-zero pixels (the left label of a run's first pixel is
// 0, of every other one not 0); the unions are exactly those of the rule
// above, in raster order.
template <class UF>
int label_pass(const Mask& mask, const Labels& labels, UF& uf) {
    labels.fill(0, true, true);  // falls back to a plain fill when the unit is refused
    if (uf.make_set() != 0) return full_status(uf);
    const int width = mask.cols();
    RowBits bits(width);
    for (int r = 0; r < mask.rows(); ++r) {
        int32_t* const lab = labels.array(r);
        const int32_t* const up_row = r > 0 ? labels.array(r - 1) : nullptr;
        bits.load(mask.array(r));
        for (int c = bits.next<true>(0); c < width; c = bits.next<true>(c)) {
            const int end = bits.next<false>(c + 1);
            int32_t left = up_row != nullptr ? up_row[c] : 0;
            if (left == 0) {
                left = uf.make_set();
                if (left < 0) return full_status(uf);
            }
            lab[c++] = left;
            if (up_row == nullptr) {
                for (; c < end; ++c) lab[c] = left;
                continue;
            }
            for (; c < end; ++c) {
                const int32_t up = up_row[c];
                if (up == left) {
                    uf.join_same(left);
                } else if (up != 0) {
                    const int32_t lo = up < left ? up : left;
                    uf.template join<false>(lo, up < left ? left : up);
                    left = lo;
                }
                lab[c] = left;
            }
        }
    }
    return CORVANTA_DSP_OK;
}

// The selection: a guide set joined with every labelled pixel under a
// non-zero guide byte, then 255 in blob_mask where a pixel's set has the
// guide set's root. Labels and parents may come from a caller's buffer:
// a label outside the sets of the labelling, a parent outside the sets or
// a walk that meets no root within as many steps as there are sets (a
// cycle) answers CORVANTA_DSP_ERR (blob_mask untouched, or all 0 once it
// has been cleared).
template <class UF>
int select_pass(const Labels& labels, const Mask& guide, const Mask& blob_mask, UF& uf) {
    const uint32_t labelled = uf.get_num_sets();
    const int g = uf.make_set();
    if (g < 0) return full_status(uf);
    const int width = labels.cols();
    for (int r = 0; r < labels.rows(); ++r) {
        const unsigned char* const m = guide.array(r);
        const int32_t* const lab = labels.array(r);
        for (int c = 0; c < width;) {
            if (m[c] == 0) {
                c = skip_zero_words(m, c + 1, width);
                continue;
            }
            const int32_t l = lab[c++];
            if (l == 0) continue;
            if (static_cast<uint32_t>(l) >= labelled || uf.join(l, g) != 0) return CORVANTA_DSP_ERR;
        }
    }
    const int root = uf.find(g);
    if (root < 0) return CORVANTA_DSP_ERR;

    if constexpr (std::is_same_v<UF, UnionFind<true>>) {
        // In place the finds change the stored parents, which stay in the
        // buffer: one find per pixel, in raster order.
        blob_mask.fill(0, true, true);  // every byte of rows x stride
        for (int r = 0; r < labels.rows(); ++r) {
            const int32_t* const lab = labels.array(r);
            unsigned char* const out = blob_mask.array(r);
            for (int c = 0; c < width; ++c) {
                const uint32_t l = static_cast<uint32_t>(lab[c]);
                const int set_root = l < labelled ? uf.find(static_cast<int>(l)) : -1;
                if (set_root < 0) {
                    blob_mask.fill(0, true, true);
                    return CORVANTA_DSP_ERR;
                }
                if (set_root == root) out[c] = 255;
            }
        }
        return CORVANTA_DSP_OK;
    }

    // On a copy of the sets: one find per set instead of one per pixel.
    // The pixels marked are the same, and the pass over the labels becomes
    // a table lookup.
    std::vector<unsigned char> selected;
    try {
        selected.resize(labelled);
    } catch (const std::exception&) {
        return CORVANTA_DSP_ERR_MEMORY;
    }
    for (uint32_t s = 0; s < labelled; ++s) {
        const int set_root = uf.find(static_cast<int>(s));
        if (set_root < 0) return CORVANTA_DSP_ERR;
        selected[s] = set_root == root ? 255 : 0;
    }

    blob_mask.fill(0, true, true);  // every byte of rows x stride
    const unsigned char* const table = selected.data();
    for (int r = 0; r < labels.rows(); ++r) {
        const int32_t* const lab = labels.array(r);
        unsigned char* const out = blob_mask.array(r);
        uint32_t bad = 0;
        for (int c = 0; c < width; ++c) {
            const uint32_t l = static_cast<uint32_t>(lab[c]);
            const bool in_range = l < labelled;
            bad |= in_range ? 0u : 1u;
            out[c] = in_range ? table[l] : 0;
        }
        if (bad != 0) {
            blob_mask.fill(0, true, true);
            return CORVANTA_DSP_ERR;
        }
    }
    return CORVANTA_DSP_OK;
}

}  // namespace

int get_blobs_metadata(ArrayWrapper<unsigned char> src_mask, uint8_t* metadata_buf_ptr, uint32_t metadata_size) {
    const int width = src_mask.cols();
    const int height = src_mask.rows();
    if (metadata_buf_ptr == nullptr || width < 0 || height < 0 || missing(src_mask) ||
        get_metadata_size(width, height) > metadata_size)
        return CORVANTA_DSP_ERR;

    // The buffer holds no labelling until the pass below has completed.
    MetadataBuf md(metadata_buf_ptr, metadata_size);
    md.set_width(width);
    md.set_height(height);
    md.make_invalid();
    UnionFind<true> uf(md.get_union_find_addr(), md.get_union_find_size(), true, get_max_sets(width, height));
    if (uf.status() != 0) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "Invalid equiv manager %s\n", "get_blobs_metadata");
        return CORVANTA_DSP_ERR;
    }
    const Labels labels = md.get_label_mask();
    if (missing(labels)) return CORVANTA_DSP_ERR_MEMORY;
    const int status = label_pass(src_mask, labels, uf);
    if (status != CORVANTA_DSP_OK) {
        // A 4-connected mask can need more sets than the buffer holds (a
        // checkerboard needs about half its pixels).
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "Too many blobs for the buffer in %s\n", "get_blobs_metadata");
        return status;
    }
    md.make_valid();
    return CORVANTA_DSP_OK;
}

int get_blobs(ArrayWrapper<unsigned char> guide_mask, uint8_t* metadata_buf_ptr, uint32_t metadata_size,
              bool invalidate_metadata, ArrayWrapper<unsigned char> blob_mask) {
    if (metadata_buf_ptr == nullptr || metadata_size < sizeof(hdr_t)) return CORVANTA_DSP_ERR;
    MetadataBuf md(metadata_buf_ptr, metadata_size);
    if (!md.is_valid()) return CORVANTA_DSP_ERR_INVALID_CALL_ORDER;
    const int width = md.get_width();
    const int height = md.get_height();
    if (width < 0 || height < 0) return CORVANTA_DSP_ERR;
    if (!has_size(guide_mask, width, height) || !has_size(blob_mask, width, height))
        return CORVANTA_DSP_ERR_FRAME_MISMATCH;
    if (get_metadata_size(width, height) > metadata_size || missing(guide_mask) || missing(blob_mask) ||
        reinterpret_cast<uintptr_t>(metadata_buf_ptr) % alignof(int32_t) != 0)
        return CORVANTA_DSP_ERR;
    const Labels labels = md.get_label_mask();
    if (missing(labels)) return CORVANTA_DSP_ERR_MEMORY;

    if (invalidate_metadata) {
        UnionFind<true> uf(md.get_union_find_addr(), md.get_union_find_size(), false, 0);
        if (uf.status() != 0) return CORVANTA_DSP_ERR;
        const int status = select_pass(labels, guide_mask, blob_mask, uf);
        md.make_invalid();
        md.set_width(0);
        md.set_height(0);
        return status;
    }
    UnionFind<false> uf;
    const int loaded = uf.load_repr(md.get_union_find_addr(), md.get_union_find_size());
    if (loaded != 0) return loaded;
    return select_pass(labels, guide_mask, blob_mask, uf);
}

int get_blobs(ArrayWrapper<unsigned char> src_mask, ArrayWrapper<unsigned char> guide_mask,
              ArrayWrapper<unsigned char> blob_mask) {
    const int width = src_mask.cols();
    const int height = src_mask.rows();
    if (width < 0 || height < 0) return CORVANTA_DSP_ERR;
    if (!has_size(guide_mask, width, height) || !has_size(blob_mask, width, height))
        return CORVANTA_DSP_ERR_FRAME_MISMATCH;
    if (missing(src_mask) || missing(guide_mask) || missing(blob_mask)) return CORVANTA_DSP_ERR;
    const Labels labels(height, width, width);
    if (missing(labels)) return CORVANTA_DSP_ERR_MEMORY;
    UnionFind<false> uf;
    // Room for the sets an ordinary mask needs; more grow the arrays.
    if (uf.reserve_sets(0, get_max_sets(width, height)) != 0) return CORVANTA_DSP_ERR_MEMORY;
    const int status = label_pass(src_mask, labels, uf);
    if (status != CORVANTA_DSP_OK) return status;
    return select_pass(labels, guide_mask, blob_mask, uf);
}

}  // namespace ConnCompSeg
