/*
 * tebrix_ransac: see tebrix_ransac.h.
 */
#include "tebrix_ransac.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "corvanta_log.h"
#include "ransac_sampling.h"

namespace {

// Used twice: as the number of pool threads and, in run(), as the number of jobs issued before the
// first result is collected. After that each collected job issues the next, so at most this many
// jobs are issued and not yet collected.
constexpr int kPoolWorkers = 4;
// Points per vector block. The constructor's block count, (n + 31) >> 5, has the same 32 written
// out, so the two must change together.
constexpr int kLanes = 32;
constexpr size_t kBlockAlign = 256;

/* The mask with every cell that has no source or destination point
 * cleared, so no later step indexes past the point vectors. */
std::vector<bool> usable_mask(std::vector<bool> mask, size_t n_src, size_t n_dst) {
    // Cells at or past the shorter point vector are cleared, but the mask keeps its length. With
    // 10 source points, 8 destination points and a 12-entry mask, entries 8 to 11 become false.
    const size_t n = std::min(n_src, n_dst);
    for (size_t k = n; k < mask.size(); ++k) mask[k] = false;
    return mask;
}

int count_valid(const std::vector<bool>& mask) {
    int n = 0;
    for (bool b : mask) n += b ? 1 : 0;
    return n;
}

/* (ransac_search_window + mv_block - 1) / mv_block in unsigned arithmetic;
 * 0 for a block size that is not positive, and clamped to the int range. */
int search_window_cells(unsigned int window, int mv_block) {
    // A window that is not a multiple of the block size rounds up to one more cell: with 16-pixel
    // blocks, 64 gives 79 / 16 = 4 and 65 gives 80 / 16 = 5.
    if (mv_block <= 0) return 0;
    const unsigned int b = static_cast<unsigned int>(mv_block);
    const unsigned int s = (window + b - 1u) / b;
    return s > static_cast<unsigned int>(INT_MAX) ? INT_MAX : static_cast<int>(s);
}

/* Orientation of p, q, r as the hull computes it (first product fused). */
float orientation(const _Point2D<float>& p, const _Point2D<float>& q, const _Point2D<float>& r) {
    // Twice the signed area of the triangle, so 0 means the three points are taken as collinear.
    // For (0,0), (1,0), (2,3) it is 0 * 1 - 1 * 3 = -3. sampling_possible() tests only for zero,
    // not for the sign.
    return std::fma(q.y - p.y, r.x - q.x, -((q.x - p.x) * (r.y - q.y)));
}

/* Holds the vector unit for a scope; gives it back only when it was
 * granted, so a refused lock never leads to an unmatched unlock. */
class YpxHold {
public:
    // A return of 0 means the lock was granted. The result is kept because the destructor needs it
    // to decide whether an unlock is due.
    YpxHold() : held_(kelm_ypx_lock(KELM_YPX_MODE_128B) == 0) {}
    ~YpxHold() {
        if (held_) kelm_ypx_unlock();
    }
    // A copy would carry the same held_ flag and unlock a second time for one lock.
    YpxHold(const YpxHold&) = delete;
    YpxHold& operator=(const YpxHold&) = delete;

private:
    bool held_;
};

}  // namespace

// For each point this computes nx = T[0]x + T[3]y + T[6], ny = T[1]x + T[4]y + T[7] and d = T[2]x
// + T[5]y + T[8], then writes (nx/d, ny/d). With T = (1,0,0, 0,1,0, 5,-2,1) the point (10,20)
// gives nx = 15, ny = 18, d = 1 and lands on (15,18).
void ransac_project_blocks(const float* T, const vzfPoint2D* blocks, int n_blocks,
                           _Point2D<float>* out) {
    zm_vzf32_t Z[9];
    float lanes[kLanes];
    for (int i = 0; i < 9; ++i) {
        // Each coefficient is copied into all 32 lanes, so one vector operation applies it to a
        // whole block of points.
        for (int l = 0; l < kLanes; ++l) lanes[l] = T[i];
        Z[i] = zm_vzf32_from_float_inl(lanes);
    }
    float xs[kLanes];
    float ys[kLanes];
    for (int b = 0; b < n_blocks; ++b) {
        const zm_vzf32_t X = blocks[b].x;
        const zm_vzf32_t Y = blocks[b].y;
        const zm_vzf32_t nx = zm_vzf32_mpyadd_inl(zm_vzf32_mpyadd_inl(Z[6], X, Z[0]), Y, Z[3]);
        const zm_vzf32_t ny = zm_vzf32_mpyadd_inl(zm_vzf32_mpyadd_inl(Z[7], X, Z[1]), Y, Z[4]);
        const zm_vzf32_t d = zm_vzf32_mpyadd_inl(zm_vzf32_mpyadd_inl(Z[8], X, Z[2]), Y, Z[5]);
        const zm_vzf32_t inv = zm_vzf32_inverse_inl(d);
        zm_vzf32_to_float_inl(zm_vzf32_mpy_inl(inv, nx), xs);
        zm_vzf32_to_float_inl(zm_vzf32_mpy_inl(inv, ny), ys);
        // Lane l of block b lands at out[32b + l], which keeps the packing order of the
        // constructor. Padding lanes of the last block are written too, so out needs the full
        // n_blocks * 32 entries.
        _Point2D<float>* o = out + static_cast<size_t>(b) * kLanes;
        for (int l = 0; l < kLanes; ++l) o[l] = _Point2D<float>{xs[l], ys[l]};
    }
}

