// Core errors raised as Python exceptions, and the guard that keeps C++
// exceptions from crossing into Python.
#pragma once

#include <exception>
#include <new>
#include <string_view>
#include <utility>

#include "../core/result.hpp"
#include "instance.hpp"
#include "py.hpp"

namespace quarvine::bind {

// Sets an exception of `type` whose message is the whole of `message`
// (labels may hold any character, NUL included).
void set_error(PyObject* type, std::string_view message) noexcept;

// Sets the Python exception for a core error; always returns null.
PyObject* raise(const Error& error);

// Whether the pending exception must reach the caller even where an
// operation otherwise discards or defers errors: anything that is not an
// `Exception` (KeyboardInterrupt, SystemExit...), and `MemoryError`.
[[nodiscard]] bool pending_error_must_propagate() noexcept;

// Clears the pending exception when a conversion may discard it and try
// something else; returns false, leaving it pending, when it must propagate.
[[nodiscard]] bool discard_conversion_error() noexcept;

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
    } catch (...) {
        return raise(internal_error("an unknown C++ exception"));
    }
}

// A guarded body for the slots that answer with an int (truth, membership):
// the body gives a borrowed Py_True or Py_False, or null with an exception
// set; the slot's answer is 1, 0 or -1.
template <class Body>
[[nodiscard]] int guarded_truth(Body&& body) noexcept {
    PyObject* answer = guarded(std::forward<Body>(body));
    return answer == nullptr ? -1 : answer == Py_True;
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

// Creates the exception type of broken internal invariants, derived from
// BaseException, unless it exists; false with an exception set on failure.
// Called when the modules are built, so that raising one later needs no call
// into Python.
[[nodiscard]] bool create_internal_error_type();

}  // namespace quarvine::bind
