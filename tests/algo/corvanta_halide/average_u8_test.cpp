// The generated toolchain probe runs and rounds as it should, on a plane
// wider than one vector and with a stride wider than the plane.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "HalideBuffer.h"
#include "corvanta_average_u8.h"

namespace {

TEST(HalideToolchain, GeneratedAverageRoundsUp) {
    const int width = 200, height = 3, stride = 256;
    std::vector<uint8_t> a(stride * height), b(stride * height), out(stride * height, 0xEE);
    for (int i = 0; i < stride * height; ++i) {
        a[i] = static_cast<uint8_t>(i * 7);
        b[i] = static_cast<uint8_t>(255 - i * 3);
    }
    halide_dimension_t dims[2] = {{0, width, 1}, {0, height, stride}};
    Halide::Runtime::Buffer<uint8_t> ba(a.data(), 2, dims), bb(b.data(), 2, dims),
        bo(out.data(), 2, dims);

    ASSERT_EQ(corvanta_average_u8(ba, bb, bo), 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < stride; ++x) {
            const int i = y * stride + x;
            if (x < width)
                EXPECT_EQ(out[i], (a[i] + b[i] + 1) >> 1) << "at " << x << "," << y;
            else
                EXPECT_EQ(out[i], 0xEE) << "row padding written at " << x << "," << y;
        }
    }
}

}  // namespace
