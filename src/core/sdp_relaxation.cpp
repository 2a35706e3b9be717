// The relaxation builder: groups variables, partitions and rewrites the
// constraints, then builds each index's level sets, moment matrix and
// localising matrices.
#include "sdp_relaxation.hpp"

#include <algorithm>
#include <bitset>
#include <source_location>
#include <string>

#include "cancel.hpp"
#include "log.hpp"
#include "matrix_builder.hpp"
#include "memory_budget.hpp"
#include "moment_rows.hpp"

namespace quarvine {
namespace detail {
namespace {

template <class MakeMessage>
void log_at(log::Level level, MakeMessage&& make_message,
            std::source_location where = std::source_location::current()) {
    log::emit(level, log::target::sdp_relaxation, std::forward<MakeMessage>(make_message), where);
}

[[nodiscard]] Error too_large(const std::string& what, std::uint64_t n, std::uint64_t bytes, std::uint64_t budget) {
    return value_error(concat(what, " would have at least ", n, " rows and columns and need at least ", bytes,
                              " bytes, more than the ", budget, " bytes of memory available."));
}

// A lower bound on the memory a moment matrix of size n needs while it is
// built: its stored positions and the codes of its upper triangle.
template <class C>
[[nodiscard]] std::uint64_t moment_matrix_bytes(std::uint64_t n) {
    const std::uint64_t positions = memory::saturating_multiply_add(n, n);
    return memory::saturating_multiply_add(positions, sizeof(Position<C>),
                                           memory::saturating_multiply_add(triangle_size(n), sizeof(Code)));
}

// What the entries of a matrix under construction hold per entry (a key of
// up to eight elements, its end and index, its hash, two table slots and the
// adjoint flag).
template <class M>
inline constexpr std::uint64_t kEntryBytes = 8 * 8 + 8 + 1 + 8 + 16 + 1;

[[nodiscard]] std::string moment_matrix_name(std::uint8_t index) {
    return concat("The moment matrix with identifier ", index);
}

// Rows, columns and the triangle of a matrix must be addressable with the
// 32-bit positions and codes.
[[nodiscard]] bool fits_positions(std::uint64_t n) { return n < (std::uint64_t{1} << 32); }

}  // namespace

template <class M, class C>
class RelaxationBuilder {
public:
    using Poly = Polynomial<M, C>;
    using Matrix = MomentMatrix<M, C>;
    using Operator = typename M::OperatorType;
    static constexpr bool kComplex = is_complex_v<C>;

    RelaxationBuilder(SdpRelaxation<M, C>& relaxation, RelaxationProblem<M, C>& problem)
        : relaxation_(relaxation),
          problem_(problem),
          rewriter_(store_rules(relaxation, problem)),
          budget_(memory::budget()) {}

    [[nodiscard]] std::optional<Error> run() {
        group_variables();
        log_at(log::Level::Debug, [] { return std::string("Partitioning operator equalities constraints."); });
        if (auto error = partition(problem_.equalities, "equality", relaxation_.equalities_)) return error;
        log_at(log::Level::Debug, [] { return std::string("Partitioning operator inequalities constraints."); });
        if (auto error = partition(problem_.inequalities, "inequality", relaxation_.inequalities_)) return error;
        add_default_normalizations();
        if (auto error = rewrite_moment_constraints()) return error;
        if (auto error = rewrite_objective()) return error;
        for (const auto& [index, operators] : variables_) {
            if (auto error = build_index(index, operators)) return error;
        }
        log_at(log::Level::Info, [] { return std::string("Finished setting relaxation."); });
        return std::nullopt;
    }

    [[nodiscard]] static Result<Matrix> localising_matrix(const Rewriting<M>& rewriter, const Poly& constraint,
                                                          std::uint8_t localising_level,
                                                          const LevelSets<M>& level_sets, const Matrix& moment_matrix,
                                                          std::uint64_t budget);

private:
    // Step 2, done first so that the rewriter sees the rules.
    static Rewriting<M> store_rules(SdpRelaxation<M, C>& relaxation, RelaxationProblem<M, C>& problem) {
        relaxation.substitutions_ = std::move(problem.substitutions);
        relaxation.rules_ = std::move(problem.rules);
        return Rewriting<M>(relaxation.substitution_strategy_, relaxation.rules_);
    }

