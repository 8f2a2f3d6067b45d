// Pixel blend of two 8-bit planes under an 8-bit weight plane:
//   output(x, y) = low byte of (a * (128 - m) + b * m) >> 7
// with a = input_1(x, y), b = input_2(x, y) and m = mask(x, y)
// (blend_frames_ypx128) or mask(2x, 2y) (blend_frames_chroma_ypx128),
// all formed in 16 bits: 128 - m is the 16-bit difference, each product
// and the sum wrap at 16 bits, the shift is arithmetic and the narrowing
// keeps the low byte (a = 0, b = 255, m = 255 gives 252). For 0 <= m <=
// 128 this is floor((a * (128 - m) + b * m) / 128).
//
// Contract of the generated functions (the hand-written entries in
// blend_frames_ypx128.cpp check it, since the pipelines are built without
// assertions or bounds queries):
//   - the output's extents set the work: in each row y below its row
//     count, whole 128-byte vectors x = 0 .. 128 * ceil(width / 128) - 1
//     are written; inputs and mask are read over the same vectors (the
//     chroma mask over twice the bytes of row 2y);
//   - every host is 128-byte aligned and every row stride a multiple of
//     128; the inputs' and the mask's extents are not read.
#include "Halide.h"

namespace {

using namespace Halide;

template <bool Chroma>
class BlendFrames : public Generator<BlendFrames<Chroma>> {
public:
    template <typename T>
    using Input = typename Generator<BlendFrames<Chroma>>::template Input<T>;
    template <typename T>
    using Output = typename Generator<BlendFrames<Chroma>>::template Output<T>;

    Input<Buffer<uint8_t>> input_1{"input_1", 2};
    Input<Buffer<uint8_t>> input_2{"input_2", 2};
    Input<Buffer<uint8_t>> mask{"mask", 2};
    Output<Buffer<uint8_t>> output{"output", 2};

    void generate() {
        // ---- arithmetic ----
        Var x("x"), y("y");
        // Unsigned 16-bit lanes wrap by definition; the sum is then read
        // as signed for the arithmetic shift.
        Expr a = cast<uint16_t>(input_1(x, y));
        Expr b = cast<uint16_t>(input_2(x, y));
        Expr m = cast<uint16_t>(Chroma ? mask(2 * x, 2 * y) : mask(x, y));
        Expr t = a * (cast<uint16_t>(128) - m) + b * m;
        output(x, y) = cast<uint8_t>(reinterpret<int16_t>(t) >> 7);

        // ---- schedule ----
        constexpr int kVector = 128;  // bytes per vector

        // Mins 0, contiguous columns, aligned hosts, row strides taken with
        // their low seven bits cleared (so every row starts on a vector).
        for (auto* in : {&input_1, &input_2, &mask}) {
            in->dim(0).set_min(0).set_stride(1);
            in->dim(1).set_min(0).set_stride((in->dim(1).stride() / kVector) * kVector);
            in->set_host_alignment(kVector);
        }
        output.dim(0).set_min(0).set_stride(1);
        output.dim(1).set_min(0).set_stride((output.dim(1).stride() / kVector) * kVector);
        output.set_host_alignment(kVector);

        // Whole vectors per row (the last one runs into the row padding),
        // two per step, then a last single vector when the count is odd.
        Var xv("xv"), xi("xi"), xo("xo"), xu("xu");
        output.split(x, xv, xi, kVector, TailStrategy::RoundUp)
            .vectorize(xi)
            .split(xv, xo, xu, 2, TailStrategy::GuardWithIf)
            .unroll(xu);
    }
};

}  // namespace

HALIDE_REGISTER_GENERATOR(BlendFrames<false>, corvanta_blend_frames_ypx128)
HALIDE_REGISTER_GENERATOR(BlendFrames<true>, corvanta_blend_frames_chroma_ypx128)
