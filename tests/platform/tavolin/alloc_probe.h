// A probe on the platform allocator for tests linked with
// -Wl,--wrap=malloc -Wl,--wrap=free: every malloc and free called from the
// test executable's own code (the library's objects included) passes
// through it. It can refuse allocations and count the frees of one
// watched address.
#ifndef CORVANTA_TESTS_PLATFORM_TAVOLIN_ALLOC_PROBE_H
#define CORVANTA_TESTS_PLATFORM_TAVOLIN_ALLOC_PROBE_H

#include <cstddef>

namespace alloc_probe {

// The next `count` calls of malloc return null.
void fail_next(int count);
// Starts counting mallocs from zero.
void count_mallocs();
int mallocs();
// The address the last counted malloc returned.
void* last_malloc();
// Counts frees of `p` from zero on; a malloc that hands `p` out again
// ends the watch.
void watch(void* p);
int watched_frees();
// Clears every setting.
void reset();

}  // namespace alloc_probe

#endif  // CORVANTA_TESTS_PLATFORM_TAVOLIN_ALLOC_PROBE_H
