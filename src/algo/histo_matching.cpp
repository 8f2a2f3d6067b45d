// Brightness matching: histograms over the common region, a piecewise
// template match of the filtered histograms, one global shift applied
// through a 256-entry table in the vector lookup pipeline.
#include "histo_matching.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "apply_lut_ypx128.h"
#include "corvanta_log.h"
#include "frame_dump.h"
#include "geometry_utils.h"
#include "halide_buffer_wrapper.h"

namespace {

// Matches the brightness of a frame to a reference by building histograms, deriving a 256-entry
// lookup table from them and passing the luma through that table. The common-region path smooths
// both histograms, scales them to one pixel count, estimates a single shift segment by segment and
// records it in the fallback statistics. The other path compares cumulative histograms level by
// level and limits the result by the shift at the histogram's peak. Both start from an identity
// result, so input that cannot be compared leaves the brightness as it was. A separate pair of
// functions adds pixels along the slanted edges of a warped region to an existing histogram.
constexpr int kBins = 256;

// Segments of the shift estimate, in histogram bins: each segment's
// template reaches `overlap` bins into its neighbours and is searched
// `match_range` bins either way.
constexpr int seg_size = 16;
// An inner template is 8 + 16 + 8 = 32 bins long, so neighbouring segments share bins and their
// estimates vary less abruptly.
constexpr int overlap = 8;
// This also bounds the result: no segment, and so no weighted mean of segments, can shift by more
// than 16 grey levels.
constexpr int match_range = 16;

template <typename T>
T clip_to_lim(T value, T lo, T hi) {
    return value < lo ? lo : (value > hi ? hi : value);
}

int clamp_bin(int v) { return clip_to_lim(v, 0, kBins - 1); }

// The bins are read with a single index up to 255, so a plane passes only if its first row holds
// all of them. A failed allocation is caught here too.
bool holds_bins(const ArrayWrapper<int>& hist) { return hist.array() != nullptr && hist.cols() >= kBins; }
bool holds_bins(const ArrayWrapper<float>& hist) { return hist.array() != nullptr && hist.cols() >= kBins; }

// Pixels of a rectangle as the region's area: the product taken as an
// unsigned 32-bit integer, then converted.
float area_of(const tbxRect& r) { return static_cast<float>(r.width * r.height); }

// S / N rounded to the nearest integer, halves away from zero, as
// (|S| + 0.5 N) / N truncated with the sign of S: darkening and
// brightening by the same amount give shifts of the same size. 0 when N
// is not positive or the quotient is not a finite int.
int rounded_shift(float weighted_sum, float total) {
    // The negated comparison also turns away a NaN total, which a plain test for zero or less
    // would let through to the division.
    if (!(total > 0.0f)) return 0;
    // With a sum of -250 over 100 pixels this is (50 + 250) / 100 = 3, returned as -3; a sum of
    // 240 gives 2.9 and truncates to 2.
    const float q = std::fmaf(0.5f, total, std::fabs(weighted_sum)) / total;
    if (!(q < 2147483648.0f)) return 0;  // also NaN
    const int magnitude = static_cast<int>(q);
    return weighted_sum < 0.0f ? -magnitude : magnitude;
}

// The shift that brings the current histogram onto the reference's, in
// grey levels: one template match per segment, median filtered, weighted
// by the current frame's pixels in each segment.
int estimate_shift(ArrayWrapper<float>& ref_hist_filter, ArrayWrapper<float>& curr_hist_filter,
                   ArrayWrapper<float>& dst_cdf) {
    const int num_bins = curr_hist_filter.cols();
    const int num_of_segments = num_bins / seg_size;
    std::vector<int> shifts;
    shifts.reserve(static_cast<size_t>(num_of_segments));
    for (int i = 0; i < num_of_segments; ++i) {
        // Segment 2 has the template 24..56 and the search range 8..72, so its start p runs from 8
        // to 40 and its shift from -16 to 16. The ends of the histogram cut the range: segment 0
        // can only shift by 0 to 16, segment 15 only by -16 to 0. The search range contains the
        // template in each segment, so match_template does not return -1 here.
        const int templ_start = i == 0 ? 0 : seg_size * i - overlap;
        const int templ_end = std::min(seg_size * i + seg_size + overlap, kBins);
        const int src_start = templ_start > match_range ? templ_start - match_range : 0;
        const int src_end = templ_end <= kBins - 1 - match_range ? templ_end + match_range : kBins;
        const int p = match_template(ref_hist_filter, src_start, src_end, curr_hist_filter, templ_start, templ_end);
        // The reference is the searched side, so a positive value means that the same shape sits
        // at brighter levels there and the current frame has to be raised.
        shifts.push_back(p - templ_start);
    }
    const std::vector<int> filtered = median_filter_histo_thrs(shifts);

    float weighted_sum = 0.0f;
    for (int i = 0; i < num_of_segments; ++i) {
        // Differences of the cumulative histogram give the pixels of the 16 bins without the
        // overlap, so no bin is weighted twice. A segment without pixels has weight 0, and
        // whatever shift its match produced adds nothing to the sum.
        const float below = i == 0 ? 0.0f : dst_cdf.at(seg_size * i - 1);
        const float pixels = dst_cdf.at(seg_size * i + seg_size - 1) - below;
        weighted_sum = weighted_sum + static_cast<float>(filtered[static_cast<size_t>(i)]) * pixels;
    }
    return rounded_shift(weighted_sum, dst_cdf.at(kBins - 1));
}

}  // namespace