// The threshold is compared with a squared distance, so it must already be squared. With threshold
// 9, an offset of (1,2) gives e = 5, an inlier adding 5; an offset of (3,0) gives e = 9, which is
// not below the threshold, so it is an outlier adding 9.
void ransac_msac_pass(const _Point2D<float>* projected, const std::vector<_Point2D<float>>& dst,
                      const std::vector<bool>& mask, float threshold,
                      model_ranking_params* result) {
    result->cost = 0.0f;
    result->num_inliers = 0;
    result->inliers_mask.assign(dst.size(), false);
    const size_t n = std::min(mask.size(), dst.size());
    size_t j = 0;
    for (size_t k = 0; k < n; ++k) {
        // j must not advance here: projected has no entry for a masked-out cell, and stepping j
        // would pair every later point with the wrong destination.
        if (!mask[k]) continue;
        const _Point2D<float> p = projected[j];
        const _Point2D<float> q = dst[k];
        const float dx = p.x - q.x;
        const float dy = p.y - q.y;
        const float e = std::fma(dx, dx, dy * dy);
        // A NaN error makes this comparison false, so a model full of NaNs counts each valid cell
        // as an outlier and never puts NaN into the cost.
        if (threshold > e) {
            ++result->num_inliers;
            result->inliers_mask[k] = true;
            result->cost += e;
        } else {
            result->cost += threshold;
        }
        ++j;
    }
}

