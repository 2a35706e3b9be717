// Python objects that embed a core value, and the registry of their classes.
#pragma once

#include <new>
#include <utility>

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

// Creates a heap type for `Value` from `slots`; the dotted `name` sets
// `__module__`. `extra_flags` may add Py_TPFLAGS_BASETYPE.
template <class Value>
[[nodiscard]] PyTypeObject* create_class(const char* name, PyType_Slot* slots, unsigned long extra_flags = 0) {
    PyType_Spec spec{
        .name = name,
        .basicsize = static_cast<int>(sizeof(Instance<Value>)),
        .itemsize = 0,
        .flags = static_cast<unsigned int>(Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | extra_flags),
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

}  // namespace quarvine::bind