    // Step 1: the variables and their adjoints, per index, in operator order.
    void group_variables() {
        for (const Operator& v : problem_.variables) {
            const Operator a = v.adjoint();
            const std::uint8_t index = v.moment_matrix_id();
            auto found = variables_.find(index);
            if (found != variables_.end()) {
                log_at(log::Level::Trace, [&] { return "Adding " + v.text() + " to the variables set."; });
                insert_sorted(found->second, v);
                log_at(log::Level::Trace, [&] { return "Adding the adjoint " + a.text() + " to the variable set."; });
                insert_sorted(found->second, a);
            } else {
                log_at(log::Level::Trace, [&] {
                    return concat("Creating moment matrix with identifier ", index, " and adding ", v.text(),
                                  " and its adjoint ", a.text(), " to the variables set.");
                });
                auto& set = variables_[index];
                insert_sorted(set, v);
                insert_sorted(set, a);
            }
        }
    }

    static void insert_sorted(std::vector<Operator>& set, const Operator& op) {
        const auto at = std::lower_bound(set.begin(), set.end(), op);
        if (at == set.end() || *at != op) set.insert(at, op);
    }

    // Steps 3 and 4: each operator constraint into the list of its index.
    [[nodiscard]] std::optional<Error> partition(const std::vector<Poly>& constraints, const char* kind,
                                                 std::map<std::uint8_t, std::vector<Poly>>& out) {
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
            auto rewritten = rewriter_.apply(constraints[n]);
            if (!rewritten) return rewritten.error();
            out[*index].push_back(std::move(rewritten).value());
        }
        return std::nullopt;
    }

    // Steps 5 and 6: ⟨I_k⟩ = 1 for each index that no normalization mentions.
    void add_default_normalizations() {
        std::bitset<256> covered;
        for (const auto& [p, value] : problem_.normalization_equalities)
            for (const auto& term : p.terms()) covered.set(term.monomial.moment_matrix_id());
        for (const auto& [p, value] : problem_.normalization_inequalities)
            for (const auto& term : p.terms()) covered.set(term.monomial.moment_matrix_id());
        for (const auto& [index, operators] : variables_) {
            if (covered.test(index)) continue;
            log_at(log::Level::Debug, [index] {
                return concat("Setting default normalization constraint for the moment matrix at index ", index, ".");
            });
            problem_.normalization_equalities.emplace_back(Poly::of(M::identity(index), C{1.0}), C{1.0});
        }
    }

