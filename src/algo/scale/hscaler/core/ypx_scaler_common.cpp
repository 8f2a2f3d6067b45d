// Per-axis analysis, period search and unity test of the image scaler.
#include "ypx_scaler_common.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ypx_scaler {

namespace {

// Turns the sizes, enlargement and offset of an axis into a 32.32 start and step, and derives from
// them what the scaling passes need. One template analyses both axes, with overloads on the
// dimension type making the period steps empty for the vertical one. A pre-shrink has to rewrite
// the horizontal analysis before the shrink filter is set up, because that filter accepts a
// limited range of ratios. Both shrink setups start from the same integer-refined reciprocal and
// end in weights of 1/128, as taps per phase or as a cumulative ramp whose differences weigh
// successive rows. Results go to the caller's structures and no state is kept between calls.
constexpr uint64_t kOne = uint64_t{1} << 32;  // 1.0 in 32.32

// x rounded to a multiple of 2^10 (22 fractional bits), halves up.
inline uint64_t round_to_2p10(uint64_t x) { return (x + 512) & ~uint64_t{1023}; }
// The sum is formed unsigned so that a start near the top of the range cannot overflow a signed
// value. Halves go up for negative values too: -512 gives 0 and -513 gives -1024.
inline int64_t round_to_2p10(int64_t x) {
    return static_cast<int64_t>((static_cast<uint64_t>(x) + 512) & ~uint64_t{1023});
}

// floor(x / 2^32) of a 32.32 position.
inline int64_t int_part(int64_t x) { return x >> 32; }
inline uint32_t frac_part(int64_t x) { return static_cast<uint32_t>(static_cast<uint64_t>(x)); }

// Plain dimensions have no period fields, so these empty overloads let the shared template call
// the period steps for either axis.
void clear_period(scaler_dimensions&) {}
void clear_period(hscaler_dimensions& d) { d.gcd = d.inrep = d.outrep = 0; }

void set_period(scaler_dimensions&, int, int, int) {}
void set_period(hscaler_dimensions& d, int periods, int inrep, int outrep) {
    d.gcd = static_cast<uint16_t>(periods);
    d.inrep = static_cast<uint16_t>(inrep);
    d.outrep = static_cast<uint16_t>(outrep);
}

void search_period(scaler_dimensions&) {}
void search_period(hscaler_dimensions& d) { detect_scale_ratio(d); }

}  // namespace

int gcd(int a, int b) {
    if (a <= 1 || b <= 1) return 1;
    // Subtraction while both are large, then remainders.
    while (a > 32 && b > 32 && a != b) {
        if (a > b)
            a -= b;
        else
            b -= a;
    }
    // Also finishes the case where the subtraction ended with equal numbers: 1920 and 1280 reach
    // 640 and 640, the remainder is 0 and 640 is returned.
    while (b != 0) {
        const int t = a % b;
        a = b;
        b = t;
    }
    return a;
}

void detect_scale_ratio(hscaler_dimensions& dims) {
    // 1/100 pixel spread over the output width, so a ratio changed by up to tol per sample moves
    // the last sample by no more than that.
    const uint64_t tol = (kOne / 100) / static_cast<uint64_t>(dims.outwid);
    uint64_t p = 0, n = 0;
    // With an enlargement of 1.5 the ratio is 2/3: m = 64 and 62 give 42.67 and 41.33, then m = 60
    // gives 40. So p / n starts as 40 / 60, becomes 10 / 15 without the shared twos and 2 / 3
    // after the gcd.
    for (uint64_t m = 64; m >= 34; m -= 2) {
        const uint64_t v = m * (dims.scale_frac + tol);
        // Because tol was added before multiplying, one unsigned test accepts products from m x
        // tol below a whole number to m x tol above it.
        if ((v & 0xFFFFFFFFu) < 2 * m * tol) {
            p = v >> 32;
            n = m;
            break;
        }
    }
    if (n == 0 || p == 0) return;  // no fraction close enough
    // n is even here, so an odd p shares no factor of two with it.
    if ((p & 1) == 0) {
        const int k = __builtin_ctzll(n | p);
        p >>= k;
        n >>= k;
    }
    const int g = gcd(static_cast<int>(n), static_cast<int>(p));
    if (g >= 2) {
        p /= static_cast<uint64_t>(g);
        n /= static_cast<uint64_t>(g);
    }
    const uint64_t periods = std::min(static_cast<uint64_t>(dims.inwid) / p, static_cast<uint64_t>(dims.outwid) / n);
    if (periods < 128) return;
    set_period(dims, static_cast<int>(periods), static_cast<int>(p), static_cast<int>(n));
    // Rounded to nearest: 2 / 3 becomes 2863311531, where truncating 2^32 / 1.5 had given
    // 2863311530.
    dims.scale_frac = (p * kOne + n / 2) / n;
}

