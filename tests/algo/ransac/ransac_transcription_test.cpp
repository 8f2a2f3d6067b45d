// The estimator's whole run against a sequential model of the estimator,
// written here step by step without the estimator's own members: the
// register's draws, the anchor and quadrant lists, both sampling modes and
// their weights, the column-order model, the projection in the vector
// float library with the MSAC pass, the iteration cap and the examination
// in iteration order. Only the sampling geometry (the hulls and the
// four-of-eight choice, tested on their own) is shared. Grids are laid out
// like the feature grid of a frame (first and last rows of cells empty),
// and consecutive frames hand their best sample on as the next anchors, so
// both sampling modes decide best models. The outcome must agree bit for
// bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kelm.h"
#include "ransac_sampling.h"
#include "ransac_test_data.h"
#include "tebrix.h"
#include "tebrix_ransac.h"
#include "zmath.h"

namespace {

using F2 = _Point2D<float>;
using ransac_test::Grid;
using ransac_test::make_grid;

// Both sides of the comparison get these same three constants; the loop bound and the fallback of
// iterations_needed use this one, so no run goes past 50 iterations.
constexpr int kMaxIters = 50;
constexpr float kConfidence = 0.99f;
constexpr unsigned kSearchWindow = 64;

// Each field is checked against a member of tebrix_ransac or the model it returns. While no sample
// has beaten the starting cost, model and sample stay empty and model_iter stays -1.
struct Result {
    std::vector<float> model;
    std::vector<int> sample;
    std::vector<bool> inliers;
    std::vector<std::vector<int>> quadrants;
    int iters = 0;
    int model_iter = -1;
    int max_inliers = 0;
    float cost = 0.0f;           // the best model's cost
    float cost_weighted = 0.0f;  // and its cost x weight
    bool from_nbrs = false;
    float ratio = 0.0f;
};

// The estimator's steps, one after another, on one frame's vectors.
class Transcription {
public:
    Transcription(const Grid& g, std::vector<int> anchors, uint32_t seed, float threshold)
        : src_(g.src), dst_(g.dst), mask_(g.mask), anchors_(std::move(anchors)), state_(seed),
          plane_(g.plane()), frame_(g.frame()) {
        // Errors stay squared throughout, so the threshold is squared once here: 1.5 pixels
        // becomes 2.25.
        thr2_ = threshold * threshold;
        for (bool b : mask_) n_valid_ += b ? 1 : 0;
        // Pixels to cells, rounded up: 64 with 32-pixel blocks gives (64 + 31) / 32 = 2 cells to
        // each side of an anchor.
        window_ = static_cast<int>((kSearchWindow + static_cast<unsigned>(g.mv_block) - 1u) /
                                   static_cast<unsigned>(g.mv_block));
    }

    // Call it once per object: valid_, lists_ and blocks_ are appended to and the register is not
    // reset, so a second call would work on doubled lists.
    Result run() {
        Result out;
        quadrants(out.quadrants);
        anchor_lists();
        for (size_t k = 0; k < mask_.size(); ++k)
            if (mask_[k]) valid_.push_back(static_cast<int>(k));
        build_blocks();

        // The starting bound charges the full penalty for every cell of the grid, masked ones
        // included: 2.25 * 1980 = 4455 for 60x33 at threshold 1.5.
        float best_weighted = thr2_ * static_cast<float>(mask_.size());
        out.cost = best_weighted;
        int cap = kMaxIters;
        int c = 0;
        // cap is read again before each pass, so a good model ends the loop early; c then equals
        // the number of completed iterations.
        for (; c < kMaxIters && c < cap; ++c) {
            std::vector<F2> s, d;
            std::vector<int> idx;
            const float weight = sample(c, s, d, idx);
            const std::vector<float> T = estimate(s, d);
            float cost = 0.0f;
            int inl = 0;
            std::vector<bool> imask;
            consensus(T, cost, inl, imask);
            // Samples compete on cost times weight, and the strict comparison keeps the earlier
            // one on a tie. The plain cost is stored beside it because the estimator reports both.
            if (best_weighted > cost * weight) {
                best_weighted = cost * weight;
                out.cost = cost;
                out.max_inliers = inl;
                out.model = T;
                out.sample = idx;
                out.inliers = imask;
                out.model_iter = c;
            }
            // Uses the inliers of the best model, not of the current one. The minimum keeps the
            // cap from growing again when a later winner has lower cost but fewer inliers.
            cap = std::min(cap, iterations_needed(out.max_inliers));
        }
        out.iters = c;
        out.cost_weighted = best_weighted;
        out.from_nbrs = out.model_iter < 4 && anchor_mode_;
        out.ratio = static_cast<float>(out.max_inliers) / static_cast<float>(n_valid_);
        return out;
    }

private:
    // Linear feedback shift register: shift left, and fold in 0xC5 if the top bit fell out.
    // 0x91AFB300 gives 0x235F66C5. The seed must not be zero, since zero maps to itself and every
    // draw would be equal.
    uint32_t draw() {
        const uint32_t old = state_;
        uint32_t next = old << 1;
        if (old & 0x80000000u) next ^= 0xC5u;
        state_ = next;
        return next;
    }

