// The DMA engine stand-in: one engine per process with its open and close
// state, decode and encode jobs on guarded buffers, the checks of a job, the
// failure knobs and the call counters, and frames passing between the
// engine and the caller-side helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "guarded_buffer.h"
#include "tqcf.h"
#include "tqcf_frames.h"
#include "tqcf_test.h"

namespace {

using corvanta_test::GuardedBuffer;
using tqcf_frames::LinearFrame;
using tqcf_frames::Pattern;

// A job filled as the frame staging fills it, addresses null.
t_StDmaApp_FrameProp make_job(uint16_t h, uint16_t w, uint16_t stride) {
    t_StDmaApp_FrameProp job;
    // Zeroing the whole struct first gives every field not set below a known value. A job from
    // here can be opened as it is, but a run needs pVAddr_src[0] and pVAddr_dst[0] filled in;
    // RunningJobsAreChecked shows TQCF_ERR_ARG for either one left null.
    std::memset(&job, 0, sizeof job);
    job.u16Src = 1;
    job.u16Dst = 1;
    job.u16H = h;
    job.u16W = w;
    job.u16Stride = stride;
    job.u16Format = DMA_WRAPPER_FMT_NV12;
    job.u16FormatisTQCF = 1;
    job.u16UsePixelPadding = 0;
    return job;
}

// The size a destination must have for an encode of this job. It is an upper bound for the
// geometry, not the length of a particular frame, which stands in the frame's header once it is
// encoded. The last argument selects the compressed size; false gives the linear size.
uint32_t compressed_size(const t_StDmaApp_FrameProp& job) {
    const stDmaWrapper_FrameProp f{job.u16H, job.u16W, job.u16Stride};
    return nDmaWrapper_GetFramesize(DMA_WRAPPER_FMT_NV12, &f, true);
}

// The job's whole linear frame as a layout.
tqcf_linear_layout_t job_layout(const t_StDmaApp_FrameProp& job) {
    // Width comes before height here, while make_job and stDmaWrapper_FrameProp take height first.
    // Both values are plain integers, so a swap would compile. Passing u16H again as the last
    // value places chroma directly below the job's luma rows, with no spare rows between the
    // planes.
    return tqcf_linear_layout_t{job.u16W, job.u16H, job.u16Stride, job.u16H};
}

// The engine is shared by the whole process, so each test starts from a reset one with its
// counters at zero. The reset in TearDown also runs after a failed ASSERT has left a test early,
// and it lets tests end with the engine still open.
class TqcfEngine : public ::testing::Test {
protected:
    void SetUp() override { tqcf_test_reset(); }
    void TearDown() override { tqcf_test_reset(); }
};

TEST_F(TqcfEngine, RoundTripThroughTheEngine) {
    // The seed is fixed, so the generator gives the same sequence on every run and a failing case
    // can be repeated.
    std::mt19937 rng(31);
    // Heights are multiples of 32, widths and strides multiples of 128. Strides of 384 for width
    // 256, 512 for 384 and 2048 for 1920 leave padding at the end of each row; the other two cases
    // have none.
    const struct {
        uint16_t h, w, stride;
        Pattern pattern;
    } cases[] = {
        {32, 128, 128, Pattern::kRandom},         {64, 256, 384, Pattern::kNoisyGradient},
        {1088, 1920, 1920, Pattern::kBlocks},     {96, 384, 512, Pattern::kStripes},
        {1088, 1920, 2048, Pattern::kRandom},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " stride " + std::to_string(c.stride) +
                     " " + tqcf_frames::pattern_name(c.pattern));
        t_StDmaApp_FrameProp dec = make_job(c.h, c.w, c.stride);
        t_StDmaApp_FrameProp enc = make_job(c.h, c.w, c.stride);
        ASSERT_EQ(nDmaApp_open(&dec, &enc), TQCF_OK);

        const uint32_t bound = compressed_size(enc);
        const stDmaWrapper_FrameProp f{c.h, c.w, c.stride};
        // The linear frames end on their last chroma byte: the linear size
        // the query gives without the last row's padding.
        LinearFrame src(job_layout(enc));
        // For 256 x 64 with stride 384 there are 64 luma and 32 chroma rows, so 96 * 384 = 36864
        // bytes in full. The frame here stops 384 - 256 = 128 bytes earlier, at 36736, so the
        // engine may not touch the padding of the very last row.
        ASSERT_EQ(src.size() + (c.stride - c.w), nDmaWrapper_GetFramesize(DMA_WRAPPER_FMT_NV12, &f, false));
        src.fill(c.pattern, rng);
        GuardedBuffer compressed(bound);
        enc.pVAddr_src[0] = src.data();
        enc.pVAddr_dst[0] = compressed.data();
        ASSERT_EQ(nDmaApp_encode(&enc), TQCF_OK);
        uint32_t length = 0;
        // The bound alone doesn't tell where the frame ends, so the real length is read back from
        // the header. Bytes from there up to the bound must still hold the buffer's poison.
        ASSERT_EQ(tqcf_read_header(compressed.data(), bound, &length, nullptr, nullptr, nullptr), TQCF_OK);
        EXPECT_LE(length, bound);
        EXPECT_TRUE(compressed.poisoned(length, bound)) << "encode wrote past the frame's length";
        EXPECT_TRUE(src.outside_intact());

        LinearFrame dst(job_layout(dec));
        dec.pVAddr_src[0] = compressed.data();
        dec.pVAddr_dst[0] = dst.data();
        ASSERT_EQ(nDmaApp_decode(&dec), TQCF_OK);
        // Only the visible w x h pixels are compared; the padding of the destination is checked
        // separately, since decode has to leave it alone.
        EXPECT_EQ(tqcf_frames::first_difference(src, dst, c.w, c.h), "");
        EXPECT_TRUE(dst.outside_intact()) << "decode wrote row padding";
        // The close is needed before the next case: an open on an open engine is refused with
        // TQCF_ERR_STATE, and each case has its own geometry.
        EXPECT_EQ(nDmaApp_close(), TQCF_OK);
    }
}

