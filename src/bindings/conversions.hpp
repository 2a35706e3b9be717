// Conversions of arbitrary Python objects into monomials and polynomials.
#pragma once

#include <string>

#include "family.hpp"
#include "instance.hpp"
#include "numbers.hpp"

namespace quarvine::bind {

template <class Family>
constexpr const char* monomial_class_name() {
    return Operator<Family>::is_commutative ? "CommutativeMonomial" : "NonCommutativeMonomial";
}

// A monomial, an operator (its monomial) or a number equal to 1 (the
// identity of index 0); anything else raises TypeError.
template <class Family>
[[nodiscard]] bool to_monomial(PyObject* object, typename Types<Family>::Monomial& out) {
    using T = Types<Family>;
    if (const auto* monomial = value_of<typename T::Monomial>(object)) {
        out = *monomial;
        return true;
    }
    if (const auto* op = value_of<typename T::Operator>(object)) {
        out = T::Monomial::of(*op);
        return true;
    }
    double number = 0.0;
    const Read read = read_real(object, number);
    if (read == Read::Raised) return false;
    if (read == Read::Value && number == 1.0) {
        out = T::Monomial::identity(0);
        return true;
    }
    PyErr_SetString(PyExc_TypeError, (std::string("Couldn't convert to ") + monomial_class_name<Family>()).c_str());
    return false;
}

template <class Family>
constexpr const char* polynomial_wrapper_name(bool complex) {
    if (Operator<Family>::is_commutative)
        return complex ? "PythonComplexCoefficientsCommutativePolynomial" : "PythonRealCoefficientsCommutativePolynomial";
    return complex ? "PythonComplexCoefficientsNonCommutativePolynomial"
                   : "PythonRealCoefficientsNonCommutativePolynomial";
}

// Python's float or complex conversion, chosen by the coefficient kind.
[[nodiscard]] inline Read read_number(PyObject* object, double& out) { return read_real(object, out); }
[[nodiscard]] inline Read read_number(PyObject* object, quarvine::Complex& out) { return read_complex(object, out); }

namespace detail {
// The polynomial of one of the family's algebraic objects, without calling
// into Python: a polynomial of kind C (or, for complex coefficients, a real
// one promoted), a monomial or an operator. Numbers are left to the caller.
template <class Family, class C>
[[nodiscard]] bool try_algebraic_polynomial(PyObject* object, PolynomialOf<Family, C>& out) {
    using T = Types<Family>;
    if constexpr (is_complex_v<C>) {
        if (const auto* polynomial = value_of<typename T::Complex>(object)) {
            out = *polynomial;
            return true;
        }
        typename T::Real real;
        if (!try_algebraic_polynomial<Family, double>(object, real)) return false;
        out = to_complex(real);
    } else if (const auto* polynomial = value_of<typename T::Real>(object)) {
        out = *polynomial;
    } else if (const auto* monomial = value_of<typename T::Monomial>(object)) {
        out = T::Real::of(*monomial, 1.0);
    } else if (const auto* op = value_of<typename T::Operator>(object)) {
        out = T::Real::of(*op);
    } else {
        return false;
    }
    return true;
}

// Raises the TypeError of a failed conversion into a polynomial of kind C; returns false.
template <class Family, class C>
bool raise_not_a_polynomial() {
    PyErr_SetString(PyExc_TypeError,
                    (std::string("Couldn't convert to ") + polynomial_wrapper_name<Family>(is_complex_v<C>)).c_str());
    return false;
}
}  // namespace detail

// The real (C = double) or complex polynomial conversion: an algebraic object
// of the family, real ones promoted to complex coefficients, or a number that
// the float (complex) conversion reads, taken as the constant of index 0.
// Anything else raises TypeError; an exception that the number conversion
// must let through is left as it is.
template <class Family, class C>
[[nodiscard]] bool to_polynomial(PyObject* object, PolynomialOf<Family, C>& out) {
    if (detail::try_algebraic_polynomial<Family, C>(object, out)) return true;
    C number{};
    const Read read = read_number(object, number);
    if (read == Read::Raised) return false;
    if (read == Read::Refused) return detail::raise_not_a_polynomial<Family, C>();
    out = PolynomialOf<Family, C>::of(Types<Family>::Monomial::identity(0), number);
    return true;
}

}  // namespace quarvine::bind
