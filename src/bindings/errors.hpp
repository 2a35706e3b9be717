// Core errors raised as Python exceptions, and the guard that keeps C++
// exceptions from crossing into Python.
#pragma once

#include <exception>
#include <new>
#include <utility>

#include "../core/result.hpp"
#include "instance.hpp"
#include "py.hpp"

namespace quarvine::bind {

// Sets the Python exception for a core error; always returns null.
PyObject* raise(const Error& error);

// The result's value wrapped into its Python class, or the error raised.
template <class Value>
[[nodiscard]] PyObject* wrap_result(Result<Value> result) {
    if (!result) return raise(result.error());
    return wrap(std::move(result).value());
}

// Runs a slot body, turning C++ exceptions into Python ones.
template <class Body>
[[nodiscard]] PyObject* guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::exception& e) {
        return raise(internal_error(e.what()));
    }
}

// `Guard<f>::call` is `f` with C++ exceptions turned into Python ones: the
// form in which entry points are handed to Python.
template <auto Function>
struct Guard;
template <class... Args, PyObject* (*Function)(Args...)>
struct Guard<Function> {
    static PyObject* call(Args... args) noexcept {
        return guarded([&] { return Function(args...); });
    }
};

// A fast-call function with keywords, guarded, in the form a method table holds.
template <auto Function>
[[nodiscard]] PyCFunction fastcall_entry() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Guard<Function>::call));
}

// The exception type of broken internal invariants, derived from BaseException.
[[nodiscard]] PyObject* internal_error_type();

}  // namespace quarvine::bind
