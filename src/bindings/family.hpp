// The core types of each family, as the binding layer sees them.
#pragma once

#include "../core/polynomial.hpp"
#include "py.hpp"

namespace quarvine::bind {

template <class Family>
struct Types;

template <>
struct Types<Commutative> {
    using Operator = CommutativeOperator;
    using Monomial = CommutativeMonomial;
    using Real = Polynomial<Monomial, double>;
    using Complex = Polynomial<Monomial, quarvine::Complex>;
    static constexpr const char* module_path = "quarvine.polynomials.commutative_polynomials";
};

template <>
struct Types<NonCommutative> {
    using Operator = NonCommutativeOperator;
    using Monomial = NonCommutativeMonomial;
    using Real = Polynomial<Monomial, double>;
    using Complex = Polynomial<Monomial, quarvine::Complex>;
    static constexpr const char* module_path = "quarvine.polynomials.noncommutative_polynomials";
};

// The polynomial of a family with coefficients of kind C (double or Complex).
template <class Family, class C>
using PolynomialOf = Polynomial<typename Types<Family>::Monomial, C>;

// Builders of the leaf modules: each adds its classes and functions in order.
template <class Family>
bool build_operators_module(PyObject* module);
template <class Family>
bool build_monomials_module(PyObject* module);
template <class Family>
bool build_polynomials_module(PyObject* module);

}  // namespace quarvine::bind
