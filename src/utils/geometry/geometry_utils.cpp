// Geometry and mask helpers: pyramid sizing, ROI masks, small matrices,
// homography inversion and mapping, the display region, polar form and
// rotation matrices.
#include "geometry_utils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "corvanta_log.h"

namespace {

// Linear elements a wrapper can hand out through at(k): rows x stride
// (the last row's padding is part of an owned block and of a lender's
// buffer alike). 0 for an empty wrapper.
long long linear_capacity(const ArrayWrapper<float>& m) {
    if (m.array() == nullptr || m.rows() <= 0 || m.stride() <= 0) return 0;
    return static_cast<long long>(m.rows()) * m.stride();
}

// True when the wrapper holds an n x n matrix as linear elements.
bool holds_square(const ArrayWrapper<float>& m, int n) {
    return n >= 1 && linear_capacity(m) >= static_cast<long long>(n) * n;
}

// Rounds d down (or up) to a multiple of 2^k with the shift of the
// original formula, in 64-bit so that no shift overflows. k is 0..31.
long long round_down_pow2(long long d, int k) { return (d >> k) << k; }
long long round_up_pow2(long long d, int k) {
    return ((d + (1LL << k) - 1) >> k) << k;
}

// The shift k = levels - 1, limited to the range an int dimension can use.
int pyramid_shift(int num_pyr_levels) {
    if (num_pyr_levels <= 1) return 0;
    return std::min(num_pyr_levels - 1, 31);
}

ArrayWrapper<float> minor_unchecked(const ArrayWrapper<float>& matrix, int n, int i_minor,
                                    int j_minor) {
    const int m = n - 1;
    ArrayWrapper<float> minor(1, m * m, m * m);
    if (minor.array() == nullptr) return minor;
    int k = 0;
    for (int i = 0; i < n; ++i) {
        if (i == i_minor) continue;
        for (int j = 0; j < n; ++j) {
            if (j == j_minor) continue;
            minor.at(k++) = matrix.at(i * n + j);
        }
    }
    return minor;
}

// Determinant of the n x n matrix held as linear elements (the caller has
// checked the size).
float determinant_unchecked(const ArrayWrapper<float>& matrix, int n) {
    if (n <= 0) return 0.0f;
    if (n == 1) return matrix.at(0);
    float det = 0.0f;
    for (int j = 0; j < n; ++j) {
        const ArrayWrapper<float> minor = minor_unchecked(matrix, n, 0, j);
        // A refused minor (out of memory) leaves no determinant to trust.
        if (minor.array() == nullptr) return 0.0f;
        const float sign = (j % 2 == 0) ? 1.0f : -1.0f;
        det += (sign * matrix.at(j)) * determinant_unchecked(minor, n - 1);
    }
    return det;
}

void set_identity3(ArrayWrapper<float>& m) {
    for (int k = 0; k < 9; ++k) m.at(k) = (k % 4 == 0) ? 1.0f : 0.0f;
}

}  // namespace

std::string int_to_string(int num) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%d", num);
    return std::string(buf);
}

// ---- frame sizing ----------------------------------------------------------

ArrayWrapper<unsigned char> crop_frame(const ArrayWrapper<unsigned char>& frame, int num_pyr_levels) {
    const int k = pyramid_shift(num_pyr_levels);
    const long long h = round_down_pow2(std::max(frame.height(), 0), k);
    const long long w = round_down_pow2(std::max(frame.width(), 0), k);
    return frame.crop(static_cast<int>(h), static_cast<int>(w));
}

bool crop_frame_keeps_pixels(long long width, long long height, int num_pyr_levels) {
    const int k = pyramid_shift(num_pyr_levels);
    return round_down_pow2(std::max(width, 0LL), k) > 0 && round_down_pow2(std::max(height, 0LL), k) > 0;
}

