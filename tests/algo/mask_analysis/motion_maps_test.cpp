// The motion maps: thresholds of the two openings, what a frame adds to the
// maps (moved content, identical frames, the display region), the maps'
// invariants over a sequence, uninitialised memory, worker refusals and
// the refusals of malformed pyramids.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdint>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kelm_knobs.h"
#include "kernels_test.h"
#include "mask_analysis.h"
#include "motion_test_util.h"

namespace {

using namespace corvanta_test;

// Two fresh maps of a frame's size, all 0.
struct Maps {
    Plane strict;
    Plane lower;
    Maps(int rows, int cols) : strict(filled_plane(rows, cols, 0)), lower(filled_plane(rows, cols, 0)) {}
};

// One frame merged into the maps as mask_analysis does it: the level-1
// comparison, then the binarisation.
void merge_frame(FramePyramids& cur, FramePyramids& ref, tbxRect region, Maps& maps) {
    update_max_sad_out(cur.luma, cur.chroma, ref.luma, ref.chroma, region, maps.strict, maps.lower);
    binarise(maps.strict);
    binarise(maps.lower);
}

tbxRect whole(int rows, int cols) { return tbxRect{0, 0, static_cast<uint32_t>(cols), static_cast<uint32_t>(rows)}; }

// ---- thresholds ----------------------------------------------------------------------

// A blurred difference of 0 with four 16 x 16 blocks of 9, 10, 13 and 14,
// handed to a worker with a sum whose mean is 10: thresholds 9 (3x3) and
// 13 (5x5), so of each pair only the larger value passes.
struct ThresholdCase {
    const char* name;
    bool strict;        // the 5x5 worker
    int block_value;
    bool expect_set;
};

class OpeningThreshold : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(OpeningThreshold, MeanTenSplitsTheBlocks) {
    const ThresholdCase& tc = GetParam();
    const int rows = 48, cols = 128;
    const int values[4] = {9, 10, 13, 14};
    Plane blur = filled_plane(rows, cols, 0);
    for (int b = 0; b < 4; ++b)
        for (int r = 16; r < 32; ++r)
            for (int c = 8 + 32 * b; c < 24 + 32 * b; ++c) blur.at(r, c) = static_cast<unsigned char>(values[b]);
    Plane out = filled_plane(2 * rows, 2 * cols, 0);
    erode_dilate_args_t args = {10 * rows * cols, &blur, &out};
    if (tc.strict)
        erode_dilate_NxN(&args);
    else
        erode_dilate_3x3(&args);
    int b = 0;
    while (values[b] != tc.block_value) ++b;
    // The centre of the block, at full size: the blurred value where the
    // opened mask is set, else 0.
    const unsigned char centre = out.at(48, 2 * (16 + 32 * b));
    EXPECT_EQ(centre, tc.expect_set ? tc.block_value : 0);
    // Far from every block nothing is set.
    EXPECT_EQ(out.at(4, 4), 0);
}

INSTANTIATE_TEST_SUITE_P(
    MotionMaps, OpeningThreshold,
    ::testing::Values(ThresholdCase{"lower_9_cut", false, 9, false}, ThresholdCase{"lower_10_kept", false, 10, true},
                      ThresholdCase{"lower_13_kept", false, 13, true}, ThresholdCase{"strict_10_cut", true, 10, false},
                      ThresholdCase{"strict_13_cut", true, 13, false}, ThresholdCase{"strict_14_kept", true, 14, true}),
    [](const ::testing::TestParamInfo<ThresholdCase>& i) { return std::string(i.param.name); });

// The same thresholds reached through the level-1 comparison: the
// reference's level 1 is all 0 and the current one 10 with blocks of 9, 13
// and 14 (mean 10 after the median), chroma equal.
TEST(MotionMaps, LevelOneDifferencesWithMeanTen) {
    const int rows = 192, cols = 256;
    Frame f{filled_plane(rows, cols, 0), filled_plane(rows / 2, cols, 128)};
    FramePyramids ref = pyramids_of(f), cur = pyramids_of(f);
    ref.luma[1] = filled_plane(rows / 2, cols / 2, 0);
    Plane diff = filled_plane(rows / 2, cols / 2, 10);
    const int values[3] = {9, 13, 14};
    for (int b = 0; b < 3; ++b)
        for (int r = 32; r < 48; ++r)
            for (int c = 16 + 40 * b; c < 32 + 40 * b; ++c) diff.at(r, c) = static_cast<unsigned char>(values[b]);
    cur.luma[1] = diff;
    Maps maps(rows, cols);
    merge_frame(cur, ref, whole(rows, cols), maps);
    // Block centres at full size.
    auto centre = [](const Plane& m, int b) { return m.at(80, 2 * (24 + 40 * b)); };
    EXPECT_EQ(centre(maps.lower, 0), 0) << "9 does not pass the lower threshold 9";
    EXPECT_EQ(maps.lower.at(150, 200), 255) << "10 passes it";
    EXPECT_EQ(centre(maps.strict, 1), 0) << "13 does not pass the strict threshold 13";
    EXPECT_EQ(centre(maps.strict, 2), 255) << "14 passes it";
    EXPECT_EQ(maps.strict.at(150, 200), 0);
}

// ---- what a frame adds -------------------------------------------------------------

constexpr int kRows = 240, kCols = 320;

TEST(MotionMaps, MovedBlockIsCoveredAndNothingFarIsSet) {
    Frame ref_frame = corvanta_test::scene(kRows, kCols);
    corvanta_test::paint_square(ref_frame, 60, 80, 40, 235);
    Frame cur_frame = corvanta_test::scene(kRows, kCols);
    corvanta_test::paint_square(cur_frame, 120, 80, 40, 235);
    FramePyramids ref = pyramids_of(ref_frame), cur = pyramids_of(cur_frame);
    Maps maps(kRows, kCols);
    merge_frame(cur, ref, whole(kRows, kCols), maps);

    // Both places of the block differ: where it was and where it is.
    for (int r = 80; r < 120; ++r)
        for (int c = 60; c < 160; ++c)
            if (c < 100 || c >= 120) {
                ASSERT_EQ(maps.strict.at(r, c), 255) << r << ", " << c;
            }
    // Nothing farther than 8 pixels from the block's two places.
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c) {
            const bool near = r >= 72 && r < 128 && c >= 52 && c < 168;
            if (!near) {
                ASSERT_EQ(maps.strict.at(r, c), 0) << r << ", " << c;
                ASSERT_EQ(maps.lower.at(r, c), 0) << r << ", " << c;
            }
        }
    EXPECT_TRUE(contained(maps.strict, maps.lower));
}