tebrix_ransac::tebrix_ransac(std::vector<_Point2D<float>> _data_src,
                             std::vector<_Point2D<float>> _data_dst, std::vector<bool> _data_mask,
                             std::vector<int> _anchor_pts, int _num_valid_pts, int _max_iters,
                             float _confidence, float _error_threshold, tbxSize _mv_plane_sz,
                             tbxSize _frame_sz, int mv_block_size, unsigned int seed,
                             unsigned int ransac_search_window)
    : thread_pool<ransac_job_t*>(kPoolWorkers),
      // The valid cells are counted from the mask: the blocks below hold
      // one lane per valid cell, whatever length the caller gave.
      num_data_pts(count_valid(usable_mask(_data_mask, _data_src.size(), _data_dst.size()))),
      max_iters(_max_iters),
      confidence(_confidence),
      error_threshold(_error_threshold * _error_threshold),
      min_sampling_set_size(4),
      max_anchor_weight_factor(0.02f),
      max_area_weight_factor(0.2f),
      nbr_sample_iters(4),
      dst_data(std::move(_data_dst)),
      src_data(std::move(_data_src)),
      mask_data(usable_mask(std::move(_data_mask), src_data.size(), dst_data.size())),
      mv_plane_sz(_mv_plane_sz),
      frame_sz(_frame_sz),
      sample_around_anchor_pts(false),
      anchor_search_window(0),
      status_(0),
      find_min_sample_iter(0),
      iter_cap(0),
      max_num_inliers(0),
      cost_best_actual(0.0f),
      cost_best_weighted(0.0f),
      vzf_src_pts_len(0),
      num_iters_done(0),
      model_iter(-1),
      model_from_nbrs(false),
      inliers_ratio(0.0f) {
    (void)_num_valid_pts;
    kelm_mutex_init(&find_min_sample_lock);
    kelm_cond_init(&find_min_sample_cond);
    rand_gen.seed(seed);
    // The starting cost treats every grid cell as an outlier, masked ones included. With 100
    // cells, 80 of them valid, and a squared threshold of 9, it is 900, while a model with no
    // inliers costs 720 before weighting.
    cost_best_actual = error_threshold * static_cast<float>(mask_data.size());
    cost_best_weighted = cost_best_actual;
    anchor_search_window = search_window_cells(ransac_search_window, mv_block_size);
    anchor_pts = std::move(_anchor_pts);

    // Rounds up to whole blocks: 70 valid cells give 101 >> 5 = 3 blocks, the last with 6 lanes in
    // use. With no valid cell the pointer stays null and status_ stays 0; run() then stops at
    // sampling_possible().
    vzf_src_pts_len = (num_data_pts + 31) >> 5;
    if (vzf_src_pts_len == 0) return;
    const size_t bytes = static_cast<size_t>(vzf_src_pts_len) * sizeof(vzfPoint2D);
    // The memory comes from aligned_alloc, so it has to go back through free(), which is what the
    // pointer's deleter calls; a plain delete would not match.
    p_vzf_src_pts.reset(static_cast<vzfPoint2D*>(std::aligned_alloc(kBlockAlign, bytes)));
    if (!p_vzf_src_pts) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "Failed to allocate vector src pts\n");
        status_ = 1;
        return;
    }

    // Taken only after the early returns above, and held until the constructor ends because the
    // conversions below use the vector unit.
    YpxHold hold;
    float xs[kLanes] = {};
    float ys[kLanes] = {};
    int lane = 0;
    int block = 0;
    // Valid cells are packed without gaps in ascending k. ransac_msac_pass() walks the mask in the
    // same order to match projected points with cells, so the two loops must keep the same order
    // and the same mask.
    for (size_t k = 0; k < mask_data.size(); ++k) {
        if (!mask_data[k]) continue;
        xs[lane] = src_data[k].x;
        ys[lane] = src_data[k].y;
        if (++lane == kLanes) {
            p_vzf_src_pts.get()[block].x = zm_vzf32_from_float_inl(xs);
            p_vzf_src_pts.get()[block].y = zm_vzf32_from_float_inl(ys);
            ++block;
            lane = 0;
        }
    }
    // The last block's lanes past the last point keep the previous block's
    // values (0 for the first block); they are never compared.
    if (lane > 0) {
        p_vzf_src_pts.get()[block].x = zm_vzf32_from_float_inl(xs);
        p_vzf_src_pts.get()[block].y = zm_vzf32_from_float_inl(ys);
    }
}

tebrix_ransac::~tebrix_ransac() {
    // The workers wait on the pool's queue; join them before the members
    // a job would use go away.
    stop_threads();
    kelm_mutex_destroy(&find_min_sample_lock);
    kelm_cond_destroy(&find_min_sample_cond);
}

// Takes the first valid reference point, then the first one that differs from it, then looks for a
// third off the line through both. Repeated points cannot pass as a line: if all are equal, p1
// stays null and the answer is false.
bool tebrix_ransac::sampling_possible() const {
    if (num_data_pts < 8) return false;
    const _Point2D<float>* p0 = nullptr;
    const _Point2D<float>* p1 = nullptr;
    for (size_t k = 0; k < mask_data.size(); ++k) {
        if (!mask_data[k]) continue;
        const _Point2D<float>& q = dst_data[k];
        if (p0 == nullptr) {
            p0 = &q;
        } else if (p1 == nullptr) {
            if (q.x != p0->x || q.y != p0->y) p1 = &q;
        } else if (orientation(*p0, *p1, q) != 0.0f) {
            return true;
        }
    }
    return false;
}

void tebrix_ransac::get_valid_samples() {
    // Lists the grid indices of the valid cells, so that a random position below the list's size
    // always names a valid cell and no draw is wasted on a masked one.
    valid_samples.clear();
    for (size_t k = 0; k < mask_data.size(); ++k) {
        if (mask_data[k]) valid_samples.push_back(static_cast<int>(k));
    }
}

void tebrix_ransac::get_quadrant_samples() {
    // The four rectangles are the corner thirds of the grid, in the order top left, top right,
    // bottom right, bottom left. Integer division sets their size: a width of 40 gives rectangles
    // 13 cells wide, the right ones starting at column 26.
    const uint32_t W = mv_plane_sz.width;
    const uint32_t H = mv_plane_sz.height;
    std::vector<tbxRect> rois = {
        {0, 0, W / 3u, H / 3u},
        {static_cast<int32_t>(2u * W / 3u), 0, W / 3u, H / 3u},
        {static_cast<int32_t>(2u * W / 3u), static_cast<int32_t>(2u * H / 3u), W / 3u, H / 3u},
        {0, static_cast<int32_t>(2u * H / 3u), W / 3u, H / 3u},
    };
    quadrants_samples = get_point_idx_in_roi(rois, mv_plane_sz);
}

