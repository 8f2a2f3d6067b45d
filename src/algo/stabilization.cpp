// The stabilisation step: RANSAC registration, the least-squares refit on
// the inliers and the mesh warp onto the reference grid.
#include "stabilization.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "corvanta_log.h"
#include "frame_dump.h"
#include "geometry_utils.h"
#include "homography_fit.h"
#include "perspective_mesh.h"
#include "stabilization_test.h"
#include "tebrix_ransac.h"

// Registers a frame in stages: it checks that the vector grid matches the frame, runs the
// estimator, refits its inliers, tests that the result can be inverted and hands it to a warp
// called through a function pointer. What one frame leaves for the next lives in refFrameParams:
// the anchor points and seed index are read before the estimator is built and replaced after it
// has run. The step returns void, so a failure shows only in the fallback record, which a caller
// has to read before using the warped planes. The warp pointer and the frame counter are
// process-wide and shared by all calls.
int STABALIZATION_FRAME = 2;

namespace {

using Plane = ArrayWrapper<unsigned char>;

// Start states of the estimator's random generator, by seed index.
constexpr uint32_t kSeeds[10] = {0x91AFB300u, 0xC3DAB4B2u, 0x5A29A6C3u, 0xA34E4106u, 0x2A4FEB70u,
                                 0x248DFC6Au, 0x686490C7u, 0x1340676Bu, 0x976DB605u, 0x4F4D5DA9u};

constexpr int kMaxIterations = 50;
constexpr float kConfidence = 0.99f;
// Inlier indices travel as 16-bit cell numbers.
constexpr long long kMaxCells = 65536;

// Never null: it starts at the mesh warp and the setter turns null back into it, so
// tebrix_stabilize calls it unchecked.
stabilization_warp_fn g_warp = mesh_perspective_warp;

void set_identity(float* t) {
    for (int i = 0; i < 9; ++i) t[i] = 0.0f;
    t[0] = 1.0f;
    t[4] = 1.0f;
    t[8] = 1.0f;
}

// Replaces the state's transform by `values` (nine floats), in its own
// storage when it holds nine elements, else in a new 1 x 9 plane.
void store_transform(refFrameParams& R, const float* values) {
    // rows x stride is the number of floats the storage spans, widened so the product cannot
    // overflow. A 1 x 9 plane of stride 9 and a 3 x 3 plane of stride 3 both give 9 and are
    // reused, since the values are written by flat index.
    if (R.transform.array() == nullptr ||
        static_cast<long long>(R.transform.rows()) * R.transform.stride() < 9)
        R.transform = ArrayWrapper<float>(1, 9, 9);
    if (R.transform.array() == nullptr) return;  // refused: logged by the plane
    for (int i = 0; i < 9; ++i) R.transform.at(i) = values[i];
}

// True when at least one vector is kept and every kept one has length 0.
bool all_kept_vectors_still(const featureXYSrcDst& mv) {
    // Stays false for an empty or fully cleared mask, so a frame with no kept vectors is reported
    // as an error and not copied as aligned.
    bool any = false;
    for (size_t k = 0; k < mv.msk.size(); ++k) {
        if (!mv.msk[k]) continue;
        // The comparison is exact, without tolerance: a kept vector of even 0.01 pixel means the
        // frame moved.
        if (mv.src[k].x != mv.dst[k].x || mv.src[k].y != mv.dst[k].y) return false;
        any = true;
    }
    return any;
}

void dump_warped(const Plane& warped_frame, const Plane& warped_frame_chroma) {
    DUMP_FRAME(warped_frame, "WARPED", "y");
    DUMP_FRAME(warped_frame_chroma, "WARPED", "uv");
}

}  // namespace

void stabilization_test_set_warp(stabilization_warp_fn fn) {
    g_warp = fn != nullptr ? fn : mesh_perspective_warp;
}