TEST(MotionMaps, IdenticalFrameAddsNothing) {
    Frame f = corvanta_test::scene(kRows, kCols);
    FramePyramids ref = pyramids_of(f), cur = pyramids_of(f);
    // Maps that already hold motion: a strict blob inside a lower one.
    Maps maps(kRows, kCols);
    for (int r = 50; r < 90; ++r)
        for (int c = 40; c < 120; ++c) maps.lower.at(r, c) = 255;
    for (int r = 60; r < 80; ++r)
        for (int c = 50; c < 100; ++c) maps.strict.at(r, c) = 255;
    const std::vector<unsigned char> strict_before = pixels(maps.strict), lower_before = pixels(maps.lower);
    merge_frame(cur, ref, whole(kRows, kCols), maps);
    EXPECT_EQ(pixels(maps.strict), strict_before);
    EXPECT_EQ(pixels(maps.lower), lower_before);

    // With a smaller display region the maps are cleared outside it and
    // keep their values inside.
    const tbxRect region{64, 0, 256, 240};
    merge_frame(cur, ref, region, maps);
    EXPECT_TRUE(clear_outside(maps.strict, region));
    EXPECT_TRUE(clear_outside(maps.lower, region));
    EXPECT_EQ(maps.strict.at(70, 80), 255);
    EXPECT_EQ(maps.lower.at(55, 110), 255);
    EXPECT_EQ(maps.lower.at(55, 50), 0);
}