ArrayWrapper<unsigned char> pad_frame(const ArrayWrapper<unsigned char>& frame, int num_pyr_levels) {
    const int k = pyramid_shift(num_pyr_levels);
    const int W = frame.width();
    const int R = frame.height();
    const long long pw = round_up_pow2(std::max(W, 0), k);
    const long long ph = round_up_pow2(std::max(R, 0), k);
    if (pw == W && ph == R) return frame;
    // Mirroring reads column 2W - 1 - j and row 2R - 1 - r: the padding
    // must not be wider or taller than the frame itself.
    if (W <= 0 || R <= 0 || frame.array() == nullptr || pw > 2LL * W || ph > 2LL * R ||
        pw > INT_MAX - 127 || ph > INT_MAX) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR,
                        "pad_frame: cannot pad a %d x %d frame to %lld x %lld by mirroring\n", R, W,
                        ph, pw);
        return ArrayWrapper<unsigned char>();
    }
    ArrayWrapper<unsigned char> out(static_cast<int>(ph), static_cast<int>(pw));
    if (out.array() == nullptr) return out;  // refused: logged by the container
    const int PW = static_cast<int>(pw);
    const int PH = static_cast<int>(ph);
    for (int r = 0; r < R; ++r) {
        const unsigned char* s = frame.array(r);
        unsigned char* d = out.array(r);
        std::memcpy(d, s, static_cast<size_t>(W));
        for (int j = W; j < PW; ++j) d[j] = s[2 * W - 1 - j];
    }
    for (int r = R; r < PH; ++r)
        std::memcpy(out.array(r), out.array(2 * R - 1 - r), static_cast<size_t>(PW));
    return out;
}

// ---- region-of-interest masks ----------------------------------------------

ArrayWrapper<unsigned char> create_roi_mask_from_boxes(int mask_width, int mask_height,
                                                       const std::vector<tbxRect>& rois, bool inv,
                                                       uint8_t fill_val) {
    ArrayWrapper<unsigned char> mask(mask_height, mask_width);
    if (mask.array() == nullptr) return mask;  // refused shape: logged by the container
    // Every byte, row padding included; a refused unit gives the same bytes
    // with a plain fill.
    mask.fill(inv ? fill_val : 0, true, true);
    const uint8_t inside = inv ? 0 : fill_val;
    const long long W = mask.width();
    const long long H = mask.height();
    for (const tbxRect& r : rois) {
        // The rectangles come from the remote caller: clip each to the mask.
        const long long x0 = std::max<long long>(r.x, 0);
        const long long y0 = std::max<long long>(r.y, 0);
        const long long x1 = std::min<long long>(static_cast<long long>(r.x) + r.width, W);
        const long long y1 = std::min<long long>(static_cast<long long>(r.y) + r.height, H);
        if (x1 <= x0 || y1 <= y0) continue;
        for (long long row = y0; row < y1; ++row)
            std::memset(mask.array(static_cast<int>(row)) + x0, inside, static_cast<size_t>(x1 - x0));
    }
    return mask;
}

ArrayWrapper<unsigned char> create_roi_mask_from_external_mask(
    const ArrayWrapper<unsigned char>& external_mask, bool inv, uint8_t fill_val) {
    if (external_mask.array() == nullptr || external_mask.rows() <= 0 || external_mask.cols() <= 0)
        return ArrayWrapper<unsigned char>();
    ArrayWrapper<unsigned char> mask(external_mask.rows(), external_mask.cols());
    if (mask.array() == nullptr) return mask;
    const tbxStatus st = tbxFilterThresholdu8_v3(
        external_mask.array(), static_cast<uint32_t>(external_mask.cols()),
        static_cast<uint32_t>(external_mask.rows()), static_cast<uint32_t>(external_mask.stride()),
        mask.array(), static_cast<uint32_t>(mask.stride()), 0, inv ? 0 : fill_val,
        inv ? fill_val : 0);
    if (st != TEBRIX_SUCCESS) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR,
                        "create_roi_mask_from_external_mask: threshold failed with %d\n",
                        static_cast<int>(st));
        return ArrayWrapper<unsigned char>();
    }
    return mask;
}

// ---- small square matrices ---------------------------------------------------

ArrayWrapper<float> get_minor_matrix(const ArrayWrapper<float>& matrix, int n, int i_minor,
                                     int j_minor) {
    if (!holds_square(matrix, n)) return ArrayWrapper<float>();
    return minor_unchecked(matrix, n, i_minor, j_minor);
}

float get_determinant(const ArrayWrapper<float>& matrix, int n) {
    if (n <= 0 || !holds_square(matrix, n)) return 0.0f;
    return determinant_unchecked(matrix, n);
}

