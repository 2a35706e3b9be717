// The monomial classes.
#include <vector>

#include "arithmetic.hpp"
#include "constraints.hpp"
#include "errors.hpp"
#include "family.hpp"
#include "instance.hpp"
#include "value_slots.hpp"

namespace quarvine::bind {
namespace {

// Per-family texts for the monomial class: the qualified class name and the docstrings handed to
// the method table and to create_class.
template <class Family>
struct MonomialText;

template <>
struct MonomialText<Commutative> {
    static constexpr const char* class_name = "quarvine.polynomials.commutative_polynomials.CommutativeMonomial";
    static constexpr const char* class_doc =
        "A monomial built from commutative scalar variables.\n"
        "\n"
        "A `CommutativeMonomial` represents a product of [`CommutativeOperator`]\n"
        "instances raised to non-negative integer powers, e.g. `x_(0)^2 * x_(1)`.";
    // The "adjoint($self)\n--\n\n" prefix follows CPython's docstring signature convention, so
    // Python can report the method's signature.
    static constexpr const char* adjoint_doc =
        "adjoint($self)\n--\n\nReturn the complex conjugate of this monomial.";
};

template <>
struct MonomialText<NonCommutative> {
    static constexpr const char* class_name =
        "quarvine.polynomials.noncommutative_polynomials.NonCommutativeMonomial";
    static constexpr const char* class_doc =
        "A monomial built from non-commutative operators.\n"
        "\n"
        "A `NonCommutativeMonomial` represents an ordered product of\n"
        "[`NonCommutativeOperator`] instances, e.g. `A(0) * A(1) * A(0)`.";
    static constexpr const char* adjoint_doc =
        "adjoint($self)\n--\n\nReturn the adjoint (Hermitian conjugate) of this monomial.";
};

// The degree; a degree above 255 is refused rather than reported wrapped.
template <class Monomial>
Py_ssize_t monomial_length(PyObject* self) {
    // A negative result means reported_degree refused the degree with an error set, which Python's
    // length protocol turns into a raised exception for len().
    return reported_degree("monomial", self_value<Monomial>(self).degree());
}

}  // namespace

// Builds one monomial class from the shared value-class slots plus hash, length, arithmetic and
// comparison, then adds it to `module`; false when creation or adding fails.
template <class Family>
bool build_monomials_module(PyObject* module) {
    using Text = MonomialText<Family>;
    using Monomial = typename Types<Family>::Monomial;
    // Static because the class keeps pointers into these null-terminated tables; each
    // instantiation has its own pair.
    static PyMethodDef methods[] = {
        {"adjoint", Guard<adjoint_method<Monomial>>::call, METH_NOARGS, Text::adjoint_doc},
        {nullptr, nullptr, 0, nullptr},
    };
    static PyGetSetDef getters[] = {
        {"moment_matrix_id", moment_matrix_id_getter<Monomial>, nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    auto slots = value_class_slots<Monomial>(Text::class_doc, methods, getters);
    slots.push_back({Py_tp_hash, reinterpret_cast<void*>(hash_slot<Monomial>)});
    // With this slot, len() of a monomial gives its degree.
    slots.push_back({Py_sq_length, reinterpret_cast<void*>(monomial_length<Monomial>)});
    append_number_slots<Family, Monomial>(slots);
    append_comparison_slot<Family>(slots);
    // The zero entry ends the slot array and must come last, after every push_back.
    slots.push_back({0, nullptr});
    PyTypeObject* type = create_class<Monomial>(Text::class_name, slots.data());
    // add_class runs only when the class was created.
    return type != nullptr && add_class(module, type);
}

// Explicit instantiations let other files call this template, which is defined only here.
template bool build_monomials_module<Commutative>(PyObject*);
template bool build_monomials_module<NonCommutative>(PyObject*);

}  // namespace quarvine::bind
