/*
 * kelm: the host stand-in for the DSP's real-time operating system.
 *
 * Threads (bodies run on parked host threads), mutexes and condition
 * variables (over pthreads), the YPX
 * vector-unit pool, the core cycle counter and data-cache maintenance.
 * Semantics and test knobs are described in host/README.md; the knobs
 * themselves are declared in kelm_test.h.
 */
#ifndef CORVANTA_HOST_KELM_H
#define CORVANTA_HOST_KELM_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- threads ---------------------------------------------------------- */

typedef unsigned int kelm_thread_t;

#define KELM_THREAD_NAME_LEN 16       /* including the terminating zero */
#define KELM_THREAD_DEFAULT_PRIORITY 255
#define KELM_THREAD_DETACHED 0
#define KELM_THREAD_JOINABLE 1        /* the only state the library uses */

typedef struct {
    char name[KELM_THREAD_NAME_LEN];
    unsigned short priority;
    void* stack_addr;                 /* caller's block; may be null */
    unsigned int stack_size;
    int detach_state;                 /* KELM_THREAD_JOINABLE or _DETACHED */
    unsigned int reserved[4];
} kelm_thread_attr_t;

typedef void (*kelm_thread_entry_t)(void* arg);

/* Fills `attr` with the defaults: empty name, priority 255, no stack,
 * detached. */
void kelm_thread_attr_init(kelm_thread_attr_t* attr);

/* Starts `entry(arg)` as a new thread (on an idle parked host thread, or a
 * new one). Returns 0 and writes the id to *tid, or a non-zero error
 * (nothing started, *tid unchanged). */
int kelm_thread_create(kelm_thread_t* tid, const kelm_thread_attr_t* attr,
                       kelm_thread_entry_t entry, void* arg);
/* Waits until the thread's body has returned; *status (when not null) gets
 * its exit status (0 for a body that returned normally). A caller that holds
 * a vector unit while none is free gets one error line logged: a body that
 * waits for a unit would never end. */
int kelm_thread_join(kelm_thread_t tid, int* status);
int kelm_thread_detach(kelm_thread_t tid);
void kelm_thread_exit(int status) __attribute__((noreturn));
kelm_thread_t kelm_thread_get_id(void);
/* The priority last set for the thread, or -1 for an unknown id. */
int kelm_thread_get_priority(kelm_thread_t tid);

/* ---- mutexes and condition variables ---------------------------------- */

typedef struct { pthread_mutex_t m; } kelm_mutex_t;
typedef struct { pthread_cond_t c; } kelm_cond_t;

int kelm_mutex_init(kelm_mutex_t* mutex);
int kelm_mutex_lock(kelm_mutex_t* mutex);
int kelm_mutex_unlock(kelm_mutex_t* mutex);
int kelm_mutex_destroy(kelm_mutex_t* mutex);

int kelm_cond_init(kelm_cond_t* cond);
int kelm_cond_wait(kelm_cond_t* cond, kelm_mutex_t* mutex);
int kelm_cond_signal(kelm_cond_t* cond);
int kelm_cond_broadcast(kelm_cond_t* cond);
int kelm_cond_destroy(kelm_cond_t* cond);

/* ---- YPX vector unit -------------------------------------------------- */

#define KELM_YPX_MODE_128B 1

/* Blocks until the calling thread holds one unit. 0 = held; non-zero =
 * refused (bad mode, the thread already holds a unit, or an injected
 * failure). */
int kelm_ypx_lock(int mode);
/* As kelm_ypx_lock without waiting: non-zero when no unit is free. */
int kelm_ypx_try_lock(int mode);
/* Gives the calling thread's unit back. A thread that holds none gets a
 * non-zero result and the event is counted (kelm_test_ypx_bad_unlocks). */
int kelm_ypx_unlock(void);
/* Bits 8 to 15: the number of units usable in 128-byte mode. */
unsigned int kelm_ypx_get_units(void);

/* ---- cycles and caches ------------------------------------------------ */

/* A 64-bit count that grows steadily (a monotonic clock in nanoseconds). */
uint64_t kelm_get_core_pcycles(void);

#define KELM_MEM_CACHE_FLUSH_INVALIDATE 2
#define KELM_MEM_DCACHE 1

/* The host is cache-coherent: does nothing but count the call. */
int kelm_mem_cache_clean(void* addr, size_t size, int op, int cache);

#ifdef __cplusplus
}
#endif

#endif /* CORVANTA_HOST_KELM_H */
