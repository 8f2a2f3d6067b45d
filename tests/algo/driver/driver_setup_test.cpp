// Opening and closing a stage: the setup's checks, its KRAM reservation,
// the state and output it builds, and the destroy step.
#include <gtest/gtest.h>

#include <vector>

#include "driver_test_util.h"
#include "kelm_knobs.h"
#include "corvanta_log.h"
#include "log_capture.h"
#include "vek_knobs.h"

namespace {

using driver_test::analysis_params;
using driver_test::DriverTest;
using driver_test::Frame;
using driver_test::Plane;

// One setup of an analysis stage on a random W x H reference.
struct Opened {
    Frame ref;
    Frame out;
    // A width and height of 1 at (-1, -1) is a region no successful setup in these tests returns,
    // so finding it unchanged shows that a failed setup left the caller's region alone.
    tbxRect region = {-1, -1, 1, 1};
    // Neither 0 (success) nor 1 (failure), the two results the tests expect from the setup.
    int result = -1;

    // Building the object runs the setup, but dropping it does not undo it: the analysis state
    // lives outside this struct until corvanta_tebrix_destroy() or the next setup. ref and out are
    // members so that the planes outlive the call and can be compared afterwards.
    Opened(int width, int height, tebrix_corvanta_params params, uint32_t seed = 7)
        : ref(width, height), out(width, height) {
        ref.randomize(seed);
        // A known value in every output byte, padding included, lets all_bytes() tell whether the
        // setup wrote anything there.
        out.fill(0x3C, 0x3C);
        result = corvanta_tebrix_setup(ref.luma, ref.chroma, params, out.luma, out.chroma, region);
    }
};

bool all_bytes(const Plane& p, uint8_t value) {
    // rows x stride: the row padding as well.
    for (int i = 0; i < p.rows() * p.stride(); ++i)
        if (p.at(i) != value) return false;
    return true;
}

class DriverSetup : public DriverTest {};

TEST_F(DriverSetup, UnsupportedUnitCountsFailBeforeAnyState) {
    for (uint32_t units : {0u, 1u, 3u, 5u, 8u}) {
        SCOPED_TRACE(units);
        corvanta_test::LogCapture log(true);
        corvanta_test::KramConfig kram(256 * 1024, 1);
        tebrix_corvanta_params p = analysis_params(1);
        // Replaces the count of 2 that analysis_params() sets; this is the only parameter that
        // differs from a working setup.
        p.num_ypx_units = units;
        Opened s(128, 64, p);
        EXPECT_EQ(s.result, 1);
        EXPECT_EQ(state(), nullptr);
        // Zero requests places the unit check ahead of the KRAM reservation, not just ahead of its
        // result.
        EXPECT_EQ(kram.requests(), 0);
        EXPECT_EQ(s.region, (tbxRect{-1, -1, 1, 1}));
        EXPECT_TRUE(all_bytes(s.out.luma, 0x3C));
        corvanta_test::LogMatch m;
        m.substr = "num_ypx_units unsupported value = " + std::to_string(units) + ".\n";
        m.level = CORVANTA_LOG_ERROR;
        EXPECT_EQ(log.count(m), 1) << log.text();
    }
}

TEST_F(DriverSetup, PlatformWithOneUnitFails) {
    corvanta_test::ScopedYpxUnits one(1);
    // Built from the defaults by hand because analysis_params() would force num_ypx_units to 2 and
    // hide the platform's single unit.
    tebrix_corvanta_params p;
    corvanta_tebrix_set_default_params(p);
    p.pass = 1;
    Opened s(128, 64, p);
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(state(), nullptr);
}

TEST_F(DriverSetup, SupportedUnitCountsSucceed) {
    for (uint32_t units : {2u, 4u}) {
        tebrix_corvanta_params p = analysis_params(1);
        p.num_ypx_units = units;
        Opened s(128, 64, p);
        EXPECT_EQ(s.result, 0);
        ASSERT_NE(state(), nullptr);
        EXPECT_EQ(state()->num_ypx_units, static_cast<int>(units));
        // Destroying inside the loop makes the next round's non-null state the work of its own
        // setup, not a leftover from this one.
        corvanta_tebrix_destroy();
    }
}

// One row of the reservation table: with the given page size and number of refused requests, the
// setup returns result after making requests attempts. A block_size of 0 means that no block is
// held.
struct KramCase {
    const char* name;
    unsigned int page_size;
    int failures;
    int result;
    int requests;
    int block_size;
};

// GoogleTest picks this up when it prints a parameter, so a failing case shows its name instead of
// raw bytes.
void PrintTo(const KramCase& c, std::ostream* os) { *os << c.name; }

class DriverKram : public DriverTest, public ::testing::WithParamInterface<KramCase> {};

TEST_P(DriverKram, Reservation) {
    const KramCase& c = GetParam();
    corvanta_test::LogCapture log(true);
    corvanta_test::KramConfig kram(c.page_size, 1);
    corvanta_test::KramFailure fail(c.failures);
    Opened s(128, 64, analysis_params(1));
    EXPECT_EQ(s.result, c.result);
    EXPECT_EQ(kram.requests(), c.requests);
    ASSERT_NE(state(), nullptr);  // built up to the reservation either way
    EXPECT_EQ(state()->kram.size(), c.block_size);
    EXPECT_EQ(state()->kram.held(), c.block_size != 0);
    EXPECT_EQ(kram.in_use(), c.block_size != 0 ? 1 : 0);
    // result doubles as the expected count of error lines: one when the setup fails with 1, none
    // when it returns 0. Refusals that a later attempt makes good are therefore not logged with
    // this text.
    EXPECT_EQ(log.count_containing("Kram allocation error.\n"), c.result);
    if (c.result != 0) {
        // What the setup built before the reservation stays until destroy;
        // the output planes are not written.
        EXPECT_EQ(state()->frame.rows(), 64);
        EXPECT_EQ(state()->frame_count, 1);
        EXPECT_TRUE(all_bytes(s.out.luma, 0x3C));
    }
    // Destroyed while the KRAM configuration is still in scope, so the count below covers the
    // block taken under it; after a failed reservation the call still has the partly built state
    // to remove.
    corvanta_tebrix_destroy();
    EXPECT_EQ(kram.in_use(), 0);
}

// The block is the page size capped at 131072 bytes: a 256 KiB page gives 131072 and a 64 KiB page
// gives 65536. At most five requests are made, so four refusals succeed on the fifth, while five
// or nine both end in failure after five. A page size of 0 fails without a request.
INSTANTIATE_TEST_SUITE_P(
    Table, DriverKram,
    ::testing::Values(KramCase{"page_256k_gives_128k", 256 * 1024, 0, 0, 1, 131072},
                      KramCase{"page_128k", 128 * 1024, 0, 0, 1, 131072},
                      KramCase{"page_64k", 64 * 1024, 0, 0, 1, 65536},
                      KramCase{"no_kram_no_request", 0, 0, 1, 0, 0},
                      KramCase{"four_refusals_then_granted", 256 * 1024, 4, 0, 5, 131072},
                      KramCase{"five_refusals", 256 * 1024, 5, 1, 5, 0},
                      KramCase{"more_refusals_stop_at_five", 256 * 1024, 9, 1, 5, 0}),
    [](const ::testing::TestParamInfo<KramCase>& info) { return std::string(info.param.name); });

struct RegionCase {
    int width;
    int height;
    tbxRect initial;
    tbxRect aligned;
};

TEST_F(DriverSetup, InitialRegionAndBlackBarsOnTheReference) {
    // An all-zero region stands for the whole frame, with odd sizes cut to even. Otherwise the
    // left and top edges round up to even and the right and bottom edges round down: {17, 9, 100,
    // 50} ends at 117 and 59, which become 116 and 58, and starting from 18 and 10 that leaves 98
    // x 48.
    const RegionCase cases[] = {
        {256, 128, {0, 0, 0, 0}, {0, 0, 256, 128}},
        {257, 129, {0, 0, 0, 0}, {0, 0, 256, 128}},
        {256, 128, {1, 1, 10, 10}, {2, 2, 8, 8}},
        {256, 128, {17, 9, 100, 50}, {18, 10, 98, 48}},
        // A region reaching past the frame is kept as aligned; the bars
        // cover what lies outside it inside the frame.
        {256, 128, {200, 100, 500, 500}, {200, 100, 500, 500}},
    };
    for (const RegionCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << " " << c.initial);
        Opened s(c.width, c.height, analysis_params(1, c.initial));
        ASSERT_EQ(s.result, 0);
        EXPECT_EQ(s.region, c.aligned);
        ASSERT_NE(state(), nullptr);
        EXPECT_EQ(state()->display_active_region, c.aligned);
        EXPECT_EQ(state()->initial_display_active_region, c.aligned);
        EXPECT_EQ(state()->fallback.initial_active_display_region, c.aligned);
        // The comparison walks the full reference, so for 257 x 129 it also requires luma column
        // 256 and row 128, which the aligned region leaves out, to be black.
        EXPECT_EQ(driver_test::black_bar_mismatches(s.ref, s.out.luma, s.out.chroma, c.aligned), 0);
        corvanta_tebrix_destroy();
    }
}