    int col(int k) const { return static_cast<int>(static_cast<uint32_t>(k) % plane_.width); }
    int row(int k) const { return static_cast<int>(static_cast<uint32_t>(k) / plane_.width); }

    // Valid cells of a rectangle: the nearest to its centre first, then
    // those off the centre row and column; empty when there are none.
    std::vector<int> roi_list(int x, int y, int w, int h) const {
        // Slot 0 is held for the nearest cell and filled in at the end. That cell can occur a
        // second time further on, when it lies off both centre lines.
        std::vector<int> list(1, 0);
        int best = static_cast<int>(std::max(plane_.width, plane_.height));
        int best_idx = 0;
        const int cx = x + (w >> 1), cy = y + (h >> 1);
        for (int yy = y; yy < y + h; ++yy)
            for (int xx = x; xx < x + w; ++xx) {
                const int k = xx + yy * static_cast<int>(plane_.width);
                if (!mask_[static_cast<size_t>(k)]) continue;
                // Chebyshev distance, in cells.
                const int d = std::max(std::abs(cx - xx), std::abs(cy - yy));
                // The index has to be taken before best is lowered. Being strict, the test leaves
                // ties to the first cell in row order.
                if (best > d) best_idx = k;
                best = std::min(best, d);
                if (yy != cy && xx != cx) list.push_back(k);
            }
        // Size 1 means no valid cell was found off the centre row and column. The list is then
        // emptied even if a valid cell on those lines was seen.
        if (list.size() > 1)
            list[0] = best_idx;
        else
            list.clear();
        return list;
    }

    // Corner thirds, clockwise from the top left. These lists take no draws and feed no sampling
    // here; they are only compared with the estimator's.
    void quadrants(std::vector<std::vector<int>>& q) const {
        const int W = static_cast<int>(plane_.width), H = static_cast<int>(plane_.height);
        q.push_back(roi_list(0, 0, W / 3, H / 3));
        q.push_back(roi_list(2 * W / 3, 0, W / 3, H / 3));
        // Multiplying before dividing matters for sizes not divisible by three: with 8 rows the
        // lower third starts at 16 / 3 = 5, not at 4, and covers rows 5 and 6.
        q.push_back(roi_list(2 * W / 3, 2 * H / 3, W / 3, H / 3));
        q.push_back(roi_list(0, 2 * H / 3, W / 3, H / 3));
    }

    void anchor_lists() {
        const int W = static_cast<int>(plane_.width), H = static_cast<int>(plane_.height);
        for (int a : anchors_) {
            const int c = col(a), r = row(a), s = window_;
            // The window is clipped to the plane, with x1 and y1 exclusive. Clipping moves the
            // centre roi_list measures from: an anchor in column 1 with window 2 gives columns 0
            // to 3 and centre column 2.
            const int x0 = std::min(std::max(c - s, 0), W), y0 = std::min(std::max(r - s, 0), H);
            const int x1 = std::min(c + s + 1, W), y1 = std::min(r + s + 1, H);
            lists_.push_back(roi_list(x0, y0, x1 - x0, y1 - y0));
        }
        // One empty list switches anchor sampling off for the whole frame, as does having no
        // anchors, which is the case on the first frame.
        anchor_mode_ = !lists_.empty();
        for (const auto& l : lists_) anchor_mode_ = anchor_mode_ && !l.empty();
    }

