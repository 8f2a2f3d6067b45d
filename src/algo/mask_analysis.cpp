// The motion maps: level-1 differences, median, the two openings on worker
// threads, the merges into the maps; and the mask post-processing of the
// blob queries and of the blend stage's segment-mask mode.
#include "mask_analysis.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "ConnCompSeg.h"
#include "corvanta_log.h"
#include "insert_null_region.h"
#include "laplacian_blend/image_pyramids.h"
#include "pixel_kernels.h"
#include "two_workers.h"

namespace {

using Plane = ArrayWrapper<unsigned char>;

// A new plane of rows x cols with the default stride, every byte (padding
// included) 0. The fill falls back to plain stores when the vector unit is
// refused.
Plane zeroed_plane(int rows, int cols) {
    Plane out(rows, cols);
    out.fill(0, true, true);
    return out;
}

Plane zeroed_like(const Plane& src) { return zeroed_plane(src.rows(), src.cols()); }

bool same_shape(const Plane& a, const Plane& b) { return a.rows() == b.rows() && a.cols() == b.cols(); }

// A plane with data and at least one pixel, stepped with a stride that
// holds its columns.
bool has_pixels(const Plane& p) {
    return p.array() != nullptr && p.rows() > 0 && p.cols() > 0 && p.stride() >= p.cols();
}

uint32_t u32(int v) { return static_cast<uint32_t>(v); }

// ---- per-pixel helpers over planes of one shape, each with its own stride ----

// dst = |a - b|. The two-worker kernel steps both sources with one stride;
// sources of different strides go through the one-thread form, which takes
// each plane's own.
void abs_diff_planes(Plane& a, Plane& b, Plane& dst) {
    if (a.stride() == b.stride())
        abs_diff_u8(a.array(), b.array(), a.cols(), a.rows(), a.stride(), dst.array(), dst.stride());
    else
        abs_diff_u8_2(a, b, dst);
}

// dst = a | b. tbxBitwiseOru8 steps both sources with one stride; sources
// of different strides are combined row by row.
tbxStatus or_planes(const Plane& a, const Plane& b, const Plane& dst) {
    if (a.stride() == b.stride())
        return tbxBitwiseOru8(a.array(), b.array(), u32(a.cols()), u32(a.rows()), u32(a.stride()),
                              dst.array(), u32(dst.stride()));
    for (int r = 0; r < a.rows(); ++r) {
        const tbxStatus s = tbxBitwiseOru8(a.array(r), b.array(r), u32(a.cols()), 1, u32(a.stride()),
                                           dst.array(r), u32(dst.stride()));
        if (s != TEBRIX_SUCCESS) return s;
    }
    return TEBRIX_SUCCESS;
}

// The 5x5 Gaussian upscale by two of src into the whole of dst. The
// vision library writes exactly twice the source's size, which falls one
// row or column short of dst when a frame size is not a multiple of 4:
// those are filled by repeating the last written row and column. The
// source is taken up to half of dst's size. On failure dst's pixels are
// all 0.
bool scale_up_by2_into(const Plane& src, const Plane& dst) {
    if (!has_pixels(dst)) return false;
    const int sw = std::min(src.cols(), dst.cols() / 2);
    const int sh = std::min(src.rows(), dst.rows() / 2);
    if (!has_pixels(src) || sw <= 0 || sh <= 0 ||
        tbxScaleUpBy2Gaussian5x5u8_v2(src.array(), u32(sw), u32(sh), u32(src.stride()), dst.array(),
                                      u32(dst.stride())) != TEBRIX_SUCCESS) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "scale up by two of %d x %d into %d x %d failed\n",
                        src.rows(), src.cols(), dst.rows(), dst.cols());
        // Plain stores: the opening workers take no vector unit.
        for (int r = 0; r < dst.rows(); ++r) std::memset(dst.array(r), 0, static_cast<size_t>(dst.cols()));
        return false;
    }
    const int w2 = 2 * sw, h2 = 2 * sh;
    if (w2 < dst.cols())
        for (int r = 0; r < h2; ++r) {
            unsigned char* row = dst.array(r);
            std::memset(row + w2, row[w2 - 1], static_cast<size_t>(dst.cols() - w2));
        }
    for (int r = h2; r < dst.rows(); ++r)
        std::memcpy(dst.array(r), dst.array(h2 - 1), static_cast<size_t>(dst.cols()));
    return true;
}

