// Polynomial arithmetic: sums, scalar multiples, products and powers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "cancel.hpp"
#include "complex.hpp"
#include "log.hpp"
#include "merge.hpp"
#include "number_text.hpp"
#include "polynomial_text.hpp"
#include "polynomial_value.hpp"
#include "result.hpp"
#include "term_accumulator.hpp"

namespace quarvine {

// Works on the copy taken by value and flips only the signs, so the terms stay in the same order
// and keep their monomials.
template <class M, class C>
[[nodiscard]] Polynomial<M, C> negate(Polynomial<M, C> p) {
    for (auto& term : p.terms()) term.coefficient = -term.coefficient;
    return p;
}

namespace detail {
// The ordered merge of two polynomials' terms, dropping exact zeros.
template <class M, class C, class Both, class OnlyRight>
[[nodiscard]] Polynomial<M, C> merge_terms(const Polynomial<M, C>& p, const Polynomial<M, C>& q, Both both,
                                           OnlyRight only_right) {
    using T = Term<M, C>;
    typename Polynomial<M, C>::Terms out;
    // The merged result can hold at most every term of both inputs, which happens when no monomial
    // is shared.
    out.reserve(p.terms().size() + q.terms().size());
    // A monomial found in both inputs gets both(l, r) as its coefficient. A term only in p is
    // copied as it is. A term only in q goes through only_right. Terms whose coefficient comes out
    // exactly zero are dropped, so 2x + (-2x) leaves no x term.
    merge_btreemaps(
        p.span(), q.span(), out, [](const T& t) -> const M& { return t.monomial; },
        [&](const T& l, const T& r) { return T{l.monomial, both(l.coefficient, r.coefficient)}; },
        [](const T& l) { return l; }, [&](const T& r) { return T{r.monomial, only_right(r.coefficient)}; },
        [](const T& t) { return is_zero(t.coefficient); });
    return Polynomial<M, C>(std::move(out));
}
}  // namespace detail

template <class M, class C>
[[nodiscard]] Polynomial<M, C> add(const Polynomial<M, C>& p, const Polynomial<M, C>& q) {
    // Shared monomials add their coefficients, and terms found only in q are copied unchanged.
    return detail::merge_terms(p, q, [](C l, C r) { return l + r; }, [](C r) { return r; });
}

template <class M, class C>
[[nodiscard]] Polynomial<M, C> subtract(const Polynomial<M, C>& p, const Polynomial<M, C>& q) {
    // Terms found only in q are negated. For example, x minus (x + y) cancels the x term and
    // leaves -y.
    return detail::merge_terms(p, q, [](C l, C r) { return l - r; }, [](C r) { return -r; });
}

// p + s: the scalar goes to the constant term of p's single moment-matrix index.
template <class M, class C>
[[nodiscard]] Result<Polynomial<M, C>> add_scalar(Polynomial<M, C> p, C s) {
    // Adding zero returns p unchanged, before any index check, so even a polynomial with mixed
    // indices succeeds here.
    if (is_zero(s)) return p;
    // A zero polynomial has no index to take, so the constant goes to index 0. For example, 0 + 3
    // becomes 3 times the identity of index 0.
    if (p.is_zero()) {
        log::emit(log::Level::Warn, log::target::polynomial, [s] {
            return number_text(s) + " was added to a zero polynomial, its moment matrix index has been set to 0.";
        });
        return Polynomial<M, C>::of(M::identity(0), s);
    }
    const auto index = p.unique_moment_matrix_id();
    if (!index) {
        return value_error(
            "Adding a scalar to a polynomial with monomials having different moment matrix indices is ambiguous. "
            "\n                Use the dedicated identity operator instead.");
    }
    // The identity monomial of the shared index is p's constant term. lower_bound finds where it
    // sits, or where it would go, so the terms stay sorted.
    const M constant = M::identity(*index);
    auto& terms = p.terms();
    const auto at = std::lower_bound(terms.begin(), terms.end(), constant,
                                     [](const auto& t, const M& m) { return t.monomial < m; });
    // With no constant term yet, s is inserted. Otherwise it is added, and a sum of zero removes
    // the term: with p = 2 + x and s = -2, only x is left.
    if (at == terms.end() || !(at->monomial == constant)) {
        terms.insert(at, Term<M, C>{constant, s});
    } else {
        const C sum = at->coefficient + s;
        if (is_zero(sum)) {
            terms.erase(at);
        } else {
            at->coefficient = sum;
        }
    }
    return p;
}

template <class M, class C>
[[nodiscard]] Polynomial<M, C> scale(Polynomial<M, C> p, C s) {
    // Scaling by zero gives the empty polynomial instead of terms with zero coefficients. Any
    // other s keeps every term in its place.
    if (is_zero(s)) return {};
    for (auto& term : p.terms()) term.coefficient = term.coefficient * s;
    return p;
}

template <class M, class C>
[[nodiscard]] Result<Polynomial<M, C>> multiply(const Polynomial<M, C>& p, const Polynomial<M, C>& q) {
    // A zero factor gives zero before any index check, so even a polynomial with mixed indices
    // times zero succeeds.
    if (p.is_zero() || q.is_zero()) return Polynomial<M, C>{};
    const auto p_index = p.unique_moment_matrix_id();
    const auto q_index = q.unique_moment_matrix_id();
    if (!p_index || !q_index) {
        return value_error(
            "Can't multiply a polynomial having monomials with different moment matrix indices with another "
            "\n                polynomial.");
    }
    if (*p_index != *q_index) {
        return value_error(concat("Can't multiply polynomial ", text(p), " with monomials having moment matrix index ",
                                  *p_index, " with polynomial ", text(q),
                                  " with \n                    monomials having moment matrix index ", *q_index));
    }
    // Every term of p is multiplied by every term of q. For example, 3 terms by 2 terms gives 6
    // monomial products, which are collected per monomial.
    const std::size_t m = p.terms().size();
    const std::size_t n = q.terms().size();
    detail::TermAccumulator<M, C> sum(m * n, m + n);
    for (const auto& [a, ca] : p.terms()) {
        for (const auto& [b, cb] : q.terms()) {
            auto product = multiply(a, b);
            // The monomial product can fail, and its first error becomes the result.
            if (!product) return product.error();
            // When the accumulator refuses a term, the whole product ends as cancelled.
            if (!sum.add(std::move(product).value(), ca * cb)) return cancel::cancelled();
        }
    }
    return std::move(sum).finish();
}

namespace detail {
// Σ c · product(a) over the terms c · a of p, collected per monomial;
// `product` returns a Result, and its first failure is the result.
template <class M, class C, class Product>
[[nodiscard]] Result<Polynomial<M, C>> collect_term_products(const Polynomial<M, C>& p, Product product) {
    // Each term yields one monomial, so there are as many products as p has terms.
    TermAccumulator<M, C> sum(p.terms().size(), p.terms().size());
    for (const auto& [a, c] : p.terms()) {
        auto monomial = product(a);
        if (!monomial) return monomial.error();
        if (!sum.add(std::move(monomial).value(), c)) return cancel::cancelled();
    }
    return std::move(sum).finish();
}
}  // namespace detail

// p × f for a monomial or an operator f on the right.
template <class M, class C, class Factor>
    requires(std::is_same_v<Factor, M> || std::is_same_v<Factor, typename M::OperatorType>)
[[nodiscard]] Result<Polynomial<M, C>> multiply(const Polynomial<M, C>& p, const Factor& f) {
    // Only p's shared index is checked up front, against f's. The left-factor overload has no such
    // check and relies on each monomial product's own error.
    if (p.is_zero()) return Polynomial<M, C>{};
    const auto index = p.unique_moment_matrix_id();
    if (!index) {
        return value_error(
            "Cannot multiply a polynomial with monomials having different moment matrix indices with an operator.");
    }
    if (*index != f.moment_matrix_id()) {
        return value_error(concat("Cannot multiply polynomial ", text(p), " with monomials having moment matrix index ",
                                  *index, " with operator ", f.text(), " having moment matrix index ",
                                  f.moment_matrix_id(), "."));
    }
    return detail::collect_term_products(p, [&f](const M& a) { return multiply(a, f); });
}

// f × p for a monomial or an operator f on the left: checked term by term.
template <class M, class C, class Factor>
    requires(std::is_same_v<Factor, M> || std::is_same_v<Factor, typename M::OperatorType>)
[[nodiscard]] Result<Polynomial<M, C>> multiply(const Factor& f, const Polynomial<M, C>& p) {
    return detail::collect_term_products(p, [&f](const M& a) { return multiply(f, a); });
}

// Binary exponentiation in a fixed multiplication order, so that the
// floating-point result is reproducible: `multiply(a, b)` returns a Result.
template <class T, class Multiply>
[[nodiscard]] Result<T> fallible_exponentiation_by_squaring(T base, T identity, unsigned n, Multiply multiply) {
    // The power 0 is the identity, and multiply is never called for it.
    if (n == 0) return identity;
    T x = std::move(base);
    T acc = std::move(identity);
    // Trace for n = 5: acc becomes x and n becomes 4, then x becomes x², and n halves to 2. Next x
    // becomes x⁴, and the loop breaks since n ≤ 3. The result is x⁴·x = x⁵. For n = 1 the loop is
    // skipped, and the result is x times the identity.
    if (n != 1) {
        while (true) {
            if (n % 2 == 1) {
                auto next = multiply(acc, x);
                if (!next) return next.error();
                acc = std::move(next).value();
                n -= 1;
            }
            auto squared = multiply(x, x);
            if (!squared) return squared.error();
            x = std::move(squared).value();
            // Once n is at most 3 and even, squaring x has already covered every remaining factor.
            if (n <= 3) break;
            n /= 2;
        }
    }
    return multiply(x, acc);
}

template <class M, class C>
[[nodiscard]] Result<Polynomial<M, C>> power(const Polynomial<M, C>& p, std::uint8_t n) {
    // A zero polynomial gives zero for every n, including 0.
    if (p.is_zero()) return Polynomial<M, C>{};
    const auto index = p.unique_moment_matrix_id();
    if (!index) {
        return value_error(
            "Can't compute the power of a polynomial having monomials with different moment matrix indices.");
    }
    // The identity passed in is the identity monomial of p's own index with coefficient 1, so p to
    // the power 0 is the constant 1 at that index.
    return fallible_exponentiation_by_squaring(
        p, Polynomial<M, C>::of(M::identity(*index), C{1.0}), n,
        [](const Polynomial<M, C>& a, const Polynomial<M, C>& b) { return multiply(a, b); });
}

}  // namespace quarvine
