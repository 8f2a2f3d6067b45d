// The striped pyramid blend against whole-frame pyramids: cv::pyrDown with
// floor sizes (mirror as reflect-101, replicate as replicate) and a small
// scalar model for zero borders; the stripes must change nothing.
#include "laplacian_blend/stripe_pyramid_blend.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

#include "pyramid_test_util.h"

namespace {

using corvanta_test::mat_of;
using corvanta_test::random_owned;
using corvanta_test::same_mat;
using Plane = ArrayWrapper<unsigned char>;

// One reduce of the whole plane under a border rule.
cv::Mat reduce(const cv::Mat& src, int border) {
    // Floor halving for all three borders, so the levels match the sizes obtained by shifting the
    // full size.
    const cv::Size half(src.cols / 2, src.rows / 2);
    cv::Mat dst;
    if (border == 1) {
        cv::pyrDown(src, dst, half, cv::BORDER_REFLECT_101);
        return dst;
    }
    if (border == 2) {
        cv::pyrDown(src, dst, half, cv::BORDER_REPLICATE);
        return dst;
    }
    // Zeros outside.
    const int w[5] = {1, 4, 6, 4, 1};
    dst.create(half, CV_8UC1);
    for (int r = 0; r < dst.rows; ++r)
        for (int c = 0; c < dst.cols; ++c) {
            int v = 0;
            for (int a = 0; a < 5; ++a)
                for (int b = 0; b < 5; ++b) {
                    const int y = 2 * r - 2 + a, x = 2 * c - 2 + b;
                    // Pixels outside are skipped but the divisor stays 256, so edges get darker: a
                    // constant 100 keeps weight 11 * 11 = 121 in the corner and comes out as
                    // (12100 + 128) >> 8 = 47.
                    if (y >= 0 && y < src.rows && x >= 0 && x < src.cols) v += w[a] * w[b] * src.at<uint8_t>(y, x);
                }
            // Adding 128 rounds to the nearest value. The weighted sum is at most 255 * 256, so
            // the result fits a byte without clamping.
            dst.at<uint8_t>(r, c) = static_cast<uint8_t>((v + 128) >> 8);
        }
    return dst;
}

// Returns one image per level, each reduced from the one before. Level 0 is cloned, so the
// expected chain shares no memory with the plane under test.
std::vector<cv::Mat> chain(const cv::Mat& level0, int levels, int border) {
    std::vector<cv::Mat> out{level0.clone()};
    for (int k = 1; k < levels; ++k) out.push_back(reduce(out.back(), border));
    return out;
}

// The interleaved chroma pyramid from the U and V chains.
std::vector<cv::Mat> chroma_chain(const Plane& chroma, int levels, int border) {
    const cv::Mat pairs(chroma.rows(), chroma.cols() / 2, CV_8UC2, chroma.array(), chroma.stride());
    std::vector<cv::Mat> uv;
    // U and V are split because the zero-border model in reduce handles one channel. Merging and
    // reshape(1) then give the interleaved byte layout that the code under test writes.
    cv::split(pairs, uv);
    const std::vector<cv::Mat> u = chain(uv[0], levels, border), v = chain(uv[1], levels, border);
    std::vector<cv::Mat> out;
    for (int k = 0; k < levels; ++k) {
        cv::Mat merged;
        cv::merge(std::vector<cv::Mat>{u[k], v[k]}, merged);
        out.push_back(merged.reshape(1));
    }
    return out;
}

enum class Chroma { kNone, k420, k444 };

// One set of inputs, reference levels and prefilled blend targets. Tests change its fields between
// construction and run, which passes them on as they are at that moment.
struct Frame {
    Plane img, chroma, mask, blended, blended_chroma;
    refFrameParams ref;
    int levels;
    Chroma kind;