int invert_matrix(const ArrayWrapper<float>& matrix, int n,
                  const ArrayWrapper<float>& transform_inverse) {
    if (n < 1 || !holds_square(matrix, n) || !holds_square(transform_inverse, n)) return 1;
    const float det = determinant_unchecked(matrix, n);
    if (std::fabs(static_cast<double>(det)) < 1e-5) return 1;
    const int nn = n * n;
    ArrayWrapper<float> adj(1, nn, nn);
    if (adj.array() == nullptr) return 1;
    // The adjugate, transposed as it is built. (For n 1 the cofactor is
    // the determinant of an empty minor, 0.)
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const ArrayWrapper<float> minor = minor_unchecked(matrix, n, i, j);
            if (minor.array() == nullptr) return 1;
            const float sign = ((i + j) % 2 == 0) ? 1.0f : -1.0f;
            adj.at(j * n + i) = sign * determinant_unchecked(minor, n - 1);
        }
    }
    for (int k = 0; k < nn; ++k) transform_inverse.at(k) = adj.at(k) / det;
    return 0;
}

ArrayWrapper<float> invert_transform(const ArrayWrapper<float>& transform, int* status) {
    ArrayWrapper<float> inv(1, 9, 9);
    int failed = 1;
    if (inv.array() != nullptr) {
        // Start from the identity, so a refused inversion never hands back
        // values that were not written.
        set_identity3(inv);
        if (invert_matrix(transform, 3, inv) == 0) {
            const float s = 1.0f / inv.at(8);
            if (std::isfinite(s)) {
                for (int k = 0; k < 9; ++k) inv.at(k) *= s;
                failed = 0;
            } else {
                set_identity3(inv);
            }
        }
    }
    if (status != nullptr) *status = failed;
    return inv;
}

// ---- points and the display region -------------------------------------------

void apply_perspective_transform(const std::vector<f32Point2D>& pts_in,
                                 std::vector<f32Point2D>& pts_out,
                                 const ArrayWrapper<float>& transform) {
    if (linear_capacity(transform) < 9) return;
    if (pts_out.size() < pts_in.size()) pts_out.resize(pts_in.size());
    const float h0 = transform.at(0), h1 = transform.at(1), h2 = transform.at(2);
    const float h3 = transform.at(3), h4 = transform.at(4), h5 = transform.at(5);
    const float h6 = transform.at(6), h7 = transform.at(7), h8 = transform.at(8);
    for (size_t i = 0; i < pts_in.size(); ++i) {
        const float x = pts_in[i].x;
        const float y = pts_in[i].y;
        const float w = h8 + (h6 * x + h7 * y);
        pts_out[i].x = (h2 + (h0 * x + h1 * y)) / w;
        pts_out[i].y = (h5 + (h3 * x + h4 * y)) / w;
    }
}

std::vector<f32Point2D> find_active_frame_region_warped(const tbxSize& frame_size,
                                                         const ArrayWrapper<float>& transform) {
    const float xr = static_cast<float>(frame_size.width - 1u);
    const float yb = static_cast<float>(frame_size.height - 1u);
    const std::vector<f32Point2D> corners = {{0.0f, 0.0f}, {xr, 0.0f}, {xr, yb}, {0.0f, yb}};
    std::vector<f32Point2D> warped(corners.size(), f32Point2D{0.0f, 0.0f});
    apply_perspective_transform(corners, warped, transform);
    return warped;
}

tbxRect find_active_frame_region(const tbxSize& frame_size, const ArrayWrapper<float>& transform) {
    const tbxRect empty = {0, 0, 0, 0};
    const uint32_t W = frame_size.width;
    const uint32_t H = frame_size.height;
    if (W == 0 || H == 0 || linear_capacity(transform) < 9) return empty;

    // A corner behind the projection (w <= 0) has no place in the frame.
    const float xr = static_cast<float>(W - 1u);
    const float yb = static_cast<float>(H - 1u);
    const float cx[4] = {0.0f, xr, xr, 0.0f};
    const float cy[4] = {0.0f, 0.0f, yb, yb};
    for (int i = 0; i < 4; ++i) {
        const float w = transform.at(8) + (transform.at(6) * cx[i] + transform.at(7) * cy[i]);
        if (!(w > 0.0f)) return empty;  // also refuses a NaN w
    }
    const std::vector<f32Point2D> c = find_active_frame_region_warped(frame_size, transform);
    for (const f32Point2D& p : c)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return empty;
    const f32Point2D& TL = c[0];
    const f32Point2D& TR = c[1];
    const f32Point2D& BR = c[2];
    const f32Point2D& BL = c[3];

    // Clamp in floating point so that the conversion to int is always
    // exact and defined: below at 0, then above at the last column or row.
    const double x_last = std::min<double>(W - 1u, INT32_MAX);
    const double y_last = std::min<double>(H - 1u, INT32_MAX);
    auto clamp_to = [](double v, double last) {
        if (v < 0.0) v = 0.0;
        if (v > last) v = last;
        return static_cast<int32_t>(v);
    };
    const int32_t ymin = clamp_to(std::ceil(static_cast<double>(std::max(TL.y, TR.y))), y_last);
    const int32_t ymax = clamp_to(std::floor(static_cast<double>(std::min(BL.y, BR.y))), y_last);
    const int32_t xmin = clamp_to(std::ceil(static_cast<double>(std::max(TL.x, BL.x))), x_last);
    const int32_t xmax = clamp_to(std::floor(static_cast<double>(std::min(BR.x, TR.x))), x_last);

    tbxRect r;
    r.x = xmin;
    r.y = ymin;
    r.width = static_cast<uint32_t>(std::max(xmax, xmin) - xmin);
    r.height = static_cast<uint32_t>(std::max(ymax, ymin) - ymin);
    return r;
}

