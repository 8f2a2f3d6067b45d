/*
 * The cubic interpolation taps shared by the warp kernels, the warp's
 * reference model and the image scaler.
 *
 * BicubicTable[f] holds the four taps for the phase f/64, for the source
 * pixels at offsets -1, 0, +1, +2 from the pixel at or before the sample:
 * the Catmull-Rom cubic multiplied by -128 and rounded, each row summing
 * to -128 (the inner tap on the far side of the sample absorbs the
 * rounding difference). Row 0 is (0, -128, 0, 0), row 32 (8, -72, -72, 8).
 *
 * find_cubic_coeffs::tbl holds the same taps laid out for the vector table
 * lookup: bytes 0..127 taps -1 and 0, bytes 128..255 taps +1 and +2, as
 * 16-bit entries (low byte the first tap of the pair); entry 2k holds
 * phase k, entry 2k + 1 phase k + 32 (k = 0 to 31).
 */
#ifndef CORVANTA_ALGO_WARP_BICUBIC_TABLE_H
#define CORVANTA_ALGO_WARP_BICUBIC_TABLE_H

#include <cstdint>

extern const int8_t BicubicTable[64][4];

struct find_cubic_coeffs {
    alignas(128) static const uint8_t tbl[256];
};

#endif /* CORVANTA_ALGO_WARP_BICUBIC_TABLE_H */
