// The null-region fill on the vector unit and its scalar reference forms.
#include "insert_null_region.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kelm.h"
#include "ypx.h"

namespace {

// A rectangle in plane coordinates that lies within the plane; w or h 0
// means empty (everything is outside it).
struct PlaneRegion {
    int x;
    int y;
    int w;
    int h;
};

// Clips the rectangle [x, x + w) x [y, y + h) to a plane of W x H elements
// in 64-bit arithmetic. A rectangle with no area inside the plane becomes
// the empty region {0, 0, 0, 0}.
PlaneRegion clip_to_plane(long long x, long long y, long long w, long long h, int W, int H) {
    const PlaneRegion empty = {0, 0, 0, 0};
    if (w <= 0 || h <= 0) return empty;
    const long long x0 = std::max(x, 0LL);
    const long long y0 = std::max(y, 0LL);
    const long long x1 = std::min(x + w, static_cast<long long>(W));
    const long long y1 = std::min(y + h, static_cast<long long>(H));
    if (x1 <= x0 || y1 <= y0) return empty;
    return PlaneRegion{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                       static_cast<int>(y1 - y0)};
}

// True when the view can be written: data, rows and columns, and a stride
// that holds the columns.
bool usable(const ArrayWrapper<unsigned char>& p) {
    return p.array() != nullptr && p.rows() > 0 && p.cols() > 0 && p.stride() >= p.cols();
}

// Stores v into bytes [s, s + n) of the row at `row`, n > 0: the run spans
// the aligned vectors from (a + s) rounded down to (a + s + n) rounded up,
// a being the row's offset within its vector. One vector: one store masked
// to the run. More: the first vector from the run's start on, whole
// aligned vectors, the last vector up to the run's end. No other byte is
// touched.
inline void fill_run(uint8_t* row, size_t s, size_t n, ypx_vu8 v) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(row) + s;
    const size_t head = static_cast<size_t>(start % YPX_VECTOR_BYTES);
    // The aligned vector holding the run's first byte (address arithmetic
    // only: the stores below touch nothing before `start`).
    const uintptr_t base = start - head;
    const size_t end = head + n;  // bytes from base to the run's end
    const size_t num_vectors = (end + YPX_VECTOR_BYTES - 1) / YPX_VECTOR_BYTES;
    if (num_vectors == 1) {
        ypx_store_bytes(reinterpret_cast<void*>(base), v, head, end);
        return;
    }
    ypx_store_bytes(reinterpret_cast<void*>(base), v, head, YPX_VECTOR_BYTES);
    uintptr_t p = base + YPX_VECTOR_BYTES;
    for (size_t k = 0; k + 2 < num_vectors; ++k, p += YPX_VECTOR_BYTES)
        ypx_store_vu8(reinterpret_cast<void*>(p), v);
    ypx_store_bytes(reinterpret_cast<void*>(p), v, 0, end - (num_vectors - 1) * YPX_VECTOR_BYTES);
}

// Fills one plane outside a region already clipped to it, one run at a
// time through fill(row pointer, start, length): rows above and below the
// region whole, then the left and right runs of the region's rows.
template <typename RunFill>
void fill_outside(uint8_t* inp, int width, int height, size_t stride, const PlaneRegion& r,
                  RunFill fill) {
    const size_t W = static_cast<size_t>(width);
    if (r.w == 0 || r.h == 0) {
        for (int row = 0; row < height; ++row) fill(inp + row * stride, 0, W);
        return;
    }
    const int bottom = r.y + r.h;
    for (int row = 0; row < r.y; ++row) fill(inp + row * stride, 0, W);
    for (int row = bottom; row < height; ++row) fill(inp + row * stride, 0, W);
    const size_t right = static_cast<size_t>(r.x) + static_cast<size_t>(r.w);
    for (int row = r.y; row < bottom; ++row) {
        uint8_t* line = inp + row * stride;
        if (r.x != 0) fill(line, 0, static_cast<size_t>(r.x));
        if (right < W) fill(line, right, W - right);
    }
}

// The vector fill of one plane outside a clipped region.
void fill_outside_ypx(uint8_t* inp, int width, int height, size_t stride, const PlaneRegion& r,
                      uint8_t value) {
    const ypx_vu8 v = ypx_splat_vu8(value);
    fill_outside(inp, width, height, stride, r,
                 [v](uint8_t* row, size_t s, size_t n) { fill_run(row, s, n, v); });
}

// The plane's region for a tbxRect, clipped.
PlaneRegion region_of(const ArrayWrapper<unsigned char>& p, const tbxRect& r) {
    return clip_to_plane(r.x, r.y, r.width, r.height, p.cols(), p.rows());
}

// One plane's vector fill under the caller's hold.
void fill_plane_ypx(const ArrayWrapper<unsigned char>& p, const tbxRect& r, uint8_t value) {
    if (!usable(p)) return;
    fill_outside_ypx(p.array(), p.cols(), p.rows(), static_cast<size_t>(p.stride()),
                     region_of(p, r), value);
}

