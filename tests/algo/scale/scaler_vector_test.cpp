// The vector scaler: its bytes equal the reference scaler's for enlarging
// with the compliant options and automatic ratios, in guarded planes; the
// vertical passes' worked rows, flips and refusals; the row programs'
// action tables; the entry's checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "guarded_buffer.h"
#include "hscaler_build.h"
#include "ypx_scaler.h"
#include "ypx_scaler_reference.h"

namespace {

using namespace ypx_scaler;
using corvanta_test::GuardedRange;
using corvanta_test::kPoison;

// Integer division drops the remainder, so adding 127 first rounds up: 200 gives 327 / 128 = 2
// vectors, or 256 bytes, while 128 stays 128.
unsigned round128(int w) { return static_cast<unsigned>((w + 127) / 128 * 128); }

/* A plane in a guarded range: 128-byte aligned rows, a pitch of the width
 * rounded up to 128 plus `extra_vecs` vectors, the last row ending at the
 * range's end. */
struct GPlane {
    // The constructor works in declaration order: pitch has to come before g, because the size of
    // the guarded range is computed from it.
    int w, h;
    unsigned pitch;
    GuardedRange g;
    // The range holds pitch * (height - 1) + width bytes, so the last row has no padding. For 200
    // x 5 that is 256 * 4 + 200 = 1224 bytes, and a write past column 199 of row 4 leaves the
    // range at once instead of landing in a gap.
    GPlane(int width, int height, int extra_vecs = 0)
        : w(width), h(height), pitch(round128(width) + 128u * extra_vecs),
          g(static_cast<size_t>(pitch) * (height - 1) + width, 0) {}
    uint8_t* row(int r) { return g.begin() + static_cast<size_t>(r) * pitch; }
    // Fills the image columns row by row and leaves the gaps poisoned. The same seed and size give
    // the same picture whatever the pitch is.
    void random(uint32_t seed) {
        std::mt19937 rng(seed);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) row(r)[c] = static_cast<uint8_t>(rng());
    }
    // The bytes between the rows still hold the poison.
    bool gaps_intact() const {
        // The last row is left out because no gap follows it. Bytes beyond its end belong to
        // outside_intact().
        for (int r = 0; r + 1 < h; ++r)
            if (!g.poisoned(static_cast<size_t>(r) * pitch + w, static_cast<size_t>(r + 1) * pitch)) return false;
        return g.outside_intact();
    }
    // Packs the rows without their gaps, so planes of different pitches, or a plane and a packed
    // reference output, can be compared as vectors.
    std::vector<uint8_t> bytes() {
        std::vector<uint8_t> v;
        for (int r = 0; r < h; ++r) v.insert(v.end(), row(r), row(r) + w);
        return v;
    }
};

// Passes no work buffer and a size of 0. A null `scales` asks for the ratios that follow from the
// two sizes.
int vector_scale(GPlane& in, GPlane& out, const float* scales, int options) {
    return ypxScalerDirect(in.w, in.h, in.row(0), in.pitch, out.w, out.h, out.row(0), out.pitch, scales, options,
                           nullptr, 0);
}

// The reference writes into a packed buffer with a pitch of out_w, which is the layout
// GPlane::bytes() returns. The check is an EXPECT because the fatal ASSERT form cannot be used in
// a function that returns a value.
std::vector<uint8_t> reference_scale(GPlane& in, int out_w, int out_h, const float* scales, int options) {
    std::vector<uint8_t> out(static_cast<size_t>(out_w) * out_h);
    EXPECT_EQ(ypxScalerDirect_reference(in.w, in.h, in.row(0), in.pitch, out_w, out_h, out.data(),
                                        static_cast<unsigned>(out_w), scales, options, nullptr, 0),
              0);
    return out;
}

// ---- the vector road equals the reference ------------------------------------

struct Case {
    int in_w, in_h, out_w, out_h, options;
    uint32_t seed;
};

