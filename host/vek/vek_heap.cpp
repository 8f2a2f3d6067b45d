// The platform allocator's stand-in: the C library's heap with a small
// cache of recently released large blocks.
//
// The library gives back every pyramid level, map and work plane of a frame
// and asks for the same sizes on the next one. Handed straight to the C
// library, a large block goes back to the operating system (an unmapped
// chunk, or the heap's top trimmed), so every frame paid for fresh pages
// again: a page fault and a cleared page per 4 KiB. The DSP's pool
// allocator never does that, so blocks of at least kMinCachedBytes are kept
// here on release and handed out again to a request of about their size.
#include "vek.h"
#include "vek_test.h"

#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <mutex>

namespace {

// Blocks below this size stay inside the C library's heap anyway.
constexpr size_t kMinCachedBytes = size_t{64} << 10;
// At most this many blocks and bytes are kept; the oldest go first.
constexpr size_t kMaxCachedBlocks = 32;
constexpr size_t kMaxCachedBytes = size_t{64} << 20;

// A kept block would hide a use after release from the address sanitizer
// (GCC defines the first macro, clang answers the feature test).
#if defined(__SANITIZE_ADDRESS__)
#define VEK_HEAP_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEK_HEAP_UNDER_ASAN 1
#endif
#endif
#ifdef VEK_HEAP_UNDER_ASAN
constexpr bool kCacheByDefault = false;
#else
constexpr bool kCacheByDefault = true;
#endif

struct Cached {
    void* block;
    size_t bytes;  // usable size
};

struct HeapCache {
    std::mutex m;
    Cached kept[kMaxCachedBlocks];  // oldest first
    size_t count = 0;
    size_t bytes = 0;
    bool enabled = kCacheByDefault;
    long long reuses = 0;

    // Caller holds m. Removes entry i, keeping the order.
    Cached take(size_t i) {
        const Cached c = kept[i];
        for (size_t k = i + 1; k < count; ++k) kept[k - 1] = kept[k];
        --count;
        bytes -= c.bytes;
        return c;
    }
};

// Never destroyed: blocks are released from static destructors and from
// threads that outlive main.
HeapCache& cache() {
    static HeapCache* c = new HeapCache;
    return *c;
}

// A kept block serves a request of n bytes when it holds them and wastes at
// most a quarter of n.
bool serves(size_t kept_bytes, size_t n) { return kept_bytes >= n && kept_bytes - n <= n / 4; }

}  // namespace

extern "C" {

void* VEK_heap_alloc(size_t size) {
    if (size >= kMinCachedBytes) {
        HeapCache& c = cache();
        std::lock_guard<std::mutex> lock(c.m);
        // The most recently released first: its pages are the warmest.
        for (size_t i = c.count; i-- > 0;) {
            if (serves(c.kept[i].bytes, size)) {
                ++c.reuses;
                return c.take(i).block;
            }
        }
    }
    return std::malloc(size);
}

void VEK_heap_free(void* block) {
    if (block == nullptr) return;
    const size_t bytes = malloc_usable_size(block);
    if (bytes < kMinCachedBytes || bytes > kMaxCachedBytes) {
        std::free(block);
        return;
    }
    // Evicted blocks are freed after the lock is given back.
    Cached evicted[kMaxCachedBlocks];
    size_t n_evicted = 0;
    bool kept = false;
    {
        HeapCache& c = cache();
        std::lock_guard<std::mutex> lock(c.m);
        if (c.enabled) {
            while (c.count > 0 && (c.count == kMaxCachedBlocks || c.bytes + bytes > kMaxCachedBytes))
                evicted[n_evicted++] = c.take(0);
            c.kept[c.count++] = Cached{block, bytes};
            c.bytes += bytes;
            kept = true;
        }
    }
    for (size_t i = 0; i < n_evicted; ++i) std::free(evicted[i].block);
    if (!kept) std::free(block);
}

int vek_test_heap_set_cache(int enabled) {
    HeapCache& c = cache();
    bool was;
    {
        std::lock_guard<std::mutex> lock(c.m);
        was = c.enabled;
        c.enabled = enabled != 0;
    }
    if (enabled == 0) vek_test_heap_release_cached();
    return was ? 1 : 0;
}

void vek_test_heap_release_cached(void) {
    HeapCache& c = cache();
    Cached all[kMaxCachedBlocks];
    size_t n = 0;
    {
        std::lock_guard<std::mutex> lock(c.m);
        while (c.count > 0) all[n++] = c.take(0);
    }
    for (size_t i = 0; i < n; ++i) std::free(all[i].block);
}

int vek_test_heap_cached_blocks(void) {
    HeapCache& c = cache();
    std::lock_guard<std::mutex> lock(c.m);
    return static_cast<int>(c.count);
}

long long vek_test_heap_reuses(void) {
    HeapCache& c = cache();
    std::lock_guard<std::mutex> lock(c.m);
    return c.reuses;
}

}  // extern "C"
