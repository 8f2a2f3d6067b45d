// The up-blend (laplacian_blend.h): a row-pair kernel over the host's
// vector operations and its driver, and the scalar reference.
#include "laplacian_blend.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kelm.h"
#include "ypx.h"

namespace {

constexpr int kVec = YPX_VECTOR_BYTES;

/* ---- plane checks (shared by both forms) ---- */

template <typename T>
bool is_vector_plane(const ArrayWrapper<T>& p, int64_t min_rows, int64_t min_cols) {
    if (p.array() == nullptr || reinterpret_cast<uintptr_t>(p.array()) % kVec != 0) return false;
    if (p.stride_in_bytes() % kVec != 0 || p.stride() < p.cols()) return false;
    return p.rows() >= min_rows && p.cols() >= min_cols;
}

int check_planes(ArrayWrapper<unsigned char>& g0, ArrayWrapper<unsigned char>& g1, ArrayWrapper<unsigned char>& mask,
                 ArrayWrapper<short>& ref, ArrayWrapper<unsigned char>& blend1, ArrayWrapper<unsigned char>& out,
                 bool is_chroma) {
    const int64_t n = g1.rows(), dw = g1.cols();
    if (n < 1 || dw < 1) return LAPLACIAN_BLEND_ERR_PLANES;
    const bool ok = is_vector_plane(g1, n, dw) && is_vector_plane(blend1, n, dw) &&
                    is_vector_plane(g0, 2 * n, 2 * dw) && is_vector_plane(ref, 2 * n, 2 * dw) &&
                    is_vector_plane(out, 2 * n, 2 * dw) &&
                    (is_chroma ? is_vector_plane(mask, 4 * n - 1, 4 * dw - 1)
                               : is_vector_plane(mask, 2 * n, 2 * dw));
    return ok ? LAPLACIAN_BLEND_OK : LAPLACIAN_BLEND_ERR_PLANES;
}

/* ---- up-sampling ---- */

/* The up-sampled pixels of 128 coarser pixels for one output row, in
 * 16-bit lanes: e holds the even output columns, o the odd ones, lo for
 * coarser lanes 0..63 and hi for 64..127. Never above 255. */
struct Up16 {
    ypx_vu16 e_lo, e_hi, o_lo, o_hi;
};

/* The two output rows of one up-sampling step. */
struct UpRows {
    Up16 even, odd;
};

/* How an up-sampling step finds the right neighbour of its last lane. */
enum gaussian_upsample_right_boundary_t : uint8_t {
    UPSCALE_BOUNDARY_STEADY = 0,       /* the next vector of the row supplies it */
    UPSCALE_BOUNDARY_REPEAT_EDGE = 1,  /* last vector: the pixel after the last valid one repeats it */
};

/* Horizontal sums of one coarser row, 16-bit: he = X(j-1) + 6 X(j) + X(j+1)
 * (even output columns), ho = 4 X(j) + 4 X(j+1) (odd). */
struct RowSums {
    ypx_vu16 he_lo, he_hi, ho_lo, ho_hi;
};

/* The neighbours of input vector i of a row: left lane l = X(128 i + l - 1),
 * right lane l = X(128 i + l + 1). Inside the row they are unaligned loads
 * within the neighbouring vectors; at the left edge column -1 repeats
 * column 0; at the right edge (REPEAT_EDGE) column dw repeats dw - 1 and
 * nothing past the vector of column dw - 1 is read. */
template <gaussian_upsample_right_boundary_t RB>
__attribute__((always_inline)) inline RowSums row_sums(const uint8_t* row, int i, int valid_in_last) {
    const uint8_t* p = row + static_cast<ptrdiff_t>(i) * kVec;
    const ypx_vu8 c = ypx_load_vu8(p);
    ypx_vu8 l, r;
    if (i == 0) {
        alignas(kVec) uint8_t b[kVec];
        b[0] = p[0];
        std::memcpy(b + 1, &c, kVec - 1);
        l = ypx_load_vu8(b);
    } else {
        l = ypx_loadu_vu8(p - 1);
    }
    if (RB == UPSCALE_BOUNDARY_REPEAT_EDGE) {
        alignas(kVec) uint8_t b[kVec];
        std::memcpy(b, reinterpret_cast<const uint8_t*>(&c) + 1, kVec - 1);
        b[kVec - 1] = 0;
        b[valid_in_last - 1] = p[valid_in_last - 1];
        r = ypx_load_vu8(b);
    } else {
        r = ypx_loadu_vu8(p + 1);
    }
    const ypx_vu16x2 lw = ypx_widen_vu8(l), cw = ypx_widen_vu8(c), rw = ypx_widen_vu8(r);
    RowSums s;
    s.he_lo = lw.lo + cw.lo * 6 + rw.lo;
    s.he_hi = lw.hi + cw.hi * 6 + rw.hi;
    s.ho_lo = (cw.lo + rw.lo) << 2;
    s.ho_hi = (cw.hi + rw.hi) << 2;
    return s;
}

/* One up-sampling step: input vector i of the three coarser rows (i - 1,
 * i, i + 1 of the level) into the even and the odd output row. Sums start
 * at 32 and are shifted right by 6 (at most 64 x 255 + 32 = 16352). */
template <gaussian_upsample_right_boundary_t RB>
__attribute__((always_inline)) inline UpRows gaussian_upsample_iter(const uint8_t* r0, const uint8_t* r1,
                                                                    const uint8_t* r2, int i, int valid_in_last) {
    const RowSums a = row_sums<RB>(r0, i, valid_in_last);
    const RowSums b = row_sums<RB>(r1, i, valid_in_last);
    const RowSums c = row_sums<RB>(r2, i, valid_in_last);
    const ypx_vu16 round = ypx_splat_vu16(32);
    UpRows u;
    u.even.e_lo = (a.he_lo + b.he_lo * 6 + c.he_lo + round) >> 6;
    u.even.e_hi = (a.he_hi + b.he_hi * 6 + c.he_hi + round) >> 6;
    u.even.o_lo = (a.ho_lo + b.ho_lo * 6 + c.ho_lo + round) >> 6;
    u.even.o_hi = (a.ho_hi + b.ho_hi * 6 + c.ho_hi + round) >> 6;
    u.odd.e_lo = (((b.he_lo + c.he_lo) << 2) + round) >> 6;
    u.odd.e_hi = (((b.he_hi + c.he_hi) << 2) + round) >> 6;
    u.odd.o_lo = (((b.ho_lo + c.ho_lo) << 2) + round) >> 6;
    u.odd.o_hi = (((b.ho_hi + c.ho_hi) << 2) + round) >> 6;
    return u;
}

/* Even and odd 16-bit lanes (each 0..255) back into the byte vector of
 * 128 output columns. */
__attribute__((always_inline)) inline ypx_vu8 join_columns(ypx_vu16 e, ypx_vu16 o) {
    return (ypx_vu8)(e | (o << 8));
}

/* ---- mix ---- */

/* One 128-column output vector: the mix of the current Laplacian (g0 minus
 * the staged up-sampled level) and the reference under the mask, added to
 * the up-sampled blended level (ub_e / ub_o: its even and odd columns).
 * `full` false: only the first 64 columns are needed, so the second
 * reference vector and, for chroma, the second mask vector are not read. */
template <bool is_chroma, bool full>
__attribute__((always_inline)) inline ypx_vu8 blend_laplacian_iter(const uint8_t* g0, const uint8_t* uc,
                                                                   const uint8_t* mask, const int16_t* ref,
                                                                   ypx_vu16 ub_e, ypx_vu16 ub_o) {
    const ypx_vu8 g = ypx_load_vu8(g0), u = ypx_load_vu8(uc);
    ypx_vu8 m;
    if (is_chroma)
        m = ypx_pack_even_vu8(ypx_load_vu8(mask), full ? ypx_load_vu8(mask + kVec) : ypx_vu8{});
    else
        m = ypx_load_vu8(mask);
    const ypx_vu8 w = ypx_sub_sat_vu8(ypx_splat_vu8(128), m);
    const ypx_vu16 r0 = ypx_load_vu16(ref), r1 = full ? ypx_load_vu16(ref + kVec / 2) : ypx_vu16{};
    const ypx_vi16 re = (ypx_vi16)ypx_pack_even_vu16(r0, r1), ro = (ypx_vi16)ypx_pack_odd_vu16(r0, r1);

    const ypx_vi16 le = ypx_sub_vi16((ypx_vi16)ypx_widen_even_vu8(g), (ypx_vi16)ypx_widen_even_vu8(u));
    const ypx_vi16 lo = ypx_sub_vi16((ypx_vi16)ypx_widen_odd_vu8(g), (ypx_vi16)ypx_widen_odd_vu8(u));
    const ypx_vi16 te = ypx_add_vi16(ypx_mul_vi16(le, (ypx_vi16)ypx_widen_even_vu8(m)),
                                     ypx_mul_vi16(re, (ypx_vi16)ypx_widen_even_vu8(w)));
    const ypx_vi16 to = ypx_add_vi16(ypx_mul_vi16(lo, (ypx_vi16)ypx_widen_odd_vu8(m)),
                                     ypx_mul_vi16(ro, (ypx_vi16)ypx_widen_odd_vu8(w)));
    const ypx_vi16 zero = {}, top = ypx_splat_vi16(255);
    const ypx_vi16 se = ypx_add_vi16((ypx_vi16)ub_e, ypx_sar_vi16(te, 7));
    const ypx_vi16 so = ypx_add_vi16((ypx_vi16)ub_o, ypx_sar_vi16(to, 7));
    return join_columns((ypx_vu16)ypx_min_vi16(ypx_max_vi16(se, zero), top),
                        (ypx_vu16)ypx_min_vi16(ypx_max_vi16(so, zero), top));
}

/* Stores the first `cols` columns (1..128) of an output vector. */
__attribute__((always_inline)) inline void store_columns(uint8_t* p, ypx_vu8 v, int cols) {
    if (cols >= kVec)
        ypx_store_vu8(p, v);
    else
        ypx_store_bytes(p, v, 0, static_cast<size_t>(cols));
}

/* ---- row kernel ---- */

/* The rows of one kernel call. */
struct laplacian_up_blend_per_row_ctx {
    const uint8_t *icurr0_ptr0_, *icurr0_ptr1_;
    const uint8_t *icurr1_ptr0_, *icurr1_ptr1_, *icurr1_ptr2_;
    const uint8_t *imask_ptr0_, *imask_ptr1_;
    const int16_t *iref_ptr0_, *iref_ptr1_;
    const uint8_t *iblend1_ptr0_, *iblend1_ptr1_, *iblend1_ptr2_;
    uint8_t *optr0_, *optr1_;
    int down_width_;
    uint8_t *scratch_buf0_, *scratch_buf1_;
};

/* Output vector q of both output rows (128 q .. 128 q + 127). */
template <bool is_chroma, bool full>
__attribute__((always_inline)) inline void blend_vector(const laplacian_up_blend_per_row_ctx& c, int q,
                                                        const Up16& ue, const Up16& uo, bool hi, int cols) {
    const ptrdiff_t o = static_cast<ptrdiff_t>(q) * kVec;
    const ptrdiff_t mo = is_chroma ? 2 * o : o;
    const ypx_vu16 ee = hi ? ue.e_hi : ue.e_lo, eo = hi ? ue.o_hi : ue.o_lo;
    const ypx_vu16 oe = hi ? uo.e_hi : uo.e_lo, oo = hi ? uo.o_hi : uo.o_lo;
    store_columns(c.optr0_ + o,
                  blend_laplacian_iter<is_chroma, full>(c.icurr0_ptr0_ + o, c.scratch_buf0_ + o, c.imask_ptr0_ + mo,
                                                        c.iref_ptr0_ + o, ee, eo),
                  cols);
    store_columns(c.optr1_ + o,
                  blend_laplacian_iter<is_chroma, full>(c.icurr0_ptr1_ + o, c.scratch_buf1_ + o, c.imask_ptr1_ + mo,
                                                        c.iref_ptr1_ + o, oe, oo),
                  cols);
}

/* Output rows 2k and 2k + 1 from coarser rows k - 1, k, k + 1 (edge rows
 * repeated by the caller). Pass 1 up-samples curr_gaussian1 into the two
 * scratch halves (256 bytes per input vector and row); pass 2 up-samples
 * blend1 in registers and mixes. The last input vector covers r output
 * columns (1..256): its first output vector is full when r > 64, its
 * second is formed when r > 128 and full when r > 192. */
template <bool is_chroma>
void laplacian_up_blend_per_row(const uint8_t* curr_gaussian0_ptr0, int curr_gaussian0_stride,
                                const uint8_t* curr_gaussian1_ptr0, const uint8_t* curr_gaussian1_ptr1,
                                const uint8_t* curr_gaussian1_ptr2, const uint8_t* mask_ptr0, int mask_stride,
                                const int16_t* ref_laplacian0_ptr, int ref_laplacian_stride,
                                const uint8_t* blend1_ptr0, const uint8_t* blend1_ptr1, const uint8_t* blend1_ptr2,
                                int down_width, uint8_t* output0_ptr, int output_stride, uint8_t* scratch_buf,
                                int scratch_size) {
    laplacian_up_blend_per_row_ctx c{curr_gaussian0_ptr0, curr_gaussian0_ptr0 + curr_gaussian0_stride,
                                     curr_gaussian1_ptr0, curr_gaussian1_ptr1, curr_gaussian1_ptr2,
                                     mask_ptr0, mask_ptr0 + mask_stride,
                                     ref_laplacian0_ptr, ref_laplacian0_ptr + ref_laplacian_stride,
                                     blend1_ptr0, blend1_ptr1, blend1_ptr2,
                                     output0_ptr, output0_ptr + output_stride, down_width,
                                     scratch_buf, scratch_buf + scratch_size / 2};
    const int num_iters = (down_width + kVec - 1) / kVec;
    const int last = num_iters - 1;
    const int valid_in_last = down_width - last * kVec;  // 1..128 coarser pixels
    const int r = 2 * valid_in_last;                     // 2..256 output columns

    // Pass 1: the current frame's coarser level, up-sampled, into scratch.
    for (int i = 0; i < num_iters; ++i) {
        const UpRows u = i < last ? gaussian_upsample_iter<UPSCALE_BOUNDARY_STEADY>(c.icurr1_ptr0_, c.icurr1_ptr1_,
                                                                                    c.icurr1_ptr2_, i, 0)
                                  : gaussian_upsample_iter<UPSCALE_BOUNDARY_REPEAT_EDGE>(
                                        c.icurr1_ptr0_, c.icurr1_ptr1_, c.icurr1_ptr2_, i, valid_in_last);
        uint8_t* s0 = c.scratch_buf0_ + static_cast<ptrdiff_t>(i) * 2 * kVec;
        uint8_t* s1 = c.scratch_buf1_ + static_cast<ptrdiff_t>(i) * 2 * kVec;
        ypx_store_vu8(s0, join_columns(u.even.e_lo, u.even.o_lo));
        ypx_store_vu8(s0 + kVec, join_columns(u.even.e_hi, u.even.o_hi));
        ypx_store_vu8(s1, join_columns(u.odd.e_lo, u.odd.o_lo));
        ypx_store_vu8(s1 + kVec, join_columns(u.odd.e_hi, u.odd.o_hi));
    }

    // Pass 2: the blended coarser level up-sampled in registers, and the mix.
    for (int i = 0; i < last; ++i) {
        const UpRows u = gaussian_upsample_iter<UPSCALE_BOUNDARY_STEADY>(c.iblend1_ptr0_, c.iblend1_ptr1_,
                                                                         c.iblend1_ptr2_, i, 0);
        blend_vector<is_chroma, true>(c, 2 * i, u.even, u.odd, false, kVec);
        blend_vector<is_chroma, true>(c, 2 * i + 1, u.even, u.odd, true, kVec);
    }
    const UpRows u = gaussian_upsample_iter<UPSCALE_BOUNDARY_REPEAT_EDGE>(c.iblend1_ptr0_, c.iblend1_ptr1_,
                                                                          c.iblend1_ptr2_, last, valid_in_last);
    if (r > 64)
        blend_vector<is_chroma, true>(c, 2 * last, u.even, u.odd, false, std::min(r, kVec));
    else
        blend_vector<is_chroma, false>(c, 2 * last, u.even, u.odd, false, r);
    if (r > 192)
        blend_vector<is_chroma, true>(c, 2 * last + 1, u.even, u.odd, true, r - kVec);
    else if (r > 128)
        blend_vector<is_chroma, false>(c, 2 * last + 1, u.even, u.odd, true, r - kVec);
}

/* The coarser-row triple of call k of n: (0, 0, 0) for a single call,
 * otherwise (k - 1, k, k + 1) with the edge rows repeated. */
struct RowTriple {
    int r0, r1, r2;
};
RowTriple row_triple(int k, int n) {
    return RowTriple{std::max(k - 1, 0), k, std::min(k + 1, n - 1)};
}

/* ---- scalar reference ---- */

int clamp_col(int j, int dw) { return std::min(std::max(j, 0), dw - 1); }

/* up(X)(y, x) from the n x dw plane X, rows and columns repeated. */
int upsample_ref(const ArrayWrapper<unsigned char>& X, int n, int dw, int y, int x) {
    static const int w0[3] = {1, 6, 1};
    const int i = y / 2, j = x / 2;
    int sum = 32;
    for (int u = -1; u <= 1; ++u) {
        const int wu = (y % 2 == 0) ? w0[u + 1] : (u == -1 ? 0 : 4);
        if (wu == 0) continue;
        const int row = clamp_col(i + u, n);
        for (int v = -1; v <= 1; ++v) {
            const int wv = (x % 2 == 0) ? w0[v + 1] : (v == -1 ? 0 : 4);
            if (wv == 0) continue;
            sum += wu * wv * X.at(row, clamp_col(j + v, dw));
        }
    }
    return std::min(255, sum >> 6);
}

}  // namespace

