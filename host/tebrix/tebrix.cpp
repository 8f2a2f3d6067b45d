// tebrix: the vision library's operations as adapters over OpenCV.
//
// Every entry validates its arguments, wraps the caller's memory in
// cv::Mat headers (no copy), runs OpenCV inside a try block and maps what
// OpenCV throws to a status. Copies are made only where OpenCV cannot work
// on the caller's memory as it stands: a source that overlaps its
// destination, a border OpenCV's filter does not offer, and the padded
// levels the tracker reads beyond each image edge.

#include "tebrix.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Widths and heights above this are refused, so every size that is handed
// to OpenCV (which counts in int), including doubled sizes and padded
// borders, stays far inside int.
constexpr uint32_t kMaxDim = 1u << 28;
// The tracker's window side: OpenCV needs at least 3; the upper bound keeps
// its window buffers (side squared, in int) small.
constexpr int32_t kMinWindow = 3;
constexpr int32_t kMaxWindow = 1024;
// Point coordinates beyond this cannot be tracked (and would overflow the
// tracker's integer pixel positions).
constexpr float kMaxCoord = 1.0e8f;
constexpr uint32_t kMaxCholeskyN = 4096;

// OpenCV's worker pool is switched off once, on the first call from any
// thread: the library runs its own workers and expects each call to stay
// on the calling thread.
void ensure_serial_opencv() {
    static std::once_flag once;
    std::call_once(once, [] {
        try {
            cv::setNumThreads(0);
        } catch (...) {
            // Nothing to undo: OpenCV then keeps its default pool.
        }
    });
}

// Runs `body` with OpenCV serial and turns every exception into a status.
template <typename Body>
tbxStatus run_guarded(Body&& body) {
    ensure_serial_opencv();
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return TEBRIX_ENOMEM;
    } catch (const cv::Exception& e) {
        return e.code == cv::Error::StsNoMem ? TEBRIX_ENOMEM : TEBRIX_EFAIL;
    } catch (...) {
        return TEBRIX_EFAIL;
    }
}

// One plane as the caller describes it: `bpp` bytes per pixel.
struct Plane {
    const void* p;
    uint32_t w;
    uint32_t h;
    uint32_t stride;
    uint32_t bpp;

    uint64_t row_bytes() const { return static_cast<uint64_t>(w) * bpp; }
    // Bytes from the first pixel to one past the last pixel.
    uint64_t extent() const { return static_cast<uint64_t>(h - 1) * stride + row_bytes(); }
    bool valid() const {
        return p != nullptr && w >= 1 && h >= 1 && w <= kMaxDim && h <= kMaxDim &&
               static_cast<uint64_t>(stride) >= row_bytes();
    }
};

bool overlap(const void* a, uint64_t a_bytes, const void* b, uint64_t b_bytes) {
    const uintptr_t a0 = reinterpret_cast<uintptr_t>(a);
    const uintptr_t b0 = reinterpret_cast<uintptr_t>(b);
    return a0 < b0 + b_bytes && b0 < a0 + a_bytes;
}

bool overlap(const Plane& a, const Plane& b) { return overlap(a.p, a.extent(), b.p, b.extent()); }

// True when `src` must be copied before an operation writes `dst`: the two
// overlap, unless the operation is per pixel and the two are the same plane.
bool must_copy(const Plane& src, const Plane& dst, bool per_pixel) {
    if (!overlap(src, dst)) return false;
    return !(per_pixel && src.p == dst.p && src.stride == dst.stride && src.bpp == dst.bpp);
}

cv::Mat wrap(const Plane& pl, int type) {
    return cv::Mat(static_cast<int>(pl.h), static_cast<int>(pl.w), type, const_cast<void*>(pl.p),
                   static_cast<size_t>(pl.stride));
}

// A source header, copied first when the destination overlaps it.
cv::Mat source(const Plane& src, const Plane& dst, bool per_pixel, int type = CV_8UC1) {
    cv::Mat m = wrap(src, type);
    return must_copy(src, dst, per_pixel) ? m.clone() : m;
}

// OpenCV keeps the caller's buffer when the header it is given already has
// the right size and type; this confirms it did, so a result never lands
// in a private allocation unnoticed.
tbxStatus kept(const cv::Mat& m, const void* p) {
    return m.data == static_cast<const uchar*>(p) ? TEBRIX_SUCCESS : TEBRIX_EFAIL;
}

bool aligned_to(const void* p, size_t a) { return reinterpret_cast<uintptr_t>(p) % a == 0; }

bool border_type(uint32_t t, int* cv_border) {
    switch (t) {
        case TEBRIX_BORDER_UNDEFINED:
        case TEBRIX_BORDER_REPLICATE:
            *cv_border = cv::BORDER_REPLICATE;
            return true;
        case TEBRIX_BORDER_CONSTANT:
            *cv_border = cv::BORDER_CONSTANT;
            return true;
        default:
            return false;
    }
}

