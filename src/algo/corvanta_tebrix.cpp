// The analysis driver: stage setup, the per-frame passes, the queries and
// setters, the display-region alignment, the mask translation, the black
// bars and the exported extras (flag bytes, RGB output, pyramids).
#include "corvanta_tebrix.h"

#include <algorithm>
#include <climits>
#include <new>

#include "ConnCompSeg.h"
#include "LK_OF/motion_vectors.h"
#include "corvanta.h"
#include "corvanta_log.h"
#include "debug_options.h"
#include "frame_dump.h"
#include "geometry_utils.h"
#include "histo_matching.h"
#include "hscaler_zoom.h"
#include "insert_null_region.h"
#include "kelm.h"
#include "laplacian_blend/image_pyramids.h"
#include "laplacian_blend/pyramid_blend.h"
#include "laplacian_blend/uv_planes.h"
#include "LK_OF/LK_OF.h"
#include "mask_analysis.h"
#include "stabilization.h"
#include "ypx.h"

namespace {

using Plane = ArrayWrapper<unsigned char>;

// Wraps a 64-bit value to a signed 32-bit one, as 32-bit two's-complement
// arithmetic would leave it.
int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// Writes the state's flags as bytes into the flag plane: min(7, rows x
// stride) bytes from its first byte.
void write_flag_bytes(const fallback_t& fallback, const Plane& flags) {
    if (flags.array() == nullptr || flags.rows() <= 0 || flags.stride() <= 0) return;
    const long long bytes = static_cast<long long>(flags.rows()) * flags.stride();
    // The byte count is computed in 64 bits and capped, because the copy takes an int and rows x
    // stride can exceed that.
    const int size = bytes > INT_MAX ? INT_MAX : static_cast<int>(bytes);
    fallback.copy_errors_to_array(flags.array(), size);
}

// A new owning plane of the reference's size (default stride), every byte
// 0. The fill falls back to plain stores when the vector unit is refused.
Plane zeroed_map(int rows, int cols) {
    Plane map(rows, cols);
    map.fill(0, true, true);
    return map;
}

// The identity homography in a new 1 x 9 plane (empty when refused).
ArrayWrapper<float> identity_transform() {
    ArrayWrapper<float> t(1, 9, 9);
    if (t.array() == nullptr) return t;
    for (int i = 0; i < 9; ++i) t.at(i) = 0.0f;
    // Elements 0, 4 and 8 are the diagonal of the 3 x 3 matrix stored in the nine floats, so
    // points map to themselves.
    t.at(0) = 1.0f;
    t.at(4) = 1.0f;
    t.at(8) = 1.0f;
    return t;
}

// Gives back what an earlier setup left in the state, so that a setup on a
// state that was not destroyed builds from scratch: the descriptor array,
// the KRAM block and the pyramids (the chroma builder appends to its
// sequences).
void release_previous_setup(refFrameParams& state) {
    // Each sequence is emptied as well as the owning members, because a second setup would
    // otherwise append its levels behind the old ones and level 0 would still be the previous
    // reference frame.
    state.tebrix_pyramid.reset();
    state.kram.release();
    state.LK_ref_frame_pyr.clear();
    state.gaussian_pyr.clear();
    state.gaussian_pyr_chroma.clear();
    state.gaussian_pyr_chroma_deinterleaved.clear();
    state.laplacian_pyr.clear();
    state.laplacian_pyr_chroma.clear();
    state.laplacian_pyr_chroma_deinterleaved.clear();
}

void common_start(refFrameParams& state, tbxRect& output_display_region) {
    // Setup leaves the count at 1, so the first call of corvanta_tebrix_main makes it 2, the value
    // run_pass2 waits for. It stops at INT_MAX because going past it would overflow a signed int,
    // and a wrapped count could reach 2 again.
    state.frame_count = state.frame_count < INT_MAX ? state.frame_count + 1 : INT_MAX;
    CORVANTA_LOG_RT(CORVANTA_LOG_MEDIUM, "Frame: %d\n----------------------------------------------\n",
                    state.frame_count);
    CORVANTA_LOG_RT(CORVANTA_LOG_MEDIUM, "%s start\n", "corvanta_tebrix_main");
    // The flags describe one frame, so those of the frame before are dropped before any step can
    // raise new ones.
    state.fallback.clear_error_descriptor();
    // The caller gets the region as it stood before this frame. Pass 1 overwrites it on success,
    // so after a fallback exit the earlier region is what remains.
    output_display_region = state.display_active_region;
}

void common_end() {
    DUMP_FRAME_INCREMENT_FRAME_COUNT();
    CORVANTA_LOG_RT(CORVANTA_LOG_MEDIUM, "%s end\n", "corvanta_tebrix_main");
}

// Ends a pass-1 frame that raised the error flag: the flag bytes only.
void fallback_exit(refFrameParams& state, Plane& fallback) {
    // The output planes are not written on this path and common_end is skipped, so the frame dump
    // counter does not advance either. The caller learns of the failure from the flag bytes, since
    // corvanta_tebrix_main still returns 0 for pass 1.
    write_flag_bytes(state.fallback, fallback);
    CORVANTA_LOG_RT(CORVANTA_LOG_MEDIUM, "%s end from fallback\n", "corvanta_tebrix_main");
}

void run_pass1(refFrameParams& state, Plane& curr_frame, Plane& curr_frame_chroma,
               tebrix_corvanta_params& params, Plane& final_frame, Plane& final_frame_chroma,
               tbxRect& output_display_region, Plane& fallback) {
    CORVANTA_LOG_RT(CORVANTA_LOG_MEDIUM, "1st Pass CorVanta\n");

    // Brightness: from here on the frame is its matched luma.
    curr_frame = match_histogram_common_region(state, curr_frame, params.hist_params);

    // Matching comes before tracking so that the motion search compares frames of like brightness.
    // Failure is reported through the state's error flag rather than the return value, so the flag
    // has to be tested before the vectors are used.
    featureXYSrcDst motion_vectors = run_LK_OF(state, curr_frame, params.stab_params);
    if (state.fallback.fallback_error_detected()) {
        fallback_exit(state, fallback);
        return;
    }

    Plane warped_frame;
    Plane warped_frame_chroma;
    // The warped planes start out empty and are handed over as outputs. As with the tracking,
    // success is read from the error flag, and the homography is picked up afterwards from
    // state.transform.
    tebrix_stabilize(state, curr_frame, curr_frame_chroma, motion_vectors, params.stab_params,
                     warped_frame, warped_frame_chroma, true, true);
    if (state.fallback.fallback_error_detected()) {
        fallback_exit(state, fallback);
        return;
    }

    // The state keeps the inverse, which the next frame's matching reads.
    // A homography without one registered nothing: the fallback exit.
    int inverted = 0;
    // The second argument is a status in spite of its name: nonzero means that there is no
    // inverse.
    ArrayWrapper<float> inverse = invert_transform(state.transform, &inverted);
    if (inverted != 0) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "Homography not invertible\n");
        state.fallback.set_error();
        fallback_exit(state, fallback);
        return;
    }
    state.transform = inverse;

    // Negative sizes are raised to 0 first, since converting them to unsigned would turn -1 into
    // 4294967295.
    const tbxSize size = {static_cast<uint32_t>(std::max(curr_frame.cols(), 0)),
                          static_cast<uint32_t>(std::max(curr_frame.rows(), 0))};
    const tbxRect active = find_active_frame_region(size, state.transform);
    // The new region is intersected with the stored one, so this step narrows the region instead
    // of replacing it: stored columns 8 .. 1912 and frame columns 4 .. 1900 leave 8 .. 1900.
    // Alignment follows the intersection because an intersection can have odd edges.
    tbxRect region = active & state.display_active_region;
    align_display_active_region(region, state.frame.cols(), state.frame.rows());
    state.display_active_region = region;
    // The fallback state keeps its own setting of the region, so it has to be told of each change
    // before analyze_stats runs.
    state.fallback.set_active_display_region(region);

    if (params.analysis_mode == CORVANTA_ALGO_FULL_ANALYSIS)
        mask_analysis(state, params, warped_frame, warped_frame_chroma);

    // Plain copies when the vector unit is refused (the plane container's
    // fallback), so the output is always written.
    warped_frame.copy_bytes_to(final_frame, true, true);
    warped_frame_chroma.copy_bytes_to(final_frame_chroma, true, true);

    // Bars are drawn here just for the mode that stops after stabilizing. In the other modes the
    // pass 1 output keeps its full picture, and run_pass2 draws the bars once the blend is done.
    if (params.analysis_mode == CORVANTA_ALGO_STABILIZE_ONLY)
        insert_black_bars(final_frame, final_frame_chroma, state.display_active_region);

    (void)state.fallback.analyze_stats();

    output_display_region = state.display_active_region;
    // The bytes are written after analyze_stats, so they show the flags as the whole pass left
    // them.
    write_flag_bytes(state.fallback, fallback);
    common_end();
}

