// Printing polynomials: terms in order, signs between them, coefficients before monomials.
#pragma once

#include <string>
#include <utility>

#include "complex.hpp"
#include "number_text.hpp"
#include "polynomial_value.hpp"

namespace quarvine {

namespace detail {

template <class M>
[[nodiscard]] std::string monomial_or_identity_text(const M& m, bool& is_bare_number) {
    // Commutative identities print as a bare number with no monomial. Non-commutative ones print
    // as "I".
    is_bare_number = false;
    if (!m.is_identity()) return m.text();
    if constexpr (M::OperatorType::is_commutative) {
        is_bare_number = true;
        return {};
    } else {
        return "I";
    }
}

// A bare number is always printed, even when it is 1. A coefficient of exactly 1 before a monomial
// is left out, giving "x" instead of "1 * x".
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

// A complex value with a zero part printed as its other part alone ("2",
// "3i"); false, appending nothing, when neither part is zero.
inline bool append_single_part(std::string& out, Complex v) {
    if (v.im == 0.0) {
        append_number(out, v.re);
    } else if (v.re == 0.0) {
        append_number(out, v.im);
        out += 'i';
    } else {
        return false;
    }
    return true;
}

// Only exactly 1 + 0i is left out before a monomial. A value with both parts nonzero is put in
// parentheses before " * ".
inline void append_term_body(std::string& out, Complex v, const std::string& m, bool bare_number) {
    if (bare_number) {
        if (!append_single_part(out, v)) append_number(out, v);
        return;
    }
    if (v.re == 1.0 && v.im == 0.0) {
        out += m;
        return;
    }
    if (!append_single_part(out, v)) {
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
// The sign is split off only for real or purely imaginary values: -2 becomes "- 2" and -3i becomes
// "- 3i". A value such as 1 - 2i keeps its parts as they are.
inline std::pair<bool, Complex> sign_split(Complex c) {
    if (c.im == 0.0 && c.re < 0) return {true, Complex{-c.re, 0.0}};
    if (c.re == 0.0 && c.im < 0) return {true, Complex{0.0, -c.im}};
    return {false, c};
}

}  // namespace detail

template <class M, class C>
[[nodiscard]] std::string text(const Polynomial<M, C>& p) {
    // The empty polynomial is printed as "0".
    if (p.is_zero()) return "0";
    std::string out;
    bool first = true;
    for (const auto& [m, c] : p.terms()) {
        const auto [negative, printed] = detail::sign_split(c);
        if (first) {
            // A leading minus is written as "-x" for real coefficients and as "- x" for complex
            // ones.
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

}  // namespace quarvine