void tebrix_ransac::get_anchor_samples() {
    anchor_pts_nbr_samples.clear();
    sample_around_anchor_pts = false;
    const int64_t W = mv_plane_sz.width;
    const int64_t H = mv_plane_sz.height;
    if (W == 0 || H == 0) return;
    // The window arithmetic is 64-bit because the window can be as large as INT_MAX, and c + s + 1
    // would overflow an int.
    const int64_t s = anchor_search_window;
    std::vector<tbxRect> rois;
    rois.reserve(anchor_pts.size());
    for (int a : anchor_pts) {
        // An anchor is a grid index, split into column and row. With W = 40 and a window of 2,
        // anchor 85 is column 5, row 2, and its rectangle covers columns 3 to 7. An index past the
        // plane, or a negative one turned into a large unsigned value, can end up with an empty
        // rectangle, which switches anchor sampling off.
        const uint32_t ua = static_cast<uint32_t>(a);
        const int64_t c = static_cast<int64_t>(ua % static_cast<uint32_t>(W));
        const int64_t r = static_cast<int64_t>(ua / static_cast<uint32_t>(W));
        const int64_t x0 = std::min(std::max(c - s, int64_t{0}), W);
        const int64_t y0 = std::min(std::max(r - s, int64_t{0}), H);
        const int64_t x1 = std::min(c + s + 1, W);
        const int64_t y1 = std::min(r + s + 1, H);
        rois.push_back(tbxRect{static_cast<int32_t>(x0), static_cast<int32_t>(y0),
                               static_cast<uint32_t>(std::max(x1 - x0, int64_t{0})),
                               static_cast<uint32_t>(std::max(y1 - y0, int64_t{0}))});
    }
    anchor_pts_nbr_samples = get_point_idx_in_roi(rois, mv_plane_sz);
    // Anchor sampling takes one cell from each list, so it needs one
    // non-empty list per sample point.
    bool all = !anchor_pts_nbr_samples.empty() &&
               anchor_pts_nbr_samples.size() == static_cast<size_t>(min_sampling_set_size);
    for (const std::vector<int>& l : anchor_pts_nbr_samples) all = all && !l.empty();
    sample_around_anchor_pts = all;
}

// Gives one list per rectangle, in the same order. Entry 0 is the valid cell nearest the
// rectangle's centre, by the larger of the row and column distances; the rest are valid cells
// sharing neither row nor column with the centre. A list with none of the latter comes back empty.
std::vector<std::vector<int>> tebrix_ransac::get_point_idx_in_roi(std::vector<tbxRect>& rois,
                                                                  tbxSize plane_size) {
    std::vector<std::vector<int>> result;
    result.reserve(rois.size());
    const int64_t PW = mv_plane_sz.width;
    const int64_t PH = mv_plane_sz.height;
    for (const tbxRect& roi : rois) {
        // Slot 0 is a placeholder for the nearest cell, filled in after the scan. This is why the
        // test below asks for more than one entry.
        std::vector<int> list(1, 0);
        int64_t best = std::max(plane_size.width, plane_size.height);
        int best_idx = 0;
        const int64_t cx = static_cast<int64_t>(roi.x) + (roi.width >> 1);
        const int64_t cy = static_cast<int64_t>(roi.y) + (roi.height >> 1);
        // Only cells inside the plane exist; the rest of the rectangle has
        // no valid cell and is skipped.
        const int64_t xb = std::max<int64_t>(roi.x, 0);
        const int64_t xe = std::min<int64_t>(static_cast<int64_t>(roi.x) + roi.width, PW);
        const int64_t yb = std::max<int64_t>(roi.y, 0);
        const int64_t ye = std::min<int64_t>(static_cast<int64_t>(roi.y) + roi.height, PH);
        for (int64_t yy = yb; yy < ye; ++yy) {
            for (int64_t xx = xb; xx < xe; ++xx) {
                const int64_t k = xx + yy * PW;
                if (k >= static_cast<int64_t>(mask_data.size()) || !mask_data[static_cast<size_t>(k)])
                    continue;
                const int64_t d = std::max(std::llabs(cx - xx), std::llabs(cy - yy));
                // Strictly smaller, so among equally near cells the first in row order wins. The
                // chosen cell may also be pushed below and then appears twice in the list.
                if (best > d) best_idx = static_cast<int>(k);
                best = std::min(best, d);
                if (yy != cy && xx != cx) list.push_back(static_cast<int>(k));
            }
        }
        if (list.size() > 1) {
            list[0] = best_idx;
        } else {
            list.clear();
        }
        result.push_back(std::move(list));
    }
    return result;
}