// Binarises a map in place: 255 above 1, 0 otherwise.
void binarise_map(const Plane& map) {
    if (!has_pixels(map)) return;
    tbxFilterThresholdu8_v3(map.array(), u32(map.cols()), u32(map.rows()), u32(map.stride()),
                            map.array(), u32(map.stride()), 1, 255, 0);
}

// The U half (first) or the V half of a U-over-V level: rows / 2 rows of
// its columns, the V half (rows x stride) / 2 elements after the first.
Plane chroma_half(const Plane& level, bool v_half) {
    const int half_rows = level.rows() / 2;
    if (!v_half) return level.crop(half_rows, level.cols());
    const ptrdiff_t offset = static_cast<ptrdiff_t>(level.rows()) * level.stride() / 2;
    return Plane(half_rows, level.cols(), level.stride(), level.array() + offset);
}

// ---- the openings ------------------------------------------------------------------

// What distinguishes the two openings: the threshold t = mean x scale +
// offset and the side of the square element.
struct Opening {
    const char* name;
    double scale;
    double offset;
    int side;  // 3 or 5
};

constexpr Opening kOpening3x3 = {"erode_dilate_3x3", 0.6, 3.0, 3};
constexpr Opening kOpeningNxN = {"erode_dilate_NxN", 0.8, 5.0, 5};

// The threshold in double, truncated to an unsigned 32-bit integer; a
// value outside that range (only a negative mean, from a wrapped sum,
// gives one) is clamped so that the conversion is always defined.
uint32_t opening_threshold(int32_t mean, const Opening& o) {
    const double t = static_cast<double>(mean) * o.scale + o.offset;
    if (!(t > 0.0)) return 0;
    if (t >= 4294967295.0) return UINT32_MAX;
    return static_cast<uint32_t>(t);
}

// The vision library's 3x3 and N x N forms of one minimum or maximum filter.
using Filter3x3 = tbxStatus (*)(const uint8_t*, uint32_t, uint32_t, uint32_t, uint8_t*, uint32_t, uint32_t,
                                uint8_t);
using FilterNxN = tbxStatus (*)(const uint8_t*, uint32_t, uint32_t, uint32_t, uint8_t*, uint32_t, uint32_t);

// src filtered into dst with the opening's square element (the 3x3 form
// with border type 0, undefined).
tbxStatus morph(Filter3x3 f3, FilterNxN fn, const Opening& o, const Plane& src, const Plane& dst) {
    if (o.side == 3)
        return f3(src.array(), u32(src.cols()), u32(src.rows()), u32(src.stride()), dst.array(),
                  u32(dst.stride()), TEBRIX_BORDER_UNDEFINED, 0);
    return fn(src.array(), u32(src.cols()), u32(src.rows()), u32(src.stride()), dst.array(), u32(dst.stride()),
              u32(o.side));
}

