// The wire form of the `corvanta` interface: its method table, the byte
// layout of the primary messages and the codecs of the records.
//
// One table describes every method: its argument counts per kind, the
// sizes of its primary input and output messages, where each sequence's
// counts sit in the primary input message and which buffers carry its
// elements, where its input records start, and its parameter list. The
// invoke entry checks and unmarshals calls from it, the interface
// description is built from it, and the caller-side stub marshals from it.
//
// All message words are little-endian 32-bit values, read and written
// byte by byte, so neither side depends on the host's byte order or on the
// native layout of a record.
#ifndef CORVANTA_PLATFORM_TAVOLIN_CORVANTA_WIRE_H
#define CORVANTA_PLATFORM_TAVOLIN_CORVANTA_WIRE_H

#include <cstddef>
#include <cstdint>

#include "corvanta.h"

namespace corvanta_wire {

// ---- little-endian words ------------------------------------------------

inline uint32_t get_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Signed fields travel as their two's-complement bits.
inline int32_t get_i32(const uint8_t* p) {
    const uint32_t u = get_u32(p);
    return u <= 0x7fffffffu ? static_cast<int32_t>(u)
                            : static_cast<int32_t>(u - 0x80000000u) + INT32_MIN;
}

inline void put_u32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

inline void put_i32(uint8_t* p, int32_t v) { put_u32(p, static_cast<uint32_t>(v)); }

// ---- record layouts (byte offsets) --------------------------------------

// corvanta_dsp_frame_params_t
constexpr uint32_t kFpFormat = 0, kFpWidth = 4, kFpHeight = 8, kFpStride = 12,
                   kFpNumScanlines = 16, kFpSize = 20;
// corvanta_dsp_rect_t, also one element of a rectangle sequence
constexpr uint32_t kRectX = 0, kRectY = 4, kRectWidth = 8, kRectHeight = 12, kRectSize = 16;
// corvanta_dsp_analysis_open_params_t
constexpr uint32_t kAopFrameIn = 0, kAopFrameOut = 20, kAopMode = 40, kAopRegion = 44,
                   kAopDebug1 = 60, kAopDebug2 = 64, kAopSize = 68;
// corvanta_dsp_blend_open_params_t, each sequence replaced by its count
constexpr uint32_t kBopFrameIn = 0, kBopFrameOut = 20, kBopBlendMode = 40, kBopMaskMode = 44,
                   kBopRoiBoxesLen = 48, kBopSegMaskLen = 52, kBopSegMaskParams = 56,
                   kBopRegion = 76, kBopDebug1 = 92, kBopDebug2 = 96, kBopSize = 100;
// corvanta_dsp_analysis_process_info_t: the region, then the seven flags
constexpr uint32_t kApiRegion = 0, kApiFallback = 16, kApiSize = 44;

static_assert(kAopSize == sizeof(corvanta_dsp_analysis_open_params_t), "analysis open record");
static_assert(kApiSize == sizeof(corvanta_dsp_analysis_process_info_t), "process info record");
static_assert(kFpSize == sizeof(corvanta_dsp_frame_params_t), "frame params record");
static_assert(kRectSize == sizeof(corvanta_dsp_rect_t), "rect record");

// ---- the method table ---------------------------------------------------

constexpr uint32_t kMethodCount = 15;

enum MethodId : uint8_t {
    kOpen = 0,
    kClose = 1,
    kGetRequiredAnalysisScratchSize = 2,
    kGetRequiredBlendScratchSize = 3,
    kGetRequiredPersistSizeFromAnalysis = 4,
    kGetRequiredPersistSizeFromBlend = 5,
    kAnalysisOpen = 6,
    kAnalysisProcess = 7,
    kAnalysisClose = 8,
    kGetSegBlobs = 9,
    kGetSelectedSegBlobs = 10,
    kBlendOpen = 11,
    kBlendProcess = 12,
    kBlendClose = 13,
    kGetDisplayRegion = 14,
};

// How a sequence travels.
enum class Seq : uint8_t {
    kString,    // the uri: its length counts the terminating zero
    kInBytes,   // input bytes: count in the message, elements in an input buffer
    kInRects,   // input rectangles, 16 bytes each
    kInOut,     // in-out bytes: input count, then output count; input and output buffer
    kOutBytes,  // output bytes: count in the message, elements in an output buffer
};

struct SeqField {
    Seq kind;
    uint8_t count_off;      // the (input) count's offset in the primary input message
    uint8_t out_count_off;  // kInOut: the output count's offset
    uint8_t in_buf;         // input buffer index (kString, kInBytes, kInRects, kInOut)
    uint8_t out_buf;        // output buffer index (kInOut, kOutBytes)
};

// Parameter types, as the interface description names them.
enum class Type : uint8_t {
    kString,
    kHandle,
    kU32,
    kBytes,                   // sequence of bytes
    kRects,                   // sequence of corvanta_dsp_rect_t
    kFramebuffer,             // corvanta_dsp_framebuffer_t
    kFrameParams,             // corvanta_dsp_frame_params_t
    kAnalysisOpenParams,
    kBlendOpenParams,
    kAnalysisProcessParams,
    kAnalysisProcessInfo,
    kAnalysisCloseInfo,
    kBlendProcessParams,
    kBlendProcessInfo,
    kBlendCloseInfo,
    kDisplayRegionInfo,
};

enum class Dir : uint8_t { kIn, kOut, kInOut };

struct Param {
    const char* name;
    Type type;
    Dir dir;
};

constexpr size_t kMaxSeqs = 6;
constexpr size_t kMaxParams = 6;
constexpr size_t kMaxRecords = 2;

struct Method {
    const char* name;
    uint8_t in_bufs, out_bufs, in_handles, out_handles;
    uint16_t primary_in;     // bytes of input buffer 0 (0: none)
    uint16_t primary_out;    // bytes of output buffer 0 (0: none)
    uint8_t n_seqs;
    SeqField seqs[kMaxSeqs]; // in parameter order
    uint8_t rec_off[kMaxRecords];  // offsets of the input records, in parameter order
    uint8_t n_params;
    Param params[kMaxParams];
};

namespace detail {
constexpr SeqField str(uint8_t off, uint8_t in) { return {Seq::kString, off, 0, in, 0}; }
constexpr SeqField in_bytes(uint8_t off, uint8_t in) { return {Seq::kInBytes, off, 0, in, 0}; }
constexpr SeqField in_rects(uint8_t off, uint8_t in) { return {Seq::kInRects, off, 0, in, 0}; }
constexpr SeqField in_out(uint8_t off, uint8_t in, uint8_t out) {
    return {Seq::kInOut, off, static_cast<uint8_t>(off + 4), in, out};
}
constexpr SeqField out_bytes(uint8_t off, uint8_t out) { return {Seq::kOutBytes, off, 0, 0, out}; }
constexpr uint8_t u8(uint32_t v) { return static_cast<uint8_t>(v); }
}  // namespace detail

// clang-format off
constexpr Method kMethods[kMethodCount] = {
    {"open", 2, 0, 0, 1, 4, 0,
     1, {detail::str(0, 1)}, {},
     2, {{"uri", Type::kString, Dir::kIn}, {"h", Type::kHandle, Dir::kOut}}},
    {"close", 0, 0, 1, 0, 0, 0,
     0, {}, {},
     1, {{"h", Type::kHandle, Dir::kIn}}},
    {"dsp_GetRequiredAnalysisScratchSize", 1, 1, 0, 0, kAopSize, 4,
     0, {}, {0},
     2, {{"input_params", Type::kAnalysisOpenParams, Dir::kIn}, {"size", Type::kU32, Dir::kOut}}},
    {"dsp_GetRequiredBlendScratchSize", 3, 1, 0, 0, kBopSize, 4,
     2, {detail::in_rects(kBopRoiBoxesLen, 1), detail::in_bytes(kBopSegMaskLen, 2)}, {0},
     2, {{"input_params", Type::kBlendOpenParams, Dir::kIn}, {"size", Type::kU32, Dir::kOut}}},
    {"dsp_GetRequiredPersistSizeFromAnalysis", 1, 1, 0, 0, kAopSize, 4,
     0, {}, {0},
     2, {{"persist_params", Type::kAnalysisOpenParams, Dir::kIn}, {"size", Type::kU32, Dir::kOut}}},
    {"dsp_GetRequiredPersistSizeFromBlend", 3, 1, 0, 0, kBopSize, 4,
     2, {detail::in_rects(kBopRoiBoxesLen, 1), detail::in_bytes(kBopSegMaskLen, 2)}, {0},
     2, {{"persist_params", Type::kBlendOpenParams, Dir::kIn}, {"size", Type::kU32, Dir::kOut}}},
    {"dsp_AnalysisOpen", 4, 3, 0, 0, 4 + kAopSize + 20, 0,
     4, {detail::in_bytes(0, 1), detail::in_out(4 + kAopSize, 2, 0),
         detail::in_out(4 + kAopSize + 8, 3, 1), detail::out_bytes(4 + kAopSize + 16, 2)},
     {4},
     5, {{"input", Type::kFramebuffer, Dir::kIn}, {"input_params", Type::kAnalysisOpenParams, Dir::kIn},
         {"scratch", Type::kBytes, Dir::kInOut}, {"persist", Type::kBytes, Dir::kInOut},
         {"output", Type::kFramebuffer, Dir::kOut}}},
    {"dsp_AnalysisProcess", 4, 4, 0, 0, 28, kApiSize,
     4, {detail::in_bytes(0, 1), detail::in_out(8, 2, 1), detail::in_out(16, 3, 2),
         detail::out_bytes(24, 3)},
     {4},
     6, {{"input", Type::kFramebuffer, Dir::kIn},
         {"input_params", Type::kAnalysisProcessParams, Dir::kIn},
         {"scratch", Type::kBytes, Dir::kInOut}, {"persist", Type::kBytes, Dir::kInOut},
         {"info", Type::kAnalysisProcessInfo, Dir::kOut}, {"output", Type::kFramebuffer, Dir::kOut}}},
    {"dsp_AnalysisClose", 0, 1, 0, 0, 0, kRectSize,
     0, {}, {},
     1, {{"info", Type::kAnalysisCloseInfo, Dir::kOut}}},
    {"dsp_GetSegBlobs", 3, 2, 0, 0, 56, 0,
     3, {detail::in_bytes(0, 1), detail::in_out(44, 2, 0), detail::out_bytes(52, 1)},
     {4, 4 + kFpSize},
     5, {{"seg_mask", Type::kFramebuffer, Dir::kIn}, {"seg_mask_params", Type::kFrameParams, Dir::kIn},
         {"seg_blobs_params", Type::kFrameParams, Dir::kIn}, {"persist", Type::kBytes, Dir::kInOut},
         {"seg_blobs", Type::kFramebuffer, Dir::kOut}}},
    {"dsp_GetSelectedSegBlobs", 4, 2, 0, 0, 60, 0,
     4, {detail::in_bytes(0, 1), detail::in_rects(44, 2), detail::in_out(48, 3, 0),
         detail::out_bytes(56, 1)},
     {4, 4 + kFpSize},
     6, {{"seg_blobs", Type::kFramebuffer, Dir::kIn}, {"seg_blobs_params", Type::kFrameParams, Dir::kIn},
         {"selected_seg_blobs_params", Type::kFrameParams, Dir::kIn},
         {"rois", Type::kRects, Dir::kIn}, {"persist", Type::kBytes, Dir::kInOut},
         {"selected_seg_blobs", Type::kFramebuffer, Dir::kOut}}},
    {"dsp_BlendOpen", 6, 3, 0, 0, 4 + kBopSize + 20, 0,
     6, {detail::in_bytes(0, 1), detail::in_rects(4 + kBopRoiBoxesLen, 2),
         detail::in_bytes(4 + kBopSegMaskLen, 3), detail::in_out(4 + kBopSize, 4, 0),
         detail::in_out(4 + kBopSize + 8, 5, 1), detail::out_bytes(4 + kBopSize + 16, 2)},
     {4},
     5, {{"input", Type::kFramebuffer, Dir::kIn}, {"input_params", Type::kBlendOpenParams, Dir::kIn},
         {"scratch", Type::kBytes, Dir::kInOut}, {"persist", Type::kBytes, Dir::kInOut},
         {"output", Type::kFramebuffer, Dir::kOut}}},
    {"dsp_BlendProcess", 5, 4, 0, 0, 48, 4,
     5, {detail::in_bytes(0, 1), detail::in_bytes(4, 2), detail::in_out(28, 3, 1),
         detail::in_out(36, 4, 2), detail::out_bytes(44, 3)},
     {8},
     6, {{"input", Type::kFramebuffer, Dir::kIn},
         {"input_params", Type::kBlendProcessParams, Dir::kIn},
         {"scratch", Type::kBytes, Dir::kInOut}, {"persist", Type::kBytes, Dir::kInOut},
         {"info", Type::kBlendProcessInfo, Dir::kOut}, {"output", Type::kFramebuffer, Dir::kOut}}},
    {"dsp_BlendClose", 0, 1, 0, 0, 0, 4,
     0, {}, {},
     1, {{"info", Type::kBlendCloseInfo, Dir::kOut}}},
    {"dsp_GetDisplayRegion", 0, 1, 0, 0, 0, kRectSize,
     0, {}, {},
     1, {{"info", Type::kDisplayRegionInfo, Dir::kOut}}},
};
// clang-format on

// ---- record codecs -------------------------------------------------------

inline corvanta_dsp_frame_params_t get_frame_params(const uint8_t* p) {
    corvanta_dsp_frame_params_t f;
    f.format = get_u32(p + kFpFormat);
    f.resolution.width = get_u32(p + kFpWidth);
    f.resolution.height = get_u32(p + kFpHeight);
    f.stride = get_u32(p + kFpStride);
    f.num_scanlines = get_u32(p + kFpNumScanlines);
    return f;
}

inline void put_frame_params(uint8_t* p, const corvanta_dsp_frame_params_t& f) {
    put_u32(p + kFpFormat, f.format);
    put_u32(p + kFpWidth, f.resolution.width);
    put_u32(p + kFpHeight, f.resolution.height);
    put_u32(p + kFpStride, f.stride);
    put_u32(p + kFpNumScanlines, f.num_scanlines);
}

inline corvanta_dsp_rect_t get_rect(const uint8_t* p) {
    corvanta_dsp_rect_t r;
    r.x = get_u32(p + kRectX);
    r.y = get_u32(p + kRectY);
    r.width = get_u32(p + kRectWidth);
    r.height = get_u32(p + kRectHeight);
    return r;
}

inline void put_rect(uint8_t* p, const corvanta_dsp_rect_t& r) {
    put_u32(p + kRectX, r.x);
    put_u32(p + kRectY, r.y);
    put_u32(p + kRectWidth, r.width);
    put_u32(p + kRectHeight, r.height);
}

inline corvanta_dsp_analysis_open_params_t get_analysis_open(const uint8_t* p) {
    corvanta_dsp_analysis_open_params_t r;
    r.frame_params_in = get_frame_params(p + kAopFrameIn);
    r.frame_params_out = get_frame_params(p + kAopFrameOut);
    r.analysis_mode = get_i32(p + kAopMode);
    r.initial_display_region = get_rect(p + kAopRegion);
    r.debug_options1 = get_u32(p + kAopDebug1);
    r.debug_options2 = get_u32(p + kAopDebug2);
    return r;
}

inline void put_analysis_open(uint8_t* p, const corvanta_dsp_analysis_open_params_t& r) {
    put_frame_params(p + kAopFrameIn, r.frame_params_in);
    put_frame_params(p + kAopFrameOut, r.frame_params_out);
    put_i32(p + kAopMode, r.analysis_mode);
    put_rect(p + kAopRegion, r.initial_display_region);
    put_u32(p + kAopDebug1, r.debug_options1);
    put_u32(p + kAopDebug2, r.debug_options2);
}

// The fixed fields of a blend open record; the two sequences (pointer and
// count) are the caller's to fill.
inline corvanta_dsp_blend_open_params_t get_blend_open_fixed(const uint8_t* p) {
    corvanta_dsp_blend_open_params_t r;
    r.frame_params_in = get_frame_params(p + kBopFrameIn);
    r.frame_params_out = get_frame_params(p + kBopFrameOut);
    r.blend_mode = get_i32(p + kBopBlendMode);
    r.mask_mode = get_i32(p + kBopMaskMode);
    r.roi_boxes = nullptr;
    r.roi_boxesLen = 0;
    r.seg_mask = nullptr;
    r.seg_maskLen = 0;
    r.seg_mask_params = get_frame_params(p + kBopSegMaskParams);
    r.initial_display_region = get_rect(p + kBopRegion);
    r.debug_options1 = get_u32(p + kBopDebug1);
    r.debug_options2 = get_u32(p + kBopDebug2);
    return r;
}

// All fields of a blend open record but the sequences' pointers; the
// counts go in as the caller gives them.
inline void put_blend_open(uint8_t* p, const corvanta_dsp_blend_open_params_t& r) {
    put_frame_params(p + kBopFrameIn, r.frame_params_in);
    put_frame_params(p + kBopFrameOut, r.frame_params_out);
    put_i32(p + kBopBlendMode, r.blend_mode);
    put_i32(p + kBopMaskMode, r.mask_mode);
    put_i32(p + kBopRoiBoxesLen, r.roi_boxesLen);
    put_i32(p + kBopSegMaskLen, r.seg_maskLen);
    put_frame_params(p + kBopSegMaskParams, r.seg_mask_params);
    put_rect(p + kBopRegion, r.initial_display_region);
    put_u32(p + kBopDebug1, r.debug_options1);
    put_u32(p + kBopDebug2, r.debug_options2);
}

inline void put_process_info(uint8_t* p, const corvanta_dsp_analysis_process_info_t& r) {
    put_rect(p + kApiRegion, r.active_display_region);
    const corvanta_dsp_fallback_t& f = r.fallback;
    const int32_t flags[7] = {f.error,         f.large_motion,      f.poor_stabilization,
                              f.large_exposure_change, f.poor_features, f.no_motion_vectors,
                              f.initial_display_region_exceeded};
    for (uint32_t i = 0; i < 7; ++i) put_i32(p + kApiFallback + 4 * i, flags[i]);
}

inline corvanta_dsp_analysis_process_info_t get_process_info(const uint8_t* p) {
    corvanta_dsp_analysis_process_info_t r;
    r.active_display_region = get_rect(p + kApiRegion);
    corvanta_dsp_fallback_t& f = r.fallback;
    int* const flags[7] = {&f.error,         &f.large_motion,      &f.poor_stabilization,
                           &f.large_exposure_change, &f.poor_features, &f.no_motion_vectors,
                           &f.initial_display_region_exceeded};
    for (uint32_t i = 0; i < 7; ++i) *flags[i] = get_i32(p + kApiFallback + 4 * i);
    return r;
}

}  // namespace corvanta_wire

#endif  // CORVANTA_PLATFORM_TAVOLIN_CORVANTA_WIRE_H
