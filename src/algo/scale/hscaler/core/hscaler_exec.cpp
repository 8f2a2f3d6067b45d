// The row programs of the horizontal zoom: one interpreter per family
// (bilinear, interleaved bilinear, cubic) running a descriptor's steps on
// one row or on two rows at once, and the binding of a descriptor to them.
//
// The three most recent input vectors of a row are held one after another
// in one buffer [V2 | V1 | V0 | slack], so that every window of a step is a
// plain offset into it; the slack (zeros) keeps the taps of lanes whose
// index points past the window's end inside the buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "hscaler_build.h"

namespace ypx_scaler {

namespace {

constexpr int kVec = 128;
constexpr int kActions = 18;

// Where a step's window starts in the [V2 | V1 | V0] buffer.
constexpr int kV2 = 0, kV1 = kVec, kV0 = 2 * kVec;

/* The state of one row: its vectors, the output vector computed by the
 * last ZOOM action, and the input and output pointers. */
struct RowState {
    alignas(kVec) uint8_t v[3 * kVec + 2 * kVec];
    alignas(kVec) uint8_t prev[kVec];
    const uint8_t* inp;
    uint8_t* outp;

    void shift() { std::memmove(v, v + kVec, 2 * kVec); }
};

// The entry points of every program: on this host a step's code is its own
// entry (the programs dispatch through one switch).
constexpr uint32_t kActionLabels[kActions] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};

/* One output vector from the window at `w`, with the parameter block `pb`.
 * Lane k reads window bytes sel[k] + j (taps j); the window has at least
 * 256 + 4 readable bytes. */
template <InterpMode M>
inline void zoom_vector_scalar(const uint8_t* w, const uint8_t* pb, uint8_t* out) {
    const uint8_t* sel = pb;
    if constexpr (M == imode_CUBIC) {
        const int8_t* c0 = reinterpret_cast<const int8_t*>(pb + kVec);
        const int8_t* c1 = c0 + kVec;
        const int8_t* c2 = c1 + kVec;
        const int8_t* c3 = c2 + kVec;
        for (int k = 0; k < kVec; ++k) {
            const uint8_t* x = w + sel[k];
            // The true value -S lies in [-16384, 49151]; the 16-bit lanes
            // of the vector unit give the same bytes after the clamp.
            const int s = x[0] * c0[k] + x[1] * c1[k] + x[2] * c2[k] + x[3] * c3[k];
            out[k] = static_cast<uint8_t>(std::clamp((-s + 64) >> 7, 0, 255));
        }
    } else {
        constexpr int step = M == imode_BILIN_X2 ? 2 : 1;
        const uint8_t* ph = pb + kVec;
        for (int k = 0; k < kVec; ++k) {
            const uint8_t* x = w + sel[k];
            const int p = ph[k];
            out[k] = static_cast<uint8_t>(std::min(((64 - p) * x[0] + p * x[step] + 32) >> 6, 255));
        }
    }
}

#if defined(__AVX2__)
/* The same, eight lanes at a time: one 32-bit gather per lane brings its
 * four window bytes (every tap at once). */
template <InterpMode M>
inline void zoom_vector(const uint8_t* w, const uint8_t* pb, uint8_t* out) {
    const auto* base = reinterpret_cast<const int*>(w);
    const __m256i bytes = _mm256_set1_epi32(0xFF);
    const __m256i zero = _mm256_setzero_si256();
    for (int k = 0; k < kVec; k += 8) {
        const __m256i idx = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pb + k)));
        const __m256i x = _mm256_i32gather_epi32(base, idx, 1);
        __m256i v;
        if constexpr (M == imode_CUBIC) {
            // Coefficient bytes c0..c3 of each lane side by side, then
            // pairwise products (no pair can saturate: |x0 c0 + x1 c1| stays
            // below 2^15 for these taps) summed to S.
            const auto c = [&](int j) {
                return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pb + kVec * (1 + j) + k));
            };
            const __m128i c01 = _mm_unpacklo_epi8(c(0), c(1)), c23 = _mm_unpacklo_epi8(c(2), c(3));
            const __m256i cc = _mm256_set_m128i(_mm_unpackhi_epi16(c01, c23), _mm_unpacklo_epi16(c01, c23));
            const __m256i s = _mm256_madd_epi16(_mm256_maddubs_epi16(x, cc), _mm256_set1_epi16(1));
            v = _mm256_srai_epi32(_mm256_sub_epi32(_mm256_set1_epi32(64), s), 7);
        } else {
            constexpr int shift = M == imode_BILIN_X2 ? 16 : 8;
            const __m256i p =
                _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pb + kVec + k)));
            const __m256i a = _mm256_and_si256(x, bytes);
            const __m256i b = _mm256_and_si256(_mm256_srli_epi32(x, shift), bytes);
            const __m256i t = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(_mm256_set1_epi32(64), p), a),
                                               _mm256_mullo_epi32(p, b));
            v = _mm256_srai_epi32(_mm256_add_epi32(t, _mm256_set1_epi32(32)), 6);
        }
        // Clamp to 0..255 and keep the low byte of each lane.
        v = _mm256_min_epi32(_mm256_max_epi32(v, zero), bytes);
        const __m256i w16 = _mm256_packus_epi32(v, v);
        const __m256i w8 = _mm256_packus_epi16(w16, w16);
        const uint32_t lo = static_cast<uint32_t>(_mm256_extract_epi32(w8, 0));
        const uint32_t hi = static_cast<uint32_t>(_mm256_extract_epi32(w8, 4));
        std::memcpy(out + k, &lo, 4);
        std::memcpy(out + k + 4, &hi, 4);
    }
}
#else
template <InterpMode M>
inline void zoom_vector(const uint8_t* w, const uint8_t* pb, uint8_t* out) {
    zoom_vector_scalar<M>(w, pb, out);
}
#endif

