// Meshes and planes for the warp tests: meshes sampled from projective
// transforms (identity, shifts, rotations, zooms, perspective, far moves)
// with optional per-point jitter, and borrowed plane views over guarded
// planes.
#ifndef CORVANTA_TESTS_ALGO_WARP_WARP_TEST_UTIL_H
#define CORVANTA_TESTS_ALGO_WARP_WARP_TEST_UTIL_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "array_wrapper.h"
#include "mesh_warp.h"
#include "random_plane.h"
#include "warp_oracle.h"

namespace warp_test {

using corvanta_test::GuardedPlane;
using corvanta_test::PlaneShape;
using corvanta_test::uniform_int;

enum class MeshKind { kIdentity, kShift, kHalfPixel, kRotation, kZoom, kPerspective, kFarShift, kJitter };

inline const char* kind_name(MeshKind k) {
    switch (k) {
        case MeshKind::kIdentity: return "identity";
        case MeshKind::kShift: return "shift";
        case MeshKind::kHalfPixel: return "half-pixel";
        case MeshKind::kRotation: return "rotation";
        case MeshKind::kZoom: return "zoom";
        case MeshKind::kPerspective: return "perspective";
        case MeshKind::kFarShift: return "far-shift";
        case MeshKind::kJitter: return "jitter";
    }
    return "?";
}

constexpr MeshKind kAllKinds[] = {MeshKind::kIdentity, MeshKind::kShift,       MeshKind::kHalfPixel,
                                  MeshKind::kRotation, MeshKind::kZoom,        MeshKind::kPerspective,
                                  MeshKind::kFarShift, MeshKind::kJitter};

// A mesh of gw x gh points (stride gw) for an output of out_w x out_h over
// a source of src_w x src_h: point (r, c) is 64 * (P(16c - 1/2, 16r - 1/2)
// + 1/2) rounded, P the transform in the pixel-centre convention.
struct Mesh {
    int gw = 0, gh = 0;
    std::vector<mesh_warp_grid_coords_t> pts;
    warp_oracle::Grid grid() const {
        return warp_oracle::Grid{reinterpret_cast<const int32_t*>(pts.data()), 2 * gw, gw, gh};
    }
    ArrayWrapper<mesh_warp_grid_coords_t> view() {
        return ArrayWrapper<mesh_warp_grid_coords_t>(gh, gw, gw, pts.data());
    }
};

inline Mesh mesh_from_transform(int gw, int gh, const double h[9], int jitter, std::mt19937& rng) {
    Mesh m;
    m.gw = gw;
    m.gh = gh;
    m.pts.resize(static_cast<size_t>(gw) * gh);
    for (int r = 0; r < gh; ++r)
        for (int c = 0; c < gw; ++c) {
            const double x = 16.0 * c - 0.5, y = 16.0 * r - 0.5;
            const double X = h[0] * x + h[1] * y + h[2], Y = h[3] * x + h[4] * y + h[5], Z = h[6] * x + h[7] * y + h[8];
            const double sx = 64.0 * (X / Z + 0.5), sy = 64.0 * (Y / Z + 0.5);
            int32_t ix = static_cast<int32_t>(std::lround(sx)), iy = static_cast<int32_t>(std::lround(sy));
            if (jitter > 0) {
                ix += uniform_int(rng, -jitter, jitter);
                iy += uniform_int(rng, -jitter, jitter);
            }
            m.pts[static_cast<size_t>(r) * gw + c] = mesh_warp_grid_coords_t{ix, iy};
        }
    return m;
}

// A random mesh of `kind` for an output of out_w x out_h luma pixels.
inline Mesh random_mesh(MeshKind kind, int out_w, int out_h, int src_w, int src_h, std::mt19937& rng) {
    const int gw = 1 + out_w / 16, gh = 1 + (out_h + 15) / 16;
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const double cx = out_w / 2.0, cy = out_h / 2.0;
    const double scx = src_w / 2.0, scy = src_h / 2.0;
    double h[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    int jitter = 0;
    switch (kind) {
        case MeshKind::kIdentity: break;
        case MeshKind::kShift:
            h[2] = 12.0 * u(rng);
            h[5] = 12.0 * u(rng);
            break;
        case MeshKind::kHalfPixel: h[2] = 0.5; break;
        case MeshKind::kRotation: {
            const double a = 0.15 * u(rng), co = std::cos(a), si = std::sin(a);
            h[0] = co; h[1] = -si; h[3] = si; h[4] = co;
            h[2] = scx - (co * cx - si * cy);
            h[5] = scy - (si * cx + co * cy);
            break;
        }
        case MeshKind::kZoom: {
            const double s = 1.0 + 0.3 * u(rng);
            h[0] = s; h[4] = s;
            h[2] = scx - s * cx + 3 * u(rng);
            h[5] = scy - s * cy + 3 * u(rng);
            break;
        }
        case MeshKind::kPerspective:
            h[0] = 1.0 + 0.05 * u(rng); h[1] = 0.05 * u(rng); h[2] = 5 * u(rng);
            h[3] = 0.05 * u(rng); h[4] = 1.0 + 0.05 * u(rng); h[5] = 5 * u(rng);
            h[6] = 4e-4 * u(rng); h[7] = 4e-4 * u(rng);
            break;
        case MeshKind::kFarShift:
            // Far enough that some groups lie partly or wholly off the plane.
            h[2] = (src_w + 40) * u(rng);
            h[5] = (src_h + 40) * u(rng);
            break;
        case MeshKind::kJitter:
            h[2] = 3 * u(rng);
            h[5] = 3 * u(rng);
            jitter = 90;
            break;
    }
    return mesh_from_transform(gw, gh, h, jitter, rng);
}

// Views of guarded planes.
inline ArrayWrapper<unsigned char> view_of(GuardedPlane<uint8_t>& p) {
    return ArrayWrapper<unsigned char>(p.rows(), p.cols(), p.stride(), p.data());
}
inline warp_oracle::Plane oracle_plane(GuardedPlane<uint8_t>& p) {
    return warp_oracle::Plane{p.data(), static_cast<ptrdiff_t>(p.stride()), p.cols(), p.rows()};
}
inline warp_oracle::OutPlane oracle_out(GuardedPlane<uint8_t>& p) {
    return warp_oracle::OutPlane{p.data(), static_cast<ptrdiff_t>(p.stride()), p.cols(), p.rows()};
}

// An output plane for the driver: 128-byte aligned rows and stride.
inline PlaneShape aligned_shape(int rows, int cols, int extra_vectors = 0) {
    return PlaneShape{rows, cols, (cols + 127) / 128 * 128 + 128 * extra_vectors, 0};
}

// A source plane: even address and stride.
inline PlaneShape source_shape(int rows, int cols, std::mt19937& rng) {
    const int stride = cols + 2 * uniform_int(rng, 0, 40);
    return PlaneShape{rows, cols, stride, static_cast<size_t>(2 * uniform_int(rng, 0, 63))};
}

// Fills every element byte of the plane with `v`.
inline void fill_plane(GuardedPlane<uint8_t>& p, uint8_t v) {
    for (int r = 0; r < p.rows(); ++r) std::memset(p.row(r), v, static_cast<size_t>(p.cols()));
}

// True when the elements of a and b agree; reports the first difference.
inline ::testing::AssertionResult same_plane(GuardedPlane<uint8_t>& got, GuardedPlane<uint8_t>& want) {
    for (int r = 0; r < got.rows(); ++r)
        for (int c = 0; c < got.cols(); ++c)
            if (got.at(r, c) != want.at(r, c))
                return ::testing::AssertionFailure() << "first difference at row " << r << " col " << c << ": got "
                                                     << int(got.at(r, c)) << " want " << int(want.at(r, c));
    return ::testing::AssertionSuccess();
}

}  // namespace warp_test

#endif  // CORVANTA_TESTS_ALGO_WARP_WARP_TEST_UTIL_H