    Frame(int rows, int cols, int num_levels, Chroma chroma_kind, uint32_t seed)
        : levels(num_levels), kind(chroma_kind) {
        std::mt19937 rng(seed);
        // kNone gets planes of the 4:2:0 size as well. They are passed to the call, with the
        // chroma flag off.
        const int c_rows = kind == Chroma::k444 ? rows : rows / 2, c_bytes = kind == Chroma::k444 ? 2 * cols : cols;
        // Used as a shift count below, so the constructor needs at least one level.
        const int last = levels - 1;
        img = random_owned<unsigned char>(rng, rows, cols);
        chroma = random_owned<unsigned char>(rng, c_rows, c_bytes);
        mask = Plane(rows, cols);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) mask.at(r, c) = static_cast<uint8_t>(rng() % 129);
        for (int k = 0; k < levels; ++k) {
            ref.gaussian_pyr.push_back(random_owned<unsigned char>(rng, rows >> k, cols >> k));
            ref.gaussian_pyr_chroma.push_back(random_owned<unsigned char>(rng, c_rows >> k, c_bytes >> k));
        }
        // Just the lowest level is blended, so the targets have its size: a 16x64 frame with three
        // levels gets a 4x16 luma target and, in 4:2:0, 2x16 bytes of chroma.
        blended = Plane(rows >> last, cols >> last);
        blended.fill(0xA5, true, true);
        blended_chroma = Plane(c_rows >> last, c_bytes >> last);
        blended_chroma.fill(0xA5, true, true);
    }

    // Forwards the frame to the striped builder, deriving both chroma flags from kind. The
    // caller's vectors g, gc and m receive the luma, chroma and mask pyramids.
    void run(int stripes, bool modify, int border, std::vector<Plane>& g, std::vector<Plane>& gc,
             std::vector<Plane>& m, bool* output_level = nullptr, int* lut = nullptr, bool process_mask = true,
             bool output_blend = true) {
        gaussian_pyramid5x5u8_stripe_blend(img, levels, stripes, modify, lut, chroma, kind != Chroma::kNone,
                                           kind == Chroma::k420, output_level, mask, process_mask, ref, output_blend,
                                           g, gc, m, blended, blended_chroma, border);
    }
};

cv::Mat blend_model(const cv::Mat& cur, const cv::Mat& m, const Plane& ref, int channels, bool even) {
    cv::Mat out(cur.size(), CV_8UC1);
    for (int r = 0; r < out.rows; ++r)
        for (int x = 0; x < out.cols; ++x) {
            // Both bytes of a U/V pair share one weight: bytes 6 and 7 belong to pair 3, which in
            // 4:2:0 reads mask column 6 of the row 2r.
            const int j = x / channels;
            const int w = channels == 1 ? m.at<uint8_t>(r, x) : even ? m.at<uint8_t>(2 * r, 2 * j) : m.at<uint8_t>(r, j);
            out.at<uint8_t>(r, x) = static_cast<uint8_t>((w * cur.at<uint8_t>(r, x) + (128 - w) * ref.at(r, x)) >> 7);
        }
    return out;
}

struct StripeCase {
    int rows, cols, levels, stripes;
    bool modify;
    int border;
    Chroma chroma;
};
std::string stripe_name(const ::testing::TestParamInfo<StripeCase>& info) {
    const StripeCase& p = info.param;
    // Indexed by the numeric value of Chroma, so its order has to follow the enumerators.
    const char* kinds[] = {"luma", "420", "444"};
    return std::to_string(p.rows) + "x" + std::to_string(p.cols) + "_L" + std::to_string(p.levels) + "_s" +
           std::to_string(p.stripes) + (p.modify ? "_modify" : "_fixed") + "_border" + std::to_string(p.border) +
           "_" + kinds[static_cast<int>(p.chroma)];
}

std::vector<StripeCase> stripe_cases() {
    std::vector<StripeCase> cases;
    struct Geometry {
        int rows, cols, levels;
        Chroma chroma;
    };
    // The geometries reach down to 8x8 with four levels, where the lowest level is a single pixel
    // and seven stripes share eight columns. With one level, as in 12x28, no reduction takes place
    // and the blend works on the inputs directly.
    const Geometry geometries[] = {{16, 64, 3, Chroma::k420}, {16, 32, 3, Chroma::k420}, {24, 40, 3, Chroma::k444},
                                   {32, 96, 4, Chroma::k420}, {20, 36, 2, Chroma::kNone}, {8, 8, 4, Chroma::k444},
                                   {12, 28, 1, Chroma::k420}};
    for (const Geometry& g : geometries)
        for (int stripes : {1, 2, 3, 4, 7})
            for (bool modify : {true, false})
                for (int border = 0; border <= 2; ++border)
                    cases.push_back({g.rows, g.cols, g.levels, stripes, modify, border, g.chroma});
    return cases;
}

