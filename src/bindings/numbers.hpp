// Python numbers read as real and complex scalars, and those scalars as Python numbers.
#pragma once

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

}  // namespace quarvine::bind
