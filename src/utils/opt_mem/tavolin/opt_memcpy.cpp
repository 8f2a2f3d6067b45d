/*
 * Byte-exact copies on the vector unit: opt_memcpy and opt_memcpy_rect.
 *
 * A copy writes exactly the destination bytes asked for and reads only
 * the source bytes it copies. Whole vectors move in the middle; the ends
 * are written by a whole unaligned vector that starts on the first byte
 * and one that finishes on the last byte (both inside the range), or by
 * byte-exact moves for a range shorter than a vector. Ranges of up to
 * eight vectors are laid with whole vectors from both ends. Long copies
 * prefetch the next 4096-byte chunk of the source towards the level-2
 * cache; rectangle copies prefetch the next box of rows.
 */
#include <cstddef>
#include <cstdint>

#include "opt_mem.h"
#include "opt_mem_steps.h"
#include "ypx_mem.h"

using namespace opt_mem_detail;

namespace {

/* Copies the n bytes at d (a multiple of 128) from s, in 4096-byte chunks,
 * prefetching one chunk ahead. The range being copied started at least 128
 * bytes before d + n, so the final partial vector is written as the whole
 * vector that ends on the last byte. */
template <bool SrcAligned>
void copy_body(uint8_t* d, const uint8_t* s, size_t n) {
    const size_t num_chunks = get_num_sections(n, kChunkBytes);
    const size_t last_chunk = get_trailing_size(n, num_chunks, kChunkBytes);
    const size_t vectors_per_chunk = kChunkBytes / kVectorBytes;
    for (size_t c = 0; c + 2 < num_chunks; ++c) {
        ypx_prefetch(s + kChunkBytes, kChunkBytes);
        copy_vectors<SrcAligned>(d, s, vectors_per_chunk);
        d += kChunkBytes;
        s += kChunkBytes;
    }
    /* The last one or two chunks. */
    const size_t rest = num_chunks > 1 ? kChunkBytes + last_chunk : last_chunk;
    if (num_chunks > 1) ypx_prefetch(s + kChunkBytes, last_chunk);
    copy_vectors<SrcAligned>(d, s, rest / kVectorBytes);
    if (rest % kVectorBytes != 0)
        move_vector(d + rest - kVectorBytes, s + rest - kVectorBytes);
}

/* One row of a rectangle copy, width >= 128. With HasHead the destination
 * row may start anywhere: its head is written by the whole vector that
 * starts on the first byte. Without it the destination row is aligned. */
template <bool HasHead, bool SrcAligned>
inline void copy_row_long(uint8_t* d, const uint8_t* s, size_t width) {
    size_t n = width;
    if (HasHead) {
        const size_t head = get_num_to_align(d, kVectorBytes);
        if (head != 0) {
            move_vector(d, s);
            d += head;
            s += head;
            n -= head;
        }
    }
    copy_vectors<SrcAligned>(d, s, n / kVectorBytes);
    if (n % kVectorBytes != 0)
        move_vector(d + n - kVectorBytes, s + n - kVectorBytes);
}

/* The row kinds; each copies exactly `width` bytes of one row. */
struct AlignedVectorLine {  // all four of dst, src and the strides aligned
    static void copy(uint8_t* d, const uint8_t* s, size_t width) {
        copy_row_long<false, true>(d, s, width);
    }
};
struct AlignedDstLine {  // source and destination rows share their offset
    static void copy(uint8_t* d, const uint8_t* s, size_t width) {
        copy_row_long<true, true>(d, s, width);
    }
};
struct GenericLine {  // any offsets
    static void copy(uint8_t* d, const uint8_t* s, size_t width) {
        copy_row_long<true, false>(d, s, width);
    }
};
struct ShortLine {  // rows narrower than one vector, any offsets
    static void copy(uint8_t* d, const uint8_t* s, size_t width) { copy_short(d, s, width); }
};

/* Copies the rows in prefetch groups of `group` rows: while a group is
 * copied, the source box of the next group is prefetched; the last two
 * groups are copied after the last one's box has been prefetched. */
template <class Line>
void copy_rows(uint8_t* dst, size_t width, size_t height, size_t dst_stride, const uint8_t* src,
               size_t src_stride) {
    const size_t by_width = kChunkBytes / width;
    const size_t by_height = height / 4;
    size_t group = by_width < by_height ? by_width : by_height;
    if (group == 0) group = 1;
    const size_t groups = get_num_sections(height, group);
    const size_t last_rows = height - group * (groups - 1);

    size_t row = 0;
    for (size_t g = 0; g + 2 < groups; ++g) {
        ypx_prefetch_box(src + (row + group) * src_stride, width, group, src_stride);
        for (size_t k = 0; k < group; ++k, ++row)
            Line::copy(dst + row * dst_stride, src + row * src_stride, width);
    }
    ypx_prefetch_box(src + (height - last_rows) * src_stride, width, last_rows, src_stride);
    for (; row < height; ++row) Line::copy(dst + row * dst_stride, src + row * src_stride, width);
}

}  // namespace

