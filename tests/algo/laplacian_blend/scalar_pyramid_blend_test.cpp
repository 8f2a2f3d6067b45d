// The scalar pyramid blend paths against OpenCV's pyrDown / pyrUp (mirror
// borders are OpenCV's default reflect-101) and a model of the Laplacian
// blend composed of them.
#include "laplacian_blend/scalar_pyramid_blend.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "laplacian_blend/image_pyramids.h"
#include "pyramid_test_util.h"

namespace {

using corvanta_test::mat_of;
using corvanta_test::random_owned;
using corvanta_test::same_mat;
using Plane = ArrayWrapper<unsigned char>;
using Plane16 = ArrayWrapper<short>;

// The value is narrowed to uint8_t, so callers keep it in 0..255. Constant planes suit the border
// checks: a filter whose weights add up to its divisor has to return the same constant, and a lost
// or doubled border pixel shifts the result.
Plane constant_plane(int rows, int cols, int value) {
    Plane p(rows, cols);
    p.fill(static_cast<uint8_t>(value), true, true);
    return p;
}

// Passes the floor size explicitly, because pyrDown's own default rounds up: 33 rows give 16 here
// where the default would give 17. The element type is kept, so U/V pairs can go through it as
// CV_8UC2.
cv::Mat down(const cv::Mat& src) {
    cv::Mat dst;
    cv::pyrDown(src, dst, cv::Size(src.cols / 2, src.rows / 2));
    return dst;
}

// Doubles both sizes exactly. Where a level had an odd size before halving, this does not lead
// back to it, so models that go down and up again need sizes divisible at each level.
cv::Mat up(const cv::Mat& src) {
    cv::Mat dst;
    cv::pyrUp(src, dst, cv::Size(2 * src.cols, 2 * src.rows));
    return dst;
}

// ---- single-pixel filters ----

struct Size2 {
    int rows, cols;
};
// GoogleTest accepts only letters, digits and underscores in these names and needs them unique
// within a suite, hence "3x3" rather than a punctuated form.
std::string size_name(const ::testing::TestParamInfo<Size2>& info) {
    return std::to_string(info.param.rows) + "x" + std::to_string(info.param.cols);
}

class SinglePixelFilters : public ::testing::TestWithParam<Size2> {};

TEST_P(SinglePixelFilters, ReduceEqualsPyrDownUnderEveryBorderType) {
    // Seeding from the size makes each case repeatable and gives different sizes different data.
    std::mt19937 rng(GetParam().rows * 131 + GetParam().cols);
    const Plane img = random_owned<unsigned char>(rng, GetParam().rows, GetParam().cols);
    const cv::Mat want = down(mat_of(img));
    // One expected image serves all three border values, so gaussian_filter5x5u8 has to mirror
    // whatever border it is given. The general filter5x5u8 further down does tell them apart.
    for (int border = 0; border <= 2; ++border) {
        cv::Mat got(want.size(), CV_8UC1);
        // Output pixel (r, c) is the filter centred on source pixel (2r, 2c), so the window covers
        // source rows 2r-2 to 2r+2. For the 3x3 plane the single output pixel already reaches two
        // rows and columns outside.
        for (int r = 0; r < got.rows; ++r)
            for (int c = 0; c < got.cols; ++c) got.at<uint8_t>(r, c) = gaussian_filter5x5u8(img, 2 * r, 2 * c, border);
        EXPECT_TRUE(same_mat(got, want)) << "border " << border;
    }
}

TEST_P(SinglePixelFilters, UpWithMirrorEqualsPyrUpForLumaAndEachChromaChannel) {
    std::mt19937 rng(GetParam().rows * 17 + GetParam().cols);
    const Plane img = random_owned<unsigned char>(rng, GetParam().rows, GetParam().cols);
    const cv::Mat want = up(mat_of(img));
    cv::Mat got(want.size(), CV_8UC1);
    // Here r and c are positions in the doubled grid, not in the source. The arguments false, 0
    // select the one-channel reading and the final 1 selects the mirror border.
    for (int r = 0; r < got.rows; ++r)
        for (int c = 0; c < got.cols; ++c) got.at<uint8_t>(r, c) = gaussian_filter5x5u8_up(img, r, c, false, 0, 1);
    EXPECT_TRUE(same_mat(got, want));

    // The same plane read as U/V pairs (an even byte count).
    const Plane chroma = random_owned<unsigned char>(rng, GetParam().rows, 2 * GetParam().cols);
    // This header borrows the plane's memory instead of copying it, so chroma has to outlive it.
    // Its width counts U/V pairs, half the number of bytes in a row, while the stride stays in
    // bytes.
    const cv::Mat pairs(chroma.rows(), GetParam().cols, CV_8UC2, chroma.array(), chroma.stride());
    const cv::Mat want_c = up(pairs);
    cv::Mat got_c(want_c.size(), CV_8UC2);
    // The column j counts pairs and ch picks the byte inside the pair, which is how the filter
    // addresses chroma when its flag is true.
    for (int r = 0; r < got_c.rows; ++r)
        for (int j = 0; j < got_c.cols; ++j)
            for (int ch = 0; ch < 2; ++ch)
                got_c.at<cv::Vec2b>(r, j)[ch] = gaussian_filter5x5u8_up(chroma, r, j, true, ch, 1);
    EXPECT_TRUE(same_mat(got_c, want_c));
}

TEST_P(SinglePixelFilters, GeneralFilterWithGaussianWeightsEqualsReduceAtEveryPosition) {
    std::mt19937 rng(GetParam().rows * 7 + GetParam().cols);
    const Plane img = random_owned<unsigned char>(rng, GetParam().rows, GetParam().cols);
    // The outer product of these weights gives 36 in the centre and 1 in the corners. One row of
    // weights adds up to 16, so the kernel adds up to 256 and a shift of 8 normalises it exactly.
    const uint32_t w[5] = {1, 4, 6, 4, 1};
    uint32_t kernel[25];
    for (int a = 0; a < 5; ++a)
        for (int b = 0; b < 5; ++b) kernel[5 * a + b] = w[a] * w[b];
    // Visits odd centres as well as the even ones that a reduce would use, so equality covers the
    // full plane, including rounding and the mirrored edges.
    for (int r = 0; r < img.rows(); ++r)
        for (int c = 0; c < img.cols(); ++c) {
            ASSERT_EQ(filter5x5u8(img, kernel, 8, r, c, 1), gaussian_filter5x5u8(img, r, c, 1)) << r << "," << c;
            // Its border 2 reads zeros, as border 0 does.
            ASSERT_EQ(filter5x5u8(img, kernel, 8, r, c, 2), filter5x5u8(img, kernel, 8, r, c, 0));
        }
}

// The sizes mix odd and even, and 3x3 is narrower than the five-tap window. For 17x31 the reduced
// image is 8x15, so the halving drops a remainder in both directions.
INSTANTIATE_TEST_SUITE_P(Sizes, SinglePixelFilters,
                         ::testing::Values(Size2{3, 3}, Size2{4, 9}, Size2{5, 7}, Size2{6, 6}, Size2{17, 31},
                                           Size2{64, 48}),
                         size_name);

// Reflecting once is not enough on planes this small: in a plane of one row, index -2 reflects to
// 2, which is still outside, so the index has to be clamped afterwards.
TEST(SinglePixelFilterEdges, TinyPlanesClampMirroredIndicesAndKeepAConstant) {
    for (const Size2 s : {Size2{1, 1}, Size2{1, 5}, Size2{2, 1}, Size2{2, 2}}) {
        const Plane img = constant_plane(s.rows, s.cols, 77);
        // The centre itself also starts two pixels outside the plane, so the window reaches index
        // -4, further than a filter centred on a real pixel would go.
        for (int r = -2; r < s.rows + 2; ++r)
            for (int c = -2; c < s.cols + 2; ++c) ASSERT_EQ(gaussian_filter5x5u8(img, r, c, 1), 77);
        // A grid of two positions has no mirror partner for 3: clamped, it
        // reads the pixel again, so only grids of 4 and more keep the sum 64
        // (the narrower ones are still read inside the plane).
        for (int r = 0; r < 2 * s.rows; ++r)
            for (int c = 0; c < 2 * s.cols; ++c) {
                const int v = gaussian_filter5x5u8_up(img, r, c, false, 0, 1);
                if (s.rows >= 2 && s.cols >= 2) {
                    ASSERT_EQ(v, 77);
                }
            }
        // A direct read beyond the top edge and the right edge at once, so both indices have to be
        // brought back into the plane independently.
        EXPECT_EQ(interpolate_border(img, -2, s.cols + 1, 1), 77u);
    }
}

TEST(SinglePixelFilterEdges, UpSamplerBorders) {
    // With border 2, grid positions -2 and -1 both clamp to pixel 0. Per axis the weights on real
    // pixels are then 1 + 4 + 6 + 1 = 12, so the corner weighs 144 against a divisor of 64, and
    // 255 * 144 / 64 is far above 255.
    const Plane bright = constant_plane(4, 4, 255);
    // Clamped grid: the corner weighs far more than 64, and saturates.
    EXPECT_EQ(gaussian_filter5x5u8_up(bright, 0, 0, false, 0, 2), 255);
    // Zero borders darken the edges, mirror keeps the constant.
    const Plane flat = constant_plane(4, 4, 100);
    // With zeros outside, the weights on pixels per axis are 6 + 1 = 7, so the corner gets 49/64
    // of 100, about 77.
    EXPECT_LT(gaussian_filter5x5u8_up(flat, 0, 0, false, 0, 0), 100);
    // Mirroring sends grid position -2 to 2, which restores the missing weight: 1 + 6 + 1 = 8 per
    // axis and 64 in all.
    EXPECT_EQ(gaussian_filter5x5u8_up(flat, 0, 0, false, 0, 1), 100);
    // The zero-inserted grid: parity decides, clamped and mirrored outside.
    std::mt19937 rng(5);
    // Three rows of six bytes can be read as six single-channel pixels or as three U/V pairs. The
    // checks below use both readings.
    const Plane img = random_owned<unsigned char>(rng, 3, 6);
    // Grid position (2, 4) is even in both directions and maps to source row 1 and pair 2. Channel
    // 1 of that pair is byte 2 * 2 + 1 = 5.
    EXPECT_EQ(interpolate_border_up(img, 2, 4, 2, 1, 0), img.at(1, 5));
    // Column 3 is odd, so it is one of the inserted zeros, even though it lies inside the grid.
    EXPECT_EQ(interpolate_border_up(img, 2, 3, 1, 0, 0), 0u);
    EXPECT_EQ(interpolate_border_up(img, -2, 0, 1, 0, 1), img.at(1, 0));
    // Clamping turns row -1 into row 0, an even row holding a pixel. Mirroring would turn it into
    // row 1, an inserted zero, so this check separates the two rules.
    EXPECT_EQ(interpolate_border_up(img, -1, 0, 1, 0, 2), img.at(0, 0));
    EXPECT_EQ(interpolate_border_up(img, -2, 0, 1, 0, 0), 0u);
    // Pixel layouts that the grid cannot have read nothing.
    EXPECT_EQ(interpolate_border_up(img, 0, 0, 0, 0, 1), 0u);
    // Six bytes would divide evenly into three-channel pixels, yet this layout still has to read
    // as 0.
    EXPECT_EQ(interpolate_border_up(img, 0, 0, 3, 0, 1), 0u);
    EXPECT_EQ(interpolate_border_up(img, 0, 10, 1, 1, 1), 0u);
    // Channel 2 does not exist in a U/V pair, and the filter has to return 0 for it rather than
    // read the next pair's byte.
    EXPECT_EQ(gaussian_filter5x5u8_up(img, 2, 2, true, 2, 1), 0);
    // An empty plane has no pixel to mirror or clamp to, so the result is 0.
    EXPECT_EQ(gaussian_filter5x5u8(Plane(), 0, 0, 1), 0);
}

// The unit kernel over a constant 200 adds up to 5000. A shift of 0 would leave that sum
// unnormalised, and a shift of 32 on a 32-bit value is undefined in C++, so both are answered with
// 0.
TEST(SinglePixelFilterEdges, NormaliserWithoutAShiftIsRefused) {
    const Plane img = constant_plane(8, 8, 200);
    uint32_t ones[25];
    std::fill(ones, ones + 25, 1u);
    EXPECT_EQ(filter5x5u8(img, ones, 0, 4, 4, 1), 0);
    EXPECT_EQ(filter5x5u8(img, ones, 32, 4, 4, 1), 0);
    // 5000 >> 1 is 2500, whose low byte is 196. The general filter therefore cuts its result to a
    // byte and does not saturate: a clamped result would be 255.
    EXPECT_EQ(filter5x5u8(img, ones, 1, 4, 4, 1), static_cast<uint8_t>((25 * 200) >> 1));
    // For interpolate_border, value 2 means zeros outside the plane, whereas interpolate_border_up
    // takes 2 as clamping. Row 8 is the first row below this plane.
    EXPECT_EQ(interpolate_border(img, 8, 3, 2), 0u);
}

// ---- the pyramid builders ----

struct BuilderCase {
    int rows, cols, levels;
    bool output_blend;
};
std::string builder_name(const ::testing::TestParamInfo<BuilderCase>& info) {
    const BuilderCase& p = info.param;
    return std::to_string(p.rows) + "x" + std::to_string(p.cols) + "_L" + std::to_string(p.levels) +
           (p.output_blend ? "_blend" : "_noblend");
}

class Builders : public ::testing::TestWithParam<BuilderCase> {};

// Runs both builders on the same input, compares every level of image and mask with an OpenCV
// chain, then compares the returned plane with a blend computed from that chain's lowest level.
TEST_P(Builders, BlockAndTileBuildersAgreeWithAPyrDownChainAndTheBlend) {
    const BuilderCase& p = GetParam();
    std::mt19937 rng(p.rows * 1000 + p.cols + p.levels);
    Plane img = random_owned<unsigned char>(rng, p.rows, p.cols);
    Plane mask(p.rows, p.cols);
    // The remainder by 129 gives weights 0..128 with both ends included. 128 is the full weight
    // that matches the blend's shift of 7.
    for (int r = 0; r < p.rows; ++r)
        for (int c = 0; c < p.cols; ++c) mask.at(r, c) = static_cast<uint8_t>(rng() % 129);
    refFrameParams ref;
    // Shifting the full size by k equals k halvings with floor, so these levels have the same
    // sizes as the built ones: 70x45 gives 35x22, 17x11 and 8x5.
    for (int k = 0; k < p.levels; ++k)
        ref.gaussian_pyr.push_back(random_owned<unsigned char>(rng, p.rows >> k, p.cols >> k));

    std::vector<Plane> g1, m1, g2, m2;
    const Plane b1 = gaussian_pyramid5x5u8_blend(ref, img, mask, g1, m1, p.levels, p.output_blend);
    const Plane b2 = gaussian_pyramid5x5u8_flatten_blend(ref, img, mask, g2, m2, p.levels, p.output_blend);
    ASSERT_EQ(g1.size(), static_cast<size_t>(p.levels));
    ASSERT_EQ(g2.size(), g1.size());
    ASSERT_EQ(m1.size(), g1.size());
    ASSERT_EQ(m2.size(), g1.size());
    // Level 0 is the input's own memory, not a copy, so writing through the pyramid's first level
    // would change the input plane.
    EXPECT_EQ(g1[0].array(), img.array());
    EXPECT_EQ(m2[0].array(), mask.array());
    cv::Mat want = mat_of(img), want_m = mat_of(mask);
    // The expected images descend from the OpenCV result of the previous level, not from the
    // builders' output. After the loop, want and want_m hold the lowest level, which the blend
    // below relies on.
    for (int k = 0; k < p.levels; ++k) {
        if (k > 0) {
            want = down(want);
            want_m = down(want_m);
        }
        EXPECT_TRUE(same_mat(mat_of(g1[k]), want)) << "level " << k;
        EXPECT_TRUE(same_mat(mat_of(g2[k]), want)) << "level " << k;
        EXPECT_TRUE(same_mat(mat_of(m1[k]), want_m)) << "level " << k;
        EXPECT_TRUE(same_mat(mat_of(m2[k]), want_m)) << "level " << k;
    }
    if (!p.output_blend) {
        EXPECT_EQ(b1.array(), nullptr);
        EXPECT_EQ(b2.array(), nullptr);
        return;
    }
    const Plane& ref_low = ref.gaussian_pyr[p.levels - 1];
    cv::Mat want_b(want.size(), CV_8UC1);
    for (int r = 0; r < want.rows; ++r)
        for (int c = 0; c < want.cols; ++c) {
            const int m = want_m.at<uint8_t>(r, c);
            // The two weights add up to 128, so the sum stays within a byte after the shift, which
            // drops the fraction. With m = 64, 200 and 101 give 19264 >> 7 = 150. With m = 128 or
            // 0 one input comes back exactly.
            want_b.at<uint8_t>(r, c) = static_cast<uint8_t>((m * want.at<uint8_t>(r, c) + (128 - m) * ref_low.at(r, c)) >> 7);
        }
    EXPECT_TRUE(same_mat(mat_of(b1), want_b));
    EXPECT_TRUE(same_mat(mat_of(b2), want_b));
}

INSTANTIATE_TEST_SUITE_P(Cases, Builders,
                         ::testing::Values(BuilderCase{16, 16, 1, true}, BuilderCase{33, 100, 2, true},
                                           BuilderCase{64, 64, 3, true}, BuilderCase{70, 45, 4, true},
                                           BuilderCase{200, 130, 5, true}, BuilderCase{64, 96, 3, false},
                                           BuilderCase{9, 13, 3, true}),
                         builder_name);

// Both builders have to return a plane without memory and leave the caller's vectors as they were
// when the level count, the mask size or the depth of the reference pyramid does not fit.
TEST(BuilderRefusals, BadLevelCountsMasksAndReferencesLeaveTheVectorsAlone) {
    std::mt19937 rng(9);
    Plane img = random_owned<unsigned char>(rng, 32, 32);
    Plane mask = constant_plane(32, 32, 64), small_mask = constant_plane(16, 32, 64);
    refFrameParams ref;
    ref.gaussian_pyr.push_back(img);
    ref.gaussian_pyr.push_back(random_owned<unsigned char>(rng, 16, 16));
    struct Case {
        const char* what;
        Plane* mask;
        int levels;
    };
    for (const Case c : {Case{"no levels", &mask, 0}, Case{"mask size", &small_mask, 2},
                         Case{"reference level missing", &mask, 3}}) {
        // The vector g starts with one entry, so clearing it, or appending to it before the checks
        // are done, would show in its size. Both builders run on the same g and m.
        std::vector<Plane> g{img}, m;
        for (auto* build : {&gaussian_pyramid5x5u8_blend, &gaussian_pyramid5x5u8_flatten_blend}) {
            const Plane out = build(ref, img, *c.mask, g, m, c.levels, true);
            EXPECT_EQ(out.array(), nullptr) << c.what;
            EXPECT_EQ(g.size(), 1u) << c.what;
            EXPECT_TRUE(m.empty()) << c.what;
        }
    }
}

// ---- the Laplacian blend driver against a composed OpenCV model ----

enum class MaskKind { kRandom, kFrame, kReference };

struct DriverCase {
    int rows, cols, levels;
    bool subsample;
    MaskKind mask;
};
std::string driver_name(const ::testing::TestParamInfo<DriverCase>& info) {
    const DriverCase& p = info.param;
    // Indexed by the numeric value of MaskKind, so the order here has to follow the order of the
    // enumerators.
    const char* kinds[] = {"random", "mask128", "mask0"};
    return std::to_string(p.rows) + "x" + std::to_string(p.cols) + "_L" + std::to_string(p.levels) +
           (p.subsample ? "_420_" : "_444_") + kinds[static_cast<int>(p.mask)];
}

// Holds the inputs, the reference pyramids and the prefilled outputs for one call of the blend
// driver. The reference levels are independent random planes, not reductions of one image, so
// mixing up two levels changes the result.
struct DriverScene {
    Plane img, img_chroma, mask, out, out_chroma;
    refFrameParams ref;
    int c_rows, c_bytes;

