// Lucas-Kanade tracking front over the vision-library back end.
#include "LK_OF.h"

#include "tebrix/tebrix_LK_OF.h"

// Hands pyramid building, level allocation and point tracking straight to the tebrix back end and
// keeps no state of its own. Tracking completes the source and destination pyramids first, because
// the back end then runs on both with the full level count.
void LK_OF(std::vector<ArrayWrapper<unsigned char>>& src_pyr,
           std::vector<ArrayWrapper<unsigned char>>& dst_pyr, int num_pyr_levels,
           int lk_start_pyr_index, ArrayWrapper<_Point2D<float>> src_pts, int window_size,
           int num_of_iterations, ArrayWrapper<_Point2D<float>> dst_pts, ArrayWrapper<int> status) {
    // The last held level is the starting point, so a pyramid holding only its image starts from
    // level 0.
    get_tebrix_LK_pyr(src_pyr, static_cast<int>(src_pyr.size()) - 1, num_pyr_levels);
    get_tebrix_LK_pyr(dst_pyr, static_cast<int>(dst_pyr.size()) - 1, num_pyr_levels);
    run_tebrix_LK_OF(src_pyr, dst_pyr, num_pyr_levels, lk_start_pyr_index, src_pts, window_size,
                     num_of_iterations, dst_pts, status);
}

void get_LK_pyr(std::vector<ArrayWrapper<unsigned char>>& pyr, int last_valid_pyr_level,
                int num_pyr_levels) {
    get_tebrix_LK_pyr(pyr, last_valid_pyr_level, num_pyr_levels);
}

void allocate_LK_pyr(std::vector<ArrayWrapper<unsigned char>>& pyr, int num_pyr_levels) {
    allocate_tebrix_LK_pyr(pyr, num_pyr_levels);
}

void check_pyr(std::vector<ArrayWrapper<unsigned char>>& /*pyr*/, int /*num_pyr_levels*/) {}
