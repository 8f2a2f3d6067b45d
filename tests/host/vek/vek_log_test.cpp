// The stand-in's logging: the runtime mask filters before formatting,
// captures keep kind, level, file, line and text, and the table of
// optional calls can be emptied and restored.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "vek.h"
#include "vek_test.h"

namespace {

using corvanta_test::LogCallRemoved;
using corvanta_test::LogCapture;
using corvanta_test::LogLine;
using corvanta_test::RuntimeMask;

// TearDown also runs after a failed ASSERT, so a test that empties the call pointers or changes
// the mask cannot leak that into the next one.
class VekLog : public ::testing::Test {
protected:
    void TearDown() override { vek_test_log_restore(); }
};

struct MaskCase {
    unsigned int mask;
    int level;
    bool passes;
};

TEST_F(VekLog, RuntimeMaskBitNLetsLevelNThrough) {
    // Mask 0x18 has bits 3 and 4 set, so levels 3 and 4 pass and 2 does not. Level 31 is the
    // highest with a bit of its own. Levels 32, 0x23 and -1 have none and stay blocked even with
    // every bit set; shifting a 32-bit mask by such a level would be undefined in C++.
    const MaskCase cases[] = {
        {0x18, 0, false}, {0x18, 1, false}, {0x18, 2, false}, {0x18, 3, true},
        {0x18, 4, true},  {0x0F, 0, true},  {0x0F, 3, true},  {0x0F, 4, false},
        {0x00, 3, false}, {0x04, 2, true},  {0x04, 1, false}, {0x80000000u, 31, true},
        {0xFFFFFFFFu, 31, true}, {0xFFFFFFFFu, 32, false}, {0xFFFFFFFFu, 0x23, false},
        {0xFFFFFFFFu, -1, false},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask 0x" << std::hex << c.mask << std::dec
                                        << " level " << c.level);
        RuntimeMask mask(c.mask);
        {
            LogCapture cap;
            VEK_debug_runtime(c.level, "f.cpp", 7, "line %d\n", c.level);
            // The count has to be asserted before the line is read, because a blocked level leaves
            // the capture empty.
            ASSERT_EQ(cap.size(), c.passes ? 1 : 0);
            if (c.passes) {
                const LogLine l = cap.lines().at(0);
                EXPECT_EQ(l.kind, VEK_TEST_LOG_RUNTIME);
                EXPECT_EQ(l.level, c.level);
                EXPECT_TRUE(l.passed_mask);
                EXPECT_EQ(l.msg, "line " + std::to_string(c.level) + "\n");
            }
        }
        {
            // Ahead of the mask every line is captured, marked with
            // whether the mask let it by.
            LogCapture cap(/*ahead_of_mask=*/true);
            VEK_debug_runtime(c.level, "f.cpp", 7, "line %d\n", c.level);
            ASSERT_EQ(cap.size(), 1);
            // Levels outside 0 to 31 are captured here as well, marked as not passed.
            EXPECT_EQ(cap.lines().at(0).passed_mask, c.passes);
        }
    }
}

// %n makes formatting observable: it stores the count of characters so
// far. A masked line must not reach the formatter at all.
TEST_F(VekLog, MaskedRuntimeLineIsNotFormatted) {
    RuntimeMask mask(0x18);
    int written = -1;
    // Level 0 has no bit in 0x18, so written must keep its -1.
    VEK_debug_runtime(0, "f.cpp", 1, "abc%n", &written);  // no capture: default sink
    EXPECT_EQ(written, -1);
    {
        LogCapture cap;
        VEK_debug_runtime(1, "f.cpp", 2, "abc%n", &written);
        EXPECT_EQ(written, -1);
        EXPECT_EQ(cap.size(), 0);
    }
    {
        LogCapture cap(/*ahead_of_mask=*/true);
        VEK_debug_runtime(1, "f.cpp", 3, "abcd%n", &written);
        // Capturing ahead of the mask needs the finished text, so here the line is formatted
        // although level 1 is masked, and %n stores the 4 characters of "abcd".
        EXPECT_EQ(written, 4);
        ASSERT_EQ(cap.size(), 1);
        EXPECT_FALSE(cap.lines()[0].passed_mask);
        EXPECT_EQ(cap.lines()[0].msg, "abcd");
    }
    // Back to the marker, so that the 2 below can only come from the next call.
    written = -1;
    {
        LogCapture cap;
        VEK_debug_runtime(3, "f.cpp", 4, "ab%n", &written);
        EXPECT_EQ(written, 2);
        EXPECT_EQ(cap.size(), 1);
    }
}

