// Slots shared by the value classes: text, hash, adjoint and the moment matrix index.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "../core/complex.hpp"
#include "errors.hpp"
#include "instance.hpp"
#include "py.hpp"

namespace quarvine::bind {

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

// A degree as Python sees it, from 0 to 255; a larger one is refused with
// OverflowError naming `what` ("monomial", "polynomial") rather than reported
// wrapped, and gives -1.
[[nodiscard]] inline Py_ssize_t reported_degree(const char* what, std::size_t degree) {
    if (degree <= 255) return static_cast<Py_ssize_t>(degree);
    PyErr_Format(PyExc_OverflowError, "the %s's degree %zu exceeds 255, the largest degree reported", what, degree);
    return -1;
}

template <class Value>
PyObject* moment_matrix_id_getter(PyObject* self, void*) {
    return PyLong_FromLong(self_value<Value>(self).moment_matrix_id());
}

// `is_real` of a class whose coefficients are of kind C.
template <class C>
PyObject* is_real_getter(PyObject*, void*) {
    return PyBool_FromLong(!is_complex_v<C>);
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

// The slots every value class has: lifetime, docstring, members and text.
template <class Value>
std::vector<PyType_Slot> value_class_slots(const char* doc, PyMethodDef* methods, PyGetSetDef* getters) {
    return {
        {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<Value>)},
        {Py_tp_doc, const_cast<char*>(doc)},
        {Py_tp_methods, methods},
        {Py_tp_getset, getters},
        {Py_tp_str, reinterpret_cast<void*>(Guard<text_slot<Value>>::call)},
        {Py_tp_repr, reinterpret_cast<void*>(Guard<text_slot<Value>>::call)},
    };
}

}  // namespace quarvine::bind
