// The four relaxation classes: getters that copy the relaxation's parts out,
// rewrite, change_variables and the real/imaginary split.
#include "relaxations.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "arguments.hpp"
#include "conversions.hpp"
#include "errors.hpp"
#include "instance.hpp"
#include "moment_matrices.hpp"
#include "numbers.hpp"

namespace quarvine::bind {
namespace {

template <class Family, class C>
struct RelaxationText;

template <>
struct RelaxationText<Commutative, double> {
    static constexpr const char* class_name = "quarvine.relaxations.RealValuedCommutativeSdpRelaxation";
    static constexpr const char* class_doc =
        "SDP relaxation for a commutative polynomial optimisation problem with real coefficients.\n\nInstances are "
        "created by calling [`get_relaxation`] with commutative variables, a\nreal-valued objective and real-valued "
        "equalities and inequalities.\n\nUse the `change_variables` method to substitute the abstract monomials "
        "with Python objects.";
};

template <>
struct RelaxationText<Commutative, Complex> {
    static constexpr const char* class_name = "quarvine.relaxations.ComplexValuedCommutativeSdpRelaxation";
    static constexpr const char* class_doc =
        "SDP relaxation for a commutative polynomial optimisation problem with complex coefficients.\n\nSame as "
        "[`RealValuedCommutativeSdpRelaxation`] but the objective and all\nconstraint polynomials may have complex "
        "coefficients.";
};

template <>
struct RelaxationText<NonCommutative, double> {
    static constexpr const char* class_name = "quarvine.relaxations.RealValuedNonCommutativeSdpRelaxation";
    static constexpr const char* class_doc =
        "SDP relaxation for a non-commutative polynomial optimisation problem with real coefficients.\n\nInstances "
        "are created by calling [`get_relaxation`] with non-commutative\nvariables, a real-valued objective and "
        "real-valued equality and inequality constraints.";
};

template <>
struct RelaxationText<NonCommutative, Complex> {
    static constexpr const char* class_name = "quarvine.relaxations.ComplexValuedNonCommutativeSdpRelaxation";
    static constexpr const char* class_doc =
        "SDP relaxation for a non-commutative polynomial optimisation problem with complex coefficients.\n\nSame as "
        "[`RealValuedNonCommutativeSdpRelaxation`] but the objective and all\nconstraint polynomials may have "
        "complex coefficients.";
};

constexpr const char* kMomentMatricesDoc =
    "Dictionary of all moment matrices.\n\nEach element corresponds to a unique moment matrix index.";
constexpr const char* kGeneratingSetsDoc =
    "Dictionary of all generating sets\n\nEach element corresponds to a unique moment matrix index.";
constexpr const char* kLocalisingInequalitiesDoc =
    "Localising moment matrices for the inequality constraints.\n\nThese matrices are ordered in a dictionary, with "
    "the key being the moment matrix identifier\nthey are associated with. The values of this dictionary are lists "
    "of moment matrices associated\nwith operator inequalities.";
constexpr const char* kLocalisingEqualitiesDoc =
    "Localising moment matrices for the equality constraints.\n\nSame structure as "
    "`localising_moment_matrices_inequalities` but\nfor each equality constraint polynomial.";
constexpr const char* kMomentEqualitiesDoc =
    "Moment equality constraints as a list of `(polynomial, value)` pairs, each\nencoding `<polynomial> = value`.";
constexpr const char* kMomentInequalitiesDoc =
    "Moment inequality constraints as a list of `(polynomial, value)` pairs, each\nencoding `<polynomial> >= "
    "value`.";
constexpr const char* kSplitDoc =
    "split_into_real_and_imaginary_parts($self, polynomial)\n--\n\n"
    "Splits a polynomial of moments into its real and imaginary parts.\n\nGiven `P = \u03a3_m c_m [m]` where each "
    "`[m]` is a (possibly complex) moment, this\ngroups contributions by canonical monomial and returns two maps:\n\n"
    "- `real_part`: for each canonical monomial `\u03bc` with value `p + qi`, gives `(a, b)`\n  such that "
    "`\u03a3_\u03bc (a\u00b7p + b\u00b7q) = Re(P)`.\n- `imag_part`: same structure, giving `(c, d)` such that "
    "`\u03a3_\u03bc (c\u00b7p + d\u00b7q) = Im(P)`.\n\nFor Hermitian monomials (real-valued moments), the "
    "`Option<f64>` is `None` and no\nentry appears in `imag_part`. Returns `(real_part, None)` when `imag_part` is "
    "empty,\ni.e. when the polynomial evaluates to a real number for all moment values.\n\nUsed to extract dual SDP "
    "coefficients from moment (in)equality constraints.";
constexpr const char* kInconsistentEntry =
    "Canonical monomial inconsistently marked as real and non-real. This is likely an error on our part, so feel "
    "free to open an issue!";

// The members in the order the classes list them.
constexpr const char* kMemberOrder[] = {
    "change_variables",
    "split_into_real_and_imaginary_parts",
    "is_real",
    "objective",
    "moment_matrices",
    "rewrite",
    "generating_sets",
    "localising_moment_matrices_inequalities",
    "localising_moment_matrices_equalities",
    "moment_equalities",
    "moment_inequalities",
    "equalities",
    "inequalities",
};

template <class Family, class C>
using Monomial = typename Types<Family>::Monomial;
template <class Family, class C>
using Relaxation = SdpRelaxationOf<Family, C>;

// A new list holding make(item) for each item, in order.
template <class Items, class Make>
PyObject* list_of(const Items& items, Make&& make) {
    auto list = py::Object::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
    if (!list) return nullptr;
    Py_ssize_t i = 0;
    for (const auto& item : items) {
        PyObject* element = make(item);
        if (element == nullptr) return nullptr;
        PyList_SET_ITEM(list.get(), i++, element);
    }
    return list.release();
}

// A new dict {index: make(value)} in ascending index order.
template <class V, class Make>
PyObject* dict_by_index(const std::map<std::uint8_t, V>& map, Make&& make) {
    auto dict = py::Object::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [index, value] : map) {
        const auto key = py::Object::steal(PyLong_FromLong(index));
        const auto element = py::Object::steal(make(value));
        if (!key || !element || PyDict_SetItem(dict.get(), key.get(), element.get()) < 0) return nullptr;
    }
    return dict.release();
}

// A new tuple (polynomial object, value) for one moment constraint.
template <class Poly, class V>
PyObject* constraint_pair(const std::pair<Poly, V>& constraint) {
    const auto polynomial = py::Object::steal(wrap(constraint.first));
    const auto value = py::Object::steal(to_python(constraint.second));
    if (!polynomial || !value) return nullptr;
    return PyTuple_Pack(2, polynomial.get(), value.get());
}

template <class Family, class C>
const Relaxation<Family, C>& relaxation_of(PyObject* self) {
    return self_value<Relaxation<Family, C>>(self);
}

template <class C>
PyObject* is_real_getter(PyObject*, void*) {
    return PyBool_FromLong(!is_complex_v<C>);
}

template <class Family, class C>
PyObject* objective_getter(PyObject* self, void*) {
    return wrap(relaxation_of<Family, C>(self).objective());
}

template <class Family, class C>
PyObject* moment_matrices_getter(PyObject* self, void*) {
    return dict_by_index(relaxation_of<Family, C>(self).moment_matrices(),
                         [](const auto& matrix) { return wrap(matrix); });
}

template <class Family, class C>
PyObject* generating_sets_getter(PyObject* self, void*) {
    return dict_by_index(relaxation_of<Family, C>(self).generating_sets(), [](const auto& set) {
        return list_of(set, [](const auto& monomial) { return wrap(monomial); });
    });
}

template <class Matrices>
PyObject* localising_matrices(const Matrices& by_index) {
    return dict_by_index(by_index, [](const auto& matrices) {
        return list_of(matrices, [](const auto& matrix) { return wrap(matrix); });
    });
}

template <class Family, class C>
PyObject* localising_inequalities_getter(PyObject* self, void*) {
    return localising_matrices(relaxation_of<Family, C>(self).localising_moment_matrices_inequalities());
}

template <class Family, class C>
PyObject* localising_equalities_getter(PyObject* self, void*) {
    return localising_matrices(relaxation_of<Family, C>(self).localising_moment_matrices_equalities());
}

template <class Family, class C>
PyObject* moment_equalities_getter(PyObject* self, void*) {
    return list_of(relaxation_of<Family, C>(self).moment_equalities(),
                   [](const auto& constraint) { return constraint_pair(constraint); });
}

template <class Family, class C>
PyObject* moment_inequalities_getter(PyObject* self, void*) {
    return list_of(relaxation_of<Family, C>(self).moment_inequalities(),
                   [](const auto& constraint) { return constraint_pair(constraint); });
}

template <class Polynomials>
PyObject* polynomials_by_index(const Polynomials& by_index) {
    return dict_by_index(by_index, [](const auto& polynomials) {
        return list_of(polynomials, [](const auto& polynomial) { return wrap(polynomial); });
    });
}

template <class Family, class C>
PyObject* equalities_getter(PyObject* self, void*) {
    return polynomials_by_index(relaxation_of<Family, C>(self).equalities());
}

template <class Family, class C>
PyObject* inequalities_getter(PyObject* self, void*) {
    return polynomials_by_index(relaxation_of<Family, C>(self).inequalities());
}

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
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return nullptr;  // an interruption, say
    PyErr_Clear();
    PolynomialOf<Family, C> polynomial;
    if (!to_polynomial<Family, C>(argument, polynomial)) return nullptr;
    return wrap_result(rewrite(polynomial, relaxation.substitution_strategy(), relaxation.rules()));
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
        if (PyErr_Occurred() && !PyErr_ExceptionMatches(PyExc_Exception)) return {};
        PyErr_Clear();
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

// Moves the members to the end of the class dict in the order the class lists them.
bool order_members(PyTypeObject* type) {
    auto* object = reinterpret_cast<PyObject*>(type);
    for (const char* name : kMemberOrder) {
        const auto member = py::Object::steal(PyObject_GetAttrString(object, name));
        if (!member || PyObject_DelAttrString(object, name) < 0 ||
            PyObject_SetAttrString(object, name, member.get()) < 0)
            return false;
    }
    return true;
}

// Subclassable; no constructor, and no slots of their own beyond the members.
template <class Family, class C>
bool add_relaxation_class(PyObject* module) {
    using Text = RelaxationText<Family, C>;
    using Value = Relaxation<Family, C>;
    constexpr int fast = METH_FASTCALL | METH_KEYWORDS;
    static PyMethodDef methods[] = {
        {"change_variables", fastcall_entry<change_variables_method<Family, C>>(), fast,
         "change_variables($self, polynomial, mapping)\n--\n\n"},
        {"split_into_real_and_imaginary_parts", fastcall_entry<split_method<Family, C>>(), fast, kSplitDoc},
        {"rewrite", fastcall_entry<rewrite_method<Family, C>>(), fast, "rewrite($self, mon_or_poly)\n--\n\n"},
        {nullptr, nullptr, 0, nullptr},
    };
    auto member = [](const char* name, getter get, const char* doc) {
        return PyGetSetDef{name, get, nullptr, doc, nullptr};
    };
    static PyGetSetDef getters[] = {
        member("is_real", is_real_getter<C>, nullptr),
        member("objective", Guard<objective_getter<Family, C>>::call, nullptr),
        member("moment_matrices", Guard<moment_matrices_getter<Family, C>>::call, kMomentMatricesDoc),
        member("generating_sets", Guard<generating_sets_getter<Family, C>>::call, kGeneratingSetsDoc),
        member("localising_moment_matrices_inequalities", Guard<localising_inequalities_getter<Family, C>>::call,
               kLocalisingInequalitiesDoc),
        member("localising_moment_matrices_equalities", Guard<localising_equalities_getter<Family, C>>::call,
               kLocalisingEqualitiesDoc),
        member("moment_equalities", Guard<moment_equalities_getter<Family, C>>::call, kMomentEqualitiesDoc),
        member("moment_inequalities", Guard<moment_inequalities_getter<Family, C>>::call, kMomentInequalitiesDoc),
        member("equalities", Guard<equalities_getter<Family, C>>::call, nullptr),
        member("inequalities", Guard<inequalities_getter<Family, C>>::call, nullptr),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<Value>)},
        {Py_tp_doc, const_cast<char*>(Text::class_doc)},
        {Py_tp_methods, methods},
        {Py_tp_getset, getters},
        {0, nullptr},
    };
    PyTypeObject* type = create_class<Value>(Text::class_name, slots, Py_TPFLAGS_BASETYPE);
    if (type == nullptr) return false;
    if (!order_members(type)) {
        Py_DECREF(type);
        return false;
    }
    return add_class(module, type);
}

}  // namespace

bool add_relaxation_classes(PyObject* module) {
    return add_relaxation_class<Commutative, double>(module) && add_relaxation_class<Commutative, Complex>(module) &&
           add_relaxation_class<NonCommutative, double>(module) &&
           add_relaxation_class<NonCommutative, Complex>(module);
}

}  // namespace quarvine::bind
