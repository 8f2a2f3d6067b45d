// Sampling geometry of the RANSAC estimator (see ransac_sampling.h).
#include "ransac_sampling.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// ---- orientation and sort distance, per coordinate type -----------------

// Float forms: the first product fused into the difference.
inline float orientation(float px, float py, float qx, float qy, float rx, float ry) {
    return std::fma(qy - py, rx - qx, -((qx - px) * (ry - qy)));
}

// 32-bit wrapping arithmetic, done unsigned so that it is defined.
inline uint32_t u32(int v) { return static_cast<uint32_t>(v); }
inline int32_t to_s32(uint32_t v) {
    return v <= 0x7FFFFFFFu ? static_cast<int32_t>(v) : -static_cast<int32_t>(~v) - 1;
}

inline int32_t orientation(int px, int py, int qx, int qy, int rx, int ry) {
    const uint32_t a = (u32(qy) - u32(py)) * (u32(rx) - u32(qx));
    const uint32_t b = (u32(qx) - u32(px)) * (u32(ry) - u32(qy));
    return to_s32(a - b);
}

template <typename P>
inline auto orient(const P& p, const P& q, const P& r) -> decltype(p.x - p.x) {
    return orientation(p.x, p.y, q.x, q.y, r.x, r.y);
}

// Truncation toward zero to a signed 32-bit integer, saturating outside its
// range (NaN gives 0), so the conversion is always defined.
inline int32_t trunc_s32(float d) {
    if (!(d == d)) return 0;
    if (d >= 2147483648.0f) return 0x7FFFFFFF;
    if (d <= -2147483648.0f) return -0x7FFFFFFF - 1;
    return static_cast<int32_t>(d);
}

// Squared distance from p0 in the form that the sort compares.
inline int32_t sort_distance(float p0x, float p0y, float ux, float uy) {
    const float dy = p0y - uy;
    const float dx = p0x - ux;
    return trunc_s32(std::fma(dx, dx, dy * dy));
}

inline uint32_t sort_distance(int p0x, int p0y, int ux, int uy) {
    const uint32_t dy = u32(p0y) - u32(uy);
    const uint32_t dx = u32(p0x) - u32(ux);
    return dy * dy + dx * dx;
}

template <typename P>
inline bool farther(const P& p0, const P& v, const P& u) {
    return sort_distance(p0.x, p0.y, v.x, v.y) > sort_distance(p0.x, p0.y, u.x, u.y);
}

}  // namespace

// ---- polar sort -----------------------------------------------------------

template <typename P>
uint32_t partition(std::vector<P>& arr, uint32_t p, uint32_t q) {
    if (p >= q || q > arr.size()) return p;
    const P v = arr[p];
    const P p0 = arr[0];
    uint32_t i = p;
    for (uint32_t j = p + 1; j < q; ++j) {
        const P& u = arr[j];
        const auto o = orient(p0, v, u);
        if (o > 0 || (o == 0 && farther(p0, v, u))) {
            ++i;
            std::swap(arr[i], arr[j]);
        }
    }
    std::swap(arr[p], arr[i]);
    return i;
}

template <typename P>
void quick_sort(std::vector<P>& arr, uint16_t low, uint16_t high) {
    if (high > arr.size()) high = static_cast<uint16_t>(arr.size());
    // The smaller part recurses and the larger one loops, so the depth stays
    // logarithmic; the parts are disjoint, so the result is the same as with
    // any other order of processing them.
    while (high > low) {
        const uint16_t pi = static_cast<uint16_t>(partition(arr, low, high));
        const uint16_t right = static_cast<uint16_t>(pi + 1);
        if (pi - low < high - right) {
            quick_sort(arr, low, pi);
            low = right;
        } else {
            quick_sort(arr, right, high);
            high = pi;
        }
    }
}

// ---- convex hull ----------------------------------------------------------

