// The invoke entry of the `corvanta` interface: checks a call against the
// method table, unmarshals its messages into the native records, calls the
// method and marshals the outputs back.
//
// Everything the entry needs to know about a method (argument counts,
// primary message sizes, where each sequence's counts and buffers are,
// where the input records start) comes from corvanta_wire::kMethods. All
// checks run before anything is copied or called; on a non-zero result
// nothing is written back. The entry keeps no state and uses only the
// call's own arguments and its stack, so calls may run on several threads
// at once.
#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

#include "corvanta.h"
#include "corvanta_skel.h"
#include "corvanta_wire.h"

// Rectangle sequences reach the methods as arrays of corvanta_dsp_rect_t
// over the little-endian wire words: in place, or copied when their buffer
// is not aligned for the records.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the wire form is little-endian");

namespace {

using namespace corvanta_wire;

// The arguments of one call, found by the scalars word's own counts (a call
// may carry more arguments than its method needs).
struct Args {
    rpc_arg_t* a;
    uint32_t n_in, n_out, n_in_handles, n_out_handles;

    const rpc_buf_t& in(uint32_t i) const { return a[i].buf; }
    const rpc_buf_t& out(uint32_t i) const { return a[n_in + i].buf; }
    uint64_t in_handle(uint32_t i) const { return a[n_in + n_out + i].handle; }
    uint64_t& out_handle(uint32_t i) const { return a[n_in + n_out + n_in_handles + i].handle; }
};

// A sequence as the method sees it: the buffer it works on and the count;
// for an in-out sequence also the input bytes to copy over, as checked (the
// copies must not read the counts again: an earlier copy may have written
// into the primary message or a later sequence's buffer).
struct SeqView {
    uint8_t* ptr = nullptr;
    uint32_t count = 0;
    const uint8_t* in_ptr = nullptr;
    uint32_t in_count = 0;

