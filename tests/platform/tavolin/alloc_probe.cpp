/*
 * Passes each wrapped malloc and free through a handful of atomics before the real allocator sees
 * it. The alloc_probe functions only set or read those atomics, so a test may arm the probe while
 * other threads allocate.
 */
#include "alloc_probe.h"

#include <atomic>

extern "C" void* __real_malloc(size_t size);
extern "C" void __real_free(void* p);

namespace {

std::atomic<int> g_fail{0};
std::atomic<bool> g_counting{false};
std::atomic<int> g_mallocs{0};
std::atomic<void*> g_last{nullptr};
std::atomic<void*> g_watched{nullptr};
std::atomic<int> g_watched_frees{0};

}  // namespace

extern "C" void* __wrap_malloc(size_t size) {
    int pending = g_fail.load();
    // A failed exchange reloads pending, so racing threads never take the count below zero: with 2
    // armed, exactly two calls return null.
    while (pending > 0)
        if (g_fail.compare_exchange_weak(pending, pending - 1)) return nullptr;
    void* p = __real_malloc(size);
    if (g_counting.load()) {
        g_mallocs.fetch_add(1);
        g_last.store(p);
    }
    if (p != nullptr && p == g_watched.load()) g_watched.store(nullptr);
    return p;
}

extern "C" void __wrap_free(void* p) {
    // Counted before the real free, after which another thread's malloc could receive this address
    // and end the watch.
    if (p != nullptr && p == g_watched.load()) g_watched_frees.fetch_add(1);
    __real_free(p);
}

namespace alloc_probe {

void fail_next(int count) { g_fail.store(count); }
void count_mallocs() {
    g_mallocs.store(0);
    g_last.store(nullptr);
    g_counting.store(true);
}
int mallocs() { return g_mallocs.load(); }
void* last_malloc() { return g_last.load(); }
void watch(void* p) {
    g_watched_frees.store(0);
    g_watched.store(p);
}
int watched_frees() { return g_watched_frees.load(); }
void reset() {
    g_fail.store(0);
    g_counting.store(false);
    g_mallocs.store(0);
    g_last.store(nullptr);
    g_watched.store(nullptr);
    g_watched_frees.store(0);
}

}  // namespace alloc_probe
