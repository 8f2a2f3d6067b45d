// The descriptor view of a plane: its fields, and copies that describe
// their own shape.
#include <gtest/gtest.h>

#include "array_wrapper.h"
#include "halide_buffer_wrapper.h"

namespace {

// Checks that a wrapper describes an existing plane without copying its pixels, and that each
// wrapper keeps its shape in storage of its own. The helper compares every descriptor field with
// the plane, and the tests call it after initialize, copy construction and assignment.
// Reinitialising the source at the end shows whether a copy still leans on it.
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
    // Fatal, because the two shape entries are read through this pointer next.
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
    // Assignment must overwrite the shape in place. If it copied the pointer instead, the target
    // would refer to the original's shape and change with it.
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
