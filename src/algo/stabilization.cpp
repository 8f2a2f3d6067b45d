// Still-camera stand-in for the stabilisation step: the identity
// homography, and the warp a plain copy of the frame.
#include "stabilization.h"

#include "corvanta_log.h"

void tebrix_stabilize(refFrameParams& ref_frame_params, ArrayWrapper<unsigned char>& curr_frame,
                      ArrayWrapper<unsigned char>& curr_frame_chroma,
                      featureXYSrcDst& /*featureXY_src_dst*/, tebrix_stabilization_params& /*params*/,
                      ArrayWrapper<unsigned char>& warped_frame,
                      ArrayWrapper<unsigned char>& warped_frame_chroma, bool /*subsampled*/,
                      bool /*use_3_channel_warp*/) {
    CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "%s\n", "tebrix_stabilize");
    using Plane = ArrayWrapper<unsigned char>;
    warped_frame = curr_frame.clone_bytes(Plane::get_default_stride(curr_frame.cols()), true, true);
    warped_frame_chroma =
        curr_frame_chroma.clone_bytes(Plane::get_default_stride(curr_frame_chroma.cols()), true, true);

    ArrayWrapper<float>& transform = ref_frame_params.transform;
    if (static_cast<long long>(transform.rows()) * transform.stride() >= 9 && transform.array() != nullptr) {
        for (int i = 0; i < 9; ++i) transform.at(i) = 0.0f;
        transform.at(0) = 1.0f;
        transform.at(4) = 1.0f;
        transform.at(8) = 1.0f;
    }
    ref_frame_params.fallback.set_ransac_stats(0, false, 1.0f);
}
