// The caller-side stub through the framework, against the recording double
// (corvanta_skel_double) and against the real server library.
//
// This executable exports its symbols, the stub's corvanta_dsp_* among
// them, so every call here also checks that a server's own calls bind to
// its own definitions: a server whose invoke entry reached the stub's
// function of the same name would call itself without end.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "corvanta.h"
#include "corvanta_stub.h"
#include "double_skel.h"
#include "record_sentinels.h"

namespace {

using record_test::same;
using record_test::same_fixed;
using record_test::Sentinels;

// Checks the caller-side stub by sending the dsp methods, with known records and buffers, to a
// double that records what arrives, then by a few calls to the real server library. World holds
// one call's inputs and the results the double must give, Outputs catches what the stub writes
// back, and each Case ties a method number to its call and its check. The fixtures load a server
// into the stub before a test and unload it after. A World must stay where it was built, because
// its blend record points into its own arrays.
struct World {
    World() {
        Sentinels s;
        aop = s.analysis_open();
        bop = s.blend_open();
        // Points the blend record at arrays this World owns, so that a check can compare
        // addresses. Only the address is taken here, so the rectangles can be filled further down.
        // The vectors were sized by their member initialisers before this body runs, and resizing
        // one later would leave the stored pointers dangling.
        bop.roi_boxes = rects;
        bop.roi_boxesLen = 3;
        bop.seg_mask = seg_mask.data();
        bop.seg_maskLen = static_cast<int>(seg_mask.size());
        fp1 = s.frame();
        fp2 = s.frame();
        app.reserved = s.next_int();
        bpp.ext_mask = ext_mask.data();
        bpp.ext_maskLen = static_cast<int>(ext_mask.size());
        bpp.ext_mask_params = s.frame();
        for (corvanta_dsp_rect_t& r : rects) r = s.rect();
        size = s.next();
        process_info = s.process_info();
        close_region = s.rect();
        region = s.rect();
        reserved12 = s.next();
        reserved13 = s.next();
        // 53 bytes running from 1 to 157, so no value repeats and a shifted or partial copy shows
        // up in the memcmp.
        for (size_t i = 0; i < scratch.size(); ++i) scratch[i] = static_cast<uint8_t>(3 * i + 1);
        // A different step from scratch, so mixing up the two buffers is seen. The cast wraps at
        // 256: i = 50 gives 252, and i = 51 gives 257, stored as 1.
        for (size_t i = 0; i < persist.size(); ++i) persist[i] = static_cast<uint8_t>(5 * i + 2);
    }

    // Tells the double what to return and which output records to hand back. It has to run after
    // double_skel::reset(), which sets the result and the outputs back to zero.
    void configure(top_double_state_t* d, int result) const {
        d->result = result;
        d->size = size;
        d->process_info = process_info;
        d->close_info.final_display_region = close_region;
        d->region_info.display_region = region;
        d->blend_process_reserved = reserved12;
        d->blend_close_reserved = reserved13;
    }

    // Wraps a vector without copying it, so the descriptor is valid only while the vector lives
    // and keeps its size.
    corvanta_dsp_framebuffer_t fb(std::vector<uint8_t>& v) {
        return {v.data(), static_cast<int>(v.size())};
    }

    corvanta_dsp_analysis_open_params_t aop;
    corvanta_dsp_blend_open_params_t bop;
    corvanta_dsp_frame_params_t fp1, fp2;
    corvanta_dsp_analysis_process_params_t app;
    corvanta_dsp_blend_process_params_t bpp;
    // Three boxes, the count that bop.roi_boxesLen and the calls passing rects directly have to
    // match.
    corvanta_dsp_rect_t rects[3];
    // The eight buffer lengths in this struct all differ (37, 29, 53, 71, 19, 23, 43, 31), so a
    // length sent with the wrong buffer cannot pass a check by chance.
    std::vector<uint8_t> input = std::vector<uint8_t>(37), output = std::vector<uint8_t>(29);
    std::vector<uint8_t> scratch = std::vector<uint8_t>(53), persist = std::vector<uint8_t>(71);
    std::vector<uint8_t> seg_mask = std::vector<uint8_t>(19), ext_mask = std::vector<uint8_t>(23);
    std::vector<uint8_t> blobs_in = std::vector<uint8_t>(43), blobs_out = std::vector<uint8_t>(31);

