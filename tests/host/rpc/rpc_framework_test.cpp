// The host remote-procedure framework: loading server libraries, resolving
// their entries, passing calls through unchanged.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

#include "corvanta.h"
#include "rpc.h"
#include "double_skel.h"

namespace {

// Tests the framework that loads server libraries: refused arguments, missing libraries and
// entries, symbol visibility, and calls passed through to the recording double and to the real
// server. Tests load modules into the fixture's two pointers, which TearDown unloads, or into a
// local one that they unload themselves. State read through double_skel is valid only after the
// double has been loaded.
class RpcFramework : public ::testing::Test {
protected:
    // Runs after a failed ASSERT as well, so a module held in these members is not leaked. Members
    // a test did not fill are null, which rpc_module_unload accepts.
    void TearDown() override {
        rpc_module_unload(skel_);
        rpc_module_unload(double_);
    }
    rpc_module_t* skel_ = nullptr;
    rpc_module_t* double_ = nullptr;
};

TEST_F(RpcFramework, LoadRefusesBadArguments) {
    // Its own address serves as a non-null marker that is never dereferenced. Comparing against it
    // at the end shows that refused loads did not write to m, not even a null.
    rpc_module_t* m = reinterpret_cast<rpc_module_t*>(&m);
    rpc_module_t* const untouched = m;
    // One name of 65 characters, too long for the loader to accept.
    const std::string long_name(65, 'a');
    EXPECT_EQ(rpc_module_load(nullptr, "corvanta", &m), RPC_ERR_BAD_PARAMETER);
    EXPECT_EQ(rpc_module_load(CORVANTA_SKEL_PATH, nullptr, &m), RPC_ERR_BAD_PARAMETER);
    EXPECT_EQ(rpc_module_load(CORVANTA_SKEL_PATH, "", &m), RPC_ERR_BAD_PARAMETER);
    EXPECT_EQ(rpc_module_load(CORVANTA_SKEL_PATH, long_name.c_str(), &m), RPC_ERR_BAD_PARAMETER);
    EXPECT_EQ(rpc_module_load(CORVANTA_SKEL_PATH, "corvanta", nullptr), RPC_ERR_BAD_PARAMETER);
    EXPECT_EQ(m, untouched);
}

TEST_F(RpcFramework, LoadReportsAMissingLibraryOrEntry) {
    rpc_module_t* m = nullptr;
    EXPECT_EQ(rpc_module_load("/nonexistent/libnothing.so", "corvanta", &m), RPC_ERR_LOAD);
    EXPECT_NE(std::string(rpc_last_error()), "");
    // The partial module opens as a library but has only corvanta_open, so the load gets past
    // dlopen and fails on the missing entries.
    EXPECT_EQ(rpc_module_load(RPC_PARTIAL_MODULE_PATH, "corvanta", &m), RPC_ERR_NO_ENTRY);
    EXPECT_NE(std::string(rpc_last_error()).find("entry missing"), std::string::npos);
    // The library itself is fine. The name given selects which entries are looked up, and it has
    // none for "other".
    EXPECT_EQ(rpc_module_load(CORVANTA_SKEL_PATH, "other", &m), RPC_ERR_NO_ENTRY);
    // None of the three failures stored a module.
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(rpc_module_load(CORVANTA_SKEL_PATH, "corvanta", &m), 0);
    // A successful load clears the message left by the failures before it.
    EXPECT_EQ(std::string(rpc_last_error()), "");
    rpc_module_unload(m);
}

// The servers' names stay local to them: nothing of theirs can be found
// through the process's global scope.
TEST_F(RpcFramework, ServerSymbolsStayLocal) {
    ASSERT_EQ(rpc_module_load(CORVANTA_SKEL_PATH, "corvanta", &skel_), 0);
    ASSERT_EQ(rpc_module_load(CORVANTA_SKEL_DOUBLE_PATH, "corvanta", &double_), 0);
    // RTLD_DEFAULT searches the process's global scope. The test program must not define these
    // names itself, or the lookup would find its own.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "corvanta_skel_handle_invoke"), nullptr);
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "corvanta_slim"), nullptr);
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "top_double_state"), nullptr);
}

// Only the interface is exported: the stage control and the library's
// internals are not.
TEST_F(RpcFramework, ServerExportsOnlyTheInterface) {
    // Opened directly and not through the framework, because dlsym needs the raw library handle.
    // RTLD_NOW resolves the functions at once, so an unresolved one fails here and not at a later
    // call.
    void* lib = dlopen(CORVANTA_SKEL_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char* name :
         {"corvanta_skel_handle_invoke", "corvanta_open", "corvanta_close", "corvanta_slim",
          "corvanta_dsp_GetRequiredAnalysisScratchSize", "corvanta_dsp_AnalysisProcess",
          "corvanta_dsp_GetDisplayRegion", "tdsp_pls_add_lookup", "apps_mem_heap_init",
          "apps_mem_heap_malloc", "apps_mem_heap_free"})
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    // A lookup by handle also searches the libraries this one depends on, so these names must be
    // absent there too.
    for (const char* name : {"corvanta_top_AnalysisProcess", "corvanta_log_fallback", "VEK_debug"})
        EXPECT_EQ(dlsym(lib, name), nullptr) << name;
    dlclose(lib);
}

