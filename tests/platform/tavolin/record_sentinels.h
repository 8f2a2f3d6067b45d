// Distinct sentinel values for the interface's records, and field-by-field
// comparisons of them.
#ifndef CORVANTA_TESTS_PLATFORM_TAVOLIN_RECORD_SENTINELS_H
#define CORVANTA_TESTS_PLATFORM_TAVOLIN_RECORD_SENTINELS_H

#include <cstdint>

#include "corvanta.h"

namespace record_test {

// The int with the same 32 bits.
inline int32_t as_int(uint32_t v) {
    // The subtraction is done in 64 bits, so the value already fits int32_t before the last cast
    // and no out-of-range conversion takes place. For example 0xC0000000 is 3221225472, and less
    // 2^32 that is -1073741824; 0x50010203 has its top bit clear and passes through as it is.
    return static_cast<int32_t>(static_cast<int64_t>(v) - ((v >> 31) != 0 ? 0x100000000ll : 0));
}

// Distinct 32-bit values, every third with the top bit set (signed fields
// then carry negative values).
class Sentinels {
public:
    // Advances the one counter behind the other methods, so a value depends only on how many were
    // drawn before it. The counter moves first: draw 1 gives 0x50000000 + 0x00010203 = 0x50010203,
    // and draw 3 gives 0xC0000000 + 0x00030609 = 0xC0030609. The bytes within such a value differ
    // too, so a read shifted by a byte does not match.
    uint32_t next() {
        ++n_;
        return (n_ % 3 == 0 ? 0xC0000000u : 0x50000000u) + n_ * 0x00010203u;
    }
    int32_t next_int() { return as_int(next()); }

    // Takes five draws, one statement each, which fixes their order. A field without a line here
    // would carry no sentinel, and same() has to compare it as well.
    corvanta_dsp_frame_params_t frame() {
        corvanta_dsp_frame_params_t f;
        f.format = next();
        f.resolution.width = next();
        f.resolution.height = next();
        f.stride = next();
        f.num_scanlines = next();
        return f;
    }
    corvanta_dsp_rect_t rect() {
        corvanta_dsp_rect_t r;
        r.x = next();
        r.y = next();
        r.width = next();
        r.height = next();
        return r;
    }
    corvanta_dsp_analysis_open_params_t analysis_open() {
        corvanta_dsp_analysis_open_params_t r;
        r.frame_params_in = frame();
        r.frame_params_out = frame();
        // A signed field, so it goes through next_int(). On a fresh object the two frames use
        // draws 1 to 10 and this is draw 11.
        r.analysis_mode = next_int();
        r.initial_display_region = rect();
        r.debug_options1 = next();
        r.debug_options2 = next();
        return r;
    }
    // All but the two sequences, which are left empty.
    corvanta_dsp_blend_open_params_t blend_open() {
        corvanta_dsp_blend_open_params_t r;
        r.frame_params_in = frame();
        r.frame_params_out = frame();
        r.blend_mode = next_int();
        r.mask_mode = next_int();
        // The generator owns no memory to point at, so the caller attaches its own buffers and
        // sets the lengths with them.
        r.roi_boxes = nullptr;
        r.roi_boxesLen = 0;
        r.seg_mask = nullptr;
        r.seg_maskLen = 0;
        r.seg_mask_params = frame();
        r.initial_display_region = rect();
        r.debug_options1 = next();
        r.debug_options2 = next();
        return r;
    }
    corvanta_dsp_analysis_process_info_t process_info() {
        corvanta_dsp_analysis_process_info_t r;
        r.active_display_region = rect();
        // The flags get full 32-bit values instead of 0 or 1, so two swapped flags or one narrowed
        // to a truth value can be told apart.
        r.fallback.error = next_int();
        r.fallback.large_motion = next_int();
        r.fallback.poor_stabilization = next_int();
        r.fallback.large_exposure_change = next_int();
        r.fallback.poor_features = next_int();
        r.fallback.no_motion_vectors = next_int();
        r.fallback.initial_display_region_exceeded = next_int();
        return r;
    }

private:
    // Belongs to the object: two fresh objects produce the same sequence. Values that must differ
    // from each other have to come from one object.
    uint32_t n_ = 0;
};

inline bool same(const corvanta_dsp_frame_params_t& a, const corvanta_dsp_frame_params_t& b) {
    return a.format == b.format && a.resolution.width == b.resolution.width &&
           a.resolution.height == b.resolution.height && a.stride == b.stride &&
           a.num_scanlines == b.num_scanlines;
}
inline bool same(const corvanta_dsp_rect_t& a, const corvanta_dsp_rect_t& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
inline bool same(const corvanta_dsp_analysis_open_params_t& a,
                 const corvanta_dsp_analysis_open_params_t& b) {
    return same(a.frame_params_in, b.frame_params_in) &&
           same(a.frame_params_out, b.frame_params_out) && a.analysis_mode == b.analysis_mode &&
           same(a.initial_display_region, b.initial_display_region) &&
           a.debug_options1 == b.debug_options1 && a.debug_options2 == b.debug_options2;
}
// The fixed fields of two blend open records.
inline bool same_fixed(const corvanta_dsp_blend_open_params_t& a,
                       const corvanta_dsp_blend_open_params_t& b) {
    // Leaves out roi_boxes, seg_mask and their lengths. Callers compare those separately, since
    // what matters there is which buffer is pointed to.
    return same(a.frame_params_in, b.frame_params_in) &&
           same(a.frame_params_out, b.frame_params_out) && a.blend_mode == b.blend_mode &&
           a.mask_mode == b.mask_mode && same(a.seg_mask_params, b.seg_mask_params) &&
           same(a.initial_display_region, b.initial_display_region) &&
           a.debug_options1 == b.debug_options1 && a.debug_options2 == b.debug_options2;
}
inline bool same(const corvanta_dsp_analysis_process_info_t& a,
                 const corvanta_dsp_analysis_process_info_t& b) {
    const corvanta_dsp_fallback_t &f = a.fallback, &g = b.fallback;
    return same(a.active_display_region, b.active_display_region) && f.error == g.error &&
           f.large_motion == g.large_motion && f.poor_stabilization == g.poor_stabilization &&
           f.large_exposure_change == g.large_exposure_change &&
           f.poor_features == g.poor_features && f.no_motion_vectors == g.no_motion_vectors &&
           f.initial_display_region_exceeded == g.initial_display_region_exceeded;
}

}  // namespace record_test

#endif  // CORVANTA_TESTS_PLATFORM_TAVOLIN_RECORD_SENTINELS_H