    // From here on come the values the double answers with. They go in through configure() and are
    // compared with Outputs after a call that returned 0.
    unsigned int size;
    corvanta_dsp_analysis_process_info_t process_info;
    corvanta_dsp_rect_t close_region, region;
    unsigned int reserved12, reserved13;
};

// The output records of one call, starting with a pattern that no double
// output equals.
struct Outputs {
    unsigned int size;
    corvanta_dsp_analysis_process_info_t process_info;
    corvanta_dsp_analysis_close_info_t close_info;
    corvanta_dsp_blend_process_info_t blend_process;
    corvanta_dsp_blend_close_info_t blend_close;
    corvanta_dsp_display_region_info_t region;
};
Outputs fresh_outputs() {
    Outputs o;
    // Fills padding bytes as well, so pattern() can test a whole record byte by byte without
    // knowing its fields.
    std::memset(&o, 0x3C, sizeof(o));
    return o;
}
// True when none of the n bytes has changed since fresh_outputs(), which is how a check proves
// that a failed call wrote nothing.
bool pattern(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0x3C) return false;
    return true;
}

// No open issues this handle. The calls made with it on the double still succeed, so those tests
// need no corvanta_open first.
constexpr uint64_t kHandle = 0xFEEDFACECAFEBEEFull;

void expect_buffer(const corvanta_dsp_framebuffer_t& seen, const std::vector<uint8_t>& v) {
    // Compares addresses, not contents: a copy with equal bytes would still fail.
    EXPECT_EQ(seen.buffer, v.data()) << "not passed in place";
    EXPECT_EQ(seen.bufferLen, static_cast<int>(v.size()));
}
// Scratch and persist go as one buffer both ways: the server works on the
// caller's own memory.
void expect_scratch(const World& w, const top_double_state_t& d) {
    EXPECT_EQ(d.scratch, w.scratch.data());
    EXPECT_EQ(d.scratchLen, static_cast<int>(w.scratch.size()));
    // Compares the full 53 bytes, so scratch_head in the double must hold at least that many. If
    // scratch grows here, the double's array has to keep up.
    EXPECT_EQ(0, std::memcmp(d.scratch_head, w.scratch.data(), w.scratch.size()));
}
void expect_persist(const World& w, const top_double_state_t& d) {
    EXPECT_EQ(d.persist, w.persist.data());
    EXPECT_EQ(d.persistLen, static_cast<int>(w.persist.size()));
    // Unlike scratch, only the first TOP_DOUBLE_HEAD bytes are compared. That constant must not
    // exceed the 71 bytes of persist, or the memcmp reads past the vector.
    EXPECT_EQ(0, std::memcmp(d.persist_head, w.persist.data(), TOP_DOUBLE_HEAD));
}
void expect_blend_open(const World& w, const corvanta_dsp_blend_open_params_t& seen) {
    // The pointers and lengths of the record are compared separately below, by address, since they
    // have to arrive as the caller's own arrays.
    EXPECT_TRUE(same_fixed(seen, w.bop));
    EXPECT_EQ(seen.roi_boxes, w.rects);
    EXPECT_EQ(seen.roi_boxesLen, 3);
    EXPECT_EQ(seen.seg_mask, w.seg_mask.data());
    EXPECT_EQ(seen.seg_maskLen, static_cast<int>(w.seg_mask.size()));
}

// One row of the method table. The method field is the number the double must have recorded, call
// issues the stub function, and check compares both directions. Its ok flag is true when the
// configured result was 0, the one case in which output records carry the double's values.
struct Case {
    int method;
    std::function<int(World&, Outputs&)> call;
    std::function<void(World&, const top_double_state_t&, const Outputs&, bool ok)> check;
};