template <typename Dims, bool Horizontal>
int anlayzeScale_template(Dims& result, int inwid, int outwid, float scale, float leftphase, int options) {
    const bool interleaved = Horizontal && (options & opts_XINTERLEAVE2);
    if (inwid < 4 || inwid > 65535 || outwid < 4 || outwid > 65535) return res_BADSCALEPARM;
    if (interleaved && ((inwid | outwid) & 1)) return res_BADSCALEPARM;
    const bool searches = Horizontal && !(options & (opts_NOLOOP | opts_COMPLIANT));
    // Stored before the period search, which reads both widths for its tolerance and its period
    // count.
    result.inwid = inwid;
    result.outwid = outwid;
    clear_period(result);

    bool centre = true;
    if (scale == 0.0f) {
        // The integer form of the 1/16 to 64 range that a given enlargement must meet.
        if (outwid > 64 * inwid || inwid > 16 * outwid) return res_BADSCALEPARM;
        result.scale_frac = (static_cast<uint64_t>(inwid) * kOne + static_cast<uint64_t>(outwid / 2)) /
                            static_cast<uint64_t>(outwid);
        result.scale = static_cast<float>(4294967296.0 / static_cast<double>(result.scale_frac));
        if (searches) {
            const int g = gcd(inwid, outwid);
            // 1280 to 1920 has the divisor 640: 640 periods of 2 input and 3 output pixels.
            if (g > 2) set_period(result, g, inwid / g, outwid / g);
        }
    } else {
        // The negated comparisons refuse a NaN as well.
        if (!(scale >= 1.0f / 16.0f && scale <= 64.0f)) return res_BADSCALEPARM;
        result.scale = scale;
        result.scale_frac = static_cast<uint64_t>(4294967296.0 / static_cast<double>(scale));
        // May replace scale_frac, so it has to come before the centring, which computes the start
        // from the final ratio.
        if (searches) search_period(result);
        centre = (options & opts_CENTER) != 0;
        if (!centre) {
            // leftphase x 2^32 must fit in 64 bits.
            if (!(std::fabs(leftphase) < 2147483648.0f)) return res_BADSCALEPARM;
            result.leftphase = leftphase;
            result.leftphase_frac = static_cast<int64_t>(static_cast<double>(leftphase) * 4294967296.0);
        }
    }
    // Done ahead of the centring for the same reason: a start based on the unrounded step would
    // leave the output off centre.
    if (options & opts_COMPLIANT) result.scale_frac = round_to_2p10(result.scale_frac);
    if (centre) {
        const int64_t w_in = interleaved ? inwid / 2 : inwid;
        const int64_t w_out = interleaved ? outwid / 2 : outwid;
        // Puts the middle of the output on the middle of the input. For 4 to 8 samples the step is
        // 0.5 and the start is 1.5 - 3.5 x 0.5 = -0.25, so the last sample lands at 3.25, equally
        // far outside the other edge.
        int64_t lp = (w_in - 1) * (int64_t{1} << 31) - (w_out - 1) * static_cast<int64_t>(result.scale_frac / 2);
        if (Horizontal && (options & opts_420CHROMA)) lp >>= 1;
        result.leftphase_frac = lp;
        result.leftphase = static_cast<float>(static_cast<double>(lp) / 4294967296.0);
    }
    // Applies to given and centred starts alike; the float leftphase keeps the value from before
    // this rounding.
    result.leftphase_frac = round_to_2p10(result.leftphase_frac);
    return res_OK;
}

