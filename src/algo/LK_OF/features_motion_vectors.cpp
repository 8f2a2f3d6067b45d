// Feature grid of the reference and per-frame motion vectors from
// forward-backward Lucas-Kanade tracking.
#include "features_motion_vectors.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "LK_OF.h"
#include "corvanta_log.h"
#include "frame_dump.h"
#include "geometry_utils.h"

namespace {

// Largest grid accepted: far beyond any frame, and small enough for every
// index and count to stay inside an int.
constexpr uint64_t kMaxCells = 1u << 24;

// New 1 x n planes for one tracking run, statuses cleared so that entries
// no run writes read as lost.
void allocate_run_planes(int n, ArrayWrapper<_Point2D<float>>& pts, ArrayWrapper<int>& status) {
    // Assigning new planes replaces the handles passed in, so results of an earlier run are not
    // written over.
    pts = ArrayWrapper<_Point2D<float>>(1, n, n);
    status = ArrayWrapper<int>(1, n, n);
    // The plane can be null when its storage was refused. Only the statuses are cleared, so a
    // position means nothing unless its status is 1.
    if (status.array() != nullptr && n > 0)
        std::memset(status.array(), 0, static_cast<size_t>(n) * sizeof(int));
}

}  // namespace

// Rebuilds pyr with frame as level 0 and, when descriptors is given, describes each level for the
// vision library. The array needs room for num_pyr_levels entries. Each descriptor holds a raw
// pointer into a plane of pyr, so it is usable only while that plane's storage lives.
void get_LK_pyramid(ArrayWrapper<unsigned char>& frame, std::vector<ArrayWrapper<unsigned char>>& pyr,
                    tbxPyramidLevel_v2* descriptors, int num_pyr_levels) {
    pyr.clear();
    pyr.push_back(frame);
    get_LK_pyr(pyr, static_cast<int>(pyr.size()) - 1, num_pyr_levels);
    if (descriptors == nullptr) return;
    for (int i = 0; i < num_pyr_levels; ++i) {
        tbxPyramidLevel_v2& d = descriptors[i];
        if (static_cast<size_t>(i) >= pyr.size()) {  // levels refused: logged
            // A null pointer marks the absent level; get_OF_features turns such a descriptor away.
            d = tbxPyramidLevel_v2{nullptr, 0, 0, 0};
            continue;
        }
        const ArrayWrapper<unsigned char>& level = pyr[static_cast<size_t>(i)];
        d.ptr = level.array();
        // A negative dimension would become a huge unsigned number when cast, so it is recorded as
        // 0.
        d.width = level.cols() > 0 ? static_cast<uint32_t>(level.cols()) : 0;
        d.height = level.rows() > 0 ? static_cast<uint32_t>(level.rows()) : 0;
        d.stride = level.stride() > 0 ? static_cast<uint32_t>(level.stride()) : 0;
    }
}

