// The vertical passes of the zoom: a ring of horizontally enlarged rows,
// each input row enlarged once, every output row interpolated between the
// ring's rows.
#include <cstddef>
#include <cstdint>

#include "hscaler_build.h"
#include "ypx_scaler.h"
#include "ypx_vscaler_utils.h"

namespace ypx_scaler {

namespace {

constexpr int64_t kOne22 = int64_t{1} << 22;

/* What both passes share: the checks, the ring, the output rows. */
struct ZoomFrame {
    const HScalerDesc& d;
    int in_h, out_h, width, slots;
    const uint8_t* in;
    ptrdiff_t in_pitch;
    uint8_t* out;
    ptrdiff_t out_step;  // negative with opts_VFLIP
    uint8_t* ring;
    size_t slot_bytes;
    uint8_t* above;  // the row above the image (slot 0 until row slots - 1 lands there)
    uint8_t* below = nullptr;
    int next = 0;  // next input row to enlarge
    int64_t p0, sf22;  // position of output row 0 and the row step, 22 fractional bits
    uint8_t pad;

    // Output row j's input row (floor) and phase.
    void pos(int j, int& integer, int& phase) const {
        const int64_t p = p0 + j * sf22;
        integer = static_cast<int>(p >> 22);
        phase = static_cast<int>((p >> 16) & 63);
    }

    uint8_t* slot(int r) const { return ring + static_cast<size_t>((r + 1) % slots) * slot_bytes; }
    const uint8_t* row(int r) const { return r < 0 ? above : r >= in_h ? below : slot(r); }
    uint8_t* out_row(int j) const { return out + j * out_step; }
    const uint8_t* in_row(int r) const { return in + r * in_pitch; }