// The worker body of one opening (see erode_dilate_3x3 in the header).
// True when it wrote the whole of *max_sad_out.
bool run_opening(const erode_dilate_args_t* args, const Opening& o) {
    if (args == nullptr || args->max_sad_blur == nullptr || args->max_sad_out == nullptr) return false;
    const Plane& blur = *args->max_sad_blur;
    const Plane& out = *args->max_sad_out;
    if (!has_pixels(blur) || !has_pixels(out)) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "%s: empty plane; nothing computed\n", o.name);
        return false;
    }
    const int32_t mean = args->max_sad_blur_sum / blur.rows() / blur.cols();
    const uint32_t t = opening_threshold(mean, o);
    CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "%s: mean %d, threshold %u\n", o.name, mean, t);

    // Two planes take turns: threshold into a, erode into b, dilate into
    // a, AND with B into b.
    const Plane a(blur.rows(), blur.cols());
    const Plane b(blur.rows(), blur.cols());
    if (a.array() == nullptr || b.array() == nullptr) return false;  // the refused allocation is logged
    const uint32_t w = u32(blur.cols()), h = u32(blur.rows());
    tbxStatus s =
        tbxFilterThresholdu8_v3(blur.array(), w, h, u32(blur.stride()), a.array(), u32(a.stride()), t, 255, 0);
    if (s == TEBRIX_SUCCESS) s = morph(tbxFilterErode3x3u8_v3, tbxFilterErodeNxNu8, o, a, b);
    if (s == TEBRIX_SUCCESS) s = morph(tbxFilterDilate3x3u8_v3, tbxFilterDilateNxNu8, o, b, a);
    if (s == TEBRIX_SUCCESS)
        s = tbxBitwiseAndu8(blur.array(), w, h, u32(blur.stride()), a.array(), u32(a.stride()), b.array(),
                            u32(b.stride()));
    if (s != TEBRIX_SUCCESS) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "%s: filter failed (%d); nothing merged\n", o.name,
                        static_cast<int>(s));
        return false;
    }
    // The scale-up writes every byte of out, with zeros when it fails.
    scale_up_by2_into(b, out);
    return true;
}

// One opening for the two-worker pattern: the opening travels with its
// record, and it takes no vector unit, so it never reports a refusal;
// `written` says whether it wrote its output.
struct OpeningJob {
    const Opening* opening;
    erode_dilate_args_t args;
    bool written;
};

int run_opening_job(void* rec) {
    OpeningJob* job = static_cast<OpeningJob*>(rec);
    job->written = run_opening(&job->args, *job->opening);
    return 0;
}

void run_opening_job_scalar(void* rec) { (void)run_opening_job(rec); }

// Replaces map by max2 (map, add) and clears it outside the region. A
// refused maximum (its allocation) leaves the map as it was.
void merge_into_map(Plane& map, Plane& add, const tbxRect& active_region) {
    Plane merged = max2(map, add);
    if (merged.array() != nullptr)
        map = merged;
    else
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "motion map merge refused; the map is unchanged\n");
    insert_null_region_luma(map, active_region, 0);
}

// ---- byte-wise mask combinations ---------------------------------------------------

// out = op(a, b) over a's rows and columns, each plane with its own
// stride; where b has no pixel, op(a, 0). out must cover a's rows and
// columns.
template <typename Op>
void combine_into(const Plane& a, const Plane& b, const Plane& out, Op op) {
    if (out.array() == nullptr || a.array() == nullptr) return;
    for (int r = 0; r < a.rows(); ++r) {
        const unsigned char* pa = a.array(r);
        const unsigned char* pb = (b.array() != nullptr && r < b.rows()) ? b.array(r) : nullptr;
        const int bw = pb != nullptr ? b.cols() : 0;
        unsigned char* po = out.array(r);
        for (int c = 0; c < a.cols(); ++c)
            po[c] = op(pa[c], c < bw ? pb[c] : static_cast<unsigned char>(0));
    }
}

// combine_into a caller's plane, which must hold a's rows and columns.
template <typename Op>
void combine_checked(const char* what, const Plane& a, const Plane& b, const Plane& out, Op op) {
    if (out.rows() < a.rows() || out.cols() < a.cols() || (a.rows() > 0 && a.cols() > 0 && out.array() == nullptr)) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "%s: destination %d x %d below the source's %d x %d\n", what,
                        out.rows(), out.cols(), a.rows(), a.cols());
        return;
    }
    combine_into(a, b, out, op);
}

unsigned char or_u8(unsigned char a, unsigned char b) { return static_cast<unsigned char>(a | b); }
unsigned char and_u8(unsigned char a, unsigned char b) { return static_cast<unsigned char>(a & b); }

}  // namespace

// ---- the motion maps ---------------------------------------------------------------

