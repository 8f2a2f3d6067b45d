// Tests of the RANSAC estimator: the generator's draws, the iteration
// count, the MSAC pass and projection, the sample lists, the checks before
// sampling, recovery of a known homography, and the key property: the
// threaded run equals a sequential loop over the same members bit for bit,
// whatever the threads do.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "guarded_buffer.h"
#include "kelm_knobs.h"
#include "ransac_test_data.h"
#include "tebrix_ransac.h"
#include "zmath.h"

namespace {

using ransac_test::Grid;
using ransac_test::make_grid;

constexpr int kMaxIters = 50;
constexpr float kConfidence = 0.99f;
constexpr unsigned kSearchWindow = 64;

std::unique_ptr<tebrix_ransac> make_estimator(const Grid& g, std::vector<int> anchors, uint32_t seed,
                                              float threshold = 2.0f, int max_iters = kMaxIters) {
    return std::make_unique<tebrix_ransac>(g.src, g.dst, g.mask, std::move(anchors), g.valid,
                                           max_iters, kConfidence, threshold, g.plane(), g.frame(),
                                           g.mv_block, seed, kSearchWindow);
}

// Four valid cells near the corners of the middle of the plane: a previous
// frame's sample.
std::vector<int> spread_anchors(const Grid& g) {
    std::vector<int> out;
    const int cols[4] = {g.mv_w / 5, 4 * g.mv_w / 5, 4 * g.mv_w / 5, g.mv_w / 5};
    const int rows[4] = {g.mv_h / 5, g.mv_h / 5, 4 * g.mv_h / 5, 4 * g.mv_h / 5};
    for (int i = 0; i < 4; ++i) {
        int k = cols[i] + rows[i] * g.mv_w;
        while (!g.mask[static_cast<size_t>(k)]) k = (k + 1) % (g.mv_w * g.mv_h);
        out.push_back(k);
    }
    return out;
}

struct Outcome {
    std::vector<float> model;
    std::vector<int> sample;
    std::vector<bool> inliers;
    int iters = 0;
    bool from_nbrs = false;
    float ratio = 0.0f;
    int model_iter = -1;
};

bool same_floats(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

void expect_same(const Outcome& got, const Outcome& want) {
    EXPECT_TRUE(same_floats(got.model, want.model));
    EXPECT_EQ(got.sample, want.sample);
    EXPECT_EQ(got.inliers, want.inliers);
    EXPECT_EQ(got.iters, want.iters);
    EXPECT_EQ(got.from_nbrs, want.from_nbrs);
    EXPECT_EQ(0, std::memcmp(&got.ratio, &want.ratio, sizeof(float)));
    EXPECT_EQ(got.model_iter, want.model_iter);
}

Outcome outcome_of(tebrix_ransac& r, std::vector<float> model) {
    Outcome o;
    o.model = std::move(model);
    o.sample = r.best_sampling_set_idx;
    o.inliers = r.best_inliers_mask;
    o.iters = r.num_iters_done;
    o.from_nbrs = r.model_from_nbrs;
    o.ratio = r.inliers_ratio;
    o.model_iter = r.model_iter;
    return o;
}

// The sequential reference: the same sampling, estimation and scoring
// members called in iteration order on the caller's thread, with the
// examination written out here.
Outcome sequential_reference(tebrix_ransac& r) {
    r.get_quadrant_samples();
    r.get_anchor_samples();
    r.get_valid_samples();
    float best_weighted = r.cost_best_weighted;
    int best_inliers = 0;
    int cap = r.max_iters;
    Outcome o;
    int i = 0;
    for (; i < std::min(cap, r.max_iters); ++i) {
        std::vector<_Point2D<float>> s, d;
        std::vector<int> idx;
        const float w = r.find_min_sampling_set(4, &s, &d, &idx, i);
        std::vector<float> T = r.estimate_model_params(s, d);
        const model_ranking_params rp = r.find_consensus_set(T, i);
        if (best_weighted > rp.cost * w) {
            best_weighted = rp.cost * w;
            best_inliers = rp.num_inliers;
            o.model = T;
            o.sample = idx;
            o.inliers = rp.inliers_mask;
            o.model_iter = i;
        }
        cap = std::min(cap, r.update_model_params(best_inliers, r.num_data_pts, r.confidence, 4));
    }
    o.iters = i;
    o.from_nbrs = o.model_iter < 4 && r.sample_around_anchor_pts;
    o.ratio = static_cast<float>(best_inliers) / static_cast<float>(r.num_data_pts);
    return o;
}

// Sleeps a random while inside estimation and scoring, so jobs finish out
// of order and the sampling turn is really contended.
class SleepyRansac : public tebrix_ransac {
public:
    using tebrix_ransac::tebrix_ransac;
    std::atomic<int> max_sampled_iter{-1};

    float find_min_sampling_set(int set_size, std::vector<_Point2D<float>>* src_set,
                                std::vector<_Point2D<float>>* dst_set, std::vector<int>* idx,
                                int iteration) override {
        int seen = max_sampled_iter.load();
        while (iteration > seen && !max_sampled_iter.compare_exchange_weak(seen, iteration)) {
        }
        return tebrix_ransac::find_min_sampling_set(set_size, src_set, dst_set, idx, iteration);
    }
    std::vector<float> estimate_model_params(std::vector<_Point2D<float>>& s,
                                             std::vector<_Point2D<float>>& d) override {
        nap();
        return tebrix_ransac::estimate_model_params(s, d);
    }
    model_ranking_params find_consensus_set(std::vector<float>& T, int iter) override {
        nap();
        return tebrix_ransac::find_consensus_set(T, iter);
    }

private:
    static void nap() {
        thread_local std::mt19937 rng(
            static_cast<uint32_t>(std::hash<std::thread::id>()(std::this_thread::get_id())));
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 400));
    }
};

