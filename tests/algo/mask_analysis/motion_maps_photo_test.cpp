// The motion maps on a photograph (a cluttered garage) through the driver's
// full-analysis pass: a patch of the photograph moves across it from frame
// to frame. After every frame the maps keep their invariants; at the end the
// strict map covers every place the patch was, and neither map holds
// anything far from them. Skipped when the photograph is not installed.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "corvanta_tebrix.h"
#include "driver_test_util.h"
#include "motion_test_util.h"
#include "tebrix_corvanta_params.h"

namespace {

using namespace corvanta_test;

const std::string kPhoto = std::string(CORVANTA_PHOTO_DIR) + "/motorcycle_left.png";

// The photograph's even-sized top-left part as an NV12 frame.
bool photo_frame(Frame* f) {
    serial_opencv();
    const cv::Mat bgr = cv::imread(kPhoto, cv::IMREAD_COLOR);
    if (bgr.empty()) return false;
    const cv::Mat even = bgr(cv::Rect(0, 0, bgr.cols & ~1, bgr.rows & ~1));
    cv::Mat i420;
    cv::cvtColor(even, i420, cv::COLOR_BGR2YUV_I420);
    const int w = even.cols, h = even.rows;
    *f = Frame{filled_plane(h, w, 0), filled_plane(h / 2, w, 0)};
    for (int r = 0; r < h; ++r) std::memcpy(f->luma.array(r), i420.ptr(r), static_cast<size_t>(w));
    const cv::Mat u = i420.rowRange(h, h + h / 4).reshape(1, h / 2);
    const cv::Mat v = i420.rowRange(h + h / 4, h + h / 2).reshape(1, h / 2);
    for (int r = 0; r < h / 2; ++r)
        for (int c = 0; c < w / 2; ++c) {
            f->chroma.at(r, 2 * c) = u.at<unsigned char>(r, c);
            f->chroma.at(r, 2 * c + 1) = v.at<unsigned char>(r, c);
        }
    return true;
}

// The photograph's `side` x `side` patch at (sx, sy) pasted at (x, y),
// chroma included.
void paste_patch(const Frame& from, Frame& to, int sx, int sy, int x, int y, int side) {
    for (int r = 0; r < side; ++r)
        std::memcpy(to.luma.array(y + r) + x, from.luma.array(sy + r) + sx, static_cast<size_t>(side));
    for (int r = 0; r < side / 2; ++r)
        std::memcpy(to.chroma.array(y / 2 + r) + x, from.chroma.array(sy / 2 + r) + sx, static_cast<size_t>(side));
}

class MotionMapsPhoto : public driver_test::DriverTest {};

TEST_F(MotionMapsPhoto, PatchMovingAcrossAPhotograph) {
    Frame ref;
    if (!photo_frame(&ref)) GTEST_SKIP() << "no photograph at " << kPhoto;
    const int rows = ref.luma.rows(), cols = ref.luma.cols();
    constexpr int kSide = 64, kSrcX = 40, kSrcY = 40, kY = 300, kFrames = 4;
    auto patch_x = [](int k) { return 200 + 90 * k; };
    ASSERT_GE(cols, patch_x(kFrames - 1) + kSide + 16);
    ASSERT_GE(rows, kY + kSide + 16);

    tebrix_corvanta_params params;
    corvanta_tebrix_set_default_params(params);
    params.pass = 1;
    params.analysis_mode = 1;  // full analysis
    params.num_ypx_units = 2;
    Frame out = copy_of(ref);
    tbxRect region{};
    ASSERT_EQ(corvanta_tebrix_setup(ref.luma, ref.chroma, params, out.luma, out.chroma, region), 0);
    Plane flags = filled_plane(1, 16, 0);
    Plane strict = filled_plane(rows, cols, 0), lower = filled_plane(rows, cols, 0);
    for (int k = 0; k < kFrames; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        Frame cur = copy_of(ref);
        paste_patch(ref, cur, kSrcX, kSrcY, patch_x(k), kY, kSide);
        const Plane strict_before = strict.clone_bytes(), lower_before = lower.clone_bytes();
        Plane luma = cur.luma;
        corvanta_tebrix_main(luma, cur.chroma, params, out.luma, out.chroma, region, flags);
        ASSERT_EQ(flags.at(0), 0) << "the frame completed";
        corvanta_tebrix_get_max_sad(strict, lower);
        EXPECT_TRUE(binary(strict));
        EXPECT_TRUE(binary(lower));
        EXPECT_TRUE(clear_outside(strict, region));
        EXPECT_TRUE(clear_outside(lower, region));
        EXPECT_TRUE(contained(strict, lower));
        EXPECT_TRUE(contained(strict_before, strict));
        EXPECT_TRUE(contained(lower_before, lower));
        // Nearly all of this frame's patch is in the strict map (a few
        // pixels may match what they cover).
        long long covered = 0;
        for (int r = kY; r < kY + kSide; ++r)
            for (int c = patch_x(k); c < patch_x(k) + kSide; ++c) covered += strict.at(r, c) != 0;
        EXPECT_GT(covered, kSide * kSide * 9 / 10);
    }
    // Nothing 12 pixels or more away from the patch's band.
    const int left = patch_x(0) - 12, right = patch_x(kFrames - 1) + kSide + 12;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            if (r < kY - 12 || r >= kY + kSide + 12 || c < left || c >= right) {
                ASSERT_EQ(strict.at(r, c), 0) << r << ", " << c;
                ASSERT_EQ(lower.at(r, c), 0) << r << ", " << c;
            }
}

}  // namespace
