// The (1, 6, 1) / (4, 4) upscale by two on the vector unit.
//
// Row kernel: the three source rows are walked in 128-byte vectors, each
// widened to two units of 64 columns in 16-bit lanes. Per unit the
// vertical sums of both output rows are formed, ve = x0 + 6 x1 + x2 for
// the even row and vo = 4 (x1 + x2) for the odd one (at most 8 x 255),
// then per column k, with v either sum,
//
//   even column: v[k - 1] + 6 v[k] + v[k + 1]    odd column: 4 (v[k] + v[k + 1])
//
// (at most 64 x 255), shifted right by 6. The two results of a column are
// joined into one 16-bit lane, even column in the low byte, so a unit of
// 64 source columns gives one whole 128-byte output vector. The
// neighbours v[k +- 1] come from the adjacent units by one-lane moves;
// the sums just past the row's ends are set to the edge values.
#include "upscale_gaussian5x5_i.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "kelm.h"
#include "ypx.h"
#include "ypx_ops_scale.h"

namespace {

constexpr size_t kVec = YPX_VECTOR_BYTES;
constexpr size_t kUnit = kVec / 2;  // source columns per unit

// Vertical sums of 64 source columns: ve for the even output row, vo for
// the odd one.
struct Sums {
    ypx_vu16 ve, vo;
};

struct SumPair {
    Sums lo, hi;
};

// Vertical sums of three source vectors (rows i - 1, i, i + 1): lo for
// their first 64 columns, hi for the others.
YPX_OPS_INLINE SumPair vsums(ypx_vu8 r0, ypx_vu8 r1, ypx_vu8 r2) {
    const ypx_vu16x2 a = ypx_widen_vu8(r0), b = ypx_widen_vu8(r1), c = ypx_widen_vu8(r2);
    const ypx_vu16 six = ypx_splat_vu16(6);
    return SumPair{Sums{ypx_add_vu16(ypx_add_vu16(a.lo, c.lo), ypx_mul_vu16(b.lo, six)),
                        ypx_shl_vu16(ypx_add_vu16(b.lo, c.lo), 2)},
                   Sums{ypx_add_vu16(ypx_add_vu16(a.hi, c.hi), ypx_mul_vu16(b.hi, six)),
                        ypx_shl_vu16(ypx_add_vu16(b.hi, c.hi), 2)}};
}

// Sets the sums of column x (when it lies in the unit starting at column
// `base`) to e.
YPX_OPS_INLINE void set_sums(Sums& s, size_t base, size_t x, const Sums& e) {
    if (x < base || x >= base + kUnit) return;
    s.ve[x - base] = e.ve[0];
    s.vo[x - base] = e.vo[0];
}

// One output vector (64 source columns) of one output row from the sums
// of the unit and its neighbours.
YPX_OPS_INLINE ypx_vu8 row_vector(ypx_vu16 v, ypx_vu16 prev, ypx_vu16 next) {
    const ypx_vu16 vm1 = ypx_shift_in_prev_vu16(v, prev);
    const ypx_vu16 vp1 = ypx_shift_in_next_vu16(v, next);
    const ypx_vu16 even = ypx_add_vu16(ypx_add_vu16(vm1, vp1), ypx_mul_vu16(v, ypx_splat_vu16(6)));
    // The odd column's sum is 4 (v + vp1) < 2^14, and (sum >> 6) << 8 =
    // (16 (v + vp1)) & 0xFF00: the odd result lands in the high byte.
    const ypx_vu16 odd_hi = ypx_and_vu16(ypx_shl_vu16(ypx_add_vu16(v, vp1), 4), ypx_splat_vu16(0xFF00));
    return (ypx_vu8)ypx_or_vu16(ypx_shr_vu16(even, 6), odd_hi);
}

// The sums of a vector at the row's end (its last vector, or the one past
// it: bytes [at, n) of the rows, zeros past n) with column n set to the
// edge column's sums. Kept out of line: the exact-byte loads and the lane
// stores would otherwise hold the sums of every vector in memory.
__attribute__((noinline)) void edge_sums(const uint8_t* const rows[3], size_t at, size_t n, const Sums& right,
                                         SumPair* out) {
    const size_t k = at < n ? n - at : 0;
    SumPair p = vsums(ypx_load_bytes(rows[0] + at, 0, k), ypx_load_bytes(rows[1] + at, 0, k),
                      ypx_load_bytes(rows[2] + at, 0, k));
    set_sums(p.lo, at, n, right);
    set_sums(p.hi, at + kUnit, n, right);
    *out = p;
}

// Stores bytes [0, count) of v at p: a whole store when count >= 128.
YPX_OPS_INLINE void store_upto(uint8_t* p, ypx_vu8 v, size_t count) {
    if (count >= kVec)
        ypx_storeu_vu8(p, v);
    else
        ypx_store_bytes(p, v, 0, count);
}

}  // namespace

