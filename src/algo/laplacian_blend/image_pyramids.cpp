// Still-camera stand-in for the image pyramids: every pyramid stays empty.
#include "image_pyramids.h"

#include "corvanta_log.h"

void generate_gaussian_pyr(ArrayWrapper<unsigned char>& /*img*/,
                           std::vector<ArrayWrapper<unsigned char>>& gaussian_pyr, int /*num_pyr_levels*/) {
    gaussian_pyr.clear();
}

void generate_gaussian_pyr_chroma(ArrayWrapper<unsigned char>& /*img_chroma*/,
                                  std::vector<ArrayWrapper<unsigned char>>& gaussian_pyr_chroma_deinterleaved,
                                  int /*num_pyr_levels*/) {
    gaussian_pyr_chroma_deinterleaved.clear();
}

void generate_image_pyr(ArrayWrapper<unsigned char>& /*img*/,
                        std::vector<ArrayWrapper<unsigned char>>& gaussian_pyr,
                        std::vector<ArrayWrapper<short>>& laplacian_pyr, int num_pyr_levels) {
    CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "Generating image pyramids with %d levels\n", num_pyr_levels);
    gaussian_pyr.clear();
    laplacian_pyr.clear();
}

void generate_image_pyr_chroma(ArrayWrapper<unsigned char>& /*img_chroma*/,
                               std::vector<ArrayWrapper<unsigned char>>& /*gaussian_pyr_chroma*/,
                               std::vector<ArrayWrapper<short>>& /*laplacian_pyr_chroma*/,
                               std::vector<ArrayWrapper<unsigned char>>& /*gaussian_pyr_chroma_deinterleaved*/,
                               std::vector<ArrayWrapper<short>>& /*laplacian_pyr_chroma_deinterleaved*/,
                               int /*num_pyr_levels*/) {}