TEST_F(DriverSetup, StateAfterSetup) {
    tebrix_corvanta_params p = analysis_params(1);
    // The box is x, y, width, height: columns 4 to 11 and rows 2 to 4, the range the mask loop at
    // the end expects to hold 255.
    p.roi_boxes = {{4, 2, 8, 3}};
    Opened s(300, 100, p);
    ASSERT_EQ(s.result, 0);
    refFrameParams& st = *state();
    EXPECT_EQ(st.frame_count, 1);
    EXPECT_EQ(st.me_cur_index, 1);
    EXPECT_EQ(st.me_frame_index, 0);
    // Only the range is checked here, since the index is pinned to a known value only with
    // debug_options1, as in ConstantSeedOption.
    EXPECT_GE(st.ransac_seed_idx, 0);
    EXPECT_LE(st.ransac_seed_idx, 9);
    // The reference copy: own storage, stride a multiple of 128.
    EXPECT_NE(st.frame.array(), s.ref.luma.array());
    EXPECT_EQ(st.frame.stride() % 128, 0);
    EXPECT_TRUE(driver_test::same_bytes(st.frame, s.ref.luma));
    // Tracking pyramid and its descriptors.
    EXPECT_EQ(st.num_pyr_levels_OF, 6);
    EXPECT_EQ(st.num_pyr_levels_blend, 3);
    ASSERT_TRUE(st.tebrix_pyramid);
    EXPECT_EQ(st.LK_frame_cropped.cols(), 288);  // rounded down to a multiple of 32
    EXPECT_EQ(st.LK_frame_cropped.rows(), 96);
    EXPECT_EQ(st.tebrix_pyramid[0].width, 288u);
    // Each level halves the one before, so level 2 is a quarter of the cropped 288 x 96 frame: 72
    // x 24.
    EXPECT_EQ(st.tebrix_pyramid[2].width, 72u);
    EXPECT_EQ(st.tebrix_pyramid[2].height, 24u);
    // Identity transform, cleared flags, zeroed maps, the ROI mask.
    ASSERT_EQ(st.transform.rows() * st.transform.cols(), 9);
    // Indices 0, 4 and 8 are the diagonal of the 3 x 3 matrix stored row by row.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(st.transform.at(i), (i % 4 == 0) ? 1.0f : 0.0f) << i;
    EXPECT_EQ(st.fallback.error_descriptor, std::vector<int>(7, 0));
    EXPECT_EQ(st.fallback.frame_size.width, 300u);
    EXPECT_EQ(st.fallback.frame_size.height, 100u);
    for (Plane* m : {&st.max_sad, &st.max_sad_lower, &st.seg_mask}) {
        EXPECT_EQ(m->rows(), 100);
        EXPECT_EQ(m->cols(), 300);
        EXPECT_TRUE(all_bytes(*m, 0));
    }
    ASSERT_EQ(st.roi_mask.rows(), 100);
    for (int r = 0; r < 100; ++r)
        for (int c = 0; c < 300; ++c)
            ASSERT_EQ(st.roi_mask.at(r, c), (r >= 2 && r < 5 && c >= 4 && c < 12) ? 255 : 0) << r << "," << c;
    EXPECT_TRUE(st.kram.held());
}

