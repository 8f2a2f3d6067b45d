// Guarded buffers for tests of code that must not touch a byte outside
// its range.
//
// The usable bytes end exactly where a PROT_NONE page begins, so a store
// or load one byte past the end faults at once, with or without a
// sanitizer. A second PROT_NONE page sits below the mapping. Every byte
// starts poisoned with kPoison, and the slack between the lower guard page
// and the first usable byte is checked on request, so a write below the
// start is caught too.
#ifndef CORVANTA_TESTS_SUPPORT_GUARDED_BUFFER_H
#define CORVANTA_TESTS_SUPPORT_GUARDED_BUFFER_H

#include <cstddef>
#include <cstdint>

namespace corvanta_test {

inline constexpr uint8_t kPoison = 0xA5;

class GuardedBuffer {
public:
    // `size` usable bytes whose end touches the upper guard page. With
    // `lead` > 0, the usable range starts `lead` bytes after data() (so a
    // test can place a range at any offset from a chosen alignment):
    // begin() = data() + lead, end() = data() + size.
    explicit GuardedBuffer(size_t size);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    uint8_t* end() { return data_ + size_; }

    // Re-poisons the usable bytes.
    void poison();
    // True when bytes [from, to) of the usable range still hold kPoison.
    bool poisoned(size_t from, size_t to) const;
    // True when the slack below data() is untouched.
    bool slack_intact() const;

private:
    uint8_t* map_ = nullptr;
    size_t map_size_ = 0;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// A range of `size` bytes that starts `offset` bytes past a 128-byte
// boundary (offset taken modulo 128), as close to the upper guard page as
// that allows: the poisoned tail between end() and the guard page is
// (-(offset + size)) mod 128 bytes, 0 when offset + size is a multiple of
// 128. Use GuardedBuffer directly where the end must touch the guard page.
class GuardedRange {
public:
    GuardedRange(size_t size, size_t offset);
    uint8_t* begin() { return begin_; }
    uint8_t* end() { return begin_ + size_; }
    size_t size() const { return size_; }
    size_t tail() const { return tail_; }
    // Re-poisons the range and its tail.
    void poison() { buf_.poison(); }
    // True when bytes [from, to) of the range still hold kPoison.
    bool poisoned(size_t from, size_t to) const;
    // True when nothing outside the range was written: the tail and the
    // slack below the range still hold kPoison.
    bool outside_intact() const;

private:
    size_t tail_;
    GuardedBuffer buf_;
    uint8_t* begin_;
    size_t size_;
};

}  // namespace corvanta_test

#endif  // CORVANTA_TESTS_SUPPORT_GUARDED_BUFFER_H