// The index at the end keeps the names distinct even when two cases share sizes and options, since
// gtest refuses duplicate test names. Letters, digits and underscores are the characters it
// accepts.
std::string case_name(const testing::TestParamInfo<Case>& info) {
    const Case& c = info.param;
    std::string s = std::to_string(c.in_w) + "x" + std::to_string(c.in_h) + "_to_" + std::to_string(c.out_w) + "x" +
                    std::to_string(c.out_h);
    s += (c.options & opts_CUBIC) ? "_cubic" : "_bilin";
    if (c.options & opts_XINTERLEAVE2) s += "_uv";
    if (c.options & opts_EXTEND) s += "_ext";
    if (c.options & opts_PAD_80) s += "_pad80";
    if (c.options & opts_VFLIP) s += "_vflip";
    return s + "_" + std::to_string(info.index);
}

// The generator has a fixed seed, so a failing case comes back on the next run of the same build.
// The kind of case follows from i and not from the draws: i = 5 is interleaved (5 % 3 = 2), cubic
// (5 / 3 = 1, odd) and has opts_EXTEND (5 % 4 = 1).
std::vector<Case> random_cases() {
    std::mt19937 rng(20261227);
    std::vector<Case> v;
    const int modes[] = {0, opts_EXTEND, opts_PAD_80, opts_EXTEND | opts_PAD_80};
    for (int i = 0; i < 96; ++i) {
        Case c{};
        const bool uv = i % 3 == 2;
        const bool cubic = (i / 3) % 2 == 1;
        // Ratios up to 64, most small, widths not multiples of 128.
        const double rx = std::exp(std::uniform_real_distribution<double>(0.0, std::log(64.0))(rng));
        const double ry = std::exp(std::uniform_real_distribution<double>(0.0, std::log(16.0))(rng));
        // Keeps the output near 2500 pixels at most: at a ratio of 50 the input may be 50 wide.
        // The floor of 4 keeps the range of the next draw valid.
        const int max_in = std::max(4, static_cast<int>(2500 / rx));
        c.in_w = std::uniform_int_distribution<int>(4, std::min(max_in, 700))(rng);
        // The product is truncated, so a ratio close to 1 could fall below the input width. The
        // outer max keeps the case an enlargement, and the inner min holds it to 64 times the
        // input.
        c.out_w = std::max(c.in_w, std::min(static_cast<int>(c.in_w * rx), 64 * c.in_w));
        // Interleaved samples come in pairs, so both widths are rounded up to even numbers. An odd
        // width would be refused by the entry.
        if (uv) c.in_w += c.in_w & 1, c.out_w += c.out_w & 1;
        // A width that fills its last vector would not exercise the partial one. Interleaved
        // widths move by 2 to stay even.
        if (c.out_w % 128 == 0) c.out_w += uv ? 2 : 1;
        c.in_h = std::uniform_int_distribution<int>(4, 11)(rng);
        // The same rule as for the width: never fewer rows than the input, and no more than 120,
        // to bound the running time.
        c.out_h = std::max(c.in_h, std::min(static_cast<int>(c.in_h * ry), 120));
        c.options = opts_COMPLIANT | modes[i % 4] | (cubic ? opts_CUBIC : 0) | (uv ? opts_XINTERLEAVE2 : 0);
        c.seed = static_cast<uint32_t>(i + 1);
        v.push_back(c);
    }
    // Equal sizes, the smallest planes and a wide one.
    v.push_back({300, 7, 300, 7, opts_COMPLIANT | opts_EXTEND, 101});
    // Here the ratio is 64 in both directions. The random cases reach 64 across but no more than
    // 16 down.
    v.push_back({4, 4, 256, 256, opts_COMPLIANT | opts_EXTEND | opts_CUBIC, 102});
    v.push_back({4, 4, 5, 5, opts_COMPLIANT | opts_CUBIC, 103});
    v.push_back({1280, 6, 1921, 9, opts_COMPLIANT | opts_EXTEND | opts_CUBIC, 104});
    v.push_back({640, 5, 962, 8, opts_COMPLIANT | opts_EXTEND | opts_XINTERLEAVE2, 105});
    return v;
}

