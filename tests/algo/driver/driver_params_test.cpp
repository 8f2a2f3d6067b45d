// The parameter record's defaults, the analysis state's holder and the
// fallback statistics.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "driver_test_util.h"
#include "fallback.h"
#include "kelm_knobs.h"

namespace {

using driver_test::DriverTest;

// A new record already holds several of the defaults, so only a field spoiled beforehand proves
// that the call itself wrote it.
TEST(DriverParams, DefaultsTable) {
    tebrix_corvanta_params p;
    // Values the defaults must overwrite, and fields they must leave alone.
    p.pass = 7;
    p.analysis_mode = 5;
    p.blend_mode = 5;
    p.mask_mode = 5;
    p.max_sad_threshold = 99;
    p.stab_params.grid_size = 1;
    p.stab_params.ransac_search_window = 1;
    p.stab_params.cross_check_window_size = 9.0f;
    p.blend_params.num_pyr_levels = 9;
    p.blend_params.mode = 9;
    p.initial_display_active_region = {1, 2, 3, 4};
    p.roi_boxes = {{1, 1, 2, 2}};
    p.debug_options1 = 0x11;
    p.debug_options2 = 0x22;
    // A 2 x 2 mask makes a reset visible, since its row count would change.
    p.seg_mask = ArrayWrapper<unsigned char>(2, 2);

    // The unit count must be in force before the call, because num_ypx_units is taken from the
    // platform at that moment.
    corvanta_test::ScopedYpxUnits units(4);
    corvanta_tebrix_set_default_params(p);

    EXPECT_EQ(p.analysis_mode, 1);
    EXPECT_EQ(p.blend_mode, 1);
    EXPECT_EQ(p.mask_mode, 0);
    EXPECT_EQ(p.max_sad_threshold, 8);
    const tebrix_stabilization_params& s = p.stab_params;
    EXPECT_EQ(s.mode, 0);
    EXPECT_EQ(s.grid_size, 8);
    EXPECT_EQ(s.ofe_scale, 2);
    EXPECT_EQ(s.grad_thresh, 20);
    EXPECT_EQ(s.feature_thresh, 32);
    EXPECT_EQ(s.num_of_iterations, 3);
    EXPECT_EQ(s.window_size, 9);
    // Exact comparison is fine for these floats, as 1, 2 and 3 have exact representations.
    EXPECT_EQ(s.cross_check_window_size, 2.0f);
    EXPECT_EQ(s.initial_max_proj_error, 3.0f);
    EXPECT_EQ(s.refine_homography_max_proj_error, 1.0f);
    EXPECT_EQ(s.num_pyr_levels_OF, 6);
    EXPECT_EQ(s.ransac_search_window, 64u);
    EXPECT_EQ(p.blend_params.num_pyr_levels, 3);
    EXPECT_EQ(p.blend_params.mode, 0);
    // The outer parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(p.initial_display_active_region, (tbxRect{0, 0, 0, 0}));
    EXPECT_EQ(p.num_ypx_units, 4u);
    // Left as they were.
    EXPECT_EQ(p.pass, 7);
    // A caller may set these fields before or after asking for defaults, whereas the fields
    // checked above must be set afterwards.
    ASSERT_EQ(p.roi_boxes.size(), 1u);
    EXPECT_EQ(p.debug_options1, 0x11u);
    EXPECT_EQ(p.debug_options2, 0x22u);
    EXPECT_EQ(p.seg_mask.rows(), 2);
}

TEST(DriverParams, UnitCountFollowsThePlatform) {
    for (int units : {1, 2, 4}) {
        // The setting is scoped to one turn of the loop, so each count ends before the next
        // begins.
        corvanta_test::ScopedYpxUnits scoped(units);
        tebrix_corvanta_params p;
        corvanta_tebrix_set_default_params(p);
        EXPECT_EQ(p.num_ypx_units, static_cast<uint32_t>(units));
    }
}

// The comparison is with a defaulted record instead of fixed numbers, so the initial values and
// the defaults call must stay in step. Fields that the call leaves alone, such as pass, are
// compared with fixed values.
TEST(DriverParams, FreshRecordHoldsTheDefaults) {
    tebrix_corvanta_params fresh;
    tebrix_corvanta_params defaulted;
    corvanta_tebrix_set_default_params(defaulted);
    EXPECT_EQ(fresh.pass, 0);
    EXPECT_EQ(fresh.analysis_mode, defaulted.analysis_mode);
    EXPECT_EQ(fresh.stab_params.num_pyr_levels_OF, defaulted.stab_params.num_pyr_levels_OF);
    EXPECT_EQ(fresh.blend_params.num_pyr_levels, defaulted.blend_params.num_pyr_levels);
    EXPECT_TRUE(fresh.roi_boxes.empty());
    EXPECT_EQ(fresh.max_sad.array(), nullptr);
    EXPECT_EQ(fresh.debug_options1, 0u);
}

TEST_F(DriverTest, FactoryCreatesOnceAndDestroysIdempotently) {
    // existing() only looks, while instance() creates on first use. The test therefore needs a
    // process without state at this point.
    EXPECT_EQ(refFrameParamsFactory::existing(), nullptr);
    refFrameParams* a = refFrameParamsFactory::instance();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(refFrameParamsFactory::instance(), a);
    // The ratio starts at 1, above the 0.5 limit, so a state without statistics gives no
    // stabilisation warning.
    EXPECT_EQ(a->fallback.inliers_ratio, 1.0f);
    EXPECT_EQ(a->kram.base(), nullptr);
    EXPECT_FALSE(a->tebrix_pyramid);
    // The pointer a must not be used from here on; the checks below ask the factory instead.
    refFrameParamsFactory::destroy();
    EXPECT_EQ(refFrameParamsFactory::existing(), nullptr);
    refFrameParamsFactory::destroy();  // nothing left: does nothing
    EXPECT_EQ(refFrameParamsFactory::existing(), nullptr);
    // The driver's destroy on a process with no state leaves none either.
    corvanta_tebrix_destroy();
    EXPECT_EQ(refFrameParamsFactory::existing(), nullptr);
}

// ---- fallback statistics ---------------------------------------------------

struct StatsCase {
    const char* name;
    float ave_vec_size;
    float inliers_ratio;
    std::vector<int> shifts;  // pushed oldest first
    float confident_ratio;
    bool narrowed;             // current region differs from the initial one
    // Entry 0 is the combined error, 1 the vector size, 2 the inlier ratio, 3 the shift, 4 the
    // confident ratio, 5 missing motion vectors and 6 the changed region. In each row of the table
    // the result equals entry 0.
    std::vector<int> flags;    // expected, 7 entries
    bool result;
};

// Without this GoogleTest would print the record as raw bytes.
void PrintTo(const StatsCase& c, std::ostream* os) { *os << c.name; }

class FallbackStats : public ::testing::TestWithParam<StatsCase> {};

TEST_P(FallbackStats, Decision) {
    const StatsCase& c = GetParam();
    fallback_t f;
    const tbxRect initial = {0, 0, 640, 480};
    // The reset comes first because it stores the initial region and clears the current region and
    // the iteration statistics; run later, it would wipe values set below.
    f.reset({640, 480}, initial);
    f.set_ave_vec_size(c.ave_vec_size);
    f.set_ransac_stats(10, false, c.inliers_ratio);
    for (int s : c.shifts) f.set_shift_thr_history(s);
    // The ratio is assigned directly so that a row can hold NaN or a value exactly at the limit.
    f.confident_mvs_ratio = c.confident_ratio;
    // The reset leaves the current region at {0, 0, 0, 0}, so even an unchanged region has to be
    // set.
    f.set_active_display_region(c.narrowed ? tbxRect{2, 0, 638, 480} : initial);
    EXPECT_EQ(f.analyze_stats(), c.result);
    EXPECT_EQ(f.error_descriptor, c.flags);
}

const float kAbove = 0.5f;  // a confident ratio that raises nothing

INSTANTIATE_TEST_SUITE_P(
    Table, FallbackStats,
    ::testing::Values(
        StatsCase{"quiet", 0.0f, 1.0f, {}, kAbove, false, {0, 0, 0, 0, 0, 0, 0}, false},
        StatsCase{"large_motion_and_poor_stab", 61.0f, 0.4f, {}, kAbove, false, {1, 1, 1, 0, 0, 0, 0}, true},
        StatsCase{"large_motion_alone", 61.0f, 1.0f, {}, kAbove, false, {0, 1, 0, 0, 0, 0, 0}, false},
        StatsCase{"vector_size_60_is_fine", 60.0f, 1.0f, {}, kAbove, false, {0, 0, 0, 0, 0, 0, 0}, false},
        StatsCase{"inliers_half_is_fine", 0.0f, 0.5f, {}, kAbove, false, {0, 0, 0, 0, 0, 0, 0}, false},
        StatsCase{"shift_minus_11", 0.0f, 1.0f, {-11}, kAbove, false, {0, 0, 0, 1, 0, 0, 0}, false},
        StatsCase{"shift_10_is_fine", 0.0f, 1.0f, {10}, kAbove, false, {0, 0, 0, 0, 0, 0, 0}, false},
        StatsCase{"only_newest_shift_counts", 0.0f, 1.0f, {40, 2}, kAbove, false, {0, 0, 0, 0, 0, 0, 0}, false},
        StatsCase{"int_min_shift", 0.0f, 1.0f, {INT_MIN}, kAbove, false, {0, 0, 0, 1, 0, 0, 0}, false},
        StatsCase{"ratio_float_0_1_is_fine", 0.0f, 1.0f, {}, 0.1f, false, {0, 0, 0, 0, 0, 0, 0}, false},
        StatsCase{"ratio_0_09", 0.0f, 1.0f, {}, 0.09f, false, {0, 0, 0, 0, 1, 0, 0}, false},
        StatsCase{"narrowed_alone", 0.0f, 1.0f, {}, kAbove, true, {0, 0, 0, 0, 0, 0, 1}, false},
        StatsCase{"narrowed_not_counted", 61.0f, 1.0f, {}, kAbove, true, {0, 1, 0, 0, 0, 0, 1}, false},
        StatsCase{"narrowed_with_two", 61.0f, 1.0f, {12}, kAbove, true, {1, 1, 0, 1, 0, 0, 1}, true},
        StatsCase{"nan_raises_nothing", NAN, NAN, {}, NAN, false, {0, 0, 0, 0, 0, 0, 0}, false},
        StatsCase{"all_four", 100.0f, 0.0f, {-50}, 0.0f, false, {1, 1, 1, 1, 1, 0, 0}, true}),
    [](const ::testing::TestParamInfo<StatsCase>& info) { return std::string(info.param.name); });

// set_ransac_stats is not called, so the decision uses the initial inlier ratio. The region and
// the confident ratio are set to harmless values to leave that ratio as the only question.
TEST(Fallback, InitialInlierRatioRaisesNoWarning) {
    fallback_t f;
    f.reset({64, 64}, {0, 0, 64, 64});
    f.set_active_display_region({0, 0, 64, 64});
    f.confident_mvs_ratio = 1.0f;
    EXPECT_FALSE(f.analyze_stats());
    EXPECT_EQ(f.flag(f.ERROR_INDEX_POOR_STABALIZATION), 0);
}

TEST(Fallback, FlagsAreOnlySetAndClearedOnRequest) {
    fallback_t f;
    EXPECT_EQ(f.error_descriptor, std::vector<int>(7, 0));
    // Missing motion vectors raise the error entry at once, without a second warning, while large
    // motion on its own raises only entry 1.
    f.set_no_motion_vectors();
    EXPECT_EQ(f.error_descriptor, (std::vector<int>{1, 0, 0, 0, 0, 1, 0}));
    EXPECT_TRUE(f.fallback_error_detected());
    f.set_large_motion();
    EXPECT_EQ(f.error_descriptor, (std::vector<int>{1, 1, 0, 0, 0, 1, 0}));
    // reset leaves the flags, the inlier ratio and the shift history.
    f.set_ransac_stats(3, true, 0.25f);
    f.set_shift_thr_history(4);
    // Flags survive this call, so a warning stays raised until clear_error_descriptor is called.
    // The iteration count and model_from_nbrs do go back, from 3 to 0 and from true to false.
    f.reset({10, 10}, {0, 0, 10, 10});
    EXPECT_EQ(f.error_descriptor, (std::vector<int>{1, 1, 0, 0, 0, 1, 0}));
    EXPECT_EQ(f.inliers_ratio, 0.25f);
    EXPECT_EQ(f.shift_thr_history, std::vector<int>{4});
    EXPECT_EQ(f.num_ransac_iters_done, 0);
    EXPECT_FALSE(f.model_from_nbrs);
    EXPECT_EQ(f.current_active_display_region, (tbxRect{0, 0, 0, 0}));
    f.clear_error_descriptor();
    EXPECT_EQ(f.error_descriptor, std::vector<int>(7, 0));
    EXPECT_FALSE(f.fallback_error_detected());
}

TEST(Fallback, ShiftHistoryKeepsTheNewestFive) {
    fallback_t f;
    // New values go to the front, so the sixth push drops the 1. The front entry is the one that
    // analyze_stats judges.
    for (int s = 1; s <= 6; ++s) f.set_shift_thr_history(s);
    EXPECT_EQ(f.shift_thr_history, (std::vector<int>{6, 5, 4, 3, 2}));
}

TEST(Fallback, ConfidentRatioIsAFloatDivision) {
    fallback_t f;
    f.set_confident_mvs_ratio(1, 3);
    // An integer division would give 0, which is below the 0.1 limit and would raise a false
    // warning. The expected value is the same float division, so it can be compared exactly.
    EXPECT_EQ(f.confident_mvs_ratio, 1.0f / 3.0f);
}

struct AnchorCase {
    std::vector<int> anchors;
    // The quarters run clockwise from the top left: 0 top left, 1 top right, 2 bottom right, 3
    // bottom left.
    bool before[4];
    bool after[4];
};

// An anchor is a cell index counted along the rows. Anchor 35 is row 35 / 8 = 4 and column 3, so
// it starts at x = 96, y = 128; with half the frame at 128 it is left and bottom, quarter 3.
TEST(Fallback, AnchorQuarters) {
    // An 8 x 8 grid of pitch 32 over a 256 x 256 frame.
    const AnchorCase cases[] = {
        {{0, 7, 56, 63}, {false, false, false, false}, {true, true, true, true}},
        {{0, 1, 2, 3}, {true, true, true, true}, {true, false, false, false}},
        // Column 4 starts exactly at half the width: right.
        {{4}, {true, true, true, true}, {false, true, false, false}},
        // Row 4 starts exactly at half the height: bottom.
        {{35}, {true, true, true, true}, {false, false, false, true}},
        {{36}, {false, false, false, false}, {false, false, true, false}},
        {{32}, {false, false, false, false}, {false, false, false, true}},
        // Every call starts from four cleared flags, also with no anchors.
        {{}, {true, false, true, false}, {false, false, false, false}},
    };
    for (const AnchorCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.anchors));
        fallback_t f;
        // The frame size reaches the quarter test through this call; set_anchor_pts_loc itself
        // receives only the grid and the pitch.
        f.reset({256, 256}, {0, 0, 256, 256});
        // Starting from chosen flags exposes a call that sets new quarters without clearing old
        // ones.
        for (int q = 0; q < 4; ++q) f.anchor_pts_loc[q] = c.before[q];
        f.set_anchor_pts_loc(c.anchors, {8, 8}, 32);
        for (int q = 0; q < 4; ++q) EXPECT_EQ(f.anchor_pts_loc[q], c.after[q]) << "quarter " << q;
    }
}

// The number of bytes written is the smaller of the size and seven, and a negative size counts as
// zero.
TEST(Fallback, CopyErrorsWritesExactlyTheAskedBytes) {
    fallback_t f;
    f.set_no_motion_vectors();
    f.set_large_motion();
    struct {
        int size;
        int written;
    } cases[] = {{10, 7}, {7, 7}, {3, 3}, {1, 1}, {0, 0}, {-5, 0}};
    for (const auto& c : cases) {
        // The buffer is longer than the largest size asked for, so a write past that size is also
        // seen.
        uint8_t buf[12];
        std::memset(buf, 0xEE, sizeof(buf));
        f.copy_errors_to_array(buf, c.size);
        const uint8_t want[7] = {1, 1, 0, 0, 0, 1, 0};
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(buf[i], i < c.written ? want[i] : 0xEE) << "size " << c.size << " byte " << i;
    }
}

}  // namespace
