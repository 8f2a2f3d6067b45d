/*
 * tebrix: the host stand-in for the DSP's vision library.
 *
 * Filters, Gaussian scaling by two, resampling, pyramids, pyramidal
 * Lucas-Kanade tracking, a rectangle histogram, the four-point
 * perspective transform, a Cholesky solver and NV12 to RGBA conversion,
 * built as thin adapters over OpenCV that work on the caller's memory.
 *
 * Conventions shared by every operation:
 * - Images are 8-bit planes given as (data, width, height, stride); every
 *   stride is in bytes and must be at least the row's width in bytes.
 *   Nothing is read or written outside the described rows and widths.
 * - A null pointer, a zero width or height, a stride below the width or
 *   an unknown enumeration value gives TEBRIX_EBADPARAM before anything is
 *   written. An error inside the underlying library gives TEBRIX_EFAIL and
 *   a scratch allocation that fails gives TEBRIX_ENOMEM; neither lets an
 *   exception out.
 * - A destination may be the source itself (same pointer and stride):
 *   the operations read their whole input before they write.
 * - Every call is reentrant and may run on several threads at once.
 *   OpenCV's own worker threads are switched off on first use: the
 *   library's worker threads are the parallelism.
 *
 * Semantics and test notes: host/README.md.
 */
#ifndef CORVANTA_HOST_TEBRIX_H
#define CORVANTA_HOST_TEBRIX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- records and enumerations ----------------------------------------- */

typedef struct {
    int32_t x;
    int32_t y;
    uint32_t width;
    uint32_t height;
} tbxRect;

typedef struct {
    uint32_t width;
    uint32_t height;
} tbxSize;

/* One pyramid level: its data, columns, rows and stride in bytes. */
typedef struct {
    uint8_t* ptr;
    uint32_t width;
    uint32_t height;
    uint32_t stride;
} tbxPyramidLevel_v2;

/* Point correspondences: point i of `from` is (from[i * fromStride],
 * from[i * fromStride + 1]), likewise for `to` (strides in floats); the
 * `numIndices` entries of `indices` select the correspondences in use. */
typedef struct {
    const float* from;
    const float* to;
    uint32_t fromStride;
    uint32_t toStride;
    uint32_t numCorrespondences;
    const uint16_t* indices;
    uint32_t numIndices;
} tbxCorrespondences;

typedef enum {
    TEBRIX_SUCCESS = 0,
    TEBRIX_EFAIL = 1,     /* the underlying library failed; see above */
    TEBRIX_ENOMEM = 2,    /* scratch memory could not be allocated */
    TEBRIX_EBADPARAM = 3  /* an argument was refused; nothing was written */
} tbxStatus;

/* Border types. UNDEFINED lets the library choose: it replicates the edge
 * pixel, which for the minimum and maximum filters is the same as taking
 * the extremum over the neighbours inside the image. */
typedef enum {
    TEBRIX_BORDER_UNDEFINED = 0,
    TEBRIX_BORDER_CONSTANT = 1,   /* pixels outside hold the border value */
    TEBRIX_BORDER_REPLICATE = 2   /* pixels outside repeat the edge pixel */
} tbxBorderType;

/* Termination criteria of the tracker. */
typedef enum {
    TEBRIX_TERM_CRITERIA_ITERATIONS = 0,  /* stop after the iteration count */
    TEBRIX_TERM_CRITERIA_EPSILON = 1,     /* stop when the step is below epsilon */
    TEBRIX_TERM_CRITERIA_BOTH = 2         /* whichever comes first */
} tbxTermCriteria;

typedef enum {
    TEBRIX_PYRAMID_SCALE_HALF = 0
} tbxPyramidScale;

typedef enum {
    TEBRIX_INTERPOLATION_TYPE_NEAREST_NEIGHBOR = 0,
    TEBRIX_INTERPOLATION_TYPE_BILINEAR = 1
} tbxInterpolationType;

