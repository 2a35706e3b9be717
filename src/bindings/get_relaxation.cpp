// get_relaxation: a polynomial optimisation problem given as Python objects,
// converted into core values and handed to the relaxation builder.
#include "get_relaxation.hpp"

#include <algorithm>
#include <optional>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "../core/log.hpp"
#include "arguments.hpp"
#include "constraints.hpp"
#include "conversions.hpp"
#include "errors.hpp"
#include "relaxations.hpp"
#include "rewriting.hpp"

namespace quarvine::bind {
namespace {

// The part before "\n--\n\n" is the signature line that CPython's introspection reads as the
// function's text signature; the rest is the help text shown to users.
constexpr const char* kDoc =
    "get_relaxation(variables, level, objective, *, substitutions=None, operator_constraints=None, "
    "moment_constraints=None, normalization_constraints=None, substitution_strategy=..., assume_real=False)\n--\n\n"
    "Build an SDP relaxation for a (non)commutative polynomial optimisation problem.\n\nGiven a list of operator "
    "variables, a relaxation level, and an objective\npolynomial, this function constructs the moment matrix and "
    "localising\nmatrices at the requested level and returns a typed SDP relaxation object.\n\n# Arguments\n"
    "* `variables` \u2013 List of [`CommutativeOperator`] **or** [`NonCommutativeOperator`] instances (mixing the "
    "two is not\n  supported yet).\n"
    "* `level` \u2013 Level of the relaxation.\n"
    "* `objective` \u2013 The polynomial to optimize.\n"
    "* `substitutions` \u2013 Optional dictionary mapping monomials to their replacements. For equalities between "
    "monomials,\n  `substitutions` should be preferred as it leads to smaller relaxations.\n"
    "* `operator_constraints` \u2013 Optional list of `Constraint` objects expressing operator-level equalities "
    "and\n  inequalities (e.g. `op == 0`, `op >= 0`).\n"
    "* `moment_constraints` \u2013 Optional list of `Constraint` objects expressing moment-level constraints "
    "(`<polynomial> ==\n  value` or `<polynomial> >= value`).\n"
    "* `normalization_constraints` \u2013 Optional list of `Constraint` objects expressing normalization "
    "constraints (e.g.\n  `I_k == 0.5`). For each moment-matrix index `k` not covered by a normalization "
    "constraint, the default `<I_k> = 1`\n  is auto-injected.\n"
    "* `substitution_strategy` \u2013 How to apply the substitution rules (default: `RewritingStrategy.Greedy`).\n"
    "* `assume_real` \u2013 If `True`, the function assumes that the problem is real-valued, instead of trying to "
    "infer\n  whether it is the case by trying to covnert every polynomial to a real-valued one. Set this argument "
    "to `True` to\n  speed up the initial step of the relaxation if you know that your problem is real-valued.\n\n"
    "# Errors\nRaises `ValueError` if the variables list is empty, if a variable cannot\nbe identified as "
    "commutative or non-commutative, or if any polynomial\ncannot be converted to the inferred coefficient type.";

// The position of each name is the index used for it everywhere below: given[i] in parse holds the
// argument called kNames[i], and i is passed to each check so that its error can name the
// argument.
const char* const kNames[] = {
    "variables",          "level",
    "objective",          "substitutions",
    "operator_constraints", "moment_constraints",
    "normalization_constraints", "substitution_strategy",
    "assume_real",
};
// 9 is the count of entries in kNames; match_arguments fills exactly that many slots of `given`.
const Signature kSignature{"get_relaxation", kNames, 9, 3, 3};

// The three constraint lists, in the order they are read.
enum List { Operator_, Moment, Normalization };
// Indexed by the List values, so its order must stay the same as the enum's.
constexpr const char* kListNames[] = {"operator", "moment", "normalization"};

// The parsed call. The struct takes no references: its pointers are whatever parse copied out of
// `given`, and nothing here releases them.
struct Arguments {
    PyObject* variables = nullptr;
    // Filled by convert_u8, so a level must fit in an unsigned byte.
    std::uint8_t level = 0;
    PyObject* objective = nullptr;
    PyObject* substitutions = nullptr;          // null when absent
    // Indexed by List: operator, moment, then normalization constraints.
    PyObject* constraints[3] = {};              // null when absent
    // Kept as Greedy unless substitution_strategy is passed.
    RewritingStrategy strategy = RewritingStrategy::Greedy;
    bool assume_real = false;
};

// Null (absent) for None; otherwise the argument, if it passes `check`.
template <class Check>
bool optional_argument(PyObject* given, int i, Check&& check, PyObject*& out) {
    // Absent and None both leave `out` null and count as success, so later code tests only for
    // null.
    if (given == nullptr || given == Py_None) return true;
    // A failing check makes parse, and with it the whole call, return null.
    if (!check(given, kSignature, i)) return false;
    out = given;
    return true;
}

// Fills `out` from the call in the order of kNames; the first failing step stops parsing.
bool parse(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Arguments& out) {
    PyObject* given[9];
    if (!match_arguments(kSignature, args, nargs, kwnames, given)) return false;
    // The variables must be a list, because later code reads them with the unchecked PyList
    // macros; the objective is kept as given and is only examined during inference and conversion.
    if (!check_list(given[0], kSignature, 0) || !convert_u8(given[1], kSignature, 1, out.level)) return false;
    out.variables = given[0];
    out.objective = given[2];
    if (!optional_argument(given[3], 3, check_dict, out.substitutions)) return false;
    // given[4], given[5] and given[6] map to Operator_, Moment and Normalization, so
    // out.constraints[list] holds the list at given[4 + list].
    for (int list = 0; list < 3; ++list)
        if (!optional_argument(given[4 + list], 4 + list, check_list, out.constraints[list])) return false;
    // Only an instance of the strategy class replaces the Greedy default.
    if (given[7] != nullptr) {
        if (!check_instance(given[7], kSignature, 7, ClassOf<RewritingStrategy>::type)) return false;
        out.strategy = self_value<RewritingStrategy>(given[7]);
    }
    // When assume_real is absent it stays false, and parsing succeeds.
    return given[8] == nullptr || convert_bool(given[8], kSignature, 8, out.assume_real);
}

// Sends a record to the relaxation's logger.
template <class MakeMessage>
void note(log::Level level, MakeMessage&& make_message, std::source_location where = std::source_location::current()) {
    // The message is handed over as a callable rather than a finished string, and `where` defaults
    // to the location of the note call, not to this line.
    log::emit(level, log::target::sdp_relaxation, std::forward<MakeMessage>(make_message), where);
}

// Always returns null after setting a ValueError, so callers can `return value_error_text(...)`
// directly.
PyObject* value_error_text(const std::string& message) { return raise(value_error(message)); }

// Raises `error` for a step that reports failure as false.
[[nodiscard]] bool failed(const Error& error) {
    // The exception is set here; the caller only forwards false.
    raise(error);
    return false;
}

// None of these classes can be subclassed, so an instance is one of the class itself.
template <class Value>
bool is_instance_of(PyObject* object) {
    // A non-null value_of means the object is an instance of Value.
    return value_of<Value>(object) != nullptr;
}

// Whether the objective makes the problem complex; null with an exception set
// when it is neither real nor complex, or when reading it as a number raised
// an exception that must propagate.
std::optional<bool> objective_is_complex(PyObject* objective) {
    // The classes first: asking whether an object is a number goes through
    // the numbers ABCs, which costs microseconds.
    using C = Types<Commutative>;
    using N = Types<NonCommutative>;
    // Real operators, monomials and polynomials of either family keep the problem real; complex
    // polynomials are checked next.
    if (is_instance_of<C::Operator>(objective) || is_instance_of<N::Operator>(objective) ||
        is_instance_of<C::Monomial>(objective) || is_instance_of<N::Monomial>(objective) ||
        is_instance_of<C::Real>(objective) || is_instance_of<N::Real>(objective))
        return false;
    if (is_instance_of<C::Complex>(objective) || is_instance_of<N::Complex>(objective)) return true;
    // The float conversion is tried first, so a number it reads, such as 2 or 0.5, keeps the
    // problem real; only a number it refuses but the complex conversion reads, such as 1+2j, makes
    // the problem complex.
    double real = 0.0;
    Read read = read_real(objective, real);
    if (read == Read::Raised) return std::nullopt;
    if (read == Read::Value) return false;
    Complex complex;
    read = read_complex(objective, complex);
    if (read == Read::Raised) return std::nullopt;
    if (read == Read::Value) return true;
    // Neither an algebraic object nor a number: a ValueError, and null.
    value_error_text("Couldn't convert objective to a supported Polynomial");
    return std::nullopt;
}

// The real-valued inference: the objective, then the constraint objects'
// classes (never their coefficients). Null with an exception set on failure.
std::optional<bool> problem_is_complex(const Arguments& arguments) {
    // Only the classes are examined here; no coefficient is read and no constraint is converted.
    note(log::Level::Info, [] { return std::string("Checking whether the problem is real-valued."); });
    auto complex = objective_is_complex(arguments.objective);
    if (!complex) return std::nullopt;
    for (int list = 0; list < 3; ++list) {
        PyObject* items = arguments.constraints[list];
        if (items == nullptr) continue;
        for (Py_ssize_t n = 0; n < PyList_GET_SIZE(items); ++n) {
            // The inner break ends only the current list. Each later non-empty list also breaks at
            // its first item, so no item is examined after the problem is found to be complex;
            // those items are checked when relax converts them.
            if (*complex) {
                note(log::Level::Info, [] { return std::string("The problem has been found to be complex-valued."); });
                break;
            }
            PyObject* item = PyList_GET_ITEM(items, n);
            // A real constraint of either family leaves the answer as it is.
            if (is_instance_of<ConstraintOf<Commutative, double>>(item) ||
                is_instance_of<ConstraintOf<NonCommutative, double>>(item))
                continue;
            // A complex constraint of either family sets the answer for the rest of the scan.
            if (is_instance_of<ConstraintOf<Commutative, Complex>>(item) ||
                is_instance_of<ConstraintOf<NonCommutative, Complex>>(item)) {
                complex = true;
                continue;
            }
            // For example, an int at index 2 of the moment list gives "Couldn't convert the
            // constraint at index 2 of the moment constraints to a supported constraint".
            value_error_text(concat("Couldn't convert the constraint at index ", n, " of the ", kListNames[list],
                                    " constraints to a supported constraint"));
            return std::nullopt;
        }
    }
    return complex;
}

template <class Family>
using OperatorsOf = std::vector<typename Types<Family>::Operator>;
template <class Family>
using MonomialOf = typename Types<Family>::Monomial;

template <class Family, class C>
std::string constraint_wrapper_name() {
    // For example, Complex with NonCommutative gives
    // "PythonComplexCoefficientsNonCommutativeConstraint".
    return concat("Python", is_complex_v<C> ? "Complex" : "Real", "Coefficients",
                  Operator<Family>::is_commutative ? "Commutative" : "NonCommutative", "Constraint");
}

template <class Family, class C>
std::string unconvertible_constraint(List list, Py_ssize_t n) {
    const std::string wrapper = constraint_wrapper_name<Family, C>();
    // The index n is the item's position in the list named by kListNames[list].
    std::string message = concat("Couldn't convert ", kListNames[list], " constraint at index ", n, " into a ",
                                 wrapper, ".");
    // Only the operator list gets the hint about building constraints with the comparison
    // operators.
    if (list == Operator_) {
        message += concat(" Operator constraints must be ", wrapper,
                          " instances built from `==`/`<=`/`>=` between operators/monomials/polynomials.");
    }
    return message;
}

// The substitution rules, in ascending order of their left sides; an
// identity right side takes the index of its left side.
template <class Family>
std::optional<SubstitutionRules<MonomialOf<Family>>> convert_substitutions(PyObject* substitutions) {
    using M = MonomialOf<Family>;
    // The rules come back sorted by left side with one rule per left side; an absent dict gives no
    // rules.
    note(log::Level::Debug, [] { return std::string("Converting substitutions."); });
    SubstitutionRules<M> rules;
    if (substitutions != nullptr) {
        // A snapshot, so that conversions calling back into Python cannot
        // change what is being read.
        const auto items = py::Object::steal(PyDict_Items(substitutions));
        // If PyDict_Items fails, its exception stays set and null is returned.
        if (!items) return std::nullopt;
        rules.reserve(static_cast<std::size_t>(PyList_GET_SIZE(items.get())));
        for (Py_ssize_t n = 0; n < PyList_GET_SIZE(items.get()); ++n) {
            // Each item of PyDict_Items is a (key, value) tuple, so its two entries are read
            // without checks.
            PyObject* item = PyList_GET_ITEM(items.get(), n);
            M key;
            M value;
            // to_monomial accepts a monomial, an operator, or a number equal to 1, which becomes
            // the identity of index 0.
            if (!to_monomial<Family>(PyTuple_GET_ITEM(item, 0), key) ||
                !to_monomial<Family>(PyTuple_GET_ITEM(item, 1), value)) {
                // An error that may be discarded is replaced by a ValueError naming the index; an
                // error that must propagate, such as KeyboardInterrupt or MemoryError, is left
                // pending.
                if (discard_conversion_error())
                    value_error_text(concat("Couldn't convert substitution at index ", n, " to a monomial."));
                return std::nullopt;
            }
            // A right side of 1 (identity index 0) is re-indexed to the left side's moment matrix
            // index.
            if (value.is_identity()) {
                note(log::Level::Debug, [&] {
                    return "Set the moment matrix index of the identity operator to the same one as " +
                           key.text() + " in a substitution constraint.";
                });
                value = M::identity(key.moment_matrix_id());
            }
            note(log::Level::Trace, [&] {
                return concat("Adding substitution at index ", n, " to the substitutions (", key.text(), " -> ",
                              value.text(), ").");
            });
            rules.emplace_back(std::move(key), std::move(value));
        }
    }
    // Ascending by left side; of rules with one left side, the last given wins.
    std::stable_sort(rules.begin(), rules.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Example: [(x,a),(y,b),(x,c)] sorts stably to [(x,a),(x,c),(y,b)]. Read backwards, unique
    // keeps (y,b) and (x,c), gathering them at the vector's end, and base() marks where they
    // start. The erase then leaves [(x,c),(y,b)].
    const auto last_of_each = std::unique(rules.rbegin(), rules.rend(),
                                          [](const auto& a, const auto& b) { return a.first == b.first; });
    rules.erase(rules.begin(), last_of_each.base());
    return rules;
}

template <class Family, class C>
using ProblemOf = RelaxationProblem<MonomialOf<Family>, C>;

// Operator constraints: equalities p == 0 and inequalities p >= 0.
template <class Family, class C>
bool convert_operator_constraints(PyObject* items, ProblemOf<Family, C>& problem) {
    note(log::Level::Debug, [] { return std::string("Converting operator constraints."); });
    // A null list (absent or None) adds nothing.
    for (Py_ssize_t n = 0; items != nullptr && n < PyList_GET_SIZE(items); ++n) {
        // For complex coefficients, a real constraint object is promoted; any other object fails
        // with a ValueError naming the list and index.
        auto constraint = try_into_constraint<Family, C>(PyList_GET_ITEM(items, n));
        if (!constraint) return failed(value_error(unconvertible_constraint<Family, C>(Operator_, n)));
        // The kind is read before the constraint is moved from.
        const bool inequality = constraint->is_inequality;
        // A core error from turning the constraint into one polynomial is raised as its Python
        // exception.
        auto difference = std::move(*constraint).into_polynomial_diff();
        if (!difference) return failed(difference.error());
        note(log::Level::Debug, [&] {
            return concat("Adding polynomial at index ", n, " to the ",
                          inequality ? "inequalities" : "equalities", ". (", text(difference.value()), ")");
        });
        (inequality ? problem.inequalities : problem.equalities).push_back(std::move(difference).value());
    }
    return true;
}

// Moment or normalization constraints: <p> == v and <p> >= v, the latter with a real v.
template <class Family, class C>
bool convert_moment_constraints(PyObject* items, List list,
                                std::vector<std::pair<PolynomialOf<Family, C>, C>>& equalities,
                                std::vector<std::pair<PolynomialOf<Family, C>, double>>& inequalities) {
    // The name is used only in log records; the error messages use kListNames.
    const char* name = list == Moment ? "moment" : "normalization";
    note(log::Level::Debug, [&] { return concat("Converting ", name, " constraints."); });
    for (Py_ssize_t n = 0; items != nullptr && n < PyList_GET_SIZE(items); ++n) {
        auto constraint = try_into_constraint<Family, C>(PyList_GET_ITEM(items, n));
        if (!constraint) return failed(value_error(unconvertible_constraint<Family, C>(list, n)));
        // Read before the move below empties the constraint.
        const bool inequality = constraint->is_inequality;
        auto pair = std::move(*constraint).into_poly_scalar_tuple();
        if (!pair) return failed(pair.error());
        // References into the pair's value, which are moved into the problem's vectors below.
        auto& [polynomial, value] = pair.value();
        note(log::Level::Debug, [&] {
            return concat("Adding ", name, " constraints at index ", n, " to the ", name, " constraints ",
                          inequality ? "inequalities" : "equalities", ". (", text(polynomial),
                          inequality ? " >= " : " == ", number_text(value), ")");
        });
        // An equality keeps its value of kind C, which may be complex.
        if (!inequality) {
            equalities.emplace_back(std::move(polynomial), value);
        } else if constexpr (is_complex_v<C>) {
            auto real = try_into_real(value);
            if (!real) return failed(real.error());
            inequalities.emplace_back(std::move(polynomial), real.value());
        } else {
            inequalities.emplace_back(std::move(polynomial), value);
        }
    }
    return true;
}

// Converts the objective and the constraints into the family and kind,
// prepares the substitution rules, builds the relaxation and wraps it.
template <class Family, class C>
PyObject* relax(const Arguments& arguments, ProblemOf<Family, C> problem,
                SubstitutionRules<MonomialOf<Family>> substitutions) {
    // Any number the conversion reads becomes the constant term of index 0.
    if (!to_polynomial<Family, C>(arguments.objective, problem.objective)) {
        // A conversion error that may be discarded becomes a ValueError naming the target
        // polynomial class; one that must propagate is left pending.
        if (discard_conversion_error()) {
            value_error_text(std::string("Couldn't convert objective polynomial to ") +
                             polynomial_wrapper_name<Family>(is_complex_v<C>));
        }
        return nullptr;
    }
    // Operator, moment and normalization constraints are converted in that order, and the first
    // failure stops the call with its exception set.
    if (!convert_operator_constraints<Family, C>(arguments.constraints[Operator_], problem) ||
        !convert_moment_constraints<Family, C>(arguments.constraints[Moment], Moment, problem.moment_equalities,
                                               problem.moment_inequalities) ||
        !convert_moment_constraints<Family, C>(arguments.constraints[Normalization], Normalization,
                                               problem.normalization_equalities,
                                               problem.normalization_inequalities))
        return nullptr;
    note(log::Level::Info, [] { return std::string("Setting relaxation."); });
    // The rules are prepared only after every constraint has been converted; a core error from
    // preparing them is raised.
    auto rules = RuleSet<MonomialOf<Family>>::prepare(std::move(substitutions));
    if (!rules) return raise(rules.error());
    problem.rules = std::move(rules).value();
    // The strategy goes to the relaxation object itself, not to the problem; set_relaxation
    // returns an error only on failure.
    SdpRelaxationOf<Family, C> relaxation(arguments.strategy);
    if (auto error = set_relaxation(relaxation, std::move(problem))) return raise(*error);
    return wrap(std::move(relaxation));
}

template <class Family>
PyObject* relax_family(const Arguments& arguments, OperatorsOf<Family> variables, bool complex) {
    // The substitutions are converted before the coefficient kind is chosen, since the rules
    // depend only on the family.
    auto substitutions = convert_substitutions<Family>(arguments.substitutions);
    if (!substitutions) return nullptr;
    note(log::Level::Debug, [complex] {
        return std::string(complex ? "Setting complex-valued relaxation." : "Setting real-valued relaxation.");
    });
    // A generic lambda, so the same filling serves both problem kinds; only one branch below runs,
    // so `variables` is moved exactly once.
    auto fill = [&](auto& problem) {
        problem.variables = std::move(variables);
        problem.level = arguments.level;
    };
    if (complex) {
        ProblemOf<Family, Complex> problem;
        fill(problem);
        return relax<Family, Complex>(arguments, std::move(problem), std::move(*substitutions));
    }
    ProblemOf<Family, double> problem;
    fill(problem);
    return relax<Family, double>(arguments, std::move(problem), std::move(*substitutions));
}

// Parses the arguments, infers real or complex unless told otherwise, sorts the variables by
// family, and relaxes in that family.
PyObject* get_relaxation(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Arguments arguments;
    if (!parse(args, nargs, kwnames, arguments)) return nullptr;
    bool complex = false;
    // With assume_real, no inference runs and everything is converted with real coefficients.
    if (!arguments.assume_real) {
        const auto inferred = problem_is_complex(arguments);
        if (!inferred) return nullptr;
        complex = *inferred;
    }
    OperatorsOf<Commutative> commutative;
    OperatorsOf<NonCommutative> noncommutative;
    // The variables are normally all of one kind: room for them all in the first one's list.
    const auto count = static_cast<std::size_t>(PyList_GET_SIZE(arguments.variables));
    if (count != 0 && value_of<Types<Commutative>::Operator>(PyList_GET_ITEM(arguments.variables, 0)) != nullptr) {
        commutative.reserve(count);
    } else {
        noncommutative.reserve(count);
    }
    // Each variable must be an operator of one family; the first other object stops the call with
    // a ValueError naming its index.
    for (Py_ssize_t n = 0; n < PyList_GET_SIZE(arguments.variables); ++n) {
        PyObject* item = PyList_GET_ITEM(arguments.variables, n);
        if (const auto* op = value_of<Types<Commutative>::Operator>(item)) {
            commutative.push_back(*op);
        } else if (const auto* op = value_of<Types<NonCommutative>::Operator>(item)) {
            noncommutative.push_back(*op);
        } else {
            return value_error_text(concat("Couldn't convert variable at index ", n, " into a valid operator."));
        }
    }
    // An empty variables list is an error, even though parsing accepted it.
    if (commutative.empty() && noncommutative.empty()) return value_error_text("Variables must be provided.");
    // Operators of both families in one list raise NotImplementedError instead of a ValueError.
    if (!commutative.empty() && !noncommutative.empty()) {
        PyErr_SetString(PyExc_NotImplementedError,
                        "Hybrid polynomials are not handled yet, but both commutative and non-commutative operators "
                        "have been detected.");
        return nullptr;
    }
    // Exactly one of the two lists is non-empty at this point.
    if (!commutative.empty()) return relax_family<Commutative>(arguments, std::move(commutative), complex);
    return relax_family<NonCommutative>(arguments, std::move(noncommutative), complex);
}

}  // namespace

bool add_get_relaxation(PyObject* module) {
    // Static, because the module keeps pointers into this table for as long as the function
    // exists; the all-null entry ends the table.
    static PyMethodDef functions[] = {
        {"get_relaxation", fastcall_entry<get_relaxation>(), METH_FASTCALL | METH_KEYWORDS, kDoc},
        {nullptr, nullptr, 0, nullptr},
    };
    // PyModule_AddFunctions returns 0 on success, and -1 with an exception set on failure.
    return PyModule_AddFunctions(module, functions) == 0;
}

}  // namespace quarvine::bind
