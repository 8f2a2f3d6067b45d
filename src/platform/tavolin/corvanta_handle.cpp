// The framework's open and close entries and their handle objects.
//
// A handle is the address of a one-byte object from the platform
// allocator; the object holds nothing and no method reads it. Every issued
// handle is kept in a registry until it is closed, so that close frees
// only an object that open handed out and has not been freed since: a
// second close of the same handle, or a value that was never issued, frees
// nothing.
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_set>

#include "corvanta.h"
#include "corvanta_log.h"

namespace {

class HandleRegistry {
public:
    // False when the registry cannot grow.
    bool add(uint64_t handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            return issued_.insert(handle).second;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    // True when `handle` was issued and not yet taken back; it is taken back.
    bool take(uint64_t handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        return issued_.erase(handle) == 1;
    }

private:
    std::mutex mutex_;
    std::unordered_set<uint64_t> issued_;
};

HandleRegistry& registry() {
    static HandleRegistry r;
    return r;
}

}  // namespace

extern "C" int corvanta_open(const char*, uint64_t* handle) {
    if (handle == nullptr) return CORVANTA_DSP_ERR;
    void* object = std::malloc(1);
    if (object == nullptr) return CORVANTA_DSP_ERR_MEMORY;
    const uint64_t value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object));
    if (!registry().add(value)) {
        std::free(object);
        return CORVANTA_DSP_ERR_MEMORY;
    }
    *handle = value;
    CORVANTA_LOG(CORVANTA_LOG_HIGH, "Corvanta opened DSP handle!\n");
    return CORVANTA_DSP_OK;
}

extern "C" int corvanta_close(uint64_t handle) {
    if (handle != 0 && registry().take(handle))
        std::free(reinterpret_cast<void*>(static_cast<uintptr_t>(handle)));
    CORVANTA_LOG(CORVANTA_LOG_HIGH, "Corvanta closed DSP handle!\n");
    return CORVANTA_DSP_OK;
}