// Reduces the mask to two values by its top bit. Moving keeps the sense: 0xFF gives 0x80 and 0x7F
// gives 0. Freezing inverts first: 0xFF gives 0 and 0 gives 0x80. With another blend mode the mask
// stays as it is. Source and destination are the same plane, which translate_mask_array allows
// because it loads each vector before storing it.
void translate_final_mask(refFrameParams& state, int blend_mode) {
    if (blend_mode == CORVANTA_ALGO_MOVE)
        translate_mask_array<false>(state.final_mask, state.final_mask, 0x80);
    else if (blend_mode == CORVANTA_ALGO_FREEZE)
        translate_mask_array<true>(state.final_mask, state.final_mask, 0x80);
}

// The blend's status: 0 done.
int run_pass2(refFrameParams& state, Plane& curr_frame, Plane& curr_frame_chroma,
              tebrix_corvanta_params& params, Plane& final_frame, Plane& final_frame_chroma) {
    CORVANTA_LOG_RT(CORVANTA_LOG_MEDIUM, "2nd Pass CorVanta\n");
    if (params.mask_mode == CORVANTA_ALGO_SEGMENT_MASK) {
        // Built once, on the first frame after the setup, and reused.
        if (state.frame_count == 2) {
            // The mask is made from what corvanta_tebrix_set_max_sad and
            // corvanta_tebrix_set_seg_mask stored, so both must be called before the first frame;
            // later calls do not alter final_mask in this mode. The translation happens here as
            // well, so a blend_mode changed later has no effect until the next setup.
            state.final_mask =
                mask_analysis_post_proc(state.roi_mask, state.seg_mask, state.max_sad, state.max_sad_lower);
            translate_final_mask(state, params.blend_mode);
        }
    } else if (params.mask_mode == CORVANTA_ALGO_CONTINUOUS_MASKS) {
        // A second view of seg_mask: the translation rewrites it in place.
        state.final_mask = state.seg_mask;
        // Freezing twice undoes itself: a byte of 0 becomes 0x80 and a second run makes it 0
        // again. Because seg_mask itself is rewritten, a mask has to be set anew before the next
        // frame in this mode.
        translate_final_mask(state, params.blend_mode);
    }
    // The status is kept in the state as well as returned, so it can still be looked up after the
    // call.
    state.blend_result = blend_img_pyr(state, curr_frame, curr_frame_chroma, true, state.final_mask,
                                       params.blend_params, final_frame, final_frame_chroma);
    // A failed blend leaves its output partly written: the frame itself
    // goes out instead (plain copies when the vector unit is refused).
    if (state.blend_result != 0) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "blend_img_pyr failed: %d\n", state.blend_result);
        curr_frame.copy_bytes_to(final_frame, true, true);
        curr_frame_chroma.copy_bytes_to(final_frame_chroma, true, true);
    }
    // The bars come after the fallback copies, so a frame that replaces a failed blend is framed
    // in the same way as a blended one. The nonzero status still goes to the caller even though
    // the output holds a usable picture.
    insert_black_bars(final_frame, final_frame_chroma, state.display_active_region);
    common_end();
    return state.blend_result;
}

}  // namespace

