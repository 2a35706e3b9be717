// The four polynomial classes.
#include <optional>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "arithmetic.hpp"
#include "constraints.hpp"
#include "errors.hpp"
#include "family.hpp"
#include "instance.hpp"
#include "numbers.hpp"
#include "value_slots.hpp"

namespace quarvine::bind {
namespace {

// Shared degree docstring, used by the classes whose degree_doc points here.
constexpr const char* kDegreeDoc =
    "degree($self)\n--\n\nReturn the degree of the polynomial, which is the maximum total degree among all its\n"
    "monomials.";
constexpr const char* kIsZeroDoc =
    "is_zero($self, delta=None)\n--\n\nCheck if this polynomial is nil. Additionally chop it using its chop method "
    "beforehand if\nthe delta parameter is specified";
// Chosen for real-coefficient classes in the method table below; the complex variant also clears
// small real and imaginary parts.
constexpr const char* kRealChopDoc =
    "chop($self, delta=1e-10)\n--\n\nReturn a polynomial identical to the one this method has been called with, at "
    "the exception\nthat coefficients whose absolute value is below `delta` are removed.";
constexpr const char* kComplexChopDoc =
    "chop($self, delta=1e-10)\n--\n\nReturn a polynomial identical to the one this method has been called with, at "
    "the exception\nthat:\n"
    " - coefficients that have their real part lower in absolute value than delta having their\n"
    "real part set to zero;\n"
    " - coefficients that have their imaginary part lower in absolute value than delta having\n"
    "their imaginary part set to zero;\n"
    "- coefficients that have their modulus lower than delta (after the potential aforementioned\n"
    "modifications on their real and imaginary parts) being removed.";

// Texts of one class, chosen by family and coefficient kind.
template <class Family, class C>
struct PolynomialText;

template <>
struct PolynomialText<Commutative, double> {
    static constexpr const char* class_name =
        "quarvine.polynomials.commutative_polynomials.RealCoefficientsCommutativePolynomial";
    static constexpr const char* class_doc =
        "A polynomial in commutative variables with real coefficients.\n\nInstances are typically obtained as the "
        "result of arithmetic on\n[`CommutativeOperator`] or [`CommutativeMonomial`] objects.\n\n# Arithmetic\n"
        "Mixed arithmetic with a complex scalar or a\n[`ComplexCoefficientsCommutativePolynomial`] automatically "
        "promotes the\nresult to a [`ComplexCoefficientsCommutativePolynomial`].";
    static constexpr const char* change_variables_doc =
        "change_variables($self, mapping)\n--\n\nEvaluate the polynomial under a monomial-to-value mapping.\n\n"
        "Each [`CommutativeMonomial`] in the polynomial is looked up in\n`mapping`; its image is multiplied by the "
        "corresponding coefficient\nand all terms are summed.  The values in `mapping` can be any Python\nobjects "
        "that support `*` and `+` via the `__add__` and `__mul__`\ndunder methods.\n\n# Errors\nRaises "
        "`ValueError` if any monomial key is missing from `mapping`, or\nif `self` is the zero polynomial.";
    static constexpr const char* degree_doc = kDegreeDoc;
    static constexpr const char* adjoint_doc =
        "adjoint($self)\n--\n\nReturn the complex conjugate of this polynomial.";
};

template <>
struct PolynomialText<Commutative, Complex> {
    static constexpr const char* class_name =
        "quarvine.polynomials.commutative_polynomials.ComplexCoefficientsCommutativePolynomial";
    static constexpr const char* class_doc =
        "A polynomial in commutative variables with complex  coefficients.\n\nInstances are typically obtained as "
        "the result of arithmetic on\n[`CommutativeOperator`] or [`CommutativeMonomial`] objects with\ncomplex "
        "additive or multiplicative factors.";
    static constexpr const char* change_variables_doc =
        "change_variables($self, mapping)\n--\n\nEvaluate the polynomial under a monomial-to-value mapping.\n\n"
        "See [`RealCoefficientsCommutativePolynomial.change_variables`] for full\ndocumentation.";
    static constexpr const char* degree_doc =
        "degree($self)\n--\n\nReturn the degree of the polynomial, which is the maximum total degree among all "
        "its\nmonomials.    ";
    static constexpr const char* adjoint_doc =
        "adjoint($self)\n--\n\nReturn the complex conjugate of this polynomial.";
};

template <>
struct PolynomialText<NonCommutative, double> {
    static constexpr const char* class_name =
        "quarvine.polynomials.noncommutative_polynomials.RealCoefficientsNonCommutativePolynomial";
    static constexpr const char* class_doc =
        "A polynomial in non-commutative operators with real coefficients.\n\nInstances are typically obtained as "
        "the result of arithmetic on\n[`NonCommutativeOperator`] or [`NonCommutativeMonomial`] objects.\n\n"
        "# Arithmetic\nMixed arithmetic with a complex scalar or a\n[`ComplexCoefficientsNonCommutativePolynomial`] "
        "automatically promotes the\nresult to a [`ComplexCoefficientsNonCommutativePolynomial`].";
    static constexpr const char* change_variables_doc =
        "change_variables($self, mapping)\n--\n\nEvaluate the polynomial under a monomial-to-value mapping.\n\n"
        "Each [`NonCommutativeMonomial`] in the polynomial is looked up in\n`mapping`; its image is multiplied by "
        "the corresponding coefficient\nand all terms are summed.  The values in `mapping` can be any Python\n"
        "objects that support `*` and `+` via the `__add__` and `__mul__`\ndunder methods. In complex-valued "
        "problems, complex variables must also\nhave a `conj` method.\n\n# Errors\nRaises `ValueError` if any "
        "monomial key is missing from `mapping`, or\nif `self` is the zero polynomial.";
    static constexpr const char* degree_doc = kDegreeDoc;
    static constexpr const char* adjoint_doc =
        "adjoint($self)\n--\n\nReturn the adjoint (Hermitian conjugate) of this polynomial.";
};

template <>
struct PolynomialText<NonCommutative, Complex> {
    static constexpr const char* class_name =
        "quarvine.polynomials.noncommutative_polynomials.ComplexCoefficientsNonCommutativePolynomial";
    static constexpr const char* class_doc =
        "A polynomial in non-commutative operators with complex coefficients.\n\nInstances are typically obtained "
        "as the result of arithmetic on\n[`NonCommutativeOperator`] or [`NonCommutativeMonomial`] objects with\n"
        "complex additive or multiplicative factors.";
    static constexpr const char* change_variables_doc =
        "change_variables($self, mapping)\n--\n\nEvaluate the polynomial under a monomial-to-value mapping.\n\n"
        "See [`RealCoefficientsNonCommutativePolynomial.change_variables`] for\nfull documentation.";
    static constexpr const char* degree_doc = kDegreeDoc;
    static constexpr const char* adjoint_doc =
        "adjoint($self)\n--\n\nReturn the adjoint (Hermitian conjugate) of this polynomial.";
};

// Evaluates the polynomial under a dict: each monomial is wrapped, looked up, and its image
// multiplied by the coefficient, and the products are summed with Python's own addition.
template <class Family, class C>
PyObject* change_variables(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const char* const names[] = {"mapping"};
    static const Signature signature{"change_variables", names, 1, 1, 1};
    PyObject* mapping = nullptr;
    // check_dict makes sure `mapping` is a dict before PyDict_GetItemWithError is used on it
    // below.
    if (!match_arguments(signature, args, nargs, kwnames, &mapping) || !check_dict(mapping, signature, 0))
        return nullptr;
    const auto& polynomial = self_value<PolynomialOf<Family, C>>(self);
    // Refused because the sum is seeded from the first term and has no starting value of its own,
    // so an empty polynomial would have nothing to return.
    if (polynomial.is_zero()) {
        PyErr_SetString(PyExc_ValueError, "Can't replace the Zero polynomial.");
        return nullptr;
    }
    // Every term is looked up and multiplied, even after a failure; the first
    // failure is held and raised at the end, and stops the summation. An
    // interruption or MemoryError ends the evaluation at once instead.
    std::optional<py::PendingError> first_failure;
    // Leaves by the error now set: the held failure is discarded so it is not restored over that
    // error.
    auto stop = [&first_failure]() -> PyObject* {
        if (first_failure) first_failure->discard();
        return nullptr;
    };
    // Called with an error set: returns false when that error must propagate; otherwise keeps it
    // as the first failure, or clears it when one is already held.
    auto fail = [&first_failure] {  // whether the evaluation goes on
        if (pending_error_must_propagate()) return false;
        if (first_failure) {
            PyErr_Clear();
        } else {
            first_failure.emplace();
        }
        return true;
    };
    py::Object sum;
    // Caches the coefficient's Python number, so a run of equal coefficients, such as all 1.0,
    // builds only one float.
    RepeatedNumber<C> factors;
    for (const auto& [monomial, coefficient] : polynomial.terms()) {
        const auto key = py::Object::steal(wrap(monomial));
        if (!key) return stop();
        // Owned: the value's own `__mul__` may remove it from the mapping.
        const auto image = py::Object::borrow(PyDict_GetItemWithError(mapping, key.get()));
        if (!image) {
            // A lookup that raised counts as a missing monomial, unless the
            // error must propagate.
            if (PyErr_Occurred() && !discard_conversion_error()) return stop();
            set_error(PyExc_ValueError, concat("Couldn't find monomial ", monomial.text(), " in the provided mapping."));
            if (!fail()) return stop();
            continue;
        }
        // Borrowed and valid until the next get, which is enough for the multiply call.
        PyObject* factor = factors.get(coefficient);
        if (factor == nullptr) return stop();
        // The image is the left operand, so Python tries its `__mul__` before the coefficient's.
        auto term = py::Object::steal(PyNumber_Multiply(image.get(), factor));
        if (!term) {
            if (!fail()) return stop();
            continue;
        }
        // Once a failure is held, remaining terms are still looked up and multiplied, but no
        // longer summed.
        if (first_failure) continue;
        // The first good product becomes the sum directly, so no zero value is ever needed.
        if (!sum) {
            sum = std::move(term);
        } else {
            sum = py::Object::steal(PyNumber_Add(sum.get(), term.get()));
            // A failed addition leaves `sum` null; with a failure then held, later terms skip the
            // addition.
            if (!sum && !fail()) return stop();
        }
    }
    if (first_failure) return nullptr;  // restored as the failure is released
    // With no failure held, the nonzero polynomial had at least one term, which set `sum`.
    return sum.release();
}

// Builds a new dict from each wrapped monomial to its coefficient as a Python number; equal
// consecutive coefficients share one number object.
template <class Family, class C>
PyObject* as_dict(PyObject* self, PyObject*) {
    auto dict = py::Object::steal(PyDict_New());
    if (!dict) return nullptr;
    RepeatedNumber<C> values;
    for (const auto& [monomial, coefficient] : self_value<PolynomialOf<Family, C>>(self).terms()) {
        const auto key = py::Object::steal(wrap(monomial));
        PyObject* value = values.get(coefficient);
        // PyDict_SetItem takes its own references, so the borrowed value from `values` is safe to
        // pass.
        if (!key || value == nullptr || PyDict_SetItem(dict.get(), key.get(), value) < 0) return nullptr;
    }
    return dict.release();
}

// Returns a dict from each moment matrix id to the polynomial made of its terms, as grouped by
// by_moment_matrix_id; each group is moved into its Python wrapper.
template <class Family, class C>
PyObject* by_moment_matrix_id_method(PyObject* self, PyObject*) {
    auto dict = py::Object::steal(PyDict_New());
    if (!dict) return nullptr;
    for (auto& [index, group] : by_moment_matrix_id(self_value<PolynomialOf<Family, C>>(self))) {
        const auto key = py::Object::steal(PyLong_FromLong(index));
        const auto value = py::Object::steal(wrap(std::move(group)));
        if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return nullptr;
    }
    return dict.release();
}

template <class Family, class C>
PyObject* degree_method(PyObject* self, PyObject*) {
    // A negative result means reported_degree has set an error.
    const Py_ssize_t result = reported_degree("polynomial", degree(self_value<PolynomialOf<Family, C>>(self)));
    return result < 0 ? nullptr : PyLong_FromSsize_t(result);
}

// Parses the optional `delta` of `chop` and `is_zero`: true when given and
// converted, false when absent; null on an argument error.
std::optional<bool> parse_delta(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                                bool none_means_absent, double& delta) {
    static const char* const names[] = {"delta"};
    // Built per call because the function name varies between chop and is_zero; `names` is static
    // and outlives it.
    const Signature signature{function, names, 1, 1, 0};
    PyObject* given = nullptr;
    if (!match_arguments(signature, args, nargs, kwnames, &given)) return std::nullopt;
    // is_zero passes true here, so delta=None means no chopping; chop passes false, so None
    // reaches convert_double.
    if (given == nullptr || (none_means_absent && given == Py_None)) return false;
    // When absent, `delta` keeps the caller's initial value, which is how chop gets its default.
    if (!convert_double(given, signature, 0, delta)) return std::nullopt;
    return true;
}

// Without delta, tests the polynomial as it is; with delta, chops first: 1e-12*x with delta=1e-10
// loses its one term and gives True, while is_zero() gives False.
template <class Family, class C>
PyObject* is_zero_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    double delta = 0.0;
    const auto given = parse_delta("is_zero", args, nargs, kwnames, true, delta);
    if (!given) return nullptr;
    const auto& polynomial = self_value<PolynomialOf<Family, C>>(self);
    return PyBool_FromLong(*given ? chop(polynomial, delta).is_zero() : polynomial.is_zero());
}

template <class Family, class C>
PyObject* chop_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    double delta = 1e-10;
    // Tests only for an argument error: an optional holding false, meaning delta was absent, still
    // passes and keeps 1e-10.
    if (!parse_delta("chop", args, nargs, kwnames, false, delta)) return nullptr;
    return wrap(chop(self_value<PolynomialOf<Family, C>>(self), delta));
}

