/*
 * rpc: the host remote-procedure framework, its wire form.
 *
 * What a server library and its callers share: the scalars word, the
 * argument array, the framework's result codes and the layout of a
 * server's interface description. The framework itself (loading a server,
 * passing calls) is declared in rpc.h.
 *
 * A call is a 32-bit scalars word and an array of arguments:
 *   bits 24..28  method number
 *   bits 16..23  number of input buffers
 *   bits  8..15  number of output buffers
 *   bits  4..7   number of input handles
 *   bits  0..3   number of output handles
 * The array holds the input buffers, then the output buffers, then the
 * input handles, then the output handles. On this 64-bit host a buffer
 * argument is a full pointer with a 32-bit length and a handle argument a
 * 64-bit value; an empty buffer is a null pointer with length 0.
 */
#ifndef CORVANTA_HOST_RPC_TYPES_H
#define CORVANTA_HOST_RPC_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    void* ptr;
    uint32_t len;
} rpc_buf_t;

typedef union {
    rpc_buf_t buf;
    uint64_t handle;
} rpc_arg_t;

#define RPC_SCALARS(method, in_bufs, out_bufs, in_handles, out_handles)        \
    ((((uint32_t)(method) & 0x1fu) << 24) | (((uint32_t)(in_bufs) & 0xffu) << 16) | \
     (((uint32_t)(out_bufs) & 0xffu) << 8) | (((uint32_t)(in_handles) & 0xfu) << 4) | \
     ((uint32_t)(out_handles) & 0xfu))
#define RPC_SCALARS_METHOD(sc) (((uint32_t)(sc) >> 24) & 0x1fu)
#define RPC_SCALARS_IN_BUFS(sc) (((uint32_t)(sc) >> 16) & 0xffu)
#define RPC_SCALARS_OUT_BUFS(sc) (((uint32_t)(sc) >> 8) & 0xffu)
#define RPC_SCALARS_IN_HANDLES(sc) (((uint32_t)(sc) >> 4) & 0xfu)
#define RPC_SCALARS_OUT_HANDLES(sc) ((uint32_t)(sc) & 0xfu)

/* Result codes of the framework and of a server's invoke entry. All have
 * the top bit set, so they never collide with a method's own results.
 * Written as arithmetic on INT32_MIN so each is a plain int constant. */
#define RPC_CODE(low) ((int32_t)(INT32_MIN + (int32_t)(low)))
#define RPC_ERR_BAD_PARAMETER RPC_CODE(0x40e)  /* 0x8000040e: arguments do not fit the method */
#define RPC_ERR_UNKNOWN_METHOD RPC_CODE(0x414) /* 0x80000414: method number out of range */
#define RPC_ERR_LOAD RPC_CODE(0x501)           /* the server library could not be loaded */
#define RPC_ERR_NO_ENTRY RPC_CODE(0x502)       /* an entry point is missing from it */
#define RPC_ERR_NO_MODULE RPC_CODE(0x503)      /* no server to call (none loaded or attached) */
#define RPC_ERR_MEMORY RPC_CODE(0x504)         /* the framework could not allocate */

/* ---- interface description --------------------------------------------- */

/* A server library may export `<interface>_slim`, an rpc_slim_t that
 * describes its methods: per method slot its argument counts (a scalars
 * word with method bits 0), the sizes of its primary input and output
 * messages and its parameters; and a list of names. */

typedef enum {
    RPC_SLIM_STRING = 0,
    RPC_SLIM_HANDLE = 1,
    RPC_SLIM_NUM32 = 2,
    RPC_SLIM_NUM8 = 3,
    RPC_SLIM_RECORD = 4,     /* a record of fixed size */
    RPC_SLIM_RECORD_SEQ = 5, /* a record that holds sequences */
    RPC_SLIM_SEQUENCE = 6,
} rpc_slim_kind_t;

typedef enum {
    RPC_SLIM_IN = 0,
    RPC_SLIM_OUT = 1,
    RPC_SLIM_INOUT = 2,
} rpc_slim_dir_t;

typedef struct rpc_slim_type {
    uint8_t kind;            /* rpc_slim_kind_t */
    uint8_t align;           /* of the native form */
    uint16_t n_members;      /* records: members; sequences: 1 (the element) */
    uint32_t native_size;    /* bytes of the native form */
    const struct rpc_slim_type* const* members;
} rpc_slim_type_t;

typedef struct {
    const rpc_slim_type_t* type;
    uint8_t dir;             /* rpc_slim_dir_t */
} rpc_slim_param_t;

typedef struct {
    uint32_t scalars;        /* the argument counts, method number 0 */
    uint32_t primary_in_size;
    uint32_t primary_out_size;
    uint32_t n_params;
    const rpc_slim_param_t* params;
} rpc_slim_method_t;

/* The names of one method slot: `count` entries of the name list from
 * `first`: the method's name, then per parameter its name followed by the
 * names of its record members level by level (all members of the
 * parameter's record, then all members of those members, and so on; a
 * sequence of records contributes the element's members). */
typedef struct {
    uint32_t first;
    uint32_t count;
} rpc_slim_names_t;

typedef struct {
    uint32_t n_methods;                          /* method slots */
    const rpc_slim_method_t* const* methods;     /* slots may share a record */
    const rpc_slim_names_t* method_names;        /* per slot */
    uint32_t n_names;
    const char* const* names;
} rpc_slim_t;

#ifdef __cplusplus
}
#endif

#endif /* CORVANTA_HOST_RPC_TYPES_H */
