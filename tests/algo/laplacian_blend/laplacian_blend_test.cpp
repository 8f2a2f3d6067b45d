// The up-blend's row kernels against the scalar reference on planes that
// end at guard pages: every tail variant of the last input vector, one to
// five row pairs, luma and chroma masks; exactly 2n x 2dw bytes written.
// Closed forms, plane refusals and a refused vector unit.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "array_wrapper.h"
#include "guarded_buffer.h"
#include "kelm_knobs.h"
#include "laplacian_blend/laplacian_blend.h"
#include "random_plane.h"

namespace {

using corvanta_test::GuardedBuffer;
using corvanta_test::kPoison;

int round_up(int n, int to) { return (n + to - 1) / to * to; }

// A borrowed plane of rows x cols elements (stride: cols rounded up to a
// vector) whose last row's padding ends at a guard page, every byte kPoison
// or random.
template <typename T>
struct GuardedPlane {
    std::unique_ptr<GuardedBuffer> mem;
    ArrayWrapper<T> plane;
    GuardedPlane(int rows, int cols, std::mt19937* rng) {
        const int stride = round_up(cols, 128 / static_cast<int>(sizeof(T)));
        mem = std::make_unique<GuardedBuffer>(static_cast<size_t>(rows) * stride * sizeof(T));
        plane = ArrayWrapper<T>(rows, cols, stride, reinterpret_cast<T*>(mem->data()));
        if (rng != nullptr)
            for (size_t i = 0; i < mem->size(); ++i) mem->data()[i] = static_cast<uint8_t>((*rng)());
    }
};

// The Laplacian values of a reference level: -255..255.
void random_laplacian(ArrayWrapper<short>& p, std::mt19937& rng) {
    for (int r = 0; r < p.rows(); ++r)
        for (int c = 0; c < p.stride(); ++c) p.at(r, c) = static_cast<short>(corvanta_test::uniform_int(rng, -255, 255));
}

struct Shape {
    int dw, n;
    bool is_chroma;
};

std::string shape_name(const ::testing::TestParamInfo<Shape>& i) {
    return std::string(i.param.is_chroma ? "chroma" : "luma") + "_dw" + std::to_string(i.param.dw) + "_n" +
           std::to_string(i.param.n);
}

class LaplacianBlendShapes : public ::testing::TestWithParam<Shape> {};

TEST_P(LaplacianBlendShapes, EqualsTheReferenceExactlyInItsRectangle) {
    const Shape s = GetParam();
    std::mt19937 rng(static_cast<unsigned>(s.dw * 31 + s.n * 7 + s.is_chroma));
    // Finer planes one row and column larger than 2n x 2dw: the odd last
    // row and column stay as they were.
    const int fr = 2 * s.n + 1, fc = 2 * s.dw + 1;
    GuardedPlane<unsigned char> g0(fr, fc, &rng), g1(s.n, s.dw, &rng), b1(s.n, s.dw, &rng);
    GuardedPlane<unsigned char> mask(s.is_chroma ? 2 * fr : fr, s.is_chroma ? 2 * fc : fc, &rng);
    GuardedPlane<short> ref(fr, fc, nullptr);
    random_laplacian(ref.plane, rng);
    // Weights mostly 0..128, some above (the reference weight is then 0).
    for (int r = 0; r < mask.plane.rows(); ++r)
        for (int c = 0; c < mask.plane.cols(); ++c)
            if (rng() % 8 != 0) mask.plane.at(r, c) = static_cast<uint8_t>(rng() % 129);

    GuardedPlane<unsigned char> out(fr, fc, nullptr), want(fr, fc, nullptr);
    ASSERT_EQ(laplacian_blend(g0.plane, g1.plane, mask.plane, ref.plane, b1.plane, out.plane, s.is_chroma),
              LAPLACIAN_BLEND_OK);
    ASSERT_EQ(laplacian_blend_ref(g0.plane, g1.plane, mask.plane, ref.plane, b1.plane, want.plane, s.is_chroma),
              LAPLACIAN_BLEND_OK);
    for (int y = 0; y < fr; ++y)
        for (int x = 0; x < out.plane.stride(); ++x) {
            if (y < 2 * s.n && x < 2 * s.dw)
                ASSERT_EQ(out.plane.at(y, x), want.plane.at(y, x)) << "row " << y << " col " << x;
            else
                ASSERT_EQ(out.plane.at(y, x), kPoison) << "written outside: row " << y << " col " << x;
        }
    EXPECT_TRUE(out.mem->slack_intact());
}

std::vector<Shape> all_shapes() {
    std::vector<Shape> v;
    for (bool c : {false, true})
        for (int dw : {1, 32, 64, 65, 128, 129, 192, 193, 256})
            for (int n : {1, 2, 3, 5}) v.push_back(Shape{dw, n, c});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Tails, LaplacianBlendShapes, ::testing::ValuesIn(all_shapes()), shape_name);

// Owned planes of the exact level sizes.
struct Levels {
    ArrayWrapper<unsigned char> g0, g1, mask, b1, out;
    ArrayWrapper<short> ref;
    Levels(int n, int dw, std::mt19937& rng)
        : g0(2 * n, 2 * dw), g1(n, dw), mask(2 * n, 2 * dw), b1(n, dw), out(2 * n, 2 * dw), ref(2 * n, 2 * dw) {
        for (auto* p : {&g0, &g1, &b1})
            for (int r = 0; r < p->rows(); ++r)
                for (int c = 0; c < p->cols(); ++c) p->at(r, c) = static_cast<uint8_t>(rng());
        random_laplacian(ref, rng);
    }
    int run(bool chroma = false) { return laplacian_blend(g0, g1, mask, ref, b1, out, chroma); }
};

TEST(LaplacianBlend, WeightOneTwentyEightOnItsOwnLevelGivesTheFinerLevel) {
    std::mt19937 rng(5);
    Levels l(7, 150, rng);
    l.mask.fill(128, true, true);
    l.b1 = l.g1;
    ASSERT_EQ(l.run(), LAPLACIAN_BLEND_OK);
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 300; ++x) ASSERT_EQ(l.out.at(y, x), l.g0.at(y, x)) << y << "," << x;
}