// Built once, on first use, and shared by later calls. The lambdas capture nothing and get their
// World and Outputs passed in, so rows cannot affect each other. The table covers methods 2 to 14;
// open and close, 0 and 1, have a test of their own.
const std::vector<Case>& cases() {
    static const std::vector<Case> k = {
        {2,
         [](World& w, Outputs& o) {
             return corvanta_dsp_GetRequiredAnalysisScratchSize(kHandle, &w.aop, &o.size);
         },
         [](World& w, const top_double_state_t& d, const Outputs& o, bool ok) {
             EXPECT_TRUE(same(d.analysis_open, w.aop));
             // The size is compared only after a result of 0, when the double's value is handed
             // back.
             if (ok) { EXPECT_EQ(o.size, w.size); }
         }},
        {3,
         [](World& w, Outputs& o) {
             return corvanta_dsp_GetRequiredBlendScratchSize(kHandle, &w.bop, &o.size);
         },
         [](World& w, const top_double_state_t& d, const Outputs& o, bool ok) {
             expect_blend_open(w, d.blend_open);
             if (ok) { EXPECT_EQ(o.size, w.size); }
         }},
        {4,
         [](World& w, Outputs& o) {
             return corvanta_dsp_GetRequiredPersistSizeFromAnalysis(kHandle, &w.aop, &o.size);
         },
         [](World& w, const top_double_state_t& d, const Outputs& o, bool ok) {
             EXPECT_TRUE(same(d.analysis_open, w.aop));
             if (ok) { EXPECT_EQ(o.size, w.size); }
         }},
        {5,
         [](World& w, Outputs& o) {
             return corvanta_dsp_GetRequiredPersistSizeFromBlend(kHandle, &w.bop, &o.size);
         },
         [](World& w, const top_double_state_t& d, const Outputs& o, bool ok) {
             expect_blend_open(w, d.blend_open);
             if (ok) { EXPECT_EQ(o.size, w.size); }
         }},
        {6,
         [](World& w, Outputs&) {
             // The descriptors are locals that end with this lambda. The check can still use
             // d.in_fb and d.out_fb because these hold the pointer and length themselves, and
             // those belong to the World.
             corvanta_dsp_framebuffer_t in = w.fb(w.input), out = w.fb(w.output);
             return corvanta_dsp_AnalysisOpen(kHandle, &in, &w.aop, w.scratch.data(),
                                              static_cast<int>(w.scratch.size()), w.persist.data(),
                                              static_cast<int>(w.persist.size()), &out);
         },
         [](World& w, const top_double_state_t& d, const Outputs&, bool) {
             expect_buffer(d.in_fb, w.input);
             EXPECT_TRUE(same(d.analysis_open, w.aop));
             expect_scratch(w, d);
             expect_persist(w, d);
             expect_buffer(d.out_fb, w.output);
         }},
        {7,
         [](World& w, Outputs& o) {
             corvanta_dsp_framebuffer_t in = w.fb(w.input), out = w.fb(w.output);
             return corvanta_dsp_AnalysisProcess(kHandle, &in, &w.app, w.scratch.data(),
                                                 static_cast<int>(w.scratch.size()),
                                                 w.persist.data(),
                                                 static_cast<int>(w.persist.size()),
                                                 &o.process_info, &out);
         },
         [](World& w, const top_double_state_t& d, const Outputs& o, bool ok) {
             expect_buffer(d.in_fb, w.input);
             EXPECT_EQ(d.analysis_process.reserved, w.app.reserved);
             expect_scratch(w, d);
             expect_persist(w, d);
             expect_buffer(d.out_fb, w.output);
             if (ok) {
                 EXPECT_TRUE(same(o.process_info, w.process_info));
             } else {
                 // With a non-zero result the caller's record must keep its 0x3C fill, even though
                 // the double was given a process_info to return.
                 EXPECT_TRUE(pattern(&o.process_info, sizeof(o.process_info)));
             }
         }},
        {8, [](World&, Outputs& o) { return corvanta_dsp_AnalysisClose(kHandle, &o.close_info); },
         [](World& w, const top_double_state_t&, const Outputs& o, bool ok) {
             if (ok) {
                 EXPECT_TRUE(same(o.close_info.final_display_region, w.close_region));
             } else {
                 EXPECT_TRUE(pattern(&o.close_info, sizeof(o.close_info)));
             }
         }},
        {9,
         [](World& w, Outputs&) {
             // The mask vector serves as the input buffer here, so the check looks for it in
             // d.in_fb, and the blobs arrive in d.out_fb.
             corvanta_dsp_framebuffer_t mask = w.fb(w.seg_mask), blobs = w.fb(w.blobs_out);
             return corvanta_dsp_GetSegBlobs(kHandle, &mask, &w.fp1, &w.fp2, w.persist.data(),
                                             static_cast<int>(w.persist.size()), &blobs);
         },
         [](World& w, const top_double_state_t& d, const Outputs&, bool) {
             expect_buffer(d.in_fb, w.seg_mask);
             EXPECT_TRUE(same(d.params1, w.fp1));
             EXPECT_TRUE(same(d.params2, w.fp2));
             expect_persist(w, d);
             expect_buffer(d.out_fb, w.blobs_out);
         }},
        {10,
         [](World& w, Outputs&) {
             corvanta_dsp_framebuffer_t blobs = w.fb(w.blobs_in), sel = w.fb(w.blobs_out);
             // Passes fp2 before fp1, the reverse of method 9. A stub that fixed the order by name
             // or reused the other method's packing would fail the params1 and params2 checks.
             return corvanta_dsp_GetSelectedSegBlobs(kHandle, &blobs, &w.fp2, &w.fp1, w.rects, 3,
                                                     w.persist.data(),
                                                     static_cast<int>(w.persist.size()), &sel);
         },
         [](World& w, const top_double_state_t& d, const Outputs&, bool) {
             expect_buffer(d.in_fb, w.blobs_in);
             EXPECT_TRUE(same(d.params1, w.fp2));
             EXPECT_TRUE(same(d.params2, w.fp1));
             // The boxes must arrive as the caller's own array, with the count given in boxes and
             // not in bytes.
             EXPECT_EQ(d.rois, w.rects);
             EXPECT_EQ(d.roisLen, 3);
             expect_persist(w, d);
             expect_buffer(d.out_fb, w.blobs_out);
         }},
        {11,
         [](World& w, Outputs&) {
             corvanta_dsp_framebuffer_t in = w.fb(w.input), out = w.fb(w.output);
             return corvanta_dsp_BlendOpen(kHandle, &in, &w.bop, w.scratch.data(),
                                           static_cast<int>(w.scratch.size()), w.persist.data(),
                                           static_cast<int>(w.persist.size()), &out);
         },
         [](World& w, const top_double_state_t& d, const Outputs&, bool) {
             expect_buffer(d.in_fb, w.input);
             expect_blend_open(w, d.blend_open);
             expect_scratch(w, d);
             expect_persist(w, d);
             expect_buffer(d.out_fb, w.output);
         }},
        {12,
         [](World& w, Outputs& o) {
             corvanta_dsp_framebuffer_t in = w.fb(w.input), out = w.fb(w.output);
             return corvanta_dsp_BlendProcess(kHandle, &in, &w.bpp, w.scratch.data(),
                                              static_cast<int>(w.scratch.size()), w.persist.data(),
                                              static_cast<int>(w.persist.size()), &o.blend_process,
                                              &out);
         },
         [](World& w, const top_double_state_t& d, const Outputs& o, bool ok) {
             expect_buffer(d.in_fb, w.input);
             // The external mask travels inside the process record, so its pointer and length are
             // checked there and not among the frame buffers.
             EXPECT_EQ(d.blend_process.ext_mask, w.ext_mask.data());
             EXPECT_EQ(d.blend_process.ext_maskLen, static_cast<int>(w.ext_mask.size()));
             EXPECT_TRUE(same(d.blend_process.ext_mask_params, w.bpp.ext_mask_params));
             expect_scratch(w, d);
             expect_persist(w, d);
             expect_buffer(d.out_fb, w.output);
             if (ok) {
                 EXPECT_EQ(o.blend_process.reserved, w.reserved12);
             } else {
                 EXPECT_TRUE(pattern(&o.blend_process, sizeof(o.blend_process)));
             }
         }},
        {13, [](World&, Outputs& o) { return corvanta_dsp_BlendClose(kHandle, &o.blend_close); },
         [](World& w, const top_double_state_t&, const Outputs& o, bool ok) {
             if (ok) {
                 EXPECT_EQ(o.blend_close.reserved, w.reserved13);
             } else {
                 EXPECT_TRUE(pattern(&o.blend_close, sizeof(o.blend_close)));
             }
         }},
        {14, [](World&, Outputs& o) { return corvanta_dsp_GetDisplayRegion(kHandle, &o.region); },
         [](World& w, const top_double_state_t&, const Outputs& o, bool ok) {
             if (ok) {
                 EXPECT_TRUE(same(o.region.display_region, w.region));
             } else {
                 EXPECT_TRUE(pattern(&o.region, sizeof(o.region)));
             }
         }},
    };
    return k;
}

