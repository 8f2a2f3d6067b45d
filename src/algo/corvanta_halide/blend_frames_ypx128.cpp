// The exported blend pipelines: descriptor checks and the vector-unit hold
// around the generated blend_frames_ypx128_impl and
// blend_frames_chroma_ypx128_impl.
#include "blend_frames_ypx128.h"

#include <cstdint>

#include "blend_frames_chroma_ypx128_impl.h"
#include "blend_frames_ypx128_impl.h"
#include "kelm.h"

namespace {

constexpr int64_t kVectorBytes = 128;

// A 2-D unsigned 8-bit plane with an aligned host, contiguous columns and
// a row stride that is a multiple of 128 holding `row_bytes` bytes.
bool is_vector_plane(const halide_buffer_t* b, int64_t row_bytes) {
    if (b == nullptr || b->host == nullptr || b->dim == nullptr || b->dimensions != 2) return false;
    if (b->type.code != halide_type_uint || b->type.bits != 8 || b->type.lanes != 1) return false;
    if (reinterpret_cast<uintptr_t>(b->host) % kVectorBytes != 0) return false;
    const halide_dimension_t& cols = b->dim[0];
    const halide_dimension_t& rows = b->dim[1];
    if (cols.stride != 1 || cols.extent < 0 || rows.extent < 0) return false;
    return rows.stride % kVectorBytes == 0 && rows.stride >= row_bytes;
}

bool covers(const halide_buffer_t* b, int64_t cols, int64_t rows) {
    return b->dim[0].extent >= cols && b->dim[1].extent >= rows;
}

// The checks both entries share; `chroma` selects the mask's reach.
bool buffers_ok(halide_buffer_t* input_1, halide_buffer_t* input_2, halide_buffer_t* mask,
                halide_buffer_t* output, bool chroma) {
    if (output == nullptr || output->dim == nullptr || output->dimensions != 2) return false;
    const int64_t w = output->dim[0].extent, h = output->dim[1].extent;
    const int64_t row = (w + kVectorBytes - 1) / kVectorBytes * kVectorBytes;
    if (!is_vector_plane(output, row) || !is_vector_plane(input_1, row) || !is_vector_plane(input_2, row) ||
        !is_vector_plane(mask, chroma ? kVectorBytes : row))
        return false;
    if (!covers(input_1, w, h) || !covers(input_2, w, h)) return false;
    if (w == 0 || h == 0) return true;
    if (!chroma) return covers(mask, w, h);
    // Row 2y of the chroma mask is read over 2 x 128 x N bytes, which may
    // run into the next row but not past the plane's last row.
    const int64_t mstride = mask->dim[1].stride;
    return covers(mask, 2 * w - 1, 2 * h - 1) && (2 * h - 2) * mstride + 2 * row <= mask->dim[1].extent * mstride;
}

template <typename Impl>
int run_locked(Impl impl, halide_buffer_t* input_1, halide_buffer_t* input_2, halide_buffer_t* mask,
               halide_buffer_t* output) {
    if (kelm_ypx_lock(KELM_YPX_MODE_128B) != 0) return BLEND_FRAMES_ERR_VECTOR_UNIT;
    const int result = impl(input_1, input_2, mask, output);
    kelm_ypx_unlock();
    return result == 0 ? BLEND_FRAMES_OK : result;
}

halide_buffer_t* arg(void** args, int i) { return static_cast<halide_buffer_t*>(args[i]); }

}  // namespace

extern "C" int blend_frames_ypx128(halide_buffer_t* input_1, halide_buffer_t* input_2, halide_buffer_t* mask,
                                   halide_buffer_t* output) {
    if (!buffers_ok(input_1, input_2, mask, output, false)) return BLEND_FRAMES_ERR_BUFFER;
    return run_locked(blend_frames_ypx128_impl, input_1, input_2, mask, output);
}

extern "C" int blend_frames_chroma_ypx128(halide_buffer_t* input_1, halide_buffer_t* input_2,
                                          halide_buffer_t* mask, halide_buffer_t* output) {
    if (!buffers_ok(input_1, input_2, mask, output, true)) return BLEND_FRAMES_ERR_BUFFER;
    return run_locked(blend_frames_chroma_ypx128_impl, input_1, input_2, mask, output);
}

extern "C" int blend_frames_ypx128_argv(void** args) {
    if (args == nullptr) return BLEND_FRAMES_ERR_BUFFER;
    return blend_frames_ypx128(arg(args, 0), arg(args, 1), arg(args, 2), arg(args, 3));
}

extern "C" int blend_frames_chroma_ypx128_argv(void** args) {
    if (args == nullptr) return BLEND_FRAMES_ERR_BUFFER;
    return blend_frames_chroma_ypx128(arg(args, 0), arg(args, 1), arg(args, 2), arg(args, 3));
}

extern "C" const halide_filter_metadata_t* blend_frames_ypx128_metadata(void) {
    return blend_frames_ypx128_impl_metadata();
}

extern "C" const halide_filter_metadata_t* blend_frames_chroma_ypx128_metadata(void) {
    return blend_frames_chroma_ypx128_impl_metadata();
}