class VectorEqualsReference : public testing::TestWithParam<Case> {};

TEST_P(VectorEqualsReference, ByteForByte) {
    const Case& c = GetParam();
    // Odd seeds give the input one spare vector per row, so both tight and wide pitches are read.
    // The output has a spare vector in every case, which leaves a poisoned gap of at least 128
    // bytes between rows.
    GPlane in(c.in_w, c.in_h, c.seed % 2), out(c.out_w, c.out_h, 1);
    in.random(c.seed);
    // Fatal on failure, because comparing the bytes of a refused call would say nothing more.
    ASSERT_EQ(vector_scale(in, out, nullptr, c.options), res_OK);
    EXPECT_EQ(out.bytes(), reference_scale(in, c.out_w, c.out_h, nullptr, c.options));
    EXPECT_TRUE(out.gaps_intact());
}

INSTANTIATE_TEST_SUITE_P(RandomTable, VectorEqualsReference, testing::ValuesIn(random_cases()), case_name);

TEST(VectorScaler, FlipWritesTheRowsBottomUp) {
    GPlane in(200, 5), up(333, 9), flipped(333, 9);
    in.random(7);
    // Both runs share these options and differ in opts_VFLIP alone, so the upright result serves
    // as the expected picture and no reference run is needed.
    const int opts = opts_COMPLIANT | opts_EXTEND | opts_CUBIC;
    ASSERT_EQ(vector_scale(in, up, nullptr, opts), res_OK);
    ASSERT_EQ(vector_scale(in, flipped, nullptr, opts | opts_VFLIP), res_OK);
    // Row r of the upright picture has to be row 8 - r of the flipped one; the middle row, 4,
    // stays where it is.
    for (int r = 0; r < 9; ++r)
        EXPECT_EQ(std::vector<uint8_t>(up.row(r), up.row(r) + 333),
                  std::vector<uint8_t>(flipped.row(8 - r), flipped.row(8 - r) + 333))
            << "row " << r;
}

TEST(VectorScaler, WholePixelCopyAtANegativeOffsetIsACopy) {
    // A ratio within 1/256 of 1 at a whole-pixel offset is a shifted copy
    // on the vector road (the reference interpolates it).
    // (The drift over the 8 pixels stays below 1/32 pixel.)
    GPlane in(8, 4), out(8, 4);
    in.random(9);
    // A ratio is output over input, with the horizontal one first, then the vertical one, then the
    // offset. The vertical 0 leaves that axis to the sizes, 4 rows to 4. The drift is 8 * 0.0035 =
    // 0.028 pixel, under the 0.03125 of the limit.
    const float scales[3] = {1.0035f, 0.0f, -2.0f};  // the offset serves the horizontal axis only
    ASSERT_EQ(vector_scale(in, out, scales, opts_EXTEND), res_OK);
    for (int r = 0; r < 4; ++r) {
        // Columns 0 and 1 would read pixels -2 and -1, where opts_EXTEND repeats pixel 0. Column 2
        // is the first one to read inside the image.
        EXPECT_EQ(out.row(r)[0], in.row(r)[0]);
        EXPECT_EQ(out.row(r)[1], in.row(r)[0]);
        for (int c = 2; c < 8; ++c) ASSERT_EQ(out.row(r)[c], in.row(r)[c - 2]) << r << "," << c;
    }
}

// ---- the vertical passes ------------------------------------------------------