// ---- generator and iteration count ----------------------------------------

TEST(RansacLfsr, GoldenDrawsForSeed91AFB300) {
    lfsr g;
    EXPECT_EQ(g.state, 0x0F1E2D3Cu);
    g.state = 0x91AFB300u;
    const uint32_t want[] = {4, 8, 5, 5, 10, 9, 7, 10, 4, 8, 0, 0, 10, 8, 3};
    for (uint32_t w : want) EXPECT_EQ(g.rand_mod(11), w);
    // The raw shift: top bit set folds in the taps.
    lfsr h;
    h.state = 0x80000001u;
    EXPECT_EQ(h.rand(), 0x000000C7u);
    EXPECT_EQ(h.rand(), 0x0000018Eu);
}

TEST(RansacLfsr, FirstRandomAttemptDrawsDistinctPositions) {
    // 11 valid cells, no anchors: iteration 0 samples at random; its first
    // attempt takes positions 4, 8, 5, 10, 9, 7, 0, 3 after 15 raw draws.
    Grid g = make_grid(11, 1, 0.0, 7u, 0.0, 1.0);
    for (int k = 0; k < 11; ++k) g.dst[static_cast<size_t>(k)].y += static_cast<float>((k * 7) % 5) * 9.0f;
    auto r = make_estimator(g, {}, 0x91AFB300u);
    r->get_anchor_samples();
    r->get_valid_samples();
    ASSERT_FALSE(r->sample_around_anchor_pts);
    std::vector<_Point2D<float>> s, d;
    std::vector<int> idx;
    r->find_min_sampling_set(4, &s, &d, &idx, 0);
    const std::vector<int> drawn = {4, 8, 5, 10, 9, 7, 0, 3};
    ASSERT_EQ(idx.size(), 4u);
    for (int k : idx) EXPECT_NE(std::find(drawn.begin(), drawn.end(), k), drawn.end()) << k;
    lfsr ref;
    ref.state = 0x91AFB300u;
    for (int i = 0; i < 15; ++i) ref.rand();
    EXPECT_EQ(r->rand_gen.state, ref.state);
}

// Seed 0 would leave the register at 0 for ever: it starts from the
// default state, so its run is the default seed's run.
TEST(RansacLfsr, SeedZeroStartsFromTheDefaultState) {
    lfsr g;
    g.seed(0u);
    EXPECT_EQ(g.state, lfsr::kDefaultState);
    g.seed(0x91AFB300u);
    EXPECT_EQ(g.state, 0x91AFB300u);

    Grid g2 = make_grid(30, 17, 0.3, 12u);
    auto zero = make_estimator(g2, {}, 0u);
    EXPECT_EQ(zero->rand_gen.state, lfsr::kDefaultState);
    auto dflt = make_estimator(g2, {}, lfsr::kDefaultState);
    const std::vector<float> mz = zero->run(0), md = dflt->run(0);
    expect_same(outcome_of(*zero, mz), outcome_of(*dflt, md));
    EXPECT_FALSE(mz.empty());
}

