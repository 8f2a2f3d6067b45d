/*
 * Reads single settings out of the caller's debug words by shift and mask, keeping no state, and
 * passes a logging mask on to the platform.
 */
#include "debug_options.h"

#include "vek.h"

namespace {
constexpr unsigned int kConstantRansacSeedBit = 0x1u;
constexpr unsigned int kVoteShift = 3;
constexpr unsigned int kVoteBits = 0xFu;
constexpr unsigned int kRuntimeLoggingMask = 0x18u;  // bits 3 and 4: error level only
}  // namespace

unsigned int debug_options::using_constant_ransac_seed(unsigned int debug_options1,
                                                       unsigned int debug_options2) {
    (void)debug_options2;
    // Bit 0 needs no shift: the masked value is already 0 or 1.
    return debug_options1 & kConstantRansacSeedBit;
}

unsigned int debug_options::get_vote(unsigned int debug_options1, unsigned int debug_options2) {
    (void)debug_options2;
    // Shifting first brings bit 3 down to bit 0: 0x2B >> 3 is 5, and masking with 0xF keeps 5.
    return (debug_options1 >> kVoteShift) & kVoteBits;
}

unsigned int debug_options::get_logging_mask(unsigned int debug_options1,
                                             unsigned int debug_options2) {
    (void)debug_options1;
    (void)debug_options2;
    return kRuntimeLoggingMask;
}

int setRuntimeLoggingMask(unsigned int mask) {
    return VEK_setZELKRuntimeLoggingParams(mask, nullptr, 0);
}
