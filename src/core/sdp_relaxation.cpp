// The relaxation builder: groups variables, partitions and rewrites the
// constraints, then builds each index's level sets, moment matrix and
// localising matrices.
#include "sdp_relaxation.hpp"

#include <algorithm>
#include <bitset>
#include <source_location>
#include <string>

#include "build_limits.hpp"
#include "level_sets.hpp"
#include "localising_matrix.hpp"
#include "log.hpp"
#include "matrix_builder.hpp"
#include "memory.hpp"
#include "moment_matrix_fill.hpp"
#include "moment_rows.hpp"
#include "normal_form_rows.hpp"
#include "packed_words.hpp"

namespace quarvine {
namespace detail {

template <class M, class C>
class RelaxationBuilder {
public:
    using Poly = Polynomial<M, C>;
    using Matrix = MomentMatrix<M, C>;
    using Operator = typename M::OperatorType;

    // Members are initialised in declaration order, so the two references are bound before
    // `rewriting_` is built by `store_rules`; the rewriting therefore uses the rules as stored in
    // the relaxation. `limit_` samples the available memory once, and every generator below shares
    // that one budget.
    RelaxationBuilder(SdpRelaxation<M, C>& relaxation, RelaxationProblem<M, C>& problem)
        : relaxation_(relaxation),
          problem_(problem),
          rewriting_(store_rules(relaxation, problem)),
          limit_(memory::available()) {}

    // The steps depend on their order. Grouping fills `variables_`, which `partition` checks
    // against. Default normalizations are appended to the problem before
    // `rewrite_moment_constraints` reads the normalization lists. The first error returns at once,
    // and relaxation fields written before it keep their partial contents.
    [[nodiscard]] std::optional<Error> run() {
        group_variables();
        log_relaxation(log::Level::Debug, [] { return std::string("Partitioning operator equalities constraints."); });
        if (auto error = partition(problem_.equalities, "equality", relaxation_.equalities_)) return error;
        log_relaxation(log::Level::Debug, [] { return std::string("Partitioning operator inequalities constraints."); });
        if (auto error = partition(problem_.inequalities, "inequality", relaxation_.inequalities_)) return error;
        add_default_normalizations();
        if (auto error = rewrite_moment_constraints()) return error;
        if (auto error = rewrite_objective()) return error;
        // `variables_` is an ordered map, so the indices are built in ascending order.
        for (const auto& [index, operators] : variables_) {
            if (auto error = build_index(index, operators)) return error;
        }
        log_relaxation(log::Level::Info, [] { return std::string("Finished setting relaxation."); });
        return std::nullopt;
    }

private:
    // The rules are stored first, so that every rewriting uses them.
    static Rewriting<M> store_rules(SdpRelaxation<M, C>& relaxation, RelaxationProblem<M, C>& problem) {
        // The rules leave `problem`, which is the builder's own copy taken by value in
        // `set_relaxation`, so the caller's problem is not changed.
        relaxation.rules_ = std::move(problem.rules);
        return Rewriting<M>(relaxation.substitution_strategy_, relaxation.rules_);
    }

    // The variables and their adjoints, per index, in operator order.
    void group_variables() {
        // Each variable brings itself and its adjoint into the list of its moment matrix index.
        // `insert_sorted` drops repeats, so an operator equal to its adjoint appears once.
        for (const Operator& v : problem_.variables) {
            const Operator a = v.adjoint();
            const std::uint8_t index = v.moment_matrix_id();
            auto found = variables_.find(index);
            if (found != variables_.end()) {
                log_relaxation(log::Level::Trace, [&] { return "Adding " + v.text() + " to the variables set."; });
                insert_sorted(found->second, v);
                log_relaxation(log::Level::Trace, [&] { return "Adding the adjoint " + a.text() + " to the variable set."; });
                insert_sorted(found->second, a);
            } else {
                log_relaxation(log::Level::Trace, [&] {
                    return concat("Creating moment matrix with identifier ", index, " and adding ", v.text(),
                                  " and its adjoint ", a.text(), " to the variables set.");
                });
                // `operator[]` creates the empty list for a new index.
                auto& set = variables_[index];
                // Twice the variable count holds every variable and adjoint when all of them share
                // this index.
                set.reserve(2 * problem_.variables.size());  // usually every variable shares one index
                insert_sorted(set, v);
                insert_sorted(set, a);
            }
        }
    }

    // Keeps `set` ascending and free of repeats. For example, inserting b into {a, c} stops at c
    // and gives {a, b, c}, while inserting c again finds c and is skipped. Each insertion shifts
    // the elements after it, so grouping is quadratic in the worst case.
    static void insert_sorted(std::vector<Operator>& set, const Operator& op) {
        const auto at = std::lower_bound(set.begin(), set.end(), op);
        if (at == set.end() || *at != op) set.insert(at, op);
    }

