/*
 * Geometry and mask helpers shared by the analysis driver and its steps.
 *
 * - Frame sizing for pyramids: crop_frame (a top-left view rounded down to
 *   a multiple of 2^(levels - 1)) and pad_frame (rounded up, filled by
 *   mirroring).
 * - Region-of-interest masks from rectangles or from an outside mask.
 * - Small square matrices: minor, determinant (cofactor expansion),
 *   inverse; invert_transform for a 3 x 3 homography.
 * - Points through a homography, and the display region: the largest
 *   axis-aligned rectangle inside the warped frame's corners.
 * - A Cartesian-to-polar conversion and two rotation-matrix builders.
 *
 * Matrices and homographies are ArrayWrapper<float> read and written as
 * linear arrays: element (i, j) of an n x n matrix is linear element
 * i * n + j (at() with one index), whatever the wrapper's stride. A
 * homography is nine floats h0 .. h8 in row-major order. A matrix whose
 * wrapper holds fewer than n * n linear elements (rows x stride) is
 * refused by every routine here (see each one), so nothing reads or writes
 * outside a wrapper.
 *
 * Rectangles are tbxRect (signed x, y; unsigned width, height); inside
 * means x <= column < x + width and y <= row < y + height.
 */
#ifndef CORVANTA_UTILS_GEOMETRY_GEOMETRY_UTILS_H
#define CORVANTA_UTILS_GEOMETRY_GEOMETRY_UTILS_H

#include <cstdint>
#include <string>
#include <vector>

#include "array_wrapper.h"
#include "points.h"
#include "tebrix.h"

/* The decimal text of num ("%d"). */
std::string int_to_string(int num);

/* ---- frame sizing for pyramids ----------------------------------------- */

/* The frame's top-left view whose height and width are rounded down to
 * multiples of 2^(num_pyr_levels - 1); it shares the frame's storage. A
 * level count below 1 rounds nothing (the frame's full size). */
ArrayWrapper<unsigned char> crop_frame(const ArrayWrapper<unsigned char>& frame, int num_pyr_levels);

/* Whether crop_frame at num_pyr_levels keeps at least one row and one
 * column of a width x height frame (both rounded down to multiples of
 * 2^(num_pyr_levels - 1) stay above 0). */
bool crop_frame_keeps_pixels(long long width, long long height, int num_pyr_levels);

/* The frame with its height and width rounded up to multiples of
 * 2^(num_pyr_levels - 1). Unchanged sizes give a copy of `frame` sharing
 * its storage; otherwise a new plane (default stride) whose extra columns
 * mirror the row (column j takes column 2W - 1 - j) and whose extra rows
 * mirror the rows above (row r takes row 2R - 1 - r). Padding wider or
 * taller than the frame itself, an empty frame that needs padding, or a
 * refused allocation give an empty plane and an error-level line. */
ArrayWrapper<unsigned char> pad_frame(const ArrayWrapper<unsigned char>& frame, int num_pyr_levels);

/* ---- region-of-interest masks ------------------------------------------ */

/* A new mask_height x mask_width mask (default stride). Every byte of it,
 * row padding included, starts at 0 (fill_val when inv); then the pixels
 * of each rectangle become fill_val (0 when inv). Each rectangle is first
 * clipped to the mask (in 64-bit arithmetic); one that is empty after the
 * clip is skipped. Negative or oversized dimensions give an empty plane. */
ArrayWrapper<unsigned char> create_roi_mask_from_boxes(int mask_width, int mask_height,
                                                       const std::vector<tbxRect>& rois, bool inv,
                                                       uint8_t fill_val);

/* A new mask of the external mask's rows and columns (default stride):
 * fill_val where the external mask is above 0 and 0 elsewhere, or the
 * reverse with inv. An empty external mask or a failed threshold give an
 * empty plane (the latter with an error-level line). */
ArrayWrapper<unsigned char> create_roi_mask_from_external_mask(
    const ArrayWrapper<unsigned char>& external_mask, bool inv, uint8_t fill_val);

/* ---- small square matrices ---------------------------------------------- */

/* A new 1 x (n - 1)^2 array (stride (n - 1)^2): the n x n matrix without
 * row i_minor and column j_minor, row-major (1 x 0 for n 1). Empty for n
 * below 1 or a matrix of fewer than n * n linear elements. */
ArrayWrapper<float> get_minor_matrix(const ArrayWrapper<float>& matrix, int n, int i_minor,
                                     int j_minor);

