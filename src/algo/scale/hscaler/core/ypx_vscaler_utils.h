/*
 * The vertical kernels of the zoom: 2-tap and 4-tap interpolation between
 * horizontally enlarged rows, one output row or two sharing their input
 * rows, a row copy and a row fill. Widths are output bytes; exactly that
 * many bytes are written. Then the vertical shrink kernels.
 */
#ifndef CORVANTA_ALGO_SCALE_HSCALER_CORE_YPX_VSCALER_UTILS_H
#define CORVANTA_ALGO_SCALE_HSCALER_CORE_YPX_VSCALER_UTILS_H

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ypx_scaler_common.h"

namespace ypx_scaler {

/* ((64 - phase) x upper + phase x lower + 32) >> 6, the horizontal filter's arithmetic. */
inline uint8_t vlerp(int phase, uint8_t a, uint8_t b) {
    return static_cast<uint8_t>(std::min(((64 - phase) * a + phase * b + 32) >> 6, 255));
}

/* The cubic arithmetic: (-S + 64) >> 7 clamped, S the signed-byte weighted
 * sum (-128 x the weights); the true value lies in [-16384, 49151]. */
struct CubicWeights {
    int c0, c1, c2, c3;
    explicit CubicWeights(const int8_t* c) : c0(c[0]), c1(c[1]), c2(c[2]), c3(c[3]) {}
};
inline uint8_t vcubic(const CubicWeights& c, uint8_t x0, uint8_t x1, uint8_t x2, uint8_t x3) {
    const int s = x0 * c.c0 + x1 * c.c1 + x2 * c.c2 + x3 * c.c3;
    return static_cast<uint8_t>(std::clamp((-s + 64) >> 7, 0, 255));
}

inline void vscale_one_row_2tap(int width, int phase, const uint8_t* inp0, const uint8_t* inp1,
                                uint8_t* __restrict outp) {
    for (int i = 0; i < width; ++i) outp[i] = vlerp(phase, inp0[i], inp1[i]);
}

inline void vscale_two_row_2tap(int width, int phase0, int phase1, const uint8_t* inp0, const uint8_t* inp1,
                                uint8_t* __restrict outp0, uint8_t* __restrict outp1) {
    for (int i = 0; i < width; ++i) {
        const uint8_t a = inp0[i], b = inp1[i];
        outp0[i] = vlerp(phase0, a, b);
        outp1[i] = vlerp(phase1, a, b);
    }
}

inline void vscale_one_row_4tap(int width, const int8_t* weights, const uint8_t* inp0, const uint8_t* inp1,
                                const uint8_t* inp2, const uint8_t* inp3, uint8_t* __restrict outp) {
    const CubicWeights c(weights);
    for (int i = 0; i < width; ++i) outp[i] = vcubic(c, inp0[i], inp1[i], inp2[i], inp3[i]);
}

inline void vscale_two_row_4tap(int width, const int8_t* weightsA, const int8_t* weightsB, const uint8_t* inp0,
                                const uint8_t* inp1, const uint8_t* inp2, const uint8_t* inp3,
                                uint8_t* __restrict outpA, uint8_t* __restrict outpB) {
    const CubicWeights a(weightsA), b(weightsB);
    for (int i = 0; i < width; ++i) {
        const uint8_t x0 = inp0[i], x1 = inp1[i], x2 = inp2[i], x3 = inp3[i];
        outpA[i] = vcubic(a, x0, x1, x2, x3);
        outpB[i] = vcubic(b, x0, x1, x2, x3);
    }
}

inline void vscale_copy_row(int width, const uint8_t* inp, uint8_t* outp) {
    std::memcpy(outp, inp, static_cast<size_t>(width));
}

inline void vscale_fill_row(int width, uint8_t value, uint8_t* outp) {
    std::memset(outp, value, static_cast<size_t>(width));
}

}  // namespace ypx_scaler

/*
 * The vertical area-shrink kernels: accumulate weighted input rows into
 * rows of 16-bit accumulators and close them into output rows, with an
 * optional 2:1 horizontal pre-shrink of each input row.
 *
 * An accumulator row holds, for each 128-byte output vector v, 128 int16
 * values: [v x 128, v x 128 + 64) the even columns 0, 2, .., 126 of the
 * vector, then the odd ones. Weights are signed 8-bit (scale 128); the
 * products of an unsigned sample and a weight are added with 16-bit
 * wrap-around, as in the vector unit's lanes.
 */