TEST(VectorScaler, FourRowsToEightBilinear) {
    // A width of 130 is one full vector and two columns of a second, so the vertical pass is
    // checked on a partial vector as well.
    GPlane in(130, 4), ext(130, 8), pad(130, 8);
    in.random(3);
    ASSERT_EQ(vector_scale(in, ext, nullptr, opts_EXTEND | opts_COMPLIANT), res_OK);
    ASSERT_EQ(vector_scale(in, pad, nullptr, opts_COMPLIANT), res_OK);
    for (int c = 0; c < 130; ++c) {
        // Output row 0 lies at (0 + 0.5) / 2 - 0.5 = -0.25. With opts_EXTEND both taps read row 0,
        // their weights add up to 64, and the row comes out unchanged. Row 7, at 3.25, does the
        // same with row 3.
        EXPECT_EQ(ext.row(0)[c], in.row(0)[c]);
        EXPECT_EQ(ext.row(7)[c], in.row(3)[c]);
        // Output row 1 lies at 0.25, which gives the weights 48 and 16 out of 64. Samples 100 and
        // 200 make (4800 + 3200 + 32) >> 6 = 125.
        EXPECT_EQ(ext.row(1)[c], (48 * in.row(0)[c] + 16 * in.row(1)[c] + 32) >> 6);
        // Without opts_EXTEND or opts_PAD_80 the row outside the image counts as zero, so the
        // border fades: 200 becomes (9600 + 32) >> 6 = 150.
        EXPECT_EQ(pad.row(0)[c], (48 * in.row(0)[c] + 32) >> 6);
        EXPECT_EQ(pad.row(7)[c], (48 * in.row(3)[c] + 32) >> 6);
    }
}

TEST(VectorScaler, CubicWrapCaseClampsTo255) {
    // Rows 0, 255, 255, 0; the output row halfway between the two 255s.
    GPlane in(128, 4), out(128, 7);
    // Between samples the outer taps of a cubic are negative. Here they meet zeros and take
    // nothing away, while the two middle taps weigh more than 1 together, so the unclamped result
    // lies above 255.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 128; ++c) in.row(r)[c] = (r == 1 || r == 2) ? 255 : 0;
    // Vertical ratio 1/2 with the offset 1.25: output row 1 is at 1.5.
    const float scales[3] = {0.0f, 2.0f, 1.25f};
    ASSERT_EQ(vector_scale(in, out, scales, opts_CUBIC | opts_EXTEND | opts_COMPLIANT), res_OK);
    for (int c = 0; c < 128; ++c) ASSERT_EQ(out.row(1)[c], 255) << c;
    // The other rows matter too: row 6 falls at 6.5 / 2 - 0.5 + 1.25 = 4.0, below the last input
    // row, so the comparison also covers the extended bottom edge.
    EXPECT_EQ(out.bytes(), reference_scale(in, 128, 7, scales, opts_CUBIC | opts_EXTEND | opts_COMPLIANT));
}

TEST(VectorScaler, CubicEdgeRowsWithPad80AreFlat) {
    // Far above the image the cubic pass copies the row above: 0x80 with
    // the pad, row 0 with opts_EXTEND.
    GPlane in(128, 4), pad(128, 8), ext(128, 8);
    in.random(5);
    // At ratio 1 with offset -4, output row 0 is at input row -4. Its four taps, rows -5 to -2,
    // all lie above the image.
    const float scales[3] = {0.0f, 1.0f, -4.0f};
    ASSERT_EQ(vector_scale(in, pad, scales, opts_CUBIC | opts_PAD_80), res_OK);
    // Both edge options are set here, and the expected row 0 shows that opts_EXTEND takes
    // precedence over opts_PAD_80.
    ASSERT_EQ(vector_scale(in, ext, scales, opts_CUBIC | opts_PAD_80 | opts_EXTEND), res_OK);
    for (int c = 0; c < 128; ++c) {
        EXPECT_EQ(pad.row(0)[c], 0x80);
        EXPECT_EQ(ext.row(0)[c], in.row(0)[c]);
    }
}

// Builds the two inputs the passes need, a horizontal descriptor and the vertical dimensions, so a
// test can call a pass or a row program without the entry. `desc` points into `descmem`, so the
// fixture must outlive its use, and a copy would still point at the first one's memory.
struct PassFixture {
    std::vector<uint8_t> descmem;
    HScalerDesc* desc;
    scaler_dimensions v{};
    PassFixture(int w, int out_w, int h, int out_h, int options)
        : descmem(1 << 16), desc(reinterpret_cast<HScalerDesc*>(descmem.data())) {
        // Zero scale and offset mean automatic values on both axes. These are EXPECTs because a
        // fatal assertion cannot be used in a constructor.
        EXPECT_EQ(buildHScaler(w, out_w, 0.0f, 0.0f, desc, static_cast<unsigned>(descmem.size()), options), 0);
        EXPECT_EQ(analyzeVScale(v, h, out_h, 0.0f, 0.0f, options), 0);
    }
};

