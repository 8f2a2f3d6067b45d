// Frame staging: scratch sizes, processing sizes, frame views, aligned and
// cloned planes, TQCF copy-in and copy-out through the engine stand-in,
// the buffer-length checks, and a scratch-size query through the real
// server library.
#include "frame_staging.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "corvanta_stub.h"
#include "guarded_buffer.h"
#include "kelm_test.h"
#include "random_plane.h"
#include "tqcf_test.h"

namespace {

using corvanta_test::GuardedBuffer;
using corvanta_test::GuardedRange;
using corvanta_test::kPoison;
using Plane = ArrayWrapper<unsigned char>;

// Tests how frames get from the caller's buffers to planes the driver can use, and back again. The
// copy-in builds two sets of planes: the ext planes view the memory where a frame lies, and the
// staged planes are either those same views or clones aligned to 128 bytes. The tests then play
// the driver on the staged planes, and the copy-out brings the result to the caller, encoding it
// if the output is compressed. Both steps share one cfg_, which holds the engine's state and its
// jobs, so a copy-out depends on the copy-in before it.
corvanta_dsp_frame_params_t fp(unsigned format, unsigned w, unsigned h, unsigned stride,
                               unsigned scanlines) {
    corvanta_dsp_frame_params_t p;
    p.format = format;
    p.resolution.width = w;
    p.resolution.height = h;
    p.stride = stride;
    p.num_scanlines = scanlines;
    return p;
}

// Rounds up to a multiple of 4096: 460800 is 112.5 blocks and becomes 113 x 4096 = 462848, while
// an exact multiple stays as it is.
uint64_t round4096(uint64_t x) { return (x + 4095) / 4096 * 4096; }

// Bytes a linear-read frame needs: stride x (scanlines + height / 2).
size_t linear_need(const corvanta_dsp_frame_params_t& p) {
    // The chroma part counts half the height, rounded down, and not half the scanlines. A frame 21
    // rows high with stride 256 and 24 scanlines needs 256 x (24 + 10) = 8704 bytes. The cast
    // comes first so that the product is formed in size_t.
    return static_cast<size_t>(p.stride) * (p.num_scanlines + p.resolution.height / 2);
}

// EXPECT is used because ASSERT does not compile in a function that returns a value.
tqcf_geometry_t geometry(unsigned w, unsigned h) {
    tqcf_geometry_t g;
    EXPECT_EQ(tqcf_geometry_for(w, h, &g), TQCF_OK);
    return g;
}

tqcf_linear_layout_t layout_of(const corvanta_dsp_frame_params_t& p) {
    return {p.resolution.width, p.resolution.height, p.stride, p.num_scanlines};
}

// A frame's rows: luma rows 0..H-1 then chroma rows 0..H/2-1.
struct FrameRows {
    int width = 0;
    int height = 0;
    std::vector<std::vector<uint8_t>> luma, chroma;

    // The generator is taken by reference, so successive calls give different frames while a fixed
    // seed still repeats the whole sequence.
    static FrameRows random(int w, int h, std::mt19937& rng) {
        FrameRows f;
        f.width = w;
        f.height = h;
        std::uniform_int_distribution<int> byte(0, 255);
        f.luma.assign(h, std::vector<uint8_t>(w));
        f.chroma.assign(h / 2, std::vector<uint8_t>(w));
        for (auto& r : f.luma)
            for (auto& b : r) b = static_cast<uint8_t>(byte(rng));
        for (auto& r : f.chroma)
            for (auto& b : r) b = static_cast<uint8_t>(byte(rng));
        return f;
    }

    // Into a linear-read buffer laid out as `p`.
    void write_to(uint8_t* buf, const corvanta_dsp_frame_params_t& p) const {
        for (int r = 0; r < height; ++r)
            std::memcpy(buf + static_cast<size_t>(r) * p.stride, luma[r].data(), width);
        // Chroma starts after num_scanlines rows, not after height rows; the gap between the
        // planes is left as it was, as is the padding after each row.
        uint8_t* c = buf + static_cast<size_t>(p.stride) * p.num_scanlines;
        for (int r = 0; r < height / 2; ++r)
            std::memcpy(c + static_cast<size_t>(r) * p.stride, chroma[r].data(), width);
    }

    // Compares frame bytes and skips padding and gaps, so a test that cares about those has to
    // check them separately.
    bool matches_buffer(const uint8_t* buf, const corvanta_dsp_frame_params_t& p) const {
        for (int r = 0; r < height; ++r)
            if (std::memcmp(buf + static_cast<size_t>(r) * p.stride, luma[r].data(), width) != 0)
                return false;
        const uint8_t* c = buf + static_cast<size_t>(p.stride) * p.num_scanlines;
        for (int r = 0; r < height / 2; ++r)
            if (std::memcmp(c + static_cast<size_t>(r) * p.stride, chroma[r].data(), width) != 0)
                return false;
        return true;
    }

    bool matches_planes(const Plane& y, const Plane& uv) const {
        // The shape is compared first, so the row comparisons below cannot run past a plane that
        // is smaller than the frame.
        if (y.rows() != height || y.cols() != width || uv.rows() != height / 2 ||
            uv.cols() != width)
            return false;
        for (int r = 0; r < height; ++r)
            if (std::memcmp(y.array(r), luma[r].data(), width) != 0) return false;
        for (int r = 0; r < height / 2; ++r)
            if (std::memcmp(uv.array(r), chroma[r].data(), width) != 0) return false;
        return true;
    }
};

// A compressed frame of `rows` in a buffer of exactly its bound.
std::unique_ptr<GuardedBuffer> encode(const FrameRows& rows) {
    // A tight layout, with the stride equal to the width and no extra scanlines, since the
    // engine's encoder reads from linear memory.
    const corvanta_dsp_frame_params_t lin = fp(0, rows.width, rows.height, rows.width, rows.height);
    std::vector<uint8_t> linear(linear_need(lin) + 1);
    rows.write_to(linear.data(), lin);
    const tqcf_geometry_t g = geometry(rows.width, rows.height);
    // The buffer has just the size bound for this geometry, so the encoder has no spare room that
    // could hide an overrun.
    auto out = std::make_unique<GuardedBuffer>(g.compressed_size);
    const tqcf_linear_layout_t l = layout_of(lin);
    size_t written = 0;
    EXPECT_EQ(tqcf_encode_linear_frame(linear.data(), linear.size(), &l, out->data(), out->size(),
                                       &written),
              TQCF_OK);
    EXPECT_LE(written, out->size());
    return out;
}

// A compressed frame decoded back to rows.
FrameRows decode(const uint8_t* src, size_t len, int w, int h) {
    // The same tight layout as in encode, which puts the chroma at w x h and lets the rows be cut
    // out with plain offsets.
    const corvanta_dsp_frame_params_t lin = fp(0, w, h, w, h);
    std::vector<uint8_t> linear(linear_need(lin) + 1, 0);
    const tqcf_linear_layout_t l = layout_of(lin);
    EXPECT_EQ(tqcf_decode_to_linear(src, len, linear.data(), linear.size(), &l), TQCF_OK);
    FrameRows f;
    f.width = w;
    f.height = h;
    f.luma.assign(h, std::vector<uint8_t>(w));
    f.chroma.assign(h / 2, std::vector<uint8_t>(w));
    for (int r = 0; r < h; ++r)
        std::memcpy(f.luma[r].data(), linear.data() + static_cast<size_t>(r) * w, w);
    for (int r = 0; r < h / 2; ++r)
        std::memcpy(f.chroma[r].data(),
                    linear.data() + static_cast<size_t>(w) * h + static_cast<size_t>(r) * w, w);
    return f;
}

// The driver's stand-in: the output planes get the input planes' bytes.
void drive(const Plane& in, const Plane& in_uv, const Plane& out, const Plane& out_uv) {
    // Copying goes row by row through array(r), because the input and output planes may have
    // different strides. The row counts come from the input, so the output planes must be at least
    // as large.
    for (int r = 0; r < in.rows(); ++r) std::memcpy(out.array(r), in.array(r), in.cols());
    for (int r = 0; r < in_uv.rows(); ++r)
        std::memcpy(out_uv.array(r), in_uv.array(r), in_uv.cols());
}

bool aligned128(const void* p) { return reinterpret_cast<uintptr_t>(p) % 128 == 0; }

// Owns the configuration and the eight planes that a stage would hold between its calls. Tests
// that loop over cases call SetUp and TearDown themselves, so each case starts with a zeroed
// configuration and fresh counters; gtest's own calls around them do no harm.
class Staging : public ::testing::Test {
protected:
    void SetUp() override {
        // Zeroing also sets dma_opened to 0, so the first copy-in that needs the engine has to
        // open it.
        std::memset(&cfg_, 0, sizeof(cfg_));
        tqcf_test_reset();
        kelm_test_cache_reset();
    }
    void TearDown() override {
        // The engine is closed before the reset, while cfg_ still says whether it is open.
        close_dma_engine(cfg_);
        tqcf_test_reset();
    }

