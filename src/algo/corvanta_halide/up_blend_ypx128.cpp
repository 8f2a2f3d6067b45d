// The exported up-blend pipelines: descriptor checks and the vector-unit
// hold around the generated gaussian5x5_up_blend_ypx128_impl and
// gaussian5x5_up_blend_chroma_ypx128_impl.
#include "up_blend_ypx128.h"

#include "corvanta_log.h"
#include "gaussian5x5_up_blend_chroma_ypx128_impl.h"
#include "gaussian5x5_up_blend_ypx128_impl.h"
#include "kelm.h"
#include "pipeline_checks.h"

namespace {

using corvanta_pipeline::covers;
using corvanta_pipeline::is_u8_plane;
using corvanta_pipeline::is_vector_plane;

// A descriptor with its dimension minimums set to 0: minimums are not
// part of the entries' contract, while the generated code requires 0.
struct ZeroMinView {
    // The copied descriptor points at this array instead of the caller's, so zeroing the minimums
    // leaves the caller's dimensions as they were. buf.dim refers into the object itself: a copy
    // of a view would still point at the first object's dims, which is why run builds each view in
    // place.
    halide_dimension_t dims[2];
    halide_buffer_t buf;
    explicit ZeroMinView(const halide_buffer_t* b) : buf(*b) {
        // Two dimensions are read without a test, so b must have passed buffers_ok first, which
        // requires exactly two.
        for (int i = 0; i < 2; ++i) {
            dims[i] = b->dim[i];
            dims[i].min = 0;
        }
        buf.dim = dims;
    }
};

// The row length asked for is the plane's own column count, so 1920 columns pass with a stride of
// 1920 (15 x 128) while 1921 need 2048. The null tests here just keep the argument from
// dereferencing; is_u8_plane then rejects the same descriptor.
bool plane_ok(const halide_buffer_t* b) { return is_u8_plane(b, b == nullptr || b->dim == nullptr ? 0 : b->dim[0].extent); }

bool buffers_ok(halide_buffer_t* g0, halide_buffer_t* g1, halide_buffer_t* mask, halide_buffer_t* ref,
                halide_buffer_t* blend1, halide_buffer_t* out, bool chroma) {
    if (!plane_ok(g0) || !plane_ok(g1) || !plane_ok(mask) || !plane_ok(blend1) || !plane_ok(out)) return false;
    if (!is_vector_plane(ref, 2, halide_type_int, 16, ref == nullptr || ref->dim == nullptr ? 0 : ref->dim[0].extent))
        return false;
    const int64_t w0 = out->dim[0].extent, h0 = out->dim[1].extent;
    const int64_t w1 = g1->dim[0].extent, h1 = g1->dim[1].extent;
    // Clamping coarse coordinates to 0 .. w1 - 1 needs at least one column and row, so an empty g1
    // is an error even when the output is empty too.
    if (w1 < 1 || h1 < 1 || !covers(blend1, w1, h1)) return false;
    if (!covers(g0, w0, h0) || !covers(ref, w0, h0)) return false;
    // The last luma mask sample sits at 2 * (w0 - 1), so 2 * w0 - 1 columns are enough: 960 output
    // columns need 1919.
    return chroma ? covers(mask, w0, h0) : covers(mask, 2 * w0 - 1, 2 * h0 - 1);
}

// The runtime's own error handler aborts the process; the generated code
// returns its error code after the handler, so the handler only logs.
void log_pipeline_error(void* /*user_context*/, const char* msg) {
    CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "CorVanta up-blend pipeline: %s\n", msg);
}

void install_error_handler() {
    // The static initialiser runs once even with concurrent first calls, so the handler is set a
    // single time.
    static const bool installed = [] {
        halide_set_error_handler(log_pipeline_error);
        return true;
    }();
    (void)installed;
}

using Impl = int (*)(halide_buffer_t*, halide_buffer_t*, halide_buffer_t*, halide_buffer_t*, halide_buffer_t*,
                     halide_buffer_t*);

int run(Impl impl, halide_buffer_t* g0, halide_buffer_t* g1, halide_buffer_t* mask, halide_buffer_t* ref,
        halide_buffer_t* blend1, halide_buffer_t* out, bool chroma) {
    if (!buffers_ok(g0, g1, mask, ref, blend1, out, chroma)) return UP_BLEND_ERR_BUFFER;
    if (out->dim[0].extent == 0 || out->dim[1].extent == 0) return UP_BLEND_OK;
    install_error_handler();
    ZeroMinView vg0(g0), vg1(g1), vmask(mask), vref(ref), vb1(blend1), vout(out);
    // The lock is taken after the last early return of its own accord, so no refusal leaves it
    // held, and it is released whatever impl returns.
    if (kelm_ypx_lock(KELM_YPX_MODE_128B) != 0) return UP_BLEND_ERR_VECTOR_UNIT;
    const int result = impl(&vg0.buf, &vg1.buf, &vmask.buf, &vref.buf, &vb1.buf, &vout.buf);
    kelm_ypx_unlock();
    return result;
}

}  // namespace

extern "C" int gaussian5x5_up_blend_ypx128(halide_buffer_t* curr_gaussian0, halide_buffer_t* curr_gaussian1,
                                           halide_buffer_t* mask_gaussian0, halide_buffer_t* ref_laplacian0,
                                           halide_buffer_t* blend1, halide_buffer_t* output) {
    return run(gaussian5x5_up_blend_ypx128_impl, curr_gaussian0, curr_gaussian1, mask_gaussian0, ref_laplacian0,
               blend1, output, false);
}

extern "C" int gaussian5x5_up_blend_chroma_ypx128(halide_buffer_t* curr_gaussian0, halide_buffer_t* curr_gaussian1,
                                                  halide_buffer_t* mask_gaussian0, halide_buffer_t* ref_laplacian0,
                                                  halide_buffer_t* blend1, halide_buffer_t* output) {
    return run(gaussian5x5_up_blend_chroma_ypx128_impl, curr_gaussian0, curr_gaussian1, mask_gaussian0,
               ref_laplacian0, blend1, output, true);
}

extern "C" const halide_filter_metadata_t* gaussian5x5_up_blend_ypx128_metadata(void) {
    return gaussian5x5_up_blend_ypx128_impl_metadata();
}

extern "C" const halide_filter_metadata_t* gaussian5x5_up_blend_chroma_ypx128_metadata(void) {
    return gaussian5x5_up_blend_chroma_ypx128_impl_metadata();
}
