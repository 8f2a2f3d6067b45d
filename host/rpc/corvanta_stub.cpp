// The caller-side stub of the `corvanta` interface: one function per
// method, marshalled from the method table and passed through the
// framework. Written as an interface compiler would generate it.
#include "corvanta_stub.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "corvanta_wire.h"
#include "rpc.h"

namespace {

using namespace corvanta_wire;

// ---- the attached server ------------------------------------------------

std::atomic<rpc_module_t*> g_module{nullptr};
// The lock covers loading and unloading only. Call::invoke reads g_module without it, so the
// caller must make sure that no call is still running on a module about to be unloaded.
std::mutex g_load_mutex;
// Kept apart from g_module because corvanta_stub_attach can put a module there that belongs to the
// caller. Only the module recorded here is unloaded by the stub.
rpc_module_t* g_loaded = nullptr;  // the module corvanta_stub_load loaded; under g_load_mutex

// ---- one call -------------------------------------------------------------

constexpr size_t kMaxPrimaryIn = 128;
// These limits size the arrays inside Call, which lives on the caller's stack, so a call allocates
// no heap memory here. The static_assert below ties them to the method table.
constexpr size_t kMaxPrimaryOut = 64;
constexpr size_t kMaxArgs = 16;

// Evaluated at compile time, so a table entry that outgrows the arrays of Call stops the build
// instead of overrunning them. A method with 9 input buffers, 6 output buffers and 2 input handles
// would need 17 slots and fail the check against 16.
constexpr bool table_fits() {
    for (const Method& m : kMethods)
        if (m.primary_in > kMaxPrimaryIn || m.primary_out > kMaxPrimaryOut ||
            size_t{m.in_bufs} + m.out_bufs + m.in_handles + m.out_handles > kMaxArgs)
            return false;
    return true;
}
static_assert(table_fits(), "the stub's call buffers are too small for the method table");

rpc_buf_t buffer(const void* ptr, uint32_t len) {
    // An empty buffer travels as a null pointer. The framework never
    // writes through an input buffer; the cast only fits the argument type.
    return len == 0 ? rpc_buf_t{nullptr, 0} : rpc_buf_t{const_cast<void*>(ptr), len};
}

// One call in the making: the constructor lays out the argument list, seq, record and the handle
// setters fill it, and invoke sends it. args_ holds pointers into msg_ and out_msg_ of the same
// object, so a Call must not be copied or moved. The caller's buffers are referenced in place and
// must stay valid until invoke returns.
class Call {
public:
    // The method number indexes kMethods without a check, so it must be a slot of the table.
    // Zeroing everything means that a sequence which is not set travels as a null buffer with
    // count 0; corvanta_open relies on this for a null uri.
    explicit Call(uint32_t method) : method_(method), m_(kMethods[method]) {
        std::memset(msg_, 0, sizeof(msg_));
        std::memset(out_msg_, 0, sizeof(out_msg_));
        std::memset(args_, 0, sizeof(args_));
        // A primary message takes the first slot of its list. The buffer indexes in the table's
        // sequence entries count that slot too, so they can be used as they are.
        if (m_.primary_in > 0) in(0) = buffer(msg_, m_.primary_in);
        if (m_.primary_out > 0) out(0) = buffer(out_msg_, m_.primary_out);
    }

    // The primary input message at the i-th input record.
    uint8_t* record(uint32_t i) { return msg_ + m_.rec_off[i]; }
    // All zeros until the server writes to it. The methods read it only after invoke has returned
    // 0.
    const uint8_t* out_msg() const { return out_msg_; }

    // Marks the call as one that cannot travel.
    void refuse() { ok_ = false; }

