// The stabilisation step on crafted motion vectors (no tracking): the
// refined homography, its direction and the inliers; the seed index; the
// still frame; the warp results against the flags; the failures that raise
// the error flag.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "array_wrapper.h"
#include "kelm_knobs.h"
#include "log_capture.h"
#include "perspective_mesh.h"
#include "ref_frame_params.h"
#include "stabilization.h"
#include "stabilization_test.h"
#include "texture_frames.h"

// The estimator's point blocks come from aligned_alloc; the test can refuse
// the next ones (linked with -Wl,--wrap=aligned_alloc).
namespace {
// The number of coming aligned_alloc calls to refuse; 0 lets them all through.
int g_refuse_aligned_alloc = 0;
}
// The linker's --wrap option sends calls to aligned_alloc to the __wrap_ function and keeps the
// library's own under the __real_ name. Both need C linkage for the names to match.
extern "C" void* __real_aligned_alloc(size_t alignment, size_t size);
extern "C" void* __wrap_aligned_alloc(size_t alignment, size_t size) {
    if (g_refuse_aligned_alloc > 0) {
        // Each refusal uses up one count, so a value of 1 fails the next allocation and lets later
        // ones succeed.
        --g_refuse_aligned_alloc;
        return nullptr;
    }
    return __real_aligned_alloc(alignment, size);
}

