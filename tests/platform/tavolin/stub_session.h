// Fixtures of the tests that reach the server library through the
// caller-side stub (target built with CORVANTA_SKEL_PATH naming it):
//
//   class MyTest : public stage_test::StubSessionTest { ... };  // h_ open in each test
//
// StubLoadedTest loads the library once for a suite and unloads it after;
// StubSessionTest also opens a handle for each test. A test's own TearDown
// closes what it opened and then the handle (close_handle()).
#ifndef CORVANTA_TESTS_PLATFORM_TAVOLIN_STUB_SESSION_H
#define CORVANTA_TESTS_PLATFORM_TAVOLIN_STUB_SESSION_H

#include <gtest/gtest.h>

#include <cstdint>

#include "corvanta_stub.h"

namespace stage_test {

template <class Base = ::testing::Test>
class StubLoadedTest : public Base {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(corvanta_stub_load(CORVANTA_SKEL_PATH), 0) << rpc_last_error();
    }
    static void TearDownTestSuite() { corvanta_stub_unload(); }
};

class StubSessionTest : public StubLoadedTest<> {
protected:
    void SetUp() override { ASSERT_EQ(corvanta_open("file:///corvanta", &h_), CORVANTA_DSP_OK); }
    void close_handle() { EXPECT_EQ(corvanta_close(h_), CORVANTA_DSP_OK); }

    uint64_t h_ = 0;
};

}  // namespace stage_test

#endif /* CORVANTA_TESTS_PLATFORM_TAVOLIN_STUB_SESSION_H */
