// The two-thread pixel kernels: vector inner loops, worker bodies, the
// entries with their plane checks and scalar paths, and the operations
// without workers.
#include "pixel_kernels.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "corvanta_log.h"
#include "kelm.h"
#include "two_workers.h"
#include "ypx.h"

namespace {

using corvanta_kernels::erase_scalar;
using corvanta_kernels::erase_vector;
using corvanta_kernels::HalfOps;
using corvanta_kernels::run_split;

// Offsets are computed in ptrdiff_t so that no row of any int width
// overflows them.
constexpr ptrdiff_t kVec = YPX_VECTOR_BYTES;

// Whole vectors of a row of `width` bytes (0 for a width of 0 or less),
// without overflow for any int.
inline int vectors_per_row(int width) { return width > 0 ? width / kVec + (width % kVec != 0) : 0; }

// Row r of a plane, `stride` bytes apart.
inline uint8_t* row_of(uint8_t* base, int r, int stride) {
    return base + static_cast<ptrdiff_t>(r) * stride;
}

// ---- vector row loops -----------------------------------------------------

// dest = op(a, b) over `height` rows of v vectors, each plane with its own
// stride. The ops are always-inline lambdas: GCC may otherwise keep one as
// a real call that passes its 128-byte vectors through memory (half speed).
template <typename Op>
inline void vector_rows2(uint8_t* a, int sa, uint8_t* b, int sb, uint8_t* d, int sd, int width,
                         int height, Op op) {
    // A width of 130 gives v = 2, so 256 bytes are written per row, not 130. The bytes past the
    // width are overwritten too, which is why callers check alignment and stride with vector_ready
    // before taking this path.
    const int v = vectors_per_row(width);
    for (int r = 0; r < height; ++r) {
        const uint8_t* pa = row_of(a, r, sa);
        const uint8_t* pb = row_of(b, r, sb);
        uint8_t* pd = row_of(d, r, sd);
        // Both loads of vector i finish before its store, so d may be the same plane as a or b
        // with the same stride. A destination shifted by part of a row would be read back after it
        // had changed.
        for (int i = 0; i < v; ++i)
            ypx_store_vu8(pd + i * kVec, op(ypx_load_vu8(pa + i * kVec), ypx_load_vu8(pb + i * kVec)));
    }
}

// dest = op(a, b, c) over `height` rows of v vectors, all with one stride.
template <typename Op>
inline void vector_rows3(uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d, int stride, int width,
                         int height, Op op) {
    // With a single stride for four planes, a caller must compare the strides first. A plane with
    // a different stride would be read from the wrong place from row 1 on, while row 0 would still
    // look right.
    const int v = vectors_per_row(width);
    for (int r = 0; r < height; ++r) {
        const uint8_t* pa = row_of(a, r, stride);
        const uint8_t* pb = row_of(b, r, stride);
        const uint8_t* pc = row_of(c, r, stride);
        uint8_t* pd = row_of(d, r, stride);
        for (int i = 0; i < v; ++i)
            ypx_store_vu8(pd + i * kVec, op(ypx_load_vu8(pa + i * kVec), ypx_load_vu8(pb + i * kVec),
                                            ypx_load_vu8(pc + i * kVec)));
    }
}

// The sum of the first `width` bytes of `height` rows (width, height > 0),
// modulo 2^32. Every vector's bytes are summed in groups of four straight
// into 32-bit lanes, which wrap modulo 2^32 as the result does; the last
// vector of a row is masked to its first width mod 128 bytes (all 128 when
// the width is a multiple of 128), so the row padding does not count.
uint32_t vector_sum(const uint8_t* src, int width, int height, int stride) {
    // v is at least 1 here because width is above 0. The row loop depends on that: it addresses
    // the last vector as v - 1, which would point before the row if v were 0.
    const int v = vectors_per_row(width);
    // A width of 300 gives v = 3 and a tail of 44 (300 - 256). A width of 256 gives v = 2 and a
    // tail of 128, since a remainder of 0 would mask out the whole last vector.
    const size_t tail = static_cast<size_t>(width % kVec == 0 ? kVec : width % kVec);
    ypx_vu32 total = {};
    for (int r = 0; r < height; ++r) {
        const uint8_t* row = src + static_cast<ptrdiff_t>(r) * stride;
        // The last vector is kept out of both loops because it needs the mask. With v = 6, the
        // first loop takes vectors 0 to 3 in one step, the second takes vector 4, and the masked
        // load takes vector 5.
        int i = 0;
        // Four vectors are added together before they join the totals, so
        // the totals are updated once per four vectors.
        for (; i + 4 <= v - 1; i += 4) {
            const ypx_vu32 s01 = ypx_add_vu32(ypx_sum4_vu8(ypx_load_vu8(row + i * kVec)),
                                              ypx_sum4_vu8(ypx_load_vu8(row + (i + 1) * kVec)));
            const ypx_vu32 s23 = ypx_add_vu32(ypx_sum4_vu8(ypx_load_vu8(row + (i + 2) * kVec)),
                                              ypx_sum4_vu8(ypx_load_vu8(row + (i + 3) * kVec)));
            total = ypx_add_vu32(total, ypx_add_vu32(s01, s23));
        }
        for (; i < v - 1; ++i) total = ypx_add_vu32(total, ypx_sum4_vu8(ypx_load_vu8(row + i * kVec)));
        total = ypx_add_vu32(total, ypx_sum4_vu8(ypx_load_bytes(row + (v - 1) * kVec, 0, tail)));
    }
    // The lanes have been kept apart over the rows and are added together just once, here.
    // Addition modulo 2^32 gives the same result in any order, so the total equals the one
    // scalar_sum builds byte by byte.
    return ypx_reduce_add_vu32(total);
}

// ---- scalar paths: the same bytes, exactly the width, own strides ---------

template <typename Op>
void scalar_rows2(const uint8_t* a, int sa, const uint8_t* b, int sb, uint8_t* d, int sd, int width,
                  int height, Op op) {
    // Unlike the vector loop, this writes exactly `width` bytes per row and leaves the padding
    // alone. It needs no alignment, and a width or height of 0 or less does nothing.
    for (int r = 0; r < height; ++r) {
        const uint8_t* pa = a + static_cast<ptrdiff_t>(r) * sa;
        const uint8_t* pb = b + static_cast<ptrdiff_t>(r) * sb;
        uint8_t* pd = d + static_cast<ptrdiff_t>(r) * sd;
        for (int w = 0; w < width; ++w) pd[w] = op(pa[w], pb[w]);
    }
}

// Takes a stride per plane where vector_rows3 takes one for all, so the three-source entries can
// fall back to it when their strides differ.
template <typename Op>
void scalar_rows3(const uint8_t* a, int sa, const uint8_t* b, int sb, const uint8_t* c, int sc,
                  uint8_t* d, int sd, int width, int height, Op op) {
    for (int r = 0; r < height; ++r) {
        const uint8_t* pa = a + static_cast<ptrdiff_t>(r) * sa;
        const uint8_t* pb = b + static_cast<ptrdiff_t>(r) * sb;
        const uint8_t* pc = c + static_cast<ptrdiff_t>(r) * sc;
        uint8_t* pd = d + static_cast<ptrdiff_t>(r) * sd;
        for (int w = 0; w < width; ++w) pd[w] = op(pa[w], pb[w], pc[w]);
    }
}

inline uint8_t max_u8(uint8_t x, uint8_t y) { return x > y ? x : y; }
inline uint8_t max3_u8(uint8_t x, uint8_t y, uint8_t z) { return max_u8(max_u8(x, y), z); }
inline uint8_t and_or_u8(uint8_t x, uint8_t y, uint8_t z) { return static_cast<uint8_t>((x & y) | z); }
// The first operand is the inverted one, so the arguments cannot be swapped. With x = 0x0F and y =
// 0xFF, ~x is computed as an int, the AND with y clears its upper bits, and the result is 0xF0.
inline uint8_t not_and_u8(uint8_t x, uint8_t y) { return static_cast<uint8_t>(~x & y); }
inline uint8_t abs_diff_u8_scalar(uint8_t x, uint8_t y) {
    // Subtracting the smaller value from the larger keeps the difference in 0 to 255. For 10 and
    // 250 the result is 240, where a plain 8-bit x - y would wrap to 16.
    return static_cast<uint8_t>(x > y ? x - y : y - x);
}

// U gets `u_cols` bytes from the even offsets, V `v_cols` from the odd ones.
void scalar_unpack(const uint8_t* src, int src_stride, uint8_t* u, int u_stride, uint8_t* v,
                   int v_stride, int u_cols, int v_cols, int height) {
    for (int r = 0; r < height; ++r) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(r) * src_stride;
        uint8_t* pu = u + static_cast<ptrdiff_t>(r) * u_stride;
        uint8_t* pv = v + static_cast<ptrdiff_t>(r) * v_stride;
        // Reads the even offsets up to 2 * u_cols - 2, so the source row must hold at least twice
        // the output width. With u_cols = 3 the bytes taken are 0, 2 and 4.
        for (int w = 0; w < u_cols; ++w) pu[w] = s[2 * w];
        for (int w = 0; w < v_cols; ++w) pv[w] = s[2 * w + 1];
    }
}

