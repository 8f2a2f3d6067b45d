// The invoke entry against a recording double of the stage control.
//
// Calls are built by the test's own encoder (wire_encoder.h) from the
// interface's message layouts. Every record field and every length is a
// distinct sentinel, so a field read from the wrong offset, a count paired
// with the wrong buffer or a pointer to the wrong buffer shows up as a
// mismatch in what the double saw.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_probe.h"
#include "corvanta.h"
#include "corvanta_skel.h"
#include "guarded_buffer.h"
#include "log_capture.h"
#include "record_sentinels.h"
#include "top_double.h"
#include "wire_encoder.h"

namespace {

using corvanta_test::GuardedBuffer;
using corvanta_test::kPoison;
using wire_test::get32;
using wire_test::kBadParameter;
using wire_test::kUnknownMethod;
using wire_test::put32;
using wire_test::WireCall;

using record_test::as_int;
using record_test::same;
using record_test::same_fixed;
using record_test::Sentinels;

// Buffer lengths, all distinct.
constexpr uint32_t kInputLen = 37, kOutputLen = 29, kScratchIn = 53, kScratchOut = 61,
                   kPersistIn = 71, kPersistOut = 83, kSegMaskLen = 19, kExtMaskLen = 23,
                   kBlobsInLen = 43, kBlobsOutLen = 31, kRois = 3;

// Every record and buffer of a call, filled with sentinels.
struct World {
    // Draws all record fields and rectangles from a single generator, ninety draws in total, so no
    // two of them share a value. The buffers are constructed before this body runs, which is why
    // their addresses can be used here.
    World() {
        Sentinels s;
        aop = s.analysis_open();
        bop = s.blend_open();
        // The record points at the raw wire bytes of the rectangles. They are written further
        // down, which is fine because only the address is taken now.
        bop.roi_boxes = reinterpret_cast<corvanta_dsp_rect_t*>(rects.data());
        bop.roi_boxesLen = kRois;
        bop.seg_mask = seg_mask.data();
        bop.seg_maskLen = kSegMaskLen;
        fp1 = s.frame();
        fp2 = s.frame();
        ext_params = s.frame();
        reserved_in = s.next_int();

        // From here to the reserved words the values are what the double hands back, not what the
        // call sends. This is draw 57, a multiple of 3, so size is 0xC03972AB and its top bit has
        // to survive the way back.
        size = s.next();
        process_info = s.process_info();
        close_info.final_display_region = s.rect();
        region_info.display_region = s.rect();
        reserved12 = s.next();
        reserved13 = s.next();

        // The rectangles are written in their wire form, 16 bytes each, at offsets 0, 16 and 32.
        for (uint32_t i = 0; i < kRois; ++i)
            wire_test::put_rect(rects.data() + 16 * i, s.rect());
        // Each input buffer gets its own seed, so at the same index two of them hold different
        // bytes. The output buffers are not filled and keep their poison, which lets tests see
        // whether they were written.
        fill(scratch_in, 11);
        fill(persist_in, 29);
        fill(input, 3);
        fill(seg_mask, 5);
        fill(ext_mask, 7);
        fill(blobs_in, 13);
    }

    // Writes seed, seed + 7, seed + 14 and so on modulo 256. As 7 is odd the pattern repeats only
    // after 256 bytes, and the buffers filled here are far shorter, so no byte value occurs twice
    // in one buffer and a shifted copy is noticed.
    static void fill(GuardedBuffer& b, uint8_t seed) {
        for (size_t i = 0; i < b.size(); ++i) b.data()[i] = static_cast<uint8_t>(seed + 7 * i);
    }

    // Has to run before the call under test. The reset comes first because it drops the counters
    // and arguments recorded for an earlier call; the results set after it would otherwise be
    // lost. Tests that check for one call or none in a loop depend on this.
    void configure_double(int result) const {
        top_double_reset();
        top_double_state_t* d = top_double_state();
        d->result = result;
        d->size = size;
        d->process_info = process_info;
        d->close_info = close_info;
        d->region_info = region_info;
        d->blend_process_reserved = reserved12;
        d->blend_close_reserved = reserved13;
    }

    corvanta_dsp_analysis_open_params_t aop;
    corvanta_dsp_blend_open_params_t bop;
    corvanta_dsp_frame_params_t fp1, fp2, ext_params;
    int32_t reserved_in;
    unsigned int size;
    corvanta_dsp_analysis_process_info_t process_info;
    corvanta_dsp_analysis_close_info_t close_info;
    corvanta_dsp_display_region_info_t region_info;
    unsigned int reserved12, reserved13;

    GuardedBuffer input{kInputLen}, output{kOutputLen};
    GuardedBuffer scratch_in{kScratchIn}, scratch_out{kScratchOut};
    GuardedBuffer persist_in{kPersistIn}, persist_out{kPersistOut};
    GuardedBuffer seg_mask{kSegMaskLen}, ext_mask{kExtMaskLen};
    GuardedBuffer blobs_in{kBlobsInLen}, blobs_out{kBlobsOutLen};
    GuardedBuffer rects{16 * kRois};
    // The text ends at index 5, so its counted length is 6. The two bytes after the zero make the
    // buffer longer than the count, which the entry must accept.
    uint8_t uri[8] = {'c', 'o', 'r', 'v', 'a', 0, 'x', 'y'};