TEST(LaplacianBlend, TheShiftTakesTheFloor) {
    // A constant level: up-sampling gives it back, so L = g0 - g1.
    std::mt19937 rng(6);
    Levels l(2, 4, rng);
    l.g1.fill(100, true, true);
    l.b1.fill(100, true, true);
    l.g0.fill(99, true, true);  // L = -1
    l.mask.fill(64, true, true);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) l.ref.at(y, x) = 0;
    ASSERT_EQ(l.run(), LAPLACIAN_BLEND_OK);
    EXPECT_EQ(l.out.at(1, 1), 99);  // floor(-64 / 128) = -1
}

TEST(LaplacianBlend, RefusesPlanesItCannotWalk) {
    std::mt19937 rng(7);
    Levels l(3, 20, rng);
    l.out.fill(7, true, true);
    ArrayWrapper<unsigned char> empty_coarser(0, 20);
    EXPECT_EQ(laplacian_blend(l.g0, empty_coarser, l.mask, l.ref, l.b1, l.out, false), LAPLACIAN_BLEND_ERR_PLANES);
    ArrayWrapper<unsigned char> small_mask(6, 39);
    EXPECT_EQ(laplacian_blend(l.g0, l.g1, small_mask, l.ref, l.b1, l.out, false), LAPLACIAN_BLEND_ERR_PLANES);
    // A chroma mask must have twice the finer level's size, less one.
    EXPECT_EQ(laplacian_blend(l.g0, l.g1, l.mask, l.ref, l.b1, l.out, true), LAPLACIAN_BLEND_ERR_PLANES);
    ArrayWrapper<unsigned char> unaligned(6, 40, 128, l.g0.array() + 1);
    EXPECT_EQ(laplacian_blend(unaligned, l.g1, l.mask, l.ref, l.b1, l.out, false), LAPLACIAN_BLEND_ERR_PLANES);
    {
        corvanta_test::ScopedYpxRefusal refuse(1);
        EXPECT_EQ(l.run(), LAPLACIAN_BLEND_ERR_VECTOR_UNIT);
    }
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(l.out.at(y, x), 7);
    // An empty finer level is done at once.
    ArrayWrapper<unsigned char> none;
    EXPECT_EQ(laplacian_blend(none, l.g1, l.mask, l.ref, l.b1, l.out, false), LAPLACIAN_BLEND_OK);
}

}  // namespace
