// Decoders of the two debug-option words that a caller passes with each
// stage open, and the runtime logging mask setter.
//
// debug_options1: bit 0 = constant RANSAC seed, bits 3..6 = power vote
// level (0..15). The other bits of debug_options1 and all of
// debug_options2 have no effect; every decoder still takes both words.
#ifndef CORVANTA_UTILS_DEBUG_OPTIONS_H
#define CORVANTA_UTILS_DEBUG_OPTIONS_H

class debug_options {
public:
    debug_options() = delete;

    // 1 when the RANSAC seed index is to be 0 instead of drawn from the
    // cycle counter (bit 0 of the first word), else 0.
    static unsigned int using_constant_ransac_seed(unsigned int debug_options1,
                                                   unsigned int debug_options2);
    // The power vote level, 0..15 (bits 3..6 of the first word). Levels
    // 7 and above are the vote's to reject.
    static unsigned int get_vote(unsigned int debug_options1, unsigned int debug_options2);
    // The runtime logging mask every stage sets: 0x18 (error level only),
    // whatever the words hold.
    static unsigned int get_logging_mask(unsigned int debug_options1,
                                         unsigned int debug_options2);
};

// Sets the platform's runtime logging mask (no per-file list) and returns
// the platform's result.
int setRuntimeLoggingMask(unsigned int mask);

#endif  // CORVANTA_UTILS_DEBUG_OPTIONS_H