class Striped : public ::testing::TestWithParam<StripeCase> {};

TEST_P(Striped, EqualsTheWholeFramePyramidsAndBlendWhateverTheStripes) {
    const StripeCase& p = GetParam();
    // The seed leaves out stripes, modify and border, so cases that differ only in these work on
    // identical pixels.
    Frame f(p.rows, p.cols, p.levels, p.chroma, static_cast<uint32_t>(p.rows * 7 + p.cols + p.levels));
    std::vector<Plane> g, gc, m;
    // The expected chains below depend on the levels and the border but not on the stripe count or
    // the modify flag, so every way of striping has to give the same bytes.
    f.run(p.stripes, p.modify, p.border, g, gc, m);
    const std::vector<cv::Mat> want = chain(mat_of(f.img), p.levels, p.border);
    const std::vector<cv::Mat> want_m = chain(mat_of(f.mask), p.levels, p.border);
    ASSERT_EQ(g.size(), static_cast<size_t>(p.levels));
    ASSERT_EQ(m.size(), g.size());
    // Level 0 refers to the input's memory when neither a table nor output flags are given.
    EXPECT_EQ(g[0].array(), f.img.array());
    for (int k = 0; k < p.levels; ++k) {
        EXPECT_TRUE(same_mat(mat_of(g[k]), want[k])) << "luma level " << k;
        EXPECT_TRUE(same_mat(mat_of(m[k]), want_m[k])) << "mask level " << k;
    }
    const int last = p.levels - 1;
    EXPECT_TRUE(same_mat(mat_of(f.blended), blend_model(want[last], want_m[last], f.ref.gaussian_pyr[last], 1, false)));
    // With chroma switched off the chroma vector has to stay empty, not filled with placeholders.
    if (p.chroma == Chroma::kNone) {
        EXPECT_TRUE(gc.empty());
        return;
    }
    const std::vector<cv::Mat> want_c = chroma_chain(f.chroma, p.levels, p.border);
    ASSERT_EQ(gc.size(), g.size());
    for (int k = 0; k < p.levels; ++k) EXPECT_TRUE(same_mat(mat_of(gc[k]), want_c[k])) << "chroma level " << k;
    EXPECT_TRUE(same_mat(mat_of(f.blended_chroma), blend_model(want_c[last], want_m[last], f.ref.gaussian_pyr_chroma[last],
                                                               2, p.chroma == Chroma::k420)));
}

INSTANTIATE_TEST_SUITE_P(Table, Striped, ::testing::ValuesIn(stripe_cases()), stripe_name);

// Frames wide enough that a stripe's rows cross the row filters' 256-column
// chunks, and narrow stripes whose rows end inside a vector block.
std::vector<StripeCase> wide_cases() {
    std::vector<StripeCase> cases;
    // With one stripe the 1088 columns span several chunks of 256, and with eight stripes each
    // covers about 136 columns and fits in one.
    for (int stripes : {1, 5, 8})
        for (bool modify : {true, false})
            for (int border = 0; border <= 2; ++border) {
                cases.push_back({32, 1088, 3, stripes, modify, border, Chroma::k420});
                cases.push_back({16, 608, 2, stripes, modify, border, Chroma::k444});
            }
    return cases;
}
// A second instantiation of the same suite: the prefix keeps its test names apart from those of
// the small geometries.
INSTANTIATE_TEST_SUITE_P(Wide, Striped, ::testing::ValuesIn(wide_cases()), stripe_name);

