// Ownership of Python references: `Object` owns one, and every call site says
// whether it steals a new reference or borrows an existing one.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace quarvine::py {

class Object {
public:
    Object() noexcept = default;
    Object(const Object& other) noexcept : ptr_(other.ptr_) { Py_XINCREF(ptr_); }
    Object(Object&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    Object& operator=(Object other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }
    ~Object() { Py_XDECREF(ptr_); }

    [[nodiscard]] static Object steal(PyObject* ptr) noexcept { return Object(ptr); }
    [[nodiscard]] static Object borrow(PyObject* ptr) noexcept {
        Py_XINCREF(ptr);
        return Object(ptr);
    }

    [[nodiscard]] PyObject* get() const noexcept { return ptr_; }
    // Hands the reference to the caller (for returning to Python).
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(ptr_, nullptr); }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }

private:
    explicit Object(PyObject* ptr) noexcept : ptr_(ptr) {}
    PyObject* ptr_ = nullptr;
};

// The exception pending on this thread, taken out and put back on destruction
// unless released; keeps an operation's own error intact around other calls.
class PendingError {
public:
    PendingError() noexcept {
#if PY_VERSION_HEX >= 0x030C0000
        exception_ = PyErr_GetRaisedException();
#else
        PyErr_Fetch(&type_, &exception_, &traceback_);
#endif
    }
    PendingError(const PendingError&) = delete;
    PendingError& operator=(const PendingError&) = delete;
    ~PendingError() { restore(); }

    // Drops the exception set aside, for when a later one must win.
    void discard() noexcept {
#if PY_VERSION_HEX < 0x030C0000
        Py_CLEAR(type_);
        Py_CLEAR(traceback_);
#endif
        Py_CLEAR(exception_);
    }

    void restore() noexcept {
#if PY_VERSION_HEX >= 0x030C0000
        if (exception_ != nullptr) PyErr_SetRaisedException(std::exchange(exception_, nullptr));
#else
        if (type_ != nullptr)
            PyErr_Restore(std::exchange(type_, nullptr), std::exchange(exception_, nullptr),
                          std::exchange(traceback_, nullptr));
#endif
    }

private:
#if PY_VERSION_HEX < 0x030C0000
    PyObject* type_ = nullptr;
    PyObject* traceback_ = nullptr;
#endif
    PyObject* exception_ = nullptr;
};

}  // namespace quarvine::py