// A generator stuck at 0 (every draw position 0) on cells whose first
// eight lie on one row: the redraws give way to the next free positions,
// those eight stay collinear, and the sampling ends with an empty sample
// instead of holding the lock for ever; a whole run still ends.
TEST(RansacSampling, StuckGeneratorEndsEveryRedrawLoop) {
    Grid g = make_grid(20, 12, 0.2, 9u);
    auto r = make_estimator(g, {}, 5u);
    r->get_anchor_samples();
    r->get_valid_samples();
    ASSERT_FALSE(r->sample_around_anchor_pts);
    ASSERT_GE(r->valid_samples.size(), 8u);
    r->rand_gen.state = 0u;
    std::vector<_Point2D<float>> s, d;
    std::vector<int> idx;
    EXPECT_EQ(r->find_min_sampling_set(4, &s, &d, &idx, 0), 0.0f);
    EXPECT_TRUE(idx.empty());
    EXPECT_TRUE(s.empty());

    auto run = make_estimator(g, {}, 5u, 2.0f, 3);
    run->rand_gen.state = 0u;
    (void)run->run(0);
    EXPECT_EQ(run->num_iters_done, 3);
}

TEST(RansacIterations, CountFormula) {
    Grid g = make_grid(10, 10, 0.0, 1u, 0.2, 1.0);
    auto r = make_estimator(g, {}, 1u);
    struct Case {
        int inliers;
        int points;
        int want;
    } cases[] = {{50, 100, 72}, {80, 100, 9}, {90, 100, 5}, {100, 100, 0}, {17, 100, kMaxIters},
                 {0, 100, kMaxIters}, {0, 0, kMaxIters}};
    for (const Case& c : cases) {
        EXPECT_EQ(r->update_model_params(c.inliers, c.points, 0.99f, 4), c.want) << c.inliers;
    }
    // A confidence of 1 asks for infinitely many: the limit.
    EXPECT_EQ(r->update_model_params(50, 100, 1.0f, 4), kMaxIters);
}

// ---- MSAC pass and projection ----------------------------------------------

TEST(RansacMsac, OffsetOfExactlyTheThresholdIsAnOutlier) {
    const std::vector<_Point2D<float>> dst = {{10, 10}, {20, 20}, {30, 30}, {40, 40}, {50, 50}};
    const std::vector<bool> mask = {true, false, true, true, true};
    // One projected point per valid cell: exactly 2 off in x, 1.5 off in
    // y, exactly on, and (2, 2) off.
    const _Point2D<float> proj[] = {{12, 10}, {30, 31.5f}, {40, 40}, {52, 52}};
    model_ranking_params rp;
    ransac_msac_pass(proj, dst, mask, 4.0f, &rp);
    EXPECT_EQ(rp.num_inliers, 2);
    EXPECT_EQ(rp.inliers_mask, (std::vector<bool>{false, false, true, true, false}));
    EXPECT_EQ(rp.cost, 4.0f + 2.25f + 0.0f + 4.0f);
}

