// The zoom front end: checks, equal-size copies, staging of unaligned
// planes, the chroma split and merge, and the calls of the scaler core.
#include "hscaler_zoom.h"

#include <cstdint>

#include "corvanta_log.h"
#include "hscaler_planes.h"
#include "ypx_scaler.h"
#include "ypx_scaler_reference.h"

namespace {

using Plane = ArrayWrapper<unsigned char>;
using namespace ypx_scaler;
using namespace hscaler_planes;

constexpr int kMaxZoom = 64;
constexpr int kMinSize = 4, kMaxSize = 65535;

/* What the internal steps receive for one plane. */
struct hscaler_zoom_info_t {
    hscaler_zoom_opts_t opts;
    bool use_ref;  // the scalar reference scaler instead of the vector core
};

bool in_range(int v) { return v >= kMinSize && v <= kMaxSize; }

inline bool hscaler_zoom_verify(const Plane& src, const Plane& dst, const hscaler_zoom_info_t& info,
                                bool interleaved) {
    // Widened to 64 bits because the zoom limits are tested before the ranges: 64 x 40,000,000
    // would overflow an int. Exactly 64 passes, so 10 columns may become 640 but not 641, and
    // equal sizes on an axis are accepted.
    const long long sc = src.cols(), sr = src.rows(), dc = dst.cols(), dr = dst.rows();
    if (dc > kMaxZoom * sc || sr > dr || dr > kMaxZoom * sr) return false;
    if (!in_range(dst.rows()) || !in_range(src.rows()) || !in_range(src.cols()) || !in_range(dst.cols()))
        return false;
    // The enum is a byte wide and can hold values other than its named ones; anything above 1 is
    // refused here, before an option set is built from it.
    if (info.opts.intp_type > HSCALE_ZOOM_BILINEAR) return false;
    if (sc > dc) return false;
    if (interleaved && ((sc & 1) || (dc & 1))) return false;
    return true;
}

// The chroma flags and the cubic flag are not combined in practice: bicubic chroma is split first
// and arrives here as two single planes with chroma false.
inline int hscaler_get_ypx_opts(const hscaler_zoom_info_t& info, bool chroma) {
    int o = info.opts.intp_type == HSCALE_ZOOM_BICUBIC ? (opts_EXTEND | opts_CUBIC | opts_COMPLIANT)
                                                       : (opts_EXTEND | opts_COMPLIANT);
    if (chroma) o |= opts_420CHROMA | opts_XINTERLEAVE2;
    return o;
}

// Scales one plane, or a whole interleaved plane when chroma is true. Checks come first, then the
// equal-size copy, then either the reference scaler or the staged vector road.
int hscaler_zoom_generic(const Plane& src, const Plane& dst, const hscaler_zoom_info_t& info, bool chroma) {
    if (!hscaler_zoom_verify(src, dst, info, chroma)) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "Invalid parameters for %s\n", "hscaler_zoom_generic");
        return 1;
    }
    // Taken before use_ref is looked at, so an equal-size copy uses the vector unit on the
    // reference road too.
    if (src.rows() == dst.rows() && src.cols() == dst.cols()) return copy(src, dst);
    const int options = hscaler_get_ypx_opts(info, chroma);
    // The reference scaler gets the planes as they are, with their own strides, without staging
    // and without a vector unit being taken here.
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
        // The hold covers the core call alone. align_src and copy_dst each take a unit through
        // copy when they stage, so this one is taken after the first and its scope closes before
        // the second.
        VectorUnit unit;
        if (!unit.held()) return kNoUnit;
        rc = ypxScalerDirect(src_aligned.cols(), src_aligned.rows(), src_aligned.array(),
                             static_cast<unsigned>(src_aligned.stride()), dst_aligned.cols(), dst_aligned.rows(),
                             dst_aligned.array(), static_cast<unsigned>(dst_aligned.stride()), nullptr, options,
                             nullptr, 0);
    }
    // After a failed scaling the staged result is dropped and dst keeps its contents; an aligned
    // dst was the core's direct output.
    return rc == 0 ? copy_dst(dst, dst_aligned, dst_copy) : rc;
}

int hscaler_zoom_chroma_generic(const Plane& src, const Plane& src_chroma, const Plane& dst,
                                const Plane& dst_chroma, const hscaler_zoom_info_t& luma_info,
                                const hscaler_zoom_info_t& chroma_info) {
    int rc = hscaler_zoom_generic(src, dst, luma_info, false);
    if (rc != 0) return rc;
    // Equal-size chroma is copied as plain bytes, whatever interpolation was asked for.
    if (src_chroma.rows() == dst_chroma.rows() && src_chroma.cols() == dst_chroma.cols())
        return copy(src_chroma, dst_chroma);
    // Bilinear chroma stays interleaved and is scaled in one pass. An interpolation byte above 1
    // also goes this way and is refused by the checks in hscaler_zoom_generic.
    if (chroma_info.opts.intp_type != HSCALE_ZOOM_BICUBIC)
        return hscaler_zoom_generic(src_chroma, dst_chroma, chroma_info, true);

    // Bicubic chroma: U and V scaled as planes of their own. The interleaved
    // widths are checked here too: an odd one would leave a byte of each
    // output row unwritten.
    if (!hscaler_zoom_verify(src_chroma, dst_chroma, chroma_info, true)) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "Invalid parameters for %s\n", "hscaler_zoom_generic");
        return 1;
    }
    // Each half is checked again as a plane of its own, which is stricter at the low end: an
    // interleaved 6 to 12 columns passes above, but its halves are 3 to 6 and 3 is below the
    // minimum, so 1 is returned. The merge runs after both halves succeed, so such a failure
    // leaves dst_chroma unwritten.
    return scale_split_chroma(src_chroma, dst_chroma, [&](const Plane& s, const Plane& d) {
        return hscaler_zoom_generic(s, d, chroma_info, false);
    });
}

}  // namespace

int hscaler_zoom(const Plane& src, const Plane& src_chroma, const Plane& dst, const Plane& dst_chroma,
                 hscaler_zoom_opts_t luma_opts, hscaler_zoom_opts_t chroma_opts) {
    return hscaler_zoom_chroma_generic(src, src_chroma, dst, dst_chroma, {luma_opts, false}, {chroma_opts, false});
}

// Even here the vector unit is needed for equal-size copies and for the split and merge of bicubic
// chroma, so a refused unit can still give kNoUnit.
int hscaler_zoom_ref(const Plane& src, const Plane& src_chroma, const Plane& dst, const Plane& dst_chroma,
                     hscaler_zoom_opts_t luma_opts, hscaler_zoom_opts_t chroma_opts) {
    return hscaler_zoom_chroma_generic(src, src_chroma, dst, dst_chroma, {luma_opts, true}, {chroma_opts, true});
}

// A single plane has no pairs to keep together, so odd widths are accepted: 5 to 11 columns is
// valid.
int hscaler_zoom_luma(const Plane& src, const Plane& dst, hscaler_zoom_opts_t luma_opts) {
    return hscaler_zoom_generic(src, dst, {luma_opts, false}, false);
}

int hscaler_zoom_luma_ref(const Plane& src, const Plane& dst, hscaler_zoom_opts_t luma_opts) {
    return hscaler_zoom_generic(src, dst, {luma_opts, true}, false);
}

int hscale_zoom_max_zoom_x() { return kMaxZoom; }
int hscale_zoom_max_zoom_y() { return kMaxZoom; }
