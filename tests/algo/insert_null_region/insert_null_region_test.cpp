// Tests of the null-region fill: the vector forms against the scalar
// reference and against a direct model, in guarded planes at random
// shapes, strides and offsets, over rectangles inside, across and outside
// the plane and degenerate ones; the line fill at every offset; the chroma
// rectangle; the vector unit's hold and its refusal.
#include "insert_null_region.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "guarded_buffer.h"
#include "kelm_knobs.h"
#include "kelm_test.h"
#include "random_plane.h"

namespace {

using corvanta_test::GuardedPlane;
using corvanta_test::GuardedRange;
using corvanta_test::kPoison;
using corvanta_test::PlaneShape;
using corvanta_test::ShapeLimits;
using corvanta_test::uniform_int;
using Plane = ArrayWrapper<unsigned char>;

std::string rect_str(const tbxRect& r) {
    return "{" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) +
           ", " + std::to_string(r.height) + "}";
}

// A borrowed plane container over a guarded plane.
Plane wrap(GuardedPlane<uint8_t>& g) { return Plane(g.rows(), g.cols(), g.stride(), g.data()); }

// A guarded plane pair with the same shape and the same random elements:
// one for the vector form, one for the reference, and the original bytes.
struct PlanePair {
    explicit PlanePair(const PlaneShape& s, uint32_t seed) : vec(s), ref(s) {
        std::mt19937 rng(seed);
        vec.fill_random(rng);
        for (int r = 0; r < s.rows; ++r) std::memcpy(ref.row(r), vec.row(r), s.cols);
        orig.resize(static_cast<size_t>(s.rows) * s.cols);
        for (int r = 0; r < s.rows; ++r) std::memcpy(&orig[static_cast<size_t>(r) * s.cols], vec.row(r), s.cols);
    }
    // Puts the original elements back into both planes.
    void restore() {
        for (int r = 0; r < vec.rows(); ++r) {
            std::memcpy(vec.row(r), &orig[static_cast<size_t>(r) * vec.cols()], vec.cols());
            std::memcpy(ref.row(r), &orig[static_cast<size_t>(r) * vec.cols()], vec.cols());
        }
    }
    GuardedPlane<uint8_t> vec;
    GuardedPlane<uint8_t> ref;
    std::vector<uint8_t> orig;
};

// Checks the plane against the definition: inside the rectangle (in 64-bit)
// the original byte, outside it `value`; nothing outside the elements
// written.
void expect_model(GuardedPlane<uint8_t>& p, const std::vector<uint8_t>& orig, const tbxRect& r,
                  uint8_t value) {
    const long long x0 = r.x, y0 = r.y;
    const long long x1 = x0 + r.width, y1 = y0 + r.height;
    for (int row = 0; row < p.rows(); ++row) {
        for (int col = 0; col < p.cols(); ++col) {
            const bool inside = row >= y0 && row < y1 && col >= x0 && col < x1;
            const uint8_t want = inside ? orig[static_cast<size_t>(row) * p.cols() + col] : value;
            ASSERT_EQ(p.at(row, col), want) << "row " << row << " col " << col;
        }
    }
    EXPECT_TRUE(p.outside_intact());
}

// A table of rectangles for a plane of cols x rows: inside, across the
// edges, outside, degenerate, the whole plane and extreme values.
std::vector<tbxRect> rect_table(std::mt19937& rng, int cols, int rows) {
    std::vector<tbxRect> t;
    auto u32 = [](long long v) { return static_cast<uint32_t>(v); };
    for (int i = 0; i < 6; ++i) {  // inside
        const int x = uniform_int(rng, 0, cols - 1), y = uniform_int(rng, 0, rows - 1);
        t.push_back({x, y, u32(uniform_int(rng, 1, cols - x)), u32(uniform_int(rng, 1, rows - y))});
    }
    for (int i = 0; i < 6; ++i) {  // anywhere near the plane, possibly across or outside
        const int x = uniform_int(rng, -cols, 2 * cols), y = uniform_int(rng, -rows, 2 * rows);
        t.push_back({x, y, u32(uniform_int(rng, 0, 3 * cols)), u32(uniform_int(rng, 0, 3 * rows))});
    }
    const int x = uniform_int(rng, 0, cols - 1), y = uniform_int(rng, 0, rows - 1);
    t.push_back({x, y, 0, u32(rows - y)});            // zero width
    t.push_back({x, y, u32(cols - x), 0});            // zero height
    t.push_back({0, 0, 0, 0});
    t.push_back({0, 0, u32(cols), u32(rows)});        // the whole plane: nothing written
    t.push_back({-3, -2, u32(cols + 9), u32(rows + 7)});  // more than the whole plane
    t.push_back({0, y, u32(cols), 1});                // full-width band
    t.push_back({x, 0, 1, u32(rows)});                // one column
    t.push_back({0, 0, u32(x + 1), u32(rows)});       // x 0: no left runs
    t.push_back({x, 0, u32(cols - x), u32(rows)});    // reaches the last column: no right runs
    t.push_back({cols, 0, 5, u32(rows)});             // just right of the plane
    t.push_back({0, rows, u32(cols), 4});             // just below
    t.push_back({INT32_MIN, INT32_MIN, UINT32_MAX, UINT32_MAX});  // ends before the plane
    t.push_back({INT32_MAX, INT32_MAX, UINT32_MAX, UINT32_MAX});  // starts past it
    t.push_back({-5, -5, UINT32_MAX, UINT32_MAX});                // covers it
    t.push_back({x, y, UINT32_MAX, 2});                           // 32-bit right edge wraps
    t.push_back({-x - 1, -y - 1, u32(x + 2), u32(y + 2)});        // only the corner pixel inside
    return t;
}

