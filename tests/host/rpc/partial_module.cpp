// A server library that has the open entry of `corvanta` but neither its
// close nor its invoke entry.
#include <cstdint>

extern "C" int corvanta_open(const char*, uint64_t* handle) {
    if (handle != nullptr) *handle = 1;
    return 0;
}
