// The interface description `corvanta_slim`, built from the method table.
//
// The record types are described here once, with their members' names;
// the method records, the slots and the name list are derived from
// corvanta_wire::kMethods when the library is loaded. Slots whose methods
// have the same argument counts, message sizes and parameter types share
// one method record (the size queries 2 and 4, 3 and 5, and the two
// region queries 8 and 14, whose info records have the same form).
#include <cstddef>
#include <cstdint>

#include "corvanta.h"
#include "corvanta_skel.h"
#include "corvanta_wire.h"

namespace {

using corvanta_wire::Dir;
using corvanta_wire::kMaxParams;
using corvanta_wire::kMethodCount;
using corvanta_wire::kMethods;
using corvanta_wire::Method;
using corvanta_wire::Type;

// ---- record types -----------------------------------------------------

// A type and the names of its members; a sequence's single member is its
// element, which has no name of its own.
struct TypeInfo {
    // The wire form that same_type compares; the names in this struct play no part in that
    // comparison.
    const rpc_slim_type_t* type;
    // Parallel to type->members and indexed by the same k in add_names, so it needs at least
    // type->n_members entries in the same order.
    const TypeInfo* const* members;
    const char* const* member_names;
};

// N is deduced from the array, so n_members cannot disagree with the list passed in. Only the
// array's address is stored, so the list must outlive the type; the lists below are namespace
// constants for that reason.
template <size_t N>
constexpr rpc_slim_type_t make_type(rpc_slim_kind_t kind, size_t size, size_t align,
                                    const rpc_slim_type_t* const (&members)[N]) {
    return {static_cast<uint8_t>(kind), static_cast<uint8_t>(align), static_cast<uint16_t>(N),
            static_cast<uint32_t>(size), members};
}
// A leaf has zero members and a null member list. The loops in same_type and add_names run up to
// n_members, so they never touch that null.
constexpr rpc_slim_type_t make_leaf(rpc_slim_kind_t kind, size_t size, size_t align) {
    return {static_cast<uint8_t>(kind), static_cast<uint8_t>(align), 0,
            static_cast<uint32_t>(size), nullptr};
}

// A sequence's native form is a pointer and an int count.
struct NativeSeq {
    // Only the size and alignment of this struct are used. With 4-byte pointers they are 8 and 4;
    // with 8-byte pointers they are 16 and 8, the last four bytes being padding.
    void* ptr;
    int len;
};

// Signed and unsigned 32-bit members both use this leaf, so same_type cannot tell them apart.
constexpr rpc_slim_type_t kNum32 = make_leaf(RPC_SLIM_NUM32, 4, 4);
constexpr rpc_slim_type_t kNum8 = make_leaf(RPC_SLIM_NUM8, 1, 1);
// Takes the room of a pointer and a count but is a leaf, so a string parameter adds only its own
// name to the name list.
constexpr rpc_slim_type_t kString =
    make_leaf(RPC_SLIM_STRING, sizeof(NativeSeq), alignof(NativeSeq));
constexpr rpc_slim_type_t kHandle = make_leaf(RPC_SLIM_HANDLE, 8, alignof(uint64_t));

// Member lists follow the field order of the native struct. The size comes from sizeof and follows
// the struct by itself, but a field added there must be added here and in the two parallel lists
// further down by hand.
constexpr const rpc_slim_type_t* kResolutionM[] = {&kNum32, &kNum32};
constexpr rpc_slim_type_t kResolution =
    make_type(RPC_SLIM_RECORD, sizeof(corvanta_dsp_frame_resolution_t), 4, kResolutionM);
// The resolution stays a nested record, so this type has 4 members although it holds 5 numbers.
constexpr const rpc_slim_type_t* kFrameParamsM[] = {&kNum32, &kResolution, &kNum32, &kNum32};
constexpr rpc_slim_type_t kFrameParams =
    make_type(RPC_SLIM_RECORD, sizeof(corvanta_dsp_frame_params_t), 4, kFrameParamsM);
constexpr const rpc_slim_type_t* kRectM[] = {&kNum32, &kNum32, &kNum32, &kNum32};
constexpr rpc_slim_type_t kRect = make_type(RPC_SLIM_RECORD, sizeof(corvanta_dsp_rect_t), 4, kRectM);

// The single member is the element type; the size is that of the pointer and count, whatever
// number of elements a call passes.
constexpr const rpc_slim_type_t* kBytesM[] = {&kNum8};
constexpr rpc_slim_type_t kBytes =
    make_type(RPC_SLIM_SEQUENCE, sizeof(NativeSeq), alignof(NativeSeq), kBytesM);
constexpr const rpc_slim_type_t* kRectsM[] = {&kRect};
constexpr rpc_slim_type_t kRects =
    make_type(RPC_SLIM_SEQUENCE, sizeof(NativeSeq), alignof(NativeSeq), kRectsM);

// A record that holds a sequence gets the kind RPC_SLIM_RECORD_SEQ. Its alignment comes from
// alignof instead of a fixed 4, because the pointer inside decides it.
constexpr const rpc_slim_type_t* kFramebufferM[] = {&kBytes};
constexpr rpc_slim_type_t kFramebuffer =
    make_type(RPC_SLIM_RECORD_SEQ, sizeof(corvanta_dsp_framebuffer_t),
              alignof(corvanta_dsp_framebuffer_t), kFramebufferM);

constexpr const rpc_slim_type_t* kAnalysisOpenM[] = {&kFrameParams, &kFrameParams, &kNum32,
                                                      &kRect,        &kNum32,       &kNum32};
constexpr rpc_slim_type_t kAnalysisOpen =
    make_type(RPC_SLIM_RECORD, sizeof(corvanta_dsp_analysis_open_params_t), 4, kAnalysisOpenM);

// The rectangle list and the byte mask in the middle are what make this a RECORD_SEQ, while the
// analysis open parameters, without sequences, are a plain RECORD.
constexpr const rpc_slim_type_t* kBlendOpenM[] = {&kFrameParams, &kFrameParams, &kNum32, &kNum32,
                                                   &kRects,       &kBytes,       &kFrameParams,
                                                   &kRect,        &kNum32,       &kNum32};
constexpr rpc_slim_type_t kBlendOpen =
    make_type(RPC_SLIM_RECORD_SEQ, sizeof(corvanta_dsp_blend_open_params_t),
              alignof(corvanta_dsp_blend_open_params_t), kBlendOpenM);

// Shared by three one-number records: the analysis process parameters, the blend process info and
// the blend close info.
constexpr const rpc_slim_type_t* kOneNum32M[] = {&kNum32};
constexpr rpc_slim_type_t kAnalysisProcessParams = make_type(
    RPC_SLIM_RECORD, sizeof(corvanta_dsp_analysis_process_params_t), 4, kOneNum32M);
// Seven numbers, in the order in which AnalysisProcess copies flag bytes 0 to 6 into the struct.
constexpr const rpc_slim_type_t* kFallbackM[] = {&kNum32, &kNum32, &kNum32, &kNum32,
                                                  &kNum32, &kNum32, &kNum32};
constexpr rpc_slim_type_t kFallback =
    make_type(RPC_SLIM_RECORD, sizeof(corvanta_dsp_fallback_t), 4, kFallbackM);
constexpr const rpc_slim_type_t* kProcessInfoM[] = {&kRect, &kFallback};
constexpr rpc_slim_type_t kAnalysisProcessInfo =
    make_type(RPC_SLIM_RECORD, sizeof(corvanta_dsp_analysis_process_info_t), 4, kProcessInfoM);
constexpr const rpc_slim_type_t* kOneRectM[] = {&kRect};
constexpr rpc_slim_type_t kAnalysisCloseInfo =
    make_type(RPC_SLIM_RECORD, sizeof(corvanta_dsp_analysis_close_info_t), 4, kOneRectM);
constexpr const rpc_slim_type_t* kBlendProcessM[] = {&kBytes, &kFrameParams};
constexpr rpc_slim_type_t kBlendProcessParams =
    make_type(RPC_SLIM_RECORD_SEQ, sizeof(corvanta_dsp_blend_process_params_t),
              alignof(corvanta_dsp_blend_process_params_t), kBlendProcessM);
constexpr rpc_slim_type_t kBlendProcessInfo =
    make_type(RPC_SLIM_RECORD, sizeof(corvanta_dsp_blend_process_info_t), 4, kOneNum32M);
constexpr rpc_slim_type_t kBlendCloseInfo =
    make_type(RPC_SLIM_RECORD, sizeof(corvanta_dsp_blend_close_info_t), 4, kOneNum32M);
// Has the same form as kAnalysisCloseInfo, yet stays a separate object so that its TypeInfo can
// name the member differently.
constexpr rpc_slim_type_t kDisplayRegionInfo =
    make_type(RPC_SLIM_RECORD, sizeof(corvanta_dsp_display_region_info_t), 4, kOneRectM);

// Member names, parallel to the member lists above.
extern const TypeInfo kNum32I, kNum8I, kStringI, kHandleI, kResolutionI, kFrameParamsI, kRectI,
    kBytesI, kRectsI, kFramebufferI, kAnalysisOpenI, kBlendOpenI, kAnalysisProcessParamsI,
    kFallbackI, kAnalysisProcessInfoI, kAnalysisCloseInfoI, kBlendProcessParamsI,
    kBlendProcessInfoI, kBlendCloseInfoI, kDisplayRegionInfoI;

// Serves leaves, which have no member to name, and sequences, whose one null name is skipped by
// add_names through its kind check.
constexpr const char* kNoNames[] = {nullptr};
// Only leaves use this list, and their member count of 0 keeps the null entry from being followed.
constexpr const TypeInfo* kNoMembers[] = {nullptr};

constexpr const TypeInfo kNum32I = {&kNum32, kNoMembers, kNoNames};
constexpr const TypeInfo kNum8I = {&kNum8, kNoMembers, kNoNames};
constexpr const TypeInfo kStringI = {&kString, kNoMembers, kNoNames};
constexpr const TypeInfo kHandleI = {&kHandle, kNoMembers, kNoNames};

constexpr const TypeInfo* kResolutionIM[] = {&kNum32I, &kNum32I};
constexpr const char* kResolutionN[] = {"width", "height"};
constexpr const TypeInfo kResolutionI = {&kResolution, kResolutionIM, kResolutionN};

constexpr const TypeInfo* kFrameParamsIM[] = {&kNum32I, &kResolutionI, &kNum32I, &kNum32I};
// Breadth first, a parameter of this type lists format, resolution, stride, num_scanlines and only
// then width and height.
constexpr const char* kFrameParamsN[] = {"format", "resolution", "stride", "num_scanlines"};
constexpr const TypeInfo kFrameParamsI = {&kFrameParams, kFrameParamsIM, kFrameParamsN};

constexpr const TypeInfo* kRectIM[] = {&kNum32I, &kNum32I, &kNum32I, &kNum32I};
constexpr const char* kRectN[] = {"x", "y", "width", "height"};
constexpr const TypeInfo kRectI = {&kRect, kRectIM, kRectN};

constexpr const TypeInfo* kBytesIM[] = {&kNum8I};
constexpr const TypeInfo kBytesI = {&kBytes, kBytesIM, kNoNames};
constexpr const TypeInfo* kRectsIM[] = {&kRectI};
constexpr const TypeInfo kRectsI = {&kRects, kRectsIM, kNoNames};

constexpr const TypeInfo* kFramebufferIM[] = {&kBytesI};
constexpr const char* kFramebufferN[] = {"buffer"};
constexpr const TypeInfo kFramebufferI = {&kFramebuffer, kFramebufferIM, kFramebufferN};

constexpr const TypeInfo* kAnalysisOpenIM[] = {&kFrameParamsI, &kFrameParamsI, &kNum32I,
                                                &kRectI,        &kNum32I,       &kNum32I};
// Such a parameter adds 22 names after its own: these 6, then 4 for each frame and 4 for the
// rectangle, then 2 for each of the two resolutions.
constexpr const char* kAnalysisOpenN[] = {"frame_params_in",        "frame_params_out",
                                          "analysis_mode",          "initial_display_region",
                                          "debug_options1",         "debug_options2"};
constexpr const TypeInfo kAnalysisOpenI = {&kAnalysisOpen, kAnalysisOpenIM, kAnalysisOpenN};

constexpr const TypeInfo* kBlendOpenIM[] = {&kFrameParamsI, &kFrameParamsI, &kNum32I, &kNum32I,
                                             &kRectsI,       &kBytesI,       &kFrameParamsI,
                                             &kRectI,        &kNum32I,       &kNum32I};
constexpr const char* kBlendOpenN[] = {"frame_params_in", "frame_params_out",
                                       "blend_mode",      "mask_mode",
                                       "roi_boxes",       "seg_mask",
                                       "seg_mask_params", "initial_display_region",
                                       "debug_options1",  "debug_options2"};
constexpr const TypeInfo kBlendOpenI = {&kBlendOpen, kBlendOpenIM, kBlendOpenN};

constexpr const TypeInfo* kOneNum32IM[] = {&kNum32I};
// Shared by the same three records as kOneNum32IM.
constexpr const char* kReservedN[] = {"reserved"};
constexpr const TypeInfo kAnalysisProcessParamsI = {&kAnalysisProcessParams, kOneNum32IM,
                                                    kReservedN};

constexpr const TypeInfo* kFallbackIM[] = {&kNum32I, &kNum32I, &kNum32I, &kNum32I,
                                            &kNum32I, &kNum32I, &kNum32I};
constexpr const char* kFallbackN[] = {"error",
                                      "large_motion",
                                      "poor_stabilization",
                                      "large_exposure_change",
                                      "poor_features",
                                      "no_motion_vectors",
                                      "initial_display_region_exceeded"};
constexpr const TypeInfo kFallbackI = {&kFallback, kFallbackIM, kFallbackN};

constexpr const TypeInfo* kProcessInfoIM[] = {&kRectI, &kFallbackI};
constexpr const char* kProcessInfoN[] = {"active_display_region", "fallback"};
constexpr const TypeInfo kAnalysisProcessInfoI = {&kAnalysisProcessInfo, kProcessInfoIM,
                                                  kProcessInfoN};

constexpr const TypeInfo* kOneRectIM[] = {&kRectI};
// This name and kRegionN are the only difference between the two region records; slot sharing
// ignores it, the name list keeps it.
constexpr const char* kFinalRegionN[] = {"final_display_region"};
constexpr const TypeInfo kAnalysisCloseInfoI = {&kAnalysisCloseInfo, kOneRectIM, kFinalRegionN};

constexpr const TypeInfo* kBlendProcessIM[] = {&kBytesI, &kFrameParamsI};
constexpr const char* kBlendProcessN[] = {"ext_mask", "ext_mask_params"};
constexpr const TypeInfo kBlendProcessParamsI = {&kBlendProcessParams, kBlendProcessIM,
                                                 kBlendProcessN};

constexpr const TypeInfo kBlendProcessInfoI = {&kBlendProcessInfo, kOneNum32IM, kReservedN};
constexpr const TypeInfo kBlendCloseInfoI = {&kBlendCloseInfo, kOneNum32IM, kReservedN};

constexpr const char* kRegionN[] = {"display_region"};
constexpr const TypeInfo kDisplayRegionInfoI = {&kDisplayRegionInfo, kOneRectIM, kRegionN};

// Returns references to namespace constants, so the type pointers that Slim stores stay valid. The
// switch has no default, which lets a compiler warn when a new Type has no case.
const TypeInfo& info_of(Type t) {
    switch (t) {
        case Type::kString: return kStringI;
        case Type::kHandle: return kHandleI;
        case Type::kU32: return kNum32I;
        case Type::kBytes: return kBytesI;
        case Type::kRects: return kRectsI;
        case Type::kFramebuffer: return kFramebufferI;
        case Type::kFrameParams: return kFrameParamsI;
        case Type::kAnalysisOpenParams: return kAnalysisOpenI;
        case Type::kBlendOpenParams: return kBlendOpenI;
        case Type::kAnalysisProcessParams: return kAnalysisProcessParamsI;
        case Type::kAnalysisProcessInfo: return kAnalysisProcessInfoI;
        case Type::kAnalysisCloseInfo: return kAnalysisCloseInfoI;
        case Type::kBlendProcessParams: return kBlendProcessParamsI;
        case Type::kBlendProcessInfo: return kBlendProcessInfoI;
        case Type::kBlendCloseInfo: return kBlendCloseInfoI;
        case Type::kDisplayRegionInfo: return kDisplayRegionInfoI;
    }
    // Reached only for a value outside the listed types; a plain number keeps the reference valid.
    return kNum32I;
}

uint8_t slim_dir(Dir d) {
    switch (d) {
        case Dir::kIn: return RPC_SLIM_IN;
        case Dir::kOut: return RPC_SLIM_OUT;
        case Dir::kInOut: return RPC_SLIM_INOUT;
    }
    return RPC_SLIM_IN;
}

// ---- methods, slots and names -------------------------------------------

// Enough for every method of the table: checked when the list is built.
constexpr size_t kNameCapacity = 512;

// The object points into itself: methods[i].params refers to params[i], and slots refers to
// methods. A copy would still point into the source, so the one instance must stay where it was
// built.
struct Slim {
    rpc_slim_param_t params[kMethodCount][kMaxParams] = {};
    // One record is built per method, including those whose slot ends up pointing at an earlier
    // one.
    rpc_slim_method_t methods[kMethodCount] = {};
    const rpc_slim_method_t* slots[kMethodCount] = {};
    // For each method, the start and length of its run in the flat names array.
    rpc_slim_names_t method_names[kMethodCount] = {};
    // Holds borrowed pointers to the table's and this file's strings; no text is copied.
    const char* names[kNameCapacity] = {};
    // Counts every push, also those beyond the capacity, so it can exceed the number of names
    // stored.
    uint32_t n_names = 0;

