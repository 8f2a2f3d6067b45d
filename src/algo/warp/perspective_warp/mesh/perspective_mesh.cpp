/*
 * Perspective front end: the 16-pixel mesh of a projective transform and
 * the six warp entries built on it.
 *
 * This file is compiled with -frounding-math: the mesh construction
 * switches the thread's rounding mode, and the compiler must neither fold
 * nor move floating-point operations across the switch.
 */
#include "perspective_mesh.h"

#include <cfenv>
#include <climits>
#include <cmath>

#include "warp_model.h"

namespace {

/* Second-order update of a reciprocal: r = 1/z gives about 1/(z + d). */
inline float reciprocal_offset(float r, float d) {
    const float t = d * r;
    return r - (r * t) * (1.0f - t);
}

/* One Newton step towards 1/z. */
inline float reciprocal_refine(float r, float z) {
    return r * (2.0f - z * r);
}

/* Rounds to the nearest integer (ties to even: the caller has set
 * round-to-nearest). NaN and values outside the 32-bit range saturate, so
 * they end up beyond MESH_WARP_COORD_LIMIT and the warp refuses them;
 * lrintf is only reached with a value it can represent in an int32. */
inline int32_t to_mesh_coord(float v) {
    if (std::isnan(v)) return INT32_MIN;
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v < -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(lrintf(v));
}

/* The current rounding mode is round-to-nearest for the lifetime of this
 * object; the previous mode comes back at its end. */
class NearestRounding {
public:
    NearestRounding() : saved_(std::fegetround()), switched_(saved_ != FE_TONEAREST) {
        if (switched_) std::fesetround(FE_TONEAREST);
    }
    ~NearestRounding() {
        if (switched_) std::fesetround(saved_);
    }
    NearestRounding(const NearestRounding&) = delete;
    NearestRounding& operator=(const NearestRounding&) = delete;

private:
    int saved_;
    bool switched_;
};

/* Running values of one mesh row along a pair of columns. */
struct RowState {
    float x, y, z, r;
};

}  // namespace

