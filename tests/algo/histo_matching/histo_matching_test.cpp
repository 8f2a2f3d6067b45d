// Brightness matching: exposure changes of known size recovered and
// undone, the exposure warning on both signs, empty and mismatched
// regions, the small worked cases of each step, and the vector lookup
// equal to the scalar one (padding included).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "array_wrapper.h"
#include "guarded_buffer.h"
#include "histo_matching.h"
#include "kelm_knobs.h"
#include "random_plane.h"
#include "ref_frame_params.h"

namespace {

using Plane = ArrayWrapper<unsigned char>;

constexpr int kWidth = 333;  // not a multiple of 128: the lookup runs into the padding
constexpr int kHeight = 150;

// A reference whose grey levels spread over 40 to 215 with uneven counts
// (weights 1 to 10 per level), so every part of the histogram has a shape
// to match.
Plane make_reference(uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<double> weights(256, 0.0);
    for (int v = 40; v <= 215; ++v) weights[v] = 1 + static_cast<int>(rng() % 10);
    std::discrete_distribution<int> level(weights.begin(), weights.end());
    Plane p(kHeight, kWidth);
    for (int r = 0; r < kHeight; ++r)
        for (int c = 0; c < kWidth; ++c) p.at(r, c) = static_cast<unsigned char>(level(rng));
    return p;
}

// The plane with every level moved by `delta`, clipped to 0..255.
Plane shifted(const Plane& p, int delta) {
    Plane out(p.rows(), p.cols());
    for (int r = 0; r < p.rows(); ++r)
        for (int c = 0; c < p.cols(); ++c) {
            const int v = p.at(r, c) + delta;
            out.at(r, c) = static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    return out;
}

ArrayWrapper<float> identity() {
    ArrayWrapper<float> t(1, 9, 9);
    for (int i = 0; i < 9; ++i) t.at(i) = (i % 4 == 0) ? 1.0f : 0.0f;
    return t;
}

bool same_elements(const Plane& a, const Plane& b) {
    if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
    for (int r = 0; r < a.rows(); ++r)
        for (int c = 0; c < a.cols(); ++c)
            if (a.at(r, c) != b.at(r, c)) return false;
    return true;
}

class HistoMatchingState : public ::testing::Test {
protected:
    void SetUp() override {
        state_.frame = make_reference(7);
        state_.transform = identity();
    }
    Plane match(Plane& curr) { return match_histogram_common_region(state_, curr, params_); }
    int newest_shift() const { return state_.fallback.shift_thr_history.front(); }
    bool exposure_flag() {
        state_.fallback.clear_error_descriptor();
        state_.fallback.analyze_stats();
        return state_.fallback.error_descriptor[state_.fallback.ERROR_INDEX_LARGE_EXPOSURE_CHANGE] == 1;
    }

    refFrameParams state_;
    tebrix_histo_matching_params params_;
};

// ---- the shift of a uniform exposure change -------------------------------

struct ExposureCase {
    int darken;     // the current frame is the reference darkened by this
    int min_shift;  // the shift found lies in [min_shift, max_shift]
    int max_shift;
    bool restored;  // the matched luma equals the reference
};

std::string exposure_name(const ::testing::TestParamInfo<ExposureCase>& info) {
    const int d = info.param.darken;
    return (d < 0 ? "Brightened" : "Darkened") + std::to_string(d < 0 ? -d : d);
}

class ExposureChange : public HistoMatchingState, public ::testing::WithParamInterface<ExposureCase> {};

TEST_P(ExposureChange, ShiftFoundAndUndone) {
    const ExposureCase& c = GetParam();
    Plane curr = shifted(state_.frame, -c.darken);
    const Plane before = curr.clone(curr.stride());
    Plane matched = match(curr);

    EXPECT_GE(newest_shift(), c.min_shift);
    EXPECT_LE(newest_shift(), c.max_shift);
    ASSERT_EQ(matched.rows(), kHeight);
    ASSERT_EQ(matched.cols(), kWidth);
    EXPECT_EQ(matched.stride(), 384);
    EXPECT_NE(matched.array(), curr.array());
    if (c.restored) {
        EXPECT_TRUE(same_elements(matched, state_.frame));
    }
    EXPECT_TRUE(same_elements(matched, shifted(curr, newest_shift())));
    EXPECT_TRUE(same_elements(curr, before)) << "the caller's plane changed";
    // A change of more than 10 levels either way is a large exposure
    // change; beyond the search, whatever part of it was found counts.
    const int change = c.restored ? c.darken : newest_shift();
    EXPECT_EQ(exposure_flag(), change > 10 || change < -10);
}

INSTANTIATE_TEST_SUITE_P(Shifts, ExposureChange,
                         ::testing::Values(ExposureCase{0, 0, 0, true}, ExposureCase{10, 10, 10, true},
                                           ExposureCase{-10, -10, -10, true}, ExposureCase{11, 11, 11, true},
                                           ExposureCase{-11, -11, -11, true}, ExposureCase{12, 12, 12, true},
                                           ExposureCase{-12, -12, -12, true}, ExposureCase{16, 16, 16, true},
                                           ExposureCase{-16, -16, -16, true},
                                           // beyond the 16-level search: found in part at most
                                           ExposureCase{20, -16, 16, false}),
                         exposure_name);

TEST_F(HistoMatchingState, EmptyCommonRegionGivesShiftZero) {
    // A translation by more than the frame's width: the frames share nothing.
    state_.transform.at(2) = static_cast<float>(kWidth + 10);
    Plane curr = shifted(state_.frame, -12);
    Plane matched = match(curr);
    EXPECT_EQ(newest_shift(), 0);
    EXPECT_TRUE(same_elements(matched, curr));
}

TEST_F(HistoMatchingState, FrameOfAnotherSizeGivesShiftZeroAndACopy) {
    Plane wide = shifted(state_.frame, -12);
    Plane curr(kHeight, kWidth + 1);
    for (int r = 0; r < kHeight; ++r)
        for (int c = 0; c <= kWidth; ++c) curr.at(r, c) = wide.at(r, c < kWidth ? c : 0);
    Plane matched = match(curr);
    EXPECT_EQ(newest_shift(), 0);
    EXPECT_TRUE(same_elements(matched, curr));
}

TEST_F(HistoMatchingState, ShiftsGoIntoTheHistoryNewestFirst) {
    for (int darken : {3, -5, 12}) {
        Plane curr = shifted(state_.frame, -darken);
        match(curr);
    }
    EXPECT_EQ(state_.fallback.shift_thr_history, (std::vector<int>{12, -5, 3}));
}

// ---- worked cases of the steps ----------------------------------------------

ArrayWrapper<float> float_plane(const std::vector<float>& v) {
    ArrayWrapper<float> p(1, static_cast<int>(v.size()), static_cast<int>(v.size()));
    for (size_t i = 0; i < v.size(); ++i) p.at(static_cast<int>(i)) = v[i];
    return p;
}

TEST(HistoMatchingSteps, MedianOfShifts) {
    EXPECT_EQ(median_filter_histo_thrs({3, 50, 3, 4}), (std::vector<int>{3, 3, 4, 4}));
    EXPECT_EQ(median_filter_histo_thrs({7, -2}), (std::vector<int>{7, -2}));
    EXPECT_EQ(median_filter_histo_thrs({}), (std::vector<int>{}));
    EXPECT_EQ(median_filter_histo_thrs({-16, 12, 12, 12, -16}), (std::vector<int>{-16, 12, 12, 12, -16}));
}

TEST(HistoMatchingSteps, TemplateMatch) {
    ArrayWrapper<float> src = float_plane({0, 1, 5, 9, 5, 1, 0, 5, 9, 5});
    ArrayWrapper<float> templ = float_plane({5, 9, 5});
    EXPECT_EQ(match_template(src, 0, 10, templ, 0, 3), 2);  // equal costs at 2 and 7: the earliest
    EXPECT_EQ(match_template(src, 3, 10, templ, 0, 3), 7);
    EXPECT_EQ(match_template(src, 0, 2, templ, 0, 3), -1);  // range shorter than the template
    EXPECT_EQ(match_template(src, 4, 4, templ, 0, 3), -1);
    EXPECT_EQ(match_template(src, 0, 11, templ, 0, 3), -1);  // beyond the source plane
}

TEST(HistoMatchingSteps, ShiftTableClipsToTheLevels) {
    for (int shift : {-300, 300, 0, 12, -12}) {
        SCOPED_TRACE(shift);
        Plane lut = get_shift_lut(shift);
        ASSERT_EQ(lut.cols(), 256);
        for (int v = 0; v < 256; ++v) {
            const int want = v + shift < 0 ? 0 : (v + shift > 255 ? 255 : v + shift);
            ASSERT_EQ(lut.at(v), want) << v;
        }
    }
}

TEST(HistoMatchingSteps, FilterSpreadsOverFiveBinsWithRepeatedEdges) {
    ArrayWrapper<int> hist(1, 256, 256);
    for (int v = 0; v < 256; ++v) hist.at(v) = 0;
    hist.at(0) = 8;
    hist.at(100) = 8;
    ArrayWrapper<float> f = filter_histogram(hist);
    ASSERT_EQ(f.cols(), 256);
    // Bin 0 is repeated twice to its left: 2 + 1 + 2, then 2 + 1, then 1.
    EXPECT_EQ(f.at(0), 5.0f);
    EXPECT_EQ(f.at(1), 3.0f);
    EXPECT_EQ(f.at(2), 1.0f);
    EXPECT_EQ(f.at(3), 0.0f);
    const float around_100[] = {0, 1, 2, 2, 2, 1, 0};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(f.at(97 + i), around_100[i]) << 97 + i;
}

TEST(HistoMatchingSteps, CdfIsTheRunningSumInACopy) {
    ArrayWrapper<int> hist(1, 256, 256);
    ArrayWrapper<float> fhist(1, 256, 256);
    for (int v = 0; v < 256; ++v) {
        hist.at(v) = v % 3;
        fhist.at(v) = 0.5f * static_cast<float>(v % 3);
    }
    ArrayWrapper<int> cdf = convert_hist_to_cdf(hist);
    ArrayWrapper<float> fcdf = convert_hist_to_cdf(fhist);
    ASSERT_NE(cdf.array(), hist.array());
    int sum = 0;
    for (int v = 0; v < 256; ++v) {
        sum += v % 3;
        ASSERT_EQ(cdf.at(v), sum);
        ASSERT_EQ(fcdf.at(v), 0.5f * static_cast<float>(sum));
        ASSERT_EQ(hist.at(v), v % 3);
    }
}

TEST(HistoMatchingSteps, HistogramOfARectangle) {
    Plane p(4, 5);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 5; ++c) p.at(r, c) = static_cast<unsigned char>(r * 5 + c);
    ArrayWrapper<int> h = get_histogram_on_roi(p, 1, 2, 3, 2);
    for (int v = 0; v < 256; ++v) {
        const bool in = (v >= 11 && v <= 13) || (v >= 16 && v <= 18);
        ASSERT_EQ(h.at(v), in ? 1 : 0) << v;
    }
    ArrayWrapper<int> whole = get_histogram(p);
    for (int v = 0; v < 256; ++v) ASSERT_EQ(whole.at(v), v < 20 ? 1 : 0) << v;
    // A rectangle below the last row counts nothing.
    ArrayWrapper<int> below = get_histogram_on_roi(p, 0, 3, 5, 2);
    for (int v = 0; v < 256; ++v) ASSERT_EQ(below.at(v), 0) << v;
}

// ---- the lookup: vector path against the scalar one -------------------------

int round_up_128(int n) { return (n + 127) / 128 * 128; }

TEST(HistoMatchingLookup, VectorLookupEqualsScalarLookup) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 40; ++trial) {
        const int rows = corvanta_test::uniform_int(rng, 1, 9);
        const int cols = corvanta_test::uniform_int(rng, 1, 900);
        const int stride = round_up_128(cols) + 128 * corvanta_test::uniform_int(rng, 0, 1);
        const bool refused = trial % 4 == 3;
        SCOPED_TRACE(::testing::Message() << rows << " x " << cols << ", stride " << stride
                                          << (refused ? ", vector unit refused" : ""));
        const size_t bytes = static_cast<size_t>(rows) * stride;
        corvanta_test::GuardedBuffer in_mem(bytes), out_mem(bytes), ref_mem(bytes);
        for (size_t i = 0; i < bytes; ++i) in_mem.data()[i] = static_cast<uint8_t>(rng());
        Plane in(rows, cols, stride, in_mem.data());
        Plane out(rows, cols, stride, out_mem.data());
        Plane ref(rows, cols, stride, ref_mem.data());
        Plane lut = get_shift_lut(corvanta_test::uniform_int(rng, -40, 40));

        do_lut(in, lut, ref);
        {
            corvanta_test::ScopedYpxRefusal refuse(refused ? 1 : 0);
            do_lut_halide(in, lut, out);
        }
        EXPECT_TRUE(same_elements(out, ref));
        long long padding_bad = 0;
        for (int r = 0; r < rows; ++r)
            for (int c = cols; c < stride; ++c) {
                const uint8_t got = out_mem.data()[static_cast<size_t>(r) * stride + c];
                // The vector path fills the last vector with table values;
                // the scalar fallback writes only the columns.
                const bool vector_filled = !refused && c < round_up_128(cols);
                padding_bad += got != (vector_filled ? lut.at(in.at(r, c)) : corvanta_test::kPoison);
            }
        EXPECT_EQ(padding_bad, 0);
    }
}

