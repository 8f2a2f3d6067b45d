/*
 * The plane container.
 *
 * ArrayWrapper<T> is a two-dimensional view (rows, columns, a row stride in
 * elements and a pointer to the first element) over reference-counted
 * storage, SmartArr<T>. Storage is either owned (allocated here on a
 * 128-byte boundary and freed with its last reference) or borrowed (a
 * caller's buffer, never freed here). Copies are shallow and cheap: they
 * share the storage. Deep copies are explicit (clone, clone_bytes).
 *
 * Owned storage. Every owning constructor allocates one raw block of
 * rows x stride x sizeof(T) + 255 bytes and points the view at the first
 * 128-byte boundary in it, so an owned view starts aligned and at least
 * 128 bytes of the block lie past the end of its last row: a whole-vector
 * access at the end of a row padded to the stride stays inside the block.
 * The size is computed in size_t with overflow checks. Negative rows or
 * columns, a stride below the width, a block above INT32_MAX bytes (the
 * 32-bit limit that every index and byte count of a plane relies on) and a
 * refused allocation all leave an empty plane (0 x 0, stride 0, null data)
 * and an error-level runtime log line; nothing throws.
 *
 * Reference counting. The counter is a plain int shared by every handle
 * copy; it is not atomic, so all wrappers over one block must be copied
 * and released by one thread at a time. Worker threads get raw row
 * pointers, never wrappers.
 *
 * fill. An ordinary owned plane (its view starts at the aligned start of
 * its block) is filled in whole rows, row padding included:
 * rows x stride x sizeof(T) bytes from the view pointer, which callers
 * rely on (masks whose padding must be defined for vector kernels). So is
 * a borrowed plane: its lender vouches for rows x stride elements from the
 * view pointer. Any other view of owned storage (the interior of a padded
 * plane, or a crop of it) starts inside its storage rows; its stride
 * padding reaches into the neighbouring border and, after the last row,
 * past the view's storage, so it is filled row by row, exactly its columns.
 * So is a view narrower than the plane it was cut from (a crop, or the
 * interior of a padded plane without top and left margins), wherever it
 * starts: the columns past its width belong to the plane. Each view keeps
 * the width of the plane whose rows its storage holds to tell the two
 * apart.
 *
 * Vector unit. copy_bytes_to and fill use the byte-exact vector copy and
 * fill. With `lock` true they take the unit (waiting when `block` is true,
 * one try otherwise) and give it back; when the unit is refused they do
 * the same bytes with a plain scalar copy or fill, so a destination never
 * keeps stale bytes. With `lock` false the caller already holds the unit.
 */
#ifndef CORVANTA_UTILS_ARRAY_WRAPPER_H
#define CORVANTA_UTILS_ARRAY_WRAPPER_H

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "kelm.h"
#include "opt_mem.h"
#include "opt_mem_tavolin.h"
#include "points.h"

/* Raw storage of owned planes and the reference counters. */
namespace corvanta_plane {

constexpr size_t kPlaneAlignment = 128;  /* view alignment of owned planes */
constexpr size_t kPlaneSlack = 255;      /* bytes added to every owned block */

/* Checks the shape of an owned plane and allocates its raw block of
 * rows x stride x elem_size + 255 bytes from the platform heap
 * (VEK_heap_alloc, which may hand back a block released earlier). Null
 * (with an error-level runtime line) for negative rows or columns, a stride
 * below the columns, a block above INT32_MAX bytes or a refused allocation.
 * Never throws. */
void* alloc_plane_block(int rows, int cols, int stride, size_t elem_size) noexcept;
/* Frees a block from alloc_plane_block (null does nothing). */
void free_plane_block(void* block) noexcept;

/* A new counter holding 1, or null (with an error-level runtime line). */
int* new_ref_counter() noexcept;
void delete_ref_counter(int* counter) noexcept;

/* Logs the refusal of a padded plane's geometry. */
void report_refused_padding(int rows, int cols, int top, int bottom, int left,
                            int right) noexcept;

/* The first 128-byte boundary at or above `block`. */
inline void* align_block(void* block) noexcept {
    const uintptr_t addr = reinterpret_cast<uintptr_t>(block);
    const size_t gap = (kPlaneAlignment - addr % kPlaneAlignment) % kPlaneAlignment;
    return static_cast<unsigned char*>(block) + gap;
}

}  // namespace corvanta_plane