    // The i-th sequence of the method: its count(s) into the primary input
    // message, its elements' buffer into the argument list. An in-out
    // sequence goes as the same buffer both ways.
    void seq(uint32_t i, const void* ptr, int len) {
        // The refusal is remembered rather than returned, so the methods can set sequence after
        // sequence without checking each one; invoke then answers for all of them.
        if (len < 0) {
            refuse();
            return;
        }
        const SeqField& s = m_.seqs[i];
        const uint32_t count = static_cast<uint32_t>(len);
        // The count is sent for output sequences as well: their buffer carries no input data, but
        // the message still tells the server how many elements it may fill.
        put_u32(msg_ + s.count_off, count);
        switch (s.kind) {
            case Seq::kString:
            case Seq::kInBytes:
                in(s.in_buf) = buffer(ptr, count);
                break;
            case Seq::kInRects:
                // The count is in rectangles but a buffer's length is in bytes and has 32 bits.
                // Without this test the product could wrap around and a short length would travel
                // beside a large count.
                if (count > UINT32_MAX / kRectSize) {
                    refuse();
                    return;
                }
                in(s.in_buf) = buffer(ptr, count * kRectSize);
                break;
            case Seq::kInOut:
                // An in-out sequence has a count for each direction. Both get the same value, as
                // both sides name the same memory.
                put_u32(msg_ + s.out_count_off, count);
                in(s.in_buf) = buffer(ptr, count);
                out(s.out_buf) = buffer(ptr, count);
                break;
            case Seq::kOutBytes:
                out(s.out_buf) = buffer(ptr, count);
                break;
        }
    }

    // Only remembers where the handle goes; invoke writes to the slot, and only when the call
    // succeeds.
    void out_handle(uint32_t i, uint64_t* slot) { out_handles_[i] = slot; }
    void in_handle(uint32_t i, uint64_t value) { arg_handle_in(i).handle = value; }

    int invoke(uint64_t h) {
        // Tested before the module, so a bad length gives RPC_ERR_BAD_PARAMETER even when no
        // server is attached.
        if (!ok_) return RPC_ERR_BAD_PARAMETER;
        // Acquire pairs with the release stores that attach a module, so its contents are visible
        // here. The pointer is read once, so the null test and the call use the same module even
        // if another thread attaches a different one in between.
        rpc_module_t* module = g_module.load(std::memory_order_acquire);
        if (module == nullptr) return RPC_ERR_NO_MODULE;
        // The counts come from the table, not from what was set, so the word always matches the
        // slot layout of args_. Method 2 with 3 input buffers, 2 output buffers and no handles
        // gives 0x02030200.
        const uint32_t sc =
            RPC_SCALARS(method_, m_.in_bufs, m_.out_bufs, m_.in_handles, m_.out_handles);
        const int r = rpc_module_invoke(module, h, sc, args_);
        // On failure the caller's handle variables keep their old values.
        if (r == 0)
            for (uint32_t i = 0; i < m_.out_handles; ++i)
                if (out_handles_[i] != nullptr) *out_handles_[i] = arg_handle_out(i).handle;
        return r;
    }

private:
    // These four accessors place the groups one after another as the wire form demands. With 3
    // input buffers, 2 output buffers and 1 input handle, the output buffers start at slot 3, the
    // input handle is slot 5 and the first output handle is slot 6.
    rpc_buf_t& in(uint32_t i) { return args_[i].buf; }
    rpc_buf_t& out(uint32_t i) { return args_[m_.in_bufs + i].buf; }
    rpc_arg_t& arg_handle_in(uint32_t i) { return args_[m_.in_bufs + m_.out_bufs + i]; }
    rpc_arg_t& arg_handle_out(uint32_t i) {
        return args_[m_.in_bufs + m_.out_bufs + m_.in_handles + i];
    }

    uint32_t method_;
    const Method& m_;
    bool ok_ = true;
    uint8_t msg_[kMaxPrimaryIn];
    uint8_t out_msg_[kMaxPrimaryOut];
    rpc_arg_t args_[kMaxArgs];
    // Null entries are skipped when the handles are copied back.
    uint64_t* out_handles_[kMaxArgs] = {};
};

// The size queries share their form: one input record, a size back.
int size_query_analysis(uint32_t method, uint64_t h,
                        const corvanta_dsp_analysis_open_params_t* params, unsigned int* size) {
    // Checked before the Call is built because the record is dereferenced to marshal it.
    if (params == nullptr || size == nullptr) return RPC_ERR_BAD_PARAMETER;
    Call c(method);
    put_analysis_open(c.record(0), *params);
    const int r = c.invoke(h);
    // The size is the first word of the output message. *size stays unchanged on any other result.
    if (r == 0) *size = get_u32(c.out_msg());
    return r;
}

int size_query_blend(uint32_t method, uint64_t h, const corvanta_dsp_blend_open_params_t* params,
                     unsigned int* size) {
    if (params == nullptr || size == nullptr) return RPC_ERR_BAD_PARAMETER;
    Call c(method);
    put_blend_open(c.record(0), *params);
    // The boxes and the mask are sequences 0 and 1 here because a size query carries no frame. In
    // corvanta_dsp_BlendOpen the frame comes first and they move to 1 and 2.
    c.seq(0, params->roi_boxes, params->roi_boxesLen);
    c.seq(1, params->seg_mask, params->seg_maskLen);
    const int r = c.invoke(h);
    if (r == 0) *size = get_u32(c.out_msg());
    return r;
}

}  // namespace

