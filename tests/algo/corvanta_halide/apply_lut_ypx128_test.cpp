// The exported table lookup: whole 128-byte vectors per row up to the
// width rounded up to 128 (padding beyond that untouched), against a
// scalar lookup on random shapes; refused descriptors and a refused vector
// unit write nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "apply_lut_ypx128.h"
#include "guarded_buffer.h"
#include "kelm_knobs.h"
#include "random_plane.h"

namespace {

using corvanta_test::GuardedBuffer;
using corvanta_test::kPoison;

// Rounds a non-negative count up to a multiple of 128: 1 gives 128, 128 stays 128 and 129 gives
// 256.
int round_up_128(int n) { return (n + 127) / 128 * 128; }

// An 8-bit plane of rows x stride bytes whose last byte touches a guard
// page; stride a multiple of 128, so the host is 128-byte aligned.
struct LutPlane {
    int rows, cols, stride;
    // Owns the bytes that buf.host points into, so the plane must outlive every call that is
    // handed its descriptor.
    GuardedBuffer mem;
    halide_dimension_t dims[2];
    halide_buffer_t buf{};
    // The lead bytes sit in front of the first pixel. A lead that is a multiple of 128 leaves the
    // host's alignment as it was.
    LutPlane(int r, int c, int s, size_t lead = 0)
        : rows(r), cols(c), stride(s), mem(static_cast<size_t>(r) * s + lead) {
        dims[0] = halide_dimension_t(0, c, 1);
        dims[1] = halide_dimension_t(0, r, s);
        buf.host = mem.data() + lead;
        buf.type = halide_type_t(halide_type_uint, 8, 1);
        buf.dimensions = 2;
        // The descriptor points at this object's own dims. A copied LutPlane would still refer to
        // the dims and host of the original, so build planes in place.
        buf.dim = dims;
    }
    // Steps by the constructor's stride, not by dims[1].stride, but starts from buf.host, so a
    // test that moves the host moves the rows too.
    uint8_t* row(int r) { return buf.host + static_cast<size_t>(r) * stride; }
};

// A lookup table of 256 random entries, one for each value of an input byte. Its descriptor points
// into the object itself, so it should not be copied either.
struct Table {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(256);
    halide_dimension_t dim{0, 256, 1};
    halide_buffer_t buf{};
    explicit Table(std::mt19937& rng) {
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
        buf.host = bytes.data();
        buf.type = halide_type_t(halide_type_uint, 8, 1);
        buf.dimensions = 1;
        buf.dim = &dim;
    }
};

TEST(ApplyLutYpx128, WholeVectorsUpToTheRoundedWidth) {
    std::mt19937 rng(20261227);
    for (int trial = 0; trial < 60; ++trial) {
        const int rows = corvanta_test::uniform_int(rng, 1, 12);
        const int cols = corvanta_test::uniform_int(rng, 1, 1300);
        // For 300 columns the rounded width is 384, so the stride comes out as 384, 512 or 640.
        // The larger two leave padding that must stay untouched.
        const int stride = round_up_128(cols) + 128 * corvanta_test::uniform_int(rng, 0, 2);
        SCOPED_TRACE(::testing::Message() << rows << " x " << cols << ", stride " << stride);
        LutPlane in(rows, cols, stride), out(rows, cols, stride);
        // Fills whole strides, not just cols bytes, because the check below also looks up the
        // input bytes between cols and the rounded width.
        for (int i = 0; i < rows * stride; ++i) in.buf.host[i] = static_cast<uint8_t>(rng());
        Table lut(rng);
        // Made anew in each trial, just before the call, because the checks below expect exactly
        // one grant per trial, not a running total.
        corvanta_test::KelmCounters counters;

        ASSERT_EQ(apply_lut_ypx128(&in.buf, &lut.buf, &out.buf), APPLY_LUT_OK);
        EXPECT_EQ(kelm_test_ypx_grants(), 1);
        EXPECT_EQ(kelm_test_ypx_held_by_me(), 0);
        EXPECT_EQ(kelm_test_ypx_bad_unlocks(), 0);
        // Mismatches are counted and checked once per trial, so a broken kernel gives one figure
        // instead of thousands of failures.
        long long bad = 0, touched = 0;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < stride; ++c) {
                // With 300 columns and a stride of 512, columns 0 to 383 must hold looked-up
                // values, including the 84 past the width, and columns 384 to 511 must still be
                // poison.
                if (c < round_up_128(cols))
                    bad += out.row(r)[c] != lut.bytes[in.row(r)[c]];
                else
                    touched += out.row(r)[c] != kPoison;
            }
        EXPECT_EQ(bad, 0);
        EXPECT_EQ(touched, 0) << "bytes beyond the last vector of a row written";
        EXPECT_TRUE(out.mem.slack_intact());
    }
}

TEST(ApplyLutYpx128, TableIsTheFirst256BytesWhateverItsShape) {
    std::mt19937 rng(5);
    LutPlane in(2, 300, 384), out(2, 300, 384);
    // The bytes count up modulo 256, so the 384 bytes of the first row alone use every table
    // index.
    for (int i = 0; i < 2 * 384; ++i) in.buf.host[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> big(1024);
    for (auto& b : big) b = static_cast<uint8_t>(rng());
    // An extent of 1024 is accepted, yet a byte index reaches only entries 0 to 255.
    halide_dimension_t dim{0, 1024, 1};
    halide_buffer_t lut{};
    lut.host = big.data();
    lut.type = halide_type_t(halide_type_uint, 8, 1);
    lut.dimensions = 1;
    lut.dim = &dim;
    ASSERT_EQ(apply_lut_ypx128(&in.buf, &lut, &out.buf), APPLY_LUT_OK);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 384; ++c) ASSERT_EQ(out.row(r)[c], big[in.row(r)[c]]) << r << "," << c;
}

