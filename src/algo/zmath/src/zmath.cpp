// The exported operations of the vector float library: each wraps its
// inline form from zmath.h (multiply-add and multiply-subtract are the
// inline product followed by the inline sum).
#include "zmath.h"

// Gives each inline vector float operation a linkable function: values enter through the pointer
// conversions, pass by value through arithmetic and comparison, and leave through the stores to
// float or double. No function here keeps state or checks an argument, so pointer requirements and
// the results for special values are those of the inline forms.
zm_vzf32_t zm_vzf32_from_int(const int32_t* src) { return zm_vzf32_from_int_inl(src); }
zm_vzf32_t zm_vzf32_from_float(const float* src) { return zm_vzf32_from_float_inl(src); }
void zm_vzf32_to_float(zm_vzf32_t src, float* dst) { zm_vzf32_to_float_inl(src, dst); }
zm_vzf32_t zm_vzf32_from_double(const double* src) { return zm_vzf32_from_double_inl(src); }
void zm_vzf32_to_double(zm_vzf32_t src, double* dst) { zm_vzf32_to_double_inl(src, dst); }

zm_vzf32_t zm_vzf32_mpy(zm_vzf32_t a, zm_vzf32_t b) { return zm_vzf32_mpy_inl(a, b); }
zm_vzf32_t zm_vzf32_add(zm_vzf32_t a, zm_vzf32_t b) { return zm_vzf32_add_inl(a, b); }
zm_vzf32_t zm_vzf32_sub(zm_vzf32_t a, zm_vzf32_t b) { return zm_vzf32_sub_inl(a, b); }
// The accumulator comes first, ahead of the two factors; all three share one type, so a swapped
// order still compiles and gives a different result.
zm_vzf32_t zm_vzf32_mpyadd(zm_vzf32_t acc, zm_vzf32_t a, zm_vzf32_t b) {
    return zm_vzf32_mpyadd_inl(acc, a, b);
}
zm_vzf32_t zm_vzf32_mpysub(zm_vzf32_t acc, zm_vzf32_t a, zm_vzf32_t b) {
    return zm_vzf32_mpysub_inl(acc, a, b);
}
zm_vzf32_t zm_vzf32_negate(zm_vzf32_t a) { return zm_vzf32_negate_inl(a); }
zm_vzf32_t zm_vzf32_abs(zm_vzf32_t a) { return zm_vzf32_abs_inl(a); }

zm_vzf32_t zm_vzf32_min(zm_vzf32_t a, zm_vzf32_t b) { return zm_vzf32_min_inl(a, b); }
zm_vzf32_t zm_vzf32_max(zm_vzf32_t a, zm_vzf32_t b) { return zm_vzf32_max_inl(a, b); }
// The result is a predicate, not a vector of floats, so it cannot be passed to the arithmetic
// here.
TAVOLIN_VecPred128 zm_vzf32_lessthan(zm_vzf32_t a, zm_vzf32_t b) { return zm_vzf32_lessthan_inl(a, b); }
TAVOLIN_VecPred128 zm_vzf32_greaterthan(zm_vzf32_t a, zm_vzf32_t b) {
    return zm_vzf32_greaterthan_inl(a, b);
}

zm_vzf32_t zm_vzf32_inverse(zm_vzf32_t a) { return zm_vzf32_inverse_inl(a); }
zm_vzf32_t zm_vzf32_invsqrt(zm_vzf32_t a) { return zm_vzf32_invsqrt_inl(a); }
zm_vzf32_t zm_vzf32_sqrt(zm_vzf32_t a) { return zm_vzf32_sqrt_inl(a); }