    // Each operator constraint, rewritten, into the list of its index.
    [[nodiscard]] std::optional<Error> partition(const std::vector<Poly>& constraints, const char* kind,
                                                 std::map<std::uint8_t, std::vector<Poly>>& out) {
        // Error messages give `n`, the position in the caller's list. A constraint must use
        // exactly one index, and that index must be one that has variables. It is rewritten before
        // it is stored.
        for (std::size_t n = 0; n < constraints.size(); ++n) {
            const auto index = constraints[n].unique_moment_matrix_id();
            if (!index) {
                return value_error(concat("The polynomial at index ", n, " in the operator ", kind,
                                          " constraints isn't defined using a unique moment matrix identifier."));
            }
            if (!variables_.contains(*index)) {
                return value_error(concat("The polynomial at index ", n, " in the operator ", kind,
                                          " constraints is defined using the moment matrix identifier ", *index,
                                          " which isn't associated with a moment matrix."));
            }
            auto rewritten = rewriting_.apply(constraints[n]);
            if (!rewritten) return rewritten.error();
            // The first constraint of an index creates its list, and constraints keep their input
            // order within it.
            out[*index].push_back(std::move(rewritten).value());
        }
        return std::nullopt;
    }

    // ⟨I_k⟩ = 1 for each index that no normalization mentions.
    void add_default_normalizations() {
        // 256 bits cover every `std::uint8_t` index. An index counts as covered when any term of
        // either normalization list uses it, even if only an inequality mentions it.
        std::bitset<256> covered;
        for (const auto& [p, value] : problem_.normalization_equalities)
            for (const auto& term : p.terms()) covered.set(term.monomial.moment_matrix_id());
        for (const auto& [p, value] : problem_.normalization_inequalities)
            for (const auto& term : p.terms()) covered.set(term.monomial.moment_matrix_id());
        for (const auto& [index, operators] : variables_) {
            if (covered.test(index)) continue;
            log_relaxation(log::Level::Debug, [index] {
                return concat("Setting default normalization constraint for the moment matrix at index ", index, ".");
            });
            // Appends ⟨I_index⟩ = 1 to the problem's equalities. `rewrite_moment_constraints` then
            // rewrites it together with the caller's normalizations.
            problem_.normalization_equalities.emplace_back(Poly::of(M::identity(index), C{1.0}), C{1.0});
        }
    }

    // The moment constraints, then the normalizations, rewritten.
    [[nodiscard]] std::optional<Error> rewrite_moment_constraints() {
        // Writes the rewritten `first` list and then the `second` list into `out`, so moment
        // constraints come before normalizations and each keeps its value. An error stops part way
        // and leaves `out` partly filled.
        auto rewrite_all = [this](auto& first, auto& second, auto& out) -> std::optional<Error> {
            out.reserve(first.size() + second.size());
            for (auto* list : {&first, &second}) {
                for (auto& [p, value] : *list) {
                    auto rewritten = rewriting_.apply(p);
                    if (!rewritten) return rewritten.error();
                    out.emplace_back(std::move(rewritten).value(), value);
                }
            }
            return std::nullopt;
        };
        if (auto error = rewrite_all(problem_.moment_equalities, problem_.normalization_equalities,
                                     relaxation_.moment_equalities_))
            return error;
        return rewrite_all(problem_.moment_inequalities, problem_.normalization_inequalities,
                           relaxation_.moment_inequalities_);
    }

    // The rewritten objective, which must equal its adjoint exactly after
    // rewriting.
    [[nodiscard]] std::optional<Error> rewrite_objective() {
        log_relaxation(log::Level::Debug, [] { return std::string("Rewriting objective."); });
        // The objective is moved out of the problem, which no later step reads again.
        auto objective = rewriting_.apply(std::move(problem_.objective));
        if (!objective) return objective.error();
        relaxation_.objective_ = std::move(objective).value();
        log_relaxation(log::Level::Debug, [] { return std::string("Checking if objective is hermitian."); });
        const auto& stored = relaxation_.objective_;
        // Hermitian exactly when the adjoint rewrites to the objective itself.
        // The difference is only formed where something shows it: a mismatch
        // names it, and tracing logs its rewriting.
        if (!log::enabled(log::Level::Trace)) {
            // Fast path when tracing is off: if the rewritten adjoint equals the stored objective,
            // the check passes without forming a difference. On a mismatch the code falls through
            // so that the error can name the difference.
            auto adjoint_form = rewriting_.apply(adjoint(stored));
            if (!adjoint_form) return adjoint_form.error();
            if (adjoint_form.value() == stored) return std::nullopt;
        }
        // A rewritten difference of zero also passes. When tracing is on, this is the only test,
        // so its rewriting is logged.
        auto difference = rewriting_.apply(subtract(stored, adjoint(stored)));
        if (!difference) return difference.error();
        if (!difference.value().is_zero()) {
            return value_error("The objective polynomial must be hermitian but its difference with its adjoint is " +
                               text(difference.value()) + ".");
        }
        return std::nullopt;
    }

