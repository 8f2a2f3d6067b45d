/*
 * The vertical kernels of the zoom: 2-tap and 4-tap interpolation between
 * horizontally enlarged rows, one output row or two sharing their input
 * rows, a row copy and a row fill. Widths are output bytes; exactly that
 * many bytes are written.
 */
#ifndef CORVANTA_ALGO_SCALE_HSCALER_CORE_YPX_VSCALER_UTILS_H
#define CORVANTA_ALGO_SCALE_HSCALER_CORE_YPX_VSCALER_UTILS_H

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace ypx_scaler {

/* ((64 - phase) x upper + phase x lower + 32) >> 6, the horizontal filter's arithmetic. */
inline uint8_t vlerp(int phase, uint8_t a, uint8_t b) {
    return static_cast<uint8_t>(std::min(((64 - phase) * a + phase * b + 32) >> 6, 255));
}

/* The cubic arithmetic: (-S + 64) >> 7 clamped, S the signed-byte weighted
 * sum (-128 x the weights); the true value lies in [-16384, 49151]. */
struct CubicWeights {
    int c0, c1, c2, c3;
    explicit CubicWeights(const int8_t* c) : c0(c[0]), c1(c[1]), c2(c[2]), c3(c[3]) {}
};
inline uint8_t vcubic(const CubicWeights& c, uint8_t x0, uint8_t x1, uint8_t x2, uint8_t x3) {
    const int s = x0 * c.c0 + x1 * c.c1 + x2 * c.c2 + x3 * c.c3;
    return static_cast<uint8_t>(std::clamp((-s + 64) >> 7, 0, 255));
}

inline void vscale_one_row_2tap(int width, int phase, const uint8_t* inp0, const uint8_t* inp1,
                                uint8_t* __restrict outp) {
    for (int i = 0; i < width; ++i) outp[i] = vlerp(phase, inp0[i], inp1[i]);
}

inline void vscale_two_row_2tap(int width, int phase0, int phase1, const uint8_t* inp0, const uint8_t* inp1,
                                uint8_t* __restrict outp0, uint8_t* __restrict outp1) {
    for (int i = 0; i < width; ++i) {
        const uint8_t a = inp0[i], b = inp1[i];
        outp0[i] = vlerp(phase0, a, b);
        outp1[i] = vlerp(phase1, a, b);
    }
}

inline void vscale_one_row_4tap(int width, const int8_t* weights, const uint8_t* inp0, const uint8_t* inp1,
                                const uint8_t* inp2, const uint8_t* inp3, uint8_t* __restrict outp) {
    const CubicWeights c(weights);
    for (int i = 0; i < width; ++i) outp[i] = vcubic(c, inp0[i], inp1[i], inp2[i], inp3[i]);
}

inline void vscale_two_row_4tap(int width, const int8_t* weightsA, const int8_t* weightsB, const uint8_t* inp0,
                                const uint8_t* inp1, const uint8_t* inp2, const uint8_t* inp3,
                                uint8_t* __restrict outpA, uint8_t* __restrict outpB) {
    const CubicWeights a(weightsA), b(weightsB);
    for (int i = 0; i < width; ++i) {
        const uint8_t x0 = inp0[i], x1 = inp1[i], x2 = inp2[i], x3 = inp3[i];
        outpA[i] = vcubic(a, x0, x1, x2, x3);
        outpB[i] = vcubic(b, x0, x1, x2, x3);
    }
}

inline void vscale_copy_row(int width, const uint8_t* inp, uint8_t* outp) {
    std::memcpy(outp, inp, static_cast<size_t>(width));
}

inline void vscale_fill_row(int width, uint8_t value, uint8_t* outp) {
    std::memset(outp, value, static_cast<size_t>(width));
}

}  // namespace ypx_scaler

#endif /* CORVANTA_ALGO_SCALE_HSCALER_CORE_YPX_VSCALER_UTILS_H */