TEST_F(DriverSetup, ConstantSeedOption) {
    corvanta_test::LogCapture log(true);
    tebrix_corvanta_params p = analysis_params(1);
    p.debug_options1 = 1;
    Opened s(128, 64, p);
    ASSERT_EQ(s.result, 0);
    EXPECT_EQ(corvanta_tebrix_get_ransac_seed(), 0);
    corvanta_test::LogMatch m;
    m.substr = "Debug option: \"CONSTANT_RANSAC_SEED\" enabled.\n";
    m.level = CORVANTA_LOG_HIGH;
    // A runtime message of the driver, not one of the remote layer's
    // lifecycle lines: the stage's mask (0x18) drops it.
    m.kind = VEK_TEST_LOG_RUNTIME;
    EXPECT_EQ(log.count(m), 1);
    // The same text and level are counted again under the other kind, so the message is shown to
    // be absent there and not merely present as a runtime one.
    m.kind = VEK_TEST_LOG_V2;
    EXPECT_EQ(log.count(m), 0);
    // Logging mask of the stage.
    EXPECT_EQ(VEK_getZELKRuntimeLoggingMask(), 0x18u);
}

TEST_F(DriverSetup, RefusedVectorUnitStillZeroesMapsAndWritesOutput) {
    // New plane storage starts as 0x5A, so zeros found in the maps must have been written by the
    // setup and cannot be there by chance.
    corvanta_plane_test::poison_new_blocks(0x5A);
    Opened* s = nullptr;
    {
        corvanta_test::ScopedYpxRefusal refuse(100000);
        // Held by pointer because the setup has to run while the vector unit is refused, yet its
        // planes are checked after the refusal has ended. The region already has even edges (10,
        // 6, 110, 46), so alignment leaves it as given and the bars can be checked against the
        // same numbers.
        s = new Opened(200, 80, analysis_params(0, {10, 6, 100, 40}));
    }
    corvanta_plane_test::poison_new_blocks(-1);
    ASSERT_EQ(s->result, 0);
    EXPECT_TRUE(all_bytes(state()->max_sad, 0));
    EXPECT_TRUE(all_bytes(state()->max_sad_lower, 0));
    EXPECT_TRUE(driver_test::same_bytes(state()->frame, s->ref.luma));
    EXPECT_EQ(driver_test::black_bar_mismatches(s->ref, s->out.luma, s->out.chroma, {10, 6, 100, 40}), 0);
    delete s;
}

