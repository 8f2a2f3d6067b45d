// Table lookup of an 8-bit plane: output(x, y) = lut[input(x, y)].
//
// Contract of the generated function (the hand-written front end
// apply_lut_ypx128 checks it, since the pipeline is built without
// assertions or bounds queries):
//   - the table is the first 256 bytes at lut's host address, whatever
//     lut's dimensions say;
//   - for every output row y and every whole 128-byte vector of the row,
//     x from 0 to 128 * ceil(width / 128) - 1, the output byte at
//     output host + y * output stride + x becomes the table entry of the
//     input byte at input host + y * input stride + x; so both planes need
//     128-byte-aligned hosts, strides that are multiples of 128 and rows
//     readable and writable up to their padding;
//   - the input's extents are not read.
#include "Halide.h"

namespace {

using namespace Halide;

class ApplyLutYpx128 : public Generator<ApplyLutYpx128> {
public:
    Input<Buffer<uint8_t>> input{"input", 2};
    Input<Buffer<uint8_t>> lut{"lut", 1};
    Output<Buffer<uint8_t>> output{"output", 2};

    void generate() {
        // ---- arithmetic ----
        Var x("x"), y("y");
        output(x, y) = lut(cast<int32_t>(input(x, y)));

        // ---- schedule ----
        constexpr int kVector = 128;  // bytes per vector
        constexpr int kStep = 8;      // vectors per step of the main loop

        // Every descriptor starts at 0 with contiguous columns; the table
        // is 256 bytes from its host address.
        lut.dim(0).set_min(0).set_stride(1).set_extent(256);
        input.dim(0).set_min(0).set_stride(1);
        input.dim(1).set_min(0);
        output.dim(0).set_min(0).set_stride(1);
        output.dim(1).set_min(0);

        // Columns in whole vectors (the last one runs into the row
        // padding), eight vectors per step, then the vectors left over
        // one at a time: a row is never extended to a multiple of eight.
        Var xv("xv"), xi("xi"), xo("xo"), xu("xu");
        output.split(x, xv, xi, kVector, TailStrategy::RoundUp)
            .vectorize(xi)
            .split(xv, xo, xu, kStep, TailStrategy::GuardWithIf)
            .unroll(xu);
    }
};

}  // namespace

HALIDE_REGISTER_GENERATOR(ApplyLutYpx128, corvanta_apply_lut_ypx128)
