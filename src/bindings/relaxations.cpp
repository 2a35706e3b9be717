// The four relaxation classes: their texts, the getters that copy the
// relaxation's parts out, and the registration of their members.
#include "relaxations.hpp"

#include <map>
#include <utility>

#include "errors.hpp"
#include "instance.hpp"
#include "moment_matrices.hpp"
#include "numbers.hpp"
#include "relaxation_methods.hpp"
#include "value_slots.hpp"

namespace quarvine::bind {
namespace {

// Declared only, never defined: each of the four specialisations below supplies class_name and
// class_doc, so add_relaxation_class for any other Family and coefficient pair fails to compile
// where it reads Text::class_name.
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
// The leading "name($self, polynomial)\n--\n\n" block follows the CPython docstring convention
// from which the method's __text_signature__ is taken; the rest becomes its __doc__.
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

using detail::Relaxation;
using detail::relaxation_of;

// A new list holding make(item) for each item, in order.
template <class Items, class Make>
PyObject* list_of(const Items& items, Make&& make) {
    // The list is sized up front and filled by index, so `items` must report a size equal to the
    // number of elements it iterates. If make fails part way, the slots not yet filled are still
    // NULL, and the list is released as `list` goes out of scope.
    auto list = py::Object::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
    if (!list) return nullptr;
    Py_ssize_t i = 0;
    for (const auto& item : items) {
        PyObject* element = make(item);
        if (element == nullptr) return nullptr;
        // PyList_SET_ITEM steals `element`, so no reference is dropped here.
        PyList_SET_ITEM(list.get(), i++, element);
    }
    return list.release();
}

// A new dict {index: make(value)} in ascending index order.
template <class V, class Make>
PyObject* dict_by_index(const std::map<std::uint8_t, V>& map, Make&& make) {
    // Keys come out in the map's ascending order. For example, {0: a, 2: b} gives {0: make(a), 2:
    // make(b)}. The first failure of PyDict_New, PyLong_FromLong, make or PyDict_SetItem returns
    // null and drops the partly built dict.
    auto dict = py::Object::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [index, value] : map) {
        // The std::uint8_t index widens to long, so keys lie in 0 to 255.
        const auto key = py::Object::steal(PyLong_FromLong(index));
        const auto element = py::Object::steal(make(value));
        // PyDict_SetItem takes its own references, so `key` and `element` still release theirs at
        // the end of each pass.
        if (!key || !element || PyDict_SetItem(dict.get(), key.get(), element.get()) < 0) return nullptr;
    }
    return dict.release();
}

// A new tuple (polynomial object, value) for one moment constraint.
template <class Poly, class V>
PyObject* constraint_pair(const std::pair<Poly, V>& constraint) {
    // Both conversions run before either is checked, so when one fails the other is released by
    // its Object. PyTuple_Pack adds references of its own to both.
    const auto polynomial = py::Object::steal(wrap(constraint.first));
    const auto value = py::Object::steal(to_python(constraint.second));
    if (!polynomial || !value) return nullptr;
    return PyTuple_Pack(2, polynomial.get(), value.get());
}

template <class Family, class C>
PyObject* objective_getter(PyObject* self, void*) {
    return wrap(relaxation_of<Family, C>(self).objective());
}

// A moment-matrix object sharing `matrix` with the relaxation `owner`.
template <class Family, class C>
PyObject* shared(PyObject* owner, const MomentMatrixOf<Family, C>& matrix) {
    // The new reference to `owner` stored beside the raw pointer keeps the relaxation object alive
    // for as long as the matrix object holds it, because `&matrix` points into that relaxation.
    return wrap(SharedMomentMatrix<Family, C>{py::Object::borrow(owner), &matrix});
}

template <class Family, class C>
PyObject* moment_matrices_getter(PyObject* self, void*) {
    // `self` is captured so that every matrix object in the dict keeps this relaxation alive.
    return dict_by_index(relaxation_of<Family, C>(self).moment_matrices(),
                         [self](const auto& matrix) { return shared<Family, C>(self, matrix); });
}

template <class Family, class C>
PyObject* generating_sets_getter(PyObject* self, void*) {
    // Each generating set becomes a list of monomial objects, listed under its moment matrix
    // index.
    return dict_by_index(relaxation_of<Family, C>(self).generating_sets(), [](const auto& set) {
        return list_of(set, [](const auto& monomial) { return wrap(monomial); });
    });
}

template <class Family, class C, class Matrices>
PyObject* localising_matrices(PyObject* self, const Matrices& by_index) {
    // The result is {index: [matrix objects]}, with each matrix shared with `self` as in
    // moment_matrices_getter.
    return dict_by_index(by_index, [self](const auto& matrices) {
        return list_of(matrices, [self](const auto& matrix) { return shared<Family, C>(self, matrix); });
    });
}

template <class Family, class C>
PyObject* localising_inequalities_getter(PyObject* self, void*) {
    const auto& relaxation = relaxation_of<Family, C>(self);
    return localising_matrices<Family, C>(self, relaxation.localising_moment_matrices_inequalities());
}

template <class Family, class C>
PyObject* localising_equalities_getter(PyObject* self, void*) {
    const auto& relaxation = relaxation_of<Family, C>(self);
    return localising_matrices<Family, C>(self, relaxation.localising_moment_matrices_equalities());
}

template <class Family, class C>
PyObject* moment_equalities_getter(PyObject* self, void*) {
    // The result is a list of (polynomial, value) tuples in the relaxation's order, built by
    // constraint_pair.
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
    // The result is {index: [polynomial objects]}; equalities and inequalities share this shape.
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


// Moves the members to the end of the class dict in the order the class lists them.
bool order_members(PyTypeObject* type) {
    // Each name is read from the class, deleted and set again. Because a dict keeps insertion
    // order, re-inserting each entry moves it to the end, so afterwards the thirteen names follow
    // kMemberOrder. A failed lookup, delete or set returns false at once, leaving later names
    // unmoved.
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
    // These flags select the (self, args, nargs, kwnames) calling convention that the detail
    // methods take.
    constexpr int fast = METH_FASTCALL | METH_KEYWORDS;
    // Static because the method descriptors the type creates keep pointers into this array, so it
    // must outlive the type. Each Family and C pair gets its own array.
    static PyMethodDef methods[] = {
        {"change_variables", fastcall_entry<detail::change_variables_method<Family, C>>(), fast,
         "change_variables($self, polynomial, mapping)\n--\n\n"},
        {"split_into_real_and_imaginary_parts", fastcall_entry<detail::split_method<Family, C>>(), fast, kSplitDoc},
        {"rewrite", fastcall_entry<detail::rewrite_method<Family, C>>(), fast, "rewrite($self, mon_or_poly)\n--\n\n"},
        {nullptr, nullptr, 0, nullptr},
    };
    // A null setter makes every attribute read-only, and a null closure is why the getters ignore
    // their void* argument.
    auto member = [](const char* name, getter get, const char* doc) {
        return PyGetSetDef{name, get, nullptr, doc, nullptr};
    };
    // Every getter except is_real goes through Guard<...>::call. Member names must match
    // kMemberOrder, or order_members fails when it cannot find the attribute.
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
    // Unlike `methods` and `getters`, this array is not static, since type creation copies the
    // slot entries instead of keeping the array.
    PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<Value>)},
        {Py_tp_doc, const_cast<char*>(Text::class_doc)},
        {Py_tp_methods, methods},
        {Py_tp_getset, getters},
        {0, nullptr},
    };
    // Py_TPFLAGS_BASETYPE lets Python code subclass these classes.
    PyTypeObject* type = create_class<Value>(Text::class_name, slots, Py_TPFLAGS_BASETYPE);
    if (type == nullptr) return false;
    // When reordering fails, the new type is dropped and its reference released before reporting
    // failure, so the class is never added half-ordered.
    if (!order_members(type)) {
        Py_DECREF(type);
        return false;
    }
    return add_class(module, type);
}

}  // namespace

bool add_relaxation_classes(PyObject* module) {
    // The && chain stops at the first class that fails. Classes already added stay in `module`,
    // and the later ones are never created.
    return add_relaxation_class<Commutative, double>(module) && add_relaxation_class<Commutative, Complex>(module) &&
           add_relaxation_class<NonCommutative, double>(module) &&
           add_relaxation_class<NonCommutative, Complex>(module);
}

}  // namespace quarvine::bind
