// The analysis state's holder and its KRAM block.
#include "ref_frame_params.h"

#include <climits>
#include <new>

#include "corvanta_log.h"
#include "vek.h"

// Keeps the one analysis state, built on first request and deleted on demand, and reserves and
// returns KRAM blocks. A block's base and size change together, and a null base means none is
// held.
refFrameParams* refFrameParamsFactory::ref_frame_params_ptr = nullptr;

refFrameParams* refFrameParamsFactory::instance() {
    if (ref_frame_params_ptr == nullptr) {
        try {
            ref_frame_params_ptr = new refFrameParams();
        } catch (const std::bad_alloc&) {
            CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "Unable to allocate the analysis state\n");
            ref_frame_params_ptr = nullptr;
        }
    }
    return ref_frame_params_ptr;
}

void refFrameParamsFactory::destroy() {
    if (ref_frame_params_ptr == nullptr) return;
    delete ref_frame_params_ptr;
    // Cleared so that a repeated destroy does nothing and the next instance() builds a fresh
    // state.
    ref_frame_params_ptr = nullptr;
}

void allocate_kram_range(uint8_t** base, int* size, unsigned int max_size) {
    if (base == nullptr || size == nullptr) return;
    *base = nullptr;
    *size = 0;
    // Keeps the later cast of the size to int from overflowing.
    if (max_size > static_cast<unsigned int>(INT_MAX)) max_size = static_cast<unsigned int>(INT_MAX);
    for (int attempt = 0; attempt < 5; ++attempt) {
        unsigned int total = 0;
        unsigned int pages = 0;
        // A failed query counts as no KRAM.
        if (VEK_query_total_KRAM(&total, &pages) != 0) total = 0;
        if (total == 0) return;
        // With max_size 131072, a total of 262144 gives 131072 and a total of 65536 gives 65536.
        const unsigned int request = total < max_size ? total : max_size;
        void* block = VEK_request_KRAM(request, 1);
        if (block != nullptr) {
            *base = static_cast<uint8_t*>(block);
            *size = static_cast<int>(request);
            return;
        }
    }
}

bool KramBlock::reserve(unsigned int max_size) {
    // The old block goes back first, so a failed reserve leaves none held.
    release();
    allocate_kram_range(&base_, &size_, max_size);
    return base_ != nullptr;
}

void KramBlock::release() {
    if (base_ != nullptr) VEK_release_KRAM(base_);
    base_ = nullptr;
    size_ = 0;
}
