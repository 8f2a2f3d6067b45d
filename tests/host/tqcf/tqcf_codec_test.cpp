// The compressed layout through the caller-side helpers: lossless round
// trips, the size bound, padding, and refusal of short buffers, corrupt
// headers, tile tables and tile records without a stray read or write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "tqcf.h"
#include "tqcf_frames.h"
#include "tqcf_test.h"

namespace {

using corvanta_test::GuardedBuffer;
using corvanta_test::kPoison;
using tqcf_frames::LinearFrame;
using tqcf_frames::Pattern;

// Encodes generated frames, decodes them again and compares the pixels, then damages encoded
// frames in controlled ways and expects a given error code. Both directions run in guarded buffers
// of exact size, so a read or write past the end can be noticed. The corruption tests share a
// fixture that encodes a sound frame before each test; a test edits a copy, and where a check
// behind the checksum is meant to refuse it, seals the copy again as its last step before
// decoding. A refused frame must leave the destination untouched.
tqcf_linear_layout_t layout_of(uint32_t w, uint32_t h, uint32_t stride, uint32_t scanlines) {
    return tqcf_linear_layout_t{w, h, stride, scanlines};
}

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. The geometry is
// zeroed first, so a failed call gives a bound of 0 unless it filled the struct itself.
uint32_t bound_of(const tqcf_linear_layout_t& l) {
    tqcf_geometry_t g{};
    EXPECT_EQ(tqcf_geometry_for(l.width, l.height, &g), TQCF_OK);
    return g.compressed_size;
}

// Encodes `frame` into a guarded buffer of exactly its bound; checks that
// what was written is the header's length, within the bound, and that the
// rest of the buffer is untouched. Returns the compressed bytes.
std::vector<uint8_t> encode(LinearFrame& frame) {
    const uint32_t bound = bound_of(frame.layout());
    GuardedBuffer out(bound);
    size_t written = 0;
    EXPECT_EQ(tqcf_encode_linear_frame(frame.data(), frame.size(), &frame.layout(), out.data(), out.size(), &written),
              TQCF_OK);
    EXPECT_LE(written, bound);
    EXPECT_TRUE(out.poisoned(written, bound)) << "bytes written past the frame's length";
    EXPECT_TRUE(out.slack_intact());
    uint32_t length = 0;
    // Only the written bytes are offered to the header reader, so a header that claims more than
    // was produced is not hidden by the free space behind it. The null outputs are fields that
    // this caller does not need.
    EXPECT_EQ(tqcf_read_header(out.data(), written, &length, nullptr, nullptr, nullptr), TQCF_OK);
    EXPECT_EQ(length, written);
    return std::vector<uint8_t>(out.data(), out.data() + written);
}

// Decodes `bytes` from a guarded buffer whose end is the compressed frame's
// end, into `frame`.
int decode(const std::vector<uint8_t>& bytes, LinearFrame& frame) {
    GuardedBuffer in(bytes.size());
    // An empty vector may have a null data pointer, which memcpy must not be given even for a
    // length of zero. The truncation test takes this path.
    if (!bytes.empty()) std::memcpy(in.data(), bytes.data(), bytes.size());
    return tqcf_decode_to_linear(in.data(), in.size(), frame.data(), frame.size(), &frame.layout());
}

struct Size {
    uint32_t w, h;
};

// Sizes with odd widths and heights, sizes on and around the alignments,
// a frame of one row and a frame one tile wide.
const Size kSizes[] = {{1, 1},   {1, 2},    {3, 7},   {127, 31}, {128, 32},   {129, 33},
                       {255, 64}, {333, 101}, {640, 480}, {1000, 750}, {1921, 17}, {64, 300}};

TEST(TqcfCodec, RoundTripIsLosslessForEveryPatternAndSize) {
    std::mt19937 rng(20240611);
    for (const Size& sz : kSizes) {
        for (Pattern pattern : tqcf_frames::kAllPatterns) {
            // Random stride and scanline padding on both sides, different
            // between the source and the destination.
            const auto in_layout = layout_of(sz.w, sz.h, sz.w + rng() % 200, sz.h + rng() % 9);
            const auto out_layout = layout_of(sz.w, sz.h, sz.w + rng() % 200, sz.h + rng() % 9);
            // The compiler may choose the order of the two random draws inside one call, so the
            // same seed can give other paddings elsewhere. Printing the strides makes a failure
            // traceable.
            SCOPED_TRACE(std::to_string(sz.w) + "x" + std::to_string(sz.h) + " " +
                         tqcf_frames::pattern_name(pattern) + " strides " + std::to_string(in_layout.stride) +
                         "/" + std::to_string(out_layout.stride));
            LinearFrame src(in_layout);
            src.fill(pattern, rng);
            const std::vector<uint8_t> bytes = encode(src);
            EXPECT_TRUE(src.outside_intact()) << "the encoder wrote to its source";
            LinearFrame dst(out_layout);
            // Stops here on failure, since comparing pixels that were not decoded would only add
            // noise.
            ASSERT_EQ(decode(bytes, dst), TQCF_OK);
            EXPECT_EQ(tqcf_frames::first_difference(src, dst, sz.w, sz.h), "");
            EXPECT_TRUE(dst.outside_intact()) << "the decoder wrote outside the frame's rows";
        }
    }
}

TEST(TqcfCodec, StructuredFramesCompressAndNoiseStaysWithinTheBound) {
    std::mt19937 rng(7);
    const auto layout = layout_of(1920, 1080, 1920, 1088);
    const uint32_t bound = bound_of(layout);
    const struct {
        Pattern pattern;
        double at_most;  // share of the bound
    } cases[] = {{Pattern::kFlat, 0.02},    {Pattern::kGradient, 0.05},      {Pattern::kBlocks, 0.6},
                 {Pattern::kStripes, 1.0}, {Pattern::kNoisyGradient, 1.0}, {Pattern::kRandom, 1.0}};
    // Limits are shares of the worst-case size: a flat frame must fit in one fiftieth of it. For
    // the patterns with a share of 1.0 the limit is just the bound itself, so their real test is
    // the round trip.
    for (const auto& c : cases) {
        SCOPED_TRACE(tqcf_frames::pattern_name(c.pattern));
        LinearFrame src(layout);
        src.fill(c.pattern, rng);
        const std::vector<uint8_t> bytes = encode(src);
        EXPECT_LE(bytes.size(), c.at_most * bound);
        LinearFrame dst(layout);
        ASSERT_EQ(decode(bytes, dst), TQCF_OK);
        EXPECT_EQ(tqcf_frames::first_difference(src, dst, 1920, 1080), "");
    }
}

// The columns and rows that the aligned geometry adds are padded with
// black (luma 0, chroma 128).
TEST(TqcfCodec, AlignedPartBeyondTheFrameIsBlack) {
    std::mt19937 rng(3);
    LinearFrame src(layout_of(1000, 750, 1003, 751));
    src.fill(Pattern::kRandom, rng);
    const std::vector<uint8_t> bytes = encode(src);
    // 1000 columns round up to 1024 and 750 rows to 768. Decoding with the full aligned size as
    // the layout makes the padding visible, which a decode at the original size would crop away.
    LinearFrame full(layout_of(1024, 768, 1024, 768));
    ASSERT_EQ(decode(bytes, full), TQCF_OK);
    EXPECT_EQ(tqcf_frames::first_difference(src, full, 1000, 750), "");
    // In rows that hold picture the check starts at column 1000; from row 750 on the whole row is
    // padding, so it starts at 0. Chroma has half as many rows, so its limit is 375 of 384.
    for (uint32_t y = 0; y < 768; ++y)
        for (uint32_t x = (y < 750 ? 1000 : 0); x < 1024; ++x) ASSERT_EQ(full.luma_row(y)[x], 0) << x << "," << y;
    for (uint32_t y = 0; y < 384; ++y)
        for (uint32_t x = (y < 375 ? 1000 : 0); x < 1024; ++x)
            ASSERT_EQ(full.chroma_row(y)[x], 128) << x << "," << y;
}

TEST(TqcfCodec, EncodeRefusesBadArgumentsAndShortBuffers) {
    const auto good = layout_of(100, 50, 128, 50);
    LinearFrame src(good);
    std::mt19937 rng(1);
    src.fill(Pattern::kRandom, rng);
    const uint32_t bound = bound_of(good);
    GuardedBuffer out(bound);
    // 65409 is 511 * 128 + 1, so it rounds up to 65536, one more than a 16-bit header field can
    // hold. That frame would also need more source bytes than are passed, so the case requires the
    // geometry error to come before the space error.
    const struct {
        const char* what;
        tqcf_linear_layout_t layout;
        bool null_src, null_dst;
        size_t src_len, dst_len;
        int rc;
    } cases[] = {
        {"null source", good, true, false, src.size(), bound, TQCF_ERR_ARG},
        {"null destination", good, false, true, src.size(), bound, TQCF_ERR_ARG},
        {"zero width", layout_of(0, 50, 128, 50), false, false, src.size(), bound, TQCF_ERR_ARG},
        {"zero height", layout_of(100, 0, 128, 50), false, false, src.size(), bound, TQCF_ERR_ARG},
        {"stride below width", layout_of(100, 50, 99, 50), false, false, src.size(), bound, TQCF_ERR_ARG},
        {"scanlines below height", layout_of(100, 50, 128, 49), false, false, src.size(), bound, TQCF_ERR_ARG},
        {"too wide", layout_of(65409, 2, 65409, 2), false, false, src.size(), bound, TQCF_ERR_GEOMETRY},
        {"source one byte short", good, false, false, src.size() - 1, bound, TQCF_ERR_SPACE},
        {"destination below the bound", good, false, false, src.size(), bound - 1, TQCF_ERR_SPACE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A marker value: a refused call must leave the caller's count alone, not set it to zero.
        size_t written = 12345;
        EXPECT_EQ(tqcf_encode_linear_frame(c.null_src ? nullptr : src.data(), c.src_len, &c.layout,
                                           c.null_dst ? nullptr : out.data(), c.dst_len, &written),
                  c.rc);
        EXPECT_EQ(written, 12345u);
        EXPECT_TRUE(out.poisoned(0, out.size()));
    }
    EXPECT_EQ(tqcf_encode_linear_frame(src.data(), src.size(), nullptr, out.data(), bound, nullptr), TQCF_ERR_ARG);
}

// Holds one sound frame together with its size bound and tile count. gtest builds a new fixture
// for each test, and the tests edit copies of the bytes, so damage does not carry over from one
// case to another.
class TqcfCorrupt : public ::testing::Test {
protected:
    void SetUp() override {
        std::mt19937 rng(99);
        // Noise in the left half (raw tiles), structure in the right half
        // (run-coded tiles).
        LinearFrame src(layout_);
        src.fill(Pattern::kGradient, rng);
        // Noise over the first 128 columns, one tile width, makes the first luma tile of each row
        // too irregular for runs, while the gradient to its right compresses. Tests can then find
        // a tile of either mode.
        for (uint32_t y = 0; y < layout_.height; ++y)
            for (uint32_t x = 0; x < 128; ++x) src.luma_row(y)[x] = static_cast<uint8_t>(rng());
        bytes_ = encode(src);
        bound_ = bound_of(layout_);
        // Read from the intact frame and kept apart from the edited copies, so offsets stay right
        // even when a test changes the counts in a header.
        tiles_ = tqcf_frames::get_u32(bytes_.data() + TQCF_HDR_LUMA_TILES) +
                 tqcf_frames::get_u32(bytes_.data() + TQCF_HDR_CHROMA_TILES);
    }

    // Decodes `bytes` (in a guarded buffer of exactly their length; a
    // buffer `room` bytes longer when asked) and checks that a refusal left
    // the destination untouched.
    int decode_checked(const std::vector<uint8_t>& bytes) {
        LinearFrame dst(layout_);
        const int rc = decode(bytes, dst);
        // An untouched destination means that the decoder must check the whole frame before it
        // writes: finding a bad tile after earlier tiles have been stored would fail here. A frame
        // that is accepted passes without a look at its pixels.
        if (rc != TQCF_OK) {
            EXPECT_TRUE(dst.untouched()) << "a refused frame was partly written";
        }
        return rc;
    }

    // The table follows the header directly, with four bytes per tile. An entry is the length of
    // the tile's whole record, mode byte included.
    uint32_t table_entry(const std::vector<uint8_t>& b, uint32_t i) {
        return tqcf_frames::get_u32(b.data() + TQCF_HEADER_SIZE + 4 * i);
    }
    // Changes the table alone; the caller must bring the total length into line where the case
    // needs it, and reseal.
    void set_table_entry(std::vector<uint8_t>& b, uint32_t i, uint32_t v) {
        tqcf_frames::put_u32(b.data() + TQCF_HEADER_SIZE + 4 * i, v);
    }
    // The frame stores lengths and no offsets, so a record is found by adding up the lengths
    // before it: record 2 starts after the header, the table, and records 0 and 1. The sum uses
    // the table of the buffer passed in, so an edited table shifts the result.
    size_t record_offset(const std::vector<uint8_t>& b, uint32_t i) {
        size_t off = TQCF_HEADER_SIZE + 4 * tiles_;
        for (uint32_t k = 0; k < i; ++k) off += table_entry(b, k);
        return off;
    }
    // The first tile record of `mode`.
    uint32_t first_tile_of_mode(uint8_t mode) {
        for (uint32_t i = 0; i < tiles_; ++i)
            if (bytes_[record_offset(bytes_, i)] == mode) return i;
        // Not fatal, because a function that returns a value cannot use the fatal macros. The
        // caller goes on with tile 0, but the test is already marked as failed.
        ADD_FAILURE() << "no tile of mode " << int(mode);
        return 0;
    }

    tqcf_linear_layout_t layout_ = layout_of(300, 70, 300, 70);
    std::vector<uint8_t> bytes_;
    uint32_t bound_ = 0;
    uint32_t tiles_ = 0;
};

TEST_F(TqcfCorrupt, IntactFrameDecodes) { EXPECT_EQ(decode_checked(bytes_), TQCF_OK); }

// Each header field changed, with the checksum recomputed so that the
// field's own check refuses it.
TEST_F(TqcfCorrupt, HeaderFieldsAreChecked) {
    // Width, height and stride move by a whole alignment step, so they look plausible but describe
    // another frame than the destination's and give the geometry error. The other fields make the
    // frame itself inconsistent and count as corrupt.
    const struct {
        const char* what;
        size_t offset;
        int bytes;  // 2 or 4
        int64_t delta;
        int rc;
    } cases[] = {
        {"magic", TQCF_HDR_MAGIC, 4, 1, TQCF_ERR_CORRUPT},
        {"version", TQCF_HDR_VERSION, 2, 1, TQCF_ERR_CORRUPT},
        {"header size", TQCF_HDR_HEADER_SIZE, 2, 4, TQCF_ERR_CORRUPT},
        {"width", TQCF_HDR_WIDTH, 2, 128, TQCF_ERR_GEOMETRY},
        {"height", TQCF_HDR_HEIGHT, 2, -32, TQCF_ERR_GEOMETRY},
        {"stride", TQCF_HDR_STRIDE, 2, 128, TQCF_ERR_GEOMETRY},
        {"tile width", TQCF_HDR_TILE_W, 2, -64, TQCF_ERR_CORRUPT},
        {"tile height", TQCF_HDR_TILE_H, 2, 32, TQCF_ERR_CORRUPT},
        {"reserved half-word", TQCF_HDR_RESERVED16, 2, 1, TQCF_ERR_CORRUPT},
        {"luma tiles", TQCF_HDR_LUMA_TILES, 4, 1, TQCF_ERR_CORRUPT},
        {"chroma tiles", TQCF_HDR_CHROMA_TILES, 4, -1, TQCF_ERR_CORRUPT},
        {"reserved word", TQCF_HDR_RESERVED + 12, 4, 1, TQCF_ERR_CORRUPT},
        {"total length one short", TQCF_HDR_TOTAL_LENGTH, 4, -1, TQCF_ERR_CORRUPT},
        {"total length below header and table", TQCF_HDR_TOTAL_LENGTH, 4, -100000, TQCF_ERR_CORRUPT},
        {"checksum", TQCF_HDR_CHECKSUM, 4, 1, TQCF_ERR_CORRUPT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> b = bytes_;
        uint8_t* p = b.data() + c.offset;
        if (c.bytes == 2) {
            tqcf_frames::put_u16(p, static_cast<uint32_t>(static_cast<int64_t>(p[0] | (p[1] << 8)) + c.delta));
        } else {
            const uint32_t v = tqcf_frames::get_u32(p);
            // A large negative change stops at 0 instead of wrapping round to a huge unsigned
            // length, which would test the opposite case.
            const int64_t nv = std::max<int64_t>(0, static_cast<int64_t>(v) + c.delta);
            tqcf_frames::put_u32(p, static_cast<uint32_t>(nv));
        }
        // The checksum case must stay unsealed, since sealing would repair the very field that was
        // damaged.
        if (c.offset != TQCF_HDR_CHECKSUM) tqcf_test_reseal(b.data(), b.size());
        EXPECT_EQ(decode_checked(b), c.rc);
    }
}

// A total length beyond the source or beyond the bound is refused before
// anything past the readable bytes is read.
TEST_F(TqcfCorrupt, TotalLengthBeyondTheSourceOrTheBound) {
    for (const uint32_t total : {static_cast<uint32_t>(bytes_.size() + 1), bound_, bound_ + 1, 0xFFFFFFFFu}) {
        SCOPED_TRACE(total);
        std::vector<uint8_t> b = bytes_;
        // Left unsealed, because the claimed length is already more than the bytes at hand. The
        // guarded source ends at the real frame, so a checksum run over the claimed length would
        // leave it.
        tqcf_frames::put_u32(b.data() + TQCF_HDR_TOTAL_LENGTH, total);
        EXPECT_EQ(decode_checked(b), TQCF_ERR_CORRUPT);
    }
    // A source buffer of the whole bound whose records do not fill the
    // claimed total length (sealed over all of it).
    std::vector<uint8_t> b = bytes_;
    // Now the claimed length is readable, within the bound and properly sealed, so the mismatch
    // with the sum of the tile lengths is what remains to refuse the frame.
    b.resize(bound_, 0);
    tqcf_frames::put_u32(b.data() + TQCF_HDR_TOTAL_LENGTH, bound_);
    ASSERT_EQ(tqcf_test_reseal(b.data(), b.size()), TQCF_OK);
    EXPECT_EQ(decode_checked(b), TQCF_ERR_CORRUPT);
}

TEST_F(TqcfCorrupt, TruncatedSourceIsRefused) {
    // The lengths just below and at the header size separate a header that is cut short from a
    // complete one whose table and records are missing.
    for (const size_t keep : {size_t{0}, size_t{1}, size_t{TQCF_HEADER_SIZE - 1}, size_t{TQCF_HEADER_SIZE},
                              bytes_.size() / 2, bytes_.size() - 1}) {
        SCOPED_TRACE(keep);
        EXPECT_EQ(decode_checked(std::vector<uint8_t>(bytes_.begin(), bytes_.begin() + keep)), TQCF_ERR_CORRUPT);
    }
}

// Every single-byte change after the checksum field is caught by it.
TEST_F(TqcfCorrupt, AnyChangedByteIsRefused) {
    std::mt19937 rng(5);
    for (size_t i = TQCF_HDR_CHECKSUM + 4; i < bytes_.size(); i += 1 + rng() % 23) {
        std::vector<uint8_t> b = bytes_;
        // Adds 1 to 255 modulo 256, so the byte really changes; an addend of 0 or 256 would leave
        // a valid frame and fail the test wrongly.
        b[i] = static_cast<uint8_t>(b[i] + 1 + rng() % 255);
        ASSERT_EQ(decode_checked(b), TQCF_ERR_CORRUPT) << "byte " << i;
    }
}

// Tile lengths changed with the checksum recomputed, so that the table and
// record checks are what refuses them.
TEST_F(TqcfCorrupt, TileLengthsAreChecked) {
    const uint32_t raw = first_tile_of_mode(0);
    const uint32_t run = first_tile_of_mode(1);
    // Each case also writes the entry of the following tile, so neither tile may be the last one;
    // the write would otherwise land in the first record.
    ASSERT_LT(raw + 1, tiles_);
    ASSERT_LT(run + 1, tiles_);
    // Opposite changes on two neighbours keep the sum equal to the total, so the sum check passes
    // and the records themselves must give the error away. The last two cases change one length
    // alone and break the sum.
    const struct {
        const char* what;
        uint32_t tile;
        int64_t delta;       // on this tile's length
        int64_t next_delta;  // on the next tile's length
        int64_t total_delta;
    } cases[] = {
        {"raw tile one longer, next one shorter", raw, 1, -1, 0},
        {"raw tile one shorter, next one longer", raw, -1, 1, 0},
        {"run tile one longer, next one shorter", run, 1, -1, 0},
        {"run tile one shorter, next one longer", run, -1, 1, 0},
        {"raw tile longer than a tile can be", raw, 1, 0, 1},
        {"tile of length 0", run, -(static_cast<int64_t>(1) << 40), 0, 0},
        {"length 2^32 - 1", raw, static_cast<int64_t>(1) << 40, 0, 0},
        {"lengths short of the total", run, -1, 0, 0},
        {"lengths beyond the total", run, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> b = bytes_;
        // Clamps to the range of 32 bits, which lets a change of 2^40 in either direction stand
        // for an extreme value: any length plus 2^40 becomes 0xFFFFFFFF, and any length minus 2^40
        // becomes 0.
        auto adjust = [](uint32_t v, int64_t d) {
            return static_cast<uint32_t>(std::clamp<int64_t>(static_cast<int64_t>(v) + d, 0, 0xFFFFFFFFll));
        };
        set_table_entry(b, c.tile, adjust(table_entry(b, c.tile), c.delta));
        set_table_entry(b, c.tile + 1, adjust(table_entry(b, c.tile + 1), c.next_delta));
        // Adds a real byte at the end of the tile's record, so table, total and data agree and
        // only the limit on a raw tile's length is broken. The position comes from the intact
        // frame, because the edited table would already place the next record one byte too far.
        if (c.total_delta > 0) b.insert(b.begin() + static_cast<long>(record_offset(bytes_, c.tile + 1)), 0);
        tqcf_frames::put_u32(b.data() + TQCF_HDR_TOTAL_LENGTH,
                             adjust(tqcf_frames::get_u32(b.data() + TQCF_HDR_TOTAL_LENGTH), c.total_delta));
        // Must follow the other edits, and must succeed; otherwise the checksum would refuse the
        // frame and the tile checks would go untested.
        ASSERT_EQ(tqcf_test_reseal(b.data(), b.size()), TQCF_OK);
        EXPECT_EQ(decode_checked(b), TQCF_ERR_CORRUPT);
    }
}

// Tile records changed with the checksum recomputed.
TEST_F(TqcfCorrupt, TileRecordsAreChecked) {
    const uint32_t raw = first_tile_of_mode(0);
    const uint32_t run = first_tile_of_mode(1);
    const size_t raw_at = record_offset(bytes_, raw);
    const size_t run_at = record_offset(bytes_, run);
    // The mode is the first byte of a record and, in a run-coded tile, the first control byte
    // comes right after it. One byte is replaced in place, so lengths and total still agree and
    // the record's content is what must be refused.
    const struct {
        const char* what;
        size_t at;
        uint8_t value;
    } cases[] = {
        {"unknown mode", run_at, 2},
        {"mode 255", raw_at, 255},
        {"raw tile read as run-coded", raw_at, 1},
        {"run-coded tile read as raw", run_at, 0},
        {"first control repeats too often", run_at + 1, 255},
        {"first control copies too much", run_at + 1, 127},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> b = bytes_;
        b[c.at] = c.value;
        ASSERT_EQ(tqcf_test_reseal(b.data(), b.size()), TQCF_OK);
        EXPECT_EQ(decode_checked(b), TQCF_ERR_CORRUPT);
    }
}

// A run-coded tile record replaced by hand-made streams (table, total
// length and checksum kept consistent): only a stream that gives exactly
// the tile's bytes is accepted.
TEST_F(TqcfCorrupt, RunStreamsMustGiveExactlyTheTile) {
    const uint32_t tile = first_tile_of_mode(1);
    // A full 128 x 32 tile of the first row, inside the frame's 300 columns.
    ASSERT_LT(tile, 2u);
    // 128 * 32 = 4096 bytes, which a stream must produce exactly.
    const size_t n = TQCF_TILE_W * TQCF_TILE_H;
    // A control byte c below 128 is followed by c + 1 literal bytes; from 128 up it repeats the
    // next byte c - 126 times, so runs go from 2 to 129. For 4096 zeros that is 31 pairs of {255,
    // 0}, giving 3999, then {223, 0} for the last 97. A single leftover byte is too short for a
    // run and becomes a literal.
    auto zeros_stream = [](size_t count) {
        std::vector<uint8_t> s;
        for (; count >= 129; count -= 129) s.insert(s.end(), {255, 0});
        if (count >= 2) s.insert(s.end(), {static_cast<uint8_t>(128 + count - 2), 0});
        else if (count == 1) s.insert(s.end(), {0, 0});
        return s;
    };
    // Position and old length come from the intact frame, so the cases do not build on each other.
    // The new table entry counts the mode byte as well as the stream, and the total is taken after
    // the swap because the record usually changes length.
    auto with_record = [&](const std::vector<uint8_t>& stream) {
        std::vector<uint8_t> b = bytes_;
        const size_t at = record_offset(bytes_, tile);
        const uint32_t old_len = table_entry(bytes_, tile);
        std::vector<uint8_t> rec{1};
        rec.insert(rec.end(), stream.begin(), stream.end());
        b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + old_len));
        b.insert(b.begin() + static_cast<long>(at), rec.begin(), rec.end());
        set_table_entry(b, tile, static_cast<uint32_t>(rec.size()));
        tqcf_frames::put_u32(b.data() + TQCF_HDR_TOTAL_LENGTH, static_cast<uint32_t>(b.size()));
        EXPECT_EQ(tqcf_test_reseal(b.data(), b.size()), TQCF_OK);
        return b;
    };
    std::vector<uint8_t> trailing_control = zeros_stream(n - 1);
    trailing_control.push_back(200);  // a repeat without its byte
    // The two missing literals would bring the output to exactly 4096 bytes if the decoder read on
    // into the next record, so the output size alone cannot reveal the error; the end of the
    // record has to be checked too.
    std::vector<uint8_t> literal_past_end = zeros_stream(n - 4);
    literal_past_end.insert(literal_past_end.end(), {3, 1, 2});  // four literals, two given
    const struct {
        const char* what;
        std::vector<uint8_t> stream;
        int rc;
    } cases[] = {
        {"exactly the tile", zeros_stream(n), TQCF_OK},
        {"exactly the tile, in literals and runs",
         [&] {
             // Control 2 copies three literal zeros, and the runs supply the other 4093.
             std::vector<uint8_t> s{2, 0, 0, 0};
             const auto rest = zeros_stream(n - 3);
             s.insert(s.end(), rest.begin(), rest.end());
             return s;
         }(),
         TQCF_OK},
        {"one byte short", zeros_stream(n - 1), TQCF_ERR_CORRUPT},
        {"two bytes of the tile", zeros_stream(2), TQCF_ERR_CORRUPT},
        {"one byte over", zeros_stream(n + 1), TQCF_ERR_CORRUPT},
        {"a run past the end", zeros_stream(n + 129), TQCF_ERR_CORRUPT},
        {"a repeat without its byte", trailing_control, TQCF_ERR_CORRUPT},
        {"literals past the record", literal_past_end, TQCF_ERR_CORRUPT},
        {"empty stream", {}, TQCF_ERR_CORRUPT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> b = with_record(c.stream);
        LinearFrame dst(layout_);
        const int rc = decode(b, dst);
        EXPECT_EQ(rc, c.rc);
        if (rc != TQCF_OK) {
            EXPECT_TRUE(dst.untouched());
        } else {
            // Zero residuals everywhere: the whole tile is 0.
            for (uint32_t y = 0; y < TQCF_TILE_H; ++y)
                for (uint32_t x = 0; x < TQCF_TILE_W; ++x)
                    ASSERT_EQ(dst.luma_row(y)[tile * TQCF_TILE_W + x], 0) << x << "," << y;
        }
    }
}

// Random changes anywhere, sealed again: never a crash, a stray read or
// write; a refusal writes nothing.
TEST_F(TqcfCorrupt, SealedRandomChangesNeverEscapeTheBuffers) {
    std::mt19937 rng(77);
    int refused = 0;
    for (int iter = 0; iter < 1500; ++iter) {
        std::vector<uint8_t> b = bytes_;
        const int changes = 1 + static_cast<int>(rng() % 8);
        for (int k = 0; k < changes; ++k) {
            // Half of the changes hit the header and the table.
            const size_t span = (rng() % 2 == 0) ? TQCF_HEADER_SIZE + 4 * tiles_ : b.size();
            // Header and table are a small part of the frame, so evenly spread changes would
            // seldom reach them.
            b[rng() % span] = static_cast<uint8_t>(rng());
        }
        tqcf_test_reseal(b.data(), b.size());
        // Acceptance is allowed, since a changed pixel in a raw tile still makes a valid frame.
        // The final count only makes sure that some of the changes were refused.
        if (decode_checked(b) != TQCF_OK) ++refused;
    }
    EXPECT_GT(refused, 0);
}

TEST(TqcfCodec, DecodeRefusesBadArgumentsAndOtherGeometries) {
    std::mt19937 rng(11);
    // 640 and 480 are already multiples of the 128 x 32 tile, so one more column or row needs the
    // next aligned size and no longer matches the frame.
    LinearFrame src(layout_of(640, 480, 640, 480));
    src.fill(Pattern::kBlocks, rng);
    const std::vector<uint8_t> bytes = encode(src);
    const struct {
        const char* what;
        tqcf_linear_layout_t layout;
        int rc;
    } cases[] = {
        {"wider frame", layout_of(641, 480, 700, 480), TQCF_ERR_GEOMETRY},
        {"taller frame", layout_of(640, 481, 640, 481), TQCF_ERR_GEOMETRY},
        {"stride below width", layout_of(640, 480, 639, 480), TQCF_ERR_ARG},
        {"zero height", layout_of(640, 0, 640, 480), TQCF_ERR_ARG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The byte count is 0 for the layouts that are invalid in themselves, so at least one byte
        // is allocated to give the call a real destination. Their argument error must therefore
        // come before any complaint about space.
        GuardedBuffer dst(std::max<size_t>(1, static_cast<size_t>(tqcf_linear_frame_bytes(&c.layout))));
        EXPECT_EQ(tqcf_decode_to_linear(bytes.data(), bytes.size(), dst.data(), dst.size(), &c.layout), c.rc);
        EXPECT_TRUE(dst.poisoned(0, dst.size()));
    }
    // A frame of the same aligned geometry decodes to any size inside it.
    LinearFrame smaller(layout_of(600, 460, 600, 460));
    // 600 x 460 rounds up to the same 640 x 480, so the frame is accepted and cropped to the
    // smaller layout.
    EXPECT_EQ(decode(bytes, smaller), TQCF_OK);
    EXPECT_EQ(tqcf_frames::first_difference(src, smaller, 600, 460), "");

    LinearFrame dst(layout_of(640, 480, 640, 480));
    EXPECT_EQ(tqcf_decode_to_linear(bytes.data(), bytes.size(), dst.data(), dst.size() - 1, &dst.layout()),
              TQCF_ERR_SPACE);
    EXPECT_EQ(tqcf_decode_to_linear(nullptr, bytes.size(), dst.data(), dst.size(), &dst.layout()), TQCF_ERR_ARG);
    EXPECT_EQ(tqcf_decode_to_linear(bytes.data(), bytes.size(), nullptr, dst.size(), &dst.layout()), TQCF_ERR_ARG);
    EXPECT_EQ(tqcf_decode_to_linear(bytes.data(), bytes.size(), dst.data(), dst.size(), nullptr), TQCF_ERR_ARG);
    EXPECT_TRUE(dst.untouched());
}

TEST(TqcfCodec, LinearFrameBytes) {
    // The size is the full luma plane, stride times scanlines, plus height / 2 chroma rows, the
    // last of which counts only its width: 5 x 3 with stride 8 and 4 scanlines gives 32 + 5. One
    // row has no chroma, so just its 5 luma bytes count. With F = 2^32 - 1, height 4 gives F * F +
    // 2F = 2^64 - 1, which still fits; height 6 does not, and the result is 0, as for an invalid
    // layout.
    const struct {
        tqcf_linear_layout_t layout;
        uint64_t bytes;
    } cases[] = {
        {layout_of(1920, 1080, 1920, 1088), 1920ull * 1088 + 1920ull * 539 + 1920},
        {layout_of(5, 3, 8, 4), 8 * 4 + 5},
        {layout_of(5, 1, 8, 4), 5},
        // Near 2^64, the largest that fits, and past it.
        {layout_of(0xFFFFFFFFu, 2, 0xFFFFFFFFu, 0xFFFFFFFFu), 0xFFFFFFFFull * 0xFFFFFFFFull + 0xFFFFFFFFull},
        {layout_of(0xFFFFFFFFu, 4, 0xFFFFFFFFu, 0xFFFFFFFFu), 0xFFFFFFFFFFFFFFFFull},
        {layout_of(0xFFFFFFFFu, 6, 0xFFFFFFFFu, 0xFFFFFFFFu), 0},
        {layout_of(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu), 0},
        {layout_of(0, 3, 8, 4), 0},
        {layout_of(9, 3, 8, 4), 0},
        {layout_of(5, 5, 8, 4), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(tqcf_linear_frame_bytes(&c.layout), c.bytes);
    EXPECT_EQ(tqcf_linear_frame_bytes(nullptr), 0u);
}

TEST(TqcfCodec, ReadHeader) {
    std::mt19937 rng(2);
    LinearFrame src(layout_of(200, 100, 200, 100));
    src.fill(Pattern::kFlat, rng);
    std::vector<uint8_t> bytes = encode(src);
    uint32_t length = 0;
    uint16_t w = 0, h = 0, stride = 0;
    ASSERT_EQ(tqcf_read_header(bytes.data(), bytes.size(), &length, &w, &h, &stride), TQCF_OK);
    EXPECT_EQ(length, bytes.size());
    // The header holds the aligned size, not the caller's: 200 x 100 is stored as 256 x 128, so
    // the original size cannot be recovered from the frame.
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 128);
    EXPECT_EQ(stride, 256);
    EXPECT_EQ(tqcf_read_header(bytes.data(), TQCF_HEADER_SIZE - 1, &length, nullptr, nullptr, nullptr),
              TQCF_ERR_CORRUPT);
    // The length output is required, while the other three may be null, as the call above that
    // reads a sound frame for its length alone relies on.
    EXPECT_EQ(tqcf_read_header(bytes.data(), bytes.size(), nullptr, nullptr, nullptr, nullptr), TQCF_ERR_ARG);
    bytes[TQCF_HDR_MAGIC] ^= 1;
    EXPECT_EQ(tqcf_read_header(bytes.data(), bytes.size(), &length, nullptr, nullptr, nullptr), TQCF_ERR_CORRUPT);
}

}  // namespace
