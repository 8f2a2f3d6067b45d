// The descriptor view of a plane: its fields, and copies that describe
// their own shape.
#include <gtest/gtest.h>

#include "array_wrapper.h"
#include "halide_buffer_wrapper.h"

namespace {

void expect_plane_descriptor(halide_buffer_t* b, const ArrayWrapper<unsigned char>& plane,
                             const halide_dimension_t* own_shape) {
    EXPECT_EQ(b->host, plane.array());
    EXPECT_EQ(b->type.code, halide_type_uint);
    EXPECT_EQ(b->type.bits, 8);
    EXPECT_EQ(b->type.lanes, 1);
    EXPECT_EQ(b->dimensions, 2);
    EXPECT_EQ(b->device, 0u);
    EXPECT_EQ(b->device_interface, nullptr);
    EXPECT_EQ(b->flags, 0u);
    EXPECT_EQ(b->padding, nullptr);
    ASSERT_EQ(b->dim, own_shape);
    EXPECT_EQ(b->dim[0], halide_dimension_t(0, plane.cols(), 1, 0));
    EXPECT_EQ(b->dim[1], halide_dimension_t(0, plane.rows(), plane.stride(), 0));
}

TEST(HalideBufferWrapper, StartsZeroed) {
    HalideBufferWrapper w;
    halide_buffer_t* b = w.buf();
    EXPECT_EQ(b->host, nullptr);
    EXPECT_EQ(b->dim, nullptr);
    EXPECT_EQ(b->dimensions, 0);
    EXPECT_EQ(static_cast<halide_buffer_t*>(w), b);
}

TEST(HalideBufferWrapper, DescribesThePlane) {
    ArrayWrapper<unsigned char> plane(7, 200, 384);
    HalideBufferWrapper w;
    w.initialize(plane);
    expect_plane_descriptor(w.buf(), plane, w.buf()->dim);
    EXPECT_NE(w.buf()->dim, nullptr);
}

TEST(HalideBufferWrapper, CopiesPointAtTheirOwnShape) {
    ArrayWrapper<unsigned char> plane(3, 130, 256);
    ArrayWrapper<unsigned char> other(5, 10, 128);
    HalideBufferWrapper original;
    original.initialize(plane);

    HalideBufferWrapper copy(original);
    EXPECT_NE(copy.buf()->dim, original.buf()->dim);
    expect_plane_descriptor(copy.buf(), plane, copy.buf()->dim);

    HalideBufferWrapper assigned;
    assigned.initialize(other);
    const halide_dimension_t* before = assigned.buf()->dim;
    assigned = original;
    EXPECT_EQ(assigned.buf()->dim, before);
    expect_plane_descriptor(assigned.buf(), plane, before);

    // Changing the original's shape leaves the copies as they were.
    original.initialize(other);
    expect_plane_descriptor(copy.buf(), plane, copy.buf()->dim);
    expect_plane_descriptor(assigned.buf(), plane, before);
}

}  // namespace

namespace {

// The U and V halves of a U-over-V plane, in both element types, and the
// whole plane as x, y and component.
template <typename T>
void expect_half(halide_buffer_t* b, ArrayWrapper<T>& plane, ptrdiff_t offset, halide_type_t type) {
    EXPECT_EQ(b->host, reinterpret_cast<uint8_t*>(plane.array() + offset));
    EXPECT_EQ(b->type, type);
    EXPECT_EQ(b->dimensions, 2);
    EXPECT_EQ(b->dim[0], halide_dimension_t(0, plane.cols(), 1, 0));
    EXPECT_EQ(b->dim[1], halide_dimension_t(0, plane.rows() / 2, plane.stride(), 0));
}

TEST(HalideBufferChromaWrapper, HalvesOfAUOverVPlane) {
    ArrayWrapper<unsigned char> plane(270, 240, 256);
    HalideBufferChromaWrapper<HALIDE_CHROMA_U> u;
    HalideBufferChromaWrapper<HALIDE_CHROMA_V> v;
    u.initialize(plane);
    v.initialize(plane);
    expect_half(u.buf(), plane, 0, halide_type_t(halide_type_uint, 8, 1));
    expect_half(v.buf(), plane, 135 * 256, halide_type_t(halide_type_uint, 8, 1));

    // 16-bit elements; an odd row count puts the V half mid-row.
    ArrayWrapper<short> lap(5, 64, 128);
    v.initialize(lap);
    expect_half(v.buf(), lap, 5 * 128 / 2, halide_type_t(halide_type_int, 16, 1));
}

TEST(HalideBufferDeinterleavedWrapper, ThreeDimensions) {
    ArrayWrapper<unsigned char> plane(1080, 960, 1024);
    HalideBufferDeinterleavedWrapper w;
    w.initialize(plane);
    halide_buffer_t* b = w.buf();
    EXPECT_EQ(b->host, plane.array());
    ASSERT_EQ(b->dimensions, 3);
    EXPECT_EQ(b->dim[0], halide_dimension_t(0, 960, 1, 0));
    EXPECT_EQ(b->dim[1], halide_dimension_t(0, 540, 1024, 0));
    EXPECT_EQ(b->dim[2], halide_dimension_t(0, 2, 540 * 1024, 0));
}

// A copy and an assigned wrapper made from wrappers that are then gone
// still read their own shape (the address sanitizer sees any read of the
// freed source).
TEST(HalideBufferWrapper, CopiesOutliveTheirSource) {
    ArrayWrapper<short> plane(10, 64, 128);
    auto* source = new HalideBufferChromaWrapper<HALIDE_CHROMA_V>();
    source->initialize(plane);
    HalideBufferChromaWrapper<HALIDE_CHROMA_V> copy(*source);
    HalideBufferChromaWrapper<HALIDE_CHROMA_V> assigned;
    assigned = *source;
    delete source;
    expect_half(copy.buf(), plane, 5 * 128, halide_type_t(halide_type_int, 16, 1));
    expect_half(assigned.buf(), plane, 5 * 128, halide_type_t(halide_type_int, 16, 1));

    auto* whole = new HalideBufferDeinterleavedWrapper();
    ArrayWrapper<unsigned char> uv(8, 32, 128);
    whole->initialize(uv);
    HalideBufferDeinterleavedWrapper kept(*whole);
    delete whole;
    EXPECT_EQ(kept.buf()->dim[2], halide_dimension_t(0, 2, 4 * 128, 0));
}

}  // namespace
