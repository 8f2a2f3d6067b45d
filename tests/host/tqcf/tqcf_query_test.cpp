// The queries of the DMA engine stand-in: alignments, recommended stride,
// frame sizes and chroma offset, and the caller-side geometry that mirrors
// how the frame staging derives a compressed frame's geometry from them.
#include <gtest/gtest.h>

#include <cstdint>

#include "tqcf.h"

namespace {

// The compressed size bound computed independently: header, one table
// entry and one mode byte per 128 x 32 tile of each plane, and the bytes.
uint64_t expected_bound(uint64_t w, uint64_t h) {
    // Integer division after adding 127 rounds up, so a width of 129 bytes counts as two tiles and
    // 128 as one.
    const uint64_t tiles_x = (w + 127) / 128;
    // An odd height drops its half row: 5 luma rows give 2 chroma rows, and a single luma row
    // gives none, hence no chroma tiles either.
    const uint64_t chroma_rows = h / 2;
    // Both planes share tiles_x because interleaved NV12 chroma has as many bytes per row as luma;
    // just the row counts differ.
    const uint64_t tiles = tiles_x * ((h + 31) / 32) + tiles_x * ((chroma_rows + 31) / 32);
    // Five bytes per tile are the 4-byte table entry plus the mode byte. For 128 x 32 there is one
    // tile in each plane, so 64 + 10 + 4096 + 2048 = 6218. The sum stays in 64 bits so that
    // callers can see when it passes 32 bits.
    return 64 + 5 * tiles + w * h + w * chroma_rows;
}

// Rounds x up to a multiple of a, which need not be a power of two but must not be 0. With x =
// 1000 and a = 128, 1127 less its remainder 103 gives 1024.
uint64_t round_up(uint64_t x, uint64_t a) { return x + a - 1 - ((x + a - 1) % a); }

TEST(TqcfQuery, AlignmentOfBothFormats) {
    for (int format : {DMA_WRAPPER_FMT_NV12, DMA_WRAPPER_FMT_NV12_Y}) {
        stDmaWrapper_RoiAlignInfo a{0, 0};
        ASSERT_EQ(nDmaWrapper_GetFmtAlignment(format, true, &a), TQCF_OK);
        EXPECT_EQ(a.u16W, 128);
        EXPECT_EQ(a.u16H, 32);
        EXPECT_EQ(nDmaWrapper_GetRecommendedIntermBufStride(format, &a, true), 128);
        ASSERT_EQ(nDmaWrapper_GetFmtAlignment(format, false, &a), TQCF_OK);
        EXPECT_EQ(a.u16W, 1);
        EXPECT_EQ(a.u16H, 1);
        // A width alignment of 1 still gives 128: the stride has its own minimum step, whatever
        // the format's alignment.
        EXPECT_EQ(nDmaWrapper_GetRecommendedIntermBufStride(format, &a, false), 128);
    }
}

TEST(TqcfQuery, RefusedAlignmentQueriesLeaveTheRecord) {
    for (int format : {0, 3, -1, 100}) {
        // The values 7 and 9 are markers that no successful query here returns, so any write to
        // the record on a refused query shows up below.
        stDmaWrapper_RoiAlignInfo a{7, 9};
        EXPECT_EQ(nDmaWrapper_GetFmtAlignment(format, true, &a), TQCF_ERR_ARG) << format;
        EXPECT_EQ(a.u16W, 7);
        EXPECT_EQ(a.u16H, 9);
        // The record still holds a usable width alignment of 7, so the 0 can only come from the
        // refused format.
        EXPECT_EQ(nDmaWrapper_GetRecommendedIntermBufStride(format, &a, true), 0) << format;
    }
    EXPECT_EQ(nDmaWrapper_GetFmtAlignment(DMA_WRAPPER_FMT_NV12, true, nullptr), TQCF_ERR_ARG);
    EXPECT_EQ(nDmaWrapper_GetRecommendedIntermBufStride(DMA_WRAPPER_FMT_NV12, nullptr, true), 0);
    // Only the width alignment is zero here; a valid height alignment does not rescue the record.
    const stDmaWrapper_RoiAlignInfo zero{0, 32};
    EXPECT_EQ(nDmaWrapper_GetRecommendedIntermBufStride(DMA_WRAPPER_FMT_NV12, &zero, true), 0);
}

TEST(TqcfQuery, RecommendedStrideIsAMultipleOf128AndOfTheWidthAlignment) {
    // The expected stride is the least common multiple of 128 and the width alignment: 96 = 32 * 3
    // gives 384, and 640 is already 5 * 128. The odd 65535 shares no factor with 128, so its
    // result is the full product, far beyond 16 bits, which is why the expectation is an int.
    const struct {
        uint16_t width_align;
        int stride_align;
    } cases[] = {{1, 128}, {2, 128}, {3, 384}, {64, 128}, {96, 384}, {128, 128}, {256, 256}, {640, 640},
                 {65535, 128 * 65535}};
    for (const auto& c : cases) {
        const stDmaWrapper_RoiAlignInfo a{c.width_align, 32};
        EXPECT_EQ(nDmaWrapper_GetRecommendedIntermBufStride(DMA_WRAPPER_FMT_NV12_Y, &a, true), c.stride_align)
            << c.width_align;
    }
}

// The frame staging's derivation for a compressed frame, done the way it
// does it, for a table of sizes; then the helper's geometry agrees.
TEST(TqcfQuery, StagingDerivationAndHelperGeometryAgree) {
    // width and height are the picture's size; w, h and stride are the geometry expected after
    // rounding. For 1920 x 1080 the width is already 15 * 128, while the height grows to 34 * 32 =
    // 1088. The width 65408 is 511 * 128, the largest multiple of 128 that fits 16 bits.
    const struct {
        uint32_t width, height;
        uint16_t w, h, stride;
    } cases[] = {
        {1920, 1080, 1920, 1088, 1920}, {1000, 750, 1024, 768, 1024}, {1, 1, 128, 32, 128},
        {128, 32, 128, 32, 128},        {129, 33, 256, 64, 256},      {4000, 3000, 4096, 3008, 4096},
        {65408, 16, 65408, 32, 65408},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        stDmaWrapper_RoiAlignInfo a{};
        ASSERT_EQ(nDmaWrapper_GetFmtAlignment(DMA_WRAPPER_FMT_NV12_Y, true, &a), TQCF_OK);
        const int s = nDmaWrapper_GetRecommendedIntermBufStride(DMA_WRAPPER_FMT_NV12_Y, &a, true);
        // A stride of 0 means a refused query, and round_up would then divide by zero, so the test
        // stops here.
        ASSERT_GT(s, 0);
        stDmaWrapper_FrameProp f;
        f.u16H = static_cast<uint16_t>(round_up(c.height, a.u16H));
        f.u16W = static_cast<uint16_t>(round_up(c.width, a.u16W));
        f.u16Stride = static_cast<uint16_t>(round_up(c.width, static_cast<uint64_t>(s)));
        EXPECT_EQ(f.u16W, c.w);
        EXPECT_EQ(f.u16H, c.h);
        EXPECT_EQ(f.u16Stride, c.stride);
        EXPECT_EQ(f.u16Stride % 128, 0);
        const uint64_t linear = uint64_t{c.stride} * c.h + uint64_t{c.stride} * (c.h / 2);
        // Alignments were asked for with the NV12_Y format, but sizes and offsets need NV12, since
        // the size queries refuse NV12_Y. For 1920 x 1080 the linear size is 2088960 luma bytes
        // plus 1044480 chroma bytes, 3133440 in all.
        EXPECT_EQ(nDmaWrapper_GetFramesize(DMA_WRAPPER_FMT_NV12, &f, false), linear);
        EXPECT_EQ(nDmaWrapper_GetFramesize(DMA_WRAPPER_FMT_NV12, &f, true), expected_bound(c.w, c.h));
        EXPECT_EQ(addrDmaWrapper_GetChromaOffset(DMA_WRAPPER_FMT_NV12, &f, false), uint64_t{c.stride} * c.h);
        EXPECT_EQ(addrDmaWrapper_GetChromaOffset(DMA_WRAPPER_FMT_NV12, &f, false) % 128, 0u);

        tqcf_geometry_t g{};
        ASSERT_EQ(tqcf_geometry_for(c.width, c.height, &g), TQCF_OK);
        EXPECT_EQ(g.u16W, f.u16W);
        EXPECT_EQ(g.u16H, f.u16H);
        EXPECT_EQ(g.u16Stride, f.u16Stride);
        EXPECT_EQ(g.compressed_size, nDmaWrapper_GetFramesize(DMA_WRAPPER_FMT_NV12, &f, true));
        EXPECT_EQ(g.linear_size, nDmaWrapper_GetFramesize(DMA_WRAPPER_FMT_NV12, &f, false));
        EXPECT_EQ(g.chroma_offset, addrDmaWrapper_GetChromaOffset(DMA_WRAPPER_FMT_NV12, &f, false));
    }
}

// Any geometry the record can hold, aligned or not: the sizes are the 64-bit
// values when they fit 32 bits, else 0.
TEST(TqcfQuery, FrameSizesForAnyGeometryOr0) {
    // Height comes before width, in the same order as the positional initialisation of the frame
    // record below.
    const struct {
        uint16_t h, w, stride;
    } cases[] = {
        {2, 1, 1},           {5, 3, 3},          {1, 7, 9},          {1080, 1920, 1920},  {1088, 1000, 1000},
        {65535, 65535, 65535}, {32768, 65408, 65408}, {43690, 65535, 65535}, {43691, 65535, 65535},
        {65535, 1, 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " stride " + std::to_string(c.stride));
        const stDmaWrapper_FrameProp f{c.h, c.w, c.stride};
        const uint64_t bound = expected_bound(c.w, c.h);
        const uint64_t linear = uint64_t{c.stride} * (c.h + c.h / 2);
        // One flag decides all three answers, so a size that fits by itself is still 0 when the
        // other does not. At 65535 x 43690 the linear size is 4294836225 and fits, but the bound
        // adds 5245504 bytes and does not. With height 65535, width 1 and stride 65535 it is the
        // linear size that overflows.
        const bool fits = bound <= 0xFFFFFFFFu && linear <= 0xFFFFFFFFu;
        EXPECT_EQ(nDmaWrapper_GetFramesize(DMA_WRAPPER_FMT_NV12, &f, true), fits ? bound : 0);
        EXPECT_EQ(nDmaWrapper_GetFramesize(DMA_WRAPPER_FMT_NV12, &f, false), fits ? linear : 0);
        EXPECT_EQ(addrDmaWrapper_GetChromaOffset(DMA_WRAPPER_FMT_NV12, &f, false),
                  fits ? uint64_t{c.stride} * c.h : 0);
    }
}

TEST(TqcfQuery, RefusedFrameRecordsGive0) {
    const struct {
        int format;
        uint16_t h, w, stride;
    } cases[] = {
        {DMA_WRAPPER_FMT_NV12, 0, 128, 128},   {DMA_WRAPPER_FMT_NV12, 32, 0, 128},
        {DMA_WRAPPER_FMT_NV12, 32, 256, 128},  {DMA_WRAPPER_FMT_NV12_Y, 32, 128, 128},
        {0, 32, 128, 128},                     {3, 32, 128, 128},
    };
    // Each row breaks one condition: zero height, zero width, a stride below the width, or a
    // format the size queries do not take.
    for (const auto& c : cases) {
        const stDmaWrapper_FrameProp f{c.h, c.w, c.stride};
        EXPECT_EQ(nDmaWrapper_GetFramesize(c.format, &f, true), 0u);
        EXPECT_EQ(nDmaWrapper_GetFramesize(c.format, &f, false), 0u);
        EXPECT_EQ(addrDmaWrapper_GetChromaOffset(c.format, &f, false), 0u);
    }
    EXPECT_EQ(nDmaWrapper_GetFramesize(DMA_WRAPPER_FMT_NV12, nullptr, true), 0u);
    EXPECT_EQ(addrDmaWrapper_GetChromaOffset(DMA_WRAPPER_FMT_NV12, nullptr, false), 0u);
    // The compressed form has no plane offsets.
    const stDmaWrapper_FrameProp f{32, 128, 128};
    // The same record is valid when linear, with its chroma at 4096, so the 0 comes from the
    // compressed flag alone.
    EXPECT_EQ(addrDmaWrapper_GetChromaOffset(DMA_WRAPPER_FMT_NV12, &f, true), 0u);
}

TEST(TqcfQuery, HelperGeometryRefusals) {
    tqcf_geometry_t g{};
    EXPECT_EQ(tqcf_geometry_for(0, 10, &g), TQCF_ERR_ARG);
    EXPECT_EQ(tqcf_geometry_for(10, 0, &g), TQCF_ERR_ARG);
    EXPECT_EQ(tqcf_geometry_for(10, 10, nullptr), TQCF_ERR_ARG);
    // The aligned width or height no longer fits 16 bits.
    EXPECT_EQ(tqcf_geometry_for(65409, 10, &g), TQCF_ERR_GEOMETRY);
    // 65504 is the last multiple of 32 within 16 bits, so 65505 rounds to 65536.
    EXPECT_EQ(tqcf_geometry_for(10, 65505, &g), TQCF_ERR_GEOMETRY);
    // Rounding this width in 32 bits would wrap around to 0, so the range check must not rely on a
    // wrapped result.
    EXPECT_EQ(tqcf_geometry_for(0xFFFFFFFFu, 10, &g), TQCF_ERR_GEOMETRY);
    // Fits 16 bits, not 32 bits of size.
    EXPECT_EQ(tqcf_geometry_for(65408, 65504, &g), TQCF_ERR_GEOMETRY);
    ASSERT_EQ(tqcf_geometry_for(65408, 10, &g), TQCF_OK);
    EXPECT_EQ(g.u16W, 65408);
}

}  // namespace
