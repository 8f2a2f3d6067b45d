// The zoom front end: checks, equal-size copies, staging of unaligned
// planes, the chroma split and merge, and the calls of the scaler core.
#include "hscaler_zoom.h"

#include <cstdint>

#include "corvanta_log.h"
#include "kelm.h"
#include "ypx_rectangle_copy.h"
#include "ypx_scaler.h"
#include "ypx_scaler_reference.h"

namespace {

using Plane = ArrayWrapper<unsigned char>;
using namespace ypx_scaler;

constexpr int kMaxZoom = 64;
constexpr int kMinSize = 4, kMaxSize = 65535;

/* What the internal steps receive for one plane. */
struct hscaler_zoom_info_t {
    hscaler_zoom_opts_t opts;
    bool use_ref;  // the scalar reference scaler instead of the vector core
};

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
constexpr int kNoUnit = res_INTERNAL_ERR;

bool in_range(int v) { return v >= kMinSize && v <= kMaxSize; }

inline bool hscaler_zoom_verify(const Plane& src, const Plane& dst, const hscaler_zoom_info_t& info,
                                bool interleaved) {
    const long long sc = src.cols(), sr = src.rows(), dc = dst.cols(), dr = dst.rows();
    if (dc > kMaxZoom * sc || sr > dr || dr > kMaxZoom * sr) return false;
    if (!in_range(dst.rows()) || !in_range(src.rows()) || !in_range(src.cols()) || !in_range(dst.cols()))
        return false;
    if (info.opts.intp_type > HSCALE_ZOOM_BILINEAR) return false;
    if (sc > dc) return false;
    if (interleaved && ((sc & 1) || (dc & 1))) return false;
    return true;
}

inline int hscaler_get_ypx_opts(const hscaler_zoom_info_t& info, bool chroma) {
    int o = info.opts.intp_type == HSCALE_ZOOM_BICUBIC ? (opts_EXTEND | opts_CUBIC | opts_COMPLIANT)
                                                       : (opts_EXTEND | opts_COMPLIANT);
    if (chroma) o |= opts_420CHROMA | opts_XINTERLEAVE2;
    return o;
}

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

int hscaler_zoom_generic(const Plane& src, const Plane& dst, const hscaler_zoom_info_t& info, bool chroma) {
    if (!hscaler_zoom_verify(src, dst, info, chroma)) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "Invalid parameters for %s\n", "hscaler_zoom_generic");
        return 1;
    }
    if (src.rows() == dst.rows() && src.cols() == dst.cols()) return copy(src, dst);
    const int options = hscaler_get_ypx_opts(info, chroma);
    if (info.use_ref)
        return ypxScalerDirect_reference(src.cols(), src.rows(), src.array(), static_cast<unsigned>(src.stride()),
                                         dst.cols(), dst.rows(), dst.array(), static_cast<unsigned>(dst.stride()),
                                         nullptr, options, nullptr, 0);
    Plane src_aligned, dst_aligned;
    bool src_copied = false, dst_copy = false;
    int rc = align_src(src, src_aligned, src_copied);
    if (rc == 0) rc = align_dst(dst, dst_aligned, dst_copy);
    if (rc != 0) return rc;
    {
        VectorUnit unit;
        if (!unit.held()) return kNoUnit;
        rc = ypxScalerDirect(src_aligned.cols(), src_aligned.rows(), src_aligned.array(),
                             static_cast<unsigned>(src_aligned.stride()), dst_aligned.cols(), dst_aligned.rows(),
                             dst_aligned.array(), static_cast<unsigned>(dst_aligned.stride()), nullptr, options,
                             nullptr, 0);
    }
    return rc == 0 ? copy_dst(dst, dst_aligned, dst_copy) : rc;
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

int hscaler_zoom_chroma_generic(const Plane& src, const Plane& src_chroma, const Plane& dst,
                                const Plane& dst_chroma, const hscaler_zoom_info_t& luma_info,
                                const hscaler_zoom_info_t& chroma_info) {
    int rc = hscaler_zoom_generic(src, dst, luma_info, false);
    if (rc != 0) return rc;
    if (src_chroma.rows() == dst_chroma.rows() && src_chroma.cols() == dst_chroma.cols())
        return copy(src_chroma, dst_chroma);
    if (chroma_info.opts.intp_type != HSCALE_ZOOM_BICUBIC)
        return hscaler_zoom_generic(src_chroma, dst_chroma, chroma_info, true);

    // Bicubic chroma: U and V scaled as planes of their own. The interleaved
    // widths are checked here too: an odd one would leave a byte of each
    // output row unwritten.
    if (!hscaler_zoom_verify(src_chroma, dst_chroma, chroma_info, true)) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "Invalid parameters for %s\n", "hscaler_zoom_generic");
        return 1;
    }
    Plane src_aligned, dst_aligned;
    bool src_copied = false, dst_copy = false;
    rc = align_src(src_chroma, src_aligned, src_copied);
    if (rc == 0) rc = align_dst(dst_chroma, dst_aligned, dst_copy);
    if (rc != 0) return rc;
    const Plane su(src_chroma.rows(), src_chroma.cols() / 2), sv(src_chroma.rows(), src_chroma.cols() / 2);
    const Plane du(dst_chroma.rows(), dst_chroma.cols() / 2), dv(dst_chroma.rows(), dst_chroma.cols() / 2);
    if (!su.array() || !sv.array() || !du.array() || !dv.array()) return res_BADMEMBUF;
    rc = hscaler_deinterleave(src_aligned, su, sv);
    if (rc == 0) rc = hscaler_zoom_generic(su, du, chroma_info, false);
    if (rc == 0) rc = hscaler_zoom_generic(sv, dv, chroma_info, false);
    if (rc == 0) rc = hscaler_interleave(du, dv, dst_aligned);
    return rc == 0 ? copy_dst(dst_chroma, dst_aligned, dst_copy) : rc;
}

}  // namespace

int hscaler_zoom(const Plane& src, const Plane& src_chroma, const Plane& dst, const Plane& dst_chroma,
                 hscaler_zoom_opts_t luma_opts, hscaler_zoom_opts_t chroma_opts) {
    return hscaler_zoom_chroma_generic(src, src_chroma, dst, dst_chroma, {luma_opts, false}, {chroma_opts, false});
}

int hscaler_zoom_ref(const Plane& src, const Plane& src_chroma, const Plane& dst, const Plane& dst_chroma,
                     hscaler_zoom_opts_t luma_opts, hscaler_zoom_opts_t chroma_opts) {
    return hscaler_zoom_chroma_generic(src, src_chroma, dst, dst_chroma, {luma_opts, true}, {chroma_opts, true});
}

int hscaler_zoom_luma(const Plane& src, const Plane& dst, hscaler_zoom_opts_t luma_opts) {
    return hscaler_zoom_generic(src, dst, {luma_opts, false}, false);
}

int hscaler_zoom_luma_ref(const Plane& src, const Plane& dst, hscaler_zoom_opts_t luma_opts) {
    return hscaler_zoom_generic(src, dst, {luma_opts, true}, false);
}

int hscale_zoom_max_zoom_x() { return kMaxZoom; }
int hscale_zoom_max_zoom_y() { return kMaxZoom; }
