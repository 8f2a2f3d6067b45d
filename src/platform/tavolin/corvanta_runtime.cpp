// Functions that the remote framework's runtime looks up in a server
// library. This library keeps no per-process lookup entries and uses the
// platform allocator for its heap.
#include <cstdlib>

#include "corvanta_skel.h"

extern "C" {

int tdsp_pls_add_lookup(uint32_t, uint32_t, int, int (*)(void*, void*), void*, void (*)(void*),
                        void**) {
    return 0;
}

int apps_mem_heap_init(int, uint32_t, uint32_t, int) { return 0; }

void* apps_mem_heap_malloc(uint32_t size) { return std::malloc(size); }

void apps_mem_heap_free(void* po) { std::free(po); }

}  // extern "C"