int constructMeshFromHomography(const float hMat[9], float in_scale, int grid_pitch, int gridW,
                                int gridH, int32_t* gridArr, int gridStride, int use_frame_origin) {
    const int pitchH = grid_pitch & 0xFFF;
    int pitchV = grid_pitch >> 12;
    if (pitchV == 0) pitchV = pitchH;
    if (pitchH == 0 || pitchV < 1 || gridW < 2 || gridH < 2) return -1;
    if (hMat == nullptr || gridArr == nullptr) return -1;
    /* A row of the mesh is 2*gridW words; a shorter stride would make the
     * rows overlap (or run backwards). */
    const long long row_words = 2LL * gridW;
    if (row_words > INT_MAX) return -1;
    if (gridStride != 0 && gridStride < row_words) return -1;
    const ptrdiff_t stride = gridStride != 0 ? gridStride : static_cast<ptrdiff_t>(row_words);

    /* Fold the half-pixel shifts and the 1/64 scale into the matrix:
     * source corner = 64*in_scale*(P(u - o, v - o) + o). The fold runs in
     * the caller's rounding mode; only what follows is forced to nearest. */
    const float* h = hMat;
    const float o = use_frame_origin == 0 ? 0.5f : 0.0f;
    const float s = 64.0f * in_scale;
    float m[9];
    m[0] = s * (h[0] + o * h[6]);
    m[1] = s * (h[1] + o * h[7]);
    m[2] = s * (h[2] + o * h[8]);
    m[3] = s * (h[3] + o * h[6]);
    m[4] = s * (h[4] + o * h[7]);
    m[5] = s * (h[5] + o * h[8]);
    m[6] = h[6];
    m[7] = h[7];
    m[8] = h[8];
    if (use_frame_origin == 0) {
        m[2] -= 0.5f * (m[0] + m[1]);
        m[5] -= 0.5f * (m[3] + m[4]);
        m[8] -= 0.5f * (m[6] + m[7]);
    }
    /* The fold is complete in memory before the mode changes: the compiler
     * may not move it past the switch. */
    asm volatile("" : : "m"(m));

    /* Round-to-nearest from here on: the steps, the rows and every
     * float-to-int conversion. */
    NearestRounding nearest;

    const float fpitchH = static_cast<float>(pitchH);
    const float fpitchV = static_cast<float>(pitchV);
    const float dxx = m[0] * fpitchH, dyy = m[3] * fpitchH, dzz = m[6] * fpitchH;
    const float dxx_dv = m[1] * fpitchV, dyy_dv = m[4] * fpitchV, dzz_dv = m[7] * fpitchV;

    /* Rows in pairs; with an odd height the last pair repeats row
     * gridH - 2 (same values) to reach the last row. */
    for (int irow = 0; irow < gridH; irow += 2) {
        const int a = irow < gridH - 2 ? irow : gridH - 2;
        const float fa = static_cast<float>(a);
        const float xb = m[2] + dxx_dv * fa;
        const float yb = m[5] + dyy_dv * fa;
        const float zb = m[8] + dzz_dv * fa;

        int32_t* rows[2] = {gridArr + a * stride, gridArr + (a + 1) * stride};
        RowState st[2];
        st[0] = {xb, yb, zb, 0.0f};
        st[1] = {xb + dxx_dv, yb + dyy_dv, zb + dzz_dv, 0.0f};
        /* The only true divisions: one per row. */
        st[0].r = 1.0f / st[0].z;
        st[1].r = 1.0f / st[1].z;

        int c = 0;
        for (; c + 1 < gridW; c += 2) {
            const float next = static_cast<float>(c + 2);
            for (int k = 0; k < 2; ++k) {
                RowState& p = st[k];
                int32_t* out = rows[k] + 2 * c;
                out[0] = to_mesh_coord(p.x * p.r);
                out[1] = to_mesh_coord(p.y * p.r);

                /* Odd column: running sums and the reciprocal update. */
                const float x1 = p.x + dxx;
                const float y1 = p.y + dyy;
                const float z1 = p.z + dzz;
                const float r1 = reciprocal_refine(reciprocal_offset(p.r, dzz), z1);
                out[2] = to_mesh_coord(x1 * r1);
                out[3] = to_mesh_coord(y1 * r1);

                /* Next even column afresh from the row bases, so the
                 * running sums do not drift along the row. */
                float x2 = xb + dxx * next;
                float y2 = yb + dyy * next;
                float z2 = zb + dzz * next;
                if (k == 1) {
                    x2 += dxx_dv;
                    y2 += dyy_dv;
                    z2 += dzz_dv;
                }
                p.r = reciprocal_refine(reciprocal_offset(r1, dzz), z2);
                p.x = x2;
                p.y = y2;
                p.z = z2;
            }
        }
        if (c < gridW) {
            /* Odd width: the last column from the values prepared for it. */
            for (int k = 0; k < 2; ++k) {
                int32_t* out = rows[k] + 2 * c;
                out[0] = to_mesh_coord(st[k].x * st[k].r);
                out[1] = to_mesh_coord(st[k].y * st[k].r);
            }
        }
    }
    return 0;
}

int get_perspective_mesh(int output_width, int output_height, ArrayWrapper<float> transform,
                         ArrayWrapper<mesh_warp_grid_coords_t>& grid) {
    grid = ArrayWrapper<mesh_warp_grid_coords_t>();
    if (transform.rows() != 3 || transform.cols() != 3 || transform.array() == nullptr) return -1;
    float hMat[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) hMat[3 * i + j] = transform.at(i, j);

    const long long grid_w = 1 + static_cast<long long>(output_width) / 16;
    const long long grid_h = 1 + (static_cast<long long>(output_height) + 15) / 16;
    /* Refused by the construction anyway; checked first so that nothing
     * is allocated for it. */
    if (grid_w < 2 || grid_h < 2 || grid_w > INT_MAX / 2 || grid_h > INT_MAX) return -1;
    const int gw = static_cast<int>(grid_w);
    const int gh = static_cast<int>(grid_h);

    ArrayWrapper<mesh_warp_grid_coords_t> mesh(gh, gw, gw);
    if (mesh.array() == nullptr) return -1;
    if (constructMeshFromHomography(hMat, 1.0f, 16, gw, gh,
                                    reinterpret_cast<int32_t*>(mesh.array()), 2 * mesh.stride(),
                                    0) != 0)
        return -1;
    grid = mesh;
    return 0;
}

