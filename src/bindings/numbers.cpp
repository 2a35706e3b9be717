// Python numbers read as real and complex scalars.
#include "numbers.hpp"

namespace quarvine::bind {

bool try_as_double(PyObject* value, double& out) noexcept {
    out = PyFloat_AsDouble(value);
    if (out == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return true;
}

bool try_as_complex(PyObject* value, double& re, double& im) noexcept {
    const Py_complex number = PyComplex_AsCComplex(value);
    if (number.real == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    re = number.real;
    im = number.imag;
    return true;
}

}  // namespace quarvine::bind