namespace ypx_vscale_local {

struct vshrink_workfunc_ctx;
using vacc_acc1_fn = void (*)(const vshrink_workfunc_ctx& ctx, const uint8_t* inp, int16_t* acc0, int wt0);
using vacc_acc1_close_fn = void (*)(const vshrink_workfunc_ctx& ctx, const uint8_t* inp, const int16_t* acc0,
                                    int wt0, uint8_t* outp);
using vacc_acc2_fn = void (*)(const vshrink_workfunc_ctx& ctx, const uint8_t* inp, int16_t* acc0, int wt0,
                              int16_t* acc1, int wt1);
using vacc_acc2_close_fn = void (*)(const vshrink_workfunc_ctx& ctx, const uint8_t* inp, const int16_t* acc0,
                                    int wt0, int16_t* acc1, int wt1, uint8_t* outp);

struct vacc_func_pack {
    vacc_acc1_fn vacc1_fp;
    vacc_acc1_fn vacc1_open_fp;
    vacc_acc1_close_fn vacc1_close_fp;
    vacc_acc2_fn vacc2_fp;
    vacc_acc2_fn vacc2_open_fp;
    vacc_acc2_close_fn vacc2_close_fp;
};

struct vshrink_workfunc_ctx {
    int32_t full_vec_ops;  // whole input blocks: 128 bytes, or 256 with the pre-shrink
    int32_t output_vecs;   // 128-byte output vectors of a row
    int32_t dealn;         // pre-shrink pairing: -1 adjacent bytes, -2 adjacent pairs (interleaved)
    int32_t final_extra;   // input bytes after the whole blocks (pre-shrink only)
    uint8_t extend_flag;   // opts_EXTEND
    uint8_t pad_val;       // 0x80 with opts_PAD_80, else 0
    vacc_func_pack fps;

