// The reference scaler: zoom, pre-shrink, horizontal and vertical shrink
// passes in plain scalar code, and the entry that routes between them.
#include "ypx_scaler_reference.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

using namespace ypx_scaler;

// Scales a plane with plain loops, one axis at a time. The entry point analyses both axes, then
// either copies the plane or chains the passes through temporary planes, shrinking vertically
// before the horizontal pass and enlarging vertically after it. A strong horizontal shrink first
// runs a power-of-two reduction, whose output replaces the source for what follows. The zoom
// evaluates its taps per sample; the horizontal shrink prepares one operation per column and
// reuses it on each row; the vertical shrink streams input rows into two accumulators. Bottom-up
// output is obtained with a negative pitch on the final pass alone.
constexpr int64_t kOne = int64_t{1} << 32;

inline uint8_t pad_of(unsigned options) { return (options & opts_PAD_80) ? 0x80 : 0; }

// The pitches are signed because a flipped output is walked upwards from its last row.
inline void copy_frame(int wid, int ht, const uint8_t* in_img, ptrdiff_t in_pitch, uint8_t* out_img,
                       ptrdiff_t out_pitch) {
    for (int r = 0; r < ht; ++r) std::memcpy(out_img + r * out_pitch, in_img + r * in_pitch, static_cast<size_t>(wid));
}

// One halving stage of the pre-shrink, with (RND 1) or without the
// rounding term; returns the new width.
template <int RND>
int shrink_by_pair_sums(const uint8_t* srcp, int srcwid, uint8_t* dstp, bool extend, uint8_t padval) {
    for (int i = 0; i < srcwid / 2; ++i) dstp[i] = static_cast<uint8_t>((srcp[2 * i] + srcp[2 * i + 1] + RND) >> 1);
    if (srcwid & 1) {
        const int last = srcp[srcwid - 1];
        // An unpaired last sample is averaged with its missing neighbour: itself under extension,
        // which leaves it unchanged, or the pad value.
        dstp[srcwid / 2] = static_cast<uint8_t>(extend ? last : (padval + last + RND) >> 1);
    }
    return (srcwid + 1) / 2;
}

// A plane of width x rows bytes (pitch = width), or null.
std::unique_ptr<uint8_t[]> temp_plane(int width, int rows) {
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(rows);
    // A failed allocation gives null instead of an exception, so the caller can return an error
    // code. An empty plane still gets one byte.
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[n == 0 ? 1 : n]);
}

}  // namespace

template <bool USE_PITCHES>
void zoom_reference_template(const scaler_dimensions& dims, unsigned opts, const uint8_t* inbuf, ptrdiff_t in_pitch,
                             uint8_t* outbuf, ptrdiff_t out_pitch, int64_t nudge) {
    // Without pitches both strides are fixed at 1, whatever the caller passed.
    const ptrdiff_t is = USE_PITCHES ? in_pitch : 1, os = USE_PITCHES ? out_pitch : 1;
    const bool extend = (opts & opts_EXTEND) != 0, cubic = (opts & opts_CUBIC) != 0;
    const int pad = pad_of(opts);
    const int64_t n = dims.inwid;
    // Reads outside the input are resolved here, so the filter loop can ask for neighbours at any
    // index.
    auto x = [&](int64_t i) -> int {
        if (i < 0) return extend ? inbuf[0] : pad;
        if (i >= n) return extend ? inbuf[(n - 1) * is] : pad;
        return inbuf[i * is];
    };
    const int64_t sf = static_cast<int64_t>(dims.scale_frac);
    for (int64_t j = 0; j < dims.outwid; ++j) {
        // 2^25 is half of a 1/64 phase step, so cutting the fraction to 6 bits below picks the
        // nearest phase.
        int64_t p = dims.leftphase_frac + (int64_t{1} << 25) + nudge + j * sf;
        // The first cubic tap belongs to the pixel before the position, so i must start one lower;
        // the fraction and the phase are unchanged.
        if (cubic) p -= kOne;
        const int64_t i = p >> 32;
        const int phase = static_cast<int>(static_cast<uint32_t>(p) >> 26);
        int v;
        if (cubic) {
            const int8_t* c = CubicScaleCoeffs[phase];
            const int s = c[0] * x(i) + c[1] * x(i + 1) + c[2] * x(i + 2) + c[3] * x(i + 3);
            // The stored taps are negated and sum to -128, hence -s. The clamp is needed because
            // cubic weights of both signs can overshoot the 8-bit range.
            v = std::clamp((-s + 64) >> 7, 0, 255);
        } else {
            // Going from 4 to 8 samples centred, output 0 is at -0.25: i is -1 and the phase 48,
            // so a first pixel of 100 with a pad of 0 gives (48 x 100 + 32) >> 6 = 75.
            v = ((64 - phase) * x(i) + phase * x(i + 1) + 32) >> 6;
        }
        outbuf[j * os] = static_cast<uint8_t>(v);
    }
}

