// The 5 x 5 binomial downscale by two on the vector unit.
//
// Row kernel, in chunks of up to 2048 source columns. First the vertical
// sums s = x0 + 4 x1 + 6 x2 + 4 x3 + x4 of the chunk's columns (and of one
// vector on each side) are formed in 16-bit lanes, 128 columns per step,
// and stored split into the sums of the even columns (E) and of the odd
// ones (O) in two small scratch rows. Then output column c, on source
// column 2c, is
//
//   256 out[c] + rest = E[c - 1] + E[c + 1] + 4 (O[c - 1] + O[c]) + 6 E[c]
//
// (at most 256 x 255, so 16 bits hold it), read from the scratch rows at
// lane offsets -1, 0 and +1; out[c] is the high byte of each 16-bit lane.
// The sums just past the row's ends are set to their mirror values, so the
// kernel never reads outside the row. (Holding the sums of three vectors
// in registers instead needs more registers than the host has.)
#include "downscale_gaussian5x5_i.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "kelm.h"
#include "ypx.h"

namespace {

constexpr size_t kVec = YPX_VECTOR_BYTES;
constexpr size_t kLanes = kVec / 2;  // 16-bit lanes per vector
constexpr size_t kChunk = 2048;      // source columns per chunk
// Scratch lanes: one vector of sums before the chunk, the chunk, one
// vector after it and two vectors of zeros read by the last output vector.
constexpr size_t kScratch = kLanes + kChunk / 2 + 3 * kLanes;

// Mirror with the edge repeated: -1 -> 0, -2 -> 1, n -> n - 1,
// n + 1 -> n - 2, for -2 <= i <= n + 1 and any n >= 1.
inline long mirror(long i, long n) {
    while (i < 0 || i >= n) i = i < 0 ? -i - 1 : 2 * n - 1 - i;
    return i;
}

inline uint16_t vsum_at(const uint8_t* const rows[5], long x, long n) {
    const long m = mirror(x, n);
    return static_cast<uint16_t>(rows[0][m] + 4 * rows[1][m] + 6 * rows[2][m] + 4 * rows[3][m] +
                                 rows[4][m]);
}

// Vertical sums of five source vectors (rows r - 2 .. r + 2), stored as
// 64 even-column sums at e and 64 odd-column sums at o.
YPX_OPS_INLINE void store_vsums(ypx_vu8 x0, ypx_vu8 x1, ypx_vu8 x2, ypx_vu8 x3, ypx_vu8 x4, uint16_t* e,
                                uint16_t* o) {
    const ypx_vu16 six = ypx_splat_vu16(6);
    const ypx_vu16 e13 = ypx_add_vu16(ypx_widen_even_vu8(x1), ypx_widen_even_vu8(x3));
    const ypx_vu16 e04 = ypx_add_vu16(ypx_widen_even_vu8(x0), ypx_widen_even_vu8(x4));
    ypx_storeu_vu16(e, ypx_add_vu16(ypx_add_vu16(e04, ypx_shl_vu16(e13, 2)),
                                    ypx_mul_vu16(ypx_widen_even_vu8(x2), six)));
    const ypx_vu16 o13 = ypx_add_vu16(ypx_widen_odd_vu8(x1), ypx_widen_odd_vu8(x3));
    const ypx_vu16 o04 = ypx_add_vu16(ypx_widen_odd_vu8(x0), ypx_widen_odd_vu8(x4));
    ypx_storeu_vu16(o, ypx_add_vu16(ypx_add_vu16(o04, ypx_shl_vu16(o13, 2)),
                                    ypx_mul_vu16(ypx_widen_odd_vu8(x2), six)));
}

}  // namespace

