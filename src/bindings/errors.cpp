// Core errors raised as Python exceptions.
#include "errors.hpp"

namespace quarvine::bind {
namespace {
// Lives as long as the process, like the module objects.
PyObject* internal_error_type = nullptr;
}  // namespace

bool create_internal_error_type() {
    if (internal_error_type != nullptr) return true;
    internal_error_type = PyErr_NewExceptionWithDoc(
        "quarvine._accelerate.InternalError",
        "A broken internal invariant of quarvine; no valid input reaches it. Please report it.",
        PyExc_BaseException, nullptr);
    return internal_error_type != nullptr;
}

void set_error(PyObject* type, std::string_view message) noexcept {
    // Core texts are UTF-8; "replace" keeps a malformed byte from hiding the error.
    PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
    if (text == nullptr) return;  // MemoryError is set instead
    PyErr_SetObject(type, text);
    Py_DECREF(text);
}

PyObject* raise(const Error& error) {
    if (error.kind == Error::Kind::Cancelled) {
        // The cancellation check left its exception (KeyboardInterrupt, say) set.
        if (!PyErr_Occurred()) set_error(PyExc_KeyboardInterrupt, error.message);
    } else if (error.kind == Error::Kind::Value) {
        set_error(PyExc_ValueError, error.message);
    } else {
        // The type exists once any module has been built, before any value can.
        set_error(internal_error_type != nullptr ? internal_error_type : PyExc_SystemError, error.message);
    }
    return nullptr;
}

bool pending_error_must_propagate() noexcept {
    return !PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_MemoryError);
}

bool discard_conversion_error() noexcept {
    if (pending_error_must_propagate()) return false;
    PyErr_Clear();
    return true;
}

}  // namespace quarvine::bind
