// Power voting: the three requests in order with their exact records, the
// vote level from the debug options, invalid levels, refusals.
#include "corvanta_vote.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "corvanta_log.h"
#include "log_capture.h"
#include "vek_knobs.h"

namespace {

using corvanta_test::LogCapture;
using corvanta_test::LogMatch;
using corvanta_test::PowerLog;
using corvanta_test::PowerRefusal;

// The three records a vote with target corner `corner` makes, built the
// way the platform defines them: cleared, then filled.
std::vector<VEK_power_request_t> expected_requests(uint32_t corner) {
    VEK_power_request_t apptype, dcvs, ypx;
    // same_request compares whole records byte by byte, so padding and members left unset below
    // must be zero here too.
    std::memset(&apptype, 0, sizeof(apptype));
    std::memset(&dcvs, 0, sizeof(dcvs));
    std::memset(&ypx, 0, sizeof(ypx));
    apptype.type = VEK_power_set_apptype;
    apptype.apptype = VEK_POWER_COMPUTE_CLIENT_CLASS;
    dcvs.type = VEK_power_set_DCVS_v2;
    dcvs.dcvs_v2.dcvs_enable = 0;
    dcvs.dcvs_v2.dcvs_option = VEK_DCVS_V2_PERFORMANCE_MODE;
    dcvs.dcvs_v2.set_latency = 0;
    dcvs.dcvs_v2.set_dcvs_params = 1;
    dcvs.dcvs_v2.dcvs_params.target_corner = corner;
    // The limits stay at the disable value for every corner; the target is the one field that
    // varies with the argument.
    dcvs.dcvs_v2.dcvs_params.min_corner = VEK_DCVS_VCORNER_DISABLE;
    dcvs.dcvs_v2.dcvs_params.max_corner = VEK_DCVS_VCORNER_DISABLE;
    ypx.type = VEK_power_set_YPX;
    ypx.ypx.power_up = 1;
    // The order is part of the expectation: element i is compared with the request made at
    // position i.
    return {apptype, dcvs, ypx};
}

// Strict on purpose of the comparison: a stray byte in any part of the record counts as a
// difference, even in a field the request type does not use.
bool same_request(const VEK_power_request_t& a, const VEK_power_request_t& b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// Zeroes everything except the two debug words, so a difference in the vote can come from those
// words alone.
corvanta_dsp_analysis_open_params_t analysis_record(unsigned d1, unsigned d2) {
    corvanta_dsp_analysis_open_params_t r;
    std::memset(&r, 0, sizeof(r));
    r.debug_options1 = d1;
    r.debug_options2 = d2;
    return r;
}

corvanta_dsp_blend_open_params_t blend_record(unsigned d1, unsigned d2) {
    corvanta_dsp_blend_open_params_t r;
    std::memset(&r, 0, sizeof(r));
    r.debug_options1 = d1;
    r.debug_options2 = d2;
    return r;
}

// Matches on text, severity and log kind together, so the same text logged at another level does
// not count.
LogMatch error_line(const char* text) {
    LogMatch m;
    m.substr = text;
    m.level = CORVANTA_LOG_ERROR;
    m.kind = VEK_TEST_LOG_RUNTIME;
    return m;
}

// One debug word and the vote it must produce. The level is bits 3 to 6: 0x18 >> 3 gives 3, so
// corner 3; 0xFFFFFF97 has 0010 in those bits, so corner 2; 0x7F gives 15, which is invalid and
// falls back to corner 6.
struct VoteCase {
    unsigned debug1;
    unsigned debug2;
    uint32_t corner;
    bool invalid_level;
};

// Debug word to corner: level 0 and the invalid levels 7..15 take the
// highest corner; bits outside 3..6 and the second word change nothing.
const VoteCase kVoteCases[] = {
    {0x00, 0, 6, false},         {0x08, 0, 1, false},      {0x10, 0, 2, false},
    {0x18, 0, 3, false},         {0x20, 0, 4, false},      {0x28, 0, 5, false},
    {0x30, 0, 6, false},         {0x38, 0, 6, true},       {0x40, 0, 6, true},
    {0x78, 0, 6, true},          {0x0F, 0, 1, false},      {0xFFFFFF87u, 0, 6, false},
    {0xFFFFFF97u, 0, 2, false},  {0x7F, 0, 6, true},       {0x20, 0xFFFFFFFFu, 4, false},
    {0x00, 0x38, 6, false},
};

// Runs each row through both entry points, which must produce identical requests. The power log
// and the capture are created inside the inner loop, so the counts belong to a single vote.
TEST(PowerVote, DebugWordToCornerTable) {
    for (const VoteCase& c : kVoteCases) {
        for (int kind = 0; kind < 2; ++kind) {
            SCOPED_TRACE(::testing::Message() << "debug1 0x" << std::hex << c.debug1 << " debug2 0x"
                                              << c.debug2 << (kind ? " blend" : " analysis"));
            PowerLog power;
            LogCapture cap;
            const corvanta_dsp_analysis_open_params_t a = analysis_record(c.debug1, c.debug2);
            const corvanta_dsp_blend_open_params_t b = blend_record(c.debug1, c.debug2);
            const int r = kind ? corvanta_vote_blend(&b) : corvanta_vote_analysis(&a);
            // An invalid level is still a successful vote: it returns 0 and makes all three
            // requests, and differs just by its error line.
            EXPECT_EQ(r, 0);
            const std::vector<VEK_power_request_t> got = power.requests();
            const std::vector<VEK_power_request_t> want = expected_requests(c.corner);
            // Stops here on a wrong count, since the loop below indexes got by the size of want.
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < want.size(); ++i)
                EXPECT_TRUE(same_request(got[i], want[i])) << "request " << i;
            EXPECT_EQ(cap.count(error_line(
                          "Voting option invalid corvanta_vote_main, using recommended vote")),
                      c.invalid_level ? 1 : 0);
            // Together with the count above, this shows that no other error was logged beside the
            // expected one.
            EXPECT_EQ(cap.count_level(CORVANTA_LOG_ERROR), c.invalid_level ? 1 : 0) << cap.text();
        }
    }
}

struct RefusalCase {
    int nth;            // the refused request
    const char* line;   // its log line
};

// The first refused request ends the vote: later ones are never made.
TEST(PowerVote, RefusedRequestEndsTheVote) {
    const RefusalCase cases[] = {
        {1, "Unable to set compute class vote_compute_client_class, ret: -1"},
        {2, "Unable to set DCVS options vote_dcvs, ret: -1"},
        {3, "Unable to vote for YPX power vote_ypx, ret: -1"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.nth);
        PowerLog power;
        PowerRefusal refuse(c.nth);
        LogCapture cap;
        // 0x18 selects level 3, which is why the expected records below are built with corner 3.
        const corvanta_dsp_analysis_open_params_t a = analysis_record(0x18, 0);
        // The vote reports failure as 1, while the -1 of the refused request appears in the log
        // line.
        EXPECT_EQ(corvanta_vote_main(&a), 1);
        EXPECT_EQ(power.count(), c.nth);  // the refused request is recorded, no later one
        const std::vector<VEK_power_request_t> got = power.requests();
        const std::vector<VEK_power_request_t> want = expected_requests(3);
        // Runs over got, which is a prefix of the full vote. With nth 2 it compares the apptype
        // and DCVS records and leaves the third out.
        for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(same_request(got[i], want[i])) << i;
        EXPECT_EQ(cap.count(error_line(c.line)), 1) << cap.text();
        EXPECT_EQ(cap.count_level(CORVANTA_LOG_ERROR), 1);
    }
}

TEST(PowerVote, NullRecordMakesNoRequest) {
    PowerLog power;
    LogCapture cap;
    EXPECT_EQ(corvanta_vote_analysis(nullptr), 1);
    EXPECT_EQ(corvanta_vote_blend(nullptr), 1);
    EXPECT_EQ(power.count(), 0);
    // Two lines because both wrappers were called; each reports under the name of
    // corvanta_vote_main.
    EXPECT_EQ(cap.count(error_line("Null parameters corvanta_vote_main")), 2);
}

// Calling the three steps by hand in vote order must give the same records as a whole vote.
// vote_dcvs takes the corner itself, not a debug word, so 4 is expected back as corner 4.
TEST(PowerVote, SingleRequests) {
    PowerLog power;
    EXPECT_EQ(vote_compute_client_class(), 0);
    EXPECT_EQ(vote_dcvs(4), 0);
    EXPECT_EQ(vote_ypx(), 0);
    const std::vector<VEK_power_request_t> got = power.requests();
    const std::vector<VEK_power_request_t> want = expected_requests(4);
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(same_request(got[i], want[i])) << i;
}

}  // namespace