class NullRegionTest : public ::testing::Test {
protected:
    void SetUp() override { kelm_test_ypx_reset(); }
    void TearDown() override {
        EXPECT_EQ(kelm_test_ypx_held_by_me(), 0);
        EXPECT_EQ(kelm_test_ypx_bad_unlocks(), 0);
        kelm_test_ypx_reset();
    }
};

TEST_F(NullRegionTest, LumaVectorEqualsReferenceOnRandomPlanes) {
    std::mt19937 rng(20240611);
    ShapeLimits limits;
    limits.max_rows = 24;
    limits.max_cols = 700;
    for (int t = 0; t < 60; ++t) {
        const PlaneShape s = corvanta_test::random_shape(rng, 1, limits);
        PlanePair pp(s, static_cast<uint32_t>(rng()));
        const std::vector<tbxRect> rects = rect_table(rng, s.cols, s.rows);
        for (size_t i = 0; i < rects.size(); ++i) {
            const tbxRect& r = rects[i];
            // Every third fill runs with the vector unit refused: the plain
            // fallback must give the same bytes.
            const bool refused = i % 3 == 2;
            SCOPED_TRACE(testing::Message() << "plane " << s.rows << "x" << s.cols << " stride "
                                            << s.stride << " offset " << s.offset << " rect "
                                            << rect_str(r) << " refused " << refused);
            const uint8_t value = static_cast<uint8_t>(rng());
            {
                corvanta_test::ScopedYpxRefusal refuse(refused ? 1 : 0);
                insert_null_region_luma(wrap(pp.vec), r, value);
            }
            insert_null_region_luma_ref(wrap(pp.ref), r, value);
            ASSERT_TRUE(pp.vec.same_elements(pp.ref));
            ASSERT_TRUE(pp.vec.outside_intact());
            ASSERT_TRUE(pp.ref.outside_intact());
            expect_model(pp.ref, pp.orig, r, value);
            if (HasFatalFailure()) return;
            pp.restore();
        }
    }
}

TEST_F(NullRegionTest, TwoPlaneVectorEqualsReferenceOnRandomPlanes) {
    std::mt19937 rng(99);
    ShapeLimits limits;
    limits.max_rows = 20;
    limits.max_cols = 520;
    for (int t = 0; t < 40; ++t) {
        PlaneShape luma = corvanta_test::random_shape(rng, 1, limits);
        if (luma.rows < 2) luma.rows = 2;
        PlaneShape chroma = corvanta_test::random_shape(rng, 1, limits);
        chroma.rows = luma.rows / 2;
        chroma.cols = luma.cols;
        chroma.stride = luma.cols + uniform_int(rng, 0, 200);
        PlanePair y(luma, static_cast<uint32_t>(rng()));
        PlanePair uv(chroma, static_cast<uint32_t>(rng()));
        const std::vector<tbxRect> rects = rect_table(rng, luma.cols, luma.rows);
        for (size_t i = 0; i < rects.size(); ++i) {
            const tbxRect& r = rects[i];
            const bool refused = i % 3 == 1;
            SCOPED_TRACE(testing::Message() << "luma " << luma.rows << "x" << luma.cols << " rect "
                                            << rect_str(r) << " refused " << refused);
            {
                corvanta_test::ScopedYpxRefusal refuse(refused ? 1 : 0);
                insert_null_region(wrap(y.vec), wrap(uv.vec), r, 0, 128);
            }
            insert_null_region_ref(wrap(y.ref), wrap(uv.ref), r, 0, 128);
            ASSERT_TRUE(y.vec.same_elements(y.ref));
            ASSERT_TRUE(uv.vec.same_elements(uv.ref));
            ASSERT_TRUE(y.vec.outside_intact());
            ASSERT_TRUE(uv.vec.outside_intact());
            expect_model(uv.ref, uv.orig, get_active_region_chroma(r), 128);
            if (HasFatalFailure()) return;
            y.restore();
            uv.restore();
        }
    }
}

