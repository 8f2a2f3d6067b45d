// Connected-component blob segmentation: sizes of the metadata buffer and
// its initialisation.
#include "ConnCompSeg.h"

#include "corvanta.h"

namespace ConnCompSeg {

uint32_t get_max_num_conn_comp(int width, int height) {
    const int64_t rows = (static_cast<int64_t>(height) + 1) / 2;
    const int64_t cols = (static_cast<int64_t>(width) + 1) / 2;
    return static_cast<uint32_t>(static_cast<uint64_t>(rows * cols));
}

uint32_t get_max_sets(int width, int height) { return 2 + get_max_num_conn_comp(width, height); }

uint64_t get_metadata_size(int width, int height) {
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

int initialize_metadata(uint8_t* metadata_buf_ptr, uint32_t metadata_size) {
    if (metadata_buf_ptr == nullptr || metadata_size < sizeof(hdr_t)) return CORVANTA_DSP_ERR;
    MetadataBuf(metadata_buf_ptr, metadata_size).make_invalid();
    return CORVANTA_DSP_OK;
}

}  // namespace ConnCompSeg
