// A test-side encoder of `corvanta` calls, written from the interface's
// message layouts and independent of the library's own table and codecs.
//
// A WireCall collects the buffers and handles of one call in the order the
// wire puts them (input buffers, output buffers, input handles, output
// handles) and builds the scalars word from the counts it actually holds.
// Primary messages live in guarded memory whose end touches a PROT_NONE
// page, so a read or write past a message's stated size faults; primary
// output messages start poisoned.
#ifndef CORVANTA_TESTS_PLATFORM_TAVOLIN_WIRE_ENCODER_H
#define CORVANTA_TESTS_PLATFORM_TAVOLIN_WIRE_ENCODER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "corvanta.h"
#include "guarded_buffer.h"
#include "rpc_types.h"

namespace wire_test {

constexpr int32_t kUnknownMethod = static_cast<int32_t>(0x80000414u - 0x100000000ll);
constexpr int32_t kBadParameter = static_cast<int32_t>(0x8000040eu - 0x100000000ll);

inline void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t get32(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Frame parameters: format +0, width +4, height +8, stride +12,
// num_scanlines +16.
inline void put_frame(uint8_t* p, const corvanta_dsp_frame_params_t& f) {
    put32(p + 0, f.format);
    put32(p + 4, f.resolution.width);
    put32(p + 8, f.resolution.height);
    put32(p + 12, f.stride);
    put32(p + 16, f.num_scanlines);
}
inline void put_rect(uint8_t* p, const corvanta_dsp_rect_t& r) {
    put32(p + 0, r.x);
    put32(p + 4, r.y);
    put32(p + 8, r.width);
    put32(p + 12, r.height);
}
inline corvanta_dsp_rect_t get_rect(const uint8_t* p) {
    return {get32(p + 0), get32(p + 4), get32(p + 8), get32(p + 12)};
}

// The analysis open record, 68 bytes.
inline void put_analysis_open(uint8_t* p, const corvanta_dsp_analysis_open_params_t& r) {
    put_frame(p + 0, r.frame_params_in);
    put_frame(p + 20, r.frame_params_out);
    put32(p + 40, static_cast<uint32_t>(r.analysis_mode));
    put_rect(p + 44, r.initial_display_region);
    put32(p + 60, r.debug_options1);
    put32(p + 64, r.debug_options2);
}

// The blend open record, 100 bytes; the counts are given separately so a
// test can state counts that differ from its buffers.
inline void put_blend_open(uint8_t* p, const corvanta_dsp_blend_open_params_t& r,
                           uint32_t roi_count, uint32_t mask_count) {
    put_frame(p + 0, r.frame_params_in);
    put_frame(p + 20, r.frame_params_out);
    put32(p + 40, static_cast<uint32_t>(r.blend_mode));
    put32(p + 44, static_cast<uint32_t>(r.mask_mode));
    put32(p + 48, roi_count);
    put32(p + 52, mask_count);
    put_frame(p + 56, r.seg_mask_params);
    put_rect(p + 76, r.initial_display_region);
    put32(p + 92, r.debug_options1);
    put32(p + 96, r.debug_options2);
}

class WireCall {
public:
    explicit WireCall(uint32_t method) : method_(method) {}

    // Input buffer 0 of exactly `size` bytes, zeroed.
    uint8_t* primary_in(size_t size) {
        auto* b = keep(size);
        for (size_t i = 0; i < size; ++i) b[i] = 0;
        add_in(b, static_cast<uint32_t>(size));
        return b;
    }
    // Output buffer 0 of exactly `size` bytes, poisoned.
    uint8_t* primary_out(size_t size) {
        auto* b = keep(size);
        add_out(b, static_cast<uint32_t>(size));
        return b;
    }

    void add_in(void* p, uint32_t len) { in_.push_back(buf(p, len)); }
    void add_out(void* p, uint32_t len) { out_.push_back(buf(p, len)); }
    void add_in_handle(uint64_t h) { in_h_.push_back(h); }
    void add_out_handle(uint64_t initial) { out_h_.push_back(initial); }

    // Appends `n` more arguments of each kind than the method needs.
    void add_extras(int n) {
        for (int i = 0; i < n; ++i) {
            add_in(extra_, sizeof(extra_));
            add_out(extra_, sizeof(extra_));
            add_in_handle(0xE1E1E1E1E1E1E1E1ull);
            add_out_handle(0xE2E2E2E2E2E2E2E2ull);
        }
    }

    // Method bits 24..28 plus `high` (bits 29..31, which carry no meaning).
    uint32_t scalars(uint32_t high = 0) const {
        return (high << 29) | ((method_ & 0x1f) << 24) |
               (static_cast<uint32_t>(in_.size()) << 16) |
               (static_cast<uint32_t>(out_.size()) << 8) |
               (static_cast<uint32_t>(in_h_.size()) << 4) | static_cast<uint32_t>(out_h_.size());
    }

    // The argument array, in wire order.
    rpc_arg_t* args() {
        args_.clear();
        for (const rpc_buf_t& b : in_) args_.push_back(arg(b));
        for (const rpc_buf_t& b : out_) args_.push_back(arg(b));
        for (uint64_t h : in_h_) args_.push_back(handle(h));
        for (uint64_t h : out_h_) args_.push_back(handle(h));
        out_h_base_ = in_.size() + out_.size() + in_h_.size();
        return args_.data();
    }
    // Output handle i after the call.
    uint64_t out_handle(size_t i) const { return args_[out_h_base_ + i].handle; }

    uint32_t method() const { return method_; }

private:
    static rpc_buf_t buf(void* p, uint32_t len) { return rpc_buf_t{p, len}; }
    static rpc_arg_t arg(const rpc_buf_t& b) {
        rpc_arg_t a{};
        a.buf = b;
        return a;
    }
    static rpc_arg_t handle(uint64_t h) {
        rpc_arg_t a{};
        a.handle = h;
        return a;
    }
    uint8_t* keep(size_t size) {
        guards_.push_back(std::make_unique<corvanta_test::GuardedBuffer>(size));
        return guards_.back()->data();
    }

    uint32_t method_;
    std::vector<rpc_buf_t> in_, out_;
    std::vector<uint64_t> in_h_, out_h_;
    std::vector<rpc_arg_t> args_;
    size_t out_h_base_ = 0;
    std::vector<std::unique_ptr<corvanta_test::GuardedBuffer>> guards_;
    uint8_t extra_[8] = {};
};

}  // namespace wire_test

#endif  // CORVANTA_TESTS_PLATFORM_TAVOLIN_WIRE_ENCODER_H
