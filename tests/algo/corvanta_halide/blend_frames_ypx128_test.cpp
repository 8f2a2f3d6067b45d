// The exported blend pipelines: the 16-bit arithmetic (wrap, arithmetic
// shift, low byte), whole 128-byte vectors per row and nothing below the
// last row, the chroma weights at even rows and columns, and refused
// descriptors or a refused vector unit writing nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "blend_frames_ypx128.h"
#include "guarded_halide_plane.h"
#include "kelm_knobs.h"
#include "random_plane.h"

namespace {

using corvanta_test::GuardedHalidePlane;
using corvanta_test::kPoison;

// Runs both blend pipelines over planes whose last byte touches a guard page and compares the
// output with a plain-integer model. A hand-computed table pins the model first, then random
// planes of awkward widths go through the pipelines picked by the Case parameter. The pipelines
// work in whole 128-byte vectors, so the tests round widths up with this helper and treat input
// bytes up to that point as real data. Output memory starts poisoned, which is how later checks
// detect a stray write or a refused call that wrote something.
int round_up_128(int n) { return (n + 127) / 128 * 128; }

// The pixel rule in plain integers: 16-bit wrap, floor shift, low byte.
uint8_t model(int a, int b, int m) {
    // For m up to 128 the sum is at most 255 * 128 = 32640 and fits a signed 16-bit value. Above
    // that it can wrap: a 0, b 255, m 255 gives 65025, which becomes -511; the shift floors it to
    // -4 and the low byte is 252.
    const int16_t t = static_cast<int16_t>(static_cast<uint16_t>(a * (128 - m) + b * m));
    return static_cast<uint8_t>(t >> 7);
}

void fill_random(GuardedHalidePlane& p, std::mt19937& rng, int lo = 0, int hi = 255) {
    // Fills the whole stride, not just the columns, because the pipelines also blend the bytes
    // between the width and the next vector boundary and the test compares those too.
    for (int r = 0; r < p.rows; ++r)
        for (int c = 0; c < p.stride; ++c) p.row(r)[c] = static_cast<uint8_t>(corvanta_test::uniform_int(rng, lo, hi));
}

struct Case {
    const char* name;
    bool chroma;
};

class BlendFramesTest : public ::testing::TestWithParam<Case> {
protected:
    int run(halide_buffer_t* a, halide_buffer_t* b, halide_buffer_t* m, halide_buffer_t* out) {
        return GetParam().chroma ? blend_frames_chroma_ypx128(a, b, m, out) : blend_frames_ypx128(a, b, m, out);
    }
};

TEST(BlendFramesArithmetic, Table) {
    struct Row {
        int a, b, m, want;
    };
    // Worked values: 255 * 64 = 16320, shifted down by 7, is 127 (the half is dropped); 255 * 127
    // = 32385 gives 253; 100 * 96 + 200 * 32 = 16000 gives exactly 125. The fourth row is the
    // wrapping case, and the rest check that weights 0 and 128 return a or b unchanged.
    const Row rows[] = {{0, 255, 64, 127}, {255, 0, 1, 253}, {100, 200, 32, 125}, {0, 255, 255, 252},
                        {17, 99, 0, 17},   {17, 99, 128, 99}, {255, 255, 128, 255}};
    GuardedHalidePlane a(1, 128, 128), b(1, 128, 128), m(1, 128, 128), out(1, 128, 128);
    for (int i = 0; i < 7; ++i) {
        a.row(0)[i] = static_cast<uint8_t>(rows[i].a);
        b.row(0)[i] = static_cast<uint8_t>(rows[i].b);
        m.row(0)[i] = static_cast<uint8_t>(rows[i].m);
    }
    ASSERT_EQ(blend_frames_ypx128(&a.buf, &b.buf, &m.buf, &out.buf), BLEND_FRAMES_OK);
    for (int i = 0; i < 7; ++i) {
        // Holding the model to the same table keeps the random tests from comparing the pipeline
        // with a wrong model.
        EXPECT_EQ(model(rows[i].a, rows[i].b, rows[i].m), rows[i].want) << i;
        EXPECT_EQ(out.row(0)[i], rows[i].want) << "a " << rows[i].a << " b " << rows[i].b << " m " << rows[i].m;
    }
}

// Widths 100, 129 and 300 (one vector; two; a pair and a single) and
// random ones: each row gets exactly 128 x N bytes, the rows below none.
TEST_P(BlendFramesTest, WholeVectorsAndNothingBelow) {
    const bool chroma = GetParam().chroma;
    std::mt19937 rng(1214);
    const int widths[] = {100, 129, 300, 1, 128, 256, 383, 640};
    for (int w : widths) {
        const int h = corvanta_test::uniform_int(rng, 1, 9);
        // Sometimes adds a spare vector per row, so width 300 gets a stride of 384 or 512. With
        // the larger one, a write past the rounded width lands in poison instead of the next row.
        const int stride = round_up_128(w) + 128 * corvanta_test::uniform_int(rng, 0, 1);
        const int mstride = chroma ? 2 * stride : stride;
        GuardedHalidePlane a(h, w, stride), b(h, w, stride);
        // The chroma pipeline samples every second mask row and column, so its mask is twice the
        // size each way.
        GuardedHalidePlane m(chroma ? 2 * h : h, chroma ? 2 * w : w, mstride);
        GuardedHalidePlane out(h + 2, w, stride);
        out.dims[1].extent = h;  // two rows below the output that must stay poisoned
        fill_random(a, rng);
        fill_random(b, rng);
        fill_random(m, rng, 0, 255);
        ASSERT_EQ(run(&a.buf, &b.buf, &m.buf, &out.buf), BLEND_FRAMES_OK) << "width " << w;
        const int n = round_up_128(w);
        for (int y = 0; y < h + 2; ++y)
            for (int x = 0; x < stride; ++x) {
                const uint8_t got = out.row(y)[x];
                if (y >= h || x >= n) {
                    ASSERT_EQ(got, kPoison) << "width " << w << " row " << y << " col " << x;
                    continue;
                }
                // x runs up to the rounded width, so the chroma column 2 * x can pass the mask's
                // declared width; it stays inside the doubled stride, which was filled.
                const int mv = chroma ? m.row(2 * y)[2 * x] : m.row(y)[x];
                ASSERT_EQ(got, model(a.row(y)[x], b.row(y)[x], mv)) << "width " << w << " row " << y << " col " << x;
            }
    }
}

TEST_P(BlendFramesTest, NoRowsWritesNothing) {
    GuardedHalidePlane a(1, 128, 128), b(1, 128, 128), m(2, 256, 256), out(1, 128, 128);
    // Only the descriptor says zero rows; the memory for one row is still there, so a stray write
    // shows up as lost poison.
    out.dims[1].extent = 0;
    ASSERT_EQ(run(&a.buf, &b.buf, &m.buf, &out.buf), BLEND_FRAMES_OK);
    for (int x = 0; x < 128; ++x) ASSERT_EQ(out.row(0)[x], kPoison);
}

// Each refusal leaves the output as it was.
TEST_P(BlendFramesTest, RefusesWhatItCannotRead) {
    const bool chroma = GetParam().chroma;
    struct Refusal {
        std::string what;
        int input_stride, input_rows, mask_rows, mask_cols, output_lead, output_stride;
    };
    // The smallest mask that is accepted. For 4 rows of 200 pixels the last chroma sample is at
    // row 2 * 3 = 6 and column 2 * 199 = 398, hence 7 rows and 399 columns; one less of either
    // must be refused.
    const int mrows = chroma ? 7 : 4, mcols = chroma ? 399 : 200;
    const Refusal refusals[] = {
        {"input stride below the vectors read", 128, 4, mrows, mcols, 0, 256},
        {"input with fewer rows", 256, 3, mrows, mcols, 0, 256},
        {"mask with fewer rows", 256, 4, mrows - 1, mcols, 0, 256},
        {"mask with fewer columns", 256, 4, mrows, mcols - 1, 0, 256},
        {"output host not aligned", 256, 4, mrows, mcols, 64, 256},
        {"output stride not a multiple of 128", 256, 4, mrows, mcols, 0, 320},
    };
    for (const Refusal& r : refusals) {
        GuardedHalidePlane a(r.input_rows, 200, r.input_stride), b(4, 200, 256);
        // The mask memory is large enough for both samplings; the refusal cases shrink just the
        // extents in the descriptor.
        GuardedHalidePlane m(8, 512, 512);
        m.dims[0].extent = r.mask_cols;
        m.dims[1].extent = r.mask_rows;
        // A lead of 64 does not misalign the host by itself, since the block ends at the guard
        // page and 1024 bytes still follow the host. That is why the next step moves it back by
        // one byte.
        GuardedHalidePlane out(4, 200, r.output_stride, r.output_lead);
        if (r.output_lead > 0) out.buf.host -= 1;  // one byte before a vector boundary
        EXPECT_EQ(run(&a.buf, &b.buf, &m.buf, &out.buf), BLEND_FRAMES_ERR_BUFFER) << r.what;
        EXPECT_TRUE(out.mem.poisoned(0, out.mem.size())) << r.what;
    }
    GuardedHalidePlane a(4, 200, 256), b(4, 200, 256), m(8, 512, 512), out(4, 200, 256);
    EXPECT_EQ(run(nullptr, &b.buf, &m.buf, &out.buf), BLEND_FRAMES_ERR_BUFFER);
    EXPECT_EQ(run(&a.buf, &b.buf, &m.buf, nullptr), BLEND_FRAMES_ERR_BUFFER);
    {
        corvanta_test::ScopedYpxRefusal refuse(1);
        EXPECT_EQ(run(&a.buf, &b.buf, &m.buf, &out.buf), BLEND_FRAMES_ERR_VECTOR_UNIT);
    }
    // Must come before the argv call below, which succeeds and writes the output.
    EXPECT_TRUE(out.mem.poisoned(0, out.mem.size()));
    // Each entry is the buffer descriptor's own address, in the parameter order of the direct
    // call.
    void* args[] = {&a.buf, &b.buf, &m.buf, &out.buf};
    EXPECT_EQ(chroma ? blend_frames_chroma_ypx128_argv(args) : blend_frames_ypx128_argv(args), BLEND_FRAMES_OK);
}

TEST(BlendFramesMetadata, FourArguments) {
    for (const halide_filter_metadata_t* md : {blend_frames_ypx128_metadata(), blend_frames_chroma_ypx128_metadata()}) {
        ASSERT_NE(md, nullptr);
        EXPECT_EQ(md->num_arguments, 4);
        EXPECT_STREQ(md->arguments[0].name, "input_1");
        EXPECT_STREQ(md->arguments[3].name, "output");
    }
}

INSTANTIATE_TEST_SUITE_P(Pipelines, BlendFramesTest, ::testing::Values(Case{"luma", false}, Case{"chroma", true}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