ArrayWrapper<unsigned char> match_histogram_common_region(refFrameParams& ref_frame_params,
                                                          ArrayWrapper<unsigned char>& curr_frame,
                                                          tebrix_histo_matching_params& /*params*/) {
    CORVANTA_LOG_RT(CORVANTA_LOG_MEDIUM, "%s\n", "match_histogram_common_region");
    ArrayWrapper<unsigned char> matched_frame(curr_frame.rows(), curr_frame.cols());
    ArrayWrapper<unsigned char>& ref = ref_frame_params.frame;

    // Stays 0 on every path that cannot compare the frames. The shift is still recorded and the
    // identity table still applied, so the caller gets a frame of its own in each case.
    int final_threshold = 0;
    // The regions are the reference's; a frame of another size has none
    // in common with it.
    if (curr_frame.rows() == ref.rows() && curr_frame.cols() == ref.cols()) {
        const tbxSize size = {static_cast<uint32_t>(std::max(ref.cols(), 0)),
                              static_cast<uint32_t>(std::max(ref.rows(), 0))};
        const ArrayWrapper<float>& transform = ref_frame_params.transform;

        const tbxRect ref_active_region = find_active_frame_region(size, transform);
        ArrayWrapper<int> ref_hist = get_histogram_on_roi(ref, ref_active_region.x, ref_active_region.y,
                                                          ref_active_region.width, ref_active_region.height);
        ArrayWrapper<float> ref_hist_filter = filter_histogram(ref_hist);
        DUMP_FRAME(ref_hist, "HISTO_REF", "txt");
        DUMP_FRAME(ref_hist_filter, "HISTO_FILTER_REF", "txt");

        // The reference region comes from the transform and the current one from its inverse, so
        // that each histogram covers the part of its own frame that the other also shows.
        const tbxRect curr_active_region = find_active_frame_region(size, invert_transform(transform));
        ArrayWrapper<int> curr_hist = get_histogram_on_roi(curr_frame, curr_active_region.x, curr_active_region.y,
                                                           curr_active_region.width, curr_active_region.height);
        ArrayWrapper<float> curr_hist_filter = filter_histogram(curr_hist);
        DUMP_FRAME(curr_hist, "HISTO_CURR", "txt");
        DUMP_FRAME(curr_hist_filter, "HISTO_FILTER_CURR", "txt");

        // Bring the larger region's histogram to the smaller one's pixel
        // count. An empty region leaves nothing to compare: shift 0.
        const float ref_area = area_of(ref_active_region);
        const float curr_area = area_of(curr_active_region);
        if (ref_area > 0.0f && curr_area > 0.0f && holds_bins(ref_hist_filter) && holds_bins(curr_hist_filter)) {
            // match_template sums squared differences of raw counts, so unequal areas would count
            // as a mismatch at every position. With a reference region of 1000 pixels and a
            // current one of 800, the reference bins are multiplied by 0.8.
            ArrayWrapper<float>& scaled = curr_area > ref_area ? curr_hist_filter : ref_hist_filter;
            const float factor = curr_area > ref_area ? ref_area / curr_area : curr_area / ref_area;
            for (int v = 0; v < kBins; ++v) scaled.at(v) = scaled.at(v) * factor;

            // Has to follow the scaling, so that the weights and their total come from the same
            // bins that were matched.
            ArrayWrapper<float> dst_cdf = convert_hist_to_cdf(curr_hist_filter);
            if (holds_bins(dst_cdf)) final_threshold = estimate_shift(ref_hist_filter, curr_hist_filter, dst_cdf);
        }
    }
    CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "final threshold %d\n", final_threshold);
    // The newest entry is what fallback_t::analyze_stats tests: a shift of 11 or -11 raises the
    // exposure warning, 10 does not.
    ref_frame_params.fallback.set_shift_thr_history(final_threshold);

    ArrayWrapper<unsigned char> lut = get_shift_lut(final_threshold);
    CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "Apply LUT\n");
    do_lut_halide(curr_frame, lut, matched_frame);
    DUMP_FRAME(matched_frame, "MATCHED", "y");
    return matched_frame;
}

