// The debug file routines: buffer dump and load, and the region-of-
// interest loader, on files in a fresh temporary directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "corvanta_log.h"
#include "file_routines.h"
#include "guarded_buffer.h"
#include "log_capture.h"
#include "vek_test.h"

namespace {

using corvanta_test::GuardedBuffer;
using corvanta_test::kPoison;
using corvanta_test::LogCallRemoved;
using corvanta_test::LogCapture;
using corvanta_test::LogLine;

// Checks the dump, load and region loaders against real files that the fixture creates and removes
// around each test. Tests get their file names from path() or write_file(), which register them
// for removal, and compare results with read_file() or the bytes they wrote. Guarded buffers sized
// to the exact room catch an access past the end, and their poison shows which bytes were left
// alone. The region tests also capture the log, because the error lines are part of the expected
// behaviour.
constexpr const char* kOpenError = "Error: Failed to open ROI config file\n";
constexpr const char* kFormatError = "Error: Incorrect format in ROI config file\n";
constexpr const char* kSpaceError = "Error: Not enough space allocated for the ROI buffer\n";

// Gives each test its own directory, so fixed names such as roi.txt cannot collide between tests.
// Files must be registered through path(), since rmdir removes an empty directory only.
class FileRoutines : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
        tmpl += "/corvanta_file_routines_XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so it needs a writable, null-terminated array
        // instead of the string's own constant view.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        ASSERT_NE(mkdtemp(buf.data()), nullptr);
        dir_ = buf.data();
    }
    void TearDown() override {
        // Failures are ignored here: some registered names were never created, and a name reused
        // in a loop is registered, and removed, more than once.
        for (const std::string& f : files_) std::remove(f.c_str());
        rmdir(dir_.c_str());
        vek_test_log_restore();
    }

    // Registers a name without creating the file. The result is a copy, so later growth of files_
    // cannot invalidate it.
    std::string path(const std::string& name) {
        files_.push_back(dir_ + "/" + name);
        return files_.back();
    }
    // Mode wb truncates, so a name reused in a loop starts afresh. The checks are EXPECT and not
    // ASSERT because a fatal assertion needs a function returning void.
    std::string write_file(const std::string& name, const std::string& bytes) {
        const std::string p = path(name);
        FILE* f = std::fopen(p.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f) {
            EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
            std::fclose(f);
        }
        return p;
    }
    // Reads in binary and appends by count, so zero bytes survive. A file that cannot be opened
    // yields the marker text, which lets a test check for absence.
    static std::string read_file(const std::string& p) {
        std::string out;
        FILE* f = std::fopen(p.c_str(), "rb");
        if (!f) return "<missing>";
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        std::fclose(f);
        return out;
    }

    std::string dir_;
    std::vector<std::string> files_;
};

// ---- DumpBufferToFile ----

TEST_F(FileRoutines, DumpWritesExactlyTheBytesAndEmptiesAnOldFile) {
    std::mt19937 rng(7);
    // The old content is longer than the largest dump of 4099 bytes, so leftover z bytes would
    // show in the comparison. The first size, 0, must leave an empty file.
    const std::string p = write_file("dump.bin", std::string(5000, 'z'));
    for (uint32_t size : {0u, 1u, 127u, 4096u, 4099u}) {
        SCOPED_TRACE(size);
        GuardedBuffer src(size);  // a read past the end faults
        for (uint32_t i = 0; i < size; ++i) src.data()[i] = static_cast<uint8_t>(rng());
        EXPECT_EQ(DumpBufferToFile(src.data(), size, p.c_str()), static_cast<int>(size));
        // Compares length and content at once. The 4099-byte case also exceeds the 4096-byte block
        // of read_file, so it takes more than one read.
        EXPECT_EQ(read_file(p), std::string(reinterpret_cast<const char*>(src.data()), size));
    }
}

