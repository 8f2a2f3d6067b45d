// The persist buffer: layout closed forms, initialisation, marks, header
// fields and the validation of caller-owned headers.
#include "persist.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ConnCompSeg.h"
#include "guarded_buffer.h"

namespace {

using corvanta_test::GuardedBuffer;
using corvanta_test::kPoison;

corvanta_dsp_frame_params_t frame(unsigned w, unsigned h) {
    corvanta_dsp_frame_params_t f;
    f.format = CORVANTA_DSP_NV12_LINEAR;
    f.resolution.width = w;
    f.resolution.height = h;
    f.stride = w;
    f.num_scanlines = h;
    return f;
}

// A little-endian word read independently of the library.
uint32_t word_at(const unsigned char* p, int off) {
    return static_cast<uint32_t>(p[off]) | static_cast<uint32_t>(p[off + 1]) << 8 |
           static_cast<uint32_t>(p[off + 2]) << 16 | static_cast<uint32_t>(p[off + 3]) << 24;
}

void put_word(unsigned char* p, int off, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[off + i] = static_cast<unsigned char>(v >> (8 * i));
}

TEST(ConnCompSegMetadata, SizeFormula) {
    struct Case {
        int w, h;
        uint64_t size;
    };
    const Case cases[] = {
        {4, 4, 132},
        {1, 1, 48},
        {-1, 5, 0},
        {5, -1, 0},
        {0, 0, 36},
        {1000, 10, 36 + 40000 + 8 * 5 * 500},
        // Beyond 32 bits: 36 + 4 (2^31 - 1) + 8 x 2^30.
        {INT_MAX, 1, 36ull + 4ull * INT_MAX + 8ull * (1ull << 30)},
        {65536, 65536, 36ull + 4ull * 65536 * 65536 + 8ull * 32768 * 32768},
        // The sum passes 2^64 - 1.
        {INT_MAX, INT_MAX, UINT64_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        EXPECT_EQ(ConnCompSeg::get_metadata_size(c.w, c.h), c.size);
    }
}

// The layout's closed forms, read from a buffer initialised at a 128-byte
// boundary and at an odd address.
TEST(PersistLayout, ClosedFormsAtAnyAddress) {
    struct Case {
        unsigned w, h;
        uint32_t p;  // row length of a map
        uint32_t m;  // metadata area
    };
    const Case cases[] = {
        {1000, 10, 1024, 60160},  // 36 + 40000 + 20000 = 60036, rounded to 128
        {1920, 1080, 1920, 12441728},
        {1921, 1080, 2048, 12450304},
        {0, 0, 0, 128},
        {1, 1, 128, 128},
    };
    for (const Case& c : cases) {
        for (size_t lead : {size_t{0}, size_t{1}}) {
            SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " lead " << lead);
            const uint64_t m =
                (ConnCompSeg::get_metadata_size(static_cast<int>(c.w), static_cast<int>(c.h)) +
                 127) /
                128 * 128;
            ASSERT_EQ(m, c.m);
            const uint32_t map = c.p * c.h;
            const uint32_t total = 128 + c.m + 2 * map;
            const corvanta_dsp_frame_params_t f = frame(c.w, c.h);
            ASSERT_EQ(get_sizeof_persist(f), total);

            const int len = static_cast<int>(total) + 13;  // longer than the layout
            std::vector<unsigned char> store(static_cast<size_t>(len) + lead, kPoison);
            unsigned char* p = store.data() + lead;
            ASSERT_EQ(initialize_persist(p, len, f), CORVANTA_DSP_OK);

            EXPECT_EQ(word_at(p, 0), static_cast<uint32_t>(len));
            EXPECT_EQ(word_at(p, 52), c.m);
            EXPECT_EQ(word_at(p, 56), 128u);
            EXPECT_EQ(word_at(p, 60), map);
            EXPECT_EQ(word_at(p, 64), 128 + c.m);
            EXPECT_EQ(word_at(p, 68), map);
            EXPECT_EQ(word_at(p, 72), 128 + c.m + map);
            EXPECT_EQ(word_at(p, 72) + word_at(p, 68), total);
            // Everything else, to the end of the given length, is zero.
            for (int i = 4; i < len; ++i) {
                if (i >= 52 && i < 76) continue;
                ASSERT_EQ(p[i], 0) << "byte " << i;
            }
            EXPECT_EQ(store.size(), static_cast<size_t>(len) + lead);

            const persist_header_t h = get_persist_header(p);
            EXPECT_EQ(h.persist_len, len);
            EXPECT_EQ(h.max_sad_lower_offset + h.max_sad_lower_size, static_cast<int32_t>(total));
            EXPECT_EQ(get_conn_comp_seg_buf(p), p + 128);
            EXPECT_EQ(get_max_sad_buf(p), p + 128 + c.m);
            EXPECT_EQ(get_max_sad_lower_buf(p), p + 128 + c.m + map);
            EXPECT_FALSE(called_analysis(p));
            EXPECT_FALSE(called_get_seg_blobs(p));
            EXPECT_EQ(validate_persist_layout(p, len, f), CORVANTA_DSP_OK);
            EXPECT_EQ(validate_persist_layout(p, static_cast<int>(total), f), CORVANTA_DSP_OK);
        }
    }
}

TEST(PersistLayout, W1000H10Literals) {
    // For W 1000 and H 10 each map is 10240 bytes; max_sad at 128 + M and
    // max_sad_lower at 10368 + M.
    persist_layout_t l;
    ASSERT_TRUE(compute_persist_layout(frame(1000, 10), &l));
    EXPECT_EQ(l.max_sad_size, 10240u);
    EXPECT_EQ(l.max_sad_lower_size, 10240u);
    EXPECT_EQ(l.max_sad_offset, 128 + l.conn_comp_seg_buf_size);
    EXPECT_EQ(l.max_sad_lower_offset, 10368 + l.conn_comp_seg_buf_size);
    EXPECT_EQ(l.total, 80768u);
}

TEST(PersistLayout, FramesWithoutALayoutGiveZero) {
    // Dimensions beyond an int, and totals beyond INT32_MAX.
    const corvanta_dsp_frame_params_t too_wide = frame(0x80000000u, 1);
    EXPECT_EQ(get_sizeof_persist(too_wide), 0u);
    const corvanta_dsp_frame_params_t too_tall = frame(1, 0x80000000u);
    EXPECT_EQ(get_sizeof_persist(too_tall), 0u);
    // 46341^2 x 4 alone passes INT32_MAX.
    EXPECT_EQ(get_sizeof_persist(frame(46341, 46341)), 0u);
    // Find the boundary in height for W = 128 and check both sides.
    unsigned lo = 1, hi = 1u << 24;
    while (lo + 1 < hi) {
        const unsigned mid = lo + (hi - lo) / 2;
        (get_sizeof_persist(frame(128, mid)) != 0 ? lo : hi) = mid;
    }
    const uint64_t m =
        (ConnCompSeg::get_metadata_size(128, static_cast<int>(lo)) + 127) / 128 * 128;
    EXPECT_EQ(get_sizeof_persist(frame(128, lo)), 128 + m + 2ull * 128 * lo);
    EXPECT_LE(128 + m + 2ull * 128 * lo, static_cast<uint64_t>(INT32_MAX));
    const uint64_t m_next =
        (ConnCompSeg::get_metadata_size(128, static_cast<int>(hi)) + 127) / 128 * 128;
    EXPECT_GT(128 + m_next + 2ull * 128 * hi, static_cast<uint64_t>(INT32_MAX));

    unsigned char buf[256];
    std::memset(buf, kPoison, sizeof(buf));
    EXPECT_EQ(initialize_persist(buf, sizeof(buf), too_wide), CORVANTA_DSP_ERR);
    EXPECT_EQ(validate_persist_layout(buf, sizeof(buf), too_wide), CORVANTA_DSP_ERR);
    for (unsigned char b : buf) ASSERT_EQ(b, kPoison);
}

TEST(PersistInit, RefusesAShortOrMissingBufferWritingNothing) {
    const corvanta_dsp_frame_params_t f = frame(200, 30);
    const uint32_t size = get_sizeof_persist(f);
    ASSERT_GT(size, 128u);
    // The buffer ends at a guard page: a write past its end would fault.
    GuardedBuffer buf(size - 1);
    EXPECT_EQ(initialize_persist(buf.data(), static_cast<int>(size) - 1, f), CORVANTA_DSP_ERR);
    EXPECT_EQ(initialize_persist(buf.data(), -1, f), CORVANTA_DSP_ERR);
    EXPECT_EQ(initialize_persist(buf.data(), 0, f), CORVANTA_DSP_ERR);
    EXPECT_TRUE(buf.poisoned(0, buf.size()));
    EXPECT_EQ(initialize_persist(nullptr, static_cast<int>(size), f), CORVANTA_DSP_ERR);

    GuardedBuffer exact(size);
    EXPECT_EQ(initialize_persist(exact.data(), static_cast<int>(size), f), CORVANTA_DSP_OK);
    EXPECT_TRUE(exact.slack_intact());
    EXPECT_EQ(validate_persist_layout(exact.data(), static_cast<int>(size), f), CORVANTA_DSP_OK);
}

TEST(PersistMarks, OnlyTheExactMarkCounts) {
    const corvanta_dsp_frame_params_t f = frame(64, 8);
    std::vector<unsigned char> store(get_sizeof_persist(f) + 3);
    unsigned char* p = store.data() + 3;  // words at odd addresses
    const int len = static_cast<int>(get_sizeof_persist(f));
    ASSERT_EQ(initialize_persist(p, len, f), CORVANTA_DSP_OK);

    set_called_analysis(p);
    EXPECT_TRUE(called_analysis(p));
    EXPECT_FALSE(called_get_seg_blobs(p));
    EXPECT_EQ(word_at(p, 48), 103u);
    EXPECT_EQ(p[48], 0x67);

    set_called_get_seg_blobs(p);
    EXPECT_TRUE(called_get_seg_blobs(p));
    EXPECT_EQ(word_at(p, 44), 173u);
    EXPECT_EQ(p[44], 0xad);

    // Other values are "not yet": a word of 1, or the mark with a high
    // byte set.
    for (uint32_t v : {1u, 0u, 103u + 0x100u, 0x67000000u, 102u, 104u}) {
        put_word(p, 48, v);
        put_word(p, 44, v == 103u + 0x100u ? 173u + 0x100u : v);
        EXPECT_FALSE(called_analysis(p)) << v;
        EXPECT_FALSE(called_get_seg_blobs(p)) << v;
    }

    // A new initialisation clears both marks.
    set_called_analysis(p);
    set_called_get_seg_blobs(p);
    ASSERT_EQ(initialize_persist(p, len, f), CORVANTA_DSP_OK);
    EXPECT_FALSE(called_analysis(p));
    EXPECT_FALSE(called_get_seg_blobs(p));
}

TEST(PersistHeader, FieldsRoundTripAsLittleEndianWords) {
    const corvanta_dsp_frame_params_t f = frame(320, 24);
    std::vector<unsigned char> store(get_sizeof_persist(f) + 1);
    unsigned char* p = store.data() + 1;
    const int len = static_cast<int>(get_sizeof_persist(f));
    ASSERT_EQ(initialize_persist(p, len, f), CORVANTA_DSP_OK);

    corvanta_dsp_frame_params_t out = {
        CORVANTA_DSP_NV12_TQCF, {0x01020304u, 0xA0B0C0D0u}, 0x11223344u, 7u};
    corvanta_dsp_rect_t region = {0xFFFFFFFEu, 2u, 3u, 0x80000000u};
    set_persist_ransac_seed(p, -5);
    set_persist_frame_params(p, out);
    set_persist_active_region(p, region);

    EXPECT_EQ(word_at(p, 4), 0xFFFFFFFBu);
    EXPECT_EQ(word_at(p, 8), 3u);
    EXPECT_EQ(p[12], 0x04);
    EXPECT_EQ(p[15], 0x01);
    EXPECT_EQ(word_at(p, 16), 0xA0B0C0D0u);
    EXPECT_EQ(word_at(p, 20), 0x11223344u);
    EXPECT_EQ(word_at(p, 24), 7u);
    EXPECT_EQ(word_at(p, 28), 0xFFFFFFFEu);
    EXPECT_EQ(word_at(p, 40), 0x80000000u);

    const persist_header_t h = get_persist_header(p);
    EXPECT_EQ(h.ransac_seed, -5);
    EXPECT_EQ(get_persist_ransac_seed(p), -5);
    EXPECT_EQ(h.frame_params.format, out.format);
    EXPECT_EQ(h.frame_params.resolution.width, out.resolution.width);
    EXPECT_EQ(h.frame_params.resolution.height, out.resolution.height);
    EXPECT_EQ(h.frame_params.stride, out.stride);
    EXPECT_EQ(h.frame_params.num_scanlines, out.num_scanlines);
    EXPECT_EQ(h.active_region.x, region.x);
    EXPECT_EQ(h.active_region.height, region.height);
    const corvanta_dsp_rect_t r = get_persist_active_region(p);
    EXPECT_EQ(std::memcmp(&r, &region, sizeof(r)), 0);
    // The header's fields do not disturb the layout.
    EXPECT_EQ(validate_persist_layout(p, len, f), CORVANTA_DSP_OK);
}

TEST(PersistValidation, HeaderReadableNeedsABufferOfAWholeHeader) {
    unsigned char buf[kPersistHeaderLen] = {};
    EXPECT_FALSE(persist_header_readable(nullptr, 4096));
    EXPECT_FALSE(persist_header_readable(buf, kPersistHeaderLen - 1));
    EXPECT_FALSE(persist_header_readable(buf, -1));
    EXPECT_TRUE(persist_header_readable(buf, kPersistHeaderLen));
    // A readable header with no mark and no layout: a reader answers "not
    // yet called" from the mark before it looks at the layout.
    EXPECT_FALSE(called_analysis(buf));
    EXPECT_EQ(validate_persist_layout(buf, kPersistHeaderLen, frame(0, 0)), CORVANTA_DSP_ERR);
    EXPECT_EQ(validate_persist_layout(nullptr, 4096, frame(0, 0)), CORVANTA_DSP_ERR);
    EXPECT_EQ(validate_persist_recorded_layout(nullptr, 4096), CORVANTA_DSP_ERR);
    EXPECT_EQ(validate_persist_recorded_layout(buf, kPersistHeaderLen - 1), CORVANTA_DSP_ERR);
}

// Forged headers: every offset and size word must be the layout's, and
// every area must end inside the buffer.
TEST(PersistValidation, ForgedHeadersAreRefused) {
    const corvanta_dsp_frame_params_t f = frame(300, 20);
    const int len = static_cast<int>(get_sizeof_persist(f));
    std::vector<unsigned char> good(static_cast<size_t>(len));
    ASSERT_EQ(initialize_persist(good.data(), len, f), CORVANTA_DSP_OK);
    ASSERT_EQ(validate_persist_layout(good.data(), len, f), CORVANTA_DSP_OK);

    struct Forgery {
        const char* what;
        int offset;      // header word, or -1 for none
        int64_t delta;   // added to the word
        bool to_length;  // the word becomes the buffer length instead
        int len_delta;   // added to the buffer length passed
    };
    const Forgery forgeries[] = {
        {"metadata size +1", 52, 1, false, 0},
        {"metadata size -128", 52, -128, false, 0},
        {"metadata offset 0", 56, -128, false, 0},
        {"max_sad size +1", 60, 1, false, 0},
        {"max_sad offset -1", 64, -1, false, 0},
        {"max_sad_lower size -1", 68, -1, false, 0},
        {"max_sad_lower offset beyond the buffer", 72, 1 << 20, false, 0},
        {"max_sad_lower offset at the buffer's end", 72, 0, true, 0},
        {"short buffer", -1, 0, false, -1},
        {"header only", -1, 0, false, kPersistHeaderLen - len},
    };
    for (const Forgery& fg : forgeries) {
        SCOPED_TRACE(fg.what);
        std::vector<unsigned char> p = good;
        if (fg.offset >= 0) {
            const int64_t v = static_cast<int64_t>(word_at(p.data(), fg.offset)) + fg.delta;
            put_word(p.data(), fg.offset,
                     fg.to_length ? static_cast<uint32_t>(len) : static_cast<uint32_t>(v));
        }
        const int plen = len + fg.len_delta;
        EXPECT_EQ(validate_persist_layout(p.data(), plen, f), CORVANTA_DSP_ERR);
        set_persist_frame_params(p.data(), f);
        EXPECT_EQ(validate_persist_recorded_layout(p.data(), plen), CORVANTA_DSP_ERR);
    }

    // Negative words, and an offset that would wrap a 32-bit sum.
    for (int off : {52, 56, 60, 64, 68, 72}) {
        std::vector<unsigned char> p = good;
        put_word(p.data(), off, 0x80000000u);
        EXPECT_EQ(validate_persist_layout(p.data(), len, f), CORVANTA_DSP_ERR) << off;
        put_word(p.data(), off, 0xFFFFFFFFu);
        EXPECT_EQ(validate_persist_layout(p.data(), len, f), CORVANTA_DSP_ERR) << off;
    }

    // A layout for another frame size does not pass for this one.
    EXPECT_EQ(validate_persist_layout(good.data(), len, frame(301, 20)), CORVANTA_DSP_ERR);
    EXPECT_EQ(validate_persist_layout(good.data(), len, frame(300, 19)), CORVANTA_DSP_ERR);
    // Widths with the same row length but another metadata size differ too.
    EXPECT_EQ(validate_persist_layout(good.data(), len, frame(299, 20)), CORVANTA_DSP_ERR);
}

TEST(PersistValidation, RecordedFrameIsTheOneCheckedAfterTheOpen) {
    const corvanta_dsp_frame_params_t in = frame(256, 16);
    const int len = static_cast<int>(get_sizeof_persist(in));
    std::vector<unsigned char> p(static_cast<size_t>(len));
    ASSERT_EQ(initialize_persist(p.data(), len, in), CORVANTA_DSP_OK);
    // Before the open records its output frame the header holds zeros.
    EXPECT_EQ(validate_persist_recorded_layout(p.data(), len), CORVANTA_DSP_ERR);
    EXPECT_EQ(validate_persist_layout(p.data(), len, in), CORVANTA_DSP_OK);

    corvanta_dsp_frame_params_t out = in;
    out.format = CORVANTA_DSP_NV12_TQCF;
    out.stride = 4096;  // only the width and height matter
    set_persist_frame_params(p.data(), out);
    EXPECT_EQ(validate_persist_recorded_layout(p.data(), len), CORVANTA_DSP_OK);

    // An output frame of another size than the laid-out input frame.
    out.resolution.width = 128;
    set_persist_frame_params(p.data(), out);
    EXPECT_EQ(validate_persist_recorded_layout(p.data(), len), CORVANTA_DSP_ERR);
}

}  // namespace