namespace {

/* Twice the row count of an interleaved chroma plane: the luma-unit
 * height its mesh is built for (saturated; such a plane is refused). */
int chroma_mesh_height(const ArrayWrapper<unsigned char>& dst_chroma) {
    const long long h = 2LL * dst_chroma.height();
    return h > INT_MAX ? INT_MAX : static_cast<int>(h);
}

bool is_3x3(const ArrayWrapper<float>& transform) {
    return transform.rows() == 3 && transform.cols() == 3;
}

}  // namespace

int mesh_perspective_warp(ArrayWrapper<unsigned char> src, ArrayWrapper<unsigned char> src_chroma,
                          ArrayWrapper<float> transform, ArrayWrapper<unsigned char> dst,
                          ArrayWrapper<unsigned char> dst_chroma, uint8_t* kram_base,
                          int kram_size) {
    if (!is_3x3(transform)) return MESH_WARP_INVALID_ARGS;
    ArrayWrapper<mesh_warp_grid_coords_t> grid;
    if (get_perspective_mesh(dst.width(), dst.height(), transform, grid) != 0)
        return MESH_WARP_INVALID_ARGS;
    return mesh_warp(src, src_chroma, grid, dst, dst_chroma, kram_base, kram_size);
}

int mesh_perspective_warp_luma(ArrayWrapper<unsigned char> src, ArrayWrapper<float> transform,
                               ArrayWrapper<unsigned char> dst, uint8_t* kram_base, int kram_size) {
    if (!is_3x3(transform)) return MESH_WARP_INVALID_ARGS;
    ArrayWrapper<mesh_warp_grid_coords_t> grid;
    if (get_perspective_mesh(dst.width(), dst.height(), transform, grid) != 0)
        return MESH_WARP_INVALID_ARGS;
    return mesh_warp_luma(src, grid, dst, kram_base, kram_size);
}

int mesh_perspective_warp_chroma(ArrayWrapper<unsigned char> src_chroma,
                                 ArrayWrapper<float> transform,
                                 ArrayWrapper<unsigned char> dst_chroma, uint8_t* kram_base,
                                 int kram_size) {
    if (!is_3x3(transform)) return MESH_WARP_INVALID_ARGS;
    ArrayWrapper<mesh_warp_grid_coords_t> grid;
    if (get_perspective_mesh(dst_chroma.width(), chroma_mesh_height(dst_chroma), transform, grid) !=
        0)
        return MESH_WARP_INVALID_ARGS;
    return mesh_warp_chroma(src_chroma, grid, dst_chroma, kram_base, kram_size);
}

int mesh_perspective_warp_ref(ArrayWrapper<unsigned char> src,
                              ArrayWrapper<unsigned char> src_chroma, ArrayWrapper<float> transform,
                              ArrayWrapper<unsigned char> dst,
                              ArrayWrapper<unsigned char> dst_chroma) {
    if (!is_3x3(transform)) return MESH_WARP_INVALID_ARGS;
    ArrayWrapper<mesh_warp_grid_coords_t> grid;
    if (get_perspective_mesh(dst.width(), dst.height(), transform, grid) != 0)
        return MESH_WARP_INVALID_ARGS;
    return mesh_warp_ref(src, src_chroma, grid, dst, dst_chroma);
}

int mesh_perspective_warp_luma_ref(ArrayWrapper<unsigned char> src, ArrayWrapper<float> transform,
                                   ArrayWrapper<unsigned char> dst) {
    if (!is_3x3(transform)) return MESH_WARP_INVALID_ARGS;
    ArrayWrapper<mesh_warp_grid_coords_t> grid;
    if (get_perspective_mesh(dst.width(), dst.height(), transform, grid) != 0)
        return MESH_WARP_INVALID_ARGS;
    return mesh_warp_luma_ref(src, grid, dst);
}

int mesh_perspective_warp_chroma_ref(ArrayWrapper<unsigned char> src_chroma,
                                     ArrayWrapper<float> transform,
                                     ArrayWrapper<unsigned char> dst_chroma) {
    if (!is_3x3(transform)) return MESH_WARP_INVALID_ARGS;
    ArrayWrapper<mesh_warp_grid_coords_t> grid;
    if (get_perspective_mesh(dst_chroma.width(), chroma_mesh_height(dst_chroma), transform, grid) !=
        0)
        return MESH_WARP_INVALID_ARGS;
    return mesh_warp_chroma_ref(src_chroma, grid, dst_chroma);
}