TEST_F(FileRoutines, DumpRefusals) {
    const uint8_t byte = 1;
    // Only names the file. If it still reads as missing at the end, none of the refused dumps
    // created it.
    const std::string p = path("refused.bin");
    EXPECT_EQ(DumpBufferToFile(nullptr, 1, p.c_str()), -1);
    EXPECT_EQ(DumpBufferToFile(&byte, 1, nullptr), -1);
    EXPECT_EQ(DumpBufferToFile(&byte, 1, (dir_ + "/no/such/dir").c_str()), -1);
    // A count that the int result cannot carry is refused before anything
    // is read or written.
    EXPECT_EQ(DumpBufferToFile(&byte, static_cast<uint32_t>(INT_MAX) + 1u, p.c_str()), -1);
    EXPECT_EQ(read_file(p), "<missing>");
}

// ---- LoadBufferFromFile ----

struct LoadCase {
    size_t file_size;
    uint32_t buf_size;  // 0: the whole file
    int result;
};

TEST_F(FileRoutines, LoadReadsTheSmallerOfFileAndBuffer) {
    const LoadCase cases[] = {
        {4, 0, 4}, {4, 10, 4}, {4, 4, 4}, {4, 2, 2}, {0, 0, 0}, {0, 8, 0},
        {10000, 0, 10000}, {10000, 4097, 4097},
    };
    std::mt19937 rng(11);
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "file " << c.file_size << " buffer " << c.buf_size);
        std::string bytes(c.file_size, '\0');
        for (char& b : bytes) b = static_cast<char>(rng());
        const std::string p = write_file("load.bin", bytes);
        // The buffer holds exactly the bytes the load may write, so a byte
        // too many faults; the slack beyond n must stay poisoned.
        const size_t room = c.buf_size ? c.buf_size : c.file_size;
        GuardedBuffer dst(room);
        // Starts from a value no case expects, so an unwritten size is noticed even for the empty
        // file.
        uint32_t file_size = 0xDEADBEEF;
        // Fatal on a mismatch, because the result becomes a length below and -1 would convert to a
        // huge size_t.
        ASSERT_EQ(LoadBufferFromFile(dst.data(), c.buf_size, &file_size, p.c_str()), c.result);
        // The reported size is that of the file, not of the bytes loaded: file 10000 with buffer
        // 4097 returns 4097 but reports 10000.
        EXPECT_EQ(file_size, c.file_size);
        EXPECT_EQ(std::memcmp(dst.data(), bytes.data(), static_cast<size_t>(c.result)), 0);
        // For file 4 and buffer 10, bytes 4 to 9 must still hold the poison. The range is empty
        // when the load fills the buffer.
        EXPECT_TRUE(dst.poisoned(static_cast<size_t>(c.result), room));
    }
}

// The size output is optional; the return value alone then tells how much was loaded.
TEST_F(FileRoutines, LoadToleratesANullSizePointer) {
    const std::string p = write_file("four.bin", "abcd");
    uint8_t buf[4] = {};
    EXPECT_EQ(LoadBufferFromFile(buf, 0, nullptr, p.c_str()), 4);
    EXPECT_EQ(std::memcmp(buf, "abcd", 4), 0);
}

TEST_F(FileRoutines, LoadRefusals) {
    const std::string p = write_file("four.bin", "abcd");
    uint8_t buf[4] = {};
    uint32_t size = 77;
    EXPECT_EQ(LoadBufferFromFile(nullptr, 4, &size, p.c_str()), -1);
    EXPECT_EQ(LoadBufferFromFile(buf, 4, &size, nullptr), -1);
    EXPECT_EQ(LoadBufferFromFile(buf, 4, &size, (dir_ + "/missing.bin").c_str()), -1);
    // Checked once after all three refusals: a failed load leaves the caller's size as it was.
    EXPECT_EQ(size, 77u);
}