namespace {

using Plane = ArrayWrapper<unsigned char>;
using corvanta_test::Homography;

constexpr int kW = 640;
constexpr int kH = 480;

// The default grid on a kW x kH frame: 20 x 15 cells of 32 pixels.
constexpr int kCols = (kW >> 2) / 8;
// 480 >> 2 = 120 rows on the tracking level, in cells of 8, give 15. The grid has 20 * 15 = 300
// cells in total.
constexpr int kRows = (kH >> 2) / 8;

// Cells are numbered row by row: cell 21 is column 1 of row 1, centred at (48, 48).
_Point2D<float> centre(int k) {
    return {static_cast<float>(16 + 32 * (k % kCols)), static_cast<float>(16 + 32 * (k / kCols))};
}

// Motion vectors of every inner cell (the first and last rows hold no
// feature, as in the real grid): reference centres carried to the current
// frame by G plus Gaussian noise, `moved` of the cells pushed 10 to 40
// pixels further in a random direction.
struct Vectors {
    featureXYSrcDst mv;
    // Marks, by cell number, the vectors pushed away from the true motion, which the estimator has
    // to reject.
    std::vector<bool> moved;
};

Vectors crafted(const Homography& G, double noise, double moved_rate, uint32_t seed) {
    std::mt19937 rng(seed);
    // A normal distribution needs a positive deviation. The 1.0 only satisfies that rule, since no
    // noise is drawn when `noise` is 0.
    std::normal_distribution<double> gauss(0.0, noise > 0.0 ? noise : 1.0);
    std::uniform_real_distribution<double> u01(0.0, 1.0);
    Vectors v;
    const int n = kCols * kRows;
    v.moved.assign(static_cast<size_t>(n), false);
    double length = 0.0;
    for (int k = 0; k < n; ++k) {
        const _Point2D<float> s = centre(k);
        // Cells 20 to 279, 260 of them, carry vectors.
        const bool feature = k >= kCols && k < n - kCols;
        double x = s.x, y = s.y;
        if (feature) {
            G.apply(s.x, s.y, &x, &y);
            if (noise > 0.0) {
                x += gauss(rng);
                y += gauss(rng);
            }
            // The draw lies in [0, 1), so a rate of 0 never moves a cell.
            if (u01(rng) < moved_rate) {
                const double a = 6.283185307179586 * u01(rng), d = 10.0 + 30.0 * u01(rng);
                x += d * std::cos(a);
                y += d * std::sin(a);
                v.moved[static_cast<size_t>(k)] = true;
            }
            // The length includes noise and push, as a measured average would. With the identity
            // and neither of them it is exactly 0, which the still-frame test relies on.
            length += std::hypot(x - s.x, y - s.y);
            ++v.mv.feature_len;
        }
        v.mv.src.push_back(s);
        // Cells without a feature keep an entry with equal ends and a false mask, so a cell number
        // stays a valid index into all three lists.
        v.mv.dst.push_back(feature ? _Point2D<float>{static_cast<float>(x), static_cast<float>(y)} : s);
        v.mv.msk.push_back(feature);
    }
    v.mv.avg_vec_len = static_cast<float>(length / v.mv.feature_len);
    return v;
}

// The largest distance between the stored transform and G at the centres
// of the cells that hold vectors.
double max_error(const ArrayWrapper<float>& T, const Homography& G) {
    Homography t;
    for (int i = 0; i < 9; ++i) t.h[i] = T.at(i);
    double worst = 0.0;
    for (int k = kCols; k < kCols * (kRows - 1); ++k) {
        const _Point2D<float> s = centre(k);
        double ax, ay, bx, by;
        t.apply(s.x, s.y, &ax, &ay);
        G.apply(s.x, s.y, &bx, &by);
        worst = std::max(worst, std::hypot(ax - bx, ay - by));
    }
    return worst;
}

// Returns a copy, so a comparison can be printed by gtest and is not changed by a later run.
std::vector<int> flags(const fallback_t& f) { return f.error_descriptor; }
const std::vector<int> kNoFlag = {0, 0, 0, 0, 0, 0, 0};
// Slot 0 is the general error. Large motion sets slot 1 in addition to it, not in its place.
const std::vector<int> kError = {1, 0, 0, 0, 0, 0, 0};
const std::vector<int> kLargeMotion = {1, 1, 0, 0, 0, 0, 0};

class Stabilize : public ::testing::Test {
protected:
    // Puts the state where a stream would start: working memory reserved, identity transform,
    // clear fallback and seed index 0. A failed reservation is fatal, and gtest then skips the
    // test body.
    void SetUp() override {
        corvanta_test::KelmCounters::reset();
        ASSERT_TRUE(R.kram.reserve(kDriverKramLimit));
        R.transform = ArrayWrapper<float>(1, 9, 9);
        // In a row-major 3 x 3 matrix the diagonal is at indices 0, 4 and 8, the multiples of 4.
        for (int i = 0; i < 9; ++i) R.transform.at(i) = (i % 4 == 0) ? 1.0f : 0.0f;
        R.fallback.reset({kW, kH}, {0, 0, kW, kH});
        R.ransac_seed_idx = 0;
        make_frame(kW, kH);
    }
    void TearDown() override {
        // The warp hook is global, so it is put back here even when a test ended early; otherwise
        // the next test would still run with the recorder.
        stabilization_test_set_warp(nullptr);
        // Whatever path the step took, including the error exits, its locks must be balanced when
        // the test ends.
        EXPECT_EQ(kelm_test_ypx_bad_unlocks(), 0);
        EXPECT_EQ(kelm_test_ypx_held_by_me(), 0);
    }

    void make_frame(int width, int height) {
        luma = Plane(height, width);
        // The chroma plane has half the rows but the full width in bytes, as its two components
        // are interleaved.
        chroma = Plane(height / 2, width);
        const corvanta_test::Scene scene = corvanta_test::Scene::smooth(3);
        scene.render_luma(luma.array(), luma.stride(), height, width, Homography());
        scene.render_chroma(chroma.array(), chroma.stride(), height / 2, width, Homography());
    }

    void run(featureXYSrcDst& mv) {
        // Clears the flags first, so the ones a test reads were raised by this step and not by an
        // earlier run.
        R.fallback.clear_error_descriptor();
        tebrix_stabilize(R, luma, chroma, mv, P, warped, warped_chroma, true, true);
    }