TEST(StripedCases, ReplicateBordersRepeatTheEdgeColumnsOnBothSides) {
    // A frame whose columns differ only at the edges: replicate, unlike
    // mirror, gives level 1 edge pixels weighted towards the edge column.
    Frame f(8, 16, 2, Chroma::kNone, 3);
    // All rows are equal, so the vertical weights contribute a factor of 16 and each expected
    // value depends on the columns alone.
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 16; ++c) f.img.at(r, c) = c == 0 || c == 15 ? 255 : 0;
    std::vector<Plane> g, gc, m;
    f.run(2, true, 2, g, gc, m);
    // Column 0 of level 1: weights 1 + 4 + 6 on column 0 (two replicas).
    EXPECT_EQ(g[1].at(3, 0), (11 * 16 * 255 + 128) >> 8);
    // The last column 7 of level 1 is centred on 14: column 15 (weight 4)
    // and its replica 16 (weight 1).
    EXPECT_EQ(g[1].at(3, 7), (5 * 16 * 255 + 128) >> 8);
}

TEST(StripedCases, WidthNotDivisibleAndOtherRefusalsLeaveEverythingAlone) {
    struct Case {
        const char* what;
        int rows, cols, levels, stripes;
        bool bad_mask, bad_blend_target, short_reference;
    };
    const Case cases[] = {
        {"width 66 with three levels", 16, 66, 3, 2, false, false, false},
        {"no stripes", 16, 64, 3, 0, false, false, false},
        {"no levels", 16, 64, 0, 1, false, false, false},
        {"mask of another size", 16, 64, 3, 1, true, false, false},
        {"blend target of another size", 16, 64, 3, 1, false, true, false},
        {"reference without the lowest level", 16, 64, 3, 1, false, false, true},
    };
    for (const Case& c : cases) {
        // The frame needs at least one level to compute its sizes, so the "no levels" case is
        // built with one and the zero goes into the call itself.
        Frame f(c.rows, c.cols, std::max(c.levels, 1), Chroma::k420, 5);
        if (c.bad_mask) f.mask = Plane(c.rows, c.cols / 2);
        if (c.bad_blend_target) f.blended = Plane(1, 1);
        // Removes the lowest luma reference level, the one that the blend reads.
        if (c.short_reference) f.ref.gaussian_pyr.pop_back();
        f.levels = c.levels;
        const Plane sentinel(1, 1);
        // Each vector starts with a known plane. Comparing the size and the memory address shows
        // whether a refused call cleared, extended or replaced its contents.
        std::vector<Plane> g{sentinel}, gc{sentinel}, m{sentinel};
        gaussian_pyramid5x5u8_stripe_blend(f.img, c.levels, c.stripes, true, nullptr, f.chroma, true, true, nullptr,
                                           f.mask, true, f.ref, true, g, gc, m, f.blended, f.blended_chroma, 1);
        EXPECT_EQ(g.size(), 1u) << c.what;
        EXPECT_EQ(g[0].array(), sentinel.array()) << c.what;
        EXPECT_EQ(gc.size(), 1u) << c.what;
        EXPECT_EQ(m.size(), 1u) << c.what;
        // The replaced 1x1 target does not carry the fill pattern, so the check is skipped for
        // that case.
        if (!c.bad_blend_target) {
            EXPECT_EQ(cv::countNonZero(mat_of(f.blended) != 0xA5), 0) << c.what;
        }
    }
}

TEST(StripedCases, OutputLevelsKeepTheInputAPlaceholderAndAFilledLevel) {
    Frame f(16, 64, 3, Chroma::k420, 7);
    // One flag per level, indexed by level, so the array has to hold as many entries as there are
    // levels.
    bool output_level[3] = {false, false, true};
    std::vector<Plane> g, gc, m;
    f.run(3, true, 1, g, gc, m, output_level);
    const std::vector<cv::Mat> want = chain(mat_of(f.img), 3, 1);
    const std::vector<cv::Mat> want_c = chroma_chain(f.chroma, 3, 1);
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(g[0].array(), f.img.array());
    // An unrequested level still takes its place as an empty plane, so an index into the vector
    // remains the level number.
    EXPECT_EQ(g[1].rows(), 0);
    EXPECT_EQ(g[1].array(), nullptr);
    EXPECT_TRUE(same_mat(mat_of(g[2]), want[2]));
    EXPECT_EQ(gc[0].array(), f.chroma.array());
    EXPECT_EQ(gc[1].array(), nullptr);
    EXPECT_TRUE(same_mat(mat_of(gc[2]), want_c[2]));
    // The mask pyramid keeps every level.
    EXPECT_EQ(m.size(), 3u);
    EXPECT_NE(m[1].array(), nullptr);
}