class StubOnDouble : public ::testing::Test {
protected:
    // The load must come first: double_skel::reset() finds the double only once it is loaded and
    // gives null otherwise. A failed ASSERT here skips the test body, so tests may use d_ without
    // a null check.
    void SetUp() override {
        ASSERT_EQ(corvanta_stub_load(CORVANTA_SKEL_DOUBLE_PATH), 0) << rpc_last_error();
        d_ = double_skel::reset();
        ASSERT_NE(d_, nullptr);
    }
    void TearDown() override { corvanta_stub_unload(); }
    // Points into the loaded double, so it must not be used after TearDown has unloaded it.
    top_double_state_t* d_ = nullptr;
};

// Runs each table row twice, with result 0 and with an error code, which makes 26 calls for the 13
// rows. The error run shows that the inputs still arrive and the server's code comes back
// unchanged.
TEST_F(StubOnDouble, EveryMethodArrivesWithItsRecordsAndBuffersInPlace) {
    for (const Case& c : cases()) {
        for (int result : {0, CORVANTA_DSP_ERR_FRAME_MISMATCH}) {
            SCOPED_TRACE("method " + std::to_string(c.method) + " result " + std::to_string(result));
            World w;
            // Clears the call count and the records of the row before. The returned pointer is
            // dropped because d_ is expected to go on naming the same state. configure() must
            // follow, or its values would be wiped.
            double_skel::reset();
            w.configure(d_, result);
            Outputs o = fresh_outputs();
            EXPECT_EQ(c.call(w, o), result);
            // Exactly one call per stub function: neither zero, as when the stub refuses it, nor a
            // repeat.
            EXPECT_EQ(d_->calls, 1);
            EXPECT_EQ(d_->method, c.method);
            c.check(w, *d_, o, result == 0);
        }
    }
}

