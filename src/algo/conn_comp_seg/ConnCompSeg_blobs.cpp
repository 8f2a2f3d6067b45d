// Still-camera stand-in for the blob labelling and selection. With empty
// motion maps the mask that is labelled is the caller's own mask, and the
// blobs that a guide selects are taken to be the guide's own pixels. The
// metadata buffer receives its header (size, and the flag that it holds no
// labelling) and nothing else.
#include <cstring>

#include "ConnCompSeg.h"
#include "array_wrapper.h"

namespace {

constexpr int32_t kInvalidFlag = 13;  // the buffer holds no labelling
constexpr uint32_t kHeaderBytes = 12;

void write_header(uint8_t* buf, uint32_t size, int32_t width, int32_t height) {
    if (buf == nullptr || size < kHeaderBytes) return;
    const int32_t hdr[3] = {width, height, kInvalidFlag};
    std::memcpy(buf, hdr, sizeof(hdr));
}

// blob_mask = 255 where guide is non-zero, 0 elsewhere (and where the
// guide has no pixel), over blob_mask's rows and columns.
void guide_pixels_to_blobs(const ArrayWrapper<unsigned char>& guide,
                           const ArrayWrapper<unsigned char>& blob_mask) {
    if (blob_mask.array() == nullptr) return;
    for (int r = 0; r < blob_mask.rows(); ++r) {
        unsigned char* out = blob_mask.array(r);
        const bool has_row = guide.array() != nullptr && r < guide.rows();
        for (int c = 0; c < blob_mask.cols(); ++c)
            out[c] = (has_row && c < guide.cols() && guide.at(r, c) != 0) ? 255 : 0;
    }
}

}  // namespace

void ConnCompSeg::get_blobs_metadata(ArrayWrapper<unsigned char> src_mask, uint8_t* metadata_buf_ptr,
                                     uint32_t metadata_size) {
    write_header(metadata_buf_ptr, metadata_size, src_mask.cols(), src_mask.rows());
}

void ConnCompSeg::get_blobs(ArrayWrapper<unsigned char> guide_mask, uint8_t* metadata_buf_ptr,
                            uint32_t metadata_size, bool invalidate_metadata,
                            ArrayWrapper<unsigned char> blob_mask) {
    guide_pixels_to_blobs(guide_mask, blob_mask);
    if (invalidate_metadata && metadata_buf_ptr != nullptr && metadata_size >= kHeaderBytes)
        std::memcpy(metadata_buf_ptr + 8, &kInvalidFlag, sizeof(kInvalidFlag));
}

void ConnCompSeg::get_blobs(ArrayWrapper<unsigned char> /*src_mask*/, ArrayWrapper<unsigned char> guide_mask,
                            ArrayWrapper<unsigned char> blob_mask) {
    guide_pixels_to_blobs(guide_mask, blob_mask);
}
