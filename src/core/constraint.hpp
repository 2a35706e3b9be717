// Constraints between two sides, each a scalar or a polynomial, and their reductions for the relaxation.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "complex.hpp"
#include "number_text.hpp"
#include "polynomial.hpp"
#include "result.hpp"

namespace quarvine {

// One side of a constraint: a scalar or a polynomial of the same kind.
template <class M, class C>
class ConstraintSide {
public:
    using PolynomialType = Polynomial<M, C>;

    ConstraintSide(C scalar) : value_(std::in_place_index<0>, scalar) {}
    ConstraintSide(PolynomialType polynomial) : value_(std::in_place_index<1>, std::move(polynomial)) {}

    [[nodiscard]] bool is_scalar() const noexcept { return value_.index() == 0; }
    // The scalar or the polynomial held; null for the other alternative.
    [[nodiscard]] const C* scalar() const noexcept { return std::get_if<0>(&value_); }
    [[nodiscard]] const PolynomialType* polynomial() const noexcept { return std::get_if<1>(&value_); }
    [[nodiscard]] PolynomialType* polynomial() noexcept { return std::get_if<1>(&value_); }

    [[nodiscard]] std::string text() const {
        if (const C* s = scalar()) return number_text(*s);
        return quarvine::text(*polynomial());
    }

    bool operator==(const ConstraintSide&) const = default;

private:
    std::variant<C, PolynomialType> value_;
};

// left == right, or left >= right when `is_inequality` is set; a <= b is
// stored as b >= a.
template <class M, class C>
struct Constraint {
    using PolynomialType = Polynomial<M, C>;

    ConstraintSide<M, C> lhs;
    ConstraintSide<M, C> rhs;
    bool is_inequality = false;

    [[nodiscard]] std::string text() const {
        return "Constraint(" + lhs.text() + (is_inequality ? " >= " : " == ") + rhs.text() + ")";
    }

    // D = left - right, so the constraint reads D == 0 or D >= 0.
    [[nodiscard]] Result<PolynomialType> into_polynomial_diff() && {
        PolynomialType* left = lhs.polynomial();
        PolynomialType* right = rhs.polynomial();
        if (left != nullptr && right != nullptr) return subtract(*left, *right);
        if (left != nullptr) return add_scalar(std::move(*left), -*rhs.scalar());
        if (right != nullptr) return add_scalar(negate(std::move(*right)), *lhs.scalar());
        return value_error("Both sides of an operator constraint cannot be scalars.");
    }

    // (P, k) such that the constraint reads P == k or P >= k.
    [[nodiscard]] Result<std::pair<PolynomialType, C>> into_poly_scalar_tuple() && {
        PolynomialType* left = lhs.polynomial();
        PolynomialType* right = rhs.polynomial();
        if (left != nullptr && right != nullptr) {
            return value_error(
                "Cannot convert this constraint to a (polynomial, scalar) form as both sides are polynomials.");
        }
        if (left == nullptr && right == nullptr) {
            return value_error(
                "Cannot convert this constraint to a (polynomial, scalar) form as both sides are scalars.");
        }
        if (left != nullptr) return std::pair{std::move(*left), *rhs.scalar()};
        if (!is_inequality) return std::pair{std::move(*right), *lhs.scalar()};
        // s >= p is -p >= -s.
        return std::pair{negate(std::move(*right)), -*lhs.scalar()};
    }

    // Whether an equality holds whatever the operators are: its two sides
    // are the same value, exactly. Inequalities claim no such thing and
    // count as holding.
    [[nodiscard]] Result<bool> holds_identically() const {
        if (is_inequality || lhs == rhs) return true;
        if (lhs.is_scalar() && rhs.is_scalar()) return false;
        auto difference = Constraint(*this).into_polynomial_diff();
        if (!difference) return difference.error();
        for (const auto& term : difference.value().terms()) {
            if (!(term.coefficient == C{})) return false;
        }
        return true;
    }

    bool operator==(const Constraint&) const = default;
};

// Real sides promoted to complex ones: s becomes s + 0i, every coefficient v becomes v + 0i.
template <class M, class C>
[[nodiscard]] ConstraintSide<M, Complex> to_complex(const ConstraintSide<M, C>& side) {
    if (const C* s = side.scalar()) return ConstraintSide<M, Complex>(to_complex(*s));
    return ConstraintSide<M, Complex>(to_complex(*side.polynomial()));
}

template <class M, class C>
[[nodiscard]] Constraint<M, Complex> to_complex(const Constraint<M, C>& constraint) {
    return Constraint<M, Complex>{to_complex(constraint.lhs), to_complex(constraint.rhs), constraint.is_inequality};
}

}  // namespace quarvine
