// The invoke entry under scripts of up to eight calls (see fuzz_script.h):
// each call's method number (now and then a raw scalars word), primary
// message and buffers come from the input, every buffer in a heap block of
// exactly its length. A structured script keeps frame records, sequence
// counts and buffer lengths consistent, so calls reach the driver. After
// each input the harness closes any open stage and every handle the script
// opened.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "corvanta.h"
#include "corvanta_skel.h"
#include "corvanta_top.h"
#include "corvanta_wire.h"
#include "frame_staging.h"
#include "fuzz_script.h"
#include "persist.h"
#include "rpc_types.h"

namespace {

using corvanta_wire::kMethods;
using corvanta_wire::Method;
using corvanta_wire::Seq;
using corvanta_wire::Type;
using fuzz_script::Reader;

// Zero means not opened yet. The first input opens it, every call of every script is made on it,
// and no input's cleanup closes it.
uint64_t g_handle = 0;  // from corvanta_open, for the whole run

// Copies by bytes because a record offset need not be aligned. The caller checks that four bytes
// fit.
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }  // little-endian host

// Writes 20 bytes with no length check of its own, so callers compare the record's end with the
// message length first.
void put_frame(uint8_t* p, const corvanta_dsp_frame_params_t& f) {
    put32(p + 0, f.format);
    put32(p + 4, f.resolution.width);
    put32(p + 8, f.resolution.height);
    put32(p + 12, f.stride);
    put32(p + 16, f.num_scanlines);
}

// The sizes of a structured script's buffers.
struct Geometry {
    corvanta_dsp_frame_params_t frame, mask;
    // Indexed by size class. kRaw is the number of entries, not an entry, so a class must be below
    // it before it is used here.
    uint32_t sizes[fuzz_script::kRaw];

    explicit Geometry(const corvanta_dsp_frame_params_t& f) : frame(f), mask(f) {
        const uint32_t w = f.resolution.width, h = f.resolution.height;
        mask.format = 0;
        mask.stride = w;
        mask.num_scanlines = h;
        req_proc_cfg_t c;
        // A refused frame counts as 0 bytes. A linear one is luma rows plus half-height chroma
        // rows at the full stride: 64x32 without padding gives 64 * (32 + 16) = 3072.
        sizes[fuzz_script::kFrameBytes] =
            get_req_proc_cfg(f, &c) != CORVANTA_DSP_OK ? 0
            : f.format == CORVANTA_DSP_NV12_TQCF  ? c.u32TQCFBufSize
                                                  : f.stride * (f.num_scanlines + h / 2);
        uint32_t scratch = 0;
        if (get_required_scratch_size(f, f, &scratch) != CORVANTA_DSP_OK) scratch = 0;
        sizes[fuzz_script::kScratchBytes] = scratch;
        sizes[fuzz_script::kPersistBytes] = get_sizeof_persist(f);
        sizes[fuzz_script::kMaskBytes] = w * h;
        sizes[fuzz_script::kOneRect] = 16;
    }
};

// One call's buffers: exact-size heap blocks (null for length 0).
struct Buffers {
    // Owns the memory that args points into, so it has to outlive the invoke. Growing the vector
    // moves the pointers only, not the blocks.
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
    std::vector<rpc_arg_t> args;

    rpc_buf_t make(uint32_t len) {
        rpc_buf_t b = {nullptr, len};
        if (len > 0) {
            blocks.emplace_back(new uint8_t[len]);
            b.ptr = blocks.back().get();
            // Zeroed so that output buffers start the same on each run and a replayed input
            // behaves alike.
            std::memset(b.ptr, 0, len);
        }
        return b;
    }
};

// Structured: the records' frame parameters set to the geometry.
void structure_records(const Method& m, uint8_t* msg, uint32_t len, const Geometry& g) {
    int rec = 0;
    for (int i = 0; i < m.n_params; ++i) {
        const Type t = m.params[i].type;
        const bool record = t == Type::kAnalysisOpenParams || t == Type::kBlendOpenParams ||
                            t == Type::kAnalysisProcessParams || t == Type::kFrameParams ||
                            t == Type::kBlendProcessParams;
        if (!record || m.params[i].dir != corvanta_wire::Dir::kIn) continue;
        // Advances for every input record, even one that is then too long for the message or has
        // no branch below (kAnalysisProcessParams), so that later records keep their own offsets.
        const uint32_t off = m.rec_off[rec++];
        if (t == Type::kAnalysisOpenParams && off + 40 <= len) {
            put_frame(msg + off, g.frame);
            put_frame(msg + off + 20, g.frame);
        } else if (t == Type::kBlendOpenParams && off + corvanta_wire::kBopSize <= len) {
            put_frame(msg + off, g.frame);
            put_frame(msg + off + 20, g.frame);
            put_frame(msg + off + corvanta_wire::kBopSegMaskParams, g.mask);
        } else if ((t == Type::kFrameParams || t == Type::kBlendProcessParams) &&
                   off + corvanta_wire::kFpSize <= len) {
            put_frame(msg + off, g.mask);
        }
    }
}