template <typename P>
void convexHull(std::vector<P> pts, std::vector<P>& hull) {
    const size_t n = pts.size();
    // The sort's bounds are 16-bit: larger sets are refused (nothing appended)
    // rather than given a hull of a partly sorted list.
    if (n == 0 || n > 0xFFFFu) return;
    if (n == 1) {
        hull.push_back(pts[0]);
        return;
    }
    hull.reserve(hull.size() + n);

    // Pivot: the first point of largest x.
    size_t piv = 0;
    for (size_t i = 1; i < n; ++i) {
        if (pts[i].x > pts[piv].x) piv = i;
    }
    // Points straight above and straight below the pivot would lie on one
    // line through it, in opposite directions, which the polar order cannot
    // tell apart: then, and only then, the lowest point of largest x pivots,
    // so every point at its x lies above it.
    bool above = false, below = false;
    for (size_t i = 0; i < n; ++i) {
        if (pts[i].x == pts[piv].x) {
            if (pts[i].y > pts[piv].y) above = true;
            if (pts[i].y < pts[piv].y) below = true;
        }
    }
    if (above && below) {
        for (size_t i = 0; i < n; ++i) {
            if (pts[i].x == pts[piv].x && pts[i].y < pts[piv].y) piv = i;
        }
    }
    std::swap(pts[0], pts[piv]);

    quick_sort(pts, 1, static_cast<uint16_t>(n));

    // Of each run of points on one ray from the pivot keep the farthest.
    size_t m = 1;
    size_t i = 1;
    while (i < n) {
        while (i < n - 1 && orient(pts[0], pts[i], pts[i + 1]) == 0) ++i;
        pts[m] = pts[i];
        ++m;
        ++i;
    }

    hull.push_back(pts[0]);
    hull.push_back(pts[1]);
    if (m < 3) return;
    hull.push_back(pts[2]);
    if (m < 4) return;
    const size_t base = hull.size() - 3;  // the pivot's entry in hull
    for (size_t k = 3; k < m; ++k) {
        // Remove tops that do not make a strict left turn, keeping at least
        // the pivot and one point on the stack.
        while (hull.size() - base > 2 &&
               orient(hull[hull.size() - 2], hull[hull.size() - 1], pts[k]) >= 0)
            hull.pop_back();
        hull.push_back(pts[k]);
    }
}

namespace {

inline unsigned int hull_pos(float z) {
    return (z >= 0.0f && z < 4294967296.0f) ? static_cast<unsigned int>(z) : 0u;
}
inline unsigned int hull_pos(int z) { return z >= 0 ? static_cast<unsigned int>(z) : 0u; }

template <typename T>
void index_hull(const std::vector<_Point2D<T>>& pts, std::vector<unsigned int>& hull_idx) {
    hull_idx.clear();
    std::vector<_Point3D<T>> lifted(pts.size());
    for (size_t i = 0; i < pts.size(); ++i)
        lifted[i] = _Point3D<T>{pts[i].x, pts[i].y, static_cast<T>(i), T(0)};
    std::vector<_Point3D<T>> hull;
    convexHull(lifted, hull);
    hull_idx.reserve(hull.size());
    for (const _Point3D<T>& h : hull) hull_idx.push_back(hull_pos(h.z));
}

}  // namespace

void convexHull(std::vector<_Point2D<float>> pts, std::vector<unsigned int>& hull_idx) {
    index_hull(pts, hull_idx);
}

void convexHull(std::vector<_Point2D<int>> pts, std::vector<unsigned int>& hull_idx) {
    index_hull(pts, hull_idx);
}

// ---- triangles ------------------------------------------------------------

float triangle_area(const std::vector<_Point2D<float>>& P, int a, int b, int c) {
    const _Point2D<float>& pa = P[static_cast<size_t>(a)];
    const _Point2D<float>& pb = P[static_cast<size_t>(b)];
    const _Point2D<float>& pc = P[static_cast<size_t>(c)];
    return std::fma(pb.x - pa.x, pc.y - pa.y, -((pc.x - pa.x) * (pb.y - pa.y))) * 0.5f;
}

void append_largest_triangle(std::vector<_Point2D<float>> pts, int first, int last, int* idx,
                             float* area) {
    const int n = static_cast<int>(std::min<size_t>(pts.size(), 0x7FFFFFFF));
    int best_idx = 0;
    float best_area = 0.0f;
    if (n > 0 && first >= 0 && first < n && last >= 0 && last < n) {
        for (int i = (first + 1) % n; i != last; i = (i + 1) % n) {
            const float a = triangle_area(pts, first, i, last);
            if (a > best_area) best_idx = i;
            best_area = std::max(a, best_area);
        }
    }
    if (idx != nullptr) *idx = best_idx;
    if (area != nullptr) *area = best_area;
}

std::vector<int> find_largest_triangle(std::vector<_Point2D<float>> pts) {
    const size_t size = pts.size();
    if (size < 3) return {0, size > 1 ? 1 : 0, 0};
    const int n = static_cast<int>(std::min<size_t>(size, 0x3FFFFFFF));
    auto A = [&pts](int a, int b, int c) { return triangle_area(pts, a, b, c); };
    int a = 0, b = 1, c = 2;
    int ba = 0, bb = 1, bc = 2;
    // On a strictly convex polygon b and c together advance fewer than 2n
    // times per first vertex; the cap only ends the search on degenerate
    // input (all areas zero) where the greedy steps would circle forever.
    const long cap = 2L * n + 2;
    do {
        long moves = 0;
        for (;;) {
            if (moves < cap && A(a, b, (c + 1) % n) >= A(a, b, c)) {
                c = (c + 1) % n;
                ++moves;
                continue;
            }
            if (moves < cap && A(a, (b + 1) % n, c) >= A(a, b, c)) {
                b = (b + 1) % n;
                ++moves;
                continue;
            }
            break;
        }
        if (A(a, b, c) > A(ba, bb, bc)) {
            ba = a;
            bb = b;
            bc = c;
        }
        a = (a + 1) % n;
        if (a == b) b = (b + 1) % n;
        if (c == b) c = (c + 1) % n;
    } while (a != 0);
    return {ba, bb, bc};
}

