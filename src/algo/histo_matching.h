/*
 * Still-camera stand-in for the brightness matching (the histogram shift
 * of each frame's luma towards the reference's). It behaves as for a
 * perfectly still camera under constant light: the shift is 0.
 */
#ifndef CORVANTA_ALGO_HISTO_MATCHING_H
#define CORVANTA_ALGO_HISTO_MATCHING_H

#include "array_wrapper.h"
#include "ref_frame_params.h"
#include "tebrix_corvanta_params.h"

/* A new luma plane of curr_frame's rows and columns (stride rounded up to
 * 128) holding the brightness-matched frame; the caller's plane is not
 * changed. Records the frame's shift in the state's fallback statistics.
 * Stand-in: the shift is 0, so the new plane holds curr_frame's bytes. */
ArrayWrapper<unsigned char> match_histogram_common_region(refFrameParams& ref_frame_params,
                                                          ArrayWrapper<unsigned char>& curr_frame,
                                                          tebrix_histo_matching_params& params);

#endif /* CORVANTA_ALGO_HISTO_MATCHING_H */