TEST(RansacMsac, ConsensusAtTheThresholdThroughTheProjection) {
    // The destinations are placed on the projected points themselves, two
    // of them moved by exactly the threshold and by half of it (offsets
    // checked to be exact in single precision): the first is an outlier
    // adding exactly the squared threshold, the second an inlier.
    Grid g = make_grid(8, 4, 0.0, 3u, 0.0, 1.0);
    auto r = make_estimator(g, {}, 1u, 2.0f);
    std::vector<float> T = {1.01f, 0.02f, 0.0f, -0.01f, 0.99f, 0.0f, 3.0f, -2.0f, 1.0f};
    std::vector<_Point2D<float>> proj(32);
    ransac_project_blocks(T.data(), r->p_vzf_src_pts.get(), 1, proj.data());
    auto sq = [](_Point2D<float> p, _Point2D<float> q) {
        const float dx = p.x - q.x, dy = p.y - q.y;
        return std::fma(dx, dx, dy * dy);
    };
    auto place = [&](_Point2D<float> p, float off) {
        const _Point2D<float> c[4] = {{p.x - off, p.y}, {p.x + off, p.y}, {p.x, p.y - off}, {p.x, p.y + off}};
        for (const _Point2D<float>& q : c)
            if (sq(p, q) == off * off) return q;
        ADD_FAILURE() << "no exact offset";
        return p;
    };
    std::vector<_Point2D<float>> dst = proj;
    dst[5] = place(proj[5], 2.0f);
    dst[6] = place(proj[6], 1.0f);
    tebrix_ransac e(g.src, dst, g.mask, {}, 32, kMaxIters, kConfidence, 2.0f, g.plane(), g.frame(),
                    g.mv_block, 1u, kSearchWindow);
    const model_ranking_params rp = e.find_consensus_set(T, 0);
    EXPECT_EQ(rp.num_inliers, 31);
    EXPECT_FALSE(rp.inliers_mask[5]);
    EXPECT_TRUE(rp.inliers_mask[6]);
    EXPECT_EQ(rp.cost, 4.0f + 1.0f);
}

// Scalar reference of the projection: each point alone, broadcast into all
// lanes, through the same vector float operations; lane 0 is the result.
_Point2D<float> project_one(const std::vector<float>& T, _Point2D<float> p) {
    auto bc = [](float v) {
        float l[32];
        for (float& x : l) x = v;
        return zm_vzf32_from_float(l);
    };
    float xs[32], ys[32];
    ransac_test::spec_project(T.data(), bc(p.x), bc(p.y), xs, ys);
    return {xs[0], ys[0]};
}

TEST(RansacMsac, ProjectionAndScoringMatchScalarReference) {
    std::mt19937 rng(99);
    for (int trial = 0; trial < 25; ++trial) {
        SCOPED_TRACE(trial);
        const int w = 1 + static_cast<int>(rng() % 40), h = 1 + static_cast<int>(rng() % 9);
        Grid g = make_grid(w, h, 0.3, static_cast<uint32_t>(rng()), 0.5,
                           0.3 + 0.7 * static_cast<double>(rng() % 100) / 100.0);
        auto r = make_estimator(g, {}, 5u, 1.5f);
        ASSERT_EQ(r->status(), 0);
        std::vector<float> T(9);
        for (int i = 0; i < 9; ++i) T[static_cast<size_t>(i)] = static_cast<float>(g.G[(i % 3) * 3 + i / 3]);
        T[0] += 0.001f * static_cast<float>(rng() % 7);
        const int blocks = r->vzf_src_pts_len;
        const size_t bytes = static_cast<size_t>(blocks) * 32 * sizeof(_Point2D<float>);
        corvanta_test::GuardedRange out(bytes, (rng() % 16) * 8);
        if (blocks > 0) {
            ransac_project_blocks(T.data(), r->p_vzf_src_pts.get(), blocks,
                                  reinterpret_cast<_Point2D<float>*>(out.begin()));
        }
        EXPECT_TRUE(out.outside_intact());
        // Compare the lanes that hold points, byte for byte.
        std::vector<_Point2D<float>> projected(static_cast<size_t>(blocks) * 32);
        if (bytes > 0) std::memcpy(projected.data(), out.begin(), bytes);
        int j = 0;
        model_ranking_params want;
        want.inliers_mask.assign(g.dst.size(), false);
        for (size_t k = 0; k < g.mask.size(); ++k) {
            if (!g.mask[k]) continue;
            const _Point2D<float> p = project_one(T, g.src[k]);
            ASSERT_EQ(0, std::memcmp(&p, &projected[static_cast<size_t>(j)], sizeof p)) << k;
            const float dx = p.x - g.dst[k].x, dy = p.y - g.dst[k].y;
            const float e = std::fma(dx, dx, dy * dy);
            if (r->error_threshold > e) {
                ++want.num_inliers;
                want.inliers_mask[k] = true;
                want.cost += e;
            } else {
                want.cost += r->error_threshold;
            }
            ++j;
        }
        const model_ranking_params got = r->find_consensus_set(T, 0);
        EXPECT_EQ(got.num_inliers, want.num_inliers);
        EXPECT_EQ(got.inliers_mask, want.inliers_mask);
        EXPECT_EQ(0, std::memcmp(&got.cost, &want.cost, sizeof(float)));
    }
}