void* opt_memcpy(void* dst, const void* src, size_t num) {
    if (num == 0) return dst;
    uint8_t* d = static_cast<uint8_t*>(dst);
    const uint8_t* s = static_cast<const uint8_t*>(src);
    if (num < kVectorBytes) {
        copy_short(d, s, num);
        return dst;
    }
    if (num <= 8 * kVectorBytes) {
        /* Up to eight vectors: whole vectors from both ends, overlapping
         * inside the range; no alignment step pays off at this size. */
        const uint8_t* s_end = s + num;
        uint8_t* d_end = d + num;
        move_vector(d, s);
        move_vector(d_end - kVectorBytes, s_end - kVectorBytes);
        if (num > 2 * kVectorBytes) {
            move_vector(d + kVectorBytes, s + kVectorBytes);
            move_vector(d_end - 2 * kVectorBytes, s_end - 2 * kVectorBytes);
        }
        if (num > 4 * kVectorBytes) {
            move_vector(d + 2 * kVectorBytes, s + 2 * kVectorBytes);
            move_vector(d + 3 * kVectorBytes, s + 3 * kVectorBytes);
            move_vector(d_end - 4 * kVectorBytes, s_end - 4 * kVectorBytes);
            move_vector(d_end - 3 * kVectorBytes, s_end - 3 * kVectorBytes);
        }
        return dst;
    }
    const size_t head = get_num_to_align(d, kVectorBytes);
    if (head != 0) {
        move_vector(d, s);
        d += head;
        s += head;
        num -= head;
    }
    if (get_alignment(s, kVectorBytes) == 0)
        copy_body<true>(d, s, num);  // opt_memcpy_aligned
    else
        copy_body<false>(d, s, num);  // opt_memcpy_unaligned
    return dst;
}

void* opt_memcpy_rect(void* dst, size_t width, size_t height, size_t dst_stride, const void* src,
                      size_t src_stride) {
    if (width == 0 || height == 0) return dst;
    uint8_t* d = static_cast<uint8_t*>(dst);
    const uint8_t* s = static_cast<const uint8_t*>(src);
    const size_t v = kVectorBytes;
    const bool all_aligned = get_alignment(d, v) == 0 && get_alignment(s, v) == 0 &&
                             dst_stride % v == 0 && src_stride % v == 0;
    const bool same_offset = get_alignment(d, v) == get_alignment(s, v) &&
                             dst_stride % v == src_stride % v;
    if (width < v)
        copy_rows<ShortLine>(d, width, height, dst_stride, s, src_stride);
    else if (all_aligned)
        copy_rows<AlignedVectorLine>(d, width, height, dst_stride, s, src_stride);
    else if (same_offset)
        copy_rows<AlignedDstLine>(d, width, height, dst_stride, s, src_stride);
    else
        copy_rows<GenericLine>(d, width, height, dst_stride, s, src_stride);
    return dst;
}
