// Constraints from Python: the comparison slot of the algebraic classes, the
// side coercions, the builders, and the conversion that relaxations use.
#pragma once

#include <optional>
#include <vector>

#include "../core/constraint.hpp"
#include "family.hpp"
#include "instance.hpp"
#include "py.hpp"

namespace quarvine::bind {

template <class Family, class C>
using SideOf = ConstraintSide<typename Types<Family>::Monomial, C>;
template <class Family, class C>
using ConstraintOf = Constraint<typename Types<Family>::Monomial, C>;

// The side of kind C (double or Complex) of a Python object: a number that
// Python's float (complex) conversion accepts is a scalar side; an operator,
// monomial or polynomial of the family is a polynomial side (real ones
// promoted for complex sides). Otherwise nullopt, with the TypeError of the
// polynomial conversion set, or an exception that the number conversion let
// through.
template <class Family, class C>
[[nodiscard]] std::optional<SideOf<Family, C>> try_into_side(PyObject* object);

[[nodiscard]] inline std::optional<SideOf<Commutative, double>> try_into_real_commutative_side(PyObject* object) {
    return try_into_side<Commutative, double>(object);
}
[[nodiscard]] inline std::optional<SideOf<Commutative, Complex>> try_into_complex_commutative_side(PyObject* object) {
    return try_into_side<Commutative, Complex>(object);
}
[[nodiscard]] inline std::optional<SideOf<NonCommutative, double>> try_into_real_noncommutative_side(
    PyObject* object) {
    return try_into_side<NonCommutative, double>(object);
}
[[nodiscard]] inline std::optional<SideOf<NonCommutative, Complex>> try_into_complex_noncommutative_side(
    PyObject* object) {
    return try_into_side<NonCommutative, Complex>(object);
}

// A new constraint object of the family (left == right, or left >= right):
// of the real class when both operands are real sides, else of the complex
// class when both are complex sides; otherwise null with TypeError set.
[[nodiscard]] PyObject* make_commutative_constraint(PyObject* left, PyObject* right, bool is_inequality);
[[nodiscard]] PyObject* make_noncommutative_constraint(PyObject* left, PyObject* right, bool is_inequality);

// The constraint of kind C held by a constraint object of the family: a copy
// of its own for the class of that kind, a real constraint promoted for a
// complex kind. nullopt for any other object (no exception is set; the
// caller reports the failure in its own words).
template <class Family, class C>
[[nodiscard]] std::optional<ConstraintOf<Family, C>> try_into_constraint(PyObject* object) {
    if (const auto* constraint = value_of<ConstraintOf<Family, C>>(object)) return *constraint;
    if constexpr (is_complex_v<C>) {
        if (const auto* real = value_of<ConstraintOf<Family, double>>(object)) return to_complex(*real);
    }
    return std::nullopt;
}

// Appends the comparison slot that the algebraic classes of `Family` share:
// `==`, `>=` and `<=` build constraints.
template <class Family>
void append_comparison_slot(std::vector<PyType_Slot>& slots);

// Creates the four constraint classes and adds them to `module`, real before
// complex, commutative before non-commutative.
[[nodiscard]] bool add_constraint_classes(PyObject* module);

}  // namespace quarvine::bind