// Splits the level into square cells of grid_size pixels and counts the textured pixels in each.
// The outputs use two layouts: featureXY_OF and featureXY_OF_ind are packed, with only the first
// num_features entries set, while the two ransac vectors have one entry per cell.
// featureXY_OF_ind[i] gives the cell of packed feature i and is the only link between the layouts.
void get_OF_features(tbxPyramidLevel_v2& level, tebrix_stabilization_params& params,
                     ArrayWrapper<_Point2D<float>>& featureXY_OF,
                     ArrayWrapper<unsigned int>& featureXY_OF_ind,
                     std::vector<_Point2D<float>>& featureXY_ransac,
                     std::vector<bool>& featureXY_ransac_mask, int& num_features) {
    // The outputs are reset before any check, so every early return leaves an empty grid with a
    // count of zero.
    num_features = 0;
    featureXY_ransac.clear();
    featureXY_ransac_mask.clear();
    featureXY_OF = ArrayWrapper<_Point2D<float>>();
    featureXY_OF_ind = ArrayWrapper<unsigned int>();
    if (params.grid_size <= 0 || level.ptr == nullptr || level.width > INT_MAX ||
        level.height > INT_MAX) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "no feature grid on a %ux%u level, cell %d\n",
                        level.width, level.height, params.grid_size);
        return;
    }
    const uint32_t grid = static_cast<uint32_t>(params.grid_size);
    // Integer division drops partial cells at the right and bottom: a width of 100 with 16-pixel
    // cells gives 6 columns and leaves the last 4 pixels unused.
    const uint32_t cols_g = level.width / grid;
    const uint32_t rows_g = level.height / grid;
    // The product is taken in 64 bits because 65536 x 65536 cells would wrap to 0 in 32 bits and
    // slip past the limit.
    const uint64_t n64 = static_cast<uint64_t>(cols_g) * rows_g;
    if (n64 == 0 || n64 > kMaxCells) return;  // no cell, or a grid beyond any frame
    const int n = static_cast<int>(n64);
    const int width = static_cast<int>(level.width);
    const int height = static_cast<int>(level.height);

    ArrayWrapper<unsigned char> texture(height, width);
    ArrayWrapper<_Point2D<float>> points(1, n, n);
    ArrayWrapper<unsigned int> indices(1, n, n);
    if (texture.array() == nullptr || points.array() == nullptr || indices.array() == nullptr)
        return;  // refused: logged by the plane
    // The per-cell vectors are sized only once all planes exist, so a refused plane leaves them
    // empty and not half prepared.
    featureXY_ransac.assign(static_cast<size_t>(n), _Point2D<float>{0.0f, 0.0f});
    featureXY_ransac_mask.assign(static_cast<size_t>(n), false);

    // Texture map: 1 where the gradient response passes grad_thresh.
    const uint32_t tstride = static_cast<uint32_t>(texture.stride());
    tbxStatus rc = tbxFilterSobel3x3u8_v2(level.ptr, level.width, level.height, level.stride,
                                          texture.array(), tstride);
    DUMP_FRAME(texture, "SOBEL", "txt");
    if (rc == TEBRIX_SUCCESS) {
        // A negative threshold cast to unsigned would become very large and reject everything, so
        // it is handled apart from the filter.
        if (params.grad_thresh < 0) {
            texture.fill(1, true, true);  // every response passes a negative threshold
        } else {
            // Runs in place over the Sobel output. Writing 1 and 0 lets the cell loop count
            // textured pixels by plain addition.
            rc = tbxFilterThresholdu8_v3(texture.array(), level.width, level.height, tstride,
                                         texture.array(), tstride,
                                         static_cast<uint32_t>(params.grad_thresh), 1, 0);
        }
    }
    if (rc != TEBRIX_SUCCESS) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "texture map not computed: %d\n", static_cast<int>(rc));
        texture.fill(0, true, true);  // no texture, no features
    }
    DUMP_FRAME(texture, "TEXTURE_MAP", "txt");

    // Two to the power ofe_scale, the factor from pixels of this level to pixels of level 0;
    // ofe_scale 2 gives 4.
    const float s = std::ldexp(1.0f, params.ofe_scale);
    // Half a cell, rounded up: both 15 and 16 give 8. The 64-bit sum keeps the +1 from overflowing
    // at the largest int.
    const long long h = (static_cast<long long>(params.grid_size) + 1) / 2;
    for (uint32_t r = 0; r < rows_g; ++r) {
        for (uint32_t c = 0; c < cols_g; ++c) {
            int count = 0;
            // r + 1 is at most height / grid, so the bound stays within the plane and cannot wrap.
            for (uint32_t y = grid * r; y < grid * (r + 1); ++y) {
                const unsigned char* row = texture.array(static_cast<int>(y)) + grid * c;
                for (uint32_t x = 0; x < grid; ++x) count += row[x];
            }
            // Row-major cell number: with 4 columns, row 1 and column 2 give cell 6.
            const uint32_t k = c + r * cols_g;
            const float cx = static_cast<float>(h + static_cast<long long>(grid) * c);
            const float cy = static_cast<float>(h + static_cast<long long>(grid) * r);
            // The first and last cell rows never supply features, so a grid of one or two rows has
            // none. The count must exceed feature_thresh, not just reach it.
            const bool feature = r != 0 && r != rows_g - 1 && count > params.feature_thresh;
            if (feature) {
                // Packed positions stay in pixels of this level, where tracking starts. At most
                // one is added per cell, so the n entries suffice.
                points.at(num_features) = _Point2D<float>{cx, cy};
                indices.at(num_features) = k;
                ++num_features;
            }
            featureXY_ransac_mask[k] = feature;
            // Every cell gets a level-0 position, feature or not. With 16-pixel cells and s = 4,
            // column 3 has cx = 8 + 48 = 56 and is stored as 224.
            featureXY_ransac[k] = _Point2D<float>{s * cx, s * cy};
        }
    }
    featureXY_OF = points;
    featureXY_OF_ind = indices;
}