// The count sits in bits 8 to 15 of the returned word: 0x0400 gives 4. The value is passed on as
// found, and corvanta_tebrix_setup later refuses anything but 2 or 4.
uint32_t get_num_ypx_units() { return (kelm_ypx_get_units() >> 8) & 0xFFu; }

// Fields not assigned here, such as pass, hist_params, roi_boxes and the two debug options, keep
// what the caller put in them.
void corvanta_tebrix_set_default_params(tebrix_corvanta_params& params) {
    params.analysis_mode = CORVANTA_ALGO_FULL_ANALYSIS;
    params.blend_mode = CORVANTA_ALGO_FREEZE;
    params.mask_mode = CORVANTA_ALGO_SEGMENT_MASK;
    params.max_sad_threshold = 8;
    params.stab_params = tebrix_stabilization_params();
    params.blend_params = tebrix_frame_blending_params();
    // An all-zero rectangle is the sign for setup to use the whole reference frame.
    params.initial_display_active_region = tbxRect{0, 0, 0, 0};
    params.num_ypx_units = get_num_ypx_units();
}

int corvanta_tebrix_setup(ArrayWrapper<unsigned char>& ref_frame,
                          ArrayWrapper<unsigned char>& ref_frame_chroma,
                          tebrix_corvanta_params& params,
                          ArrayWrapper<unsigned char>& ref_frame_out,
                          ArrayWrapper<unsigned char>& ref_frame_out_chroma,
                          tbxRect& output_display_region) {
    // The mask is set first so that it already governs the messages of this setup, the refusals
    // below included.
    setRuntimeLoggingMask(debug_options::get_logging_mask(params.debug_options1, params.debug_options2));
    CORVANTA_LOG_RT(CORVANTA_LOG_MEDIUM, "%s start\n", "corvanta_tebrix_setup");

    // Tested before the state is touched, so a refused setup leaves an earlier one usable.
    if (params.num_ypx_units != 2 && params.num_ypx_units != 4) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "num_ypx_units unsupported value = %d.\n",
                        static_cast<int>(params.num_ypx_units));
        return 1;
    }

    // The state is a single shared object: the frame passes, setters and queries all reach it
    // through the same factory call, until corvanta_tebrix_destroy gives it up.
    refFrameParams* const p = refFrameParamsFactory::instance();
    if (p == nullptr) return 1;  // logged
    refFrameParams& state = *p;
    release_previous_setup(state);
    state.frame_count = 1;

    if (debug_options::using_constant_ransac_seed(params.debug_options1, params.debug_options2) != 0) {
        // A runtime message at high level: the mask set above (0x18) drops it.
        CORVANTA_LOG_RT(CORVANTA_LOG_HIGH, "Debug option: \"CONSTANT_RANSAC_SEED\" enabled.\n");
        state.ransac_seed_idx = 0;
    } else {
        // The low 32 bits of the cycle counter modulo 10 give an index from 0 to 9 that differs
        // between runs; a low word of 13 gives 3. The constant seed option fixes it at 0 so that
        // runs can be repeated.
        state.ransac_seed_idx = static_cast<int>(static_cast<uint32_t>(kelm_get_core_pcycles()) % 10u);
    }

    state.num_ypx_units = static_cast<int>(params.num_ypx_units);
    // corvanta_tebrix_generate_pyramids fills the entry that me_cur_index names, so after a setup
    // it starts with entry 1.
    state.me_cur_index = 1;
    state.me_frame_index = 0;

    // The state takes its own copy of the luma, so the caller may overwrite the reference frame
    // once setup has returned. An empty frame also gives a null array, hence the size test that
    // separates it from a failed copy.
    state.frame = ref_frame.clone_bytes(Plane::get_default_stride(ref_frame.cols()), true, true);
    if (state.frame.array() == nullptr && ref_frame.rows() > 0 && ref_frame.cols() > 0) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "Unable to copy the reference frame\n");
        return 1;  // the copy's refusal is logged too
    }

    const tbxRect& initial = params.initial_display_active_region;
    tbxRect region = initial;
    if (initial.x == 0 && initial.y == 0 && initial.width == 0 && initial.height == 0)
        region = tbxRect{0, 0, static_cast<uint32_t>(std::max(state.frame.cols(), 0)),
                         static_cast<uint32_t>(std::max(state.frame.rows(), 0))};
    // Alignment uses the frame size and moves the edges to even positions, so the stored region
    // can be smaller than the one requested: x = 3 with width 100 becomes x = 4 with width 98.
    align_display_active_region(region, state.frame.cols(), state.frame.rows());
    state.display_active_region = region;
    state.initial_display_active_region = region;

    state.fallback.clear_error_descriptor();
    // The statistics are restarted with the aligned region, so this has to follow the alignment.
    state.fallback.reset(tbxSize{static_cast<uint32_t>(std::max(state.frame.cols(), 0)),
                                 static_cast<uint32_t>(std::max(state.frame.rows(), 0))},
                         region);

    CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "Reference frame LK pyramid\n");
    const int levels_of = params.stab_params.num_pyr_levels_OF;
    // The crop depends on the number of levels, so the same count must be used for the crop and
    // for the pyramid built from it.
    state.LK_frame_cropped = crop_frame(state.frame, levels_of);
    if (levels_of > 0)
        state.tebrix_pyramid.reset(new (std::nothrow) tbxPyramidLevel_v2[static_cast<size_t>(levels_of)]());
    // release_previous_setup emptied the pointer, so it is null here both when the level count is
    // zero or negative and when the allocation failed. Neither ends the setup: the missing array
    // is logged, and the feature step below then leaves the feature lists empty.
    if (state.tebrix_pyramid)
        get_LK_pyramid(state.LK_frame_cropped, state.LK_ref_frame_pyr, state.tebrix_pyramid.get(), levels_of);
    else
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "No tracking pyramid descriptors for %d levels\n", levels_of);
    state.num_pyr_levels_OF = levels_of;

    CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "Reference frame blend pyramid\n");
    const int levels_blend = params.blend_params.num_pyr_levels;
    generate_image_pyr(state.frame, state.gaussian_pyr, state.laplacian_pyr, levels_blend);
    generate_image_pyr_chroma(ref_frame_chroma, state.gaussian_pyr_chroma, state.laplacian_pyr_chroma,
                              state.gaussian_pyr_chroma_deinterleaved,
                              state.laplacian_pyr_chroma_deinterleaved, levels_blend);
    // The level count is stored next to the pyramids because later frames bring their own params,
    // while these pyramids keep the depth they were built with.
    state.num_pyr_levels_blend = levels_blend;

    CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "ROI create\n");
    // The mask has the size of the frame, with 255 as the value for the boxes; run_pass2 later
    // hands it to the mask post-processing.
    state.roi_mask = create_roi_mask_from_boxes(ref_frame.cols(), ref_frame.rows(), params.roi_boxes, false, 255);

    CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "Get OF features\n");
    const int ofe_scale = params.stab_params.ofe_scale;
    // ofe_scale indexes the descriptor array, which has levels_of entries, so with 4 levels the
    // valid scales are 0 to 3. The pointer test covers an array that could not be allocated.
    if (state.tebrix_pyramid && ofe_scale >= 0 && ofe_scale < levels_of) {
        get_OF_features(state.tebrix_pyramid[static_cast<size_t>(ofe_scale)], params.stab_params,
                        state.featureXY, state.featureXY_ind, state.featureXY_ransac,
                        state.featureXY_ransac_mask, state.featureXY_len);
    } else {
        // No level to choose features on: every frame reports no vectors.
        state.featureXY = ArrayWrapper<_Point2D<float>>();
        state.featureXY_ind = ArrayWrapper<unsigned int>();
        state.featureXY_ransac.clear();
        state.featureXY_ransac_mask.clear();
        state.featureXY_len = 0;
    }

    // The first frame's histogram matching reads the transform before any homography has been
    // found, so it starts out as no motion at all.
    state.transform = identity_transform();

    // A refusal here ends a setup that is already partly built. The next setup starts by releasing
    // those parts, so it can simply be called again.
    if (!state.kram.reserve(kDriverKramLimit)) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "Kram allocation error.\n");
        return 1;
    }

    // These planes are the targets that corvanta_tebrix_set_max_sad copies into, so they must
    // exist before it is called. Until then they read as no difference anywhere.
    state.max_sad = zeroed_map(state.frame.rows(), state.frame.cols());
    state.max_sad_lower = zeroed_map(state.frame.rows(), state.frame.cols());
    // Filled as well, so that a mask that never arrives reads as empty.
    state.seg_mask = zeroed_map(state.frame.rows(), state.frame.cols());

    ref_frame.copy_bytes_to(ref_frame_out, true, true);
    ref_frame_chroma.copy_bytes_to(ref_frame_out_chroma, true, true);
    // The bars go on the caller's output copies; state.frame and the pyramids made from it keep
    // the full picture.
    insert_black_bars(ref_frame_out, ref_frame_out_chroma, state.display_active_region);

    output_display_region = state.display_active_region;
    CORVANTA_LOG_RT(CORVANTA_LOG_MEDIUM, "%s end\n", "corvanta_tebrix_setup");
    return 0;
}