TEST_F(StubOnDouble, OpenAndCloseTravelAsMethods0And1) {
    uint64_t h = 0;
    ASSERT_EQ(corvanta_open("file:corvanta", &h), 0);
    EXPECT_NE(h, 0u);
    EXPECT_EQ(corvanta_close(h), 0);
    // A second close of the same handle is answered with 0 too.
    EXPECT_EQ(corvanta_close(h), 0);
    // This refusal carries the interface's own CORVANTA_DSP_ERR, while the null uri on the next
    // line gets the framework's code.
    EXPECT_EQ(corvanta_open("", nullptr), CORVANTA_DSP_ERR);
    EXPECT_EQ(corvanta_open(nullptr, &h), RPC_ERR_BAD_PARAMETER);  // no uri to send
    // The double's counter covers the dsp methods, so successful opens and closes leave it at 0.
    EXPECT_EQ(d_->calls, 0);
}

// An empty buffer travels as a null pointer with length 0.
TEST_F(StubOnDouble, EmptyBuffersTravelAsNull) {
    World w;
    // Real pointers with length 0: the nulls expected below show that the length alone decides and
    // the pointer is dropped.
    corvanta_dsp_framebuffer_t in = {w.input.data(), 0}, out = {w.output.data(), 0};
    EXPECT_EQ(corvanta_dsp_AnalysisOpen(kHandle, &in, &w.aop, w.scratch.data(), 0,
                                        w.persist.data(), 0, &out),
              0);
    EXPECT_EQ(d_->in_fb.buffer, nullptr);
    EXPECT_EQ(d_->in_fb.bufferLen, 0);
    EXPECT_EQ(d_->scratch, nullptr);
    EXPECT_EQ(d_->scratchLen, 0);
    EXPECT_EQ(d_->persist, nullptr);
    EXPECT_EQ(d_->out_fb.buffer, nullptr);
    corvanta_dsp_framebuffer_t blobs = w.fb(w.blobs_in), sel = w.fb(w.blobs_out);
    // The same rule for the box array: w.rects is a real pointer, but a count of 0 makes it arrive
    // as null.
    EXPECT_EQ(corvanta_dsp_GetSelectedSegBlobs(kHandle, &blobs, &w.fp1, &w.fp2, w.rects, 0,
                                               w.persist.data(), 71, &sel),
              0);
    EXPECT_EQ(d_->rois, nullptr);
    EXPECT_EQ(d_->roisLen, 0);
}

