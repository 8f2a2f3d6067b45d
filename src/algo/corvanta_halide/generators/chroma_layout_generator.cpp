// The chroma layout conversions between one interleaved plane (U at the
// even, V at the odd bytes of every row) and two planar ones.
//
// corvanta_deinterleave_chroma_ypx128: output(x, y, c) = input(2x + c, y)
// for c in {0, 1}, x < W, y < H (W, H the output's dim 0 and 1 extents).
// Plane 0 starts at the output's host, plane 1 at host + the dim 2 stride
// (any value: its stores are unaligned); the dim 2 extent is not read,
// both planes are always written. Each plane row gets N = ceil(W / 128)
// whole vectors, each input row is read over 2N vectors.
//
// corvanta_interleave_chroma_ypx128: output(2x, y) = input_u(x, y),
// output(2x + 1, y) = input_v(x, y) for 2x (+ 1) < Wo (the output's width
// in bytes). Each output row gets M = ceil(Wo / 256) whole 256-byte groups
// and each input row is read over M vectors.
//
// Contract of the generated functions (the hand-written entries check it:
// the pipelines are built without assertions or bounds queries): every
// host 128-byte aligned, row strides multiples of 128 that hold the bytes
// above; minimums and the inputs' extents are not read.
#include "Halide.h"

namespace {

using namespace Halide;

constexpr int kVector = 128;  // bytes per vector

// Mins 0, contiguous columns, aligned host, a row stride with its low
// seven bits cleared.
template <typename B>
void vector_rows(B& b) {
    b.dim(0).set_min(0).set_stride(1);
    b.dim(1).set_min(0).set_stride((b.dim(1).stride() / kVector) * kVector);
    b.set_host_alignment(kVector);
}

class DeinterleaveChroma : public Generator<DeinterleaveChroma> {
public:
    Input<Buffer<uint8_t>> input{"input", 2};
    Output<Buffer<uint8_t>> output{"output", 3};

    void generate() {
        Var x("x"), y("y"), c("c");
        output(x, y, c) = input(2 * x + c, y);

        vector_rows(input);
        vector_rows(output);
        output.dim(2).set_min(0);

        // Both planes always (the dim 2 extent is not read); per vector of
        // output both planes from the same two input vectors.
        Var xv("xv"), xi("xi");
        output.bound(c, 0, 2)
            .split(x, xv, xi, kVector, TailStrategy::RoundUp)
            .reorder(xi, c, xv, y)
            .vectorize(xi)
            .unroll(c);
    }
};

class InterleaveChroma : public Generator<InterleaveChroma> {
public:
    Input<Buffer<uint8_t>> input_u{"input_u", 2};
    Input<Buffer<uint8_t>> input_v{"input_v", 2};
    Output<Buffer<uint8_t>> output{"output", 2};

    void generate() {
        Var x("x"), y("y");
        output(x, y) = select(x % 2 == 0, input_u(x / 2, y), input_v(x / 2, y));

        vector_rows(input_u);
        vector_rows(input_v);
        vector_rows(output);

        // 256-byte groups: one vector of U and one of V, each stored at
        // every other byte, which the compiler fuses into two dense stores.
        Var xv("xv"), xi("xi"), xp("xp"), c("c");
        output.split(x, xv, xi, 2 * kVector, TailStrategy::RoundUp)
            .split(xi, xp, c, 2)
            .reorder(xp, c, xv, y)
            .vectorize(xp)
            .unroll(c);
    }
};

}  // namespace

HALIDE_REGISTER_GENERATOR(DeinterleaveChroma, corvanta_deinterleave_chroma_ypx128)
HALIDE_REGISTER_GENERATOR(InterleaveChroma, corvanta_interleave_chroma_ypx128)