int corvanta_tebrix_main(ArrayWrapper<unsigned char>& curr_frame,
                          ArrayWrapper<unsigned char>& curr_frame_chroma,
                          tebrix_corvanta_params& params,
                          ArrayWrapper<unsigned char>& final_frame,
                          ArrayWrapper<unsigned char>& final_frame_chroma,
                          tbxRect& output_display_region,
                          ArrayWrapper<unsigned char>& fallback) {
    refFrameParams* const p = refFrameParamsFactory::instance();
    if (p == nullptr) return 1;  // logged
    refFrameParams& state = *p;
    // Runs before the pass is looked at, so every call counts as a frame and clears the old flags,
    // even one with an unknown pass.
    common_start(state, output_display_region);
    if (params.pass == 1) {
        // The return value is 0 even when the pass gave up, so the caller has to inspect the
        // fallback bytes to tell whether the output planes were written.
        run_pass1(state, curr_frame, curr_frame_chroma, params, final_frame, final_frame_chroma,
                  output_display_region, fallback);
        return 0;
    }
    if (params.pass == 2)
        return run_pass2(state, curr_frame, curr_frame_chroma, params, final_frame,
                         final_frame_chroma);
    // Any other pass number changes just the bookkeeping: output_display_region receives the
    // stored region and the picture planes are not touched.
    common_end();
    return 0;
}