// Blocks moving across a sequence with a fixed display region: after every
// frame both maps are binary, clear outside the region, the strict map lies
// inside the lower one, and neither loses a pixel.
TEST(MotionMaps, InvariantsOverASequence) {
    const tbxRect region{16, 12, kCols - 32, kRows - 24};
    Frame ref_frame = corvanta_test::scene(kRows, kCols);
    FramePyramids ref = pyramids_of(ref_frame);
    Maps maps(kRows, kCols);
    std::mt19937 rng(21);
    long long strict_set = 0;
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        Frame cur_frame = corvanta_test::scene(kRows, kCols);
        // A bright block, a dark one and a faint one, each somewhere new.
        corvanta_test::paint_square(cur_frame, static_cast<int>(rng() % 260), static_cast<int>(rng() % 180), 30, 240);
        corvanta_test::paint_square(cur_frame, static_cast<int>(rng() % 280), static_cast<int>(rng() % 200), 20, 10);
        corvanta_test::paint_square(cur_frame, static_cast<int>(rng() % 290), static_cast<int>(rng() % 210), 12, 130);
        FramePyramids cur = pyramids_of(cur_frame);
        const Plane strict_before = maps.strict.clone_bytes(), lower_before = maps.lower.clone_bytes();
        merge_frame(cur, ref, region, maps);
        EXPECT_TRUE(binary(maps.strict));
        EXPECT_TRUE(binary(maps.lower));
        EXPECT_TRUE(clear_outside(maps.strict, region));
        EXPECT_TRUE(clear_outside(maps.lower, region));
        EXPECT_TRUE(contained(maps.strict, maps.lower));
        EXPECT_TRUE(contained(strict_before, maps.strict));
        EXPECT_TRUE(contained(lower_before, maps.lower));
        EXPECT_GT(count_set(maps.strict), strict_set) << "every frame brings new motion";
        strict_set = count_set(maps.strict);
    }
}

// The reference's level-1 planes with a stride of their own (one that
// does not meet the vector contract, too) give the maps of equal strides.
class PlaneStrides : public ::testing::TestWithParam<int> {};

TEST_P(PlaneStrides, GiveTheMapsOfEqualStrides) {
    Frame ref_frame = corvanta_test::scene(kRows, kCols);
    Frame cur_frame = corvanta_test::scene(kRows, kCols);
    corvanta_test::paint_square(cur_frame, 100, 100, 40, 240);
    FramePyramids cur = pyramids_of(cur_frame);
    FramePyramids ref_same = pyramids_of(ref_frame);
    FramePyramids ref_other = pyramids_of(ref_frame, 3, GetParam());
    ASSERT_NE(ref_other.luma[1].stride(), cur.luma[1].stride());
    Maps same(kRows, kCols), other(kRows, kCols);
    merge_frame(cur, ref_same, whole(kRows, kCols), same);
    merge_frame(cur, ref_other, whole(kRows, kCols), other);
    EXPECT_GT(count_set(same.strict), 1000);
    EXPECT_EQ(pixels(other.strict), pixels(same.strict));
    EXPECT_EQ(pixels(other.lower), pixels(same.lower));
}

INSTANTIATE_TEST_SUITE_P(MotionMaps, PlaneStrides, ::testing::Values(128, 3),
                         [](const ::testing::TestParamInfo<int>& i) { return "extra_" + std::to_string(i.param); });

// ---- uninitialised memory ----------------------------------------------------------

// The maps of one frame pair computed on fresh allocations that malloc
// fills with the given byte (0: no perturbation).
std::vector<unsigned char> maps_with_perturb(int rows, int cols, int byte) {
    mallopt(M_PERTURB, byte);
    std::vector<unsigned char> out;
    {
        Frame ref_frame = corvanta_test::scene(rows, cols);
        Frame cur_frame = corvanta_test::scene(rows, cols);
        corvanta_test::paint_square(cur_frame, cols / 3, rows / 3, 60, 240);
        corvanta_test::paint_square(cur_frame, cols - 41, rows - 37, 41, 20);  // at the last row and column
        FramePyramids ref = pyramids_of(ref_frame), cur = pyramids_of(cur_frame);
        Maps maps(rows, cols);
        merge_frame(cur, ref, whole(rows, cols), maps);
        out = pixels(maps.strict);
        const std::vector<unsigned char> lower = pixels(maps.lower);
        out.insert(out.end(), lower.begin(), lower.end());
    }
    mallopt(M_PERTURB, 0);
    return out;
}

struct SizeCase {
    int rows;
    int cols;
};

class UninitialisedMemory : public ::testing::TestWithParam<SizeCase> {};

// Sizes that are not multiples of 4: the level-1 chroma upscales (and, for
// odd sizes, the full-size ones) fall a row and a column short.
TEST_P(UninitialisedMemory, DoesNotReachTheMaps) {
    const SizeCase s = GetParam();
    const std::vector<unsigned char> plain = maps_with_perturb(s.rows, s.cols, 0);
    EXPECT_EQ(maps_with_perturb(s.rows, s.cols, 0x5a), plain);
    EXPECT_EQ(maps_with_perturb(s.rows, s.cols, 0xa5), plain);
}