// A descriptor fault the generated code cannot see, and what it does to
// the call: refused, nothing written, the vector unit never taken.
struct BadDescriptor {
    // Becomes the suffix of the test name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    // Captureless lambdas convert to this plain function pointer. They change descriptor fields
    // only, never the pixels or table bytes.
    void (*spoil)(LutPlane& in, halide_buffer_t& lut, LutPlane& out);
};

// Each entry breaks a valid call on 3 rows of 200 columns with stride 256. The values isolate one
// rule: a stride of 320 still covers the rounded width of 256 but is no multiple of 128, while 128
// is a multiple but too short. An input of 199 columns is refused although it rounds to the same
// 256.
const BadDescriptor kBadDescriptors[] = {
    {"InputHostNull", [](LutPlane& in, halide_buffer_t&, LutPlane&) { in.buf.host = nullptr; }},
    {"OutputHostOffByOne", [](LutPlane&, halide_buffer_t&, LutPlane& out) { out.buf.host += 1; }},
    {"InputHostOffBy64", [](LutPlane& in, halide_buffer_t&, LutPlane&) { in.buf.host += 64; }},
    {"OutputStrideNotAMultipleOf128", [](LutPlane&, halide_buffer_t&, LutPlane& out) { out.dims[1].stride = 320; }},
    {"InputStrideBelowTheRoundedWidth", [](LutPlane& in, halide_buffer_t&, LutPlane&) { in.dims[1].stride = 128; }},
    {"InputNarrowerThanOutput", [](LutPlane& in, halide_buffer_t&, LutPlane&) { in.dims[0].extent = 199; }},
    {"InputShorterThanOutput", [](LutPlane& in, halide_buffer_t&, LutPlane&) { in.dims[1].extent = 2; }},
    {"ColumnsNotContiguous", [](LutPlane&, halide_buffer_t&, LutPlane& out) { out.dims[0].stride = 2; }},
    {"ThreeDimensions", [](LutPlane& in, halide_buffer_t&, LutPlane&) { in.buf.dimensions = 3; }},
    {"SixteenBitOutput", [](LutPlane&, halide_buffer_t&, LutPlane& out) { out.buf.type.bits = 16; }},
    {"TableOf255Bytes", [](LutPlane&, halide_buffer_t& lut, LutPlane&) { lut.dim[0].extent = 255; }},
    {"TableHostNull", [](LutPlane&, halide_buffer_t& lut, LutPlane&) { lut.host = nullptr; }},
};

class ApplyLutRefusal : public ::testing::TestWithParam<BadDescriptor> {};

TEST_P(ApplyLutRefusal, WritesNothing) {
    std::mt19937 rng(9);
    LutPlane in(3, 200, 256, 128), out(3, 200, 256, 128);
    Table lut(rng);
    for (int i = 0; i < 3 * 256; ++i) in.buf.host[i] = static_cast<uint8_t>(i);
    // Must come after the input is filled, since an entry may have nulled or shifted the host that
    // the fill writes through.
    GetParam().spoil(in, lut.buf, out);
    corvanta_test::KelmCounters counters;
    EXPECT_EQ(apply_lut_ypx128(&in.buf, &lut.buf, &out.buf), APPLY_LUT_ERR_BUFFER);
    EXPECT_EQ(kelm_test_ypx_grants(), 0);
    // Looks at the whole allocation, lead bytes included, and goes through mem, so a shifted
    // output host does not move the range checked.
    EXPECT_TRUE(out.mem.poisoned(0, out.mem.size()));
}

INSTANTIATE_TEST_SUITE_P(Descriptors, ApplyLutRefusal, ::testing::ValuesIn(kBadDescriptors),
                         [](const ::testing::TestParamInfo<BadDescriptor>& info) { return info.param.name; });

TEST(ApplyLutYpx128, RefusedVectorUnitWritesNothing) {
    std::mt19937 rng(3);
    LutPlane in(4, 130, 256), out(4, 130, 256);
    Table lut(rng);
    corvanta_test::KelmCounters counters;
    corvanta_test::ScopedYpxRefusal refuse(1);
    // The descriptors are valid here, 130 columns rounding to the stride of 256, so the distinct
    // error code can come only from the refused unit.
    EXPECT_EQ(apply_lut_ypx128(&in.buf, &lut.buf, &out.buf), APPLY_LUT_ERR_VECTOR_UNIT);
    EXPECT_TRUE(out.mem.poisoned(0, out.mem.size()));
    // A call that never got the unit must not try to release it.
    EXPECT_EQ(kelm_test_ypx_bad_unlocks(), 0);
}

TEST(ApplyLutYpx128, EmptyOutputWritesNothing) {
    std::mt19937 rng(4);
    LutPlane in(2, 128, 128), out(2, 128, 128);
    Table lut(rng);
    // Only the output width is zeroed. The input stays 128 wide, and an empty output counts as
    // success, not as a descriptor error.
    out.dims[0].extent = 0;
    EXPECT_EQ(apply_lut_ypx128(&in.buf, &lut.buf, &out.buf), APPLY_LUT_OK);
    EXPECT_TRUE(out.mem.poisoned(0, out.mem.size()));
}

}  // namespace
