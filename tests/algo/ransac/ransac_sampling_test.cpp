// Sampling geometry: hulls against a brute-force hull, the polar sort's
// ties, the triangle searches and the four-of-eight choice.
#include "ransac_sampling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

namespace {

using F2 = _Point2D<float>;

// Exact cross product for integer-valued coordinates.
long long cross(const F2& o, const F2& a, const F2& b) {
    return (static_cast<long long>(a.x) - o.x) * (static_cast<long long>(b.y) - o.y) -
           (static_cast<long long>(a.y) - o.y) * (static_cast<long long>(b.x) - o.x);
}

bool strictly_inside_segment(const F2& a, const F2& b, const F2& p) {
    return cross(a, b, p) == 0 && std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) &&
           std::min(a.y, b.y) <= p.y && p.y <= std::max(a.y, b.y) &&
           !(p.x == a.x && p.y == a.y) && !(p.x == b.x && p.y == b.y);
}

// Brute force: edge i -> j is a counter-clockwise hull edge when every other
// point lies strictly left of it or inside it. Returns positions in
// counter-clockwise order starting at `start` (distinct points, not all on
// one line).
std::vector<unsigned> brute_hull(const std::vector<F2>& p, unsigned start) {
    const size_t n = p.size();
    std::vector<int> next(n, -1);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) {
            if (i == j) continue;
            bool ok = true;
            for (size_t k = 0; k < n && ok; ++k) {
                if (k == i || k == j) continue;
                long long c = cross(p[i], p[j], p[k]);
                ok = c > 0 || (c == 0 && strictly_inside_segment(p[i], p[j], p[k]));
            }
            if (ok) next[i] = static_cast<int>(j);
        }
    std::vector<unsigned> hull;
    unsigned cur = start;
    do {
        hull.push_back(cur);
        if (next[cur] < 0 || hull.size() > n) return {};
        cur = static_cast<unsigned>(next[cur]);
    } while (cur != start);
    return hull;
}

// The pivot rule: first point of largest x, or the lowest of largest x when
// points lie straight above and straight below it.
unsigned expected_pivot(const std::vector<F2>& p) {
    unsigned piv = 0;
    for (unsigned i = 1; i < p.size(); ++i)
        if (p[i].x > p[piv].x) piv = i;
    bool above = false, below = false;
    for (const F2& q : p) {
        if (q.x == p[piv].x && q.y > p[piv].y) above = true;
        if (q.x == p[piv].x && q.y < p[piv].y) below = true;
    }
    if (above && below)
        for (unsigned i = 0; i < p.size(); ++i)
            if (p[i].x == p[piv].x && p[i].y < p[piv].y) piv = i;
    return piv;
}

bool all_collinear(const std::vector<F2>& p) {
    for (size_t k = 2; k < p.size(); ++k)
        if (cross(p[0], p[1], p[k]) != 0) return false;
    return true;
}

// Distinct integer-valued points: uniform in a box, or on a small lattice
// (many equal x and y, points straight above and below the rightmost).
std::vector<F2> random_set(std::mt19937& rng, bool lattice) {
    std::uniform_int_distribution<int> count(3, lattice ? 20 : 40);
    const int span = lattice ? 5 : 1000;
    std::uniform_int_distribution<int> coord(0, span);
    const int n = count(rng);
    std::set<std::pair<int, int>> seen;
    std::vector<F2> p;
    while (static_cast<int>(p.size()) < n) {
        int x = coord(rng), y = coord(rng);
        if (seen.insert({x, y}).second) p.push_back(F2{float(x), float(y)});
    }
    return p;
}

TEST(ConvexHull, MatchesBruteForceOnRandomAndLatticeSets) {
    std::mt19937 rng(77);
    int vertical_ties = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        const bool lattice = trial % 2 == 1;
        std::vector<F2> p = random_set(rng, lattice);
        if (all_collinear(p)) continue;
        const unsigned piv = expected_pivot(p);
        const std::vector<unsigned> expect = brute_hull(p, piv);
        ASSERT_FALSE(expect.empty());
        unsigned first = 0;
        for (unsigned i = 1; i < p.size(); ++i)
            if (p[i].x > p[first].x) first = i;
        vertical_ties += (first != piv);

        std::vector<unsigned> idx;
        convexHull(p, idx);
        ASSERT_EQ(idx, expect) << "trial " << trial;

        std::vector<_Point2D<int>> pi;
        for (const F2& q : p) pi.push_back({int(q.x), int(q.y)});
        std::vector<unsigned> idx_int;
        convexHull(pi, idx_int);
        ASSERT_EQ(idx_int, expect) << "trial " << trial;

        std::vector<F2> hull;
        convexHull(p, hull);
        ASSERT_EQ(hull.size(), expect.size());
        for (size_t k = 0; k < hull.size(); ++k) {
            EXPECT_EQ(hull[k].x, p[expect[k]].x);
            EXPECT_EQ(hull[k].y, p[expect[k]].y);
        }
    }
    EXPECT_GT(vertical_ties, 50);  // the pivot mend was exercised
}

