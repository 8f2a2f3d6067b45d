// The script format of the fuzz targets' inputs, shared by the targets and
// the seed generator (make_seeds.cpp), so that seeds always match the
// harness that reads them.
//
// An input is read front to back as little-endian fields; a field past
// the input's end reads as zero, so every byte string is a valid script.
//
// Staging script (staging_fuzz):
//   u8  flags             bit 0: structured (records and lengths made
//                         consistent, so calls get past the checks)
//   structured: per frame (input, then output) u8 width/8-1 (mod 32),
//               u8 height/8-1 (mod 16), u8 format (bit 0: code 3, else
//               0), u8 stride padding/8 (mod 4), u8 extra scanlines (mod 8)
//   raw:        per frame five u32 (format, width, height, stride,
//               num_scanlines), then three u32 lengths (input, output,
//               scratch; each taken modulo kMaxBuffer + 1)
//   the rest    the input buffer's bytes (repeated; zeros when none)
//
// Invoke script (invoke_fuzz): up to kMaxCalls calls of the invoke entry.
//   u8  flags             bit 0: structured (below)
//   5 x u8                the frame shape of a structured script (as above)
//   u8  calls             (mod kMaxCalls) + 1
//   per call:
//     u8  method          bits 0-3: method number (mod 15); bit 7: a raw
//                         scalars word follows (any method and counts)
//     [u32 scalars]
//     per input buffer, then per output buffer:
//       u8  size class    structured: 0 the frame's bytes, 1 its scratch
//                         bytes, 2 its persist bytes, 3 its mask bytes,
//                         4 one rectangle, else the raw length below
//       u32 length        (mod kMaxBuffer + 1); input buffer 0 of a method
//                         with a primary message has that message's size
//                         when structured
//       u16 n, n bytes    (input buffers) the contents, repeated
//     per input handle:   u8: the handle of that earlier open, else raw
//   Structured calls also get their sequences' counts set to their
//   buffers' lengths and their records' frame parameters set to the shape
//   (masks: 8-bit, stride = width).
//
// Blob-query script (blob_query_fuzz):
//   u8 w8, u8 h8          frame of 8 x (1 + w8 mod 8) by 8 x (1 + h8 mod 8)
//   u16 n, n bytes        the mask the labelling is written from
//   u8  edits             (mod 16) edits of the persist buffer, each
//     u8 area             0 header word, 1 metadata word, 2 union-find
//                         header word, 3 motion-map byte
//     u32 where, u32 value
//   then twice (a selection on the edited labelling, then a blob query
//   and a selection):
//     u8  flags           bit 0: raw frame parameters follow (three
//                         records of five u32), else the frame's
//     u16 n, n bytes      the query's input mask
//     u8  rectangles      (mod 9), each four u32
#ifndef CORVANTA_TESTS_FUZZ_FUZZ_SCRIPT_H
#define CORVANTA_TESTS_FUZZ_FUZZ_SCRIPT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "corvanta.h"

namespace fuzz_script {

// Largest buffer a script can ask for, bytes: four times the largest
// structured frame, and small enough to keep a run fast.
constexpr uint32_t kMaxBuffer = 1u << 18;
constexpr int kMaxCalls = 8;

enum SizeClass : uint8_t { kFrameBytes, kScratchBytes, kPersistBytes, kMaskBytes, kOneRect, kRaw };

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(u8()) << (8 * i);
        return v;
    }
    uint16_t u16() {
        const uint16_t lo = u8();
        return static_cast<uint16_t>(lo | (u8() << 8));
    }
    // The next `n` bytes (fewer at the end of the input).
    const uint8_t* take(size_t n, size_t* got) {
        const uint8_t* p = data_ + pos_;
        *got = std::min(n, size_ - pos_);
        pos_ += *got;
        return p;
    }
    // The bytes not yet read.
    const uint8_t* rest() const { return data_ + pos_; }
    size_t rest_size() const { return size_ - pos_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

class Writer {
public:
    void u8(uint8_t v) { bytes.push_back(v); }
    void u16(uint16_t v) {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>(v >> (8 * i)));
    }
    void append(const uint8_t* p, size_t n) { bytes.insert(bytes.end(), p, p + n); }

    std::vector<uint8_t> bytes;
};

// One frame of a structured script.
struct FrameShape {
    uint8_t w8, h8, code3, pad8, extra_rows;
};

inline corvanta_dsp_frame_params_t structured_frame(const FrameShape& s) {
    corvanta_dsp_frame_params_t f;
    const uint32_t w = 8u * (1u + s.w8 % 32u), h = 8u * (1u + s.h8 % 16u);
    f.format = (s.code3 & 1u) != 0 ? static_cast<unsigned>(CORVANTA_DSP_NV12_TQCF) : 0u;
    f.resolution.width = w;
    f.resolution.height = h;
    f.stride = w + 8u * (s.pad8 % 4u);
    f.num_scanlines = h + s.extra_rows % 8u;
    return f;
}

inline FrameShape read_shape(Reader& r) {
    FrameShape s;
    s.w8 = r.u8();
    s.h8 = r.u8();
    s.code3 = r.u8();
    s.pad8 = r.u8();
    s.extra_rows = r.u8();
    return s;
}

inline void write_shape(Writer& w, const FrameShape& s) {
    w.u8(s.w8);
    w.u8(s.h8);
    w.u8(s.code3);
    w.u8(s.pad8);
    w.u8(s.extra_rows);
}

inline corvanta_dsp_frame_params_t read_raw_frame(Reader& r) {
    corvanta_dsp_frame_params_t f;
    f.format = r.u32();
    f.resolution.width = r.u32();
    f.resolution.height = r.u32();
    f.stride = r.u32();
    f.num_scanlines = r.u32();
    return f;
}

inline void write_raw_frame(Writer& w, const corvanta_dsp_frame_params_t& f) {
    w.u32(f.format);
    w.u32(f.resolution.width);
    w.u32(f.resolution.height);
    w.u32(f.stride);
    w.u32(f.num_scanlines);
}

// Fills `len` bytes at `buf` with `src` repeated (zeros when `src` is
// empty).
inline void fill_repeated(uint8_t* buf, size_t len, const uint8_t* src, size_t n) {
    if (n == 0) {
        std::memset(buf, 0, len);
        return;
    }
    for (size_t i = 0; i < len; i += n) std::memcpy(buf + i, src, std::min(n, len - i));
}

}  // namespace fuzz_script

#endif  // CORVANTA_TESTS_FUZZ_FUZZ_SCRIPT_H