void corvanta_tebrix_destroy() {
    // The state's members give back the descriptor array and the KRAM block.
    refFrameParamsFactory::destroy();
}

void corvanta_tebrix_get_display_region(tbxRect& output_display_region) {
    refFrameParams* const p = refFrameParamsFactory::instance();
    // Without a state the caller's rectangle keeps its value, so it should hold something sensible
    // beforehand.
    if (p == nullptr) return;
    output_display_region = p->display_active_region;
}

void corvanta_tebrix_set_max_sad(tebrix_corvanta_params& params, ArrayWrapper<unsigned char>& max_sad,
                                 ArrayWrapper<unsigned char>& max_sad_lower) {
    refFrameParams* const p = refFrameParamsFactory::instance();
    // Pass 1 parameters make this a silent no-op, so pass must be set to 2 before the maps are
    // handed over. The planes are copied, so the caller's maps can be reused afterwards.
    if (p == nullptr || params.pass != 2) return;
    max_sad.copy_bytes_to(p->max_sad, true, true);
    max_sad_lower.copy_bytes_to(p->max_sad_lower, true, true);
}

void corvanta_tebrix_get_max_sad(ArrayWrapper<unsigned char>& max_sad,
                                 ArrayWrapper<unsigned char>& max_sad_lower) {
    // Unlike the setter this does not look at the pass, so the maps can be fetched after either
    // one.
    refFrameParams* const p = refFrameParamsFactory::instance();
    if (p == nullptr) return;
    p->max_sad.copy_bytes_to(max_sad, true, true);
    p->max_sad_lower.copy_bytes_to(max_sad_lower, true, true);
}

void corvanta_tebrix_set_seg_mask(tebrix_corvanta_params& params, ArrayWrapper<unsigned char>& seg_mask) {
    refFrameParams* const p = refFrameParamsFactory::instance();
    // Takes effect for pass 2 alone, as with the max_sad setter. In segment mode the stored mask
    // is used on the first frame after setup; with continuous masks it is used, and rewritten, on
    // each pass 2 frame.
    if (p == nullptr || params.pass != 2) return;
    seg_mask.copy_bytes_to(p->seg_mask, true, true);
}

int corvanta_tebrix_get_ransac_seed() {
    refFrameParams* const p = refFrameParamsFactory::instance();
    // Without a state the answer is 0, which is also the index under the constant seed option, so
    // 0 does not tell the two apart.
    return p != nullptr ? p->ransac_seed_idx : 0;
}

namespace {

// The metadata plane's bytes (rows x stride), as the blob calls take them.
uint32_t metadata_bytes(const Plane& metadata) {
    // A size of 0 stands for a plane without usable storage, and a product beyond 32 bits is
    // capped because the blob calls take a uint32_t.
    if (metadata.array() == nullptr || metadata.rows() <= 0 || metadata.stride() <= 0) return 0;
    const unsigned long long n = static_cast<unsigned long long>(metadata.rows()) *
                                 static_cast<unsigned long long>(metadata.stride());
    return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

}  // namespace

int corvanta_tebrix_get_seg_blobs(ArrayWrapper<unsigned char>& seg_mask,
                                  ArrayWrapper<unsigned char>& max_sad,
                                  ArrayWrapper<unsigned char>& /*max_sad_lower*/,
                                  ArrayWrapper<unsigned char>& metadata,
                                  ArrayWrapper<unsigned char>& seg_blobs) {
    // Labelling works on the union of both masks, so segments and differences that touch can form
    // one blob. The blobs are then taken from seg_mask alone using that metadata, which is why the
    // labelling must succeed first; its error is returned with seg_blobs left as it was.
    Plane combined = get_combined_or_mask(seg_mask, max_sad);
    const uint32_t size = metadata_bytes(metadata);
    const int labelled = ConnCompSeg::get_blobs_metadata(combined, metadata.array(), size);
    if (labelled != 0) return labelled;
    return ConnCompSeg::get_blobs(seg_mask, metadata.array(), size, false, seg_blobs);
}

int corvanta_tebrix_get_selected_seg_blobs(ArrayWrapper<unsigned char>& seg_blobs,
                                           ArrayWrapper<unsigned char>& metadata,
                                           ArrayWrapper<unsigned char>& /*max_sad*/,
                                           ArrayWrapper<unsigned char>& max_sad_lower,
                                           std::vector<tbxRect>& roi_boxes,
                                           ArrayWrapper<unsigned char>& selected_seg_blobs) {
    // The boxes are drawn at the size of seg_blobs, so they must be in its coordinates. Combining
    // the two leaves just the parts of blobs that lie inside a box, and those guide the choice of
    // whole blobs.
    Plane roi = create_roi_mask_from_boxes(seg_blobs.cols(), seg_blobs.rows(), roi_boxes, false, 255);
    Plane guide = get_combined_and_mask(seg_blobs, roi);
    const int selected =
        ConnCompSeg::get_blobs(guide, metadata.array(), metadata_bytes(metadata), false, selected_seg_blobs);
    if (selected != 0) return selected;
    // The result is built in a separate plane and then copied back, because the chosen blobs are
    // both the input of this step and the place the caller expects the answer.
    Plane grown = post_process_sad_mask(selected_seg_blobs, max_sad_lower);
    grown.copy_bytes_to(selected_seg_blobs, true, true);
    return 0;
}

void corvanta_exit_main_prepare(fallback_t& fallback, ArrayWrapper<unsigned char>& fallback_errors) {
    // Works on the object passed in rather than the shared state, so it does not need a setup.
    write_flag_bytes(fallback, fallback_errors);
}

void corvanta_tebrix_generate_pyramids(ArrayWrapper<unsigned char>& curr_frame,
                                       ArrayWrapper<unsigned char>& curr_frame_chroma,
                                       tebrix_corvanta_params& params) {
    refFrameParams* const p = refFrameParamsFactory::instance();
    if (p == nullptr) return;  // logged
    refFrameParams& state = *p;
    const int i = state.me_cur_index;
    if (i < 0 || i > 1) {  // the state holds two entries
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "%s: me_cur_index %d outside 0..1, no pyramids\n",
                        "corvanta_tebrix_generate_pyramids", i);
        return;
    }
    const int levels = params.stab_params.num_pyr_levels_OF;
    // Index 0 is the luma and 1 and 2 are the planes unpacked from the interleaved chroma, the
    // same order as the second index of me_stab_frame_pyr.
    Plane planes[3] = {curr_frame, Plane(), Plane()};
    create_unpack_UV_plane(curr_frame_chroma, planes[1], planes[2]);
    for (int k = 0; k < 3; ++k) {
        std::vector<Plane>& pyr = state.me_stab_frame_pyr[i][k];
        // The plane itself becomes level 0 and the coarser levels are made from it. Clearing first
        // keeps the levels of the previous frame from staying in front of it.
        pyr.clear();
        pyr.push_back(planes[k]);
        get_LK_pyr(pyr, 0, 3);
    }
    std::vector<Plane>& cropped = state.me_stab_cropped_frame_pyr[i];
    cropped.clear();
    // The tracking pyramid starts from a crop made for its level count, as in the setup, while the
    // three plane pyramids above use the uncropped planes and a fixed count.
    cropped.push_back(crop_frame(curr_frame, levels));
    get_LK_pyr(cropped, 0, levels);
}