TEST(ConvexHull, SmallAndDegenerateInputs) {
    std::vector<F2> hull;
    convexHull(std::vector<F2>{}, hull);
    EXPECT_TRUE(hull.empty());
    convexHull(std::vector<F2>{{3, 4}}, hull);
    ASSERT_EQ(hull.size(), 1u);
    EXPECT_EQ(hull[0].x, 3.0f);
    hull.clear();
    convexHull(std::vector<F2>{{1, 1}, {5, 2}}, hull);
    ASSERT_EQ(hull.size(), 2u);
    EXPECT_EQ(hull[0].x, 5.0f);  // the pivot first
    // The hull appends to what is there.
    convexHull(std::vector<F2>{{0, 0}, {1, 0}}, hull);
    EXPECT_EQ(hull.size(), 4u);

    // Eight points on one line, including straight above and below the
    // pivot: two hull points, nothing read below the stack.
    for (auto line : {std::vector<F2>{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}},
                      std::vector<F2>{{4, 0}, {4, 5}, {4, 1}, {4, 7}, {4, 3}, {4, 2}, {4, 6}, {4, 4}}}) {
        std::vector<unsigned> idx;
        convexHull(line, idx);
        EXPECT_EQ(idx.size(), 2u);
    }
}

TEST(ConvexHull, SquareStartsAtTheFirstRightmostPointAndRaysKeepTheFarthest) {
    const std::vector<F2> square = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
    std::vector<unsigned> idx;
    convexHull(square, idx);
    EXPECT_EQ(idx, (std::vector<unsigned>{1, 2, 3, 0}));

    // A run of points on the pivot's ray to the upper left: only the
    // farthest, (4, 3), stays.
    const std::vector<F2> ray = {{10, 0}, {8, 1}, {6, 2}, {4, 3}, {0, 0}, {5, -5}};
    convexHull(ray, idx);
    EXPECT_EQ(idx, (std::vector<unsigned>{0, 3, 4, 5}));
}

TEST(PolarSort, EqualTruncatedDistancesKeepThePartitionPivotFirst) {
    const F2 p0{0, 0}, a{-1.0f, 0}, b{-1.2f, 0};  // squared distances 1 and 1.44
    for (bool swap_order : {false, true}) {
        std::vector<F2> arr = {p0, swap_order ? b : a, swap_order ? a : b};
        const F2 first = arr[1];
        EXPECT_EQ(partition(arr, 1, 3), 1u);
        EXPECT_EQ(arr[1].x, first.x);
        quick_sort(arr, 1, 3);
        EXPECT_EQ(arr[1].x, first.x);
    }
    // Clearly different distances on one ray: nearer first, whatever the order.
    std::vector<F2> arr = {p0, {-3, 0}, {-1, 0}, {-2, 0}};
    quick_sort(arr, 1, 4);
    EXPECT_EQ(arr[1].x, -1.0f);
    EXPECT_EQ(arr[2].x, -2.0f);
    EXPECT_EQ(arr[3].x, -3.0f);
    // Out-of-range bounds change nothing.
    std::vector<F2> before = arr;
    EXPECT_EQ(partition(arr, 2, 9), 2u);
    quick_sort(arr, 3, 2);
    for (size_t i = 0; i < arr.size(); ++i) EXPECT_EQ(arr[i].x, before[i].x);
}

TEST(Triangles, AreaSignAndEdgeSearch) {
    const std::vector<F2> p = {{0, 0}, {4, 0}, {4, 3}, {0, 3}};
    EXPECT_EQ(triangle_area(p, 0, 1, 2), 6.0f);
    EXPECT_EQ(triangle_area(p, 0, 2, 1), -6.0f);
    int idx = -1;
    float area = -1;
    append_largest_triangle(p, 1, 2, &idx, &area);  // adjacent vertices
    EXPECT_EQ(idx, 0);
    EXPECT_EQ(area, 0.0f);
    append_largest_triangle(p, 0, 2, &idx, &area);
    EXPECT_EQ(idx, 1);
    EXPECT_EQ(area, 6.0f);
    append_largest_triangle(p, 2, 0, &idx, &area);  // wraps: tries vertex 3
    EXPECT_EQ(idx, 3);
    EXPECT_EQ(area, 6.0f);
    append_largest_triangle(p, 0, 7, &idx, &area);  // outside the polygon
    EXPECT_EQ(idx, 0);
    EXPECT_EQ(area, 0.0f);
}