    // Pairs sampled cells, last one first, with the nearest anchor still free. Both lists are
    // taken by value because the pairing consumes them, and P needs at least as many entries as A.
    float anchor_weight(std::vector<int> P, std::vector<int> A) const {
        if (A.empty()) return 0.0f;
        const int s1 = window_ + 1;
        const float a = 0.02f;
        float total = 0.0f;
        while (!A.empty()) {
            const int p = P.back();
            P.pop_back();
            int best = 4321;
            size_t bi = 0;
            for (size_t i = 0; i < A.size(); ++i) {
                const int d = std::max(std::abs(col(p) - col(A[i])), std::abs(row(p) - row(A[i])));
                if (d < best) {
                    best = d;
                    bi = i;
                }
            }
            A.erase(A.begin() + static_cast<long>(bi));
            // The bonus falls linearly from 0.02 at distance 0 to nothing at window_ + 1. With
            // window 2, one cell away gives about 0.0133, and three or more give 0. The fused
            // operation rounds once, which matters for bitwise agreement.
            total += std::fma(-(a / static_cast<float>(s1)), static_cast<float>(std::min(best, s1)), a);
        }
        return total;
    }

    // The shoelace sum is twice the hull's area, hence the division by F + F. In magnitude the
    // result is 0.2 times the share of the frame covered: half the frame gives 0.1.
    float area_weight(const std::vector<F2>& pts) const {
        std::vector<F2> h;
        convexHull<F2>(pts, h);
        float S = 0.0f;
        for (size_t i = 0; i < h.size(); ++i) {
            const F2& p = h[i];
            const F2& q = h[(i + 1) % h.size()];
            S += std::fma(p.x, q.y, -(q.x * p.y));
        }
        const float F = static_cast<float>(frame_.width * frame_.height);
        return (S * 0.2f) / (F + F);
    }

    // Fills the four pairs and returns the weight for their cost. A smaller weight favours a
    // sample, so closeness to the anchors and a wide spread both help it win.
    float sample(int i, std::vector<F2>& s, std::vector<F2>& d, std::vector<int>& idx) {
        if (anchor_mode_ && i < 4) {
            for (const auto& L : lists_) {
                // Drawn even in iteration 0, which ignores the value; skipping it would shift all
                // later draws.
                const uint32_t r = draw() % static_cast<uint32_t>(L.size());
                const int k = i == 0 ? L[0] : L[r];
                idx.push_back(k);
                s.push_back(src_[static_cast<size_t>(k)]);
                d.push_back(dst_[static_cast<size_t>(k)]);
            }
            return (1.0f - anchor_weight(idx, anchors_)) - area_weight(s);
        }
        const uint32_t m = static_cast<uint32_t>(valid_.size());
        std::vector<uint32_t> r;
        std::vector<F2> sampled;
        std::vector<int> pos;
        // A rejected set of eight is thrown away whole, but its draws stay spent: the register is
        // not wound back.
        do {
            r.clear();
            std::vector<F2> cand;
            for (int j = 0; j < 8; ++j) {
                // Repeats are redrawn until the eight positions differ, so at least eight valid
                // cells are required for this to end.
                uint32_t v = draw() % m;
                while (std::find(r.begin(), r.end(), v) != r.end()) v = draw() % m;
                r.push_back(v);
                cand.push_back(dst_[static_cast<size_t>(valid_[v])]);
            }
            if (find_largest_area_pts(cand, sampled, pos, 4) != -1) break;
        } while (true);
        for (int j = 0; j < 4; ++j) {
            // Two lookups: pos selects among the eight draws, and the draw is a position in
            // valid_, which holds the cell index.
            const int k = valid_[r[static_cast<size_t>(pos[static_cast<size_t>(j)])]];
            idx.push_back(k);
            s.push_back(src_[static_cast<size_t>(k)]);
            d.push_back(dst_[static_cast<size_t>(k)]);
        }
        return 1.0f - area_weight(s);
    }

    static std::vector<float> estimate(const std::vector<F2>& s, const std::vector<F2>& d) {
        float a[8], b[8], H[9];
        for (int i = 0; i < 4; ++i) {
            a[2 * i] = s[static_cast<size_t>(i)].x;
            a[2 * i + 1] = s[static_cast<size_t>(i)].y;
            b[2 * i] = d[static_cast<size_t>(i)].x;
            b[2 * i + 1] = d[static_cast<size_t>(i)].y;
        }
        (void)tbxGetPerspectiveTransformf32(a, b, H);
        // Row order to column order, as spec_project reads it: the shifts H[2] and H[5] land in
        // T[6] and T[7].
        return {H[0], H[3], H[6], H[1], H[4], H[7], H[2], H[5], H[8]};
    }

