// The three-level blend against a composed scalar model (scale-down as the
// vision layer runs it, cv::pyrDown with an explicit size; the coarsest
// blend and the up-blend formulas; split and merge) on random frames of
// two sizes and masks of 0/128 and 0..128; closed forms; the checks that
// make it fail; its log lines.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "array_wrapper.h"
#include "kelm_knobs.h"
#include "laplacian_blend/image_pyramids.h"
#include "laplacian_blend/pyramid_blend.h"
#include "log_capture.h"
#include "pyramid_test_util.h"
#include "ref_frame_params.h"

namespace {

using corvanta_test::mat_of;
using corvanta_test::random_owned;
using corvanta_test::same_mat;
using Plane = ArrayWrapper<unsigned char>;

// ---- the model, on matrices ----

cv::Mat down(const cv::Mat& s) {
    cv::Mat d;
    // The floor size is passed outright because pyrDown's default rounds up: a 25-column plane
    // would give 13 columns by default, 12 here.
    cv::pyrDown(s, d, cv::Size(s.cols / 2, s.rows / 2));
    return d;
}

// The up-sampling by two over the zero-inserted plane: the taps of
// (1 4 6 4 1) that land on coarser pixels, coarser rows and columns
// repeated past the edges, (sum + 32) >> 6.
int up_at(const cv::Mat& x, int y, int c) {
    static const int k[5] = {1, 4, 6, 4, 1};
    int sum = 32;
    for (int dy = -2; dy <= 2; ++dy) {
        // Only taps that fall on even positions of the zero-inserted plane count. An even y takes
        // 1, 6, 1 from three coarser rows, an odd y takes 4, 4 from two; either way the weights
        // sum to 8, and to 64 over both directions, which the final shift by 6 divides out.
        if ((y + dy) % 2 != 0) continue;
        // At y = 0 the tap dy = -2 gives row -1, clamped to 0, so row 0 weighs 1 + 6 = 7 and row 1
        // weighs 1. At the last row, 2 * rows - 1, both taps land on the last coarser row.
        const int i = std::clamp((y + dy) / 2, 0, x.rows - 1);
        for (int dx = -2; dx <= 2; ++dx) {
            if ((c + dx) % 2 != 0) continue;
            const int j = std::clamp((c + dx) / 2, 0, x.cols - 1);
            sum += k[dy + 2] * k[dx + 2] * x.at<uint8_t>(i, j);
        }
    }
    return sum >> 6;
}

// Weight of pixel (y, x) of a level: the mask of the level itself (luma)
// or the luma mask of the level at (2y, 2x) (chroma).
int weight(const cv::Mat& m, int y, int x, bool chroma) {
    return chroma ? m.at<uint8_t>(2 * y, 2 * x) : m.at<uint8_t>(y, x);
}

cv::Mat blend_coarsest(const cv::Mat& ref, const cv::Mat& cur, const cv::Mat& m, bool chroma) {
    cv::Mat out(cur.size(), CV_8UC1);
    for (int y = 0; y < cur.rows; ++y)
        for (int x = 0; x < cur.cols; ++x) {
            const int w = weight(m, y, x, chroma);
            out.at<uint8_t>(y, x) =
                static_cast<uint8_t>(((128 - w) * ref.at<uint8_t>(y, x) + w * cur.at<uint8_t>(y, x)) >> 7);
        }
    return out;
}

// Level k = clamp(up(B_k+1) + ((M (G_k - up(G_k+1)) + (128 - M) Lr_k) >> 7)).
cv::Mat blend_level(const cv::Mat& g0, const cv::Mat& g1, const cv::Mat& m, const cv::Mat& lr, const cv::Mat& b1,
                    bool chroma) {
    // The size comes from the coarser level, so g0, lr and the mask must cover twice its rows and
    // columns.
    cv::Mat out(2 * g1.rows, 2 * g1.cols, CV_8UC1);
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x) {
            const int w = weight(m, y, x, chroma);
            // t can be negative, and the later shift rounds it down, not towards zero: t = -64
            // adds -1. Dividing by 128 instead would add 0 and break the exact comparison.
            const int t = w * (g0.at<uint8_t>(y, x) - up_at(g1, y, x)) + (128 - w) * lr.at<int16_t>(y, x);
            out.at<uint8_t>(y, x) = static_cast<uint8_t>(std::clamp(up_at(b1, y, x) + (t >> 7), 0, 255));
        }
    return out;
}