// Adds the shift to each level and saturates: with a shift of 10, level 250 becomes 255 and not 4.
// The sum is taken in 64 bits, so an extreme shift cannot overflow before it is clipped.
ArrayWrapper<unsigned char> get_shift_lut(int final_threshold) {
    ArrayWrapper<unsigned char> lut(1, kBins);
    if (lut.array() == nullptr) return lut;
    for (int v = 0; v < kBins; ++v)
        lut.at(v) = static_cast<unsigned char>(clip_to_lim(static_cast<long long>(v) + final_threshold, 0LL, 255LL));
    return lut;
}

ArrayWrapper<int> get_histogram(ArrayWrapper<unsigned char>& frame) {
    return get_histogram_on_roi(frame, 0, 0, static_cast<unsigned int>(std::max(frame.cols(), 0)),
                                static_cast<unsigned int>(std::max(frame.rows(), 0)));
}

ArrayWrapper<int> get_histogram_on_roi(ArrayWrapper<unsigned char>& frame, int x_start, int y_start,
                                       unsigned int roi_width, unsigned int roi_height) {
    ArrayWrapper<int> hist(1, kBins, kBins);
    if (hist.array() == nullptr) return hist;
    // The rectangle must lie inside the plane's rows too: the vision
    // library checks it only against the stride.
    const bool inside = x_start >= 0 && y_start >= 0 &&
                        static_cast<long long>(x_start) + roi_width <= frame.cols() &&
                        static_cast<long long>(y_start) + roi_height <= frame.rows();
    // A rectangle that does not fit gives 256 zeros, not an empty plane, so callers can still read
    // the bins. Only a failed allocation returns a plane without data.
    if (!inside || frame.array() == nullptr) {
        for (int v = 0; v < kBins; ++v) hist.at(v) = 0;
        return hist;
    }
    tbxImageIntensityHistogram(frame.array(), static_cast<uint32_t>(frame.stride()), x_start, y_start, roi_width,
                               roi_height, hist.array());
    return hist;
}

// Smooths with the weights 1/8, 1/4, 1/4, 1/4, 1/8, which add up to 1. Beyond either end the
// outermost bin is repeated, so the total can change slightly there: 8 pixels in bin 0 alone
// become 5, 3 and 1.
ArrayWrapper<float> filter_histogram(ArrayWrapper<int>& hist) {
    ArrayWrapper<float> out(1, kBins, kBins);
    if (out.array() == nullptr || !holds_bins(hist)) return ArrayWrapper<float>();
    auto h = [&hist](int v) { return static_cast<float>(hist.at(clamp_bin(v))); };
    for (int v = 0; v < kBins; ++v) {
        float acc = 0.25f * h(v - 1);
        acc = std::fmaf(0.125f, h(v - 2), acc);
        acc = std::fmaf(0.25f, h(v), acc);
        acc = std::fmaf(0.25f, h(v + 1), acc);
        acc = std::fmaf(0.125f, h(v + 2), acc);
        out.at(v) = acc;
    }
    return out;
}

