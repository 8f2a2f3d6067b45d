/*
 * Chroma split and merge: an interleaved chroma plane (U at the even and V
 * at the odd elements of every row, U first) into a U and a V plane, and
 * back.
 *
 * Split. create_unpack_UV_plane and unpack_UV_plane run the two-thread
 * kernel unpack_UV_plane_YPX (pixel_kernels.h), with its checks, scalar
 * path and lock handling.
 *
 * Merge. pack_UV_plane_YPX<T> (T = unsigned char or short) interleaves a U
 * and a V plane on the calling thread, holding the vector unit from before
 * the first row to after the last. Each source row is read as
 * num_vec = ceil(U columns x sizeof(T) / 128) whole aligned vectors; every
 * source vector but the last gives two aligned destination vectors, the
 * last gives one, or two when 2 x num_vec <= num_vec_dst (the destination
 * row's columns in vectors). So a row of the destination receives exactly
 * num_vec_dst whole vectors when it has twice U's columns: the bytes past
 * its last column up to that vector end hold the interleave of the U and V
 * bytes past theirs.
 *
 * The merge checks its planes before it takes the unit; nothing is written
 * and an error-level runtime line names the shapes when
 * - V does not have U's rows and columns, the destination does not have
 *   twice U's columns or has fewer rows than U, or a plane has no data;
 * - a plane does not start on a 128-byte boundary, a stride is not a
 *   multiple of 128 bytes, or a stride is shorter than the row's vectors
 *   (num_vec for U and V, what the row kernel writes for the destination).
 * A U plane with no rows takes and gives back the unit and writes
 * nothing; one with rows but no columns returns at once, before the lock.
 * When the unit is refused it logs "CorVanta pack_UV_plane_YPX: YPX lock
 * failed: ret: <code>" at error level and writes the same bytes with
 * scalar code, so the destination never keeps stale bytes.
 */
#ifndef CORVANTA_ALGO_LAPLACIAN_BLEND_UV_PLANES_H
#define CORVANTA_ALGO_LAPLACIAN_BLEND_UV_PLANES_H

#include <cstdint>

#include "array_wrapper.h"
#include "pixel_kernels.h"

/* New owned U and V planes of img_chroma's rows by img_chroma's columns / 2
 * (default stride) filled from img_chroma, assigned to img_chroma_U and
 * img_chroma_V (shallow: the wrappers release what they held). */
void create_unpack_UV_plane(ArrayWrapper<unsigned char>& img_chroma, ArrayWrapper<unsigned char>& img_chroma_U,
                            ArrayWrapper<unsigned char>& img_chroma_V);

/* Splits img_chroma into the caller's U and V planes (rows of img_chroma,
 * columns / 2; the blend passes the two halves of a U-over-V plane). */
inline void unpack_UV_plane(ArrayWrapper<unsigned char>& img_chroma, ArrayWrapper<unsigned char>& img_chroma_U,
                            ArrayWrapper<unsigned char>& img_chroma_V) {
    unpack_UV_plane_YPX(img_chroma, img_chroma_U, img_chroma_V);
}

/* Interleaves img_chroma_U and img_chroma_V into img_chroma, which has its
 * storage (see the top of this file). */
template <typename T>
void pack_UV_plane_YPX(ArrayWrapper<T>& img_chroma_U, ArrayWrapper<T>& img_chroma_V, ArrayWrapper<T>& img_chroma);

/* One row: num_vec source vectors of U and of V (at least one is always
 * processed) interleaved, U first, into 2 x num_vec - 1 destination
 * vectors, or 2 x num_vec with STORE_LAST_HI. Aligned whole vectors; runs
 * under the caller's hold of the vector unit. */
template <typename T, bool STORE_LAST_HI>
void pack_UV_plane_YPX_process_line(uint8_t* U_ptr, uint8_t* V_ptr, int num_vec, uint8_t* dst_ptr);

/* A new owned plane of U's rows by twice U's columns (default stride)
 * filled by pack_UV_plane_YPX, assigned to img_chroma. */
template <typename T>
inline void create_pack_UV_plane(ArrayWrapper<T>& img_chroma_U, ArrayWrapper<T>& img_chroma_V,
                                 ArrayWrapper<T>& img_chroma) {
    ArrayWrapper<T> img_chroma_(img_chroma_U.rows(), 2 * img_chroma_U.cols());
    pack_UV_plane_YPX<T>(img_chroma_U, img_chroma_V, img_chroma_);
    img_chroma = img_chroma_;
}

extern template void pack_UV_plane_YPX<unsigned char>(ArrayWrapper<unsigned char>&, ArrayWrapper<unsigned char>&,
                                                      ArrayWrapper<unsigned char>&);
extern template void pack_UV_plane_YPX<short>(ArrayWrapper<short>&, ArrayWrapper<short>&, ArrayWrapper<short>&);
extern template void pack_UV_plane_YPX_process_line<unsigned char, false>(uint8_t*, uint8_t*, int, uint8_t*);
extern template void pack_UV_plane_YPX_process_line<unsigned char, true>(uint8_t*, uint8_t*, int, uint8_t*);
extern template void pack_UV_plane_YPX_process_line<short, false>(uint8_t*, uint8_t*, int, uint8_t*);
extern template void pack_UV_plane_YPX_process_line<short, true>(uint8_t*, uint8_t*, int, uint8_t*);

#endif /* CORVANTA_ALGO_LAPLACIAN_BLEND_UV_PLANES_H */
