// The server library exports the mask combinations that write into a
// caller's plane, under their C++ names.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "array_wrapper.h"

namespace {

using Plane = ArrayWrapper<unsigned char>;
using Combine = void (*)(Plane&, Plane&, Plane&);

TEST(MaskExports, CombinationsIntoACallersPlaneAreExported) {
    void* lib = dlopen(CORVANTA_SKEL_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    // Itanium-mangled names: Ih is unsigned char and S1_ repeats the first reference parameter.
    // The return type is not encoded, so Combine has to be kept matching by hand.
    auto or_into = reinterpret_cast<Combine>(dlsym(lib, "_Z20get_combined_or_maskR12ArrayWrapperIhES1_S1_"));
    auto and_into = reinterpret_cast<Combine>(dlsym(lib, "_Z21get_combined_and_maskR12ArrayWrapperIhES1_S1_"));
    ASSERT_NE(or_into, nullptr);
    ASSERT_NE(and_into, nullptr);
    // Each byte of b holds a subset of a's bits, so OR must give a back (0xf0 | 0x10 = 0xf0) and
    // AND must give b (0xf0 & 0x10 = 0x10).
    unsigned char a_bytes[4] = {0x0f, 0xf0, 0x00, 0xff}, b_bytes[4] = {0x01, 0x10, 0x00, 0x0f};
    unsigned char out_bytes[4] = {9, 9, 9, 9};
    Plane a(2, 2, 2, a_bytes), b(2, 2, 2, b_bytes), out(2, 2, 2, out_bytes);
    or_into(a, b, out);
    EXPECT_EQ(out_bytes[0], 0x0f);
    EXPECT_EQ(out_bytes[1], 0xf0);
    EXPECT_EQ(out_bytes[3], 0xff);
    and_into(a, b, out);
    EXPECT_EQ(out_bytes[0], 0x01);
    EXPECT_EQ(out_bytes[1], 0x10);
    EXPECT_EQ(out_bytes[2], 0x00);
    EXPECT_EQ(out_bytes[3], 0x0f);
    // Both pointers lead into the library, so it is closed after the last call.
    dlclose(lib);
}

}  // namespace
