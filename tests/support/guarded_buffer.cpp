/*
 * Maps whole pages between two inaccessible ones and hands out the last bytes of the body, so
 * overruns fault while underruns show up as lost poison. GuardedBuffer owns the mapping;
 * GuardedRange pads one with a tail to reach a chosen alignment and delegates its checks to it.
 */
#include "guarded_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace corvanta_test {

namespace {

size_t page_size() {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

size_t round_up(size_t n, size_t a) { return (n + a - 1) / a * a; }

}  // namespace

GuardedBuffer::GuardedBuffer(size_t size) : size_(size) {
    const size_t page = page_size();
    // Size 0 still gets one body page, with data_ on the upper guard page.
    const size_t body = round_up(size == 0 ? 1 : size, page);
    map_size_ = body + 2 * page;
    void* m = mmap(nullptr, map_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::runtime_error("GuardedBuffer: mmap failed");
    map_ = static_cast<uint8_t*>(m);
    if (mprotect(map_, page, PROT_NONE) != 0 || mprotect(map_ + page + body, page, PROT_NONE) != 0) {
        // A throwing constructor never runs its destructor, so unmap here.
        munmap(map_, map_size_);
        throw std::runtime_error("GuardedBuffer: mprotect failed");
    }
    std::memset(map_ + page, kPoison, body);
    // Size 200 with 4096-byte pages leaves 3896 bytes of slack.
    data_ = map_ + page + body - size_;
}

GuardedBuffer::~GuardedBuffer() {
    if (map_) munmap(map_, map_size_);
}

// Leaves the slack alone, so an earlier underrun stays detectable.
void GuardedBuffer::poison() { std::memset(data_, kPoison, size_); }

bool GuardedBuffer::poisoned(size_t from, size_t to) const {
    for (size_t i = from; i < to && i < size_; ++i)
        if (data_[i] != kPoison) return false;
    return true;
}

bool GuardedBuffer::slack_intact() const {
    for (const uint8_t* p = map_ + page_size(); p < data_; ++p)
        if (*p != kPoison) return false;
    return true;
}

// Size 200, offset 1: tail 55. tail_ must be declared before buf_, which uses it.
GuardedRange::GuardedRange(size_t size, size_t offset)
    // The buffer ends on a page boundary, so begin = end - tail - size has
    // the wanted offset modulo 128 when tail = (-(offset + size)) mod 128.
    : tail_((128 - (offset + size) % 128) % 128),
      buf_(size + tail_),
      begin_(buf_.data()),
      size_(size) {}

bool GuardedRange::poisoned(size_t from, size_t to) const { return buf_.poisoned(from, to); }

bool GuardedRange::outside_intact() const {
    return buf_.poisoned(size_, size_ + tail_) && buf_.slack_intact();
}

}  // namespace corvanta_test