template void zoom_reference_template<true>(const scaler_dimensions&, unsigned, const uint8_t*, ptrdiff_t, uint8_t*,
                                            ptrdiff_t, int64_t);
template void zoom_reference_template<false>(const scaler_dimensions&, unsigned, const uint8_t*, ptrdiff_t, uint8_t*,
                                             ptrdiff_t, int64_t);

namespace ypx_scaler {

namespace {

// One row of the horizontal zoom; interleaved rows run the strided form
// per channel over pairs.
void zoom_row(const scaler_dimensions& dims, unsigned options, const uint8_t* in, uint8_t* out, int64_t nudge,
              bool keep_cubic) {
    if (!(options & opts_XINTERLEAVE2)) {
        zoom_reference_template<false>(dims, options, in, 1, out, 1, nudge);
        return;
    }
    scaler_dimensions pairs = dims;
    // Start and step are already in pairs for interleaved rows, so halving the two widths is
    // enough to scale one channel.
    pairs.inwid /= 2;
    pairs.outwid /= 2;
    unsigned opts = options & ~unsigned{opts_XINTERLEAVE2};
    // Unless the caller keeps it, the cubic option is dropped and interleaved rows are scaled
    // bilinearly.
    if (!keep_cubic) opts &= ~unsigned{opts_CUBIC};
    for (int ch = 0; ch < 2; ++ch) zoom_reference_template<true>(pairs, opts, in + ch, 2, out + ch, 2, nudge);
}

}  // namespace

void horizontalZoomReference_frame(const scaler_dimensions& dims, unsigned options, int rows, const uint8_t* in,
                                   unsigned in_pitch, uint8_t* out, int out_pitch) {
    for (int r = 0; r < rows; ++r)
        zoom_row(dims, options, in + static_cast<ptrdiff_t>(r) * in_pitch, out + static_cast<ptrdiff_t>(r) * out_pitch,
                 0, false);
}

// Unlike the frame form, this keeps cubic for interleaved rows and moves the sampling position by
// nudge, in units of 2^-32 pixel.
void horizontalZoomReference_1row(const hscaler_dimensions& dims, unsigned options, const uint8_t* in, uint8_t* out,
                                  int nudge) {
    zoom_row(dims, options, in, out, nudge, true);
}

void verticalZoomReference_frame(const scaler_dimensions& dims, unsigned options, int width, const uint8_t* in,
                                 unsigned in_pitch, uint8_t* out, int out_pitch) {
    // Vertically, each byte column stands alone, so pairs need no special handling.
    const unsigned opts = options & ~unsigned{opts_XINTERLEAVE2};
    for (int c = 0; c < width; ++c) zoom_reference_template<true>(dims, opts, in + c, in_pitch, out + c, out_pitch, 0);
    // In this mode a row at -2 would still touch input row 0 with its last tap, and a row at inwid
    // the last input row with its first. Both are overwritten with 128. Rows further out see only
    // padding and come out as 128 already.
    if (!((options & opts_PAD_80) && (options & opts_CUBIC) && !(options & opts_EXTEND))) return;
    // The rows of 128 that the vector road's vertical pass gives just
    // outside the input.
    const int64_t sf = static_cast<int64_t>(dims.scale_frac);
    auto row_of = [&](int64_t j) { return (dims.leftphase_frac + (int64_t{1} << 25) + j * sf) >> 32; };
    auto fill = [&](int64_t j) { std::memset(out + j * out_pitch, 128, static_cast<size_t>(width)); };
    // Positions grow with j, so the scan can stop at the first row past -2; the loop below does
    // the same upwards from the bottom.
    for (int64_t j = 0; j < dims.outwid && row_of(j) <= -2; ++j)
        if (row_of(j) == -2) fill(j);
    if (row_of(dims.outwid - 1) >= dims.inwid)
        for (int64_t j = dims.outwid - 1; j >= 0 && row_of(j) >= dims.inwid; --j)
            if (row_of(j) == dims.inwid) fill(j);
}

void horizontalShrink_power2_Reference_frame(unsigned options, int log2, int inwid, int rows, const uint8_t* in,
                                             unsigned in_pitch, int outwid, uint8_t* out, int out_pitch) {
    // The output needs room for the width divided by 2^log2 and rounded up. Unusable arguments
    // return with nothing written.
    if (rows < 1 || log2 < 1 || log2 > 3 || inwid < 2 || outwid < 2 || outwid <= ((inwid - 1) >> log2)) return;
    const bool extend = (options & opts_EXTEND) != 0;
    const uint8_t pad = pad_of(options);
    // Two buffers, because with three stages the second one reads a while it writes b.
    std::vector<uint8_t> a(static_cast<size_t>(inwid)), b(static_cast<size_t>(inwid));
    for (int r = 0; r < rows; ++r) {
        const uint8_t* s = in + static_cast<ptrdiff_t>(r) * in_pitch;
        int w = inwid;
        if (log2 == 3) {
            // Here halves round up, while the next stage rounds them down, so the two biases do
            // not add up.
            w = shrink_by_pair_sums<1>(s, w, a.data(), extend, pad);
            s = a.data();
        }
        if (log2 >= 2) {
            w = shrink_by_pair_sums<0>(s, w, b.data(), extend, pad);
            s = b.data();
        }
        // The final [1 2 1] stage.
        uint8_t* o = out + static_cast<ptrdiff_t>(r) * out_pitch;
        // The left neighbour of sample 0. With extension and a row starting 10, 20 the first
        // output is (10 + 20 + 20 + 2) >> 2 = 13.
        const int before = extend ? s[0] : pad;
        for (int i = 0; i < w / 2; ++i)
            o[i] = static_cast<uint8_t>(((i == 0 ? before : s[2 * i - 1]) + 2 * s[2 * i] + s[2 * i + 1] + 2) >> 2);
        // With an odd width the last output is centred on the last sample, so its right neighbour
        // comes from the edge rule. A single sample takes its left neighbour from there as well.
        if (w & 1) {
            const int l = w >= 2 ? s[w - 2] : before;
            const int e = extend ? s[w - 1] : pad;
            o[w / 2] = static_cast<uint8_t>((l + 2 * s[w - 1] + e + 2) >> 2);
        }
    }
}

namespace {

// One output column: nco taps applied from input sample (or pair) xbase on, added to acc0, which
// carries the rounding term and any share of the padding.
struct h_shrink_col_op {
    int32_t xbase;
    uint16_t acc0;
    uint8_t nco;
    uint8_t coeffs[5];
};

}  // namespace

void horizontalShrinkReference_frame(const scaler_dimensions& dims, unsigned options, int rows, const uint8_t* in,
                                     unsigned in_pitch, uint8_t* out, int out_pitch) {
    hshrink_coeffs co{};
    // A ratio outside the filter's range leaves the output untouched.
    if (setupHShrink(co, dims.scale_frac) != res_OK) return;
    const bool xi = (options & opts_XINTERLEAVE2) != 0;
    const bool extend = (options & opts_EXTEND) != 0, pad80 = (options & opts_PAD_80) != 0;
    const int ncols = xi ? dims.outwid / 2 : dims.outwid, incols = xi ? dims.inwid / 2 : dims.inwid;
    // Five-tap filters have 32 phases and the others 64, so the phase is the top 5 or 6 bits of
    // the fraction.
    const int P = co.k == 5 ? 32 : 64, shift = co.k == 5 ? 27 : 26;
    std::vector<h_shrink_col_op> ops(static_cast<size_t>(ncols));
    const int64_t sf = static_cast<int64_t>(dims.scale_frac);
    for (int j = 0; j < ncols; ++j) {
        const int64_t X = dims.leftphase_frac - co.pbias + j * sf;
        h_shrink_col_op& op = ops[static_cast<size_t>(j)];
        op.xbase = static_cast<int32_t>(X >> 32);
        const int phase = static_cast<int>(static_cast<uint32_t>(X) >> shift);
        op.nco = static_cast<uint8_t>(co.k);
        for (int t = 0; t < 5; ++t) op.coeffs[t] = t < co.k ? co.coefftab[phase + P * t] : 0;
        // Half of 128, the rounding term for the final shift by 7.
        op.acc0 = 64;
    }
    // Taps outside the row: folded into the edge sample, the pad or dropped.
    auto all_outside = [&](h_shrink_col_op& op) {
        if (extend) {
            op.nco = 1;
            op.coeffs[0] = 128;
        } else {
            op.nco = 0;
            // 128 x 128 + 64, which the final shift turns into 0x80; without this the column ends
            // as 64 >> 7 = 0.
            if (pad80) op.acc0 = 16448;
        }
    };
    // xbase grows with j, so the columns that start left of the row are the first ones and the
    // loop ends at the first that does not.
    for (int j = 0; j < ncols && ops[static_cast<size_t>(j)].xbase < 0; ++j) {
        h_shrink_col_op& op = ops[static_cast<size_t>(j)];
        const int m = -op.xbase;
        if (op.nco > m) {
            int s = 0;
            // The weight of the m taps that fall before the row. Taps 32, 64, 32, 0, 0 at xbase =
            // -1 become 64, 32, 0, 0 with s = 32: extension makes the first tap 96, a pad of 0x80
            // raises acc0 to 64 + 4096.
            for (int t = 0; t < m; ++t) s += op.coeffs[t];
            for (int t = 0; t + m < op.nco; ++t) op.coeffs[t] = op.coeffs[t + m];
            op.nco = static_cast<uint8_t>(op.nco - m);
            if (extend)
                op.coeffs[0] = static_cast<uint8_t>(op.coeffs[0] + s);
            else if (pad80)
                op.acc0 = static_cast<uint16_t>(op.acc0 + 128 * s);
        } else {
            all_outside(op);
        }
        op.xbase = 0;
    }
    // Runs after the left side has been trimmed, so a column overhanging both edges of a narrow
    // row keeps what the first loop folded and adds to it.
    for (int j = ncols - 1; j >= 0 && ops[static_cast<size_t>(j)].xbase + ops[static_cast<size_t>(j)].nco > incols; --j) {
        h_shrink_col_op& op = ops[static_cast<size_t>(j)];
        if (op.xbase < incols) {
            const int m = incols - op.xbase;
            int s = 0;
            for (int t = m; t < op.nco; ++t) s += op.coeffs[t];
            op.nco = static_cast<uint8_t>(m);
            if (extend)
                op.coeffs[m - 1] = static_cast<uint8_t>(op.coeffs[m - 1] + s);
            else if (pad80)
                op.acc0 = static_cast<uint16_t>(op.acc0 + 128 * s);
        } else {
            // Points the single remaining tap at the last sample in the extended case.
            op.xbase = incols - 1;
            all_outside(op);
        }
    }
    for (int r = 0; r < rows; ++r) {
        const uint8_t* s = in + static_cast<ptrdiff_t>(r) * in_pitch;
        uint8_t* o = out + static_cast<ptrdiff_t>(r) * out_pitch;
        for (int j = 0; j < ncols; ++j) {
            const h_shrink_col_op& op = ops[static_cast<size_t>(j)];
            for (int ch = 0; ch <= (xi ? 1 : 0); ++ch) {
                unsigned acc = op.acc0;
                for (int t = 0; t < op.nco; ++t) acc += op.coeffs[t] * s[xi ? 2 * (op.xbase + t) + ch : op.xbase + t];
                // Weights totalling 128 keep the sum at or below 128 x 255 + 64 = 32704, within 16
                // bits.
                o[xi ? 2 * j + ch : j] = static_cast<uint8_t>((acc & 0xFFFF) >> 7);
            }
        }
    }
}

void verticalShrinkReference_frame(const scaler_dimensions& dims, unsigned options, int width, const uint8_t* in,
                                   unsigned in_pitch, uint8_t* out, int out_pitch) {
    const int in_h = dims.inwid, out_h = dims.outwid;
    if (width <= 0 || in_h < 2 || out_h < 2) return;
    vshrink_2phase_scaler_basevars st{};
    short table[128];
    // An axis that does not shrink is refused by init, and nothing is written.
    if (st.init(dims, static_cast<int>(options), table) != res_OK) return;
    const size_t w = static_cast<size_t>(width);
    std::vector<uint8_t> pad_row(w, pad_of(options));
    const bool extend = (options & opts_EXTEND) != 0;
    const uint8_t* top = extend ? in : pad_row.data();
    const uint8_t* bottom = extend ? in + static_cast<ptrdiff_t>(in_h - 1) * in_pitch : pad_row.data();
    auto out_row = [&](int j) { return out + static_cast<ptrdiff_t>(j) * out_pitch; };
    int written = 0;  // output rows written so far, from the top
    // When the input starts below output row 0, the output rows before it are plain copies of the
    // edge or pad row.
    for (; written < std::min(out_h, st.m_outrow_count); ++written) std::memcpy(out_row(written), top, w);

    std::vector<uint16_t> acc_a(w, 0), acc_b(w, 0);
    uint16_t* A = acc_a.data();
    uint16_t* B = acc_b.data();
    auto add_row = [&](uint16_t* acc, int weight, const uint8_t* row) {
        for (size_t c = 0; c < w; ++c) acc[c] = static_cast<uint16_t>(acc[c] + weight * row[c]);
    };
    const bool below = st.m_outrow_count >= 0;
    // Accounts at once for the rows above the input by giving top the cumulative weight they would
    // have gathered. A collects the current output row and B the next; while the current row is
    // -1, which is not output, A already collects row 0.
    add_row(A, below ? st.m_acc0_wt : st.m_acc1_wt, top);
    add_row(B, below ? st.m_acc1_wt : 0, top);
    for (int i = st.m_inrow_count; st.m_outrow_count < st.m_outrow_limit; ++i) {
        // Past the last input row the edge or pad row is fed in until the remaining output rows
        // have their full weight.
        const uint8_t* row = i < in_h ? in + static_cast<ptrdiff_t>(i) * in_pitch : bottom;
        const int64_t p = st.m_phsacc, p1 = p + st.m_ratio;
        // The ratio is below 1, so an input row moves the position by less than one output row and
        // n is c or c + 1.
        const int n = static_cast<int>(p1 >> 32);
        const int ph = static_cast<int>(static_cast<uint32_t>(p) >> 26);
        const int lo = table[ph], hi = table[64 + ph];
        const int c = st.m_outrow_count;
        const bool crossing = c < n;
        int wa, wb;
        if (c >= 0) {
            // A row's weight is the growth of the cumulative weight since the row before, so the
            // rounding errors cancel. For 8 to 4 rows centred, output row 0 gets 17 from top, then
            // 48, 47 and 16, which add up to 128.
            wa = hi - st.m_acc0_wt;
            wb = lo - st.m_acc1_wt;
            // On a crossing the next output row becomes the current one, so its weight moves from
            // acc1 to acc0 and acc1 starts again from 0.
            st.m_acc0_wt = static_cast<int16_t>(crossing ? lo : hi);
            st.m_acc1_wt = static_cast<int16_t>(crossing ? 0 : lo);
        } else {
            wa = lo - st.m_acc1_wt;
            wb = 0;
            st.m_acc1_wt = static_cast<int16_t>(crossing ? 0 : lo);
            if (crossing) st.m_acc0_wt = static_cast<int16_t>(lo);
        }
        add_row(A, wa, row);
        add_row(B, wb, row);
        st.m_outrow_count = n;
        st.m_phsacc = p1;
        ++st.m_inrow_count;
        if (c >= 0 && crossing) {
            if (c < out_h) {
                uint8_t* o = out_row(c);
                for (size_t k = 0; k < w; ++k) o[k] = static_cast<uint8_t>(static_cast<uint16_t>(A[k] + 64) >> 7);
                written = std::max(written, c + 1);
            }
            // Cleared before the swap, because this buffer becomes B and starts collecting a new
            // output row.
            std::fill(A, A + w, 0);
            std::swap(A, B);
        }
    }
    // Output rows beyond the reach of the input repeat the bottom edge or pad row.
    for (; written < out_h; ++written) std::memcpy(out_row(written), bottom, w);
}

}  // namespace ypx_scaler