    // Passes the staged planes first and the ext planes after them; all eight are outputs of the
    // copy-in. The return code goes back unchecked, so that tests can expect refusals.
    int copy_in(uint8_t* in, int in_len, uint8_t* out, int out_len, uint8_t* scratch,
                int scratch_len) {
        return copy_frames_in(cfg_, in, in_len, out, out_len, scratch, scratch_len, in_, in_uv_,
                              out_, out_uv_, in_ext_, in_uv_ext_, out_ext_, out_uv_ext_);
    }
    // Takes no caller buffer: where a compressed result goes was set up in cfg_ by the copy-in,
    // and a linear result goes through the ext planes.
    int copy_out() { return copy_frames_out(cfg_, out_, out_uv_, out_ext_, out_uv_ext_); }

    // Has to run before the buffers that the planes view go out of scope, and before a test that
    // expects refused calls to leave empty planes.
    void reset_planes() {
        for (Plane* p : planes()) *p = Plane();
    }
    std::vector<Plane*> planes() {
        return {&in_, &in_uv_, &out_, &out_uv_, &in_ext_, &in_uv_ext_, &out_ext_, &out_uv_ext_};
    }

    corvanta_cfg_t cfg_;
    Plane in_, in_uv_, out_, out_uv_, in_ext_, in_uv_ext_, out_ext_, out_uv_ext_;
};

// ---- sizes ---------------------------------------------------------------

TEST(FrameSizes, ClosedForms) {
    // The first argument is 12345 here and -1 or 0 below without changing a result. 5 x 3 / 2 =
    // 7.5 is cut to 7, and the full frame below is 5 x 3 x 3 / 2 = 22.5, cut to 22.
    EXPECT_EQ(get_chroma_frame_size(12345, 5, 3), 7u);
    EXPECT_EQ(get_frame_size(-1, 5, 3, 3), 22u);
    EXPECT_EQ(get_luma_frame_size(0, 5, 3), 15u);
    EXPECT_EQ(get_frame_size(0, 1080, 1920, 1920), 1920u * 1080 * 3 / 2);
    // Truncation toward zero, and the low 32 bits of products past them.
    EXPECT_EQ(get_chroma_frame_size(0, 5, -3), static_cast<unsigned>(-7));
    // 65536 x 65536 is 2 to the power 32, whose low 32 bits are all zero.
    EXPECT_EQ(get_luma_frame_size(0, 65536, 65536), 0u);
    // The expected value is formed in unsigned 64 bits: INT_MAX squared times 3 is a little under
    // 3 x 2^62, which fits there but would overflow a signed 64-bit product.
    EXPECT_EQ(
        get_frame_size(0, INT_MAX, INT_MAX, INT_MAX),
        static_cast<unsigned>((static_cast<uint64_t>(INT_MAX) * INT_MAX * 3 / 2) & 0xFFFFFFFFu));
}

TEST(ProcessingSizes, LinearAndCompressed) {
    req_proc_cfg_t c;
    ASSERT_EQ(get_req_proc_cfg(fp(CORVANTA_DSP_NV12_LINEAR, 1920, 1080, 2048, 1088), &c), 0);
    EXPECT_EQ(c.u16H, 1080);
    EXPECT_EQ(c.u16W, 1920);
    EXPECT_EQ(c.u16Stride, 2048);
    EXPECT_EQ(c.u32TQCFBufSize, 0u);
    // The sizes follow the height of 1080, not the 1088 scanlines: chroma at 2048 x 1080 = 2211840
    // and a total of 3317760 bytes.
    EXPECT_EQ(c.u32LinearBufSize, 2048u * 1080 * 3 / 2);
    EXPECT_EQ(c.u32LinearChromaOff, 2048u * 1080);

    for (unsigned format : {3u, 4u, 5u}) {
        SCOPED_TRACE(format);
        // The caller's stride and scanlines are not used.
        ASSERT_EQ(get_req_proc_cfg(fp(format, 1000, 10, 7, 3), &c), 0);
        const tqcf_geometry_t g = geometry(1000, 10);
        EXPECT_EQ(c.u16W, g.u16W);
        EXPECT_EQ(c.u16H, g.u16H);
        EXPECT_EQ(c.u16Stride, g.u16Stride);
        // The width goes up to a multiple of 128 and the height to a multiple of 32, so 1000 x 10
        // becomes 1024 x 32. The linear size is then 1024 x 48 = 49152, with chroma at 32768.
        EXPECT_EQ(c.u16W, 1024);
        EXPECT_EQ(c.u16H, 32);
        EXPECT_EQ(c.u16Stride, 1024);
        EXPECT_EQ(c.u32TQCFBufSize, g.compressed_size);
        EXPECT_EQ(c.u32LinearBufSize, 1024u * 48);
        EXPECT_EQ(c.u32LinearChromaOff, 1024u * 32);
    }
    EXPECT_EQ(get_req_proc_cfg(fp(0, 1, 1, 1, 1), nullptr), CORVANTA_DSP_ERR);
}

// Frames whose fields do not fit are refused, leaving the record untouched.
TEST(ProcessingSizes, RefusesWhatDoesNotFitTheFields) {
    // Some entries would wrap to values that look valid, such as 65664 to 128, so the range has to
    // be checked before the result is narrowed to 16 bits. Other entries have fields that fit and
    // fail on the total size.
    const corvanta_dsp_frame_params_t cases[] = {
        fp(0, 65536, 8, 65536, 8),          // width and stride beyond 16 bits
        fp(0, 16, 65536, 16, 65536),        // height beyond 16 bits
        fp(0, 16, 8, 65536, 8),             // stride beyond 16 bits
        fp(0, 65535, 65535, 65535, 65535),  // linear size beyond 32 bits
        fp(3, 65409, 32, 0, 0),             // aligned width 65536
        fp(3, 128, 65505, 0, 0),            // aligned height 65536
        fp(3, 65600, 32, 0, 0),             // aligned width 65664, 128 in 16 bits
        fp(3, 128, 65568, 0, 0),            // aligned height 65568, 32 in 16 bits
        fp(3, 0xFFFFFFFFu, 32, 0, 0),       // rounding beyond 32 bits
        fp(3, 65408, 65504, 0, 0),          // sizes beyond 32 bits
        fp(3, 0, 32, 0, 0),                 // the engine has no size for it
        fp(4, 640, 0, 640, 0),
    };
    for (const auto& p : cases) {
        SCOPED_TRACE(testing::Message() << p.format << ": " << p.resolution.width << " x "
                                        << p.resolution.height << " stride " << p.stride);
        req_proc_cfg_t c;
        // The fill pattern lets the check below find a write to any byte of the record, whichever
        // field it belongs to.
        std::memset(&c, 0x5A, sizeof(c));
        EXPECT_EQ(get_req_proc_cfg(p, &c), CORVANTA_DSP_ERR);
        const unsigned char* b = reinterpret_cast<const unsigned char*>(&c);
        EXPECT_TRUE(std::all_of(b, b + sizeof(c), [](unsigned char x) { return x == 0x5A; }));
    }
    req_proc_cfg_t c;
    // The largest width that passes: 65408 is 511 x 128, and one pixel more rounds up to 65536,
    // which 16 bits cannot hold.
    EXPECT_EQ(get_req_proc_cfg(fp(3, 65408, 32, 0, 0), &c), 0);
    EXPECT_EQ(c.u16W, 65408);
    // For a linear frame the width is not rounded, so the full 65535 is accepted.
    EXPECT_EQ(get_req_proc_cfg(fp(0, 65535, 16, 65535, 16), &c), 0);
}

TEST(ScratchSize, BothQueries) {
    const uint32_t vga = static_cast<uint32_t>(round4096(640 * 720));  // 462848
    ASSERT_EQ(vga, 462848u);
    struct Case {
        const char* what;
        corvanta_dsp_frame_params_t in, out;
        int rc;
        uint32_t size;
    };
    // A compressed frame counts with its decoded linear size, rounded up to 4096. For 1920 x 1080
    // that is 1920 x 1088 x 3 / 2 = 3133440. One frame of 32768 x 32768 takes 1610612736 bytes and
    // passes; two take 3221225472, more than INT32_MAX, and are refused. A linear frame too large
    // for 16 bits matters when its partner is compressed, while two linear frames give 0 whatever
    // their size.
    const Case cases[] = {
        {"two linear frames", fp(0, 1920, 1080, 2048, 1088), fp(0, 1920, 1080, 2048, 1088), 0, 0},
        {"codes 1 and 2 are linear", fp(1, 640, 480, 640, 480), fp(2, 640, 480, 640, 480), 0, 0},
        {"compressed in and out", fp(3, 640, 480, 0, 0), fp(3, 640, 480, 0, 0), 0, 2 * vga},
        {"linear in, compressed out", fp(0, 640, 480, 640, 480), fp(3, 640, 480, 0, 0), 0, vga},
        {"compressed in, linear out", fp(3, 640, 480, 0, 0), fp(0, 640, 480, 640, 480), 0, vga},
        {"codes 4 and 5 count as compressed", fp(4, 640, 480, 640, 480), fp(5, 640, 480, 640, 480),
         0, 2 * vga},
        {"1080p compressed", fp(3, 1920, 1080, 0, 0), fp(0, 1920, 1080, 1920, 1080), 0,
         1920u * 1632},
        {"one large compressed frame", fp(3, 32768, 32768, 0, 0), fp(0, 16, 16, 16, 16), 0,
         32768u * 49152},
        {"two large compressed frames pass INT32_MAX", fp(3, 32768, 32768, 0, 0),
         fp(3, 32768, 32768, 0, 0), 1, 0},
        {"aligned width beyond 16 bits", fp(3, 65409, 16, 0, 0), fp(0, 16, 16, 16, 16), 1, 0},
        {"linear partner beyond 16 bits", fp(0, 70000, 16, 70000, 16), fp(3, 640, 480, 0, 0), 1, 0},
        {"two linear frames beyond 16 bits", fp(0, 70000, 16, 70000, 16),
         fp(0, 70000, 16, 70000, 16), 0, 0},
        {"compressed sizes beyond 32 bits", fp(0, 16, 16, 16, 16), fp(3, 65408, 65504, 0, 0), 1, 0},
    };
    for (const Case& c : cases) {
        // Both queries get the same frames and must agree, both in the answer and in the size.
        SCOPED_TRACE(c.what);
        corvanta_dsp_analysis_open_params_t a;
        std::memset(&a, 0, sizeof(a));
        a.frame_params_in = c.in;
        a.frame_params_out = c.out;
        corvanta_dsp_blend_open_params_t b;
        std::memset(&b, 0, sizeof(b));
        b.frame_params_in = c.in;
        b.frame_params_out = c.out;
        // The preset value has to survive a refusal, so a caller's variable is not changed by a
        // failed query.
        unsigned int sa = 0xDEADu, sb = 0xDEADu;
        EXPECT_EQ(corvanta_top_GetRequiredAnalysisScratchSize(&a, &sa), c.rc);
        EXPECT_EQ(corvanta_top_GetRequiredBlendScratchSize(&b, &sb), c.rc);
        EXPECT_EQ(sa, c.rc == 0 ? c.size : 0xDEADu);
        EXPECT_EQ(sb, c.rc == 0 ? c.size : 0xDEADu);
    }
    unsigned int s = 0;
    corvanta_dsp_analysis_open_params_t a;
    std::memset(&a, 0, sizeof(a));
    corvanta_dsp_blend_open_params_t b;
    std::memset(&b, 0, sizeof(b));
    // Each pointer is checked on its own, with a valid one beside it.
    EXPECT_EQ(corvanta_top_GetRequiredAnalysisScratchSize(nullptr, &s), CORVANTA_DSP_ERR);
    EXPECT_EQ(corvanta_top_GetRequiredAnalysisScratchSize(&a, nullptr), CORVANTA_DSP_ERR);
    EXPECT_EQ(corvanta_top_GetRequiredBlendScratchSize(nullptr, &s), CORVANTA_DSP_ERR);
    EXPECT_EQ(corvanta_top_GetRequiredBlendScratchSize(&b, nullptr), CORVANTA_DSP_ERR);
}

TEST(FramePairs, ChromaStartsAfterTheScanlines) {
    const corvanta_dsp_frame_params_t p = fp(0, 1920, 1080, 1920, 1088);
    std::vector<unsigned char> buf(linear_need(p));
    Plane y, uv;
    get_frame_pairs(p, buf.data(), y, uv);
    EXPECT_EQ(y.array(), buf.data());
    EXPECT_EQ(y.rows(), 1080);
    EXPECT_EQ(y.cols(), 1920);
    EXPECT_EQ(y.stride(), 1920);
    // The offset uses the 1088 scanlines, although the luma view itself has 1080 rows. Using the
    // height instead would put the chroma view 8 rows too early.
    EXPECT_EQ(uv.array(), buf.data() + 1920 * 1088);
    EXPECT_EQ(uv.rows(), 540);
    EXPECT_EQ(uv.cols(), 1920);
    EXPECT_EQ(uv.stride(), 1920);
    // Odd heights round the chroma rows down.
    get_frame_pairs(fp(0, 8, 5, 8, 6), buf.data(), y, uv);
    // Five luma rows give 5 / 2 = 2 chroma rows, and with 6 scanlines of 8 bytes they start at
    // byte 48.
    EXPECT_EQ(uv.rows(), 2);
    EXPECT_EQ(uv.array(), buf.data() + 48);
}

// ---- linear frames ---------------------------------------------------------

// 128-aligned buffers with a stride of 2048 reach the driver as views of
// the buffers: no allocation, no copy in or out, no engine.
TEST_F(Staging, AlignedLinearFramesAreBorrowed) {
    // The stride leaves 128 bytes of padding in each row and the scanlines leave 8 rows between
    // the planes. As 2048 is 16 x 128, the chroma address is aligned whenever the luma address is.
    const corvanta_dsp_frame_params_t p = fp(0, 1920, 64, 2048, 72);
    cfg_.frame_params_in = p;
    cfg_.frame_params_out = p;
    GuardedRange in(linear_need(p), 0), out(linear_need(p), 0);
    std::mt19937 rng(7);
    const FrameRows rows = FrameRows::random(1920, 64, rng);
    rows.write_to(in.begin(), p);

    // The block count is compared with this later, because the statistics run on across tests and
    // an absolute number would depend on what ran before.
    const auto before = corvanta_plane_test::alloc_stats();
    kelm_test_ypx_reset();
    ASSERT_EQ(copy_in(in.begin(), static_cast<int>(in.size()), out.begin(),
                      static_cast<int>(out.size()), nullptr, 0),
              CORVANTA_DSP_OK);
    EXPECT_EQ(in_.array(), in.begin());
    EXPECT_EQ(in_uv_.array(), in.begin() + 2048 * 72);
    EXPECT_EQ(out_.array(), out.begin());
    EXPECT_EQ(out_uv_.array(), out.begin() + 2048 * 72);
    EXPECT_EQ(in_.stride(), 2048);
    EXPECT_EQ(out_uv_.rows(), 32);
    EXPECT_TRUE(rows.matches_planes(in_, in_uv_));

    drive(in_, in_uv_, out_, out_uv_);
    ASSERT_EQ(copy_out(), CORVANTA_DSP_OK);
    EXPECT_EQ(corvanta_plane_test::alloc_stats().blocks_allocated, before.blocks_allocated);
    EXPECT_EQ(kelm_test_ypx_grants(), 0);  // no plane copy ran
    // The driver wrote straight into the caller's memory, so the frame is already in place and the
    // copy-out has nothing left to move.
    EXPECT_TRUE(rows.matches_buffer(out.begin(), p));
    EXPECT_TRUE(out.outside_intact());
    EXPECT_EQ(tqcf_test_open_calls(), 0);
    EXPECT_EQ(cfg_.dma_opened, 0);
    EXPECT_EQ(kelm_test_cache_clean_calls(), 0);
}

// Misaligned planes are cloned with their stride rounded up to 128 and
// copied back byte for byte, the caller's row padding left alone.
TEST_F(Staging, MisalignedLinearFramesAreClonedAndCopiedBack) {
    struct Shape {
        unsigned w, h, in_stride, in_scan, out_stride, out_scan;
        size_t in_off, out_off;
        unsigned format;
    };
    // Alignment has two parts, the address and the stride, and these shapes miss one or the other
    // or both. The 1 x 1 frame also has no chroma rows at all, so the chroma planes are empty.
    std::vector<Shape> shapes = {
        {1000, 10, 1000, 10, 1000, 10, 0, 0, 0},  // stride 1000: copies with stride 1024
        {1, 1, 1, 1, 1, 1, 3, 5, 0},
        {128, 2, 128, 2, 256, 4, 1, 127, 1},  // strides aligned, data not
        {200, 9, 256, 9, 200, 12, 0, 64, 2},  // input aligned, output not
    };
    // The seed is fixed and put in the trace, so a failing shape can be repeated. Shapes and
    // pictures come from the same generator, so a changed draw alters all that follow.
    const uint32_t seed = 20240611;
    std::mt19937 rng(seed);
    SCOPED_TRACE(seed);
    for (int i = 0; i < 16; ++i) {
        Shape s;
        s.w = static_cast<unsigned>(corvanta_test::uniform_int(rng, 1, 700));
        s.h = static_cast<unsigned>(corvanta_test::uniform_int(rng, 1, 40));
        s.in_stride = s.w + static_cast<unsigned>(corvanta_test::uniform_int(rng, 0, 300));
        s.out_stride = s.w + static_cast<unsigned>(corvanta_test::uniform_int(rng, 0, 300));
        s.in_scan = s.h + static_cast<unsigned>(corvanta_test::uniform_int(rng, 0, 8));
        s.out_scan = s.h + static_cast<unsigned>(corvanta_test::uniform_int(rng, 0, 8));
        s.in_off = static_cast<size_t>(corvanta_test::uniform_int(rng, 0, 127));
        s.out_off = static_cast<size_t>(corvanta_test::uniform_int(rng, 0, 127));
        s.format = static_cast<unsigned>(corvanta_test::uniform_int(rng, 0, 2));
        shapes.push_back(s);
    }
    for (const Shape& s : shapes) {
        SCOPED_TRACE(testing::Message() << s.w << " x " << s.h << " in " << s.in_stride << "/"
                                        << s.in_scan << "+" << s.in_off << " out " << s.out_stride
                                        << "/" << s.out_scan << "+" << s.out_off);
        const corvanta_dsp_frame_params_t pi = fp(s.format, s.w, s.h, s.in_stride, s.in_scan);
        const corvanta_dsp_frame_params_t po = fp(s.format, s.w, s.h, s.out_stride, s.out_scan);
        cfg_.frame_params_in = pi;
        cfg_.frame_params_out = po;
        GuardedRange in(linear_need(pi), s.in_off), out(linear_need(po), s.out_off);
        const FrameRows rows = FrameRows::random(static_cast<int>(s.w), static_cast<int>(s.h), rng);
        rows.write_to(in.begin(), pi);
        // Kept to show at the end that staging and the copy-out leave the input buffer alone.
        const std::vector<uint8_t> in_copy(in.begin(), in.end());

        ASSERT_EQ(copy_in(in.begin(), static_cast<int>(in.size()), out.begin(),
                          static_cast<int>(out.size()), nullptr, 0),
                  CORVANTA_DSP_OK);
        // A clone's stride comes from the width and not from the caller's stride: a frame 200 wide
        // with a stride of 500 is cloned with a stride of 256.
        const int rounded = static_cast<int>((s.w + 127) / 128 * 128);
        struct Check {
            const Plane& staged;
            const Plane& ext;
            const uint8_t* at;
            unsigned stride;
        };
        // Each plane is judged on its own. A frame can have its luma borrowed and its chroma
        // cloned, when stride times scanlines plus the start address decides differently for the
        // two.
        const Check checks[] = {
            {in_, in_ext_, in.begin(), s.in_stride},
            {in_uv_, in_uv_ext_, in.begin() + static_cast<size_t>(s.in_stride) * s.in_scan,
             s.in_stride},
            {out_, out_ext_, out.begin(), s.out_stride},
            {out_uv_, out_uv_ext_, out.begin() + static_cast<size_t>(s.out_stride) * s.out_scan,
             s.out_stride},
        };
        for (const Check& c : checks) {
            EXPECT_EQ(c.ext.array(), c.at);
            EXPECT_TRUE(aligned128(c.staged.array()));
            EXPECT_EQ(c.staged.rows(), c.ext.rows());
            EXPECT_EQ(c.staged.cols(), static_cast<int>(s.w));
            // A plane is borrowed if both its address and its stride are multiples of 128. The 200
            // x 9 input with stride 256 qualifies, as its chroma starts at 2304 = 18 x 128.
            if (aligned128(c.at) && c.stride % 128 == 0) {
                EXPECT_EQ(c.staged.array(), c.at);
            } else {
                EXPECT_NE(c.staged.array(), c.at);
                EXPECT_EQ(c.staged.stride(), rounded);
            }
        }
        EXPECT_TRUE(rows.matches_planes(in_, in_uv_));

        // The driver writes the frame and, in cloned planes, their row
        // padding, which must not reach the caller.
        const FrameRows result =
            FrameRows::random(static_cast<int>(s.w), static_cast<int>(s.h), rng);
        for (const Plane* p : {&out_, &out_uv_}) {
            // A borrowed plane is the caller's own memory, so writing its padding here would spoil
            // the poison that is checked below. If either plane is borrowed, that plane is skipped
            // and the other is still filled.
            if (p->array() == out_ext_.array() || p->array() == out_uv_ext_.array()) continue;
            for (int r = 0; r < p->rows(); ++r) std::memset(p->array(r), 0x3C, p->stride());
        }
        // The frame goes in after the padding fill, which covers whole rows and would otherwise
        // wipe it out. The result differs from the input, so an output copied from the input by
        // mistake would show.
        for (int r = 0; r < result.height; ++r)
            std::memcpy(out_.array(r), result.luma[r].data(), s.w);
        for (int r = 0; r < result.height / 2; ++r)
            std::memcpy(out_uv_.array(r), result.chroma[r].data(), s.w);
        ASSERT_EQ(copy_out(), CORVANTA_DSP_OK);

        EXPECT_TRUE(result.matches_buffer(out.begin(), po));
        // Every byte of the output buffer that is not a frame byte still
        // holds the poison: row padding, the rows between the planes, the
        // bytes below and past the buffer.
        std::vector<bool> frame_byte(out.size(), false);
        // Marks the bytes that belong to the frame. For 200 x 9 with stride 200 and 12 scanlines,
        // luma takes rows 0 to 8, rows 9 to 11 must keep the poison, and chroma starts at byte
        // 2400.
        for (unsigned r = 0; r < s.h; ++r)
            std::fill_n(frame_byte.begin() + static_cast<ptrdiff_t>(r * s.out_stride), s.w, true);
        for (unsigned r = 0; r < s.h / 2; ++r)
            std::fill_n(
                frame_byte.begin() + static_cast<ptrdiff_t>((s.out_scan + r) * s.out_stride), s.w,
                true);
        for (size_t b = 0; b < out.size(); ++b)
            if (!frame_byte[b]) {
                // ASSERT stops at the first wrong byte, which avoids a report for each one in a
                // spoiled row.
                ASSERT_EQ(out.begin()[b], kPoison) << "byte " << b;
            }
        EXPECT_TRUE(out.outside_intact());
        EXPECT_TRUE(std::equal(in_copy.begin(), in_copy.end(), in.begin()));
        EXPECT_TRUE(in.outside_intact());
        // The planes may view in and out, which end with this pass of the loop, so they are
        // emptied first.
        reset_planes();
    }
    // Format codes 0 to 2 do not need the engine, however the planes were staged.
    EXPECT_EQ(tqcf_test_open_calls(), 0);
}

TEST_F(Staging, RefusedCloneAllocationIsAMemoryError) {
    const corvanta_dsp_frame_params_t p = fp(0, 300, 20, 300, 20);
    cfg_.frame_params_in = p;
    cfg_.frame_params_out = p;
    // An offset of 3 and a stride of 300 make every plane need a clone, so the first allocation
    // the copy-in asks for is the one refused.
    GuardedRange in(linear_need(p), 3), out(linear_need(p), 3);
    corvanta_plane_test::fail_next_blocks(1);
    EXPECT_EQ(copy_in(in.begin(), static_cast<int>(in.size()), out.begin(),
                      static_cast<int>(out.size()), nullptr, 0),
              CORVANTA_DSP_ERR_MEMORY);
    // Takes back a refusal that was not used up, so that it cannot hit a later test.
    corvanta_plane_test::fail_next_blocks(0);
    EXPECT_TRUE(out.outside_intact());
}

// ---- the engine --------------------------------------------------------------

// Frames through the engine, two calls of one stage: compressed frames are
// decoded into and staged in the scratch buffer and come back losslessly;
// codes 4 and 5 open the engine but are read in place.
TEST_F(Staging, CompressedFramesRoundTripLosslessly) {
    struct Case {
        unsigned in_fmt, out_fmt;
        size_t scratch_off;  // mod 128; 64 makes the scratch planes clones
    };
    // Offsets of 32, 64 and 96 misalign the scratch buffer, so the decoded frame has to be cloned
    // from there as well. The codes 4 and 5 are paired with each other and with 3, on either side.
    const Case cases[] = {{3, 3, 0}, {3, 3, 64}, {0, 3, 0}, {3, 0, 0}, {3, 1, 32},
                          {4, 5, 0}, {3, 4, 0},  {4, 3, 0}, {2, 3, 96}};
    // These round up to 384 x 96, so a decoded frame has 384 x 144 = 55296 bytes and takes 57344
    // in the scratch buffer, with its chroma at 36864.
    const unsigned W = 300, H = 70;
    std::mt19937 rng(99);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "in " << c.in_fmt << " out " << c.out_fmt << " scratch +" << c.scratch_off);
        // Each case counts opens, decodes and encodes from zero, which needs a fresh configuration
        // and reset counters.
        SetUp();
        const tqcf_geometry_t g = geometry(W, H);
        // Linear-read frames: input stride 320 with 2 extra scanlines, output
        // stride 384 at an odd address. Compressed frames: garbage stride
        // and scanlines, which nothing reads.
        const corvanta_dsp_frame_params_t pi =
            c.in_fmt == 3 ? fp(3, W, H, 1, 0) : fp(c.in_fmt, W, H, 320, H + 2);
        const corvanta_dsp_frame_params_t po =
            c.out_fmt == 3 ? fp(3, W, H, 0, 7) : fp(c.out_fmt, W, H, 384, H);
        cfg_.frame_params_in = pi;
        cfg_.frame_params_out = po;
        corvanta_dsp_analysis_open_params_t q;
        std::memset(&q, 0, sizeof(q));
        q.frame_params_in = pi;
        q.frame_params_out = po;
        unsigned int scratch_size = 0;
        ASSERT_EQ(corvanta_top_GetRequiredAnalysisScratchSize(&q, &scratch_size), 0);
        // Codes 4 and 5 get a share of the scratch buffer although they are read in place. With
        // input 4 and output 3 the output therefore still starts at 57344 and not at 0.
        const uint64_t in_area = c.in_fmt >= 3 ? round4096(g.linear_size) : 0;
        EXPECT_EQ(scratch_size, in_area + (c.out_fmt >= 3 ? round4096(g.linear_size) : 0));
        GuardedRange scratch(scratch_size, c.scratch_off);

