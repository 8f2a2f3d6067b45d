/*
 * Point records.
 *
 * _Point2D<T> holds a position (feature and tracked points, motion
 * vectors, transformed corners). _Point3D<T> adds a third component that
 * carries a point's index through the convex-hull routines, and a `pad`
 * member that keeps the record four components wide (it is 0 and travels
 * along unchanged).
 *
 * Both are plain aggregates with no constructors, so they can be held in
 * plane storage (raw bytes) and copied byte for byte.
 */
#ifndef CORVANTA_UTILS_POINTS_H
#define CORVANTA_UTILS_POINTS_H

#include <type_traits>

template <typename T>
struct _Point2D {
    T x;
    T y;
};

template <typename T>
struct _Point3D {
    T x;
    T y;
    T z;
    T pad;
};

typedef _Point2D<float> f32Point2D;
typedef _Point2D<int> s32Point2D;

static_assert(std::is_trivially_copyable<_Point2D<float>>::value, "points are copied as bytes");
static_assert(sizeof(_Point2D<float>) == 2 * sizeof(float), "no padding between x and y");
static_assert(sizeof(_Point3D<float>) == 4 * sizeof(float), "four packed components");

#endif /* CORVANTA_UTILS_POINTS_H */