// ---- attaching --------------------------------------------------------------

extern "C" int corvanta_stub_load(const char* skel_path) {
    std::lock_guard<std::mutex> lock(g_load_mutex);
    if (g_loaded != nullptr) {
        // Detached before it is unloaded, so that no new call picks up a dead module. The
        // comparison leaves a module set through corvanta_stub_attach in place.
        if (g_module.load() == g_loaded) g_module.store(nullptr, std::memory_order_release);
        rpc_module_unload(g_loaded);
        g_loaded = nullptr;
    }
    rpc_module_t* m = nullptr;
    const int r = rpc_module_load(skel_path, "corvanta", &m);
    // The previous module is already gone by now, so a failed load does not bring it back.
    if (r != 0) return r;
    g_loaded = m;
    g_module.store(m, std::memory_order_release);
    return 0;
}

// Clears g_module whoever set it, but unloads only g_loaded. With nothing loaded,
// rpc_module_unload gets null and does nothing, so a repeated call is harmless.
extern "C" void corvanta_stub_unload(void) {
    std::lock_guard<std::mutex> lock(g_load_mutex);
    g_module.store(nullptr, std::memory_order_release);
    rpc_module_unload(g_loaded);
    g_loaded = nullptr;
}

// Does not touch g_loaded: a module loaded earlier by corvanta_stub_load stays loaded, though
// detached, until the next load or unload.
extern "C" void corvanta_stub_attach(rpc_module_t* module) {
    g_module.store(module, std::memory_order_release);
}

extern "C" rpc_module_t* corvanta_stub_module(void) {
    return g_module.load(std::memory_order_acquire);
}

// ---- the fifteen methods --------------------------------------------------

extern "C" int corvanta_open(const char* uri, uint64_t* handle) {
    // Unlike the other methods, a null output pointer gives the interface's own error code here,
    // not RPC_ERR_BAD_PARAMETER.
    if (handle == nullptr) return CORVANTA_DSP_ERR;
    Call c(kOpen);
    // The uri's length counts its terminating zero; a null uri travels as
    // an empty one, which the server refuses.
    if (uri != nullptr) {
        const size_t n = std::strlen(uri) + 1;
        // seq takes an int, so a longer string would turn into a wrong or negative length in the
        // cast.
        if (n > static_cast<size_t>(INT_MAX)) return RPC_ERR_BAD_PARAMETER;
        c.seq(0, uri, static_cast<int>(n));
    }
    c.out_handle(0, handle);
    // No server handle exists yet, so 0 is passed in its place; the new one comes back through the
    // output handle slot.
    return c.invoke(0);
}

extern "C" int corvanta_close(uint64_t handle) {
    Call c(kClose);
    // The handle is a declared argument of this method and so goes into the argument list, besides
    // being passed to invoke like that of the other methods.
    c.in_handle(0, handle);
    return c.invoke(handle);
}

extern "C" int corvanta_dsp_GetRequiredAnalysisScratchSize(
    uint64_t handle, const corvanta_dsp_analysis_open_params_t* input_params, unsigned int* size) {
    return size_query_analysis(kGetRequiredAnalysisScratchSize, handle, input_params, size);
}

extern "C" int corvanta_dsp_GetRequiredBlendScratchSize(
    uint64_t handle, const corvanta_dsp_blend_open_params_t* input_params, unsigned int* size) {
    return size_query_blend(kGetRequiredBlendScratchSize, handle, input_params, size);
}

extern "C" int corvanta_dsp_GetRequiredPersistSizeFromAnalysis(
    uint64_t handle, const corvanta_dsp_analysis_open_params_t* input_params, unsigned int* size) {
    return size_query_analysis(kGetRequiredPersistSizeFromAnalysis, handle, input_params, size);
}

