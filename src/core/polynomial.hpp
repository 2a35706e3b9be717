// Polynomial: terms sorted by monomial, over either monomial family and either coefficient kind.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "commutative_monomial.hpp"
#include "complex.hpp"
#include "log.hpp"
#include "merge.hpp"
#include "noncommutative_monomial.hpp"
#include "number_text.hpp"
#include "result.hpp"

namespace quarvine {

template <class M, class C>
struct Term {
    M monomial;
    C coefficient;
    bool operator==(const Term&) const = default;
};

template <class M, class C>
class Polynomial {
public:
    using Monomial = M;
    using Coefficient = C;
    using Operator = typename M::OperatorType;
    using TermType = Term<M, C>;
    using Terms = std::vector<TermType>;
    static constexpr bool is_commutative = Operator::is_commutative;

    Polynomial() = default;
    // `terms` must be sorted by monomial without repeats.
    explicit Polynomial(Terms terms) : terms_(std::move(terms)) {}
    [[nodiscard]] static Polynomial of(M monomial, C coefficient) {
        Terms terms;
        terms.push_back(TermType{std::move(monomial), coefficient});
        return Polynomial(std::move(terms));
    }
    [[nodiscard]] static Polynomial of(const Operator& op) { return of(M::of(op), C{1.0}); }

    [[nodiscard]] const Terms& terms() const noexcept { return terms_; }
    [[nodiscard]] Terms& terms() noexcept { return terms_; }
    [[nodiscard]] bool is_zero() const noexcept { return terms_.empty(); }
    [[nodiscard]] std::span<const TermType> span() const noexcept { return {terms_.data(), terms_.size()}; }
    bool operator==(const Polynomial&) const = default;