// What the caller-side helpers encode, the engine decodes, and the other
// way round: the visible corner of a 1000 x 750 frame in its aligned
// 1024 x 768 geometry.
TEST_F(TqcfEngine, HelpersAndEngineShareTheLayout) {
    std::mt19937 rng(8);
    tqcf_geometry_t g{};
    ASSERT_EQ(tqcf_geometry_for(1000, 750, &g), TQCF_OK);
    t_StDmaApp_FrameProp dec = make_job(g.u16H, g.u16W, g.u16Stride);
    t_StDmaApp_FrameProp enc = make_job(g.u16H, g.u16W, g.u16Stride);
    ASSERT_EQ(nDmaApp_open(&dec, &enc), TQCF_OK);

    // The caller's rows are 1000 bytes apart, not aligned as the engine's are, so the helper has
    // to bridge the two layouts while encoding.
    LinearFrame caller(tqcf_linear_layout_t{1000, 750, 1000, 752});
    caller.fill(Pattern::kNoisyGradient, rng);
    GuardedBuffer compressed(g.compressed_size);
    size_t written = 0;
    ASSERT_EQ(tqcf_encode_linear_frame(caller.data(), caller.size(), &caller.layout(), compressed.data(),
                                       compressed.size(), &written),
              TQCF_OK);
    // The engine reads the caller's frame where the frame staging would
    // decode it: into a scratch area of the linear size.
    GuardedBuffer scratch(g.linear_size);
    dec.pVAddr_src[0] = compressed.data();
    dec.pVAddr_dst[0] = scratch.data();
    ASSERT_EQ(nDmaApp_decode(&dec), TQCF_OK);
    // The two frames have different strides, so they are compared row by row, and only over the
    // 1000 visible bytes. What the engine decodes to the right of and below the caller's picture
    // is not checked.
    for (uint32_t y = 0; y < 750; ++y)
        ASSERT_EQ(std::memcmp(scratch.data() + y * g.u16Stride, caller.luma_row(y), 1000), 0) << y;
    // NV12 chroma has half the rows, 750 / 2 = 375, but its interleaved samples keep each row at
    // 1000 bytes. In the scratch area the plane starts at the geometry's chroma offset, in the
    // caller's frame where its own layout puts it.
    for (uint32_t y = 0; y < 375; ++y)
        ASSERT_EQ(std::memcmp(scratch.data() + g.chroma_offset + y * g.u16Stride, caller.chroma_row(y), 1000), 0)
            << y;

    // The engine encodes the staged frame; the helper gives the caller's
    // frame back.
    GuardedBuffer out(g.compressed_size);
    enc.pVAddr_src[0] = scratch.data();
    enc.pVAddr_dst[0] = out.data();
    ASSERT_EQ(nDmaApp_encode(&enc), TQCF_OK);
    // This layout differs from both the caller's and the engine's. A stride of 1100 leaves 100
    // bytes after each 1000-byte row, which the helper must not write.
    LinearFrame back(tqcf_linear_layout_t{1000, 750, 1100, 760});
    ASSERT_EQ(tqcf_decode_to_linear(out.data(), out.size(), back.data(), back.size(), &back.layout()), TQCF_OK);
    EXPECT_EQ(tqcf_frames::first_difference(caller, back, 1000, 750), "");
    EXPECT_TRUE(back.outside_intact());
}