    // The generating set, moment matrix and localising matrices of one index.
    [[nodiscard]] std::optional<Error> build_index(std::uint8_t index, const std::vector<Operator>& operators) {
        // The normal forms are prepared once and shared by the level sets and the moment matrix.
        // The moment matrix and generating set are stored only after both localising builds
        // succeed. Localising matrices built before a failure stay in the relaxation.
        const std::optional<NormalForms> forms = normal_forms(operators);
        auto level_sets = build_level_sets(index, operators, forms);
        if (!level_sets) return level_sets.error();
        const LevelSets<M>& sets = level_sets.value();
        auto moment_matrix = build_moment_matrix(index, sets.monomials, forms);
        if (!moment_matrix) return moment_matrix.error();
        log_relaxation(log::Level::Debug,
                       [] { return std::string("Computing localizing matrices for equality constraints."); });
        if (auto error = build_localising(index, relaxation_.equalities_, sets, moment_matrix.value(),
                                          relaxation_.localising_equalities_[index]))
            return error;
        log_relaxation(log::Level::Debug,
                       [] { return std::string("Computing localizing matrices for inequality constraints."); });
        if (auto error = build_localising(index, relaxation_.inequalities_, sets, moment_matrix.value(),
                                          relaxation_.localising_inequalities_[index]))
            return error;
        // `emplace` leaves an existing entry for `index` in place. `sets` refers into `level_sets`
        // and is not used after the move on the next line.
        relaxation_.moment_matrices_.emplace(index, std::move(moment_matrix).value());
        relaxation_.generating_sets_.emplace(index, std::move(level_sets).value().monomials);
        return std::nullopt;
    }

    // The normal forms of the rules over `operators` (see normal_forms.hpp),
    // when the rules allow them and the level sets enumerate words enough to
    // repay preparing them.
    [[nodiscard]] std::optional<NormalForms> normal_forms(const std::vector<Operator>& operators) const {
        // Only non-commutative monomials get normal forms. They need active rewriting and a
        // `word_count` result of at least `kNormalFormsFrom`; otherwise the result is none and the
        // generic paths are used.
        if constexpr (std::is_same_v<M, NonCommutativeMonomial>) {
            if (!rewriting_.active()) return std::nullopt;
            if (word_count(operators.size(), problem_.level, kNormalFormsFrom) < kNormalFormsFrom) return std::nullopt;
            std::vector<M> letters;
            // Each operator becomes a one-letter monomial, giving the alphabet the normal forms
            // are prepared over.
            for (const Operator& op : operators) letters.push_back(M::of(op));
            return NormalForms::prepare(rewriting_.rules(), letters);
        } else {
            return std::nullopt;
        }
    }

    [[nodiscard]] Result<LevelSets<M>> build_level_sets(std::uint8_t index, const std::vector<Operator>& operators,
                                                        const std::optional<NormalForms>& forms) const {
        // `NormalWords` is used only when normal forms exist. Every other case, commutative ones
        // included, falls through to `ProductWords`.
        if constexpr (std::is_same_v<M, NonCommutativeMonomial>) {
            if (forms) {
                NormalWords words(*forms, operators, problem_.level, rewriting_);
                return generate_level_sets<M, C>(index, operators.size(), problem_.level, words, limit_);
            }
        }
        ProductWords<M> words(operators, problem_.level, rewriting_);
        return generate_level_sets<M, C>(index, operators.size(), problem_.level, words, limit_);
    }