TEST_F(DriverSetup, RepeatedSetupReleasesTheEarlierBlock) {
    // With room for two blocks, an earlier block that was not released would show as a count of 2
    // instead of being masked by a refused request.
    corvanta_test::KramConfig kram(256 * 1024, 2);
    Opened first(128, 64, analysis_params(1));
    ASSERT_EQ(first.result, 0);
    EXPECT_EQ(kram.in_use(), 1);
    // No destroy comes between the two setups, so the release has to happen inside the second one.
    // The new size shows that the planes were rebuilt too.
    Opened second(192, 96, analysis_params(0));
    ASSERT_EQ(second.result, 0);
    EXPECT_EQ(kram.in_use(), 1);
    EXPECT_EQ(state()->frame.cols(), 192);
    EXPECT_EQ(state()->max_sad.cols(), 192);
    // A setup that fails at the reservation gives the earlier block back too.
    {
        // Five refusals use up all the attempts the reservation makes; with four the setup would
        // still succeed.
        corvanta_test::KramFailure fail(5);
        Opened third(128, 64, analysis_params(1));
        EXPECT_EQ(third.result, 1);
    }
    EXPECT_EQ(kram.in_use(), 0);
    Opened fourth(128, 64, analysis_params(1));
    EXPECT_EQ(fourth.result, 0);
    EXPECT_EQ(kram.in_use(), 1);
    corvanta_tebrix_destroy();
    EXPECT_EQ(kram.in_use(), 0);
    EXPECT_EQ(state(), nullptr);
}

TEST_F(DriverSetup, MapAndMaskSettersActOnlyInPassTwo) {
    tebrix_corvanta_params p = analysis_params(1);
    Opened s(160, 64, p);
    ASSERT_EQ(s.result, 0);
    // Planes take rows first, so 64 x 160 matches the 160 x 64 frame opened above.
    Plane a(64, 160), b(64, 160), m(64, 160);
    a.fill(255, true, true);
    b.fill(7, true, true);
    m.fill(9, true, true);
    corvanta_tebrix_set_max_sad(p, a, b);
    corvanta_tebrix_set_seg_mask(p, m);
    EXPECT_TRUE(all_bytes(state()->max_sad, 0));
    EXPECT_TRUE(all_bytes(state()->max_sad_lower, 0));
    EXPECT_TRUE(all_bytes(state()->seg_mask, 0));

    // The state is still the one opened in pass 1; changing the parameters passed to the setters
    // is enough to make them act.
    p.pass = 2;
    corvanta_tebrix_set_max_sad(p, a, b);
    corvanta_tebrix_set_seg_mask(p, m);
    EXPECT_TRUE(driver_test::same_bytes(state()->max_sad, a));
    EXPECT_TRUE(driver_test::same_bytes(state()->max_sad_lower, b));
    EXPECT_TRUE(driver_test::same_bytes(state()->seg_mask, m));

    // The getter copies the state's maps out; a map of another size is
    // not written.
    Plane out_a(64, 160), out_b(64, 160), wrong(63, 160);
    out_a.fill(1, true, true);
    out_b.fill(1, true, true);
    wrong.fill(1, true, true);
    corvanta_tebrix_get_max_sad(out_a, out_b);
    EXPECT_TRUE(driver_test::same_bytes(out_a, a));
    EXPECT_TRUE(driver_test::same_bytes(out_b, b));
    // One row too few for the state's 64-row maps, so both outputs are refused and the fill value
    // of 1 survives.
    corvanta_tebrix_get_max_sad(wrong, wrong);
    EXPECT_TRUE(all_bytes(wrong, 1));

    // Starts with values that differ from the answer in every field, so the getter must write all
    // four. No initial region was given, hence the whole 160 x 64 frame.
    tbxRect r = {9, 9, 9, 9};
    corvanta_tebrix_get_display_region(r);
    EXPECT_EQ(r, (tbxRect{0, 0, 160, 64}));
}

}  // namespace