// What cannot travel is refused before any call.
TEST_F(StubOnDouble, NullRecordsAndNegativeLengthsAreRefused) {
    World w;
    Outputs o = fresh_outputs();
    corvanta_dsp_framebuffer_t in = w.fb(w.input), out = w.fb(w.output);
    const int n = static_cast<int>(w.scratch.size());
    // Each call from here to the counter check spoils one argument and leaves the rest usable, so
    // the code returned can be traced to that argument.
    EXPECT_EQ(corvanta_dsp_GetRequiredAnalysisScratchSize(kHandle, nullptr, &o.size),
              RPC_ERR_BAD_PARAMETER);
    EXPECT_EQ(corvanta_dsp_GetRequiredBlendScratchSize(kHandle, &w.bop, nullptr),
              RPC_ERR_BAD_PARAMETER);
    EXPECT_EQ(corvanta_dsp_AnalysisOpen(kHandle, nullptr, &w.aop, w.scratch.data(), n, nullptr, 0,
                                        &out),
              RPC_ERR_BAD_PARAMETER);
    EXPECT_EQ(corvanta_dsp_AnalysisOpen(kHandle, &in, &w.aop, w.scratch.data(), -1, nullptr, 0,
                                        &out),
              RPC_ERR_BAD_PARAMETER);
    EXPECT_EQ(corvanta_dsp_AnalysisProcess(kHandle, &in, &w.app, nullptr, 0, nullptr, 0, nullptr,
                                           &out),
              RPC_ERR_BAD_PARAMETER);
    // Here the bad length sits inside the descriptor and not in a plain argument, so the stub has
    // to look into the record.
    corvanta_dsp_framebuffer_t negative = {w.input.data(), -5};
    EXPECT_EQ(corvanta_dsp_BlendOpen(kHandle, &negative, &w.bop, nullptr, 0, nullptr, 0, &out),
              RPC_ERR_BAD_PARAMETER);
    // A copy, so that only the box count is wrong; its pointers still name the World's arrays.
    corvanta_dsp_blend_open_params_t bad = w.bop;
    bad.roi_boxesLen = -1;
    EXPECT_EQ(corvanta_dsp_GetRequiredPersistSizeFromBlend(kHandle, &bad, &o.size),
              RPC_ERR_BAD_PARAMETER);
    EXPECT_EQ(corvanta_dsp_GetSelectedSegBlobs(kHandle, &in, &w.fp1, &w.fp2, w.rects, -3, nullptr,
                                               0, &out),
              RPC_ERR_BAD_PARAMETER);
    EXPECT_EQ(corvanta_dsp_AnalysisClose(kHandle, nullptr), RPC_ERR_BAD_PARAMETER);
    EXPECT_EQ(corvanta_dsp_BlendClose(kHandle, nullptr), RPC_ERR_BAD_PARAMETER);
    EXPECT_EQ(corvanta_dsp_GetDisplayRegion(kHandle, nullptr), RPC_ERR_BAD_PARAMETER);
    // Nothing has reset the counter since SetUp, so this one check covers all the refusals above.
    EXPECT_EQ(d_->calls, 0);
    // Shows that the refused calls left the whole Outputs untouched, padding included.
    EXPECT_TRUE(pattern(&o, sizeof(o)));
}