// One plane's fill with plain stores (the vector unit was refused): the
// same runs, so the same bytes.
void fill_plane_plain(const ArrayWrapper<unsigned char>& p, const tbxRect& r, uint8_t value) {
    if (!usable(p)) return;
    fill_outside(p.array(), p.cols(), p.rows(), static_cast<size_t>(p.stride()), region_of(p, r),
                 [value](uint8_t* row, size_t s, size_t n) { std::memset(row + s, value, n); });
}

}  // namespace

tbxRect get_active_region_chroma(const tbxRect& active_region_luma) {
    tbxRect c = active_region_luma;
    // A signed shift right by one: halving that rounds towards minus
    // infinity, written so that it does not depend on how >> treats a
    // negative value.
    const int64_t y = active_region_luma.y;
    c.y = static_cast<int32_t>(y >= 0 ? y / 2 : -((-y + 1) / 2));
    c.height = active_region_luma.height >> 1;
    return c;
}

void insert_null_in_line(uint8_t* inp, int start_x, int width, int fill_value) {
    if (inp == nullptr || width <= 0 || start_x < 0) return;
    fill_run(inp, static_cast<size_t>(start_x), static_cast<size_t>(width),
             ypx_splat_vu8(static_cast<uint8_t>(fill_value & 0xFF)));
}

void insert_null_region_luma_ypx_imp(uint8_t* inp, int width, int height, int stride,
                                     int region_x, int region_y, int region_width,
                                     int region_height, uint8_t fill_value) {
    if (inp == nullptr || width <= 0 || height <= 0 || stride < width) return;
    const PlaneRegion r =
        clip_to_plane(region_x, region_y, region_width, region_height, width, height);
    fill_outside_ypx(inp, width, height, static_cast<size_t>(stride), r, fill_value);
}

void insert_null_region_luma_ref(const ArrayWrapper<unsigned char>& frame,
                                 const tbxRect& active_region, uint8_t luma_fill_val) {
    if (!usable(frame)) return;
    const long long x0 = active_region.x;
    const long long y0 = active_region.y;
    const long long x1 = x0 + active_region.width;
    const long long y1 = y0 + active_region.height;
    for (int row = 0; row < frame.rows(); ++row) {
        const bool row_inside = row >= y0 && row < y1;
        for (int col = 0; col < frame.cols(); ++col) {
            const bool inside = row_inside && col >= x0 && col < x1;
            if (!inside) frame.at(row, col) = luma_fill_val;
        }
    }
}

void insert_null_region_ref(const ArrayWrapper<unsigned char>& frame,
                            const ArrayWrapper<unsigned char>& frame_chroma,
                            const tbxRect& active_region, uint8_t luma_fill_val,
                            uint8_t chroma_fill_val) {
    insert_null_region_luma_ref(frame, active_region, luma_fill_val);
    insert_null_region_luma_ref(frame_chroma, get_active_region_chroma(active_region),
                                chroma_fill_val);
}

void insert_null_region_luma_ypx(const ArrayWrapper<unsigned char>& frame,
                                 const tbxRect& active_region, uint8_t luma_fill_val) {
    if (!usable(frame)) return;
    if (kelm_ypx_lock(KELM_YPX_MODE_128B) != 0) {
        // Refused: the same bytes with plain stores; skipping would leave
        // the bars (or a map's clearing) undone with nothing reported.
        fill_plane_plain(frame, active_region, luma_fill_val);
        return;
    }
    fill_plane_ypx(frame, active_region, luma_fill_val);
    kelm_ypx_unlock();
}

void insert_null_region_ypx(const ArrayWrapper<unsigned char>& frame,
                            const ArrayWrapper<unsigned char>& frame_chroma,
                            const tbxRect& active_region, uint8_t luma_fill_val,
                            uint8_t chroma_fill_val) {
    if (!usable(frame) && !usable(frame_chroma)) return;
    if (kelm_ypx_lock(KELM_YPX_MODE_128B) != 0) {
        // Refused: plain stores, as above.
        fill_plane_plain(frame, active_region, luma_fill_val);
        fill_plane_plain(frame_chroma, get_active_region_chroma(active_region), chroma_fill_val);
        return;
    }
    fill_plane_ypx(frame, active_region, luma_fill_val);
    fill_plane_ypx(frame_chroma, get_active_region_chroma(active_region), chroma_fill_val);
    kelm_ypx_unlock();
}

void insert_null_region(const ArrayWrapper<unsigned char>& frame,
                        const ArrayWrapper<unsigned char>& frame_chroma,
                        const tbxRect& active_region, uint8_t luma_fill_val,
                        uint8_t chroma_fill_val) {
    insert_null_region_ypx(frame, frame_chroma, active_region, luma_fill_val, chroma_fill_val);
}

void insert_null_region_luma(const ArrayWrapper<unsigned char>& frame,
                             const tbxRect& active_region, uint8_t luma_fill_val) {
    insert_null_region_luma_ypx(frame, active_region, luma_fill_val);
}