        // The second call must find the engine open from the first, which the open count after the
        // loop confirms.
        for (int call = 1; call <= 2; ++call) {
            SCOPED_TRACE(call);
            // A new picture for each call, since the scratch buffer still holds the last one and
            // could make a missing decode look right.
            const FrameRows src = FrameRows::random(W, H, rng);
            // Declared outside the branches so that the buffer lives until the copy-out; one of
            // the two is set, depending on the format.
            std::unique_ptr<GuardedBuffer> in_c;
            std::unique_ptr<GuardedRange> in_l;
            uint8_t* in_buf;
            int in_len;
            if (c.in_fmt == 3) {
                in_c = encode(src);
                in_buf = in_c->data();
                in_len = static_cast<int>(in_c->size());
            } else {
                // The address is aligned but the stride of 320 is not a multiple of 128, so these
                // input planes are cloned.
                in_l = std::make_unique<GuardedRange>(linear_need(pi), 0);
                src.write_to(in_l->begin(), pi);
                in_buf = in_l->begin();
                in_len = static_cast<int>(in_l->size());
            }
            std::unique_ptr<GuardedBuffer> out_c;
            std::unique_ptr<GuardedRange> out_l;
            uint8_t* out_buf;
            int out_len;
            if (c.out_fmt == 3) {
                out_c = std::make_unique<GuardedBuffer>(g.compressed_size);
                out_buf = out_c->data();
                out_len = static_cast<int>(out_c->size());
            } else {
                out_l = std::make_unique<GuardedRange>(linear_need(po), 1);
                out_buf = out_l->begin();
                out_len = static_cast<int>(out_l->size());
            }

            ASSERT_EQ(copy_in(in_buf, in_len, out_buf, out_len, scratch.begin(),
                              static_cast<int>(scratch.size())),
                      CORVANTA_DSP_OK);
            // The engine is open even in the 4 to 5 case, where no frame is decoded or encoded.
            EXPECT_EQ(cfg_.dma_opened, 1);
            EXPECT_TRUE(src.matches_planes(in_, in_uv_));
            if (c.in_fmt == 3) {
                // The ext planes of a compressed frame view its decoded copy in the scratch
                // buffer, not the caller's compressed bytes.
                EXPECT_EQ(in_ext_.array(), scratch.begin());
                EXPECT_EQ(in_ext_.stride(), g.u16Stride);
                EXPECT_EQ(in_uv_ext_.array(), scratch.begin() + g.chroma_offset);
            } else {
                EXPECT_EQ(in_ext_.array(), in_buf);
            }
            if (c.out_fmt == 3) {
                // The input's share comes first and the output's after it, so the two frames do
                // not overlap when both are compressed.
                EXPECT_EQ(out_ext_.array(), scratch.begin() + in_area);
                EXPECT_EQ(out_uv_ext_.array(), scratch.begin() + in_area + g.chroma_offset);
            } else {
                EXPECT_EQ(out_ext_.array(), out_buf);
            }
            const bool scratch_aligned = c.scratch_off == 0;
            if (c.in_fmt == 3) {
                // The stride of 384 is 3 x 128, so the scratch address alone decides between a
                // view and a clone.
                EXPECT_EQ(in_.array() == in_ext_.array(), scratch_aligned);
            }

            drive(in_, in_uv_, out_, out_uv_);
            ASSERT_EQ(copy_out(), CORVANTA_DSP_OK);
            if (c.out_fmt == 3) {
                EXPECT_TRUE(out_c->slack_intact());
                // The encoded bytes are not compared with a stored result. Decoding them must give
                // the source rows, padding of the aligned geometry left out.
                const FrameRows back = decode(out_buf, static_cast<size_t>(out_len), W, H);
                for (unsigned r = 0; r < H; ++r)
                    ASSERT_EQ(back.luma[r], src.luma[r]) << "luma row " << r;
                for (unsigned r = 0; r < H / 2; ++r)
                    ASSERT_EQ(back.chroma[r], src.chroma[r]) << "chroma row " << r;
            } else {
                EXPECT_TRUE(src.matches_buffer(out_buf, po));
                EXPECT_TRUE(out_l->outside_intact());
            }
            EXPECT_TRUE(scratch.outside_intact());
            // Must come before the buffers of this call are freed at the end of the loop body.
            reset_planes();
        }
        // Kept as 0 or 1 so that the expected counts below can be written as products.
        const int in_tqcf = c.in_fmt == 3, out_tqcf = c.out_fmt == 3;
        EXPECT_EQ(tqcf_test_open_calls(), 1);  // once per stage
        EXPECT_EQ(tqcf_test_decode_calls(), 2 * in_tqcf);
        EXPECT_EQ(tqcf_test_encode_calls(), 2 * out_tqcf);
        // One clean for each compressed frame in each call, over its whole decoded size. The 3 to
        // 3 case gives 4 cleans and 4 x 55296 = 221184 bytes; without a compressed frame both
        // counts are 0.
        EXPECT_EQ(kelm_test_cache_clean_calls(), 2 * (in_tqcf + out_tqcf));
        EXPECT_EQ(kelm_test_cache_clean_bytes(),
                  static_cast<size_t>(2) * g.linear_size * (in_tqcf + out_tqcf));
        EXPECT_EQ(cfg_.tqcf_dec_params.pVAddr_src[0], nullptr);  // no job keeps a caller's address
        EXPECT_EQ(cfg_.tqcf_enc_params.pVAddr_dst[0], nullptr);