// Both vectors are taken by value because the loop uses them up. Points are handled from last to
// first; each takes its nearest remaining anchor, which is then removed so that no two points are
// credited for the same anchor.
float tebrix_ransac::anchor_weight_factor(std::vector<int> pts, std::vector<int> anchors) {
    if (anchors.empty()) return 0.0f;
    const uint32_t W = mv_plane_sz.width;
    if (W == 0) return 0.0f;
    // One more than the window, so a point at the window's edge still earns a little. The guard
    // keeps the addition from overflowing when the window was clamped to INT_MAX.
    const int s1 = anchor_search_window == INT_MAX ? INT_MAX : anchor_search_window + 1;
    const float a = max_anchor_weight_factor;
    const float step = a / static_cast<float>(s1);
    float total = 0.0f;
    while (!anchors.empty() && !pts.empty()) {
        const uint32_t p = static_cast<uint32_t>(pts.back());
        pts.pop_back();
        const int64_t pc = p % W;
        const int64_t pr = p / W;
        int64_t best = 4321;
        size_t best_i = 0;
        for (size_t i = 0; i < anchors.size(); ++i) {
            const uint32_t q = static_cast<uint32_t>(anchors[i]);
            const int64_t d = std::max(std::llabs(pc - static_cast<int64_t>(q % W)),
                                       std::llabs(pr - static_cast<int64_t>(q / W)));
            if (d < best) {
                best = d;
                best_i = i;
            }
        }
        anchors.erase(anchors.begin() + static_cast<std::ptrdiff_t>(best_i));
        // The credit falls linearly from 0.02 at distance 0 to nothing at s1 or beyond. With a
        // window of 3, s1 is 4, and a point one cell away earns 0.02 - 0.005 = 0.015.
        const float m = static_cast<float>(std::min<int64_t>(best, s1));
        total += std::fma(-step, m, a);
    }
    return total;
}

float tebrix_ransac::area_weight_factor(std::vector<_Point2D<float>>& pts) {
    std::vector<_Point2D<float>> hull;
    ::convexHull<_Point2D<float>>(pts, hull);
    // The shoelace sum gives twice the hull's signed area, hence the division by twice the frame
    // area below. A sum matching a quarter of the frame gives 0.2 * 0.25 = 0.05. An empty hull
    // skips the loop and leaves 0.
    float S = 0.0f;
    const size_t n = hull.size();
    for (size_t i = 0; i < n; ++i) {
        const _Point2D<float>& h0 = hull[i];
        const _Point2D<float>& h1 = hull[(i + 1) % n];
        S += std::fma(h0.x, h1.y, -(h1.x * h0.y));
    }
    const float F = static_cast<float>(frame_sz.width * frame_sz.height);
    return (S * max_area_weight_factor) / (F + F);
}

