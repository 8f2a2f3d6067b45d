/*
 * The caller's side of the `corvanta` interface.
 *
 * The stub defines the fifteen methods declared in corvanta.h. Each builds
 * the call's scalars word, primary input message and buffer list from the
 * interface's method table, passes the call through the framework (rpc.h)
 * to the server library attached here, and on a result of 0 reads the
 * output records back from the primary output message. Handles are the
 * server's own.
 *
 * Buffers travel in place: the frame, mask and rectangle buffers of the
 * records, and scratch and persist, which go as both the input and the
 * output buffer of their in-out sequence, so the server copies nothing on
 * each call. An empty buffer (length 0) travels as a null pointer.
 *
 * Results beyond the methods' own: RPC_ERR_NO_MODULE when no server is
 * attached; RPC_ERR_BAD_PARAMETER, without a call, for a null record or
 * output pointer, a negative length, or a rectangle count too large to
 * travel; and whatever the server's invoke entry answers.
 */
#ifndef CORVANTA_HOST_RPC_CORVANTA_STUB_H
#define CORVANTA_HOST_RPC_CORVANTA_STUB_H

#include "corvanta.h"
#include "rpc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the server library at `skel_path` through the framework and
 * attaches it; a module that corvanta_stub_load attached before is
 * unloaded first. 0, or the framework's result of rpc_module_load (nothing
 * attached then). */
int corvanta_stub_load(const char* skel_path);

/* Detaches and unloads the module that corvanta_stub_load loaded; a module
 * attached with corvanta_stub_attach is only detached. */
void corvanta_stub_unload(void);

/* Attaches a module the caller loaded and keeps (null detaches). */
void corvanta_stub_attach(rpc_module_t* module);

/* The attached module, or null. */
rpc_module_t* corvanta_stub_module(void);

#ifdef __cplusplus
}
#endif

#endif /* CORVANTA_HOST_RPC_CORVANTA_STUB_H */
