// Frames for the tqcf tests: linear NV12 frames in guarded buffers, filled
// with random or structured content, and byte-exact comparisons of their
// visible parts.
#ifndef CORVANTA_TESTS_HOST_TQCF_FRAMES_H
#define CORVANTA_TESTS_HOST_TQCF_FRAMES_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "guarded_buffer.h"
#include "tqcf.h"

namespace tqcf_frames {

using corvanta_test::GuardedBuffer;
using corvanta_test::kPoison;

enum class Pattern { kRandom, kFlat, kGradient, kBlocks, kStripes, kNoisyGradient };

inline const char* pattern_name(Pattern p) {
    switch (p) {
        case Pattern::kRandom: return "random";
        case Pattern::kFlat: return "flat";
        case Pattern::kGradient: return "gradient";
        case Pattern::kBlocks: return "blocks";
        case Pattern::kStripes: return "stripes";
        case Pattern::kNoisyGradient: return "noisy-gradient";
    }
    return "?";
}

inline const Pattern kAllPatterns[] = {Pattern::kRandom, Pattern::kFlat,    Pattern::kGradient,
                                       Pattern::kBlocks, Pattern::kStripes, Pattern::kNoisyGradient};

// Byte (x, y) of a plane (0 luma, 1 chroma) of a frame with `pattern`.
// Random parts come from `rng`; `block` holds a fixed table of random
// block values.
inline uint8_t pattern_byte(Pattern pattern, int plane, uint32_t x, uint32_t y, std::mt19937& rng,
                            const std::vector<uint8_t>& block) {
    switch (pattern) {
        case Pattern::kRandom: return static_cast<uint8_t>(rng());
        case Pattern::kFlat: return plane == 0 ? 77 : (x % 2 == 0 ? 100 : 200);
        case Pattern::kGradient: return static_cast<uint8_t>(plane == 0 ? x + 2 * y : (x / 2) * 3 + y + (x % 2) * 50);
        case Pattern::kBlocks: return block[((y / 8) * 31 + (x / 8) + plane * 7) % block.size()];
        // Full-range steps: residuals wrap around 256.
        case Pattern::kStripes: return ((x / (plane + 1)) % 2 == 0) != ((y / 3) % 2 == 0) ? 255 : 0;
        case Pattern::kNoisyGradient:
            return static_cast<uint8_t>(x + y + static_cast<int>(rng() % 5) - 2);
    }
    return 0;
}

// A linear frame in a guarded buffer of exactly the bytes its layout needs
// (the last chroma byte touches the guard page). The buffer starts
// poisoned.
class LinearFrame {
public:
    explicit LinearFrame(const tqcf_linear_layout_t& layout)
        : layout_(layout), buf_(static_cast<size_t>(tqcf_linear_frame_bytes(&layout))) {}

    const tqcf_linear_layout_t& layout() const { return layout_; }
    GuardedBuffer& buffer() { return buf_; }
    uint8_t* data() { return buf_.data(); }
    size_t size() const { return buf_.size(); }

    uint8_t* luma_row(uint32_t y) { return buf_.data() + static_cast<size_t>(y) * layout_.stride; }
    uint8_t* chroma_row(uint32_t y) {
        return buf_.data() + static_cast<size_t>(layout_.stride) * layout_.scanlines +
               static_cast<size_t>(y) * layout_.stride;
    }
    uint32_t chroma_rows() const { return layout_.height / 2; }

    void fill(Pattern pattern, std::mt19937& rng) {
        std::vector<uint8_t> block(97);
        for (auto& b : block) b = static_cast<uint8_t>(rng());
        for (uint32_t y = 0; y < layout_.height; ++y)
            for (uint32_t x = 0; x < layout_.width; ++x) luma_row(y)[x] = pattern_byte(pattern, 0, x, y, rng, block);
        for (uint32_t y = 0; y < chroma_rows(); ++y)
            for (uint32_t x = 0; x < layout_.width; ++x)
                chroma_row(y)[x] = pattern_byte(pattern, 1, x, y, rng, block);
    }

    // True when every byte outside the frame's rows (row padding, the rows
    // between the planes, the slack below the buffer) still holds kPoison.
    bool outside_intact() {
        const size_t chroma_start = static_cast<size_t>(layout_.stride) * layout_.scanlines;
        for (size_t i = 0; i < buf_.size(); ++i) {
            bool inside;
            if (i < chroma_start) {
                inside = i / layout_.stride < layout_.height && i % layout_.stride < layout_.width;
            } else {
                const size_t j = i - chroma_start;
                inside = j / layout_.stride < chroma_rows() && j % layout_.stride < layout_.width;
            }
            if (!inside && buf_.data()[i] != kPoison) return false;
        }
        return buf_.slack_intact();
    }

    bool untouched() { return buf_.poisoned(0, buf_.size()) && buf_.slack_intact(); }

private:
    tqcf_linear_layout_t layout_;
    GuardedBuffer buf_;
};

// The first difference between the width x height corners of two frames,
// or "" when they are equal.
inline std::string first_difference(LinearFrame& a, LinearFrame& b, uint32_t width, uint32_t height) {
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if (a.luma_row(y)[x] != b.luma_row(y)[x])
                return "luma (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    for (uint32_t y = 0; y < height / 2; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if (a.chroma_row(y)[x] != b.chroma_row(y)[x])
                return "chroma (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    return "";
}

inline uint32_t get_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void put_u16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace tqcf_frames

#endif  // CORVANTA_TESTS_HOST_TQCF_FRAMES_H