    DriverScene(const DriverCase& p, uint32_t seed) {
        std::mt19937 rng(seed);
        // A chroma row holds U/V pairs. For a 16x32 frame, 4:2:0 gives 8 rows of 32 bytes (16
        // pairs) and 4:4:4 gives 16 rows of 64 bytes.
        c_rows = p.subsample ? p.rows / 2 : p.rows;
        c_bytes = p.subsample ? p.cols : 2 * p.cols;
        img = random_owned<unsigned char>(rng, p.rows, p.cols);
        img_chroma = random_owned<unsigned char>(rng, c_rows, c_bytes);
        mask = Plane(p.rows, p.cols);
        for (int r = 0; r < p.rows; ++r)
            for (int c = 0; c < p.cols; ++c)
                mask.at(r, c) = p.mask == MaskKind::kFrame       ? 128
                                : p.mask == MaskKind::kReference ? 0
                                                                 : static_cast<uint8_t>(rng() % 129);
        // The outputs start with a fixed pattern, so a call that is refused can be told from one
        // that wrote pixels.
        out = constant_plane(p.rows, p.cols, 0xA5);
        out_chroma = constant_plane(c_rows, c_bytes, 0xA5);
        for (int k = 0; k < p.levels; ++k) {
            ref.gaussian_pyr.push_back(random_owned<unsigned char>(rng, p.rows >> k, p.cols >> k));
            ref.gaussian_pyr_chroma.push_back(random_owned<unsigned char>(rng, c_rows >> k, c_bytes >> k));
            // The lowest level has no Laplacian, so these vectors are one shorter than the
            // Gaussian ones, and with a single level they stay empty.
            if (k + 1 < p.levels) {
                ref.laplacian_pyr.push_back(random_laplacian(rng, p.rows >> k, p.cols >> k));
                ref.laplacian_pyr_chroma.push_back(random_laplacian(rng, c_rows >> k, c_bytes >> k));
            }
        }
    }