void downscale_gaussian5x5_i_per_row(const uint8_t* src0, const uint8_t* src1, const uint8_t* src2,
                                     const uint8_t* src3, const uint8_t* src4, int width, uint8_t* dst) {
    if (width <= 0) return;
    const uint8_t* const rows[5] = {src0, src1, src2, src3, src4};
    const size_t n = static_cast<size_t>(width);
    const long ln = static_cast<long>(n);
    alignas(YPX_VECTOR_BYTES) uint16_t e_buf[kScratch], o_buf[kScratch];

    for (size_t x0 = 0; x0 < n; x0 += kChunk) {
        const size_t x1 = x0 + kChunk < n ? x0 + kChunk : n;
        // Lane of the sum of column x (x0 - 128 <= x): the scratch rows
        // start one vector before the chunk.
        const long base = static_cast<long>(x0);
        auto lane = [base](long x) { return static_cast<size_t>(static_cast<long>(kLanes) + ((x - base) >> 1)); };

        // Vertical sums from one vector before the chunk (none before the
        // row) to one vector after it (or the row's end).
        const size_t from = x0 == 0 ? 0 : x0 - kVec;
        const size_t to = x1 + kVec < n ? x1 + kVec : n;
        size_t a = from;
        for (; a + kVec <= to; a += kVec)
            store_vsums(ypx_loadu_vu8(rows[0] + a), ypx_loadu_vu8(rows[1] + a), ypx_loadu_vu8(rows[2] + a),
                        ypx_loadu_vu8(rows[3] + a), ypx_loadu_vu8(rows[4] + a), e_buf + lane(a),
                        o_buf + lane(a));
        if (a < to) {
            const size_t k = to - a;
            store_vsums(ypx_load_bytes(rows[0] + a, 0, k), ypx_load_bytes(rows[1] + a, 0, k),
                        ypx_load_bytes(rows[2] + a, 0, k), ypx_load_bytes(rows[3] + a, 0, k),
                        ypx_load_bytes(rows[4] + a, 0, k), e_buf + lane(a), o_buf + lane(a));
            a += kVec;
        }
        // Zeros for the lanes of the last output vector past the sums.
        for (int z = 0; z < 2; ++z, a += kVec) {
            ypx_storeu_vu16(e_buf + lane(a), ypx_vu16{});
            ypx_storeu_vu16(o_buf + lane(a), ypx_vu16{});
        }
        // The mirrored sums past the row's ends.
        for (long x : {-2L, -1L, ln, ln + 1}) {
            if ((x < 0 && x0 != 0) || (x >= ln && x1 != n)) continue;
            uint16_t* sums = (x & 1) ? o_buf : e_buf;
            sums[lane(x)] = vsum_at(rows, x, ln);
        }

        // Output columns [x0 / 2, ceil(x1 / 2)), 128 per step.
        const size_t out0 = x0 / 2, out_n = (x1 + 1) / 2 - out0;
        const ypx_vu16 six = ypx_splat_vu16(6);
        for (size_t c = 0; c < out_n; c += kVec) {
            ypx_vu16 t[2];
#pragma GCC unroll 2
            for (int h = 0; h < 2; ++h) {
                const size_t k = kLanes + c + h * kLanes;
                const ypx_vu16 ec = ypx_loadu_vu16(e_buf + k);
                const ypx_vu16 side = ypx_add_vu16(ypx_loadu_vu16(e_buf + k - 1), ypx_loadu_vu16(e_buf + k + 1));
                const ypx_vu16 odd = ypx_add_vu16(ypx_loadu_vu16(o_buf + k - 1), ypx_loadu_vu16(o_buf + k));
                t[h] = ypx_add_vu16(ypx_add_vu16(side, ypx_shl_vu16(odd, 2)), ypx_mul_vu16(ec, six));
            }
            const ypx_vu8 out = ypx_pack_odd_vu8((ypx_vu8)t[0], (ypx_vu8)t[1]);
            if (out_n - c >= kVec)
                ypx_storeu_vu8(dst + out0 + c, out);
            else
                ypx_store_bytes(dst + out0 + c, out, 0, out_n - c);
        }
    }
}

int downscale_gaussian5x5_i_imp(const uint8_t* src, int src_width, int src_height, int src_stride,
                                uint8_t* dst, int dst_stride) {
    if (src == nullptr || dst == nullptr || src_width <= 0 || src_height <= 0 ||
        src_stride < src_width || dst_stride < src_width - src_width / 2)
        return gaussian5x5_BAD_PLANE;
    if (kelm_ypx_lock(KELM_YPX_MODE_128B) != 0) return gaussian5x5_NO_VECTOR_UNIT;
    const long h = src_height;
    const size_t stride = static_cast<size_t>(src_stride);
    auto row = [&](long i) { return src + static_cast<size_t>(mirror(i, h)) * stride; };
    const long out_h = (h + 1) / 2;
    for (long r = 0; r < out_h; ++r) {
        // The rows the next output row reads first.
        if (2 * r + 3 < h) ypx_prefetch(row(2 * r + 3), 2 * stride);
        downscale_gaussian5x5_i_per_row(row(2 * r - 2), row(2 * r - 1), row(2 * r), row(2 * r + 1),
                                        row(2 * r + 2), src_width,
                                        dst + static_cast<size_t>(r) * static_cast<size_t>(dst_stride));
    }
    kelm_ypx_unlock();
    return gaussian5x5_OK;
}

int downscale_gaussian5x5_i(ArrayWrapper<unsigned char>& src, ArrayWrapper<unsigned char>& dst) {
    if (dst.rows() < src.rows() - src.rows() / 2 || dst.cols() < src.cols() - src.cols() / 2 ||
        dst.stride() < dst.cols())
        return gaussian5x5_BAD_PLANE;
    return downscale_gaussian5x5_i_imp(src.array(), src.cols(), src.rows(), src.stride(), dst.array(),
                                       dst.stride());
}

int downscale_gaussian5x5(ArrayWrapper<unsigned char>& src, ArrayWrapper<unsigned char>& dst) {
    return downscale_gaussian5x5_i(src, dst);
}
