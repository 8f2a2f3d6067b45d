// The zoom front end: the check table, the vector road against the
// reference road on real content, staging of unaligned planes, the chroma
// roads and the refused vector unit.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "array_wrapper.h"
#include "scale_test_planes.h"
#include "hscaler_zoom.h"
#include "kelm_test.h"
#include "log_capture.h"
#include "texture_frames.h"

namespace {

using namespace scale_test;
constexpr hscaler_zoom_opts_t kCubic{HSCALE_ZOOM_BICUBIC};
constexpr hscaler_zoom_opts_t kBilin{HSCALE_ZOOM_BILINEAR};


// ---- checks ------------------------------------------------------------------


class ZoomLumaChecks : public testing::TestWithParam<CheckCase> {};

TEST_P(ZoomLumaChecks, ResultAndUntouchedDestination) {
    const CheckCase& c = GetParam();
    const Plane src = random_plane(c.src_rows, c.src_cols, 1);
    const Plane dst = filled(c.dst_rows, c.dst_cols, 0x5A);
    corvanta_test::LogCapture cap;
    const hscaler_zoom_opts_t o{static_cast<hscaler_zoom_scale_opts_t>(c.intp)};
    EXPECT_EQ(hscaler_zoom_luma(src, dst, o), c.want);
    if (c.want == 1) {
        EXPECT_EQ(cap.count_containing("Invalid parameters for hscaler_zoom_generic\n"), 1);
        EXPECT_EQ(bytes(dst), bytes(filled(c.dst_rows, c.dst_cols, 0x5A)));
    }
    const Plane dst_ref = filled(c.dst_rows, c.dst_cols, 0x5A);
    EXPECT_EQ(hscaler_zoom_luma_ref(src, dst_ref, o), c.want);
    if (c.want == 0) {
        EXPECT_EQ(bytes(dst), bytes(dst_ref));
    }
}

const CheckCase kChecks[] = {
    {"factor64", 4, 4, 256, 256, 0, 0},
    {"wider_than_64", 4, 4, 4, 257, 0, 1},
    {"rows_shrink", 5, 8, 4, 8, 1, 1},
    {"cols_shrink", 8, 9, 8, 8, 1, 1},
    {"equal_copy", 9, 130, 9, 130, 1, 0},
    {"equal_bad_intp", 9, 130, 9, 130, 2, 1},
    {"too_small", 3, 8, 8, 8, 0, 1},
    {"taller_than_64", 4, 4, 257, 4, 0, 1},
    {"rows_only", 6, 100, 11, 100, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, ZoomLumaChecks, testing::ValuesIn(kChecks), check_name);

TEST(ZoomFrontEnd, MaxZoomIs64) {
    EXPECT_EQ(hscale_zoom_max_zoom_x(), 64);
    EXPECT_EQ(hscale_zoom_max_zoom_y(), 64);
}

// ---- frames ------------------------------------------------------------------

struct Frame {
    Plane y, uv;
};

Frame real_frame(int rows, int cols) {
    // A natural-looking scene (1/f spectrum), its chroma at the 2 x 2 block centres.
    Frame f{Plane(rows, cols), Plane(rows / 2, cols)};
    const corvanta_test::Scene scene = corvanta_test::Scene::natural(7);
    scene.render_luma(f.y.array(), f.y.stride(), rows, cols, corvanta_test::Homography());
    scene.render_chroma(f.uv.array(), f.uv.stride(), rows / 2, cols, corvanta_test::Homography());
    return f;
}

TEST(ZoomFrontEnd, VectorEqualsReferenceOnRealContent) {
    const Frame in = real_frame(96, 200);
    for (const auto& co : {kCubic, kBilin}) {
        Frame a{Plane(150, 333), Plane(75, 334)}, b{Plane(150, 333), Plane(75, 334)};
        ASSERT_EQ(hscaler_zoom(in.y, in.uv, a.y, a.uv, kCubic, co), 0);
        ASSERT_EQ(hscaler_zoom_ref(in.y, in.uv, b.y, b.uv, kCubic, co), 0);
        EXPECT_EQ(bytes(a.y), bytes(b.y));
        EXPECT_EQ(bytes(a.uv), bytes(b.uv)) << "chroma " << int(co.intp_type);
    }
}

TEST(ZoomFrontEnd, UnalignedPlanesAreStaged) {
    // A source of stride 1000 and a destination view at an odd address.
    const Plane src = random_plane(20, 300, 3, 1000);
    const std::vector<unsigned char> src_before = bytes(Plane(20, 1000, 1000, src.array()));
    Plane big = filled(40, 1024, 0x33);
    const Plane view(31, 500, big.stride(), big.array(3) + 5);
    ASSERT_EQ(hscaler_zoom_luma(src, view, kCubic), 0);
    EXPECT_EQ(bytes(Plane(20, 1000, 1000, src.array())), src_before);
    const Plane want(31, 500);
    ASSERT_EQ(hscaler_zoom_luma_ref(src, want, kCubic), 0);
    EXPECT_EQ(bytes(view), bytes(want));
    EXPECT_TRUE(outside_holds(big, view, 0x33));
}

TEST(ZoomFrontEnd, OddInterleavedWidthsAreRefusedOnBothRoads) {
    const Frame in = real_frame(64, 642);
    for (const auto& co : {kCubic, kBilin}) {
        const Plane y(64, 642), uv_src = random_plane(32, 641, 5);
        const Plane uv = filled(50, 901, 0x11);
        EXPECT_EQ(hscaler_zoom(in.y, uv_src, y, uv, kBilin, co), 1) << int(co.intp_type);
        EXPECT_EQ(bytes(uv), bytes(filled(50, 901, 0x11)));
    }
}

TEST(ZoomFrontEnd, EqualSizeChromaIsCopied) {
    const Frame in = real_frame(32, 128);
    const Plane y(64, 256), uv(16, 128);
    ASSERT_EQ(hscaler_zoom(in.y, in.uv, y, uv, kCubic, hscaler_zoom_opts_t{static_cast<hscaler_zoom_scale_opts_t>(7)}),
              0);
    EXPECT_EQ(bytes(uv), bytes(in.uv));
}

TEST(ZoomFrontEnd, FailedLumaLeavesChromaUntouched) {
    const Frame in = real_frame(32, 128);
    const Plane y(30, 256), uv = filled(32, 256, 0x77);
    EXPECT_EQ(hscaler_zoom(in.y, in.uv, y, uv, kCubic, kBilin), 1);
    EXPECT_EQ(bytes(uv), bytes(filled(32, 256, 0x77)));
}

TEST(ZoomFrontEnd, RefusedVectorUnitIsReported) {
    const Plane src = random_plane(16, 100, 7), dst = filled(20, 150, 0x44);
    kelm_test_ypx_reset();
    kelm_test_ypx_fail_next(1);
    EXPECT_LT(hscaler_zoom_luma(src, dst, kCubic), 0);
    EXPECT_EQ(bytes(dst), bytes(filled(20, 150, 0x44)));
    kelm_test_ypx_reset();
    EXPECT_EQ(hscaler_zoom_luma(src, dst, kCubic), 0);
    EXPECT_EQ(kelm_test_ypx_held_by_me(), 0);
}

}  // namespace
