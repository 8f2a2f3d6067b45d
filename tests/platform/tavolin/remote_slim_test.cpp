// The interface description against the interface's method table.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "corvanta_skel.h"

namespace {

// Compares the corvanta_slim description, slot by slot, with a table of what each remote method
// should look like. A row's position in kExpected is its slot number, the same index that
// s.methods and s.method_names take, so the row order matters. One test walks the rows beside the
// method records, and the last one reuses the row names to walk the flat name list. The tests
// between them check which slots share a record and how large the native types are.
struct Expected {
    const char* name;
    unsigned in_bufs, out_bufs, in_handles, out_handles;
    // A side of size 0 has no primary buffer; a nonzero one counts as one of that side's buffers
    // above. dsp_AnalysisClose returns one 16-byte record and so has out_bufs 1.
    unsigned primary_in, primary_out;
    std::vector<std::pair<rpc_slim_kind_t, rpc_slim_dir_t>> params;
};

constexpr auto S = RPC_SLIM_STRING, H = RPC_SLIM_HANDLE, N = RPC_SLIM_NUM32, R = RPC_SLIM_RECORD,
               RS = RPC_SLIM_RECORD_SEQ, Q = RPC_SLIM_SEQUENCE;
// The directions need their own declaration, since one auto declaration must deduce a single type
// for all its names.
constexpr auto I = RPC_SLIM_IN, O = RPC_SLIM_OUT, IO = RPC_SLIM_INOUT;

const Expected kExpected[15] = {
    {"open", 2, 0, 0, 1, 4, 0, {{S, I}, {H, O}}},
    {"close", 0, 0, 1, 0, 0, 0, {{H, I}}},
    {"dsp_GetRequiredAnalysisScratchSize", 1, 1, 0, 0, 68, 4, {{R, I}, {N, O}}},
    {"dsp_GetRequiredBlendScratchSize", 3, 1, 0, 0, 100, 4, {{RS, I}, {N, O}}},
    {"dsp_GetRequiredPersistSizeFromAnalysis", 1, 1, 0, 0, 68, 4, {{R, I}, {N, O}}},
    {"dsp_GetRequiredPersistSizeFromBlend", 3, 1, 0, 0, 100, 4, {{RS, I}, {N, O}}},
    {"dsp_AnalysisOpen", 4, 3, 0, 0, 92, 0, {{RS, I}, {R, I}, {Q, IO}, {Q, IO}, {RS, O}}},
    {"dsp_AnalysisProcess", 4, 4, 0, 0, 28, 44,
     {{RS, I}, {R, I}, {Q, IO}, {Q, IO}, {R, O}, {RS, O}}},
    {"dsp_AnalysisClose", 0, 1, 0, 0, 0, 16, {{R, O}}},
    {"dsp_GetSegBlobs", 3, 2, 0, 0, 56, 0, {{RS, I}, {R, I}, {R, I}, {Q, IO}, {RS, O}}},
    {"dsp_GetSelectedSegBlobs", 4, 2, 0, 0, 60, 0,
     {{RS, I}, {R, I}, {R, I}, {Q, I}, {Q, IO}, {RS, O}}},
    {"dsp_BlendOpen", 6, 3, 0, 0, 124, 0, {{RS, I}, {RS, I}, {Q, IO}, {Q, IO}, {RS, O}}},
    {"dsp_BlendProcess", 5, 4, 0, 0, 48, 4, {{RS, I}, {RS, I}, {Q, IO}, {Q, IO}, {R, O}, {RS, O}}},
    {"dsp_BlendClose", 0, 1, 0, 0, 0, 4, {{R, O}}},
    {"dsp_GetDisplayRegion", 0, 1, 0, 0, 0, 16, {{R, O}}},
};

// Cuts one slot's run out of the flat name list. The method's own name comes first, so slot 0,
// with first 0 and count 3, gives open, uri, h.
std::vector<std::string> names_of(const rpc_slim_t& s, unsigned slot) {
    std::vector<std::string> out;
    const rpc_slim_names_t& n = s.method_names[slot];
    for (uint32_t i = 0; i < n.count; ++i) out.push_back(s.names[n.first + i]);
    return out;
}

TEST(RemoteSlim, MethodRecordsFollowTheMethodTable) {
    const rpc_slim_t& s = corvanta_slim;
    // Fatal, because the loop below indexes 15 slots whatever the count is.
    ASSERT_EQ(s.n_methods, 15u);
    for (unsigned i = 0; i < 15; ++i) {
        SCOPED_TRACE(i);
        const Expected& e = kExpected[i];
        const rpc_slim_method_t& m = *s.methods[i];
        // The first argument is 0 for every slot: a record shared by two slots has one scalars
        // word and cannot carry either slot's number.
        EXPECT_EQ(m.scalars, RPC_SCALARS(0, e.in_bufs, e.out_bufs, e.in_handles, e.out_handles));
        EXPECT_EQ(m.primary_in_size, e.primary_in);
        EXPECT_EQ(m.primary_out_size, e.primary_out);
        // Stops before a longer parameter list would index past the end of e.params.
        ASSERT_EQ(m.n_params, e.params.size());
        for (unsigned p = 0; p < m.n_params; ++p) {
            EXPECT_EQ(m.params[p].type->kind, e.params[p].first) << "param " << p;
            EXPECT_EQ(m.params[p].dir, e.params[p].second) << "param " << p;
        }
    }
}

// Compares addresses, not contents. Names are kept outside the records, so methods that differ
// only in names can share one.
TEST(RemoteSlim, AlikeMethodsShareOneRecord) {
    const rpc_slim_t& s = corvanta_slim;
    EXPECT_EQ(s.methods[2], s.methods[4]);
    EXPECT_EQ(s.methods[3], s.methods[5]);
    EXPECT_EQ(s.methods[8], s.methods[14]);
    std::set<const rpc_slim_method_t*> distinct(s.methods, s.methods + 15);
    // 15 slots less the three shared pairs leave 12, so any further sharing or a duplicated record
    // changes the count.
    EXPECT_EQ(distinct.size(), 12u);
}

TEST(RemoteSlim, ParameterTypesCarryNativeSizesAndAlignment) {
    const rpc_slim_t& s = corvanta_slim;
    const rpc_slim_type_t* open_rec = s.methods[2]->params[0].type;
    // The six members add up to this: two frame records of 20, the mode 4, the region 16 and two
    // option words of 4 each.
    EXPECT_EQ(open_rec->native_size, 68u);
    EXPECT_EQ(open_rec->align, 4u);
    ASSERT_EQ(open_rec->n_members, 6u);
    EXPECT_EQ(open_rec->members[0]->native_size, 20u);  // frame_params_in
    EXPECT_EQ(open_rec->members[3]->native_size, 16u);  // initial_display_region
    const rpc_slim_type_t* info = s.methods[7]->params[4].type;
    // Four region fields and seven fallback fields of 4 bytes each, which is also slot 7's
    // primary_out.
    EXPECT_EQ(info->native_size, 44u);
    const rpc_slim_type_t* scratch = s.methods[6]->params[2].type;
    // A sequence type has its element type as its one member; scratch is a sequence of bytes.
    ASSERT_EQ(scratch->n_members, 1u);
    EXPECT_EQ(scratch->members[0]->kind, RPC_SLIM_NUM8);
    EXPECT_EQ(scratch->members[0]->align, 1u);
    const rpc_slim_type_t* rois = s.methods[10]->params[3].type;
    ASSERT_EQ(rois->n_members, 1u);
    EXPECT_EQ(rois->members[0]->native_size, 16u);
    EXPECT_EQ(s.methods[7]->params[1].type->native_size, 4u);
}

// Each parameter is listed whole before the next one: its name, then its members, then the members
// of those members.
TEST(RemoteSlim, NamesListMethodsParametersAndMembersLevelByLevel) {
    const rpc_slim_t& s = corvanta_slim;
    using V = std::vector<std::string>;
    EXPECT_EQ(names_of(s, 0), (V{"open", "uri", "h"}));
    EXPECT_EQ(names_of(s, 1), (V{"close", "h"}));
    const V frame = {"format", "resolution", "stride", "num_scanlines"};
    V m2 = {"dsp_GetRequiredAnalysisScratchSize", "input_params", "frame_params_in",
            "frame_params_out", "analysis_mode", "initial_display_region", "debug_options1",
            "debug_options2"};
    m2.insert(m2.end(), frame.begin(), frame.end());
    m2.insert(m2.end(), frame.begin(), frame.end());
    // The third level of input_params: the display region's fields, then width and height for each
    // of the two resolutions. Only then comes size, the second parameter.
    for (const char* n : {"x", "y", "width", "height", "width", "height", "width", "height", "size"})
        m2.push_back(n);
    EXPECT_EQ(names_of(s, 2), m2);
    // Slots 2 and 4 share a method record but have separate name runs, which differ in the first
    // two entries.
    V m4 = m2;
    m4[0] = "dsp_GetRequiredPersistSizeFromAnalysis";
    m4[1] = "persist_params";
    EXPECT_EQ(names_of(s, 4), m4);
    // scratch and persist have nothing below them because their elements are plain bytes, while
    // rois in slot 10 is followed by its element's fields.
    EXPECT_EQ(names_of(s, 7),
              (V{"dsp_AnalysisProcess", "input", "buffer", "input_params", "reserved", "scratch",
                 "persist", "info", "active_display_region", "fallback", "x", "y", "width",
                 "height", "error", "large_motion", "poor_stabilization", "large_exposure_change",
                 "poor_features", "no_motion_vectors", "initial_display_region_exceeded", "output",
                 "buffer"}));
    EXPECT_EQ(names_of(s, 10),
              (V{"dsp_GetSelectedSegBlobs", "seg_blobs", "buffer", "seg_blobs_params", "format",
                 "resolution", "stride", "num_scanlines", "width", "height",
                 "selected_seg_blobs_params", "format", "resolution", "stride", "num_scanlines",
                 "width", "height", "rois", "x", "y", "width", "height", "persist",
                 "selected_seg_blobs", "buffer"}));
    EXPECT_EQ(names_of(s, 14), (V{"dsp_GetDisplayRegion", "info", "display_region", "x", "y",
                                  "width", "height"}));

    // The slots' names follow one another through the whole list.
    uint32_t next = 0;
    for (unsigned i = 0; i < 15; ++i) {
        // Each run starts where the one before ended, so there is no gap or overlap.
        EXPECT_EQ(s.method_names[i].first, next) << i;
        EXPECT_EQ(std::string(s.names[next]), kExpected[i].name) << i;
        next += s.method_names[i].count;
    }
    // The runs together use up the list, leaving no name that belongs to no slot.
    EXPECT_EQ(next, s.n_names);
}

}  // namespace
