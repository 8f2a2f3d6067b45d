// Gaussian and Laplacian pyramids of luma and of interleaved chroma, in
// the U-over-V and the interleaved layouts.
#include "image_pyramids.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "corvanta_log.h"
#include "tebrix.h"
#include "uv_planes.h"

namespace {

using Plane = ArrayWrapper<unsigned char>;
using Plane16 = ArrayWrapper<short>;

// The vision library only refuses what the builders never pass (empty or
// null planes); a level it did not write is cleared rather than left with
// the bytes of its fresh storage.
template <typename T>
void clear_unless_done(tbxStatus status, const char* op, const ArrayWrapper<T>& level) {
    if (status == TEBRIX_SUCCESS) return;
    CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "%s failed (%d) on a %d x %d level; level cleared\n", op,
                    static_cast<int>(status), level.rows(), level.cols());
    level.fill(0, true, true);
}

// dst (src's rows and columns halved, rounded down) = the 5x5 Gaussian
// scale-down of src. Nothing to write for an empty dst.
void scale_down_into(const Plane& src, const Plane& dst) {
    if (dst.rows() <= 0 || dst.cols() <= 0) return;
    const tbxStatus status = tbxScaleDownBy2Gaussian5x5u8_v2(
        src.array(), static_cast<uint32_t>(src.cols()), static_cast<uint32_t>(src.rows()),
        static_cast<uint32_t>(src.stride()), dst.array(), static_cast<uint32_t>(dst.stride()));
    clear_unless_done(status, "tbxScaleDownBy2Gaussian5x5u8_v2", dst);
}

// The Gaussian pyramid of img: level 0 a copy with img's stride, then
// num_pyr_levels - 1 halved levels (none for a count of 1 or less).
std::vector<Plane> generate_gaussian_pyr(Plane& img, int num_pyr_levels) {
    std::vector<Plane> gaussian_pyr;
    gaussian_pyr.reserve(static_cast<size_t>(std::max(num_pyr_levels, 1)));
    gaussian_pyr.push_back(img.clone_bytes(img.stride(), true, true));
    for (int k = 1; k < num_pyr_levels; ++k) {
        const Plane prev = gaussian_pyr.back();
        Plane img_down(prev.rows() / 2, prev.cols() / 2);
        scale_down_into(prev, img_down);
        gaussian_pyr.push_back(img_down);
    }
    return gaussian_pyr;
}

// `up` (the rows and columns of level k) = level k + 1 scaled up by two.
// The scale-up covers 2 x rows by 2 x columns of level k + 1, one row or
// column short of an odd level k; the last row and column it wrote are
// repeated into them. With nothing to scale up, `up` is all 0.
void scale_up_to_level(const Plane& next, const Plane& up) {
    const int rows = up.rows(), cols = up.cols();
    if (rows <= 0 || cols <= 0) return;
    const int up_rows = 2 * next.rows(), up_cols = 2 * next.cols();
    if (next.rows() <= 0 || next.cols() <= 0 || up_rows > rows || up_cols > cols) {
        up.fill(0, true, true);
        return;
    }
    const tbxStatus status = tbxScaleUpBy2Gaussian5x5u8_v2(
        next.array(), static_cast<uint32_t>(next.cols()), static_cast<uint32_t>(next.rows()),
        static_cast<uint32_t>(next.stride()), up.array(), static_cast<uint32_t>(up.stride()));
    if (status != TEBRIX_SUCCESS) {
        clear_unless_done(status, "tbxScaleUpBy2Gaussian5x5u8_v2", up);
        return;
    }
    if (up_cols < cols)
        for (int r = 0; r < up_rows; ++r) std::fill(up.array(r) + up_cols, up.array(r) + cols, up.array(r)[up_cols - 1]);
    for (int r = up_rows; r < rows; ++r) std::memcpy(up.array(r), up.array(up_rows - 1), static_cast<size_t>(cols));
}

// laplacian (level's rows and columns) = level - next scaled up by two,
// through `scratch`, an 8-bit plane of at least level's rows and columns.
void laplacian_into(const Plane& level, const Plane& next, const Plane16& laplacian, const Plane& scratch) {
    if (laplacian.rows() <= 0 || laplacian.cols() <= 0) return;
    const Plane up = scratch.crop(level.rows(), level.cols());
    if (up.array() == nullptr) {  // no scratch: refused allocation, logged there
        laplacian.fill(0, true, true);
        return;
    }
    scale_up_to_level(next, up);
    const tbxStatus status = tbxSubtractu8s16(
        level.array(), static_cast<uint32_t>(level.cols()), static_cast<uint32_t>(level.rows()),
        static_cast<uint32_t>(level.stride()), up.array(), static_cast<uint32_t>(up.stride()), laplacian.array(),
        static_cast<uint32_t>(laplacian.stride_in_bytes()));
    clear_unless_done(status, "tbxSubtractu8s16", laplacian);
}

// The Laplacian pyramid of a Gaussian pyramid: num_pyr_levels - 1 levels.
// One scratch plane of level 0's size holds every level's scale-up.
inline std::vector<Plane16> generate_laplacian_pyr_from_gaussian(const std::vector<Plane>& gaussian_pyr,
                                                                 int num_pyr_levels) {
    std::vector<Plane16> laplacian_pyr;
    const int levels = std::min(num_pyr_levels, static_cast<int>(gaussian_pyr.size()));
    if (levels <= 1) return laplacian_pyr;
    laplacian_pyr.reserve(static_cast<size_t>(levels - 1));
    const Plane scratch(gaussian_pyr[0].rows(), gaussian_pyr[0].cols());
    for (int k = 0; k + 1 < levels; ++k) {
        const Plane& level = gaussian_pyr[static_cast<size_t>(k)];
        Plane16 laplacian(level.rows(), level.cols());
        laplacian_into(level, gaussian_pyr[static_cast<size_t>(k) + 1], laplacian, scratch);
        laplacian_pyr.push_back(laplacian);
    }
    return laplacian_pyr;
}

