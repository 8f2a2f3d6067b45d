/*
 * Test knobs of the kelm stand-in. Not part of the platform contract:
 * only tests, benchmarks and the test-support library include this.
 */
#ifndef CORVANTA_HOST_KELM_TEST_H
#define CORVANTA_HOST_KELM_TEST_H

#include "kelm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Makes the next `count` calls of kelm_ypx_lock / kelm_ypx_try_lock (of
 * any thread) refuse. 0 clears a pending injection. */
void kelm_test_ypx_fail_next(int count);
/* The number of units (1, 2 or 4). Read from CORVANTA_YPX_UNITS at the
 * first use, default 4; tests may change it while no unit is held. */
void kelm_test_ypx_set_units(int units);
/* Largest number of units held at once since the last reset. */
int kelm_test_ypx_max_held(void);
/* Unlocks by a thread that held no unit, since the last reset. */
int kelm_test_ypx_bad_unlocks(void);
/* Successful lock or try-lock calls since the last reset. */
int kelm_test_ypx_grants(void);
/* 1 when the calling thread holds a unit. */
int kelm_test_ypx_held_by_me(void);
/* Clears the counters above and any pending injection. */
void kelm_test_ypx_reset(void);
/* Units given back by the end of a thread that still held one, since the
 * last reset (a thread should give its unit back itself). */
int kelm_test_ypx_exit_releases(void);
/* The unit count that a CORVANTA_YPX_UNITS value selects: 1, 2 or 4 for
 * "1", "2" or "4"; 4 for null (unset) and for anything else. */
int kelm_test_ypx_parse_units(const char* value);

/* Makes the next `count` kelm_thread_create calls fail (result -1). */
void kelm_test_thread_fail_next(int count);
/* Copies the name given at creation of `tid` (at most 15 characters and a
 * zero) into `out`; -1 for an unknown id. */
int kelm_test_thread_name(kelm_thread_t tid, char* out, size_t size);
/* Threads created (successfully) since the last reset. */
int kelm_test_threads_created(void);
/* Host threads parked now, waiting for a body (at most 16). */
int kelm_test_threads_parked(void);
void kelm_test_thread_reset(void);

/* kelm_mem_cache_clean calls since the last reset, and the bytes named. */
int kelm_test_cache_clean_calls(void);
size_t kelm_test_cache_clean_bytes(void);
void kelm_test_cache_reset(void);

#ifdef __cplusplus
}
#endif

#endif /* CORVANTA_HOST_KELM_TEST_H */