float brute_max_triangle(const std::vector<F2>& h) {
    float best = 0;
    for (size_t i = 0; i < h.size(); ++i)
        for (size_t j = i + 1; j < h.size(); ++j)
            for (size_t k = j + 1; k < h.size(); ++k)
                best = std::max(best, std::fabs(triangle_area(h, int(i), int(j), int(k))));
    return best;
}

TEST(Triangles, LargestTriangleOnConvexPolygons) {
    // Regular pentagon: all largest triangles tie; the first found stays.
    std::vector<F2> pent;
    for (int k = 0; k < 5; ++k) {
        const double a = 2 * M_PI * k / 5;
        pent.push_back({float(100 * std::cos(a)), float(100 * std::sin(a))});
    }
    std::vector<int> t = find_largest_triangle(pent);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_NEAR(triangle_area(pent, t[0], t[1], t[2]), brute_max_triangle(pent), 1e-2f);

    // Random hulls: a counter-clockwise triangle, never above the maximum.
    std::mt19937 rng(5);
    for (int trial = 0; trial < 500; ++trial) {
        std::vector<F2> p = random_set(rng, trial % 3 == 0);
        std::vector<F2> h;
        convexHull(p, h);
        if (h.size() < 3) continue;
        t = find_largest_triangle(h);
        ASSERT_EQ(t.size(), 3u);
        for (int v : t) ASSERT_TRUE(v >= 0 && v < int(h.size()));
        const float a = triangle_area(h, t[0], t[1], t[2]);
        EXPECT_GT(a, 0.0f);
        EXPECT_LE(a, brute_max_triangle(h));
    }
    // Degenerate polygons end the search.
    EXPECT_EQ(find_largest_triangle({{0, 0}, {1, 1}, {2, 2}, {3, 3}}).size(), 3u);
    EXPECT_EQ(find_largest_triangle({{0, 0}, {1, 1}}), (std::vector<int>{0, 1, 0}));
}

// Direct transcription of the four-of-eight rule, on the library's hull.
int transcribed_choice(const std::vector<F2>& Q, std::vector<int>& pos) {
    std::vector<unsigned> hi;
    convexHull(Q, hi);
    if (hi.size() < 3) return -1;
    std::vector<F2> H;
    for (unsigned i : hi) H.push_back(Q[i]);
    const int n = int(H.size());
    int a = 0, b = 1, c = 2, A0 = 0, B0 = 1, C0 = 2;
    auto T = [&](int i, int j, int k) { return triangle_area(H, i, j, k); };
    do {
        for (;;) {
            if (T(a, b, (c + 1) % n) >= T(a, b, c)) { c = (c + 1) % n; continue; }
            if (T(a, (b + 1) % n, c) >= T(a, b, c)) { b = (b + 1) % n; continue; }
            break;
        }
        if (T(a, b, c) > T(A0, B0, C0)) { A0 = a; B0 = b; C0 = c; }
        a = (a + 1) % n;
        if (a == b) b = (b + 1) % n;
        if (c == b) c = (c + 1) % n;
    } while (a != 0);
    pos = {int(hi[A0]), int(hi[B0]), int(hi[C0]), 0};
    if (n > 3) {
        const int e1[3] = {A0, B0, C0}, e2[3] = {B0, C0, A0};
        int best_e[3] = {0, 0, 0};
        float best_a[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            if (std::abs(e1[k] - e2[k]) <= 1) continue;
            for (int i = (e1[k] + 1) % n; i != e2[k]; i = (i + 1) % n) {
                float ar = T(e1[k], i, e2[k]);
                if (ar > best_a[k]) { best_a[k] = ar; best_e[k] = i; }
            }
        }
        int ch = 0;
        for (int k = 1; k < 3; ++k)
            if (best_a[k] > best_a[ch]) ch = k;
        pos[3] = int(hi[best_e[ch]]);
    } else {
        const float gx = ((H[0].x + H[1].x) + H[2].x) / 3, gy = ((H[0].y + H[1].y) + H[2].y) / 3;
        float best = 9999.0f;
        for (unsigned i = 0; i < Q.size(); ++i) {
            if (i == hi[0] || i == hi[1] || i == hi[2]) continue;
            float d = sqrtf(std::fma(Q[i].x - gx, Q[i].x - gx, (Q[i].y - gy) * (Q[i].y - gy)));
            if (d < best) { best = d; pos[3] = int(i); }
        }
    }
    return 0;
}