// One plane through the three levels; ref_g2 and ref_lap* the reference's.
cv::Mat blend_plane(const cv::Mat& cur, const cv::Mat& mask0, const cv::Mat& ref_g2, const cv::Mat& ref_lap1,
                    const cv::Mat& ref_lap0, bool chroma) {
    // Both pyramids are built downwards first, then the blend climbs from level 2 to level 0, each
    // result being the b1 of the next. For chroma, mask0 is still the full-size luma mask, since
    // weight() doubles the coordinates at every level.
    const cv::Mat g1 = down(cur), g2 = down(g1);
    const cv::Mat m1 = down(mask0), m2 = down(m1);
    const cv::Mat b2 = blend_coarsest(ref_g2, g2, m2, chroma);
    const cv::Mat b1 = blend_level(g1, g2, m1, ref_lap1, b2, chroma);
    return blend_level(cur, g1, mask0, ref_lap0, b1, chroma);
}

// A U-over-V plane's upper (0) or lower (1) half.
template <typename T>
cv::Mat half(const ArrayWrapper<T>& p, int which) {
    // A view into the plane, not a copy. With 34 rows, half 0 is rows 0..16 and half 1 is rows
    // 17..33.
    return mat_of(p).rowRange(which * p.rows() / 2, (which + 1) * p.rows() / 2);
}

// ---- the fixture: a reference stage and a current frame ----

struct Stage {
    int h, w;
    Plane ref, ref_chroma, img, img_chroma, mask, out, out_chroma;
    refFrameParams state;
    f_blend_params params{};

    Stage(int height, int width, uint32_t seed) : h(height), w(width) {
        std::mt19937 rng(seed);
        ref = random_owned<unsigned char>(rng, h, w);
        ref_chroma = random_owned<unsigned char>(rng, h / 2, w);
        img = random_owned<unsigned char>(rng, h, w);
        img_chroma = random_owned<unsigned char>(rng, h / 2, w);
        mask = Plane(h, w);
        // An all-zero mask is the starting state, so a test that leaves it alone blends in nothing
        // of the current frame.
        mask.fill(0, true, true);
        // The outputs start out random, so pixels the blend leaves unwritten show up as
        // differences.
        out = random_owned<unsigned char>(rng, h, w);
        out_chroma = random_owned<unsigned char>(rng, h / 2, w);
        build_reference(3);
    }
    void build_reference(int levels) {
        generate_image_pyr(ref, state.gaussian_pyr, state.laplacian_pyr, levels);
        // The chroma vectors are emptied so that a second call on the same stage, as in the
        // two-level case below, starts without the earlier levels.
        state.gaussian_pyr_chroma.clear();
        state.laplacian_pyr_chroma.clear();
        state.gaussian_pyr_chroma_deinterleaved.clear();
        state.laplacian_pyr_chroma_deinterleaved.clear();
        generate_image_pyr_chroma(ref_chroma, state.gaussian_pyr_chroma, state.laplacian_pyr_chroma,
                                  state.gaussian_pyr_chroma_deinterleaved, state.laplacian_pyr_chroma_deinterleaved,
                                  levels);
    }
    int blend() { return blend_img_pyr(state, img, img_chroma, true, mask, params, out, out_chroma); }

    // The model's luma and interleaved chroma.
    void model(cv::Mat& y, cv::Mat& uv) {
        // The reference pyramids are taken from the state as the library built them, so the
        // comparison tests the blend and not the pyramid builder. Nothing here reads the output
        // planes, so the model may run after blend().
        y = blend_plane(mat_of(img), mat_of(mask), mat_of(state.gaussian_pyr[2]), mat_of(state.laplacian_pyr[1]),
                        mat_of(state.laplacian_pyr[0]), false);
        cv::Mat u, v;
        corvanta_test::oracle_split(img_chroma, u, v);
        const auto& g = state.gaussian_pyr_chroma_deinterleaved;
        const auto& l = state.laplacian_pyr_chroma_deinterleaved;
        // U and V go through separately, each with its own half of the reference levels but with
        // the same luma mask.
        const cv::Mat bu = blend_plane(u, mat_of(mask), half(g[2], 0), half(l[1], 0), half(l[0], 0), true);
        const cv::Mat bv = blend_plane(v, mat_of(mask), half(g[2], 1), half(l[1], 1), half(l[0], 1), true);
        uv = corvanta_test::oracle_merge<uint8_t>(bu, bv);
    }
};