TEST(RansacModel, EstimateGivesColumnOrderMappingSourceToDestination) {
    Grid g = make_grid(6, 6, 0.0, 2u);
    auto r = make_estimator(g, {}, 1u);
    std::vector<_Point2D<float>> s = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    std::vector<_Point2D<float>> d = {{5, -3}, {105, -3}, {105, 97}, {5, 97}};
    const std::vector<float> m = r->estimate_model_params(s, d);
    ASSERT_EQ(m.size(), 9u);
    // Column order: the translation sits in elements 6 and 7.
    EXPECT_NEAR(m[0], 1.0f, 1e-5f);
    EXPECT_NEAR(m[4], 1.0f, 1e-5f);
    EXPECT_NEAR(m[6], 5.0f, 1e-4f);
    EXPECT_NEAR(m[7], -3.0f, 1e-4f);
    EXPECT_NEAR(m[2], 0.0f, 1e-7f);
    EXPECT_NEAR(m[8], 1.0f, 1e-7f);
}

// ---- sample lists and weights ---------------------------------------------

TEST(RansacLists, QuadrantsOfA60x33Plane) {
    Grid g = make_grid(60, 33, 0.0, 4u, 0.2, 1.0);
    auto r = make_estimator(g, {}, 1u);
    r->get_quadrant_samples();
    ASSERT_EQ(r->quadrants_samples.size(), 4u);
    // 20 x 11 rectangles at columns 0 and 40, rows 0 and 22; entry 0 the
    // centre cell; the centre row and column are left out.
    const int centres[4] = {10 + 5 * 60, 50 + 5 * 60, 50 + 27 * 60, 10 + 27 * 60};
    for (int q = 0; q < 4; ++q) {
        ASSERT_EQ(r->quadrants_samples[static_cast<size_t>(q)].size(), 1u + 19u * 10u) << q;
        EXPECT_EQ(r->quadrants_samples[static_cast<size_t>(q)][0], centres[q]) << q;
    }
}

TEST(RansacLists, AnchorWindowsAndCentreLines) {
    Grid g = make_grid(12, 8, 0.0, 5u, 0.2, 1.0);
    {
        auto r = make_estimator(g, {13, 22, 80, 90}, 1u);
        r->get_anchor_samples();
        ASSERT_TRUE(r->sample_around_anchor_pts);
        ASSERT_EQ(r->anchor_pts_nbr_samples.size(), 4u);
        // Anchor 13 (column 1, row 1): window columns 0..3, rows 0..3,
        // clipped, centre (2, 2): 16 cells less the centre row and column.
        EXPECT_EQ(r->anchor_pts_nbr_samples[0].size(), 1u + 9u);
        EXPECT_EQ(r->anchor_pts_nbr_samples[0][0], 2 + 2 * 12);
    }
    {
        // Valid cells only on an anchor's centre row and column: its list
        // is empty and anchor mode is off.
        Grid h = g;
        for (size_t k = 0; k < h.mask.size(); ++k) {
            const int c = static_cast<int>(k) % 12, rr = static_cast<int>(k) / 12;
            if (std::abs(c - 6) <= 2 && std::abs(rr - 4) <= 2 && c != 6 && rr != 4) h.mask[k] = false;
        }
        auto r = make_estimator(h, {13, 22, 6 + 4 * 12, 90}, 1u);
        r->get_anchor_samples();
        EXPECT_TRUE(r->anchor_pts_nbr_samples[2].empty());
        EXPECT_FALSE(r->sample_around_anchor_pts);
    }
    {
        // Anchors outside the plane, and fewer than four: no crash, no
        // anchor mode.
        auto r = make_estimator(g, {-5, 100000}, 1u);
        r->get_anchor_samples();
        EXPECT_FALSE(r->sample_around_anchor_pts);
    }
}

