// Still-camera stand-in for the feature grid and the motion vectors: every
// inner cell holds a feature and every feature stays where it was.
#include "motion_vectors.h"

#include "corvanta_log.h"

// Keeps the frame itself as the sole stored level; no smaller image is computed. Descriptors above
// level 0 carry a size with a null ptr and zero stride, which is enough for get_OF_features, since
// it reads just the width and height of the level it is given.
void get_LK_pyramid(ArrayWrapper<unsigned char>& frame, std::vector<ArrayWrapper<unsigned char>>& pyr,
                    tbxPyramidLevel_v2* descriptors, int num_pyr_levels) {
    pyr.clear();
    pyr.push_back(frame);
    if (descriptors == nullptr) return;
    uint32_t width = frame.cols() > 0 ? static_cast<uint32_t>(frame.cols()) : 0;
    uint32_t height = frame.rows() > 0 ? static_cast<uint32_t>(frame.rows()) : 0;
    for (int i = 0; i < num_pyr_levels; ++i) {
        tbxPyramidLevel_v2& d = descriptors[i];
        d.ptr = i == 0 ? frame.array() : nullptr;
        d.width = width;
        d.height = height;
        d.stride = i == 0 && frame.stride() > 0 ? static_cast<uint32_t>(frame.stride()) : 0;
        // Halving truncates at each level: a height of 1080 gives 540, 270, 135, then 67.
        width >>= 1;
        height >>= 1;
    }
}

void get_OF_features(tbxPyramidLevel_v2& level, tebrix_stabilization_params& params,
                     ArrayWrapper<_Point2D<float>>& featureXY_OF,
                     ArrayWrapper<unsigned int>& featureXY_OF_ind,
                     std::vector<_Point2D<float>>& featureXY_ransac,
                     std::vector<bool>& featureXY_ransac_mask, int& num_features) {
    // The outputs are reset before any check, so each early return leaves an empty grid instead of
    // the previous one.
    num_features = 0;
    featureXY_ransac.clear();
    featureXY_ransac_mask.clear();
    featureXY_OF = ArrayWrapper<_Point2D<float>>();
    featureXY_OF_ind = ArrayWrapper<unsigned int>();
    // A positive grid_size keeps the divisions below defined, and the limit on ofe_scale keeps the
    // shift 1u << ofe_scale within 32 bits.
    if (params.grid_size <= 0 || params.ofe_scale < 0 || params.ofe_scale > 30) return;
    const uint32_t grid = static_cast<uint32_t>(params.grid_size);
    const uint32_t cols_g = level.width / grid;
    const uint32_t rows_g = level.height / grid;
    // The product is taken in 64 bits so that it cannot wrap before the limit is tested; below
    // that limit n and the cell index k fit an int.
    const uint64_t n64 = static_cast<uint64_t>(cols_g) * rows_g;
    if (n64 == 0 || n64 > (1u << 24)) return;  // no cell, or a grid beyond any frame
    const int n = static_cast<int>(n64);

    ArrayWrapper<_Point2D<float>> points(1, n, n);
    ArrayWrapper<unsigned int> indices(1, n, n);
    if (points.array() == nullptr || indices.array() == nullptr) return;  // refused: logged
    featureXY_ransac.assign(static_cast<size_t>(n), _Point2D<float>{0.0f, 0.0f});
    featureXY_ransac_mask.assign(static_cast<size_t>(n), false);

    const float s = static_cast<float>(1u << params.ofe_scale);
    // Cell centre rounded up: grid_size 16 and 15 both give 8. With grid_size 16 and ofe_scale 2,
    // column 2 lies at x = 8 + 32 = 40 on the level and at 4 x 40 = 160 in full resolution.
    const int h = (params.grid_size + 1) / 2;
    for (uint32_t r = 0; r < rows_g; ++r) {
        for (uint32_t c = 0; c < cols_g; ++c) {
            // Row-major cell number. It ties an entry of the compact lists, which hold features
            // only, to its place in the per-cell vectors.
            const int k = static_cast<int>(c + r * cols_g);
            const float x = static_cast<float>(h + params.grid_size * static_cast<int>(c));
            const float y = static_cast<float>(h + params.grid_size * static_cast<int>(r));
            // A grid of one or two rows has no inner row and so yields no feature.
            const bool feature = r != 0 && r != rows_g - 1;
            if (feature) {
                points.at(num_features) = _Point2D<float>{x, y};
                indices.at(num_features) = static_cast<unsigned int>(k);
                ++num_features;
            }
            featureXY_ransac_mask[static_cast<size_t>(k)] = feature;
            featureXY_ransac[static_cast<size_t>(k)] = _Point2D<float>{s * x, s * y};
        }
    }
    featureXY_OF = points;
    featureXY_OF_ind = indices;
}

featureXYSrcDst run_LK_OF(refFrameParams& ref_frame_params, ArrayWrapper<unsigned char>& /*curr_frame*/,
                          tebrix_stabilization_params& /*params*/) {
    CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "%s\n", "run_LK_OF");
    featureXYSrcDst result;
    fallback_t& fallback = ref_frame_params.fallback;
    // Without features the result goes back with empty vectors, so callers cannot count on one
    // entry per cell here.
    if (ref_frame_params.featureXY_len <= 0) {
        fallback.set_no_motion_vectors();
        return result;
    }
    result.src = ref_frame_params.featureXY_ransac;
    result.dst = ref_frame_params.featureXY_ransac;
    result.msk = ref_frame_params.featureXY_ransac_mask;
    // Still camera: every feature comes back to its own cell centre.
    int kept = 0;
    for (bool m : result.msk) kept += m ? 1 : 0;
    CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "number of REFINED points %d, number of original points %d\n", kept,
                    ref_frame_params.featureXY_len);
    result.avg_vec_len = 0.0f;
    result.feature_len = static_cast<uint32_t>(kept);
    CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "average vector length %f\n", static_cast<double>(result.avg_vec_len));
    // The second count covers all cells, border rows included: a grid of 8 rows by 10 columns
    // passes 60 and 80.
    fallback.set_confident_mvs_ratio(kept, static_cast<int>(result.msk.size()));
    fallback.set_ave_vec_size(result.avg_vec_len);
    // The flag does not empty the result; the vectors are still returned.
    if (kept <= 10) fallback.set_no_motion_vectors();
    return result;
}