/* Enumeration arguments travel as plain integers (border type, scale and
 * interpolation as uint32_t, the termination criterion as one byte), so a
 * caller can pass a stored value without a cast and an unknown value is
 * refused instead of being undefined. */

/* ---- filters ---------------------------------------------------------- */

/* 8-bit 3x3 Sobel gradient magnitude: dst = min(|gx| + |gy|, 255), where
 * gx and gy are the 3x3 Sobel derivatives (kernels [-1 0 1; -2 0 2; -1 0 1]
 * and its transpose) with the edge replicated. */
tbxStatus tbxFilterSobel3x3u8_v2(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight,
                                 uint32_t srcStride, uint8_t* dst, uint32_t dstStride);

/* dst = trueValue where src > threshold (strictly), falseValue elsewhere.
 * A threshold of 255 or more gives falseValue everywhere. May run in
 * place. */
tbxStatus tbxFilterThresholdu8_v3(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight,
                                  uint32_t srcStride, uint8_t* dst, uint32_t dstStride,
                                  uint32_t threshold, uint8_t trueValue, uint8_t falseValue);

/* 3x3 median, minimum (erosion) and maximum (dilation). Pixels outside the
 * image follow borderType (tbxBorderType); borderValue is used by
 * TEBRIX_BORDER_CONSTANT. */
tbxStatus tbxFilterMedian3x3u8_v3(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight,
                                  uint32_t srcStride, uint8_t* dst, uint32_t dstStride,
                                  uint32_t borderType, uint8_t borderValue);
tbxStatus tbxFilterErode3x3u8_v3(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight,
                                 uint32_t srcStride, uint8_t* dst, uint32_t dstStride,
                                 uint32_t borderType, uint8_t borderValue);
tbxStatus tbxFilterDilate3x3u8_v3(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight,
                                  uint32_t srcStride, uint8_t* dst, uint32_t dstStride,
                                  uint32_t borderType, uint8_t borderValue);

/* N x N minimum and maximum over a square element centred on the pixel,
 * N = 5 or 9 (anything else is refused); only pixels inside the image
 * take part. */
tbxStatus tbxFilterErodeNxNu8(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight,
                              uint32_t srcStride, uint8_t* dst, uint32_t dstStride, uint32_t N);
tbxStatus tbxFilterDilateNxNu8(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight,
                               uint32_t srcStride, uint8_t* dst, uint32_t dstStride, uint32_t N);

/* ---- per-pixel arithmetic --------------------------------------------- */

/* dst = src1 & src2, each plane with its own stride. */
tbxStatus tbxBitwiseAndu8(const uint8_t* src1, uint32_t width, uint32_t height,
                          uint32_t src1Stride, const uint8_t* src2, uint32_t src2Stride,
                          uint8_t* dst, uint32_t dstStride);

/* dst = src1 | src2, both sources stepped with the one srcStride. */
tbxStatus tbxBitwiseOru8(const uint8_t* src1, const uint8_t* src2, uint32_t width,
                         uint32_t height, uint32_t srcStride, uint8_t* dst, uint32_t dstStride);

/* dst = src1 - src2 as int16 (-255..255). dst must be 2-byte aligned and
 * dstStride (bytes) even and at least 2 * width. */
tbxStatus tbxSubtractu8s16(const uint8_t* src1, uint32_t width, uint32_t height,
                           uint32_t src1Stride, const uint8_t* src2, uint32_t src2Stride,
                           int16_t* dst, uint32_t dstStride);

/* ---- scaling and pyramids --------------------------------------------- */

/* 5x5 Gaussian filter and decimation into (srcWidth / 2) x (srcHeight / 2)
 * pixels, both rounded down (a source narrower or lower than 2 pixels is
 * refused). */
tbxStatus tbxScaleDownBy2Gaussian5x5u8_v2(const uint8_t* src, uint32_t srcWidth,
                                          uint32_t srcHeight, uint32_t srcStride, uint8_t* dst,
                                          uint32_t dstStride);