void mask_analysis(refFrameParams& ref_frame_params, tebrix_corvanta_params& params,
                   ArrayWrapper<unsigned char>& cur_stab_frame,
                   ArrayWrapper<unsigned char>& cur_stab_frame_chroma) {
    CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "%s\n", "mask_analysis");
    const int levels = params.blend_params.num_pyr_levels;
    if (levels < 2) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "mask_analysis: %d pyramid levels, at least 2 needed\n", levels);
        return;
    }
    std::vector<Plane> luma_pyr;
    std::vector<Plane> chroma_pyr;
    generate_gaussian_pyr(cur_stab_frame, luma_pyr, levels);
    generate_gaussian_pyr_chroma(cur_stab_frame_chroma, chroma_pyr, levels);
    update_max_sad_out(luma_pyr, chroma_pyr, ref_frame_params.gaussian_pyr,
                       ref_frame_params.gaussian_pyr_chroma_deinterleaved,
                       ref_frame_params.display_active_region, ref_frame_params.max_sad,
                       ref_frame_params.max_sad_lower);
    // A merged 1 becomes 0, 2 and above 255.
    binarise_map(ref_frame_params.max_sad);
    binarise_map(ref_frame_params.max_sad_lower);
}

void update_max_sad_out(std::vector<ArrayWrapper<unsigned char>>& cur_frm_pyr,
                        std::vector<ArrayWrapper<unsigned char>>& cur_frm_pyr_chr_deint,
                        std::vector<ArrayWrapper<unsigned char>>& ref_frm_pyr,
                        std::vector<ArrayWrapper<unsigned char>>& ref_frm_pyr_chr_deint,
                        tbxRect& active_region, ArrayWrapper<unsigned char>& max_sad_out,
                        ArrayWrapper<unsigned char>& max_sad_out_lower) {
    CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "%s\n", "update_max_sad_out");
    if (cur_frm_pyr.size() < 2 || cur_frm_pyr_chr_deint.size() < 2 || ref_frm_pyr.size() < 2 ||
        ref_frm_pyr_chr_deint.size() < 2) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "update_max_sad_out: pyramids of %zu, %zu, %zu, %zu levels\n",
                        cur_frm_pyr.size(), cur_frm_pyr_chr_deint.size(), ref_frm_pyr.size(),
                        ref_frm_pyr_chr_deint.size());
        return;
    }
    Plane& ref0 = ref_frm_pyr[0];
    Plane& ref1 = ref_frm_pyr[1];
    Plane& cur1 = cur_frm_pyr[1];
    Plane& refc = ref_frm_pyr_chr_deint[1];
    Plane& curc = cur_frm_pyr_chr_deint[1];
    if (!has_pixels(ref1) || !has_pixels(cur1) || !same_shape(ref1, cur1) || !has_pixels(refc) ||
        !has_pixels(curc) || !same_shape(refc, curc) || refc.rows() < 2 || refc.rows() % 2 != 0 ||
        !has_pixels(ref0)) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR,
                        "update_max_sad_out: level 1 luma %d x %d / %d x %d, chroma %d x %d / %d x %d; "
                        "nothing merged\n",
                        ref1.rows(), ref1.cols(), cur1.rows(), cur1.cols(), refc.rows(), refc.cols(),
                        curc.rows(), curc.cols());
        return;
    }

    // Luma, U and V differences at level 1. The U and V halves of both
    // chroma levels lie at the same offsets, so one difference of the whole
    // U-over-V levels gives both, laid out the same way.
    Plane sad0(cur1.rows(), cur1.cols());
    Plane sad_uv(curc.rows(), curc.cols());
    if (sad0.array() == nullptr || sad_uv.array() == nullptr) return;  // logged
    abs_diff_planes(ref1, cur1, sad0);
    abs_diff_planes(refc, curc, sad_uv);
    const Plane sad1 = chroma_half(sad_uv, false), sad2 = chroma_half(sad_uv, true);

    // Chroma at luma level-1 size, the largest of the three, its median.
    Plane sad1up(ref1.rows(), ref1.cols());
    Plane sad2up(ref1.rows(), ref1.cols());
    if (!scale_up_by2_into(sad1, sad1up) || !scale_up_by2_into(sad2, sad2up)) return;  // logged
    Plane max_sad = max3(sad0, sad1up, sad2up);
    if (!has_pixels(max_sad)) return;  // logged
    Plane max_sad_blur(max_sad.rows(), max_sad.cols());
    if (max_sad_blur.array() == nullptr) return;  // logged
    const tbxStatus s = tbxFilterMedian3x3u8_v3(max_sad.array(), u32(max_sad.cols()), u32(max_sad.rows()),
                                                u32(max_sad.stride()), max_sad_blur.array(),
                                                u32(max_sad_blur.stride()), TEBRIX_BORDER_CONSTANT, 0);
    if (s != TEBRIX_SUCCESS) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "update_max_sad_out: median failed (%d)\n", static_cast<int>(s));
        return;
    }
    // The record holds the sum as a signed 32-bit integer (a level-1 plane
    // of up to 2^31 / 255 pixels is exact).
    const int32_t sum = static_cast<int32_t>(accumulate(max_sad_blur));
    get_eroded_dilated_new_sads(max_sad_blur, ref0.rows(), ref0.cols(), sum, active_region, max_sad_out,
                                max_sad_out_lower);
}

