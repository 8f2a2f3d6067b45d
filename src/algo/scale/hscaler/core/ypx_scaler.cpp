// The vector scaler's entry: checks, work memory, the descriptor and the
// vertical analysis, then the vertical pass.
#include "ypx_scaler.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

using namespace ypx_scaler;

constexpr uintptr_t kAlign = 128;
constexpr int kMaxVOffset = 12;  // pixels, the bound the builder puts on the horizontal start

// Memory from std::aligned_alloc has to go back through std::free, not delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

bool aligned(const void* p) { return reinterpret_cast<uintptr_t>(p) % kAlign == 0; }

}  // namespace

int ypxScalerDirect(int in_width, int in_height, const uint8_t* in_img, unsigned in_pitch, int out_width,
                    int out_height, uint8_t* out_img, unsigned out_pitch, const float* scales, int options,
                    void* workbuf, unsigned workbuf_len) {
    // Every check comes before the work memory is sized or touched.
    const int widmax = std::max(in_width, out_width);
    if (widmax < 4) return res_BADSCALEPARM;
    // Interleaved rows also need even widths, since an odd one would split a pair.
    for (int w : {in_width, out_width})
        if (w < 4 || w > 65535 || ((options & opts_XINTERLEAVE2) && (w & 1))) return res_BADSCALEPARM;
    // Pitches must be multiples of 128 as well, so that every row starts on a vector boundary and
    // not just the first.
    if (in_img == nullptr || out_img == nullptr || !aligned(in_img) || !aligned(out_img) || in_pitch % kAlign ||
        out_pitch % kAlign || in_pitch < static_cast<unsigned>(in_width) ||
        out_pitch < static_cast<unsigned>(out_width))
        return res_BADSCALEPARM;
    const float hscale = scales ? scales[0] : 0.0f, vscale = scales ? scales[1] : 0.0f;
    const bool centre = (options & opts_CENTER) != 0;
    // The one offset in scales[2] serves both axes, but an axis takes it only when its own scale
    // is given and centring is off.
    const float hoff = scales && !centre && hscale != 0.0f ? scales[2] : 0.0f;
    const float voff = scales && !centre && vscale != 0.0f ? scales[2] : 0.0f;
    // The negated comparison also refuses a NaN voff. The range of hoff is left to the horizontal
    // builder.
    if (std::isnan(hscale) || std::isnan(vscale) || std::isnan(hoff) || !(std::fabs(voff) <= kMaxVOffset))
        return res_BADSCALEPARM;
    scaler_dimensions vdims{};
    int rc = analyzeVScale(vdims, in_height, out_height, vscale, voff, options);
    if (rc != res_OK) return rc;
    // More than one input row per output row would be a reduction, which is refused.
    if (vdims.scale_frac > (uint64_t{1} << 32)) return res_BADSCALEPARM;

    // Memory: the descriptor, then the ring of rows.
    const bool cubic = (options & opts_CUBIC) != 0;
    // The next multiple of 128 strictly above widmax: 130 gives 256, and 128 also gives 256, so a
    // row always has spare bytes behind it.
    const size_t rowwid = static_cast<size_t>(widmax + 128) / kAlign * kAlign;
    // Parameter blocks take 5 bytes per output byte for cubic rows and 2 for the others; the
    // remaining two rows or one hold the header and the steps.
    const size_t hdesc_mem = std::max<size_t>(1024, (cubic ? 7 : 3) * rowwid);
    const size_t buffers = cubic ? 6 : 4;
    const size_t needed = hdesc_mem + buffers * rowwid;
    uint8_t* mem = nullptr;
    std::unique_ptr<void, FreeDeleter> owned;
    if (workbuf != nullptr) {
        const size_t m = reinterpret_cast<uintptr_t>(workbuf) % kAlign;
        const size_t skip = m == 0 ? 0 : kAlign - m;
        // The caller's buffer is used only if everything fits after the skip to a boundary (an
        // address 32 past one skips 96). Otherwise memory is allocated instead of failing.
        if (needed + skip <= workbuf_len) mem = static_cast<uint8_t*>(workbuf) + skip;
    }
    if (mem == nullptr) {
        // The size is a multiple of the alignment, as std::aligned_alloc expects, because both
        // parts are multiples of 128. The owner frees it on every return path.
        owned.reset(std::aligned_alloc(kAlign, needed));
        if (!owned) return res_BADMEMBUF;
        mem = static_cast<uint8_t*>(owned.get());
    }

    rc = buildHScaler(in_width, out_width, hscale, hoff, mem, static_cast<unsigned>(hdesc_mem), options);
    if (rc != res_OK) return rc;
    const auto& desc = *reinterpret_cast<const HScalerDesc*>(mem);
    if (desc.length == 0 || desc.length > hdesc_mem) return res_INTERNAL_ERR;
    // Stays 128-byte aligned because hdesc_mem is a multiple of 128.
    uint8_t* ring = mem + hdesc_mem;
    const auto ring_len = static_cast<unsigned>(buffers * rowwid);
    return cubic ? do_hvzoom_cubic(desc, vdims, options, in_img, in_pitch, out_img, out_pitch, ring, ring_len)
                 : do_hvzoom_bilinear(desc, vdims, options, in_img, in_pitch, out_img, out_pitch, ring, ring_len);
}
