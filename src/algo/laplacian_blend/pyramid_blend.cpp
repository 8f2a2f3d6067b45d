// Still-camera stand-in for the pyramid blend: the frame is copied out.
#include "pyramid_blend.h"

#include "corvanta_log.h"

void blend_img_pyr(refFrameParams& /*ref_frame_params*/, ArrayWrapper<unsigned char>& img,
                   ArrayWrapper<unsigned char>& img_chroma, bool /*subsampled*/,
                   ArrayWrapper<unsigned char>& /*mask*/, f_blend_params& /*params*/,
                   ArrayWrapper<unsigned char>& final_frame,
                   ArrayWrapper<unsigned char>& final_frame_chroma) {
    CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "%s\n", "blend_img_pyr");
    img.copy_bytes_to(final_frame, true, true);
    img_chroma.copy_bytes_to(final_frame_chroma, true, true);
}