int find_largest_area_pts(std::vector<_Point2D<float>> pts,
                          std::vector<_Point2D<float>>& sampled_pts,
                          std::vector<int>& sampled_idx, int num_pts) {
    sampled_pts.clear();
    sampled_idx.clear();
    const size_t out = num_pts > 0 ? static_cast<size_t>(num_pts) : 0;
    sampled_pts.resize(out, _Point2D<float>{0.0f, 0.0f});
    sampled_idx.resize(out, 0);
    // The choice below makes exactly four points out of at least four.
    if (num_pts != 4 || pts.size() < 4) return -1;

    std::vector<unsigned int> hull_idx;
    convexHull(pts, hull_idx);
    if (hull_idx.size() < 3) return -1;

    std::vector<_Point2D<float>> H(hull_idx.size());
    for (size_t i = 0; i < hull_idx.size(); ++i) H[i] = pts[hull_idx[i]];
    const std::vector<int> t = find_largest_triangle(H);
    std::vector<int> pos(4, 0);
    for (int k = 0; k < 3; ++k) pos[static_cast<size_t>(k)] = static_cast<int>(hull_idx[static_cast<size_t>(t[static_cast<size_t>(k)])]);

    if (H.size() > 3) {
        // The hull vertex that adds the most area outside one side of the
        // triangle.
        const int first[3] = {t[0], t[1], t[2]};
        const int second[3] = {t[1], t[2], t[0]};
        int e[3] = {0, 0, 0};
        float area[3] = {0.0f, 0.0f, 0.0f};
        for (int k = 0; k < 3; ++k) {
            if (abs(first[k] - second[k]) > 1)
                append_largest_triangle(H, first[k], second[k], &e[k], &area[k]);
        }
        int chosen = 0;
        float best = 0.0f;
        for (int k = 0; k < 3; ++k) {
            if (area[k] > best) {
                best = area[k];
                chosen = k;
            }
        }
        pos[3] = static_cast<int>(hull_idx[static_cast<size_t>(e[chosen])]);
    } else {
        // The hull is a triangle: the inner candidate nearest its centroid.
        const float gx = ((H[0].x + H[1].x) + H[2].x) / 3.0f;
        const float gy = ((H[0].y + H[1].y) + H[2].y) / 3.0f;
        float best = 9999.0f;
        int found = -1;
        for (size_t i = 0; i < pts.size(); ++i) {
            if (i == hull_idx[0] || i == hull_idx[1] || i == hull_idx[2]) continue;
            const float dx = pts[i].x - gx;
            const float dy = pts[i].y - gy;
            const float d = sqrtf(std::fma(dx, dx, dy * dy));
            if (d < best) {
                best = d;
                found = static_cast<int>(i);
            }
        }
        // No inner candidate within reach (only with non-finite or far-off
        // coordinates): no sample.
        if (found < 0) return -1;
        pos[3] = found;
    }

    for (size_t k = 0; k < 4; ++k) {
        sampled_idx[k] = pos[k];
        sampled_pts[k] = pts[static_cast<size_t>(pos[k])];
    }
    return 0;
}

// ---- instances ------------------------------------------------------------

template uint32_t partition<_Point2D<float>>(std::vector<_Point2D<float>>&, uint32_t, uint32_t);
template uint32_t partition<_Point3D<float>>(std::vector<_Point3D<float>>&, uint32_t, uint32_t);
template uint32_t partition<_Point3D<int>>(std::vector<_Point3D<int>>&, uint32_t, uint32_t);
template void quick_sort<_Point2D<float>>(std::vector<_Point2D<float>>&, uint16_t, uint16_t);
template void quick_sort<_Point3D<float>>(std::vector<_Point3D<float>>&, uint16_t, uint16_t);
template void quick_sort<_Point3D<int>>(std::vector<_Point3D<int>>&, uint16_t, uint16_t);
template void convexHull<_Point2D<float>>(std::vector<_Point2D<float>>,
                                          std::vector<_Point2D<float>>&);
template void convexHull<_Point3D<float>>(std::vector<_Point3D<float>>,
                                          std::vector<_Point3D<float>>&);
template void convexHull<_Point3D<int>>(std::vector<_Point3D<int>>,
                                        std::vector<_Point3D<int>>&);
