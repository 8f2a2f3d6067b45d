// Raw storage of the plane container and its explicit instantiations.
#include "array_wrapper.h"

#include <atomic>
#include <cstring>
#include <new>

#include "corvanta_log.h"
#include "vek.h"

namespace {

// Supplies the raw blocks and reference counters behind the plane templates, and emits their
// explicit instantiations. A block request passes through the size check, then a possible injected
// failure, then the heap, and is poisoned and counted before it is returned; counters take a
// similar but shorter path. The test functions at the end set the injection and poison values and
// read the statistics. All this state is process-wide and held in relaxed atomics, which keep each
// value intact but impose no order between them.
std::atomic<long long> g_blocks_allocated{0};
std::atomic<long long> g_blocks_freed{0};
std::atomic<long long> g_counters_allocated{0};
std::atomic<long long> g_counters_freed{0};
std::atomic<size_t> g_last_block_bytes{0};
// Kept for comparison only: freeing the block does not clear it, so it may dangle.
std::atomic<void*> g_last_block{nullptr};
std::atomic<int> g_fail_blocks{0};
std::atomic<int> g_fail_counters{0};
std::atomic<int> g_block_poison{-1};

// Consumes one pending injected failure, if any.
bool take_injected(std::atomic<int>& pending) {
    int n = pending.load(std::memory_order_relaxed);
    while (n > 0) {
        // A failed exchange reloads n, so the loop tests the fresh value again; concurrent callers
        // cannot consume the same failure or push the count below zero.
        if (pending.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return true;
    }
    return false;
}

// rows x stride x elem_size + 255 in size_t, or 0 when a factor is
// negative, the stride is below the columns or the block would exceed
// INT32_MAX bytes (every byte offset inside a plane is an int).
size_t plane_block_bytes(int rows, int cols, int stride, size_t elem_size) {
    if (rows < 0 || cols < 0 || stride < cols || elem_size == 0) return 0;
    size_t n = 0;
    if (__builtin_mul_overflow(static_cast<size_t>(rows), static_cast<size_t>(stride), &n)) return 0;
    if (__builtin_mul_overflow(n, elem_size, &n)) return 0;
    // For 10 rows, stride 128 and 2-byte elements: 2560 + 255 = 2815. A plane with 0 rows still
    // yields 255, so 0 is free to mean refusal.
    if (__builtin_add_overflow(n, corvanta_plane::kPlaneSlack, &n)) return 0;
    if (n > static_cast<size_t>(INT32_MAX)) return 0;
    return n;
}

}  // namespace

namespace corvanta_plane {

void* alloc_plane_block(int rows, int cols, int stride, size_t elem_size) noexcept {
    const size_t bytes = plane_block_bytes(rows, cols, stride, elem_size);
    if (bytes == 0) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR,
                        "ArrayWrapper: refused plane of %d x %d, stride %d, element size %zu\n", rows,
                        cols, stride, elem_size);
        return nullptr;
    }
    // Reached only after the shape passed, so a refused shape does not use up an injected failure.
    void* block = take_injected(g_fail_blocks) ? nullptr : VEK_heap_alloc(bytes);
    if (block == nullptr) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "ArrayWrapper: allocation of %zu bytes failed\n", bytes);
        return nullptr;
    }
    const int poison = g_block_poison.load(std::memory_order_relaxed);
    // Covers the alignment slack and row padding too, since bytes is the whole block.
    if (poison >= 0) std::memset(block, poison, bytes);
    g_blocks_allocated.fetch_add(1, std::memory_order_relaxed);
    g_last_block_bytes.store(bytes, std::memory_order_relaxed);
    g_last_block.store(block, std::memory_order_relaxed);
    return block;
}

void free_plane_block(void* block) noexcept {
    if (block == nullptr) return;
    // Null returned above uncounted, so allocated minus freed gives the live blocks.
    g_blocks_freed.fetch_add(1, std::memory_order_relaxed);
    VEK_heap_free(block);
}

int* new_ref_counter() noexcept {
    // The nothrow form matters: an exception leaving this noexcept function would end the process.
    // The 1 stands for the handle being created.
    int* counter = take_injected(g_fail_counters) ? nullptr : new (std::nothrow) int(1);
    if (counter == nullptr) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "ArrayWrapper: reference counter allocation failed\n");
        return nullptr;
    }
    g_counters_allocated.fetch_add(1, std::memory_order_relaxed);
    return counter;
}

void delete_ref_counter(int* counter) noexcept {
    if (counter == nullptr) return;
    g_counters_freed.fetch_add(1, std::memory_order_relaxed);
    delete counter;
}

void report_refused_padding(int rows, int cols, int top, int bottom, int left, int right) noexcept {
    CORVANTA_LOG_RT(CORVANTA_LOG_ERROR,
                    "PaddedArrayWrapper: refused plane of %d x %d with padding top %d bottom %d "
                    "left %d right %d\n",
                    rows, cols, top, bottom, left, right);
}

}  // namespace corvanta_plane

namespace corvanta_plane_test {

AllocStats alloc_stats() {
    // Fields are loaded one by one, so the totals may disagree slightly while other threads
    // allocate.
    AllocStats s;
    s.blocks_allocated = g_blocks_allocated.load(std::memory_order_relaxed);
    s.blocks_freed = g_blocks_freed.load(std::memory_order_relaxed);
    s.counters_allocated = g_counters_allocated.load(std::memory_order_relaxed);
    s.counters_freed = g_counters_freed.load(std::memory_order_relaxed);
    s.last_block_bytes = g_last_block_bytes.load(std::memory_order_relaxed);
    s.last_block = g_last_block.load(std::memory_order_relaxed);
    return s;
}

// Replaces any pending count rather than adding to it; a negative count clears it like 0.
void fail_next_blocks(int count) { g_fail_blocks.store(count > 0 ? count : 0, std::memory_order_relaxed); }

void fail_next_counters(int count) {
    g_fail_counters.store(count > 0 ? count : 0, std::memory_order_relaxed);
}

void poison_new_blocks(int value) {
    // Out-of-range values turn poisoning off; memset would otherwise cut 256 down to 0.
    g_block_poison.store(value >= 0 && value <= 255 ? value : -1, std::memory_order_relaxed);
}

}  // namespace corvanta_plane_test

// These pair with the extern template declarations in the header; one declared there without its
// line here can leave users with unresolved symbols.
template class SmartArr<unsigned char>;
template class SmartArr<short>;
template class SmartArr<int>;
template class SmartArr<unsigned int>;
template class SmartArr<float>;
template class SmartArr<_Point2D<float>>;
template class SmartArr<_Point3D<float>>;
template class ArrayWrapper<unsigned char>;
template class ArrayWrapper<short>;
template class ArrayWrapper<int>;
template class ArrayWrapper<unsigned int>;
template class ArrayWrapper<float>;
template class ArrayWrapper<_Point2D<float>>;
template class ArrayWrapper<_Point3D<float>>;
template class PaddedArrayWrapper<unsigned char>;
