// Descriptor checks shared by the hand-written entries of the generated
// pipelines, which are built to trust their descriptors.
#ifndef CORVANTA_ALGO_CORVANTA_HALIDE_PIPELINE_CHECKS_H
#define CORVANTA_ALGO_CORVANTA_HALIDE_PIPELINE_CHECKS_H

#include <cstdint>

#include "HalideRuntime.h"

namespace corvanta_pipeline {

constexpr int64_t kVectorBytes = 128;

inline int64_t round_up(int64_t n, int64_t step) { return (n + step - 1) / step * step; }

// A `dims`-D plane of element type `code`/`bits` with an aligned host,
// contiguous columns, non-negative extents and a row stride (elements)
// that is a multiple of 128 and at least `row_elems`.
inline bool is_vector_plane(const halide_buffer_t* b, int dims, halide_type_code_t code, int bits,
                            int64_t row_elems) {
    if (b == nullptr || b->host == nullptr || b->dim == nullptr || b->dimensions != dims) return false;
    if (b->type.code != code || b->type.bits != bits || b->type.lanes != 1) return false;
    if (reinterpret_cast<uintptr_t>(b->host) % kVectorBytes != 0) return false;
    const halide_dimension_t& cols = b->dim[0];
    const halide_dimension_t& rows = b->dim[1];
    if (cols.stride != 1 || cols.extent < 0 || rows.extent < 0) return false;
    return rows.stride % kVectorBytes == 0 && rows.stride >= row_elems;
}

inline bool is_u8_plane(const halide_buffer_t* b, int64_t row_bytes, int dims = 2) {
    return is_vector_plane(b, dims, halide_type_uint, 8, row_bytes);
}

inline bool covers(const halide_buffer_t* b, int64_t cols, int64_t rows) {
    return b->dim[0].extent >= cols && b->dim[1].extent >= rows;
}

}  // namespace corvanta_pipeline

#endif  // CORVANTA_ALGO_CORVANTA_HALIDE_PIPELINE_CHECKS_H