template int anlayzeScale_template<hscaler_dimensions, true>(hscaler_dimensions&, int, int, float, float, int);
template int anlayzeScale_template<scaler_dimensions, false>(scaler_dimensions&, int, int, float, float, int);

int analyzeHScale(hscaler_dimensions& result, int inwid, int outwid, float scale, float leftphase,
                  int options) {
    return anlayzeScale_template<hscaler_dimensions, true>(result, inwid, outwid, scale, leftphase, options);
}

int analyzeVScale(scaler_dimensions& result, int inwid, int outwid, float scale, float leftphase,
                  int options) {
    return anlayzeScale_template<scaler_dimensions, false>(result, inwid, outwid, scale, leftphase, options);
}

bool checkIfUnity(const scaler_dimensions& dims, unity_gain_parms* uparms, int options) {
    const int xi = (options & opts_XINTERLEAVE2) ? 1 : 0;
    // f carries +1/32 pixel, so a fraction below 1/16 pixel is a position
    // within 1/32 pixel of a whole pixel.
    constexpr uint32_t kNearWhole = uint32_t{1} << 28;
    // The unsigned difference wraps for smaller ratios, so one comparison checks both ends,
    // 255/256 and 257/256.
    if ((dims.scale_frac >> 16) - 0xFF00u > 512u) return false;
    const int64_t sf = static_cast<int64_t>(dims.scale_frac);
    int64_t f = dims.leftphase_frac + (int64_t{1} << 27);
    int64_t L = int_part(f);
    // A start left of the input is judged at output sample -r, the one that should fall on input
    // pixel 0. With a start of -2 and a ratio of 1, r is -2 and sample 2 is tested; the crop of -2
    // then stands for two added edge samples.
    if (L < 0) {
        const int64_t r = static_cast<int64_t>(std::floor(static_cast<double>(dims.leftphase) + 0.5));
        const int64_t g = f + (-r) * sf;
        if (int_part(g) != 0) return false;
        L = r;
        f = g;
    }
    if (frac_part(f) >= kNearWhole) return false;
    // Whatever the left crop and the output do not use is the right crop: 100 samples in, 90 out
    // and L = 4 leave R = 6.
    const int64_t R = (dims.inwid >> xi) - (dims.outwid >> xi) - L;
    int64_t k = (dims.inwid >> xi) - 1;
    if (uparms == nullptr) {
        if (R != 0 || L != 0) return false;
    } else {
        k -= std::max<int64_t>(R, 0);
    }
    // The drift over k samples from the start's fraction (for a negative
    // start f already has integer part 0).
    const int64_t end = static_cast<int64_t>(frac_part(f)) + k * sf;
    if (int_part(end) != k || frac_part(end) >= kNearWhole) return false;
    if (uparms != nullptr) {
        uparms->phase = 0;
        // The crops are counted in pairs for interleaved rows, hence the factor of two to reach
        // bytes. Multiplying also handles a negative L.
        uparms->left_crop = static_cast<int>(L * (int64_t{1} << xi));
        uparms->right_crop = static_cast<int>(R * (int64_t{1} << xi));
    }
    return true;
}

// ---- shrink filter setup ------------------------------------------------------

namespace {

// x >> n for a signed count: a negative count shifts left (arithmetic for
// signed values; the bits shifted out to the left are dropped).
inline int64_t shift_signed(int64_t x, int n) {
    // Shifting a 64-bit value by 64 or more is undefined, so the count stops at 63.
    if (n >= 0) return x >> std::min(n, 63);
    return static_cast<int64_t>(static_cast<uint64_t>(x) << std::min(-n, 63));
}

// floor(x) of a float as an integer in [lo, hi], NaN giving lo: the
// conversion written out so that no value is undefined.
inline long saturating_floor(float x, long lo, long hi) {
    if (!(x >= static_cast<float>(lo))) return lo;
    if (x >= static_cast<float>(hi)) return hi;
    return static_cast<long>(std::floor(x));
}

// The taps n_t scaled so that they sum to 128: g ~ 2^15 / (N / 2^15) by a
// short series, in integers with 15 fractional bits.
template <int T>
void normalise(const int64_t (&n)[T], int64_t (&c)[T]) {
    int64_t N = 0;
    for (int t = 0; t < T; ++t) N += n[t];
    // With N / 2^15 = 1 + d, s is d^2, u is (1 - d)(1 + d^2) and g is u (1 + d^4), which equals (1
    // - d^8) / (1 + d). The result is close to the reciprocal only while N is near 2^15, as it is
    // for the tent weights.
    const int64_t s = (16384 + (N - 32768) * (N - 32768)) >> 15;
    const int64_t u = 65536 - N + ((16384 + s * (65536 - N)) >> 15);
    const int64_t g = u + ((u * ((16384 + s * s) >> 15) + 16384) >> 15);
    for (int t = 0; t < T; ++t) c[t] = ((int64_t{1} << 22) + g * n[t]) >> 23;
}

// Tent weight (32768 + h w) >> 16 of a tap at distance giving h > 0, else 0.
inline int64_t tent(int64_t h, int64_t w) { return h > 0 ? (32768 + h * w) >> 16 : 0; }

}  // namespace

