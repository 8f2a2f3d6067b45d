// The host remote-procedure framework: loads a server library and passes
// calls to its invoke entry.
#include "rpc.h"

#include <dlfcn.h>

#include <cstring>
#include <new>
#include <string>

namespace {

using open_fn = int (*)(const char*, uint64_t*);
using close_fn = int (*)(uint64_t);
using invoke_fn = int (*)(uint64_t, uint32_t, rpc_arg_t*);

// Counts characters without the terminating zero, so a name of exactly 64 is accepted.
constexpr size_t kMaxInterfaceName = 64;

// One text per thread, so loads failing at the same time on different threads do not overwrite
// each other's message.
thread_local std::string t_last_error;

void set_error(const char* what, const char* detail) {
    t_last_error = what;
    if (detail != nullptr) {
        t_last_error += ": ";
        t_last_error += detail;
    }
}

// dlsym returns void*; the conversion to a function pointer goes through
// memcpy, which is well defined for the same-size object representation.
template <typename Fn>
Fn resolve(void* lib, const std::string& name) {
    // Drops any older loader error. A symbol that is not found simply comes back as null, which
    // the caller tests.
    dlerror();
    void* sym = dlsym(lib, name.c_str());
    Fn fn = nullptr;
    static_assert(sizeof(fn) == sizeof(sym), "function and object pointers differ in size");
    std::memcpy(&fn, &sym, sizeof(fn));
    return fn;
}

}  // namespace

// Owns one dlopen reference to the library. The pointers below lead into that library and are dead
// once it is closed.
struct rpc_module {
    void* lib = nullptr;
    open_fn open = nullptr;
    close_fn close = nullptr;
    invoke_fn invoke = nullptr;
    const rpc_slim_t* slim = nullptr;
};

// Works on a private object and sets *module only at the very end, so each failure path can undo
// its own steps and leave the caller's pointer alone.
extern "C" int rpc_module_load(const char* path, const char* interface_name,
                               rpc_module_t** module) {
    t_last_error.clear();
    if (path == nullptr || interface_name == nullptr || module == nullptr) {
        set_error("rpc_module_load: null argument", nullptr);
        return RPC_ERR_BAD_PARAMETER;
    }
    const size_t name_len = std::strlen(interface_name);
    if (name_len == 0 || name_len > kMaxInterfaceName) {
        set_error("rpc_module_load: bad interface name", interface_name);
        return RPC_ERR_BAD_PARAMETER;
    }
    const std::string iface(interface_name, name_len);

    auto* m = new (std::nothrow) rpc_module;
    if (m == nullptr) {
        set_error("rpc_module_load: out of memory", nullptr);
        return RPC_ERR_MEMORY;
    }
    // RTLD_NOW makes unresolved functions fail here, with a message, rather than in the middle of
    // a later call.
    m->lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (m->lib == nullptr) {
        // dlerror hands out its text once and later loader calls may replace it, so it is copied
        // into the thread's message at once.
        set_error("rpc_module_load: cannot load", dlerror());
        delete m;
        return RPC_ERR_LOAD;
    }
    m->open = resolve<open_fn>(m->lib, iface + "_open");
    m->close = resolve<close_fn>(m->lib, iface + "_close");
    m->invoke = resolve<invoke_fn>(m->lib, iface + "_skel_handle_invoke");
    // All three entries are required, so the forwarding functions below can call them without a
    // null test.
    if (m->open == nullptr || m->close == nullptr || m->invoke == nullptr) {
        set_error("rpc_module_load: entry missing in", path);
        dlclose(m->lib);
        delete m;
        return RPC_ERR_NO_ENTRY;
    }
    // The description is optional: a missing symbol leaves slim null and the load still succeeds.
    dlerror();
    m->slim = static_cast<const rpc_slim_t*>(dlsym(m->lib, (iface + "_slim").c_str()));
    *module = m;
    return 0;
}

extern "C" void rpc_module_unload(rpc_module_t* module) {
    if (module == nullptr) return;
    dlclose(module->lib);
    delete module;
}

// The pointer refers to the thread's own string and is good only until that thread's next
// rpc_module_load.
extern "C" const char* rpc_last_error(void) { return t_last_error.c_str(); }

extern "C" int rpc_module_invoke(rpc_module_t* module, uint64_t handle, uint32_t scalars,
                                 rpc_arg_t* args) {
    if (module == nullptr) return RPC_ERR_NO_MODULE;
    return module->invoke(handle, scalars, args);
}

extern "C" int rpc_module_open(rpc_module_t* module, const char* uri, uint64_t* handle) {
    if (module == nullptr) return RPC_ERR_NO_MODULE;
    return module->open(uri, handle);
}

extern "C" int rpc_module_close(rpc_module_t* module, uint64_t handle) {
    if (module == nullptr) return RPC_ERR_NO_MODULE;
    return module->close(handle);
}

// The description lies inside the server library, so it must not be used after the module is
// unloaded.
extern "C" const rpc_slim_t* rpc_module_slim(const rpc_module_t* module) {
    return module == nullptr ? nullptr : module->slim;
}
