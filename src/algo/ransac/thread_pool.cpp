// Start and join of the pool's workers: the parts of thread_pool<T> that do
// not depend on the job type.
#include "thread_pool.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "corvanta_log.h"

// Names a worker, allocates its stack and creates its thread, then later joins the thread and
// frees the stack. The started flag links the two halves: it turns true only once creation has
// succeeded, so an entry whose start failed can still go through the join, which then skips the
// wait and frees a null pointer.
bool thread_pool_start_worker(thread_info_t* info, uint32_t index,
                              GenThread_callback_t entry, void* pool) {
    info->started = false;
    info->id = 0;
    memset(info->name, 0, sizeof(info->name));
    snprintf(info->name, sizeof(info->name), "threadpool_worker_%d", static_cast<int>(index));
    info->stack_addr = malloc(kThreadPoolStackSize);
    if (info->stack_addr == nullptr) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "thread pool: no stack for %s\n", info->name);
        return false;
    }
    // Joinable (1), the caller's priority (type 0).
    int rc = GenThread_create(&info->id, entry, pool, 1, 0, 0, info->stack_addr,
                              kThreadPoolStackSize, info->name);
    if (rc != 0) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "thread pool: %s not started (%d)\n", info->name, rc);
        free(info->stack_addr);
        // Null here keeps the later join from freeing the same stack twice.
        info->stack_addr = nullptr;
        return false;
    }
    info->started = true;
    return true;
}

void thread_pool_join_worker(thread_info_t* info) {
    if (info->started) {
        int status = 0;
        GenThread_join(info->id, &status);
        info->started = false;
    }
    // Must follow the join, because the thread runs on this memory until it ends.
    free(info->stack_addr);
    info->stack_addr = nullptr;
}

void thread_pool_log_no_workers(uint32_t requested) {
    CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "thread pool: none of %u workers started\n",
                    static_cast<unsigned>(requested));
}
