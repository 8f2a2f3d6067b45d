// The thread wrapper: argument checks, attribute set-up and the trampoline
// that frees the start record before the thread's body runs.

#include "GenThread.h"

#include <cstdlib>
#include <cstring>

namespace {

// The wrapper's one error code: invalid arguments, a failed priority query
// or a failed start-record allocation.
constexpr int kGenThreadError = -29;

// Priority types; type 1 keeps the system's default priority.
constexpr int kPriorityCaller = 0;
constexpr int kPriorityGiven = 2;

// Every new thread starts here. The record is read and freed first, so the
// thread owns nothing of its creator's once its body runs.
void GenThread_run(void* args) {
    GenThread_run_args_t* rec = static_cast<GenThread_run_args_t*>(args);
    GenThread_callback_t callback = rec->callback;
    void* callback_args = rec->callback_args;
    std::free(rec);
    callback(callback_args);
}

}  // namespace

extern "C" {

int GenThread_create(GenThread_t* tid, GenThread_callback_t callback, void* arg,
                     int detach_state, int priority_type, int priority,
                     void* stack_addr, unsigned int stack_size, const char* name) {
    if (tid == nullptr || callback == nullptr ||
        static_cast<unsigned int>(detach_state) > 1u ||
        static_cast<unsigned int>(priority_type) > 2u ||
        (stack_addr == nullptr && stack_size != 0))
        return kGenThreadError;

    if (priority_type == kPriorityCaller) {
        int own = kelm_thread_get_priority(kelm_thread_get_id());
        if (own == -1) return kGenThreadError;
        priority = own;
    }

    GenThread_run_args_t* rec =
        static_cast<GenThread_run_args_t*>(std::malloc(sizeof(GenThread_run_args_t)));
    if (rec == nullptr) return kGenThreadError;

    kelm_thread_attr_t attr;
    kelm_thread_attr_init(&attr);
    attr.detach_state = detach_state;
    if (priority_type == kPriorityCaller || priority_type == kPriorityGiven)
        attr.priority = static_cast<unsigned short>(priority);  // kept as 16 bits
    if (stack_addr != nullptr) {
        attr.stack_addr = stack_addr;
        attr.stack_size = stack_size;
    }
    if (name != nullptr) {
        size_t len = strnlen(name, KELM_THREAD_NAME_LEN - 1);
        std::memcpy(attr.name, name, len);
        attr.name[len] = '\0';
    }

    rec->callback = callback;
    rec->callback_args = arg;
    rec->adjust_prio = 0;
    rec->new_prio = 0;

    int rc = kelm_thread_create(tid, &attr, GenThread_run, rec);
    if (rc != 0) {
        std::free(rec);
        return rc;
    }
    return 0;
}

int GenThread_join(GenThread_t tid, int* status) {
    int local = 0;
    int rc = kelm_thread_join(tid, &local);
    if (rc == 0 && status != nullptr) *status = local;
    return rc;
}

int GenThread_get_priority(GenThread_t tid, int* prio) {
    if (prio == nullptr) return kGenThreadError;
    int p = kelm_thread_get_priority(tid);
    if (p == -1) return kGenThreadError;
    *prio = p;
    return 0;
}

GenThread_t GenThread_get_id(void) { return kelm_thread_get_id(); }

int GenThread_detach(GenThread_t tid) { return kelm_thread_detach(tid); }

void GenThread_exit(int status) { kelm_thread_exit(status); }

int GenThread_equal(GenThread_t tid1, GenThread_t tid2) {
    return tid1 == tid2 ? 1 : 0;
}

}  // extern "C"
