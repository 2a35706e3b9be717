// The methods of the relaxation classes: rewrite, change_variables on the
// caller's objects and the split of a polynomial of moments into real and
// imaginary parts.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "arguments.hpp"
#include "conversions.hpp"
#include "errors.hpp"
#include "instance.hpp"
#include "numbers.hpp"
#include "relaxations.hpp"

namespace quarvine::bind::detail {

template <class Family, class C>
using Monomial = typename Types<Family>::Monomial;
template <class Family, class C>
using Relaxation = SdpRelaxationOf<Family, C>;

template <class Family, class C>
const Relaxation<Family, C>& relaxation_of(PyObject* self) {
    return self_value<Relaxation<Family, C>>(self);
}

constexpr const char* kInconsistentEntry =
    "Canonical monomial inconsistently marked as real and non-real. This is likely an error on our part, so feel "
    "free to open an issue!";

// The canonical form of a moment `m`: the entry of m's moment matrix that
// holds m or its rewritten adjoint.
template <class M, class C>
Result<Canonical<M>> canonical_of(const SdpRelaxation<M, C>& relaxation, const M& m) {
    const auto& matrices = relaxation.moment_matrices();
    const auto matrix = matrices.find(m.moment_matrix_id());
    if (matrix == matrices.end()) {
        return value_error(concat("Couldn't find the moment matrix identifier ", m.moment_matrix_id(),
                                  " associated to the monomial ", m.text(), " in the moment matrices."));
    }
    return matrix->second.get_canonical(m, relaxation.substitution_strategy(), relaxation.rules());
}

// A monomial is rewritten into a monomial; anything else that converts into
// a polynomial of the class's kind is rewritten into a polynomial.
template <class Family, class C>
PyObject* rewrite_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const char* const names[] = {"mon_or_poly"};
    static const Signature signature{"rewrite", names, 1, 1, 1};
    PyObject* argument = nullptr;
    if (!match_arguments(signature, args, nargs, kwnames, &argument)) return nullptr;
    const auto& relaxation = relaxation_of<Family, C>(self);
    Monomial<Family, C> monomial;
    if (to_monomial<Family>(argument, monomial)) {
        return wrap_result(rewrite(monomial, relaxation.substitution_strategy(), relaxation.rules()));
    }
    if (!discard_conversion_error()) return nullptr;  // an interruption, say
    PolynomialOf<Family, C> polynomial;
    if (!to_polynomial<Family, C>(argument, polynomial)) return nullptr;
    return wrap_result(rewrite(std::move(polynomial), relaxation.substitution_strategy(), relaxation.rules()));
}

// Matches (polynomial, ...) arguments whose first is an object of the
// polynomial class; null with an exception set on failure.
template <class Family, class C>
const PolynomialOf<Family, C>* polynomial_argument(const Signature& signature, PyObject* const* args,
                                                   Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
    if (!match_arguments(signature, args, nargs, kwnames, out) ||
        !check_instance(out[0], signature, 0, ClassOf<PolynomialOf<Family, C>>::type))
        return nullptr;
    return &self_value<PolynomialOf<Family, C>>(out[0]);
}

// The value of one term c·m: the object the mapping gives m's canonical
// monomial (its conj() when m is the adjoint form of a complex moment),
// times c. Null with an exception set on failure.
template <class Family, class C>
py::Object term_value(const Relaxation<Family, C>& relaxation, PyObject* mapping, const Monomial<Family, C>& m,
                      C coefficient) {
    auto canonical = canonical_of(relaxation, m);
    if (!canonical) {
        raise(canonical.error());
        return {};
    }
    const auto key = py::Object::steal(wrap(std::move(canonical.value().monomial)));
    if (!key) return {};
    auto value = py::Object::borrow(PyDict_GetItemWithError(mapping, key.get()));
    if (!value) {
        // The lookup's own exception is replaced, unless it is an interruption.
        if (PyErr_Occurred() && !discard_conversion_error()) return {};
        raise(value_error("Couldn't find monomial " + m.text() + " in the provided mapping."));
        return {};
    }
    if (canonical.value().via_adjoint && !canonical.value().real) {
        value = py::Object::steal(PyObject_CallMethod(value.get(), "conj", nullptr));
        if (!value) return {};
    }
    const auto factor = py::Object::steal(to_python(coefficient));
    if (!factor) return {};
    return py::Object::steal(PyNumber_Multiply(value.get(), factor.get()));
}