// The returned weight multiplies the model's cost in examine_job(), so a smaller weight favours
// the sample: wide spread and closeness to the anchors both lower it. The draws advance the shared
// generator, so calls must come in iteration order for a seed to give a repeatable result.
float tebrix_ransac::find_min_sampling_set(int set_size, std::vector<_Point2D<float>>* src_set,
                                           std::vector<_Point2D<float>>* dst_set,
                                           std::vector<int>* src_set_idx, int iteration) {
    src_set->clear();
    dst_set->clear();
    src_set_idx->clear();
    if (sample_around_anchor_pts && iteration < nbr_sample_iters) {
        for (const std::vector<int>& list : anchor_pts_nbr_samples) {
            // Drawn even in iteration 0, which uses the nearest cell instead, so the generator
            // moves on by one call per list in each anchor iteration. The lists cannot be empty
            // here, since sample_around_anchor_pts is set only when all have entries.
            const uint32_t r = rand_gen.rand_mod(static_cast<uint32_t>(list.size()));
            const int k = iteration == 0 ? list[0] : list[r];
            src_set_idx->push_back(k);
            src_set->push_back(src_data[static_cast<size_t>(k)]);
            dst_set->push_back(dst_data[static_cast<size_t>(k)]);
        }
        return (1.0f - anchor_weight_factor(*src_set_idx, anchor_pts)) -
               area_weight_factor(*src_set);
    }

    // Random mode: eight distinct positions in valid_samples, the four of
    // them whose reference points span the largest area. run() has checked
    // that there are at least eight valid cells, not all on one line.
    // Both redraw loops are bounded, so that no generator state or input
    // keeps the sampling lock forever: a position still taken after
    // kMaxRedraws draws gives way to the next free one, and after
    // kMaxAttempts sets of collinear candidates the sample stays empty
    // (a model that maps nothing). Neither bound is reached in practice.
    const uint32_t m = static_cast<uint32_t>(valid_samples.size());
    if (m < 8u || set_size != 4) return 0.0f;
    constexpr int kCandidates = 8;
    constexpr int kMaxRedraws = 1024;
    constexpr int kMaxAttempts = 4096;
    uint32_t r[kCandidates];
    std::vector<_Point2D<float>> candidates(kCandidates);
    std::vector<_Point2D<float>> sampled_pts;
    std::vector<int> sampled_idx;
    auto taken = [&r](int j, uint32_t v) {
        bool dup = false;
        for (int i = 0; i < j; ++i) dup = dup || (r[i] == v);
        return dup;
    };
    bool found = false;
    for (int attempt = 0; attempt < kMaxAttempts && !found; ++attempt) {
        for (int j = 0; j < kCandidates; ++j) {
            uint32_t v = rand_gen.rand_mod(m);
            for (int redraw = 0; redraw < kMaxRedraws && taken(j, v); ++redraw) v = rand_gen.rand_mod(m);
            while (taken(j, v)) v = (v + 1u) % m;  // j < 8 <= m: a position is free
            r[j] = v;
            candidates[static_cast<size_t>(j)] =
                dst_data[static_cast<size_t>(valid_samples[v])];
        }
        // A return of -1 means no usable four points among the eight, and the whole set is drawn
        // again. Otherwise sampled_idx holds positions within the candidates, not grid indices.
        found = ::find_largest_area_pts(candidates, sampled_pts, sampled_idx, set_size) != -1;
    }
    if (!found) return 0.0f;
    for (int j = 0; j < set_size; ++j) {
        // Two lookups lead back to the grid: candidate number to position in valid_samples, then
        // position to cell index. The same cell gives both points of the pair, so source and
        // destination stay matched.
        const int k = valid_samples[r[sampled_idx[static_cast<size_t>(j)]]];
        src_set_idx->push_back(k);
        src_set->push_back(src_data[static_cast<size_t>(k)]);
        dst_set->push_back(dst_data[static_cast<size_t>(k)]);
    }
    return 1.0f - area_weight_factor(*src_set);
}

std::vector<float> tebrix_ransac::estimate_model_params(std::vector<_Point2D<float>>& src_set,
                                                        std::vector<_Point2D<float>>& dst_set) {
    float H[9];
    if (src_set.size() < 4 || dst_set.size() < 4) {
        // No four-point sample: a model that maps nothing (scored as all
        // outliers).
        for (float& h : H) h = std::nanf("");
    } else {
        float s[8];
        float d[8];
        for (int i = 0; i < 4; ++i) {
            s[2 * i] = src_set[static_cast<size_t>(i)].x;
            s[2 * i + 1] = src_set[static_cast<size_t>(i)].y;
            d[2 * i] = dst_set[static_cast<size_t>(i)].x;
            d[2 * i + 1] = dst_set[static_cast<size_t>(i)].y;
        }
        // A degenerate sample gives NaNs and is scored like any other.
        (void)tbxGetPerspectiveTransformf32(s, d, H);
    }
    // Transposes the row-major H into the column order that ransac_project_blocks() reads; H[2],
    // the x translation, ends up at index 6.
    return std::vector<float>{H[0], H[3], H[6], H[1], H[4], H[7], H[2], H[5], H[8]};
}

model_ranking_params tebrix_ransac::find_consensus_set(std::vector<float>& transform, int iter) {
    (void)iter;
    model_ranking_params result;
    if (!p_vzf_src_pts || transform.size() < 9) {
        // Nothing to project (no points, or the blocks already released):
        // every valid cell counts as an outlier.
        result.inliers_mask.assign(dst_data.size(), false);
        result.cost = error_threshold * static_cast<float>(num_data_pts);
        return result;
    }
    // Sized for whole blocks, since the projection also writes the padding lanes. The vector unit
    // is held only for the projection and given back before the scalar pass.
    std::vector<_Point2D<float>> projected(static_cast<size_t>(vzf_src_pts_len) * kLanes);
    {
        YpxHold hold;
        ransac_project_blocks(transform.data(), p_vzf_src_pts.get(), vzf_src_pts_len,
                              projected.data());
    }
    ransac_msac_pass(projected.data(), dst_data, mask_data, error_threshold, &result);
    return result;
}