TEST_F(TqcfEngine, OneEngineOpenAndCloseState) {
    t_StDmaApp_FrameProp dec = make_job(32, 128, 128);
    // The two jobs differ on purpose: the engine holds a geometry for each direction, and the
    // encode below has to be matched against this one.
    t_StDmaApp_FrameProp enc = make_job(64, 256, 256);
    EXPECT_EQ(tqcf_test_is_open(), 0);
    EXPECT_EQ(nDmaApp_close(), TQCF_OK) << "closing a closed engine does nothing";
    EXPECT_EQ(tqcf_test_is_open(), 0);
    ASSERT_EQ(nDmaApp_open(&dec, &enc), TQCF_OK);
    EXPECT_EQ(tqcf_test_is_open(), 1);
    // A second open is refused and leaves the first one as it was.
    t_StDmaApp_FrameProp other = make_job(96, 384, 384);
    EXPECT_EQ(nDmaApp_open(&other, &other), TQCF_ERR_STATE);
    EXPECT_EQ(tqcf_test_is_open(), 1);
    // With stride equal to width the linear frame is 256 * (64 + 32) = 256 * 96 bytes. Its content
    // doesn't matter here, so it stays zero.
    std::vector<uint8_t> linear(256 * 96), packed(compressed_size(enc));
    enc.pVAddr_src[0] = linear.data();
    enc.pVAddr_dst[0] = packed.data();
    EXPECT_EQ(nDmaApp_encode(&enc), TQCF_OK) << "the first open's geometry still holds";
    EXPECT_EQ(nDmaApp_close(), TQCF_OK);
    EXPECT_EQ(tqcf_test_is_open(), 0);
    // The job still has its addresses and the geometry that just worked, so the closed engine is
    // the sole reason for the refusal.
    EXPECT_EQ(nDmaApp_encode(&enc), TQCF_ERR_STATE);
    // It opens again, with other geometry.
    EXPECT_EQ(nDmaApp_open(&other, &other), TQCF_OK);
    EXPECT_EQ(tqcf_test_is_open(), 1);
    EXPECT_EQ(nDmaApp_close(), TQCF_OK);
    // The counters count calls, refused ones included. The opens are the first, the refused second
    // and the reopening; the closes are the one on a closed engine and the two real ones; the
    // encodes are one that ran and one refused after the close.
    EXPECT_EQ(tqcf_test_open_calls(), 3);
    EXPECT_EQ(tqcf_test_close_calls(), 3);
    EXPECT_EQ(tqcf_test_encode_calls(), 2);
    EXPECT_EQ(tqcf_test_decode_calls(), 0);
}

