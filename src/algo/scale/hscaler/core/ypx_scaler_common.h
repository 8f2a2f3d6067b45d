/*
 * The image scaler's shared vocabulary and per-axis analysis: option bits,
 * result codes, the analysis of one axis into a 32.32 fixed-point ratio
 * and start position, the period search of the horizontal axis, the unity
 * (whole-pixel copy) test and the cubic tap tables.
 *
 * Positions and ratios are 32.32 fixed point: output sample j of an axis
 * is taken at input position leftphase_frac + j x scale_frac, whose
 * integer part is the input pixel and whose fraction is the phase.
 */
#ifndef CORVANTA_ALGO_SCALE_HSCALER_CORE_YPX_SCALER_COMMON_H
#define CORVANTA_ALGO_SCALE_HSCALER_CORE_YPX_SCALER_COMMON_H

#include <cstdint>

#include "bicubic_table.h"

namespace ypx_scaler {

enum hscaler_options {
    opts_EXTEND = 1,        // samples outside the input take the nearest edge pixel (pair)
    opts_PAD_80 = 2,        // without opts_EXTEND, samples outside are 0x80 (else 0)
    opts_CUBIC = 4,         // 4-tap cubic; otherwise 2-tap bilinear
    opts_CENTER = 8,        // ignore the given offset; centre the output on the input
    opts_420CHROMA = 16,    // horizontal centring offset halved (chroma siting)
    opts_NOLOOP = 32,       // no period search, no loop in the descriptor
    opts_COMPLIANT = 64,    // ratios rounded to 22 fractional bits, no period search or loop
    opts_XINTERLEAVE2 = 128,  // rows of interleaved (U, V) pairs, one position per pair
    opts_VFLIP = 256,       // output rows written bottom up
};

enum hscaler_result {
    res_OK = 0,
    res_BADMEMBUF = -1,
    res_BADSCALEPARM = -2,
    res_INTERNAL_ERR = -3,
    res_LOOP_ERR = -4,
};

/* The analysis of one axis. */
struct scaler_dimensions {
    int32_t inwid;           // input size (pixels or rows; bytes for interleaved rows)
    int32_t outwid;          // output size
    float scale;             // enlargement (output per input)
    float leftphase;         // input position of output sample 0, pixels
    uint64_t scale_frac;     // input advance per output sample, 32.32
    int64_t leftphase_frac;  // input position of output sample 0, 32.32, a multiple of 2^10
};

/* The horizontal analysis with the period of the resampling: `gcd`
 * periods across the row (0: none), each `inrep` input and `outrep`
 * output pixels. */
struct hscaler_dimensions : scaler_dimensions {
    uint16_t gcd;
    uint16_t inrep;
    uint16_t outrep;
};

/* What the unity test found: the copy's crops in bytes (negative: edge
 * samples added) and its phase (always 0). */
struct unity_gain_parms {
    int left_crop;
    int right_crop;
    int phase;
};

/* The cubic taps, -128 x the Catmull-Rom weights for the pixels at -1, 0,
 * +1, +2 of phase p / 64 (rows sum to -128), and the same taps laid out
 * for the vector table lookup: the mesh warp's tables themselves. */
inline const int8_t (&CubicScaleCoeffs)[64][4] = BicubicTable;
inline const uint8_t (&CubicScalePairCoeffs)[256] = find_cubic_coeffs::tbl;

/* Greatest common divisor of two positive numbers; 1 when either is 1 or
 * less. */
int gcd(int a, int b);

/* Fills `result` for an axis of inwid input and outwid output samples
 * (both in [4, 65535]; even with opts_XINTERLEAVE2 horizontally). A scale
 * of 0 asks for the automatic ratio outwid / inwid (output centred);
 * otherwise scale (in [1/16, 64]) is the enlargement and leftphase (below
 * 2^31 in magnitude) the input position of output sample 0, unless
 * opts_CENTER centres the output. Returns res_OK or res_BADSCALEPARM (NaN
 * included). The horizontal form also searches the period, unless
 * opts_NOLOOP or opts_COMPLIANT is set. */
template <typename Dims, bool Horizontal>
int anlayzeScale_template(Dims& result, int inwid, int outwid, float scale, float leftphase, int options);

int analyzeHScale(hscaler_dimensions& result, int inwid, int outwid, float scale, float leftphase,
                  int options);
int analyzeVScale(scaler_dimensions& result, int inwid, int outwid, float scale, float leftphase,
                  int options);

/* The period search for a given ratio: a fraction p / n (n even, 34 to
 * 64) within 1/100 pixel over the output width, with at least 128 periods
 * across the row, sets gcd, inrep, outrep and replaces scale_frac by p / n
 * exactly rounded. Nothing changes when there is none. */
void detect_scale_ratio(hscaler_dimensions& dims);

/* True when the axis is a copy shifted by whole pixels (ratio within
 * 1/256 of 1, every position within 1/32 pixel of a whole pixel). Without
 * uparms the copy must also be exact (no crop); with uparms the crops are
 * filled (bytes). */
bool checkIfUnity(const scaler_dimensions& dims, unity_gain_parms* uparms, int options);

/* ---- shrink filter setup (used by the reference scaler) ---------------------- */

/* The horizontal shrink filter: `k` taps per output sample (3, 4 or 5);
 * tap t of phase p at coefftab[p + P x t], P = 64 phases for k <= 4 and 32
 * for k = 5, the taps of a phase summing to 128. A sample at 32.32 input
 * position X has its first tap at floor(X - pbias) and its phase in the top
 * 6 (P = 64) or 5 (P = 32) bits of the fraction of X - pbias. */
struct hshrink_coeffs {
    int32_t k;
    uint32_t inv_rat;  // output samples per input sample, 32 fractional bits
    int64_t pbias;     // 32.32, half a phase step included
    alignas(128) uint8_t coefftab[256];
};

/* The start state of the two-phase vertical area shrink. */
struct vshrink_2phase_scaler_basevars {
    int32_t m_inrow_count;   // input rows consumed (rows skipped at the start included)
    int32_t m_outrow_count;  // output row the next input row falls in (-1 and below: above)
    int32_t m_outrow_limit;  // output rows computed from input rows
    uint32_t m_ratio;        // output rows per input row, 32 fractional bits
    int64_t m_phsacc;        // 32.32 output-space position of the next input row
    int16_t m_acc0_wt;       // weight of the first input row in the current output row
    int16_t m_acc1_wt;       // weight of the first input row in the next output row