INSTANTIATE_TEST_SUITE_P(MotionMaps, UninitialisedMemory, ::testing::Values(SizeCase{770, 1366}, SizeCase{771, 1367}),
                         [](const ::testing::TestParamInfo<SizeCase>& i) {
                             return std::to_string(i.param.cols) + "x" + std::to_string(i.param.rows);
                         });

// ---- worker refusals -----------------------------------------------------------------

struct RefusalCase {
    const char* name;
    int thread_failures;  // kelm_thread_create calls that fail
    int stack_failures;   // worker stacks that cannot be had
    int stack_skip;       // stacks granted before them
};

class WorkerRefusal : public ::testing::TestWithParam<RefusalCase> {};

// A blurred level-1 difference: a bright block and a faint one on a
// little noise.
Plane blurred_difference(int rows, int cols) {
    Plane blur = filled_plane(rows, cols, 0);
    std::mt19937 rng(8);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) blur.at(r, c) = static_cast<unsigned char>(rng() % 4);
    for (int r = 20; r < 50; ++r)
        for (int c = 30; c < 70; ++c) blur.at(r, c) = 180;
    for (int r = 70; r < 90; ++r)
        for (int c = 100; c < 140; ++c) blur.at(r, c) = 12;
    return blur;
}

int32_t sum_of(const Plane& p) {
    int32_t s = 0;
    for (int r = 0; r < p.rows(); ++r)
        for (int c = 0; c < p.cols(); ++c) s += p.at(r, c);
    return s;
}

// The maps that the openings of `blur` merge into empty maps.
Maps openings_into_empty_maps(Plane& blur) {
    Maps maps(2 * blur.rows(), 2 * blur.cols());
    tbxRect region = whole(maps.strict.rows(), maps.strict.cols());
    get_eroded_dilated_new_sads(blur, maps.strict.rows(), maps.strict.cols(), sum_of(blur), region, maps.strict,
                                maps.lower);
    return maps;
}

TEST_P(WorkerRefusal, GivesTheSameMaps) {
    const RefusalCase& rc = GetParam();
    Plane blur = blurred_difference(kRows / 2, kCols / 2);
    const Maps expected = openings_into_empty_maps(blur);
    ASSERT_GT(count_set(expected.strict), 1000);
    ASSERT_GT(count_set(expected.lower), count_set(expected.strict));

    corvanta_test::KelmCounters counters;
    corvanta_kernels_test::reset_worker_stats();
    // The openings start the first threads of the call; the merges' own
    // workers come after them.
    corvanta_kernels_test::fail_next_stacks(rc.stack_failures, rc.stack_skip);
    kelm_test_thread_fail_next(rc.thread_failures);
    const Maps maps = openings_into_empty_maps(blur);
    kelm_test_thread_fail_next(0);
    corvanta_kernels_test::fail_next_stacks(0);
    EXPECT_EQ(pixels(maps.strict), pixels(expected.strict));
    EXPECT_EQ(pixels(maps.lower), pixels(expected.lower));
    const corvanta_kernels_test::WorkerStats s = corvanta_kernels_test::worker_stats();
    EXPECT_EQ(s.stacks_allocated, s.stacks_freed);
    EXPECT_EQ(s.workers_started, s.workers_joined);
}