TEST_F(VekLog, CaptureKeepsKindLevelFileLineAndText) {
    RuntimeMask mask(0);  // the mask does not touch versioned or basic lines
    LogCapture cap;
    VEK_debug_v2(2, "alpha.cpp", 11, "v2 %s %d\n", "text", 5);
    // The basic call takes the text first and then level, file and line, unlike the versioned call
    // above. Level 0x23 is kept as given, with no range limit such as the runtime mask applies.
    VEK_debug("basic text", 0x23, "beta.cpp", 22);
    // A null text and a null file are accepted and recorded as empty strings.
    VEK_debug(nullptr, 1, nullptr, 33);
    const std::vector<LogLine> lines = cap.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].kind, VEK_TEST_LOG_V2);
    EXPECT_EQ(lines[0].level, 2);
    EXPECT_EQ(lines[0].file, "alpha.cpp");
    EXPECT_EQ(lines[0].line, 11);
    EXPECT_EQ(lines[0].msg, "v2 text 5\n");
    EXPECT_EQ(lines[1].kind, VEK_TEST_LOG_BASIC);
    EXPECT_EQ(lines[1].level, 0x23);
    EXPECT_EQ(lines[1].file, "beta.cpp");
    EXPECT_EQ(lines[1].line, 22);
    EXPECT_EQ(lines[1].msg, "basic text");
    EXPECT_EQ(lines[2].msg, "");
    EXPECT_EQ(lines[2].file, "");

    corvanta_test::LogMatch m;
    m.substr = "text";
    m.kind = VEK_TEST_LOG_V2;
    // Both conditions must hold: "text" occurs in the first two lines, but only the first of them
    // is a versioned one.
    EXPECT_EQ(cap.count(m), 1);
    EXPECT_EQ(cap.count_containing("text"), 2);
    EXPECT_EQ(cap.count_level(0x23), 1);
    EXPECT_EQ(cap.count_kind(VEK_TEST_LOG_BASIC), 2);
}

// Both routes are tried, formatted and plain. The expected lengths come from sizeof less one byte
// for the terminator, so they follow the record if its arrays are resized. The inputs must stay
// longer than those arrays, or nothing would be cut.
TEST_F(VekLog, LongTextAndFileNamesAreCutToTheRecord) {
    LogCapture cap;
    const std::string text(1000, 'x');
    const std::string file(100, 'f');
    VEK_debug_v2(0, file.c_str(), 1, "%s", text.c_str());
    VEK_debug(text.c_str(), 0, file.c_str(), 2);
    const std::vector<LogLine> lines = cap.lines();
    ASSERT_EQ(lines.size(), 2u);
    for (const LogLine& l : lines) {
        EXPECT_EQ(l.msg, text.substr(0, sizeof(vek_test_log_record_t::msg) - 1));
        EXPECT_EQ(l.file, file.substr(0, sizeof(vek_test_log_record_t::file) - 1));
    }
}

TEST_F(VekLog, CaptureEndsAndClears) {
    LogCapture cap;
    VEK_debug_v2(0, "a.cpp", 1, "one\n");
    // Ending stops the recording but keeps the lines already captured; they stay readable until
    // clear.
    cap.end();
    VEK_debug_v2(0, "a.cpp", 2, "two\n");
    EXPECT_EQ(cap.size(), 1);
    EXPECT_EQ(vek_test_log_get(1, nullptr), -1);
    vek_test_log_record_t rec;
    EXPECT_EQ(vek_test_log_get(-1, &rec), -1);
    // One line is held, so index 0 is the only valid one and 1 is just past the end.
    EXPECT_EQ(vek_test_log_get(1, &rec), -1);
    ASSERT_EQ(vek_test_log_get(0, &rec), 0);
    EXPECT_STREQ(rec.msg, "one\n");
    cap.clear();
    EXPECT_EQ(cap.size(), 0);
}