void get_eroded_dilated_new_sads(ArrayWrapper<unsigned char>& max_sad_blur, int ref_frame_height,
                                 int ref_frame_width, int max_sad_blur_sum, tbxRect& active_region,
                                 ArrayWrapper<unsigned char>& max_sad_out,
                                 ArrayWrapper<unsigned char>& max_sad_out_lower) {
    if (max_sad_out.rows() != ref_frame_height || max_sad_out.cols() != ref_frame_width ||
        !same_shape(max_sad_out, max_sad_out_lower) || !has_pixels(max_sad_out) ||
        !has_pixels(max_sad_out_lower) || !has_pixels(max_sad_blur)) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR,
                        "get_eroded_dilated_new_sads: maps %d x %d and %d x %d for a %d x %d frame; "
                        "nothing merged\n",
                        max_sad_out.rows(), max_sad_out.cols(), max_sad_out_lower.rows(),
                        max_sad_out_lower.cols(), ref_frame_height, ref_frame_width);
        return;
    }
    // Written whole by the openings; one that cannot run has its output
    // cleared below, so that merging it leaves the map unchanged.
    Plane out_3x3(ref_frame_height, ref_frame_width);
    Plane out_NxN(ref_frame_height, ref_frame_width);
    if (out_3x3.array() == nullptr || out_NxN.array() == nullptr) return;  // logged

    OpeningJob job_3x3 = {&kOpening3x3, {max_sad_blur_sum, &max_sad_blur, &out_3x3}, false};
    OpeningJob job_NxN = {&kOpeningNxN, {max_sad_blur_sum, &max_sad_blur, &out_NxN}, false};
    const corvanta_kernels::HalfOps ops = {run_opening_job, run_opening_job_scalar};
    const int rows = max_sad_blur.rows();
    // The 3x3 worker is started first and the 5x5 one joined first; a
    // worker that cannot be started has its body run on this thread.
    corvanta_kernels::run_two_workers(ops, {"erode_dilate_3x3_thread", &job_3x3, 0, rows},
                                      {"erode_dilate_NxN_thread", &job_NxN, 0, rows});
    if (!job_3x3.written) out_3x3.fill(0, true, true);
    if (!job_NxN.written) out_NxN.fill(0, true, true);

    merge_into_map(max_sad_out, out_NxN, active_region);
    merge_into_map(max_sad_out_lower, out_3x3, active_region);
}

void erode_dilate_3x3(void* arg) { (void)run_opening(static_cast<erode_dilate_args_t*>(arg), kOpening3x3); }

void erode_dilate_NxN(void* arg) { (void)run_opening(static_cast<erode_dilate_args_t*>(arg), kOpeningNxN); }

// ---- mask post-processing ------------------------------------------------------------

