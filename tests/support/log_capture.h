// Log capture for tests, over the vek stand-in's capture knobs.
//
//   corvanta_test::LogCapture cap;              // captures from here on
//   run_something();
//   EXPECT_EQ(cap.count_containing("bad size"), 1);
//   EXPECT_EQ(cap.count({"bad size", CORVANTA_LOG_ERROR, VEK_TEST_LOG_RUNTIME}), 1);
//
// A capture holds every line of the process (all threads) from begin()
// to end(); there is one capture list, so captures do not nest. With
// ahead_of_mask, runtime lines that the runtime logging mask drops are
// formatted and captured too (passed_mask false), so a test can check
// low-level lines even though every stage setup resets the mask to 0x18.
//
// LogCallRemoved takes VEK_debug_v2 or VEK_debug_runtime away for its
// scope (to reach the fallback or the dropped-line path) and puts the
// previous pointer back. Change these pointers only while no other thread
// logs. RuntimeMask sets the runtime logging mask for its scope.
#ifndef CORVANTA_TESTS_SUPPORT_LOG_CAPTURE_H
#define CORVANTA_TESTS_SUPPORT_LOG_CAPTURE_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vek_test.h"

namespace corvanta_test {

struct LogLine {
    vek_test_log_kind_t kind = VEK_TEST_LOG_BASIC;
    int level = 0;          // as passed (the fallback adds 0x20 for runtime lines)
    bool passed_mask = true;
    std::string file;
    int line = 0;
    std::string msg;
};

// Which lines to count; an empty field matches every line.
struct LogMatch {
    std::optional<std::string> substr;
    std::optional<int> level;
    std::optional<vek_test_log_kind_t> kind;

    bool matches(const LogLine& l) const {
        if (substr && l.msg.find(*substr) == std::string::npos) return false;
        if (level && l.level != *level) return false;
        if (kind && l.kind != *kind) return false;
        return true;
    }
};

class LogCapture {
public:
    // Clears the list and begins capturing.
    explicit LogCapture(bool ahead_of_mask = false) { begin(ahead_of_mask); }
    ~LogCapture() {
        end();
        vek_test_log_clear();
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void begin(bool ahead_of_mask = false) {
        vek_test_log_clear();
        vek_test_log_capture_begin(ahead_of_mask ? 1 : 0);
    }
    // Stops capturing; the lines captured so far stay readable.
    void end() { vek_test_log_capture_end(); }
    void clear() { vek_test_log_clear(); }

    std::vector<LogLine> lines() const {
        std::vector<LogLine> out;
        const int n = vek_test_log_count();
        out.reserve(n > 0 ? static_cast<size_t>(n) : 0);
        for (int i = 0; i < n; ++i) {
            vek_test_log_record_t rec;
            if (vek_test_log_get(i, &rec) != 0) break;
            LogLine l;
            l.kind = rec.kind;
            l.level = rec.level;
            l.passed_mask = rec.passed_mask != 0;
            l.file = rec.file;
            l.line = rec.line;
            l.msg = rec.msg;
            out.push_back(std::move(l));
        }
        return out;
    }

    int size() const { return vek_test_log_count(); }

    int count(const LogMatch& m = {}) const {
        int n = 0;
        for (const LogLine& l : lines())
            if (m.matches(l)) ++n;
        return n;
    }
    int count_containing(const std::string& substr) const {
        LogMatch m;
        m.substr = substr;
        return count(m);
    }
    int count_level(int level) const {
        LogMatch m;
        m.level = level;
        return count(m);
    }
    int count_kind(vek_test_log_kind_t kind) const {
        LogMatch m;
        m.kind = kind;
        return count(m);
    }

    // All captured messages, one after another, for failure messages.
    std::string text() const {
        std::string out;
        for (const LogLine& l : lines()) out += l.file + ":" + std::to_string(l.line) + ": " + l.msg;
        return out;
    }
};

// Removes VEK_debug_v2 (VEK_TEST_LOG_V2) or VEK_debug_runtime
// (VEK_TEST_LOG_RUNTIME) for the guard's scope.
class LogCallRemoved {
public:
    explicit LogCallRemoved(vek_test_log_kind_t which)
        : slot_(which == VEK_TEST_LOG_V2 ? &VEK_debug_v2 : &VEK_debug_runtime), saved_(*slot_) {
        *slot_ = nullptr;
    }
    ~LogCallRemoved() { *slot_ = saved_; }
    LogCallRemoved(const LogCallRemoved&) = delete;
    LogCallRemoved& operator=(const LogCallRemoved&) = delete;

private:
    VEK_debug_fn* slot_;
    VEK_debug_fn saved_;
};

// Sets the runtime logging mask for the guard's scope.
class RuntimeMask {
public:
    explicit RuntimeMask(unsigned int mask) : saved_(VEK_getZELKRuntimeLoggingMask()) {
        VEK_setZELKRuntimeLoggingParams(mask, nullptr, 0);
    }
    ~RuntimeMask() { VEK_setZELKRuntimeLoggingParams(saved_, nullptr, 0); }
    RuntimeMask(const RuntimeMask&) = delete;
    RuntimeMask& operator=(const RuntimeMask&) = delete;

private:
    unsigned int saved_;
};

}  // namespace corvanta_test

#endif  // CORVANTA_TESTS_SUPPORT_LOG_CAPTURE_H