    // The moment matrix, from the rows suited to the rewriting (see
    // moment_matrix_fill.hpp).
    [[nodiscard]] Result<Matrix> build_moment_matrix(std::uint8_t index, const std::vector<M>& generating_set,
                                                     const std::optional<NormalForms>& forms) {
        // The adjoint of every generating monomial is computed, since the count passed is the full
        // size.
        const std::vector<M> adjoints = adjoints_of(generating_set, generating_set.size());
        EntryTable<M> entries(rewriting_.active());
        if constexpr (std::is_same_v<M, NonCommutativeMonomial>) {
            // Without rewriting, packed words are used when `PackedWords::prepare` succeeds, with
            // a table sized by `triangle_size` of the set size. Otherwise `WordRows` fills the
            // shared `entries` table.
            if (!rewriting_.active()) {
                if (const auto words = PackedWords::prepare(generating_set, adjoints)) {
                    PackedWordTable table(*words, triangle_size(generating_set.size()));
                    PackedWordRows rows(*words, generating_set.size(), table.index());
                    return fill_moment_matrix<M, C>(index, generating_set.size(), rows, table, limit_);
                }
                WordRows rows(generating_set, adjoints, entries);
                return fill_moment_matrix<M, C>(index, generating_set.size(), rows, entries, limit_);
            }
            if (forms) {
                NormalFormRows rows(*forms, generating_set, adjoints, rewriting_, entries);
                // A nonzero bit count switches the entry table to exact hashes of that width; zero
                // keeps its default hashing.
                if (const unsigned bits = rows.exact_hash_bits()) entries.use_exact_hashes(bits);
                return fill_moment_matrix<M, C>(index, generating_set.size(), rows, entries, limit_);
            }
        }
        // This is the fallback both for commutative monomials and for non-commutative ones with
        // active rewriting but no normal forms.
        MonomialRows<M> rows(generating_set, adjoints, rewriting_, entries);
        return fill_moment_matrix<M, C>(index, generating_set.size(), rows, entries, limit_);
    }

    // One localising matrix per constraint of the index, in order.
    [[nodiscard]] std::optional<Error> build_localising(std::uint8_t index,
                                                        const std::map<std::uint8_t, std::vector<Poly>>& constraints,
                                                        const LevelSets<M>& sets, const Matrix& moment_matrix,
                                                        std::vector<Matrix>& out) {
        // An index with no constraints of this kind adds nothing to `out`.
        const auto found = constraints.find(index);
        if (found == constraints.end()) return std::nullopt;
        for (const Poly& p : found->second) {
            // Each constraint's localising level is derived from the relaxation level and the
            // constraint's degree.
            auto matrix = localising_matrix(rewriting_, p, localising_level(problem_.level, degree(p)), sets,
                                            moment_matrix, limit_);
            if (!matrix) return matrix.error();
            out.push_back(std::move(matrix).value());
        }
        return std::nullopt;
    }

    // `relaxation_` and `problem_` are references, so both objects must outlive the builder;
    // `set_relaxation` keeps them alive through `run`.
    SdpRelaxation<M, C>& relaxation_;
    RelaxationProblem<M, C>& problem_;
    // This one rewriting, with its strategy and the stored rules, serves constraints, the
    // objective, level sets and matrices alike.
    Rewriting<M> rewriting_;
    std::uint64_t limit_;
    // Maps each moment matrix index to its ascending, repeat-free operators, variables and
    // adjoints together.
    std::map<std::uint8_t, std::vector<Operator>> variables_;
};

}  // namespace detail

// The problem is taken by value, so the builder can move its rules and objective and append
// normalizations without affecting the caller.
template <class M, class C>
std::optional<Error> set_relaxation(SdpRelaxation<M, C>& relaxation, RelaxationProblem<M, C> problem) {
    return detail::RelaxationBuilder<M, C>(relaxation, problem).run();
}

template <class M, class C>
Result<MomentMatrix<M, C>> get_localising_moment_matrix(const SdpRelaxation<M, C>& relaxation,
                                                       const Polynomial<M, C>& constraint,
                                                       std::uint8_t localising_level, const LevelSets<M>& level_sets,
                                                       const MomentMatrix<M, C>& moment_matrix) {
    // A fresh rewriting is built from the relaxation's strategy and stored rules, and the
    // available memory is read on every call.
    const detail::Rewriting<M> rewriting(relaxation.substitution_strategy(), relaxation.rules());
    return detail::localising_matrix(rewriting, constraint, localising_level, level_sets, moment_matrix,
                                     memory::available());
}

// Explicit instantiations for the four monomial and coefficient combinations; the templates are
// defined only in this file, so other combinations have no definitions to link against.
#define QUARVINE_INSTANTIATE(M, C)                                                                                   \
    template std::optional<Error> set_relaxation<M, C>(SdpRelaxation<M, C>&, RelaxationProblem<M, C>);               \
    template Result<MomentMatrix<M, C>> get_localising_moment_matrix<M, C>(                                          \
        const SdpRelaxation<M, C>&, const Polynomial<M, C>&, std::uint8_t, const LevelSets<M>&,                      \
        const MomentMatrix<M, C>&);
QUARVINE_INSTANTIATE(CommutativeMonomial, double)
QUARVINE_INSTANTIATE(CommutativeMonomial, Complex)
QUARVINE_INSTANTIATE(NonCommutativeMonomial, double)
QUARVINE_INSTANTIATE(NonCommutativeMonomial, Complex)
#undef QUARVINE_INSTANTIATE

}  // namespace quarvine
