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
    if (try_as_double(object, number) && number == 1.0) {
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

namespace detail {
// The real polynomial of an object, without raising: a real polynomial, a
// monomial, an operator or a real number (the constant of index 0).
template <class Family>
[[nodiscard]] bool try_real_polynomial(PyObject* object, typename Types<Family>::Real& out) {
    using T = Types<Family>;
    if (const auto* polynomial = value_of<typename T::Real>(object)) {
        out = *polynomial;
    } else if (const auto* monomial = value_of<typename T::Monomial>(object)) {
        out = T::Real::of(*monomial, 1.0);
    } else if (const auto* op = value_of<typename T::Operator>(object)) {
        out = T::Real::of(*op);
    } else {
        double number = 0.0;
        if (!try_as_double(object, number)) return false;
        out = T::Real::of(T::Monomial::identity(0), number);
    }
    return true;
}
}  // namespace detail

template <class Family>
[[nodiscard]] bool to_real_polynomial(PyObject* object, typename Types<Family>::Real& out) {
    if (detail::try_real_polynomial<Family>(object, out)) return true;
    PyErr_SetString(PyExc_TypeError,
                    (std::string("Couldn't convert to ") + polynomial_wrapper_name<Family>(false)).c_str());
    return false;
}

// A complex polynomial, a complex number (the constant of index 0), or
// anything the real conversion accepts, promoted.
template <class Family>
[[nodiscard]] bool to_complex_polynomial(PyObject* object, typename Types<Family>::Complex& out) {
    using T = Types<Family>;
    if (const auto* polynomial = value_of<typename T::Complex>(object)) {
        out = *polynomial;
        return true;
    }
    double re = 0.0, im = 0.0;
    if (try_as_complex(object, re, im)) {
        out = T::Complex::of(T::Monomial::identity(0), quarvine::Complex{re, im});
        return true;
    }
    typename T::Real real;
    if (detail::try_real_polynomial<Family>(object, real)) {
        out = to_complex(real);
        return true;
    }
    PyErr_SetString(PyExc_TypeError,
                    (std::string("Couldn't convert to ") + polynomial_wrapper_name<Family>(true)).c_str());
    return false;
}

}  // namespace quarvine::bind