TEST_F(NullRegionTest, DisplayRegionOfAFullFrame) {
    // 1920 x 1080 with display region x 10, y 6, width 100, height 50; the
    // strides leave padding that must keep its bytes.
    Plane luma(1080, 1920, 2048);
    Plane chroma(540, 1920, 2048);
    luma.fill(0x77, true, true);
    chroma.fill(0x77, true, true);
    kelm_test_ypx_reset();
    insert_null_region(luma, chroma, tbxRect{10, 6, 100, 50}, 0, 128);
    for (int r = 0; r < 1080; ++r) {
        for (int c = 0; c < 2048; ++c) {
            uint8_t want = 0;
            if (c >= 1920 || (r >= 6 && r <= 55 && c >= 10 && c <= 109)) want = 0x77;
            ASSERT_EQ(luma.at(r, c), want) << r << "," << c;
        }
    }
    // Chroma rectangle x 10, y 3, width 100, height 25.
    for (int r = 0; r < 540; ++r) {
        for (int c = 0; c < 2048; ++c) {
            uint8_t want = 128;
            if (c >= 1920 || (r >= 3 && r <= 27 && c >= 10 && c <= 109)) want = 0x77;
            ASSERT_EQ(chroma.at(r, c), want) << r << "," << c;
        }
    }
    EXPECT_EQ(kelm_test_ypx_grants(), 1) << "one hold for both planes";
}

TEST_F(NullRegionTest, ChromaRectangle) {
    struct Case {
        tbxRect luma, chroma;
    };
    const Case cases[] = {
        {{10, 6, 100, 50}, {10, 3, 100, 25}},
        {{4, 7, 9, 5}, {4, 3, 9, 2}},  // odd y and height
        {{-4, -1, 3, 1}, {-4, -1, 3, 0}},
        {{0, -3, 3, 3}, {0, -2, 3, 1}},
        {{INT32_MIN, INT32_MIN, UINT32_MAX, UINT32_MAX}, {INT32_MIN, -1073741824, UINT32_MAX, 0x7FFFFFFFu}},
        {{INT32_MAX, INT32_MAX, 1, 1}, {INT32_MAX, 1073741823, 1, 0}},
    };
    for (const Case& c : cases) {
        const tbxRect got = get_active_region_chroma(c.luma);
        EXPECT_EQ(rect_str(got), rect_str(c.chroma)) << rect_str(c.luma);
    }
}

TEST_F(NullRegionTest, LineFillAtEveryOffset) {
    const int lengths[] = {0, 1, 2, 63, 64, 127, 128, 129, 255, 256, 257, 300};
    for (size_t offset = 0; offset < 128; ++offset) {
        GuardedRange range(700, offset);
        for (int n : lengths) {
            for (int start : {0, 1, 5, 127, 128, 200}) {
                if (start + n > 700) continue;
                range.poison();
                insert_null_in_line(range.begin(), start, n, 0x1C3);  // low byte 0xC3
                for (int i = 0; i < 700; ++i) {
                    const bool in = i >= start && i < start + n;
                    ASSERT_EQ(range.begin()[i], in ? 0xC3 : kPoison)
                        << "offset " << offset << " start " << start << " n " << n << " i " << i;
                }
                ASSERT_TRUE(range.outside_intact());
            }
        }
    }
    // A run that ends on the guard page, and refusals that write nothing.
    GuardedRange edge(333, 77);
    insert_null_in_line(edge.begin(), 200, 133, 9);
    EXPECT_EQ(edge.begin()[332], 9);
    EXPECT_EQ(edge.begin()[199], kPoison);
    edge.poison();
    insert_null_in_line(edge.begin(), 0, -5, 9);
    insert_null_in_line(edge.begin(), -1, 10, 9);
    insert_null_in_line(nullptr, 0, 10, 9);
    EXPECT_TRUE(edge.poisoned(0, 333));
}

