// Shared binding machinery: instances that embed a core value, the class
// registry, error raising and the fast-call argument parser.
#pragma once

#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "../core/result.hpp"
#include "py.hpp"

namespace quarvine::bind {

// A Python object that owns one core value.
template <class Value>
struct Instance {
    PyObject_HEAD
    Value value;
};

// The Python class of each wrapped core type, set when its module is built.
template <class Value>
struct ClassOf {
    static inline PyTypeObject* type = nullptr;
};

// The core value of `object` if it is an instance of the class wrapping
// `Value` (the classes cannot be subclassed), else null.
template <class Value>
[[nodiscard]] const Value* value_of(PyObject* object) noexcept {
    if (object == nullptr || Py_TYPE(object) != ClassOf<Value>::type) return nullptr;
    return &reinterpret_cast<Instance<Value>*>(object)->value;
}

template <class Value>
[[nodiscard]] const Value& self_value(PyObject* self) noexcept {
    return reinterpret_cast<Instance<Value>*>(self)->value;
}

// A new instance of the class wrapping `Value`; null with MemoryError set on failure.
template <class Value>
[[nodiscard]] PyObject* wrap(Value value) {
    PyTypeObject* type = ClassOf<Value>::type;
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    new (&reinterpret_cast<Instance<Value>*>(self)->value) Value(std::move(value));
    return self;
}

template <class Value>
void dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<Instance<Value>*>(self)->value.~Value();
    type->tp_free(self);
    Py_DECREF(type);
}

// Creates a heap type for `Value` from `slots`; the dotted `name` sets `__module__`.
template <class Value>
[[nodiscard]] PyTypeObject* create_class(const char* name, PyType_Slot* slots) {
    PyType_Spec spec{
        .name = name,
        .basicsize = static_cast<int>(sizeof(Instance<Value>)),
        .itemsize = 0,
        .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
        .slots = slots,
    };
    auto* type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
    if (type == nullptr) return nullptr;
    Py_XDECREF(ClassOf<Value>::type);
    ClassOf<Value>::type = type;
    Py_INCREF(type);  // the registry's own reference
    return type;
}

// Adds `type` to `module` under its short name; steals the reference to `type`.
[[nodiscard]] bool add_class(PyObject* module, PyTypeObject* type);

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

// ---- Slots shared by the value classes ---------------------------------

// __str__ and __repr__: the value's printed form.
template <class Value>
PyObject* text_slot(PyObject* self) {
    const Value& value = self_value<Value>(self);
    std::string printed;
    if constexpr (requires { value.text(); }) {
        printed = value.text();
    } else {
        printed = text(value);  // found by argument-dependent lookup
    }
    return PyUnicode_FromStringAndSize(printed.data(), static_cast<Py_ssize_t>(printed.size()));
}

// __hash__: the value's word hash read as a signed number (-1 is reserved).
template <class Value>
Py_hash_t hash_slot(PyObject* self) {
    const auto hash = static_cast<Py_hash_t>(self_value<Value>(self).hash());
    return hash == -1 ? -2 : hash;
}

template <class Value>
PyObject* moment_matrix_id_getter(PyObject* self, void*) {
    return PyLong_FromLong(self_value<Value>(self).moment_matrix_id());
}

template <class Value>
PyObject* adjoint_method(PyObject* self, PyObject*) {
    const Value& value = self_value<Value>(self);
    if constexpr (requires { value.adjoint(); }) {
        return wrap(value.adjoint());
    } else {
        return wrap(adjoint(value));  // found by argument-dependent lookup
    }
}

// `==` and `!=` between two values of one class compare the values; other
// comparisons are not supported.
template <class Value>
PyObject* compare_slot(PyObject* a, PyObject* b, int op) {
    const Value* left = value_of<Value>(a);
    const Value* right = value_of<Value>(b);
    if (left == nullptr || right == nullptr || (op != Py_EQ && op != Py_NE)) Py_RETURN_NOTIMPLEMENTED;
    return PyBool_FromLong((*left == *right) == (op == Py_EQ));
}

// The slots every value class has: lifetime, docstring, members, text and comparison.
template <class Value>
std::vector<PyType_Slot> value_class_slots(const char* doc, PyMethodDef* methods, PyGetSetDef* getters) {
    return {
        {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<Value>)},
        {Py_tp_doc, const_cast<char*>(doc)},
        {Py_tp_methods, methods},
        {Py_tp_getset, getters},
        {Py_tp_str, reinterpret_cast<void*>(Guard<text_slot<Value>>::call)},
        {Py_tp_repr, reinterpret_cast<void*>(Guard<text_slot<Value>>::call)},
        {Py_tp_richcompare, reinterpret_cast<void*>(compare_slot<Value>)},
    };
}

// ---- Arguments ----------------------------------------------------------

// Names of a function's parameters: the first `positional` may be passed
// either way, the others only by keyword; the first `required` must be given.
struct Signature {
    const char* function;
    const char* const* names;
    int count;
    int positional;
    int required;
};

// Matches fast-call arguments against `signature` into `out` (borrowed
// references, null where absent). Raises TypeError and returns false on a
// missing, surplus, repeated or unknown argument.
[[nodiscard]] bool match_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                                   PyObject* kwnames, PyObject** out);

// Argument converters; each names the argument in its error message.
[[nodiscard]] bool convert_u8(PyObject* value, const Signature& signature, int i, std::uint8_t& out);
[[nodiscard]] bool convert_char(PyObject* value, const Signature& signature, int i, char32_t& out);
[[nodiscard]] bool convert_bool(PyObject* value, const Signature& signature, int i, bool& out);
[[nodiscard]] bool convert_double(PyObject* value, const Signature& signature, int i, double& out);
[[nodiscard]] bool check_dict(PyObject* value, const Signature& signature, int i);

// Python's float and complex conversions, with any error they raise discarded.
[[nodiscard]] bool try_as_double(PyObject* value, double& out) noexcept;
[[nodiscard]] bool try_as_complex(PyObject* value, double& re, double& im) noexcept;

}  // namespace quarvine::bind