int ypxScalerDirect_reference(int in_width, int in_height, const uint8_t* in_img, unsigned in_pitch,
                              int out_width, int out_height, uint8_t* out_img, unsigned out_pitch,
                              const float* scales, int options, void* /*workbuf*/, unsigned /*workbuf_len*/) {
    using namespace ypx_scaler;
    if (std::max(in_width, out_width) <= 3) return res_BADSCALEPARM;
    // The signs are tested before the pitches, since a negative width cast to unsigned would turn
    // into a huge number.
    if (in_img == nullptr || out_img == nullptr || in_width < 0 || out_width < 0 ||
        in_pitch < static_cast<unsigned>(in_width) || out_pitch < static_cast<unsigned>(out_width))
        return res_BADSCALEPARM;
    const float none[3] = {0, 0, 0};
    const float* sc = scales ? scales : none;
    const bool centre = (options & opts_CENTER) != 0;
    hscaler_dimensions h{};
    scaler_dimensions v{};
    // The offset is handed over only with a given enlargement and no centring; an automatic ratio
    // centres by itself.
    int rc = analyzeHScale(h, in_width, out_width, sc[0], !centre && sc[0] != 0 ? sc[2] : 0.0f, options);
    if (rc != res_OK) return rc;
    rc = analyzeVScale(v, in_height, out_height, sc[1], !centre && sc[1] != 0 ? sc[2] : 0.0f, options);
    if (rc != res_OK) return rc;
    // Taken before the pre-shrink rewrites h.scale_frac; the reduced ratio still needs the shrink
    // pass.
    const bool h_shrink = h.scale_frac > static_cast<uint64_t>(kOne);
    const bool v_shrink = v.scale_frac > static_cast<uint64_t>(kOne);
    // The pre-shrink works on single samples, not pairs.
    if (h_shrink && (options & opts_XINTERLEAVE2) && (h.scale_frac >> 30) >= 11) return res_BADSCALEPARM;

    ptrdiff_t opitch = static_cast<ptrdiff_t>(out_pitch);
    uint8_t* out = out_img;
    if (options & opts_VFLIP) {
        // Starting at the last row with a negative pitch flips the output in whichever pass writes
        // it; temporary planes stay top down.
        out += static_cast<ptrdiff_t>(out_height - 1) * opitch;
        opitch = -opitch;
    }
    const int op = static_cast<int>(opitch);
    const unsigned opts = static_cast<unsigned>(options);
    const bool h_unity = checkIfUnity(h, nullptr, options);
    // The interleave bit is removed because rows are not paired vertically and the test would
    // halve the heights.
    const bool v_unity = checkIfUnity(v, nullptr, options & ~opts_XINTERLEAVE2);
    auto vertical = [&](const uint8_t* src, unsigned src_pitch, int width) {
        if (v_shrink)
            verticalShrinkReference_frame(v, opts, width, src, src_pitch, out, op);
        else
            verticalZoomReference_frame(v, opts, width, src, src_pitch, out, op);
    };

    if (h_unity) {
        if (v_unity)
            copy_frame(in_width, in_height, in_img, in_pitch, out, opitch);
        else
            vertical(in_img, in_pitch, in_width);
        return res_OK;
    }
    const uint8_t* src = in_img;
    unsigned src_pitch = in_pitch;
    int src_width = in_width;
    std::unique_ptr<uint8_t[]> pre, mid;
    if (h_shrink) {
        // Rewrites h for the reduced row, so the horizontal pass below must read the pre-shrunk
        // plane with the new width.
        const int n = prepareHPrescale(h, options);
        if (n > 0) {
            pre = temp_plane(h.inwid, in_height);
            if (!pre) return res_BADMEMBUF;
            horizontalShrink_power2_Reference_frame(opts, n, in_width, in_height, in_img, in_pitch, h.inwid, pre.get(),
                                                    h.inwid);
            src = pre.get();
            src_pitch = static_cast<unsigned>(h.inwid);
            src_width = h.inwid;
        }
    }
    auto horizontal = [&](const uint8_t* s, unsigned sp, int rows, uint8_t* d, int dp) {
        if (h_shrink)
            horizontalShrinkReference_frame(h, opts, rows, s, sp, d, dp);
        else
            horizontalZoomReference_frame(h, opts, rows, s, sp, d, dp);
    };
    if (v_unity) {
        horizontal(src, src_pitch, in_height, out, op);
    } else if (v_shrink) {
        // Shrinking passes first: the vertical shrink into a temporary.
        mid = temp_plane(src_width, out_height);
        // On a failed allocation the output plane has not been written to.
        if (!mid) return res_BADMEMBUF;
        verticalShrinkReference_frame(v, opts, src_width, src, src_pitch, mid.get(), src_width);
        horizontal(mid.get(), static_cast<unsigned>(src_width), out_height, out, op);
    } else {
        // Enlarging rows last means the horizontal pass handles in_height rows instead of the
        // larger out_height.
        mid = temp_plane(out_width, in_height);
        if (!mid) return res_BADMEMBUF;
        horizontal(src, src_pitch, in_height, mid.get(), out_width);
        verticalZoomReference_frame(v, opts, out_width, mid.get(), static_cast<unsigned>(out_width), out, op);
    }
    return res_OK;
}