int laplacian_blend(ArrayWrapper<unsigned char>& curr_gaussian0, ArrayWrapper<unsigned char>& curr_gaussian1,
                    ArrayWrapper<unsigned char>& mask, ArrayWrapper<short>& ref_laplacian0,
                    ArrayWrapper<unsigned char>& blend1, ArrayWrapper<unsigned char>& output0, bool is_chroma) {
    if (curr_gaussian0.rows() == 0 || curr_gaussian0.cols() == 0) return LAPLACIAN_BLEND_OK;
    const int check = check_planes(curr_gaussian0, curr_gaussian1, mask, ref_laplacian0, blend1, output0, is_chroma);
    if (check != LAPLACIAN_BLEND_OK) return check;
    const int n = curr_gaussian1.rows(), dw = curr_gaussian1.cols();

    if (kelm_ypx_lock(KELM_YPX_MODE_128B) != 0) return LAPLACIAN_BLEND_ERR_VECTOR_UNIT;
    // Each half holds the 256 bytes per input vector that pass 1 stages
    // (sized from the coarser width, which is what the kernel walks).
    const int scratch_size = 2 * 2 * kVec * ((dw + kVec - 1) / kVec);
    ArrayWrapper<unsigned char> scratch(1, scratch_size, scratch_size);
    if (scratch.array() == nullptr) {
        kelm_ypx_unlock();
        return LAPLACIAN_BLEND_ERR_MEMORY;
    }

    auto kernel = is_chroma ? laplacian_up_blend_per_row<true> : laplacian_up_blend_per_row<false>;
    const int mask_step = is_chroma ? 2 * mask.stride() : mask.stride();
    const int mask_rows_per_call = is_chroma ? 8 : 4;
    for (int k = 0; k < n; ++k) {
        if (k > 0 && k < n - 1 && k + 3 < n) {
            if (k % 2 == 1) {
                ypx_prefetch_box(curr_gaussian1.array(k + 2), curr_gaussian1.cols(), 2,
                                 curr_gaussian1.stride_in_bytes());
                ypx_prefetch_box(blend1.array(k + 2), blend1.cols(), 2, blend1.stride_in_bytes());
            } else {
                ypx_prefetch_box(curr_gaussian0.array(2 * k + 2), curr_gaussian0.cols(), 4,
                                 curr_gaussian0.stride_in_bytes());
                ypx_prefetch_box(mask.array() + static_cast<ptrdiff_t>(2 * (k + 1)) * mask_step, mask.cols(),
                                 mask_rows_per_call, mask.stride_in_bytes());
                ypx_prefetch_box(ref_laplacian0.array(2 * k + 2), 2 * static_cast<size_t>(ref_laplacian0.cols()), 4,
                                 ref_laplacian0.stride_in_bytes());
            }
        }
        const RowTriple t = row_triple(k, n);
        kernel(curr_gaussian0.array(2 * k), curr_gaussian0.stride_in_bytes(), curr_gaussian1.array(t.r0),
               curr_gaussian1.array(t.r1), curr_gaussian1.array(t.r2),
               mask.array() + static_cast<ptrdiff_t>(2 * k) * mask_step, mask_step, ref_laplacian0.array(2 * k),
               ref_laplacian0.stride(), blend1.array(t.r0), blend1.array(t.r1), blend1.array(t.r2), dw,
               output0.array(2 * k), output0.stride_in_bytes(), scratch.array(), scratch_size);
    }
    kelm_ypx_unlock();
    return LAPLACIAN_BLEND_OK;
}