/* Test knobs of the plane storage: allocation statistics and failure
 * injection. Process-wide; safe to call from any thread. */
namespace corvanta_plane_test {

struct AllocStats {
    long long blocks_allocated;    /* successful alloc_plane_block calls */
    long long blocks_freed;        /* free_plane_block calls with a block */
    long long counters_allocated;  /* successful new_ref_counter calls */
    long long counters_freed;
    size_t last_block_bytes;       /* size of the last block allocated */
    void* last_block;              /* the last block allocated */
};

AllocStats alloc_stats();
/* Makes the next `count` block allocations (or counter allocations) fail;
 * 0 clears a pending injection. */
void fail_next_blocks(int count);
void fail_next_counters(int count);
/* Fills every new block with the byte `value` (0 to 255) so that a test can
 * tell written bytes from untouched ones; -1 (the default) turns it off. */
void poison_new_blocks(int value);

}  // namespace corvanta_plane_test

template <typename T>
class ArrayWrapper;
template <typename T>
class PaddedArrayWrapper;

/*
 * Reference-counted storage handle. For owned storage `arr_` is the raw
 * block that alloc_plane_block returned (before alignment); an owned
 * buffer must come from there, since the last release frees it with
 * free_plane_block. A borrowed buffer is never freed.
 */
template <typename T>
class SmartArr {
public:
    /* No buffer, owner, a new counter of 1. */
    SmartArr() : arr_(nullptr), owner_(true), count_(corvanta_plane::new_ref_counter()) {}

    /* Takes `arr` with a new counter of 1. When no counter can be had the
     * handle is empty, and an owned block is freed at once (it would
     * otherwise never be). */
    SmartArr(T* arr, bool owner)
        : arr_(arr), owner_(owner), count_(corvanta_plane::new_ref_counter()) {
        if (count_ == nullptr) {
            if (owner_ && arr_ != nullptr) corvanta_plane::free_plane_block(arr_);
            arr_ = nullptr;
        }
    }

    SmartArr(const SmartArr& other) : arr_(other.arr_), owner_(other.owner_), count_(other.count_) {
        add_ref();
    }

    SmartArr& operator=(const SmartArr& other) {
        if (this == &other) return *this;
        release();
        arr_ = other.arr_;
        owner_ = other.owner_;
        count_ = other.count_;
        add_ref();
        return *this;
    }

    ~SmartArr() { release(); }

    T& operator[](int i) const { return arr_[i]; }
    T* array() const { return arr_; }
    bool isOwner() const { return owner_; }
    /* Handles sharing this buffer (0 for a handle without a counter). */
    int use_count() const { return count_ != nullptr ? *count_ : 0; }

private:
    void add_ref() {
        if (count_ != nullptr) ++*count_;
    }
    int remove_ref() { return --*count_; }

    /* Drops this handle's reference; the last one frees an owned buffer
     * and the counter. */
    void release() {
        if (count_ == nullptr) return;
        if (remove_ref() == 0) {
            if (owner_ && arr_ != nullptr) corvanta_plane::free_plane_block(arr_);
            corvanta_plane::delete_ref_counter(count_);
        }
        count_ = nullptr;
    }

    T* arr_;
    bool owner_;
    int* count_;
};

template <typename T>
class ArrayWrapper {
    static_assert(std::is_trivially_copyable<T>::value && std::is_trivially_destructible<T>::value,
                  "plane storage is raw bytes: elements are copied as bytes and never destroyed");

public:
    /* Empty: no buffer, 0 x 0, stride 0, null view. */
    ArrayWrapper()
        : smart_arr_(), arr_(nullptr), row_count_(0), col_count_(0), stride_(0), plane_cols_(0) {}

    /* Owning, with the default stride of `col_count`. */
    ArrayWrapper(int row_count, int col_count)
        : ArrayWrapper(row_count, col_count, get_default_stride(col_count)) {}

    /* Owning, with `stride` elements from row to row. */
    ArrayWrapper(int row_count, int col_count, int stride)
        : smart_arr_(), arr_(nullptr), row_count_(row_count), col_count_(col_count), stride_(stride),
          plane_cols_(col_count) {
        alloc_dynamic();
    }