uint64_t find_f32_reciprocal(uint64_t x) {
    const float est = 18446744073709551616.0f / static_cast<float>(x);
    // Saturating truncation: 2^64 and above (infinity) and NaN give all ones.
    const uint64_t r0 = est < 18446744073709551616.0f ? static_cast<uint64_t>(est) : ~uint64_t{0};
    const int a = std::min(__builtin_clrsbll(static_cast<long long>(r0)), 48);
    // The true product is near 2^64, so its low 64 bits read as a signed number are the error
    // itself.
    const int64_t e = static_cast<int64_t>(r0 * x);  // the error against 2^64
    const int b = std::min(64 - a, __builtin_clrsbll(e));
    if (b == 0) return r0;
    // Error and estimate are each brought to about 16 significant bits so that their product fits
    // in 32; a + b then tells how far to shift it back to r0 x e / 2^64, the Newton correction.
    const uint32_t m = static_cast<uint32_t>(shift_signed(e, 48 - b)) *
                       static_cast<uint32_t>(shift_signed(static_cast<int64_t>(r0), 48 - a));
    const int64_t c = shift_signed(shift_signed(static_cast<int32_t>(m), a + b - 33) + 1, 1);
    return r0 - static_cast<uint64_t>(c);
}

int prepareHPrescale(hscaler_dimensions& dims, int /*options*/) {
    const uint64_t q = dims.scale_frac >> 30;  // four times the ratio
    if (q < 11) return 0;
    // The limits are ratios of 2.75, 5.5 and 11, so the halvings leave a ratio of roughly 1.375 to
    // 2.75 for the shrink filter.
    const int n = q < 22 ? 1 : q < 44 ? 2 : 3;
    const int64_t full_start = dims.leftphase_frac;
    dims.scale_frac = (1 + (dims.scale_frac >> (n - 1))) >> 1;
    // The width divided by 2^n and rounded up, matching stages that each keep an odd last sample:
    // 13 samples with n = 2 become 4.
    dims.inwid = 1 + ((dims.inwid - 1) >> n);
    // Pre-shrunk sample i stands at full-width position 2^n i + c / 2: the
    // start position in pre-shrunk samples is (start - c / 2) / 2^n.
    const int64_t c = ((int64_t{1} << n) - 1) >> 1;
    dims.leftphase_frac = (full_start - c * (int64_t{1} << 31)) >> n;
    if (dims.gcd != 0) {
        // Twos are taken out of inrep first; those it lacks are made up by joining periods. With n
        // = 2, 6 input and 1 output pixels become 3 and 2, and the period count is halved.
        const int j = __builtin_ctz((1u << n) | dims.inrep);
        dims.inrep = static_cast<uint16_t>(dims.inrep >> j);
        if (n - j > 0) {
            // Kept at 1 or more because 0 would mean that there is no period.
            dims.gcd = static_cast<uint16_t>(std::max(1, dims.gcd >> (n - j)));
            dims.outrep = static_cast<uint16_t>(dims.outrep << (n - j));
        }
    }
    return n;
}

