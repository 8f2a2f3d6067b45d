/*
 * Descriptor views through which planes are handed to the generated
 * pipelines. A wrapper holds a halide_buffer_t (`buf_`) and the shape it
 * points at (`io_shape_`, one halide_dimension_t per dimension); the
 * constructor zero-fills both, `initialize` fills them from a plane, and
 * `buf()` / the conversion give the descriptor's address. The descriptor
 * never owns the storage: the plane must outlive it.
 *
 * A copy (construction or assignment) re-points its `dim` at its own
 * `io_shape_`, so it never refers to the shape of the wrapper it came from.
 *
 * Forms:
 *   HalideBufferWrapper  the whole plane, 2-D: (0, columns, 1), (0, rows, stride)
 *
 * The element types a form accepts are those with a HalideElementType
 * below (unsigned 8-bit); strides are in elements. Another form derives
 * from HalideBufferView<N> and fills the shape in its own `initialize`.
 */
#ifndef CORVANTA_ALGO_CORVANTA_HALIDE_HALIDE_BUFFER_WRAPPER_H
#define CORVANTA_ALGO_CORVANTA_HALIDE_HALIDE_BUFFER_WRAPPER_H

#include <cstdint>

#include "HalideRuntime.h"
#include "array_wrapper.h"

/* The descriptor type of an element type; only the types listed here can
 * be handed to a pipeline. */
template <typename T>
struct HalideElementType;

template <>
struct HalideElementType<unsigned char> {
    static halide_type_t get() { return halide_type_t(halide_type_uint, 8, 1); }
};

/* The descriptor and its shape, with the copy rule; the forms derive from
 * it. */
template <int Dims>
class HalideBufferView {
public:
    HalideBufferView() { clear(); }
    HalideBufferView(const HalideBufferView& other) { copy_from(other); }
    HalideBufferView& operator=(const HalideBufferView& other) {
        if (this != &other) copy_from(other);
        return *this;
    }
    ~HalideBufferView() = default;

    halide_buffer_t* buf() { return &buf_; }
    operator halide_buffer_t*() { return &buf_; }

protected:
    /* Fills the descriptor for `host` with element type T; the caller then
     * sets the Dims entries of io_shape_. device, device_interface, flags
     * and padding stay 0 / null. */
    template <typename T>
    void set_host(T* host) {
        clear();
        buf_.host = reinterpret_cast<uint8_t*>(host);
        buf_.type = HalideElementType<T>::get();
        buf_.dimensions = Dims;
        buf_.dim = io_shape_;
    }
    void set_dim(int i, int32_t min, int32_t extent, int32_t stride) {
        io_shape_[i].min = min;
        io_shape_[i].extent = extent;
        io_shape_[i].stride = stride;
        io_shape_[i].flags = 0;
    }

private:
    void clear() {
        buf_ = halide_buffer_t();
        for (halide_dimension_t& d : io_shape_) d = halide_dimension_t();
    }
    void copy_from(const HalideBufferView& other) {
        buf_ = other.buf_;
        for (int i = 0; i < Dims; ++i) io_shape_[i] = other.io_shape_[i];
        if (buf_.dim != nullptr) buf_.dim = io_shape_;
    }

    halide_buffer_t buf_;
    halide_dimension_t io_shape_[Dims];
};

/* A whole plane: x over the columns (stride 1), y over the rows (the
 * plane's stride). */
class HalideBufferWrapper : public HalideBufferView<2> {
public:
    template <typename T>
    void initialize(ArrayWrapper<T>& plane) {
        set_host(plane.array());
        set_dim(0, 0, plane.cols(), 1);
        set_dim(1, 0, plane.rows(), plane.stride());
    }
};

#endif /* CORVANTA_ALGO_CORVANTA_HALIDE_HALIDE_BUFFER_WRAPPER_H */