        close_dma_engine(cfg_);
        EXPECT_EQ(cfg_.dma_opened, 0);
        EXPECT_EQ(tqcf_test_is_open(), 0);
        EXPECT_EQ(tqcf_test_close_calls(), 1);
        // A second close must not reach the engine, as the TearDown that follows closes once more.
        close_dma_engine(cfg_);  // closed: nothing more
        EXPECT_EQ(tqcf_test_close_calls(), 1);
        TearDown();
    }
}

// One compressed stage set up for the failure tests.
class EngineFailures : public Staging {
protected:
    static constexpr unsigned W = 256, H = 40;
    void SetUp() override {
        // Has to run first, because it zeroes cfg_ and would wipe the frame params set at the end.
        Staging::SetUp();
        std::mt19937 rng(5);
        src_ = FrameRows::random(W, H, rng);
        in_frame_ = encode(src_);
        g_ = geometry(W, H);
        out_buf_ = std::make_unique<GuardedBuffer>(g_.compressed_size);
        // A frame of 256 x 40 decodes as 256 x 64, which takes 256 x 96 = 24576 bytes, an exact
        // multiple of 4096; two of them make 49152.
        scratch_ = std::make_unique<GuardedRange>(2 * round4096(g_.linear_size), 0);
        cfg_.frame_params_in = fp(3, W, H, 0, 0);
        cfg_.frame_params_out = fp(3, W, H, 0, 0);
    }
    // Uses the same buffers each time, so a retry after a failure differs from the first attempt
    // in nothing but the state of the engine.
    int call_in() {
        return copy_in(in_frame_->data(), static_cast<int>(in_frame_->size()), out_buf_->data(),
                       static_cast<int>(out_buf_->size()), scratch_->begin(),
                       static_cast<int>(scratch_->size()));
    }
    FrameRows src_;
    std::unique_ptr<GuardedBuffer> in_frame_;
    std::unique_ptr<GuardedBuffer> out_buf_;
    std::unique_ptr<GuardedRange> scratch_;
    tqcf_geometry_t g_;
};

