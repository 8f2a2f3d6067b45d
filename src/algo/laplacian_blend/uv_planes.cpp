// Chroma split and merge: the split's allocation over the two-thread
// kernel, and the single-thread vector merge with its plane checks and
// the scalar form used when the vector unit is refused.
#include "uv_planes.h"

#include <cstddef>
#include <cstdint>

#include "corvanta_log.h"
#include "kelm.h"
#include "ypx.h"

namespace {

constexpr int kVec = YPX_VECTOR_BYTES;

// Whole vectors of a row of `bytes` bytes (bytes >= 0).
inline long long vectors_of(long long bytes) { return (bytes + kVec - 1) / kVec; }

// Bytes from row to row of a plane, and whether its start is aligned.
template <typename T>
inline long long stride_bytes(const ArrayWrapper<T>& p) {
    return static_cast<long long>(p.stride()) * static_cast<long long>(sizeof(T));
}
template <typename T>
inline bool aligned_start(const ArrayWrapper<T>& p) {
    return reinterpret_cast<uintptr_t>(p.array()) % kVec == 0;
}

// A stride that whole-vector rows of `row_vectors` vectors can use.
template <typename T>
inline bool vector_stride(const ArrayWrapper<T>& p, long long row_vectors) {
    const long long s = stride_bytes(p);
    return s % kVec == 0 && s >= row_vectors * kVec;
}

// The interleave of one source vector pair, U first.
template <typename T>
struct Interleave;
template <>
struct Interleave<unsigned char> {
    static inline __attribute__((always_inline)) ypx_vu8x2 of(const uint8_t* u, const uint8_t* v) {
        return ypx_interleave_vu8(ypx_load_vu8(u), ypx_load_vu8(v));
    }
};
template <>
struct Interleave<short> {
    static inline __attribute__((always_inline)) ypx_vu8x2 of(const uint8_t* u, const uint8_t* v) {
        const ypx_vu16x2 w = ypx_interleave_vu16(ypx_load_vu16(u), ypx_load_vu16(v));
        return ypx_vu8x2{(ypx_vu8)w.lo, (ypx_vu8)w.hi};
    }
};

// The row kernel's bytes without the vector unit: `pairs` U and V
// elements of every row interleaved, each plane with its own stride.
template <typename T>
void scalar_interleave(const ArrayWrapper<T>& u, const ArrayWrapper<T>& v, const ArrayWrapper<T>& dst, int rows,
                       long long pairs) {
    for (int r = 0; r < rows; ++r) {
        const T* pu = u.array(r);
        const T* pv = v.array(r);
        T* pd = dst.array(r);
        for (long long i = 0; i < pairs; ++i) {
            pd[2 * i] = pu[i];
            pd[2 * i + 1] = pv[i];
        }
    }
}

template <typename T>
void report_refused(const ArrayWrapper<T>& u, const ArrayWrapper<T>& v, const ArrayWrapper<T>& dst) {
    CORVANTA_LOG_RT(CORVANTA_LOG_ERROR,
                    "pack_UV_plane_YPX: planes do not fit (U %d x %d / %d, V %d x %d / %d, dst %d x %d / %d); "
                    "nothing written\n",
                    u.rows(), u.cols(), u.stride(), v.rows(), v.cols(), v.stride(), dst.rows(), dst.cols(),
                    dst.stride());
}

}  // namespace

void create_unpack_UV_plane(ArrayWrapper<unsigned char>& img_chroma, ArrayWrapper<unsigned char>& img_chroma_U,
                            ArrayWrapper<unsigned char>& img_chroma_V) {
    ArrayWrapper<unsigned char> img_chroma_U_(img_chroma.rows(), img_chroma.cols() / 2);
    ArrayWrapper<unsigned char> img_chroma_V_(img_chroma.rows(), img_chroma.cols() / 2);
    unpack_UV_plane_YPX(img_chroma, img_chroma_U_, img_chroma_V_);
    img_chroma_U = img_chroma_U_;
    img_chroma_V = img_chroma_V_;
}

