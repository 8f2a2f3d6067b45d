// The descriptor builder of the horizontal zoom.
#include "hscaler_build.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ypx_scaler {

namespace {

// One pixel in the 32.32 fixed point that positions and ratios use here. A second scale with 22
// fractional bits serves the steps between lanes.
constexpr int64_t kOne = int64_t{1} << 32;
constexpr int kVec = 128;

// The no-store form of a main action (the first output vector stores
// nothing).
int16_t nostore(int16_t main) {
    // action_ZOOM_expdel1 has no such form and needs none, since the window choice never picks it
    // for the first output vector.
    switch (main) {
        case action_ZOOM_expxdel1: return action_ZOOM_nostore_expxdel1;
        case action_ZOOM_expxdel2: return action_ZOOM_nostore_expxdel2;
        case action_ZOOM_expxdel3: return action_ZOOM_nostore_expxdel3;
        default: return main;
    }
}

// Walks the output vectors in order, tracking the input position of lane 0 (curr) and the newest
// loaded input vector (v1pos), and writes one parameter block and at least one step for each. The
// length stays 0 from the layout until the end, so a build that fails in between leaves a
// descriptor marked as unbuilt; earlier refusals leave mem untouched.
int build_zoom_scaler(hscaler_dimensions& dims, void* mem, unsigned len_bytes, int options) {
    if (len_bytes < 384 || reinterpret_cast<uintptr_t>(mem) % 8 != 0) return res_BADMEMBUF;
    const int64_t sf = static_cast<int64_t>(dims.scale_frac);
    const int64_t sf22 = (sf + 512) >> 10;
    // Ratios below 1/64 are refused, which also keeps the divisions by sf22 below away from zero.
    if (sf22 < (int64_t{1} << 16)) return res_BADSCALEPARM;
    const int xi = (options & opts_XINTERLEAVE2) ? 1 : 0;
    if (xi) options &= ~opts_CUBIC;
    const bool cubic = (options & opts_CUBIC) != 0;
    // Lane 0's position, rounded to 1/64 by the later truncation, with the
    // error of the 22-bit lane step centred over the 128 lanes.
    int64_t curr = static_cast<int64_t>(static_cast<uint64_t>(dims.leftphase_frac + (int64_t{1} << 25)) << xi) +
                   64 * (sf - 1024 * sf22);
    // One unsigned comparison tests both bounds, -12 and 12: a position below -12 wraps to a huge
    // value.
    if (static_cast<uint64_t>(curr + 12 * kOne) > static_cast<uint64_t>(24 * kOne)) return res_BADSCALEPARM;
    // Bytes from a lane's first tap to its last, inclusive. An interleaved lane reads bytes 0 and
    // 2, hence 3; reach is the same span as a distance.
    const int kernel_wid = cubic ? 4 : xi ? 3 : 2;
    const int reach = cubic ? 3 : xi ? 2 : 1;
    const int step_s = xi ? 2 : 1;
    const int inwid = dims.inwid, outwid = dims.outwid;
    const int nvec = (outwid + kVec - 1) / kVec;

    // Loop planning: a body of outrep output vectors consuming inrep input
    // vectors, between the first vector clear of the input start and the
    // last whose windows end before the last full input vector does.
    int loop_count = 0, vstart = 0;
    const int outrep = dims.outrep, inrep = dims.inrep;
    if (!(options & (opts_NOLOOP | opts_COMPLIANT)) && dims.gcd != 0 && 2 * outrep + 2 <= nvec) {
        // One output vector advances the input by 128 * sf, about sf22 << 17, so shifting by 17
        // and dividing by sf22 turns a distance into a count of output vectors.
        vstart = curr >= 0 ? 1 : static_cast<int>(((-curr) >> 17) / sf22) + 2;
        const int64_t numer = (static_cast<int64_t>(inwid / kVec) * kVec - 4) * kOne - curr;
        const int vend = numer < 0 ? 0 : static_cast<int>(std::min<int64_t>(nvec, (numer >> 17) / sf22));
        if (vstart + 2 * outrep <= vend) loop_count = (vend - vstart) / outrep;
    }
    const bool looped = loop_count > 0;
    if (((curr + sf * (outwid - 1)) >> 32) < 1) return res_BADSCALEPARM;

    // Layout: header, max_count steps, then the parameter blocks from the
    // next 128-byte boundary.
    const int max_count = looped ? nvec + 4 - (loop_count - 1) * outrep : nvec + 3;
    auto* desc = static_cast<HScalerDesc*>(mem);
    const uintptr_t base_addr = reinterpret_cast<uintptr_t>(mem);
    // Rounded down because the blocks are whole aligned vectors; the block check further on also
    // keeps the last vector before this end free.
    const uintptr_t mem_end = (base_addr + len_bytes) & ~uintptr_t{kVec - 1};
    const uintptr_t steps_end = reinterpret_cast<uintptr_t>(&desc->actions[0]) + sizeof(ActionDesc) * max_count;
    if (steps_end + 256 > mem_end) return res_BADMEMBUF;
    const uintptr_t parms0 = (steps_end + kVec - 1) & ~uintptr_t{kVec - 1};
    desc->length = 0;
    desc->dims = dims;
    desc->options = static_cast<uint32_t>(options);
    desc->vparm_offset = static_cast<uint32_t>(parms0 - base_addr);
    const int block_vecs = cubic ? 5 : 2;
    const size_t block_bytes = static_cast<size_t>(block_vecs) * kVec;

    // Must follow the loop planning and the range check, which work on the unshifted position.
    if (cubic) curr -= kOne;  // positions of the first tap from here on
    int n_steps = 0;
    uintptr_t block = parms0;
    // Nothing is loaded yet: the newest vector counts as input bytes -128..-1, which the row
    // program fills with padding before its first step.
    int64_t v1pos = -kVec;
    int k = 0;
    int64_t loop_start = 0, loop_v1pos = 0;
    int loop_step = 0;
    uintptr_t loop_block = 0;
    const bool extend = (options & opts_EXTEND) != 0;
    // Chooses the load for the vector at v1pos, so v1pos must already stand on the vector to be
    // loaded. A vector wholly past the input becomes padding, and one that straddles the end a
    // partial load.
    auto pre_action = [&]() -> int16_t {
        if (v1pos >= inwid) return extend ? action_PRE_shift_0_rep : action_PRE_shift_0;
        if (v1pos + kVec > inwid) return extend ? action_PRE_shift_partial_rep : action_PRE_shift_partial;
        return action_PRE_shift;
    };
    for (;;) {
        if (n_steps >= max_count) return res_INTERNAL_ERR;
        const bool first = k == 0;
        // Rounding in sf makes the body drift from a whole number of input vectors. Its last
        // output vector is moved so that the next position is exactly loop_start + 128 * inrep,
        // because every pass reuses the same blocks. A move above 1024 / 2^32 pixel is an error.
        if (looped && k == vstart + outrep - 1) {
            const int64_t want = loop_start + kVec * inrep * kOne - kVec * sf;
            if (std::abs(curr - want) > 1024) return res_LOOP_ERR;
            curr = want;
        }
        // Index of the last lane's first tap. At ratio 1/2 from position 0 it is 63 (63.5 cut
        // down), so a bilinear row needs byte 64 and vector 0 is loaded.
        const int64_t last = (((curr >> 10) + (127 - xi) * sf22) >> 22) | xi;
        const int64_t need = last + reach;
        const bool shift = need >= v1pos + kVec;
        if (shift) v1pos += kVec;
        // The two newest vectors must hold the furthest tap. A first vector starting at 8 with
        // ratio 1 needs byte 136, so vector 0 gets a load step of its own and vector 1 comes with
        // the zoom step. Later vectors advance by at most 128 bytes and may not need this.
        while (need - (v1pos - kVec) > 255) {
            if (!first) return res_INTERNAL_ERR;
            if (n_steps >= max_count) return res_INTERNAL_ERR;
            ActionDesc& extra = desc->actions[n_steps++];
            extra.action = pre_action();
            extra.action2 = action_NOP;
            extra.ipos = static_cast<int8_t>(v1pos / kVec);
            extra.opos = 0;
            v1pos += kVec;
        }
        const int64_t v0pos = v1pos - kVec;
        // Each zoom step stores the vector computed before it, so the last one is still pending
        // when the output is covered and needs a closing step. It is partial when outwid is not a
        // multiple of 128.
        if (!first && kVec * (k - 1) + kVec >= outwid) {
            ActionDesc& fin = desc->actions[n_steps++];
            fin.action = kVec * (k - 1) + kVec == outwid ? action_FINAL_store_full : action_FINAL_store_partial;
            fin.action2 = -1;
            fin.opos = static_cast<int8_t>(k - 1);
            break;
        }

        // Window choice.
        const int64_t f = ((curr >> 32) & ~int64_t{xi}) - v0pos;
        const int64_t l = last - v0pos;
        int16_t main, load_variant = -1;
        int64_t wbase, e = 0;
        bool has_off = true;
        if (!first && f >= kVec) {
            main = action_ZOOM_expdel1;
            load_variant = action_ZOOM_sh_expdel1;
            wbase = v1pos;
            has_off = false;
        } else if (l >= 256 - kernel_wid) {
            main = action_ZOOM_expxdel3;
            e = l - 127 > xi ? l - 127 : step_s;
            wbase = v0pos + e;
            e = kVec - e;  // extr_off
        } else if (f >= 0) {
            main = action_ZOOM_expxdel1;
            load_variant = action_ZOOM_sh_expxdel1;
            e = std::max<int64_t>(l - 127, 0);
            wbase = v0pos + e;
        } else {
            main = action_ZOOM_expxdel2;
            e = std::max<int64_t>(l - 63, 0);
            wbase = v0pos - 64 + e;
        }
        if (has_off && e + kernel_wid > kVec) return res_INTERNAL_ERR;

        // The parameter block of this output vector.
        if (block + block_bytes > mem_end - kVec) return res_BADMEMBUF;
        auto* pb = reinterpret_cast<uint8_t*>(block);
        // Lane 0 relative to the window with 22 fractional bits, halved for interleaved rows so
        // that the lanes below count in pairs.
        const int64_t samp0 = ((curr >> 10) - wbase * (int64_t{1} << 22)) >> xi;
        for (int n = 0; n < kVec >> xi; ++n) {
            // Keeps 6 fractional bits: the low six are the phase, the rest the index. At ratio 1/2
            // with the window at -64, lane 127 gives 8160, which is index 127 and phase 32.
            const int64_t pos16 = (samp0 + n * sf22) >> 16;
            const int64_t whole = pos16 >> 6;
            const uint8_t phase = static_cast<uint8_t>(pos16 & 63);
            // Both bytes of a pair share one phase and keep their order, so the channels never
            // mix.
            for (int b = 0; b <= xi; ++b) {
                const int lane = (n << xi) + b;
                pb[lane] = static_cast<uint8_t>(std::clamp<int64_t>((whole << xi) + b, 0, 255));
                if (cubic) {
                    for (int j = 0; j < 4; ++j)
                        pb[kVec * (1 + j) + lane] = static_cast<uint8_t>(CubicScaleCoeffs[phase][j]);
                } else {
                    pb[kVec + lane] = phase;
                }
            }
        }
        block += block_bytes;

        // The step.
        ActionDesc& st = desc->actions[n_steps++];
        st.ipos = static_cast<int8_t>((shift ? v1pos : v1pos + kVec) / kVec);
        st.opos = static_cast<int8_t>(first ? 0 : k - 1);
        if (has_off) st.extr_off = static_cast<uint16_t>(e);
        if (first) main = nostore(main);
        if (!shift) {
            st.action = main;
            st.action2 = -1;
        } else {
            const int16_t pre = pre_action();
            // The combined codes load a full vector and also store, so padded or partial loads and
            // the first output vector need two separate actions.
            if (pre == action_PRE_shift && !first && load_variant >= 0) {
                st.action = load_variant;
                st.action2 = -1;
            } else {
                st.action = pre;
                st.action2 = main;
            }
        }
        ++k;
        // Advances by the full-precision ratio, so the rounding of sf22 does not build up from one
        // vector to the next.
        curr += kVec * sf;
        if (looped && k == vstart) {
            loop_start = curr;
            // The step before the body, not its first: the row program moves on by one after
            // jumping back.
            loop_step = n_steps - 1;
            loop_block = block;
            loop_v1pos = v1pos;
        }
        if (looped && k == vstart + outrep) {
            // A pass must consume exactly inrep input vectors, or the second pass would read its
            // windows from the wrong place.
            if (curr - loop_start != kVec * inrep * kOne || v1pos - loop_v1pos != kVec * inrep) return res_LOOP_ERR;
            if (n_steps >= max_count) return res_INTERNAL_ERR;
            ActionDesc& lp = desc->actions[n_steps];
            lp.action = action_LOOP;
            lp.action2 = -1;
            lp.extr_off = static_cast<uint16_t>(n_steps - loop_step);
            lp.parms[0] = static_cast<int32_t>((block - loop_block) / kVec);
            ++n_steps;
            // Accounts for the passes that are run but not laid out, so that the steps after the
            // loop continue from the true position.
            v1pos += static_cast<int64_t>(loop_count - 1) * kVec * inrep;
            k += (loop_count - 1) * outrep;
            curr += static_cast<int64_t>(loop_count - 1) * kVec * inrep * kOne;
        }
    }
    // Set only now that every block is written, and cleared again if the binding refuses a code.
    desc->length = static_cast<uint32_t>(block - base_addr);
    desc->n_actions = n_steps;
    desc->loop_count = static_cast<uint16_t>(loop_count);
    desc->edge_pad = (options & opts_PAD_80) ? 0x80 : 0;
    desc->preshrink_log2 = 0;
    desc->inwid = static_cast<uint32_t>(inwid);
    desc->mem_outwid = static_cast<uint32_t>(nvec * kVec);
    desc->imode = xi ? imode_BILIN_X2 : cubic ? imode_CUBIC : imode_BILIN;
    const int bound = installFunctionPointersforZoom(desc);
    if (bound != 0) desc->length = 0;
    return bound;
}

// A copy with a whole-pixel shift, built as a zoom of ratio 1. Interleaved
// rows stay pairs only where edge pairs must be repeated; the start is then
// counted in pairs (the builder doubles it), else in bytes.
inline int build_unity_scaler(const hscaler_dimensions& dims, const unity_gain_parms& u, void* mem,
                              unsigned len_bytes, int options) {
    const bool pairs = (options & opts_XINTERLEAVE2) && (options & opts_EXTEND) &&
                       (u.left_crop < 0 || u.right_crop < 0);
    // Cubic taps are dropped: at ratio 1 from a whole pixel every phase is 0, and the bilinear sum
    // (64 * x + 32) >> 6 gives x back.
    int opts = options & ~opts_CUBIC;
    if (!pairs) opts &= ~opts_XINTERLEAVE2;
    const int start = pairs ? u.left_crop / 2 : u.left_crop;
    hscaler_dimensions unity{};
    unity.inwid = dims.inwid;
    unity.outwid = dims.outwid;
    unity.scale = 1.0f;
    unity.leftphase = static_cast<float>(start);
    unity.scale_frac = static_cast<uint64_t>(kOne);
    unity.leftphase_frac = static_cast<int64_t>(start) * kOne;
    // One input vector per output vector, so a long copy can loop over a body of a single vector.
    unity.gcd = unity.inrep = unity.outrep = 1;
    return build_zoom_scaler(unity, mem, len_bytes, opts);
}

}  // namespace

int buildHScaler(int inwid, int outwid, float scale, float leftphase, void* mem, unsigned len_bytes,
                 int options) {
    hscaler_dimensions dims{};
    const int rc = analyzeHScale(dims, inwid, outwid, scale, leftphase, options);
    if (rc < 0) return rc;
    unity_gain_parms u{};
    // Tested before the ratio check, so a unity copy takes its own path; any other ratio above one
    // input pixel per output pixel is refused.
    if (checkIfUnity(dims, &u, options)) return build_unity_scaler(dims, u, mem, len_bytes, options);
    if (dims.scale_frac > static_cast<uint64_t>(kOne)) return res_BADSCALEPARM;
    return build_zoom_scaler(dims, mem, len_bytes, options);
}

}  // namespace ypx_scaler