TEST_F(EngineFailures, RefusedDecodeClosesAndTheNextCallReopens) {
    tqcf_test_fail_next_decode(1);
    EXPECT_EQ(call_in(), CORVANTA_DSP_ERR_TQCFDMA);
    // Both the flag in cfg_ and the engine itself must say closed; if they disagreed, the next
    // call would skip an open it needs or open twice.
    EXPECT_EQ(cfg_.dma_opened, 0);
    EXPECT_EQ(tqcf_test_is_open(), 0);
    EXPECT_EQ(tqcf_test_close_calls(), 1);
    EXPECT_EQ(kelm_test_cache_clean_calls(), 0);
    // A refused decode leaves the scratch buffer as it was, and with nothing decoded there was no
    // cache to clean.
    EXPECT_TRUE(scratch_->poisoned(0, scratch_->size()));

    // Whatever the jobs' geometry became, the reopening engine gets it
    // anew from the stage's frames.
    cfg_.tqcf_dec_params.u16H = cfg_.tqcf_dec_params.u16W = cfg_.tqcf_dec_params.u16Stride = 0;
    // Spoils the encode job as well, since a reopening that refreshed the decode job alone would
    // leave this wrong height in place.
    cfg_.tqcf_enc_params.u16H = 1;
    reset_planes();
    ASSERT_EQ(call_in(), CORVANTA_DSP_OK);
    EXPECT_EQ(tqcf_test_open_calls(), 2);
    EXPECT_EQ(cfg_.dma_opened, 1);
    EXPECT_EQ(cfg_.tqcf_dec_params.u16H, g_.u16H);
    EXPECT_EQ(cfg_.tqcf_dec_params.u16W, g_.u16W);
    EXPECT_EQ(cfg_.tqcf_dec_params.u16Stride, g_.u16Stride);
    EXPECT_EQ(cfg_.tqcf_enc_params.u16H, g_.u16H);
    EXPECT_TRUE(src_.matches_planes(in_, in_uv_));
}