// A pipe cannot be measured: the seek fails and so would ftell. The load
// ends with -1 instead of taking -1 for the size.
TEST_F(FileRoutines, LoadOfAnUnmeasurableFileFails) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Puts real data in the pipe, so a load that went on to read would visibly change buf.
    ASSERT_EQ(write(fds[1], "abcd", 4), 4);
    // The write end stays open while the load opens the pipe by name, so
    // the open does not wait for a writer.
    const std::string name = "/proc/self/fd/" + std::to_string(fds[0]);
    uint8_t buf[16];
    std::memset(buf, kPoison, sizeof buf);
    uint32_t size = 77;
    // Tried both with 0, where the size of the file decides how much to read, and with an explicit
    // buffer size. Both must fail and leave size and buffer untouched.
    EXPECT_EQ(LoadBufferFromFile(buf, 0, &size, name.c_str()), -1);
    EXPECT_EQ(LoadBufferFromFile(buf, sizeof buf, &size, name.c_str()), -1);
    EXPECT_EQ(size, 77u);
    for (uint8_t b : buf) EXPECT_EQ(b, kPoison);
    close(fds[0]);
    close(fds[1]);
}

// Ties the two routines together: what one writes the other must read back unchanged, with the
// size taken from the file because the buffer size is given as 0.
TEST_F(FileRoutines, DumpThenLoadRoundTrips) {
    std::vector<uint8_t> src(3000);
    std::mt19937 rng(3);
    for (uint8_t& b : src) b = static_cast<uint8_t>(rng());
    const std::string p = path("round.bin");
    ASSERT_EQ(DumpBufferToFile(src.data(), static_cast<uint32_t>(src.size()), p.c_str()), 3000);
    std::vector<uint8_t> back(3000);
    uint32_t size = 0;
    ASSERT_EQ(LoadBufferFromFile(back.data(), 0, &size, p.c_str()), 3000);
    EXPECT_EQ(size, 3000u);
    EXPECT_EQ(back, src);
}

// ---- LoadROIsFromFile ----

struct RoiCase {
    const char* name;
    const char* text;
    int max_num_roi;
    int result;
    std::vector<uint32_t> words;  // stored words (the rest stay poisoned)
    const char* error;            // the one high-level line, or null
};

