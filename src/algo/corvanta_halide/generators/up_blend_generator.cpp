// One finer level of a blended Laplacian pyramid rebuilt from the blended
// coarser level. With W0 x H0 the output's extents and W1 x H1 those of
// curr_gaussian1, every output pixel (x, y), x < W0, y < H0, is
//   L = curr_gaussian0(x, y) - Ucurr(x, y)
//   m = mask_gaussian0(2x, 2y) (corvanta_gaussian5x5_up_blend_ypx128: a
//       mask of twice the output's size) or mask_gaussian0(x, y)
//       (corvanta_gaussian5x5_up_blend_chroma_ypx128)
//   t = L * m + ref_laplacian0(x, y) * (128 - m)   (16-bit, wrapping; the
//       reference weight is negative for m above 128)
//   output(x, y) = clamp(Ublend(x, y) + (t >> 7), 0, 255)
// where Ucurr and Ublend are curr_gaussian1 and blend1 up-sampled by two
// with the 5x5 kernel (1 4 6 4 1) / 16 over the zero-inserted plane, times
// four: per direction the weights (1, 6, 1) at offsets -1, 0, +1 for even
// output positions and (4, 4) at 0, +1 for odd ones, the sum started at
// 32 and shifted right by 6. Both coarser planes are read with their rows
// clamped to 0 .. H1 - 1 and their columns to 0 .. W1 - 1 (blend1 at
// curr_gaussian1's extents), so every output pixel has a value, odd
// extents included.
//
// Schedule: output rows in pairs, 256 output bytes (128 coarser columns)
// per step, tails guarded so nothing past the width and no row below the
// last is written. The horizontal sums of each coarser row of both planes
// go to heap line buffers (halide_malloc) that slide down with the row
// pairs, so each coarser row is summed once. Built with assertions: the
// generated code checks the descriptors it is given and reports a failed
// line-buffer allocation (halide_error_out_of_memory) instead of using it.
#include "Halide.h"

namespace {

using namespace Halide;

template <bool Chroma>
class UpBlend : public Generator<UpBlend<Chroma>> {
public:
    template <typename T>
    using Input = typename Generator<UpBlend<Chroma>>::template Input<T>;
    template <typename T>
    using Output = typename Generator<UpBlend<Chroma>>::template Output<T>;

    Input<Buffer<uint8_t>> curr_gaussian0{"curr_gaussian0", 2};
    Input<Buffer<uint8_t>> curr_gaussian1{"curr_gaussian1", 2};
    Input<Buffer<uint8_t>> mask_gaussian0{"mask_gaussian0", 2};
    Input<Buffer<int16_t>> ref_laplacian0{"ref_laplacian0", 2};
    Input<Buffer<uint8_t>> blend1{"blend1", 2};
    Output<Buffer<uint8_t>> output{"output", 2};

