// Scoped wrappers around the kelm test knobs. Each one sets its knob when
// it is made and puts things back when it goes out of scope, so a failing
// assertion never leaves a refusal or a changed unit count behind for the
// next test.
//
//   corvanta_test::KelmCounters counters;     // zero the counters
//   corvanta_test::ScopedYpxUnits units(2);   // a pool of two units
//   corvanta_test::ScopedYpxRefusal refuse(1);// the next lock refuses
//   ... run the code ...
//   EXPECT_EQ(kelm_test_ypx_bad_unlocks(), 0);
#ifndef CORVANTA_TESTS_SUPPORT_KELM_KNOBS_H
#define CORVANTA_TESTS_SUPPORT_KELM_KNOBS_H

#include "kelm.h"
#include "kelm_test.h"

namespace corvanta_test {

// The next `count` vector-unit lock or try-lock calls (of any thread)
// refuse; whatever is left of them is cleared at the end of the scope.
class ScopedYpxRefusal {
public:
    explicit ScopedYpxRefusal(int count) { kelm_test_ypx_fail_next(count); }
    ~ScopedYpxRefusal() { kelm_test_ypx_fail_next(0); }
    ScopedYpxRefusal(const ScopedYpxRefusal&) = delete;
    ScopedYpxRefusal& operator=(const ScopedYpxRefusal&) = delete;
};

// The vector-unit pool has `units` units (1, 2 or 4) for the scope; the
// previous count comes back at its end. Change it only while no unit is
// held.
class ScopedYpxUnits {
public:
    explicit ScopedYpxUnits(int units)
        : saved_(static_cast<int>((kelm_ypx_get_units() >> 8) & 0xFFu)) {
        kelm_test_ypx_set_units(units);
    }
    ~ScopedYpxUnits() { kelm_test_ypx_set_units(saved_); }
    ScopedYpxUnits(const ScopedYpxUnits&) = delete;
    ScopedYpxUnits& operator=(const ScopedYpxUnits&) = delete;

private:
    int saved_;
};

// The next `count` kelm_thread_create calls fail; the rest is cleared at
// the end of the scope.
class ScopedThreadCreateFailure {
public:
    explicit ScopedThreadCreateFailure(int count) { kelm_test_thread_fail_next(count); }
    ~ScopedThreadCreateFailure() { kelm_test_thread_fail_next(0); }
    ScopedThreadCreateFailure(const ScopedThreadCreateFailure&) = delete;
    ScopedThreadCreateFailure& operator=(const ScopedThreadCreateFailure&) = delete;
};

// Zeroes every kelm counter (vector-unit grants, largest hold, bad unlocks,
// threads created, cache cleans) and clears pending injections when made,
// and clears pending injections again when it goes.
class KelmCounters {
public:
    KelmCounters() { reset(); }
    ~KelmCounters() {
        kelm_test_ypx_fail_next(0);
        kelm_test_thread_fail_next(0);
    }
    KelmCounters(const KelmCounters&) = delete;
    KelmCounters& operator=(const KelmCounters&) = delete;

    static void reset() {
        kelm_test_ypx_reset();
        kelm_test_thread_reset();
        kelm_test_cache_reset();
    }
};

}  // namespace corvanta_test

#endif  // CORVANTA_TESTS_SUPPORT_KELM_KNOBS_H
