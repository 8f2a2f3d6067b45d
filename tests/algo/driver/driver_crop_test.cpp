// The crop-and-zoom export: the display region of a frame enlarged into a
// centred window of the output with black bars around it, and the black
// frame of every zoom it refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "array_wrapper.h"
#include "corvanta_tebrix.h"

namespace {

using Plane = ArrayWrapper<unsigned char>;

constexpr uint8_t kRegionLuma = 90, kRegionU = 100, kRegionV = 160;

struct CropCase {
    const char* name;
    tbxRect region;           // before alignment
    int scaled_w, scaled_h;   // the requested window
    int out_w, out_h;         // frame_out
    bool zooms;               // false: refused, all black
    int win_x, win_y, win_w, win_h;  // the expected window when it zooms
};

// Source frames are 128 x 64; the regions align to 64 x 32 at (8, 4).
const CropCase kCases[] = {
    {"EvenSizes", {8, 4, 64, 32}, 128, 64, 192, 96, true, 32, 16, 128, 64},
    {"OddSizesRoundUp", {8, 4, 64, 32}, 101, 51, 192, 96, true, 44, 22, 102, 52},
    {"OddOffsetsRoundDown", {7, 3, 65, 33}, 100, 52, 192, 98, true, 46, 22, 100, 52},
    {"WindowCappedAtTheOutput", {8, 4, 64, 32}, 400, 300, 192, 96, true, 0, 0, 192, 96},
    {"SameSizeAsTheRegion", {8, 4, 64, 32}, 64, 32, 192, 96, true, 64, 32, 64, 32},
    {"SmallerInWidth", {8, 4, 64, 32}, 48, 64, 192, 96, false, 0, 0, 0, 0},
    {"SmallerInHeight", {8, 4, 64, 32}, 128, 16, 192, 96, false, 0, 0, 0, 0},
    {"SmallerOnBothAxes", {8, 4, 64, 32}, 32, 16, 192, 96, false, 0, 0, 0, 0},
    {"OddOutputWidth", {8, 4, 64, 32}, 400, 96, 191, 96, false, 0, 0, 0, 0},
    {"EmptyRegion", {8, 4, 0, 0}, 128, 64, 192, 96, false, 0, 0, 0, 0},
    {"NegativeSizes", {8, 4, 64, 32}, -128, -64, 192, 96, false, 0, 0, 0, 0},
    {"RegionOutsideTheFrame", {64, 32, 128, 64}, 192, 96, 192, 96, false, 0, 0, 0, 0},
};

class CropUpscale : public ::testing::TestWithParam<CropCase> {};

TEST_P(CropUpscale, WindowHoldsTheFlatRegionAndEverythingElseIsBlack) {
    const CropCase& c = GetParam();
    // A flat region in a frame of other values, so a wrong crop shows.
    Plane frame(64, 128), frame_chroma(32, 128);
    for (int r = 0; r < 64; ++r)
        for (int x = 0; x < 128; ++x) {
            const bool in = x >= 8 && x < 72 && r >= 4 && r < 36;
            frame.at(r, x) = in ? kRegionLuma : 250;
            frame_chroma.at(r / 2, x) = in ? (x % 2 == 0 ? kRegionU : kRegionV) : 10;
        }
    Plane out(c.out_h, c.out_w), out_chroma(c.out_h / 2, c.out_w);
    for (int r = 0; r < c.out_h; ++r)
        for (int x = 0; x < c.out_w; ++x) {
            out.at(r, x) = 0xEE;
            if (r < c.out_h / 2) out_chroma.at(r, x) = 0xEE;
        }

    const int status =
        corvanta_tebrix_crop_upscale(frame, frame_chroma, c.region, c.scaled_w, c.scaled_h, out, out_chroma);
    EXPECT_EQ(status == 0, c.zooms) << "status " << status;

    for (int r = 0; r < c.out_h; ++r)
        for (int x = 0; x < c.out_w; ++x) {
            const bool in = c.zooms && x >= c.win_x && x < c.win_x + c.win_w && r >= c.win_y &&
                            r < c.win_y + c.win_h;
            ASSERT_EQ(out.at(r, x), in ? kRegionLuma : 0) << "luma row " << r << " column " << x;
        }
    for (int r = 0; r < c.out_h / 2; ++r)
        for (int x = 0; x < c.out_w; ++x) {
            const bool in = c.zooms && x >= c.win_x && x < c.win_x + c.win_w && r >= c.win_y / 2 &&
                            r < (c.win_y + c.win_h) / 2;
            const int want = !in ? 128 : x % 2 == 0 ? kRegionU : kRegionV;
            ASSERT_EQ(out_chroma.at(r, x), want) << "chroma row " << r << " column " << x;
        }
}

INSTANTIATE_TEST_SUITE_P(Geometry, CropUpscale, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CropCase>& info) { return std::string(info.param.name); });

}  // namespace
