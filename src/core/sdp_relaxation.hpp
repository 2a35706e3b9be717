// The moment relaxation of a polynomial optimisation problem and its builder.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "level_sets.hpp"
#include "moment_matrix.hpp"
#include "polynomial.hpp"
#include "result.hpp"
#include "rewriting.hpp"

namespace quarvine {

// The converted inputs of a relaxation, consumed by `set_relaxation`.
template <class M, class C>
struct RelaxationProblem {
    using Poly = Polynomial<M, C>;

    std::vector<typename M::OperatorType> variables;  // in the caller's order
    std::uint8_t level = 0;
    Poly objective;
    RuleSet<M> rules;                    // the substitution rules, prepared
    std::vector<Poly> equalities;        // operator constraints p == 0
    std::vector<Poly> inequalities;      // operator constraints p >= 0
    std::vector<std::pair<Poly, C>> moment_equalities;            // <p> == v
    std::vector<std::pair<Poly, double>> moment_inequalities;     // <p> >= v
    std::vector<std::pair<Poly, C>> normalization_equalities;     // <p> == v
    std::vector<std::pair<Poly, double>> normalization_inequalities;  // <p> >= v
};

namespace detail {
template <class M, class C>
class RelaxationBuilder;
}  // namespace detail

// A finished relaxation. Every map keyed by moment-matrix index iterates in
// ascending index order; every list is in the order the builder documents.
template <class M, class C>
class SdpRelaxation {
public:
    using Monomial = M;
    using Coefficient = C;
    using Poly = Polynomial<M, C>;
    using Matrix = MomentMatrix<M, C>;
    template <class V>
    using ByIndex = std::map<std::uint8_t, V>;

    explicit SdpRelaxation(RewritingStrategy strategy = RewritingStrategy::None) : substitution_strategy_(strategy) {}

    // The objective after rewriting.
    [[nodiscard]] const Poly& objective() const noexcept { return objective_; }
    // The substitution rules prepared for rewriting (rules() gives them as
    // given, ascending by left side).
    [[nodiscard]] const RuleSet<M>& rules() const noexcept { return rules_; }
    [[nodiscard]] RewritingStrategy substitution_strategy() const noexcept { return substitution_strategy_; }
    // Rewritten operator constraints per index, in input order; only indices that have some.
    [[nodiscard]] const ByIndex<std::vector<Poly>>& equalities() const noexcept { return equalities_; }
    [[nodiscard]] const ByIndex<std::vector<Poly>>& inequalities() const noexcept { return inequalities_; }
    // Rewritten moment constraints, then the normalizations (given ones, then defaults by index).
    [[nodiscard]] const std::vector<std::pair<Poly, C>>& moment_equalities() const noexcept {
        return moment_equalities_;
    }
    [[nodiscard]] const std::vector<std::pair<Poly, double>>& moment_inequalities() const noexcept {
        return moment_inequalities_;
    }
    // One per index that has variables.
    [[nodiscard]] const ByIndex<Matrix>& moment_matrices() const noexcept { return moment_matrices_; }
    [[nodiscard]] const ByIndex<std::vector<M>>& generating_sets() const noexcept { return generating_sets_; }
    // One localising matrix per operator constraint of the index, in order;
    // every index that has variables is a key, possibly with an empty list.
    [[nodiscard]] const ByIndex<std::vector<Matrix>>& localising_moment_matrices_equalities() const noexcept {
        return localising_equalities_;
    }
    [[nodiscard]] const ByIndex<std::vector<Matrix>>& localising_moment_matrices_inequalities() const noexcept {
        return localising_inequalities_;
    }

private:
    friend class detail::RelaxationBuilder<M, C>;

    Poly objective_;
    RuleSet<M> rules_;
    RewritingStrategy substitution_strategy_;
    ByIndex<std::vector<Poly>> equalities_;
    ByIndex<std::vector<Poly>> inequalities_;
    std::vector<std::pair<Poly, C>> moment_equalities_;
    std::vector<std::pair<Poly, double>> moment_inequalities_;
    ByIndex<Matrix> moment_matrices_;
    ByIndex<std::vector<M>> generating_sets_;
    ByIndex<std::vector<Matrix>> localising_equalities_;
    ByIndex<std::vector<Matrix>> localising_inequalities_;
};

// Fills an empty `relaxation` (created with its strategy) from `problem`.
// On failure the relaxation is left partly filled and should be discarded.
// Errors are Value errors with the builder's texts, or Cancelled when the
// host's cancellation check fires. std::bad_alloc may escape if memory runs
// out despite the size checks.
template <class M, class C>
[[nodiscard]] std::optional<Error> set_relaxation(SdpRelaxation<M, C>& relaxation, RelaxationProblem<M, C> problem);

// The localising matrix of `constraint` over the first `localising_level` + 1
// level sets, with entries keyed by canonical monomials of `moment_matrix`.
template <class M, class C>
[[nodiscard]] Result<MomentMatrix<M, C>> get_localising_moment_matrix(const SdpRelaxation<M, C>& relaxation,
                                                                      const Polynomial<M, C>& constraint,
                                                                      std::uint8_t localising_level,
                                                                      const LevelSets<M>& level_sets,
                                                                      const MomentMatrix<M, C>& moment_matrix);

// The localising level of a constraint of `degree` in a relaxation of
// `level`: level - ceil(degree / 2), and 0 when the degree exceeds twice the
// level. Computed without wrapping for every level.
[[nodiscard]] constexpr std::uint8_t localising_level(std::uint8_t level, std::size_t degree) noexcept {
    const std::size_t twice = 2 * std::size_t{level};
    return degree > twice ? 0 : static_cast<std::uint8_t>((twice - degree) / 2);
}

}  // namespace quarvine
