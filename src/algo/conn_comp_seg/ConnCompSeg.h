/*
 * Connected-component blob segmentation.
 *
 * This holds the size of the blob metadata buffer, which the persist
 * buffer's layout is built from, and the labelling and selection entries
 * (for now still-camera stand-ins, in ConnCompSeg_blobs.cpp). The buffer
 * keeps a labelling of a W x H mask: a 12-byte header, a label mask of
 * W x H int32, the 8-byte union-find header and two int32 arrays (parents and sizes) of
 * max_sets = 2 + ((H + 1) / 2) x ((W + 1) / 2) entries each.
 */
#ifndef CORVANTA_ALGO_CONN_COMP_SEG_CONNCOMPSEG_H
#define CORVANTA_ALGO_CONN_COMP_SEG_CONNCOMPSEG_H

#include <cstdint>

/* The plane container (array_wrapper.h); callers of the mask entries
 * include it. */
template <typename T>
class ArrayWrapper;

class ConnCompSeg {
public:
    /* Bytes of the metadata buffer of a width x height mask:
     * 36 + 4 x width x height + 8 x ((height + 1) / 2) x ((width + 1) / 2),
     * computed in 64 bits; 0 when width or height is negative. Every
     * non-negative int pair fits except the very largest: a total beyond
     * 2^64 - 1 gives UINT64_MAX, which no buffer can hold. */
    static uint64_t get_metadata_size(int width, int height);

    /* Labels src_mask into the metadata buffer (metadata_size bytes at
     * metadata_buf_ptr). */
    static void get_blobs_metadata(ArrayWrapper<unsigned char> src_mask, uint8_t* metadata_buf_ptr,
                                   uint32_t metadata_size);

    /* The blobs of the labelling stored in the metadata buffer that touch
     * guide_mask, as 255 in blob_mask (0 elsewhere); with
     * invalidate_metadata the buffer is marked as holding no labelling. */
    static void get_blobs(ArrayWrapper<unsigned char> guide_mask, uint8_t* metadata_buf_ptr,
                          uint32_t metadata_size, bool invalidate_metadata,
                          ArrayWrapper<unsigned char> blob_mask);

    /* Labels src_mask and writes its blobs that touch guide_mask as 255
     * into blob_mask (0 elsewhere). */
    static void get_blobs(ArrayWrapper<unsigned char> src_mask, ArrayWrapper<unsigned char> guide_mask,
                          ArrayWrapper<unsigned char> blob_mask);
};

#endif /* CORVANTA_ALGO_CONN_COMP_SEG_CONNCOMPSEG_H */