    Slim() {
        for (uint32_t i = 0; i < kMethodCount; ++i) {
            const Method& m = kMethods[i];
            for (uint32_t p = 0; p < m.n_params; ++p)
                params[i][p] = {info_of(m.params[p].type).type, slim_dir(m.params[p].dir)};
            // The record must be complete before the next step, because first_alike(i) compares
            // methods[i] with the earlier ones.
            methods[i] = {RPC_SCALARS(0, m.in_bufs, m.out_bufs, m.in_handles, m.out_handles),
                          m.primary_in, m.primary_out, m.n_params, params[i]};
            // For method 4 the search finds record 2, so slots[4] points at methods[2]; a method
            // with no earlier match points at its own record.
            slots[i] = &methods[first_alike(i)];
            // Names are added even when the record is shared, since methods of the same form can
            // differ in their names.
            add_names(i);
        }
    }

    // The first slot whose method record describes method i as well.
    uint32_t first_alike(uint32_t i) const {
        // Looks only at records already filled. Likeness carries over from one record to the next,
        // so a whole group ends up on its lowest index.
        for (uint32_t j = 0; j < i; ++j)
            if (same_record(methods[j], methods[i])) return j;
        return i;
    }

    static bool same_record(const rpc_slim_method_t& a, const rpc_slim_method_t& b) {
        // The parameter counts must be equal before the loop below, which indexes both lists by
        // a's count.
        if (a.scalars != b.scalars || a.primary_in_size != b.primary_in_size ||
            a.primary_out_size != b.primary_out_size || a.n_params != b.n_params)
            return false;
        for (uint32_t p = 0; p < a.n_params; ++p)
            if (!same_type(a.params[p].type, b.params[p].type) || a.params[p].dir != b.params[p].dir)
                return false;
        return true;
    }