// The sum is unsigned, so it wraps modulo 2^32 instead of being undefined on overflow. Up to
// 16,843,009 bytes of value 255 fit, because 16,843,009 x 255 is exactly 2^32 - 1; one more such
// byte wraps the total.
uint32_t scalar_sum(const uint8_t* src, int width, int height, int stride) {
    uint32_t sum = 0;
    for (int r = 0; r < height; ++r) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(r) * stride;
        for (int w = 0; w < width; ++w) sum += s[w];
    }
    return sum;
}

// ---- plane checks -----------------------------------------------------------

struct Plane {
    // A borrowed pointer: a Plane owns nothing, so the wrapper or buffer it came from must outlive
    // it.
    uint8_t* p;
    int rows;
    int cols;
    // Distance in bytes from the start of one row to the next. It may be larger than cols, and the
    // bytes between are padding.
    int stride;
};

// Takes the pointer, shape and stride once, so the checks and the loops that follow work on the
// same values. Writing through p changes the wrapper's own storage.
Plane plane_of(const ArrayWrapper<unsigned char>& a) { return Plane{a.array(), a.rows(), a.cols(), a.stride()}; }

// A plane the scalar code may walk: non-negative shape, rows that do not
// overlap, data when there is anything to read or write.
bool well_formed(const Plane& q) {
    // A stride equal to cols is accepted and means rows without padding. A smaller one would make
    // the end of one row the start of the next, so writing a row would damage its neighbour.
    if (q.rows < 0 || q.cols < 0 || q.stride < q.cols) return false;
    // A null pointer passes only when the plane has no pixels. Callers therefore still have to
    // handle empty planes before they use p.
    return q.rows == 0 || q.cols == 0 || q.p != nullptr;
}

