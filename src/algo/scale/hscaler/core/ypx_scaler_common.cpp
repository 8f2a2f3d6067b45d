// Per-axis analysis, period search and unity test of the image scaler.
#include "ypx_scaler_common.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ypx_scaler {

namespace {

constexpr uint64_t kOne = uint64_t{1} << 32;  // 1.0 in 32.32

// x rounded to a multiple of 2^10 (22 fractional bits), halves up.
inline uint64_t round_to_2p10(uint64_t x) { return (x + 512) & ~uint64_t{1023}; }
inline int64_t round_to_2p10(int64_t x) {
    return static_cast<int64_t>((static_cast<uint64_t>(x) + 512) & ~uint64_t{1023});
}

// floor(x / 2^32) of a 32.32 position.
inline int64_t int_part(int64_t x) { return x >> 32; }
inline uint32_t frac_part(int64_t x) { return static_cast<uint32_t>(static_cast<uint64_t>(x)); }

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
    while (b != 0) {
        const int t = a % b;
        a = b;
        b = t;
    }
    return a;
}

void detect_scale_ratio(hscaler_dimensions& dims) {
    const uint64_t tol = (kOne / 100) / static_cast<uint64_t>(dims.outwid);
    uint64_t p = 0, n = 0;
    for (uint64_t m = 64; m >= 34; m -= 2) {
        const uint64_t v = m * (dims.scale_frac + tol);
        if ((v & 0xFFFFFFFFu) < 2 * m * tol) {
            p = v >> 32;
            n = m;
            break;
        }
    }
    if (n == 0 || p == 0) return;  // no fraction close enough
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
    dims.scale_frac = (p * kOne + n / 2) / n;
}

template <typename Dims, bool Horizontal>
int anlayzeScale_template(Dims& result, int inwid, int outwid, float scale, float leftphase, int options) {
    const bool interleaved = Horizontal && (options & opts_XINTERLEAVE2);
    if (inwid < 4 || inwid > 65535 || outwid < 4 || outwid > 65535) return res_BADSCALEPARM;
    if (interleaved && ((inwid | outwid) & 1)) return res_BADSCALEPARM;
    const bool searches = Horizontal && !(options & (opts_NOLOOP | opts_COMPLIANT));
    result.inwid = inwid;
    result.outwid = outwid;
    clear_period(result);

    bool centre = true;
    if (scale == 0.0f) {
        if (outwid > 64 * inwid || inwid > 16 * outwid) return res_BADSCALEPARM;
        result.scale_frac = (static_cast<uint64_t>(inwid) * kOne + static_cast<uint64_t>(outwid / 2)) /
                            static_cast<uint64_t>(outwid);
        result.scale = static_cast<float>(4294967296.0 / static_cast<double>(result.scale_frac));
        if (searches) {
            const int g = gcd(inwid, outwid);
            if (g > 2) set_period(result, g, inwid / g, outwid / g);
        }
    } else {
        // The negated comparisons refuse a NaN as well.
        if (!(scale >= 1.0f / 16.0f && scale <= 64.0f)) return res_BADSCALEPARM;
        result.scale = scale;
        result.scale_frac = static_cast<uint64_t>(4294967296.0 / static_cast<double>(scale));
        if (searches) search_period(result);
        centre = (options & opts_CENTER) != 0;
        if (!centre) {
            // leftphase x 2^32 must fit in 64 bits.
            if (!(std::fabs(leftphase) < 2147483648.0f)) return res_BADSCALEPARM;
            result.leftphase = leftphase;
            result.leftphase_frac = static_cast<int64_t>(static_cast<double>(leftphase) * 4294967296.0);
        }
    }
    if (options & opts_COMPLIANT) result.scale_frac = round_to_2p10(result.scale_frac);
    if (centre) {
        const int64_t w_in = interleaved ? inwid / 2 : inwid;
        const int64_t w_out = interleaved ? outwid / 2 : outwid;
        int64_t lp = (w_in - 1) * (int64_t{1} << 31) - (w_out - 1) * static_cast<int64_t>(result.scale_frac / 2);
        if (Horizontal && (options & opts_420CHROMA)) lp >>= 1;
        result.leftphase_frac = lp;
        result.leftphase = static_cast<float>(static_cast<double>(lp) / 4294967296.0);
    }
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
    if ((dims.scale_frac >> 16) - 0xFF00u > 512u) return false;
    const int64_t sf = static_cast<int64_t>(dims.scale_frac);
    int64_t f = dims.leftphase_frac + (int64_t{1} << 27);
    int64_t L = int_part(f);
    if (L < 0) {
        const int64_t r = static_cast<int64_t>(std::floor(static_cast<double>(dims.leftphase) + 0.5));
        const int64_t g = f + (-r) * sf;
        if (int_part(g) != 0) return false;
        L = r;
        f = g;
    }
    if (frac_part(f) >= kNearWhole) return false;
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
        uparms->left_crop = static_cast<int>(L * (int64_t{1} << xi));
        uparms->right_crop = static_cast<int>(R * (int64_t{1} << xi));
    }
    return true;
}

}  // namespace ypx_scaler