void tebrix_stabilize(refFrameParams& ref_frame_params, ArrayWrapper<unsigned char>& curr_frame,
                      ArrayWrapper<unsigned char>& curr_frame_chroma,
                      featureXYSrcDst& featureXY_src_dst, tebrix_stabilization_params& params,
                      ArrayWrapper<unsigned char>& warped_frame,
                      ArrayWrapper<unsigned char>& warped_frame_chroma, bool /*subsampled*/,
                      bool /*use_3_channel_warp*/) {
    CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "%s\n", "tebrix_stabilize");
    refFrameParams& R = ref_frame_params;
    fallback_t& fallback = R.fallback;
    featureXYSrcDst& mv = featureXY_src_dst;

    // Replaced before any check, so the caller's earlier planes are gone even when this frame is
    // then refused.
    warped_frame = Plane(curr_frame.rows(), curr_frame.cols());
    warped_frame_chroma = Plane(curr_frame_chroma.rows(), curr_frame_chroma.cols());

    // The motion-vector plane: one cell per grid_size pixels of level
    // ofe_scale, each mv_block full-resolution pixels wide.
    const int width = curr_frame.cols();
    const int height = curr_frame.rows();
    const long long cells = static_cast<long long>(mv.src.size());
    int mv_w = 0, mv_h = 0, mv_block = 0;
    // The scale is bounded before it is used as a shift count, and the block width is tested in 64
    // bits before the int shift below. If any test fails, the sizes stay 0 and the next check
    // refuses the frame. With grid_size 8 and ofe_scale 2, a 1920 x 1080 frame gives 480 / 8 = 60
    // by 270 / 8 = 33 cells, each 32 pixels wide; the last 24 rows belong to no cell.
    if (params.grid_size > 0 && params.ofe_scale >= 0 && params.ofe_scale < 16 &&
        (static_cast<long long>(params.grid_size) << params.ofe_scale) <= INT32_MAX && width > 0 &&
        height > 0) {
        mv_w = (width >> params.ofe_scale) / params.grid_size;
        mv_h = (height >> params.ofe_scale) / params.grid_size;
        mv_block = params.grid_size << params.ofe_scale;
    }
    // Passing this test also means there is at least one vector and that the three arrays have
    // equal length, which the later indexing and the address of element 0 rely on.
    if (mv_w <= 0 || mv_h <= 0 || static_cast<long long>(mv_w) * mv_h != cells || cells >= kMaxCells ||
        mv.dst.size() != mv.src.size() || mv.msk.size() != mv.src.size()) {
        // Cell numbers would not address the vectors, or not fit 16 bits.
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "motion-vector grid %dx%d does not match %lld vectors\n", mv_w,
                        mv_h, cells);
        fallback.set_error();
        return;
    }

    // The remainder keeps the sign of a negative index, hence the second step: 13 gives 3, and -3
    // gives -3 + 10 = 7.
    const int seed_idx = ((R.ransac_seed_idx % 10) + 10) % 10;
    // The current positions go first and the reference positions second, the reverse of the refit
    // below. The anchors are those left by the previous frame.
    tebrix_ransac ransac(mv.dst, mv.src, mv.msk, R.anchor_pts, static_cast<int>(mv.feature_len),
                         kMaxIterations, kConfidence, sqrtf(mv.avg_vec_len),
                         tbxSize{static_cast<uint32_t>(mv_w), static_cast<uint32_t>(mv_h)},
                         tbxSize{static_cast<uint32_t>(width), static_cast<uint32_t>(height)}, mv_block,
                         kSeeds[seed_idx], params.ransac_search_window);
    // This return comes before the anchors and the seed index are updated, so the next frame
    // starts from the same state.
    if (ransac.status() != 0) {
        // Nothing is registered: the driver must not use the unwritten planes.
        fallback.set_error();
        return;
    }

    const std::vector<float> model = ransac.run(0);

    // Updated before the model is examined, so a frame without a model also moves on to the next
    // seed (9 wraps to 0) and replaces the anchors.
    R.anchor_pts = ransac.best_sampling_set_idx;
    R.ransac_seed_idx = (seed_idx + 1) % 10;
    ++STABALIZATION_FRAME;
    for (size_t i = 0; i < R.anchor_pts.size(); ++i)
        CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "anchor point %d index is: %d\n", static_cast<int>(i),
                        R.anchor_pts[i]);

    const tbxSize mv_size = {static_cast<uint32_t>(mv_w), static_cast<uint32_t>(mv_h)};
    fallback.set_anchor_pts_loc(ransac.best_sampling_set_idx, mv_size, mv_block);
    int quart[4] = {0, 0, 0, 0};
    for (size_t q = 0; q < 4 && q < ransac.quadrants_samples.size(); ++q)
        quart[q] = static_cast<int>(ransac.quadrants_samples[q].size());
    fallback.set_num_mvs_quart(quart[0], quart[1], quart[2], quart[3]);
    fallback.set_ransac_stats(ransac.num_iters_done, ransac.model_from_nbrs, ransac.inliers_ratio);

    std::vector<uint16_t> inliers;
    // Turns the mask into ascending cell numbers: a mask of 0, 1, 1 gives 1, 2. The bound on cells
    // keeps each number inside the vector arrays.
    for (size_t k = 0; k < ransac.best_inliers_mask.size() && k < static_cast<size_t>(cells); ++k)
        if (ransac.best_inliers_mask[k]) inliers.push_back(static_cast<uint16_t>(k));
    R.ransac_inliers = ransac.best_inliers_mask;

    CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "The confident mv ratio is: %f\n",
                    static_cast<double>(static_cast<float>(mv.feature_len) / static_cast<float>(mv_h) /
                                        static_cast<float>(mv_w)));
    CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "The inlier ratio is: %f\n", static_cast<double>(ransac.inliers_ratio));

    if (model.empty()) {
        if (all_kept_vectors_still(mv)) {
            // A still frame: aligned as it is. The identity warp would
            // still alter the edge rows and columns that the warp clamps.
            CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "All motion vectors have length 0: frame aligned\n");
            float identity[9];
            set_identity(identity);
            store_transform(R, identity);
            // This mask and the ratio of 1 below overwrite what was recorded from the estimator,
            // so they must come after those assignments.
            R.ransac_inliers = mv.msk;
            fallback.set_ransac_stats(ransac.num_iters_done, ransac.model_from_nbrs, 1.0f);
            curr_frame.copy_bytes_to(warped_frame, true, true);
            curr_frame_chroma.copy_bytes_to(warped_frame_chroma, true, true);
            dump_warped(warped_frame, warped_frame_chroma);
            return;
        }
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "Ransac found no model\n");
        fallback.set_error();
        return;
    }

    // The refit, from the reference cell centres to the current positions.
    ArrayWrapper<float> refit(1, 9, 9);
    if (refit.array() == nullptr) {
        fallback.set_error();  // refused: logged by the plane
        return;
    }
    tbxCorrespondences corrs;
    // The fit reads straight from the vector arrays and the index list, so neither may be resized
    // before it returns. Points are x, y pairs, hence the strides of 2.
    corrs.from = &mv.src[0].x;
    corrs.to = &mv.dst[0].x;
    corrs.fromStride = 2;
    corrs.toStride = 2;
    corrs.numCorrespondences = static_cast<uint32_t>(inliers.size());
    corrs.indices = inliers.data();
    corrs.numIndices = static_cast<uint32_t>(inliers.size());
    const tbxStatus fit = GeomHomographyFitf32_normalized(&corrs, refit.array());

    // The size test guards indices up to 8. Each line prints entries r, r + 3 and r + 6, so the
    // first shows 0, 3, 6, while the refit below prints 0, 1, 2.
    if (model.size() == 9) {
        CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "Ransac matrix:\n");
        for (int r = 0; r < 3; ++r)
            CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "%f %f %f\n", static_cast<double>(model[static_cast<size_t>(r)]),
                            static_cast<double>(model[static_cast<size_t>(r + 3)]),
                            static_cast<double>(model[static_cast<size_t>(r + 6)]));
    }
    CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "Refined matrix (transposed):\n");
    for (int r = 0; r < 3; ++r)
        CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "%f %f %f\n", static_cast<double>(refit.at(3 * r)),
                        static_cast<double>(refit.at(3 * r + 1)), static_cast<double>(refit.at(3 * r + 2)));

    if (fit != TEBRIX_SUCCESS) {
        // The state keeps the last good (inverted) transform.
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "Homography refit failed: %d\n", static_cast<int>(fit));
        fallback.set_error();
        return;
    }
    // From here on the state holds the new homography, even if the inversion test or the warp then
    // fails.
    store_transform(R, refit.array());
    DUMP_FRAME(R.transform, "HOMOGRAPHY", "txt");
    // The call is made for the singular flag alone: the returned value is dropped and the warp
    // reads R.transform.
    int singular = 0;
    (void)invert_transform(R.transform, &singular);
    if (singular != 0) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "Refined homography not invertible\n");
        fallback.set_error();
        return;
    }

    CORVANTA_LOG_RT(CORVANTA_LOG_MEDIUM, "Perspective Warp\n");
    // Targets rounded up to whole 16-pixel tiles; the rounded width fits
    // in rows whose stride is a multiple of 128.
    const int target_cols = (warped_frame.cols() + 15) & ~15;
    // The target views claim more columns than the planes have: 1080 becomes 1088. Without this
    // test a short stride would let the warp run into the next row, and past the storage on the
    // last one. Chroma uses the luma column count because its U and V bytes are interleaved.
    if (target_cols > warped_frame.stride() || target_cols > warped_frame_chroma.stride()) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "warp target of %d columns beyond its rows\n", target_cols);
        fallback.set_error();
        return;
    }
    // A view on the state's own nine floats, not a copy, so R.transform must keep its storage
    // until the warp returns.
    const ArrayWrapper<float> transform_view(3, 3, 3, R.transform.array());
    const Plane luma_target(warped_frame.rows(), target_cols, warped_frame.stride(), warped_frame.array());
    const Plane chroma_target(warped_frame_chroma.rows(), target_cols, warped_frame_chroma.stride(),
                              warped_frame_chroma.array());
    const int r = g_warp(curr_frame, curr_frame_chroma, transform_view, luma_target, chroma_target,
                         R.kram.base(), R.kram.size());
    if (r == MESH_WARP_BOX_TOO_LARGE || r == MESH_WARP_LARGE_MOTION) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "Perspetive Warp returned: %d\n", r);
        fallback.set_large_motion();
    } else if (r != MESH_WARP_OK && r != MESH_WARP_YPX_REFUSED) {
        // Nothing was warped (invalid arguments, no KRAM).
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "Perspetive Warp returned: %d\n", r);
        fallback.set_error();
    } else {
        CORVANTA_LOG_RT(CORVANTA_LOG_MEDIUM, "Perspetive Warp returned: %d\n", r);
    }
    // Reached after every warp result, so a dump taken after a failed warp can show unwritten
    // planes.
    dump_warped(warped_frame, warped_frame_chroma);
}
