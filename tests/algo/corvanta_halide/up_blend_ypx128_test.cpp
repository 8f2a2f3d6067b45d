// The exported up-blend pipelines: the same bytes as laplacian_blend under
// masks of 0 and 128 (the mask sampling crossed over), every pixel of odd
// output extents against a scalar model with nothing written past the
// width or below the last row, the unfloored reference weight, a failing
// line-buffer allocator, and refused descriptors or vector unit writing
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "HalideRuntime.h"
#include "array_wrapper.h"
#include "guarded_halide_plane.h"
#include "halide_buffer_wrapper.h"
#include "kelm_knobs.h"
#include "laplacian_blend/laplacian_blend.h"
#include "random_plane.h"
#include "up_blend_ypx128.h"

namespace {

using corvanta_test::GuardedHalidePlane;
using corvanta_test::kPoison;
using Plane = ArrayWrapper<unsigned char>;
using Plane16 = ArrayWrapper<short>;

// Exercises the two up-blend pipelines, which this function chooses between, in three ways. Random
// planes are compared with the laplacian_blend kernel, then with a scalar model in guarded memory,
// and small constant planes cover the reference weight and a failing allocator. The two pipelines
// differ in where they read the mask: the chroma one at (x, y), the other at (2x, 2y), so mask
// sizes depend on the flag throughout. A last group of calls with broken descriptors must return
// an error and leave the output poisoned.
int run_pipeline(bool chroma, halide_buffer_t* g0, halide_buffer_t* g1, halide_buffer_t* mask, halide_buffer_t* ref,
                 halide_buffer_t* b1, halide_buffer_t* out) {
    return chroma ? gaussian5x5_up_blend_chroma_ypx128(g0, g1, mask, ref, b1, out)
                  : gaussian5x5_up_blend_ypx128(g0, g1, mask, ref, b1, out);
}

// Fills up to the stride, so the padding is known data as well and whole rows can be compared
// later.
template <typename T>
void fill(ArrayWrapper<T>& p, std::mt19937& rng, int lo, int hi) {
    for (int r = 0; r < p.rows(); ++r)
        for (int c = 0; c < p.stride(); ++c) p.at(r, c) = static_cast<T>(corvanta_test::uniform_int(rng, lo, hi));
}

// A signed 16-bit plane in guarded memory: rows x stride elements.
struct GuardedRef {
    GuardedHalidePlane bytes;
    // The guarded plane is sized in bytes, two per element, so its row() keeps stepping by bytes.
    // The descriptor is then rewritten in elements, as the 16-bit type requires: a stride of 128
    // elements is 256 bytes.
    explicit GuardedRef(int rows, int cols, int stride) : bytes(rows, 2 * cols, 2 * stride) {
        bytes.buf.type = halide_type_t(halide_type_int, 16, 1);
        bytes.dims[0] = halide_dimension_t(0, cols, 1);
        bytes.dims[1] = halide_dimension_t(0, rows, stride);
    }
    int16_t& at(int r, int c) { return reinterpret_cast<int16_t*>(bytes.row(r))[c]; }
};

/* ---- against the hand-written kernel, masks 0 and 128 ---- */

struct KernelCase {
    // Half the output size: the kernel's output is 2n rows by 2dw columns, and the coarse planes
    // are n by dw.
    int n, dw;
    bool chroma;  // the pipeline; the kernel is the other sampling
};

std::string kernel_case_name(const ::testing::TestParamInfo<KernelCase>& info) {
    return std::string(info.param.chroma ? "chroma" : "luma") + "_" + std::to_string(info.param.n) + "x" +
           std::to_string(info.param.dw);
}

class UpBlendVsKernel : public ::testing::TestWithParam<KernelCase> {};

TEST_P(UpBlendVsKernel, SameBytesUnderMasksZeroAnd128) {
    const KernelCase c = GetParam();
    std::mt19937 rng(static_cast<uint32_t>(c.n * 1000 + c.dw + (c.chroma ? 7 : 0)));
    const int h0 = 2 * c.n, w0 = 2 * c.dw;
    // The luma-named pipeline and the chroma kernel read the mask at (2x, 2y).
    const int mh = c.chroma ? h0 : 2 * h0 - 1, mw = c.chroma ? w0 : 2 * w0 - 1;
    // Both outputs have a spare row and three spare columns, which the final comparison includes.
    Plane g1(c.n, c.dw), b1(c.n, c.dw), g0(h0, w0), mask(mh, mw), out_k(h0 + 1, w0 + 3), out_p(h0 + 1, w0 + 3);
    Plane16 ref(h0, w0);
    fill(g1, rng, 0, 255);
    fill(b1, rng, 0, 255);
    fill(g0, rng, 0, 255);
    // Values beyond 255 take the product with weight 128 out of the signed 16-bit range (300 * 128
    // = 38400), so the comparison also covers overflow.
    fill(ref, rng, -300, 300);
    // With a mask of 0 or 128 one weight is 0 and the other 128, so only one of the two terms
    // contributes to a pixel.
    for (int r = 0; r < mh; ++r)
        for (int x = 0; x < mask.stride(); ++x) mask.at(r, x) = (rng() & 1) ? 128 : 0;
    fill(out_k, rng, 0, 255);
    // Both outputs start with the same random bytes, so comparing full strides also shows whether
    // either one touched bytes the other left alone.
    for (int r = 0; r < out_k.rows(); ++r)
        for (int x = 0; x < out_k.stride(); ++x) out_p.at(r, x) = out_k.at(r, x);

    // The flag is inverted on purpose: the kernel's chroma sampling matches the pipeline without
    // chroma in its name, and the reverse.
    ASSERT_EQ(laplacian_blend(g0, g1, mask, ref, b1, out_k, !c.chroma), LAPLACIAN_BLEND_OK);
    // The pipeline's output view has the kernel's 2n x 2dw extents.
    Plane out_view(h0, w0, out_p.stride(), out_p.array());
    HalideBufferWrapper dg0, dg1, dm, dr, db1, dout;
    dg0.initialize(g0);
    dg1.initialize(g1);
    dm.initialize(mask);
    dr.initialize(ref);
    db1.initialize(b1);
    dout.initialize(out_view);
    ASSERT_EQ(run_pipeline(c.chroma, dg0, dg1, dm, dr, db1, dout), UP_BLEND_OK);
    for (int r = 0; r < out_k.rows(); ++r)
        for (int x = 0; x < out_k.stride(); ++x)
            ASSERT_EQ(out_p.at(r, x), out_k.at(r, x)) << "row " << r << " col " << x;
}

// The half widths lie on and next to multiples of 64, giving output widths such as 128, 130, 256
// and 258, with 2 x 2 as the smallest output.
INSTANTIATE_TEST_SUITE_P(Sizes, UpBlendVsKernel,
                         ::testing::Values(KernelCase{1, 1, false}, KernelCase{1, 1, true}, KernelCase{2, 3, false},
                                           KernelCase{3, 64, true}, KernelCase{5, 65, false},
                                           KernelCase{4, 128, true}, KernelCase{7, 129, false},
                                           KernelCase{3, 193, true}, KernelCase{6, 256, false},
                                           KernelCase{9, 300, true}, KernelCase{17, 480, false},
                                           KernelCase{17, 480, true}),
                         kernel_case_name);

/* ---- every pixel against a scalar model, guarded planes ---- */

struct ModelCase {
    // Output extents first, then the coarse plane's; they are independent, so the output may be
    // odd or reach past twice the coarse size.
    int w0, h0, w1, h1;
    bool chroma;
};

std::string model_case_name(const ::testing::TestParamInfo<ModelCase>& info) {
    const ModelCase& c = info.param;
    return std::string(c.chroma ? "chroma_" : "luma_") + std::to_string(c.w0) + "x" + std::to_string(c.h0) +
           "_from_" + std::to_string(c.w1) + "x" + std::to_string(c.h1);
}

int clampi(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

// up(X)(x, y) from the w1 x h1 plane X, rows and columns clamped.
int up_model(GuardedHalidePlane& X, int w1, int h1, int x, int y) {
    // Each set of weights sums to 8, so a two-dimensional sum has a total weight of 64. An even
    // position leans on its own coarse sample; an odd one averages two neighbours, so y = 5 uses
    // coarse rows 2 and 3 equally.
    static const int w_even[3] = {1, 6, 1}, w_odd[3] = {0, 4, 4};
    // Half of 64, so that the final shift rounds to nearest. A constant plane of 50 gives 64 * 50
    // + 32 = 3232, and shifting by 6 returns 50.
    int sum = 32;
    for (int u = -1; u <= 1; ++u) {
        const int wu = (y % 2 == 0 ? w_even : w_odd)[u + 1];
        for (int v = -1; v <= 1; ++v) {
            const int wv = (x % 2 == 0 ? w_even : w_odd)[v + 1];
            // Clamping repeats the border sample: at x = 0 the column to the left becomes column
            // 0, which then carries weight 7 against 1 for column 1.
            sum += wu * wv * X.row(clampi(y / 2 + u, 0, h1 - 1))[clampi(x / 2 + v, 0, w1 - 1)];
        }
    }
    return sum >> 6;
}

class UpBlendVsModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(UpBlendVsModel, EveryPixelNothingPastTheWidthOrBelow) {
    const ModelCase c = GetParam();
    std::mt19937 rng(static_cast<uint32_t>(c.w0 * 31 + c.h0 + (c.chroma ? 1 : 0)));
    auto stride_of = [](int cols) { return (cols + 127) / 128 * 128; };
    // The sampling at (2x, 2y) needs a mask twice the output size in both directions.
    const int mw = c.chroma ? c.w0 : 2 * c.w0, mh = c.chroma ? c.h0 : 2 * c.h0;
    GuardedHalidePlane g1(c.h1, c.w1, stride_of(c.w1)), b1(c.h1, c.w1, stride_of(c.w1));
    GuardedHalidePlane g0(c.h0, c.w0, stride_of(c.w0)), mask(mh, mw, stride_of(mw));
    GuardedRef ref(c.h0, c.w0, stride_of(c.w0));
    // A spare row and 256-byte groups of room: none of it may be written.
    const int ostride = (c.w0 + 255) / 256 * 256;
    GuardedHalidePlane out(c.h0 + 1, ostride, ostride);
    // The plane was built with the full stride as its width; the descriptor now narrows to the
    // real output so that everything beyond it can be checked for poison.
    out.dims[0].extent = c.w0;
    out.dims[1].extent = c.h0;
    // Only the declared columns are filled. The model never reads the padding, so a pipeline that
    // let padding influence a pixel would give a different result.
    for (GuardedHalidePlane* p : {&g1, &b1, &g0, &mask})
        for (int r = 0; r < p->rows; ++r)
            for (int x = 0; x < p->cols; ++x) p->row(r)[x] = static_cast<uint8_t>(rng());
    for (int r = 0; r < c.h0; ++r)
        for (int x = 0; x < c.w0; ++x) ref.at(r, x) = static_cast<int16_t>(corvanta_test::uniform_int(rng, -512, 511));

    ASSERT_EQ(run_pipeline(c.chroma, &g0.buf, &g1.buf, &mask.buf, &ref.bytes.buf, &b1.buf, &out.buf), UP_BLEND_OK);
    for (int y = 0; y < c.h0; ++y) {
        for (int x = 0; x < c.w0; ++x) {
            // Detail of the current image: the fine plane minus the upsampled coarse one, between
            // -255 and 255.
            const int lap = g0.row(y)[x] - up_model(g1, c.w1, c.h1, x, y);
            const int m = c.chroma ? mask.row(y)[x] : mask.row(2 * y)[2 * x];
            // The sum wraps to 16 bits before the shift. With mask 0 and a reference of 511, 511 *
            // 128 = 65408 becomes -128, which shifts to -1 instead of 511.
            const int16_t t = static_cast<int16_t>(static_cast<uint16_t>(lap * m + ref.at(y, x) * (128 - m)));
            // The shift floors negative values, and only the final sum is limited to 0..255.
            const int want = clampi(up_model(b1, c.w1, c.h1, x, y) + (t >> 7), 0, 255);
            ASSERT_EQ(out.row(y)[x], want) << "x " << x << " y " << y;
        }
        // These pipelines must stop at the exact width. For a width of 11 in a 256-byte row, bytes
        // 11 to 255 stay poisoned.
        EXPECT_TRUE(out.mem.poisoned(static_cast<size_t>(y) * ostride + c.w0, static_cast<size_t>(y + 1) * ostride))
            << "past the width, row " << y;
    }
    EXPECT_TRUE(out.mem.poisoned(static_cast<size_t>(c.h0) * ostride, out.mem.size())) << "the row below";
}

// Several cases reach past the coarse plane and rely on clamping: 11 columns from 5 make x = 10
// ask for coarse column 5, which becomes 4, and 513 from 256 does the same at x = 512. Widths 257,
// 511 and 513 lie next to multiples of 256.
INSTANTIATE_TEST_SUITE_P(
    Extents, UpBlendVsModel,
    ::testing::Values(ModelCase{11, 5, 5, 2, false}, ModelCase{11, 5, 5, 2, true}, ModelCase{1, 1, 1, 1, false},
                      ModelCase{3, 3, 1, 1, true}, ModelCase{257, 3, 129, 2, false}, ModelCase{300, 7, 150, 4, true},
                      ModelCase{511, 9, 256, 5, false}, ModelCase{513, 4, 256, 2, true},
                      // A luma mask of 32 rows of 128 bytes: its first byte
                      // touches the lower guard page, so a read before a
                      // narrow row faults.
                      ModelCase{11, 16, 6, 8, false}),
    model_case_name);

/* ---- single pixels and failures ---- */

// Constant planes: every up-sampled value is the constant.
struct ConstantLevel {
    Plane g0, g1, mask, b1, out;
    Plane16 ref;
    HalideBufferWrapper dg0, dg1, dm, dr, db1, dout;
    // The 8 x 16 mask is large enough for either sampling, so one object serves both pipelines.
    // The output starts at 0, so an expected value such as 45 cannot be left over from setup.
    ConstantLevel(int g, int m, int r, int b)
        : g0(4, 8), g1(2, 4), mask(8, 16), b1(2, 4), out(4, 8), ref(4, 8) {
        set(g0, g);
        set(g1, g);
        set(mask, m);
        set(b1, b);
        set(out, 0);
        set(ref, r);
        dg0.initialize(g0);
        dg1.initialize(g1);
        dm.initialize(mask);
        dr.initialize(ref);
        db1.initialize(b1);
        dout.initialize(out);
    }
    // Sets the declared columns and leaves the padding alone.
    template <typename T>
    static void set(ArrayWrapper<T>& p, int v) {
        for (int i = 0; i < p.rows(); ++i)
            for (int j = 0; j < p.cols(); ++j) p.at(i, j) = static_cast<T>(v);
    }
    int run(bool chroma) { return run_pipeline(chroma, dg0, dg1, dm, dr, db1, dout); }
};

TEST(UpBlendWeight, MaskAbove128WeighsTheReferenceNegatively) {
    for (bool chroma : {false, true}) {
        ConstantLevel level(100, 192, 10, 50);  // L = 0, weight 128 - 192 = -64: -640 >> 7 = -5
        ASSERT_EQ(level.run(chroma), UP_BLEND_OK);
        // 50 + (-5) = 45. A reference weight held at 0 would give 50 instead.
        EXPECT_EQ(level.out.at(0, 0), 45) << chroma;
        // The last row and column go through the clamped border and must agree with the first
        // pixel.
        EXPECT_EQ(level.out.at(3, 7), 45) << chroma;
    }
}

void* failing_malloc(void*, size_t) { return nullptr; }

TEST(UpBlendFailures, FailingAllocatorIsReported) {
    for (bool chroma : {false, true}) {
        ConstantLevel level(100, 64, 10, 50);
        // The custom allocator applies to the whole process, so the previous one is put back right
        // after the run and before any check.
        halide_malloc_t saved = halide_set_custom_malloc(failing_malloc);
        const int result = level.run(chroma);
        halide_set_custom_malloc(saved);
        // Only failure is required here, not a particular error code.
        EXPECT_NE(result, UP_BLEND_OK) << chroma;
        EXPECT_EQ(kelm_test_ypx_bad_unlocks(), 0);
        // The same planes must work once memory is available again, which fails if the first run
        // kept the vector unit.
        EXPECT_EQ(level.run(chroma), UP_BLEND_OK) << "the unit was given back";
    }
}

TEST(UpBlendFailures, RefusedCallsWriteNothing) {
    for (bool chroma : {false, true}) {
        const int w0 = 200, h0 = 4;
        GuardedHalidePlane g0(h0, w0, 256), g1(2, 100, 128), b1(2, 100, 128), mask(8, 400, 512), out(h0, w0, 256);
        GuardedRef ref(h0, w0, 256);
        // The arguments sit in an array so that a single one can be replaced by null. The lambda
        // captures by reference and sees every change made to the array or to a descriptor.
        halide_buffer_t* bufs[] = {&g0.buf, &g1.buf, &mask.buf, &ref.bytes.buf, &b1.buf, &out.buf};
        auto call = [&] { return run_pipeline(chroma, bufs[0], bufs[1], bufs[2], bufs[3], bufs[4], bufs[5]); };
        struct Refusal {
            const char* what;
            halide_dimension_t* dim;
            int field;  // 0 extent, 1 stride
            int value;
        };
        // Each value is just short of what is needed. The (2x, 2y) sampling ends at column 398 and
        // row 6, so it needs 399 x 7 and gets 398 or 6. The mask stride of 448 still holds 400
        // columns, so only its alignment is wrong.
        const Refusal refusals[] = {
            {"curr_gaussian0 narrower than the output", &g0.dims[0], 0, w0 - 1},
            {"ref_laplacian0 shorter than the output", &ref.bytes.dims[1], 0, h0 - 1},
            {"ref_laplacian0 stride of 64 elements", &ref.bytes.dims[1], 1, 64},
            {"mask stride not a multiple of 128", &mask.dims[1], 1, 448},
            {"mask too narrow", &mask.dims[0], 0, chroma ? w0 - 1 : 2 * w0 - 2},
            {"mask too short", &mask.dims[1], 0, chroma ? h0 - 1 : 2 * h0 - 2},
            {"blend1 smaller than curr_gaussian1", &b1.dims[0], 0, 99},
            {"curr_gaussian1 empty", &g1.dims[1], 0, 0},
        };
        for (const Refusal& r : refusals) {
            // Refers to the field inside the live descriptor, so the assignment takes effect for
            // the next call; it is restored so that each call has one defect.
            int& slot = r.field == 0 ? r.dim->extent : r.dim->stride;
            const int saved = slot;
            slot = r.value;
            EXPECT_EQ(call(), UP_BLEND_ERR_BUFFER) << r.what;
            slot = saved;
        }
        for (int i = 0; i < 6; ++i) {
            halide_buffer_t* saved = bufs[i];
            bufs[i] = nullptr;
            EXPECT_EQ(call(), UP_BLEND_ERR_BUFFER) << "null argument " << i;
            bufs[i] = saved;
        }
        {
            corvanta_test::ScopedYpxRefusal refuse(1);
            EXPECT_EQ(call(), UP_BLEND_ERR_VECTOR_UNIT);
        }
        // Has to precede the final call, which succeeds and overwrites the output.
        EXPECT_TRUE(out.mem.poisoned(0, out.mem.size()));
        // Minimums are not read.
        out.dims[0].min = 5;
        g0.dims[1].min = -3;
        EXPECT_EQ(call(), UP_BLEND_OK);
    }
}

TEST(UpBlendMetadata, SixArguments) {
    for (const halide_filter_metadata_t* md :
         {gaussian5x5_up_blend_ypx128_metadata(), gaussian5x5_up_blend_chroma_ypx128_metadata()}) {
        ASSERT_NE(md, nullptr);
        // Stops the test on a wrong count, since entries 3 and 5 are read next.
        ASSERT_EQ(md->num_arguments, 6);
        EXPECT_STREQ(md->arguments[3].name, "ref_laplacian0");
        // The reference is the signed input of the six, unlike the 8-bit planes around it.
        EXPECT_EQ(md->arguments[3].type.code, halide_type_int);
        EXPECT_EQ(md->arguments[5].kind, halide_argument_kind_output_buffer);
    }
}

}  // namespace