TEST(StripedCases, LutMapsLevelZeroLumaOnly) {
    int lut[256];
    // Entries run from 256 to 511. For i = 10 the entry is 501 = 0x1F5, whose low byte is 245 =
    // 255 - 10, so the table inverts the image.
    for (int i = 0; i < 256; ++i) lut[i] = 255 - i + 256;  // only the low byte counts
    // With level 0 requested, the mapped pixels go to a plane of their own and the input stays as
    // it was. Without it, g[0] is the unmapped input, yet level 1 still has to be built from
    // mapped pixels.
    for (bool keep0 : {false, true}) {
        Frame f(16, 32, 2, Chroma::k420, 9);
        bool output_level[2] = {keep0, true};
        std::vector<Plane> g, gc, m;
        f.run(2, false, 1, g, gc, m, output_level, lut);
        cv::Mat mapped = 255 - mat_of(f.img);
        if (keep0) {
            EXPECT_TRUE(same_mat(mat_of(g[0]), mapped));
            EXPECT_NE(g[0].array(), f.img.array());
        } else {
            EXPECT_EQ(g[0].array(), f.img.array());
        }
        EXPECT_TRUE(same_mat(mat_of(g[1]), reduce(mapped, 1))) << "keep0 " << keep0;
        EXPECT_TRUE(same_mat(mat_of(gc[1]), chroma_chain(f.chroma, 2, 1)[1])) << "chroma is not mapped";
    }
}

TEST(StripedCases, MasksOf0And128GiveTheReferenceOrTheFrame) {
    for (int value : {0, 128}) {
        Frame f(32, 64, 3, Chroma::k420, 11);
        f.mask.fill(static_cast<uint8_t>(value), true, true);
        std::vector<Plane> g, gc, m;
        // The mirror border matters here: it keeps a constant mask constant on every level, while
        // zero borders would lower the weights near the edges and mix in the other image.
        f.run(4, true, 1, g, gc, m);
        // With weight 128 the blend is (128 * x) >> 7 = x, so the frame's lowest level returns
        // without rounding loss, and with weight 0 the same holds for the reference.
        EXPECT_TRUE(same_mat(mat_of(f.blended), mat_of(value == 0 ? f.ref.gaussian_pyr[2] : g[2])));
        EXPECT_TRUE(same_mat(mat_of(f.blended_chroma), mat_of(value == 0 ? f.ref.gaussian_pyr_chroma[2] : gc[2])));
    }
}

TEST(StripedCases, WithoutMaskOrBlendNothingIsBlended) {
    // The mask pyramid depends on process_mask alone: it is built even when nothing is blended,
    // and when it is off the vector stays empty.
    for (bool process_mask : {false, true}) {
        Frame f(16, 32, 3, Chroma::k420, 13);
        std::vector<Plane> g, gc, m;
        f.run(2, true, 1, g, gc, m, nullptr, nullptr, process_mask, false);
        EXPECT_EQ(m.size(), process_mask ? 3u : 0u);
        EXPECT_EQ(g.size(), 3u);
        EXPECT_EQ(cv::countNonZero(mat_of(f.blended) != 0xA5), 0);
        EXPECT_EQ(cv::countNonZero(mat_of(f.blended_chroma) != 0xA5), 0);
    }
}

