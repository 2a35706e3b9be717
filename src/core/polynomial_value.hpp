// The polynomial value: terms sorted by monomial, over either monomial family and either coefficient
// kind, with its term-wise transformations and queries.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "commutative_monomial.hpp"
#include "complex.hpp"
#include "noncommutative_monomial.hpp"

namespace quarvine {

// One coefficient times one monomial. Equality compares both fields.
template <class M, class C>
struct Term {
    M monomial;
    C coefficient;
    bool operator==(const Term&) const = default;
};

// The terms are sorted by monomial with no repeats, and the zero polynomial has no terms. Code
// that edits terms() in place must keep that order.
template <class M, class C>
class Polynomial {
public:
    using Monomial = M;
    using Coefficient = C;
    using Operator = typename M::OperatorType;
    using TermType = Term<M, C>;
    using Terms = std::vector<TermType>;
    static constexpr bool is_commutative = Operator::is_commutative;

    // A default-constructed polynomial is the zero polynomial.
    Polynomial() = default;
    // `terms` must be sorted by monomial without repeats.
    explicit Polynomial(Terms terms) : terms_(std::move(terms)) {}
    // A single term is sorted trivially.
    [[nodiscard]] static Polynomial of(M monomial, C coefficient) {
        Terms terms;
        terms.push_back(TermType{std::move(monomial), coefficient});
        return Polynomial(std::move(terms));
    }
    // The monomial made from op, with coefficient 1.
    [[nodiscard]] static Polynomial of(const Operator& op) { return of(M::of(op), C{1.0}); }

    [[nodiscard]] const Terms& terms() const noexcept { return terms_; }
    [[nodiscard]] Terms& terms() noexcept { return terms_; }
    // This test counts on operations removing terms whose coefficient is zero.
    [[nodiscard]] bool is_zero() const noexcept { return terms_.empty(); }
    // The view is only valid until the terms are next changed.
    [[nodiscard]] std::span<const TermType> span() const noexcept { return {terms_.data(), terms_.size()}; }
    // The term vectors are compared element by element. This is meaningful because equal
    // polynomials keep their terms in the same sorted order.
    bool operator==(const Polynomial&) const = default;

    // The index shared by all monomials; none for the zero or a mixed polynomial.
    [[nodiscard]] std::optional<std::uint8_t> unique_moment_matrix_id() const noexcept {
        if (terms_.empty()) return std::nullopt;
        // Every term is compared with the first term's index. For example, indices 1, 1, 2 give
        // none.
        const std::uint8_t first = terms_.front().monomial.moment_matrix_id();
        for (const auto& t : terms_)
            if (t.monomial.moment_matrix_id() != first) return std::nullopt;
        return first;
    }

private:
    Terms terms_;
};

template <class C>
using CommutativePolynomial = Polynomial<CommutativeMonomial, C>;
template <class C>
using NonCommutativePolynomial = Polynomial<NonCommutativeMonomial, C>;

// Real coefficients promoted to complex ones.
template <class M, class C>
[[nodiscard]] Polynomial<M, Complex> to_complex(const Polynomial<M, C>& p) {
    if constexpr (std::is_same_v<C, Complex>) {
        // A polynomial that is already complex is returned as it is.
        return p;
    } else {
        typename Polynomial<M, Complex>::Terms terms;
        terms.reserve(p.terms().size());
        // Each real c becomes c + 0i, and the terms stay in the same order.
        for (const auto& [m, c] : p.terms()) terms.push_back({m, Complex{c, 0.0}});
        return Polynomial<M, Complex>(std::move(terms));
    }
}

template <class M, class C>
[[nodiscard]] Polynomial<M, C> chop(const Polynomial<M, C>& p, double delta) {
    // With a real coefficient, a term is kept only when |c| > delta.
    typename Polynomial<M, C>::Terms kept;
    for (const auto& [m, c] : p.terms()) {
        if constexpr (std::is_same_v<C, double>) {
            if (std::abs(c) > delta) kept.push_back({m, c});
        } else {
            // A NaN part survives in the commutative family and is zeroed in the
            // non-commutative one.
            auto small = [delta](double part) {
                if constexpr (M::OperatorType::is_commutative) {
                    return std::abs(part) <= delta;
                } else {
                    return !(std::abs(part) > delta);
                }
            };
            // Each small part is set to zero, and the term is then kept only if its modulus
            // exceeds delta. With delta = 0.1, 0.05 + 2i becomes 2i and is kept. 0.08 + 0.08i
            // becomes 0 and is dropped.
            const Complex chopped{small(c.re) ? 0.0 : c.re, small(c.im) ? 0.0 : c.im};
            if (std::hypot(chopped.re, chopped.im) > delta) kept.push_back({m, chopped});
        }
    }
    return Polynomial<M, C>(std::move(kept));
}

template <class M, class C>
[[nodiscard]] std::size_t degree(const Polynomial<M, C>& p) {
    // The zero polynomial has degree 0, the same as a constant.
    std::size_t result = 0;
    for (const auto& term : p.terms()) result = std::max(result, term.monomial.degree());
    return result;
}

template <class M, class C>
[[nodiscard]] Polynomial<M, C> adjoint(const Polynomial<M, C>& p) {
    typename Polynomial<M, C>::Terms terms;
    terms.reserve(p.terms().size());
    // Taking the adjoint of monomials can change their order, so the terms are sorted again after
    // each coefficient is conjugated.
    for (const auto& [m, c] : p.terms()) terms.push_back({m.adjoint(), conjugate(c)});
    std::sort(terms.begin(), terms.end(), [](const auto& a, const auto& b) { return a.monomial < b.monomial; });
    return Polynomial<M, C>(std::move(terms));
}

// The terms grouped by moment-matrix index, in ascending index order.
template <class M, class C>
[[nodiscard]] std::vector<std::pair<std::uint8_t, Polynomial<M, C>>> by_moment_matrix_id(const Polynomial<M, C>& p) {
    std::vector<std::pair<std::uint8_t, Polynomial<M, C>>> groups;
    for (const auto& term : p.terms()) {
        const std::uint8_t index = term.monomial.moment_matrix_id();
        // lower_bound keeps the groups in ascending order of index, and a new group is inserted
        // where it belongs. Terms are appended in p's order, so each group keeps its terms sorted.
        auto at = std::lower_bound(groups.begin(), groups.end(), index,
                                   [](const auto& group, std::uint8_t i) { return group.first < i; });
        if (at == groups.end() || at->first != index) at = groups.insert(at, {index, Polynomial<M, C>{}});
        at->second.terms().push_back(term);
    }
    return groups;
}

}  // namespace quarvine
