// Tests of the frame-dump hooks: they leave the plane and the file system
// alone, and only the frame counter moves.
#include "frame_dump.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <set>
#include <string>

#include "guarded_buffer.h"

namespace {

// Lists the names directly inside dir, without descending into subdirectories. A set is used
// because directory iteration has no defined order, and two listings must compare equal when the
// same names are present.
std::set<std::string> directory_listing(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

TEST(FrameDump, IncrementAddsOneAndStopsAtTheLargestInt) {
    // The counter is shared by the whole process, so the test works relative to the value it finds
    // instead of assuming 0.
    const int start = DUMP_FRAME_INDEX;
    EXPECT_GE(start, 0);
    DUMP_FRAME_INCREMENT_FRAME_COUNT();
    EXPECT_EQ(DUMP_FRAME_INDEX, start + 1);
    for (int i = 0; i < 9; ++i) DUMP_FRAME_INCREMENT_FRAME_COUNT();
    EXPECT_EQ(DUMP_FRAME_INDEX, start + 10);

    // The first increment reaches INT_MAX and the second must leave it there. Adding one more to a
    // signed int at its maximum would be undefined behaviour.
    DUMP_FRAME_INDEX = INT_MAX - 1;
    DUMP_FRAME_INCREMENT_FRAME_COUNT();
    DUMP_FRAME_INCREMENT_FRAME_COUNT();
    EXPECT_EQ(DUMP_FRAME_INDEX, INT_MAX);
    // Puts back the value reached by the ten ordinary increments, so later tests do not begin at
    // the limit.
    DUMP_FRAME_INDEX = start + 10;
}

TEST(FrameDump, HooksWriteNothing) {
    // The listing and the counter are both read before the first hook runs, since the checks at
    // the end compare against them.
    const auto cwd = std::filesystem::current_path();
    const auto files_before = directory_listing(cwd);
    const int index = DUMP_FRAME_INDEX;

    // 512 bytes are enough for every view below: 4 rows of 128 bytes, 2 rows of 128 shorts, 128
    // ints or floats, or 64 two-float points all come to 512 or less.
    corvanta_test::GuardedRange bytes(4 * 128, 0);
    // A named wrapper, unlike the temporaries below, so its use count can still be read after the
    // hook has taken its copy.
    ArrayWrapper<unsigned char> u8(4, 100, 128, bytes.begin());
    DUMP_FRAME(u8, "plane", "yuv");
    DUMP_FRAME(ArrayWrapper<short>(2, 64, 128, reinterpret_cast<short*>(bytes.begin())), "lap", "raw");
    DUMP_FRAME(ArrayWrapper<unsigned short>(2, 64, 128, reinterpret_cast<unsigned short*>(bytes.begin())),
               "u16", "raw");
    DUMP_FRAME(ArrayWrapper<int>(1, 128, 128, reinterpret_cast<int*>(bytes.begin())), "hist", "txt");
    DUMP_FRAME(ArrayWrapper<unsigned int>(1, 128, 128, reinterpret_cast<unsigned int*>(bytes.begin())),
               "idx", "txt");
    DUMP_FRAME(ArrayWrapper<float>(1, 9, 9, reinterpret_cast<float*>(bytes.begin())), "h", "txt");
    DUMP_FRAME(ArrayWrapper<_Point2D<float>>(1, 64, 64, reinterpret_cast<_Point2D<float>*>(bytes.begin())),
               "pts", "txt");
    DUMP_FRAME(ArrayWrapper<_Point3D<float>>(1, 32, 32, reinterpret_cast<_Point3D<float>*>(bytes.begin())),
               "pts3", "txt");
    DUMP_FRAME_INT16B(ArrayWrapper<short>(2, 64, 128, reinterpret_cast<short*>(bytes.begin())), "lap", "raw");
    DUMP_FRAME_UINT32B(ArrayWrapper<unsigned int>(1, 10, 10, reinterpret_cast<unsigned int*>(bytes.begin())),
                       "rgba", "raw");
    // A default-constructed wrapper has no storage, and the hook must accept it.
    DUMP_FRAME(ArrayWrapper<unsigned char>(), "empty", "yuv");

    // Checks the full range, so a write to the row padding in columns 100 to 127 of the first view
    // would also show. The next check covers the bytes around the range.
    EXPECT_TRUE(bytes.poisoned(0, bytes.size()));
    EXPECT_TRUE(bytes.outside_intact());
    EXPECT_EQ(u8.use_count(), 1) << "the by-value frame was released";
    EXPECT_EQ(DUMP_FRAME_INDEX, index);
    EXPECT_EQ(directory_listing(cwd), files_before);
}

}  // namespace