    // Steps 7 and 8: the moment constraints, then the normalizations, rewritten.
    [[nodiscard]] std::optional<Error> rewrite_moment_constraints() {
        auto rewrite_all = [this](auto& first, auto& second, auto& out) -> std::optional<Error> {
            out.reserve(first.size() + second.size());
            for (auto* list : {&first, &second}) {
                for (auto& [p, value] : *list) {
                    auto rewritten = rewriter_.apply(p);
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

    // Steps 9 and 10: the rewritten objective, which must equal its adjoint
    // exactly after rewriting.
    [[nodiscard]] std::optional<Error> rewrite_objective() {
        log_at(log::Level::Debug, [] { return std::string("Rewriting objective."); });
        auto objective = rewriter_.apply(problem_.objective);
        if (!objective) return objective.error();
        relaxation_.objective_ = std::move(objective).value();
        log_at(log::Level::Debug, [] { return std::string("Checking if objective is hermitian."); });
        const auto& stored = relaxation_.objective_;
        auto difference = rewriter_.apply(subtract(stored, adjoint(stored)));
        if (!difference) return difference.error();
        if (!difference.value().is_zero()) {
            return value_error("The objective polynomial must be hermitian but its difference with its adjoint is " +
                               text(difference.value()) + ".");
        }
        return std::nullopt;
    }

    // Step 11 for one index.
    [[nodiscard]] std::optional<Error> build_index(std::uint8_t index, const std::vector<Operator>& operators) {
        auto level_sets = generate_level_sets(index, operators);
        if (!level_sets) return level_sets.error();
        const LevelSets<M>& sets = level_sets.value();
        auto moment_matrix = build_moment_matrix(index, sets.monomials);
        if (!moment_matrix) return moment_matrix.error();
        log_at(log::Level::Debug, [] { return std::string("Computing localizing matrices for equality constraints."); });
        if (auto error = build_localising(index, relaxation_.equalities_, sets, moment_matrix.value(),
                                          relaxation_.localising_equalities_[index]))
            return error;
        log_at(log::Level::Debug,
               [] { return std::string("Computing localizing matrices for inequality constraints."); });
        if (auto error = build_localising(index, relaxation_.inequalities_, sets, moment_matrix.value(),
                                          relaxation_.localising_inequalities_[index]))
            return error;
        relaxation_.moment_matrices_.emplace(index, std::move(moment_matrix).value());
        relaxation_.generating_sets_.emplace(index, std::move(level_sets).value().monomials);
        return std::nullopt;
    }

    // Step 11.1: words of each length over the index's operators, rewritten,
    // each kept in the level of the shortest word that produced it.
    [[nodiscard]] Result<LevelSets<M>> generate_level_sets(std::uint8_t index, const std::vector<Operator>& operators) {
        LevelSets<M> sets;
        MonomialIndex<M> seen;
        const M identity = M::identity(index);
        seen.insert(identity, MonomialIndex<M>::hash(identity));
        sets.monomials.push_back(identity);
        sets.ends.push_back(1);
        log_at(log::Level::Debug,
               [index] { return concat("Generating indexing set for moment matrix identifier ", index, "."); });
        const std::size_t level = problem_.level;
        std::vector<M> letters;
        for (const Operator& op : operators) letters.push_back(M::of(op));
        std::vector<std::size_t> digits;
        std::vector<M> prefixes(level);
        cancel::Poller poller;
        for (std::size_t d = 1; d <= level; ++d) {
            log_at(log::Level::Debug, [d] { return concat("Generating monomials of length ", d, "."); });
            digits.assign(d, 0);
            std::size_t changed = 0;  // prefixes before this position are still valid
            while (true) {
                if (poller.step()) return cancel::cancelled();
                prefixes[0] = letters[digits[0]];
                for (std::size_t t = std::max<std::size_t>(changed, 1); t < d; ++t) {
                    if (auto error = product_into(prefixes[t], prefixes[t - 1], letters[digits[t]])) return *error;
                }
                M m = prefixes[d - 1];
                log_at(log::Level::Trace, [&] { return "New monomial: " + m.text() + "."; });
                if (auto error = rewriter_.apply(m)) return *error;
                log_at(log::Level::Trace, [&] { return "Rewritten monomial: " + m.text() + "."; });
                const std::uint64_t h = MonomialIndex<M>::hash(m);
                if (seen.find(m, h) == MonomialIndex<M>::kAbsent) {
                    log_at(log::Level::Trace,
                           [d] { return concat("Adding the rewritten monomial to the indexing set at level ", d, "."); });
                    const std::uint64_t n = sets.monomials.size() + 1;
                    if (const auto bytes = moment_matrix_bytes<C>(n); !fits_positions(n) || bytes > budget_)
                        return too_large(moment_matrix_name(index), n, bytes, budget_);
                    seen.insert(m, h);
                    sets.monomials.push_back(std::move(m));
                }
                // Next word: the last position varies fastest.
                std::size_t t = d;
                while (t > 0 && ++digits[t - 1] == letters.size()) digits[--t] = 0;
                if (t == 0) break;
                changed = t - 1;
            }
            std::sort(sets.monomials.begin() + static_cast<std::ptrdiff_t>(sets.ends.back()), sets.monomials.end());
            sets.ends.push_back(sets.monomials.size());
        }
        return sets;
    }

    // Step 11.3: the upper triangle row by row; the first form met of a
    // moment becomes its key. Each row is staged first (see moment_rows.hpp);
    // a failure while staging is reported after the cells before it.
    [[nodiscard]] Result<Matrix> build_moment_matrix(std::uint8_t index, const std::vector<M>& generating_set) {
        const std::vector<M> adjoints = adjoints_of(generating_set, generating_set.size());
        EntryTable<M> entries;
        if constexpr (std::is_same_v<M, NonCommutativeMonomial>) {
            if (!rewriter_.active()) {
                WordRows rows(generating_set, adjoints, entries);
                return fill_moment_matrix(index, generating_set.size(), rows, entries);
            }
        }
        MonomialRows<M> rows(generating_set, adjoints, rewriter_, entries);
        return fill_moment_matrix(index, generating_set.size(), rows, entries);
    }

    template <class Rows>
    [[nodiscard]] Result<Matrix> fill_moment_matrix(std::uint8_t index, std::uint64_t n, Rows& rows,
                                                    EntryTable<M>& entries) {
        TrivialVector<Code> codes(triangle_size(n));
        std::size_t next_check = 1024;
        cancel::Poller poller;
        std::uint64_t cell = 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            std::optional<Error> failure;
            const std::uint64_t end = rows.stage(i, poller, failure);
            for (std::uint64_t j = i; j < end; ++j) {
                const KeyView<M> m = rows.view(j - i);
                const std::uint64_t hash = rows.hash(j - i);
                auto&& adjoint = rows.adjoint(j - i);
                Code code = 0;
                if (auto error = entries.get_mut(m, hash, adjoint, code)) return *error;
                if (code == EntryTable<M>::kAbsent) {
                    code = entries.create(m, hash, kComplex && !(adjoint.view() == m));
                    if (entries.size() == next_check) {
                        next_check *= 2;
                        const auto bytes = memory::saturating_multiply_add(next_check, kEntryBytes<M>,
                                                                           moment_matrix_bytes<C>(n));
                        if (bytes > budget_) return too_large(moment_matrix_name(index), n, bytes, budget_);
                    }
                }
                codes[cell++] = code;
            }
            if (failure) return *std::move(failure);
        }
        auto [keys, has_adjoint] = entries.take();
        MomentCells<C> cells(std::move(codes));
        return assemble<M, C>(n, std::move(keys), has_adjoint, cells);
    }

    // Steps 11.4 and 11.5: one localising matrix per constraint of the index.
    [[nodiscard]] std::optional<Error> build_localising(std::uint8_t index,
                                                        const std::map<std::uint8_t, std::vector<Poly>>& constraints,
                                                        const LevelSets<M>& sets, const Matrix& moment_matrix,
                                                        std::vector<Matrix>& out) {
        const auto found = constraints.find(index);
        if (found == constraints.end()) return std::nullopt;
        for (const Poly& p : found->second) {
            auto matrix = localising_matrix(rewriter_, p, localising_level(problem_.level, degree(p)), sets,
                                            moment_matrix, budget_);
            if (!matrix) return matrix.error();
            out.push_back(std::move(matrix).value());
        }
        return std::nullopt;
    }

    [[nodiscard]] static std::vector<M> adjoints_of(const std::vector<M>& monomials, std::uint64_t count) {
        std::vector<M> adjoints;
        adjoints.reserve(count);
        for (std::uint64_t i = 0; i < count; ++i) adjoints.push_back(monomials[i].adjoint());
        return adjoints;
    }

    SdpRelaxation<M, C>& relaxation_;
    RelaxationProblem<M, C>& problem_;
    Rewriting<M> rewriter_;
    std::uint64_t budget_;
    std::map<std::uint8_t, std::vector<Operator>> variables_;
};

template <class M, class C>
Result<MomentMatrix<M, C>> RelaxationBuilder<M, C>::localising_matrix(const Rewriting<M>& rewriter,
                                                                      const Poly& constraint,
                                                                      std::uint8_t localising_level,
                                                                      const LevelSets<M>& level_sets,
                                                                      const Matrix& moment_matrix,
                                                                      std::uint64_t budget) {
    const std::uint64_t n = level_sets.prefix_size(std::size_t{localising_level} + 1);
    const std::uint64_t terms = std::max<std::size_t>(constraint.terms().size(), 1);
    using Contribution = typename LocalisingCells<C>::Contribution;
    const std::uint64_t cells_count = triangle_size(n);
    const std::uint64_t per_cell = memory::saturating_multiply_add(terms, sizeof(Contribution), sizeof(std::uint64_t));
    const std::uint64_t bytes = memory::saturating_multiply_add(
        memory::saturating_multiply_add(n, n), terms * sizeof(Position<C>),
        memory::saturating_multiply_add(cells_count, per_cell));
    if (!fits_positions(n) || bytes > budget) {
        return too_large("A localizing matrix of the moment matrix with identifier " +
                             std::to_string(level_sets.monomials.front().moment_matrix_id()),
                         n, bytes, budget);
    }
    const auto& generating_set = level_sets.monomials;
    const std::vector<M> adjoints = adjoints_of(generating_set, n);
    const std::string constraint_text = log::enabled(log::Level::Trace) ? text(constraint) : std::string();
    EntryTable<M> entries;
    LocalisingCells<C> cells;
    cells.reserve(cells_count, cells_count * constraint.terms().size());
    LazyAdjoint<M> adjoint;
    cancel::Poller poller;
    for (std::uint64_t i = 0; i < n; ++i) {
        for (std::uint64_t j = i; j < n; ++j) {
            if (poller.step()) return cancel::cancelled();
            log_at(log::Level::Trace, [&] {
                return "Rewriting " + adjoints[i].text() + " * " + constraint_text + " * " +
                       generating_set[j].text() + ", before inserting it to the localizing matrix.";
            });
            auto left = multiply(adjoints[i], constraint);
            if (!left) return left.error();
            auto product = multiply(left.value(), generating_set[j]);
            if (!product) return product.error();
            auto rewritten = rewriter.apply(product.value());
            if (!rewritten) return rewritten.error();
            const Poly& p = rewritten.value();
            log_at(log::Level::Trace,
                   [&] { return "Adding the rewritten polynomial " + text(p) + " to the localizing matrix."; });
            for (const auto& [m, coefficient] : p.terms()) {
                const std::uint64_t h = MonomialIndex<M>::hash(m);
                adjoint.reset(m, rewriter);
                Code code = 0;
                if (auto error = entries.get_mut(KeyView<M>::of(m), h, adjoint, code)) return *error;
                if (code != EntryTable<M>::kAbsent) {
                    cells.add(code, false, coefficient);
                    continue;
                }
                std::optional<Canonical<M>> canonical;
                if (const auto entry = moment_matrix.find(m)) {
                    canonical = Canonical<M>{m, false, moment_matrix.is_real(*entry)};
                } else {
                    canonical = moment_matrix.get_canonical_of_adjoint(adjoint.monomial());
                }
                if (!canonical)
                    return value_error("Couldn't find the monomial " + m.text() + " in the moment matrix index.");
                const Code created = entries.create(KeyView<M>::of(canonical->monomial),
                                                    canonical->via_adjoint ? adjoint.hash() : h,
                                                    !canonical->real);
                cells.add(created | (canonical->via_adjoint ? kAdjointForm : 0), true, coefficient);
            }
            cells.close_cell();
        }
    }
    auto [keys, has_adjoint] = entries.take();
    return assemble<M, C>(n, std::move(keys), has_adjoint, cells);
}

}  // namespace detail

template <class M, class C>
std::optional<Error> set_relaxation(SdpRelaxation<M, C>& relaxation, RelaxationProblem<M, C> problem) {
    return detail::RelaxationBuilder<M, C>(relaxation, problem).run();
}

template <class M, class C>
Result<MomentMatrix<M, C>> get_localising_moment_matrix(const SdpRelaxation<M, C>& relaxation,
                                                       const Polynomial<M, C>& constraint,
                                                       std::uint8_t localising_level, const LevelSets<M>& level_sets,
                                                       const MomentMatrix<M, C>& moment_matrix) {
    const detail::Rewriting<M> rewriter(relaxation.substitution_strategy(), relaxation.rules());
    return detail::RelaxationBuilder<M, C>::localising_matrix(rewriter, constraint, localising_level, level_sets,
                                                              moment_matrix, memory::budget());
}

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