// Strides are left out on purpose: planes of one shape may be padded differently, and the entries
// decide from the strides which path to run.
bool same_shape(const Plane& a, const Plane& b) { return a.rows == b.rows && a.cols == b.cols; }

// The vector row contract for rows of `row_bytes` bytes read or written as
// whole vectors: an aligned start and a stride that is a multiple of 128
// and holds the rounded row.
bool vector_ready(const void* p, int stride, long long row_bytes) {
    // Rounds up to whole vectors: 300 bytes become 384. The 64-bit type leaves room for the added
    // kVec - 1 when row_bytes is close to the largest int.
    const long long rounded = (row_bytes + kVec - 1) / kVec * kVec;
    // For 300-byte rows a stride of 384 passes, 320 fails as it is no multiple of 128, and 256
    // fails as it is shorter than the rounded row. An aligned start plus such a stride keeps all
    // later rows aligned too, including the row where the second half begins.
    return reinterpret_cast<uintptr_t>(p) % kVec == 0 && stride % kVec == 0 && stride >= rounded;
}
bool vector_ready(const Plane& q) { return vector_ready(q.p, q.stride, q.cols); }

// Builds the text in a fixed buffer and logs it as one message, so the plane sizes cannot be
// separated by output from another thread's log call. It only reports; the caller must still
// return.
void report_shapes(const char* op, const Plane* planes, int count) {
    // One line with every plane's rows x columns / stride.
    char text[200];
    int len = 0;
    for (int i = 0; i < count && len < static_cast<int>(sizeof text); ++i) {
        // snprintf returns the length the text would have had, so len can pass the end of the
        // buffer when the text is cut. The loop condition then stops further writes, and the clamp
        // below puts len back inside. Four planes with the longest ints need 162 characters, which
        // fits.
        const int n = std::snprintf(text + len, sizeof text - static_cast<size_t>(len), "%s%d x %d / %d",
                                    i == 0 ? "" : ", ", planes[i].rows, planes[i].cols, planes[i].stride);
        // A negative return is a formatting error. Leaving the loop keeps the planes already
        // written, and the terminator below closes the text at that point.
        if (n < 0) break;
        len += n;
    }
    if (len >= static_cast<int>(sizeof text)) len = static_cast<int>(sizeof text) - 1;
    text[len < 0 ? 0 : len] = '\0';
    CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "%s: planes do not agree (%s); nothing computed\n", op, text);
}

// ---- worker halves: the body with its status, and the scalar form ---------

// Takes the unit, waiting; logs the refusal under the body's name.
int lock_for(const char* body) {
    // On 0 the calling thread holds the unit and must release it with kelm_ypx_unlock. On any
    // other value it holds nothing, so the halves below return at once without unlocking.
    const int rc = kelm_ypx_lock(KELM_YPX_MODE_128B);
    if (rc != 0) CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "%s() Error: %d)\n", body, rc);
    return rc;
}

// Keeps the unit for exactly the duration of the row loop, since max2_i does not take it itself. A
// non-zero status means that no row was written, so the same half can still be computed in full by
// the scalar form.
int max2_half(max2_t* a) {
    const int rc = lock_for("max2_thread");
    if (rc != 0) return rc;
    max2_i(a->src1, a->src_width, a->src_height, a->src2, a->dest, a->src1_stride, a->src2_stride,
           a->dest_stride);
    kelm_ypx_unlock();
    return 0;
}
// Works from the same argument struct as max2_half and yields the same pixel bytes, but needs no
// vector unit. The two must change together, or the result would depend on which form ran.
void max2_half_scalar(max2_t* a) {
    scalar_rows2(a->src1, a->src1_stride, a->src2, a->src2_stride, a->dest, a->dest_stride, a->src_width,
                 a->src_height, max_u8);
}

// The struct carries one stride for all four planes, so this half is valid only after max3 has
// found the source strides equal.
int max3_half(max3_t* a) {
    const int rc = lock_for("max3_thread");
    if (rc != 0) return rc;
    max3_i(a->src1, a->src_width, a->src_height, a->src_stride, a->src2, a->src3, a->dest);
    kelm_ypx_unlock();
    return 0;
}
void max3_half_scalar(max3_t* a) {
    scalar_rows3(a->src1, a->src_stride, a->src2, a->src_stride, a->src3, a->src_stride, a->dest,
                 a->src_stride, a->src_width, a->src_height, max3_u8);
}

int and_or_half(and_or_t* a) {
    const int rc = lock_for("and_or_thread");
    if (rc != 0) return rc;
    and_or_i(a->src1, a->src_width, a->src_height, a->src_stride, a->src2, a->src3, a->dest);
    kelm_ypx_unlock();
    return 0;
}
void and_or_half_scalar(and_or_t* a) {
    scalar_rows3(a->src1, a->src_stride, a->src2, a->src_stride, a->src3, a->src_stride, a->dest,
                 a->src_stride, a->src_width, a->src_height, and_or_u8);
}