    /* preshrink_log2 0 or 1. With the pre-shrink, full_vec_ops and
     * final_extra are floor(inwid / 256) and inwid mod 256. */
    void setup(int preshrink_log2, int inwid, int preshrunk_wid, int options);
};

namespace detail {

constexpr int kVec = 128;

inline int acc_index(int i) { return (i & 1) * (kVec / 2) + (i >> 1); }

/* close(a): (a + 64) >> 7 saturated to 0..255; a sum of 32768 to 49151
 * that wrapped (high byte 0x80..0xBF) gives 255. Every column is tested. */
inline uint8_t close_acc(int16_t a) {
    const uint16_t u = static_cast<uint16_t>(a);
    if (u >= 0x8000u && u < 0xC000u) return 255;
    return static_cast<uint8_t>(std::clamp((a + 64) >> 7, 0, 255));
}

inline int16_t wrap16(int v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

/* Input block b of a row as 128 samples x(c). */
template <int P>
inline void block_samples(const vshrink_workfunc_ctx& ctx, const uint8_t* inp, int b, uint8_t* x) {
    if constexpr (P == 0) {
        std::memcpy(x, inp + static_cast<size_t>(b) * kVec, kVec);
    } else {
        uint8_t in[2 * kVec];
        const uint8_t* src = inp + static_cast<size_t>(b) * 2 * kVec;
        if (b < ctx.full_vec_ops) {
            std::memcpy(in, src, sizeof in);
        } else {
            // The last, partial block: past the end the pad, or with
            // opts_EXTEND each odd byte the even byte before it.
            const int n = ctx.final_extra;
            std::memcpy(in, src, static_cast<size_t>(n));
            for (int i = n; i < 2 * kVec; ++i)
                in[i] = !ctx.extend_flag ? ctx.pad_val : (i & 1) ? in[i - 1] : ctx.pad_val;
        }
        for (int i = 0; i < kVec; ++i) {
            const int a = ctx.dealn == -2 ? 4 * (i >> 1) + (i & 1) : 2 * i;
            const int d = ctx.dealn == -2 ? 2 : 1;
            x[i] = static_cast<uint8_t>((in[a] + in[a + d] + 1) >> 1);
        }
    }
}

template <int P>
inline int blocks(const vshrink_workfunc_ctx& ctx) {
    return P == 0 ? ctx.full_vec_ops : ctx.full_vec_ops + (ctx.final_extra > 0 ? 1 : 0);
}

/* Calls f(x, vector index) for every input block of the row. */
template <int P, typename F>
inline void each_block(const vshrink_workfunc_ctx& ctx, const uint8_t* inp, F f) {
    const int n = blocks<P>(ctx);
    for (int b = 0; b < n; ++b) {
        uint8_t x[kVec];
        block_samples<P>(ctx, inp, b, x);
        f(x, static_cast<size_t>(b) * kVec);
    }
}

}  // namespace detail

inline void vacc_open(const vshrink_workfunc_ctx& ctx, int16_t* acc, int value) {
    if (ctx.output_vecs <= 0) return;
    std::fill(acc, acc + static_cast<size_t>(ctx.output_vecs) * detail::kVec, detail::wrap16(value));
}

inline void vacc_close(const vshrink_workfunc_ctx& ctx, const int16_t* acc, uint8_t* outp) {
    for (int v = 0; v < ctx.output_vecs; ++v)
        for (int i = 0; i < detail::kVec; ++i) {
            const size_t o = static_cast<size_t>(v) * detail::kVec;
            outp[o + i] = detail::close_acc(acc[o + detail::acc_index(i)]);
        }
}

template <int P>
void vacc_acc1(const vshrink_workfunc_ctx& ctx, const uint8_t* inp, int16_t* acc0, int wt0) {
    detail::each_block<P>(ctx, inp, [&](const uint8_t* x, size_t o) {
        for (int i = 0; i < detail::kVec; ++i) {
            int16_t& a = acc0[o + detail::acc_index(i)];
            a = detail::wrap16(a + x[i] * wt0);
        }
    });
}

template <int P>
void vacc_acc1_open(const vshrink_workfunc_ctx& ctx, const uint8_t* inp, int16_t* acc0, int wt0) {
    detail::each_block<P>(ctx, inp, [&](const uint8_t* x, size_t o) {
        for (int i = 0; i < detail::kVec; ++i) acc0[o + detail::acc_index(i)] = detail::wrap16(x[i] * wt0);
    });
}

template <int P>
void vacc_acc1_close(const vshrink_workfunc_ctx& ctx, const uint8_t* inp, const int16_t* acc0, int wt0,
                     uint8_t* outp) {
    detail::each_block<P>(ctx, inp, [&](const uint8_t* x, size_t o) {
        for (int i = 0; i < detail::kVec; ++i)
            outp[o + i] = detail::close_acc(detail::wrap16(acc0[o + detail::acc_index(i)] + x[i] * wt0));
    });
}

template <int P>
void vacc_acc2(const vshrink_workfunc_ctx& ctx, const uint8_t* inp, int16_t* acc0, int wt0, int16_t* acc1,
               int wt1) {
    detail::each_block<P>(ctx, inp, [&](const uint8_t* x, size_t o) {
        for (int i = 0; i < detail::kVec; ++i) {
            const size_t k = o + detail::acc_index(i);
            acc0[k] = detail::wrap16(acc0[k] + x[i] * wt0);
            acc1[k] = detail::wrap16(acc1[k] + x[i] * wt1);
        }
    });
}

template <int P>
void vacc_acc2_open(const vshrink_workfunc_ctx& ctx, const uint8_t* inp, int16_t* acc0, int wt0, int16_t* acc1,
                    int wt1) {
    detail::each_block<P>(ctx, inp, [&](const uint8_t* x, size_t o) {
        for (int i = 0; i < detail::kVec; ++i) {
            const size_t k = o + detail::acc_index(i);
            acc0[k] = detail::wrap16(acc0[k] + x[i] * wt0);
            acc1[k] = detail::wrap16(x[i] * wt1);
        }
    });
}

template <int P>
void vacc_acc2_close(const vshrink_workfunc_ctx& ctx, const uint8_t* inp, const int16_t* acc0, int wt0,
                     int16_t* acc1, int wt1, uint8_t* outp) {
    detail::each_block<P>(ctx, inp, [&](const uint8_t* x, size_t o) {
        for (int i = 0; i < detail::kVec; ++i) {
            const size_t k = o + detail::acc_index(i);
            outp[o + i] = detail::close_acc(detail::wrap16(acc0[k] + x[i] * wt0));
            acc1[k] = detail::wrap16(acc1[k] + x[i] * wt1);
        }
    });
}

inline constexpr vacc_func_pack vacc_func_table[2] = {
    {vacc_acc1<0>, vacc_acc1_open<0>, vacc_acc1_close<0>, vacc_acc2<0>, vacc_acc2_open<0>, vacc_acc2_close<0>},
    {vacc_acc1<1>, vacc_acc1_open<1>, vacc_acc1_close<1>, vacc_acc2<1>, vacc_acc2_open<1>, vacc_acc2_close<1>},
};

inline void vshrink_workfunc_ctx::setup(int preshrink_log2, int inwid, int preshrunk_wid, int options) {
    extend_flag = (options & ypx_scaler::opts_EXTEND) ? 1 : 0;
    pad_val = (options & ypx_scaler::opts_PAD_80) ? 0x80 : 0;
    dealn = (options & ypx_scaler::opts_XINTERLEAVE2) ? -2 : -1;
    output_vecs = (preshrunk_wid + detail::kVec - 1) / detail::kVec;
    if (preshrink_log2 == 0) {
        full_vec_ops = (inwid + detail::kVec - 1) / detail::kVec;
        final_extra = 0;
    } else {
        full_vec_ops = inwid / (2 * detail::kVec);
        final_extra = inwid % (2 * detail::kVec);
    }
    fps = vacc_func_table[preshrink_log2 != 0 ? 1 : 0];
}

}  // namespace ypx_vscale_local

#endif /* CORVANTA_ALGO_SCALE_HSCALER_CORE_YPX_VSCALER_UTILS_H */