TEST_F(TqcfEngine, OpenChecksTheJobsFields) {
    const struct {
        const char* what;
        void (*spoil)(t_StDmaApp_FrameProp*);
    } cases[] = {
        {"two sources", [](t_StDmaApp_FrameProp* j) { j->u16Src = 2; }},
        {"no destination", [](t_StDmaApp_FrameProp* j) { j->u16Dst = 0; }},
        {"luma-only format", [](t_StDmaApp_FrameProp* j) { j->u16Format = DMA_WRAPPER_FMT_NV12_Y; }},
        {"format 0", [](t_StDmaApp_FrameProp* j) { j->u16Format = 0; }},
        {"not TQCF", [](t_StDmaApp_FrameProp* j) { j->u16FormatisTQCF = 0; }},
        {"pixel padding", [](t_StDmaApp_FrameProp* j) { j->u16UsePixelPadding = 1; }},
    };
    for (const auto& c : cases) {
        // Each fault is put into one job while the other stays valid, so a check made on only one
        // of the two would show. A refused open leaves the engine closed, which lets the next
        // round open without a close in between.
        for (int which = 0; which < 2; ++which) {
            SCOPED_TRACE(std::string(c.what) + (which == 0 ? " (decode job)" : " (encode job)"));
            t_StDmaApp_FrameProp dec = make_job(32, 128, 128);
            t_StDmaApp_FrameProp enc = make_job(32, 128, 128);
            c.spoil(which == 0 ? &dec : &enc);
            EXPECT_EQ(nDmaApp_open(&dec, &enc), TQCF_ERR_ARG);
            EXPECT_EQ(tqcf_test_is_open(), 0);
        }
    }
    t_StDmaApp_FrameProp job = make_job(32, 128, 128);
    EXPECT_EQ(nDmaApp_open(nullptr, &job), TQCF_ERR_ARG);
    EXPECT_EQ(nDmaApp_open(&job, nullptr), TQCF_ERR_ARG);
    EXPECT_EQ(tqcf_test_is_open(), 0);
}

// The frame staging fills both jobs even when only one frame is
// compressed; the other job keeps the linear frame's geometry and never
// runs. Open accepts it; a run of that job is refused.
TEST_F(TqcfEngine, AJobThatNeverRunsMayCarryAnyGeometry) {
    std::mt19937 rng(4);
    // Neither 750 nor 1000 is a multiple of the 32 rows and 128 columns that the other tests' jobs
    // keep to, while the encode job's 768 x 1024 is.
    t_StDmaApp_FrameProp dec = make_job(750, 1000, 1000);
    t_StDmaApp_FrameProp enc = make_job(768, 1024, 1024);
    ASSERT_EQ(nDmaApp_open(&dec, &enc), TQCF_OK);
    LinearFrame src(job_layout(enc));
    src.fill(Pattern::kGradient, rng);
    GuardedBuffer packed(compressed_size(enc));
    enc.pVAddr_src[0] = src.data();
    enc.pVAddr_dst[0] = packed.data();
    ASSERT_EQ(nDmaApp_encode(&enc), TQCF_OK);

    // Exactly the decode job's linear size, 1000 * (750 + 375). With both addresses set and a
    // valid frame at the source, it is the geometry that gets refused, and not one byte may be
    // written.
    GuardedBuffer linear(1000 * 1125);
    dec.pVAddr_src[0] = packed.data();
    dec.pVAddr_dst[0] = linear.data();
    EXPECT_EQ(nDmaApp_decode(&dec), TQCF_ERR_GEOMETRY);
    EXPECT_TRUE(linear.poisoned(0, linear.size()));
}

