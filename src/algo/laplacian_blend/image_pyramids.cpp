// Gaussian and Laplacian pyramids of luma and of interleaved chroma, in
// the U-over-V and the interleaved layouts.
#include "image_pyramids.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "corvanta_log.h"
#include "opt_mem_lock.h"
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

// The Gaussian pyramid of img: level 0 a copy with img's stride, then
// num_pyr_levels - 1 halved levels (none for a count of 1 or less).
std::vector<Plane> generate_gaussian_pyr(Plane& img, int num_pyr_levels) {
    std::vector<Plane> gaussian_pyr;
    gaussian_pyr.reserve(static_cast<size_t>(std::max(num_pyr_levels, 1)));
    gaussian_pyr.push_back(img.clone_bytes(img.stride(), true, true));
    for (int k = 1; k < num_pyr_levels; ++k) {
        const Plane prev = gaussian_pyr.back();
        Plane img_down(prev.rows() / 2, prev.cols() / 2);
        if (img_down.rows() > 0 && img_down.cols() > 0) {
            const tbxStatus status = tbxScaleDownBy2Gaussian5x5u8_v2(
                prev.array(), static_cast<uint32_t>(prev.cols()), static_cast<uint32_t>(prev.rows()),
                static_cast<uint32_t>(prev.stride()), img_down.array(), static_cast<uint32_t>(img_down.stride()));
            clear_unless_done(status, "tbxScaleDownBy2Gaussian5x5u8_v2", img_down);
        }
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

// The Laplacian pyramid of a Gaussian pyramid: num_pyr_levels - 1 levels.
inline std::vector<Plane16> generate_laplacian_pyr_from_gaussian(const std::vector<Plane>& gaussian_pyr,
                                                                 int num_pyr_levels) {
    std::vector<Plane16> laplacian_pyr;
    const int levels = std::min(num_pyr_levels, static_cast<int>(gaussian_pyr.size()));
    if (levels > 1) laplacian_pyr.reserve(static_cast<size_t>(levels - 1));
    for (int k = 0; k + 1 < levels; ++k) {
        const Plane& level = gaussian_pyr[static_cast<size_t>(k)];
        const Plane up(level.rows(), level.cols());
        scale_up_to_level(gaussian_pyr[static_cast<size_t>(k) + 1], up);
        Plane16 laplacian(level.rows(), level.cols());
        if (laplacian.rows() > 0 && laplacian.cols() > 0 && up.array() != nullptr) {
            const tbxStatus status = tbxSubtractu8s16(
                level.array(), static_cast<uint32_t>(level.cols()), static_cast<uint32_t>(level.rows()),
                static_cast<uint32_t>(level.stride()), up.array(), static_cast<uint32_t>(up.stride()),
                laplacian.array(), static_cast<uint32_t>(laplacian.stride_in_bytes()));
            clear_unless_done(status, "tbxSubtractu8s16", laplacian);
        }
        laplacian_pyr.push_back(laplacian);
    }
    return laplacian_pyr;
}

// Copies one level into the half of a U-over-V plane that starts at row
// `first_row`, as one block of rows x stride elements: the level has the
// plane's columns and stride, so the block lands row for row. Plain copy
// when the vector unit is refused; a level without that shape (a refused
// allocation, logged there) leaves its half 0.
template <typename T>
void copy_half(const ArrayWrapper<T>& plane, int first_row, const ArrayWrapper<T>& level, int half_rows) {
    const size_t bytes = static_cast<size_t>(half_rows) * static_cast<size_t>(plane.stride()) * sizeof(T);
    if (bytes == 0) return;
    T* dst = plane.array(first_row);
    if (level.rows() != half_rows || level.cols() != plane.cols() || level.stride() != plane.stride() ||
        level.array() == nullptr) {
        std::memset(dst, 0, bytes);
        return;
    }
    if (opt_memcpy_lock(dst, level.array(), bytes, 1) != 0) std::memcpy(dst, level.array(), bytes);
}

// A new U-over-V level: 2 x Hk rows by Wk columns (U level k's), default
// stride, U level k on top, V level k from row Hk.
template <typename T>
ArrayWrapper<T> stack_u_over_v(const ArrayWrapper<T>& u_level, const ArrayWrapper<T>& v_level) {
    const int half_rows = u_level.rows();
    ArrayWrapper<T> level(2 * half_rows, u_level.cols());
    if (level.array() == nullptr) return level;
    copy_half(level, 0, u_level, half_rows);
    copy_half(level, half_rows, v_level, half_rows);
    return level;
}

}  // namespace

void generate_gaussian_pyr(Plane& img, std::vector<Plane>& gaussian_pyr, int num_pyr_levels) {
    gaussian_pyr = generate_gaussian_pyr(img, num_pyr_levels);
}

void generate_gaussian_pyr_chroma(Plane& img_chroma, std::vector<Plane>& gaussian_pyr_chroma_deinterleaved,
                                  int num_pyr_levels) {
    Plane img_chroma_U, img_chroma_V;
    create_unpack_UV_plane(img_chroma, img_chroma_U, img_chroma_V);
    const std::vector<Plane> gaussian_U = generate_gaussian_pyr(img_chroma_U, num_pyr_levels);
    const std::vector<Plane> gaussian_V = generate_gaussian_pyr(img_chroma_V, num_pyr_levels);
    gaussian_pyr_chroma_deinterleaved.clear();
    for (int k = 0; k < num_pyr_levels; ++k) {
        const size_t i = static_cast<size_t>(k);
        gaussian_pyr_chroma_deinterleaved.push_back(stack_u_over_v(gaussian_U[i], gaussian_V[i]));
    }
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
    Plane img_chroma_U, img_chroma_V;
    create_unpack_UV_plane(img_chroma, img_chroma_U, img_chroma_V);
    std::vector<Plane> gaussian_U, gaussian_V;
    std::vector<Plane16> laplacian_U, laplacian_V;
    generate_image_pyr(img_chroma_U, gaussian_U, laplacian_U, num_pyr_levels);
    generate_image_pyr(img_chroma_V, gaussian_V, laplacian_V, num_pyr_levels);

    for (int k = 0; k < num_pyr_levels; ++k) {
        const size_t i = static_cast<size_t>(k);
        gaussian_pyr_chroma_deinterleaved.push_back(stack_u_over_v(gaussian_U[i], gaussian_V[i]));
        if (k < num_pyr_levels - 1)
            laplacian_pyr_chroma_deinterleaved.push_back(stack_u_over_v(laplacian_U[i], laplacian_V[i]));
    }

    gaussian_pyr_chroma.push_back(img_chroma.clone_bytes(img_chroma.stride(), true, true));
    for (int k = 0; k < num_pyr_levels; ++k) {
        const size_t i = static_cast<size_t>(k);
        if (k >= 1) {
            Plane interleaved;
            create_pack_UV_plane(gaussian_U[i], gaussian_V[i], interleaved);
            gaussian_pyr_chroma.push_back(interleaved);
        }
        if (k < num_pyr_levels - 1) {
            Plane16 interleaved;
            create_pack_UV_plane(laplacian_U[i], laplacian_V[i], interleaved);
            laplacian_pyr_chroma.push_back(interleaved);
        }
    }
}
