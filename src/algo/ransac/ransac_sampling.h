/*
 * Sampling geometry of the RANSAC estimator: a convex hull (a Graham scan
 * that starts at a point of largest x), its polar sort, the largest
 * triangle inscribed in a convex polygon, the largest triangle on one edge
 * of it, and the choice of the four of eight candidates that span the most
 * area. Scalar code, reentrant (no shared state).
 *
 * Conventions (x to the right, y up):
 * - Orientation o(p, q, r) = (q.y - p.y) * (r.x - q.x) - (q.x - p.x) * (r.y - q.y):
 *   o < 0 a counter-clockwise turn, o > 0 clockwise, 0 collinear. The float
 *   forms fuse the first product into the difference; the int form uses
 *   32-bit wrapping arithmetic.
 * - A hull lists its vertices counter-clockwise, starting at the pivot, so
 *   its shoelace sum and its triangles taken in list order are positive.
 * - triangle_area is positive for counter-clockwise positions.
 *
 * The hull templates are instantiated for _Point2D<float>, _Point3D<float>
 * and _Point3D<int> (the 3-D forms carry the input position in z).
 *
 * These are free functions; a class that has members of the same names
 * calls them as ::find_largest_area_pts and so on.
 */
#ifndef CORVANTA_ALGO_RANSAC_SAMPLING_H
#define CORVANTA_ALGO_RANSAC_SAMPLING_H

#include <stdint.h>

#include <vector>

#include "points.h"

/* Lomuto partition of arr[p .. q-1] around v = arr[p] in polar order about
 * arr[0]: u goes before v when o(arr[0], v, u) > 0, or when collinear and
 * v is farther from arr[0] than u. Returns v's final position. Requires
 * p < q <= arr.size() (otherwise returns p and leaves arr as it is). */
template <typename P>
uint32_t partition(std::vector<P>& arr, uint32_t p, uint32_t q);

/* Sorts arr[low .. high-1] with partition (bounds are 16-bit). */
template <typename P>
void quick_sort(std::vector<P>& arr, uint16_t low, uint16_t high);

/* Appends the convex hull of pts to hull (counter-clockwise from the
 * pivot). Points collinear with the pivot keep only the farthest. An empty
 * input appends nothing, one point appends that point; at least two
 * points always give at least two hull entries. */
template <typename P>
void convexHull(std::vector<P> pts, std::vector<P>& hull);

/* Index forms: hull_idx is replaced by the hull's vertices as positions
 * in pts, in hull order. */
void convexHull(std::vector<_Point2D<float>> pts, std::vector<unsigned int>& hull_idx);
void convexHull(std::vector<_Point2D<int>> pts, std::vector<unsigned int>& hull_idx);

/* ((Pb.x - Pa.x) * (Pc.y - Pa.y) - (Pc.x - Pa.x) * (Pb.y - Pa.y)) * 0.5 with
 * Pa = P[a] and so on, the first product fused. Positions must be valid. */
float triangle_area(const std::vector<_Point2D<float>>& P, int a, int b, int c);

/* Rotating three-pointer search for the largest triangle of a convex
 * polygon given counter-clockwise. Returns three positions in pts. A
 * polygon of fewer than three vertices gives {0, 0, 0} (for 0 or 1
 * vertices) or {0, 1, 0} (for 2): no triangle exists. */
std::vector<int> find_largest_triangle(std::vector<_Point2D<float>> pts);

/* Best third vertex strictly between first and last (walking forward in
 * hull order) for the triangle (first, i, last): *idx and *area get it and
 * its area; index 0 and area 0 when there is no vertex in between or none
 * gives a positive area. Positions outside pts give index 0 and area 0. */
void append_largest_triangle(std::vector<_Point2D<float>> pts, int first, int last, int* idx,
                             float* area);

/* Picks num_pts (4) of the candidates pts spanning the largest area: the
 * largest triangle of their hull plus the hull vertex adding the most area
 * outside one of its sides, or, when the hull is a triangle, the inner
 * candidate nearest its centroid. sampled_pts / sampled_idx are resized to
 * num_pts entries (points and positions in pts). Returns 0, or -1 when the
 * candidates' hull has fewer than 3 vertices (outputs then (0, 0) and 0),
 * or when num_pts is not 4 or pts has fewer than 4 candidates. */
int find_largest_area_pts(std::vector<_Point2D<float>> pts,
                          std::vector<_Point2D<float>>& sampled_pts,
                          std::vector<int>& sampled_idx, int num_pts);

extern template uint32_t partition<_Point2D<float>>(std::vector<_Point2D<float>>&, uint32_t,
                                                    uint32_t);
extern template uint32_t partition<_Point3D<float>>(std::vector<_Point3D<float>>&, uint32_t,
                                                    uint32_t);
extern template uint32_t partition<_Point3D<int>>(std::vector<_Point3D<int>>&, uint32_t,
                                                  uint32_t);
extern template void quick_sort<_Point2D<float>>(std::vector<_Point2D<float>>&, uint16_t,
                                                 uint16_t);
extern template void quick_sort<_Point3D<float>>(std::vector<_Point3D<float>>&, uint16_t,
                                                 uint16_t);
extern template void quick_sort<_Point3D<int>>(std::vector<_Point3D<int>>&, uint16_t, uint16_t);
extern template void convexHull<_Point2D<float>>(std::vector<_Point2D<float>>,
                                                 std::vector<_Point2D<float>>&);
extern template void convexHull<_Point3D<float>>(std::vector<_Point3D<float>>,
                                                 std::vector<_Point3D<float>>&);
extern template void convexHull<_Point3D<int>>(std::vector<_Point3D<int>>,
                                               std::vector<_Point3D<int>>&);

#endif /* CORVANTA_ALGO_RANSAC_SAMPLING_H */