TEST(StripedSteps, EdgeFillsOfARingWithoutMarginStayInItsRow) {
    // One level, margin 0: the edge fills land in the guard columns.
    std::vector<Plane> rings;
    gaussian_pyramid5x5u8_stripe_blend_initialize_line_buffers(rings, 1, 8, 0);
    ASSERT_EQ(rings.size(), 1u);
    // Each row has kStripeRingGuard extra columns on both sides. The expected row below has 12
    // entries for 8 pixels, so image column 0 sits at ring column 2.
    ASSERT_EQ(rings[0].cols(), 8 + 2 * kStripeRingGuard);
    // A fill value that does not occur in the source row makes stray writes visible.
    rings[0].fill(0xEE, true, true);
    Plane src(3, 8);
    for (int c = 0; c < 8; ++c) src.at(1, c) = static_cast<uint8_t>(10 + c);
    // A single stripe over all eight columns without overlap, so both of its ends are image
    // borders and both need an edge fill.
    const StripingParams whole(0, 8, 0, 8);
    gaussian_pyramid5x5u8_stripe_blend_fill_line_buffer(src, rings[0], 1, 3, whole, 1, nullptr);
    // The mirror does not repeat the edge pixel: to the left of 10 come 11 and 12, to the right of
    // 17 come 16 and 15.
    const int want[12] = {12, 11, 10, 11, 12, 13, 14, 15, 16, 17, 16, 15};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(rings[0].at(1, i), want[i]) << "ring column " << i;
    // Checks the full stride of the other rows, not just the visible columns, since a fill running
    // past its row would land there.
    for (int slot : {0, 2, 3, 4})
        for (int i = 0; i < rings[0].stride(); ++i) ASSERT_EQ(rings[0].at(slot, i), 0xEE) << "slot " << slot;
    // Replicate and zero borders on the same row.
    gaussian_pyramid5x5u8_stripe_blend_fill_line_buffer_boundary(rings[0], 1, 3, whole, 2);
    EXPECT_EQ(rings[0].at(1, 0), 10);
    EXPECT_EQ(rings[0].at(1, 11), 17);
    // Runs on the row that already holds replicated edges, so the zeros below show that a fill
    // overwrites what was in the guard columns.
    gaussian_pyramid5x5u8_stripe_blend_fill_line_buffer_boundary(rings[0], 1, 3, whole, 0);
    EXPECT_EQ(rings[0].at(1, 1), 0);
    EXPECT_EQ(rings[0].at(1, 10), 0);
}

TEST(StripedSteps, StripeGeometry) {
    // The stripe covers columns 10 to 25 of 64 with an overlap of 6, so it works on 10 - 6 = 4 up
    // to, but not including, 26 + 6 = 32. Buffer offsets count from that start, which puts column
    // 10 at 6.
    const StripingParams p(10, 26, 6, 64);
    EXPECT_EQ(p.j_start_overlap_, 4);
    EXPECT_EQ(p.j_end_overlap_, 32);
    EXPECT_EQ(p.get_line_buffer_offset(10), 6);
    const StripingParams next = p.get_next_level_params();
    EXPECT_EQ(next.j_start_, 5);
    EXPECT_EQ(next.j_end_, 13);
    // Each reduce uses up two columns per side and halves the rest: (6 - 2) / 2 = 2. Level 1 then
    // needs columns 3 to 14, whose filters read columns 4 to 30 of this level, inside the 4 to 32
    // available.
    EXPECT_EQ(next.filter_overlap_, 2);
    EXPECT_EQ(next.img_width_, 32);
    // Subsampling halves the columns but keeps the overlap. The start would be 5 - 6 = -1, so it
    // is limited to 0.
    const StripingParams half = p.get_subsampled_params();
    EXPECT_EQ(half.filter_overlap_, 6);
    EXPECT_EQ(half.j_start_overlap_, 0);
    const StripingParams edge(56, 64, 0, 64);
    EXPECT_EQ(edge.j_end_overlap_, 64);

    // The five-row kernel: a unit impulse in the centre row and column.
    unsigned char ring[5 * 8] = {};
    ring[2 * 8 + 4] = 255;
    // Each index is the centre column 4 in one of the five rows of 8, so the impulse at 2 * 8 + 4
    // = 20 is under the third one and gets the kernel's largest weight, 36.
    int indices[5] = {4, 12, 20, 28, 36};
    EXPECT_EQ(gaussian_pyramid5x5u8_stripe_blend_filter(ring, indices), (36 * 255 + 128) >> 8);
    // The call moves all five indices on by two, to the centre of the next output column, so a
    // caller can filter along a row without recomputing them.
    EXPECT_EQ(indices[0], 6);
    EXPECT_EQ(indices[4], 38);
}

}  // namespace
