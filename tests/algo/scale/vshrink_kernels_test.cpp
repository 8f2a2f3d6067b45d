// The vertical shrink kernels: the context setup, a two-phase shrink of
// rows against a scalar model, the pre-shrink pairing, and the close step's
// wrap correction on every column.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ypx_scaler_common.h"
#include "ypx_vscaler_utils.h"

namespace {

using namespace ypx_vscale_local;
using ypx_scaler::opts_EXTEND;
using ypx_scaler::opts_PAD_80;
using ypx_scaler::opts_XINTERLEAVE2;

// The accumulators hold the columns of a 128-byte block split by parity, the 64 even ones first
// and then the 64 odd ones. Column 131 is at 128 + 64 + 1 = 193.
int acc_of(const std::vector<int16_t>& acc, int c) { return acc[c / 128 * 128 + (c & 1) * 64 + (c % 128) / 2]; }

// Repeats the close step on one sum. Bit patterns 0x8000 to 0xBFFF are taken as positive sums that
// overflowed 16 bits and give 255, while higher ones count as negative and clamp to 0. An ordinary
// sum of 12800 gives (12800 + 64) >> 7 = 100.
uint8_t model_close(int sum) {
    const int16_t a = static_cast<int16_t>(static_cast<uint16_t>(sum));
    const uint16_t u = static_cast<uint16_t>(a);
    if (u >= 0x8000u && u < 0xC000u) return 255;
    return static_cast<uint8_t>(std::clamp((a + 64) >> 7, 0, 255));
}

TEST(VShrinkKernels, SetupFillsEveryField) {
    struct {
        int log2, inwid, pre, options;
        // With the pre-shrink one full operation takes 256 input bytes: 600 bytes are two of them
        // and 88 over, 513 are two and 1 over. Without it the count is the width in whole vectors,
        // 3 for 300, and nothing is left over.
        int full, outv, dealn, extra, ext, pad;
    } const table[] = {
        {0, 300, 300, 0, 3, 3, -1, 0, 0, 0},
        {0, 128, 128, opts_EXTEND | opts_PAD_80, 1, 1, -1, 0, 1, 0x80},
        {1, 600, 300, opts_XINTERLEAVE2, 2, 3, -2, 88, 0, 0},
        {1, 513, 257, opts_PAD_80, 2, 3, -1, 1, 0, 0x80},
    };
    for (const auto& t : table) {
        vshrink_workfunc_ctx ctx{};
        // A value setup() would not produce, so a field it forgets to write is noticed.
        ctx.full_vec_ops = ctx.final_extra = -7;
        ctx.setup(t.log2, t.inwid, t.pre, t.options);
        EXPECT_EQ(ctx.full_vec_ops, t.full);
        EXPECT_EQ(ctx.output_vecs, t.outv);
        EXPECT_EQ(ctx.dealn, t.dealn);
        EXPECT_EQ(ctx.final_extra, t.extra);
        EXPECT_EQ(ctx.extend_flag, t.ext);
        EXPECT_EQ(ctx.pad_val, t.pad);
        EXPECT_EQ(ctx.fps.vacc2_close_fp, vacc_func_table[t.log2].vacc2_close_fp);
    }
}

TEST(VShrinkKernels, TwoPhaseShrinkMatchesTheModel) {
    // Three input rows to one output row and a part of the next, the
    // weights (scale 128) splitting the middle row.
    constexpr int w = 300;
    std::mt19937 rng(3);
    std::vector<uint8_t> rows[3];
    for (auto& r : rows) {
        // 384 bytes are three whole vectors for 300 columns, because the kernels work on full
        // vectors.
        r.resize(384);
        for (auto& b : r) b = static_cast<uint8_t>(rng());
    }
    vshrink_workfunc_ctx ctx{};
    ctx.setup(0, w, w, 0);
    std::vector<int16_t> acc0(3 * 128), acc1(3 * 128);
    std::vector<uint8_t> out(384, 0xEE);
    // The order matters: this call starts acc0, the next adds the middle row to acc0 and starts
    // acc1, and the last adds row 2 to both and writes acc0 out.
    ctx.fps.vacc1_open_fp(ctx, rows[0].data(), acc0.data(), 48);
    ctx.fps.vacc2_open_fp(ctx, rows[1].data(), acc0.data(), 48, acc1.data(), 32);
    ctx.fps.vacc2_close_fp(ctx, rows[2].data(), acc0.data(), 32, acc1.data(), 20, out.data());
    for (int c = 0; c < w; ++c) {
        // The weights 48 + 48 + 32 make 128, a complete output row.
        EXPECT_EQ(out[c], model_close(48 * rows[0][c] + 48 * rows[1][c] + 32 * rows[2][c])) << c;
        EXPECT_EQ(acc_of(acc1, c), 32 * rows[1][c] + 20 * rows[2][c]) << c;
    }
    std::vector<uint8_t> out2(384);
    // acc1 must survive the close of acc0. It holds only 32 + 20 = 52 of 128, so a flat 200 closes
    // as (10400 + 64) >> 7 = 81.
    vacc_close(ctx, acc1.data(), out2.data());
    for (int c = 0; c < w; ++c) EXPECT_EQ(out2[c], model_close(32 * rows[1][c] + 20 * rows[2][c])) << c;
}

TEST(VShrinkKernels, CloseCorrectsWrappedSumsOnEveryColumn) {
    // 255 x 127 x 1 + 255 x 127 = 64770 wraps; sums of 32768..49151 too.
    vshrink_workfunc_ctx ctx{};
    ctx.setup(0, 128, 128, 0);
    std::vector<int16_t> acc(128);
    std::vector<uint8_t> out(128);
    for (int hot : {0, 1, 64, 127}) {
        // Sets every accumulator to 1280, which closes as (1280 + 64) >> 7 = 10, and clears the
        // previous round's hot column.
        vacc_open(ctx, acc.data(), 128 * 10);
        // The parity-split position of the column: 1 goes to 64 and 127 to 127. As 16 bits 40000
        // is negative, and it lies in the range that must become 255.
        acc[hot % 2 * 64 + hot / 2] = static_cast<int16_t>(static_cast<uint16_t>(40000));
        vacc_close(ctx, acc.data(), out.data());
        for (int c = 0; c < 128; ++c) ASSERT_EQ(out[c], c == hot ? 255 : 10) << hot << "," << c;
    }
}

TEST(VShrinkKernels, PreShrinkPairsBytesOrPairs) {
    std::mt19937 rng(5);
    for (int interleaved : {0, 1}) {
        for (int extend : {0, 1}) {
            const int inwid = interleaved ? 300 : 301;  // 44 or 45 bytes after the whole block
            std::vector<uint8_t> in(512);
            for (auto& b : in) b = static_cast<uint8_t>(rng());
            vshrink_workfunc_ctx ctx{};
            const int opts = (interleaved ? opts_XINTERLEAVE2 : 0) | (extend ? opts_EXTEND : opts_PAD_80);
            ctx.setup(1, inwid, (inwid + 1) / 2, opts);
            std::vector<int16_t> acc(2 * 128);
            std::vector<uint8_t> out(256);
            // The output of this call is overwritten below. vacc_open then clears the
            // accumulators, so the checked result depends on the second close alone.
            ctx.fps.vacc1_close_fp(ctx, in.data(), acc.data(), 0, out.data());
            vacc_open(ctx, acc.data(), 0);
            ctx.fps.vacc1_close_fp(ctx, in.data(), acc.data(), 127, out.data());
            for (int i = 0; i < (inwid + 1) / 2; ++i) {
                int a, b;
                if (interleaved) {
                    // Interleaved pairs join samples of the same channel: output 0 takes bytes 0
                    // and 2, output 1 takes 1 and 3, output 2 takes 4 and 6.
                    a = 4 * (i / 2) + i % 2, b = a + 2;
                } else {
                    a = 2 * i, b = a + 1;
                }
                // At 301 bytes the last sample pairs byte 300 with a missing one, which is a copy
                // of byte 300 or 0x80. At 300 interleaved bytes the partners all exist.
                const int xb = b < inwid ? in[b] : extend ? in[a] : 0x80;
                const int x = (in[a] + xb + 1) >> 1;
                // The average rounds up on a half, then is weighted with 127 and not 128, so a
                // flat 200 comes out as (25400 + 64) >> 7 = 198.
                ASSERT_EQ(out[i], model_close(127 * x)) << interleaved << extend << " " << i;
            }
        }
    }
}

TEST(VShrinkKernels, ZeroCountsDoNothing) {
    vshrink_workfunc_ctx ctx{};
    // A width of 0 gives zero loop counts. The fills that follow show that neither accumulators
    // nor output are touched.
    ctx.setup(0, 0, 0, 0);
    int16_t acc[128] = {};
    uint8_t out[128] = {};
    std::fill(out, out + 128, 0x42);
    vacc_open(ctx, acc, 99);
    vacc_close(ctx, acc, out);
    ctx.fps.vacc1_fp(ctx, out, acc, 5);
    EXPECT_EQ(acc[0], 0);
    EXPECT_EQ(out[0], 0x42);
}

}  // namespace