template <typename T>
ArrayWrapper<T> convert_hist_to_cdf_generic(ArrayWrapper<T>& hist) {
    ArrayWrapper<T> cdf = hist.clone_bytes(hist.stride(), true, true);
    if (cdf.array() == nullptr) return cdf;
    const int n = cdf.cols();
    // Runs upward in place, because entry i - 1 must already hold its running sum: 3, 1, 2 becomes
    // 3, 4, 6.
    for (int i = 1; i < n; ++i) cdf.at(i) = cdf.at(i - 1) + cdf.at(i);
    return cdf;
}

template ArrayWrapper<int> convert_hist_to_cdf_generic<int>(ArrayWrapper<int>& hist);
template ArrayWrapper<float> convert_hist_to_cdf_generic<float>(ArrayWrapper<float>& hist);

ArrayWrapper<int> convert_hist_to_cdf(ArrayWrapper<int>& hist) { return convert_hist_to_cdf_generic<int>(hist); }
ArrayWrapper<float> convert_hist_to_cdf(ArrayWrapper<float>& hist) {
    return convert_hist_to_cdf_generic<float>(hist);
}

// Slides the template over the source range and returns the absolute start with the smallest sum
// of squared differences, not an offset from src_start. It returns -1 for an empty or invalid
// range and when the template is longer than the range, so a caller must rule these out before
// subtracting.
int match_template(ArrayWrapper<float>& src, int src_start, int src_end, ArrayWrapper<float>& templ,
                   int templ_start, int templ_end) {
    if (src_end <= src_start) return -1;
    const int length = templ_end - templ_start;
    // Both ranges must lie in their planes' first rows.
    if (src_start < 0 || src_end > src.cols() || src.array() == nullptr) return -1;
    if (length > 0 && (templ_start < 0 || templ_end > templ.cols() || templ.array() == nullptr)) return -1;
    int best = -1;
    float best_cost = 0.0f;
    for (long long p = src_start; p + length <= src_end; ++p) {
        float cost = 0.0f;
        for (int k = 0; k < length; ++k) {
            const float d = src.at(static_cast<int>(p) + k) - templ.at(templ_start + k);
            cost = std::fmaf(d, d, cost);
        }
        // The strict comparison keeps the lowest start among equal costs.
        if (best < 0 || cost < best_cost) {
            best = static_cast<int>(p);
            best_cost = cost;
        }
        if (length <= 0) break;  // every start costs 0: the first wins
    }
    return best;
}

// Replaces each inner shift by the median of itself and its two neighbours, so that one badly
// matched segment cannot pull the mean. The first and last have one neighbour and stay as they
// are.
std::vector<int> median_filter_histo_thrs(std::vector<int> thrs) {
    std::vector<int> out = thrs;
    if (thrs.size() < 3) return out;
    for (size_t i = 1; i + 1 < thrs.size(); ++i) {
        // In 64 bits, so the sum of three ints cannot overflow.
        const long long a = thrs[i - 1], b = thrs[i], c = thrs[i + 1];
        // The sum less the smallest and the largest leaves the middle value: 3, 12, 4 gives 19 - 3
        // - 12 = 4. Reading from thrs keeps already filtered values out of the next median.
        out[i] = static_cast<int>(a + b + c - std::min({a, b, c}) - std::max({a, b, c}));
    }
    return out;
}

void do_lut(ArrayWrapper<unsigned char>& frame, ArrayWrapper<unsigned char>& lut,
            ArrayWrapper<unsigned char>& matched_frame) {
    // Frames of different sizes, or a table shorter than 256 entries, leave matched_frame
    // unwritten. Past these checks any byte is a valid index into the table.
    if (frame.rows() != matched_frame.rows() || frame.cols() != matched_frame.cols()) return;
    if (lut.array() == nullptr || lut.cols() < kBins) return;
    const unsigned char* table = lut.array();
    for (int r = 0; r < matched_frame.rows(); ++r) {
        const unsigned char* in = frame.array(r);
        unsigned char* out = matched_frame.array(r);
        for (int c = 0; c < matched_frame.cols(); ++c) out[c] = table[in[c]];
    }
}

