// Reaching the recording double inside corvanta_skel_double once the
// framework has loaded it.
#ifndef CORVANTA_TESTS_HOST_RPC_DOUBLE_SKEL_H
#define CORVANTA_TESTS_HOST_RPC_DOUBLE_SKEL_H

#include <dlfcn.h>

#include <cstring>

#include "top_double.h"

namespace double_skel {

// A symbol of the loaded double; null when it is not loaded.
inline void* symbol(const char* name) {
    void* lib = dlopen(CORVANTA_SKEL_DOUBLE_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (lib == nullptr) return nullptr;
    void* sym = dlsym(lib, name);
    dlclose(lib);  // drops the reference that NOLOAD took
    return sym;
}

// The double's state after a reset (result 0, zero outputs), or null.
inline top_double_state_t* reset() {
    void* reset_sym = symbol("top_double_reset");
    void* state_sym = symbol("top_double_state");
    if (reset_sym == nullptr || state_sym == nullptr) return nullptr;
    void (*reset_fn)() = nullptr;
    top_double_state_t* (*state_fn)() = nullptr;
    std::memcpy(&reset_fn, &reset_sym, sizeof(reset_fn));
    std::memcpy(&state_fn, &state_sym, sizeof(state_fn));
    reset_fn();
    return state_fn();
}

}  // namespace double_skel

#endif  // CORVANTA_TESTS_HOST_RPC_DOUBLE_SKEL_H
