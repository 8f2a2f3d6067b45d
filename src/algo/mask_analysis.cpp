// Still-camera stand-in for the motion maps: no motion is merged, masks are
// combined byte by byte.
#include "mask_analysis.h"

#include "corvanta_log.h"

namespace {

using Plane = ArrayWrapper<unsigned char>;

// A new plane of src's rows and columns with the default stride, every
// byte (padding included) 0.
Plane zeroed_like(const Plane& src) {
    Plane out(src.rows(), src.cols());
    out.fill(0, true, true);
    return out;
}

// out = op(a, b) over a's rows and columns; where b has no pixel, op(a, 0).
template <typename Op>
Plane combine(const Plane& a, const Plane& b, Op op) {
    Plane out = zeroed_like(a);
    if (out.array() == nullptr || a.array() == nullptr) return out;
    for (int r = 0; r < a.rows(); ++r) {
        const unsigned char* pa = a.array(r);
        const unsigned char* pb = (b.array() != nullptr && r < b.rows()) ? b.array(r) : nullptr;
        const int bw = pb != nullptr ? b.cols() : 0;
        unsigned char* po = out.array(r);
        for (int c = 0; c < a.cols(); ++c)
            po[c] = op(pa[c], c < bw ? pb[c] : static_cast<unsigned char>(0));
    }
    return out;
}

}  // namespace

void mask_analysis(refFrameParams& /*ref_frame_params*/, tebrix_corvanta_params& /*params*/,
                   ArrayWrapper<unsigned char>& /*cur_stab_frame*/,
                   ArrayWrapper<unsigned char>& /*cur_stab_frame_chroma*/) {
    CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "%s\n", "mask_analysis");
}

ArrayWrapper<unsigned char> post_process_sad_mask(ArrayWrapper<unsigned char>& max_sad,
                                                  ArrayWrapper<unsigned char>& /*max_sad_lower*/) {
    CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "%s\n", "post_process_sad_mask");
    Plane out = zeroed_like(max_sad);
    if (out.array() != nullptr && max_sad.array() != nullptr) max_sad.copy_bytes_to(out, true, true);
    return out;
}

ArrayWrapper<unsigned char> mask_analysis_post_proc(ArrayWrapper<unsigned char>& roi_mask,
                                                    ArrayWrapper<unsigned char>& seg_mask,
                                                    ArrayWrapper<unsigned char>& max_sad,
                                                    ArrayWrapper<unsigned char>& /*max_sad_lower*/) {
    CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "%s\n", "mask_analysis_post_proc");
    Plane guide = combine(roi_mask, seg_mask,
                          [](unsigned char a, unsigned char b) { return static_cast<unsigned char>(a & b); });
    // The result has max_sad's size; the guide pixels become 255.
    Plane out = zeroed_like(max_sad);
    if (out.array() == nullptr || guide.array() == nullptr) return out;
    for (int r = 0; r < out.rows() && r < guide.rows(); ++r) {
        const unsigned char* g = guide.array(r);
        unsigned char* o = out.array(r);
        for (int c = 0; c < out.cols() && c < guide.cols(); ++c) o[c] = g[c] != 0 ? 255 : 0;
    }
    return out;
}

ArrayWrapper<unsigned char> get_combined_or_mask(ArrayWrapper<unsigned char>& src1,
                                                 ArrayWrapper<unsigned char>& src2) {
    return combine(src1, src2,
                   [](unsigned char a, unsigned char b) { return static_cast<unsigned char>(a | b); });
}

ArrayWrapper<unsigned char> get_combined_and_mask(ArrayWrapper<unsigned char>& src1,
                                                  ArrayWrapper<unsigned char>& src2) {
    return combine(src1, src2,
                   [](unsigned char a, unsigned char b) { return static_cast<unsigned char>(a & b); });
}