// The halves of a U-over-V level: rows [first_row, first_row + rows) as a
// view that borrows the level's storage (the level outlives it). Empty
// when the level's allocation was refused.
template <typename T>
ArrayWrapper<T> half_of(const ArrayWrapper<T>& level, int first_row, int rows) {
    if (level.array() == nullptr) return ArrayWrapper<T>();
    return ArrayWrapper<T>(rows, level.cols(), level.stride(), level.array(first_row));
}

// A chroma pyramid in the U-over-V layout, with views of the U and V
// halves of every level: the U and V pyramids are built in place, so the
// layout costs no copy. Level k holds 2 x Hk rows by Wk columns with the
// default stride (U level k's shape, as the split and the halving give
// it); its V half starts Hk x stride elements after its U half.
struct UOverV {
    std::vector<Plane> levels, u, v;
};

UOverV gaussian_u_over_v(Plane& img_chroma, int num_pyr_levels) {
    UOverV p;
    for (int k = 0; k < num_pyr_levels; ++k) {
        const int rows = k == 0 ? img_chroma.rows() : p.u.back().rows() / 2;
        const int cols = k == 0 ? img_chroma.cols() / 2 : p.u.back().cols() / 2;
        const Plane level(2 * rows, cols);
        Plane u = half_of(level, 0, rows), v = half_of(level, rows, rows);
        if (k == 0) {
            unpack_UV_plane(img_chroma, u, v);
        } else {
            scale_down_into(p.u.back(), u);
            scale_down_into(p.v.back(), v);
        }
        p.levels.push_back(level);
        p.u.push_back(u);
        p.v.push_back(v);
    }
    return p;
}

}  // namespace

void generate_gaussian_pyr(Plane& img, std::vector<Plane>& gaussian_pyr, int num_pyr_levels) {
    gaussian_pyr = generate_gaussian_pyr(img, num_pyr_levels);
}

void generate_gaussian_pyr_chroma(Plane& img_chroma, std::vector<Plane>& gaussian_pyr_chroma_deinterleaved,
                                  int num_pyr_levels) {
    gaussian_pyr_chroma_deinterleaved.clear();
    gaussian_pyr_chroma_deinterleaved = gaussian_u_over_v(img_chroma, num_pyr_levels).levels;
}

void generate_image_pyr(Plane& img, std::vector<Plane>& gaussian_pyr, std::vector<Plane16>& laplacian_pyr,
                        int num_pyr_levels) {
    CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "Generating image pyramids with %d levels\n", num_pyr_levels);
    gaussian_pyr.clear();
    laplacian_pyr.clear();
    gaussian_pyr = generate_gaussian_pyr(img, num_pyr_levels);
    laplacian_pyr = generate_laplacian_pyr_from_gaussian(gaussian_pyr, num_pyr_levels);
}

void generate_image_pyr_chroma(Plane& img_chroma, std::vector<Plane>& gaussian_pyr_chroma,
                               std::vector<Plane16>& laplacian_pyr_chroma,
                               std::vector<Plane>& gaussian_pyr_chroma_deinterleaved,
                               std::vector<Plane16>& laplacian_pyr_chroma_deinterleaved, int num_pyr_levels) {
    // The U and the V pyramid each count as one image pyramid.
    CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "Generating image pyramids with %d levels\n", num_pyr_levels);
    CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "Generating image pyramids with %d levels\n", num_pyr_levels);
    UOverV gaussian = gaussian_u_over_v(img_chroma, num_pyr_levels);

    // Laplacian levels U over V, each half from its own Gaussian levels,
    // through one scratch plane of U level 0's size.
    std::vector<Plane16> laplacian_u, laplacian_v;
    if (num_pyr_levels > 1) {
        const Plane scratch(gaussian.u[0].rows(), gaussian.u[0].cols());
        for (int k = 0; k + 1 < num_pyr_levels; ++k) {
            const size_t i = static_cast<size_t>(k);
            const int rows = gaussian.u[i].rows();
            const Plane16 level(2 * rows, gaussian.u[i].cols());
            laplacian_u.push_back(half_of(level, 0, rows));
            laplacian_v.push_back(half_of(level, rows, rows));
            laplacian_into(gaussian.u[i], gaussian.u[i + 1], laplacian_u.back(), scratch);
            laplacian_into(gaussian.v[i], gaussian.v[i + 1], laplacian_v.back(), scratch);
            laplacian_pyr_chroma_deinterleaved.push_back(level);
        }
    }
    gaussian_pyr_chroma_deinterleaved.insert(gaussian_pyr_chroma_deinterleaved.end(), gaussian.levels.begin(),
                                             gaussian.levels.end());

    gaussian_pyr_chroma.push_back(img_chroma.clone_bytes(img_chroma.stride(), true, true));
    for (int k = 0; k < num_pyr_levels; ++k) {
        const size_t i = static_cast<size_t>(k);
        if (k >= 1) {
            Plane interleaved;
            create_pack_UV_plane(gaussian.u[i], gaussian.v[i], interleaved);
            gaussian_pyr_chroma.push_back(interleaved);
        }
        if (k < num_pyr_levels - 1) {
            Plane16 interleaved;
            create_pack_UV_plane(laplacian_u[i], laplacian_v[i], interleaved);
            laplacian_pyr_chroma.push_back(interleaved);
        }
    }
}