extern "C" int corvanta_dsp_GetRequiredPersistSizeFromBlend(
    uint64_t handle, const corvanta_dsp_blend_open_params_t* input_params, unsigned int* size) {
    return size_query_blend(kGetRequiredPersistSizeFromBlend, handle, input_params, size);
}

extern "C" int corvanta_dsp_AnalysisOpen(uint64_t handle, const corvanta_dsp_framebuffer_t* input,
                                         const corvanta_dsp_analysis_open_params_t* input_params,
                                         unsigned char* scratch, int scratchLen,
                                         unsigned char* persist, int persistLen,
                                         corvanta_dsp_framebuffer_t* output) {
    // Only the record pointers are checked. A null scratch or persist is let through, so that an
    // empty one with length 0 can travel.
    if (input == nullptr || input_params == nullptr || output == nullptr)
        return RPC_ERR_BAD_PARAMETER;
    Call c(kAnalysisOpen);
    // The first argument of seq is the sequence's index in the method table, so these numbers must
    // follow the table's order for this method.
    c.seq(0, input->buffer, input->bufferLen);
    put_analysis_open(c.record(0), *input_params);
    c.seq(1, scratch, scratchLen);
    c.seq(2, persist, persistLen);
    // The output's length goes out as its capacity. The server fills the buffer in place and the
    // record itself, including bufferLen, is not changed.
    c.seq(3, output->buffer, output->bufferLen);
    return c.invoke(handle);
}

extern "C" int corvanta_dsp_AnalysisProcess(
    uint64_t handle, const corvanta_dsp_framebuffer_t* input,
    const corvanta_dsp_analysis_process_params_t* input_params, unsigned char* scratch,
    int scratchLen, unsigned char* persist, int persistLen,
    corvanta_dsp_analysis_process_info_t* info, corvanta_dsp_framebuffer_t* output) {
    if (input == nullptr || input_params == nullptr || info == nullptr || output == nullptr)
        return RPC_ERR_BAD_PARAMETER;
    Call c(kAnalysisProcess);
    c.seq(0, input->buffer, input->bufferLen);
    put_i32(c.record(0), input_params->reserved);
    c.seq(1, scratch, scratchLen);
    c.seq(2, persist, persistLen);
    c.seq(3, output->buffer, output->bufferLen);
    const int r = c.invoke(handle);
    // The info record is decoded from the primary output message, whereas the frame needs no
    // copying back.
    if (r == 0) *info = get_process_info(c.out_msg());
    return r;
}

extern "C" int corvanta_dsp_AnalysisClose(uint64_t handle,
                                          corvanta_dsp_analysis_close_info_t* info) {
    if (info == nullptr) return RPC_ERR_BAD_PARAMETER;
    Call c(kAnalysisClose);
    const int r = c.invoke(handle);
    if (r == 0) info->final_display_region = get_rect(c.out_msg());
    return r;
}

extern "C" int corvanta_dsp_GetSegBlobs(uint64_t handle, const corvanta_dsp_framebuffer_t* seg_mask,
                                        const corvanta_dsp_frame_params_t* seg_mask_params,
                                        const corvanta_dsp_frame_params_t* seg_blobs_params,
                                        unsigned char* persist, int persistLen,
                                        corvanta_dsp_framebuffer_t* seg_blobs) {
    if (seg_mask == nullptr || seg_mask_params == nullptr || seg_blobs_params == nullptr ||
        seg_blobs == nullptr)
        return RPC_ERR_BAD_PARAMETER;
    Call c(kGetSegBlobs);
    c.seq(0, seg_mask->buffer, seg_mask->bufferLen);
    // The two records have the same type, so swapping them would compile unnoticed: record 0
    // describes the input mask, record 1 the blobs to be produced.
    put_frame_params(c.record(0), *seg_mask_params);
    put_frame_params(c.record(1), *seg_blobs_params);
    c.seq(1, persist, persistLen);
    c.seq(2, seg_blobs->buffer, seg_blobs->bufferLen);
    return c.invoke(handle);
}