    static Plane16 random_laplacian(std::mt19937& rng, int rows, int cols) {
        Plane16 p(rows, cols);
        // The remainder covers 0..510, and subtracting 255 gives -255..255, the full range of a
        // difference of two bytes. The cast to int comes first because an unsigned subtraction
        // would wrap below zero.
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) p.at(r, c) = static_cast<short>(static_cast<int>(rng() % 511) - 255);
        return p;
    }
};

// The blend of Laplacian levels composed of pyrDown / pyrUp; `channels` is
// 1 for luma and 2 for U/V pairs (the mask read at (2r, 2j) when `even`).
cv::Mat model_blend(const cv::Mat& img, const cv::Mat& mask, const std::vector<Plane>& ref_g,
                    const std::vector<Plane16>& ref_l, int levels, int channels, bool even) {
    // The mask pyramid is built at luma size for chroma too. That is why the weight lookup below
    // needs the `even` switch.
    std::vector<cv::Mat> cur{img}, m{mask};
    for (int k = 1; k < levels; ++k) {
        cur.push_back(down(cur.back()));
        m.push_back(down(m.back()));
    }
    // In 4:2:0 a chroma level has half the luma size, so chroma pixel (3, 5) takes its weight from
    // mask position (6, 10) of the same level.
    auto weight = [&](int k, int r, int j) { return even ? m[k].at<uint8_t>(2 * r, 2 * j) : m[k].at<uint8_t>(r, j); };
    const int last = levels - 1;
    cv::Mat b(cur[last].size(), cur[last].type());
    for (int r = 0; r < b.rows; ++r)
        for (int j = 0; j < b.cols; ++j)
            for (int ch = 0; ch < channels; ++ch) {
                const int w = weight(last, r, j), x = channels * j + ch;
                b.ptr<uint8_t>(r)[x] = static_cast<uint8_t>(
                    (w * cur[last].ptr<uint8_t>(r)[x] + (128 - w) * ref_g[last].at(r, x)) >> 7);
            }
    // Works from the second lowest level up to full size. In each round b is the finished blend of
    // level k + 1, which is enlarged and given the mixed detail of level k.
    for (int k = last - 1; k >= 0; --k) {
        const cv::Mat up_cur = up(cur[k + 1]), up_b = up(b);
        cv::Mat next(cur[k].size(), cur[k].type());
        for (int r = 0; r < next.rows; ++r)
            for (int j = 0; j < next.cols; ++j)
                for (int ch = 0; ch < channels; ++ch) {
                    const int w = weight(k, r, j), x = channels * j + ch;
                    const int lap = cur[k].ptr<uint8_t>(r)[x] - up_cur.ptr<uint8_t>(r)[x];
                    // The mix can be negative, and the shift then rounds downwards: lap -10 and
                    // reference 5 with w = 64 give -320 >> 7 = -3. Dividing by 128 would give -2
                    // and no longer match.
                    const int mix = (lap * w + (128 - w) * ref_l[k].at(r, x)) >> 7;
                    // Clamping happens at every level, so the next enlargement starts from bytes.
                    // Clamping once at the end would give different pixels.
                    next.ptr<uint8_t>(r)[x] = static_cast<uint8_t>(std::clamp(up_b.ptr<uint8_t>(r)[x] + mix, 0, 255));
                }
        b = next;
    }
    return b;
}

