// Still-camera stand-in for the brightness matching: a shift of 0, so the
// matched frame is a copy of the frame.
#include "histo_matching.h"

#include "corvanta_log.h"

ArrayWrapper<unsigned char> match_histogram_common_region(refFrameParams& ref_frame_params,
                                                          ArrayWrapper<unsigned char>& curr_frame,
                                                          tebrix_histo_matching_params& /*params*/) {
    CORVANTA_LOG_RT(CORVANTA_LOG_MEDIUM, "%s\n", "match_histogram_common_region");
    const int stride = ArrayWrapper<unsigned char>::get_default_stride(curr_frame.cols());
    ArrayWrapper<unsigned char> matched_frame = curr_frame.clone_bytes(stride, true, true);
    ref_frame_params.fallback.set_shift_thr_history(0);
    return matched_frame;
}
