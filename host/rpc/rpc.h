/*
 * rpc: the host remote-procedure framework.
 *
 * A caller loads a server library by path and names its interface; the
 * framework resolves the server's three entries
 *     int  <interface>_open(const char* uri, uint64_t* handle);
 *     int  <interface>_close(uint64_t handle);
 *     int  <interface>_skel_handle_invoke(uint64_t h, uint32_t sc, rpc_arg_t* args);
 * and, when the server has one, its interface description
 * `<interface>_slim` (rpc_types.h). Calls then pass a scalars word and the
 * argument array to the invoke entry unchanged and return its result.
 *
 * The library is loaded with local symbols (RTLD_LOCAL), so the names it
 * defines never satisfy the caller's references nor those of other
 * modules. A server must also bind its own internal references to its own
 * definitions (link it with -Bsymbolic or protected visibility): otherwise
 * a caller that exports a function of the same name would receive the
 * server's internal calls.
 *
 * The framework keeps no handle table: handles are the server's and pass
 * through as they are. Every function may be called from any thread; a
 * module must not be unloaded while calls on it are running.
 */
#ifndef CORVANTA_HOST_RPC_H
#define CORVANTA_HOST_RPC_H

#include <stdint.h>

#include "rpc_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct rpc_module rpc_module_t;

/* Loads the library at `path` and resolves the entries of `interface_name`
 * (at most 64 characters). 0 and *module set; RPC_ERR_BAD_PARAMETER for a
 * null or overlong argument, RPC_ERR_LOAD when the library cannot be
 * loaded, RPC_ERR_NO_ENTRY when an entry is missing (the library is
 * unloaded again), RPC_ERR_MEMORY. *module is untouched on failure. */
int rpc_module_load(const char* path, const char* interface_name, rpc_module_t** module);

/* Unloads the library (null: nothing). Handles the caller still holds are
 * not closed. */
void rpc_module_unload(rpc_module_t* module);

/* The text of the last failure of rpc_module_load on the calling thread
 * (the dynamic loader's message), or "" when none. */
const char* rpc_last_error(void);

/* Passes one call to the server's invoke entry and returns its result;
 * RPC_ERR_NO_MODULE for a null module. */
int rpc_module_invoke(rpc_module_t* module, uint64_t handle, uint32_t scalars, rpc_arg_t* args);

/* Calls the server's open and close entries directly. */
int rpc_module_open(rpc_module_t* module, const char* uri, uint64_t* handle);
int rpc_module_close(rpc_module_t* module, uint64_t handle);

/* The server's interface description, or null when it exports none. */
const rpc_slim_t* rpc_module_slim(const rpc_module_t* module);

#ifdef __cplusplus
}
#endif

#endif /* CORVANTA_HOST_RPC_H */