int setupHShrink(hshrink_coeffs& coeffs, uint64_t scale_frac) {
    // The unsigned subtraction wraps for ratios of 1 and below, so they fail the same comparison
    // as ratios from 2.75 up.
    if (scale_frac - (kOne + 1) > 0x1BFFFFFFEu) return res_INTERNAL_ERR;
    const uint64_t inv = find_f32_reciprocal(scale_frac);
    if (inv > 0xFFFFFFFFu) return res_INTERNAL_ERR;
    coeffs.inv_rat = static_cast<uint32_t>(inv);
    const uint32_t i16 = static_cast<uint32_t>(inv >> 16);
    const uint32_t i2 = i16 * i16;  // 1 / R^2, 32 fractional bits
    const int64_t sf = static_cast<int64_t>(scale_frac);
    if (scale_frac >= 2 * kOne) {
        // R >= 2: five taps, 32 phases, positions in units of 2^-15.
        coeffs.k = 5;
        // The first tap lies R - 1 pixels before the sample, capped at 1.5 to keep five taps
        // centred. The 2^26 taken off is half of a 1/32 phase step, so truncating to a phase
        // rounds to the nearest.
        const int64_t D = std::min<int64_t>(sf - static_cast<int64_t>(kOne), 3 * (int64_t{1} << 31));
        coeffs.pbias = D - (int64_t{1} << 26);
        const int64_t x0 = (D + (1 << 16)) >> 17, S = (sf + (1 << 16)) >> 17, w = i2 >> 16;
        for (int p = 0; p < 32; ++p) {
            const int64_t x = x0 + 1024 * p;
            int64_t n[5], c[5];
            // At R = 2, phase 0 gives distances 1, 0, 1, 2 and 3, hence 8192, 16384, 8192, 0 and
            // 0, which normalise to the taps 32, 64, 32, 0 and 0.
            for (int t = 0; t < 5; ++t) n[t] = tent(S - std::abs(x - 32768 * t), w);
            normalise(n, c);
            int64_t sum = 0;
            for (int t = 0; t < 5; ++t) {
                coeffs.coefftab[p + 32 * t] = static_cast<uint8_t>(c[t]);
                sum += c[t];
            }
            // The middle tap absorbs the rounding residue, so flat areas keep their level.
            coeffs.coefftab[64 + p] = static_cast<uint8_t>(coeffs.coefftab[64 + p] + (128 - sum));
        }
        return res_OK;
    }
    // R < 2: three or four taps, 64 phases, positions in units of 2^-16.
    coeffs.pbias = sf - static_cast<int64_t>(kOne) - (int64_t{1} << 25);
    const int64_t S = (sf + (1 << 15)) >> 16, x0 = S - 65536, w = i2 >> 17;
    bool fourth = false;
    for (int p = 0; p < 64; ++p) {
        const int64_t x = x0 + 1024 * p;
        int64_t n[4], c[4];
        for (int t = 0; t < 4; ++t) n[t] = tent(S - std::abs(x - 65536 * t), w);
        normalise(n, c);
        coeffs.coefftab[p] = static_cast<uint8_t>(c[0]);
        coeffs.coefftab[128 + p] = static_cast<uint8_t>(c[2]);
        coeffs.coefftab[192 + p] = static_cast<uint8_t>(c[3]);
        // The second tap is defined as the remainder, which makes the sum 128 without a separate
        // correction.
        coeffs.coefftab[64 + p] = static_cast<uint8_t>(128 - c[0] - c[2] - c[3]);
        fourth = fourth || c[3] != 0;
    }
    // At ratios near 1 the tent does not reach a fourth pixel; at 1.25, for one, no phase uses it.
    coeffs.k = fourth ? 4 : 3;
    return res_OK;
}

