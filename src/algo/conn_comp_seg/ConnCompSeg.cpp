// Connected-component blob segmentation: the metadata buffer's size.
#include "ConnCompSeg.h"

uint64_t ConnCompSeg::get_metadata_size(int width, int height) {
    if (width < 0 || height < 0) return 0;
    const uint64_t w = static_cast<uint64_t>(width);
    const uint64_t h = static_cast<uint64_t>(height);
    // Each term fits: 4 x w x h < 2^64 and 8 x ((h + 1) / 2) x ((w + 1) / 2)
    // <= 2^63 for w, h < 2^31; only their sum can overflow.
    const uint64_t labels = 4 * w * h;
    const uint64_t sets = 8 * ((h + 1) / 2) * ((w + 1) / 2);
    const uint64_t fixed = 36;
    if (labels > UINT64_MAX - sets - fixed) return UINT64_MAX;
    return fixed + labels + sets;
}