template <typename T, bool STORE_LAST_HI>
void pack_UV_plane_YPX_process_line(uint8_t* U_ptr, uint8_t* V_ptr, int num_vec, uint8_t* dst_ptr) {
    const ptrdiff_t last = num_vec > 1 ? num_vec - 1 : 0;
    for (ptrdiff_t i = 0; i < last; ++i) {
        const ypx_vu8x2 cur_interleaved = Interleave<T>::of(U_ptr + kVec * i, V_ptr + kVec * i);
        ypx_store_vu8(dst_ptr + 2 * kVec * i, cur_interleaved.lo);
        ypx_store_vu8(dst_ptr + 2 * kVec * i + kVec, cur_interleaved.hi);
    }
    const ypx_vu8x2 cur_interleaved = Interleave<T>::of(U_ptr + kVec * last, V_ptr + kVec * last);
    ypx_store_vu8(dst_ptr + 2 * kVec * last, cur_interleaved.lo);
    if (STORE_LAST_HI) ypx_store_vu8(dst_ptr + 2 * kVec * last + kVec, cur_interleaved.hi);
}

template <typename T>
void pack_UV_plane_YPX(ArrayWrapper<T>& img_chroma_U, ArrayWrapper<T>& img_chroma_V, ArrayWrapper<T>& img_chroma) {
    const ArrayWrapper<T>& u = img_chroma_U;
    const ArrayWrapper<T>& v = img_chroma_V;
    const ArrayWrapper<T>& dst = img_chroma;
    // A U plane without rows still takes and gives back the unit (and
    // writes nothing); one with rows but no columns returns at once.
    const int rows = u.rows();
    if (rows > 0 && u.cols() <= 0) return;

    const long long num_vec = vectors_of(static_cast<long long>(u.cols()) * static_cast<long long>(sizeof(T)));
    const long long num_vec_dst = vectors_of(static_cast<long long>(dst.cols()) * static_cast<long long>(sizeof(T)));
    const bool store_last_hi = 2 * num_vec <= num_vec_dst;
    const long long written_vec = store_last_hi ? 2 * num_vec : 2 * num_vec - 1;
    if (rows > 0 &&
        (v.rows() != rows || v.cols() != u.cols() || dst.cols() != 2LL * u.cols() || dst.rows() < rows ||
         u.array() == nullptr || v.array() == nullptr || dst.array() == nullptr || !aligned_start(u) ||
         !aligned_start(v) || !aligned_start(dst) || !vector_stride(u, num_vec) || !vector_stride(v, num_vec) ||
         !vector_stride(dst, written_vec))) {
        report_refused(u, v, dst);
        return;
    }

    const int ret = kelm_ypx_lock(KELM_YPX_MODE_128B);
    if (ret != 0) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "CorVanta %s: YPX lock failed: ret: %d\n", "pack_UV_plane_YPX", ret);
        // The same bytes as the vector rows: written_vec vectors of pairs.
        scalar_interleave(u, v, dst, rows, written_vec * kVec / static_cast<long long>(2 * sizeof(T)));
        return;
    }
    void (*const line_processor)(uint8_t*, uint8_t*, int, uint8_t*) =
        store_last_hi ? pack_UV_plane_YPX_process_line<T, true> : pack_UV_plane_YPX_process_line<T, false>;
    auto* U_ptr = reinterpret_cast<uint8_t*>(u.array());
    auto* V_ptr = reinterpret_cast<uint8_t*>(v.array());
    auto* dst_ptr = reinterpret_cast<uint8_t*>(dst.array());
    const ptrdiff_t u_step = u.stride_in_bytes(), v_step = v.stride_in_bytes(), d_step = dst.stride_in_bytes();
    for (int r = 0; r < rows; ++r) {
        line_processor(U_ptr, V_ptr, static_cast<int>(num_vec), dst_ptr);
        U_ptr += u_step;
        V_ptr += v_step;
        dst_ptr += d_step;
    }
    kelm_ypx_unlock();
}

template void pack_UV_plane_YPX<unsigned char>(ArrayWrapper<unsigned char>&, ArrayWrapper<unsigned char>&,
                                               ArrayWrapper<unsigned char>&);
template void pack_UV_plane_YPX<short>(ArrayWrapper<short>&, ArrayWrapper<short>&, ArrayWrapper<short>&);
template void pack_UV_plane_YPX_process_line<unsigned char, false>(uint8_t*, uint8_t*, int, uint8_t*);
template void pack_UV_plane_YPX_process_line<unsigned char, true>(uint8_t*, uint8_t*, int, uint8_t*);
template void pack_UV_plane_YPX_process_line<short, false>(uint8_t*, uint8_t*, int, uint8_t*);
template void pack_UV_plane_YPX_process_line<short, true>(uint8_t*, uint8_t*, int, uint8_t*);