int corvanta_tebrix_main_RGB(ArrayWrapper<unsigned char>& curr_frame,
                             ArrayWrapper<unsigned char>& curr_frame_chroma,
                             tebrix_corvanta_params& params, ArrayWrapper<unsigned int>& output_rgb,
                             tbxRect& output_display_region,
                             ArrayWrapper<unsigned char>& fallback_errors) {
    const int rows = std::max(curr_frame.rows(), 0);
    const int chroma_rows = std::max(curr_frame_chroma.rows(), 0);
    const int cols = std::max({curr_frame.cols(), curr_frame_chroma.cols(), 0});
    // One buffer, the chroma rows right after the luma rows: where the
    // colour conversion reads them, clear of the luma at any width.
    const long long stride = (static_cast<long long>(cols) + 127) / 128 * 128;
    // The stride is the wider of the two widths rounded up to 128: 1918 gives 1920 and 1921 gives
    // 2048. Both it and the total row count are checked in 64 bits, as the plane's constructor
    // takes them as int.
    if (stride > INT_MAX || static_cast<long long>(rows) + chroma_rows > INT_MAX) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "%s: %dx%d frame too large\n", "corvanta_tebrix_main_RGB",
                        curr_frame.cols(), rows);
        return 1;
    }
    Plane buffer(rows + chroma_rows, cols, static_cast<int>(stride));
    if (buffer.array() == nullptr && rows + chroma_rows > 0 && cols > 0) return 1;  // logged
    // Both planes are views into buffer and share its stride. The chroma starts at row rows, so a
    // 1080-row luma puts it at row 1080, which is the position corvanta_tebrix_convert_to_RGB
    // insists on. The views must not outlive buffer.
    Plane luma(rows, curr_frame.cols(), buffer.stride(), buffer.array());
    Plane chroma(chroma_rows, curr_frame_chroma.cols(), buffer.stride(), buffer.array(rows));
    const int pass = corvanta_tebrix_main(curr_frame, curr_frame_chroma, params, luma, chroma,
                                          output_display_region, fallback_errors);
    if (pass != 0) return pass;
    return corvanta_tebrix_convert_to_RGB(luma, chroma, output_rgb);
}