int tebrix_ransac::update_model_params(int num_inliers, int num_points, float conf,
                                       int sampling_set_size) {
    // p is the chance that a sample holds only inliers. With half the points inliers and four per
    // sample, p = 0.0625, and a confidence of 0.99 needs ceil(log(0.01) / log(0.9375)) = 72
    // iterations. If all points are inliers, p is 1 and the result is 0, which ends the search.
    const float w = static_cast<float>(num_inliers) / static_cast<float>(num_points);
    const float p = std::pow(w, static_cast<float>(sampling_set_size));
    if (static_cast<double>(p) < 0.001) return max_iters;
    const double v = std::ceil(std::log(1.0 - static_cast<double>(conf)) /
                               std::log(1.0 - static_cast<double>(p)));
    // NaN or out of range (no points, a confidence of 1): the limit.
    if (!(v >= 0.0 && v <= static_cast<double>(INT_MAX))) return max_iters;
    return static_cast<int>(v);
}

// Only the draw is serialized by the turn; fitting and scoring run outside the lock, in parallel
// with other workers. Each iteration number must be run exactly once with no gap, or the jobs
// after it wait for a turn that never comes.
void tebrix_ransac::worker(ransac_job_t* job) {
    std::vector<_Point2D<float>> src_set;
    std::vector<_Point2D<float>> dst_set;
    src_set.reserve(static_cast<size_t>(min_sampling_set_size));
    dst_set.reserve(static_cast<size_t>(min_sampling_set_size));

    thread_pool_spin_until(
        [this, job] { return sample_turn.load(std::memory_order_acquire) == job->iter; },
        kThreadPoolSpinPcycles);
    // The spin above only shortens the wait. The turn is decided by the check under the lock,
    // which also covers a spin that ended before the turn came.
    kelm_mutex_lock(&find_min_sample_lock);
    while (find_min_sample_iter != job->iter)
        kelm_cond_wait(&find_min_sample_cond, &find_min_sample_lock);
    job->res.weight = find_min_sampling_set(min_sampling_set_size, &src_set, &dst_set,
                                            &job->res.src_set_idx, find_min_sample_iter);
    ++find_min_sample_iter;
    // Stored after the draw is complete and while the lock is still held, so a spinning worker
    // does not see its turn before this sample is finished. The broadcast wakes all waiters
    // because each waits for a different number, and waking a single one could pick the wrong job.
    sample_turn.store(find_min_sample_iter, std::memory_order_release);
    kelm_cond_broadcast(&find_min_sample_cond);
    kelm_mutex_unlock(&find_min_sample_lock);

    job->res.transform = estimate_model_params(src_set, dst_set);
    job->res.ranking_params = find_consensus_set(job->res.transform, job->iter);
}

void tebrix_ransac::examine_job(ransac_job_t* job) {
    const model_ranking_params& rp = job->res.ranking_params;
    const float weighted = rp.cost * job->res.weight;
    // Strictly smaller, so on a tie the earlier iteration keeps its place. The models are compared
    // by weighted cost, so the winner need not have the most inliers.
    if (cost_best_weighted > weighted) {
        max_num_inliers = rp.num_inliers;
        cost_best_actual = rp.cost;
        cost_best_weighted = weighted;
        best_model = job->res.transform;
        best_sampling_set_idx = job->res.src_set_idx;
        best_inliers_mask = rp.inliers_mask;
        model_iter = job->iter;
    }
    job->res.new_iters =
        update_model_params(max_num_inliers, num_data_pts, confidence, min_sampling_set_size);
    // The cap only ever shrinks, even when a new best model has fewer inliers and would ask for
    // more iterations. It can fall below the number already examined, which simply stops the loop
    // in run().
    iter_cap = std::min(iter_cap, job->res.new_iters);
}

void tebrix_ransac::finish_run() {
    model_from_nbrs = (model_iter < nbr_sample_iters) && sample_around_anchor_pts;
    inliers_ratio = num_data_pts > 0
                        ? static_cast<float>(max_num_inliers) / static_cast<float>(num_data_pts)
                        : 0.0f;
    anchor_pts_nbr_samples.clear();
    // find_consensus_set() reads these blocks from the workers, so no job may be running when this
    // is called.
    p_vzf_src_pts.reset();
}

