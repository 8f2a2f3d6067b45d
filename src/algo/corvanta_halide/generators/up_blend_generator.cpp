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
// Schedule (for the host's 32-byte registers; the generator's target is
// the build's): output rows in pairs, each row in 32-pixel steps in output
// column order, tails guarded so nothing past the width and no row below
// the last is written. The horizontal sums of each coarser row of both
// planes are formed once, at output columns, into heap line buffers
// (halide_malloc) that slide down with the row pairs; the vertical sums and
// the mix then read every plane densely. Built with assertions: the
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
        Var x("x"), y("y"), r("r");
        const Expr w1 = curr_gaussian1.dim(0).extent(), h1 = curr_gaussian1.dim(1).extent();
        const Region coarse = {{0, w1}, {0, h1}};
        Func g1 = BoundaryConditions::repeat_edge(curr_gaussian1, coarse);
        Func b1 = BoundaryConditions::repeat_edge(blend1, coarse);

        // Horizontal pass of coarser row r at output column x (coarser
        // column j = x / 2): X(j - 1) + 6 X(j) + X(j + 1) for even x,
        // 4 X(j) + 4 X(j + 1) for odd x; at most 8 x 255.
        auto across = [&](Func X) {
            const Expr j = x / 2;
            const Expr c = cast<uint16_t>(X(j, r)), right = cast<uint16_t>(X(j + 1, r));
            return select(x % 2 == 0, cast<uint16_t>(X(j - 1, r)) + c * 6 + right, (c + right) * 4);
        };
        Func curr_rows("curr_rows"), blend1_rows("blend1_rows");
        curr_rows(x, r) = across(g1);
        blend1_rows(x, r) = across(b1);

        // Vertical pass at output row y (coarser row i = y / 2), the same
        // weights; at most 64 x 255 + 32 before the shift.
        auto up = [&](Func rows) {
            const Expr i = y / 2;
            const Expr sum = select(y % 2 == 0, rows(x, i - 1) + rows(x, i) * 6 + rows(x, i + 1),
                                    (rows(x, i) + rows(x, i + 1)) * 4);
            return cast<int16_t>((sum + 32) >> 6);
        };

        // The luma-named pipeline's mask pixel (2x, 2y), read through the
        // byte pairs (2x, 2x + 1) of mask row 2y. With the mask 2 W0 - 1
        // wide the last pair's second byte lies one past the width but
        // inside the row's stride (a multiple of 128 elements, above an odd
        // width), so the column is promised to lie within the extent.
        Var c("c");
        Func mask_pairs("mask_pairs");
        mask_pairs(c, x, y) =
            mask_gaussian0(unsafe_promise_clamped(2 * x + c, 0, mask_gaussian0.dim(0).extent() - 1), 2 * y);
        const Expr m = cast<int16_t>(Chroma ? mask_gaussian0(x, y) : mask_pairs(0, x, y));

        const Expr lap = cast<int16_t>(curr_gaussian0(x, y)) - up(curr_rows);
        // Signed 16-bit lanes; Halide's signed overflow is not defined, so
        // the products and their sum are taken unsigned and read back.
        const Expr t = reinterpret<int16_t>(reinterpret<uint16_t>(lap) * reinterpret<uint16_t>(m) +
                                            reinterpret<uint16_t>(ref_laplacian0(x, y)) *
                                                reinterpret<uint16_t>(cast<int16_t>(128) - m));
        output(x, y) = cast<uint8_t>(clamp(up(blend1_rows) + (t >> 7), 0, 255));

        // ---- schedule ----
        constexpr int kVector = 128;  // bytes per vector of the descriptors' contract
        constexpr int kNative = 32;   // bytes per host register (AVX2)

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

        // Row pairs (a = y % 2 unrolled, so the vertical weights are
        // constants), each row whole before the next: fewer streams at
        // once than both rows per step, measured faster. 32 output pixels
        // per step: one byte register stored, the 16-bit stages in two
        // registers each, no shuffle but the saturating pack (output
        // column order throughout).
        Var yo("yo"), a("a"), xo("xo"), xi("xi");
        output.split(y, yo, a, 2, TailStrategy::GuardWithIf)
            .split(x, xo, xi, kNative, TailStrategy::GuardWithIf)
            .reorder(xi, xo, a, yo)
            .vectorize(xi)
            .unroll(a);

        // The luma mask's two rows of a row pair copied densely into one
        // heap buffer (two rows folded, allocated once): strided byte loads
        // from an input buffer lower to per-byte inserts on this target,
        // from an internal one to a mask and a pack.
        if (!Chroma) {
            Var cx("cx");
            mask_pairs.store_root()
                .compute_at(output, yo)
                .store_in(MemoryType::Heap)
                .fold_storage(y, 2)
                .bound(c, 0, 2)
                .fuse(c, x, cx)
                .vectorize(cx, 2 * kNative, TailStrategy::GuardWithIf);
        }

        // Line buffers: one coarser row per row pair, four rows kept, at
        // output columns. The two parities of each coarser column are
        // unrolled, so both sums come from the same three loads and the two
        // strided stores merge into one interleaving store (16 coarser
        // columns per step measured fastest).
        Var j("j"), b("b");
        for (Func* f : {&curr_rows, &blend1_rows}) {
            f->store_root()
                .compute_at(output, yo)
                .store_in(MemoryType::Heap)
                .fold_storage(r, 4)
                .split(x, j, b, 2, TailStrategy::RoundUp)
                .reorder(b, j, r)
                .vectorize(j, kNative / 2, TailStrategy::RoundUp)
                .unroll(b);
        }
    }
};

}  // namespace

HALIDE_REGISTER_GENERATOR(UpBlend<false>, corvanta_gaussian5x5_up_blend_ypx128)
HALIDE_REGISTER_GENERATOR(UpBlend<true>, corvanta_gaussian5x5_up_blend_chroma_ypx128)