extern "C" int corvanta_dsp_GetSelectedSegBlobs(
    uint64_t handle, const corvanta_dsp_framebuffer_t* seg_blobs,
    const corvanta_dsp_frame_params_t* seg_blobs_params,
    const corvanta_dsp_frame_params_t* selected_seg_blobs_params, const corvanta_dsp_rect_t* rois,
    int roisLen, unsigned char* persist, int persistLen,
    corvanta_dsp_framebuffer_t* selected_seg_blobs) {
    if (seg_blobs == nullptr || seg_blobs_params == nullptr ||
        selected_seg_blobs_params == nullptr || selected_seg_blobs == nullptr)
        return RPC_ERR_BAD_PARAMETER;
    Call c(kGetSelectedSegBlobs);
    c.seq(0, seg_blobs->buffer, seg_blobs->bufferLen);
    put_frame_params(c.record(0), *seg_blobs_params);
    put_frame_params(c.record(1), *selected_seg_blobs_params);
    // roisLen counts rectangles, not bytes; seq turns it into a byte length and refuses a count
    // that is too large.
    c.seq(1, rois, roisLen);
    c.seq(2, persist, persistLen);
    c.seq(3, selected_seg_blobs->buffer, selected_seg_blobs->bufferLen);
    return c.invoke(handle);
}

extern "C" int corvanta_dsp_BlendOpen(uint64_t handle, const corvanta_dsp_framebuffer_t* input,
                                      const corvanta_dsp_blend_open_params_t* input_params,
                                      unsigned char* scratch, int scratchLen,
                                      unsigned char* persist, int persistLen,
                                      corvanta_dsp_framebuffer_t* output) {
    if (input == nullptr || input_params == nullptr || output == nullptr)
        return RPC_ERR_BAD_PARAMETER;
    Call c(kBlendOpen);
    c.seq(0, input->buffer, input->bufferLen);
    // The blend record is split up: its fixed part goes into the primary message, while the boxes
    // and the mask it points to follow as sequences 1 and 2.
    put_blend_open(c.record(0), *input_params);
    c.seq(1, input_params->roi_boxes, input_params->roi_boxesLen);
    c.seq(2, input_params->seg_mask, input_params->seg_maskLen);
    c.seq(3, scratch, scratchLen);
    c.seq(4, persist, persistLen);
    c.seq(5, output->buffer, output->bufferLen);
    return c.invoke(handle);
}

extern "C" int corvanta_dsp_BlendProcess(uint64_t handle, const corvanta_dsp_framebuffer_t* input,
                                         const corvanta_dsp_blend_process_params_t* input_params,
                                         unsigned char* scratch, int scratchLen,
                                         unsigned char* persist, int persistLen,
                                         corvanta_dsp_blend_process_info_t* info,
                                         corvanta_dsp_framebuffer_t* output) {
    if (input == nullptr || input_params == nullptr || info == nullptr || output == nullptr)
        return RPC_ERR_BAD_PARAMETER;
    Call c(kBlendProcess);
    c.seq(0, input->buffer, input->bufferLen);
    // The mask pointer is not checked: a caller without a mask passes length 0 and an empty buffer
    // travels. Its parameters are held by value in the record, so they are sent either way.
    c.seq(1, input_params->ext_mask, input_params->ext_maskLen);
    put_frame_params(c.record(0), input_params->ext_mask_params);
    c.seq(2, scratch, scratchLen);
    c.seq(3, persist, persistLen);
    c.seq(4, output->buffer, output->bufferLen);
    const int r = c.invoke(handle);
    if (r == 0) info->reserved = get_u32(c.out_msg());
    return r;
}

extern "C" int corvanta_dsp_BlendClose(uint64_t handle, corvanta_dsp_blend_close_info_t* info) {
    if (info == nullptr) return RPC_ERR_BAD_PARAMETER;
    Call c(kBlendClose);
    const int r = c.invoke(handle);
    // The record is written only on success, as in the other methods that return one.
    if (r == 0) info->reserved = get_u32(c.out_msg());
    return r;
}

extern "C" int corvanta_dsp_GetDisplayRegion(uint64_t handle,
                                             corvanta_dsp_display_region_info_t* info) {
    if (info == nullptr) return RPC_ERR_BAD_PARAMETER;
    Call c(kGetDisplayRegion);
    const int r = c.invoke(handle);
    if (r == 0) info->display_region = get_rect(c.out_msg());
    return r;
}