    // The index shared by all monomials; none for the zero or a mixed polynomial.
    [[nodiscard]] std::optional<std::uint8_t> unique_moment_matrix_id() const noexcept {
        if (terms_.empty()) return std::nullopt;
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

namespace detail {

// Sums contributions per monomial exactly like inserting them one by one into
// an ordered map: a new monomial takes its value unchanged, a later
// contribution is added, and an entry whose sum becomes exactly zero is
// removed (a further contribution starts it afresh). Monomials are found by
// open addressing on their hash; the terms are kept in order of first
// appearance and sorted once at the end.
template <class M, class C>
class TermAccumulator {
public:
    // `contributions` bounds the number of distinct monomials. The terms are
    // reserved for it up to a limit (untouched reserved memory costs nothing);
    // the table starts small and grows with the distinct monomials found, so
    // products with many collisions probe a compact table.
    explicit TermAccumulator(std::size_t contributions) {
        const std::size_t expected = std::min<std::size_t>(contributions, std::size_t{1} << 22);
        terms_.reserve(expected);
        present_.reserve(expected);
        std::size_t capacity = 16;
        while (capacity < 2 * std::min<std::size_t>(contributions, std::size_t{1} << 16)) capacity *= 2;
        table_.assign(capacity, kEmpty);
    }

    void add(M&& monomial, C value) {
        const auto tag = static_cast<std::uint32_t>(monomial.hash());
        std::size_t i = tag & mask();
        for (; table_[i] != kEmpty; i = (i + 1) & mask()) {
            if (static_cast<std::uint32_t>(table_[i] >> 32) != tag) continue;
            const auto t = static_cast<std::uint32_t>(table_[i]);
            if (!(terms_[t].monomial == monomial)) continue;
            C& stored = terms_[t].coefficient;
            if (!present_[t]) {
                stored = value;
                present_[t] = true;
            } else {
                stored = stored + value;
                if (quarvine::is_zero(stored)) present_[t] = false;
            }
            return;
        }
        table_[i] = entry(tag, terms_.size());
        terms_.push_back(Term<M, C>{std::move(monomial), value});
        present_.push_back(true);
        if (2 * terms_.size() > table_.size()) grow();
    }

    [[nodiscard]] Polynomial<M, C> finish() && {
        std::size_t kept = 0;
        for (std::size_t t = 0; t < terms_.size(); ++t) {
            if (!present_[t]) continue;
            if (kept != t) terms_[kept] = std::move(terms_[t]);
            ++kept;
        }
        terms_.erase(terms_.begin() + static_cast<std::ptrdiff_t>(kept), terms_.end());
        // Products of sorted factors often arrive in order already.
        const auto by_monomial = [](const auto& a, const auto& b) { return a.monomial < b.monomial; };
        if (!std::is_sorted(terms_.begin(), terms_.end(), by_monomial))
            std::sort(terms_.begin(), terms_.end(), by_monomial);
        return Polynomial<M, C>(std::move(terms_));
    }

private:
    // A table entry holds the low 32 bits of the monomial's hash (which also
    // place it) above the position of its term.
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
    static std::uint64_t entry(std::uint32_t tag, std::size_t term) { return std::uint64_t{tag} << 32 | term; }
    [[nodiscard]] std::size_t mask() const noexcept { return table_.size() - 1; }

    void grow() {
        std::vector<std::uint64_t> old(table_.size() * 2, kEmpty);
        old.swap(table_);
        for (const std::uint64_t e : old) {
            if (e == kEmpty) continue;
            std::size_t i = (e >> 32) & mask();
            while (table_[i] != kEmpty) i = (i + 1) & mask();
            table_[i] = e;
        }
    }

    typename Polynomial<M, C>::Terms terms_;
    std::vector<bool> present_;  // false while an entry has cancelled to zero
    std::vector<std::uint64_t> table_;
};

template <class M>
[[nodiscard]] std::string monomial_or_identity_text(const M& m, bool& is_bare_number) {
    is_bare_number = false;
    if (!m.is_identity()) return m.text();
    if constexpr (M::OperatorType::is_commutative) {
        is_bare_number = true;
        return {};
    } else {
        return "I";
    }
}

inline void append_term_body(std::string& out, double v, const std::string& m, bool bare_number) {
    if (bare_number) {
        append_number(out, v);
    } else if (v == 1.0) {
        out += m;
    } else {
        append_number(out, v);
        out += " * ";
        out += m;
    }
}

inline void append_term_body(std::string& out, Complex v, const std::string& m, bool bare_number) {
    if (bare_number) {
        if (v.im == 0.0) {
            append_number(out, v.re);
        } else if (v.re == 0.0) {
            append_number(out, v.im);
            out += 'i';
        } else {
            append_number(out, v);
        }
        return;
    }
    if (v.re == 1.0 && v.im == 0.0) {
        out += m;
        return;
    }
    if (v.im == 0.0) {
        append_number(out, v.re);
    } else if (v.re == 0.0) {
        append_number(out, v.im);
        out += 'i';
    } else {
        out += '(';
        append_number(out, v);
        out += ')';
    }
    out += " * ";
    out += m;
}

// Splits a coefficient into (is negative, value printed after the sign).
inline std::pair<bool, double> sign_split(double c) {
    if (c < 0) return {true, -c};
    return {false, c};
}
inline std::pair<bool, Complex> sign_split(Complex c) {
    if (c.im == 0.0 && c.re < 0) return {true, Complex{-c.re, 0.0}};
    if (c.re == 0.0 && c.im < 0) return {true, Complex{0.0, -c.im}};
    return {false, c};
}

}  // namespace detail

template <class M, class C>
[[nodiscard]] std::string text(const Polynomial<M, C>& p) {
    if (p.is_zero()) return "0";
    std::string out;
    bool first = true;
    for (const auto& [m, c] : p.terms()) {
        const auto [negative, printed] = detail::sign_split(c);
        if (first) {
            if (negative) out += is_complex_v<C> ? "- " : "-";
        } else {
            out += negative ? " - " : " + ";
        }
        first = false;
        bool bare_number = false;
        const std::string monomial = detail::monomial_or_identity_text(m, bare_number);
        detail::append_term_body(out, printed, monomial, bare_number);
    }
    return out;
}

// Real coefficients promoted to complex ones.
template <class M, class C>
[[nodiscard]] Polynomial<M, Complex> to_complex(const Polynomial<M, C>& p) {
    if constexpr (std::is_same_v<C, Complex>) {
        return p;
    } else {
        typename Polynomial<M, Complex>::Terms terms;
        terms.reserve(p.terms().size());
        for (const auto& [m, c] : p.terms()) terms.push_back({m, Complex{c, 0.0}});
        return Polynomial<M, Complex>(std::move(terms));
    }
}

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
    out.reserve(p.terms().size() + q.terms().size());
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
    return detail::merge_terms(p, q, [](C l, C r) { return l + r; }, [](C r) { return r; });
}

template <class M, class C>
[[nodiscard]] Polynomial<M, C> subtract(const Polynomial<M, C>& p, const Polynomial<M, C>& q) {
    return detail::merge_terms(p, q, [](C l, C r) { return l - r; }, [](C r) { return -r; });
}

// p + s: the scalar goes to the constant term of p's single moment-matrix index.
template <class M, class C>
[[nodiscard]] Result<Polynomial<M, C>> add_scalar(Polynomial<M, C> p, C s) {
    if (is_zero(s)) return p;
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
    const M constant = M::identity(*index);
    auto& terms = p.terms();
    const auto at = std::lower_bound(terms.begin(), terms.end(), constant,
                                     [](const auto& t, const M& m) { return t.monomial < m; });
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
    if (is_zero(s)) return {};
    for (auto& term : p.terms()) term.coefficient = term.coefficient * s;
    return p;
}

template <class M, class C>
[[nodiscard]] Result<Polynomial<M, C>> multiply(const Polynomial<M, C>& p, const Polynomial<M, C>& q) {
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
    detail::TermAccumulator<M, C> sum(p.terms().size() * q.terms().size());
    for (const auto& [a, ca] : p.terms()) {
        for (const auto& [b, cb] : q.terms()) {
            auto product = multiply(a, b);
            if (!product) return product.error();
            sum.add(std::move(product).value(), ca * cb);
        }
    }
    return std::move(sum).finish();
}

// p × f for a monomial or an operator f on the right.
template <class M, class C, class Factor>
    requires(std::is_same_v<Factor, M> || std::is_same_v<Factor, typename M::OperatorType>)
[[nodiscard]] Result<Polynomial<M, C>> multiply(const Polynomial<M, C>& p, const Factor& f) {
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
    detail::TermAccumulator<M, C> sum(p.terms().size());
    for (const auto& [a, c] : p.terms()) {
        auto product = multiply(a, f);
        if (!product) return product.error();
        sum.add(std::move(product).value(), c);
    }
    return std::move(sum).finish();
}

// f × p for a monomial or an operator f on the left: checked term by term.
template <class M, class C, class Factor>
    requires(std::is_same_v<Factor, M> || std::is_same_v<Factor, typename M::OperatorType>)
[[nodiscard]] Result<Polynomial<M, C>> multiply(const Factor& f, const Polynomial<M, C>& p) {
    detail::TermAccumulator<M, C> sum(p.terms().size());
    for (const auto& [a, c] : p.terms()) {
        auto product = multiply(f, a);
        if (!product) return product.error();
        sum.add(std::move(product).value(), c);
    }
    return std::move(sum).finish();
}

// Binary exponentiation in a fixed multiplication order, so that the
// floating-point result is reproducible: `multiply(a, b)` returns a Result.
template <class T, class Multiply>
[[nodiscard]] Result<T> fallible_exponentiation_by_squaring(T base, T identity, unsigned n, Multiply multiply) {
    if (n == 0) return identity;
    T x = std::move(base);
    T acc = std::move(identity);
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
            if (n <= 3) break;
            n /= 2;
        }
    }
    return multiply(x, acc);
}