// Heights and widths are multiples of 8, so that the half-size chroma planes still halve exactly
// twice: 136 x 200 gives 68 x 100, 34 x 50 and 17 x 25 per chroma plane.
struct Case {
    const char* name;
    int h, w;
    bool binary;  // 0/128 rectangles, else 0..128 per pixel
};

class PyramidBlendModel : public ::testing::TestWithParam<Case> {};

TEST_P(PyramidBlendModel, EqualsTheComposedScalarModel) {
    const Case c = GetParam();
    // Adding the binary flag gives the two cases of one size different frames.
    Stage s(c.h, c.w, static_cast<uint32_t>(c.h * 3 + c.w + c.binary));
    std::mt19937 rng(99);
    if (c.binary) {
        for (int k = 0; k < 6; ++k) {
            const int x = corvanta_test::uniform_int(rng, 0, c.w - 1), y = corvanta_test::uniform_int(rng, 0, c.h - 1);
            const int rw = corvanta_test::uniform_int(rng, 1, c.w / 3), rh = corvanta_test::uniform_int(rng, 1, c.h / 3);
            // The rectangle is clipped to the frame but keeps at least one pixel: in a 200-wide
            // mask, x = 190 with rw = 50 leaves 10 columns. The roi shares the mask's memory, so
            // setTo writes into s.mask itself.
            cv::Mat roi = mat_of(s.mask)(cv::Rect(x, y, std::min(rw, c.w - x), std::min(rh, c.h - y)));
            roi.setTo(128);
        }
    } else {
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) s.mask.at(y, x) = static_cast<uint8_t>(rng() % 129);
    }
    ASSERT_EQ(s.blend(), BLEND_IMG_PYR_OK);
    cv::Mat y, uv;
    s.model(y, uv);
    EXPECT_TRUE(same_mat(mat_of(s.out), y));
    EXPECT_TRUE(same_mat(mat_of(s.out_chroma), uv));
}