TEST_F(VekLog, MaskIsSetAndRestored) {
    EXPECT_EQ(VEK_setZELKRuntimeLoggingParams(0x7, nullptr, 0), 0);
    EXPECT_EQ(VEK_getZELKRuntimeLoggingMask(), 0x7u);
    const char* files[] = {"a.cpp"};
    // The new mask replaces the old one rather than adding to it, and passing a file list does not
    // change the value read back.
    EXPECT_EQ(VEK_setZELKRuntimeLoggingParams(0x1, files, 1), 0);
    EXPECT_EQ(VEK_getZELKRuntimeLoggingMask(), 0x1u);
    // These calls are plain function pointers that can be null, so code using them has to check
    // before calling.
    VEK_debug_v2 = nullptr;
    VEK_debug_runtime = nullptr;
    vek_test_log_restore();
    EXPECT_NE(VEK_debug_v2, nullptr);
    EXPECT_NE(VEK_debug_runtime, nullptr);
    // Restoring also puts back the default mask 0x18, replacing the 0x1 set above.
    EXPECT_EQ(VEK_getZELKRuntimeLoggingMask(), 0x18u);
}

TEST_F(VekLog, RemovalGuardPutsTheCallBack) {
    // The pointers are saved first so that the checks can demand exactly the same function back,
    // not merely a non-null one.
    const VEK_debug_fn v2 = VEK_debug_v2;
    const VEK_debug_fn rt = VEK_debug_runtime;
    {
        LogCallRemoved gone(VEK_TEST_LOG_V2);
        EXPECT_EQ(VEK_debug_v2, nullptr);
        EXPECT_EQ(VEK_debug_runtime, rt);
    }
    EXPECT_EQ(VEK_debug_v2, v2);
    {
        LogCallRemoved gone(VEK_TEST_LOG_RUNTIME);
        EXPECT_EQ(VEK_debug_runtime, nullptr);
        EXPECT_EQ(VEK_debug_v2, v2);
    }
    EXPECT_EQ(VEK_debug_runtime, rt);
}

TEST_F(VekLog, LinesFromManyThreadsAreAllKeptWhole) {
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    RuntimeMask mask(0x18);
    LogCapture cap(/*ahead_of_mask=*/true);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                switch (i % 3) {
                    case 0: VEK_debug_v2(2, "t.cpp", i, "thread %d line %d\n", t, i); break;
                    case 1: VEK_debug_runtime(i % 4, "t.cpp", i, "thread %d line %d\n", t, i); break;
                    default: {
                        // The basic call does no formatting, so the text is built beforehand in
                        // the same shape as the other two.
                        const std::string s =
                            "thread " + std::to_string(t) + " line " + std::to_string(i) + "\n";
                        VEK_debug(s.c_str(), 0, "t.cpp", i);
                    }
                }
            }
        });
    }
    // All writers must be finished before the lines are read, or the count could fall short.
    for (auto& th : threads) th.join();
    const std::vector<LogLine> lines = cap.lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    std::vector<int> seen(kThreads * kLines, 0);
    for (const LogLine& l : lines) {
        int t = -1, i = -1;
        // A line mixed from two threads would not parse, and the line number checked below ties
        // the text to the rest of its record.
        ASSERT_EQ(std::sscanf(l.msg.c_str(), "thread %d line %d\n", &t, &i), 2) << l.msg;
        ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kLines);
        EXPECT_EQ(l.line, i);
        ++seen[t * kLines + i];
    }
    for (int s : seen) EXPECT_EQ(s, 1);
}

}  // namespace