class Driver : public ::testing::TestWithParam<DriverCase> {};

TEST_P(Driver, MatchesTheComposedModel) {
    const DriverCase& p = GetParam();
    DriverScene s(p, static_cast<uint32_t>(p.rows * 31 + p.cols + p.levels * 7 + p.subsample));
    f_blend_params params{};
    params.num_pyr_levels = p.levels;
    blend_img_pyr_optimized(s.ref, s.img, s.img_chroma, p.subsample, s.mask, params, s.out, s.out_chroma);

    // Views the driver's chroma input as pairs, so that pyrDown and pyrUp filter U and V
    // separately.
    const cv::Mat pairs(s.c_rows, s.c_bytes / 2, CV_8UC2, s.img_chroma.array(), s.img_chroma.stride());
    const cv::Mat want = model_blend(mat_of(s.img), mat_of(s.mask), s.ref.gaussian_pyr, s.ref.laplacian_pyr,
                                     p.levels, 1, false);
    // The model returns pairs, and reshape(1) turns them into a single-channel image of twice the
    // width, comparable with the byte plane the driver wrote.
    const cv::Mat want_c = model_blend(pairs, mat_of(s.mask), s.ref.gaussian_pyr_chroma, s.ref.laplacian_pyr_chroma,
                                       p.levels, 2, p.subsample)
                               .reshape(1);
    EXPECT_TRUE(same_mat(mat_of(s.out), want));
    EXPECT_TRUE(same_mat(mat_of(s.out_chroma), want_c));
    if (p.mask == MaskKind::kFrame) {
        // Every blended level is the frame's own: the frame comes back exactly.
        EXPECT_TRUE(same_mat(mat_of(s.out), mat_of(s.img)));
        EXPECT_TRUE(same_mat(mat_of(s.out_chroma), mat_of(s.img_chroma)));
    }
    // Limited to one level because the scene's reference levels are unrelated random planes:
    // collapsing several of them does not lead back to level 0.
    if (p.mask == MaskKind::kReference && p.levels == 1) {
        EXPECT_TRUE(same_mat(mat_of(s.out), mat_of(s.ref.gaussian_pyr[0])));
        EXPECT_TRUE(same_mat(mat_of(s.out_chroma), mat_of(s.ref.gaussian_pyr_chroma[0])));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Driver,
    ::testing::Values(DriverCase{16, 32, 1, true, MaskKind::kRandom}, DriverCase{16, 32, 1, false, MaskKind::kReference},
                      DriverCase{32, 48, 2, true, MaskKind::kRandom}, DriverCase{32, 48, 3, true, MaskKind::kRandom},
                      DriverCase{32, 48, 4, true, MaskKind::kRandom}, DriverCase{24, 40, 3, false, MaskKind::kRandom},
                      DriverCase{64, 96, 3, true, MaskKind::kFrame}, DriverCase{40, 56, 4, false, MaskKind::kFrame},
                      DriverCase{48, 80, 3, true, MaskKind::kReference}),
    driver_name);

TEST(DriverOnStagePyramids, TheSetupsReferencePyramidsFitAndMask128GivesTheFrame) {
    // The reference pyramids as the blend stage's setup builds them.
    std::mt19937 rng(21);
    Plane ref = random_owned<unsigned char>(rng, 64, 96), ref_chroma = random_owned<unsigned char>(rng, 32, 96);
    refFrameParams state;
    generate_image_pyr(ref, state.gaussian_pyr, state.laplacian_pyr, 3);
    generate_image_pyr_chroma(ref_chroma, state.gaussian_pyr_chroma, state.laplacian_pyr_chroma,
                              state.gaussian_pyr_chroma_deinterleaved, state.laplacian_pyr_chroma_deinterleaved, 3);
    Plane img = random_owned<unsigned char>(rng, 64, 96), img_chroma = random_owned<unsigned char>(rng, 32, 96);
    // The outputs start at 0, so a refusal would fail the comparison below. With mask 128 the
    // reference has weight 0, and what remains under test is that the driver accepts the shapes
    // made by the setup functions.
    Plane mask = constant_plane(64, 96, 128), out = constant_plane(64, 96, 0), out_chroma = constant_plane(32, 96, 0);
    f_blend_params params{};
    params.num_pyr_levels = 3;
    blend_img_pyr_optimized(state, img, img_chroma, true, mask, params, out, out_chroma);
    EXPECT_TRUE(same_mat(mat_of(out), mat_of(img)));
    EXPECT_TRUE(same_mat(mat_of(out_chroma), mat_of(img_chroma)));
}

TEST(DriverRefusals, SizesAndLevelCountsOutsideTheRulesWriteNothing) {
    struct Case {
        const char* what;
        // The scene is built with ref_levels while the call asks for levels, so the "no levels"
        // case still has a valid three-level reference behind it.
        int rows, cols, levels, ref_levels;
        bool subsample;
        int chroma_rows;  // 0: the geometry of the subsampling
    };
    const Case cases[] = {
        {"width 66 with three levels", 32, 66, 3, 3, true, 0},
        {"4:2:0 rows not a multiple of 2^L", 36, 64, 3, 3, true, 0},
        {"no levels", 32, 64, 0, 3, true, 0},
        {"more levels than the reference", 32, 64, 3, 2, true, 0},
        {"chroma rows of 4:4:4 under 4:2:0", 32, 64, 2, 2, true, 32},
    };
    for (const Case& c : cases) {
        DriverScene s({c.rows, c.cols, c.ref_levels, c.subsample, MaskKind::kRandom}, 3);
        Plane chroma = s.img_chroma, out_chroma = s.out_chroma;
        // Replaces both chroma planes with taller ones, 32 rows where a 32-row 4:2:0 frame needs
        // 16. Input and output agree with each other and contradict only the subsampling flag.
        if (c.chroma_rows != 0) {
            std::mt19937 rng(4);
            chroma = random_owned<unsigned char>(rng, c.chroma_rows, s.c_bytes);
            out_chroma = constant_plane(c.chroma_rows, s.c_bytes, 0xA5);
        }
        f_blend_params params{};
        params.num_pyr_levels = c.levels;
        blend_img_pyr_optimized(s.ref, s.img, chroma, c.subsample, s.mask, params, s.out, out_chroma);
        // The comparison yields a nonzero byte wherever the fill pattern is gone, so a count of 0
        // means no pixel was written.
        EXPECT_EQ(cv::countNonZero(mat_of(s.out) != 0xA5), 0) << c.what;
        EXPECT_EQ(cv::countNonZero(mat_of(out_chroma) != 0xA5), 0) << c.what;
    }
}

// ---- the difference image ----

TEST(DiffImage, SignedDifferencesWithEachPlanesStrideAndEqualShapesOnly) {
    std::mt19937 rng(11);
    const Plane a = random_owned<unsigned char>(rng, 7, 130, 256);
    // Holds the same pixels at another stride. Stepping both planes with one stride would misalign
    // every row after the first and leave differences.
    const Plane b = a.clone(384);
    // The target starts with random values, so the zeros counted below have to come from the call.
    Plane16 d = DriverScene::random_laplacian(rng, 7, 130);
    get_diff_img(a, b, d);
    EXPECT_EQ(cv::countNonZero(mat_of(d)), 0);

    const Plane zeros = constant_plane(3, 5, 0), full = constant_plane(3, 5, 255);
    Plane16 e(3, 5);
    // The result is the first plane minus the second, which needs the signed 16-bit target: 0 -
    // 255 stays -255.
    get_diff_img(zeros, full, e);
    EXPECT_EQ(e.at(2, 4), -255);
    get_diff_img(full, zeros, e);
    EXPECT_EQ(e.at(0, 0), 255);

    Plane16 other(3, 6);
    // The fill works on bytes, so each short reads 0x1111, and it must survive because the target
    // is one column wider than the inputs.
    other.fill(0x11, true, true);
    get_diff_img(zeros, full, other);
    EXPECT_EQ(other.at(1, 1), 0x1111);
    const Plane narrow = constant_plane(3, 4, 1);
    // A narrower second input is refused and e keeps the 255 of the previous call. A computed
    // difference would be 255 - 1 = 254.
    get_diff_img(full, narrow, e);
    EXPECT_EQ(e.at(0, 0), 255);
}

}  // namespace