/* Runs the descriptor on R rows. */
template <InterpMode M, int R>
void run_rows(const HScalerDesc* d, const uint8_t* const* inps, uint8_t* const* outps) {
    constexpr bool xi = M == imode_BILIN_X2;
    RowState st[R];
    const int inwid = static_cast<int>(d->inwid);
    const int tail = inwid % kVec;
    const int outtail = d->dims.outwid % kVec;
    const bool extend = (d->options & opts_EXTEND) != 0;
    for (int r = 0; r < R; ++r) {
        RowState& s = st[r];
        s.inp = inps[r];
        s.outp = outps[r];
        if (extend) {
            for (int i = 0; i < 3 * kVec; ++i) s.v[i] = s.inp[xi ? (i & 1) : 0];
        } else {
            std::memset(s.v, d->edge_pad, 3 * kVec);
        }
        std::memset(s.v + 3 * kVec, 0, 2 * kVec);
    }
    const uint8_t* parm = d->parm_blocks();
    constexpr size_t block_bytes = (M == imode_CUBIC ? 5 : 2) * kVec;
    int loops = d->loop_count;
    const ActionDesc* step = d->actions;
    int code = step->action;
    bool second = false;  // running the step's action2
    for (;;) {
        int window = -1;
        bool store = true;
        switch (code) {
            case action_PRE_shift:
                for (RowState& s : st) {
                    s.shift();
                    std::memcpy(s.v + kV0, s.inp, kVec);
                    s.inp += kVec;
                }
                break;
            case action_PRE_shift_partial:
            case action_PRE_shift_partial_rep:
                for (RowState& s : st) {
                    s.shift();
                    uint8_t* v0 = s.v + kV0;
                    std::memcpy(v0, s.inp, static_cast<size_t>(tail));
                    for (int i = tail; i < kVec; ++i)
                        v0[i] = code == action_PRE_shift_partial ? d->edge_pad
                                : xi                             ? v0[tail - 2 + (i & 1)]
                                                                 : v0[tail - 1];
                }
                break;
            case action_PRE_shift_0:
                for (RowState& s : st) {
                    s.shift();
                    std::memset(s.v + kV0, d->edge_pad, kVec);
                }
                break;
            case action_PRE_shift_0_rep:
                for (RowState& s : st) {
                    s.shift();
                    uint8_t* v0 = s.v + kV0;
                    const uint8_t a = v0[-2], b = v0[-1];
                    for (int i = 0; i < kVec; ++i) v0[i] = xi ? ((i & 1) ? b : a) : b;
                }
                break;
            case action_ZOOM_sh_expdel1:
            case action_ZOOM_sh_expxdel1:
                for (RowState& s : st) {
                    std::memcpy(s.v + kV1, s.v + kV0, kVec);
                    std::memcpy(s.v + kV0, s.inp, kVec);
                    s.inp += kVec;
                }
                window = code == action_ZOOM_sh_expdel1 ? kV0 : kV1 + step->extr_off;
                break;
            case action_ZOOM_expdel1: window = kV0; break;
            case action_ZOOM_expxdel1: window = kV1 + step->extr_off; break;
            case action_ZOOM_expxdel2: window = kV2 + kVec / 2 + step->extr_off; break;
            case action_ZOOM_expxdel3: window = kV1 + kVec - step->extr_off; break;
            case action_ZOOM_nostore_expxdel1: window = kV1 + step->extr_off, store = false; break;
            case action_ZOOM_nostore_expxdel2: window = kV2 + kVec / 2 + step->extr_off, store = false; break;
            case action_ZOOM_nostore_expxdel3: window = kV1 + kVec - step->extr_off, store = false; break;
            case action_LOOP:
                if (loops > 1) {
                    --loops;
                    parm -= static_cast<size_t>(step->parms[0]) * kVec;
                    step -= step->extr_off;
                }
                break;
            case action_NOP: break;
            case action_FINAL_store_full:
            case action_FINAL_store_partial: {
                const size_t n = code == action_FINAL_store_full ? kVec : static_cast<size_t>(outtail);
                for (RowState& s : st) std::memcpy(s.outp, s.prev, n);
                return;
            }
            default: return;  // unbound code: the binding refuses such descriptors
        }
        if (window >= 0) {
            for (RowState& s : st) {
                if (store) {
                    std::memcpy(s.outp, s.prev, kVec);
                    s.outp += kVec;
                }
                zoom_vector<M>(s.v + window, parm, s.prev);
            }
            parm += block_bytes;
        }
        // A PRE action continues with its step's second action.
        if (!second && code <= action_PRE_shift_0_rep && step->action2 >= 0) {
            second = true;
            code = step->action2;
            continue;
        }
        second = false;
        ++step;
        code = step->action;
    }
}

}  // namespace