/* 5x5 Gaussian up-scaling into exactly (2 * srcWidth) x (2 * srcHeight)
 * pixels. */
tbxStatus tbxScaleUpBy2Gaussian5x5u8_v2(const uint8_t* src, uint32_t srcWidth,
                                        uint32_t srcHeight, uint32_t srcStride, uint8_t* dst,
                                        uint32_t dstStride);

/* Resamples the source onto dstWidth x dstHeight pixels with nearest
 * neighbour or bilinear interpolation (tbxInterpolationType), pixel
 * centres aligned. Samples outside the source, which only bilinear
 * enlarging meets, follow borderType and borderValue. */
tbxStatus tbxScaleu8_v2(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight,
                        uint32_t srcStride, uint8_t* dst, uint32_t dstWidth, uint32_t dstHeight,
                        uint32_t dstStride, uint32_t interpolation, uint32_t borderType,
                        uint8_t borderValue);

/* Fills levels 1 .. numLevels - 1 of `pyramid`, each from the level before
 * (level 0 is the given source; pyramid[0] is not read or written) with
 * tbxScaleDownBy2Gaussian5x5u8_v2, into the buffers the descriptors give.
 * Each level's size must be half the size of the level before, rounded
 * down or up, on both axes; otherwise nothing is written and the result is
 * TEBRIX_EBADPARAM. scale must be TEBRIX_PYRAMID_SCALE_HALF. */
tbxStatus tbxPyramidCreateu8_v3(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight,
                                uint32_t srcStride, uint32_t numLevels, uint32_t scale,
                                tbxPyramidLevel_v2* pyramid);

/* ---- tracking ---------------------------------------------------------- */

/* Pyramidal Lucas-Kanade tracking of nFeatures points (x, y float pairs in
 * pixels of level 0) from the source pyramid into the destination pyramid.
 *
 * Level 0 of the source is (src, width, height, stride); level 0 of the
 * destination is (dst, width, height, dstPyr[0].stride). Levels 1 ..
 * nPyramidLevels - 1 come from srcPyr[k] and dstPyr[k]; each is half the
 * size of the level before (rounded down or up) and both pyramids have the
 * same sizes. The levels need no border: each is copied into a scratch
 * image with the border the tracker reads.
 *
 * The window is windowWidth x windowHeight (each at least 3); termCriteria
 * (tbxTermCriteria) with maxIterations (0..100 used) and maxEpsilon (in
 * pixels) ends the iterations on each level. With useInitialEstimate
 * non-zero the search starts from featureXY_estimate (read only then).
 *
 * For every point i: featureXY_out[2i], [2i + 1] = the tracked position,
 * featureStatus[i] = 1 when tracked, 0 when lost (for a lost point the
 * position is the tracker's last estimate). featureXY_out may be
 * featureXY. nFeatures 0 returns TEBRIX_SUCCESS at once without reading
 * any other argument. */
tbxStatus tbxTrackLKOpticalFlowu8_v3(const uint8_t* src, const uint8_t* dst, uint32_t width,
                                     uint32_t height, uint32_t stride,
                                     const tbxPyramidLevel_v2* srcPyr,
                                     const tbxPyramidLevel_v2* dstPyr, const float* featureXY,
                                     const float* featureXY_estimate, float* featureXY_out,
                                     int32_t* featureStatus, int32_t nFeatures,
                                     int32_t windowWidth, int32_t windowHeight,
                                     int32_t nPyramidLevels, uint8_t termCriteria,
                                     int32_t maxIterations, float maxEpsilon,
                                     int32_t useInitialEstimate);

/* ---- statistics and geometry ------------------------------------------ */

/* Writes into histogram[0..255] the number of pixels of each grey level in
 * the rectangle of recWidth x recHeight pixels whose top-left pixel is at
 * column xBegin, row yBegin of the plane at src (the counts replace what
 * the array held). An empty rectangle gives 256 zeros. The rectangle must
 * start at a non-negative position and end within the stride; a refused
 * rectangle also leaves 256 zeros. */
