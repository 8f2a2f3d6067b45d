/*
 * The server side of the `corvanta` interface as the remote framework sees
 * it: the invoke entry, the interface description and the functions the
 * framework's runtime looks up. The fifteen methods themselves are
 * declared in corvanta.h.
 */
#ifndef CORVANTA_PLATFORM_TAVOLIN_CORVANTA_SKEL_H
#define CORVANTA_PLATFORM_TAVOLIN_CORVANTA_SKEL_H

#include <stdint.h>

#include "corvanta.h"
#include "rpc_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Checks one call against the method table, unmarshals it, calls the
 * method and marshals its outputs back when it returns 0. The method
 * number is bits 24 to 28 of `_sc`: above 14, RPC_ERR_UNKNOWN_METHOD
 * (0x80000414); a call whose arguments or counts do not fit the method,
 * RPC_ERR_BAD_PARAMETER (0x8000040e), and nothing is called. Otherwise the
 * method's result. */
int corvanta_skel_handle_invoke(uint64_t _h, uint32_t _sc, rpc_arg_t* _pra);

/* The interface description, built from the same method table. */
extern const rpc_slim_t corvanta_slim;

/* For the framework's runtime. Registers nothing; returns 0. */
int tdsp_pls_add_lookup(uint32_t type, uint32_t key, int size,
                        int (*ctor)(void* ctx, void* data), void* ctx,
                        void (*dtor)(void* data), void** ppo);
/* Returns 0. */
int apps_mem_heap_init(int id, uint32_t flags, uint32_t rflags, int size);
/* The platform allocator's allocation of `size` bytes, and its release. */
void* apps_mem_heap_malloc(uint32_t size);
void apps_mem_heap_free(void* po);

#ifdef __cplusplus
}
#endif

#endif /* CORVANTA_PLATFORM_TAVOLIN_CORVANTA_SKEL_H */
