/*
 * lfsr: the RANSAC estimator's random generator, a 32-bit Galois shift
 * register. Each draw shifts the state left by one and, when the bit shifted
 * out was set, folds in the taps 0xC5; the draw is the new state. A non-zero
 * state never becomes 0, and a zero state never changes, so seed() maps
 * seed 0 to the default state. The estimator seeds it and draws only under
 * its sampling lock, so one instance is never used by two threads at once.
 */
#ifndef CORVANTA_ALGO_RANSAC_LFSR_H
#define CORVANTA_ALGO_RANSAC_LFSR_H

#include <stdint.h>

class lfsr {
public:
    static constexpr uint32_t kDefaultState = 0x0F1E2D3Cu;

    lfsr() : state(kDefaultState) {}

    /* Starts from `seed`; 0, whose draws would all be 0, starts from the
     * default state. */
    void seed(uint32_t seed) { state = seed != 0u ? seed : kDefaultState; }

    /* Advances the state and returns the new state. */
    uint32_t rand() {
        const uint32_t old = state;
        uint32_t next = old << 1;
        if ((old & 0x80000000u) != 0u) next ^= 0xC5u;
        state = next;
        return next;
    }

    /* A draw modulo m (unsigned); m must not be 0. */
    uint32_t rand_mod(uint32_t m) { return rand() % m; }

    uint32_t state;
};

#endif /* CORVANTA_ALGO_RANSAC_LFSR_H */
