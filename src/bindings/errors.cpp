// Core errors raised as Python exceptions.
#include "errors.hpp"

namespace quarvine::bind {

PyObject* internal_error_type() {
    static PyObject* type = PyErr_NewExceptionWithDoc(
        "quarvine._accelerate.InternalError",
        "A broken internal invariant of quarvine; no valid input reaches it. Please report it.",
        PyExc_BaseException, nullptr);
    return type;
}

PyObject* raise(const Error& error) {
    if (error.kind == Error::Kind::Cancelled) {
        // The cancellation check left its exception (KeyboardInterrupt, say) set.
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_KeyboardInterrupt, error.message.c_str());
    } else if (error.kind == Error::Kind::Value) {
        PyErr_SetString(PyExc_ValueError, error.message.c_str());
    } else if (PyObject* type = internal_error_type()) {
        PyErr_SetString(type, error.message.c_str());
    }
    return nullptr;
}

}  // namespace quarvine::bind