// Creates one polynomial class from the shared value-class slots plus its methods, arithmetic and
// comparison, and adds it to `module`.
template <class Family, class C>
bool add_polynomial_class(PyObject* module) {
    using Text = PolynomialText<Family, C>;
    using P = PolynomialOf<Family, C>;
    constexpr int fast = METH_FASTCALL | METH_KEYWORDS;
    static PyMethodDef methods[] = {
        {"change_variables", fastcall_entry<change_variables<Family, C>>(),
         fast, Text::change_variables_doc},
        {"as_dict", Guard<as_dict<Family, C>>::call, METH_NOARGS, "as_dict($self)\n--\n\n"},
        {"by_moment_matrix_id", Guard<by_moment_matrix_id_method<Family, C>>::call, METH_NOARGS,
         "by_moment_matrix_id($self)\n--\n\n"},
        {"degree", degree_method<Family, C>, METH_NOARGS, Text::degree_doc},
        {"adjoint", Guard<adjoint_method<P>>::call, METH_NOARGS, Text::adjoint_doc},
        {"is_zero", fastcall_entry<is_zero_method<Family, C>>(), fast,
         kIsZeroDoc},
        {"chop", fastcall_entry<chop_method<Family, C>>(), fast,
         std::is_same_v<C, double> ? kRealChopDoc : kComplexChopDoc},
        {nullptr, nullptr, 0, nullptr},
    };
    static PyGetSetDef getters[] = {
        {"is_real", is_real_getter<C>, nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    auto slots = value_class_slots<P>(Text::class_doc, methods, getters);
    append_number_slots<Family, P>(slots);
    append_comparison_slot<Family>(slots);
    slots.push_back({0, nullptr});
    PyTypeObject* type = create_class<P>(Text::class_name, slots.data());
    return type != nullptr && add_class(module, type);
}

}  // namespace

// The real class is created first; the complex one is not attempted if that fails.
template <class Family>
bool build_polynomials_module(PyObject* module) {
    return add_polynomial_class<Family, double>(module) && add_polynomial_class<Family, Complex>(module);
}

// Explicit instantiations for both families, defined only in this file.
template bool build_polynomials_module<Commutative>(PyObject*);
template bool build_polynomials_module<NonCommutative>(PyObject*);

}  // namespace quarvine::bind