// src1 is the inverted operand in both forms of this half; the order of src1 and src2 has to stay
// the same in not_and_i and not_and_u8.
int not_and_half(not_and_t* a) {
    const int rc = lock_for("not_and_thread");
    if (rc != 0) return rc;
    not_and_i(a->src1, a->src_width, a->src_height, a->src_stride, a->src2, a->dest);
    kelm_ypx_unlock();
    return 0;
}
void not_and_half_scalar(not_and_t* a) {
    scalar_rows2(a->src1, a->src_stride, a->src2, a->src_stride, a->dest, a->src_stride, a->src_width,
                 a->src_height, not_and_u8);
}

// Despite their names, srcU and srcV are the outputs here; src is the only plane read. Both
// outputs share srcUV_stride.
int unpack_half(unpack_UV_plane_t* a) {
    const int rc = lock_for("unpack_UV_plane_thread");
    if (rc != 0) return rc;
    unpack_UV_plane_i(a->src, a->src_width, a->src_height, a->src_stride, a->srcU, a->srcV,
                      a->srcUV_stride);
    kelm_ypx_unlock();
    return 0;
}
void unpack_half_scalar(unpack_UV_plane_t* a) {
    // src_width counts interleaved bytes, so each output gets half of it. An odd last byte has no
    // partner and is dropped: a width of 5 gives 2 bytes of U and 2 of V.
    const int half = a->src_width > 0 ? a->src_width / 2 : 0;
    scalar_unpack(a->src, a->src_stride, a->srcU, a->srcUV_stride, a->srcV, a->srcUV_stride, half, half,
                  a->src_height);
}

// The two sources share a stride while dest has its own, which lets a tightly packed result be
// made from padded frames and the reverse.
int abs_diff_half(abs_diff_u8_t* a) {
    const int rc = lock_for("abs_diff_u8_thread");
    if (rc != 0) return rc;
    abs_diff_u8_i(a->src1, a->src2, a->src_width, a->src_height, a->src_stride, a->dest, a->dest_stride);
    kelm_ypx_unlock();
    return 0;
}
void abs_diff_half_scalar(abs_diff_u8_t* a) {
    scalar_rows2(a->src1, a->src_stride, a->src2, a->src_stride, a->dest, a->dest_stride, a->src_width,
                 a->src_height, abs_diff_u8_scalar);
}

// The sum's half does not take the unit: its inner loop does.
int acc_half(acc_t* a) { return accumulate_YPX_i(a->src, a->width, a->height, a->stride, a->out_sum); }
// Adds to *out_sum instead of setting it. That does not count a half twice after a refused unit,
// because accumulate_YPX_i returns before it touches the sum in that case.
void acc_half_scalar(acc_t* a) {
    if (a->out_sum == nullptr || a->width <= 0 || a->height <= 0) return;
    *a->out_sum += scalar_sum(a->src, a->width, a->height, a->stride);
}

// Pairs the vector form, which reports a status, with the scalar form, which has none. Both must
// be instantiated with the same argument type that the entry gives to run_split, because the type
// is no longer visible behind HalfOps.
const HalfOps kMax2Ops{erase_vector<max2_t, max2_half>, erase_scalar<max2_t, max2_half_scalar>};
const HalfOps kMax3Ops{erase_vector<max3_t, max3_half>, erase_scalar<max3_t, max3_half_scalar>};
const HalfOps kAndOrOps{erase_vector<and_or_t, and_or_half>, erase_scalar<and_or_t, and_or_half_scalar>};
const HalfOps kNotAndOps{erase_vector<not_and_t, not_and_half>, erase_scalar<not_and_t, not_and_half_scalar>};
const HalfOps kUnpackOps{erase_vector<unpack_UV_plane_t, unpack_half>,
                         erase_scalar<unpack_UV_plane_t, unpack_half_scalar>};
const HalfOps kAbsDiffOps{erase_vector<abs_diff_u8_t, abs_diff_half>,
                          erase_scalar<abs_diff_u8_t, abs_diff_half_scalar>};
const HalfOps kAccOps{erase_vector<acc_t, acc_half>, erase_scalar<acc_t, acc_half_scalar>};

}  // namespace

// ---- inner row loops --------------------------------------------------------

void max2_i(uint8_t* src1, int src_width, int src_height, uint8_t* src2, uint8_t* dest, int src1_stride,
            int src2_stride, int dest_stride) {
    const int v = vectors_per_row(src_width);
    // The prefetch covers the rounded row, since that is what the loop loads: 384 bytes for a
    // width of 300.
    const size_t row_bytes = static_cast<size_t>(v) * kVec;
    for (int r = 0; r < src_height; ++r) {
        const uint8_t* a = row_of(src1, r, src1_stride);
        const uint8_t* b = row_of(src2, r, src2_stride);
        uint8_t* d = row_of(dest, r, dest_stride);
        // The last row of the half has no next row to fetch. Without this test the final prefetch
        // of the plane would ask for memory past its end.
        if (r + 1 < src_height) {
            ypx_prefetch(a + src1_stride, row_bytes);
            ypx_prefetch(b + src2_stride, row_bytes);
        }
        for (int i = 0; i < v; ++i)
            ypx_store_vu8(d + i * kVec, ypx_max_vu8(ypx_load_vu8(a + i * kVec), ypx_load_vu8(b + i * kVec)));
    }
}

void max3_i(uint8_t* src1, int src_width, int src_height, int src_stride, uint8_t* src2, uint8_t* src3,
            uint8_t* dest) {
    vector_rows3(src1, src2, src3, dest, src_stride, src_width, src_height,
                 [](ypx_vu8 a, ypx_vu8 b, ypx_vu8 c) __attribute__((always_inline)) { return ypx_max_vu8(ypx_max_vu8(a, b), c); });
}

