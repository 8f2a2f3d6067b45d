// The shrink front end: checks, equal-size copies, staging, the chroma
// split and merge, and the vision library's resampler.
#include "hscaler_shrink.h"

#include "corvanta_log.h"
#include "hscaler_planes.h"
#include "tebrix.h"

namespace {

using namespace hscaler_planes;
using ypx_scaler::res_BADMEMBUF;
using ypx_scaler::res_INTERNAL_ERR;

constexpr int kMaxShrink = 16;
constexpr int kMinSize = 4, kMaxSize = 65535;

bool in_range(int v) { return v >= kMinSize && v <= kMaxSize; }

// A reduction of exactly 16 passes: 1600 to 100 columns is accepted, 1601 to 100 is not. The ratio
// tests run before the range tests, so their products are formed in 64 bits; 16 x 200,000,000
// would not fit an int.
inline bool hscaler_shrink_luma_params_valid(int src_rows, int src_cols, int dst_rows, int dst_cols) {
    const long long sc = src_cols, sr = src_rows;
    if (dst_cols > src_cols || sc > kMaxShrink * static_cast<long long>(dst_cols)) return false;
    if (dst_rows > src_rows || sr > kMaxShrink * static_cast<long long>(dst_rows)) return false;
    return in_range(dst_rows) && in_range(src_rows) && in_range(src_cols) && in_range(dst_cols);
}

int refuse() {
    CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "Invalid parameters for %s\n", "hscaler_shrink_luma");
    return 1;
}

bool same_size(const Plane& a, const Plane& b) { return a.rows() == b.rows() && a.cols() == b.cols(); }

// The chroma checks: even interleaved widths and both half planes.
bool chroma_valid(const Plane& src, const Plane& dst) {
    // An odd width has to be refused before the halving below: 101 / 2 gives 50 and would silently
    // drop the last byte of each row. The range then applies to the half planes, so an interleaved
    // width of 6 fails, its halves being 3 columns wide.
    if ((src.cols() & 1) || (dst.cols() & 1)) return false;
    return hscaler_shrink_luma_params_valid(src.rows(), src.cols() / 2, dst.rows(), dst.cols() / 2);
}

// One checked plane.
int shrink_plane(const Plane& src, const Plane& dst, hscaler_shrink_opts_t opts) {
    // Relies on the caller for the size checks. Equal sizes need neither resampling nor staging.
    if (same_size(src, dst)) return copy(src, dst);
    Plane src_aligned, dst_aligned;
    bool src_copied = false, dst_copy = false;
    int rc = align_src(src, src_aligned, src_copied);
    if (rc == 0) rc = align_dst(dst, dst_aligned, dst_copy);
    if (rc != 0) return rc;
    // Bicubic (0) and bilinear (1) both take the bilinear road; any byte from 2 up selects nearest
    // neighbour, so no value is refused.
    const uint32_t interp = opts.intp_type > HSCALE_SHRINK_BILINEAR ? TEBRIX_INTERPOLATION_TYPE_NEAREST_NEIGHBOR
                                                                    : TEBRIX_INTERPOLATION_TYPE_BILINEAR;
    // Strides are read from the staged planes, since a temporary has a stride of its own. The
    // checked sizes are positive, which keeps the unsigned casts exact.
    const tbxStatus st = tbxScaleu8_v2(
        src_aligned.array(), static_cast<uint32_t>(src_aligned.cols()), static_cast<uint32_t>(src_aligned.rows()),
        static_cast<uint32_t>(src_aligned.stride()), dst_aligned.array(), static_cast<uint32_t>(dst_aligned.cols()),
        static_cast<uint32_t>(dst_aligned.rows()), static_cast<uint32_t>(dst_aligned.stride()), interp,
        TEBRIX_BORDER_REPLICATE, 0);
    if (st != TEBRIX_SUCCESS) return st == TEBRIX_ENOMEM ? res_BADMEMBUF : res_INTERNAL_ERR;
    // Reached only on success, so a failed resampling leaves a staged destination unwritten; an
    // aligned one is handed to the resampler directly.
    return copy_dst(dst, dst_aligned, dst_copy);
}

}  // namespace

int hscaler_shrink_luma(const Plane& src, const Plane& dst, hscaler_shrink_opts_t opts) {
    if (!hscaler_shrink_luma_params_valid(src.rows(), src.cols(), dst.rows(), dst.cols())) return refuse();
    return shrink_plane(src, dst, opts);
}

int hscaler_shrink(const Plane& src, const Plane& src_chroma, const Plane& dst, const Plane& dst_chroma,
                   hscaler_shrink_opts_t luma_opts, hscaler_shrink_opts_t chroma_opts) {
    // Every plane is checked before any is written.
    const bool chroma_copy = same_size(src_chroma, dst_chroma);
    if (!hscaler_shrink_luma_params_valid(src.rows(), src.cols(), dst.rows(), dst.cols()) ||
        (!chroma_copy && !chroma_valid(src_chroma, dst_chroma)))
        return refuse();
    // Luma goes first and its failure ends the call before the chroma destination is written.
    int rc = shrink_plane(src, dst, luma_opts);
    if (rc != 0) return rc;
    if (chroma_copy) return copy(src_chroma, dst_chroma);

    // Resampling the interleaved bytes as one plane would blend U with V, hence the split. The
    // halves go straight to shrink_plane because chroma_valid has already checked their sizes.
    return scale_split_chroma(src_chroma, dst_chroma,
                              [&](const Plane& s, const Plane& d) { return shrink_plane(s, d, chroma_opts); });
}

int hscale_shrink_max_shrink_x() { return kMaxShrink; }
int hscale_shrink_max_shrink_y() { return kMaxShrink; }