// A call reaches the server's invoke entry with its handle, scalars word
// and arguments as they are, and its result comes back as it is.
TEST_F(RpcFramework, InvokePassesTheCallThroughUnchanged) {
    ASSERT_EQ(rpc_module_load(CORVANTA_SKEL_DOUBLE_PATH, "corvanta", &double_), 0);
    top_double_state_t* d = double_skel::reset();
    ASSERT_NE(d, nullptr);
    d->result = 1234;
    // Four 32-bit fields fill the 16-byte buffer: 11 lands in byte 0 and 44 starts at byte 12, low
    // byte first.
    d->region_info.display_region = {11, 22, 33, 44};
    uint8_t out[16];
    std::memset(out, 0xA5, sizeof(out));
    rpc_arg_t arg;
    arg.buf = {out, sizeof(out)};
    // The 1 in the scalars word announces a single output buffer, described by arg.
    EXPECT_EQ(rpc_module_invoke(double_, 99, RPC_SCALARS(14, 0, 1, 0, 0), &arg), 1234);
    EXPECT_EQ(d->method, 14);
    EXPECT_EQ(out[0], 0xA5);  // non-zero result: nothing written back
    d->result = 0;
    EXPECT_EQ(rpc_module_invoke(double_, 99, RPC_SCALARS(14, 0, 1, 0, 0), &arg), 0);
    EXPECT_EQ(out[0], 11);
    EXPECT_EQ(out[12], 44);
    EXPECT_EQ(rpc_module_invoke(double_, 99, RPC_SCALARS(15, 0, 0, 0, 0), nullptr),
              RPC_ERR_UNKNOWN_METHOD);
    // The unknown method was turned away before it reached the recorder, so only the two calls of
    // method 14 count.
    EXPECT_EQ(d->calls, 2);
}

// Two servers loaded at once keep their own state and names.
TEST_F(RpcFramework, ServersLoadedTogetherStayApart) {
    ASSERT_EQ(rpc_module_load(CORVANTA_SKEL_PATH, "corvanta", &skel_), 0);
    ASSERT_EQ(rpc_module_load(CORVANTA_SKEL_DOUBLE_PATH, "corvanta", &double_), 0);
    top_double_state_t* d = double_skel::reset();
    ASSERT_NE(d, nullptr);
    // A value the real server is not expected to return, so the result tells which of the two
    // answered.
    d->result = 42;
    uint8_t out[16];
    rpc_arg_t arg;
    arg.buf = {out, sizeof(out)};
    EXPECT_EQ(rpc_module_invoke(double_, 0, RPC_SCALARS(14, 0, 1, 0, 0), &arg), 42);
    const int real = rpc_module_invoke(skel_, 0, RPC_SCALARS(14, 0, 1, 0, 0), &arg);
    EXPECT_NE(real, 42);
    // Still 1 after two calls: the one to skel_ did not end in the double, although both define
    // the same names.
    EXPECT_EQ(d->calls, 1);
}

TEST_F(RpcFramework, OpenAndCloseEntriesAreCalledDirectly) {
    ASSERT_EQ(rpc_module_load(CORVANTA_SKEL_PATH, "corvanta", &skel_), 0);
    uint64_t h = 0;
    EXPECT_EQ(rpc_module_open(skel_, "", &h), 0);
    EXPECT_NE(h, 0u);
    // The null handle pointer is passed on, and the refusal is the server's own code, not one of
    // the framework's.
    EXPECT_EQ(rpc_module_open(skel_, "", nullptr), CORVANTA_DSP_ERR);
    EXPECT_EQ(rpc_module_close(skel_, h), 0);
    EXPECT_EQ(rpc_module_close(skel_, h), 0);  // a double close frees nothing
}

TEST_F(RpcFramework, ServerDescriptionIsFound) {
    ASSERT_EQ(rpc_module_load(CORVANTA_SKEL_PATH, "corvanta", &skel_), 0);
    const rpc_slim_t* slim = rpc_module_slim(skel_);
    ASSERT_NE(slim, nullptr);
    // Methods 0 to 14, with open and close included.
    EXPECT_EQ(slim->n_methods, 15u);
    // The method entry holds an index into the shared table of names, not the string itself.
    EXPECT_STREQ(slim->names[slim->method_names[7].first], "dsp_AnalysisProcess");
    EXPECT_EQ(slim->methods[7]->primary_out_size, 44u);
}

TEST_F(RpcFramework, NullModule) {
    uint64_t h = 0;
    EXPECT_EQ(rpc_module_invoke(nullptr, 0, 0, nullptr), RPC_ERR_NO_MODULE);
    EXPECT_EQ(rpc_module_open(nullptr, "", &h), RPC_ERR_NO_MODULE);
    EXPECT_EQ(rpc_module_close(nullptr, 0), RPC_ERR_NO_MODULE);
    EXPECT_EQ(rpc_module_slim(nullptr), nullptr);
    // Has to return quietly, since TearDown relies on it for modules that were never loaded.
    rpc_module_unload(nullptr);
}

}  // namespace