    /* Fills the state and the 128-entry cumulative weight table (scale
     * 128) for a shrinking axis; 0, or res_BADSCALEPARM when the axis does
     * not shrink. */
    int init(const scaler_dimensions& dims, int options, short* table);
};

/* 2^64 / x: the reciprocal of a 32.32 ratio as a 32.32 number (a single
 * precision estimate refined by one integer Newton step). */
uint64_t find_f32_reciprocal(uint64_t x);

/* Chooses the power-of-two pre-shrink n (0 to 3) of a horizontal shrink by
 * more than 2.75 and rewrites dims for the pre-shrunk row: ratio, width,
 * start position (in pre-shrunk samples) and period. Returns n. */
int prepareHPrescale(hscaler_dimensions& dims, int options);

/* Fills coeffs for a ratio (input per output, 32.32) in (1, 2.75); 0, or
 * res_INTERNAL_ERR outside it. */
int setupHShrink(hshrink_coeffs& coeffs, uint64_t scale_frac);

/* The 128 entries of the cumulative weight table, a ramp from 0 to `scale`
 * over two output rows in steps of 1/64 row, for an output-per-input ratio
 * (32 fractional bits); 0, or -1 when the ratio exceeds 1. */
int make_cumul_wts_for_shrink(uint64_t ratio, int scale, short* table);

}  // namespace ypx_scaler

#endif /* CORVANTA_ALGO_SCALE_HSCALER_CORE_YPX_SCALER_COMMON_H */