int corvanta_tebrix_convert_to_RGB(ArrayWrapper<unsigned char>& input_luma,
                                   ArrayWrapper<unsigned char>& input_chroma,
                                   ArrayWrapper<unsigned int>& output_rgb) {
    const int w = input_luma.cols();
    const int h = input_luma.rows();
    const char* refusal = nullptr;
    // Each test relies on those before it, so the order matters: pointers first, then the luma
    // size, then the planes measured against it. The chroma needs w columns because its w / 2
    // colour pairs take two bytes each. Its address is fixed because the conversion receives just
    // the luma pointer. The last limit keeps the stride in bytes, four per pixel, within an int.
    if (input_luma.array() == nullptr || input_chroma.array() == nullptr || output_rgb.array() == nullptr)
        refusal = "a plane without data";
    else if (w <= 0 || h <= 0 || w % 2 != 0 || h % 2 != 0)
        refusal = "not an even size";
    else if (input_luma.stride() < w || input_chroma.cols() < w || input_chroma.rows() < h / 2 ||
             input_chroma.stride() < input_chroma.cols())
        refusal = "chroma smaller than the luma";
    else if (input_chroma.array() != input_luma.array(h))
        refusal = "chroma not at luma + rows x stride";
    else if (output_rgb.rows() < h || output_rgb.cols() < w || output_rgb.stride() < output_rgb.cols())
        refusal = "RGB plane smaller than the luma";
    else if (output_rgb.stride() > INT_MAX / 4)
        refusal = "RGB stride beyond the byte range";
    if (refusal != nullptr) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "%s: %s (luma %dx%d stride %d, chroma %dx%d stride %d, RGB %dx%d stride %d)\n",
                        "corvanta_tebrix_convert_to_RGB", refusal, w, h, input_luma.stride(),
                        input_chroma.cols(), input_chroma.rows(), input_chroma.stride(), output_rgb.cols(),
                        output_rgb.rows(), output_rgb.stride());
        return 1;
    }
    // The chroma is passed by its stride alone; its position follows from the luma pointer, height
    // and stride, which the checks above have tied to the real plane.
    const tbxStatus status = tbxColorYCrCb420PseudoPlanarToRGB8888u8(
        input_luma.array(), static_cast<uint32_t>(w), static_cast<uint32_t>(h),
        static_cast<uint32_t>(input_luma.stride()), static_cast<uint32_t>(input_chroma.stride()),
        output_rgb.array(), static_cast<uint32_t>(output_rgb.stride_in_bytes()));
    if (status != TEBRIX_SUCCESS) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "%s: conversion failed: %d\n", "corvanta_tebrix_convert_to_RGB",
                        static_cast<int>(status));
        return 1;
    }
    return 0;
}

int corvanta_tebrix_crop_upscale(ArrayWrapper<unsigned char>& frame,
                                 ArrayWrapper<unsigned char>& frame_chroma, tbxRect display_region,
                                 int out_scaled_width, int out_scaled_height,
                                 ArrayWrapper<unsigned char>& frame_out,
                                 ArrayWrapper<unsigned char>& frame_out_chroma) {
    tbxRect region = display_region;
    // Even edges are needed because one chroma row serves two luma rows and each colour pair spans
    // two columns; an odd x would start a row on the second byte of a pair.
    align_display_active_region(region, frame.cols(), frame.rows());
    // Widened to 64 bits so that x + w and y + h cannot overflow in the range checks.
    const long long x = region.x, y = region.y, w = region.width, h = region.height;
    // The window: sizes rounded up to even, never negative, at most the output.
    const int out_cols = std::max(frame_out.cols(), 0);
    const int out_rows = std::max(frame_out.rows(), 0);
    // Adding 1 and clearing the low bit rounds up: 1279 becomes 1280 and 1280 stays. Negative
    // requests count as 0, which gives an empty window.
    const long long scaled_w = (static_cast<long long>(std::max(out_scaled_width, 0)) + 1) & ~1LL;
    const long long scaled_h = (static_cast<long long>(std::max(out_scaled_height, 0)) + 1) & ~1LL;
    const int W = static_cast<int>(std::min<long long>(out_cols, scaled_w));
    const int H = static_cast<int>(std::min<long long>(out_rows, scaled_h));
    // Centres the window and then rounds the offset down to even, since the division binds tighter
    // than the mask: 1920 output columns and a window of 1278 leave 642, half is 321, and the
    // offset becomes 320.
    const int ox = (out_cols - W) / 2 & ~1;
    const int oy = (out_rows - H) / 2 & ~1;
    const int chroma_row = (out_rows - H) / 4;  // equals oy / 2

    const char* refusal = nullptr;
    // This is the value returned when a check refuses before the scaler has run; otherwise the
    // scaler's own status replaces it.
    int status = 1;
    if (frame.array() == nullptr || frame_chroma.array() == nullptr || frame_out.array() == nullptr ||
        frame_out_chroma.array() == nullptr)
        refusal = "a plane without data";
    else if (w <= 0 || h <= 0)
        refusal = "empty display region";
    else if (x < 0 || y < 0 || x + w > frame.cols() || y + h > frame.rows() || x + w > frame_chroma.cols() ||
             y / 2 + h / 2 > frame_chroma.rows())
        refusal = "display region outside the frame";
    else if (ox + W > frame_out_chroma.cols() || chroma_row + H / 2 > frame_out_chroma.rows())
        refusal = "window outside the output chroma";
    if (refusal == nullptr) {
        // Views into the caller's planes, no copies.
        const Plane src(static_cast<int>(h), static_cast<int>(w), frame.stride(),
                        frame.array(static_cast<int>(y)) + x);
        // The chroma view has half the rows but the same width and x offset in bytes, because each
        // colour pair covers two luma columns. A region starting at luma row 100 begins at chroma
        // row 50.
        const Plane src_chroma(static_cast<int>(h / 2), static_cast<int>(w), frame_chroma.stride(),
                               frame_chroma.array(static_cast<int>(y / 2)) + x);
        const Plane dst(H, W, frame_out.stride(), frame_out.array(oy) + ox);
        const Plane dst_chroma(H / 2, W, frame_out_chroma.stride(), frame_out_chroma.array(chroma_row) + ox);
        status = hscaler_zoom(src, src_chroma, dst, dst_chroma, hscaler_zoom_opts_t{HSCALE_ZOOM_BICUBIC},
                              hscaler_zoom_opts_t{HSCALE_ZOOM_BILINEAR});
        if (status != 0) refusal = "the scaler refused the zoom";
    }
    if (refusal != nullptr) {
        // A failed zoom leaves no partial picture: the whole output black.
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "%s: %s (%d): region %lldx%lld at (%lld, %lld), window %dx%d\n",
                        "corvanta_tebrix_crop_upscale", refusal, status, w, h, x, y, W, H);
        tbxRect none = {0, 0, 0, 0};  // an empty rectangle fills the whole plane
        insert_black_bars(frame_out, frame_out_chroma, none);
        return status;
    }
    // The zoom wrote just the window, so the rest of the output is blackened here and no old
    // picture remains around it.
    tbxRect window = {ox, oy, static_cast<uint32_t>(W), static_cast<uint32_t>(H)};
    insert_black_bars(frame_out, frame_out_chroma, window);
    return 0;
}