void upscale_gaussian5x5_i_per_row(const uint8_t* src0, const uint8_t* src1, const uint8_t* src2,
                                   int width, uint8_t* dst0, uint8_t* dst1) {
    if (width <= 0) return;
    const uint8_t* const rows[3] = {src0, src1, src2};
    const size_t n = static_cast<size_t>(width);
    const size_t out_n = 2 * n;
    const size_t nv = (n + kVec - 1) / kVec;
    auto edge = [&](size_t x) {
        const uint16_t a = rows[0][x], b = rows[1][x], c = rows[2][x];
        return Sums{ypx_splat_vu16(static_cast<uint16_t>(a + 6 * b + c)),
                    ypx_splat_vu16(static_cast<uint16_t>(4 * (b + c)))};
    };
    const Sums left = edge(0), right = edge(n - 1);
    // Vectors before the last one lie inside the row, clear of column n.
    auto sums_of = [&](size_t j) __attribute__((always_inline)) {
        const size_t at = j * kVec;
        if (j + 1 < nv)
            return vsums(ypx_loadu_vu8(rows[0] + at), ypx_loadu_vu8(rows[1] + at), ypx_loadu_vu8(rows[2] + at));
        SumPair p;
        edge_sums(rows, at, n, right, &p);
        return p;
    };
    auto emit = [&](size_t m, const Sums& s, const Sums& prev, const Sums& next)
                    __attribute__((always_inline)) {
        const size_t at = m * kVec;
        if (at >= out_n) return;
        store_upto(dst0 + at, row_vector(s.ve, prev.ve, next.ve), out_n - at);
        store_upto(dst1 + at, row_vector(s.vo, prev.vo, next.vo), out_n - at);
    };

    // Only lane 63 of the unit before the row is used.
    Sums prev = left;
    SumPair cur = sums_of(0);
    for (size_t j = 0; j < nv; ++j) {
        const SumPair next = sums_of(j + 1);
        emit(2 * j, cur.lo, prev, cur.hi);
        emit(2 * j + 1, cur.hi, cur.lo, next.lo);
        prev = cur.hi;
        cur = next;
    }
}

int upscale_gaussian5x5_i_imp(const uint8_t* src, int src_width, int src_height, int src_stride,
                              uint8_t* dst, int dst_stride) {
    if (src == nullptr || dst == nullptr || src_width <= 0 || src_height <= 0 ||
        src_stride < src_width || src_width > INT32_MAX / 2 || src_height > INT32_MAX / 2 ||
        dst_stride < 2 * src_width)
        return gaussian5x5_BAD_PLANE;
    if (kelm_ypx_lock(KELM_YPX_MODE_128B) != 0) return gaussian5x5_NO_VECTOR_UNIT;
    const long h = src_height;
    const size_t stride = static_cast<size_t>(src_stride);
    const size_t out_stride = static_cast<size_t>(dst_stride);
    auto row = [&](long i) { return src + static_cast<size_t>(std::clamp(i, 0L, h - 1)) * stride; };
    for (long i = 0; i < h; ++i) {
        if (i + 3 < h) ypx_prefetch(row(i + 3), stride);
        uint8_t* out = dst + static_cast<size_t>(2 * i) * out_stride;
        upscale_gaussian5x5_i_per_row(row(i - 1), row(i), row(i + 1), src_width, out, out + out_stride);
    }
    kelm_ypx_unlock();
    return gaussian5x5_OK;
}

int upscale_gaussian5x5_i(ArrayWrapper<unsigned char>& src, ArrayWrapper<unsigned char>& dst) {
    if (src.rows() > INT32_MAX / 2 || src.cols() > INT32_MAX / 2 || dst.rows() < 2 * src.rows() ||
        dst.cols() < 2 * src.cols() || dst.stride() < dst.cols())
        return gaussian5x5_BAD_PLANE;
    return upscale_gaussian5x5_i_imp(src.array(), src.cols(), src.rows(), src.stride(), dst.array(),
                                     dst.stride());
}

int upscale_gaussian5x5(ArrayWrapper<unsigned char>& src, ArrayWrapper<unsigned char>& dst) {
    return upscale_gaussian5x5_i(src, dst);
}