float quad_area(const std::vector<F2>& q) {
    std::vector<F2> h;
    convexHull(q, h);
    double s = 0;
    for (size_t i = 0; i < h.size(); ++i) {
        const F2& a = h[i];
        const F2& b = h[(i + 1) % h.size()];
        s += double(a.x) * b.y - double(b.x) * a.y;
    }
    return float(s / 2);
}

TEST(LargestAreaSampling, ListedCases) {
    std::vector<F2> pts;
    std::vector<int> idx;
    // A square: three corners and then the remaining one.
    const std::vector<F2> square = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
    ASSERT_EQ(find_largest_area_pts(square, pts, idx, 4), 0);
    EXPECT_EQ(std::set<int>(idx.begin(), idx.end()), (std::set<int>{0, 1, 2, 3}));
    EXPECT_EQ(pts[3].x, square[size_t(idx[3])].x);

    // A triangle hull with five inside: the fourth is the one nearest the
    // centroid (30, 30).
    const std::vector<F2> tri = {{0, 0}, {20, 20}, {90, 0}, {31, 29}, {0, 90}, {35, 35}, {10, 5}, {29, 32}};
    ASSERT_EQ(find_largest_area_pts(tri, pts, idx, 4), 0);
    EXPECT_EQ(std::set<int>(idx.begin(), idx.begin() + 3), (std::set<int>{0, 2, 4}));
    EXPECT_EQ(idx[3], 3);
    EXPECT_EQ(pts[3].x, 31.0f);

    // All on one line: -1 and the outputs stay zero.
    const std::vector<F2> line = {{0, 0}, {1, 2}, {2, 4}, {3, 6}, {4, 8}, {5, 10}, {6, 12}, {7, 14}};
    ASSERT_EQ(find_largest_area_pts(line, pts, idx, 4), -1);
    ASSERT_EQ(pts.size(), 4u);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(idx[size_t(k)], 0);
        EXPECT_EQ(pts[size_t(k)].x, 0.0f);
    }
    // Too few candidates or another count: refused.
    EXPECT_EQ(find_largest_area_pts({{0, 0}, {1, 0}, {0, 1}}, pts, idx, 4), -1);
    EXPECT_EQ(find_largest_area_pts(square, pts, idx, 3), -1);
    EXPECT_EQ(idx.size(), 3u);
}

TEST(LargestAreaSampling, NeverAboveTheMaximumAndEqualsTheTranscription) {
    std::mt19937 rng(99);
    int checked = 0;
    for (int trial = 0; trial < 4000; ++trial) {
        // Eight candidates: grid centres of a small grid (ties in x and y) or
        // points anywhere.
        const bool grid = trial % 2 == 0;
        std::uniform_int_distribution<int> cell(0, grid ? 6 : 1000);
        std::set<std::pair<int, int>> seen;
        std::vector<F2> Q;
        while (Q.size() < 8) {
            int x = cell(rng), y = cell(rng);
            if (seen.insert({x, y}).second)
                Q.push_back(grid ? F2{x * 16.0f + 8.0f, y * 16.0f + 8.0f} : F2{float(x), float(y)});
        }
        std::vector<F2> pts;
        std::vector<int> idx;
        std::vector<int> expect;
        const int r = find_largest_area_pts(Q, pts, idx, 4);
        ASSERT_EQ(r, transcribed_choice(Q, expect)) << trial;
        if (r != 0) continue;
        ASSERT_EQ(idx, expect) << trial;
        std::set<int> distinct(idx.begin(), idx.end());
        ASSERT_EQ(distinct.size(), 4u) << trial;
        for (size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(pts[k].x, Q[size_t(idx[k])].x);
            EXPECT_EQ(pts[k].y, Q[size_t(idx[k])].y);
        }
        float best = 0;
        for (int a = 0; a < 8; ++a)
            for (int b = a + 1; b < 8; ++b)
                for (int c = b + 1; c < 8; ++c)
                    for (int d = c + 1; d < 8; ++d)
                        best = std::max(best, quad_area({Q[a], Q[b], Q[c], Q[d]}));
        EXPECT_LE(quad_area(pts), best + 1e-3f) << trial;
        ++checked;
    }
    EXPECT_GT(checked, 3500);
}

}  // namespace