TEST_F(TqcfEngine, RunningJobsAreChecked) {
    std::mt19937 rng(6);
    t_StDmaApp_FrameProp dec = make_job(64, 256, 256);
    t_StDmaApp_FrameProp enc = make_job(64, 256, 256);
    LinearFrame src(job_layout(enc));
    src.fill(Pattern::kRandom, rng);
    GuardedBuffer packed(compressed_size(enc));
    LinearFrame dst(job_layout(dec));

    // Both jobs are copied anew from the unspoiled templates, so a field changed in one case can't
    // leak into the next. The encode job's destination is the decode job's source, which lets a
    // good encode feed the later decodes.
    auto fresh = [&](t_StDmaApp_FrameProp* d, t_StDmaApp_FrameProp* e) {
        *d = dec;
        *e = enc;
        d->pVAddr_src[0] = packed.data();
        d->pVAddr_dst[0] = dst.data();
        e->pVAddr_src[0] = src.data();
        e->pVAddr_dst[0] = packed.data();
    };
    // Before the engine is open.
    {
        t_StDmaApp_FrameProp d, e;
        fresh(&d, &e);
        EXPECT_EQ(nDmaApp_encode(&e), TQCF_ERR_STATE);
        EXPECT_EQ(nDmaApp_decode(&d), TQCF_ERR_STATE);
        EXPECT_TRUE(packed.poisoned(0, packed.size()));
        EXPECT_TRUE(dst.untouched());
    }
    // The templates carry null addresses and open accepts them: addresses belong to a run,
    // geometry to the open.
    ASSERT_EQ(nDmaApp_open(&dec, &enc), TQCF_OK);
    const struct {
        const char* what;
        void (*spoil)(t_StDmaApp_FrameProp*);
        int rc;
    } cases[] = {
        {"no source", [](t_StDmaApp_FrameProp* j) { j->pVAddr_src[0] = nullptr; }, TQCF_ERR_ARG},
        {"no destination", [](t_StDmaApp_FrameProp* j) { j->pVAddr_dst[0] = nullptr; }, TQCF_ERR_ARG},
        {"not TQCF", [](t_StDmaApp_FrameProp* j) { j->u16FormatisTQCF = 0; }, TQCF_ERR_ARG},
        {"height changed", [](t_StDmaApp_FrameProp* j) { j->u16H = 32; }, TQCF_ERR_GEOMETRY},
        {"width changed", [](t_StDmaApp_FrameProp* j) { j->u16W = 128; }, TQCF_ERR_GEOMETRY},
        {"stride changed", [](t_StDmaApp_FrameProp* j) { j->u16Stride = 384; }, TQCF_ERR_GEOMETRY},
    };
    // The encode cases must come before the good encode below, because they rely on the buffer
    // still being fully poisoned to prove that a refused job writes nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        t_StDmaApp_FrameProp d, e;
        fresh(&d, &e);
        c.spoil(&e);
        EXPECT_EQ(nDmaApp_encode(&e), c.rc);
        EXPECT_TRUE(packed.poisoned(0, packed.size()));
    }
    // A good encode, then the same checks on decode.
    {
        t_StDmaApp_FrameProp d, e;
        fresh(&d, &e);
        // With a valid frame in place, the spoiled field is the only thing that can make the
        // decodes below fail.
        ASSERT_EQ(nDmaApp_encode(&e), TQCF_OK);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        t_StDmaApp_FrameProp d, e;
        fresh(&d, &e);
        c.spoil(&d);
        EXPECT_EQ(nDmaApp_decode(&d), c.rc);
        EXPECT_TRUE(dst.untouched());
    }
    EXPECT_EQ(tqcf_test_is_open(), 1) << "a refused job does not close the engine";
}

// The engine was opened for one geometry; a frame of another geometry at
// the source is refused by its header, reading no further than the bound
// of the job's geometry.
TEST_F(TqcfEngine, DecodeRefusesAFrameOfAnotherGeometry) {
    std::mt19937 rng(12);
    LinearFrame small(tqcf_linear_layout_t{128, 32, 128, 32});
    small.fill(Pattern::kRandom, rng);
    tqcf_geometry_t g{};
    ASSERT_EQ(tqcf_geometry_for(128, 32, &g), TQCF_OK);
    std::vector<uint8_t> bytes(g.compressed_size);
    ASSERT_EQ(tqcf_encode_linear_frame(small.data(), small.size(), &small.layout(), bytes.data(), bytes.size(),
                                       nullptr),
              TQCF_OK);
    for (const uint16_t h : {uint16_t{64}, uint16_t{32}}) {
        for (const uint16_t w : {uint16_t{128}, uint16_t{256}}) {
            // Height 32 with width 128 is the small frame's own size, so there only the stride is
            // made to differ, 256 against 128. The other three combinations already differ in
            // height, width or both.
            const uint16_t stride = w == 128 && h == 32 ? 256 : w;  // same size, wider stride
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " stride " + std::to_string(stride));
            t_StDmaApp_FrameProp dec = make_job(h, w, stride);
            ASSERT_EQ(nDmaApp_open(&dec, &dec), TQCF_OK);
            GuardedBuffer src(compressed_size(dec));
            // The source is as large as the job's bound, not the small frame's, so the copy is cut
            // to whichever is shorter. The header at the front is what the refusal depends on.
            std::memcpy(src.data(), bytes.data(), std::min<size_t>(bytes.size(), src.size()));
            LinearFrame dst(job_layout(dec));
            dec.pVAddr_src[0] = src.data();
            dec.pVAddr_dst[0] = dst.data();
            EXPECT_EQ(nDmaApp_decode(&dec), TQCF_ERR_GEOMETRY);
            EXPECT_TRUE(dst.untouched());
            // Without this close the open of the next combination would be refused.
            nDmaApp_close();
        }
    }
}