TEST(HistoMatchingLookup, ScalarLookupRefusesMismatchedPlanes) {
    Plane in(2, 10), out(2, 11), lut = get_shift_lut(5);
    out.fill(0xEE, true, true);
    do_lut(in, lut, out);
    for (int c = 0; c < 11; ++c) EXPECT_EQ(out.at(0, c), 0xEE);
    Plane short_lut(1, 255);
    Plane same(2, 10);
    same.fill(0xEE, true, true);
    do_lut(in, short_lut, same);
    EXPECT_EQ(same.at(1, 9), 0xEE);
}

// ---- whole-frame matching and the corner filling ----------------------------

TEST(HistoMatchingFullFrame, OwnCdfLeavesTheFrame) {
    Plane frame = make_reference(3);
    ArrayWrapper<int> h = get_histogram(frame);
    ArrayWrapper<float> fh = filter_histogram(h);
    ArrayWrapper<float> cdf = convert_hist_to_cdf(fh);
    tebrix_histo_matching_params params;
    EXPECT_TRUE(same_elements(match_histogram(frame, cdf, params), frame));
}

TEST(HistoMatchingFullFrame, TargetBelowEveryLevelMovesUpByThePeakShift) {
    // A target CDF of zeros: no level matches before the last entry, so
    // every level maps to 255, limited by the peak's shift.
    Plane frame = make_reference(4);
    ArrayWrapper<int> h = get_histogram(frame);
    ArrayWrapper<float> fh = filter_histogram(h);
    int peak = 0;
    float peak_val = 0.0f;
    for (int v = 11; v <= 244; ++v)
        if (fh.at(v) > peak_val) {
            peak_val = fh.at(v);
            peak = v;
        }
    ArrayWrapper<float> zeros = float_plane(std::vector<float>(256, 0.0f));
    tebrix_histo_matching_params params;
    Plane matched = match_histogram(frame, zeros, params);
    const int shift = 255 - peak;
    for (int r = 0; r < frame.rows(); ++r)
        for (int c = 0; c < frame.cols(); ++c) {
            const int want = std::min(255, frame.at(r, c) + shift);
            ASSERT_EQ(matched.at(r, c), want) << r << "," << c;
        }
}