// The AND is done before the OR, as in and_or_u8: a pixel is (src1 & src2) | src3, so src3 is not
// an interchangeable operand.
void and_or_i(uint8_t* src1, int src_width, int src_height, int src_stride, uint8_t* src2, uint8_t* src3,
              uint8_t* dest) {
    vector_rows3(src1, src2, src3, dest, src_stride, src_width, src_height,
                 [](ypx_vu8 a, ypx_vu8 b, ypx_vu8 c) __attribute__((always_inline)) { return ypx_or_vu8(ypx_and_vu8(a, b), c); });
}

void not_and_i(uint8_t* src1, int src_width, int src_height, int src_stride, uint8_t* src2, uint8_t* dest) {
    vector_rows2(src1, src_stride, src2, src_stride, dest, src_stride, src_width, src_height,
                 [](ypx_vu8 a, ypx_vu8 b) __attribute__((always_inline)) { return ypx_andnot_vu8(a, b); });
}

void unpack_UV_plane_i(uint8_t* src, int src_width, int src_height, int src_stride, uint8_t* destU,
                       uint8_t* destV, int destUV_stride) {
    // For a width of 300, v is 3: source vectors 0 and 1 make output vector 0, and vector 2 alone
    // makes output vector 1. Both outputs thus receive 256 bytes per row, and their strides must
    // have room for that.
    const int v = vectors_per_row(src_width);
    for (int r = 0; r < src_height; ++r) {
        const uint8_t* s = row_of(src, r, src_stride);
        uint8_t* u = row_of(destU, r, destUV_stride);
        uint8_t* w = row_of(destV, r, destUV_stride);
        // i counts source vectors and j output vectors, so j advances once for every two steps of
        // i.
        int i = 0, j = 0;
        // Two interleaved vectors make one U and one V vector: the even
        // bytes of the first in the low 64 lanes, of the second in the high.
        for (; i + 1 < v; i += 2, ++j) {
            const ypx_vu8x2 uv = ypx_deinterleave_vu8(ypx_load_vu8(s + i * kVec), ypx_load_vu8(s + (i + 1) * kVec));
            ypx_store_vu8(u + j * kVec, uv.lo);
            ypx_store_vu8(w + j * kVec, uv.hi);
        }
        // An odd last vector fills the low halves; the high halves are 0.
        if (i < v) {
            // A zero vector stands in for the missing partner. Loading vector v from memory
            // instead would read past the rounded row, and for the last row possibly past the
            // plane.
            const ypx_vu8x2 uv = ypx_deinterleave_vu8(ypx_load_vu8(s + i * kVec), ypx_vu8{});
            ypx_store_vu8(u + j * kVec, uv.lo);
            ypx_store_vu8(w + j * kVec, uv.hi);
        }
    }
}

void abs_diff_u8_i(uint8_t* src1, uint8_t* src2, int src_width, int src_height, int src_stride_in_bytes,
                   uint8_t* dest, int dest_stride_in_bytes) {
    vector_rows2(src1, src_stride_in_bytes, src2, src_stride_in_bytes, dest, dest_stride_in_bytes, src_width,
                 src_height, [](ypx_vu8 a, ypx_vu8 b) __attribute__((always_inline)) { return ypx_absdiff_vu8(a, b); });
}

int accumulate_YPX_i(uint8_t* src, int width, int height, int stride, uint32_t* out_sum) {
    // Nothing to add counts as success, so no fallback is triggered and the unit is never
    // requested. The test also provides the width and height above 0 that vector_sum needs.
    if (height <= 0 || width <= 0 || out_sum == nullptr) return 0;
    const int rc = kelm_ypx_lock(KELM_YPX_MODE_128B);
    if (rc != 0) {
        CORVANTA_LOG(CORVANTA_LOG_HIGH, "%s() Error: %d)\n", "accumulate_YPX_i", rc);
        // Returns with *out_sum unchanged, which allows the caller to run acc_half_scalar on the
        // same struct afterwards.
        return rc;
    }
    *out_sum += vector_sum(src, width, height, stride);
    kelm_ypx_unlock();
    return 0;
}

// ---- worker bodies ------------------------------------------------------------

void max2_thread(void* arg) {
    // A void body has no way to hand back the status. If the unit is refused, the trace is the log
    // line from lock_for and the rows of this half stay unwritten. The argument must point to a
    // max2_t that lives until the body ends.
    if (arg != nullptr) (void)max2_half(static_cast<max2_t*>(arg));
}
void max3_thread(void* arg) {
    if (arg != nullptr) (void)max3_half(static_cast<max3_t*>(arg));
}
void and_or_thread(void* arg) {
    if (arg != nullptr) (void)and_or_half(static_cast<and_or_t*>(arg));
}
void not_and_thread(void* arg) {
    if (arg != nullptr) (void)not_and_half(static_cast<not_and_t*>(arg));
}
void unpack_UV_plane_thread(void* arg) {
    if (arg != nullptr) (void)unpack_half(static_cast<unpack_UV_plane_t*>(arg));
}
void abs_diff_u8_thread(void* arg) {
    if (arg != nullptr) (void)abs_diff_half(static_cast<abs_diff_u8_t*>(arg));
}
void accumulate_YPX_thread(void* arg) {
    // Here the status is dropped as well, and a refusal leaves the struct's partial sum at its
    // earlier value.
    if (arg != nullptr) (void)acc_half(static_cast<acc_t*>(arg));
}

