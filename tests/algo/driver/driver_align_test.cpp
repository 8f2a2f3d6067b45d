// The display-region alignment, the region narrowing it completes, and the
// mask translation against its scalar reference.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "driver_test_util.h"
#include "guarded_buffer.h"
#include "kelm_knobs.h"
#include "random_plane.h"

namespace {

using driver_test::Plane;

struct AlignCase {
    tbxRect in;
    int width;
    int height;
    tbxRect out;
};

TEST(AlignDisplayRegion, Table) {
    const uint32_t kHuge = 0xFFFFFFF0u;  // a wrapped width from a non-overlap
    const AlignCase cases[] = {
        // The whole frame: even sizes keep it, odd sizes lose the last pixel.
        {{0, 0, 1920, 1080}, 1920, 1080, {0, 0, 1920, 1080}},
        {{0, 0, 1921, 1081}, 1921, 1081, {0, 0, 1920, 1080}},
        // Odd origin rounded up, odd far edge rounded down.
        {{1, 1, 10, 10}, 1920, 1080, {2, 2, 8, 8}},
        {{3, 5, 7, 9}, 100, 100, {4, 6, 6, 8}},
        {{2, 4, 7, 9}, 100, 100, {2, 4, 6, 8}},
        // The identity's active region {0, 0, W - 1, H - 1}.
        {{0, 0, 1919, 1079}, 1920, 1080, {0, 0, 1918, 1078}},
        // The origin is held at W - 2, H - 2; the size never goes negative.
        {{1919, 1079, 10, 10}, 1920, 1080, {1918, 1078, 10, 10}},
        {{1950, 1100, 4, 4}, 1920, 1080, {1918, 1078, 36, 26}},
        {{1950, 1100, 0, 0}, 1920, 1080, {1918, 1078, 32, 22}},
        // Empty and one-pixel regions.
        {{0, 0, 0, 0}, 64, 64, {0, 0, 0, 0}},
        {{5, 5, 1, 1}, 64, 64, {6, 6, 0, 0}},
        {{10, 10, 0, 7}, 64, 64, {10, 10, 0, 6}},
        // A wrapped width or height from a non-overlapping intersection
        // comes back as 0.
        {{100, 10, kHuge, 20}, 640, 480, {100, 10, 0, 20}},
        {{100, 10, 20, kHuge}, 640, 480, {100, 10, 20, 0}},
        // A negative origin (a caller's unsigned word above 2^31).
        {{-5, -3, 20, 20}, 64, 64, {-4, -2, 18, 18}},
        // Far edges beyond the frame are kept (the alignment clips nothing).
        {{0, 0, 5000, 5000}, 1920, 1080, {0, 0, 5000, 5000}},
        // 32-bit wrap of the right edge: past INT_MAX it is negative, so
        // the edge is held at the origin (itself held at W - 2).
        {{INT_MAX - 1, 0, 10, 4}, INT_MAX, 64, {INT_MAX - 2, 0, 0, 4}},
    };
    for (const AlignCase& c : cases) {
        tbxRect r = c.in;
        align_display_active_region(r, c.width, c.height);
        EXPECT_EQ(r, c.out) << "in " << c.in << " on " << c.width << " x " << c.height;
        // x, y, width and height come out even (the origin when the frame
        // dimension is even).
        if (c.width % 2 == 0 && c.height % 2 == 0) {
            EXPECT_EQ(r.x % 2, 0);
            EXPECT_EQ(r.y % 2, 0);
        }
    }
}

TEST(AlignDisplayRegion, NarrowingByIntersection) {
    // The pass's narrowing: the warped frame's active region & the display
    // region, then the alignment against the reference size.
    struct {
        tbxRect active;
        tbxRect display;
        tbxRect out;
    } cases[] = {
        {{0, 0, 1919, 1079}, {0, 0, 1920, 1080}, {0, 0, 1918, 1078}},
        {{11, 0, 1908, 1079}, {0, 0, 1918, 1078}, {12, 0, 1906, 1078}},
        {{100, 100, 50, 50}, {0, 0, 20, 20}, {100, 100, 0, 0}},  // no overlap
        {{0, 0, 10, 10}, {0, 20, 10, 10}, {0, 20, 10, 0}},
        {{4, 4, 10, 10}, {14, 0, 10, 40}, {0, 0, 0, 0}},  // touching: width 0
    };
    for (const auto& c : cases) {
        tbxRect r = c.active & c.display;
        align_display_active_region(r, 1920, 1080);
        EXPECT_EQ(r, c.out) << c.active << " & " << c.display;
        EXPECT_TRUE(r.width == 0 || r.height == 0 || (r.width <= c.display.width && r.height <= c.display.height));
    }
}

// ---- mask translation --------------------------------------------------------

// The translation's reference: every row of src, in whole 128-byte vectors
// up to its padding, combined with val_and (after a NOT when inverting).
void translate_ref(bool invert, const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int rows,
                   int cols, uint8_t val_and) {
    const int bytes = (cols + 127) / 128 * 128;
    for (int r = 0; r < rows; ++r)
        for (int i = 0; i < bytes; ++i) {
            const uint8_t s = src[static_cast<size_t>(r) * src_stride + i];
            dst[static_cast<size_t>(r) * dst_stride + i] =
                static_cast<uint8_t>((invert ? static_cast<uint8_t>(~s) : s) & val_and);
        }
}

TEST(TranslateMask, ValueTable) {
    struct {
        uint8_t in;
        uint8_t move;
        uint8_t freeze;
    } cases[] = {{255, 128, 0}, {0, 0, 128}, {200, 128, 0}, {128, 128, 0}, {127, 0, 128}, {1, 0, 128}};
    for (const auto& c : cases) {
        Plane m(3, 130);
        m.fill(c.in, true, true);
        translate_mask_array<false>(m, m, 0x80);
        EXPECT_EQ(m.at(2, 129), c.move) << int(c.in);
        m.fill(c.in, true, true);
        translate_mask_array<true>(m, m, 0x80);
        EXPECT_EQ(m.at(2, 129), c.freeze) << int(c.in);
    }
}

TEST(TranslateMask, MatchesReferenceInGuardedPlanes) {
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        const int rows = corvanta_test::uniform_int(rng, 1, 9);
        const int cols = corvanta_test::uniform_int(rng, 1, 700);
        const int row_bytes = (cols + 127) / 128 * 128;
        const int src_stride = row_bytes + 128 * corvanta_test::uniform_int(rng, 0, 2);
        const int dst_stride = row_bytes + 128 * corvanta_test::uniform_int(rng, 0, 2);
        const size_t offset = static_cast<size_t>(corvanta_test::uniform_int(rng, 0, 1)) * 64;
        const bool invert = (seed % 2) == 0;
        const bool in_place = (seed % 3) == 0;
        const uint8_t val = static_cast<uint8_t>(corvanta_test::uniform_int(rng, 0, 255));
        // Whole rows up to the last row's padding; the guard page follows.
        corvanta_test::GuardedRange src(static_cast<size_t>(rows) * src_stride, offset);
        corvanta_test::GuardedRange dst(static_cast<size_t>(rows) * dst_stride, offset);
        std::uniform_int_distribution<int> byte(0, 255);
        for (size_t i = 0; i < src.size(); ++i)
            src.begin()[i] = static_cast<uint8_t>(byte(rng));
        std::vector<uint8_t> expect(in_place ? src.size() : dst.size());
        std::memcpy(expect.data(), in_place ? src.begin() : dst.begin(), expect.size());
        translate_ref(invert, src.begin(), src_stride, expect.data(), in_place ? src_stride : dst_stride, rows,
                      cols, val);

        Plane s(rows, cols, src_stride, src.begin());
        Plane d = in_place ? s : Plane(rows, cols, dst_stride, dst.begin());
        if (invert)
            translate_mask_array<true>(s, d, val);
        else
            translate_mask_array<false>(s, d, val);

        const uint8_t* got = in_place ? src.begin() : dst.begin();
        EXPECT_EQ(std::memcmp(got, expect.data(), expect.size()), 0);
        EXPECT_TRUE(src.outside_intact());
        EXPECT_TRUE(dst.outside_intact());
    }
}

TEST(TranslateMask, OddRowCountStopsAtTheLastRow) {
    // Five rows of a seven-row buffer: rows 5 and 6 are not touched.
    corvanta_test::GuardedRange buf(7 * 256, 0);
    std::memset(buf.begin(), 255, 5 * 256);
    Plane m(5, 200, 256, buf.begin());
    translate_mask_array<false>(m, m, 0x80);
    for (int i = 0; i < 5 * 256; ++i) ASSERT_EQ(buf.begin()[i], 128) << i;
    EXPECT_TRUE(buf.poisoned(5 * 256, 7 * 256));
}

TEST(TranslateMask, RefusedUnitOrNoRowsDoesNothing) {
    corvanta_test::KelmCounters counters;
    Plane m(4, 128);
    m.fill(255, true, true);
    {
        corvanta_test::ScopedYpxRefusal refuse(1);
        translate_mask_array<false>(m, m, 0x80);
    }
    EXPECT_EQ(m.at(3, 127), 255);
    Plane empty;
    translate_mask_array<true>(empty, empty, 0x80);
    EXPECT_EQ(kelm_test_ypx_bad_unlocks(), 0);
    EXPECT_EQ(kelm_test_ypx_held_by_me(), 0);
}

}  // namespace
