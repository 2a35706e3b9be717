// The operator classes and the variable generators.
#include <string>
#include <vector>

#include "arguments.hpp"
#include "arithmetic.hpp"
#include "constraints.hpp"
#include "errors.hpp"
#include "family.hpp"
#include "instance.hpp"
#include "value_slots.hpp"

namespace quarvine::bind {
namespace {

// Per-family texts for an operator class and its generator function: the class name and
// docstrings, the generator's Python name, and the name of its fifth parameter.
template <class Family>
struct OperatorText;

template <>
struct OperatorText<Commutative> {
    static constexpr const char* class_name = "quarvine.polynomials.commutative_polynomials.CommutativeOperator";
    static constexpr const char* class_doc =
        "A single commutative scalar variable (operator).\n"
        "\n"
        "Commutative operators represent ordinary scalar variables that commute\n"
        "with each other (i.e. `x * y == y * x`).  They are the building blocks\n"
        "for constructing [`CommutativeMonomial`] objects and commutative polynomial\n"
        "expressions.\n"
        "\n"
        "Instances are normally created in bulk via\n"
        "[`generate_commutative_variables`].";
    static constexpr const char* adjoint_doc =
        "adjoint($self)\n--\n\nReturn the complex conjugate of this operator.";
    // Serves as the Python function name and as the function name in argument errors and in the
    // overflow message.
    static constexpr const char* generator = "generate_commutative_variables";
    // The family-specific keyword, read into `self_adjoint` by generate.
    static constexpr const char* flag = "real";
    static constexpr const char* generator_doc =
        "generate_commutative_variables(label, number, *, moment_matrix_id=0, starting_index=0, real=False, "
        "projector=False, return_identity=False)\n"
        "--\n"
        "\n"
        "Generate a list of commutative scalar variables.\n"
        "\n"
        "Returns `number` [`CommutativeOperator`] instances.\n"
        "\n"
        "# Arguments\n"
        "* `label` \u2013 Single character used as the variable name prefix.\n"
        "* `number` \u2013 How many variables to generate.\n"
        "* `moment_matrix_id` \u2013 The index of the moment matrix the variables are associated to.\n"
        "* `starting_index` \u2013 Index assigned to the first variable (default: `0`).\n"
        "* `real` \u2013 If `True`, the variables are marked as real-valued.\n"
        "* `projector` \u2013 If `True`, the variables are projectors (`x ** 2 == x`). Setting this also implies "
        "`real=True`.\n"
        "* `return_identity` \u2013 If `True`, returns a `(operators, identity)` tuple instead of just the list. The "
        "identity\n"
        "  operator for that moment matrix index is notably useful to specify normalization constraints when using "
        "multiple\n"
        "  moment matrices.";
};

template <>
struct OperatorText<NonCommutative> {
    static constexpr const char* class_name =
        "quarvine.polynomials.noncommutative_polynomials.NonCommutativeOperator";
    static constexpr const char* class_doc =
        "A single non-commutative operator (variable).\n"
        "\n"
        "Non-commutative operators do **not** commute in general: `A * B \u2260 B * A`.\n"
        "They are the building blocks for [`NonCommutativeMonomial`] and noncommutative\n"
        "polynomial expressions with real or complex coefficients.\n"
        "\n"
        "Instances are normally created in bulk via\n"
        "[`generate_noncommutative_variables`].";
    static constexpr const char* adjoint_doc =
        "adjoint($self)\n--\n\nReturn the adjoint (Hermitian conjugate) of this operator.";
    static constexpr const char* generator = "generate_noncommutative_variables";
    static constexpr const char* flag = "hermitian";
    static constexpr const char* generator_doc =
        "generate_noncommutative_variables(label, number, *, moment_matrix_id=0, starting_index=0, hermitian=False, "
        "projector=False, return_identity=False)\n"
        "--\n"
        "\n"
        "Generate a list of non-commutative operator variables.\n"
        "\n"
        "Returns `number` [`NonCommutativeOperator`] instances.\n"
        "\n"
        "# Arguments\n"
        "* `label` \u2013 Single character used as the variable name prefix.\n"
        "* `number` \u2013 How many variables to generate.\n"
        "* `moment_matrix_id` \u2013 The index of the moment matrix the variables are associated to.\n"
        "* `starting_index` \u2013 Index assigned to the first variable (default: `0`).\n"
        "* `hermitian` \u2013 If `True`, the operators are marked as Hermitian (self-adjoint).\n"
        "* `projector` \u2013 If `True`, the operators are marked as projectors. Setting this also implies "
        "`hermitian=True`.\n"
        "* `return_identity` \u2013 If `True`, returns a `(operators, identity)` tuple instead of just the list. The "
        "identity\n"
        "  operator for that moment matrix index is notably useful to specify normalization constraints when using "
        "multiple\n"
        "  moment matrices.";
};

// Generator function for the fastcall protocol: checks the seven arguments, makes `number`
// operators with consecutive indices from `starting_index`, and returns the list, or a (list,
// identity) tuple when return_identity is true.
template <class Family>
PyObject* generate(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    using Text = OperatorText<Family>;
    using Op = typename Types<Family>::Operator;
    using Monomial = typename Types<Family>::Monomial;
    // The order fixes the positions in `given` and in argument errors; position 4 is the family's
    // own flag.
    static const char* const names[] = {"label", "number", "moment_matrix_id", "starting_index",
                                        Text::flag, "projector", "return_identity"};
    static const Signature signature{Text::generator, names, 7, 2, 2};

    // Slots for optional arguments stay null when those arguments are not passed, so the defaults
    // below are kept.
    PyObject* given[7];
    if (!match_arguments(signature, args, nargs, kwnames, given)) return nullptr;
    // These defaults match the signature in the docstring: index 0, the moment matrix id 0, and
    // every flag false.
    char32_t label = 0;
    std::uint8_t number = 0, moment_matrix_id = 0, starting_index = 0;
    bool self_adjoint = false, projector = false, return_identity = false;
    // The chain stops at the first failed conversion, which has already set the Python error; each
    // convert gets the signature and position for its message.
    if (!convert_char(given[0], signature, 0, label) || !convert_u8(given[1], signature, 1, number) ||
        (given[2] && !convert_u8(given[2], signature, 2, moment_matrix_id)) ||
        (given[3] && !convert_u8(given[3], signature, 3, starting_index)) ||
        (given[4] && !convert_bool(given[4], signature, 4, self_adjoint)) ||
        (given[5] && !convert_bool(given[5], signature, 5, projector)) ||
        (given[6] && !convert_bool(given[6], signature, 6, return_identity)))
        return nullptr;
    // Summed as unsigned so the bound check sees the true value: starting_index 250 with number 10
    // gives 260, where an 8-bit sum would wrap round to 4.
    const unsigned last = unsigned{starting_index} + number;  // one past the last index
    // 256 itself passes: starting_index 250 with number 6 gives indices 250 to 255.
    if (last > 256) {
        PyErr_Format(PyExc_ValueError,
                     "%s() cannot generate %u variables from index %u: the indices 256 to %u would overflow, "
                     "since indices run from 0 to 255",
                     Text::generator, unsigned{number}, unsigned{starting_index}, last - 1);
        return nullptr;
    }

    // The list starts with null slots; the loop fills each one in order.
    auto list = py::Object::steal(PyList_New(number));
    if (!list) return nullptr;
    for (unsigned i = 0; i < number; ++i) {
        // The check above keeps starting_index + i at or below 255, so the cast cannot wrap; a
        // projector is always made self-adjoint.
        const Op op = Op::make(static_cast<std::uint8_t>(starting_index + i), label, false,
                               self_adjoint || projector, projector, moment_matrix_id);
        PyObject* item = wrap(op);
        // Dropping `list` here is harmless, since its unfilled slots are still null.
        if (item == nullptr) return nullptr;
        // PyList_SET_ITEM steals the reference to `item`.
        PyList_SET_ITEM(list.get(), i, item);
    }
    if (!return_identity) return list.release();
    // The identity monomial carries the same moment matrix id as the generated operators.
    auto identity = py::Object::steal(wrap(Monomial::identity(moment_matrix_id)));
    if (!identity) return nullptr;
    // PyTuple_Pack takes its own references, so `list` and `identity` release theirs on return;
    // null when the tuple cannot be made.
    return PyTuple_Pack(2, list.get(), identity.get());
}

}  // namespace

// Creates the operator class from the shared value-class slots plus hash, arithmetic and
// comparison, adds it to `module`, then adds the generator as a module function.
template <class Family>
bool build_operators_module(PyObject* module) {
    using Text = OperatorText<Family>;
    using Op = typename Types<Family>::Operator;
    static PyMethodDef methods[] = {
        {"adjoint", Guard<adjoint_method<Op>>::call, METH_NOARGS, Text::adjoint_doc},
        {nullptr, nullptr, 0, nullptr},
    };
    static PyGetSetDef getters[] = {
        {"moment_matrix_id", moment_matrix_id_getter<Op>, nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    // fastcall_entry adapts generate to the METH_FASTCALL | METH_KEYWORDS calling form declared
    // beside it.
    static PyMethodDef functions[] = {
        {Text::generator, fastcall_entry<generate<Family>>(),
         METH_FASTCALL | METH_KEYWORDS, Text::generator_doc},
        {nullptr, nullptr, 0, nullptr},
    };
    auto slots = value_class_slots<Op>(Text::class_doc, methods, getters);
    slots.push_back({Py_tp_hash, reinterpret_cast<void*>(hash_slot<Op>)});
    append_number_slots<Family, Op>(slots);
    append_comparison_slot<Family>(slots);
    slots.push_back({0, nullptr});
    PyTypeObject* type = create_class<Op>(Text::class_name, slots.data());
    // The generator is added only once the class exists in the module.
    return type != nullptr && add_class(module, type) && PyModule_AddFunctions(module, functions) == 0;
}

// Explicit instantiations for both families, defined only in this file.
template bool build_operators_module<Commutative>(PyObject*);
template bool build_operators_module<NonCommutative>(PyObject*);

}  // namespace quarvine::bind
