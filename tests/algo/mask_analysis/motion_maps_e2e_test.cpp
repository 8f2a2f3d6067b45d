// The motion maps end to end: mask_analysis on the library's own pyramid
// builders (against the level-1 comparison on pyramids built here), and
// through the driver's full-analysis pass.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdint>
#include <string>
#include <vector>

#include "corvanta_tebrix.h"
#include "driver_test_util.h"
#include "kelm_knobs.h"
#include "laplacian_blend/image_pyramids.h"
#include "mask_analysis.h"
#include "motion_test_util.h"
#include "ref_frame_params.h"
#include "tebrix_corvanta_params.h"
#include "vek_test.h"

namespace {

using namespace corvanta_test;

// A state holding a reference's blend pyramids (the library's builders),
// empty maps and a display region, as the driver's setup leaves it.
struct State {
    refFrameParams s;
    tebrix_corvanta_params params;
    State(Frame& ref, int levels, tbxRect region) {
        params.blend_params.num_pyr_levels = levels;
        generate_image_pyr(ref.luma, s.gaussian_pyr, s.laplacian_pyr, levels);
        generate_image_pyr_chroma(ref.chroma, s.gaussian_pyr_chroma, s.laplacian_pyr_chroma,
                                  s.gaussian_pyr_chroma_deinterleaved, s.laplacian_pyr_chroma_deinterleaved, levels);
        s.max_sad = filled_plane(ref.luma.rows(), ref.luma.cols(), 0);
        s.max_sad_lower = filled_plane(ref.luma.rows(), ref.luma.cols(), 0);
        s.display_active_region = region;
    }
};

struct LevelsCase {
    int levels;
    int rows;
    int cols;
};

class MaskAnalysis : public ::testing::TestWithParam<LevelsCase> {};

// Two frames of moved blocks: the maps equal those of the level-1
// comparison on pyramids built here with cv::pyrDown.
TEST_P(MaskAnalysis, EqualsTheComparisonOnIndependentPyramids) {
    const LevelsCase lc = GetParam();
    const tbxRect region{8, 6, static_cast<uint32_t>(lc.cols - 16), static_cast<uint32_t>(lc.rows - 12)};
    Frame ref = corvanta_test::scene(lc.rows, lc.cols);
    State st(ref, lc.levels, region);
    Plane strict = filled_plane(lc.rows, lc.cols, 0), lower = filled_plane(lc.rows, lc.cols, 0);
    FramePyramids ref_pyr = corvanta_test::pyramids_of(ref, 2);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        Frame cur = corvanta_test::scene(lc.rows, lc.cols);
        corvanta_test::paint_square(cur, 30 + 70 * k, 40, 36, 235);
        corvanta_test::paint_square(cur, lc.cols - 60, lc.rows - 50 - 20 * k, 24, 15);
        mask_analysis(st.s, st.params, cur.luma, cur.chroma);
        FramePyramids cur_pyr = corvanta_test::pyramids_of(cur, 2);
        tbxRect r = region;
        update_max_sad_out(cur_pyr.luma, cur_pyr.chroma, ref_pyr.luma, ref_pyr.chroma, r, strict, lower);
        corvanta_test::binarise(strict);
        corvanta_test::binarise(lower);
        EXPECT_GT(count_set(st.s.max_sad), 1000);
        EXPECT_EQ(pixels(st.s.max_sad), pixels(strict));
        EXPECT_EQ(pixels(st.s.max_sad_lower), pixels(lower));
        EXPECT_TRUE(contained(st.s.max_sad, st.s.max_sad_lower));
        EXPECT_TRUE(clear_outside(st.s.max_sad_lower, region));
    }
}

INSTANTIATE_TEST_SUITE_P(MotionMaps, MaskAnalysis,
                         ::testing::Values(LevelsCase{3, 240, 320}, LevelsCase{2, 240, 320}, LevelsCase{3, 198, 314}),
                         [](const ::testing::TestParamInfo<LevelsCase>& i) {
                             return std::to_string(i.param.levels) + "_levels_" + std::to_string(i.param.cols) + "x" +
                                    std::to_string(i.param.rows);
                         });

