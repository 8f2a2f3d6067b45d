// The setup's pyramids on a photograph (a cluttered garage), as NV12: the
// Gaussian levels against cv::pyrDown, every Gaussian level rebuilt from
// its Laplacian level, the U-over-V and interleaved chroma levels against
// the pyramids of cv::split's planes, and the Laplacian levels of real
// content mostly small (the detail a blend carries is sparse). Skipped when
// the photograph is not installed.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "array_wrapper.h"
#include "laplacian_blend/image_pyramids.h"
#include "pyramid_test_util.h"

namespace {

using corvanta_test::mat_of;
using corvanta_test::oracle_merge;
using corvanta_test::rows_of;
using corvanta_test::same_mat;

using Plane = ArrayWrapper<unsigned char>;
using Plane16 = ArrayWrapper<short>;

const std::string kPhoto = std::string(CORVANTA_PHOTO_DIR) + "/motorcycle_left.png";

// A plane (default stride) holding the matrix.
Plane plane_of(const cv::Mat& m) {
    Plane p(m.rows, m.cols * m.channels());
    for (int r = 0; r < m.rows; ++r) std::memcpy(p.array(r), m.ptr(r), static_cast<size_t>(p.cols()));
    return p;
}

// The share of elements of magnitude at most `limit`.
double share_within(const Plane16& l, int limit) {
    cv::Mat a = cv::abs(mat_of(l));
    return static_cast<double>(cv::countNonZero(a <= limit)) / (static_cast<double>(l.rows()) * l.cols());
}

TEST(ImagePyramidsPhoto, SetupPyramidsOfAPhotograph) {
    const cv::Mat bgr = cv::imread(kPhoto, cv::IMREAD_COLOR);
    if (bgr.empty()) GTEST_SKIP() << "no photograph at " << kPhoto;
    // Even sizes for 4:2:0; odd levels still come further up.
    const cv::Mat even = bgr(cv::Rect(0, 0, bgr.cols & ~1, bgr.rows & ~1));
    cv::Mat i420;
    cv::cvtColor(even, i420, cv::COLOR_BGR2YUV_I420);
    const int w = even.cols, h = even.rows;
    Plane luma = plane_of(i420.rowRange(0, h));
    const cv::Mat u_mat = i420.rowRange(h, h + h / 4).reshape(1, h / 2);
    const cv::Mat v_mat = i420.rowRange(h + h / 4, h + h / 2).reshape(1, h / 2);
    cv::Mat nv12_chroma;
    cv::merge(std::vector<cv::Mat>{u_mat, v_mat}, nv12_chroma);
    Plane chroma = plane_of(nv12_chroma);
    ASSERT_EQ(chroma.cols(), w);

    std::vector<Plane> gaussian, gaussian_chroma, gaussian_uv;
    std::vector<Plane16> laplacian, laplacian_chroma, laplacian_uv;
    generate_image_pyr(luma, gaussian, laplacian, 3);
    generate_image_pyr_chroma(chroma, gaussian_chroma, laplacian_chroma, gaussian_uv, laplacian_uv, 3);

    EXPECT_TRUE(corvanta_test::gaussian_levels_are_pyr_down(gaussian));
    EXPECT_TRUE(corvanta_test::laplacian_rebuilds_gaussian(gaussian, laplacian));
    // Most of the finest detail of a photograph is small (within 16 of 0).
    EXPECT_GT(share_within(laplacian[0], 16), 0.8);  // uniform noise: about 0.13

    // The chroma layouts against the pyramids of the split planes.
    std::vector<cv::Mat> split;
    cv::split(nv12_chroma, split);
    Plane u = plane_of(split[0]), v = plane_of(split[1]);
    std::vector<Plane> gu, gv;
    std::vector<Plane16> lu, lv;
    generate_image_pyr(u, gu, lu, 3);
    generate_image_pyr(v, gv, lv, 3);
    EXPECT_TRUE(corvanta_test::laplacian_rebuilds_gaussian(gu, lu));
    ASSERT_EQ(gaussian_uv.size(), 3u);
    ASSERT_EQ(laplacian_uv.size(), 2u);
    for (size_t k = 0; k < 3; ++k) {
        const int rows = gu[k].rows();
        EXPECT_TRUE(same_mat(rows_of(gaussian_uv[k], 0, rows), mat_of(gu[k]))) << "level " << k;
        EXPECT_TRUE(same_mat(rows_of(gaussian_uv[k], rows, rows), mat_of(gv[k]))) << "level " << k;
        if (k >= 1) {
            EXPECT_TRUE(same_mat(mat_of(gaussian_chroma[k]), oracle_merge<uint8_t>(mat_of(gu[k]), mat_of(gv[k]))));
        }
        if (k < 2) {
            EXPECT_TRUE(same_mat(rows_of(laplacian_uv[k], 0, rows), mat_of(lu[k]))) << "level " << k;
            EXPECT_TRUE(same_mat(rows_of(laplacian_uv[k], rows, rows), mat_of(lv[k]))) << "level " << k;
            EXPECT_TRUE(same_mat(mat_of(laplacian_chroma[k]), oracle_merge<short>(mat_of(lu[k]), mat_of(lv[k]))));
        }
    }
    EXPECT_TRUE(same_mat(mat_of(gaussian_chroma[0]), mat_of(chroma)));
}

}  // namespace