void do_lut_halide(ArrayWrapper<unsigned char>& frame, ArrayWrapper<unsigned char>& lut,
                   ArrayWrapper<unsigned char>& matched_frame) {
    HalideBufferWrapper frame_buf, lut_buf, matched_buf;
    frame_buf.initialize(frame);
    lut_buf.initialize(lut);
    matched_buf.initialize(matched_frame);
    // A refused call writes nothing: the scalar lookup then.
    if (apply_lut_ypx128(frame_buf, lut_buf, matched_buf) != APPLY_LUT_OK) do_lut(frame, lut, matched_frame);
}

ArrayWrapper<unsigned char> match_histogram(ArrayWrapper<unsigned char>& frame, ArrayWrapper<float>& src_cdf,
                                            tebrix_histo_matching_params& /*params*/) {
    CORVANTA_LOG_RT(CORVANTA_LOG_MEDIUM, "%s\n", "match_histogram");
    ArrayWrapper<unsigned char> matched_frame(frame.rows(), frame.cols());

    ArrayWrapper<int> dst_hist = get_histogram(frame);
    DUMP_FRAME(dst_hist, "HISTO", "txt");
    ArrayWrapper<float> dst_hist_filter = filter_histogram(dst_hist);
    DUMP_FRAME(dst_hist_filter, "HISTO_FILTER", "txt");
    ArrayWrapper<float> dst_cdf = convert_hist_to_cdf(dst_hist_filter);
    DUMP_FRAME(dst_cdf, "CDF", "txt");

    // The identity table is the result when a histogram is missing; the loops below overwrite it
    // only if every input holds its 256 bins.
    ArrayWrapper<unsigned char> lut = get_shift_lut(0);
    if (lut.array() != nullptr && holds_bins(src_cdf) && holds_bins(dst_hist_filter) && holds_bins(dst_cdf)) {
        float max_val = 0.0f;
        int max_idx = 0;
        for (int v = 0; v < kBins; ++v) {
            // The peak is sought only in levels 11 to 244, so clipped black or white areas cannot
            // set the limit for the whole frame. If these levels are empty, max_idx stays 0.
            if (v >= 11 && v <= 244 && dst_hist_filter.at(v) > max_val) {
                max_val = dst_hist_filter.at(v);
                max_idx = v;
            }
            // The two cumulative counts are compared as they stand, without scaling, so src_cdf
            // has to be on the same pixel count as this frame.
            const float d = dst_cdf.at(v);
            // k + 1 stays inside the CDF: no match up to its last entry
            // gives the top level.
            int k = kBins - 1;
            for (int i = 0; i + 1 < kBins; ++i)
                if (d < src_cdf.at(i + 1)) {
                    k = i;
                    break;
                }
            if (k != 0 && k + 1 < kBins && std::fabs(src_cdf.at(k + 1) - d) > std::fabs(src_cdf.at(k - 1) - d))
                k = k - 1;
            lut.at(v) = static_cast<unsigned char>(k);
        }
        // The mapping of the peak level limits all others in size and direction. If level 100 maps
        // to 112, a level that would rise by 20 rises by 12 and one that would fall by 5 stays. It
        // is read before the loop, which overwrites the table.
        const int max_shift_thresh = lut.at(max_idx) - max_idx;
        for (int v = 0; v < kBins; ++v) {
            const int s = max_shift_thresh >= 0 ? clip_to_lim(lut.at(v) - v, 0, max_shift_thresh)
                                                : clip_to_lim(lut.at(v) - v, max_shift_thresh, 0);
            // Fits a byte without clipping, since the limited shift ends somewhere between v and
            // the level already in the table.
            lut.at(v) = static_cast<unsigned char>(v + s);
        }
    }
    do_lut_halide(frame, lut, matched_frame);
    DUMP_FRAME(matched_frame, "MATCHED", "y");
    return matched_frame;
}

