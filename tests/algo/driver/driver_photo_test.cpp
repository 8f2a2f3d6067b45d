// The analysis driver's defaults on real content: a photograph of a cluttered
// garage (shelves, boxes, a motorcycle, a concrete floor) filmed by a
// shaken camera. The feature grid must find most textured cells, and each
// frame's homography must register the reference grid to the truth.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <png.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "driver_test_util.h"
#include "geometry_utils.h"

namespace {

using corvanta_test::Homography;
using driver_test::analysis_params;
using driver_test::DriverTest;
using driver_test::Frame;
using driver_test::Plane;

constexpr int kW = 640;
constexpr int kH = 480;
// Where the reference frame sits in the 741 x 500 photograph.
constexpr double kOriginX = 50.0;
constexpr double kOriginY = 10.0;

const std::string kPhoto = std::string(CORVANTA_PHOTO_DIR) + "/motorcycle_left.png";

// The photograph as 8-bit BGR; empty when it cannot be read.
cv::Mat read_png(const std::string& path) {
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return cv::Mat();
    image.format = PNG_FORMAT_BGR;
    cv::Mat bgr(static_cast<int>(image.height), static_cast<int>(image.width), CV_8UC3);
    if (png_image_finish_read(&image, nullptr, bgr.data, static_cast<png_int_32>(bgr.step), nullptr) == 0) {
        png_image_free(&image);
        return cv::Mat();
    }
    return bgr;
}

// Frame pixel p shows the photograph at origin + shake(p), bilinearly
// resampled, as NV12 (BT.601 luma, interleaved chroma).
Frame shoot(const cv::Mat& photo, const Homography& shake) {
    const Homography M = Homography::compose(Homography::translation(kOriginX, kOriginY), shake);
    cv::Mat m(3, 3, CV_64F);
    for (int i = 0; i < 9; ++i) m.at<double>(i / 3, i % 3) = M.h[i];
    cv::Mat bgr, yuv;
    cv::warpPerspective(photo, bgr, m, cv::Size(kW, kH), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                        cv::BORDER_REPLICATE);
    cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV_I420);
    Frame f(kW, kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) f.luma.at(y, x) = yuv.at<uint8_t>(y, x);
    const uint8_t* u = yuv.ptr<uint8_t>(kH);
    const uint8_t* v = u + (kW / 2) * (kH / 2);
    for (int y = 0; y < kH / 2; ++y)
        for (int x = 0; x < kW / 2; ++x) {
            f.chroma.at(y, 2 * x) = u[y * (kW / 2) + x];
            f.chroma.at(y, 2 * x + 1) = v[y * (kW / 2) + x];
        }
    return f;
}

class DriverPhoto : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        // The frames are made on this thread alone, as the vision layer
        // runs OpenCV (no pool of its own).
        cv::setNumThreads(0);
        photo_ = read_png(kPhoto);
        if (photo_.empty()) {
            if (std::getenv("CI") != nullptr) FAIL() << kPhoto << " missing: run tools/install-deps";
            GTEST_SKIP() << kPhoto << " missing: run tools/install-deps";
        }
        ASSERT_GE(photo_.cols, kW + 2 * kOriginX);
        ASSERT_GE(photo_.rows, kH + kOriginY);
        ref_ = shoot(photo_, Homography());
        params_ = analysis_params(0);
        ASSERT_EQ(corvanta_tebrix_setup(ref_.luma, ref_.chroma, params_, out_.luma, out_.chroma, region_), 0);
    }
    cv::Mat photo_;
    Frame ref_{kW, kH};
    Frame out_{kW, kH};
    tebrix_corvanta_params params_;
    tbxRect region_ = {0, 0, 0, 0};
};

TEST_F(DriverPhoto, DefaultGridHoldsTheTexturedCells) {
    const refFrameParams& st = *state();
    const int cell = params_.stab_params.grid_size << params_.stab_params.ofe_scale;  // 32 pixels
    const int cols = kW / cell, rows = kH / cell;
    ASSERT_EQ(st.featureXY_ransac_mask.size(), static_cast<size_t>(cols * rows));

    // A cell is textured when its luma varies by 12 levels (standard
    // deviation) or more: the floor and the white board are not.
    int textured = 0, held = 0;
    for (int r = 1; r + 1 < rows; ++r)
        for (int c = 1; c + 1 < cols; ++c) {
            double sum = 0.0, sum2 = 0.0;
            for (int y = r * cell; y < (r + 1) * cell; ++y)
                for (int x = c * cell; x < (c + 1) * cell; ++x) {
                    const double v = ref_.luma.at(y, x);
                    sum += v;
                    sum2 += v * v;
                }
            const double n = static_cast<double>(cell * cell);
            const double sd = std::sqrt(std::max(0.0, sum2 / n - (sum / n) * (sum / n)));
            if (sd < 12.0) continue;
            ++textured;
            held += st.featureXY_ransac_mask[static_cast<size_t>(r * cols + c)] ? 1 : 0;
        }
    ASSERT_GT(textured, (rows - 2) * (cols - 2) / 2);
    EXPECT_GE(held, textured * 8 / 10) << held << " of " << textured << " textured interior cells";
}

struct PhotoShake {
    std::string name;
    Homography shake;  // current-frame pixels to reference pixels
};

class DriverPhotoShakes : public DriverPhoto, public ::testing::WithParamInterface<PhotoShake> {};

TEST_P(DriverPhotoShakes, HomographyRegistersTheGridWithinHalfAPixel) {
    const Homography& S = GetParam().shake;
    Frame frame = shoot(photo_, S);
    Plane flags(1, 8, 8);
    Plane luma = frame.luma;
    corvanta_tebrix_main(luma, frame.chroma, params_, out_.luma, out_.chroma, region_, flags);
    ASSERT_EQ(flags.at(0), 0);

    // The state keeps the current-to-reference homography: carry the grid
    // to the current frame by the truth and back by it.
    const refFrameParams& st = *state();
    const Homography to_current = S.inverse();
    double sum = 0.0;
    int n = 0;
    for (const _Point2D<float>& p : st.featureXY_ransac) {
        double cx, cy;
        to_current.apply(p.x, p.y, &cx, &cy);
        std::vector<f32Point2D> q = {{static_cast<float>(cx), static_cast<float>(cy)}};
        apply_perspective_transform(q, q, st.transform);
        sum += std::hypot(q[0].x - p.x, q[0].y - p.y);
        ++n;
    }
    ASSERT_GT(n, 0);
    EXPECT_LT(sum / n, 0.5);
}

INSTANTIATE_TEST_SUITE_P(
    Shakes, DriverPhotoShakes,
    ::testing::Values(PhotoShake{"translation", Homography::translation(5.5, -3.25)},
                      PhotoShake{"rotation", Homography::compose(Homography::translation(-2.0, 1.5),
                                                                 Homography::rotation(1.5, kW / 2.0, kH / 2.0))},
                      PhotoShake{"perspective", Homography::perspective(3e-5, -2e-5, kW / 2.0, kH / 2.0, 2.0, 3.0)}),
    [](const ::testing::TestParamInfo<PhotoShake>& i) { return i.param.name; });

}  // namespace
