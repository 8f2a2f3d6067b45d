// Brightness matching on a photograph: a 640 x 480 view of it as the
// reference, and a second view, moved by a known translation and changed
// in exposure, as the current frame; the transform is the translation, as
// the previous frame's registration would leave it. A uniform offset is
// found in full and undone wherever it did not clip.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "array_wrapper.h"
#include "histo_matching.h"
#include "ref_frame_params.h"

namespace {

using Plane = ArrayWrapper<unsigned char>;

constexpr int kW = 640;
constexpr int kH = 480;
constexpr int kOriginX = 40;  // the reference's top-left pixel in the photograph
constexpr int kOriginY = 10;
constexpr int kDx = 12;  // the current view's offset from the reference's
constexpr int kDy = 7;

const std::string kPhoto = std::string(CORVANTA_PHOTO_DIR) + "/motorcycle_left.png";

// The photograph's luma at (x0, y0), each pixel mapped by `exposure`.
template <typename Exposure>
Plane view(const cv::Mat& gray, int x0, int y0, Exposure exposure) {
    Plane p(kH, kW);
    for (int r = 0; r < kH; ++r)
        for (int c = 0; c < kW; ++c) p.at(r, c) = exposure(gray.at<uint8_t>(y0 + r, x0 + c));
    return p;
}

uint8_t clip_level(double v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : std::lround(v))); }

class HistoMatchingPhoto : public ::testing::Test {
protected:
    void SetUp() override {
        const cv::Mat bgr = cv::imread(kPhoto, cv::IMREAD_COLOR);
        if (bgr.empty()) GTEST_SKIP() << "no photograph at " << kPhoto << " (tools/install-deps unpacks it)";
        ASSERT_GE(bgr.cols, kOriginX + kDx + kW);
        ASSERT_GE(bgr.rows, kOriginY + kDy + kH);
        cv::cvtColor(bgr, gray_, cv::COLOR_BGR2GRAY);
        state_.frame = view(gray_, kOriginX, kOriginY, [](uint8_t v) { return v; });
        // Current pixel (x, y) shows reference pixel (x + kDx, y + kDy).
        state_.transform = ArrayWrapper<float>(1, 9, 9);
        const float t[9] = {1, 0, kDx, 0, 1, kDy, 0, 0, 1};
        for (int i = 0; i < 9; ++i) state_.transform.at(i) = t[i];
    }

    cv::Mat gray_;
    refFrameParams state_;
    tebrix_histo_matching_params params_;
};

TEST_F(HistoMatchingPhoto, UniformOffsetFoundAndUndone) {
    for (int darken : {12, -12, 7, 16, -16, 0}) {
        SCOPED_TRACE(darken);
        Plane curr = view(gray_, kOriginX + kDx, kOriginY + kDy,
                          [darken](uint8_t v) { return clip_level(static_cast<double>(v) - darken); });
        Plane matched = match_histogram_common_region(state_, curr, params_);
        EXPECT_EQ(state_.fallback.shift_thr_history.front(), darken);
        long long wrong = 0;
        for (int r = 0; r + kDy < kH; ++r)
            for (int c = 0; c + kDx < kW; ++c) {
                const int ref = state_.frame.at(r + kDy, c + kDx);
                const bool clipped = ref - darken < 0 || ref - darken > 255;
                wrong += !clipped && matched.at(r, c) != ref;
            }
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
