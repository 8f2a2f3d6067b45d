// The exported chroma layout pipelines: descriptor checks and the
// vector-unit hold around the generated deinterleave_chroma_ypx128_impl
// and interleave_chroma_ypx128_impl.
#include "chroma_layout_ypx128.h"

#include "deinterleave_chroma_ypx128_impl.h"
#include "interleave_chroma_ypx128_impl.h"
#include "kelm.h"
#include "pipeline_checks.h"

namespace {

using corvanta_pipeline::covers;
using corvanta_pipeline::is_u8_plane;
using corvanta_pipeline::kVectorBytes;
using corvanta_pipeline::round_up;

// The output's null and dimension tests come first because its extents are read here, before
// is_u8_plane sees the descriptor.
bool deinterleave_ok(halide_buffer_t* input, halide_buffer_t* output) {
    if (output == nullptr || output->dim == nullptr || output->dimensions != 3) return false;
    // Extents are 32-bit; widening them keeps 2 * row and 2 * w from overflowing.
    const int64_t w = output->dim[0].extent, h = output->dim[1].extent;
    // For w = 130, row is 256: input rows must hold 512 bytes, though only 260 columns must be
    // covered.
    const int64_t row = round_up(w, kVectorBytes);  // bytes written per plane row
    return is_u8_plane(output, row, 3) && is_u8_plane(input, 2 * row) && covers(input, 2 * w, h);
}

bool interleave_ok(halide_buffer_t* input_u, halide_buffer_t* input_v, halide_buffer_t* output) {
    if (output == nullptr || output->dim == nullptr || output->dimensions != 2) return false;
    const int64_t wo = output->dim[0].extent, h = output->dim[1].extent;
    // For wo = 300, row is 512, so each input row must hold 256 bytes and cover 150 columns.
    const int64_t row = round_up(wo, 2 * kVectorBytes);  // bytes written per output row
    // Rounding up serves odd widths: wo = 5 takes U at bytes 0, 2 and 4, hence 3 columns.
    return is_u8_plane(output, row) && is_u8_plane(input_u, row / 2) && is_u8_plane(input_v, row / 2) &&
           covers(input_u, (wo + 1) / 2, h) && covers(input_v, (wo + 1) / 2, h);
}

// A refused lock returns before call runs, so unlock is reached only with the unit held; an early
// exit added between them would keep it held.
template <typename Call>
int run_locked(Call call) {
    if (kelm_ypx_lock(KELM_YPX_MODE_128B) != 0) return CHROMA_LAYOUT_ERR_VECTOR_UNIT;
    const int result = call();
    kelm_ypx_unlock();
    return result;
}

}  // namespace

// Checking before locking means a bad descriptor never takes the vector unit.
extern "C" int deinterleave_chroma_ypx128(halide_buffer_t* input, halide_buffer_t* output) {
    if (!deinterleave_ok(input, output)) return CHROMA_LAYOUT_ERR_BUFFER;
    return run_locked([&] { return deinterleave_chroma_ypx128_impl(input, output); });
}

extern "C" int interleave_chroma_ypx128(halide_buffer_t* input_u, halide_buffer_t* input_v,
                                        halide_buffer_t* output) {
    if (!interleave_ok(input_u, input_v, output)) return CHROMA_LAYOUT_ERR_BUFFER;
    return run_locked([&] { return interleave_chroma_ypx128_impl(input_u, input_v, output); });
}

extern "C" const halide_filter_metadata_t* deinterleave_chroma_ypx128_metadata(void) {
    return deinterleave_chroma_ypx128_impl_metadata();
}

extern "C" const halide_filter_metadata_t* interleave_chroma_ypx128_metadata(void) {
    return interleave_chroma_ypx128_impl_metadata();
}
