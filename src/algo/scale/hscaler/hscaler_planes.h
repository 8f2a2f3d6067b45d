/*
 * The plane helpers both front ends of the scaler share: the equal-size
 * copy, staging of planes that are not 128-byte aligned, and the split and
 * merge of an interleaved UV plane. Each step takes the vector unit
 * (128-byte mode, waiting) for itself; a refused unit gives kNoUnit and
 * nothing is written. Results: 0, res_BADMEMBUF (a temporary plane could
 * not be had) or kNoUnit.
 */
#ifndef CORVANTA_ALGO_SCALE_HSCALER_HSCALER_PLANES_H
#define CORVANTA_ALGO_SCALE_HSCALER_HSCALER_PLANES_H

#include "array_wrapper.h"
#include "kelm.h"
#include "ypx_scaler_common.h"

namespace hscaler_planes {

using Plane = ArrayWrapper<unsigned char>;

/* A scoped hold on one vector unit in 128-byte mode, taken waiting. */
class VectorUnit {
public:
    VectorUnit() : held_(kelm_ypx_lock(KELM_YPX_MODE_128B) == 0) {}
    ~VectorUnit() {
        if (held_) kelm_ypx_unlock();
    }
    VectorUnit(const VectorUnit&) = delete;
    VectorUnit& operator=(const VectorUnit&) = delete;
    bool held() const { return held_; }

private:
    bool held_;
};

// The result of a step whose vector unit was refused.
constexpr int kNoUnit = ypx_scaler::res_INTERNAL_ERR;

/* Stride and data address both multiples of 128. */
bool is_aligned(const Plane& p);
/* dst columns x rows bytes from src. */
int copy(const Plane& src, const Plane& dst);
/* src_aligned shares src when it is aligned, else is an aligned copy. */
int align_src(const Plane& src, Plane& src_aligned, bool& src_copied);
/* dst_aligned shares dst when it is aligned, else is a new aligned plane. */
int align_dst(const Plane& dst, Plane& dst_aligned, bool& dst_copy);
/* Copies dst_aligned back into dst when it was staged. */
int copy_dst(const Plane& dst, const Plane& dst_aligned, bool dst_copy);
/* The even bytes of each row of uv to u, the odd ones to v (u's width). */
int hscaler_deinterleave(const Plane& uv, const Plane& u, const Plane& v);
/* u at the even and v at the odd bytes of each row of uv (u's width). */
int hscaler_interleave(const Plane& u, const Plane& v, const Plane& uv);

/* The split road of an interleaved chroma plane: staged, split into U and
 * V planes (half the columns), each scaled by scale_half(src half, dst
 * half), merged into the destination. The first failure is returned and
 * the destination is then untouched. */
template <typename F>
int scale_split_chroma(const Plane& src, const Plane& dst, F scale_half) {
    Plane src_aligned, dst_aligned;
    bool src_copied = false, dst_copy = false;
    int rc = align_src(src, src_aligned, src_copied);
    if (rc == 0) rc = align_dst(dst, dst_aligned, dst_copy);
    if (rc != 0) return rc;
    const Plane su(src.rows(), src.cols() / 2), sv(src.rows(), src.cols() / 2);
    const Plane du(dst.rows(), dst.cols() / 2), dv(dst.rows(), dst.cols() / 2);
    if (!su.array() || !sv.array() || !du.array() || !dv.array()) return ypx_scaler::res_BADMEMBUF;
    rc = hscaler_deinterleave(src_aligned, su, sv);
    if (rc == 0) rc = scale_half(su, du);
    if (rc == 0) rc = scale_half(sv, dv);
    if (rc == 0) rc = hscaler_interleave(du, dv, dst_aligned);
    return rc == 0 ? copy_dst(dst, dst_aligned, dst_copy) : rc;
}

}  // namespace hscaler_planes

#endif /* CORVANTA_ALGO_SCALE_HSCALER_HSCALER_PLANES_H */