TEST(VectorScaler, PassRefusesAWorkBufferOneByteShort) {
    for (int cubic : {0, 1}) {
        const int opts = opts_COMPLIANT | (cubic ? opts_CUBIC : 0);
        PassFixture f(100, 200, 5, 9, opts);
        GPlane in(100, 5), out(200, 9);
        // The pass keeps finished rows in a ring: six of mem_outwid bytes for the cubic, four for
        // the bilinear. This is the exact minimum, so need - 1 has to fail and need has to
        // succeed.
        const unsigned need = (cubic ? 6 : 4) * f.desc->mem_outwid;
        // aligned_alloc wants a size that is a multiple of the alignment, so this line relies on
        // `need` being a multiple of 128.
        auto* ring = static_cast<uint8_t*>(std::aligned_alloc(128, need));
        auto pass = cubic ? do_hvzoom_cubic : do_hvzoom_bilinear;
        EXPECT_EQ(pass(*f.desc, f.v, opts, in.row(0), in.pitch, out.row(0), out.pitch, ring, need - 1),
                  res_BADMEMBUF);
        EXPECT_TRUE(out.gaps_intact());
        // The whole range is still poisoned, image columns included, so the size check comes
        // before the first output byte.
        EXPECT_TRUE(out.g.poisoned(0, out.g.size()));
        EXPECT_EQ(pass(*f.desc, f.v, opts, in.row(0), in.pitch, out.row(0), out.pitch, ring, need), res_OK);
        std::free(ring);
    }
}

TEST(VectorScaler, ManyRowsAtRatioOneKeepTheirPositions) {
    // j x sf22 passes 2^31 after 512 rows at ratio 1: every row a copy.
    GPlane in(128, 600), out(128, 600);
    in.random(11);
    ASSERT_EQ(vector_scale(in, out, nullptr, opts_COMPLIANT), res_OK);
    EXPECT_EQ(out.bytes(), in.bytes());
}

TEST(VectorScaler, LoopedDescriptorsEqualUnloopedOnes) {
    struct {
        // These widths reduce to small fractions: 1280 to 1920 is 2 to 3, repeated 640 times. The
        // filter phases therefore repeat, and a row can run as a loop over one block.
        int in_w, out_w, options;
    } const table[] = {{1280, 1920, opts_CUBIC}, {640, 1920, 0}, {1000, 3000, opts_EXTEND}, {1280, 1920, opts_XINTERLEAVE2}};
    for (const auto& t : table) {
        PassFixture looped(t.in_w, t.out_w, 4, 4, t.options);
        // If the descriptor did not loop, both runs below would take the same road and their
        // equality would prove nothing.
        ASSERT_GT(looped.desc->loop_count, 1) << t.in_w << " to " << t.out_w;
        GPlane in(t.in_w, 5), a(t.out_w, 7), b(t.out_w, 7);
        in.random(19);
        ASSERT_EQ(vector_scale(in, a, nullptr, t.options), res_OK);
        ASSERT_EQ(vector_scale(in, b, nullptr, t.options | opts_NOLOOP), res_OK);
        EXPECT_EQ(a.bytes(), b.bytes()) << t.in_w << " to " << t.out_w;
    }
}

// ---- row programs and the binding ---------------------------------------------