TEST(RansacLists, AnchorWeightFactor) {
    Grid g = make_grid(12, 8, 0.0, 5u, 0.2, 1.0);
    auto r = make_estimator(g, {13, 22, 80, 90}, 1u);
    EXPECT_EQ(r->anchor_weight_factor({13, 22, 80, 90}, {}), 0.0f);
    EXPECT_NEAR(r->anchor_weight_factor({13, 22, 80, 90}, {13, 22, 80, 90}), 0.08f, 1e-6f);
    // One point one cell off, one two off, one three off.
    EXPECT_NEAR(r->anchor_weight_factor({14, 22 + 24, 80 + 3, 90}, {13, 22, 80, 90}),
                0.02f + 0.02f * 2 / 3 + 0.02f / 3 + 0.0f, 1e-6f);
}

TEST(RansacLists, AreaWeightOfTheWholeFrameIsOneFifth) {
    Grid g = make_grid(10, 10, 0.0, 5u);
    auto r = make_estimator(g, {}, 1u);
    std::vector<_Point2D<float>> full = {{0, 0}, {320, 0}, {320, 320}, {0, 320}};
    EXPECT_NEAR(r->area_weight_factor(full), 0.2f, 1e-6f);
    std::vector<_Point2D<float>> quarter = {{0, 0}, {160, 0}, {160, 160}, {0, 160}};
    EXPECT_NEAR(r->area_weight_factor(quarter), 0.05f, 1e-6f);
}

// ---- checks before sampling ------------------------------------------------