// Half of `n`, rounded down or up.
bool is_half_of(uint32_t half, uint32_t n) { return half == n / 2 || half == n - n / 2; }

// a, b = min, max of a, b.
inline void order(uint8_t& a, uint8_t& b) {
    const uint8_t lo = std::min(a, b);
    b = std::max(a, b);
    a = lo;
}

// The median of nine values: a fixed network of 19 compare-exchanges on
// values held in registers, several times quicker than a selection.
inline uint8_t median9(uint8_t p0, uint8_t p1, uint8_t p2, uint8_t p3, uint8_t p4, uint8_t p5,
                       uint8_t p6, uint8_t p7, uint8_t p8) {
    order(p1, p2);
    order(p4, p5);
    order(p7, p8);
    order(p0, p1);
    order(p3, p4);
    order(p6, p7);
    order(p1, p2);
    order(p4, p5);
    order(p7, p8);
    order(p0, p3);
    order(p5, p8);
    order(p4, p7);
    order(p3, p6);
    order(p1, p4);
    order(p2, p5);
    order(p4, p7);
    order(p4, p2);
    order(p6, p4);
    order(p4, p2);
    return p4;
}

// The 3x3 medians of a row whose neighbourhood rows are `up`, `mid` and
// `down`, each w + 2 bytes with the pixels left and right of the plane in
// the first and last byte.
void median_row(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* out, size_t w) {
    for (size_t c = 0; c < w; ++c)
        out[c] = median9(up[c], up[c + 1], up[c + 2], mid[c], mid[c + 1], mid[c + 2], down[c], down[c + 1],
                         down[c + 2]);
}

// The 3x3 median of the pixels in the outermost rows and columns of a
// plane of at least 3 x 3, with every pixel outside the plane `value`.
// The first and last rows go through padded copies of the rows they see.
void median_edges_constant(const Plane& src, uint8_t* dst, uint32_t dstStride, uint8_t value) {
    const auto* base = static_cast<const uint8_t*>(src.p);
    const size_t w = src.w, h = src.h, stride = src.stride;
    auto row = [&](size_t r) { return base + r * stride; };
    std::vector<uint8_t> padded(3 * (w + 2), value);
    uint8_t* outside = padded.data();  // all `value`
    uint8_t* first = outside + (w + 2);
    uint8_t* second = first + (w + 2);
    auto pad = [w](uint8_t* to, const uint8_t* from) { std::memcpy(to + 1, from, w); };
    pad(first, row(0));
    pad(second, row(1));
    median_row(outside, first, second, dst, w);
    pad(first, row(h - 2));
    pad(second, row(h - 1));
    median_row(first, second, outside, dst + (h - 1) * dstStride, w);
    for (size_t r = 1; r + 1 < h; ++r) {
        const uint8_t* a = row(r - 1);
        const uint8_t* b = row(r);
        const uint8_t* c = row(r + 1);
        uint8_t* out = dst + r * dstStride;
        out[0] = median9(value, a[0], a[1], value, b[0], b[1], value, c[0], c[1]);
        out[w - 1] = median9(a[w - 2], a[w - 1], value, b[w - 2], b[w - 1], value, c[w - 2], c[w - 1], value);
    }
}

enum class Morph { kErode, kDilate };

tbxStatus morph(Morph op, const uint8_t* src, uint32_t w, uint32_t h, uint32_t srcStride,
                uint8_t* dst, uint32_t dstStride, int n, uint32_t borderType,
                uint8_t borderValue) {
    const Plane s{src, w, h, srcStride, 1};
    const Plane d{dst, w, h, dstStride, 1};
    int border = 0;
    if (!s.valid() || !d.valid() || !border_type(borderType, &border)) return TEBRIX_EBADPARAM;
    return run_guarded([&] {
        cv::Mat in = source(s, d, false);
        cv::Mat out = wrap(d, CV_8UC1);
        const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(n, n));
        const cv::Scalar value = cv::Scalar::all(borderValue);
        if (op == Morph::kErode)
            cv::erode(in, out, element, cv::Point(-1, -1), 1, border, value);
        else
            cv::dilate(in, out, element, cv::Point(-1, -1), 1, border, value);
        return kept(out, dst);
    });
}

}  // namespace