TEST_F(NullRegionTest, PlaneFillUnderTheCallersHold) {
    std::mt19937 rng(5);
    ShapeLimits limits;
    limits.max_rows = 16;
    limits.max_cols = 400;
    ASSERT_EQ(kelm_ypx_lock(KELM_YPX_MODE_128B), 0);
    for (int t = 0; t < 30; ++t) {
        const PlaneShape s = corvanta_test::random_shape(rng, 1, limits);
        PlanePair pp(s, static_cast<uint32_t>(rng()));
        for (const tbxRect& r : rect_table(rng, s.cols, s.rows)) {
            SCOPED_TRACE(rect_str(r));
            // The int form: rectangles whose fields fit in an int.
            if (r.width > INT_MAX || r.height > INT_MAX) continue;
            insert_null_region_luma_ypx_imp(pp.vec.data(), s.cols, s.rows, s.stride, r.x, r.y,
                                            static_cast<int>(r.width), static_cast<int>(r.height), 0xEE);
            insert_null_region_luma_ref(wrap(pp.ref), r, 0xEE);
            ASSERT_TRUE(pp.vec.same_elements(pp.ref));
            ASSERT_TRUE(pp.vec.outside_intact());
            pp.restore();
        }
    }
    // Negative region sizes fill everything, like zero ones.
    PlanePair pp(PlaneShape{3, 50, 60, 3}, 1);
    insert_null_region_luma_ypx_imp(pp.vec.data(), 50, 3, 60, 5, 0, -10, 3, 0);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 50; ++c) ASSERT_EQ(pp.vec.at(r, c), 0);
    // Refused arguments write nothing.
    pp.restore();
    insert_null_region_luma_ypx_imp(pp.vec.data(), 50, 3, 40, 0, 0, 0, 0, 0);  // stride < width
    insert_null_region_luma_ypx_imp(pp.vec.data(), -1, 3, 60, 0, 0, 0, 0, 0);
    insert_null_region_luma_ypx_imp(nullptr, 50, 3, 60, 0, 0, 0, 0, 0);
    EXPECT_TRUE(pp.vec.same_elements(pp.ref));
    EXPECT_EQ(kelm_ypx_unlock(), 0);
    EXPECT_EQ(kelm_test_ypx_grants(), 1) << "the plane fill takes no unit itself";
}

TEST_F(NullRegionTest, RefusedUnitGivesTheSameBytes) {
    PlaneShape luma{12, 300, 384, 17};
    PlaneShape chroma{6, 300, 300, 90};
    PlanePair y(luma, 3), uv(chroma, 4);
    const tbxRect r = {-7, 3, 250, 100};
    {
        corvanta_test::ScopedYpxRefusal refuse(1);
        insert_null_region(wrap(y.vec), wrap(uv.vec), r, 16, 128);
    }
    EXPECT_EQ(kelm_test_ypx_grants(), 0);
    insert_null_region_ref(wrap(y.ref), wrap(uv.ref), r, 16, 128);
    EXPECT_TRUE(y.vec.same_elements(y.ref));
    EXPECT_TRUE(uv.vec.same_elements(uv.ref));
    EXPECT_TRUE(y.vec.outside_intact());
    EXPECT_TRUE(uv.vec.outside_intact());
    expect_model(y.vec, y.orig, r, 16);

    y.restore();
    {
        corvanta_test::ScopedYpxRefusal refuse(1);
        insert_null_region_luma(wrap(y.vec), r, 200);
    }
    insert_null_region_luma_ref(wrap(y.ref), r, 200);
    EXPECT_TRUE(y.vec.same_elements(y.ref));
}

TEST_F(NullRegionTest, OneHoldForBothPlanes) {
    PlanePair y(PlaneShape{8, 140, 256, 0}, 1), uv(PlaneShape{4, 140, 256, 0}, 2);
    insert_null_region(wrap(y.vec), wrap(uv.vec), tbxRect{3, 2, 20, 4}, 0, 128);
    EXPECT_EQ(kelm_test_ypx_grants(), 1);
    EXPECT_EQ(kelm_test_ypx_max_held(), 1);
    insert_null_region_luma(wrap(y.vec), tbxRect{3, 2, 20, 4}, 0);
    EXPECT_EQ(kelm_test_ypx_grants(), 2);
}

TEST_F(NullRegionTest, UnusablePlanesAreLeftAlone) {
    PlanePair pp(PlaneShape{4, 64, 64, 0}, 8);
    const tbxRect r = {1, 1, 2, 2};
    // Stride below the columns, no rows, no data.
    insert_null_region_luma(Plane(4, 64, 32, pp.vec.data()), r, 0);
    insert_null_region_luma(Plane(0, 64, 64, pp.vec.data()), r, 0);
    insert_null_region_luma(Plane(), r, 0);
    insert_null_region_luma_ref(Plane(4, 64, 32, pp.vec.data()), r, 0);
    insert_null_region(Plane(), Plane(), r, 0, 128);
    EXPECT_TRUE(pp.vec.same_elements(pp.ref));
    // A usable luma with an unusable chroma still gets its fill.
    insert_null_region(wrap(pp.vec), Plane(), r, 0, 128);
    expect_model(pp.vec, pp.orig, r, 0);
}

}  // namespace