TEST_F(EngineFailures, RefusedOpenLeavesTheEngineClosedUntilTheNextCall) {
    tqcf_test_fail_next_open(1);
    EXPECT_EQ(call_in(), CORVANTA_DSP_ERR_TQCFDMA);
    EXPECT_EQ(cfg_.dma_opened, 0);
    EXPECT_EQ(tqcf_test_is_open(), 0);
    // The decode must not be tried on an engine that did not open.
    EXPECT_EQ(tqcf_test_decode_calls(), 0);
    reset_planes();
    ASSERT_EQ(call_in(), CORVANTA_DSP_OK);
    // The refused attempt counts too: one refusal and one success make two.
    EXPECT_EQ(tqcf_test_open_calls(), 2);
    EXPECT_EQ(tqcf_test_is_open(), 1);
}

TEST_F(EngineFailures, RefusedEncodeClosesAndWritesNothing) {
    ASSERT_EQ(call_in(), CORVANTA_DSP_OK);
    // Gives the output planes a real picture, so the untouched output below is due to the refused
    // encode and not to missing data.
    drive(in_, in_uv_, out_, out_uv_);
    tqcf_test_fail_next_encode(1);
    EXPECT_EQ(copy_out(), CORVANTA_DSP_ERR_TQCFDMA);
    EXPECT_EQ(cfg_.dma_opened, 0);
    EXPECT_EQ(tqcf_test_is_open(), 0);
    // A refused encode must leave the caller's output as it was, with no partial frame in it.
    EXPECT_TRUE(out_buf_->poisoned(0, out_buf_->size()));
    // The next call of the stage opens the engine again and encodes.
    reset_planes();
    // The copy-in has to be repeated, because it is the step that reopens the engine and sets up
    // the encode job again.
    ASSERT_EQ(call_in(), CORVANTA_DSP_OK);
    drive(in_, in_uv_, out_, out_uv_);
    ASSERT_EQ(copy_out(), CORVANTA_DSP_OK);
    EXPECT_EQ(tqcf_test_open_calls(), 2);
    // Decoding the output shows that the new engine session encodes properly after the failure.
    const FrameRows back = decode(out_buf_->data(), out_buf_->size(), W, H);
    EXPECT_EQ(back.luma, src_.luma);
    EXPECT_EQ(back.chroma, src_.chroma);
}