// ---- two-worker entries -------------------------------------------------------

ArrayWrapper<unsigned char> max2(ArrayWrapper<unsigned char>& src1, ArrayWrapper<unsigned char>& src2) {
    const Plane a = plane_of(src1), b = plane_of(src2);
    // The check comes before the allocation, so planes that disagree cost nothing but the log line
    // and give an empty result.
    if (!well_formed(a) || !well_formed(b) || !same_shape(a, b)) {
        const Plane planes[] = {a, b};
        report_shapes("max2", planes, 2);
        return ArrayWrapper<unsigned char>();
    }
    // The result has the default stride, which may differ from both sources. That is why max2_t
    // carries three strides and the test below does not compare them.
    ArrayWrapper<unsigned char> result(a.rows, a.cols);
    const Plane d = plane_of(result);
    if (d.p == nullptr || a.rows == 0 || a.cols == 0) return result;  // refused allocation: empty
    if (vector_ready(a) && vector_ready(b) && vector_ready(d)) {
        // The lambda builds the arguments for a block of `rows` rows starting at `first`, moving
        // all three pointers by their own strides. The halves write separate rows, so they need no
        // locking against each other.
        run_split<max2_t>(kMax2Ops, "max2_1", "max2_2", a.rows, [&](int first, int rows) {
            return max2_t{row_of(a.p, first, a.stride), a.cols, rows, row_of(b.p, first, b.stride),
                          row_of(d.p, first, d.stride), a.stride, b.stride, d.stride};
        });
    } else {
        // Processes the whole plane on the calling thread without taking the unit. Input that
        // misses the vector contract is slower but gives the same pixels.
        scalar_rows2(a.p, a.stride, b.p, b.stride, d.p, d.stride, a.cols, a.rows, max_u8);
    }
    return result;
}

ArrayWrapper<unsigned char> max3(ArrayWrapper<unsigned char>& src1, ArrayWrapper<unsigned char>& src2,
                                 ArrayWrapper<unsigned char>& src3) {
    const Plane a = plane_of(src1), b = plane_of(src2), c = plane_of(src3);
    if (!well_formed(a) || !well_formed(b) || !well_formed(c) || !same_shape(a, b) || !same_shape(a, c)) {
        const Plane planes[] = {a, b, c};
        report_shapes("max3", planes, 3);
        return ArrayWrapper<unsigned char>();
    }
    // The result is stepped with src1's stride, so it is allocated with it.
    ArrayWrapper<unsigned char> result(a.rows, a.cols, a.stride);
    const Plane d = plane_of(result);
    if (d.p == nullptr || a.rows == 0 || a.cols == 0) return result;
    // Equal strides are required because max3_t has room for one. Sources that are well aligned
    // but padded differently therefore go to scalar_rows3, which steps each plane by its own
    // stride.
    if (b.stride == a.stride && c.stride == a.stride && vector_ready(a) && vector_ready(b) &&
        vector_ready(c) && vector_ready(d)) {
        run_split<max3_t>(kMax3Ops, "max3_1", "max3_2", a.rows, [&](int first, int rows) {
            return max3_t{row_of(a.p, first, a.stride), a.cols, rows, a.stride, row_of(b.p, first, a.stride),
                          row_of(c.p, first, a.stride), row_of(d.p, first, a.stride)};
        });
    } else {
        scalar_rows3(a.p, a.stride, b.p, b.stride, c.p, c.stride, d.p, d.stride, a.cols, a.rows, max3_u8);
    }
    return result;
}

void and_or(ArrayWrapper<unsigned char>& src1, ArrayWrapper<unsigned char>& src2,
            ArrayWrapper<unsigned char>& src3, ArrayWrapper<unsigned char>& dest) {
    // dest belongs to the caller and is never allocated or resized here. It must already have the
    // shape of src1, and on a mismatch it is left as it was.
    const Plane a = plane_of(src1), b = plane_of(src2), c = plane_of(src3), d = plane_of(dest);
    if (!well_formed(a) || !well_formed(b) || !well_formed(c) || !well_formed(d) || !same_shape(a, b) ||
        !same_shape(a, c) || !same_shape(a, d)) {
        const Plane planes[] = {a, b, c, d};
        report_shapes("and_or", planes, 4);
        return;
    }
    // Comes after the shape check, so empty planes whose shapes differ are still reported, while
    // matching empty ones return quietly.
    if (a.rows == 0 || a.cols == 0) return;
    if (b.stride == a.stride && c.stride == a.stride && d.stride == a.stride && vector_ready(a) &&
        vector_ready(b) && vector_ready(c) && vector_ready(d)) {
        run_split<and_or_t>(kAndOrOps, "and_or_1", "and_or_2", a.rows, [&](int first, int rows) {
            return and_or_t{row_of(a.p, first, a.stride), a.cols, rows, a.stride, row_of(b.p, first, a.stride),
                            row_of(c.p, first, a.stride), row_of(d.p, first, a.stride)};
        });
    } else {
        scalar_rows3(a.p, a.stride, b.p, b.stride, c.p, c.stride, d.p, d.stride, a.cols, a.rows, and_or_u8);
    }
}