template <class M, class C>
[[nodiscard]] Result<Polynomial<M, C>> power(const Polynomial<M, C>& p, std::uint8_t n) {
    if (p.is_zero()) return Polynomial<M, C>{};
    const auto index = p.unique_moment_matrix_id();
    if (!index) {
        return value_error(
            "Can't compute the power of a polynomial having monomials with different moment matrix indices.");
    }
    return fallible_exponentiation_by_squaring(
        p, Polynomial<M, C>::of(M::identity(*index), C{1.0}), n,
        [](const Polynomial<M, C>& a, const Polynomial<M, C>& b) { return multiply(a, b); });
}

template <class M, class C>
[[nodiscard]] Polynomial<M, C> chop(const Polynomial<M, C>& p, double delta) {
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
            const Complex chopped{small(c.re) ? 0.0 : c.re, small(c.im) ? 0.0 : c.im};
            if (std::hypot(chopped.re, chopped.im) > delta) kept.push_back({m, chopped});
        }
    }
    return Polynomial<M, C>(std::move(kept));
}

template <class M, class C>
[[nodiscard]] std::size_t degree(const Polynomial<M, C>& p) {
    std::size_t result = 0;
    for (const auto& term : p.terms()) result = std::max(result, term.monomial.degree());
    return result;
}

template <class M, class C>
[[nodiscard]] Polynomial<M, C> adjoint(const Polynomial<M, C>& p) {
    typename Polynomial<M, C>::Terms terms;
    terms.reserve(p.terms().size());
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
        auto at = std::lower_bound(groups.begin(), groups.end(), index,
                                   [](const auto& group, std::uint8_t i) { return group.first < i; });
        if (at == groups.end() || at->first != index) at = groups.insert(at, {index, Polynomial<M, C>{}});
        at->second.terms().push_back(term);
    }
    return groups;
}

}  // namespace quarvine