// An engine left open by a stage that was never closed holds another
// frame size's jobs: the next stage's copy-in starts it again.
TEST_F(EngineFailures, EngineOfAnUnclosedStageIsReopenedForNewFrames) {
    ASSERT_EQ(call_in(), CORVANTA_DSP_OK);
    reset_planes();
    std::mt19937 rng(6);
    const FrameRows small = FrameRows::random(100, 20, rng);
    auto in = encode(small);
    // This frame rounds to 128 x 32, against 256 x 64 for the stage before, so jobs left over from
    // that stage would have the wrong geometry.
    const tqcf_geometry_t g = geometry(100, 20);
    GuardedBuffer out(g.compressed_size);
    GuardedRange scratch(2 * round4096(g.linear_size), 0);
    // The params change without a close in between, and dma_opened is still 1. The flag alone
    // would tell the copy-in that the engine is ready, so the geometry has to count as well.
    cfg_.frame_params_in = fp(3, 100, 20, 0, 0);
    cfg_.frame_params_out = fp(3, 100, 20, 0, 0);
    ASSERT_EQ(
        copy_in(in->data(), static_cast<int>(in->size()), out.data(), static_cast<int>(out.size()),
                scratch.begin(), static_cast<int>(scratch.size())),
        CORVANTA_DSP_OK);
    // One close of the old session and then a second open, in place of reusing the session or
    // opening on top of it.
    EXPECT_EQ(tqcf_test_close_calls(), 1);
    EXPECT_EQ(tqcf_test_open_calls(), 2);
    EXPECT_EQ(cfg_.tqcf_dec_params.u16H, g.u16H);
    EXPECT_EQ(cfg_.tqcf_enc_params.u16W, g.u16W);
    EXPECT_TRUE(small.matches_planes(in_, in_uv_));
    EXPECT_TRUE(scratch.outside_intact());
}

TEST_F(EngineFailures, CopyOutWithoutACopyInEncodesNothing) {
    ASSERT_EQ(call_in(), CORVANTA_DSP_OK);
    drive(in_, in_uv_, out_, out_uv_);
    ASSERT_EQ(copy_out(), CORVANTA_DSP_OK);
    // The first copy-out filled the buffer, so it is poisoned again to make a write by the second
    // one visible.
    out_buf_->poison();
    // A second copy-out has no armed job: refused, nothing written.
    EXPECT_EQ(copy_out(), CORVANTA_DSP_ERR_TQCFDMA);
    EXPECT_TRUE(out_buf_->poisoned(0, out_buf_->size()));
}

// ---- the length checks --------------------------------------------------------

