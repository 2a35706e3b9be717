// Python numbers read as real and complex scalars.
#include "numbers.hpp"

#include "errors.hpp"

namespace quarvine::bind {
namespace {

// numbers.Complex and numbers.Real, looked up on first need and kept for the
// life of the process.
PyObject* complex_abc = nullptr;
PyObject* real_abc = nullptr;

bool load_number_abcs() {
    if (real_abc != nullptr) return true;
    const auto module = py::Object::steal(PyImport_ImportModule("numbers"));
    if (!module) return false;
    auto complex_type = py::Object::steal(PyObject_GetAttrString(module.get(), "Complex"));
    auto real_type = py::Object::steal(PyObject_GetAttrString(module.get(), "Real"));
    if (!complex_type || !real_type) return false;
    if (real_abc == nullptr) {  // another thread may have been first while this one imported
        complex_abc = complex_type.release();
        real_abc = real_type.release();
    }
    return true;
}

// Whether `object` is a complex number: a Python complex (NumPy's complex128
// among them), or of a type registered as numbers.Complex but not as
// numbers.Real (NumPy's complex64). An error of the test itself is discarded
// as a "no" where it may be; Raised when it must propagate.
Read is_complex_number(PyObject* object) {
    if (PyComplex_Check(object)) return Read::Value;
    if (PyFloat_Check(object) || PyLong_Check(object)) return Read::Refused;
    int complex = load_number_abcs() ? PyObject_IsInstance(object, complex_abc) : -1;
    if (complex > 0) {
        const int real = PyObject_IsInstance(object, real_abc);
        complex = real < 0 ? -1 : !real;
    }
    if (complex < 0) return discard_conversion_error() ? Read::Refused : Read::Raised;
    return complex > 0 ? Read::Value : Read::Refused;
}

// The end of a conversion that raised: Refused when its error may be discarded.
Read failed() { return discard_conversion_error() ? Read::Refused : Read::Raised; }

Read read_float(PyObject* object, double& out) {
    const double value = PyFloat_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred()) return failed();
    out = value;
    return Read::Value;
}

}  // namespace

Read read_real(PyObject* object, double& out) {
    const Read complex = is_complex_number(object);
    if (complex != Read::Refused) return complex == Read::Value ? Read::Refused : Read::Raised;
    return read_float(object, out);
}

Read read_complex(PyObject* object, Complex& out) {
    const Py_complex number = PyComplex_AsCComplex(object);
    if (number.real == -1.0 && PyErr_Occurred()) return failed();
    out = Complex{number.real, number.imag};
    return Read::Value;
}

Read read_scalar(PyObject* object, Scalar& out) {
    const Read complex = is_complex_number(object);
    if (complex == Read::Raised) return Read::Raised;
    if (complex == Read::Refused) {
        double real = 0.0;
        const Read read = read_float(object, real);
        if (read == Read::Value) out = real;
        if (read != Read::Refused) return read;
    }
    Complex value;
    const Read read = read_complex(object, value);
    if (read == Read::Value) out = value;
    return read;
}

}  // namespace quarvine::bind
