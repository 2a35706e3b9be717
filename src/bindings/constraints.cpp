// The constraint classes, the builders of constraints and the comparison slot of the algebraic classes.
#include "constraints.hpp"

#include <utility>

#include "conversions.hpp"
#include "errors.hpp"
#include "numbers.hpp"
#include "value_slots.hpp"

namespace quarvine::bind {

// The family's own objects are recognised by type before any number
// conversion is tried: none of them is a number, and `==` between monomials
// (every dict lookup with a colliding hash) then raises nothing to discard.
template <class Family, class C>
std::optional<SideOf<Family, C>> try_into_side(PyObject* object) {
    PolynomialOf<Family, C> polynomial;
    if (detail::try_algebraic_polynomial<Family, C>(object, polynomial)) return SideOf<Family, C>(std::move(polynomial));
    C number{};
    const Read read = read_number(object, number);
    if (read == Read::Value) return SideOf<Family, C>(number);
    if (read == Read::Refused) detail::raise_not_a_polynomial<Family, C>();
    return std::nullopt;
}

template std::optional<SideOf<Commutative, double>> try_into_side<Commutative, double>(PyObject*);
template std::optional<SideOf<Commutative, Complex>> try_into_side<Commutative, Complex>(PyObject*);
template std::optional<SideOf<NonCommutative, double>> try_into_side<NonCommutative, double>(PyObject*);
template std::optional<SideOf<NonCommutative, Complex>> try_into_side<NonCommutative, Complex>(PyObject*);

namespace {

template <class Family>
struct ConstraintText;

template <>
struct ConstraintText<Commutative> {
    static constexpr const char* real_class = "quarvine.relaxations.RealCoefficientsCommutativeConstraint";
    static constexpr const char* complex_class = "quarvine.relaxations.ComplexCoefficientsCommutativeConstraint";
    static constexpr const char* build_error =
        "Couldn't build a commutative Constraint from the provided operands. Both sides must be coercible to a "
        "commutative polynomial or scalar.";
};

template <>
struct ConstraintText<NonCommutative> {
    static constexpr const char* real_class = "quarvine.relaxations.RealCoefficientsNonCommutativeConstraint";
    static constexpr const char* complex_class = "quarvine.relaxations.ComplexCoefficientsNonCommutativeConstraint";
    static constexpr const char* build_error =
        "Couldn't build a non-commutative Constraint from the provided operands. Both sides must be coercible to a "
        "non-commutative polynomial or scalar.";
};

// The constraint object of kind C when both operands are sides of that kind.
// Null without an exception when either is not; null with an exception when
// one must propagate.
template <class Family, class C>
PyObject* build_of_kind(PyObject* left, PyObject* right, bool is_inequality) {
    auto lhs = try_into_side<Family, C>(left);
    if (!lhs && !discard_conversion_error()) return nullptr;
    auto rhs = try_into_side<Family, C>(right);
    if (!rhs && !discard_conversion_error()) return nullptr;
    if (!lhs || !rhs) return nullptr;
    return wrap(ConstraintOf<Family, C>{std::move(*lhs), std::move(*rhs), is_inequality});
}

// Real when both operands are real sides, else complex; the errors of the
// real attempt are never reported.
template <class Family>
PyObject* make_constraint(PyObject* left, PyObject* right, bool is_inequality) {
    if (PyObject* real = build_of_kind<Family, double>(left, right, is_inequality)) return real;
    if (PyErr_Occurred()) return nullptr;
    if (PyObject* complex = build_of_kind<Family, Complex>(left, right, is_inequality)) return complex;
    if (PyErr_Occurred()) return nullptr;
    PyErr_SetString(PyExc_TypeError, ConstraintText<Family>::build_error);
    return nullptr;
}

// `!=` as the interpreter's own default has it: the opposite truth of `==`.
// A comparison slot receives every operator, so it spells that default out.
PyObject* not_equal(PyObject* self, PyObject* other) {
    const auto equal = py::Object::steal(PyObject_RichCompare(self, other, Py_EQ));
    if (!equal) return nullptr;
    const int truth = PyObject_IsTrue(equal.get());
    if (truth < 0) return nullptr;
    return PyBool_FromLong(!truth);
}

// `self` is always an instance of the class whose slot runs: Python swaps
// the operands (and the operator) for a reflected comparison, so 1 <= x
// arrives here as x >= 1.
template <class Family>
PyObject* compare(PyObject* self, PyObject* other, int op) {
    switch (op) {
        case Py_EQ:
            return make_constraint<Family>(self, other, false);
        case Py_GE:
            return make_constraint<Family>(self, other, true);
        case Py_LE:
            return make_constraint<Family>(other, self, true);
        case Py_NE:
            return not_equal(self, other);
        default:
            Py_RETURN_NOTIMPLEMENTED;
    }
}

template <class Family, class C>
PyObject* side_to_python(const SideOf<Family, C>& side) {
    if (const C* scalar = side.scalar()) return to_python(*scalar);
    return wrap(*side.polynomial());
}

template <class Family, class C>
PyObject* lhs_getter(PyObject* self, void*) {
    return side_to_python<Family, C>(self_value<ConstraintOf<Family, C>>(self).lhs);
}

template <class Family, class C>
PyObject* rhs_getter(PyObject* self, void*) {
    return side_to_python<Family, C>(self_value<ConstraintOf<Family, C>>(self).rhs);
}

template <class Family, class C>
PyObject* is_equality_getter(PyObject* self, void*) {
    return PyBool_FromLong(!self_value<ConstraintOf<Family, C>>(self).is_inequality);
}

template <class Family, class C>
PyObject* is_inequality_getter(PyObject* self, void*) {
    return PyBool_FromLong(self_value<ConstraintOf<Family, C>>(self).is_inequality);
}

// An equality is true exactly when its two sides are the same value, so a
// dict or a list search that compares monomials or operators with `==` tells
// apart those whose hashes collide; an inequality is always true.
template <class Family, class C>
int truth(PyObject* self) noexcept {
    return guarded_truth([&]() -> PyObject* {
        const auto result = self_value<ConstraintOf<Family, C>>(self).holds_identically();
        if (!result) return raise(result.error());
        return result.value() ? Py_True : Py_False;
    });
}

// No constructor, comparison or hash of their own: constraint objects
// compare and hash by identity.
template <class Family, class C>
bool add_constraint_class(PyObject* module) {
    using Value = ConstraintOf<Family, C>;
    static PyMethodDef methods[] = {{nullptr, nullptr, 0, nullptr}};
    static PyGetSetDef getters[] = {
        {"lhs", Guard<lhs_getter<Family, C>>::call, nullptr, nullptr, nullptr},
        {"rhs", Guard<rhs_getter<Family, C>>::call, nullptr, nullptr, nullptr},
        {"is_equality", is_equality_getter<Family, C>, nullptr, nullptr, nullptr},
        {"is_inequality", is_inequality_getter<Family, C>, nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    auto slots = value_class_slots<Value>("", methods, getters);
    slots.push_back({Py_nb_bool, reinterpret_cast<void*>(truth<Family, C>)});
    slots.push_back({0, nullptr});
    const char* name = is_complex_v<C> ? ConstraintText<Family>::complex_class : ConstraintText<Family>::real_class;
    PyTypeObject* type = create_class<Value>(name, slots.data());
    return type != nullptr && add_class(module, type);
}

}  // namespace

PyObject* make_commutative_constraint(PyObject* left, PyObject* right, bool is_inequality) {
    return guarded([&] { return make_constraint<Commutative>(left, right, is_inequality); });
}

PyObject* make_noncommutative_constraint(PyObject* left, PyObject* right, bool is_inequality) {
    return guarded([&] { return make_constraint<NonCommutative>(left, right, is_inequality); });
}

template <class Family>
void append_comparison_slot(std::vector<PyType_Slot>& slots) {
    slots.push_back({Py_tp_richcompare, reinterpret_cast<void*>(Guard<compare<Family>>::call)});
}

template void append_comparison_slot<Commutative>(std::vector<PyType_Slot>&);
template void append_comparison_slot<NonCommutative>(std::vector<PyType_Slot>&);

bool add_constraint_classes(PyObject* module) {
    return add_constraint_class<Commutative, double>(module) && add_constraint_class<Commutative, Complex>(module) &&
           add_constraint_class<NonCommutative, double>(module) &&
           add_constraint_class<NonCommutative, Complex>(module);
}

}  // namespace quarvine::bind