    int len() const { return static_cast<int>(count); }  // count <= INT_MAX, checked
    corvanta_dsp_framebuffer_t framebuffer() const { return {ptr, len()}; }
    corvanta_dsp_rect_t* rects() const { return reinterpret_cast<corvanta_dsp_rect_t*>(ptr); }
};

uint8_t* bytes(const rpc_buf_t& b) { return static_cast<uint8_t*>(b.ptr); }

// A count must fit the `int` of its native record.
bool count_fits(uint32_t count) { return count <= static_cast<uint32_t>(INT_MAX); }

// Checks one sequence of the method against the call's buffers and finds
// the buffer the method works on. Pure: copies nothing.
bool check_seq(const SeqField& s, const uint8_t* msg, const Args& args, SeqView* view) {
    const uint32_t count = get_u32(msg + s.count_off);
    if (!count_fits(count)) return false;
    switch (s.kind) {
        case Seq::kString: {
            const rpc_buf_t& b = args.in(s.in_buf);
            if (count < 1 || count > b.len || b.ptr == nullptr) return false;
            if (bytes(b)[count - 1] != 0) return false;
            *view = {bytes(b), count};
            return true;
        }
        case Seq::kInBytes: {
            const rpc_buf_t& b = args.in(s.in_buf);
            if (count > b.len) return false;
            *view = {bytes(b), count};
            return true;
        }
        case Seq::kInRects: {
            const rpc_buf_t& b = args.in(s.in_buf);
            if (count > b.len / kRectSize) return false;
            *view = {bytes(b), count};
            return true;
        }
        case Seq::kInOut: {
            const rpc_buf_t& bi = args.in(s.in_buf);
            const rpc_buf_t& bo = args.out(s.out_buf);
            const uint32_t out_count = get_u32(msg + s.out_count_off);
            if (!count_fits(out_count)) return false;
            if (count > bi.len || out_count > bo.len || out_count < count) return false;
            // The input bytes are copied over when the buffers differ.
            if (count > 0 && bi.ptr != bo.ptr && (bi.ptr == nullptr || bo.ptr == nullptr))
                return false;
            *view = {bytes(bo), out_count, bytes(bi), count};
            return true;
        }
        case Seq::kOutBytes: {
            const rpc_buf_t& b = args.out(s.out_buf);
            if (count > b.len) return false;
            *view = {bytes(b), count};
            return true;
        }
    }
    return false;
}

// Copies the input bytes of every in-out sequence into its output buffer,
// with the pointers and counts that check_seq accepted.
void copy_in_out(const Method& m, const SeqView* seq) {
    for (uint32_t i = 0; i < m.n_seqs; ++i) {
        const SeqView& v = seq[i];
        if (m.seqs[i].kind != Seq::kInOut || v.in_count == 0 || v.in_ptr == v.ptr) continue;
        std::memmove(v.ptr, v.in_ptr, v.in_count);
    }
}

// The method reads rectangles as native records: a rectangle sequence
// whose buffer is not aligned for them is read from an aligned copy in
// `copy` (after the in-out copies, as the method would read it in place).
// False when the copy cannot be had.
bool align_rects(const Method& m, SeqView* seq, std::vector<corvanta_dsp_rect_t>* copy) {
    for (uint32_t i = 0; i < m.n_seqs; ++i) {
        SeqView& v = seq[i];
        if (m.seqs[i].kind != Seq::kInRects || v.count == 0 ||
            reinterpret_cast<uintptr_t>(v.ptr) % alignof(corvanta_dsp_rect_t) == 0)
            continue;
        try {
            copy->resize(v.count);
        } catch (const std::exception&) {
            return false;
        }
        std::memcpy(copy->data(), v.ptr, static_cast<size_t>(v.count) * kRectSize);
        v.ptr = reinterpret_cast<uint8_t*>(copy->data());
    }
    return true;
}

// Calls the method with records rebuilt from the primary input message and
// the sequences; writes the primary output message and output handle when
// the method returns 0.
int dispatch(uint32_t method, uint64_t h, const Method& m, const uint8_t* msg, uint8_t* out_msg,
             const SeqView* seq, const Args& args) {
    switch (method) {
        case kOpen: {
            uint64_t handle = 0;
            const int r = corvanta_open(reinterpret_cast<const char*>(seq[0].ptr), &handle);
            if (r == 0) args.out_handle(0) = handle;
            return r;
        }
        case kClose:
            return corvanta_close(args.in_handle(0));
        case kGetRequiredAnalysisScratchSize:
        case kGetRequiredPersistSizeFromAnalysis: {
            const corvanta_dsp_analysis_open_params_t params = get_analysis_open(msg + m.rec_off[0]);
            unsigned int size = 0;
            const int r = method == kGetRequiredAnalysisScratchSize
                              ? corvanta_dsp_GetRequiredAnalysisScratchSize(h, &params, &size)
                              : corvanta_dsp_GetRequiredPersistSizeFromAnalysis(h, &params, &size);
            if (r == 0) put_u32(out_msg, size);
            return r;
        }
        case kGetRequiredBlendScratchSize:
        case kGetRequiredPersistSizeFromBlend: {
            corvanta_dsp_blend_open_params_t params = get_blend_open_fixed(msg + m.rec_off[0]);
            params.roi_boxes = seq[0].rects();
            params.roi_boxesLen = seq[0].len();
            params.seg_mask = seq[1].ptr;
            params.seg_maskLen = seq[1].len();
            unsigned int size = 0;
            const int r = method == kGetRequiredBlendScratchSize
                              ? corvanta_dsp_GetRequiredBlendScratchSize(h, &params, &size)
                              : corvanta_dsp_GetRequiredPersistSizeFromBlend(h, &params, &size);
            if (r == 0) put_u32(out_msg, size);
            return r;
        }
        case kAnalysisOpen: {
            const corvanta_dsp_framebuffer_t input = seq[0].framebuffer();
            const corvanta_dsp_analysis_open_params_t params = get_analysis_open(msg + m.rec_off[0]);
            corvanta_dsp_framebuffer_t output = seq[3].framebuffer();
            return corvanta_dsp_AnalysisOpen(h, &input, &params, seq[1].ptr, seq[1].len(),
                                             seq[2].ptr, seq[2].len(), &output);
        }
        case kAnalysisProcess: {
            const corvanta_dsp_framebuffer_t input = seq[0].framebuffer();
            corvanta_dsp_analysis_process_params_t params;
            params.reserved = get_i32(msg + m.rec_off[0]);
            corvanta_dsp_analysis_process_info_t info;
            std::memset(&info, 0, sizeof(info));
            corvanta_dsp_framebuffer_t output = seq[3].framebuffer();
            const int r = corvanta_dsp_AnalysisProcess(h, &input, &params, seq[1].ptr, seq[1].len(),
                                                       seq[2].ptr, seq[2].len(), &info, &output);
            if (r == 0) put_process_info(out_msg, info);
            return r;
        }
        case kAnalysisClose: {
            corvanta_dsp_analysis_close_info_t info;
            std::memset(&info, 0, sizeof(info));
            const int r = corvanta_dsp_AnalysisClose(h, &info);
            if (r == 0) put_rect(out_msg, info.final_display_region);
            return r;
        }
        case kGetSegBlobs: {
            const corvanta_dsp_framebuffer_t seg_mask = seq[0].framebuffer();
            const corvanta_dsp_frame_params_t mask_params = get_frame_params(msg + m.rec_off[0]);
            const corvanta_dsp_frame_params_t blobs_params = get_frame_params(msg + m.rec_off[1]);
            corvanta_dsp_framebuffer_t seg_blobs = seq[2].framebuffer();
            return corvanta_dsp_GetSegBlobs(h, &seg_mask, &mask_params, &blobs_params, seq[1].ptr,
                                            seq[1].len(), &seg_blobs);
        }
        case kGetSelectedSegBlobs: {
            const corvanta_dsp_framebuffer_t seg_blobs = seq[0].framebuffer();
            const corvanta_dsp_frame_params_t blobs_params = get_frame_params(msg + m.rec_off[0]);
            const corvanta_dsp_frame_params_t selected_params = get_frame_params(msg + m.rec_off[1]);
            corvanta_dsp_framebuffer_t selected = seq[3].framebuffer();
            return corvanta_dsp_GetSelectedSegBlobs(h, &seg_blobs, &blobs_params, &selected_params,
                                                    seq[1].rects(), seq[1].len(), seq[2].ptr,
                                                    seq[2].len(), &selected);
        }
        case kBlendOpen: {
            const corvanta_dsp_framebuffer_t input = seq[0].framebuffer();
            corvanta_dsp_blend_open_params_t params = get_blend_open_fixed(msg + m.rec_off[0]);
            params.roi_boxes = seq[1].rects();
            params.roi_boxesLen = seq[1].len();
            params.seg_mask = seq[2].ptr;
            params.seg_maskLen = seq[2].len();
            corvanta_dsp_framebuffer_t output = seq[5].framebuffer();
            return corvanta_dsp_BlendOpen(h, &input, &params, seq[3].ptr, seq[3].len(), seq[4].ptr,
                                          seq[4].len(), &output);
        }
        case kBlendProcess: {
            const corvanta_dsp_framebuffer_t input = seq[0].framebuffer();
            corvanta_dsp_blend_process_params_t params;
            params.ext_mask = seq[1].ptr;
            params.ext_maskLen = seq[1].len();
            params.ext_mask_params = get_frame_params(msg + m.rec_off[0]);
            corvanta_dsp_blend_process_info_t info;
            std::memset(&info, 0, sizeof(info));
            corvanta_dsp_framebuffer_t output = seq[4].framebuffer();
            const int r = corvanta_dsp_BlendProcess(h, &input, &params, seq[2].ptr, seq[2].len(),
                                                    seq[3].ptr, seq[3].len(), &info, &output);
            if (r == 0) put_u32(out_msg, info.reserved);
            return r;
        }
        case kBlendClose: {
            corvanta_dsp_blend_close_info_t info;
            std::memset(&info, 0, sizeof(info));
            const int r = corvanta_dsp_BlendClose(h, &info);
            if (r == 0) put_u32(out_msg, info.reserved);
            return r;
        }
        case kGetDisplayRegion: {
            corvanta_dsp_display_region_info_t info;
            std::memset(&info, 0, sizeof(info));
            const int r = corvanta_dsp_GetDisplayRegion(h, &info);
            if (r == 0) put_rect(out_msg, info.display_region);
            return r;
        }
        default:
            return RPC_ERR_UNKNOWN_METHOD;
    }
}

}  // namespace