/* The determinant by cofactor expansion along the first row, in float: n 1
 * gives linear element 0; n 0 or less, or a matrix of fewer than n * n
 * linear elements, gives 0.0. */
float get_determinant(const ArrayWrapper<float>& matrix, int n);

/* Writes the inverse of the n x n matrix into the first n * n linear
 * elements of transform_inverse and returns 0. Returns 1 and leaves the
 * output untouched when |det| < 1e-5 (compared in double precision), when
 * n is below 1, or when either wrapper holds fewer than n * n linear
 * elements. */
int invert_matrix(const ArrayWrapper<float>& matrix, int n,
                  const ArrayWrapper<float>& transform_inverse);

/* The inverse of the 3 x 3 homography (a new 1 x 9 array, stride 9),
 * scaled so that its element 8 is 1. When the homography cannot be
 * inverted (near-singular, fewer than nine elements, or an inverse whose
 * normalising scale 1 / element 8 is not finite) the result is the
 * identity and *status (when given) is 1; otherwise *status is 0. (Only a
 * refused allocation gives an empty array, also with *status 1.) */
ArrayWrapper<float> invert_transform(const ArrayWrapper<float>& transform, int* status = nullptr);

/* ---- points and the display region -------------------------------------- */

/* Maps every point of pts_in through the homography into the same index
 * of pts_out, in float: w = h8 + (h6 x + h7 y); x' = (h2 + (h0 x + h1 y)) / w;
 * y' = (h5 + (h3 x + h4 y)) / w (w = 0 is not guarded: the result is then
 * infinite or NaN). pts_out is grown to pts_in's size when it is shorter;
 * it may be pts_in itself. A transform of fewer than nine elements writes
 * nothing. */
void apply_perspective_transform(const std::vector<f32Point2D>& pts_in,
                                 std::vector<f32Point2D>& pts_out,
                                 const ArrayWrapper<float>& transform);

/* The corners (0, 0), (W - 1, 0), (W - 1, H - 1), (0, H - 1) of a W x H
 * frame mapped through the homography: top-left, top-right, bottom-right,
 * bottom-left. */
std::vector<f32Point2D> find_active_frame_region_warped(const tbxSize& frame_size,
                                                         const ArrayWrapper<float>& transform);

/* The display region of the warped frame: with TL, TR, BR, BL the warped
 * corners, ymin = ceil(max(TL.y, TR.y)), ymax = floor(min(BL.y, BR.y)),
 * xmin = ceil(max(TL.x, BL.x)), xmax = floor(min(BR.x, TR.x)), each
 * clamped to [0, H - 1] or [0, W - 1] (in floating point, before the
 * conversion to int); the rectangle is {xmin, ymin, max(xmax, xmin) - xmin,
 * max(ymax, ymin) - ymin}. The identity gives {0, 0, W - 1, H - 1}. The
 * empty region {0, 0, 0, 0} comes back for a frame of width or height 0, a
 * transform of fewer than nine elements, a corner whose w is 0 or less
 * (behind the projection) and a corner that is not finite. */
tbxRect find_active_frame_region(const tbxSize& frame_size, const ArrayWrapper<float>& transform);

/* ---- polar form and rotation matrices ----------------------------------- */

/* For every index i below min(x.size(), y.size()): distance[i] and
 * angle[i] = the polar form of (x[i], y[i]), the angle in [0, 2 pi) or, with
 * angleInDegree, in [0, 360) (d = 57.2957764f). distance and angle are
 * grown to that count when they are shorter. */
void tebrixCartToPolar(const std::vector<float>& x, const std::vector<float>& y,
                       std::vector<float>& distance, std::vector<float>& angle, bool angleInDegree);

/* The 2 x 3 rotation-and-scale matrix about center_pix (a new plane, stride
 * 128), computed in double precision and stored as float: with
 * a = scale cos(theta), b = scale sin(theta), theta = rot_angle pi / 180:
 * row 0 a, b, (1 - a) cx - b cy; row 1 -b, a, b cx + (1 - a) cy. */
ArrayWrapper<float> tebrixGetRotationMatrix2D(f32Point2D center_pix, float rot_angle, float scale);

/* The same two rows and a third row 0, 0, 1 (a new 3 x 3 plane, stride 3). */
ArrayWrapper<float> tebrixGetRotationMatrix2D3x3(f32Point2D center_pix, float rot_angle, float scale);

#endif /* CORVANTA_UTILS_GEOMETRY_GEOMETRY_UTILS_H */
