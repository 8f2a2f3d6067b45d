// The library's logging convention: high-level lines to the versioned
// call, runtime lines to the runtime call (dropped when it is missing),
// and, without the versioned call, the 256-byte fallback through the
// basic call with 0x20 added to runtime levels.
#include <gtest/gtest.h>

#include <string>

#include "corvanta_log.h"
#include "log_capture.h"
#include "vek_test.h"

namespace {

using corvanta_test::LogCallRemoved;
using corvanta_test::LogCapture;
using corvanta_test::LogLine;
using corvanta_test::RuntimeMask;

constexpr const char* kThisFile = "corvanta_log_test.cpp";

class CorvantaLog : public ::testing::Test {
protected:
    // Runs even when a fatal assertion leaves a test body early, so a log call that a test set to
    // null is back in place before the next test starts.
    void TearDown() override { vek_test_log_restore(); }
};

enum class Calls { kAll, kNoRuntime, kNoV2, kNone };

// One row of the routing table. When kept is false the loop stops after the line count, so kind
// and seen_level in such a row are placeholders that are not compared.
struct RouteCase {
    Calls calls;
    bool runtime;  // CORVANTA_LOG_RT rather than CORVANTA_LOG
    int level;
    bool kept;
    vek_test_log_kind_t kind;
    int seen_level;
};

TEST_F(CorvantaLog, EachKindTakesItsRoute) {
    // seen_level is the level as the receiving call gets it. The versioned and runtime calls get
    // the level unchanged, and so do high-level lines in the fallback. A runtime line in the
    // fallback gets 0x20 on top: error is 3, so it arrives as 0x23, and medium is 1, so it arrives
    // as 0x21.
    const RouteCase cases[] = {
        {Calls::kAll, false, CORVANTA_LOG_LOW, true, VEK_TEST_LOG_V2, 0},
        {Calls::kAll, false, CORVANTA_LOG_HIGH, true, VEK_TEST_LOG_V2, 2},
        {Calls::kAll, true, CORVANTA_LOG_MEDIUM, true, VEK_TEST_LOG_RUNTIME, 1},
        {Calls::kAll, true, CORVANTA_LOG_ERROR, true, VEK_TEST_LOG_RUNTIME, 3},
        {Calls::kNoRuntime, false, CORVANTA_LOG_HIGH, true, VEK_TEST_LOG_V2, 2},
        {Calls::kNoRuntime, true, CORVANTA_LOG_ERROR, false, VEK_TEST_LOG_RUNTIME, 0},
        {Calls::kNoV2, false, CORVANTA_LOG_HIGH, true, VEK_TEST_LOG_BASIC, 2},
        {Calls::kNoV2, false, CORVANTA_LOG_ERROR, true, VEK_TEST_LOG_BASIC, 3},
        {Calls::kNoV2, true, CORVANTA_LOG_LOW, true, VEK_TEST_LOG_BASIC, 0x20},
        {Calls::kNoV2, true, CORVANTA_LOG_ERROR, true, VEK_TEST_LOG_BASIC, 0x23},
        {Calls::kNone, true, CORVANTA_LOG_MEDIUM, true, VEK_TEST_LOG_BASIC, 0x21},
        {Calls::kNone, false, CORVANTA_LOG_LOW, true, VEK_TEST_LOG_BASIC, 0},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "calls " << static_cast<int>(c.calls) << " runtime "
                                        << c.runtime << " level " << c.level);
        RuntimeMask mask(0xFFFFFFFFu);  // the mask is not what this case tests
        // A null pointer is how a missing library call is represented, so clearing it selects the
        // route under test.
        if (c.calls == Calls::kNoRuntime || c.calls == Calls::kNone)
            VEK_debug_runtime = nullptr;
        if (c.calls == Calls::kNoV2 || c.calls == Calls::kNone) VEK_debug_v2 = nullptr;
        LogCapture cap(/*ahead_of_mask=*/true);
        int line = 0;
        if (c.runtime) {
            // The logging macro records the line it stands on, and __LINE__ + 1 names the line
            // just below. The two statements must stay adjacent, or the line comparison further
            // down fails.
            line = __LINE__ + 1;
            CORVANTA_LOG_RT(c.level, "value %d of %s\n", 42, "x");
        } else {
            line = __LINE__ + 1;
            CORVANTA_LOG(c.level, "value %d of %s\n", 42, "x");
        }
        // Done before the checks so that every way on from here, including the continue for
        // dropped lines, starts the next case with both calls present.
        vek_test_log_restore();
        const auto lines = cap.lines();
        // Fatal on purpose: the checks below index lines[0], which must exist.
        ASSERT_EQ(lines.size(), c.kept ? 1u : 0u);
        if (!c.kept) continue;
        EXPECT_EQ(lines[0].kind, c.kind);
        EXPECT_EQ(lines[0].level, c.seen_level);
        EXPECT_EQ(lines[0].file, kThisFile);
        EXPECT_EQ(lines[0].line, line);
        EXPECT_EQ(lines[0].msg, "value 42 of x\n");
    }
}

