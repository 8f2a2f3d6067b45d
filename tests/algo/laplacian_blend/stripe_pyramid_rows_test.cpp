// The row steps of the striped pyramid, whose loops the compiler
// vectorises, against their per-pixel definitions on random stripes:
// rings of random width, stride and offset in guarded buffers, so that a
// read past a ring's last row faults and a stray write shows in the
// poisoned bytes around the row written.
#include "laplacian_blend/stripe_pyramid_blend.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "random_plane.h"

namespace {

using corvanta_test::GuardedPlane;
using corvanta_test::kPoison;
using corvanta_test::PlaneShape;
using corvanta_test::uniform_int;
using Plane = ArrayWrapper<unsigned char>;

// A guarded 5-row ring (or any small plane) of `cols` bytes, random stride
// and offset, and the plane container's borrowed view of it.
struct GuardedRing {
    GuardedPlane<unsigned char> mem;
    Plane view;

    GuardedRing(std::mt19937& rng, int rows, int cols)
        : mem(PlaneShape{rows, cols, cols + uniform_int(rng, 0, 200), static_cast<size_t>(uniform_int(rng, 0, 127))}),
          view(rows, cols, mem.stride(), mem.data()) {}

    void fill_random(std::mt19937& rng) { mem.fill_random(rng); }
    // True when bytes [from, to) of row `row` and every other row are as
    // poisoned as they started.
    bool untouched_except(int row, int from, int to) {
        for (int r = 0; r < mem.rows(); ++r)
            for (int c = 0; c < mem.cols(); ++c)
                if ((r != row || c < from || c >= to) && mem.at(r, c) != kPoison) return false;
        return mem.outside_intact();
    }
    bool row_poisoned(int row) {
        for (int c = 0; c < mem.cols(); ++c)
            if (mem.at(row, c) != kPoison) return false;
        return true;
    }
};

// The level-0 stripe of a random case: ring width w + 2 o + guards, a
// start anywhere the stripe fits, the level at least as wide as the stripe.
struct StripeCase {
    int w, overlap, width, start;
};
StripeCase random_stripe(std::mt19937& rng) {
    StripeCase c;
    const int overlaps[] = {2, 6, 14};
    c.overlap = overlaps[uniform_int(rng, 0, 2)];
    // Narrow stripes below one vector block and past one 256-column chunk.
    c.w = 2 * uniform_int(rng, 1, uniform_int(rng, 0, 1) != 0 ? 24 : 700);
    c.width = c.w + 2 * uniform_int(rng, 0, 40);
    c.start = uniform_int(rng, 0, c.width - c.w);
    return c;
}

std::string trace(uint32_t seed, const StripeCase& c) {
    return "seed " + std::to_string(seed) + ": w " + std::to_string(c.w) + " overlap " + std::to_string(c.overlap) +
           " width " + std::to_string(c.width) + " start " + std::to_string(c.start);
}

// body(rng, stripe, its level-0 parameters) for `count` seeded random
// stripes, each traced; stops at the first fatal failure.
template <typename Body>
void for_random_stripes(uint32_t count, Body body) {
    for (uint32_t seed = 1; seed <= count; ++seed) {
        std::mt19937 rng(seed);
        const StripeCase c = random_stripe(rng);
        SCOPED_TRACE(trace(seed, c));
        body(rng, c, StripingParams(c.start, c.start + c.w, c.overlap, c.width));
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(StripedRows, FilterRowEqualsTheKernelAtEveryColumnAndWritesOnlyItsSlot) {
    for_random_stripes(400, [](std::mt19937& rng, const StripeCase& c, const StripingParams& p0) {
        const StripingParams p1 = p0.get_next_level_params();
        GuardedRing src(rng, 5, c.w + 2 * c.overlap + 2 * kStripeRingGuard);
        GuardedRing dst(rng, 5, (c.w >> 1) + 2 * p1.filter_overlap_ + 2 * kStripeRingGuard);
        src.fill_random(rng);
        // A row inside a tall level: no top or bottom margin is due.
        const int row = uniform_int(rng, 3, 200), rows1 = 400;
        const int border = uniform_int(rng, 0, 2);
        gaussian_pyramid5x5u8_stripe_blend_filter_line_buffer(src.view, dst.view, row, rows1, p1, p0.j_start_, border);

        // The five centre offsets of level-1 column j_start_overlap_.
        int indices[5];
        for (int a = 0; a < 5; ++a) {
            const int slot = (2 * row - 2 + a) % 5;
            indices[a] = slot * src.view.stride() + kStripeRingGuard +
                         p0.get_line_buffer_offset(2 * p1.j_start_overlap_);
        }
        const int slot = row % 5;
        for (int j = p1.j_start_overlap_; j < p1.j_end_overlap_; ++j) {
            const uint8_t want = gaussian_pyramid5x5u8_stripe_blend_filter(src.view.array(), indices);
            ASSERT_EQ(dst.view.at(slot, kStripeRingGuard + p1.get_line_buffer_offset(j)), want) << "column " << j;
        }
        // Only the row's columns and the edge fills two past them.
        const int first = kStripeRingGuard + p1.get_line_buffer_offset(p1.j_start_overlap_);
        const int end = kStripeRingGuard + p1.get_line_buffer_offset(p1.j_end_overlap_);
        ASSERT_TRUE(dst.untouched_except(slot, first - 2, end + 2));
    });
}

TEST(StripedRows, ChromaFillSplitsThePairsIntoTheirSlots) {
    for_random_stripes(300, [](std::mt19937& rng, const StripeCase& c, const StripingParams& p) {
        // The interleaved source: a guarded plane whose last row is the one
        // read, so a read past its pairs faults.
        GuardedRing src(rng, 3, 2 * c.width);
        src.fill_random(rng);
        GuardedRing u(rng, 5, c.w + 2 * c.overlap + 2 * kStripeRingGuard);
        GuardedRing v(rng, 5, c.w + 2 * c.overlap + 2 * kStripeRingGuard);
        const int row = 2, rows = 100;  // row 2 of a tall plane: the top margin is filled too
        gaussian_pyramid5x5u8_stripe_blend_fill_line_buffer_chroma(src.view, u.view, v.view, row, rows, p, 1);
        for (int j = p.j_start_overlap_; j < p.j_end_overlap_; ++j) {
            const int at = kStripeRingGuard + p.get_line_buffer_offset(j);
            ASSERT_EQ(u.view.at(row, at), src.view.at(row, 2 * j)) << "U column " << j;
            ASSERT_EQ(v.view.at(row, at), src.view.at(row, 2 * j + 1)) << "V column " << j;
            // The mirrored slots of rows -1 and -2 are copies of rows 1 and 2;
            // row 1 was never filled here, so only slot 3 (row -2) is checked.
            ASSERT_EQ(u.view.at(3, at), src.view.at(row, 2 * j)) << "U row -2, column " << j;
        }
        for (int slot : {0, 1}) {
            ASSERT_TRUE(u.row_poisoned(slot)) << "U slot " << slot;
            ASSERT_TRUE(v.row_poisoned(slot)) << "V slot " << slot;
        }
        ASSERT_TRUE(u.mem.outside_intact());
        ASSERT_TRUE(v.mem.outside_intact());
    });
}

// (m cur + (128 - m) ref) >> 7 in int, its low byte, for any m.
uint8_t blend_model(int m, int cur, int ref) { return static_cast<uint8_t>((m * cur + (128 - m) * ref) >> 7); }

TEST(StripedRows, BlendRowsEqualTheIntFormulaForEveryWeight) {
    for_random_stripes(300, [](std::mt19937& rng, const StripeCase& c, const StripingParams& p) {
        for (bool subsample : {false, true}) {
            const StripingParams pc = subsample ? p.get_subsampled_params() : p;
            const int ring_cols = c.w + 2 * c.overlap + 2 * kStripeRingGuard;
            GuardedRing cur(rng, 5, ring_cols), mask(rng, 5, ring_cols), u(rng, 5, ring_cols), v(rng, 5, ring_cols);
            for (GuardedRing* r : {&cur, &mask, &u, &v}) r->fill_random(rng);  // weights 0..255, beyond 128 too
            const int row = uniform_int(rng, 0, 1);
            GuardedRing ref(rng, 4, c.width), ref_c(rng, 2, 2 * pc.img_width_);
            ref.fill_random(rng);
            ref_c.fill_random(rng);
            GuardedRing out(rng, 4, c.width), out_c(rng, 2, 2 * pc.img_width_);

            const int luma_row = subsample ? 2 * row : row;
            gaussian_pyramid5x5u8_stripe_blend_blend_line_buffer(cur.view, mask.view, ref.view, luma_row, p, out.view);
            gaussian_pyramid5x5u8_stripe_blend_blend_line_buffer_chroma(u.view, v.view, mask.view, ref_c.view, subsample,
                                                                        row, p, pc, out_c.view);
            auto ring_at = [](GuardedRing& r, int at_row, const StripingParams& q, int j) {
                return r.view.at(at_row % 5, kStripeRingGuard + q.get_line_buffer_offset(j));
            };
            for (int j = p.j_start_; j < p.j_end_; ++j)
                ASSERT_EQ(out.view.at(luma_row, j),
                          blend_model(ring_at(mask, luma_row, p, j), ring_at(cur, luma_row, p, j), ref.view.at(luma_row, j)))
                    << "luma column " << j;
            ASSERT_TRUE(out.untouched_except(luma_row, p.j_start_, p.j_end_));
            for (int j = pc.j_start_; j < pc.j_end_; ++j) {
                const int m = ring_at(mask, luma_row, p, subsample ? 2 * j : j);
                ASSERT_EQ(out_c.view.at(row, 2 * j), blend_model(m, ring_at(u, row, pc, j), ref_c.view.at(row, 2 * j)))
                    << "U column " << j << (subsample ? " 4:2:0" : " 4:4:4");
                ASSERT_EQ(out_c.view.at(row, 2 * j + 1),
                          blend_model(m, ring_at(v, row, pc, j), ref_c.view.at(row, 2 * j + 1)))
                    << "V column " << j << (subsample ? " 4:2:0" : " 4:4:4");
            }
            ASSERT_TRUE(out_c.untouched_except(row, 2 * pc.j_start_, 2 * pc.j_end_));
        }
    });
}

}  // namespace
