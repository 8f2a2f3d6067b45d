// The union-find storages of the blob labelling: set-up over a metadata
// buffer, and the copy of a buffer's sets into growing arrays.
#include "union_find.h"

#include <cstring>

#include "corvanta.h"
#include "corvanta_log.h"
#include "opt_mem_lock.h"

namespace ConnCompSeg {

namespace {

// True when 8 + 8 x max_sets bytes (header and both arrays) fit in size.
bool arrays_fit(uint32_t max_sets, uint32_t size) {
    return sizeof(union_find_hdr_t) + 8 * static_cast<uint64_t>(max_sets) <= size;
}

bool usable_buffer(const uint8_t* buffer, uint32_t size) {
    return buffer != nullptr && size >= sizeof(union_find_hdr_t) &&
           reinterpret_cast<uintptr_t>(buffer) % alignof(union_find_hdr_t) == 0;
}

}  // namespace

UnionFind<true>::UnionFind(uint8_t* buffer, uint32_t size, bool initialize, uint32_t max_sets) {
    status_ = 0;
    if (!usable_buffer(buffer, size)) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "Invalid parameters %s\n", "UnionFind");
        status_ = 1;
        return;
    }
    hdr_ = reinterpret_cast<union_find_hdr_t*>(buffer);
    if (initialize) {
        hdr_->max_sets = max_sets;
        hdr_->num_sets = 0;
    }
    // A stored count beyond the stored capacity is refused as well: the
    // arrays would be read past their end.
    if (!arrays_fit(hdr_->max_sets, size) || hdr_->num_sets > hdr_->max_sets) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "Invalid buf size %s\n", "UnionFind");
        status_ = 1;
        return;
    }
    buf_size_ = size;
    equiv_ = reinterpret_cast<int32_t*>(buffer + sizeof(union_find_hdr_t));
    sizes_ = equiv_ + hdr_->max_sets;
}

int UnionFind<true>::reserve_sets(uint32_t num_sets, uint32_t max_sets) {
    if (max_sets > hdr_->max_sets || num_sets > hdr_->max_sets) return 1;
    hdr_->num_sets = num_sets;
    return 0;
}

int UnionFind<false>::reserve_sets(uint32_t num_sets, uint32_t max_sets) {
    try {
        equiv_.resize(num_sets, 0);
        sizes_.resize(num_sets, 0);
        equiv_.reserve(max_sets);
        sizes_.reserve(max_sets);
    } catch (const std::exception&) {  // bad_alloc, or length_error
        equiv_.clear();
        sizes_.clear();
        return CORVANTA_DSP_ERR_MEMORY;
    }
    return 0;
}

int UnionFind<false>::load_repr(const uint8_t* buffer, uint32_t size) {
    union_find_hdr_t hdr{};
    if (usable_buffer(buffer, size)) std::memcpy(&hdr, buffer, sizeof(hdr));
    if (!usable_buffer(buffer, size) || !arrays_fit(hdr.max_sets, size) || hdr.num_sets > hdr.max_sets) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "Invalid parameters %s\n", "load_repr");
        return CORVANTA_DSP_ERR;
    }
    const int reserved = reserve_sets(hdr.num_sets, hdr.max_sets);
    if (reserved != 0) return reserved;
    const uint8_t* const equiv = buffer + sizeof(union_find_hdr_t);
    const uint8_t* const sizes = equiv + 4 * static_cast<size_t>(hdr.max_sets);
    const size_t bytes = 4 * static_cast<size_t>(hdr.num_sets);
    if (opt_memcpy_lock(equiv_.data(), equiv, bytes, 1) != 0 ||
        opt_memcpy_lock(sizes_.data(), sizes, bytes, 1) != 0) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "Failed to Memcpy in %s\n", "load_repr");
        return CORVANTA_DSP_ERR;
    }
    return 0;
}

}  // namespace ConnCompSeg