TEST(RansacRun, TooFewOrCollinearCellsGiveNoModel) {
    struct Case {
        const char* name;
        std::function<void(Grid&)> edit;
    } cases[] = {
        {"seven valid cells",
         [](Grid& g) {
             int n = 0;
             for (size_t k = 0; k < g.mask.size(); ++k) g.mask[k] = g.mask[k] && (n++ < 7);
         }},
        {"one row", [](Grid& g) {
             for (size_t k = 0; k < g.mask.size(); ++k) g.mask[k] = (k / 10 == 3);
         }},
        {"one diagonal", [](Grid& g) {
             for (size_t k = 0; k < g.mask.size(); ++k) g.mask[k] = (k % 10 == k / 10);
         }},
        {"no cells", [](Grid& g) { g.mask.assign(g.mask.size(), false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Grid g = make_grid(10, 10, 0.1, 8u, 0.2, 1.0);
        c.edit(g);
        auto r = make_estimator(g, {}, 3u);
        ASSERT_EQ(r->status(), 0);
        EXPECT_TRUE(r->run(0).empty());
        EXPECT_EQ(r->num_iters_done, 0);
        EXPECT_TRUE(r->best_sampling_set_idx.empty());
        EXPECT_TRUE(r->best_inliers_mask.empty());
        EXPECT_EQ(r->quadrants_samples.size(), 4u);
    }
}

TEST(RansacRun, ValidCountComesFromTheMask) {
    Grid g = make_grid(20, 10, 0.2, 9u);
    for (int given : {0, 3, 1000}) {
        SCOPED_TRACE(given);
        tebrix_ransac r(g.src, g.dst, g.mask, {}, given, kMaxIters, kConfidence, 2.0f, g.plane(),
                        g.frame(), g.mv_block, 11u, kSearchWindow);
        EXPECT_EQ(r.num_data_pts, g.valid);
        EXPECT_EQ(r.vzf_src_pts_len, (g.valid + 31) / 32);
        EXPECT_EQ(r.run(0).size(), 9u);
    }
    // A mask longer than the point lists: the cells without points do not
    // take part.
    std::vector<bool> longer = g.mask;
    longer.resize(g.mask.size() + 40, true);
    tebrix_ransac r(g.src, g.dst, longer, {}, 0, kMaxIters, kConfidence, 2.0f, g.plane(), g.frame(),
                    g.mv_block, 11u, kSearchWindow);
    EXPECT_EQ(r.num_data_pts, g.valid);
    EXPECT_EQ(r.run(1).size(), 9u);
}

TEST(RansacRun, ZeroThresholdAcceptsNothingAndRunsEveryIteration) {
    Grid g = make_grid(20, 10, 0.2, 10u);
    auto r = make_estimator(g, {}, 4u, 0.0f);
    EXPECT_TRUE(r->run(0).empty());
    EXPECT_EQ(r->num_iters_done, kMaxIters);
    EXPECT_EQ(r->model_iter, -1);
    EXPECT_EQ(r->max_num_inliers, 0);
    EXPECT_TRUE(r->best_sampling_set_idx.empty());
    EXPECT_EQ(r->inliers_ratio, 0.0f);
}

TEST(RansacRun, AllInliersStopAfterTheFirstIteration) {
    Grid g = make_grid(20, 10, 0.0, 12u, 0.0);
    auto r = make_estimator(g, {}, 4u, 2.0f);
    EXPECT_EQ(r->run(0).size(), 9u);
    EXPECT_EQ(r->num_iters_done, 1);  // w = 1 gives a cap of 0
    EXPECT_EQ(r->max_num_inliers, g.valid);
    EXPECT_EQ(r->inliers_ratio, 1.0f);
}

// ---- recovery ---------------------------------------------------------------

TEST(RansacRun, RecoversAKnownHomographyWithThirtyPercentOutliers) {
    for (uint32_t seed : {21u, 22u, 23u}) {
        SCOPED_TRACE(seed);
        Grid g = make_grid(60, 33, 0.3, seed, 0.1);
        auto r = make_estimator(g, {}, 0x5EED0000u + seed, 2.0f);
        const std::vector<float> m = r->run(0);
        ASSERT_EQ(m.size(), 9u);
        // Column order, current to reference: map each inlier's current
        // position and compare with its reference position.
        int checked = 0, flagged = 0;
        for (size_t k = 0; k < g.mask.size(); ++k) {
            if (!g.mask[k] || g.outlier[k]) continue;
            const double x = g.src[k].x, y = g.src[k].y;
            const double w = m[2] * x + m[5] * y + m[8];
            const double u = (m[0] * x + m[3] * y + m[6]) / w;
            const double v = (m[1] * x + m[4] * y + m[7]) / w;
            EXPECT_LT(std::hypot(u - g.dst[k].x, v - g.dst[k].y), 0.5) << k;
            ++checked;
            flagged += r->best_inliers_mask[k] ? 1 : 0;
        }
        ASSERT_GT(checked, 0);
        EXPECT_GT(flagged, checked * 9 / 10);
        for (size_t k = 0; k < g.mask.size(); ++k) {
            if (g.mask[k] && g.outlier[k]) {
                EXPECT_FALSE(r->best_inliers_mask[k]) << k;
            }
        }
        EXPECT_FALSE(r->model_from_nbrs);
    }
}

// ---- determinism: the key test ---------------------------------------------

struct DetCase {
    uint32_t seed;
    int w, h;
    double outliers;
    bool anchors;
};

std::vector<DetCase> det_cases() {
    std::vector<DetCase> out;
    const uint32_t seeds[] = {0x91AFB300u, 0x1234567u};
    const int sizes[][2] = {{60, 33}, {20, 12}, {9, 5}};
    const double rates[] = {0.1, 0.3, 0.5};
    for (uint32_t s : seeds)
        for (const auto& sz : sizes)
            for (double r : rates)
                for (bool a : {false, true}) out.push_back({s, sz[0], sz[1], r, a});
    return out;
}

TEST(RansacDeterminism, ThreadedRunEqualsSequentialLoop) {
    const std::vector<DetCase> cases = det_cases();
    int anchored = 0;
    for (int units : {1, 2, 4}) {
        corvanta_test::ScopedYpxUnits scoped(units);
        for (const DetCase& c : cases) {
            SCOPED_TRACE(::testing::Message() << "units " << units << " seed " << c.seed << " grid "
                                              << c.w << "x" << c.h << " outliers " << c.outliers
                                              << " anchors " << c.anchors);
            Grid g = make_grid(c.w, c.h, c.outliers, c.seed ^ 0xABCDu);
            const std::vector<int> anchors = c.anchors ? spread_anchors(g) : std::vector<int>{};
            tebrix_ransac ref(g.src, g.dst, g.mask, anchors, g.valid, kMaxIters, kConfidence, 2.0f,
                              g.plane(), g.frame(), g.mv_block, c.seed, kSearchWindow);
            const Outcome want = sequential_reference(ref);

            corvanta_test::KelmCounters counters;
            SleepyRansac run(g.src, g.dst, g.mask, anchors, g.valid, kMaxIters, kConfidence, 2.0f,
                             g.plane(), g.frame(), g.mv_block, c.seed, kSearchWindow);
            ASSERT_EQ(run.started_threads(), 4u);
            const std::vector<float> model = run.run(0);
            expect_same(outcome_of(run, model), want);
            EXPECT_LT(run.max_sampled_iter.load(), kMaxIters);
            EXPECT_EQ(kelm_test_ypx_bad_unlocks(), 0);
            EXPECT_LE(kelm_test_ypx_max_held(), units);
            anchored += run.model_from_nbrs ? 1 : 0;
        }
    }
    // The table really exercises both sampling modes for the best model.
    EXPECT_GT(anchored, 0);
}

TEST(RansacDeterminism, NoWorkerStartedRunsInOrderOnTheCaller) {
    Grid g = make_grid(30, 17, 0.3, 77u);
    const std::vector<int> anchors = spread_anchors(g);
    tebrix_ransac ref(g.src, g.dst, g.mask, anchors, g.valid, kMaxIters, kConfidence, 2.0f,
                      g.plane(), g.frame(), g.mv_block, 99u, kSearchWindow);
    const Outcome want = sequential_reference(ref);
    corvanta_test::KelmCounters counters;
    corvanta_test::ScopedThreadCreateFailure refuse(4);
    tebrix_ransac run(g.src, g.dst, g.mask, anchors, g.valid, kMaxIters, kConfidence, 2.0f,
                      g.plane(), g.frame(), g.mv_block, 99u, kSearchWindow);
    ASSERT_EQ(run.started_threads(), 0u);
    const std::vector<float> model = run.run(0);
    expect_same(outcome_of(run, model), want);
}

// A job that stalls until every other iteration has been sampled: the
// numbers issued stay below the limit and the result is unchanged.
class StallingRansac : public tebrix_ransac {
public:
    using tebrix_ransac::tebrix_ransac;
    std::atomic<int> sampled{0};
    std::atomic<int> highest{-1};

    float find_min_sampling_set(int set_size, std::vector<_Point2D<float>>* s,
                                std::vector<_Point2D<float>>* d, std::vector<int>* idx,
                                int iteration) override {
        highest.store(std::max(highest.load(), iteration));
        const float w = tebrix_ransac::find_min_sampling_set(set_size, s, d, idx, iteration);
        sampled.fetch_add(1);
        return w;
    }
    std::vector<float> estimate_model_params(std::vector<_Point2D<float>>& s,
                                             std::vector<_Point2D<float>>& d) override {
        // The first job to be estimated is iteration 0's (the turn orders
        // the sampling); hold it until all limit iterations were sampled or
        // a generous bound passes.
        if (!stalled_.exchange(true)) {
            for (int i = 0; i < 20000 && sampled.load() < limit; ++i)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return tebrix_ransac::estimate_model_params(s, d);
    }
    int limit = 0;

private:
    std::atomic<bool> stalled_{false};
};

TEST(RansacRun, AStalledJobNeverPushesIssuingPastTheLimit) {
    for (int max_iters : {5, 12}) {
        SCOPED_TRACE(max_iters);
        Grid g = make_grid(20, 12, 0.5, 31u);
        tebrix_ransac ref(g.src, g.dst, g.mask, {}, g.valid, max_iters, kConfidence, 2.0f,
                          g.plane(), g.frame(), g.mv_block, 5u, kSearchWindow);
        const Outcome want = sequential_reference(ref);
        StallingRansac run(g.src, g.dst, g.mask, {}, g.valid, max_iters, kConfidence, 2.0f,
                           g.plane(), g.frame(), g.mv_block, 5u, kSearchWindow);
        run.limit = max_iters;
        const std::vector<float> model = run.run(0);
        EXPECT_EQ(run.sampled.load(), max_iters);
        EXPECT_EQ(run.highest.load(), max_iters - 1);
        expect_same(outcome_of(run, model), want);
    }
}

TEST(RansacRun, EstimatorNeverRunIsDestroyedCleanly) {
    Grid g = make_grid(20, 12, 0.2, 41u);
    for (int i = 0; i < 3; ++i) {
        auto r = make_estimator(g, {}, 5u);
        EXPECT_EQ(r->status(), 0);
        EXPECT_NE(r->p_vzf_src_pts.get(), nullptr);
    }
}

}  // namespace