int laplacian_blend_ref(ArrayWrapper<unsigned char>& curr_gaussian0, ArrayWrapper<unsigned char>& curr_gaussian1,
                        ArrayWrapper<unsigned char>& mask, ArrayWrapper<short>& ref_laplacian0,
                        ArrayWrapper<unsigned char>& blend1, ArrayWrapper<unsigned char>& output0,
                        bool is_chroma) {
    if (curr_gaussian0.rows() == 0 || curr_gaussian0.cols() == 0) return LAPLACIAN_BLEND_OK;
    const int check = check_planes(curr_gaussian0, curr_gaussian1, mask, ref_laplacian0, blend1, output0, is_chroma);
    if (check != LAPLACIAN_BLEND_OK) return check;
    const int n = curr_gaussian1.rows(), dw = curr_gaussian1.cols();
    for (int y = 0; y < 2 * n; ++y) {
        for (int x = 0; x < 2 * dw; ++x) {
            const int lap = curr_gaussian0.at(y, x) - upsample_ref(curr_gaussian1, n, dw, y, x);
            const int m = is_chroma ? mask.at(2 * y, 2 * x) : mask.at(y, x);
            const int w = m > 128 ? 0 : 128 - m;
            const int16_t t = static_cast<int16_t>(static_cast<uint16_t>(lap * m + ref_laplacian0.at(y, x) * w));
            // t >> 7 of a negative t is the floor (arithmetic shift).
            const int mix = t >= 0 ? t / 128 : -((-t + 127) / 128);
            const int v = upsample_ref(blend1, n, dw, y, x) + mix;
            output0.at(y, x) = static_cast<unsigned char>(std::min(std::max(v, 0), 255));
        }
    }
    return LAPLACIAN_BLEND_OK;
}