extern "C" {

tbxStatus tbxFilterSobel3x3u8_v2(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight,
                                 uint32_t srcStride, uint8_t* dst, uint32_t dstStride) {
    const Plane s{src, srcWidth, srcHeight, srcStride, 1};
    const Plane d{dst, srcWidth, srcHeight, dstStride, 1};
    if (!s.valid() || !d.valid()) return TEBRIX_EBADPARAM;
    return run_guarded([&] {
        // Both derivatives are taken before dst is written, so dst may be src.
        const cv::Mat in = wrap(s, CV_8UC1);
        cv::Mat gx, gy;
        cv::Sobel(in, gx, CV_16S, 1, 0, 3, 1.0, 0.0, cv::BORDER_REPLICATE);
        cv::Sobel(in, gy, CV_16S, 0, 1, 3, 1.0, 0.0, cv::BORDER_REPLICATE);
        for (uint32_t r = 0; r < srcHeight; ++r) {
            const int16_t* px = gx.ptr<int16_t>(static_cast<int>(r));
            const int16_t* py = gy.ptr<int16_t>(static_cast<int>(r));
            uint8_t* out = dst + static_cast<size_t>(r) * dstStride;
            for (uint32_t c = 0; c < srcWidth; ++c) {
                // The ordinary 8-bit response: |gx| + |gy| saturated at 255.
                const int sum = std::abs(static_cast<int>(px[c])) + std::abs(static_cast<int>(py[c]));
                out[c] = static_cast<uint8_t>(sum < 255 ? sum : 255);
            }
        }
        return TEBRIX_SUCCESS;
    });
}

tbxStatus tbxFilterThresholdu8_v3(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight,
                                  uint32_t srcStride, uint8_t* dst, uint32_t dstStride,
                                  uint32_t threshold, uint8_t trueValue, uint8_t falseValue) {
    const Plane s{src, srcWidth, srcHeight, srcStride, 1};
    const Plane d{dst, srcWidth, srcHeight, dstStride, 1};
    if (!s.valid() || !d.valid()) return TEBRIX_EBADPARAM;
    return run_guarded([&] {
        cv::Mat in = source(s, d, true);
        cv::Mat out = wrap(d, CV_8UC1);
        if (falseValue == 0) {
            // OpenCV's binary threshold is this case exactly (and vectorised):
            // trueValue above, 0 elsewhere; no byte is above 255.
            cv::threshold(in, out, static_cast<double>(std::min<uint32_t>(threshold, 255)), trueValue,
                          cv::THRESH_BINARY);
            return kept(out, dst);
        }
        uint8_t table[256];
        for (uint32_t v = 0; v < 256; ++v) table[v] = v > threshold ? trueValue : falseValue;
        const cv::Mat lut(1, 256, CV_8UC1, table);
        cv::LUT(in, lut, out);
        return kept(out, dst);
    });
}

tbxStatus tbxFilterMedian3x3u8_v3(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight,
                                  uint32_t srcStride, uint8_t* dst, uint32_t dstStride,
                                  uint32_t borderType, uint8_t borderValue) {
    const Plane s{src, srcWidth, srcHeight, srcStride, 1};
    const Plane d{dst, srcWidth, srcHeight, dstStride, 1};
    int border = 0;
    if (!s.valid() || !d.valid() || !border_type(borderType, &border)) return TEBRIX_EBADPARAM;
    return run_guarded([&] {
        if (srcWidth >= 3 && srcHeight >= 3 && !overlap(s, d)) {
            // OpenCV's median replicates the edge, which only the outermost
            // rows and columns see: they are redone with the border asked for.
            cv::Mat out = wrap(d, CV_8UC1);
            cv::medianBlur(wrap(s, CV_8UC1), out, 3);
            if (border == cv::BORDER_CONSTANT) median_edges_constant(s, dst, dstStride, borderValue);
            return kept(out, dst);
        }
        // Small or overlapping planes: the border is built around a copy
        // first, which also frees dst to be the source itself.
        cv::Mat padded, filtered;
        cv::copyMakeBorder(wrap(s, CV_8UC1), padded, 1, 1, 1, 1, border,
                           cv::Scalar::all(borderValue));
        cv::medianBlur(padded, filtered, 3);
        cv::Mat out = wrap(d, CV_8UC1);
        filtered(cv::Rect(1, 1, static_cast<int>(srcWidth), static_cast<int>(srcHeight))).copyTo(out);
        return kept(out, dst);
    });
}

tbxStatus tbxFilterErode3x3u8_v3(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight,
                                 uint32_t srcStride, uint8_t* dst, uint32_t dstStride,
                                 uint32_t borderType, uint8_t borderValue) {
    return morph(Morph::kErode, src, srcWidth, srcHeight, srcStride, dst, dstStride, 3, borderType,
                 borderValue);
}

tbxStatus tbxFilterDilate3x3u8_v3(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight,
                                  uint32_t srcStride, uint8_t* dst, uint32_t dstStride,
                                  uint32_t borderType, uint8_t borderValue) {
    return morph(Morph::kDilate, src, srcWidth, srcHeight, srcStride, dst, dstStride, 3, borderType,
                 borderValue);
}

tbxStatus tbxFilterErodeNxNu8(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight,
                              uint32_t srcStride, uint8_t* dst, uint32_t dstStride, uint32_t N) {
    if (N != 5 && N != 9) return TEBRIX_EBADPARAM;
    return morph(Morph::kErode, src, srcWidth, srcHeight, srcStride, dst, dstStride,
                 static_cast<int>(N), TEBRIX_BORDER_REPLICATE, 0);
}

tbxStatus tbxFilterDilateNxNu8(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight,
                               uint32_t srcStride, uint8_t* dst, uint32_t dstStride, uint32_t N) {
    if (N != 5 && N != 9) return TEBRIX_EBADPARAM;
    return morph(Morph::kDilate, src, srcWidth, srcHeight, srcStride, dst, dstStride,
                 static_cast<int>(N), TEBRIX_BORDER_REPLICATE, 0);
}

tbxStatus tbxBitwiseAndu8(const uint8_t* src1, uint32_t width, uint32_t height,
                          uint32_t src1Stride, const uint8_t* src2, uint32_t src2Stride,
                          uint8_t* dst, uint32_t dstStride) {
    const Plane a{src1, width, height, src1Stride, 1};
    const Plane b{src2, width, height, src2Stride, 1};
    const Plane d{dst, width, height, dstStride, 1};
    if (!a.valid() || !b.valid() || !d.valid()) return TEBRIX_EBADPARAM;
    return run_guarded([&] {
        cv::Mat out = wrap(d, CV_8UC1);
        cv::bitwise_and(source(a, d, true), source(b, d, true), out);
        return kept(out, dst);
    });
}

tbxStatus tbxBitwiseOru8(const uint8_t* src1, const uint8_t* src2, uint32_t width,
                         uint32_t height, uint32_t srcStride, uint8_t* dst, uint32_t dstStride) {
    const Plane a{src1, width, height, srcStride, 1};
    const Plane b{src2, width, height, srcStride, 1};
    const Plane d{dst, width, height, dstStride, 1};
    if (!a.valid() || !b.valid() || !d.valid()) return TEBRIX_EBADPARAM;
    return run_guarded([&] {
        cv::Mat out = wrap(d, CV_8UC1);
        cv::bitwise_or(source(a, d, true), source(b, d, true), out);
        return kept(out, dst);
    });
}

tbxStatus tbxSubtractu8s16(const uint8_t* src1, uint32_t width, uint32_t height,
                           uint32_t src1Stride, const uint8_t* src2, uint32_t src2Stride,
                           int16_t* dst, uint32_t dstStride) {
    const Plane a{src1, width, height, src1Stride, 1};
    const Plane b{src2, width, height, src2Stride, 1};
    const Plane d{dst, width, height, dstStride, 2};
    if (!a.valid() || !b.valid() || !d.valid() || !aligned_to(dst, alignof(int16_t)) ||
        dstStride % 2 != 0)
        return TEBRIX_EBADPARAM;
    return run_guarded([&] {
        // A widening difference in one pass over each row: cv::subtract
        // with a 16-bit result converts both sources in blocks first, and
        // that took most of its time. Values lie in [-255, 255], so no
        // saturation is involved.
        const cv::Mat x = source(a, d, false), y = source(b, d, false);
        for (uint32_t r = 0; r < height; ++r) {
            const uint8_t* px = x.ptr<uint8_t>(static_cast<int>(r));
            const uint8_t* py = y.ptr<uint8_t>(static_cast<int>(r));
            int16_t* out = reinterpret_cast<int16_t*>(reinterpret_cast<uint8_t*>(dst) + size_t{r} * dstStride);
            for (uint32_t c = 0; c < width; ++c)
                out[c] = static_cast<int16_t>(static_cast<int16_t>(px[c]) - static_cast<int16_t>(py[c]));
        }
        return TEBRIX_SUCCESS;
    });
}

tbxStatus tbxScaleDownBy2Gaussian5x5u8_v2(const uint8_t* src, uint32_t srcWidth,
                                          uint32_t srcHeight, uint32_t srcStride, uint8_t* dst,
                                          uint32_t dstStride) {
    const Plane s{src, srcWidth, srcHeight, srcStride, 1};
    const Plane d{dst, srcWidth / 2, srcHeight / 2, dstStride, 1};
    if (!s.valid() || !d.valid()) return TEBRIX_EBADPARAM;
    return run_guarded([&] {
        // The size is passed explicitly: OpenCV would otherwise round up.
        cv::Mat out = wrap(d, CV_8UC1);
        cv::pyrDown(source(s, d, false), out, out.size());
        return kept(out, dst);
    });
}

tbxStatus tbxScaleUpBy2Gaussian5x5u8_v2(const uint8_t* src, uint32_t srcWidth,
                                        uint32_t srcHeight, uint32_t srcStride, uint8_t* dst,
                                        uint32_t dstStride) {
    const Plane s{src, srcWidth, srcHeight, srcStride, 1};
    if (!s.valid()) return TEBRIX_EBADPARAM;
    const Plane d{dst, srcWidth * 2, srcHeight * 2, dstStride, 1};
    if (!d.valid()) return TEBRIX_EBADPARAM;
    return run_guarded([&] {
        cv::Mat out = wrap(d, CV_8UC1);
        cv::pyrUp(source(s, d, false), out, out.size());
        return kept(out, dst);
    });
}

tbxStatus tbxScaleu8_v2(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight,
                        uint32_t srcStride, uint8_t* dst, uint32_t dstWidth, uint32_t dstHeight,
                        uint32_t dstStride, uint32_t interpolation, uint32_t borderType,
                        uint8_t borderValue) {
    const Plane s{src, srcWidth, srcHeight, srcStride, 1};
    const Plane d{dst, dstWidth, dstHeight, dstStride, 1};
    int border = 0;
    if (!s.valid() || !d.valid() || !border_type(borderType, &border)) return TEBRIX_EBADPARAM;
    if (interpolation != TEBRIX_INTERPOLATION_TYPE_NEAREST_NEIGHBOR &&
        interpolation != TEBRIX_INTERPOLATION_TYPE_BILINEAR)
        return TEBRIX_EBADPARAM;
    return run_guarded([&] {
        const cv::Mat in = source(s, d, false);
        cv::Mat out = wrap(d, CV_8UC1);
        const bool bilinear = interpolation == TEBRIX_INTERPOLATION_TYPE_BILINEAR;
        const bool enlarges = dstWidth > srcWidth || dstHeight > srcHeight;
        if (bilinear && enlarges && border == cv::BORDER_CONSTANT) {
            // Only bilinear enlarging samples outside the source. resize()
            // always replicates there, so the constant border goes through
            // the same centre-aligned mapping as an affine warp.
            const double sx = static_cast<double>(srcWidth) / dstWidth;
            const double sy = static_cast<double>(srcHeight) / dstHeight;
            const cv::Matx23d map(sx, 0.0, 0.5 * sx - 0.5, 0.0, sy, 0.5 * sy - 0.5);
            cv::warpAffine(in, out, map, out.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                           cv::BORDER_CONSTANT, cv::Scalar::all(borderValue));
        } else {
            cv::resize(in, out, out.size(), 0.0, 0.0, bilinear ? cv::INTER_LINEAR : cv::INTER_NEAREST);
        }
        return kept(out, dst);
    });
}

tbxStatus tbxPyramidCreateu8_v3(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight,
                                uint32_t srcStride, uint32_t numLevels, uint32_t scale,
                                tbxPyramidLevel_v2* pyramid) {
    const Plane base{src, srcWidth, srcHeight, srcStride, 1};
    if (!base.valid() || numLevels == 0 || pyramid == nullptr || scale != TEBRIX_PYRAMID_SCALE_HALF)
        return TEBRIX_EBADPARAM;
    // Every level is checked before the first one is written.
    Plane prev = base;
    for (uint32_t k = 1; k < numLevels; ++k) {
        const tbxPyramidLevel_v2& lv = pyramid[k];
        const Plane cur{lv.ptr, lv.width, lv.height, lv.stride, 1};
        if (!cur.valid() || !is_half_of(cur.w, prev.w) || !is_half_of(cur.h, prev.h))
            return TEBRIX_EBADPARAM;
        prev = cur;
    }
    return run_guarded([&] {
        Plane from = base;
        for (uint32_t k = 1; k < numLevels; ++k) {
            const tbxPyramidLevel_v2& lv = pyramid[k];
            const Plane to{lv.ptr, lv.width, lv.height, lv.stride, 1};
            cv::Mat out = wrap(to, CV_8UC1);
            cv::pyrDown(source(from, to, false), out, out.size());
            const tbxStatus st = kept(out, lv.ptr);
            if (st != TEBRIX_SUCCESS) return st;
            from = to;
        }
        return TEBRIX_SUCCESS;
    });
}

tbxStatus tbxTrackLKOpticalFlowu8_v3(const uint8_t* src, const uint8_t* dst, uint32_t width,
                                     uint32_t height, uint32_t stride,
                                     const tbxPyramidLevel_v2* srcPyr,
                                     const tbxPyramidLevel_v2* dstPyr, const float* featureXY,
                                     const float* featureXY_estimate, float* featureXY_out,
                                     int32_t* featureStatus, int32_t nFeatures,
                                     int32_t windowWidth, int32_t windowHeight,
                                     int32_t nPyramidLevels, uint8_t termCriteria,
                                     int32_t maxIterations, float maxEpsilon,
                                     int32_t useInitialEstimate) {
    if (nFeatures == 0) return TEBRIX_SUCCESS;
    if (nFeatures < 0 || srcPyr == nullptr || dstPyr == nullptr || featureXY == nullptr ||
        featureXY_out == nullptr || featureStatus == nullptr ||
        (useInitialEstimate != 0 && featureXY_estimate == nullptr))
        return TEBRIX_EBADPARAM;
    if (!aligned_to(featureXY, alignof(float)) || !aligned_to(featureXY_out, alignof(float)) ||
        !aligned_to(featureStatus, alignof(int32_t)) ||
        (useInitialEstimate != 0 && !aligned_to(featureXY_estimate, alignof(float))))
        return TEBRIX_EBADPARAM;
    if (windowWidth < kMinWindow || windowWidth > kMaxWindow || windowHeight < kMinWindow ||
        windowHeight > kMaxWindow || nPyramidLevels < 1)
        return TEBRIX_EBADPARAM;

    int crit = 0;
    switch (termCriteria) {
        case TEBRIX_TERM_CRITERIA_ITERATIONS: crit = cv::TermCriteria::COUNT; break;
        case TEBRIX_TERM_CRITERIA_EPSILON: crit = cv::TermCriteria::EPS; break;
        case TEBRIX_TERM_CRITERIA_BOTH: crit = cv::TermCriteria::COUNT | cv::TermCriteria::EPS; break;
        default: return TEBRIX_EBADPARAM;
    }
    if ((crit & cv::TermCriteria::COUNT) && maxIterations < 0) return TEBRIX_EBADPARAM;
    if ((crit & cv::TermCriteria::EPS) && !(std::isfinite(maxEpsilon) && maxEpsilon >= 0.0f))
        return TEBRIX_EBADPARAM;

    // The levels of both pyramids: level 0 from the explicit arguments, the
    // others from the descriptors; sizes halve and agree between the two.
    const auto levels = static_cast<size_t>(nPyramidLevels);
    std::vector<Plane> sl, dl;
    try {
        sl.reserve(levels);
        dl.reserve(levels);
    } catch (const std::bad_alloc&) {
        return TEBRIX_ENOMEM;
    }
    sl.push_back(Plane{src, width, height, stride, 1});
    dl.push_back(Plane{dst, width, height, dstPyr[0].stride, 1});
    for (size_t k = 1; k < levels; ++k) {
        sl.push_back(Plane{srcPyr[k].ptr, srcPyr[k].width, srcPyr[k].height, srcPyr[k].stride, 1});
        dl.push_back(Plane{dstPyr[k].ptr, dstPyr[k].width, dstPyr[k].height, dstPyr[k].stride, 1});
    }
    for (size_t k = 0; k < levels; ++k) {
        if (!sl[k].valid() || !dl[k].valid() || sl[k].w != dl[k].w || sl[k].h != dl[k].h)
            return TEBRIX_EBADPARAM;
        if (k > 0 && (!is_half_of(sl[k].w, sl[k - 1].w) || !is_half_of(sl[k].h, sl[k - 1].h)))
            return TEBRIX_EBADPARAM;
    }

    const auto n = static_cast<size_t>(nFeatures);
    const tbxStatus st = run_guarded([&] {
        // Each level is copied into a scratch image with a mirrored border
        // of one window plus a pixel on every side: the tracker reads up to
        // a window beyond the edges and checks that the border exists.
        const int bw = windowWidth + 1;
        const int bh = windowHeight + 1;
        std::vector<cv::Mat> prev_pyr, next_pyr;
        for (size_t k = 0; k < levels; ++k) {
            cv::Mat ps, ns;
            cv::copyMakeBorder(wrap(sl[k], CV_8UC1), ps, bh, bh, bw, bw, cv::BORDER_REFLECT_101);
            cv::copyMakeBorder(wrap(dl[k], CV_8UC1), ns, bh, bh, bw, bw, cv::BORDER_REFLECT_101);
            const cv::Rect inner(bw, bh, static_cast<int>(sl[k].w), static_cast<int>(sl[k].h));
            prev_pyr.push_back(ps(inner));
            next_pyr.push_back(ns(inner));
        }

        // Points that cannot be tracked (non-finite or absurdly far out) are
        // replaced by the origin for the tracker and reported lost.
        auto usable = [](const float* p) {
            return std::isfinite(p[0]) && std::isfinite(p[1]) && std::fabs(p[0]) <= kMaxCoord &&
                   std::fabs(p[1]) <= kMaxCoord;
        };
        std::vector<uint8_t> bad(n, 0);
        bool any_bad = false;
        for (size_t i = 0; i < n; ++i) {
            if (!usable(featureXY + 2 * i) ||
                (useInitialEstimate != 0 && !usable(featureXY_estimate + 2 * i))) {
                bad[i] = 1;
                any_bad = true;
            }
        }
        const uint64_t pts_bytes = static_cast<uint64_t>(n) * 2 * sizeof(float);
        // The tracker reads the input points on every level while it writes
        // the output, so an input that shares memory with the output, or
        // that needs mending, is copied first.
        std::vector<float> in_copy, bad_copy;
        const float* prev_data = featureXY;
        if (any_bad || overlap(featureXY, pts_bytes, featureXY_out, pts_bytes)) {
            in_copy.assign(featureXY, featureXY + 2 * n);
            prev_data = in_copy.data();
            if (any_bad) {
                bad_copy = in_copy;
                for (size_t i = 0; i < n; ++i)
                    if (bad[i]) in_copy[2 * i] = in_copy[2 * i + 1] = 0.0f;
            }
        }
        int flags = 0;
        if (useInitialEstimate != 0) {
            std::memmove(featureXY_out, featureXY_estimate, 2 * n * sizeof(float));
            for (size_t i = 0; i < n; ++i)
                if (bad[i]) featureXY_out[2 * i] = featureXY_out[2 * i + 1] = 0.0f;
            flags = cv::OPTFLOW_USE_INITIAL_FLOW;
        }

        const cv::Mat prev_pts(nFeatures, 1, CV_32FC2, const_cast<float*>(prev_data));
        cv::Mat next_pts(nFeatures, 1, CV_32FC2, featureXY_out);
        std::vector<uchar> found(n, 0);
        cv::calcOpticalFlowPyrLK(prev_pyr, next_pyr, prev_pts, next_pts, found, cv::noArray(),
                                 cv::Size(windowWidth, windowHeight), nPyramidLevels - 1,
                                 cv::TermCriteria(crit, maxIterations, maxEpsilon), flags);
        if (next_pts.data != reinterpret_cast<uchar*>(featureXY_out) || found.size() != n)
            return TEBRIX_EFAIL;
        for (size_t i = 0; i < n; ++i) {
            if (bad[i]) {
                featureXY_out[2 * i] = bad_copy[2 * i];
                featureXY_out[2 * i + 1] = bad_copy[2 * i + 1];
                featureStatus[i] = 0;
            } else {
                featureStatus[i] = found[i] ? 1 : 0;
            }
        }
        return TEBRIX_SUCCESS;
    });
    // A failure inside the tracker leaves no point reported as tracked.
    if (st != TEBRIX_SUCCESS)
        for (size_t i = 0; i < n; ++i) featureStatus[i] = 0;
    return st;
}

tbxStatus tbxImageIntensityHistogram(const uint8_t* src, uint32_t srcStride, int32_t xBegin,
                                     int32_t yBegin, uint32_t recWidth, uint32_t recHeight,
                                     int32_t* histogram) {
    if (histogram == nullptr) return TEBRIX_EBADPARAM;
    std::memset(histogram, 0, 256 * sizeof(int32_t));
    if (recWidth == 0 || recHeight == 0) return TEBRIX_SUCCESS;
    if (src == nullptr || xBegin < 0 || yBegin < 0 ||
        static_cast<uint64_t>(xBegin) + recWidth > srcStride ||
        static_cast<uint64_t>(recWidth) * recHeight > static_cast<uint64_t>(INT32_MAX))
        return TEBRIX_EBADPARAM;
    // A plain count, exact for any rectangle whose pixel count fits int32,
    // into four tables so that runs of equal pixels do not wait on one
    // another's increments.
    uint32_t counts[4][256] = {};
    const uint8_t* row = src + static_cast<size_t>(yBegin) * srcStride + static_cast<size_t>(xBegin);
    for (uint32_t r = 0; r < recHeight; ++r, row += srcStride) {
        uint32_t c = 0;
        for (; c + 4 <= recWidth; c += 4) {
            ++counts[0][row[c]];
            ++counts[1][row[c + 1]];
            ++counts[2][row[c + 2]];
            ++counts[3][row[c + 3]];
        }
        for (; c < recWidth; ++c) ++counts[0][row[c]];
    }
    for (int v = 0; v < 256; ++v)
        histogram[v] = static_cast<int32_t>(counts[0][v] + counts[1][v] + counts[2][v] + counts[3][v]);
    return TEBRIX_SUCCESS;
}

tbxStatus tbxGetPerspectiveTransformf32(const float* src1, const float* src2,
                                        float* transformCoefficient) {
    if (src1 == nullptr || src2 == nullptr || transformCoefficient == nullptr)
        return TEBRIX_EBADPARAM;
    float* const h = transformCoefficient;
    auto no_solution = [h] {
        for (int i = 0; i < 9; ++i) h[i] = std::numeric_limits<float>::quiet_NaN();
        return TEBRIX_EFAIL;
    };
    for (int i = 0; i < 8; ++i)
        if (!std::isfinite(src1[i]) || !std::isfinite(src2[i])) return no_solution();

    // u = (h0 x + h1 y + h2) / (h6 x + h7 y + 1), v likewise: eight linear
    // equations in h0..h7, solved in double precision on the stack.
    double a[8][8] = {};
    double b[8];
    double sol[8] = {};
    for (int i = 0; i < 4; ++i) {
        const double x = src1[2 * i], y = src1[2 * i + 1];
        const double u = src2[2 * i], v = src2[2 * i + 1];
        double* ru = a[i];
        double* rv = a[i + 4];
        ru[0] = x; ru[1] = y; ru[2] = 1.0; ru[6] = -x * u; ru[7] = -y * u;
        rv[3] = x; rv[4] = y; rv[5] = 1.0; rv[6] = -x * v; rv[7] = -y * v;
        b[i] = u;
        b[i + 4] = v;
    }
    bool solved = false;
    const tbxStatus st = run_guarded([&] {
        const cv::Mat A(8, 8, CV_64F, a);
        const cv::Mat B(8, 1, CV_64F, b);
        cv::Mat X(8, 1, CV_64F, sol);
        solved = cv::solve(A, B, X, cv::DECOMP_LU) && X.data == reinterpret_cast<uchar*>(sol);
        return TEBRIX_SUCCESS;
    });
    if (st != TEBRIX_SUCCESS || !solved) return no_solution();
    float out[9];
    for (int i = 0; i < 8; ++i) {
        out[i] = static_cast<float>(sol[i]);
        if (!std::isfinite(out[i])) return no_solution();
    }
    out[8] = 1.0f;
    std::memcpy(h, out, sizeof(out));
    return TEBRIX_SUCCESS;
}

int tbxSolveCholeskyf32(const float* A, const float* b, float* diag, uint32_t N, float* x) {
    if (A == nullptr || b == nullptr || diag == nullptr || x == nullptr || N == 0 ||
        N > kMaxCholeskyN)
        return 0;
    // Factor A = L L^T in double precision from A's upper triangle: L's
    // element (i, j), i >= j, is built from A(j, i). A pivot that is not
    // clearly positive (at or below N float epsilons of its diagonal entry)
    // means no usable solution in single precision.
    const size_t n = N;
    std::array<double, 64 + 2 * 8> small{};
    std::vector<double> big;
    double* work = small.data();
    if (n > 8) {
        try {
            big.assign(n * n + 2 * n, 0.0);
        } catch (const std::bad_alloc&) {
            return 0;
        }
        work = big.data();
    }
    double* L = work;          // n x n, lower triangle used
    double* y = work + n * n;  // forward-substitution result
    double* sol = y + n;
    const double tol = static_cast<double>(N) * FLT_EPSILON;
    for (size_t j = 0; j < n; ++j) {
        const double ajj = A[j * n + j];
        if (!(std::isfinite(ajj) && ajj > 0.0)) return 0;
        double s = ajj;
        for (size_t k = 0; k < j; ++k) s -= L[j * n + k] * L[j * n + k];
        if (!(s > ajj * tol)) return 0;
        const double ljj = std::sqrt(s);
        L[j * n + j] = ljj;
        for (size_t i = j + 1; i < n; ++i) {
            const double aji = A[j * n + i];
            if (!std::isfinite(aji)) return 0;
            double t = aji;
            for (size_t k = 0; k < j; ++k) t -= L[i * n + k] * L[j * n + k];
            L[i * n + j] = t / ljj;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        double t = b[i];
        for (size_t k = 0; k < i; ++k) t -= L[i * n + k] * y[k];
        y[i] = t / L[i * n + i];
    }
    for (size_t i = n; i-- > 0;) {
        double t = y[i];
        for (size_t k = i + 1; k < n; ++k) t -= L[k * n + i] * sol[k];
        sol[i] = t / L[i * n + i];
    }
    for (size_t i = 0; i < n; ++i) {
        const float v = static_cast<float>(sol[i]);
        if (!std::isfinite(v)) return 0;
    }
    for (size_t i = 0; i < n; ++i) {
        x[i] = static_cast<float>(sol[i]);
        diag[i] = static_cast<float>(L[i * n + i]);
    }
    return 1;
}

tbxStatus tbxColorYCrCb420PseudoPlanarToRGB8888u8(const uint8_t* src, uint32_t srcWidth,
                                                  uint32_t srcHeight, uint32_t srcYStride,
                                                  uint32_t srcCStride, uint32_t* dst,
                                                  uint32_t dstStride) {
    const Plane y{src, srcWidth, srcHeight, srcYStride, 1};
    const Plane d{dst, srcWidth, srcHeight, dstStride, 4};
    if (!y.valid() || !d.valid() || srcWidth % 2 != 0 || srcHeight % 2 != 0 ||
        !aligned_to(dst, alignof(uint32_t)) || dstStride % 4 != 0)
        return TEBRIX_EBADPARAM;
    const Plane uv{src + static_cast<size_t>(srcHeight) * srcYStride, srcWidth / 2, srcHeight / 2,
                   srcCStride, 2};
    if (!uv.valid()) return TEBRIX_EBADPARAM;
    return run_guarded([&] {
        cv::Mat out = wrap(d, CV_8UC4);
        cv::cvtColorTwoPlane(source(y, d, false), source(uv, d, false, CV_8UC2), out,
                             cv::COLOR_YUV2RGBA_NV12);
        return kept(out, dst);
    });
}

}  // extern "C"