extern "C" int corvanta_skel_handle_invoke(uint64_t _h, uint32_t _sc, rpc_arg_t* _pra) {
    const uint32_t method = RPC_SCALARS_METHOD(_sc);
    if (method >= kMethodCount) return RPC_ERR_UNKNOWN_METHOD;
    const Method& m = kMethods[method];

    const Args args{_pra, RPC_SCALARS_IN_BUFS(_sc), RPC_SCALARS_OUT_BUFS(_sc),
                    RPC_SCALARS_IN_HANDLES(_sc), RPC_SCALARS_OUT_HANDLES(_sc)};
    if (args.n_in < m.in_bufs || args.n_out < m.out_bufs || args.n_in_handles < m.in_handles ||
        args.n_out_handles < m.out_handles)
        return RPC_ERR_BAD_PARAMETER;
    if (_pra == nullptr && args.n_in + args.n_out + args.n_in_handles + args.n_out_handles > 0)
        return RPC_ERR_BAD_PARAMETER;

    // The primary messages: read and written here, so they must be there.
    const uint8_t* msg = nullptr;
    if (m.primary_in > 0) {
        const rpc_buf_t& b = args.in(0);
        if (b.len < m.primary_in || b.ptr == nullptr) return RPC_ERR_BAD_PARAMETER;
        msg = bytes(b);
    }
    uint8_t* out_msg = nullptr;
    if (m.primary_out > 0) {
        const rpc_buf_t& b = args.out(0);
        if (b.len < m.primary_out || b.ptr == nullptr) return RPC_ERR_BAD_PARAMETER;
        out_msg = bytes(b);
    }

    SeqView seq[kMaxSeqs];
    for (uint32_t i = 0; i < m.n_seqs; ++i)
        if (!check_seq(m.seqs[i], msg, args, &seq[i])) return RPC_ERR_BAD_PARAMETER;

    copy_in_out(m, seq);
    std::vector<corvanta_dsp_rect_t> aligned_rects;  // a method has one rectangle sequence at most
    if (!align_rects(m, seq, &aligned_rects)) return CORVANTA_DSP_ERR_MEMORY;
    return dispatch(method, _h, m, msg, out_msg, seq, args);
}
