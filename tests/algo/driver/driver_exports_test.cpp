// The driver's exported extras: the flag-byte writer, the RGB pass and its
// colour conversion, and the motion-estimation pyramids of the current
// frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver_test_util.h"
#include "guarded_buffer.h"
#include "log_capture.h"

namespace {

using driver_test::analysis_params;
using driver_test::DriverTest;
using driver_test::Frame;
using driver_test::Plane;
using RgbPlane = ArrayWrapper<unsigned int>;

// A flag byte is written as 0 or 1, so this fill marks a byte the writer never reached.
constexpr uint8_t kUnwritten = 0xEE;

// ---- flag bytes ----------------------------------------------------------------

class FlagWriter : public ::testing::TestWithParam<int> {};

// The flag is raised straight in the descriptor, not through a setter, because a setter may raise
// more than one: set_no_motion_vectors also raises entry 0.
TEST_P(FlagWriter, WritesTheSevenFlagBytesOfTheFlagSetAlone) {
    const int flag = GetParam();
    fallback_t fallback;
    fallback.error_descriptor[static_cast<size_t>(flag)] = 1;
    // The row has ten bytes for a descriptor of seven, so the last three show a write past the
    // end. For flag 2 the row must read 0 0 1 0 0 0 0, then three bytes of 0xEE.
    Plane flags(1, 10, 10);
    flags.fill(kUnwritten, true, true);
    corvanta_exit_main_prepare(fallback, flags);
    std::vector<int> want(10, kUnwritten);
    for (int i = 0; i < 7; ++i) want[static_cast<size_t>(i)] = i == flag ? 1 : 0;
    std::vector<int> got;
    for (int i = 0; i < 10; ++i) got.push_back(flags.at(i));
    EXPECT_EQ(got, want);
}

std::string flag_name(const ::testing::TestParamInfo<int>& info) {
    // The parameter is the index, so the table needs one name, in descriptor order, for each value
    // of the Range below; a longer Range would read past it. GoogleTest also requires the names to
    // be unique.
    static const char* const names[] = {"Error",        "LargeMotion",     "PoorStabilisation", "ExposureChange",
                                        "PoorFeatures", "NoMotionVectors", "RegionExceeded"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(EachFlag, FlagWriter, ::testing::Range(0, 7), flag_name);

// ---- colour conversion ---------------------------------------------------------

// An NV12 frame in one buffer: `height` luma rows, then the chroma rows,
// all with one stride; the views are what the conversion accepts.
struct Nv12 {
    // This must stay the first member: members are initialised in declaration order, and both
    // views take pointers into the buffer.
    Plane buffer;
    Plane luma;
    Plane chroma;
    // The chroma view starts at buffer row `height`, directly after the luma padding. For 64 x 32
    // with stride 128 that is byte 32 * 128 = 4096 of a 48-row buffer.
    Nv12(int width, int height, int stride)
        : buffer(height + height / 2, width, stride),
          luma(height, width, stride, buffer.array()),
          chroma(height / 2, width, stride, buffer.array(height)) {}
    void fill(uint8_t y, uint8_t u, uint8_t v) {
        luma.fill(y, true, true);
        for (int r = 0; r < chroma.rows(); ++r)
            for (int c = 0; c < chroma.cols(); c += 2) {
                // U goes to the even column and V to the odd one. The step of two needs an even
                // width, or the V write would fall outside the row's columns.
                chroma.at(r, c) = u;
                chroma.at(r, c + 1) = v;
            }
    }
};

// The four bytes of one pixel in memory order.
std::vector<int> pixel_bytes(unsigned int px) {
    unsigned char b[4];
    // Copying instead of shifting keeps the memory order whatever the byte order of the host, so
    // entry 0 is red and entry 3 is alpha.
    std::memcpy(b, &px, 4);
    return {b[0], b[1], b[2], b[3]};
}

struct Colour {
    const char* name;
    // The inputs are already rounded to bytes, which is one reason for a tolerance. Red gives Y =
    // 16 + 219 * 0.299 = 81.5, stored as 81, and converting back yields about 254 instead of 255.
    uint8_t y, u, v;  // BT.601 video range
    int r, g, b;
};

class ConvertColour : public ::testing::TestWithParam<Colour> {};

// In a flat frame all chroma samples are equal, so the result does not depend on how the
// conversion spreads them over the luma pixels.
TEST_P(ConvertColour, FlatFrameConvertsWithinTwoOfTheColour) {
    const Colour& c = GetParam();
    // The stride is twice the width, so code that steps rows by the width reads the wrong bytes.
    Nv12 f(64, 32, 128);
    f.fill(c.y, c.u, c.v);
    RgbPlane rgb(32, 64);
    ASSERT_EQ(corvanta_tebrix_convert_to_RGB(f.luma, f.chroma, rgb), 0);
    const std::vector<int> want = {c.r, c.g, c.b, 255};
    for (int r = 0; r < 32; ++r)
        for (int x = 0; x < 64; ++x) {
            const std::vector<int> got = pixel_bytes(rgb.at(r, x));
            for (int k = 0; k < 3; ++k) ASSERT_LE(std::abs(got[static_cast<size_t>(k)] - want[static_cast<size_t>(k)]), 2)
                << "row " << r << " column " << x << " channel " << k;
            // Only the colour channels have a tolerance; alpha must be exact.
            ASSERT_EQ(got[3], 255);
        }
}

// Y = 16 + 219 E'y, Cb and Cr = 128 + 224 E'c (rounded).
INSTANTIATE_TEST_SUITE_P(Bt601, ConvertColour,
                         ::testing::Values(Colour{"Red", 81, 90, 240, 255, 0, 0},
                                           Colour{"Blue", 41, 240, 110, 0, 0, 255},
                                           Colour{"Grey", 126, 128, 128, 128, 128, 128}),
                         [](const ::testing::TestParamInfo<Colour>& info) { return std::string(info.param.name); });

// Planes the conversion must refuse, built from a good 64 x 32 frame.
struct Refusal {
    // In make, f, other_chroma and backing own the memory, while luma, chroma and rgb are outputs
    // to be filled with views. The lambdas capture nothing, which lets them convert to this plain
    // function pointer.
    const char* name;
    // Returns the luma, chroma and RGB views to hand over.
    void (*make)(Nv12& f, Plane& other_chroma, Plane& luma, Plane& chroma, RgbPlane& rgb, RgbPlane& backing);
};

const Refusal kRefusals[] = {
    {"ChromaInItsOwnPlane",
     [](Nv12& f, Plane& other, Plane& luma, Plane& chroma, RgbPlane& rgb, RgbPlane& backing) {
         luma = f.luma;
         // Rows, columns and stride are all as required; only the place in memory is wrong.
         chroma = other;
         rgb = backing;
     }},
    {"ChromaAtColumnsTimesRows",
     [](Nv12& f, Plane&, Plane& luma, Plane& chroma, RgbPlane& rgb, RgbPlane& backing) {
         luma = f.luma;
         // Columns times rows is 2048 bytes, which with stride 128 is luma row 16. The chroma
         // belongs at stride times rows, byte 4096, so this catches a check that ignores the
         // padding.
         chroma = Plane(16, 64, 128, f.buffer.array() + 64 * 32);
         rgb = backing;
     }},
    {"ChromaTooFewRows",
     [](Nv12& f, Plane&, Plane& luma, Plane& chroma, RgbPlane& rgb, RgbPlane& backing) {
         luma = f.luma;
         // The start is right, but 32 luma rows need 16 chroma rows.
         chroma = Plane(15, 64, 128, f.chroma.array());
         rgb = backing;
     }},
    {"OddWidth",
     [](Nv12& f, Plane&, Plane& luma, Plane& chroma, RgbPlane& rgb, RgbPlane& backing) {
         // Both views are narrowed together, so luma and chroma still agree with each other and
         // only the odd width is left to refuse.
         luma = Plane(32, 63, 128, f.luma.array());
         chroma = Plane(16, 63, 128, f.chroma.array());
         rgb = backing;
     }},
    {"OddHeight",
     [](Nv12& f, Plane&, Plane& luma, Plane& chroma, RgbPlane& rgb, RgbPlane& backing) {
         luma = Plane(31, 64, 128, f.luma.array());
         // The chroma starts right after the 31 luma rows and has 31 / 2 = 15 rows, so its
         // position and row count fit and the odd height is what remains.
         chroma = Plane(15, 64, 128, f.luma.array(31));
         rgb = backing;
     }},
    {"RgbOneRowShort",
     [](Nv12& f, Plane&, Plane& luma, Plane& chroma, RgbPlane& rgb, RgbPlane& backing) {
         luma = f.luma;
         chroma = f.chroma;
         // The stride stays at 64 pixels and the memory is large enough; only the view is too
         // small.
         rgb = RgbPlane(31, 64, 64, backing.array());
     }},
    {"RgbOneColumnShort",
     [](Nv12& f, Plane&, Plane& luma, Plane& chroma, RgbPlane& rgb, RgbPlane& backing) {
         luma = f.luma;
         chroma = f.chroma;
         rgb = RgbPlane(32, 63, 64, backing.array());
     }},
    {"NoRgbData",
     [](Nv12& f, Plane&, Plane& luma, Plane& chroma, RgbPlane& rgb, RgbPlane&) {
         luma = f.luma;
         chroma = f.chroma;
         rgb = RgbPlane();
     }},
};

class ConvertRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(ConvertRefusal, RefusedWithAnErrorLineAndTheRgbPlaneUntouched) {
    Nv12 f(64, 32, 128);
    f.fill(81, 90, 240);
    Plane other(16, 64, 128);
    other.fill(128, true, true);
    RgbPlane backing(32, 64, 64);
    // The whole backing plane gets a marker value, so that a single converted pixel is noticed.
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 64; ++c) backing.at(r, c) = 0xDEADBEEFu;
    Plane luma, chroma;
    RgbPlane rgb;
    GetParam().make(f, other, luma, chroma, rgb, backing);
    // The capture has to exist before the call. The count below asks for exactly one line, so a
    // refusal that reports twice fails as well.
    corvanta_test::LogCapture log(true);
    EXPECT_EQ(corvanta_tebrix_convert_to_RGB(luma, chroma, rgb), 1);
    EXPECT_EQ(log.count_containing("corvanta_tebrix_convert_to_RGB: "), 1);
    // The backing plane is compared, not rgb, because rgb may be empty or one row or column short.
    // This also covers the pixels just outside the short views.
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 64; ++c) ASSERT_EQ(backing.at(r, c), 0xDEADBEEFu) << r << ", " << c;
}

INSTANTIATE_TEST_SUITE_P(Planes, ConvertRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// ---- RGB pass ------------------------------------------------------------------

// Frames of width 1000 (stride 1024) in guarded buffers through pass 2,
// which always writes its output (blended, or the frame itself).
class DriverRgbPass : public DriverTest {
protected:
    static constexpr int kW = 1000;
    static constexpr int kH = 256;
    // 1000 rounded up to a multiple of 128, which leaves 24 padding bytes after the pixels of each
    // row.
    static constexpr int kStride = 1024;

    static tebrix_corvanta_params blend_params() {
        tebrix_corvanta_params p;
        // The defaults must come first: the call overwrites blend_mode, mask_mode, num_ypx_units
        // and the display region, so settings made before it would be lost.
        corvanta_tebrix_set_default_params(p);
        p.pass = 2;
        p.blend_mode = 1;
        p.mask_mode = 0;
        p.num_ypx_units = 2;
        // All values are even and the region ends at column 908 and row 204, inside the 1000 x 256
        // frame, so aligning it changes nothing.
        p.initial_display_active_region = {8, 4, 900, 200};
        return p;
    }

    // ASSERT_EQ needs a function returning void, and on failure it leaves only this helper. The
    // setup's output frame and region are dropped here.
    void open(tebrix_corvanta_params& params, Frame& ref) {
        Frame out(kW, kH);
        tbxRect region = {0, 0, 0, 0};
        ASSERT_EQ(corvanta_tebrix_setup(ref.luma, ref.chroma, params, out.luma, out.chroma, region), 0);
    }
};

// The expected pixels come from two steps, the plain pass and then the conversion, and the RGB
// pass must reproduce them byte for byte from the same reference and input.
TEST_F(DriverRgbPass, ConvertsThePlainPassOutputAndWritesNothingOutside) {
    Frame ref(kW, kH);
    ref.randomize(3);
    Frame input(kW, kH);
    input.randomize(4);

    // The plain pass on a fresh stage.
    tebrix_corvanta_params params = blend_params();
    open(params, ref);
    Frame out(kW, kH);
    Plane flags(1, 10, 10);
    tbxRect region = {0, 0, 0, 0};
    Plane luma_in = input.luma;
    corvanta_tebrix_main(luma_in, input.chroma, params, out.luma, out.chroma, region, flags);
    // The conversion refuses chroma that does not follow the luma in memory, so the output is
    // first gathered into one buffer. The copy goes row by row because the strides may differ.
    Nv12 plain(kW, kH, kStride);
    for (int r = 0; r < kH; ++r) std::memcpy(plain.luma.array(r), out.luma.array(r), kW);
    for (int r = 0; r < kH / 2; ++r) std::memcpy(plain.chroma.array(r), out.chroma.array(r), kW);
    RgbPlane want(kH, kW);
    ASSERT_EQ(corvanta_tebrix_convert_to_RGB(plain.luma, plain.chroma, want), 0);
    // Without this the second run would start from the state left by the first, and the two
    // results could not be compared.
    corvanta_tebrix_destroy();

    // The RGB pass on another fresh stage, every plane guarded.
    params = blend_params();
    open(params, ref);
    corvanta_test::GuardedRange luma_buf(static_cast<size_t>(kH) * kStride, 0);
    corvanta_test::GuardedRange chroma_buf(static_cast<size_t>(kH / 2) * kStride, 0);
    corvanta_test::GuardedRange rgb_buf(static_cast<size_t>(kH) * kW * 4, 0);
    // Luma and chroma sit in separate buffers here. The conversion alone would refuse such a pair,
    // but the RGB pass has to accept it as input.
    Plane luma(kH, kW, kStride, luma_buf.begin());
    Plane chroma(kH / 2, kW, kStride, chroma_buf.begin());
    input.luma.copy_to(luma);
    input.chroma.copy_to(chroma);
    // An RgbPlane counts its stride in pixels, not bytes: kW pixels of four bytes fill the guarded
    // range exactly, with no padding at the end of the last row.
    RgbPlane rgb(kH, kW, kW, reinterpret_cast<unsigned int*>(rgb_buf.begin()));
    tbxRect rgb_region = {0, 0, 0, 0};
    EXPECT_EQ(corvanta_tebrix_main_RGB(luma, chroma, params, rgb, rgb_region, flags), 0);
    EXPECT_EQ(rgb_region, region);
    EXPECT_TRUE(luma_buf.outside_intact());
    EXPECT_TRUE(chroma_buf.outside_intact());
    EXPECT_TRUE(rgb_buf.outside_intact());
    // Only the 4000 pixel bytes of each row are compared, since want chose its own stride and may
    // have padding.
    for (int r = 0; r < kH; ++r)
        ASSERT_EQ(std::memcmp(rgb.array(r), want.array(r), static_cast<size_t>(kW) * 4), 0) << "row " << r;
}

TEST_F(DriverRgbPass, OddHeightIsRefused) {
    // A pass value that runs only the common steps, then the conversion.
    tebrix_corvanta_params params = analysis_params(0);
    params.pass = 3;
    constexpr int kOddH = 255;
    Plane luma(kOddH, kW, kStride);
    // Rounding up gives 128 chroma rows for 255 luma rows, so the last luma row has chroma too.
    Plane chroma((kOddH + 1) / 2, kW, kStride);
    luma.fill(81, true, true);
    chroma.fill(128, true, true);
    corvanta_test::GuardedRange rgb_buf(static_cast<size_t>(kOddH) * kW * 4, 0);
    RgbPlane rgb(kOddH, kW, kW, reinterpret_cast<unsigned int*>(rgb_buf.begin()));
    Plane flags(1, 10, 10);
    tbxRect region = {0, 0, 0, 0};
    corvanta_test::LogCapture log(true);
    EXPECT_EQ(corvanta_tebrix_main_RGB(luma, chroma, params, rgb, region, flags), 1);
    // The text is that of the conversion, which shows that the pass got that far before the
    // refusal.
    EXPECT_EQ(log.count_containing("corvanta_tebrix_convert_to_RGB: not an even size"), 1);
    EXPECT_TRUE(rgb_buf.poisoned(0, rgb_buf.size()));
    EXPECT_TRUE(rgb_buf.outside_intact());
}

// ---- motion-estimation pyramids --------------------------------------------------

struct Size {
    // Columns come first here, the reverse of the Plane constructor's order.
    int cols, rows;
};

// Comparing the whole list also checks the number of levels.
std::vector<Size> level_sizes(const std::vector<Plane>& pyr) {
    std::vector<Size> s;
    for (const Plane& p : pyr) s.push_back({p.cols(), p.rows()});
    return s;
}

// GoogleTest uses these two operators to compare the size lists and to print them on a mismatch.
bool operator==(const Size& a, const Size& b) { return a.cols == b.cols && a.rows == b.rows; }
std::ostream& operator<<(std::ostream& os, const Size& s) { return os << s.cols << "x" << s.rows; }

class DriverPyramids : public DriverTest {};

TEST_F(DriverPyramids, EntryOfTheCurrentIndexIsReplacedWithThePyramidSizes) {
    tebrix_corvanta_params params = analysis_params(0);
    const int levels = params.stab_params.num_pyr_levels_OF;
    // The cropped list below has six entries, so a changed default stops here with a clear
    // message.
    ASSERT_EQ(levels, 6);
    Frame frame(320, 240);
    frame.randomize(9);
    refFrameParams& st = *refFrameParamsFactory::instance();
    for (int index : {0, 1}) {
        SCOPED_TRACE(index);
        // This index, not an argument of the call, selects the entry that is built.
        st.me_cur_index = index;
        for (int call = 0; call < 2; ++call) {  // the second call replaces the first's levels
            corvanta_tebrix_generate_pyramids(frame.luma, frame.chroma, params);
            const std::vector<Size> luma = {{320, 240}, {160, 120}, {80, 60}};
            // Chroma has half the luma size on both axes, so its level 0 has the size of luma
            // level 1.
            const std::vector<Size> uv = {{160, 120}, {80, 60}, {40, 30}};
            EXPECT_EQ(level_sizes(st.me_stab_frame_pyr[index][0]), luma);
            EXPECT_EQ(level_sizes(st.me_stab_frame_pyr[index][1]), uv);
            EXPECT_EQ(level_sizes(st.me_stab_frame_pyr[index][2]), uv);
            // Six levels mean five halvings, so both sizes must be multiples of 32: 240 is cut to
            // 224, which ends at 7, while 320 already fits and ends at 10. Uncropped, 240 would
            // reach 15 at the fifth level.
            const std::vector<Size> cropped = {{320, 224}, {160, 112}, {80, 56}, {40, 28}, {20, 14}, {10, 7}};
            EXPECT_EQ(level_sizes(st.me_stab_cropped_frame_pyr[index]), cropped);
        }
        // Level 0: the luma shared, U and V split from the interleaved chroma.
        EXPECT_EQ(st.me_stab_frame_pyr[index][0][0].array(), frame.luma.array());
        // Both pyramids point at the caller's luma, so a later write to the frame shows in level 0
        // of each.
        EXPECT_EQ(st.me_stab_cropped_frame_pyr[index][0].array(), frame.luma.array());
        const Plane& u = st.me_stab_frame_pyr[index][1][0];
        const Plane& v = st.me_stab_frame_pyr[index][2][0];
        for (int r = 0; r < 120; ++r)
            for (int c = 0; c < 160; ++c) {
                // Each chroma row of 320 bytes holds 160 pairs, U at column 2c and V at 2c + 1.
                ASSERT_EQ(u.at(r, c), frame.chroma.at(r, 2 * c));
                ASSERT_EQ(v.at(r, c), frame.chroma.at(r, 2 * c + 1));
            }
    }
}

TEST_F(DriverPyramids, IndexOutsideTheTwoEntriesBuildsNothing) {
    tebrix_corvanta_params params = analysis_params(0);
    Frame frame(64, 64);
    refFrameParams& st = *refFrameParamsFactory::instance();
    for (int index : {-1, 2}) {
        SCOPED_TRACE(index);
        st.me_cur_index = index;
        // A new capture for each index restarts the count.
        corvanta_test::LogCapture log(true);
        corvanta_tebrix_generate_pyramids(frame.luma, frame.chroma, params);
        EXPECT_EQ(log.count_containing("me_cur_index " + std::to_string(index) + " outside 0..1"), 1);
        // Both entries are checked, so a bad index clamped to 0 or 1 would be caught too. This
        // relies on the state being new when the test starts.
        for (int e = 0; e < 2; ++e) {
            EXPECT_TRUE(st.me_stab_cropped_frame_pyr[e].empty());
            for (int k = 0; k < 3; ++k) EXPECT_TRUE(st.me_stab_frame_pyr[e][k].empty());
        }
    }
}

}  // namespace