    /* Borrowed: a view of the caller's buffer, which is never freed here.
     * The shape is taken as given. */
    ArrayWrapper(int row_count, int col_count, int stride, T* arr)
        : smart_arr_(arr, false), arr_(arr), row_count_(row_count), col_count_(col_count), stride_(stride),
          plane_cols_(col_count) {
        if (smart_arr_.use_count() == 0) make_empty();  /* no counter: logged */
    }

    /* Copies share the storage; the defaults do exactly that (SmartArr
     * counts the references and ignores assignment to itself). */
    ArrayWrapper(const ArrayWrapper&) = default;
    ArrayWrapper& operator=(const ArrayWrapper&) = default;
    ~ArrayWrapper() = default;

    /* Width rounded up to a multiple of 128 elements (0 gives 0). A width
     * whose rounded value does not fit in an int gives -1, which every
     * owning constructor refuses. */
    static int get_default_stride(int width) {
        if (width > INT_MAX - 127) return -1;
        return (width + 127) / 128 * 128;
    }

    /* Elements of a buffer of that shape: row_count x stride, or -1 when
     * the product does not fit in an int. */
    static int get_size(int row_count, int /*col_count*/, int stride) {
        const long long n = static_cast<long long>(row_count) * stride;
        return (n > INT_MAX || n < INT_MIN) ? -1 : static_cast<int>(n);
    }

    /* ---- accessors: inline, unchecked ---- */
    T& at(int i, int j) const { return arr_[static_cast<ptrdiff_t>(i) * stride_ + j]; }
    /* Linear index from the view start, row padding counted. */
    T& at(int j) const { return arr_[j]; }
    T* array() const { return arr_; }
    T* array(int h) const { return arr_ + static_cast<ptrdiff_t>(h) * stride_; }
    int get_1D_index(int h, int w) const { return h * stride_ + w; }
    int rows() const { return row_count_; }
    int height() const { return row_count_; }
    int cols() const { return col_count_; }
    int width() const { return col_count_; }
    int stride() const { return stride_; }
    int stride_in_bytes() const { return stride_ * static_cast<int>(sizeof(T)); }
    int size_buffer_in_bytes() const {
        return static_cast<int>(static_cast<long long>(row_count_) * stride_ *
                                static_cast<long long>(sizeof(T)));
    }
    int sizeof_elem() const { return static_cast<int>(sizeof(T)); }
    /* Handles sharing this storage (an addition for tests and checks). */
    int use_count() const { return smart_arr_.use_count(); }

    /* ---- views and deep copies ---- */

    /* The top-left new_height x new_width elements of this view, sharing
     * its storage. Beyond the view (or negative): an empty wrapper. */
    ArrayWrapper crop(int new_height, int new_width) const {
        if (new_height > row_count_ || new_width > col_count_ || new_height < 0 || new_width < 0)
            return ArrayWrapper();
        ArrayWrapper view(*this);
        view.row_count_ = new_height;
        view.col_count_ = new_width;
        return view;
    }

    /* Element by element into `dst` (which shares the caller's storage)
     * when it has exactly this view's rows and columns; otherwise nothing.
     * Scalar; the row padding of dst is not touched. */
    void copy_to(ArrayWrapper dst) const {
        if (dst.row_count_ != row_count_ || dst.col_count_ != col_count_) return;
        for (int h = 0; h < row_count_; ++h) {
            const T* s = array(h);
            T* d = dst.array(h);
            for (int w = 0; w < col_count_; ++w) d[w] = s[w];
        }
    }

    /* A new owning plane of this view's shape with `stride`, filled by
     * copy_to (empty when the allocation is refused). */
    ArrayWrapper clone(int stride) const {
        ArrayWrapper result(row_count_, col_count_, stride);
        copy_to(result);
        return result;
    }
    ArrayWrapper clone() const { return clone(stride_); }

