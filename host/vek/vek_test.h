/*
 * Test knobs of the vek stand-in. Only tests, benchmarks and the
 * test-support library include this.
 */
#ifndef CORVANTA_HOST_VEK_TEST_H
#define CORVANTA_HOST_VEK_TEST_H

#include "vek.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- logging ---- */

typedef enum {
    VEK_TEST_LOG_V2 = 0,       /* VEK_debug_v2 */
    VEK_TEST_LOG_RUNTIME = 1,  /* VEK_debug_runtime */
    VEK_TEST_LOG_BASIC = 2,    /* VEK_debug */
} vek_test_log_kind_t;

typedef struct {
    vek_test_log_kind_t kind;
    int level;                 /* as passed (0x20 added by the fallback) */
    int passed_mask;           /* runtime lines: 1 when the mask let it by */
    char file[64];
    int line;
    char msg[512];
} vek_test_log_record_t;

/* Starts capturing every line into a list (and stops echoing to stderr).
 * With `ahead_of_mask` non-zero, runtime lines the mask would drop are
 * formatted and captured too (passed_mask 0). */
void vek_test_log_capture_begin(int ahead_of_mask);
void vek_test_log_capture_end(void);
int vek_test_log_count(void);
/* Copies record i; -1 when out of range. */
int vek_test_log_get(int i, vek_test_log_record_t* out);
void vek_test_log_clear(void);
/* Puts VEK_debug_v2 and VEK_debug_runtime back and the mask to 0x18. */
void vek_test_log_restore(void);

/* ---- power ---- */

/* Refuses the n-th VEK_power_set call from now (1 = the next); 0 never. */
void vek_test_power_refuse_nth(int n);
int vek_test_power_count(void);
int vek_test_power_get(int i, VEK_power_request_t* out);
void vek_test_power_reset(void);

/* ---- KRAM ---- */

/* Page size and count; the default is one page of 256 KiB. Frees no
 * outstanding block: call it with no block in use. */
void vek_test_kram_configure(unsigned int page_size, unsigned int page_count);
/* Makes the next `count` VEK_request_KRAM calls return null. */
void vek_test_kram_fail_next(int count);
/* Blocks currently handed out, and requests made since the last reset. */
int vek_test_kram_in_use(void);
int vek_test_kram_requests(void);
/* Restores the default configuration and clears the counters. */
void vek_test_kram_reset(void);

/* ---- heap ---- */

/* Turns the keeping of released large blocks on (non-zero) or off (0, which
 * also frees the kept ones); returns the previous setting (1 on, 0 off).
 * On by default, off under the address sanitizer. */
int vek_test_heap_set_cache(int enabled);
/* Frees every kept block. */
void vek_test_heap_release_cached(void);
/* Blocks kept now, and requests served by a kept block so far. */
int vek_test_heap_cached_blocks(void);
long long vek_test_heap_reuses(void);

#ifdef __cplusplus
}
#endif

#endif /* CORVANTA_HOST_VEK_TEST_H */