// The maps of a 1366 x 770 frame pair through mask_analysis, on fresh
// allocations that malloc fills with `byte` (0: no perturbation).
std::vector<unsigned char> mask_analysis_with_perturb(int byte) {
    const int rows = 770, cols = 1366;
    mallopt(M_PERTURB, byte);
    std::vector<unsigned char> out;
    {
        Frame ref = scene(rows, cols);
        State st(ref, 3, tbxRect{0, 0, cols, rows});
        Frame cur = scene(rows, cols);
        paint_square(cur, 400, 300, 80, 240);
        paint_square(cur, cols - 45, rows - 39, 45, 20);
        mask_analysis(st.s, st.params, cur.luma, cur.chroma);
        out = pixels(st.s.max_sad);
        const std::vector<unsigned char> lower = pixels(st.s.max_sad_lower);
        out.insert(out.end(), lower.begin(), lower.end());
    }
    mallopt(M_PERTURB, 0);
    return out;
}

TEST(MotionMaps, MaskAnalysisDoesNotReadUninitialisedMemory) {
    const std::vector<unsigned char> plain = mask_analysis_with_perturb(0);
    EXPECT_EQ(mask_analysis_with_perturb(0x5a), plain);
    EXPECT_EQ(mask_analysis_with_perturb(0xa5), plain);
}

// Fewer than two levels: nothing merged.
TEST(MotionMaps, MaskAnalysisNeedsTwoLevels) {
    Frame ref = corvanta_test::scene(120, 160);
    State st(ref, 3, tbxRect{0, 0, 160, 120});
    Frame cur = corvanta_test::scene(120, 160);
    corvanta_test::paint_square(cur, 40, 40, 40, 240);
    for (int levels : {1, 0, -3}) {
        st.params.blend_params.num_pyr_levels = levels;
        mask_analysis(st.s, st.params, cur.luma, cur.chroma);
        EXPECT_EQ(count_set(st.s.max_sad), 0) << levels;
        EXPECT_EQ(count_set(st.s.max_sad_lower), 0) << levels;
    }
}

// ---- through the driver ------------------------------------------------------------

// The driver fixture: no state left from another test, the host knobs reset.
class DriverMotionMaps : public driver_test::DriverTest {};

// A full analysis of frames in which a block crosses the scene: the maps
// that the driver hands out cover the block's places, hold nothing far from
// them, the strict one inside the lower one.
TEST_F(DriverMotionMaps, FullAnalysisMergesEachFramesMotion) {
    const int rows = 240, cols = 320;
    Frame ref = corvanta_test::scene(rows, cols);
    tebrix_corvanta_params params;
    corvanta_tebrix_set_default_params(params);
    params.pass = 1;
    params.analysis_mode = 1;  // full analysis
    params.num_ypx_units = 2;
    params.initial_display_active_region = tbxRect{8, 8, 304, 224};
    Frame out = corvanta_test::copy_of(ref);
    tbxRect region{};
    ASSERT_EQ(corvanta_tebrix_setup(ref.luma, ref.chroma, params, out.luma, out.chroma, region), 0);
    Plane flags = filled_plane(1, 16, 0);
    Plane strict = filled_plane(rows, cols, 0), lower = filled_plane(rows, cols, 0);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        Frame cur = corvanta_test::scene(rows, cols);
        corvanta_test::paint_square(cur, 60 + 50 * k, 100, 30, 240);
        Plane luma = cur.luma;
        corvanta_tebrix_main(luma, cur.chroma, params, out.luma, out.chroma, region, flags);
        ASSERT_EQ(flags.at(0), 0) << "the frame completed";
        corvanta_tebrix_get_max_sad(strict, lower);
        EXPECT_TRUE(contained(strict, lower));
        EXPECT_TRUE(clear_outside(strict, region));
        EXPECT_TRUE(corvanta_test::binary(lower));
        // This frame's block is in the strict map.
        for (int r = 100; r < 130; ++r)
            for (int c = 60 + 50 * k; c < 90 + 50 * k; ++c) ASSERT_EQ(strict.at(r, c), 255) << r << ", " << c;
    }
    // Nothing 10 pixels or more away from the blocks' band.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            if (r < 90 || r >= 140 || c < 50 || c >= 200) {
                ASSERT_EQ(strict.at(r, c), 0) << r << ", " << c;
            }
}

}  // namespace
