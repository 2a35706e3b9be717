// Python numbers read as real and complex scalars, and those scalars as Python numbers.
#pragma once

#include <bit>
#include <cstdint>
#include <variant>

#include "../core/complex.hpp"
#include "py.hpp"

namespace quarvine::bind {

// How reading a Python object as a number ended.
enum class Read {
    Value,    // the number was read
    Refused,  // the object is not such a number; an error its conversion raised was discarded
    Raised,   // its conversion raised an exception that must reach the caller (see discard_conversion_error)
};

// Python's float conversion. A complex number is refused: its float
// conversion, where it has one, drops the imaginary part.
[[nodiscard]] Read read_real(PyObject* object, double& out);

// Python's complex conversion, which takes real numbers too.
[[nodiscard]] Read read_complex(PyObject* object, Complex& out);

// A scalar operand: a complex number is read as complex; anything else by the
// float conversion, then by the complex one.
using Scalar = std::variant<double, Complex>;
[[nodiscard]] Read read_scalar(PyObject* object, Scalar& out);

// A new Python float or complex; null with MemoryError set on failure.
[[nodiscard]] inline PyObject* to_python(double value) { return PyFloat_FromDouble(value); }
[[nodiscard]] inline PyObject* to_python(Complex value) { return PyComplex_FromDoubles(value.re, value.im); }

// Python numbers for a stream of scalars that often repeats one value (the
// 1s of a moment matrix, the coefficients of a polynomial): one object per
// run of bitwise equal values.
template <class C>
class RepeatedNumber {
public:
    // A borrowed reference, owned until the next call; null with MemoryError
    // set on failure.
    [[nodiscard]] PyObject* get(C value) {
        if (!object_ || !same_bits(value, last_)) {
            object_ = py::Object::steal(to_python(value));
            last_ = value;
        }
        return object_.get();
    }

private:
    [[nodiscard]] static bool same_bits(double a, double b) noexcept {
        return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
    }
    [[nodiscard]] static bool same_bits(Complex a, Complex b) noexcept {
        return same_bits(a.re, b.re) && same_bits(a.im, b.im);
    }

    py::Object object_;
    C last_{};
};

}  // namespace quarvine::bind