    // Types match by their form, not their name: the two region records
    // are alike.
    static bool same_type(const rpc_slim_type_t* a, const rpc_slim_type_t* b) {
        // Quick way out for types that are the same object, such as kNum32.
        if (a == b) return true;
        // Equal member counts make it valid to index b's list by a's count below.
        if (a->kind != b->kind || a->align != b->align || a->n_members != b->n_members ||
            a->native_size != b->native_size)
            return false;
        // Needed because the outer fields can agree: kBytes and kRects have the same kind, size,
        // alignment and count, and differ only in the element. The recursion ends at leaves, and
        // no type contains itself.
        for (uint16_t k = 0; k < a->n_members; ++k)
            if (!same_type(a->members[k], b->members[k])) return false;
        return true;
    }

    void push(const char* name) {
        // With 520 pushes, 512 names are stored and n_names ends at 520, which is how make_slim
        // notices the overflow.
        if (n_names < kNameCapacity) names[n_names] = name;
        ++n_names;
    }

    // The method's name, then per parameter its name and its members'
    // names level by level (breadth first).
    void add_names(uint32_t i) {
        const Method& m = kMethods[i];
        // Taken before the method's own name is pushed, so the run starts with that name.
        method_names[i].first = n_names;
        push(m.name);
        for (uint32_t p = 0; p < m.n_params; ++p) {
            push(m.params[p].name);
            // The largest type here, the blend open parameters, uses 11 entries: itself, 6 members
            // that have members, 3 resolutions and the rectangle inside roi_boxes.
            const TypeInfo* queue[64];
            size_t head = 0, tail = 0;
            queue[tail++] = &info_of(m.params[p].type);
            while (head < tail) {
                const TypeInfo* t = queue[head++];
                for (uint16_t k = 0; k < t->type->n_members; ++k) {
                    // A sequence's element gets no name but is still queued below, so a rectangle
                    // list contributes x, y, width and height.
                    if (t->type->kind != RPC_SLIM_SEQUENCE) push(t->member_names[k]);
                    // Leaves are not queued, having nothing further to name.
                    if (t->members[k]->type->n_members > 0 && tail < 64)
                        queue[tail++] = t->members[k];
                }
            }
        }
        method_names[i].count = n_names - method_names[i].first;
    }
};

const Slim& slim_tables() {
    // Built once, on the first call, and kept until the program ends, so the pointers that
    // make_slim hands out stay valid.
    static const Slim s;
    return s;
}

rpc_slim_t make_slim() {
    const Slim& s = slim_tables();
    // The capacity is a build-time constant; a table that outgrew it would
    // show up as a truncated list, so it is reported as an empty one.
    const uint32_t n = s.n_names <= kNameCapacity ? s.n_names : 0;
    // The result only borrows the arrays of the static tables; nothing is copied but the pointers
    // and counts.
    return {kMethodCount, s.slots, s.method_names, n, s.names};
}

}  // namespace

// Filled at run time while the library loads, so static initialisers in other source files cannot
// count on it. Written directly on the declaration, extern "C" also gives this const object
// external linkage.
extern "C" const rpc_slim_t corvanta_slim = make_slim();