void insert_black_bars(ArrayWrapper<unsigned char>& frame, ArrayWrapper<unsigned char>& frame_chroma,
                       tbxRect& active_region) {
    CORVANTA_LOG_RT(CORVANTA_LOG_MEDIUM, "%s\n", "insert_black_bars");
    // Luma 0 with chroma 128 is black: 128 is the neutral point of both colour components, whereas
    // 0 would give a strong tint.
    insert_null_region(frame, frame_chroma, active_region, 0, 128);
}

void align_display_active_region(tbxRect& active_region, int frame_width, int frame_height) {
    // Signed 32-bit arithmetic with wrap-around, computed in 64 bits.
    const int32_t x = active_region.x;
    const int32_t y = active_region.y;
    const int32_t w = wrap32(active_region.width);
    const int32_t h = wrap32(active_region.height);
    // The left edge is rounded up to even, so the region moves inwards, and held at frame_width -
    // 2 at most: x = 3 gives 4, and x = 1925 in a 1920-wide frame gives 1918. A negative x is not
    // raised to 0.
    const int32_t left = std::min(wrap32(static_cast<int64_t>(frame_width) - 2),
                                  static_cast<int32_t>(wrap32(static_cast<int64_t>(x) + 1) & ~int32_t{1}));
    const int32_t top = std::min(wrap32(static_cast<int64_t>(frame_height) - 2),
                                 static_cast<int32_t>(wrap32(static_cast<int64_t>(y) + 1) & ~int32_t{1}));
    // The right edge is rounded down to even and kept from falling left of the left edge, so an
    // empty or negative width ends as 0. It is not limited to the frame: width 2000 from x = 0
    // stays 2000 in a 1920-wide frame, which is why corvanta_tebrix_crop_upscale checks the region
    // again.
    const int32_t right =
        std::max(static_cast<int32_t>(wrap32(static_cast<int64_t>(x) + w) & ~int32_t{1}), left);
    const int32_t bottom =
        std::max(static_cast<int32_t>(wrap32(static_cast<int64_t>(y) + h) & ~int32_t{1}), top);
    active_region.x = left;
    active_region.y = top;
    active_region.width = static_cast<uint32_t>(static_cast<int64_t>(right) - left);
    active_region.height = static_cast<uint32_t>(static_cast<int64_t>(bottom) - top);
}

// Each destination byte becomes the source byte, inverted first if asked, masked with val_and.
// Work goes in whole 128-byte vectors, so padding after the last column is rewritten too. If a
// plane is unusable or the vector unit is refused, the destination is left as it was and the
// caller is not told.
template <bool invert>
void translate_mask_array(ArrayWrapper<unsigned char>& src, ArrayWrapper<unsigned char>& dest,
                          uint8_t val_and) {
    const int rows = std::min(src.rows(), dest.rows());
    if (rows <= 0 || src.cols() <= 0 || src.array() == nullptr || dest.array() == nullptr) return;
    // Rounded up so that a partial vector at the end of a row is covered: 1918 columns take 15
    // vectors, 1920 bytes. Both strides must hold that many, or the last vector would run into the
    // next row or past the plane.
    const int vectors = static_cast<int>((static_cast<long long>(src.cols()) + 127) / 128);
    const long long row_bytes = static_cast<long long>(vectors) * YPX_VECTOR_BYTES;
    if (row_bytes > src.stride() || row_bytes > dest.stride()) return;  // outside the row contract
    if (kelm_ypx_lock(KELM_YPX_MODE_128B) != 0) return;

    const ypx_vu8 value = ypx_splat_vu8(val_and);
    auto one_row = [&](int r) {
        const unsigned char* s = src.array(r);
        unsigned char* d = dest.array(r);
        for (int v = 0; v < vectors; ++v) {
            // A vector is loaded before the same offset is stored, so src and dest may be the same
            // plane. Planes that overlap at a shifted address would read bytes already changed.
            ypx_vu8 m = ypx_loadu_vu8(s + static_cast<ptrdiff_t>(v) * YPX_VECTOR_BYTES);
            if (invert) m = ypx_not_vu8(m);
            ypx_storeu_vu8(d + static_cast<ptrdiff_t>(v) * YPX_VECTOR_BYTES, ypx_and_vu8(m, value));
        }
    };
    for (int r = 0; r < rows; ++r) one_row(r);
    kelm_ypx_unlock();
}

// The template body lives in this source file, so other translation units can link against just
// these two explicit instantiations.
template void translate_mask_array<true>(ArrayWrapper<unsigned char>&, ArrayWrapper<unsigned char>&, uint8_t);
template void translate_mask_array<false>(ArrayWrapper<unsigned char>&, ArrayWrapper<unsigned char>&, uint8_t);