    // Set by the encoders that call primary_out() and null for the other methods, so a test can
    // use it to ask whether there is a primary output to check.
    uint8_t* out_msg = nullptr;  // the primary output message of the call
};

// ---- encoders, one per method, from the message tables -------------------

void enc_open(World& w, WireCall& c) {
    // The count is 6, five letters and the zero, while the buffer passed next has 8 bytes.
    put32(c.primary_in(4), 6);
    c.add_in(w.uri, sizeof(w.uri));
    // A marker in the handle slot: if open did not store the new handle, the comparison with the
    // allocated address would fail.
    c.add_out_handle(0x0BADC0DE0BADC0DEull);
}

void enc_analysis_size(World& w, WireCall& c) {
    // The record takes 17 words, or 68 bytes: two frames of 5, the mode, a rectangle of 4 and two
    // debug words. Methods 2 and 4 share this encoding.
    wire_test::put_analysis_open(c.primary_in(68), w.aop);
    w.out_msg = c.primary_out(4);
}

void enc_blend_size(World& w, WireCall& c) {
    // The record takes 25 words, or 100 bytes. The rectangle count follows two frames and two
    // modes, at word 12 or offset 48, and the mask length comes next at 52. Tests that patch
    // counts rely on these offsets.
    wire_test::put_blend_open(c.primary_in(100), w.bop, kRois, kSegMaskLen);
    // Buffers follow in the order of their counts in the message: rectangles first, then the mask.
    c.add_in(w.rects.data(), 16 * kRois);
    c.add_in(w.seg_mask.data(), kSegMaskLen);
    w.out_msg = c.primary_out(4);
}

void enc_analysis_open(World& w, WireCall& c) {
    // 92 bytes: the input count, the 68-byte record from offset 4, then five counts from offset
    // 72. The in-out tests patch the scratch counts at 72 and 76 and the persist counts at 80 and
    // 84.
    uint8_t* p = c.primary_in(92);
    put32(p + 0, kInputLen);
    wire_test::put_analysis_open(p + 4, w.aop);
    put32(p + 72, kScratchIn);
    put32(p + 76, kScratchOut);
    put32(p + 80, kPersistIn);
    put32(p + 84, kPersistOut);
    put32(p + 88, kOutputLen);
    // With the primary message as argument 0 these become inputs 1 to 3, and the outputs become
    // arguments 4 to 6: scratch, persist, output frame. Later tests replace buffers by these
    // indexes, so the order must not change without them.
    c.add_in(w.input.data(), kInputLen);
    c.add_in(w.scratch_in.data(), kScratchIn);
    c.add_in(w.persist_in.data(), kPersistIn);
    c.add_out(w.scratch_out.data(), kScratchOut);
    c.add_out(w.persist_out.data(), kPersistOut);
    c.add_out(w.output.data(), kOutputLen);
}

void enc_analysis_process(World& w, WireCall& c) {
    uint8_t* p = c.primary_in(28);
    put32(p + 0, kInputLen);
    put32(p + 4, static_cast<uint32_t>(w.reserved_in));
    put32(p + 8, kScratchIn);
    put32(p + 12, kScratchOut);
    put32(p + 16, kPersistIn);
    put32(p + 20, kPersistOut);
    put32(p + 24, kOutputLen);
    c.add_in(w.input.data(), kInputLen);
    c.add_in(w.scratch_in.data(), kScratchIn);
    c.add_in(w.persist_in.data(), kPersistIn);
    // 44 bytes: a rectangle of 16 and seven fallback flags of 4. The primary output is the first
    // output argument, so it is added ahead of the other output buffers.
    w.out_msg = c.primary_out(44);
    c.add_out(w.scratch_out.data(), kScratchOut);
    c.add_out(w.persist_out.data(), kPersistOut);
    c.add_out(w.output.data(), kOutputLen);
}

// No primary input here: the call consists of the output message alone, a rectangle of four words.
void enc_out16(World& w, WireCall& c) { w.out_msg = c.primary_out(16); }
void enc_out4(World& w, WireCall& c) { w.out_msg = c.primary_out(4); }

void enc_seg_blobs(World& w, WireCall& c) {
    // 56 bytes: one count, two frames of 20 and three more counts. There is no scratch sequence,
    // so only persist appears as both input and output.
    uint8_t* p = c.primary_in(56);
    put32(p + 0, kSegMaskLen);
    wire_test::put_frame(p + 4, w.fp1);
    wire_test::put_frame(p + 24, w.fp2);
    put32(p + 44, kPersistIn);
    put32(p + 48, kPersistOut);
    put32(p + 52, kBlobsOutLen);
    c.add_in(w.seg_mask.data(), kSegMaskLen);
    c.add_in(w.persist_in.data(), kPersistIn);
    c.add_out(w.persist_out.data(), kPersistOut);
    c.add_out(w.blobs_out.data(), kBlobsOutLen);
}

void enc_selected_blobs(World& w, WireCall& c) {
    // Like the layout of enc_seg_blobs, but with a rectangle count at offset 44, after the two
    // frames, which moves the remaining counts on by 4 and makes the message 60 bytes long.
    uint8_t* p = c.primary_in(60);
    put32(p + 0, kBlobsInLen);
    wire_test::put_frame(p + 4, w.fp1);
    wire_test::put_frame(p + 24, w.fp2);
    put32(p + 44, kRois);
    put32(p + 48, kPersistIn);
    put32(p + 52, kPersistOut);
    put32(p + 56, kBlobsOutLen);
    c.add_in(w.blobs_in.data(), kBlobsInLen);
    c.add_in(w.rects.data(), 16 * kRois);
    c.add_in(w.persist_in.data(), kPersistIn);
    c.add_out(w.persist_out.data(), kPersistOut);
    c.add_out(w.blobs_out.data(), kBlobsOutLen);
}

void enc_blend_open(World& w, WireCall& c) {
    // 124 bytes: the input count, the 100-byte blend record from offset 4 and five counts from
    // 104. Inside this message the rectangle count is therefore at 4 + 48 = 52, and its buffer is
    // input 2.
    uint8_t* p = c.primary_in(124);
    put32(p + 0, kInputLen);
    wire_test::put_blend_open(p + 4, w.bop, kRois, kSegMaskLen);
    put32(p + 104, kScratchIn);
    put32(p + 108, kScratchOut);
    put32(p + 112, kPersistIn);
    put32(p + 116, kPersistOut);
    put32(p + 120, kOutputLen);
    c.add_in(w.input.data(), kInputLen);
    c.add_in(w.rects.data(), 16 * kRois);
    c.add_in(w.seg_mask.data(), kSegMaskLen);
    c.add_in(w.scratch_in.data(), kScratchIn);
    c.add_in(w.persist_in.data(), kPersistIn);
    c.add_out(w.scratch_out.data(), kScratchOut);
    c.add_out(w.persist_out.data(), kPersistOut);
    c.add_out(w.output.data(), kOutputLen);
}

void enc_blend_process(World& w, WireCall& c) {
    // 48 bytes: two counts, the mask's frame record at offset 8, then five counts from 28.
    uint8_t* p = c.primary_in(48);
    put32(p + 0, kInputLen);
    put32(p + 4, kExtMaskLen);
    wire_test::put_frame(p + 8, w.ext_params);
    put32(p + 28, kScratchIn);
    put32(p + 32, kScratchOut);
    put32(p + 36, kPersistIn);
    put32(p + 40, kPersistOut);
    put32(p + 44, kOutputLen);
    c.add_in(w.input.data(), kInputLen);
    c.add_in(w.ext_mask.data(), kExtMaskLen);
    c.add_in(w.scratch_in.data(), kScratchIn);
    c.add_in(w.persist_in.data(), kPersistIn);
    w.out_msg = c.primary_out(4);
    c.add_out(w.scratch_out.data(), kScratchOut);
    c.add_out(w.persist_out.data(), kPersistOut);
    c.add_out(w.output.data(), kOutputLen);
}

// ---- what the double must have seen ---------------------------------------

void expect_fb(const corvanta_dsp_framebuffer_t& fb, const GuardedBuffer& b, uint32_t len) {
    // The address must be the caller's own, so a frame that was copied on its way fails here. The
    // length must be the count from the message.
    EXPECT_EQ(fb.buffer, b.data());
    EXPECT_EQ(fb.bufferLen, static_cast<int>(len));
}

// Scratch and persist reach the method as their output buffers, holding
// the caller's input bytes.
void expect_in_out(const World& w, const top_double_state_t& d, bool scratch) {
    // The two blob methods take no scratch, so their checks pass false. In the other case the
    // method must see the 61-byte output buffer, with the 53 input bytes already copied to its
    // start.
    if (scratch) {
        EXPECT_EQ(d.scratch, w.scratch_out.data());
        EXPECT_EQ(d.scratchLen, static_cast<int>(kScratchOut));
        EXPECT_EQ(0, std::memcmp(d.scratch_head, w.scratch_in.data(), kScratchIn));
    }
    EXPECT_EQ(d.persist, w.persist_out.data());
    EXPECT_EQ(d.persistLen, static_cast<int>(kPersistOut));
    // The double keeps only the first TOP_DOUBLE_HEAD bytes, so this compares a prefix. The
    // constant must not exceed kPersistIn, 71, or the comparison would read past the input buffer.
    EXPECT_EQ(0, std::memcmp(d.persist_head, w.persist_in.data(), TOP_DOUBLE_HEAD));
}

void expect_blend_open(const World& w, const corvanta_dsp_blend_open_params_t& seen) {
    // Covers the fixed fields only; the lines below add the two sequences, by address and by
    // element count. The rectangles count records, 3, and the mask counts bytes, 19.
    EXPECT_TRUE(same_fixed(seen, w.bop));
    EXPECT_EQ(seen.roi_boxes, w.bop.roi_boxes);
    EXPECT_EQ(seen.roi_boxesLen, static_cast<int>(kRois));
    EXPECT_EQ(seen.seg_mask, w.seg_mask.data());
    EXPECT_EQ(seen.seg_maskLen, static_cast<int>(kSegMaskLen));
}

void seen_analysis_size(const World& w, const top_double_state_t& d) {
    EXPECT_TRUE(same(d.analysis_open, w.aop));
}
void seen_blend_size(const World& w, const top_double_state_t& d) { expect_blend_open(w, d.blend_open); }
void seen_analysis_open(const World& w, const top_double_state_t& d) {
    expect_fb(d.in_fb, w.input, kInputLen);
    EXPECT_TRUE(same(d.analysis_open, w.aop));
    expect_in_out(w, d, true);
    expect_fb(d.out_fb, w.output, kOutputLen);
}
void seen_analysis_process(const World& w, const top_double_state_t& d) {
    expect_fb(d.in_fb, w.input, kInputLen);
    EXPECT_EQ(d.analysis_process.reserved, w.reserved_in);
    expect_in_out(w, d, true);
    expect_fb(d.out_fb, w.output, kOutputLen);
}
// For methods without input there is no argument to compare. run_table still checks that the right
// function was called once.
void seen_nothing(const World&, const top_double_state_t&) {}
void seen_seg_blobs(const World& w, const top_double_state_t& d) {
    expect_fb(d.in_fb, w.seg_mask, kSegMaskLen);
    EXPECT_TRUE(same(d.params1, w.fp1));
    EXPECT_TRUE(same(d.params2, w.fp2));
    expect_in_out(w, d, false);
    expect_fb(d.out_fb, w.blobs_out, kBlobsOutLen);
}
void seen_selected_blobs(const World& w, const top_double_state_t& d) {
    expect_fb(d.in_fb, w.blobs_in, kBlobsInLen);
    EXPECT_TRUE(same(d.params1, w.fp1));
    EXPECT_TRUE(same(d.params2, w.fp2));
    // Compared as plain addresses, because the wire buffer is bytes and the method sees rectangle
    // records.
    EXPECT_EQ(static_cast<const void*>(d.rois), w.rects.data());
    EXPECT_EQ(d.roisLen, static_cast<int>(kRois));
    expect_in_out(w, d, false);
    expect_fb(d.out_fb, w.blobs_out, kBlobsOutLen);
}
void seen_blend_open(const World& w, const top_double_state_t& d) {
    expect_fb(d.in_fb, w.input, kInputLen);
    expect_blend_open(w, d.blend_open);
    expect_in_out(w, d, true);
    expect_fb(d.out_fb, w.output, kOutputLen);
}
void seen_blend_process(const World& w, const top_double_state_t& d) {
    expect_fb(d.in_fb, w.input, kInputLen);
    EXPECT_EQ(d.blend_process.ext_mask, w.ext_mask.data());
    EXPECT_EQ(d.blend_process.ext_maskLen, static_cast<int>(kExtMaskLen));
    EXPECT_TRUE(same(d.blend_process.ext_mask_params, w.ext_params));
    expect_in_out(w, d, true);
    expect_fb(d.out_fb, w.output, kOutputLen);
}

// ---- what must come back on 0 ----------------------------------------------

void out_size(const World& w, const uint8_t* m) { EXPECT_EQ(get32(m), w.size); }
void out_process_info(const World& w, const uint8_t* m) {
    EXPECT_TRUE(same(wire_test::get_rect(m), w.process_info.active_display_region));
    // Walks the flags as an array, which relies on the seven ints lying one after another in the
    // record in the same order as in the message. In the message they start after the 16-byte
    // rectangle, so flag 6 is read at 16 + 24 = 40.
    const int* flags = &w.process_info.fallback.error;
    for (int i = 0; i < 7; ++i) EXPECT_EQ(get32(m + 16 + 4 * i), static_cast<uint32_t>(flags[i])) << i;
}
void out_close_info(const World& w, const uint8_t* m) {
    EXPECT_TRUE(same(wire_test::get_rect(m), w.close_info.final_display_region));
}
void out_region_info(const World& w, const uint8_t* m) {
    EXPECT_TRUE(same(wire_test::get_rect(m), w.region_info.display_region));
}
void out_reserved12(const World& w, const uint8_t* m) { EXPECT_EQ(get32(m), w.reserved12); }
void out_reserved13(const World& w, const uint8_t* m) { EXPECT_EQ(get32(m), w.reserved13); }

// One row per method: how to build its call, what the double must have recorded and what must come
// back. out_size is the number of primary output bytes that must stay poisoned when the call
// fails.
struct Case {
    uint32_t method;
    void (*encode)(World&, WireCall&);
    void (*seen)(const World&, const top_double_state_t&);  // null: open and close
    void (*out)(const World&, const uint8_t*);              // null: no primary output
    size_t out_size;
};

// The row index equals the method number, and several tests look rows up as kCases[method], so
// rows must stay in order without gaps. Close has no encoder because it needs a handle that is
// really open; encode() deals with it. Methods 4 and 5 reuse the rows' functions of 2 and 3, so
// only the recorded method number tells them apart.
const Case kCases[] = {
    {0, enc_open, nullptr, nullptr, 0},
    {1, nullptr, nullptr, nullptr, 0},
    {2, enc_analysis_size, seen_analysis_size, out_size, 4},
    {3, enc_blend_size, seen_blend_size, out_size, 4},
    {4, enc_analysis_size, seen_analysis_size, out_size, 4},
    {5, enc_blend_size, seen_blend_size, out_size, 4},
    {6, enc_analysis_open, seen_analysis_open, nullptr, 0},
    {7, enc_analysis_process, seen_analysis_process, out_process_info, 44},
    {8, enc_out16, seen_nothing, out_close_info, 16},
    {9, enc_seg_blobs, seen_seg_blobs, nullptr, 0},
    {10, enc_selected_blobs, seen_selected_blobs, nullptr, 0},
    {11, enc_blend_open, seen_blend_open, nullptr, 0},
    {12, enc_blend_process, seen_blend_process, out_reserved12, 4},
    {13, enc_out4, seen_nothing, out_reserved13, 4},
    {14, enc_out16, seen_nothing, out_region_info, 16},
};

// Passed as the entry's own handle argument. Close takes the handle to release from its argument
// list instead, so this value is not the one it acts on.
constexpr uint64_t kCallHandle = 0x1234567890ABCDEFull;

class RemoteInvoke : public ::testing::Test {
protected:
    void SetUp() override {
        top_double_reset();
        alloc_probe::reset();
    }
    // Ends any counting or watching a test left on, so later allocations are not recorded on its
    // behalf.
    void TearDown() override { alloc_probe::reset(); }
};

// Builds the call of method `c.method` (close gets a handle opened here).
void encode(const Case& c, World& w, WireCall& call, uint64_t* opened) {
    if (c.method == 1) {
        // A failed assertion here returns from this helper only. The caller goes on with *opened
        // still 0, which it treats as nothing to close.
        ASSERT_EQ(corvanta_open("", opened), 0);
        call.add_in_handle(*opened);
    } else {
        c.encode(w, call);
    }
}

// Runs every method once per stage-control result, with `extras` more
// arguments of each kind than the method needs.
void run_table(int extras) {
    for (const Case& c : kCases) {
        // Open and close do not reach the stage control, so a result set in the double cannot
        // affect them and they run once with 0. The null seen pointer marks these rows.
        const std::vector<int> results =
            c.seen != nullptr ? std::vector<int>{0, CORVANTA_DSP_ERR,
                                                 CORVANTA_DSP_ERR_ATTEMPTED_EXTERNAL_MULTITHREADING}
                              : std::vector<int>{0};
        for (int result : results) {
            SCOPED_TRACE("method " + std::to_string(c.method) + " result " +
                         std::to_string(result) + " extras " + std::to_string(extras));
            // A new World for each run gives freshly poisoned output buffers; bytes left by a
            // previous run would hide a missing write or look like a forbidden one.
            World w;
            w.configure_double(result);
            WireCall call(c.method);
            uint64_t opened = 0;
            encode(c, w, call, &opened);
            // Extras go in after the method's own arguments and before args() and scalars() are
            // read, so the array and its counts agree.
            call.add_extras(extras);
            rpc_arg_t* args = call.args();
            // Counting starts only now, so allocations made while building the call do not add to
            // the single one expected from open.
            if (c.method == 0) alloc_probe::count_mallocs();
            if (c.method == 1) alloc_probe::watch(reinterpret_cast<void*>(opened));

            const int r = corvanta_skel_handle_invoke(kCallHandle, call.scalars(), args);
            EXPECT_EQ(r, result);

            if (c.method == 0) {
                // The new handle is the object's full address.
                ASSERT_EQ(alloc_probe::mallocs(), 1);
                EXPECT_EQ(call.out_handle(0),
                          static_cast<uint64_t>(reinterpret_cast<uintptr_t>(alloc_probe::last_malloc())));
                // Releases the handle that the call handed out. No double is checked for open, as
                // it makes no stage-control call.
                EXPECT_EQ(corvanta_close(call.out_handle(0)), 0);
                continue;
            }
            if (c.method == 1) {
                EXPECT_EQ(alloc_probe::watched_frees(), 1);
                continue;
            }
            const top_double_state_t& d = *top_double_state();
            // Exactly one function must have been reached, and its number tells apart methods that
            // take identical arguments.
            EXPECT_EQ(d.calls, 1);
            EXPECT_EQ(d.method, static_cast<int>(c.method));
            EXPECT_EQ(d.outputs_given, 1);
            c.seen(w, d);
            // The primary output is filled on result 0 only. For a non-zero result its bytes must
            // still be the poison, so that a caller never finds half-valid data there.
            if (c.out != nullptr) {
                if (result == 0)
                    c.out(w, w.out_msg);
                else {
                    EXPECT_TRUE(std::all_of(w.out_msg, w.out_msg + c.out_size,
                                            [](uint8_t b) { return b == kPoison; }))
                        << "primary output written on a non-zero result";
                }
            }
        }
    }
}

TEST_F(RemoteInvoke, EveryMethodReachesItsFunctionWithEveryField) { run_table(0); }

TEST_F(RemoteInvoke, ExtraArgumentsAreAllowedAndLocatedByTheActualCounts) {
    // Outputs come after the inputs actually passed, not after those the method needs. Method 8
    // needs no input; with one extra input its output message is argument 1 rather than 0, and
    // code using fixed positions would write to the wrong buffer.
    run_table(1);
    run_table(2);
}

TEST_F(RemoteInvoke, MethodNumbersAbove14AreUnknown) {
    World w;
    // Method numbers run up to 31, and 14 is the last one in use, so this covers the rest of the
    // range.
    for (uint32_t method = 15; method <= 31; ++method) {
        SCOPED_TRACE(method);
        WireCall call(method);
        // Using the encoding with the most input buffers makes sure the refusal comes from the
        // number and not from missing arguments.
        enc_blend_open(w, call);  // more than enough arguments of every kind
        call.add_extras(1);
        EXPECT_EQ(corvanta_skel_handle_invoke(kCallHandle, call.scalars(), call.args()),
                  kUnknownMethod);
        // With no arguments and a null array the answer is still the unknown-method code, so the
        // number is judged before the arguments are.
        EXPECT_EQ(corvanta_skel_handle_invoke(kCallHandle, method << 24, nullptr), kUnknownMethod);
    }
    // Nothing resets the double inside the loop, so this zero covers all its calls.
    EXPECT_EQ(top_double_state()->calls, 0);
}

TEST_F(RemoteInvoke, BitsAboveTheMethodNumberAreNotPartOfIt) {
    World w;
    w.configure_double(0);
    WireCall call(14);
    enc_out16(w, call);
    // The 7 sets the bits above the method number in the scalars word; method 14 must still be the
    // one reached.
    EXPECT_EQ(corvanta_skel_handle_invoke(kCallHandle, call.scalars(7), call.args()), 0);
    EXPECT_EQ(top_double_state()->method, 14);
}

// One fewer argument of any kind than the method needs is refused before
// anything happens.
TEST_F(RemoteInvoke, TooFewArgumentsAreRefused) {
    // Positions and widths of the four argument counts in the scalars word. Method 6 with 4 input
    // and 3 output buffers has 0x06040300, and taking one input away gives 0x06030300.
    const int shifts[4] = {16, 8, 4, 0};
    const uint32_t masks[4] = {0xff, 0xff, 0xf, 0xf};
    for (const Case& c : kCases) {
        for (int k = 0; k < 4; ++k) {
            World w;
            w.configure_double(0);
            WireCall call(c.method);
            uint64_t opened = 0;
            encode(c, w, call, &opened);
            const uint32_t sc = call.scalars();
            // A count of 0 cannot be lowered: the subtraction would borrow from the field above
            // and change another count or the method number. The handle that encode() may have
            // opened is closed before skipping.
            if (((sc >> shifts[k]) & masks[k]) == 0) {
                if (opened != 0) corvanta_close(opened);
                continue;
            }
            SCOPED_TRACE("method " + std::to_string(c.method) + " kind " + std::to_string(k));
            // Must come after encode(), which for close opens a handle and so allocates.
            alloc_probe::count_mallocs();
            // Only the count in the word is lowered; the argument array stays complete. A refusal
            // therefore comes from the count and not from bad contents.
            EXPECT_EQ(corvanta_skel_handle_invoke(kCallHandle, sc - (1u << shifts[k]), call.args()),
                      kBadParameter);
            EXPECT_EQ(top_double_state()->calls, 0);
            EXPECT_EQ(alloc_probe::mallocs(), 0);
            if (w.out_msg != nullptr) {
                EXPECT_TRUE(std::all_of(w.out_msg, w.out_msg + c.out_size,
                                        [](uint8_t b) { return b == kPoison; }));
            }
            // The refused close released nothing, so the handle is still open and is closed here.
            if (opened != 0) corvanta_close(opened);
        }
    }
}

// A primary message one byte shorter than its method's, or one without
// memory, is refused.
TEST_F(RemoteInvoke, ShortOrMissingPrimaryMessagesAreRefused) {
    for (const Case& c : kCases) {
        // Close has no primary message, only a handle.
        if (c.method == 1) continue;
        for (int out_side = 0; out_side < 2; ++out_side) {
            for (int missing = 0; missing < 2; ++missing) {
                World w;
                w.configure_double(0);
                WireCall call(c.method);
                c.encode(w, call);
                rpc_arg_t* args = call.args();
                const uint32_t sc = call.scalars();
                // The number of input buffers, which is also the index of the first output and so
                // of the primary output message.
                const uint32_t n_in = (sc >> 16) & 0xff;
                // Methods 8, 13 and 14 have no primary input message; close was skipped above.
                const bool has_in = c.method != 8 && c.method < 13;
                if (out_side == 0 && !has_in) continue;
                if (out_side == 1 && c.out == nullptr) continue;
                rpc_buf_t& b = out_side == 0 ? args[0].buf : args[n_in].buf;
                // One defect at a time: either the pointer is null and the length stays right, or
                // the memory stays and the length is one less, such as 91 instead of 92 for method
                // 6.
                if (missing)
                    b.ptr = nullptr;
                else
                    b.len -= 1;
                SCOPED_TRACE("method " + std::to_string(c.method) + (out_side ? " out" : " in") +
                             (missing ? " null" : " short"));
                EXPECT_EQ(corvanta_skel_handle_invoke(kCallHandle, sc, args), kBadParameter);
                EXPECT_EQ(top_double_state()->calls, 0);
            }
        }
    }
}

TEST_F(RemoteInvoke, NullArgumentArrayIsRefused) {
    for (const Case& c : kCases) {
        World w;
        WireCall call(c.method);
        uint64_t opened = 0;
        encode(c, w, call, &opened);
        // Each method needs at least one argument, so a null array is refused for all of them,
        // whatever the counts say.
        EXPECT_EQ(corvanta_skel_handle_invoke(kCallHandle, call.scalars(), nullptr), kBadParameter)
            << c.method;
        if (opened != 0) corvanta_close(opened);
    }
    // The double is not reset within the loop, so a call made by any of the rows would show here.
    EXPECT_EQ(top_double_state()->calls, 0);
}

// The uri: its length counts the terminating zero, lies within its buffer
// and ends at a zero byte.
TEST_F(RemoteInvoke, UriChecks) {
    // length is the count in the message and bytes.size() the length of the buffer; the two are
    // varied independently.
    struct UriCase {
        const char* name;
        uint32_t length;
        std::vector<uint8_t> bytes;
        int expected;
    };
    // Accepted when length is at least 1, at most the buffer's size, and bytes[length - 1] is 0.
    // In the third row length 2 selects 'b', so it is refused although a zero follows. In the
    // fifth the zero is at index 1 and the bytes behind it do not matter.
    const UriCase cases[] = {
        {"length 0", 0, {'a', 0}, kBadParameter},
        {"length above buffer", 3, {'a', 0}, kBadParameter},
        {"last counted byte not zero", 2, {'a', 'b', 0}, kBadParameter},
        {"empty buffer", 1, {}, kBadParameter},
        {"zero where counted, more bytes after", 2, {'a', 0, 'c', 'd'}, 0},
        {"just the zero", 1, {0}, 0},
    };
    for (const UriCase& u : cases) {
        SCOPED_TRACE(u.name);
        // Sized to exactly the given bytes, so there is no slack behind them that could hide a
        // read beyond the end.
        GuardedBuffer uri(u.bytes.size());
        if (!u.bytes.empty()) std::memcpy(uri.data(), u.bytes.data(), u.bytes.size());
        WireCall call(0);
        put32(call.primary_in(4), u.length);
        call.add_in(u.bytes.empty() ? nullptr : uri.data(), static_cast<uint32_t>(u.bytes.size()));
        // 77 is the marker by which the checks below see whether the handle slot was written.
        call.add_out_handle(77);
        rpc_arg_t* args = call.args();
        corvanta_test::LogCapture log;
        alloc_probe::count_mallocs();
        EXPECT_EQ(corvanta_skel_handle_invoke(0, call.scalars(), args), u.expected);
        if (u.expected == 0) {
            EXPECT_EQ(alloc_probe::mallocs(), 1);
            EXPECT_NE(call.out_handle(0), 77u);
            EXPECT_EQ(corvanta_close(call.out_handle(0)), 0);
        } else {
            // A refused uri must leave no trace: no object allocated, the slot unchanged and no
            // line logged.
            EXPECT_EQ(alloc_probe::mallocs(), 0);
            EXPECT_EQ(call.out_handle(0), 77u);
            EXPECT_EQ(log.count_containing("Corvanta opened DSP handle!"), 0);
        }
    }
}

// The rectangle sequences of the method table.
struct RectSite {
    // Indexes kCases as well, so it must be the row's own number.
    uint32_t method;
    uint32_t count_off;  // in the primary input message
    uint32_t buf_index;  // input buffer of the rectangles
};
// The count offsets follow from the layouts: 48 within the blend record for methods 3 and 5, 4 +
// 48 = 52 for method 11, and 4 + 2 * 20 = 44 for method 10.
const RectSite kRectSites[] = {{3, 48, 1}, {5, 48, 1}, {10, 44, 2}, {11, 52, 2}};

// Rectangle counts against their buffer: count <= length / 16.
TEST_F(RemoteInvoke, RectangleCountsAgainstTheirBuffer) {
    struct Size {
        uint32_t count, len;
        bool ok;
    };
    // 79 / 16 is 4, too few for 5 rectangles, while 80 and 95 both give 5. The last two rows tell
    // a division from a 32-bit multiplication: 0x10000000 * 16 wraps to 0 and 0x10000001 * 16
    // wraps to 16, so both would seem to fit their buffers.
    const Size sizes[] = {{5, 79, false}, {5, 80, true}, {5, 95, true}, {0, 0, true},
                          {0x10000000u, 80, false}, {0x10000001u, 16, false}};
    GuardedBuffer rects(96);
    for (const RectSite& s : kRectSites) {
        for (const Size& z : sizes) {
            SCOPED_TRACE("method " + std::to_string(s.method) + " count " + std::to_string(z.count) +
                         " bytes " + std::to_string(z.len));
            World w;
            w.configure_double(0);
            WireCall call(s.method);
            kCases[s.method].encode(w, call);
            rpc_arg_t* args = call.args();
            // The call is encoded normally first, then only the count and its buffer are replaced,
            // so nothing else can cause a refusal.
            put32(static_cast<uint8_t*>(args[0].buf.ptr) + s.count_off, z.count);
            args[s.buf_index].buf = {z.len ? rects.data() : nullptr, z.len};
            const int r = corvanta_skel_handle_invoke(kCallHandle, call.scalars(), args);
            if (!z.ok) {
                EXPECT_EQ(r, kBadParameter);
                EXPECT_EQ(top_double_state()->calls, 0);
                continue;
            }
            EXPECT_EQ(r, 0);
            const top_double_state_t& d = *top_double_state();
            // Method 10 receives the rectangles as an argument of its own; the other three carry
            // them inside the blend record.
            const bool blend = s.method != 10;
            EXPECT_EQ(blend ? d.blend_open.roi_boxesLen : d.roisLen, static_cast<int>(z.count));
            EXPECT_EQ(static_cast<const void*>(blend ? d.blend_open.roi_boxes : d.rois),
                      z.len ? rects.data() : nullptr);
        }
    }
}

// Rectangles at any byte offset are accepted: a buffer that is not aligned
// for the native records reaches the method as an aligned copy of the
// same words; an aligned one in place.
TEST_F(RemoteInvoke, MisalignedRectanglesReachTheMethodAsACopy) {
    GuardedBuffer rects(96);  // 16-aligned: it ends on a page boundary
    ASSERT_EQ(reinterpret_cast<uintptr_t>(rects.data()) % 16, 0u);
    for (const RectSite& s : kRectSites) {
        // Offsets 1 to 3 are misaligned for 32-bit words, 4 and 8 are aligned. The largest, 8,
        // plus 80 bytes still ends within the 96.
        for (size_t offset : {1, 2, 3, 4, 8}) {
            SCOPED_TRACE("method " + std::to_string(s.method) + " offset " + std::to_string(offset));
            uint8_t* const words = rects.data() + offset;
            // The offset is part of the pattern, so bytes left from the previous round do not
            // match the expected ones.
            for (uint32_t i = 0; i < 80; ++i) words[i] = static_cast<uint8_t>(3 * i + offset);
            World w;
            w.configure_double(0);
            WireCall call(s.method);
            kCases[s.method].encode(w, call);
            rpc_arg_t* args = call.args();
            put32(static_cast<uint8_t*>(args[0].buf.ptr) + s.count_off, 5);
            args[s.buf_index].buf = {words, 80};
            ASSERT_EQ(corvanta_skel_handle_invoke(kCallHandle, call.scalars(), args), 0);
            const top_double_state_t& d = *top_double_state();
            const bool blend = s.method != 10;
            EXPECT_EQ(blend ? d.blend_open.roi_boxesLen : d.roisLen, 5);
            // The values are taken from the double's own record of the rectangles, because the
            // pointer it saw may lead to a copy that lasts only as long as the call.
            ASSERT_EQ(d.rects_head_len, 5);
            for (int k = 0; k < d.rects_head_len; ++k) {
                const corvanta_dsp_rect_t& r = d.rects_head[k];
                const uint8_t* const e = words + 16 * k;
                // get32 reads from the byte address, so the expected words can be fetched at odd
                // offsets too.
                EXPECT_EQ(r.x, get32(e));
                EXPECT_EQ(r.y, get32(e + 4));
                EXPECT_EQ(r.width, get32(e + 8));
                EXPECT_EQ(r.height, get32(e + 12));
            }
            const void* const seen = blend ? d.blend_open.roi_boxes : d.rois;
            // Only the two addresses are compared; seen is not read through. At offset 2 they must
            // differ, at offset 4 they must be equal.
            EXPECT_EQ(seen == words, offset % 4 == 0) << "in place exactly when aligned";
        }
    }
}

// Counts are unsigned 32-bit: a count with the top bit set is a huge count,
// never a small negative one.
TEST_F(RemoteInvoke, ByteCountsCompareAsUnsigned) {
    struct CountCase {
        uint32_t method;
        uint32_t count_off;
    };
    // input frame, seg_mask, ext_mask, output frame, seg_blobs out
    const CountCase sites[] = {{6, 0}, {6, 88}, {9, 0}, {9, 52}, {12, 4}, {3, 52}, {7, 24}};
    for (const CountCase& s : sites) {
        // Read as signed, 0xFFFFFFFF is -1 and would pass a check against any buffer length. 64 is
        // the plain case: it is larger than each buffer tested here, the longest of which has 37
        // bytes.
        for (uint32_t count : {0xFFFFFFFFu, 0x80000000u, 64u}) {
            SCOPED_TRACE("method " + std::to_string(s.method) + " offset " +
                         std::to_string(s.count_off) + " count " + std::to_string(count));
            World w;
            w.configure_double(0);
            WireCall call(s.method);
            kCases[s.method].encode(w, call);
            rpc_arg_t* args = call.args();
            put32(static_cast<uint8_t*>(args[0].buf.ptr) + s.count_off, count);
            EXPECT_EQ(corvanta_skel_handle_invoke(kCallHandle, call.scalars(), args), kBadParameter);
            EXPECT_EQ(top_double_state()->calls, 0);
        }
    }
}

// A buffer whose stated length has the top bit set is a huge buffer: a
// small count fits it.
TEST_F(RemoteInvoke, BufferLengthsCompareAsUnsigned) {
    // As a signed number either length is negative, and the counts 37 and 29 would wrongly seem
    // too large for it.
    for (uint32_t len : {0x80000000u, 0xFFFFFFF0u}) {
        World w;
        w.configure_double(0);
        WireCall call(6);
        enc_analysis_open(w, call);
        rpc_arg_t* args = call.args();
        args[1].buf.len = len;  // the input frame: only its pointer is passed on
        args[6].buf.len = len;  // the output frame
        EXPECT_EQ(corvanta_skel_handle_invoke(kCallHandle, call.scalars(), args), 0) << len;
        expect_fb(top_double_state()->in_fb, w.input, kInputLen);
        expect_fb(top_double_state()->out_fb, w.output, kOutputLen);
    }
}

// A count that the buffer holds but the record's int cannot: refused.
TEST_F(RemoteInvoke, CountsBeyondTheRecordsIntAreRefused) {
    World w;
    w.configure_double(0);
    WireCall call(6);
    enc_analysis_open(w, call);
    rpc_arg_t* args = call.args();
    // The count passes the check against the buffer, 0x80000000 <= 0xFFFFFFFF, but the record's
    // bufferLen is an int with a maximum of 0x7FFFFFFF, so it would arrive there as a negative
    // length.
    put32(static_cast<uint8_t*>(args[0].buf.ptr) + 0, 0x80000000u);
    args[1].buf.len = 0xFFFFFFFFu;  // stated, never touched
    EXPECT_EQ(corvanta_skel_handle_invoke(kCallHandle, call.scalars(), args), kBadParameter);
    EXPECT_EQ(top_double_state()->calls, 0);
}

// In-out sequences, on method 6's scratch (input buffer 2, output buffer 0,
// counts at 72 and 76).
TEST_F(RemoteInvoke, InOutSequences) {
    // Where the input and output buffers lie relative to each other; the counts and lengths vary
    // separately in the rows below.
    enum Layout { kSeparate, kSame, kOverlapUp, kOverlapDown, kEmptyNull };
    struct IoCase {
        const char* name;
        Layout layout;
        // The counts go into the message, the lengths belong to the buffer arguments.
        uint32_t in_count, out_count, in_len, out_len;
        int expected;
    };
    // A row is accepted when each count fits its buffer and the input count does not exceed the
    // output count. So 40 into 39 fails, as do 54 of 53 and 62 of 61. The last row has bytes to
    // copy but nowhere to put them; with a count of 0 the same null output is fine.
    const IoCase cases[] = {
        {"output shorter than input", kSeparate, 40, 39, 53, 61, kBadParameter},
        {"equal lengths", kSeparate, 40, 40, 53, 61, 0},
        {"output longer", kSeparate, 40, 61, 53, 61, 0},
        {"input count above its buffer", kSeparate, 54, 61, 53, 61, kBadParameter},
        {"output count above its buffer", kSeparate, 40, 62, 53, 61, kBadParameter},
        {"same buffer", kSame, 53, 53, 53, 53, 0},
        {"overlapping, output above", kOverlapUp, 40, 40, 53, 53, 0},
        {"overlapping, output below", kOverlapDown, 40, 40, 53, 53, 0},
        {"empty, no buffers", kEmptyNull, 0, 0, 0, 0, 0},
        {"input bytes without an output buffer", kEmptyNull, 8, 8, 8, 8, kBadParameter},
    };
    for (const IoCase& io : cases) {
        SCOPED_TRACE(io.name);
        World w;
        w.configure_double(0);
        WireCall call(6);
        enc_analysis_open(w, call);
        rpc_arg_t* args = call.args();
        uint8_t* msg = static_cast<uint8_t*>(args[0].buf.ptr);
        put32(msg + 72, io.in_count);
        put32(msg + 76, io.out_count);

        GuardedBuffer shared(80);
        World::fill(shared, 101);
        // Filled before the call, because with shared or overlapping buffers the copy changes the
        // input itself.
        std::vector<uint8_t> expect_bytes;
        uint8_t* out_ptr = nullptr;
        // The caller's input bytes, for the calls that are let through.
        const uint32_t expect_count = io.expected == 0 ? io.in_count : 0;
        switch (io.layout) {
            case kSeparate:
                args[2].buf = {w.scratch_in.data(), io.in_len};
                args[4].buf = {w.scratch_out.data(), io.out_len};
                out_ptr = w.scratch_out.data();
                expect_bytes.assign(w.scratch_in.data(), w.scratch_in.data() + expect_count);
                break;
            // Input and output are one buffer, so the bytes must simply still be there when the
            // method looks.
            case kSame:
                args[2].buf = {w.scratch_in.data(), io.in_len};
                args[4].buf = {w.scratch_in.data(), io.out_len};
                out_ptr = w.scratch_in.data();
                expect_bytes.assign(w.scratch_in.data(), w.scratch_in.data() + expect_count);
                break;
            case kOverlapUp:
            case kOverlapDown: {
                // The two ranges are 8 bytes apart and 40 bytes are copied, so 32 of them overlap.
                // With the output above, a front-to-back copy would overwrite bytes 8 onwards
                // before reading them; with the output below, a back-to-front copy fails in the
                // same way. Only an overlap-aware copy passes both rows.
                uint8_t* in_ptr = shared.data() + (io.layout == kOverlapUp ? 0 : 8);
                out_ptr = shared.data() + (io.layout == kOverlapUp ? 8 : 0);
                args[2].buf = {in_ptr, io.in_len};
                args[4].buf = {out_ptr, io.out_len};
                expect_bytes.assign(in_ptr, in_ptr + expect_count);
                break;
            }
            case kEmptyNull:
                // The input is null only when its length is 0, so the row with 8 bytes has a real
                // input and lacks just the output.
                args[2].buf = {io.in_len ? w.scratch_in.data() : nullptr, io.in_len};
                args[4].buf = {nullptr, io.out_len};
                break;
        }
        const int r = corvanta_skel_handle_invoke(kCallHandle, call.scalars(), args);
        EXPECT_EQ(r, io.expected);
        const top_double_state_t& d = *top_double_state();
        if (io.expected != 0) {
            EXPECT_EQ(d.calls, 0);
            // All checks must come before the first copy, so a refused call leaves the output
            // poisoned. The other layouts either use filled buffers or have no output, so there is
            // no poison to look for.
            if (io.layout == kSeparate) {
                EXPECT_TRUE(w.scratch_out.poisoned(0, kScratchOut)) << "copied before refusing";
            }
            continue;
        }
        EXPECT_EQ(d.scratch, out_ptr);
        EXPECT_EQ(d.scratchLen, static_cast<int>(io.out_count));
        // Guards the comparison below: the double recorded no more than this many bytes.
        ASSERT_LE(expect_bytes.size(), size_t{TOP_DOUBLE_HEAD});
        if (!expect_bytes.empty()) {
            EXPECT_EQ(0, std::memcmp(d.scratch_head, expect_bytes.data(), expect_bytes.size()));
        }
        // Only the input's bytes are copied. With counts 40 and 61, bytes 40 to 60 of the output
        // must still be poison.
        if (io.layout == kSeparate) {
            EXPECT_TRUE(w.scratch_out.poisoned(io.in_count, kScratchOut))
                << "bytes beyond the input count written";
        }
    }
}

// An in-out copy may write into the primary message (the caller may point
// an output buffer anywhere). The later sequences keep the counts that were
// checked: here the scratch copy rewrites the persist counts from 0 to 100
// while the persist input buffer is absent, and the persist sequence must
// stay empty (no copy from the missing buffer, length 0 to the method).
TEST_F(RemoteInvoke, InOutCopiesUseTheCheckedCounts) {
    World w;
    w.configure_double(0);
    WireCall call(6);
    enc_analysis_open(w, call);
    rpc_arg_t* args = call.args();
    uint8_t* msg = static_cast<uint8_t*>(args[0].buf.ptr);
    put32(msg + 72, 8);  // scratch: 8 bytes in, 8 out
    put32(msg + 76, 8);
    put32(msg + 80, 0);  // persist: empty, no input buffer
    put32(msg + 84, 0);
    // These two words are the scratch input, and the copy places them at offsets 80 and 84 of the
    // message, exactly over the two persist counts.
    put32(w.scratch_in.data() + 0, 100);
    put32(w.scratch_in.data() + 4, 100);
    args[2].buf = {w.scratch_in.data(), 8};
    args[3].buf = {nullptr, 0};
    args[4].buf = {msg + 80, 8};  // the scratch output over the persist counts
    // 83 bytes long, so a persist count read again as 100 would not even fit it.
    args[5].buf = {w.persist_out.data(), kPersistOut};

    ASSERT_EQ(corvanta_skel_handle_invoke(kCallHandle, call.scalars(), args), 0);
    // Confirms that the message really was rewritten; without that the checks below would prove
    // nothing.
    EXPECT_EQ(get32(msg + 80), 100u) << "the scratch bytes were not copied over";
    const top_double_state_t& d = *top_double_state();
    EXPECT_EQ(d.calls, 1);
    EXPECT_EQ(d.scratch, msg + 80);
    EXPECT_EQ(d.scratchLen, 8);
    EXPECT_EQ(d.persist, w.persist_out.data());
    EXPECT_EQ(d.persistLen, 0);
    EXPECT_TRUE(w.persist_out.poisoned(0, kPersistOut)) << "persist written from a rewritten count";
}

// On 0 the reserved words come back as the method left them, 0 included.
TEST_F(RemoteInvoke, ReservedWordsOfZeroComeBackAsZero) {
    for (uint32_t method : {12u, 13u}) {
        World w;
        w.configure_double(0);
        // Overrides the non-zero sentinels, so it has to follow configure_double(). The output
        // message starts poisoned, which means a zero read back was actually written and not
        // skipped for being zero.
        top_double_state()->blend_process_reserved = 0;
        top_double_state()->blend_close_reserved = 0;
        WireCall call(method);
        kCases[method].encode(w, call);
        EXPECT_EQ(corvanta_skel_handle_invoke(kCallHandle, call.scalars(), call.args()), 0);
        EXPECT_EQ(get32(w.out_msg), 0u) << method;
    }
}

// The entry functions pass every argument but the handle on unchanged and
// return the stage control's result unchanged.
TEST_F(RemoteInvoke, EntryFunctionsForwardUnchanged) {
    World w;
    w.configure_double(77);
    // A reference to the double's live state: each check below sees the latest call. There is no
    // reset between calls, so fields a function does not set keep their earlier values.
    const top_double_state_t& d = *top_double_state();
    unsigned int size = 0;
    // The lengths passed in this test are small numbers of its own, not the buffers' real sizes,
    // so each one can be recognised in the double's record.
    corvanta_dsp_framebuffer_t in{w.input.data(), 11}, out{w.output.data(), 12};
    corvanta_dsp_analysis_process_params_t app{w.reserved_in};
    corvanta_dsp_analysis_process_info_t api;
    corvanta_dsp_analysis_close_info_t aci;
    corvanta_dsp_display_region_info_t dri;
    corvanta_dsp_blend_process_params_t bpp{w.ext_mask.data(), 5, w.ext_params};
    corvanta_dsp_blend_process_info_t bpi;
    corvanta_dsp_blend_close_info_t bci;
    uint8_t* scratch = w.scratch_in.data();
    uint8_t* persist = w.persist_in.data();
    const uint64_t h = 0xFFFFFFFFFFFFFFFFull;

    EXPECT_EQ(corvanta_dsp_GetRequiredAnalysisScratchSize(h, &w.aop, &size), 77);
    EXPECT_TRUE(same(d.analysis_open, w.aop));
    // The size arrives although the result is 77. Holding outputs back on a non-zero result is
    // done by the invoke entry, not by these functions.
    EXPECT_EQ(size, w.size);
    EXPECT_EQ(corvanta_dsp_GetRequiredBlendScratchSize(h, &w.bop, &size), 77);
    expect_blend_open(w, d.blend_open);
    EXPECT_EQ(corvanta_dsp_GetRequiredPersistSizeFromAnalysis(h, &w.aop, &size), 77);
    // The arguments are the same as for the scratch-size function, so only the number shows that
    // the persist one was reached.
    EXPECT_EQ(d.method, 4);
    EXPECT_EQ(corvanta_dsp_GetRequiredPersistSizeFromBlend(h, &w.bop, &size), 77);
    EXPECT_EQ(d.method, 5);
    EXPECT_EQ(corvanta_dsp_AnalysisOpen(h, &in, &w.aop, scratch, 3, persist, 4, &out), 77);
    EXPECT_EQ(d.in_fb.buffer, in.buffer);
    EXPECT_EQ(d.in_fb.bufferLen, 11);
    EXPECT_EQ(d.scratch, scratch);
    EXPECT_EQ(d.scratchLen, 3);
    EXPECT_EQ(d.persist, persist);
    EXPECT_EQ(d.persistLen, 4);
    EXPECT_EQ(d.out_fb.buffer, out.buffer);
    EXPECT_EQ(d.out_fb.bufferLen, 12);
    // The scratch and persist pointers are exchanged compared with the open call above, so values
    // left over from that call cannot satisfy the checks.
    EXPECT_EQ(corvanta_dsp_AnalysisProcess(h, &in, &app, persist, 5, scratch, 6, &api, &out), 77);
    EXPECT_EQ(d.analysis_process.reserved, w.reserved_in);
    EXPECT_EQ(d.scratch, persist);
    EXPECT_EQ(d.persistLen, 6);
    EXPECT_EQ(corvanta_dsp_AnalysisClose(h, &aci), 77);
    EXPECT_EQ(d.method, 8);
    EXPECT_EQ(corvanta_dsp_GetSegBlobs(h, &in, &w.fp1, &w.fp2, persist, 7, &out), 77);
    EXPECT_TRUE(same(d.params1, w.fp1));
    EXPECT_TRUE(same(d.params2, w.fp2));
    EXPECT_EQ(d.persistLen, 7);
    // The two frame records are passed in the opposite order from the previous call, for the same
    // reason: a record left from there would not match.
    EXPECT_EQ(corvanta_dsp_GetSelectedSegBlobs(h, &in, &w.fp2, &w.fp1, w.bop.roi_boxes, 2, persist,
                                               8, &out),
              77);
    EXPECT_TRUE(same(d.params1, w.fp2));
    EXPECT_EQ(d.rois, w.bop.roi_boxes);
    EXPECT_EQ(d.roisLen, 2);
    EXPECT_EQ(corvanta_dsp_BlendOpen(h, &in, &w.bop, scratch, 9, persist, 10, &out), 77);
    expect_blend_open(w, d.blend_open);
    EXPECT_EQ(corvanta_dsp_BlendProcess(h, &in, &bpp, scratch, 11, persist, 12, &bpi, &out), 77);
    EXPECT_EQ(d.blend_process.ext_mask, bpp.ext_mask);
    EXPECT_EQ(d.blend_process.ext_maskLen, 5);
    EXPECT_EQ(corvanta_dsp_BlendClose(h, &bci), 77);
    EXPECT_EQ(d.method, 13);
    EXPECT_EQ(corvanta_dsp_GetDisplayRegion(h, &dri), 77);
    EXPECT_EQ(d.method, 14);
    // One call for each of methods 2 to 14, which makes 13. Open and close are not called here.
    EXPECT_EQ(d.calls, 13);
}

}  // namespace
