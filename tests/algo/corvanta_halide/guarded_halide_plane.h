// An 8-bit plane described by a halide_buffer_t whose last byte touches a
// guard page, for tests of the generated pipelines' front ends.
#ifndef CORVANTA_TESTS_ALGO_CORVANTA_HALIDE_GUARDED_HALIDE_PLANE_H
#define CORVANTA_TESTS_ALGO_CORVANTA_HALIDE_GUARDED_HALIDE_PLANE_H

#include <cstddef>
#include <cstdint>

#include "HalideRuntime.h"
#include "guarded_buffer.h"

namespace corvanta_test {

// rows x stride bytes (plus `lead` bytes before the host); with a stride
// that is a multiple of 128 and no lead the host is 128-byte aligned.
struct GuardedHalidePlane {
    int rows, cols, stride;
    GuardedBuffer mem;
    halide_dimension_t dims[2];
    halide_buffer_t buf{};
    GuardedHalidePlane(int r, int c, int s, size_t lead = 0)
        : rows(r), cols(c), stride(s), mem(static_cast<size_t>(r) * s + lead) {
        dims[0] = halide_dimension_t(0, c, 1);
        dims[1] = halide_dimension_t(0, r, s);
        buf.host = mem.data() + lead;
        buf.type = halide_type_t(halide_type_uint, 8, 1);
        buf.dimensions = 2;
        buf.dim = dims;
    }
    uint8_t* row(int r) { return buf.host + static_cast<size_t>(r) * stride; }
};

}  // namespace corvanta_test

#endif  // CORVANTA_TESTS_ALGO_CORVANTA_HALIDE_GUARDED_HALIDE_PLANE_H
