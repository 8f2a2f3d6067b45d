/*
 * vek: the host stand-in for the DSP's platform services.
 *
 * Logging (versioned, runtime and basic calls, the runtime logging mask),
 * power requests, KRAM (the fast vector-unit memory) and the heap of the
 * platform allocator. Semantics and test knobs are described in
 * host/README.md; the knobs are declared in vek_test.h.
 */
#ifndef CORVANTA_HOST_VEK_H
#define CORVANTA_HOST_VEK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- logging ---------------------------------------------------------- */

/* The two optional logging calls form a replaceable table: each is a
 * function pointer that a platform may leave null, so every log site tests
 * it before the call. Tests set either to null to reach the fallback and
 * restore them with vek_test_log_restore(). */
typedef void (*VEK_debug_fn)(int level, const char* file, int line,
                             const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

/* Versioned logging: every line is kept. */
extern VEK_debug_fn VEK_debug_v2;
/* Runtime logging: a line of level n passes when bit n of the runtime
 * mask is set; the mask is tested before the line is formatted. */
extern VEK_debug_fn VEK_debug_runtime;

/* Basic logging of a formatted message; always present. */
void VEK_debug(const char* msg, int level, const char* file, int line);

/* Sets the runtime logging mask. `files` and `count` (a per-file filter on
 * the DSP) are accepted and ignored. Returns 0. */
int VEK_setZELKRuntimeLoggingParams(unsigned int mask, const char** files,
                                    unsigned int count);
/* The current runtime logging mask (0x18 until set). */
unsigned int VEK_getZELKRuntimeLoggingMask(void);

/* ---- power ------------------------------------------------------------ */

typedef enum {
    VEK_power_set_YPX = 2,
    VEK_power_set_apptype = 3,
    VEK_power_set_DCVS_v2 = 7,
} VEK_power_request_type_t;

#define VEK_POWER_COMPUTE_CLIENT_CLASS 4
#define VEK_DCVS_V2_PERFORMANCE_MODE 16

enum {
    VEK_DCVS_VCORNER_DISABLE = 0,
    VEK_DCVS_VCORNER_SVS2 = 1,
    VEK_DCVS_VCORNER_SVS = 2,
    VEK_DCVS_VCORNER_SVSPLUS = 3,
    VEK_DCVS_VCORNER_NOM = 4,
    VEK_DCVS_VCORNER_NOMPLUS = 5,
    VEK_DCVS_VCORNER_TURBO = 6,
};

typedef struct {
    uint32_t target_corner;
    uint32_t min_corner;
    uint32_t max_corner;
    uint32_t param1;
    uint32_t param2;
    uint32_t param3;
} VEK_dcvs_params_t;

typedef struct {
    uint32_t dcvs_enable;
    uint32_t dcvs_option;
    uint32_t set_latency;
    uint32_t latency;
    uint32_t set_dcvs_params;
    VEK_dcvs_params_t dcvs_params;
} VEK_power_dcvs_v2_t;

typedef struct {
    uint32_t power_up;
} VEK_power_ypx_t;

typedef struct {
    VEK_power_request_type_t type;
    union {
        uint32_t apptype;
        VEK_power_dcvs_v2_t dcvs_v2;
        VEK_power_ypx_t ypx;
    };
} VEK_power_request_t;

/* Records the request. 0 = granted; non-zero = refused (test knob). A
 * null request is refused. `context` null is the process's client. */
int VEK_power_set(void* context, const VEK_power_request_t* request);

/* ---- KRAM --------------------------------------------------------------- */

/* Reports the page size in bytes and the page count; 0 on success. */
int VEK_query_total_KRAM(unsigned int* size, unsigned int* page_count);
/* A block of `size` bytes in `page_count` pages (only 1 is supported): the
 * base of a free page (aligned to 4096), or null when `size` is 0 or above
 * the page size, no page is free, or a failure is injected. */
void* VEK_request_KRAM(unsigned int size, unsigned int page_count);
/* Gives a block back. 0 on success, non-zero for an unknown base. */
int VEK_release_KRAM(void* base);

/* ---- heap --------------------------------------------------------------- */

/* The platform allocator: `size` bytes of uninitialised memory with the C
 * library's alignment, or null. A large block may be one released earlier,
 * kept for reuse (see host/README.md). */
void* VEK_heap_alloc(size_t size);
/* Gives a block from VEK_heap_alloc back (null does nothing). */
void VEK_heap_free(void* block);

#ifdef __cplusplus
}
#endif

#endif /* CORVANTA_HOST_VEK_H */