    /* The view's bytes into `dst` (same rows and columns, else nothing)
     * with the byte-exact vector rectangle copy, each side with its own
     * stride; dst's row padding is not touched. */
    void copy_bytes_to(ArrayWrapper dst, bool lock, bool block) const {
        if (dst.row_count_ != row_count_ || dst.col_count_ != col_count_) return;
        if (row_count_ <= 0 || col_count_ <= 0 || stride_ < 0 || dst.stride_ < 0) return;
        const size_t width = static_cast<size_t>(col_count_) * sizeof(T);
        const size_t height = static_cast<size_t>(row_count_);
        const size_t src_stride = static_cast<size_t>(stride_) * sizeof(T);
        const size_t dst_stride = static_cast<size_t>(dst.stride_) * sizeof(T);
        if (opt_memcpy_rect_tavolin(dst.arr_, width, height, dst_stride, arr_, src_stride,
                                    lock ? 1 : 0, block ? 1 : 0) != 0) {
            /* The vector unit was refused: the same bytes, plainly. */
            for (size_t h = 0; h < height; ++h)
                std::memcpy(reinterpret_cast<unsigned char*>(dst.arr_) + h * dst_stride,
                            reinterpret_cast<const unsigned char*>(arr_) + h * src_stride, width);
        }
    }

    /* A new owning plane of this view's shape with `stride`, filled by
     * copy_bytes_to (empty when the allocation is refused). */
    ArrayWrapper clone_bytes(int stride, bool lock, bool block) const {
        ArrayWrapper result(row_count_, col_count_, stride);
        copy_bytes_to(result, lock, block);
        return result;
    }
    ArrayWrapper clone_bytes() const { return clone_bytes(stride_, true, true); }

    /* Writes the byte `val` into every byte of the view's elements (for
     * wider elements every byte gets val, so 0 clears): whole rows with
     * their padding for an ordinary owned or a borrowed plane, exactly the
     * columns of each row for a view inside its storage rows or narrower
     * than its plane (see the top of this file). */
    void fill(uint8_t val, bool lock, bool block) const {
        if (row_count_ <= 0 || col_count_ < 0 || stride_ < 0) return;
        if (fills_whole_rows()) {
            size_t n = 0;
            if (__builtin_mul_overflow(static_cast<size_t>(row_count_), static_cast<size_t>(stride_), &n) ||
                __builtin_mul_overflow(n, sizeof(T), &n) || n == 0)
                return;
            if (opt_memset_tavolin(arr_, val, n, lock ? 1 : 0, block ? 1 : 0) != 0)
                std::memset(arr_, val, n); /* unit refused: the same bytes, plainly */
            return;
        }
        const size_t width = static_cast<size_t>(col_count_) * sizeof(T);
        const size_t height = static_cast<size_t>(row_count_);
        const size_t stride = static_cast<size_t>(stride_) * sizeof(T);
        if (width == 0) return;
        int refused = 0;
        if (lock) refused = opt_mem_take_unit(block ? 1 : 0);
        if (refused == 0) {
            opt_memset_rect(arr_, width, height, stride, val);
            if (lock) kelm_ypx_unlock();
        } else {
            for (size_t h = 0; h < height; ++h)
                std::memset(reinterpret_cast<unsigned char*>(arr_) + h * stride, val, width);
        }
    }

private:
    friend class PaddedArrayWrapper<T>;

    /* Allocates the block of an owning plane of the current shape and
     * points the view at its first 128-byte boundary; a refused shape or
     * allocation leaves the wrapper empty. */
    void alloc_dynamic() {
        void* block = corvanta_plane::alloc_plane_block(row_count_, col_count_, stride_, sizeof(T));
        if (block == nullptr) {
            make_empty();
            return;
        }
        smart_arr_ = SmartArr<T>(static_cast<T*>(block), true);
        if (smart_arr_.array() == nullptr) {  /* no counter: block freed, logged */
            make_empty();
            return;
        }
        arr_ = static_cast<T*>(corvanta_plane::align_block(block));
        plane_cols_ = col_count_;
    }

    void make_empty() {
        smart_arr_ = SmartArr<T>();
        arr_ = nullptr;
        row_count_ = 0;
        col_count_ = 0;
        stride_ = 0;
        plane_cols_ = 0;
    }