// Issues numbered jobs, collects them in whatever order they finish and examines them strictly by
// number. It is meant for one call: the sampling turn and the best costs are not reset, so in a
// second call job 0 would wait for a turn already past.
std::vector<float> tebrix_ransac::run(int mode) {
    if (status_ != 0) return std::vector<float>();
    iter_cap = max_iters;
    num_iters_done = 0;
    if (mode == 0) get_quadrant_samples();
    get_anchor_samples();
    get_valid_samples();

    if (max_iters <= 0 || !sampling_possible()) {
        finish_run();
        return std::vector<float>();
    }

    // Jobs are numbered 0 .. max_iters - 1 and owned here by number; the
    // pool only carries the pointers. No number at or past max_iters is
    // issued, so the examination ends at min(iter_cap, max_iters) at the
    // latest (fewer when a job record cannot be allocated).
    std::vector<std::unique_ptr<ransac_job_t>> owned(static_cast<size_t>(max_iters));
    // Marks jobs that came back before their number was due. If job 2 finishes first, its entry is
    // set, but c stays at 0 until job 0 arrives. Only the thread in run() touches this vector.
    std::vector<bool> arrived(static_cast<size_t>(max_iters), false);
    int issue_limit = max_iters;
    int next = 0;
    int c = 0;
    uint32_t collected = 0;  // jobs taken off the done queue
    // Evaluated afresh at each test, because examine_job() may lower iter_cap and a failed
    // allocation may lower issue_limit.
    auto end_of_examination = [&]() { return std::min(iter_cap, issue_limit); };
    auto new_job = [&](int n) -> ransac_job_t* {
        ransac_job_t* job = new (std::nothrow) ransac_job_t();
        if (job == nullptr) {
            CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "ransac: no memory for job %d\n", n);
            // Numbers below n are already issued and are still examined; lowering the limit keeps
            // the loops from waiting for a job that does not exist.
            issue_limit = std::min(issue_limit, n);
            return nullptr;
        }
        job->iter = n;
        owned[static_cast<size_t>(n)].reset(job);
        return job;
    };

    if (no_threads_started()) {
        // No worker runs: the iterations run here, in order, with the same
        // sampling turn and examination as the pool would give.
        while (c < end_of_examination()) {
            ransac_job_t* job = new_job(c);
            if (job == nullptr) break;
            worker(job);
            examine_job(job);
            owned[static_cast<size_t>(c)].reset();
            ++c;
        }
        num_iters_done = c;
        finish_run();
        return best_model;
    }

    auto issue = [&]() {
        // Bounded by the issue limit and not by iter_cap, so some jobs may run past the final cap.
        // They are never examined, and as their draws come after those of all lower numbers, they
        // do not change the result.
        if (next >= issue_limit) return;
        ransac_job_t* job = new_job(next);
        if (job == nullptr) return;
        ++next;
        insert_job(job);
    };
    for (int i = 0; i < kPoolWorkers; ++i) issue();

    for (;;) {
        // One arrival can release several examinations: with jobs 1 and 2 already back, the
        // arrival of job 0 lets all three be examined in turn.
        while (c < end_of_examination() && arrived[static_cast<size_t>(c)]) {
            examine_job(owned[static_cast<size_t>(c)].get());
            owned[static_cast<size_t>(c)].reset();
            ++c;
        }
        if (c >= end_of_examination()) break;
        spin_for_done(collected);
        kelm_mutex_lock(&done_q_lock);
        while (done_q.empty()) kelm_cond_wait(&done_q_cond, &done_q_lock);
        while (!done_q.empty()) {
            ransac_job_t* job = done_q.front();
            done_q.pop();
            ++collected;
            arrived[static_cast<size_t>(job->iter)] = true;
            // Each finished job is replaced by a new one, so the pool stays supplied while this
            // thread examines results.
            issue();
        }
        kelm_mutex_unlock(&done_q_lock);
    }
    num_iters_done = c;

    // Let the jobs still in flight finish; they are discarded with `owned`.
    kelm_mutex_lock(&done_q_lock);
    while (jobs_in_q() != 0 || busy_threads() != 0) kelm_cond_wait(&done_q_cond, &done_q_lock);
    while (!done_q.empty()) done_q.pop();
    kelm_mutex_unlock(&done_q_lock);

    // Has to follow the wait above: it frees the point blocks that a late job could still be
    // projecting from.
    finish_run();
    return best_model;
}
