// The debug-option decoders and the runtime logging mask setter.
#include <gtest/gtest.h>

#include "corvanta_log.h"
#include "debug_options.h"
#include "log_capture.h"
#include "vek_test.h"

namespace {

// The options1 word with the seed flag and vote value expected from it. The second word has no
// field because it must not change the result.
struct DecodeCase {
    unsigned int options1;
    unsigned int seed;
    unsigned int vote;
};

TEST(DebugOptions, DecodesTheFirstWordOnly) {
    // The seed flag is bit 0 and the vote is bits 3 to 6. For 0x29, binary 0101001, bit 0 gives
    // seed 1 and 0x29 >> 3 gives vote 5. 0x06 and 0x80 set just bits outside both fields, so both
    // results are 0.
    const DecodeCase cases[] = {
        {0x00, 0, 0},  {0x01, 1, 0},   {0x7F, 1, 15},  {0x08, 0, 1},  {0x30, 0, 6},
        {0x38, 0, 7},  {0x78, 0, 15},  {0x06, 0, 0},   {0x80, 0, 0},  {0x87, 1, 0},
        {0x29, 1, 5},  {0xFFFFFFFFu, 1, 15}, {0xFFFFFF80u, 0, 0},
    };
    // Each row is repeated with these second words, from no bits to all bits set, and must decode
    // the same way.
    const unsigned int options2[] = {0, 1, 0x7F, 0xFFFFFFFFu};
    for (const DecodeCase& c : cases) {
        for (unsigned int o2 : options2) {
            SCOPED_TRACE(testing::Message() << std::hex << "options1 0x" << c.options1
                                            << " options2 0x" << o2);
            EXPECT_EQ(debug_options::using_constant_ransac_seed(c.options1, o2), c.seed);
            EXPECT_EQ(debug_options::get_vote(c.options1, o2), c.vote);
            EXPECT_EQ(debug_options::get_logging_mask(c.options1, o2), 0x18u);
        }
    }
}

TEST(DebugOptions, SettingTheStageMaskLetsOnlyErrorLinesThrough) {
    // Has to come first: it reads the mask in force on entry, before the setter calls below
    // replace it.
    const corvanta_test::RuntimeMask keep(VEK_getZELKRuntimeLoggingMask());
    // Starting from all ones makes the later change to 0x18 visible, and a setter that did nothing
    // would be caught.
    ASSERT_EQ(setRuntimeLoggingMask(0xFFFFFFFFu), 0);
    EXPECT_EQ(VEK_getZELKRuntimeLoggingMask(), 0xFFFFFFFFu);
    EXPECT_EQ(setRuntimeLoggingMask(debug_options::get_logging_mask(0x7F, 0xFFFFFFFFu)), 0);
    EXPECT_EQ(VEK_getZELKRuntimeLoggingMask(), 0x18u);
    corvanta_test::LogCapture cap;
    for (int level = CORVANTA_LOG_LOW; level <= CORVANTA_LOG_ERROR; ++level)
        CORVANTA_LOG_RT(level, "level %d\n", level);
    const auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 1u) << cap.text();
    EXPECT_EQ(lines[0].level, CORVANTA_LOG_ERROR);
}

}  // namespace