template <InterpMode M>
const uint32_t* row_exec_zoom(const HScalerDesc* descp, const uint8_t* inp, uint8_t* outp) {
    if (inp == nullptr) return kActionLabels;
    run_rows<M, 1>(descp, &inp, &outp);
    return nullptr;
}

template <InterpMode M>
const uint32_t* row_exec2_zoom(const HScalerDesc* descp, const uint8_t* inp0, const uint8_t* inp1, uint8_t* outp0,
                               uint8_t* outp1) {
    if (inp0 == nullptr || inp1 == nullptr) return kActionLabels;
    const uint8_t* in[2] = {inp0, inp1};
    uint8_t* out[2] = {outp0, outp1};
    run_rows<M, 2>(descp, in, out);
    return nullptr;
}

template const uint32_t* row_exec_zoom<imode_BILIN>(const HScalerDesc*, const uint8_t*, uint8_t*);
template const uint32_t* row_exec_zoom<imode_BILIN_X2>(const HScalerDesc*, const uint8_t*, uint8_t*);
template const uint32_t* row_exec_zoom<imode_CUBIC>(const HScalerDesc*, const uint8_t*, uint8_t*);
template const uint32_t* row_exec2_zoom<imode_BILIN>(const HScalerDesc*, const uint8_t*, const uint8_t*, uint8_t*,
                                                     uint8_t*);
template const uint32_t* row_exec2_zoom<imode_BILIN_X2>(const HScalerDesc*, const uint8_t*, const uint8_t*, uint8_t*,
                                                        uint8_t*);
template const uint32_t* row_exec2_zoom<imode_CUBIC>(const HScalerDesc*, const uint8_t*, const uint8_t*, uint8_t*,
                                                     uint8_t*);

int installFunctionPointersforZoom(HScalerDesc* descp) {
    const uint32_t o = descp->options;
    const InterpMode m = (o & opts_XINTERLEAVE2) ? imode_BILIN_X2 : (o & opts_CUBIC) ? imode_CUBIC : imode_BILIN;
    descp->imode = m;
    switch (m) {
        case imode_BILIN_X2:
            descp->row_exec_func = row_exec_zoom<imode_BILIN_X2>;
            descp->row_exec2_func = row_exec2_zoom<imode_BILIN_X2>;
            break;
        case imode_CUBIC:
            descp->row_exec_func = row_exec_zoom<imode_CUBIC>;
            descp->row_exec2_func = row_exec2_zoom<imode_CUBIC>;
            break;
        default:
            descp->row_exec_func = row_exec_zoom<imode_BILIN>;
            descp->row_exec2_func = row_exec2_zoom<imode_BILIN>;
            break;
    }
    descp->fullrow_exec_func = descp->row_exec_func;
    descp->fullrow_exec2_func = descp->row_exec2_func;
    // The steps keep their codes; each must name an entry of the tables.
    const uint32_t* labels = descp->row_exec_func(descp, nullptr, nullptr);
    for (int i = 0; i < descp->n_actions; ++i) {
        const ActionDesc& a = descp->actions[i];
        if (a.action < 0 || a.action >= kActions || labels[a.action] != static_cast<uint32_t>(a.action))
            return res_INTERNAL_ERR;
        if (a.action2 != -1 && (a.action2 < 0 || a.action2 >= kActions)) return res_INTERNAL_ERR;
    }
    return 0;
}

}  // namespace ypx_scaler