// This executable's own corvanta_dsp_* (the stub's) are visible to the
// dynamic linker; the server still reaches its own.
TEST_F(StubOnDouble, CallerExportingTheMethodsStillReachesTheServer) {
    void* exported = dlsym(RTLD_DEFAULT, "corvanta_dsp_GetDisplayRegion");
    // The typed pointer fixes the signature at compile time. The memcpy below then turns it into a
    // void* that can be compared with what dlsym gives, without a cast between function and object
    // pointers.
    int (*ours)(uint64_t, corvanta_dsp_display_region_info_t*) = &corvanta_dsp_GetDisplayRegion;
    void* ours_addr = nullptr;
    std::memcpy(&ours_addr, &ours, sizeof(ours_addr));
    // Must hold before the calls below mean anything: if the stub's function were not visible
    // globally, the server could not have been caught binding to it.
    ASSERT_EQ(exported, ours_addr) << "the test must export the stub's functions";
    ASSERT_NE(dlsym(RTLD_DEFAULT, "corvanta_open"), nullptr);

    corvanta_dsp_display_region_info_t info;
    EXPECT_EQ(corvanta_dsp_GetDisplayRegion(kHandle, &info), 0);
    // The count of 1 and method 14 show that the call ended in the double's own function.
    EXPECT_EQ(d_->calls, 1);
    EXPECT_EQ(d_->method, 14);
    uint64_t h = 0;
    EXPECT_EQ(corvanta_open("", &h), 0);
    EXPECT_EQ(corvanta_close(h), 0);
}

TEST(StubWithoutServer, EveryMethodAnswersNoModule) {
    // Unload and then attach null, so the stub starts without a module whatever ran before in this
    // process.
    corvanta_stub_unload();
    corvanta_stub_attach(nullptr);
    corvanta_dsp_display_region_info_t info;
    uint64_t h = 0;
    EXPECT_EQ(corvanta_dsp_GetDisplayRegion(0, &info), RPC_ERR_NO_MODULE);
    EXPECT_EQ(corvanta_open("", &h), RPC_ERR_NO_MODULE);
    EXPECT_EQ(corvanta_close(1), RPC_ERR_NO_MODULE);
    // A failed load must leave the stub as it was, which the null module on the next line
    // confirms.
    EXPECT_EQ(corvanta_stub_load("/nonexistent/libcorvanta_skel.so"), RPC_ERR_LOAD);
    EXPECT_EQ(corvanta_stub_module(), nullptr);
}

// Covers the second way to give the stub a module: the caller loads it, lends it and stays its
// owner, so the caller also has to unload it.
TEST(StubAttach, AModuleTheCallerLoadedIsUsedAndKept) {
    rpc_module_t* m = nullptr;
    ASSERT_EQ(rpc_module_load(CORVANTA_SKEL_DOUBLE_PATH, "corvanta", &m), 0);
    corvanta_stub_attach(m);
    EXPECT_EQ(corvanta_stub_module(), m);
    top_double_state_t* d = double_skel::reset();
    ASSERT_NE(d, nullptr);
    corvanta_dsp_blend_close_info_t info;
    EXPECT_EQ(corvanta_dsp_BlendClose(0, &info), 0);
    EXPECT_EQ(d->method, 13);
    corvanta_stub_unload();  // detaches; the module stays loaded
    EXPECT_EQ(corvanta_stub_module(), nullptr);
    // Method 15 is one past the last. The answer comes from the server's invoke entry, which shows
    // that m still works after the stub let go of it.
    EXPECT_EQ(rpc_module_invoke(m, 0, RPC_SCALARS(15, 0, 0, 0, 0), nullptr), RPC_ERR_UNKNOWN_METHOD);
    rpc_module_unload(m);
}