    /* True for a view as wide as its plane, unless it is owned storage
     * whose pointer is not the aligned start of its block (a view that
     * starts inside its rows). */
    bool fills_whole_rows() const {
        if (col_count_ != plane_cols_) return false;
        if (!smart_arr_.isOwner() || smart_arr_.array() == nullptr) return true;
        return static_cast<void*>(arr_) == corvanta_plane::align_block(smart_arr_.array());
    }

    SmartArr<T> smart_arr_;
    T* arr_;
    int row_count_;
    int col_count_;
    int stride_;
    int plane_cols_; /* columns of the plane whose rows the storage holds */
};

/*
 * An owning plane whose view is the interior of a border. The allocation
 * is top + rows + bottom rows by L + cols + right columns with the default
 * stride, L being left_padding rounded up to 128, so the interior starts
 * on a 128-byte boundary. With `initialize` the border is cleared (top and
 * bottom rows to L + cols + right, then in every row the left_padding
 * columns before L and the right_padding columns after the interior); the
 * interior, the columns before L - left_padding and the stride padding are
 * not written. Negative sizes or a geometry beyond an int leave an empty
 * plane and an error-level runtime line.
 */
template <typename T>
class PaddedArrayWrapper : public ArrayWrapper<T> {
public:
    PaddedArrayWrapper(int row_count, int col_count, int top_padding, int bottom_padding,
                       int left_padding, int right_padding, bool initialize) {
        if (row_count < 0 || col_count < 0 || top_padding < 0 || bottom_padding < 0 ||
            left_padding < 0 || right_padding < 0) {
            corvanta_plane::report_refused_padding(row_count, col_count, top_padding, bottom_padding,
                                                   left_padding, right_padding);
            return;
        }
        const long long left = (static_cast<long long>(left_padding) + 127) / 128 * 128;
        const long long total_rows = static_cast<long long>(top_padding) + row_count + bottom_padding;
        const long long total_cols = left + col_count + right_padding;
        if (total_rows > INT_MAX || total_cols > INT_MAX - 127) {
            corvanta_plane::report_refused_padding(row_count, col_count, top_padding, bottom_padding,
                                                   left_padding, right_padding);
            return;
        }
        const int L = static_cast<int>(left);
        this->row_count_ = static_cast<int>(total_rows);
        this->col_count_ = static_cast<int>(total_cols);
        this->stride_ = ArrayWrapper<T>::get_default_stride(this->col_count_);
        this->alloc_dynamic();
        if (this->arr_ == nullptr) return;  /* refused: empty, logged */

        T* const base = this->arr_;
        const ptrdiff_t stride = this->stride_;
        if (initialize) {
            const size_t row_bytes = static_cast<size_t>(total_cols) * sizeof(T);
            for (int r = 0; r < top_padding; ++r) std::memset(base + r * stride, 0, row_bytes);
            for (int r = top_padding + row_count; r < total_rows; ++r)
                std::memset(base + r * stride, 0, row_bytes);
            for (int r = 0; r < total_rows; ++r)
                std::memset(base + r * stride + (L - left_padding), 0,
                            static_cast<size_t>(left_padding) * sizeof(T));
            for (int r = 0; r < total_rows; ++r)
                std::memset(base + r * stride + L + col_count, 0,
                            static_cast<size_t>(right_padding) * sizeof(T));
        }
        this->arr_ = base + L + stride * top_padding;
        this->row_count_ = row_count;
        this->col_count_ = col_count;
    }
};

/* Instantiated once in array_wrapper.cpp for the element types in use. */
extern template class SmartArr<unsigned char>;
extern template class SmartArr<short>;
extern template class SmartArr<int>;
extern template class SmartArr<unsigned int>;
extern template class SmartArr<float>;
extern template class SmartArr<_Point2D<float>>;
extern template class SmartArr<_Point3D<float>>;
extern template class ArrayWrapper<unsigned char>;
extern template class ArrayWrapper<short>;
extern template class ArrayWrapper<int>;
extern template class ArrayWrapper<unsigned int>;
extern template class ArrayWrapper<float>;
extern template class ArrayWrapper<_Point2D<float>>;
extern template class ArrayWrapper<_Point3D<float>>;
extern template class PaddedArrayWrapper<unsigned char>;

#endif /* CORVANTA_UTILS_ARRAY_WRAPPER_H */