    // Packs the valid source points, without gaps and in cell order, into blocks of 32; consensus
    // relies on that order to find each point's cell again.
    void build_blocks() {
        float xs[32] = {}, ys[32] = {};
        int lane = 0;
        kelm_ypx_lock(KELM_YPX_MODE_128B);
        for (size_t k = 0; k < mask_.size(); ++k) {
            if (!mask_[k]) continue;
            xs[lane] = src_[k].x;
            ys[lane] = src_[k].y;
            if (++lane == 32) {
                blocks_.push_back({zm_vzf32_from_float(xs), zm_vzf32_from_float(ys)});
                lane = 0;
            }
        }
        // A partly filled last block keeps older values in its spare lanes. They get projected
        // too, but consensus stops at the last valid cell and does not read them.
        if (lane > 0) blocks_.push_back({zm_vzf32_from_float(xs), zm_vzf32_from_float(ys)});
        kelm_ypx_unlock();
    }

    void consensus(const std::vector<float>& T, float& cost, int& inl, std::vector<bool>& imask) {
        std::vector<F2> proj(blocks_.size() * 32);
        kelm_ypx_lock(KELM_YPX_MODE_128B);
        for (size_t b = 0; b < blocks_.size(); ++b) {
            float xs[32], ys[32];
            ransac_test::spec_project(T.data(), blocks_[b].x, blocks_[b].y, xs, ys);
            for (int l = 0; l < 32; ++l) proj[b * 32 + static_cast<size_t>(l)] = F2{xs[l], ys[l]};
        }
        kelm_ypx_unlock();
        cost = 0.0f;
        inl = 0;
        imask.assign(dst_.size(), false);
        size_t j = 0;
        // j counts valid cells and k all cells, since proj is packed while dst_ and the mask cover
        // the whole grid.
        for (size_t k = 0; k < mask_.size(); ++k) {
            if (!mask_[k]) continue;
            const F2 p = proj[j++], q = dst_[k];
            const float e = std::fma(p.x - q.x, p.x - q.x, (p.y - q.y) * (p.y - q.y));
            // An inlier costs its squared error, anything else a flat thr2_. At threshold 1.5, an
            // offset of (0.6, 0.8) costs 1.0 and one of (2, 0) costs 2.25 rather than 4. An error
            // that is not a number fails the test and counts as an outlier.
            if (thr2_ > e) {
                ++inl;
                imask[k] = true;
                cost += e;
            } else {
                cost += thr2_;
            }
        }
    }

    // Iterations needed to draw four inliers at once with the wanted confidence. A ratio of 0.9
    // gives p = 0.6561 and 4.31, rounded up to 5; a ratio of 0.5 gives 72, which the cap of 50
    // overrides.
    int iterations_needed(int inliers) const {
        const float w = static_cast<float>(inliers) / static_cast<float>(n_valid_);
        const float p = powf(w, 4.0f);
        // Catches ratios below about 0.18, including no inliers at all, where the logarithm in the
        // divisor would be zero.
        if (static_cast<double>(p) < 0.001) return kMaxIters;
        return static_cast<int>(std::ceil(std::log(1.0 - static_cast<double>(kConfidence)) /
                                          std::log(1.0 - static_cast<double>(p))));
    }

    std::vector<F2> src_, dst_;
    std::vector<bool> mask_;
    std::vector<int> anchors_;
    uint32_t state_;
    tbxSize plane_, frame_;
    float thr2_ = 0.0f;
    int n_valid_ = 0;
    int window_ = 0;
    std::vector<int> valid_;
    std::vector<std::vector<int>> lists_;
    bool anchor_mode_ = false;
    std::vector<vzfPoint2D> blocks_;
};

// Compares bytes, so 0.0 and -0.0 differ while identical NaN patterns match.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * 4) == 0);
}