INSTANTIATE_TEST_SUITE_P(Frames, PyramidBlendModel,
                         ::testing::Values(Case{"hd_binary", 1080, 1920, true}, Case{"hd_graded", 1080, 1920, false},
                                           Case{"small_binary", 136, 200, true},
                                           Case{"small_graded", 136, 200, false}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(PyramidBlend, WeightOneTwentyEightReturnsTheFrame) {
    Stage s(136, 200, 1);
    // A constant 128 survives the scale-down, so every level has full weight. The coarsest blend
    // then returns G_2, and each up-blend adds G_k - up(G_k+1) back onto up(G_k+1), which is G_k
    // exactly.
    s.mask.fill(128, true, true);
    ASSERT_EQ(s.blend(), BLEND_IMG_PYR_OK);
    EXPECT_TRUE(same_mat(mat_of(s.out), mat_of(s.img)));
    EXPECT_TRUE(same_mat(mat_of(s.out_chroma), mat_of(s.img_chroma)));
}

// The reference's Laplacians were formed with the vision layer's scale-up,
// which mirrors at the top and left where the up-blend repeats the edge;
// elsewhere the two agree, so the reference comes back exactly.
TEST(PyramidBlend, WeightZeroRebuildsTheReferenceAwayFromTheTopLeft) {
    Stage s(136, 200, 2);
    ASSERT_EQ(s.blend(), BLEND_IMG_PYR_OK);
    // Why 3: at level 1 the two edge rules differ only in row and column 0. Scaling up spreads
    // coarser row 0 over finer rows 0, 1 and 2, while row 3 draws on coarser rows 1 and 2. The
    // rectangle runs on to the right and bottom edges.
    EXPECT_TRUE(same_mat(mat_of(s.out)(cv::Rect(3, 3, 197, 133)), mat_of(s.ref)(cv::Rect(3, 3, 197, 133))));
    // Three columns each of U and V make six interleaved columns.
    EXPECT_TRUE(same_mat(mat_of(s.out_chroma)(cv::Rect(6, 3, 194, 65)),
                         mat_of(s.ref_chroma)(cv::Rect(6, 3, 194, 65))));
}

TEST(PyramidBlend, SubsampledAndParamsChangeNothing) {
    Stage s(136, 200, 3);
    ASSERT_EQ(s.blend(), BLEND_IMG_PYR_OK);
    // Cloned because mat_of only views the planes, and the second blend writes into the same ones;
    // without copies the result would be compared with itself.
    const cv::Mat y = mat_of(s.out).clone(), uv = mat_of(s.out_chroma).clone();
    f_blend_params other{};
    other.num_pyr_levels = 7;
    ASSERT_EQ(blend_img_pyr(s.state, s.img, s.img_chroma, false, s.mask, other, s.out, s.out_chroma),
              BLEND_IMG_PYR_OK);
    EXPECT_TRUE(same_mat(mat_of(s.out), y));
    EXPECT_TRUE(same_mat(mat_of(s.out_chroma), uv));
}

TEST(PyramidBlend, FailsOnPlanesItCannotBlend) {
    {
        Stage s(136, 200, 4);
        Plane big(137, 200);
        EXPECT_EQ(blend_img_pyr(s.state, s.img, s.img_chroma, true, big, s.params, s.out, s.out_chroma),
                  BLEND_IMG_PYR_ERR_PLANES)
            << "mask of another size";
        Plane chroma(67, 200);
        EXPECT_EQ(blend_img_pyr(s.state, s.img, chroma, true, s.mask, s.params, s.out, s.out_chroma),
                  BLEND_IMG_PYR_ERR_PLANES)
            << "chroma of another size";
        // Leaves no gaussian_pyr[2] to blend against. It comes last in this block because it
        // changes the stage's reference for good.
        s.build_reference(2);
        EXPECT_EQ(s.blend(), BLEND_IMG_PYR_ERR_PLANES) << "two-level reference";
    }
    {
        // 204 halves evenly for luma (102, 51), but a chroma plane goes 102, 51, 25, and doubling
        // 25 gives only 50 of the 51 columns.
        Stage s(136, 204, 5);
        EXPECT_EQ(s.blend(), BLEND_IMG_PYR_ERR_PLANES) << "width not a multiple of 8";
    }
    {
        Stage s(136, 200, 6);
        // Declared after the stage, so the reference is built before the refusal begins.
        corvanta_test::ScopedYpxRefusal refuse(1);
        EXPECT_EQ(s.blend(), BLEND_IMG_PYR_ERR_VECTOR_UNIT);
    }
}

TEST(PyramidBlend, LogLinesInOrder) {
    Stage s(136, 200, 7);
    // Starts after the stage is built, so lines logged while building the reference are not
    // captured.
    corvanta_test::LogCapture cap(true);
    ASSERT_EQ(s.blend(), BLEND_IMG_PYR_OK);
    const std::vector<std::string> want = {
        "blend_img_pyr\n",        "Downsample Luma Image\n", "Downsample Mask\n",
        "Blend Lowest level Luma\n", "Upsample and blend Luma\n", "Blend cycles Luma: ",
        "Blend Luma done\n",      "Deinterleave Chroma\n",   "Downsample and blend Chroma lowest\n",
        "Upsample and blend Chroma\n", "Blend cycles Chroma: ", "Interleave Chroma\n",
        "Blend Chroma done\n"};
    size_t next = 0;
    // Matches the wanted lines as an ordered subsequence of prefixes: other lines may come
    // between, and whatever follows a prefix, such as the cycle counts, is free. next stops at the
    // first wanted line not found in its turn.
    for (const corvanta_test::LogLine& l : cap.lines())
        if (next < want.size() && l.msg.rfind(want[next], 0) == 0) ++next;
    EXPECT_EQ(next, want.size()) << "missing from line " << next;
}

}  // namespace