    refFrameParams R;
    tebrix_stabilization_params P;
    Plane luma, chroma, warped, warped_chroma;
};

struct MotionCase {
    std::string name;
    Homography G;  // reference to current
};

class StabilizeMotion : public Stabilize, public ::testing::WithParamInterface<MotionCase> {};

TEST_P(StabilizeMotion, RefitMapsTheCentresAndKeepsOnlyUnmovedCells) {
    const Homography& G = GetParam().G;
    // The same seed marks the cells for both runs, but the noise draws come from the same
    // generator, so the moved cells differ between the two.
    for (double noise : {0.0, 0.1}) {
        SCOPED_TRACE(noise);
        Vectors v = crafted(G, noise, 0.3, 17);
        run(v.mv);
        EXPECT_EQ(flags(R.fallback), kNoFlag);
        // Reference to current, row-major, h8 = 1.
        EXPECT_EQ(R.transform.at(8), 1.0f);
        // Noise-free, the single-precision normal equations of the refit
        // leave about 1e-3 pixel at the grid's corners.
        EXPECT_LE(max_error(R.transform, G), noise == 0.0 ? 1.5e-3 : 0.05);
        // The inliers: cells by number, none of the moved ones, nearly all
        // of the others.
        ASSERT_EQ(R.ransac_inliers.size(), v.mv.msk.size());
        // Cells without a feature and moved cells must both be rejected, the latter because their
        // vectors are at least 10 pixels off. The rest are counted.
        int unmoved = 0, kept = 0;
        for (size_t k = 0; k < v.mv.msk.size(); ++k) {
            if (!v.mv.msk[k] || v.moved[k]) {
                EXPECT_FALSE(R.ransac_inliers[k]) << k;
                continue;
            }
            ++unmoved;
            kept += R.ransac_inliers[k] ? 1 : 0;
        }
        // A few good cells may fall outside the estimator's tolerance under noise, hence 95
        // percent and not all.
        EXPECT_GE(kept, unmoved * 95 / 100);
        EXPECT_EQ(R.anchor_pts.size(), 4u);
        // The ratio is taken over all vectors, moved ones included, so with about 30 percent moved
        // it is near 0.7 and not near 1.
        EXPECT_NEAR(R.fallback.inliers_ratio, static_cast<float>(kept) / v.mv.feature_len, 1e-6);
        // The estimator's quadrant lists, one per corner of the grid.
        for (int q = 0; q < 4; ++q) EXPECT_GT(R.fallback.num_mvs_quart[q], 0) << "quadrant " << q;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shakes, StabilizeMotion,
    ::testing::Values(MotionCase{"translation", Homography::translation(7.3, -4.1)},
                      MotionCase{"rotation2deg", Homography::rotation(2.0, kW / 2.0, kH / 2.0)},
                      MotionCase{"perspective", Homography::perspective(2e-5, -1.5e-5, kW / 2.0, kH / 2.0, 3.0, 2.0)}),
    [](const ::testing::TestParamInfo<MotionCase>& i) { return i.param.name; });

TEST_F(Stabilize, SeedIndexCyclesAndTheCounterAdvances) {
    Vectors v = crafted(Homography::translation(3, 1), 0.0, 0.0, 5);
    // 9 is the last index of the cycle: the next step wraps to 0 and the one after it goes on to
    // 1.
    R.ransac_seed_idx = 9;
    // The frame counter is global and other tests advance it, so the checks are relative to its
    // value here.
    const int before = STABALIZATION_FRAME;
    run(v.mv);
    EXPECT_EQ(R.ransac_seed_idx, 0);
    EXPECT_EQ(STABALIZATION_FRAME, before + 1);
    run(v.mv);
    EXPECT_EQ(R.ransac_seed_idx, 1);
    EXPECT_EQ(STABALIZATION_FRAME, before + 2);
}

TEST_F(Stabilize, StillFrameIsCopiedWithTheIdentity) {
    Vectors v = crafted(Homography(), 0.0, 0.0, 5);
    // An average length of exactly 0 makes this a still frame, so the test first makes sure its
    // input qualifies.
    ASSERT_EQ(v.mv.avg_vec_len, 0.0f);
    // Starts from the worst ratio, so the 1.0 checked below must have been written by this step.
    R.fallback.inliers_ratio = 0.0f;
    R.transform.at(2) = 5.0f;  // the last frame's transform, replaced
    run(v.mv);
    EXPECT_EQ(flags(R.fallback), kNoFlag);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(R.transform.at(i), (i % 4 == 0) ? 1.0f : 0.0f) << i;
    EXPECT_EQ(R.fallback.inliers_ratio, 1.0f);  // no poor-stabilisation warning
    // Every cell with a vector counts as an inlier, so the mask itself is the list. No model was
    // sampled, hence no anchor points.
    EXPECT_EQ(R.ransac_inliers, v.mv.msk);
    EXPECT_TRUE(R.anchor_pts.empty());
    ASSERT_EQ(warped.rows(), kH);
    ASSERT_EQ(warped.cols(), kW);
    for (int r = 0; r < kH; ++r)
        for (int c = 0; c < kW; ++c) ASSERT_EQ(warped.at(r, c), luma.at(r, c)) << r << "," << c;
    for (int r = 0; r < kH / 2; ++r)
        for (int c = 0; c < kW; ++c) ASSERT_EQ(warped_chroma.at(r, c), chroma.at(r, c)) << r << "," << c;
}

// ---- the warp's result against the flags -------------------------------------

struct WarpCall {
    // Holds what the recording warp was given and the result it has to return. Tests reset it
    // before use because it is shared.
    int calls = 0;
    int result = 0;
    int rows = 0, cols = 0, stride = 0, chroma_rows = 0, chroma_cols = 0;
    int t_rows = 0, t_cols = 0, t_stride = 0;
    const float* t_data = nullptr;
    uint8_t* kram = nullptr;
    int kram_size = 0;
};
WarpCall g_call;

// Stands in for the real warp: it notes shapes, strides and addresses, writes no pixels and
// returns the chosen result, so a result can be tested without a frame that provokes it.
int recording_warp(Plane, Plane, ArrayWrapper<float> t, Plane dst, Plane dst_chroma, uint8_t* kram_base,
                   int kram_size) {
    ++g_call.calls;
    g_call.rows = dst.rows();
    g_call.cols = dst.cols();
    g_call.stride = dst.stride();
    g_call.chroma_rows = dst_chroma.rows();
    g_call.chroma_cols = dst_chroma.cols();
    g_call.t_rows = t.rows();
    g_call.t_cols = t.cols();
    g_call.t_stride = t.stride();
    g_call.t_data = t.array();
    g_call.kram = kram_base;
    g_call.kram_size = kram_size;
    return g_call.result;
}

struct WarpResultCase {
    int result;
    std::vector<int> flags;
};

class StabilizeWarpResult : public Stabilize, public ::testing::WithParamInterface<WarpResultCase> {};

// The vectors are the same clean translation for each result, so estimation succeeds and any flag
// comes from the warp's return value.
TEST_P(StabilizeWarpResult, RaisesTheFlagsOfTheResult) {
    g_call = WarpCall();
    g_call.result = GetParam().result;
    stabilization_test_set_warp(recording_warp);
    Vectors v = crafted(Homography::translation(4, 2), 0.0, 0.0, 9);
    run(v.mv);
    EXPECT_EQ(g_call.calls, 1);
    EXPECT_EQ(flags(R.fallback), GetParam().flags);
    // The refined homography stays whatever the warp says.
    EXPECT_LE(max_error(R.transform, Homography::translation(4, 2)), 1e-3);
}

// Results 0 and 4 raise nothing, 1 and 3 the general error, 2 and 5 the large-motion flag on top
// of it.
INSTANTIATE_TEST_SUITE_P(Results, StabilizeWarpResult,
                         ::testing::Values(WarpResultCase{0, kNoFlag}, WarpResultCase{1, kError},
                                           WarpResultCase{2, kLargeMotion}, WarpResultCase{3, kError},
                                           WarpResultCase{4, kNoFlag}, WarpResultCase{5, kLargeMotion}),
                         [](const ::testing::TestParamInfo<WarpResultCase>& i) {
                             return "result" + std::to_string(i.param.result);
                         });

TEST_F(Stabilize, ThousandWideFrameIsWarpedThroughA1008WideView) {
    make_frame(1000, 480);
    // 1000 >> 2 = 250 pixels: 31 cells of 8 on the tracking level.
    const int cols = (1000 >> 2) / 8;
    featureXYSrcDst mv;
    const Homography G = Homography::translation(2.5, -1.25);
    for (int k = 0; k < cols * kRows; ++k) {
        const _Point2D<float> s = {static_cast<float>(16 + 32 * (k % cols)), static_cast<float>(16 + 32 * (k / cols))};
        double x, y;
        G.apply(s.x, s.y, &x, &y);
        mv.src.push_back(s);
        mv.dst.push_back({static_cast<float>(x), static_cast<float>(y)});
        // Unlike crafted(), every cell has a vector here, the first and last rows included.
        mv.msk.push_back(true);
        mv.feature_len++;
    }
    // Must not be 0, or the step would treat the frame as still and never call the warp.
    mv.avg_vec_len = static_cast<float>(std::hypot(2.5, 1.25));

    g_call = WarpCall();
    stabilization_test_set_warp(recording_warp);
    run(mv);
    EXPECT_EQ(g_call.calls, 1);
    EXPECT_EQ(g_call.rows, 480);
    // 1000 is rounded up to 63 * 16 = 1008 columns. The stride of 1024 has room for the 8 extra
    // ones, so the view stays within its rows.
    EXPECT_EQ(g_call.cols, 1008);
    EXPECT_EQ(g_call.stride, 1024);
    EXPECT_EQ(g_call.chroma_rows, 240);
    EXPECT_EQ(g_call.chroma_cols, 1008);
    // The transform is stored as one row of nine values but handed over as 3 x 3 with a stride of
    // 3. The equal address below shows that it is a view and not a copy.
    EXPECT_EQ(g_call.t_rows, 3);
    EXPECT_EQ(g_call.t_cols, 3);
    EXPECT_EQ(g_call.t_stride, 3);
    EXPECT_EQ(g_call.t_data, R.transform.array());
    EXPECT_EQ(g_call.kram, R.kram.base());
    EXPECT_EQ(g_call.kram_size, R.kram.size());

    // For real: the planes equal the reference warp of the same view.
    stabilization_test_set_warp(nullptr);
    run(mv);
    ASSERT_EQ(flags(R.fallback), kNoFlag);
    // The caller's plane keeps its true width of 1000; the 1008 columns exist only in the view
    // given to the warp.
    ASSERT_EQ(warped.cols(), 1000);
    ASSERT_EQ(warped.stride(), 1024);
    Plane want(480, 1000), want_chroma(240, 1000);
    // Uses the transform the step has just estimated, so a small estimation error cannot make the
    // two pictures differ.
    const ArrayWrapper<float> t(3, 3, 3, R.transform.array());
    ASSERT_EQ(mesh_perspective_warp_ref(luma, chroma, t, Plane(480, 1008, want.stride(), want.array()),
                                        Plane(240, 1008, want_chroma.stride(), want_chroma.array())),
              0);
    for (int r = 0; r < 480; ++r)
        for (int c = 0; c < 1000; ++c) ASSERT_EQ(warped.at(r, c), want.at(r, c)) << r << "," << c;
    for (int r = 0; r < 240; ++r)
        for (int c = 0; c < 1000; ++c) ASSERT_EQ(warped_chroma.at(r, c), want_chroma.at(r, c)) << r << "," << c;
}

// ---- failures that raise the error flag ----------------------------------------

TEST_F(Stabilize, GridThatDoesNotMatchTheVectorsRaisesTheError) {
    Vectors v = crafted(Homography::translation(3, 1), 0.0, 0.0, 5);
    // Drops the last cell from all three lists: they still agree with each other at 299 entries,
    // but the frame's grid has 300.
    featureXYSrcDst short_mv = v.mv;
    short_mv.src.pop_back();
    short_mv.dst.pop_back();
    short_mv.msk.pop_back();
    g_call = WarpCall();
    stabilization_test_set_warp(recording_warp);
    run(short_mv);
    EXPECT_EQ(flags(R.fallback), kError);
    EXPECT_EQ(g_call.calls, 0);
    EXPECT_EQ(R.ransac_seed_idx, 0);  // nothing registered

    // 65536 cells or more cannot be listed as 16-bit indices.
    make_frame(1024, 256);
    // Cells of one pixel on the unreduced frame give 1024 * 256 = 262144 cells. The lists have the
    // matching length, so it is the count that is refused and not a mismatch.
    P.grid_size = 1;
    P.ofe_scale = 0;
    featureXYSrcDst big;
    big.src.assign(1024 * 256, {0.0f, 0.0f});
    big.dst = big.src;
    big.msk.assign(big.src.size(), false);
    run(big);
    EXPECT_EQ(flags(R.fallback), kError);
    // The recorder was not reset in between, so 0 covers both runs.
    EXPECT_EQ(g_call.calls, 0);
}

TEST_F(Stabilize, EstimatorThatCannotBeBuiltRaisesTheError) {
    Vectors v = crafted(Homography::translation(3, 1), 0.0, 0.0, 5);
    // Remembered to show that a step which fails before it has a model leaves the previous
    // transform in place.
    const float t2 = R.transform.at(2);
    g_refuse_aligned_alloc = 1;
    run(v.mv);
    // Cleared at once, so an unused refusal cannot fail an allocation in a later test.
    g_refuse_aligned_alloc = 0;
    EXPECT_EQ(flags(R.fallback), kError);
    EXPECT_EQ(R.transform.at(2), t2);
    EXPECT_EQ(R.ransac_seed_idx, 0);
}

TEST_F(Stabilize, NoModelRaisesTheError) {
    // Five moving vectors: too few to sample from.
    Vectors v = crafted(Homography::translation(3, 1), 0.0, 0.0, 5);
    int kept = 0;
    for (size_t k = 0; k < v.mv.msk.size(); ++k) {
        // Keeps the first five vectors, cells 20 to 24, which lie side by side in one grid row.
        if (v.mv.msk[k] && kept < 5) {
            ++kept;
            continue;
        }
        v.mv.msk[k] = false;
    }
    // The count has to follow the mask. The average length stays above 0, so the step does not
    // take the still-frame road.
    v.mv.feature_len = 5;
    const float t2 = R.transform.at(2);
    run(v.mv);
    EXPECT_EQ(flags(R.fallback), kError);
    EXPECT_EQ(R.transform.at(2), t2);
}

TEST_F(Stabilize, RefitWithoutInverseRaisesTheErrorBeforeTheWarp) {
    // The current frame shrunk to a thousandth: the refit's determinant
    // is 1e-6, below what the inversion accepts.
    Homography G;
    // The determinant of the matrix is 1e-3 * 1e-3 * 1 = 1e-6.
    G.h[0] = G.h[4] = 1e-3;
    Vectors v = crafted(G, 0.0, 0.0, 5);
    g_call = WarpCall();
    stabilization_test_set_warp(recording_warp);
    run(v.mv);
    EXPECT_EQ(flags(R.fallback), kError);
    EXPECT_EQ(g_call.calls, 0);
    // Here a model was found, so unlike the test above the new transform replaces the old one
    // although the step reports an error.
    EXPECT_NEAR(R.transform.at(0), 1e-3, 1e-6);  // the refined homography is kept
}

}  // namespace
