// Fallback statistics: the flag bytes and the per-frame decision.
#include "fallback.h"

#include <cstdlib>

// Copies the flags out as bytes and turns one frame's statistics into warning flags and the
// overall error flag. Neither function clears a flag, so one raised earlier in the frame is still
// there for the copy.
void fallback_t::copy_errors_to_array(uint8_t* arr, int size) const {
    if (arr == nullptr) return;
    int n = ERROR_SIZE < size ? ERROR_SIZE : size;
    if (n > static_cast<int>(error_descriptor.size())) n = static_cast<int>(error_descriptor.size());
    for (int i = 0; i < n; ++i)
        arr[i] = static_cast<uint8_t>(static_cast<unsigned int>(error_descriptor[static_cast<size_t>(i)]) & 0xFFu);
}

bool fallback_t::analyze_stats() {
    int warnings = 0;
    if (ave_vec_size > 60.0f) {
        set_flag(ERROR_INDEX_LARGE_MOTION);
        ++warnings;
    }
    if (0.5f > inliers_ratio) {
        set_flag(ERROR_INDEX_POOR_STABALIZATION);
        ++warnings;
    }
    // The newest shift; |INT_MIN| is taken in 64 bits.
    if (!shift_thr_history.empty() && std::llabs(static_cast<long long>(shift_thr_history.front())) > 10) {
        set_flag(ERROR_INDEX_LARGE_EXPOSURE_CHANGE);
        ++warnings;
    }
    if (static_cast<double>(confident_mvs_ratio) <= 0.1) {
        set_flag(ERROR_INDEX_POOR_FEATURES);
        ++warnings;
    }
    const tbxRect& a = initial_active_display_region;
    const tbxRect& b = current_active_display_region;
    if (a.x != b.x || a.y != b.y || a.width != b.width || a.height != b.height)
        set_flag(ERROR_INDEX_INITIAL_DISPLAY_REGION_EXCEEDED);
    // The changed region is not counted: a mean vector of 70 pixels with an inlier ratio of 0.4
    // makes two warnings and raises the error, while the long vectors with a changed region make
    // one and do not.
    if (warnings > 1) {
        set_flag(ERROR_INDEX);
        return true;
    }
    return false;
}