TEST_F(FileRoutines, RoiFiles) {
    const RoiCase cases[] = {
        {"two groups", "10 20 30 40\n50 60 70 80\n", 2, 2, {10, 20, 30, 40, 50, 60, 70, 80},
         nullptr},
        {"no trailing newline", "10 20 30 40\n50 60 70 80", 2, 2,
         {10, 20, 30, 40, 50, 60, 70, 80}, nullptr},
        {"one line, tabs", "\t1\t2 3\n4  5 6 7 8 \n\n", 3, 2, {1, 2, 3, 4, 5, 6, 7, 8}, nullptr},
        {"room to spare", "1 2 3 4", 5, 1, {1, 2, 3, 4}, nullptr},
        {"negative values wrap", "-1 0 2147483647 -2147483648", 1, 1,
         {0xFFFFFFFFu, 0, 0x7FFFFFFFu, 0x80000000u}, nullptr},
        {"not enough space", "10 20 30 40\n50 60 70 80\n", 1, -1, {10, 20, 30, 40}, kSpaceError},
        {"no space at all", "1 2 3 4\n", 0, -1, {}, kSpaceError},
        {"negative room", "1 2 3 4\n", -3, -1, {}, kSpaceError},
        {"three numbers", "1 2 3", 4, -1, {}, kFormatError},
        {"incomplete second group", "1 2 3 4 5 6\n", 4, -1, {1, 2, 3, 4}, kFormatError},
        {"not a number", "1 2 x 4\n", 4, -1, {}, kFormatError},
        {"empty", "", 2, 0, {}, nullptr},
        {"only blanks", " \n\t\n", 2, 0, {}, nullptr},
        {"empty, no room", "", 0, 0, {}, nullptr},
    };
    for (const RoiCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = write_file("roi.txt", c.text);
        // A negative room is clamped for the allocation alone; the loader still receives the
        // original negative value.
        const int room = c.max_num_roi > 0 ? c.max_num_roi : 0;
        // Exactly room groups: a word past them faults.
        GuardedBuffer buf(static_cast<size_t>(room) * 16);
        // A group is four 32-bit words, hence 16 bytes of buffer per group above.
        auto* roi = reinterpret_cast<uint32_t*>(buf.data());
        LogCapture cap;
        EXPECT_EQ(LoadROIsFromFile(roi, c.max_num_roi, p.c_str()), c.result);
        // Guards the table itself: a row listing more words than its room would make the loop
        // below read past the buffer.
        ASSERT_LE(c.words.size(), static_cast<size_t>(room) * 4);
        for (size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(roi[i], c.words[i]) << i;
        // Also proves that a partial group is not stored: for "1 2 3" with room 4, all 64 bytes
        // must still be poison.
        EXPECT_TRUE(buf.poisoned(c.words.size() * 4, buf.size()));
        const auto lines = cap.lines();
        if (c.error == nullptr) {
            EXPECT_TRUE(lines.empty()) << cap.text();
        } else {
            // Fatal, since the checks below index the first line.
            ASSERT_EQ(lines.size(), 1u) << cap.text();
            EXPECT_EQ(lines[0].msg, c.error);
            EXPECT_EQ(lines[0].kind, VEK_TEST_LOG_V2);
            EXPECT_EQ(lines[0].level, CORVANTA_LOG_HIGH);
            EXPECT_EQ(lines[0].file, "file_routines.cpp");
        }
    }
}

TEST_F(FileRoutines, RoiRefusals) {
    uint32_t roi[4] = {};
    LogCapture cap;
    EXPECT_EQ(LoadROIsFromFile(roi, 1, nullptr), -1);
    // A null path is refused silently, unlike a path that cannot be opened, which logs a line.
    EXPECT_EQ(cap.size(), 0);
    const std::string p = write_file("roi.txt", "1 2 3 4\n");
    // A null pRoi is refused where a group could be stored, and harmless
    // where none can.
    EXPECT_EQ(LoadROIsFromFile(nullptr, 1, p.c_str()), -1);
    EXPECT_EQ(cap.size(), 0);
    const std::string empty = write_file("empty.txt", "");
    EXPECT_EQ(LoadROIsFromFile(nullptr, 0, empty.c_str()), 0);
    EXPECT_EQ(LoadROIsFromFile(roi, 1, (dir_ + "/missing.txt").c_str()), -1);
    const auto lines = cap.lines();
    // The capture spans all four loads, so this single line belongs to the missing file and the
    // earlier ones logged nothing.
    ASSERT_EQ(lines.size(), 1u) << cap.text();
    EXPECT_EQ(lines[0].msg, kOpenError);
    EXPECT_EQ(lines[0].kind, VEK_TEST_LOG_V2);
    EXPECT_EQ(lines[0].level, CORVANTA_LOG_HIGH);
}

// A directory opens for reading, but every read fails without reaching an
// end of file: the load must end rather than test for the end forever.
TEST_F(FileRoutines, RoiReadErrorEndsTheLoad) {
    uint32_t roi[8] = {};
    LogCapture cap;
    // Room for two groups is offered, so the failure cannot come from a lack of space.
    EXPECT_EQ(LoadROIsFromFile(roi, 2, dir_.c_str()), -1);
    for (uint32_t w : roi) EXPECT_EQ(w, 0u);
    // The open succeeded: the failure is the read's, not the open's.
    EXPECT_EQ(cap.count_containing("Failed to open"), 0) << cap.text();
}

TEST_F(FileRoutines, RoiErrorsTakeTheFallbackAtHighLevel) {
    // Takes the V2 log call away until the end of the test, so the loader has to report through
    // the basic one.
    LogCallRemoved no_v2(VEK_TEST_LOG_V2);
    const std::string p = write_file("roi.txt", "1 2 3");
    uint32_t roi[4] = {};
    LogCapture cap;
    EXPECT_EQ(LoadROIsFromFile(roi, 1, p.c_str()), -1);
    const auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 1u);
    // Only the kind differs from the normal route; level and text must be the same as with V2
    // present.
    EXPECT_EQ(lines[0].kind, VEK_TEST_LOG_BASIC);
    EXPECT_EQ(lines[0].level, CORVANTA_LOG_HIGH);
    EXPECT_EQ(lines[0].msg, kFormatError);
}

}  // namespace
