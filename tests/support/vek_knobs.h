// Scoped wrappers over the vek stand-in's power and KRAM knobs.
//
//   corvanta_test::PowerLog power;          // clears the record list
//   corvanta_test::PowerRefusal refuse(2);  // the 2nd request from now fails
//   ...
//   ASSERT_EQ(power.count(), 2);
//
//   corvanta_test::KramConfig kram(64 * 1024, 2);  // two pages of 64 KiB
//   corvanta_test::KramFailure fail(5);            // the next 5 requests fail
//
// Each wrapper undoes its knob when it goes out of scope. KramConfig
// restores the default configuration (one page of 256 KiB) and clears the
// KRAM counters; release every block before it ends.
#ifndef CORVANTA_TESTS_SUPPORT_VEK_KNOBS_H
#define CORVANTA_TESTS_SUPPORT_VEK_KNOBS_H

#include <vector>

#include "vek_test.h"

namespace corvanta_test {

// The power requests made during the scope, in order.
class PowerLog {
public:
    PowerLog() { vek_test_power_reset(); }
    ~PowerLog() { vek_test_power_reset(); }
    PowerLog(const PowerLog&) = delete;
    PowerLog& operator=(const PowerLog&) = delete;

    int count() const { return vek_test_power_count(); }
    std::vector<VEK_power_request_t> requests() const {
        std::vector<VEK_power_request_t> out;
        const int n = vek_test_power_count();
        for (int i = 0; i < n; ++i) {
            VEK_power_request_t r;
            if (vek_test_power_get(i, &r) != 0) break;
            out.push_back(r);
        }
        return out;
    }
};

// Refuses the n-th VEK_power_set call from now (1 = the next one).
class PowerRefusal {
public:
    explicit PowerRefusal(int nth) { vek_test_power_refuse_nth(nth); }
    ~PowerRefusal() { vek_test_power_refuse_nth(0); }
    PowerRefusal(const PowerRefusal&) = delete;
    PowerRefusal& operator=(const PowerRefusal&) = delete;
};

// A KRAM of `page_count` pages of `page_size` bytes; a page size of 0
// makes the query report no KRAM.
class KramConfig {
public:
    KramConfig(unsigned int page_size, unsigned int page_count) {
        vek_test_kram_reset();
        vek_test_kram_configure(page_size, page_count);
    }
    ~KramConfig() { vek_test_kram_reset(); }
    KramConfig(const KramConfig&) = delete;
    KramConfig& operator=(const KramConfig&) = delete;

    int in_use() const { return vek_test_kram_in_use(); }
    int requests() const { return vek_test_kram_requests(); }
};

// Makes the next `count` KRAM requests fail; a pending rest is cleared at
// the end of the scope.
class KramFailure {
public:
    explicit KramFailure(int count) { vek_test_kram_fail_next(count); }
    ~KramFailure() { vek_test_kram_fail_next(0); }
    KramFailure(const KramFailure&) = delete;
    KramFailure& operator=(const KramFailure&) = delete;
};

}  // namespace corvanta_test

#endif  // CORVANTA_TESTS_SUPPORT_VEK_KNOBS_H
