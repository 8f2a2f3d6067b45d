// The exported chroma layout pipelines: the interleave writes whole
// 256-byte groups per row and the deinterleave whole vectors per plane row
// (plane 1 at any offset), both against a scalar model, nothing beyond
// those bytes or below the last row; refused descriptors or vector unit
// write nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "chroma_layout_ypx128.h"
#include "guarded_halide_plane.h"
#include "kelm_knobs.h"

namespace {

using corvanta_test::GuardedHalidePlane;

// Checks the two chroma layout pipelines against a byte-by-byte rule: even output bytes come from
// U and odd ones from V, and the deinterleave undoes that into two planes. Output blocks start
// poisoned and carry spare bytes per row, so each test can compare the bytes that must be written
// and then look for poison after them. This helper gives the write sizes, which are multiples of
// 128 per plane row. The refusal test breaks one descriptor field at a time on shared planes and
// restores it after the call.
int round_up(int n, int step) { return (n + step - 1) / step * step; }

// Covers the padding up to the stride as well, since whole vectors are read and their results
// compared beyond the nominal width.
void fill_random(GuardedHalidePlane& p, std::mt19937& rng) {
    for (int r = 0; r < p.rows; ++r)
        for (int c = 0; c < p.stride; ++c) p.row(r)[c] = static_cast<uint8_t>(rng());
}

/* ---- interleave ---- */

struct InterleaveCase {
    int width, rows, written;  // output bytes per row, rows, bytes written per row
};

// Builds the test name from letters, digits and underscores, as gtest requires; width and rows
// together keep the names distinct.
std::string interleave_name(const ::testing::TestParamInfo<InterleaveCase>& info) {
    return "w" + std::to_string(info.param.width) + "_h" + std::to_string(info.param.rows);
}

class InterleaveChroma : public ::testing::TestWithParam<InterleaveCase> {};

TEST_P(InterleaveChroma, WholeGroupsPerRow) {
    const InterleaveCase c = GetParam();
    std::mt19937 rng(static_cast<uint32_t>(c.width));
    // Each input row supplies half the bytes written: 1280 written needs 640 from U and 640 from
    // V. The output stride leaves 128 spare bytes per row, which is less than a 256-byte group, so
    // one group too many would run into the next row.
    const int in_stride = round_up(c.written / 2, 128), out_stride = c.written + 128;
    // An odd width still needs a U sample for its last byte, so width 257 takes 129 columns.
    GuardedHalidePlane u(c.rows, (c.width + 1) / 2, in_stride), v(c.rows, (c.width + 1) / 2, in_stride);
    GuardedHalidePlane out(c.rows + 1, c.width, out_stride);
    // Hides the extra last row from the pipeline; it exists to show writes below the output.
    out.dims[1].extent = c.rows;
    fill_random(u, rng);
    fill_random(v, rng);
    ASSERT_EQ(interleave_chroma_ypx128(&u.buf, &v.buf, &out.buf), CHROMA_LAYOUT_OK);
    for (int y = 0; y < c.rows; ++y) {
        for (int x = 0; x < c.written; ++x)
            ASSERT_EQ(out.row(y)[x], (x % 2 == 0 ? u : v).row(y)[x / 2]) << "x " << x << " y " << y;
        // The spare bytes after the last whole group of this row must still be poisoned.
        EXPECT_TRUE(out.mem.poisoned(static_cast<size_t>(y) * out_stride + c.written,
                                     static_cast<size_t>(y + 1) * out_stride))
            << "row " << y;
    }
    EXPECT_TRUE(out.mem.poisoned(static_cast<size_t>(c.rows) * out_stride, out.mem.size()));
}

// The widths sit below, on and just past a group: 1 and 200 write 256 bytes, 256 writes exactly
// 256, 257 needs 512, and 1920 is seven and a half groups, so 2048.
INSTANTIATE_TEST_SUITE_P(Widths, InterleaveChroma,
                         ::testing::Values(InterleaveCase{200, 3, 256}, InterleaveCase{1200, 2, 1280},
                                           InterleaveCase{1, 1, 256}, InterleaveCase{256, 4, 256},
                                           InterleaveCase{257, 5, 512}, InterleaveCase{1920, 3, 2048}),
                         interleave_name);

/* ---- deinterleave ---- */

struct DeinterleaveCase {
    // The width is that of one output plane; an interleaved input row holds twice as many bytes.
    int width, rows;
    int plane_gap;  // bytes between plane 0's last row and plane 1
};

std::string deinterleave_name(const ::testing::TestParamInfo<DeinterleaveCase>& info) {
    return "w" + std::to_string(info.param.width) + "_h" + std::to_string(info.param.rows) + "_gap" +
           std::to_string(info.param.plane_gap);
}

class DeinterleaveChroma : public ::testing::TestWithParam<DeinterleaveCase> {};

TEST_P(DeinterleaveChroma, WholeVectorsPerPlaneRow) {
    const DeinterleaveCase c = GetParam();
    std::mt19937 rng(static_cast<uint32_t>(c.width * 7 + c.plane_gap));
    const int written = round_up(c.width, 128), stride = written + 128;
    // The input stride is exactly what the whole vectors consume: width 300 writes 384 bytes per
    // plane and reads 768.
    GuardedHalidePlane in(c.rows, 2 * c.width, 2 * written);
    fill_random(in, rng);
    // Both planes in one guarded block: plane 1 at rows x stride + gap
    // bytes (not a multiple of 128 for an odd gap), then its rows.
    const size_t plane1 = static_cast<size_t>(c.rows) * stride + c.plane_gap;
    // The total is rounded up to 128 so that a block ending at the guard page also starts on a
    // vector boundary. For width 300, 3 rows and gap 37, plane 1 starts at 3 * 512 + 37 = 1573,
    // the rows end at 3109 and the block takes 3200 bytes.
    GuardedHalidePlane out(1, 1, round_up(static_cast<int>(plane1) + c.rows * stride, 128));
    halide_dimension_t dims[3] = {halide_dimension_t(0, c.width, 1), halide_dimension_t(0, c.rows, stride),
                                  halide_dimension_t(0, 1, static_cast<int>(plane1))};  // extent not read
    // Replaces the plane's own two-dimensional shape with the local three-dimensional one, which
    // has to stay alive through the call.
    out.buf.dimensions = 3;
    out.buf.dim = dims;
    ASSERT_EQ(deinterleave_chroma_ypx128(&in.buf, &out.buf), CHROMA_LAYOUT_OK);
    for (int p = 0; p < 2; ++p) {
        for (int y = 0; y < c.rows; ++y) {
            const size_t row = p * plane1 + static_cast<size_t>(y) * stride;
            // Plane p takes every second byte starting at p, including the columns between the
            // width and the vector boundary.
            for (int x = 0; x < written; ++x)
                ASSERT_EQ(out.buf.host[row + x], in.row(y)[2 * x + p]) << "plane " << p << " x " << x << " y " << y;
            EXPECT_TRUE(out.mem.poisoned(row + written, row + stride)) << "plane " << p << " row " << y;
        }
    }
}

// Gap 0 puts the planes back to back, 128 keeps plane 1 on a vector boundary, and the others place
// it at an unaligned offset.
INSTANTIATE_TEST_SUITE_P(Widths, DeinterleaveChroma,
                         ::testing::Values(DeinterleaveCase{300, 3, 37}, DeinterleaveCase{300, 2, 128},
                                           DeinterleaveCase{1, 1, 1}, DeinterleaveCase{128, 4, 0},
                                           DeinterleaveCase{129, 2, 5}, DeinterleaveCase{960, 3, 100}),
                         deinterleave_name);

/* ---- refusals ---- */

TEST(ChromaLayoutRefusals, WriteNothing) {
    GuardedHalidePlane u(2, 100, 128), v(2, 100, 128), out(2, 200, 256);
    GuardedHalidePlane in(2, 400, 512), planes(4, 200, 256);
    // Two planes of 2 rows by 256 bytes share the 4-row block, so plane 1 starts at byte 512.
    halide_dimension_t dims[3] = {halide_dimension_t(0, 200, 1), halide_dimension_t(0, 2, 256),
                                  halide_dimension_t(0, 2, 512)};
    planes.buf.dimensions = 3;
    planes.buf.dim = dims;
    {
        corvanta_test::ScopedYpxRefusal refuse(2);
        EXPECT_EQ(interleave_chroma_ypx128(&u.buf, &v.buf, &out.buf), CHROMA_LAYOUT_ERR_VECTOR_UNIT);
        EXPECT_EQ(deinterleave_chroma_ypx128(&in.buf, &planes.buf), CHROMA_LAYOUT_ERR_VECTOR_UNIT);
    }
    // Both the stride and the extent are overwritten for each case, so a row repeats the good
    // value of one and gives a bad value for the other.
    struct Refusal {
        const char* what;
        halide_dimension_t* dim;
        int stride, extent;
    };
    const Refusal interleave_refusals[] = {
        {"output stride 192", &out.dims[1], 192, 2},
        {"output stride below 256", &out.dims[1], 128, 2},
        {"U too narrow", &u.dims[0], 1, 99},
        {"V too short", &v.dims[1], 128, 1},
    };
    for (const Refusal& r : interleave_refusals) {
        // The planes are shared by all cases, so the dimension is put back afterwards; otherwise a
        // later refusal could be caused by an earlier case.
        const halide_dimension_t saved = *r.dim;
        r.dim->stride = r.stride;
        r.dim->extent = r.extent;
        EXPECT_EQ(interleave_chroma_ypx128(&u.buf, &v.buf, &out.buf), CHROMA_LAYOUT_ERR_BUFFER) << r.what;
        *r.dim = saved;
    }
    // A stride of 320 has room for the 256 bytes of a row but is not a multiple of 128. The input
    // needs 512 bytes per row and 2 * 200 = 400 columns, so 384 and 399 fall short.
    const Refusal deinterleave_refusals[] = {
        {"plane stride 320", &dims[1], 320, 2},
        {"input stride below 2 x 256", &in.dims[1], 384, 2},
        {"input too narrow", &in.dims[0], 1, 399},
    };
    for (const Refusal& r : deinterleave_refusals) {
        const halide_dimension_t saved = *r.dim;
        r.dim->stride = r.stride;
        r.dim->extent = r.extent;
        EXPECT_EQ(deinterleave_chroma_ypx128(&in.buf, &planes.buf), CHROMA_LAYOUT_ERR_BUFFER) << r.what;
        *r.dim = saved;
    }
    EXPECT_EQ(interleave_chroma_ypx128(nullptr, &v.buf, &out.buf), CHROMA_LAYOUT_ERR_BUFFER);
    EXPECT_EQ(deinterleave_chroma_ypx128(&in.buf, &out.buf), CHROMA_LAYOUT_ERR_BUFFER) << "2-D output";
    // One check at the end covers every refused call above, because the poison is never renewed in
    // between.
    EXPECT_TRUE(out.mem.poisoned(0, out.mem.size()));
    EXPECT_TRUE(planes.mem.poisoned(0, planes.mem.size()));
}

TEST(ChromaLayoutMetadata, Arguments) {
    const halide_filter_metadata_t* d = deinterleave_chroma_ypx128_metadata();
    const halide_filter_metadata_t* i = interleave_chroma_ypx128_metadata();
    // The argument counts are asserted, not just expected, because the entries are indexed right
    // after.
    ASSERT_EQ(d->num_arguments, 2);
    EXPECT_EQ(d->arguments[1].dimensions, 3);
    ASSERT_EQ(i->num_arguments, 3);
    EXPECT_STREQ(i->arguments[1].name, "input_v");
}

}  // namespace