// Tracks the points from src to dst and then tracks the results back, so the caller can compare
// each return position with its start. Output planes have room for every entry of src_pts, though
// only the first num_valid_pts are tracked; the rest keep status 0.
void run_LK_OF_forward_backward(std::vector<ArrayWrapper<unsigned char>>& src_pyr,
                                std::vector<ArrayWrapper<unsigned char>>& dst_pyr, int ofe_scale,
                                int num_pyr_levels, ArrayWrapper<_Point2D<float>>& src_pts,
                                int num_valid_pts, int window_size, int num_of_iterations,
                                ArrayWrapper<_Point2D<float>>& dst_pts,
                                ArrayWrapper<_Point2D<float>>& cross_pts, ArrayWrapper<int>& status,
                                ArrayWrapper<int>& status_cross) {
    const int n = src_pts.rows() > 0 && src_pts.cols() > 0 ? src_pts.rows() * src_pts.cols() : 0;
    const ArrayWrapper<_Point2D<float>> view = src_pts.crop(1, num_valid_pts);
    ArrayWrapper<_Point2D<float>> forward, backward;
    ArrayWrapper<int> forward_status, backward_status;
    allocate_run_planes(n, forward, forward_status);
    allocate_run_planes(n, backward, backward_status);

    CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "LK OF forward\n");
    LK_OF(src_pyr, dst_pyr, num_pyr_levels, ofe_scale, view, window_size, num_of_iterations,
          forward, forward_status);
    DUMP_FRAME(forward, "LK_FORWARD_FEATURES", "txt");

    CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "LK OF backward\n");
    // The pyramids swap roles and the forward results become the start points. Lost points are
    // passed along too, which keeps entry i the same feature in all four planes; their forward
    // status is what rejects them later.
    LK_OF(dst_pyr, src_pyr, num_pyr_levels, ofe_scale, forward.crop(1, view.cols()), window_size,
          num_of_iterations, backward, backward_status);
    DUMP_FRAME(backward, "LK_BACKWARD_FEATURES", "txt");

    dst_pts = forward;
    cross_pts = backward;
    status = forward_status;
    status_cross = backward_status;
}

// Forward pass alone, for callers that need no return check; the status is then the only sign of a
// bad track.
void run_LK_OF_core(std::vector<ArrayWrapper<unsigned char>>& src_pyr,
                    std::vector<ArrayWrapper<unsigned char>>& dst_pyr, int ofe_scale,
                    int num_pyr_levels, ArrayWrapper<_Point2D<float>>& src_pts, int num_valid_pts,
                    int window_size, int num_of_iterations, ArrayWrapper<_Point2D<float>>& dst_pts,
                    ArrayWrapper<int>& status) {
    const int n = src_pts.rows() > 0 && src_pts.cols() > 0 ? src_pts.rows() * src_pts.cols() : 0;
    const ArrayWrapper<_Point2D<float>> view = src_pts.crop(1, num_valid_pts);
    ArrayWrapper<_Point2D<float>> points;
    ArrayWrapper<int> point_status;
    allocate_run_planes(n, points, point_status);
    CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "LK OF\n");
    LK_OF(src_pyr, dst_pyr, num_pyr_levels, ofe_scale, view, window_size, num_of_iterations, points,
          point_status);
    dst_pts = points;
    status = point_status;
}

bool keep_motion_vector(_Point2D<float> p, _Point2D<float> f, _Point2D<float> b, int f_status,
                        int b_status, float cross_check_window_size, float width, float height) {
    // Whole pixels toward zero; trunc keeps NaN (every test then fails) and
    // needs no integer conversion.
    const float T = std::trunc(cross_check_window_size);
    // With a window of 1.5, T is 1: a point at x = 100 that returns to 101 passes, one that
    // returns to 101.2 fails. A NaN coordinate fails too, as its comparisons are false. All
    // positions and limits must be in the same pixel scale.
    return std::fabs(p.x - b.x) <= T && std::fabs(p.y - b.y) <= T && f.x <= width &&
           f.y <= height && b.x <= width && b.y <= height && f_status == 1 && b_status == 1;
}

