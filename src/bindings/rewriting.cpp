// The class RewritingStrategy: two instances made once, compared and hashed by identity.
#include "rewriting.hpp"

#include <iterator>

#include "errors.hpp"
#include "instance.hpp"

namespace quarvine::bind {
namespace {

constexpr const char* kClassName = "quarvine.polynomials.RewritingStrategy";
constexpr const char* kClassDoc =
    "Strategy used when rewriting monomials via substitutions.\n"
    "\n"
    "The strategy controls how the substitution rules are applied when\n"
    "simplifying or normalizing monomials.";

// Entry i must hold the strategy whose numeric value is i, because strategy_repr indexes this
// table by that value; None comes first, then Greedy.
struct Member {
    RewritingStrategy strategy;
    const char* name;
    const char* repr;
};
constexpr Member kMembers[] = {
    {RewritingStrategy::None, "None", "RewritingStrategy.None"},
    {RewritingStrategy::Greedy, "Greedy", "RewritingStrategy.Greedy"},
};

// Looks up the repr text by the instance's numeric strategy value, so the value must be a valid
// index into kMembers.
PyObject* strategy_repr(PyObject* self) {
    return PyUnicode_FromString(kMembers[static_cast<std::size_t>(self_value<RewritingStrategy>(self))].repr);
}

// int() of an instance is the numeric value of the strategy it wraps.
PyObject* strategy_int(PyObject* self) {
    return PyLong_FromLong(static_cast<long>(self_value<RewritingStrategy>(self)));
}

}  // namespace

bool add_rewriting_strategy(PyObject* module) {
    PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<RewritingStrategy>)},
        {Py_tp_doc, const_cast<char*>(kClassDoc)},
        {Py_tp_repr, reinterpret_cast<void*>(strategy_repr)},
        {Py_nb_int, reinterpret_cast<void*>(strategy_int)},
        {0, nullptr},
    };
    PyTypeObject* type = create_class<RewritingStrategy>(kClassName, slots);
    if (type == nullptr) return false;
    // Each member becomes one instance stored as a class attribute under its name. On a failed
    // wrap or attribute store, the instance (possibly null) and the new type are released and the
    // function reports failure.
    for (std::size_t i = 0; i < std::size(kMembers); ++i) {
        PyObject* instance = wrap(kMembers[i].strategy);
        if (instance == nullptr || PyObject_SetAttrString(reinterpret_cast<PyObject*>(type), kMembers[i].name,
                                                          instance) < 0) {
            Py_XDECREF(instance);
            Py_DECREF(type);
            return false;
        }
        Py_DECREF(instance);  // the class attribute holds it
    }
    return add_class(module, type);
}

}  // namespace quarvine::bind
