// Python numbers read as real and complex scalars, and those scalars as Python numbers.
#pragma once

#include "../core/complex.hpp"
#include "py.hpp"

namespace quarvine::bind {

// Python's float and complex conversions, with any error they raise discarded.
[[nodiscard]] bool try_as_double(PyObject* value, double& out) noexcept;
[[nodiscard]] bool try_as_complex(PyObject* value, double& re, double& im) noexcept;

// A new Python float or complex; null with MemoryError set on failure.
[[nodiscard]] inline PyObject* to_python(double value) { return PyFloat_FromDouble(value); }
[[nodiscard]] inline PyObject* to_python(Complex value) { return PyComplex_FromDoubles(value.re, value.im); }

}  // namespace quarvine::bind
