// The plane helpers of the scaler's front ends.
#include "hscaler_planes.h"

#include <cstdint>

#include "ypx_rectangle_copy.h"

namespace hscaler_planes {

using ypx_scaler::res_BADMEMBUF;

bool is_aligned(const Plane& p) {
    return p.stride() % 128 == 0 && reinterpret_cast<uintptr_t>(p.array()) % 128 == 0;
}

int copy(const Plane& src, const Plane& dst) {
    VectorUnit unit;
    if (!unit.held()) return kNoUnit;
    ypx_rectangle_copy_general_V128(dst.cols(), dst.rows(), dst.array(), dst.stride(), src.array(), src.stride());
    return 0;
}

int align_src(const Plane& src, Plane& src_aligned, bool& src_copied) {
    src_copied = !is_aligned(src);
    if (!src_copied) {
        src_aligned = src;
        return 0;
    }
    src_aligned = Plane(src.rows(), src.cols());
    if (src_aligned.array() == nullptr) return res_BADMEMBUF;
    return copy(src, src_aligned);
}

int align_dst(const Plane& dst, Plane& dst_aligned, bool& dst_copy) {
    dst_copy = !is_aligned(dst);
    dst_aligned = dst_copy ? Plane(dst.rows(), dst.cols()) : dst;
    return dst_aligned.array() == nullptr ? res_BADMEMBUF : 0;
}

int copy_dst(const Plane& dst, const Plane& dst_aligned, bool dst_copy) {
    return dst_copy ? copy(dst_aligned, dst) : 0;
}

// The even bytes of each row to u, the odd ones to v, over the row's width.
int hscaler_deinterleave(const Plane& uv, const Plane& u, const Plane& v) {
    VectorUnit unit;
    if (!unit.held()) return kNoUnit;
    const int n = u.cols();
    for (int r = 0; r < uv.rows(); ++r) {
        const unsigned char* s = uv.array(r);
        unsigned char* pu = u.array(r);
        unsigned char* pv = v.array(r);
        for (int i = 0; i < n; ++i) {
            pu[i] = s[2 * i];
            pv[i] = s[2 * i + 1];
        }
    }
    return 0;
}

// u at the even and v at the odd bytes of each row, over the row's width.
int hscaler_interleave(const Plane& u, const Plane& v, const Plane& uv) {
    VectorUnit unit;
    if (!unit.held()) return kNoUnit;
    const int n = u.cols();
    for (int r = 0; r < uv.rows(); ++r) {
        const unsigned char* pu = u.array(r);
        const unsigned char* pv = v.array(r);
        unsigned char* d = uv.array(r);
        for (int i = 0; i < n; ++i) {
            d[2 * i] = pu[i];
            d[2 * i + 1] = pv[i];
        }
    }
    return 0;
}

}  // namespace hscaler_planes