ArrayWrapper<unsigned char> post_process_sad_mask(ArrayWrapper<unsigned char>& max_sad,
                                                  ArrayWrapper<unsigned char>& max_sad_lower) {
    CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "%s\n", "post_process_sad_mask");
    Plane result = zeroed_like(max_sad);
    if (!has_pixels(max_sad) || result.array() == nullptr) return result;
    Plane dilated(max_sad.rows(), max_sad.cols());
    Plane ring(max_sad.rows(), max_sad.cols());
    const uint32_t w = u32(max_sad.cols()), h = u32(max_sad.rows());
    bool grown = same_shape(max_sad, max_sad_lower) && has_pixels(max_sad_lower) &&
                 dilated.array() != nullptr && ring.array() != nullptr;
    grown = grown && tbxFilterDilateNxNu8(max_sad.array(), w, h, u32(max_sad.stride()), dilated.array(),
                                          u32(dilated.stride()), 9) == TEBRIX_SUCCESS;
    if (grown) {
        // The ring that the dilation adds around the set regions, kept
        // where the lower map is set, then the mask itself.
        abs_diff_planes(max_sad, dilated, ring);
        grown = tbxBitwiseAndu8(ring.array(), w, h, u32(ring.stride()), max_sad_lower.array(),
                                u32(max_sad_lower.stride()), result.array(),
                                u32(result.stride())) == TEBRIX_SUCCESS &&
                or_planes(result, max_sad, result) == TEBRIX_SUCCESS;
    }
    if (!grown) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR,
                        "post_process_sad_mask: %d x %d mask, %d x %d lower map; mask not grown\n",
                        max_sad.rows(), max_sad.cols(), max_sad_lower.rows(), max_sad_lower.cols());
        max_sad.copy_bytes_to(result, true, true);
    }
    return result;
}

ArrayWrapper<unsigned char> mask_analysis_post_proc(ArrayWrapper<unsigned char>& roi_mask,
                                                    ArrayWrapper<unsigned char>& seg_mask,
                                                    ArrayWrapper<unsigned char>& max_sad,
                                                    ArrayWrapper<unsigned char>& max_sad_lower) {
    CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "%s\n", "mask_analysis_post_proc");
    if (!same_shape(roi_mask, max_sad) || !same_shape(seg_mask, max_sad) || !has_pixels(max_sad) ||
        !has_pixels(roi_mask) || !has_pixels(seg_mask)) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR,
                        "mask_analysis_post_proc: masks %d x %d and %d x %d for %d x %d maps; empty mask\n",
                        roi_mask.rows(), roi_mask.cols(), seg_mask.rows(), seg_mask.cols(), max_sad.rows(),
                        max_sad.cols());
        return zeroed_like(max_sad);
    }
    Plane combined = get_combined_or_mask(seg_mask, max_sad);
    Plane guide = get_combined_and_mask(roi_mask, seg_mask);
    Plane connected = zeroed_like(max_sad);
    ConnCompSeg::get_blobs(combined, guide, connected);
    return post_process_sad_mask(connected, max_sad_lower);
}

ArrayWrapper<unsigned char> get_combined_or_mask(ArrayWrapper<unsigned char>& src1,
                                                 ArrayWrapper<unsigned char>& src2) {
    Plane out = zeroed_like(src1);
    combine_into(src1, src2, out, or_u8);
    return out;
}

ArrayWrapper<unsigned char> get_combined_and_mask(ArrayWrapper<unsigned char>& src1,
                                                  ArrayWrapper<unsigned char>& src2) {
    Plane out = zeroed_like(src1);
    combine_into(src1, src2, out, and_u8);
    return out;
}

void get_combined_or_mask(ArrayWrapper<unsigned char>& src1, ArrayWrapper<unsigned char>& src2,
                          ArrayWrapper<unsigned char>& combined_mask) {
    combine_checked("get_combined_or_mask", src1, src2, combined_mask, or_u8);
}

void get_combined_and_mask(ArrayWrapper<unsigned char>& src1, ArrayWrapper<unsigned char>& src2,
                           ArrayWrapper<unsigned char>& combined_mask) {
    combine_checked("get_combined_and_mask", src1, src2, combined_mask, and_u8);
}