// Each refused call returns 1 before any plane, job or engine call exists
// and changes nothing; the boundary cases next to them pass.
TEST_F(Staging, BufferLengthChecks) {
    const unsigned W = 200, H = 21;  // odd: 10 chroma rows
    const corvanta_dsp_frame_params_t lin = fp(0, W, H, 256, 24);
    const size_t need = linear_need(lin);  // 256 x 34
    ASSERT_EQ(need, 256u * 34);
    // The geometry is 256 x 32, so the decoded size and the scratch share are both 256 x 48 =
    // 12288 bytes, already a multiple of 4096.
    const tqcf_geometry_t g = geometry(W, H);
    const size_t bound = g.compressed_size;
    const size_t area = round4096(g.linear_size);
    const corvanta_dsp_frame_params_t tq = fp(3, W, H, 0, 0);  // stride and scanlines unused

    struct Case {
        const char* what;
        corvanta_dsp_frame_params_t in, out;
        // Wider than the int the call takes, so that sums and multiples of sizes in the table
        // cannot overflow before they are narrowed.
        long long in_len, out_len, scratch_len;  // -2: a null buffer of length 64
        int rc;
    };
    // Works on its own copy of the params, so lin itself stays valid for the other rows.
    auto with = [](corvanta_dsp_frame_params_t p, unsigned format, unsigned stride, unsigned scan) {
        p.format = format;
        p.stride = stride;
        p.num_scanlines = scan;
        return p;
    };
    const long long n = static_cast<long long>(need);
    const long long b = static_cast<long long>(bound);
    const long long a = static_cast<long long>(area);
    // Each refused row breaks one rule and meets the others. Lengths of 4 x n leave the bad stride
    // or scanline count as the reason, and the frame that is too wide gets a huge scratch length
    // for the same purpose. The last row has zero rows and so needs zero bytes, which leaves its
    // stride of 2^31 as the thing to refuse.
    const Case cases[] = {
        {"linear, exact lengths", lin, lin, n, n, 0, 0},
        {"input stride below width", with(lin, 0, W - 1, 24), lin, 4 * n, n, 0, 1},
        {"input scanlines below height", with(lin, 0, 256, H - 1), lin, 4 * n, n, 0, 1},
        {"input one byte short", lin, lin, n - 1, n, 0, 1},
        {"output stride below width", lin, with(lin, 0, W - 1, 24), n, 4 * n, 0, 1},
        {"output scanlines below height", lin, with(lin, 0, 256, H - 1), n, 4 * n, 0, 1},
        {"output one byte short", lin, lin, n, n - 1, 0, 1},
        {"code 1 input short", with(lin, 1, 256, 24), lin, n - 1, n, 0, 1},
        {"code 2 output stride below width", lin, with(lin, 2, W - 1, 24), n, 4 * n, 0, 1},
        {"code 4 input read linear: stride below width", with(lin, 4, W - 1, 24), lin, 4 * n, n, a,
         1},
        {"code 5 output read linear: short", lin, with(lin, 5, 256, 24), n, n - 1, a, 1},
        {"code 4 input, exact lengths", with(lin, 4, 256, 24), lin, n, n, a, 0},
        {"code 4 input, scratch short", with(lin, 4, 256, 24), lin, n, n, a - 1, 1},
        {"negative input length", lin, lin, -1, n, 0, 1},
        {"null input buffer with a length", lin, lin, -2, n, 0, 1},
        {"compressed input, exact bound", tq, lin, b, n, a, 0},
        {"compressed input one byte short", tq, lin, b - 1, n, a, 1},
        {"compressed output, exact bound", lin, tq, n, b, a, 0},
        {"compressed output one byte short", lin, tq, n, b - 1, a, 1},
        {"compressed both, exact scratch", tq, tq, b, b, 2 * a, 0},
        {"compressed both, scratch one byte short", tq, tq, b, b, 2 * a - 1, 1},
        {"null scratch with a length", tq, tq, b, b, -2, 1},
        {"compressed frame too wide", fp(3, 65409, 2, 0, 0), lin, b, n, 0x7FFFFFFF, 1},
        {"linear partner of a compressed frame too wide", fp(0, 70000, 1, 70000, 1), tq, 70000, b,
         a, 1},
        {"stride beyond an int", fp(0, 0, 0, 0x80000000u, 0), lin, 0, n, 0, 1},
    };
    std::mt19937 rng(3);
    const FrameRows src = FrameRows::random(W, H, rng);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        cfg_.frame_params_in = c.in;
        cfg_.frame_params_out = c.out;
        // Buffers end at a guard page; a length beyond what is mapped
        // (the oversized cases) gets a smaller mapping, since nothing may
        // be read on a refusal anyway.
        auto make = [](long long len) {
            // Zero and negative lengths still get one mapped byte, so the pointer is valid and the
            // length alone is wrong. Long lengths are cut to 4 MiB.
            const size_t mapped =
                len <= 0 ? 1 : static_cast<size_t>(std::min<long long>(len, 1 << 22));
            return std::make_unique<GuardedBuffer>(mapped);
        };
        auto in = make(c.in_len), out = make(c.out_len), scratch = make(c.scratch_len);
        // An accepted compressed input has to be a real frame, since it will be decoded. Where the
        // buffer is a byte short the frame would not fit, so it keeps its poison.
        if (c.in.format == 3 && c.in_len >= b) {
            auto frame = encode(src);
            std::memcpy(in->data(), frame->data(), frame->size());
        }
        auto ptr = [](GuardedBuffer& g, long long len) -> uint8_t* {
            return len == -2 ? nullptr : g.data();
        };
        auto len = [](long long l) { return l == -2 ? 64 : static_cast<int>(l); };

        // Taken after the frame params are set, so that a difference later comes from the call
        // itself.
        const corvanta_cfg_t before = cfg_;
        const auto allocs = corvanta_plane_test::alloc_stats().blocks_allocated;
        const int rc = copy_in(ptr(*in, c.in_len), len(c.in_len), ptr(*out, c.out_len),
                               len(c.out_len), ptr(*scratch, c.scratch_len), len(c.scratch_len));
        EXPECT_EQ(rc, c.rc);
        if (c.rc != 0) {
            EXPECT_EQ(std::memcmp(&before, &cfg_, sizeof(cfg_)), 0);
            // This relies on the planes having been emptied at the end of the previous case.
            for (Plane* p : planes()) EXPECT_EQ(p->array(), nullptr);
            EXPECT_EQ(corvanta_plane_test::alloc_stats().blocks_allocated, allocs);
            EXPECT_EQ(tqcf_test_open_calls(), 0);
            EXPECT_TRUE(out->poisoned(0, out->size()));
            EXPECT_TRUE(scratch->poisoned(0, scratch->size()));
        } else if (c.in.format == 3) {
            // The accepted linear inputs hold nothing but poison, so for them the return code is
            // all that is checked.
            EXPECT_TRUE(src.matches_planes(in_, in_uv_));
        }
        reset_planes();
        TearDown();
    }
}

// ---- through the server library ----------------------------------------------

TEST(StagingThroughStub, ScratchSizeQueries) {
    // The stub has to load the server library before a handle can be opened, so a failure here
    // ends the test.
    ASSERT_EQ(corvanta_stub_load(CORVANTA_SKEL_PATH), 0) << rpc_last_error();
    uint64_t h = 0;
    ASSERT_EQ(corvanta_open("file:///libcorvanta_skel.so", &h), CORVANTA_DSP_OK);

    corvanta_dsp_analysis_open_params_t a;
    std::memset(&a, 0, sizeof(a));
    a.frame_params_in = fp(3, 640, 480, 0, 0);
    a.frame_params_out = fp(3, 640, 480, 0, 0);
    a.analysis_mode = CORVANTA_ALGO_FULL_ANALYSIS;
    unsigned int size = 0xDEADu;
    EXPECT_EQ(corvanta_dsp_GetRequiredAnalysisScratchSize(h, &a, &size), CORVANTA_DSP_OK);
    // Two compressed frames at 462848 bytes each, the same figure as in the direct query above,
    // this time through the stub.
    EXPECT_EQ(size, 2u * 462848);

    corvanta_dsp_blend_open_params_t b;
    std::memset(&b, 0, sizeof(b));
    b.frame_params_in = fp(0, 1920, 1080, 2048, 1088);
    b.frame_params_out = fp(3, 1920, 1080, 0, 0);
    size = 0xDEADu;
    EXPECT_EQ(corvanta_dsp_GetRequiredBlendScratchSize(h, &b, &size), CORVANTA_DSP_OK);
    // The output is the one compressed frame: 1080 rows round up to 1088, and 1088 x 3 / 2 = 1632
    // rows of 1920 bytes. The linear input adds nothing.
    EXPECT_EQ(size, 1920u * 1632);

    b.frame_params_out = fp(3, 65409, 1080, 0, 0);
    size = 0xDEADu;
    EXPECT_EQ(corvanta_dsp_GetRequiredBlendScratchSize(h, &b, &size), CORVANTA_DSP_ERR);
    // The width rounds up to 65536 and is refused, and the stub must not write the caller's size
    // in that case.
    EXPECT_EQ(size, 0xDEADu);

    // The handle is closed while the library is still loaded; unloading first would leave no code
    // to close it.
    EXPECT_EQ(corvanta_close(h), CORVANTA_DSP_OK);
    corvanta_stub_unload();
}

// The library exports the frame-size helpers beside its entries.
TEST(StagingThroughStub, FrameSizeHelpersAreExported) {
    // Lookups go through this handle, so the functions of the same names that the tests above call
    // directly cannot stand in for missing exports. RTLD_NOW makes an unresolved symbol fail here
    // and not at a later call.
    void* lib = dlopen(CORVANTA_SKEL_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    using Chroma = unsigned int (*)(int, int, int);
    using Frame = unsigned int (*)(int, int, int, int);
    auto chroma = reinterpret_cast<Chroma>(dlsym(lib, "get_chroma_frame_size"));
    // The luma helper takes the same three ints as the chroma one, so it can share that pointer
    // type.
    auto luma = reinterpret_cast<Chroma>(dlsym(lib, "get_luma_frame_size"));
    auto frame = reinterpret_cast<Frame>(dlsym(lib, "get_frame_size"));
    // The lookups are checked before the calls below, which would otherwise jump through a null
    // pointer.
    ASSERT_NE(chroma, nullptr);
    ASSERT_NE(luma, nullptr);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(chroma(0, 5, 3), 7u);
    EXPECT_EQ(luma(0, 5, 3), 15u);
    EXPECT_EQ(frame(0, 5, 3, 3), 22u);
    dlclose(lib);
}

}  // namespace
