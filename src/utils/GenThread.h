/*
 * GenThread: the one wrapper through which the library starts and ends its
 * worker threads, over the operating system's threads (kelm).
 *
 * Every caller creates its threads joinable (detach state 1) with the
 * calling thread's priority (priority type 0), a stack block of its own and
 * a name, and joins each of them before it frees that thread's stack and
 * argument record. GenThread_join returns only after the body has returned.
 *
 * Argument errors, a failed priority query and a failed start-record
 * allocation return -29 without starting anything and without writing *tid.
 * Nothing is logged here; callers log their own failures.
 */
#ifndef CORVANTA_UTILS_GENTHREAD_H
#define CORVANTA_UTILS_GENTHREAD_H

#include "kelm.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef kelm_thread_t GenThread_t;

typedef void (*GenThread_callback_t)(void* args);

/* The start record: allocated by GenThread_create, handed to the new
 * thread and freed by it before the body runs. */
typedef struct {
    GenThread_callback_t callback;
    void* callback_args;
    int adjust_prio;
    int new_prio;
} GenThread_run_args_t;

/* detach_state: 0 detached, 1 joinable. priority_type: 0 the calling
 * thread's priority, 1 the system default, 2 `priority`. stack_addr and
 * stack_size describe the caller's stack block (both null/0 lets the system
 * supply the stack; a size without an address is refused). name may be
 * null; at most 15 characters are kept. Returns 0 when the thread was
 * started, -29 as described above, or the system's non-zero creation
 * result. */
int GenThread_create(GenThread_t* tid, GenThread_callback_t callback, void* arg,
                     int detach_state, int priority_type, int priority,
                     void* stack_addr, unsigned int stack_size, const char* name);

/* The system's join result; on 0 the exit status goes to *status when
 * status is not null. */
int GenThread_join(GenThread_t tid, int* status);

/* 0 with the thread's priority in *prio; -29 for a null prio or an
 * unknown thread. */
int GenThread_get_priority(GenThread_t tid, int* prio);

GenThread_t GenThread_get_id(void);

int GenThread_detach(GenThread_t tid);

/* Ends the calling thread with `status` (see kelm_thread_exit: it unwinds
 * the stack, so do not call it from a noexcept function). */
void GenThread_exit(int status) __attribute__((noreturn));

/* 1 when the ids are equal, else 0. */
int GenThread_equal(GenThread_t tid1, GenThread_t tid2);

#ifdef __cplusplus
}
#endif

#endif /* CORVANTA_UTILS_GENTHREAD_H */
