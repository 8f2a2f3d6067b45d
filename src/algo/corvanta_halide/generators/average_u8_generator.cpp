// Rounding average of two 8-bit planes, (a + b + 1) >> 1, vectorised
// across rows. Small on purpose: it proves that the generators build, run
// at build time and link into the library.
#include "Halide.h"

namespace {

using namespace Halide;

class AverageU8 : public Generator<AverageU8> {
public:
    Input<Buffer<uint8_t>> a{"a", 2};
    Input<Buffer<uint8_t>> b{"b", 2};
    Output<Buffer<uint8_t>> out{"out", 2};

    void generate() {
        Var x("x"), y("y");
        Expr sum = cast<uint16_t>(a(x, y)) + cast<uint16_t>(b(x, y)) + 1;
        out(x, y) = cast<uint8_t>(sum >> 1);

        const int lanes = natural_vector_size<uint8_t>();
        out.specialize(out.width() >= lanes).vectorize(x, lanes, TailStrategy::GuardWithIf);
    }
};

}  // namespace

HALIDE_REGISTER_GENERATOR(AverageU8, corvanta_average_u8)