TEST(RowPrograms, NullInputReturnsTheActionTable) {
    using Fn = const uint32_t* (*)(const HScalerDesc*, const uint8_t*, uint8_t*);
    using Fn2 = const uint32_t* (*)(const HScalerDesc*, const uint8_t*, const uint8_t*, uint8_t*, uint8_t*);
    // The arrays give the templates one pointer type, so a single loop can call the three modes.
    // The two-row programs take two inputs and two outputs and need a type of their own.
    const Fn one[] = {row_exec_zoom<imode_BILIN>, row_exec_zoom<imode_BILIN_X2>, row_exec_zoom<imode_CUBIC>};
    const Fn2 two[] = {row_exec2_zoom<imode_BILIN>, row_exec2_zoom<imode_BILIN_X2>, row_exec2_zoom<imode_CUBIC>};
    for (int m = 0; m < 3; ++m) {
        const uint32_t* a = one[m](nullptr, nullptr, nullptr);
        const uint32_t* b = two[m](nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        // Checks the first 18 entries, where entry i has to hold i, in the one-row and the two-row
        // tables alike.
        for (uint32_t i = 0; i < 18; ++i) {
            EXPECT_EQ(a[i], i);
            EXPECT_EQ(b[i], i);
        }
    }
}

TEST(RowPrograms, BindingChoosesTheFamily) {
    struct {
        int options;
        // The last entry sets both opts_XINTERLEAVE2 and opts_CUBIC and expects the bilinear pair
        // mode: interleaving decides before the cubic flag is looked at.
        InterpMode m;
    } const table[] = {{0, imode_BILIN}, {opts_CUBIC, imode_CUBIC}, {opts_XINTERLEAVE2 | opts_CUBIC, imode_BILIN_X2}};
    for (const auto& t : table) {
        PassFixture f(100, 300, 4, 4, t.options);
        EXPECT_EQ(f.desc->imode, t.m);
        EXPECT_EQ(f.desc->row_exec_func, f.desc->fullrow_exec_func);
        EXPECT_EQ(f.desc->row_exec2_func, f.desc->fullrow_exec2_func);
        const InterpMode want = t.m;
        // Names the expected instantiation and compares addresses, so a program that gives equal
        // output but belongs to another mode still fails.
        const auto expect1 = want == imode_CUBIC      ? row_exec_zoom<imode_CUBIC>
                             : want == imode_BILIN_X2 ? row_exec_zoom<imode_BILIN_X2>
                                                      : row_exec_zoom<imode_BILIN>;
        EXPECT_EQ(f.desc->row_exec_func, expect1);
    }
}

TEST(RowPrograms, TwoRowProgramEqualsTwoOneRowRuns) {
    for (int opts : {0, static_cast<int>(opts_CUBIC | opts_EXTEND), static_cast<int>(opts_XINTERLEAVE2)}) {
        // 1000 and 2999 have no common factor, so the phases do not repeat in a short block. The
        // interleaved case needs an even width and takes 3000.
        PassFixture f(1000, 2999 + (opts & opts_XINTERLEAVE2 ? 1 : 0), 4, 4, opts);
        const int w = f.desc->dims.outwid;
        GPlane in(1000, 2), a(w, 2), b(w, 2);
        in.random(13);
        // The programs are called straight through the descriptor, without a vertical pass, so a
        // difference can come from the row programs alone.
        f.desc->row_exec2_func(f.desc, in.row(0), in.row(1), a.row(0), a.row(1));
        f.desc->row_exec_func(f.desc, in.row(0), b.row(0));
        f.desc->row_exec_func(f.desc, in.row(1), b.row(1));
        EXPECT_EQ(a.bytes(), b.bytes()) << opts;
        EXPECT_TRUE(a.gaps_intact());
    }
}

// ---- the entry's checks --------------------------------------------------------

TEST(VectorScaler, EntryRefusals) {
    // Every entry below uses these planes, though some claim far larger sizes, such as 70000
    // columns. The call must refuse them from the numbers alone, before it touches a row.
    GPlane in(256, 8), out(512, 16);
    const float nan = std::nanf("");
    // Each entry breaks one rule and keeps the rest valid. The misaligned input has 200 columns,
    // so it still fits its 256-byte row when moved by 1. The pitch of 512 - 16 = 496 still covers
    // 400 columns, so its alignment is the one thing wrong. The offset of 3e9 is above what a
    // signed 32-bit integer can hold.
    struct {
        const char* what;
        int in_w, in_h, out_w, out_h, in_off, out_pitch_delta, options;
        float scales[3];
        bool with_scales;
        int want;
    } const table[] = {
        {"narrow", 3, 8, 3, 16, 0, 0, 0, {0, 0, 0}, false, res_BADSCALEPARM},
        {"wide", 256, 8, 70000, 16, 0, 0, 0, {0, 0, 0}, false, res_BADSCALEPARM},
        {"odd interleaved", 256, 8, 511, 16, 0, 0, opts_XINTERLEAVE2, {0, 0, 0}, false, res_BADSCALEPARM},
        {"misaligned input", 200, 8, 512, 16, 1, 0, 0, {0, 0, 0}, false, res_BADSCALEPARM},
        {"pitch not of 128", 256, 8, 400, 16, 0, -16, 0, {0, 0, 0}, false, res_BADSCALEPARM},
        {"nan scale", 256, 8, 512, 16, 0, 0, 0, {nan, 0, 0}, true, res_BADSCALEPARM},
        {"nan vertical", 256, 8, 512, 16, 0, 0, 0, {0, nan, 0}, true, res_BADSCALEPARM},
        {"huge offset", 256, 8, 512, 16, 0, 0, 0, {2, 0, 3e9f}, true, res_BADSCALEPARM},
        {"vertical offset 13", 256, 8, 512, 16, 0, 0, 0, {0, 2, 13}, true, res_BADSCALEPARM},
        {"vertical shrink", 256, 8, 512, 7, 0, 0, 0, {0, 0, 0}, false, res_BADSCALEPARM},
        {"height 3", 256, 3, 512, 16, 0, 0, 0, {0, 0, 0}, false, res_BADSCALEPARM},
    };
    for (const auto& t : table) {
        // Poisoned afresh for each entry, so a write made by one case is not reported again by the
        // cases after it.
        out.g.poison();
        const int rc = ypxScalerDirect(t.in_w, t.in_h, in.row(0) + t.in_off, in.pitch, t.out_w, t.out_h,
                                       out.row(0), out.pitch + t.out_pitch_delta, t.with_scales ? t.scales : nullptr,
                                       t.options, nullptr, 0);
        EXPECT_EQ(rc, t.want) << t.what;
        EXPECT_TRUE(out.g.poisoned(0, out.g.size())) << t.what;
    }
}

TEST(VectorScaler, CallersWorkBufferIsUsedFromItsNextBoundary) {
    GPlane in(100, 5), a(300, 9), b(300, 9);
    in.random(17);
    // 300 columns take 384 bytes per row. The need is max(1024, 1152) + 4 * 384 = 2688 bytes, of
    // which the last part is the bilinear ring of four rows.
    const unsigned rowwid = 384, need = std::max(1024u, 3 * rowwid) + 4 * rowwid;
    // p sits one byte past a 128-byte boundary, up to 127 bytes into the
    // block, and claims need + 127 bytes from there.
    std::vector<uint8_t> work(need + 256);
    // From one byte past a boundary the next one is 127 bytes away, so the claimed need + 127
    // bytes leave exactly `need` after alignment. The claim ends at most need + 254 bytes into the
    // block, within its need + 256.
    uint8_t* p = work.data();
    while (reinterpret_cast<uintptr_t>(p) % 128 != 1) ++p;
    ASSERT_EQ(ypxScalerDirect(100, 5, in.row(0), in.pitch, 300, 9, a.row(0), a.pitch, nullptr, opts_COMPLIANT, p,
                              need + 127),
              res_OK);
    ASSERT_EQ(vector_scale(in, b, nullptr, opts_COMPLIANT), res_OK);
    // The plain run supplies the expected bytes: where the working memory comes from must not
    // change the picture.
    EXPECT_EQ(a.bytes(), b.bytes());
}

}  // namespace