// A frame's grid: no features in the first and last row of cells.
Grid frame_grid(int w, int h, double outliers, uint32_t seed) {
    Grid g = make_grid(w, h, outliers, seed, 0.3, 0.9);
    for (int k = 0; k < w * h; ++k) {
        const int r = k / w;
        if ((r == 0 || r == h - 1) && g.mask[static_cast<size_t>(k)]) {
            g.mask[static_cast<size_t>(k)] = false;
            // The count is handed to the estimator next to the mask, so the two must stay in step.
            --g.valid;
        }
    }
    return g;
}

struct SequenceCase {
    int w, h;
    double outliers;
    float threshold;
};

class RansacTranscription : public ::testing::TestWithParam<SequenceCase> {};

// Ten consecutive frames, seeds from the stabilisation's seed table in
// turn, each frame's best sample the next frame's anchors.
TEST_P(RansacTranscription, RunEqualsTheSpecifiedSequence) {
    const SequenceCase c = GetParam();
    const uint32_t seeds[10] = {0x91AFB300u, 0xC3DAB4B2u, 0x5A29A6C3u, 0xA34E4106u, 0x2A4FEB70u,
                                0x248DFC6Au, 0x686490C7u, 0x1340676Bu, 0x976DB605u, 0x4F4D5DA9u};
    // Empty for frame 0, which therefore samples at random only.
    std::vector<int> anchors;
    int anchored = 0;
    for (int frame = 0; frame < 10; ++frame) {
        SCOPED_TRACE(::testing::Message() << "frame " << frame);
        // Each frame gets its own motion and mask but the same plane size, so anchors from the
        // previous frame remain valid cell indices.
        const Grid g = frame_grid(c.w, c.h, c.outliers, 1000u * static_cast<uint32_t>(frame) + 17u);
        Transcription spec(g, anchors, seeds[frame], c.threshold);
        const Result want = spec.run();

        // Source points: the current positions; destination points: the
        // reference centres.
        tebrix_ransac run(g.src, g.dst, g.mask, anchors, g.valid, kMaxIters, kConfidence, c.threshold,
                          g.plane(), g.frame(), g.mv_block, seeds[frame], kSearchWindow);
        ASSERT_EQ(run.status(), 0);
        const std::vector<float> model = run.run(0);
        EXPECT_TRUE(same_bits(model, want.model));
        EXPECT_EQ(run.best_sampling_set_idx, want.sample);
        EXPECT_EQ(run.best_inliers_mask, want.inliers);
        EXPECT_EQ(run.quadrants_samples, want.quadrants);
        EXPECT_EQ(run.num_iters_done, want.iters);
        EXPECT_EQ(run.model_iter, want.model_iter);
        EXPECT_EQ(run.max_num_inliers, want.max_inliers);
        EXPECT_EQ(0, std::memcmp(&run.cost_best_actual, &want.cost, sizeof(float)));
        EXPECT_EQ(0, std::memcmp(&run.cost_best_weighted, &want.cost_weighted, sizeof(float)));
        EXPECT_EQ(run.model_from_nbrs, want.from_nbrs);
        EXPECT_EQ(0, std::memcmp(&run.inliers_ratio, &want.ratio, sizeof(float)));
        anchored += want.from_nbrs ? 1 : 0;
        // Taken from the estimator; both sides get the same anchors next time even if this frame's
        // samples differed.
        anchors = run.best_sampling_set_idx;
    }
    // The sequence exercises the anchors: after the first frame some best
    // models come from anchor sampling.
    EXPECT_GT(anchored, 0);
}

INSTANTIATE_TEST_SUITE_P(Grids, RansacTranscription,
                         ::testing::Values(SequenceCase{60, 33, 0.1, 1.5f}, SequenceCase{60, 33, 0.3, 2.0f},
                                           SequenceCase{60, 33, 0.5, 2.5f}, SequenceCase{30, 17, 0.2, 1.0f},
                                           SequenceCase{15, 8, 0.4, 2.0f}),
                         [](const ::testing::TestParamInfo<SequenceCase>& i) {
                             // Scaled to integers because test names may not contain a decimal
                             // point, for example 60x33_Outliers10_Threshold15. Cases must still
                             // differ after truncation, as names have to be unique.
                             return std::to_string(i.param.w) + "x" + std::to_string(i.param.h) + "_Outliers" +
                                    std::to_string(static_cast<int>(i.param.outliers * 100)) + "_Threshold" +
                                    std::to_string(static_cast<int>(i.param.threshold * 10));
                         });

}  // namespace