// An 8 x 8 frame whose pixel (r, c) holds r * 8 + c, so a count names its
// pixel, and an empty histogram.
class HistoMatchingCorners : public ::testing::Test {
protected:
    void SetUp() override {
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) frame.at(r, c) = static_cast<unsigned char>(r * 8 + c);
        for (int v = 0; v < 256; ++v) hist.at(v) = 0;
    }
    Plane frame{8, 8};
    ArrayWrapper<int> hist{1, 256, 256};
};

TEST_F(HistoMatchingCorners, EdgeAddsThePixelsBetweenItAndTheRegion) {
    // A flat top edge on row 0 above a region whose top is row 2: rows 0
    // and 1 of every column.
    update_histogram_missing_angles_helper(frame, {0.0f, 0.0f}, {7.0f, 0.0f}, true, {0, 2}, 8, hist);
    for (int v = 0; v < 256; ++v) ASSERT_EQ(hist.at(v), v < 16 ? 1 : 0) << v;
}

TEST_F(HistoMatchingCorners, LinesOutsideTheFrameAreSkipped) {
    // Columns 6 to 13 of an 8-column frame, rows 0 and 1: only columns 6, 7.
    update_histogram_missing_angles_helper(frame, {0.0f, 0.0f}, {20.0f, 0.0f}, true, {6, 2}, 8, hist);
    int total = 0;
    for (int v = 0; v < 256; ++v) total += hist.at(v);
    EXPECT_EQ(total, 4);
    EXPECT_EQ(hist.at(6), 1);
    EXPECT_EQ(hist.at(15), 1);
    // A whole region beyond the frame, warped corners far outside.
    tbxRect region = {-5, -5, 40, 40};
    std::vector<f32Point2D> corners = {{-30.0f, -30.0f}, {50.0f, -28.0f}, {52.0f, 45.0f}, {-31.0f, 47.0f}};
    update_histogram_missing_angles(frame, corners, region, hist);
    total = 0;
    for (int v = 0; v < 256; ++v) total += hist.at(v);
    EXPECT_GE(total, 4);
    EXPECT_LE(total, 4 + 4 * 64);
}

}  // namespace