void not_and(ArrayWrapper<unsigned char>& src1, ArrayWrapper<unsigned char>& src2,
             ArrayWrapper<unsigned char>& dest) {
    const Plane a = plane_of(src1), b = plane_of(src2), d = plane_of(dest);
    if (!well_formed(a) || !well_formed(b) || !well_formed(d) || !same_shape(a, b) || !same_shape(a, d)) {
        const Plane planes[] = {a, b, d};
        report_shapes("not_and", planes, 3);
        return;
    }
    if (a.rows == 0 || a.cols == 0) return;
    // not_and_t holds a single stride, so src2 and dest have to match src1 before the rows are
    // split.
    if (b.stride == a.stride && d.stride == a.stride && vector_ready(a) && vector_ready(b) && vector_ready(d)) {
        run_split<not_and_t>(kNotAndOps, "not_and_1", "not_and_2", a.rows, [&](int first, int rows) {
            return not_and_t{row_of(a.p, first, a.stride), a.cols, rows, a.stride, row_of(b.p, first, a.stride),
                             row_of(d.p, first, a.stride)};
        });
    } else {
        scalar_rows2(a.p, a.stride, b.p, b.stride, d.p, d.stride, a.cols, a.rows, not_and_u8);
    }
}

void unpack_UV_plane_YPX(ArrayWrapper<unsigned char>& img_chroma, ArrayWrapper<unsigned char>& img_chroma_U,
                         ArrayWrapper<unsigned char>& img_chroma_V) {
    const Plane s = plane_of(img_chroma), u = plane_of(img_chroma_U), v = plane_of(img_chroma_V);
    // img_chroma's cols count bytes, not U/V pairs, hence the division by 2, which rounds down for
    // an odd width. The outputs must have exactly that width and the same number of rows.
    if (!well_formed(s) || !well_formed(u) || !well_formed(v) || !same_shape(u, v) || u.rows != s.rows ||
        u.cols != s.cols / 2) {
        const Plane planes[] = {s, u, v};
        report_shapes("unpack_UV_plane_YPX", planes, 3);
        return;
    }
    // Testing u.cols rather than s.cols also covers a source one byte wide, which contains no full
    // pair.
    if (s.rows == 0 || u.cols == 0) return;
    // U and V rows receive (v + 1) / 2 whole vectors of a source row of v.
    const long long out_bytes = (static_cast<long long>(vectors_per_row(s.cols)) + 1) / 2 * kVec;
    // (For an odd source width those vectors may pass U's rounded width;
    // such planes take the scalar path, so nothing past it is written.)
    const long long u_rounded = (static_cast<long long>(u.cols) + kVec - 1) / kVec * kVec;
    // A source width of 300 gives out_bytes 256 and a U width of 150 that rounds to 256, so the
    // vectors fit. A width of 257 also gives 256, but U is 128 wide and already a whole vector, so
    // the scalar path is taken.
    if (v.stride == u.stride && out_bytes <= u_rounded && vector_ready(s) &&
        vector_ready(u.p, u.stride, out_bytes) && vector_ready(v.p, v.stride, out_bytes)) {
        run_split<unpack_UV_plane_t>(kUnpackOps, "unpack_UV_plane_1", "unpack_UV_plane_2", s.rows,
                                     [&](int first, int rows) {
                                         return unpack_UV_plane_t{row_of(s.p, first, s.stride), s.cols, rows,
                                                                  s.stride, row_of(u.p, first, u.stride),
                                                                  row_of(v.p, first, u.stride), u.stride};
                                     });
    } else {
        scalar_unpack(s.p, s.stride, u.p, u.stride, v.p, v.stride, u.cols, v.cols, s.rows);
    }
}

void abs_diff_u8(uint8_t* src1, uint8_t* src2, int src_width, int src_height, int src_stride_in_bytes,
                 uint8_t* dest, int dest_stride_in_bytes) {
    // Empty sizes return before the pointers are looked at, so null planes of no size are accepted
    // without a log line.
    if (src_width <= 0 || src_height <= 0) return;
    if (src1 == nullptr || src2 == nullptr || dest == nullptr || src_stride_in_bytes < src_width ||
        dest_stride_in_bytes < src_width) {
        const Plane planes[] = {{src1, src_height, src_width, src_stride_in_bytes},
                                {src2, src_height, src_width, src_stride_in_bytes},
                                {dest, src_height, src_width, dest_stride_in_bytes}};
        report_shapes("abs_diff_u8", planes, 3);
        return;
    }
    const int ss = src_stride_in_bytes, ds = dest_stride_in_bytes;
    // All three checks use src_width as the row size, since the planes have equal width and differ
    // only in stride.
    if (vector_ready(src1, ss, src_width) && vector_ready(src2, ss, src_width) &&
        vector_ready(dest, ds, src_width)) {
        run_split<abs_diff_u8_t>(kAbsDiffOps, "abs_diff_u8_1", "abs_diff_u8_2", src_height,
                                 [&](int first, int rows) {
                                     return abs_diff_u8_t{row_of(src1, first, ss), row_of(src2, first, ss),
                                                          src_width, rows, ss, row_of(dest, first, ds), ds};
                                 });
    } else {
        scalar_rows2(src1, ss, src2, ss, dest, ds, src_width, src_height, abs_diff_u8_scalar);
    }
}