// Tracks the reference features into the current frame and returns source and destination
// positions per grid cell, in level-0 pixels, with a mask of the cells whose vector held. Early
// returns give a default result and raise the no-motion-vectors flag, so callers should look at
// the fallback state as well.
featureXYSrcDst run_LK_OF(refFrameParams& ref_frame_params, ArrayWrapper<unsigned char>& curr_frame,
                          tebrix_stabilization_params& params) {
    CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "%s\n", "run_LK_OF");
    refFrameParams& R = ref_frame_params;
    featureXYSrcDst result;
    fallback_t& fallback = R.fallback;
    if (R.featureXY_len <= 0) {
        fallback.set_no_motion_vectors();
        return result;
    }
    const int len = R.featureXY_len;
    const long long cells = static_cast<long long>(R.featureXY_ransac.size());
    // The grid fields must agree with each other before any is indexed.
    if (static_cast<long long>(R.featureXY.rows()) * R.featureXY.cols() < len ||
        static_cast<long long>(R.featureXY_ind.rows()) * R.featureXY_ind.cols() < len ||
        R.featureXY.array() == nullptr || R.featureXY_ind.array() == nullptr ||
        R.featureXY_ransac_mask.size() != R.featureXY_ransac.size() || cells < len) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "feature grid inconsistent: %d features, %lld cells\n",
                        len, cells);
        fallback.set_no_motion_vectors();
        return result;
    }

    // The current frame's pyramid, built only once there is a grid to track.
    const int num_levels = params.num_pyr_levels_OF;
    ArrayWrapper<unsigned char> cropped = crop_frame(curr_frame, num_levels);
    // Only level 0 is present here, hence the last valid level of 0 in the next call.
    std::vector<ArrayWrapper<unsigned char>> curr_pyr{cropped};
    get_LK_pyr(curr_pyr, 0, num_levels);

    ArrayWrapper<_Point2D<float>> f, b;
    ArrayWrapper<int> f_status, b_status;
    run_LK_OF_forward_backward(R.LK_ref_frame_pyr, curr_pyr, params.ofe_scale, num_levels,
                               R.featureXY, len, params.window_size, params.num_of_iterations, f, b,
                               f_status, b_status);

    // Destinations start equal to sources, so a cell without a kept vector shows zero
    // displacement. The mask starts as the feature cells and can only lose entries below.
    result.src = R.featureXY_ransac;
    result.dst = R.featureXY_ransac;
    result.msk = R.featureXY_ransac_mask;

    const float s = std::ldexp(1.0f, params.ofe_scale);
    // The limits come from the cropped frame, the image that was tracked, and not from the full
    // current frame.
    const float W = static_cast<float>(static_cast<uint32_t>(cropped.cols() > 0 ? cropped.cols() : 0));
    const float H = static_cast<float>(static_cast<uint32_t>(cropped.rows() > 0 ? cropped.rows() : 0));
    // Any of these planes is null if its storage was refused. All features with a usable cell
    // index are then masked out instead of being read through a null pointer.
    const bool tracked = f.array() != nullptr && b.array() != nullptr && f_status.array() != nullptr &&
                         b_status.array() != nullptr;

    int kept = 0;
    float length_sum = 0.0f;
    for (int i = 0; i < len; ++i) {
        const unsigned int k = R.featureXY_ind.at(i);
        // An index outside the grid would write past the result vectors, so the feature is passed
        // over and not counted.
        if (k >= static_cast<unsigned int>(cells)) continue;  // not a cell of the grid
        bool keep = false;
        _Point2D<float> fs = {0.0f, 0.0f};
        _Point2D<float> p = R.featureXY.at(i);
        if (tracked) {
            const _Point2D<float> fi = f.at(i);
            const _Point2D<float> bi = b.at(i);
            // Scaling comes before the cross check, so the window is measured in level-0 pixels:
            // with s = 4, a return error of 0.5 pixels at the tracking level counts as 2.
            p = _Point2D<float>{p.x * s, p.y * s};
            fs = _Point2D<float>{fi.x * s, fi.y * s};
            const _Point2D<float> bs = {bi.x * s, bi.y * s};
            keep = keep_motion_vector(p, fs, bs, f_status.at(i), b_status.at(i),
                                      params.cross_check_window_size, W, H);
        }
        if (keep) {
            // Stored by cell number k, not by feature number i, to stay paired with src[k] and
            // msk[k].
            result.dst[k] = fs;
            const float dy = p.y - fs.y;
            const float dx = p.x - fs.x;
            // Euclidean length: a move from (100, 60) to (103, 64) adds 5.
            length_sum += std::sqrt(dy * dy + dx * dx);
            ++kept;
        } else {
            result.msk[k] = false;
        }
    }
    CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "number of REFINED points %d, number of original points %d\n", kept,
                    len);
    // With nothing kept the average is set to 0, avoiding a division of zero by zero.
    result.avg_vec_len = kept > 0 ? length_sum / static_cast<float>(kept) : 0.0f;
    // This is the number of set mask entries for distinct cell indices, not the vector length,
    // which stays one per cell.
    result.feature_len = static_cast<uint32_t>(kept);
    CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "average vector length %f\n", static_cast<double>(result.avg_vec_len));
    // The second argument counts all grid cells, not just those with features: 30 vectors kept
    // from 40 features on a 120-cell grid are reported as 30 and 120.
    fallback.set_confident_mvs_ratio(kept, static_cast<int>(result.msk.size()));
    fallback.set_ave_vec_size(result.avg_vec_len);
    // Ten or fewer vectors raise the flag, yet the result still carries them.
    if (kept <= 10) fallback.set_no_motion_vectors();
    return result;
}
