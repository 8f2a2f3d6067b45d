/*
 * Connected-component blob segmentation.
 *
 * For now this holds the size of the blob metadata buffer, which the
 * persist buffer's layout is built from. The buffer keeps a labelling of a
 * W x H mask: a 12-byte header, a label mask of W x H int32, the 8-byte
 * union-find header and two int32 arrays (parents and sizes) of
 * max_sets = 2 + ((H + 1) / 2) x ((W + 1) / 2) entries each.
 */
#ifndef CORVANTA_ALGO_CONN_COMP_SEG_CONNCOMPSEG_H
#define CORVANTA_ALGO_CONN_COMP_SEG_CONNCOMPSEG_H

#include <cstdint>

class ConnCompSeg {
public:
    /* Bytes of the metadata buffer of a width x height mask:
     * 36 + 4 x width x height + 8 x ((height + 1) / 2) x ((width + 1) / 2),
     * computed in 64 bits; 0 when width or height is negative. Every
     * non-negative int pair fits except the very largest: a total beyond
     * 2^64 - 1 gives UINT64_MAX, which no buffer can hold. */
    static uint64_t get_metadata_size(int width, int height);
};

#endif /* CORVANTA_ALGO_CONN_COMP_SEG_CONNCOMPSEG_H */