tbxStatus tbxImageIntensityHistogram(const uint8_t* src, uint32_t srcStride, int32_t xBegin,
                                     int32_t yBegin, uint32_t recWidth, uint32_t recHeight,
                                     int32_t* histogram);

/* The 3x3 row-major homography H (9 floats, H[8] = 1) that maps each of
 * the four source points src1[2i], src1[2i + 1] onto the destination point
 * src2[2i], src2[2i + 1]. Degenerate points (for example three on one
 * line, or equal points) never raise an error: when the linear system has
 * no solution, or a point or the result is not finite, the result is
 * TEBRIX_EFAIL and all nine floats are NaN; a system that is only nearly
 * singular gives a finite matrix that need not map the points well.
 * Reentrant: no state is shared between calls. */
tbxStatus tbxGetPerspectiveTransformf32(const float* src1, const float* src2,
                                        float* transformCoefficient);

/* Solves A x = b for the N x N symmetric positive-definite A (row-major).
 * Only the upper triangle of A (row <= column) is read; A and b are not
 * written. diag is a work vector of N floats that receives the diagonal of
 * the Cholesky factor. Returns non-zero when the solution is in x[0..N-1],
 * 0 when there is none (A not positive definite or too close to singular
 * for single precision, a non-finite value, a null pointer, N of 0 or
 * above 4096); x and diag are then untouched. */
int tbxSolveCholeskyf32(const float* A, const float* b, float* diag, uint32_t N, float* x);

/* ---- colour ------------------------------------------------------------ */

/* NV12 (a luma plane followed by interleaved chroma, U at even and V at odd
 * bytes) to RGBA pixels (bytes R, G, B, 255 in memory order; BT.601 video
 * range). The chroma plane of srcHeight / 2 rows starts right after the
 * luma rows, at src + srcHeight * srcYStride, with srcCStride bytes per
 * row. srcWidth and srcHeight must be even; dst must be 4-byte aligned and
 * dstStride (bytes) a multiple of 4, at least 4 * srcWidth. */
tbxStatus tbxColorYCrCb420PseudoPlanarToRGB8888u8(const uint8_t* src, uint32_t srcWidth,
                                                  uint32_t srcHeight, uint32_t srcYStride,
                                                  uint32_t srcCStride, uint32_t* dst,
                                                  uint32_t dstStride);

#ifdef __cplusplus
}  /* extern "C" */

/* Intersection of two rectangles: x = max(a.x, b.x) (signed); width =
 * min(a.x + a.width, b.x + b.width) - x with the right edges compared and
 * subtracted as unsigned 32-bit numbers; y and height likewise. A width of
 * 0, and then a height of 0, gives {0, 0, 0, 0}. Rectangles that do not
 * overlap give a wrapped (huge) width or height that the caller's
 * alignment clamps; only an exact 0 is turned into the empty rectangle. */
inline tbxRect operator&(const tbxRect& a, const tbxRect& b) {
    const tbxRect empty = {0, 0, 0, 0};
    tbxRect r;
    r.x = a.x > b.x ? a.x : b.x;
    const uint32_t ar = static_cast<uint32_t>(a.x) + a.width;
    const uint32_t br = static_cast<uint32_t>(b.x) + b.width;
    r.width = (ar < br ? ar : br) - static_cast<uint32_t>(r.x);
    if (r.width == 0) return empty;
    r.y = a.y > b.y ? a.y : b.y;
    const uint32_t ab = static_cast<uint32_t>(a.y) + a.height;
    const uint32_t bb = static_cast<uint32_t>(b.y) + b.height;
    r.height = (ab < bb ? ab : bb) - static_cast<uint32_t>(r.y);
    if (r.height == 0) return empty;
    return r;
}
#endif

#endif /* CORVANTA_HOST_TEBRIX_H */
