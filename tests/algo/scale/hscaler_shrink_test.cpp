// The shrink front end: the check table, the resampler's choice, the chroma
// split road against the resampler run on the U and V planes, and the
// refusals checked before anything is written.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "array_wrapper.h"
#include "scale_test_planes.h"
#include "hscaler_shrink.h"
#include "log_capture.h"
#include "tebrix.h"

namespace {

using namespace scale_test;


Plane resampled(const Plane& src, int rows, int cols, uint32_t interp) {
    Plane d(rows, cols);
    EXPECT_EQ(tbxScaleu8_v2(src.array(), src.cols(), src.rows(), src.stride(), d.array(), cols, rows, d.stride(),
                            interp, TEBRIX_BORDER_REPLICATE, 0),
              TEBRIX_SUCCESS);
    return d;
}


class ShrinkChecks : public testing::TestWithParam<CheckCase> {};

TEST_P(ShrinkChecks, ResultAndUntouchedDestination) {
    const CheckCase& c = GetParam();
    const Plane src = random_plane(c.src_rows, c.src_cols, 1);
    const Plane dst = filled(c.dst_rows, c.dst_cols, 0x5A);
    corvanta_test::LogCapture cap;
    EXPECT_EQ(hscaler_shrink_luma(src, dst, {static_cast<hscaler_shrink_scale_opts_t>(c.intp)}), c.want);
    if (c.want == 1) {
        EXPECT_EQ(cap.count_containing("Invalid parameters for hscaler_shrink_luma\n"), 1);
        EXPECT_EQ(bytes(dst), bytes(filled(c.dst_rows, c.dst_cols, 0x5A)));
    }
}

const CheckCase kChecks[] = {
    {"factor16", 64, 64, 4, 4, 1, 0},     {"wider_than_16", 64, 65, 4, 4, 1, 1}, {"taller_dst", 8, 8, 9, 8, 1, 1},
    {"wider_dst", 8, 8, 8, 9, 1, 1},      {"too_small", 8, 8, 3, 8, 1, 1},       {"equal_copy", 9, 130, 9, 130, 7, 0},
    {"rows_only", 100, 50, 30, 50, 2, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, ShrinkChecks, testing::ValuesIn(kChecks), check_name);

TEST(ShrinkFrontEnd, MaxShrinkIs16) {
    EXPECT_EQ(hscale_shrink_max_shrink_x(), 16);
    EXPECT_EQ(hscale_shrink_max_shrink_y(), 16);
}

TEST(ShrinkFrontEnd, InterpolationChoice) {
    const Plane src = random_plane(90, 300, 2, 1000);  // staged: stride 1000
    const Plane bil = resampled(src, 40, 111, TEBRIX_INTERPOLATION_TYPE_BILINEAR);
    const Plane nn = resampled(src, 40, 111, TEBRIX_INTERPOLATION_TYPE_NEAREST_NEIGHBOR);
    for (int t : {0, 1, 2, 9}) {
        const Plane d(40, 111);
        ASSERT_EQ(hscaler_shrink_luma(src, d, {static_cast<hscaler_shrink_scale_opts_t>(t)}), 0);
        EXPECT_EQ(bytes(d), bytes(t > 1 ? nn : bil)) << t;
    }
}

TEST(ShrinkFrontEnd, ChromaIsSplitReducedAndMerged) {
    const Plane y = random_plane(720, 1280, 3), uv = random_plane(360, 1280, 4);
    Plane u(360, 640), v(360, 640);
    for (int r = 0; r < 360; ++r)
        for (int c = 0; c < 640; ++c) u.at(r, c) = uv.at(r, 2 * c), v.at(r, c) = uv.at(r, 2 * c + 1);
    const Plane ru = resampled(u, 180, 320, TEBRIX_INTERPOLATION_TYPE_BILINEAR);
    const Plane rv = resampled(v, 180, 320, TEBRIX_INTERPOLATION_TYPE_BILINEAR);
    // The destination a view at an odd address inside a wider plane.
    Plane big = filled(200, 1024, 0x33);
    const Plane duv(180, 640, big.stride(), big.array(7) + 3);
    const Plane dy(360, 640);
    ASSERT_EQ(hscaler_shrink(y, uv, dy, duv, {HSCALE_SHRINK_BILINEAR}, {HSCALE_SHRINK_BILINEAR}), 0);
    EXPECT_EQ(bytes(dy), bytes(resampled(y, 360, 640, TEBRIX_INTERPOLATION_TYPE_BILINEAR)));
    for (int r = 0; r < 180; ++r)
        for (int c = 0; c < 320; ++c) {
            ASSERT_EQ(duv.at(r, 2 * c), ru.at(r, c)) << r << "," << c;
            ASSERT_EQ(duv.at(r, 2 * c + 1), rv.at(r, c)) << r << "," << c;
        }
    EXPECT_TRUE(outside_holds(big, duv, 0x33));
}

TEST(ShrinkFrontEnd, EveryPlaneIsCheckedBeforeAnyIsWritten) {
    struct {
        const char* what;
        int y_dst_rows, uv_src_cols, uv_dst_rows, uv_dst_cols;
    } const table[] = {
        {"luma enlarges", 70, 128, 16, 64},
        {"odd interleaved source", 32, 127, 16, 64},
        {"odd interleaved destination", 32, 128, 16, 63},
        {"half plane too narrow", 32, 128, 16, 6},
    };
    for (const auto& t : table) {
        const Plane y = random_plane(64, 128, 5), uv = random_plane(32, t.uv_src_cols, 6);
        const Plane dy = filled(t.y_dst_rows, 64, 0x11), duv = filled(t.uv_dst_rows, t.uv_dst_cols, 0x22);
        EXPECT_EQ(hscaler_shrink(y, uv, dy, duv, {HSCALE_SHRINK_BILINEAR}, {HSCALE_SHRINK_BILINEAR}), 1) << t.what;
        EXPECT_EQ(bytes(dy), bytes(filled(t.y_dst_rows, 64, 0x11))) << t.what;
        EXPECT_EQ(bytes(duv), bytes(filled(t.uv_dst_rows, t.uv_dst_cols, 0x22))) << t.what;
    }
}

TEST(ShrinkFrontEnd, EqualSizeChromaIsCopied) {
    const Plane y = random_plane(64, 128, 7), uv = random_plane(32, 127, 8);
    const Plane dy(32, 64), duv(32, 127);
    ASSERT_EQ(hscaler_shrink(y, uv, dy, duv, {HSCALE_SHRINK_BILINEAR}, {HSCALE_SHRINK_NEAREST_NEIGHBOUR}), 0);
    EXPECT_EQ(bytes(duv), bytes(uv));
}

}  // namespace