INSTANTIATE_TEST_SUITE_P(MotionMaps, WorkerRefusal,
                         ::testing::Values(RefusalCase{"thread_3x3", 1, 0, 0}, RefusalCase{"threads_both", 2, 0, 0},
                                           RefusalCase{"stack_3x3", 0, 1, 0}, RefusalCase{"stack_NxN", 0, 1, 1},
                                           RefusalCase{"stacks_both", 0, 2, 0}),
                         [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

// Who ran what: each opening on its own named worker thread, the 5x5 one
// joined first.
std::mutex g_events_mutex;
std::vector<corvanta_kernels_test::HalfEvent> g_events;

void record_event(const corvanta_kernels_test::HalfEvent& e) {
    std::lock_guard<std::mutex> lock(g_events_mutex);
    g_events.push_back(e);
}

TEST(MotionMaps, OpeningsRunOnTheirNamedWorkers) {
    Plane blur = blurred_difference(kRows / 2, kCols / 2);
    g_events.clear();
    corvanta_kernels_test::set_half_observer(record_event);
    Maps maps(kRows, kCols);
    tbxRect region = whole(kRows, kCols);
    get_eroded_dilated_new_sads(blur, kRows, kCols, sum_of(blur), region, maps.strict, maps.lower);
    corvanta_kernels_test::set_half_observer(nullptr);
    const std::string n3 = "erode_dilate_3x3_thread", nN = "erode_dilate_NxN_thread";
    std::vector<std::string> on_worker, joined;
    const kelm_thread_t me = kelm_thread_get_id();
    for (const auto& e : g_events) {
        const std::string name = e.name;
        if (name != n3 && name != nN) continue;
        if (e.kind == corvanta_kernels_test::kHalfOnWorker) {
            EXPECT_NE(e.thread, me);
            on_worker.push_back(name);
        }
        if (e.kind == corvanta_kernels_test::kWorkerJoined) joined.push_back(name);
        EXPECT_NE(e.kind, corvanta_kernels_test::kHalfOnCaller) << name;
    }
    EXPECT_EQ(std::set<std::string>(on_worker.begin(), on_worker.end()), (std::set<std::string>{n3, nN}));
    EXPECT_EQ(joined, (std::vector<std::string>{nN, n3}));
}

// ---- refusals ------------------------------------------------------------------------

enum class Malformed { kOneLevel, kEmptyLevelOne, kLumaShapes, kChromaShapes, kChromaOddRows, kMapShape };

struct MalformedCase {
    const char* name;
    Malformed what;
};

class MalformedInput : public ::testing::TestWithParam<MalformedCase> {};

// Malformed pyramids or maps change nothing (and read nothing they do not
// have).
TEST_P(MalformedInput, LeavesTheMapsAlone) {
    Frame ref_frame = corvanta_test::scene(kRows, kCols);
    Frame cur_frame = corvanta_test::scene(kRows, kCols);
    corvanta_test::paint_square(cur_frame, 90, 70, 50, 240);
    FramePyramids ref = pyramids_of(ref_frame), cur = pyramids_of(cur_frame);
    Maps maps(kRows, kCols);
    maps.lower.at(3, 3) = 255;
    switch (GetParam().what) {
        case Malformed::kOneLevel: cur.luma.resize(1); break;
        case Malformed::kEmptyLevelOne: cur.luma[1] = Plane(); ref.luma[1] = Plane(); break;
        case Malformed::kLumaShapes: cur.luma[1] = cur.luma[1].crop(cur.luma[1].rows() - 1, cur.luma[1].cols()); break;
        case Malformed::kChromaShapes: cur.chroma[1] = cur.chroma[1].crop(cur.chroma[1].rows(), 8); break;
        case Malformed::kChromaOddRows:
            cur.chroma[1] = cur.chroma[1].crop(cur.chroma[1].rows() - 1, cur.chroma[1].cols());
            ref.chroma[1] = ref.chroma[1].crop(ref.chroma[1].rows() - 1, ref.chroma[1].cols());
            break;
        case Malformed::kMapShape: maps.strict = filled_plane(kRows, kCols - 2, 0); break;
    }
    const std::vector<unsigned char> strict_before = pixels(maps.strict), lower_before = pixels(maps.lower);
    tbxRect region = whole(kRows, kCols);
    update_max_sad_out(cur.luma, cur.chroma, ref.luma, ref.chroma, region, maps.strict, maps.lower);
    EXPECT_EQ(pixels(maps.strict), strict_before);
    EXPECT_EQ(pixels(maps.lower), lower_before);
}

INSTANTIATE_TEST_SUITE_P(MotionMaps, MalformedInput,
                         ::testing::Values(MalformedCase{"one_level", Malformed::kOneLevel},
                                           MalformedCase{"empty_level_1", Malformed::kEmptyLevelOne},
                                           MalformedCase{"luma_shapes_differ", Malformed::kLumaShapes},
                                           MalformedCase{"chroma_shapes_differ", Malformed::kChromaShapes},
                                           MalformedCase{"chroma_odd_rows", Malformed::kChromaOddRows},
                                           MalformedCase{"map_of_another_size", Malformed::kMapShape}),
                         [](const ::testing::TestParamInfo<MalformedCase>& i) { return std::string(i.param.name); });

// An empty blurred plane never reaches the mean's division.
TEST(MotionMaps, EmptyBlurredPlaneIsRefusedByTheWorkers) {
    Plane empty;
    Plane out = filled_plane(8, 8, 7);
    erode_dilate_args_t args = {0, &empty, &out};
    erode_dilate_3x3(&args);
    erode_dilate_NxN(&args);
    EXPECT_EQ(pixels(out), std::vector<unsigned char>(64, 7));
}

}  // namespace
