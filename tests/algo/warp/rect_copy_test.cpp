// The rectangle copy against a scalar row copy, in guarded planes whose
// last source and destination rows end at a guard page, on random widths,
// heights, pitches and offsets; then the edge cases of its row-set split.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "kelm.h"
#include "random_plane.h"
#include "ypx_rectangle_copy.h"

namespace {

using corvanta_test::GuardedPlane;
using corvanta_test::PlaneShape;

using CopyFn = void (*)(int, int, uint8_t*, int, const uint8_t*, int);

// The scalar reference: width bytes of each row.
void reference_copy(int width, int height, uint8_t* dst, int dst_pitch, const uint8_t* src, int src_pitch) {
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) dst[r * dst_pitch + c] = src[r * src_pitch + c];
}

class UnitHold {
public:
    UnitHold() { EXPECT_EQ(kelm_ypx_lock(KELM_YPX_MODE_128B), 0); }
    ~UnitHold() { kelm_ypx_unlock(); }
};

struct Case {
    int width, height;
    int dst_pitch, src_pitch;
    size_t dst_offset, src_offset;
};

// Copies with `fn` and with the reference into two poisoned guarded
// planes of the case's shape and compares every byte, padding included.
void run_case(const Case& k, CopyFn fn, std::mt19937& rng) {
    SCOPED_TRACE(testing::Message() << "width " << k.width << " height " << k.height << " dst pitch " << k.dst_pitch
                                    << " src pitch " << k.src_pitch << " dst off " << k.dst_offset << " src off "
                                    << k.src_offset);
    const int rows = k.height > 0 ? k.height : 1;
    const int wcols = k.width > 0 ? k.width : 1;
    GuardedPlane<uint8_t> src(PlaneShape{rows, wcols, k.src_pitch, k.src_offset});
    GuardedPlane<uint8_t> dst(PlaneShape{rows, wcols, k.dst_pitch, k.dst_offset});
    GuardedPlane<uint8_t> want(PlaneShape{rows, wcols, k.dst_pitch, k.dst_offset});
    src.fill_random(rng);
    {
        UnitHold hold;
        fn(k.width, k.height, dst.data(), k.dst_pitch, src.data(), k.src_pitch);
    }
    if (k.width > 0 && k.height > 0) reference_copy(k.width, k.height, want.data(), k.dst_pitch, src.data(), k.src_pitch);
    // Every byte of the plane's range, row padding included, equals the
    // reference (poison where nothing may be written).
    const size_t span = static_cast<size_t>(rows - 1) * k.dst_pitch + wcols;
    EXPECT_EQ(std::memcmp(dst.data(), want.data(), span), 0);
    EXPECT_TRUE(dst.range().outside_intact());
}

TEST(RectCopy, GeneralEntryEqualsRowCopyOnRandomShapes) {
    std::mt19937 rng(7101);
    for (int it = 0; it < 600; ++it) {
        Case k;
        k.width = corvanta_test::uniform_int(rng, 1, 700);
        k.height = corvanta_test::uniform_int(rng, 1, 24);
        // Pitches of every trailing-zero count: random, or a multiple of a
        // random power of two.
        auto pitch = [&](int w) {
            const int shift = corvanta_test::uniform_int(rng, 0, 8);
            const int unit = 1 << shift;
            const int p = w + corvanta_test::uniform_int(rng, 0, 300);
            return (p + unit - 1) / unit * unit;
        };
        k.dst_pitch = pitch(k.width);
        k.src_pitch = pitch(k.width);
        k.dst_offset = static_cast<size_t>(corvanta_test::uniform_int(rng, 0, 127));
        k.src_offset = static_cast<size_t>(corvanta_test::uniform_int(rng, 0, 127));
        run_case(k, ypx_rectangle_copy_general_V128, rng);
    }
}

TEST(RectCopy, AlignedEntryEqualsRowCopyWithPitchesOfWholeVectors) {
    std::mt19937 rng(7102);
    for (int it = 0; it < 300; ++it) {
        Case k;
        k.width = corvanta_test::uniform_int(rng, 1, 600);
        k.height = corvanta_test::uniform_int(rng, 1, 12);
        k.dst_pitch = (k.width + 127) / 128 * 128 + 128 * corvanta_test::uniform_int(rng, 0, 2);
        k.src_pitch = (k.width + 127) / 128 * 128 + 128 * corvanta_test::uniform_int(rng, 0, 2);
        k.dst_offset = static_cast<size_t>(corvanta_test::uniform_int(rng, 0, 127));
        k.src_offset = static_cast<size_t>(corvanta_test::uniform_int(rng, 0, 127));
        // The rows must still fit the pitch from their offset onwards.
        run_case(k, ypx_rectangle_copy_V128, rng);
    }
}

TEST(RectCopy, EdgeCasesOfTheRowSetSplit) {
    std::mt19937 rng(7103);
    const Case cases[] = {
        {0, 5, 128, 128, 0, 0},      // width 0: nothing written
        {64, 0, 128, 128, 0, 0},     // height 0: nothing written
        {-3, 4, 128, 128, 0, 0},     // negative width: nothing
        {200, 1, 37, 91, 5, 77},     // one row, any pitches
        {50, 9, 64, 64, 0, 0},       // pitches of 64: even and odd rows
        {30, 5, 40, 40, 3, 9},       // pitches of 40: 16 sets, 5 rows
        {30, 21, 40, 40, 3, 9},      // 21 rows over 16 sets: 5 sets of two
        {1, 17, 3, 5, 11, 1},        // a one-byte column
        {16, 6, 128, 256, 120, 0},   // a row across a vector boundary
        {200, 7, 384, 384, 10, 100}, // different alignments
        {300, 3, 300, 301, 0, 0},    // odd pitch
        {128, 4, 128, 128, 0, 0},    // whole vectors
    };
    for (const Case& k : cases) {
        run_case(k, ypx_rectangle_copy_general_V128, rng);
        if (k.dst_pitch % 128 == 0 && k.src_pitch % 128 == 0) run_case(k, ypx_rectangle_copy_V128, rng);
    }
}

TEST(RectCopy, OneByteColumnChangesExactlyOneBytePerRow) {
    std::vector<uint8_t> src(40 * 9, 0x11), dst(40 * 9, 0x22);
    {
        UnitHold hold;
        ypx_rectangle_copy_general_V128(1, 9, dst.data() + 5, 40, src.data() + 7, 40);
    }
    int changed = 0;
    for (size_t i = 0; i < dst.size(); ++i) changed += dst[i] != 0x22;
    EXPECT_EQ(changed, 9);
    for (int r = 0; r < 9; ++r) EXPECT_EQ(dst[r * 40 + 5], 0x11);
}

}  // namespace