// ---- polar form and rotation matrices ------------------------------------------

void tebrixCartToPolar(const std::vector<float>& x, const std::vector<float>& y,
                       std::vector<float>& distance, std::vector<float>& angle, bool angleInDegree) {
    const size_t n = std::min(x.size(), y.size());
    if (distance.size() < n) distance.resize(n);
    if (angle.size() < n) angle.resize(n);
    const float pi = 3.14159265358979323846f;
    const float d = angleInDegree ? 57.2957764f : 1.0f;
    const float half = d * pi;
    const float full = 2.0f * half;
    for (size_t i = 0; i < n; ++i) {
        const float xi = x[i];
        const float yi = y[i];
        if (xi == 0.0f && yi == 0.0f) {
            distance[i] = 0.0f;
            angle[i] = 0.0f;
        } else if (xi == 0.0f) {
            distance[i] = std::fabs(yi);
            angle[i] = yi >= 0.0f ? half / 2.0f : 3.0f * half / 2.0f;
        } else if (yi == 0.0f) {
            distance[i] = std::fabs(xi);
            angle[i] = xi >= 0.0f ? 0.0f : half;
        } else {
            distance[i] = std::sqrt(yi * yi + xi * xi);
            const float a = d * std::atan(std::fabs(yi) / std::fabs(xi));
            if (xi < 0.0f && yi >= 0.0f)
                angle[i] = half - a;
            else if (xi < 0.0f && yi < 0.0f)
                angle[i] = a + half;
            else if (xi >= 0.0f && yi < 0.0f)
                angle[i] = full - a;
            else
                angle[i] = a;
        }
    }
}

namespace {

// Rows 0 and 1 of the rotation-and-scale matrix about the centre.
void rotation_rows(f32Point2D center_pix, float rot_angle, float scale, double out[6]) {
    const double pi = 3.14159265358979323846;
    const double theta = static_cast<double>(rot_angle) * pi / 180.0;
    const double alpha = static_cast<double>(scale) * std::cos(theta);
    const double beta = static_cast<double>(scale) * std::sin(theta);
    const double cx = center_pix.x;
    const double cy = center_pix.y;
    out[0] = alpha;
    out[1] = beta;
    out[2] = (1.0 - alpha) * cx - beta * cy;
    out[3] = -beta;
    out[4] = alpha;
    out[5] = beta * cx + (1.0 - alpha) * cy;
}

}  // namespace

ArrayWrapper<float> tebrixGetRotationMatrix2D(f32Point2D center_pix, float rot_angle, float scale) {
    ArrayWrapper<float> m(2, 3, 128);
    if (m.array() == nullptr) return m;
    double rows[6];
    rotation_rows(center_pix, rot_angle, scale, rows);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) m.at(i, j) = static_cast<float>(rows[i * 3 + j]);
    return m;
}

ArrayWrapper<float> tebrixGetRotationMatrix2D3x3(f32Point2D center_pix, float rot_angle, float scale) {
    ArrayWrapper<float> m(3, 3, 3);
    if (m.array() == nullptr) return m;
    double rows[6];
    rotation_rows(center_pix, rot_angle, scale, rows);
    for (int k = 0; k < 6; ++k) m.at(k) = static_cast<float>(rows[k]);
    m.at(6) = 0.0f;
    m.at(7) = 0.0f;
    m.at(8) = 1.0f;
    return m;
}