void update_histogram_missing_angles(ArrayWrapper<unsigned char>& frame, std::vector<f32Point2D>& pts_warped,
                                     tbxRect& active_region, ArrayWrapper<int>& hist) {
    if (pts_warped.size() < 4) return;
    const int x = active_region.x, y = active_region.y;
    const int w = static_cast<int>(std::min<uint32_t>(active_region.width, INT32_MAX));
    const int h = static_cast<int>(std::min<uint32_t>(active_region.height, INT32_MAX));
    const int right = static_cast<int>(clip_to_lim(static_cast<long long>(x) + w, static_cast<long long>(INT32_MIN),
                                                   static_cast<long long>(INT32_MAX)));
    const int bottom = static_cast<int>(clip_to_lim(static_cast<long long>(y) + h, static_cast<long long>(INT32_MIN),
                                                    static_cast<long long>(INT32_MAX)));
    // The four points are taken as corners in the order top-left, top-right, bottom-right,
    // bottom-left. Each edge is passed with its independent coordinate rising, which is why the
    // bottom one runs from point 3 to point 2; the helper ignores an edge that runs the other way.
    update_histogram_missing_angles_helper(frame, pts_warped[0], pts_warped[1], true, s32Point2D{x, y}, w, hist);
    update_histogram_missing_angles_helper(frame, pts_warped[1], pts_warped[2], false, s32Point2D{right, y}, h, hist);
    update_histogram_missing_angles_helper(frame, pts_warped[3], pts_warped[2], true, s32Point2D{x, bottom}, w, hist);
    update_histogram_missing_angles_helper(frame, pts_warped[0], pts_warped[3], false, s32Point2D{x, y}, h, hist);
}

// Walks one edge of the region and adds the pixels between the slanted line and the straight
// border to hist. The flag swaps the axes, so that the same code serves horizontal edges (stepping
// over columns) and vertical ones (stepping over rows). The counts are added to what hist already
// holds.
void update_histogram_missing_angles_helper(ArrayWrapper<unsigned char>& frame, f32Point2D src_point,
                                            f32Point2D dst_point, bool x_independant, s32Point2D corner,
                                            int independant_dimension_size, ArrayWrapper<int>& hist) {
    if (!holds_bins(hist) || frame.array() == nullptr) return;
    const float src_ind = x_independant ? src_point.x : src_point.y;
    const float src_dep = x_independant ? src_point.y : src_point.x;
    const float dst_ind = x_independant ? dst_point.x : dst_point.y;
    const float dst_dep = x_independant ? dst_point.y : dst_point.x;
    const float ind_diff = dst_ind - src_ind;
    // Keeps the division for the slope away from zero and drops reversed edges; the negated form
    // also drops NaN points.
    if (!(static_cast<double>(ind_diff) >= 0.001)) return;
    const float slope = (dst_dep - src_dep) / ind_diff;

    const int start = x_independant ? corner.x : corner.y;
    const float end = static_cast<float>(start) + static_cast<float>(independant_dimension_size);
    if (!(end > static_cast<float>(start))) return;

    // Lines run along the independent axis; positions on a line along the
    // dependent one. Both stay inside the frame.
    const int last_line = (x_independant ? frame.cols() : frame.rows()) - 1;
    const int last_dep = (x_independant ? frame.rows() : frame.cols()) - 1;
    if (last_line < 0 || last_dep < 0) return;
    const int c = x_independant ? corner.y : corner.x;
    auto trunc_clip = [last_dep](float v) {
        if (!(v >= 0.0f)) return 0;  // negatives (truncated, then clipped) and NaN
        // Tested before the conversion, because converting a float that does not fit an int is
        // undefined.
        if (v >= static_cast<float>(last_dep)) return last_dep;
        return static_cast<int>(v);
    };

    // The line equation solved at the first step: through the point (100, 20) with slope 0.1, a
    // start of 10 gives 20 - 10 + 1 = 11.
    float d = dst_dep - slope * dst_ind + slope * static_cast<float>(start);
    for (long long i = start; static_cast<float>(i) < end; ++i) {
        const int j = trunc_clip(d);
        if (i >= 0 && i <= last_line) {
            const int line = static_cast<int>(i);
            long long from = j, to = j;
            // The border position c itself is not counted. With c = 10, a line at 13 adds 11, 12
            // and 13, a line at 7 adds 7, 8 and 9, and a line at 10 adds nothing. The limits keep
            // k inside the frame even when c lies outside it.
            if (j > c) from = std::max<long long>(static_cast<long long>(c) + 1, 0);
            if (j < c) to = std::min<long long>(static_cast<long long>(c) - 1, last_dep);
            if (j != c)
                for (long long k = from; k <= to; ++k) {
                    const unsigned char px = x_independant ? frame.at(static_cast<int>(k), line)
                                                           : frame.at(line, static_cast<int>(k));
                    ++hist.at(px);
                }
        }
        d = static_cast<float>(j) + slope;
    }
}