// The real server library: open a handle, ask a size, close it; closing it
// again frees nothing.
class StubOnSkel : public ::testing::Test {
protected:
    // Loads the real library in place of the double, so no recorded state is available and the
    // tests judge by return codes and outputs.
    void SetUp() override { ASSERT_EQ(corvanta_stub_load(CORVANTA_SKEL_PATH), 0) << rpc_last_error(); }
    void TearDown() override { corvanta_stub_unload(); }
};

TEST_F(StubOnSkel, OpenSizeQueryCloseAndDoubleClose) {
    uint64_t h = 0;
    ASSERT_EQ(corvanta_open("file:///libcorvanta_skel.so", &h), CORVANTA_DSP_OK);
    EXPECT_NE(h, 0u);

    Sentinels s;
    corvanta_dsp_analysis_open_params_t params = s.analysis_open();
    // The sentinel values are replaced by a plain 640 by 480 NV12 frame for input and output, so
    // that the stage control gets sizes it can work with.
    params.frame_params_in = {CORVANTA_DSP_NV12_LINEAR, {640, 480}, 640, 480};
    params.frame_params_out = params.frame_params_in;
    params.analysis_mode = CORVANTA_ALGO_FULL_ANALYSIS;
    // A marker that shows whether the call wrote a size.
    unsigned int size = 0xDEADu;
    const int r = corvanta_dsp_GetRequiredAnalysisScratchSize(h, &params, &size);
    // The call reaches the stage control, which answers with one of its
    // own codes; only on 0 is a size written.
    EXPECT_GE(r, CORVANTA_DSP_OK);
    // The two bounds also rule out the framework's own errors: 0x80000414 read as a 32-bit int is
    // -2147482604, far below 0.
    EXPECT_LE(r, CORVANTA_DSP_ERR_TQCFDMA);
    if (r != 0) { EXPECT_EQ(size, 0xDEADu); }

    EXPECT_EQ(corvanta_close(h), CORVANTA_DSP_OK);
    EXPECT_EQ(corvanta_close(h), CORVANTA_DSP_OK);
    // A zero handle is accepted like a repeated close.
    EXPECT_EQ(corvanta_close(0), CORVANTA_DSP_OK);
    EXPECT_EQ(corvanta_close(0x1000), CORVANTA_DSP_OK);  // never issued: not freed

    // The handle object is freed: a new open works as before.
    uint64_t h2 = 0;
    ASSERT_EQ(corvanta_open("", &h2), CORVANTA_DSP_OK);
    EXPECT_EQ(corvanta_close(h2), CORVANTA_DSP_OK);
}

TEST_F(StubOnSkel, UnknownMethodAndBadCallsComeBackAsTheFrameworksCodes) {
    rpc_module_t* m = corvanta_stub_module();
    ASSERT_NE(m, nullptr);
    // Method 31 lies outside the range 0 to 14.
    EXPECT_EQ(rpc_module_invoke(m, 0, RPC_SCALARS(31, 0, 0, 0, 0), nullptr), RPC_ERR_UNKNOWN_METHOD);
    // Method 14 exists but needs an output buffer. The scalars word announces none, so the server
    // refuses the call before it could touch the null argument list.
    EXPECT_EQ(rpc_module_invoke(m, 0, RPC_SCALARS(14, 0, 0, 0, 0), nullptr), RPC_ERR_BAD_PARAMETER);
    // Pins the numeric values, since a caller may compare the raw 32-bit codes.
    EXPECT_EQ(static_cast<uint32_t>(RPC_ERR_UNKNOWN_METHOD), 0x80000414u);
    EXPECT_EQ(static_cast<uint32_t>(RPC_ERR_BAD_PARAMETER), 0x8000040eu);
}

}  // namespace