TEST_F(CorvantaLog, RuntimeLinesObeyTheMaskHighLevelLinesDoNot) {
    // 0x18 has bits 3 and 4 set. Of the four levels 0 to 3, the runtime call is expected to let
    // through just level 3, the error line.
    RuntimeMask mask(0x18);
    LogCapture cap;
    CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "low\n");
    CORVANTA_LOG_RT(CORVANTA_LOG_MEDIUM, "medium\n");
    CORVANTA_LOG_RT(CORVANTA_LOG_HIGH, "high\n");
    CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "error\n");
    // Same level as the first runtime line, which the mask drops. This one arrives because it goes
    // through the versioned call.
    CORVANTA_LOG(CORVANTA_LOG_LOW, "v2 low\n");
    const auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 2u) << cap.text();
    EXPECT_EQ(lines[0].msg, "error\n");
    EXPECT_EQ(lines[1].msg, "v2 low\n");
}

TEST_F(CorvantaLog, FallbackIgnoresTheMask) {
    // The fallback hands every line to the basic call; the mask belongs to
    // the runtime call only.
    RuntimeMask mask(0);
    // Taking away the versioned call is enough to send runtime lines to the basic call as well,
    // although the runtime call is still present. That is why a mask of 0 drops nothing here.
    LogCallRemoved no_v2(VEK_TEST_LOG_V2);
    LogCapture cap;
    CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "low\n");
    ASSERT_EQ(cap.size(), 1);
    EXPECT_EQ(cap.lines()[0].level, 0x20);
}

TEST_F(CorvantaLog, FallbackCutsMessagesTo255Characters) {
    struct Case {
        size_t length;
        size_t kept;
    };
    // The 256-byte buffer holds 255 characters and the terminator. The lengths close in on that
    // limit from both sides: 255 is the longest text kept whole, 256 loses one character, and 2000
    // is still cut to 255.
    const Case cases[] = {{0, 0}, {1, 1}, {254, 254}, {255, 255}, {256, 255}, {300, 255},
                          {2000, 255}};
    LogCallRemoved no_v2(VEK_TEST_LOG_V2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::string text;
        // A repeating alphabet lets the comparison notice text that is shifted or repeated, which
        // a run of one letter would hide.
        for (size_t i = 0; i < c.length; ++i) text += static_cast<char>('a' + i % 26);
        // A new capture for each length keeps the expected count at two lines, one from each
        // macro.
        LogCapture cap;
        CORVANTA_LOG(CORVANTA_LOG_HIGH, "%s", text.c_str());
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "%s", text.c_str());
        const auto lines = cap.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].msg, text.substr(0, c.kept));
        EXPECT_EQ(lines[0].level, CORVANTA_LOG_HIGH);
        EXPECT_EQ(lines[1].msg, text.substr(0, c.kept));
        // Error is 3, plus 0x20 for a runtime line. The high-level line above keeps its plain
        // level.
        EXPECT_EQ(lines[1].level, 0x23);
    }
}

TEST_F(CorvantaLog, FallbackDirectCallFormatsAndToleratesNullFormat) {
    LogCapture cap;
    // Level 5 arrives as 5, so the fallback passes on the level it is given; the 0x20 for runtime
    // lines has to be in the level before this call. The basic call is used here although no other
    // log call was removed.
    corvanta_log_fallback(5, "x.cpp", 9, "%d-%s", 7, "y");
    // A null format still produces one line, with an empty message, so the call is not silently
    // lost.
    corvanta_log_fallback(1, "x.cpp", 10, nullptr);
    const auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].kind, VEK_TEST_LOG_BASIC);
    EXPECT_EQ(lines[0].msg, "7-y");
    EXPECT_EQ(lines[0].level, 5);
    EXPECT_EQ(lines[0].file, "x.cpp");
    EXPECT_EQ(lines[0].line, 9);
    EXPECT_EQ(lines[1].msg, "");
}

}  // namespace
