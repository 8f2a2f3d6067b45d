// The exported table lookup: descriptor checks and the vector-unit hold
// around the generated apply_lut_ypx128_impl.
#include "apply_lut_ypx128.h"

#include <cstdint>

#include "apply_lut_ypx128_impl.h"
#include "kelm.h"

namespace {

constexpr int64_t kVectorBytes = 128;

bool is_u8(const halide_buffer_t* b) {
    return b->type.code == halide_type_uint && b->type.bits == 8 && b->type.lanes == 1;
}

// A 2-D unsigned 8-bit plane the pipeline can walk in whole vectors: an
// aligned host, contiguous columns, and a row stride that is a multiple of
// 128 covering the width rounded up to 128.
bool is_vector_plane(const halide_buffer_t* b) {
    if (b == nullptr || b->host == nullptr || b->dim == nullptr || b->dimensions != 2 || !is_u8(b))
        return false;
    if (reinterpret_cast<uintptr_t>(b->host) % kVectorBytes != 0) return false;
    const halide_dimension_t& cols = b->dim[0];
    const halide_dimension_t& rows = b->dim[1];
    if (cols.stride != 1 || cols.extent < 0 || rows.extent < 0) return false;
    const int64_t padded = (static_cast<int64_t>(cols.extent) + kVectorBytes - 1) / kVectorBytes * kVectorBytes;
    return rows.stride % kVectorBytes == 0 && rows.stride >= padded;
}

bool is_table(const halide_buffer_t* b) {
    return b != nullptr && b->host != nullptr && b->dim != nullptr && b->dimensions >= 1 && is_u8(b) &&
           b->dim[0].stride == 1 && b->dim[0].extent >= 256;
}

}  // namespace

extern "C" int apply_lut_ypx128(halide_buffer_t* input, halide_buffer_t* lut, halide_buffer_t* output) {
    if (!is_vector_plane(input) || !is_vector_plane(output) || !is_table(lut)) return APPLY_LUT_ERR_BUFFER;
    if (input->dim[0].extent < output->dim[0].extent || input->dim[1].extent < output->dim[1].extent)
        return APPLY_LUT_ERR_BUFFER;
    if (kelm_ypx_lock(KELM_YPX_MODE_128B) != 0) return APPLY_LUT_ERR_VECTOR_UNIT;
    const int result = apply_lut_ypx128_impl(input, lut, output);
    kelm_ypx_unlock();
    return result == 0 ? APPLY_LUT_OK : result;
}