// Σ mapping[canonical(m)]·c over the terms, summed from the left; the first
// failure in term order ends the call.
template <class Family, class C>
PyObject* change_variables_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const char* const names[] = {"polynomial", "mapping"};
    static const Signature signature{"change_variables", names, 2, 2, 2};
    PyObject* arguments[2];
    const auto* polynomial = polynomial_argument<Family, C>(signature, args, nargs, kwnames, arguments);
    if (polynomial == nullptr || !check_dict(arguments[1], signature, 1)) return nullptr;
    if (polynomial->is_zero()) return raise(value_error("Can't replace the Zero polynomial."));
    const auto& relaxation = relaxation_of<Family, C>(self);
    std::vector<py::Object> values;
    values.reserve(polynomial->terms().size());
    for (const auto& [monomial, coefficient] : polynomial->terms()) {
        values.push_back(term_value<Family, C>(relaxation, arguments[1], monomial, coefficient));
        if (!values.back()) return nullptr;
    }
    py::Object sum = std::move(values.front());
    for (std::size_t i = 1; i < values.size() && sum; ++i)
        sum = py::Object::steal(PyNumber_Add(sum.get(), values[i].get()));
    return sum.release();
}

// The coefficients of p and q (a moment being p + q·i) that one part of a
// polynomial collects for a canonical monomial; `second` is absent for a
// real moment, whose q is zero.
struct Coefficients {
    double first = 0.0;
    std::optional<double> second;
};
template <class M>
using Part = std::map<M, Coefficients>;

// Adds (first, second) to part[k], creating it as that pair. False when the
// existing entry disagrees on whether k's moment is real.
template <class M>
[[nodiscard]] bool accumulate(Part<M>& part, const M& k, double first, std::optional<double> second) {
    const auto [at, created] = part.try_emplace(k, Coefficients{first, second});
    if (created) return true;
    Coefficients& sum = at->second;
    if (sum.second.has_value() != second.has_value()) return false;
    sum.first += first;
    if (second) *sum.second += *second;
    return true;
}

constexpr double real_part_of(double w) noexcept { return w; }
constexpr double real_part_of(Complex w) noexcept { return w.re; }
constexpr double imag_part_of(double) noexcept { return 0.0; }
constexpr double imag_part_of(Complex w) noexcept { return w.im; }

// A new dict {monomial object: (first, second or None)} of the entries of
// `part` that are not zero, in monomial order.
template <class M>
PyObject* part_dict(const Part<M>& part) {
    auto dict = py::Object::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [k, coefficients] : part) {
        const bool zero = coefficients.first == 0.0 && (!coefficients.second || *coefficients.second == 0.0);
        if (zero) continue;  // a NaN is not zero
        const auto key = py::Object::steal(wrap(k));
        const auto first = py::Object::steal(PyFloat_FromDouble(coefficients.first));
        const auto second = coefficients.second ? py::Object::steal(PyFloat_FromDouble(*coefficients.second))
                                                : py::Object::borrow(Py_None);
        if (!key || !first || !second) return nullptr;
        const auto value = py::Object::steal(PyTuple_Pack(2, first.get(), second.get()));
        if (!value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return nullptr;
    }
    return dict.release();
}

// With a moment p + q·i of canonical monomial k, a term w·m contributes
// w·(p + s·q·i) where s = -1 when m is the adjoint form of k: to Re(P) the
// coefficients (Re w, -s·Im w) and to Im(P) (Im w, s·Re w). A real moment has
// q = 0, so it contributes Re w to Re(P) and Im w to Im(P).
template <class Family, class C>
PyObject* split_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    using M = Monomial<Family, C>;
    static const char* const names[] = {"polynomial"};
    static const Signature signature{"split_into_real_and_imaginary_parts", names, 1, 1, 1};
    PyObject* argument = nullptr;
    const auto* polynomial = polynomial_argument<Family, C>(signature, args, nargs, kwnames, &argument);
    if (polynomial == nullptr) return nullptr;
    const auto& relaxation = relaxation_of<Family, C>(self);
    Part<M> real_part;
    Part<M> imag_part;
    for (const auto& [monomial, coefficient] : polynomial->terms()) {
        auto canonical = canonical_of(relaxation, monomial);
        if (!canonical) return raise(canonical.error());
        const M& k = canonical.value().monomial;
        const double re = real_part_of(coefficient);
        const double im = imag_part_of(coefficient);
        bool consistent = true;
        if (canonical.value().real) {
            consistent = accumulate(real_part, k, re, std::nullopt) && accumulate(imag_part, k, im, std::nullopt);
        } else {
            const double s = canonical.value().via_adjoint ? -1.0 : 1.0;
            consistent = accumulate(real_part, k, re, -s * im) && accumulate(imag_part, k, im, s * re);
        }
        if (!consistent) return raise(internal_error(kInconsistentEntry));
    }
    const auto real = py::Object::steal(part_dict(real_part));
    if (!real) return nullptr;
    auto imaginary = py::Object::steal(part_dict(imag_part));
    if (!imaginary) return nullptr;
    if (PyDict_GET_SIZE(imaginary.get()) == 0) imaginary = py::Object::borrow(Py_None);
    return PyTuple_Pack(2, real.get(), imaginary.get());
}

}  // namespace quarvine::bind::detail