int make_cumul_wts_for_shrink(uint64_t ratio, int scale, short* table) {
    if (ratio > kOne) return -1;
    const uint32_t r25 = static_cast<uint32_t>((ratio + 127) >> 7);
    // The number of final entries already at full weight, 64 x ratio rounded up. The last input
    // row to fall in an output row has a phase in this stretch, so the weights of that row add up
    // to the full scale.
    const int n = std::max(1, static_cast<int>(((uint32_t{1} << 25) - 1 + 64 * r25) >> 25));
    const int m = 128 - n;
    for (int i = m; i < 128; ++i) table[i] = static_cast<short>(scale);
    // An odd n leaves an odd ramp length, whose middle entry the mirrored loop below does not
    // reach.
    if (n & 1) table[m >> 1] = static_cast<short>(scale >> 1);

    const float r = static_cast<float>(r25) * (1.0f / 33554432.0f);
    const float mid = std::fmaf(r, -0.5f, 1.0f);
    float a, b, q, slope;
    if (r <= 0.85f) {
        a = r > 0.4f ? r * (1.4f - r) : r;
        b = r * a;
        const float c = mid - a;
        // The curve is a line of slope r up to a, then a parabola that continues its value and
        // slope and passes through 0.5 at mid.
        q = std::fmaf(-r, c, 0.5f - b) / (c * c);
        slope = r;
    } else {
        slope = 0.5f / mid;
        q = 0.0f;
        a = 2.0f;
        b = 0.0f;
    }
    const float step = (mid + mid) / static_cast<float>(m);
    const float fscale = static_cast<float>(scale);
    for (int i = 0; i < m / 2; ++i) {
        const float x = step * (static_cast<float>(i) + 0.5f);
        float v;
        if (a >= x) {
            v = slope * x;
        } else {
            const float d = x - a;
            v = std::fmaf(d, std::fmaf(q, d, r), b);
        }
        const long t = saturating_floor(std::fmaf(v, fscale, 0.5f), -32768, 32767);
        table[i] = static_cast<short>(t);
        // The second half mirrors the first, so opposite entries add up to scale. At ratio 0.5 and
        // scale 128, m is 96, entry 0 is 1 and entry 95 is 127.
        table[m - 1 - i] = static_cast<short>(scale - t);
    }
    return 0;
}

int vshrink_2phase_scaler_basevars::init(const scaler_dimensions& dims, int /*options*/, short* table) {
    // A ratio of 1 gives exactly 2^32, which does not fit in 32 bits and is refused with the
    // enlarging ones.
    const uint64_t r = find_f32_reciprocal(dims.scale_frac);
    if (r > 0xFFFFFFFFu) return res_BADSCALEPARM;
    m_ratio = static_cast<uint32_t>(r);
    m_inrow_count = 0;
    const int64_t ri = static_cast<int64_t>(r);
    // P = round(leftphase_frac x r / 2^32), from the two words of the start.
    const int64_t hi = dims.leftphase_frac >> 32;
    const uint64_t lo = static_cast<uint64_t>(dims.leftphase_frac) & 0xFFFFFFFFu;
    // Multiplying the two halves of the start separately keeps the products within 64 bits.
    const int64_t P = hi * ri + static_cast<int64_t>((lo * r + (uint64_t{1} << 31)) >> 32);
    const int64_t u0 = -P;  // output-space position of input row 0
    m_outrow_count = static_cast<int32_t>(u0 >> 32);
    m_outrow_limit = static_cast<int32_t>(
        std::min<int64_t>(dims.outwid, ((static_cast<int64_t>(dims.inwid) * ri + u0) >> 32) + 2));
    if (m_outrow_count <= -2) {
        // Skip the input rows more than one output row above output row 0.
        const uint64_t s = static_cast<uint64_t>(P - static_cast<int64_t>(kOne) - 1) / r;
        m_outrow_count = -1;
        m_inrow_count = static_cast<int32_t>(std::min<uint64_t>(static_cast<uint64_t>(dims.inwid), s + 1));
        m_phsacc = static_cast<int64_t>(s + 1) * ri + u0;
    } else {
        m_phsacc = u0;
    }
    make_cumul_wts_for_shrink(r, 128, table);
    // The weights of the row one input row back.
    const int64_t q = m_phsacc - ri;
    const int ph = static_cast<int>(static_cast<uint32_t>(q) >> 26);
    // If the previous input row fell in an earlier output row, it had only begun to count for the
    // current one. Otherwise it counts for the current row through the upper half of the table and
    // for the next through the lower half.
    if ((q >> 32) < m_outrow_count) {
        m_acc1_wt = 0;
        m_acc0_wt = table[ph];
    } else {
        m_acc1_wt = table[ph];
        m_acc0_wt = table[64 + ph];
    }
    return res_OK;
}

}  // namespace ypx_scaler
