// The busy flag: one compare-and-set to take it, one store to give it back.
#include "corvanta_busy.h"

std::atomic<uint32_t> lock_flag{0};

bool corvanta_busy_try_take() {
    uint32_t expected = 0;
    // Acquire on success: the holder sees everything the previous holder
    // wrote before its release.
    return lock_flag.compare_exchange_strong(expected, 1u, std::memory_order_acquire,
                                             std::memory_order_relaxed);
}

void corvanta_busy_release() { lock_flag.store(0u, std::memory_order_release); }