// Corrupt frames handed to the engine: the source buffer holds exactly the
// bound, so any read past it faults.
TEST_F(TqcfEngine, DecodeRefusesCorruptFramesWithinTheBound) {
    std::mt19937 rng(13);
    t_StDmaApp_FrameProp dec = make_job(96, 384, 384);
    t_StDmaApp_FrameProp enc = dec;
    ASSERT_EQ(nDmaApp_open(&dec, &enc), TQCF_OK);
    LinearFrame src(job_layout(enc));
    src.fill(Pattern::kBlocks, rng);
    const uint32_t bound = compressed_size(enc);
    GuardedBuffer packed(bound);
    enc.pVAddr_src[0] = src.data();
    enc.pVAddr_dst[0] = packed.data();
    ASSERT_EQ(nDmaApp_encode(&enc), TQCF_OK);
    // A copy of the intact frame over the whole bound. Each case restores it first, so that only
    // its own damage is present.
    const std::vector<uint8_t> good(packed.data(), packed.data() + bound);

    const struct {
        const char* what;
        void (*spoil)(uint8_t* frame, uint32_t bound);
    } cases[] = {
        {"magic", [](uint8_t* f, uint32_t) { f[0] ^= 0x40; }},
        {"total length past the bound",
         [](uint8_t* f, uint32_t b) { tqcf_frames::put_u32(f + TQCF_HDR_TOTAL_LENGTH, b + 1); }},
        {"total length of the whole bound, sealed",
         [](uint8_t* f, uint32_t b) {
             // The edit comes before the resealing, so the refusal has to come from the length
             // itself. The case needs an encoded frame shorter than the bound; if the frame filled
             // it, this would change nothing and the decode would succeed.
             tqcf_frames::put_u32(f + TQCF_HDR_TOTAL_LENGTH, b);
             tqcf_test_reseal(f, b);
         }},
        {"first tile length 2^32 - 1, sealed",
         [](uint8_t* f, uint32_t b) {
             // In 32-bit arithmetic, adding this length to an offset n wraps round to n - 1, which
             // would pass a plain comparison with the bound.
             tqcf_frames::put_u32(f + TQCF_HEADER_SIZE, 0xFFFFFFFFu);
             tqcf_test_reseal(f, b);
         }},
        {"a payload byte", [](uint8_t* f, uint32_t) { f[TQCF_HEADER_SIZE + 200] ^= 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::memcpy(packed.data(), good.data(), bound);
        c.spoil(packed.data(), bound);
        // A new destination for each case, so that an untouched result speaks for this decode
        // alone.
        LinearFrame dst(job_layout(dec));
        dec.pVAddr_src[0] = packed.data();
        dec.pVAddr_dst[0] = dst.data();
        EXPECT_EQ(nDmaApp_decode(&dec), TQCF_ERR_CORRUPT);
        EXPECT_TRUE(dst.untouched());
    }
    EXPECT_EQ(tqcf_test_is_open(), 1);
}

TEST_F(TqcfEngine, FailureKnobs) {
    std::mt19937 rng(14);
    t_StDmaApp_FrameProp dec = make_job(32, 128, 128);
    t_StDmaApp_FrameProp enc = dec;

    // Open: the next two fail and leave the engine closed; then it opens.
    tqcf_test_fail_next_open(2);
    // Each failed open uses up one of the two injections, so the third call gets through. The jobs
    // are valid, and the failure has its own code to tell it from a real refusal.
    EXPECT_EQ(nDmaApp_open(&dec, &enc), TQCF_ERR_INJECTED);
    EXPECT_EQ(tqcf_test_is_open(), 0);
    EXPECT_EQ(nDmaApp_open(&dec, &enc), TQCF_ERR_INJECTED);
    EXPECT_EQ(tqcf_test_is_open(), 0);
    ASSERT_EQ(nDmaApp_open(&dec, &enc), TQCF_OK);

    LinearFrame src(job_layout(enc));
    src.fill(Pattern::kRandom, rng);
    GuardedBuffer packed(compressed_size(enc));
    LinearFrame dst(job_layout(dec));
    enc.pVAddr_src[0] = src.data();
    enc.pVAddr_dst[0] = packed.data();
    dec.pVAddr_src[0] = packed.data();
    dec.pVAddr_dst[0] = dst.data();

    // Encode: the injected failure writes nothing and keeps the engine open.
    tqcf_test_fail_next_encode(1);
    EXPECT_EQ(nDmaApp_encode(&enc), TQCF_ERR_INJECTED);
    EXPECT_TRUE(packed.poisoned(0, packed.size()));
    EXPECT_EQ(tqcf_test_is_open(), 1);
    ASSERT_EQ(nDmaApp_encode(&enc), TQCF_OK);

    // Decode likewise.
    tqcf_test_fail_next_decode(1);
    EXPECT_EQ(nDmaApp_decode(&dec), TQCF_ERR_INJECTED);
    EXPECT_TRUE(dst.untouched());
    EXPECT_EQ(tqcf_test_is_open(), 1);
    ASSERT_EQ(nDmaApp_decode(&dec), TQCF_OK);
    EXPECT_EQ(tqcf_frames::first_difference(src, dst, 128, 32), "");

    // 0 clears a pending injection.
    tqcf_test_fail_next_decode(3);
    // A new value replaces the pending count instead of adding to it: after 3 and then 0, no
    // failure is left for the runs below.
    tqcf_test_fail_next_decode(0);
    tqcf_test_fail_next_encode(2);
    tqcf_test_fail_next_encode(0);
    EXPECT_EQ(nDmaApp_encode(&enc), TQCF_OK);
    EXPECT_EQ(nDmaApp_decode(&dec), TQCF_OK);

    // Injected failures count as calls: two failed opens and one good, and for encode and decode
    // one failed and two good each. The reset in SetUp is why the counts start at zero.
    EXPECT_EQ(tqcf_test_open_calls(), 3);
    EXPECT_EQ(tqcf_test_encode_calls(), 3);
    EXPECT_EQ(tqcf_test_decode_calls(), 3);
    EXPECT_EQ(tqcf_test_close_calls(), 0);

    // Reset closes the engine and clears counters and injections.
    tqcf_test_fail_next_open(5);
    tqcf_test_reset();
    EXPECT_EQ(tqcf_test_is_open(), 0);
    EXPECT_EQ(tqcf_test_open_calls(), 0);
    EXPECT_EQ(tqcf_test_encode_calls(), 0);
    EXPECT_EQ(tqcf_test_decode_calls(), 0);
    // Succeeds only because the reset dropped the five pending open failures along with the open
    // state.
    EXPECT_EQ(nDmaApp_open(&dec, &enc), TQCF_OK);
}

// A refused decode followed by what the frame staging does: close, open
// again with the jobs' geometry, decode.
TEST_F(TqcfEngine, ReopenAfterARefusedDecode) {
    std::mt19937 rng(15);
    t_StDmaApp_FrameProp dec = make_job(64, 128, 128);
    t_StDmaApp_FrameProp enc = dec;
    ASSERT_EQ(nDmaApp_open(&dec, &enc), TQCF_OK);
    LinearFrame src(job_layout(enc));
    src.fill(Pattern::kStripes, rng);
    GuardedBuffer packed(compressed_size(enc));
    enc.pVAddr_src[0] = src.data();
    enc.pVAddr_dst[0] = packed.data();
    ASSERT_EQ(nDmaApp_encode(&enc), TQCF_OK);
    LinearFrame dst(job_layout(dec));
    dec.pVAddr_src[0] = packed.data();
    dec.pVAddr_dst[0] = dst.data();
    tqcf_test_fail_next_decode(1);
    ASSERT_EQ(nDmaApp_decode(&dec), TQCF_ERR_INJECTED);
    // The close has to come first, since open refuses an engine that is still open.
    EXPECT_EQ(nDmaApp_close(), TQCF_OK);
    EXPECT_EQ(nDmaApp_decode(&dec), TQCF_ERR_STATE);
    ASSERT_EQ(nDmaApp_open(&dec, &enc), TQCF_OK);
    // The compressed frame lies in the caller's buffer, so it outlasts the failed decode and the
    // close, and the same job now decodes it without another encode.
    ASSERT_EQ(nDmaApp_decode(&dec), TQCF_OK);
    EXPECT_EQ(tqcf_frames::first_difference(src, dst, 128, 64), "");
}

}  // namespace