    void generate() {
        // ---- arithmetic ----
        Var x("x"), y("y"), j("j"), r("r");
        const Expr w1 = curr_gaussian1.dim(0).extent(), h1 = curr_gaussian1.dim(1).extent();
        const Region coarse = {{0, w1}, {0, h1}};
        Func g1 = BoundaryConditions::repeat_edge(curr_gaussian1, coarse);
        Func b1 = BoundaryConditions::repeat_edge(blend1, coarse);

        // Horizontal sums of coarser row r for the even (b = 0, column
        // 2j) and the odd (b = 1, column 2j + 1) output columns; at most
        // 8 x 255.
        Var b("b");
        auto sums = [&](Func X) {
            const Expr c = cast<uint16_t>(X(j, r)), right = cast<uint16_t>(X(j + 1, r));
            return select(b == 0, cast<uint16_t>(X(j - 1, r)) + c * 6 + right, (c + right) * 4);
        };
        Func curr_rows("curr_rows"), blend1_rows("blend1_rows");
        curr_rows(b, j, r) = sums(g1);
        blend1_rows(b, j, r) = sums(b1);

        // The pixel at parity b of coarser column j (output column
        // x = 2j + b) and output row y. Vertical pass: coarser row y / 2;
        // at most 64 x 255 + 32.
        auto up = [&](Func rows) {
            const Expr i = y / 2;
            auto h = [&](Expr row) { return rows(b, j, row); };
            const Expr sum = select(y % 2 == 0, h(i - 1) + h(i) * 6 + h(i + 1), (h(i) + h(i + 1)) * 4);
            return cast<int16_t>((sum + 32) >> 6);
        };
        // Both parities are formed for every coarser column; with an odd
        // output width the last odd one lies one past the width and is
        // never stored. Its reads stay inside the row's stride (a multiple
        // of 128 elements, above an odd width), so the finer planes are
        // indexed as promised to lie within their extents.
        const Expr x_of = 2 * j + b;
        auto within = [](Expr v, const Expr& extent) { return unsafe_promise_clamped(v, 0, extent - 1); };
        const Expr xg0 = within(x_of, curr_gaussian0.dim(0).extent());
        const Expr xref = within(x_of, ref_laplacian0.dim(0).extent());
        const Expr xm = within(Chroma ? x_of : 2 * x_of, mask_gaussian0.dim(0).extent());
        const Expr lap = cast<int16_t>(curr_gaussian0(xg0, y)) - up(curr_rows);
        const Expr m = cast<int16_t>(mask_gaussian0(xm, Chroma ? y : 2 * y));
        // Signed 16-bit lanes; Halide's signed overflow is not defined, so
        // the products and their sum are taken unsigned and read back.
        const Expr t = reinterpret<int16_t>(reinterpret<uint16_t>(lap) * reinterpret<uint16_t>(m) +
                                            reinterpret<uint16_t>(ref_laplacian0(xref, y)) *
                                                reinterpret<uint16_t>(cast<int16_t>(128) - m));
        Func mixed("mixed");
        mixed(b, j, y) = cast<uint8_t>(clamp(up(blend1_rows) + (t >> 7), 0, 255));
        output(x, y) = mixed(x % 2, x / 2, y);

        // ---- schedule ----
        constexpr int kVector = 128;  // bytes per vector
        // Lanes per step of the internal stages: 16-bit lanes in the
        // host's registers, so the mix does not spill.
        constexpr int kNative = 32;

        for (auto* in : {&curr_gaussian0, &curr_gaussian1, &mask_gaussian0, &blend1}) {
            in->dim(0).set_min(0).set_stride(1);
            in->dim(1).set_min(0);
            in->set_host_alignment(kVector);
        }
        ref_laplacian0.dim(0).set_min(0).set_stride(1);
        ref_laplacian0.dim(1).set_min(0);
        ref_laplacian0.set_host_alignment(kVector);
        output.dim(0).set_min(0).set_stride(1);
        output.dim(1).set_min(0);
        output.set_host_alignment(kVector);

        // Row pairs (a = y % 2 unrolled); 256-byte groups of 128 coarser
        // columns. Per group and row both parities are mixed into two dense
        // runs of 128 bytes, which the output's reads interleave into one
        // 256-byte store.
        Var yo("yo"), a("a"), xg("xg"), xi("xi");
        output.split(y, yo, a, 2, TailStrategy::GuardWithIf)
            .split(x, xg, xi, 2 * kVector, TailStrategy::GuardWithIf)
            .reorder(xi, a, xg, yo)
            .vectorize(xi)
            .unroll(a);
        mixed.compute_at(output, a)
            .reorder_storage(j, b, y)
            .reorder(j, b, y)
            .vectorize(j, kNative, TailStrategy::GuardWithIf)
            .unroll(b);

        // Line buffers: one coarser row per row pair, four rows kept (16
        // lanes per step measured fastest).
        Var jv("jv"), ji("ji");
        for (Func* f : {&curr_rows, &blend1_rows}) {
            f->store_root()
                .compute_at(output, yo)
                .store_in(MemoryType::Heap)
                .reorder_storage(j, b, r)
                .fold_storage(r, 4)
                .reorder(b, j, r)
                .split(j, jv, ji, kNative / 2, TailStrategy::RoundUp)
                .reorder(b, ji, jv, r)
                .vectorize(ji)
                .unroll(b);
        }
    }
};

}  // namespace

HALIDE_REGISTER_GENERATOR(UpBlend<false>, corvanta_gaussian5x5_up_blend_ypx128)
HALIDE_REGISTER_GENERATOR(UpBlend<true>, corvanta_gaussian5x5_up_blend_chroma_ypx128)
