/*
 * Results of the Gaussian scale-by-two entries (downscale_gaussian5x5 and
 * upscale_gaussian5x5 with their layers): 0 when the destination was
 * written, a negative code when nothing was written.
 */
#ifndef CORVANTA_ALGO_SCALE_GAUSSIAN5X5_RESULT_H
#define CORVANTA_ALGO_SCALE_GAUSSIAN5X5_RESULT_H

enum gaussian5x5_result {
    gaussian5x5_OK = 0,
    /* a null plane, an empty size, a stride shorter than its row, or a
     * destination smaller than the result */
    gaussian5x5_BAD_PLANE = -1,
    /* the vector unit was refused */
    gaussian5x5_NO_VECTOR_UNIT = -2,
};

#endif /* CORVANTA_ALGO_SCALE_GAUSSIAN5X5_RESULT_H */