    // Enlarges the next row, or the next two when both exist.
    void enlarge_more() {
        if (next + 1 < in_h) {
            d.fullrow_exec2_func(&d, in_row(next), in_row(next + 1), slot(next), slot(next + 1));
            next += 2;
        } else {
            d.fullrow_exec_func(&d, in_row(next), slot(next));
            next += 1;
        }
    }
    // Enlarges rows in pairs until row `last` is in; false when it lies at
    // or past the bottom of the image (every row is in).
    bool ensure(int last) {
        while (last >= next && next < in_h) enlarge_more();
        return last < next;
    }
    // The row below the image: the last row's slot itself, or a pad row.
    void make_below(bool extend) {
        if (extend) {
            below = slot(in_h - 1);
        } else {
            below = slot(in_h);
            vscale_fill_row(static_cast<int>(slot_bytes), pad, below);
        }
    }
};

/* The checks, then the first min_h rows enlarged and the row above made;
 * p_bias is added to the start position (22 fractional bits). */
int setup(ZoomFrame& f, const scaler_dimensions& vdims, int options, unsigned workbuf_len, int min_h,
          int64_t p_bias) {
    const HScalerDesc& d = f.d;
    const uint64_t need = static_cast<uint64_t>(f.slots) * d.mem_outwid;
    if (workbuf_len < need || vdims.inwid < min_h || d.length == 0) return res_BADMEMBUF;
    const int64_t sf22 = ((static_cast<int64_t>(vdims.scale_frac) >> 9) + 1) >> 1;
    if (sf22 > kOne22 || sf22 < (int64_t{1} << 14)) return res_BADMEMBUF;
    f.sf22 = sf22;
    f.in_h = vdims.inwid;
    f.out_h = vdims.outwid;
    f.width = d.dims.outwid;
    f.slot_bytes = d.mem_outwid;
    f.pad = (options & opts_PAD_80) ? 0x80 : 0;
    if (options & opts_VFLIP) {
        f.out += static_cast<ptrdiff_t>(f.out_h - 1) * f.out_step;
        f.out_step = -f.out_step;
    }
    for (int r = 0; r < min_h; r += 2) f.enlarge_more();
    if (options & opts_EXTEND) vscale_copy_row(static_cast<int>(f.slot_bytes), f.slot(0), f.above);
    else vscale_fill_row(static_cast<int>(f.slot_bytes), f.pad, f.above);
    // The half phase step makes the truncation to a phase round.
    f.p0 = (vdims.leftphase_frac >> 10) + (int64_t{1} << 15) + p_bias;
    return res_OK;
}

}  // namespace

int do_hvzoom_bilinear(const HScalerDesc& cdesc_hscaler, const scaler_dimensions& vdims, int options,
                       const uint8_t* input_img, unsigned input_img_pitch, uint8_t* output_img,
                       unsigned output_img_pitch, uint8_t* workbuf, unsigned workbuf_len) {
    ZoomFrame f{cdesc_hscaler, 0, 0, 0, 4, input_img, input_img_pitch, output_img, output_img_pitch, workbuf,
                0, workbuf, nullptr, 0, 0, 0, 0};
    const int rc = setup(f, vdims, options, workbuf_len, 2, 0);
    if (rc != res_OK) return rc;
    const bool extend = (options & opts_EXTEND) != 0;
    const int w = f.width;
    int j = 0, in0 = 0, ph0 = 0;
    bool bottom = false;
    while (j < f.out_h) {
        f.pos(j, in0, ph0);
        if (in0 <= -2) {
            vscale_copy_row(w, f.above, f.out_row(j++));
            continue;
        }
        if (!f.ensure(in0 + 1)) {
            bottom = true;
            break;
        }
        if (ph0 == 0) {
            vscale_copy_row(w, f.row(in0), f.out_row(j++));
            continue;
        }
        int in1 = 0, ph1 = 0;
        if (j + 1 < f.out_h) f.pos(j + 1, in1, ph1);
        if (j + 1 < f.out_h && in1 == in0) {
            vscale_two_row_2tap(w, ph0, ph1, f.row(in0), f.row(in0 + 1), f.out_row(j), f.out_row(j + 1));
            j += 2;
        } else {
            vscale_one_row_2tap(w, ph0, f.row(in0), f.row(in0 + 1), f.out_row(j++));
        }
    }
    if (bottom) {
        f.make_below(extend);
        for (; j < f.out_h; ++j) {
            f.pos(j, in0, ph0);
            if (in0 >= f.in_h) vscale_copy_row(w, f.below, f.out_row(j));
            else vscale_one_row_2tap(w, ph0, f.row(in0), f.row(in0 + 1), f.out_row(j));
        }
    }
    return res_OK;
}

int do_hvzoom_cubic(const HScalerDesc& cdesc_hscaler, const scaler_dimensions& vdims, int options,
                    const uint8_t* input_img, unsigned input_img_pitch, uint8_t* output_img,
                    unsigned output_img_pitch, uint8_t* workbuf, unsigned workbuf_len) {
    ZoomFrame f{cdesc_hscaler, 0, 0, 0, 6, input_img, input_img_pitch, output_img, output_img_pitch, workbuf,
                0, workbuf, nullptr, 0, 0, 0, 0};
    // One pixel less: the integer part is the row of the first of the four taps.
    const int rc = setup(f, vdims, options, workbuf_len, 4, -kOne22);
    if (rc != res_OK) return rc;
    const bool extend = (options & opts_EXTEND) != 0;
    const int w = f.width;
    int j = 0, in0 = 0, ph0 = 0;
    bool bottom = false;
    while (j < f.out_h) {
        f.pos(j, in0, ph0);
        const int8_t* c = CubicScaleCoeffs[ph0];
        if (in0 <= -3) {
            vscale_copy_row(w, f.above, f.out_row(j++));
            continue;
        }
        if (in0 == -2) {
            // The two rows above the image share one tap.
            const int8_t top[4] = {static_cast<int8_t>(c[0] + c[1]), 0, c[2], c[3]};
            vscale_one_row_4tap(w, top, f.above, f.above, f.row(0), f.row(1), f.out_row(j++));
            continue;
        }
        if (!f.ensure(in0 + 3)) {
            bottom = true;
            break;
        }
        if (ph0 == 0) {
            vscale_copy_row(w, f.row(in0 + 1), f.out_row(j++));
            continue;
        }
        int in1 = 0, ph1 = 0;
        if (j + 1 < f.out_h) f.pos(j + 1, in1, ph1);
        if (j + 1 < f.out_h && in1 == in0) {
            vscale_two_row_4tap(w, c, CubicScaleCoeffs[ph1], f.row(in0), f.row(in0 + 1), f.row(in0 + 2),
                                f.row(in0 + 3), f.out_row(j), f.out_row(j + 1));
            j += 2;
        } else {
            vscale_one_row_4tap(w, c, f.row(in0), f.row(in0 + 1), f.row(in0 + 2), f.row(in0 + 3), f.out_row(j++));
        }
    }
    if (bottom) {
        f.make_below(extend);
        for (; j < f.out_h; ++j) {
            f.pos(j, in0, ph0);
            const int8_t* c = CubicScaleCoeffs[ph0];
            if (in0 > f.in_h - 2) {
                vscale_copy_row(w, f.below, f.out_row(j));
            } else if (in0 == f.in_h - 2) {
                // The two rows below the image share one tap.
                const int8_t bot[4] = {c[0], c[1], static_cast<int8_t>(c[2] + c[3]), 0};
                vscale_one_row_4tap(w, bot, f.row(in0), f.row(in0 + 1), f.below, f.below, f.out_row(j));
            } else {
                vscale_one_row_4tap(w, c, f.row(in0), f.row(in0 + 1), f.row(in0 + 2), f.row(in0 + 3),
                                    f.out_row(j));
            }
        }
    }
    return res_OK;
}

}  // namespace ypx_scaler