uint32_t accumulate_YPX(uint8_t* src, int width, int height, int stride) {
    if (width <= 0 || height <= 0) return 0;
    if (src == nullptr || stride < width) {
        const Plane planes[] = {{src, height, width, stride}};
        report_shapes("accumulate_YPX", planes, 1);
        return 0;
    }
    // Falls back for the whole plane, on the calling thread. The result is the same as from the
    // split, because both wrap modulo 2^32.
    if (!vector_ready(src, stride, width)) return scalar_sum(src, width, height, stride);
    // The partial sums of the two halves, each from 0.
    uint32_t partial[2] = {0, 0};
    // make() is called for worker 1 and then worker 2 (both may start at
    // row 0 when there is one row), so the halves are told apart by order.
    int half = 0;
    // Giving each half its own partial sum means that the two workers never add to the same
    // variable. half is captured by reference, so the second call of the lambda sees the increment
    // made by the first.
    run_split<acc_t>(kAccOps, "acc_1", "acc_2", height, [&](int first, int rows) {
        return acc_t{row_of(src, first, stride), width, rows, stride, &partial[half++]};
    });
    // This addition may wrap too, which is consistent with the halves: the total is the byte sum
    // modulo 2^32.
    return partial[0] + partial[1];
}

uint32_t accumulate(ArrayWrapper<unsigned char>& src) {
    // Width comes before height in the called function, so cols is passed ahead of rows.
    return accumulate_YPX(src.array(), src.cols(), src.rows(), src.stride());
}

// ---- operations without workers -------------------------------------------------

void abs_diff_u8_2(ArrayWrapper<unsigned char> src_1, ArrayWrapper<unsigned char> src_2,
                   ArrayWrapper<unsigned char> dst) {
    const Plane a = plane_of(src_1), b = plane_of(src_2), d = plane_of(dst);
    // dst sets the size of the work, and the sources may be larger. Only their top-left d.rows x
    // d.cols pixels are compared, so the shapes need not be equal as they must be in the split
    // kernels.
    if (!well_formed(a) || !well_formed(b) || !well_formed(d) || a.rows < d.rows || a.cols < d.cols ||
        b.rows < d.rows || b.cols < d.cols) {
        const Plane planes[] = {a, b, d};
        report_shapes("abs_diff_u8_2", planes, 3);
        return;
    }
    // Taken once around both paths below, with a single unlock after them. When it is refused, dst
    // keeps its old contents.
    const int rc = kelm_ypx_lock(KELM_YPX_MODE_128B);
    if (rc != 0) {
        CORVANTA_LOG(CORVANTA_LOG_HIGH, "%s() Error: %d)\n", "abs_diff_u8_2", rc);
        return;
    }
    if (d.rows > 0 && d.cols > 0) {
        // The sources are tested with d.cols because no more than that, rounded up, is read from
        // them. With a source 300 wide and dst 100 wide, 128 bytes per row are loaded.
        if (vector_ready(a.p, a.stride, d.cols) && vector_ready(b.p, b.stride, d.cols) && vector_ready(d))
            vector_rows2(a.p, a.stride, b.p, b.stride, d.p, d.stride, d.cols, d.rows,
                         [](ypx_vu8 x, ypx_vu8 y) __attribute__((always_inline)) { return ypx_absdiff_vu8(x, y); });
        else
            scalar_rows2(a.p, a.stride, b.p, b.stride, d.p, d.stride, d.cols, d.rows, abs_diff_u8_scalar);
    }
    kelm_ypx_unlock();
}

namespace {

template <typename Op>
void bitwise_scalar(const char* op_name, ArrayWrapper<unsigned char>& src, ArrayWrapper<unsigned char>& dest,
                    Op op) {
    const Plane s = plane_of(src), d = plane_of(dest);
    // Here the source sets the size and dest may be larger, the reverse of abs_diff_u8_2. Bytes of
    // dest outside the source's shape keep their values.
    if (!well_formed(s) || !well_formed(d) || d.rows < s.rows || d.cols < s.cols) {
        const Plane planes[] = {s, d};
        report_shapes(op_name, planes, 2);
        return;
    }
    for (int r = 0; r < s.rows; ++r) {
        const uint8_t* ps = row_of(s.p, r, s.stride);
        uint8_t* pd = row_of(d.p, r, d.stride);
        // Each byte is read before the same position is written, so src and dest may be the same
        // plane.
        for (int w = 0; w < s.cols; ++w) pd[w] = op(ps[w]);
    }
}

}  // namespace

void bitwise_and_scalar_array(ArrayWrapper<unsigned char>& src, ArrayWrapper<unsigned char>& dest,
                              unsigned char val) {
    bitwise_scalar("bitwise_and_scalar_array", src, dest,
                   [val](uint8_t x) { return static_cast<uint8_t>(x & val); });
}

void bitwise_or_scalar_array(ArrayWrapper<unsigned char>& src, ArrayWrapper<unsigned char>& dest,
                             unsigned char val) {
    bitwise_scalar("bitwise_or_scalar_array", src, dest,
                   [val](uint8_t x) { return static_cast<uint8_t>(x | val); });
}

uint32_t accumulate_scalar(ArrayWrapper<unsigned char>& src) {
    const Plane s = plane_of(src);
    // A malformed plane gives 0, the same value as an empty or all-zero one, so the log line is
    // the sole sign of the difference.
    if (!well_formed(s)) {
        report_shapes("accumulate_scalar", &s, 1);
        return 0;
    }
    if (s.rows == 0 || s.cols == 0) return 0;
    // Runs on the calling thread with no alignment or stride-multiple requirement, and gives the
    // same value as accumulate for the same pixels.
    return scalar_sum(s.p, s.cols, s.rows, s.stride);
}