// Structured: every sequence's count set to its buffer's length.
void structure_counts(const Method& m, uint8_t* msg, uint32_t len, const rpc_arg_t* a,
                      uint32_t n_in) {
    // Indexes the arguments by the method's declared buffers, so the caller must first make sure
    // that the call has at least that many.
    for (int i = 0; i < m.n_seqs; ++i) {
        const corvanta_wire::SeqField& s = m.seqs[i];
        if (s.count_off + 4u > len) continue;
        uint32_t count = 0;
        switch (s.kind) {
            case Seq::kString:
            case Seq::kInBytes: count = a[s.in_buf].buf.len; break;
            case Seq::kInRects: count = a[s.in_buf].buf.len / corvanta_wire::kRectSize; break;
            case Seq::kInOut:
                count = a[s.in_buf].buf.len;
                // Output buffers follow the inputs in the argument array, hence the n_in offset.
                if (s.out_count_off + 4u <= len) put32(msg + s.out_count_off, a[n_in + s.out_buf].buf.len);
                break;
            case Seq::kOutBytes: count = a[n_in + s.out_buf].buf.len; break;
        }
        put32(msg + s.count_off, count);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_handle == 0 && corvanta_open("file:///corvanta", &g_handle) != CORVANTA_DSP_OK) return 0;
    Reader r(data, size);
    const bool structured = (r.u8() & 1u) != 0;
    // The shape bytes are read for raw scripts too, which keeps the call count at the seventh byte
    // either way.
    const Geometry geo(fuzz_script::structured_frame(fuzz_script::read_shape(r)));
    const int calls = r.u8() % fuzz_script::kMaxCalls + 1;
    std::vector<uint64_t> opened;
    // A structured script's persist buffer, one for all its calls (in and
    // out alike, as a caller passes it), so sessions carry over.
    std::unique_ptr<uint8_t[]> persist;
    const uint32_t persist_len = geo.sizes[fuzz_script::kPersistBytes];
    if (structured && persist_len > 0) {
        persist.reset(new uint8_t[persist_len]);
        std::memset(persist.get(), 0, persist_len);
    }

    for (int k = 0; k < calls; ++k) {
        const uint8_t mb = r.u8();
        // The low four bits reach 15, so the modulo keeps the index inside the table; with 15
        // methods, 15 wraps to method 0.
        const Method& m = kMethods[(mb & 0x0fu) % corvanta_wire::kMethodCount];
        const uint32_t method = static_cast<uint32_t>(&m - kMethods);
        const uint32_t sc = (mb & 0x80u) != 0 ? r.u32()
                                             : RPC_SCALARS(method, m.in_bufs, m.out_bufs,
                                                           m.in_handles, m.out_handles);
        // The counts come from the scalars word rather than from the method's table entry, because
        // a raw word may claim others and the array has to match what the word says.
        const uint32_t n_in = RPC_SCALARS_IN_BUFS(sc), n_out = RPC_SCALARS_OUT_BUFS(sc),
                       n_hin = RPC_SCALARS_IN_HANDLES(sc), n_hout = RPC_SCALARS_OUT_HANDLES(sc);
        Buffers b;
        b.args.resize(n_in + n_out + n_hin + n_hout);
        for (uint32_t i = 0; i < n_in + n_out; ++i) {
            const uint8_t cls = r.u8();
            // The length is consumed even when a size class or a primary size replaces it, so the
            // script's layout doesn't depend on the flags.
            uint32_t len = r.u32() % (fuzz_script::kMaxBuffer + 1);
            if (structured && cls < fuzz_script::kRaw) len = geo.sizes[cls];
            if (structured && i == 0 && m.primary_in > 0) len = m.primary_in;
            if (structured && i == n_in && m.primary_out > 0) len = m.primary_out;
            const bool shared = structured && cls == fuzz_script::kPersistBytes && persist;
            b.args[i].buf = shared ? rpc_buf_t{persist.get(), persist_len} : b.make(len);
            if (i < n_in) {
                size_t got = 0;
                // Contents are consumed for shared and empty buffers as well, to keep the reader
                // in step. They are not copied into the shared persist buffer, since that would
                // wipe the state left by earlier calls.
                const uint8_t* src = r.take(r.u16(), &got);
                if (len > 0 && !shared)
                    fuzz_script::fill_repeated(static_cast<uint8_t*>(b.args[i].buf.ptr), len, src,
                                               got);
            }
        }
        for (uint32_t i = 0; i < n_hin; ++i) {
            const uint8_t sel = r.u8();
            // With one handle opened, 0 selects it, 1 is passed on as the plain value 1, and 0xff
            // stands for the run's own handle.
            b.args[n_in + n_out + i].handle =
                sel < opened.size() ? opened[sel] : (sel == 0xff ? g_handle : sel);
        }
        // A raw word can name a different method than the low bits did. The table entry then
        // doesn't describe this message, so it is left as the script wrote it.
        if (structured && method == (RPC_SCALARS_METHOD(sc)) && n_in > 0 && m.primary_in > 0) {
            uint8_t* msg = static_cast<uint8_t*>(b.args[0].buf.ptr);
            structure_records(m, msg, b.args[0].buf.len, geo);
            if (n_in >= m.in_bufs && n_out >= m.out_bufs)
                structure_counts(m, msg, b.args[0].buf.len, b.args.data(), n_in);
        }
        const int result = corvanta_skel_handle_invoke(g_handle, sc, b.args.data());
        // Method 0 is the open. Its new handle is in the first output handle slot, which exists
        // only if the word declared one.
        if (result == CORVANTA_DSP_OK && RPC_SCALARS_METHOD(sc) == 0 && n_hout > 0)
            opened.push_back(b.args[n_in + n_out + n_hin].handle);
    }

    corvanta_dsp_analysis_close_info_t ai;
    corvanta_dsp_blend_close_info_t bi;
    // Both closes run whether or not the script left a stage open, and their results are ignored.
    // Stage state outlives a single call, so without them the next input could start inside this
    // one's session.
    corvanta_top_AnalysisClose(&ai);
    corvanta_top_BlendClose(&bi);
    for (uint64_t h : opened) corvanta_close(h);
    return 0;
}
