// Unit tests of constraints: the two reductions with their errors, the printed
// form and the promotion of real constraints to complex ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "constraint.hpp"
#include "test_support.hpp"

namespace quarvine {

// gtest finds these overloads by argument-dependent lookup in quarvine and prints sides and
// constraints in failure messages through their text().
template <class M, class C>
void PrintTo(const ConstraintSide<M, C>& side, std::ostream* os) {
    *os << side.text();
}
template <class M, class C>
void PrintTo(const Constraint<M, C>& constraint, std::ostream* os) {
    *os << constraint.text();
}

namespace {

using test::at;
using test::cvar;
using test::expect_value_error;
using test::LogCapture;
using test::ncop;
using test::ok;

// Terms are sorted by monomial before the polynomial is built, so callers may list them in any
// order.
template <class P>
P poly(std::vector<typename P::TermType> terms) {
    std::sort(terms.begin(), terms.end(), [](const auto& l, const auto& r) { return l.monomial < r.monomial; });
    return P(typename P::Terms(terms.begin(), terms.end()));
}

// ------------------------------------------------------- reductions, per instantiation

// The monomials of the tests, for either family.
template <class M>
typename M::OperatorType op(char32_t label, test::Flags flags = {}) {
    // OperatorType::make lets one helper build operators of either family from the same label and
    // flags.
    return M::OperatorType::make(0, label, flags.adjoint, flags.self_adjoint, flags.projector, flags.moment_matrix_id);
}
// These variable templates give each monomial family its own identity, x, y and z1.
template <class M>
const M kI = M::identity(0);
template <class M>
const M kX = M::of(op<M>(U'x'));
template <class M>
const M kY = M::of(op<M>(U'y'));
// kZ1 is the one monomial off index 0, used to build a polynomial that mixes indices.
template <class M>
const M kZ1 = M::of(op<M>(U'z', at(1)));  // at moment matrix index 1
const NonCommutativeOperator kA0 = ncop(U'A', 0);
const NonCommutativeOperator kA1 = ncop(U'A', 1);
// A two-operator word, used only by the text test.
const NonCommutativeMonomial kA0A1({kA0, kA1}, 0);

template <class M, class C>
struct Instantiation {
    using Monomial = M;
    using Coefficient = C;
};

// The typed fixture runs each reduction test for both monomial families with both real and complex
// coefficients.
template <class Kind>
class ConstraintReduction : public ::testing::Test {
protected:
    using M = typename Kind::Monomial;
    using C = typename Kind::Coefficient;
    using P = Polynomial<M, C>;
    using Side = ConstraintSide<M, C>;
    using Con = Constraint<M, C>;

    // re + im·i, or just re for real coefficients.
    static C number(double re, double im) {
        // For real coefficients the imaginary part is dropped, so s is 5 and t is 7.
        if constexpr (is_complex_v<C>) {
            return C{re, im};
        } else {
            return re;
        }
    }

    const M& I = kI<M>;
    const M& X = kX<M>;
    const M& Y = kY<M>;
    // p = 3 + 2x, q = 2x - y, s = 5 (+1i), t = 7 (-2i).
    const P p = poly<P>({{I, number(3, 0)}, {X, number(2, 0)}});
    const P q = poly<P>({{X, number(2, 0)}, {Y, number(-1, 0)}});
    const C s = number(5, 1);
    const C t = number(7, -2);
};

using Instantiations =
    ::testing::Types<Instantiation<CommutativeMonomial, double>, Instantiation<CommutativeMonomial, Complex>,
                     Instantiation<NonCommutativeMonomial, double>, Instantiation<NonCommutativeMonomial, Complex>>;
TYPED_TEST_SUITE(ConstraintReduction, Instantiations);

TYPED_TEST(ConstraintReduction, PolyScalarTuple_Table) {
    using P = typename TestFixture::P;
    using C = typename TestFixture::C;
    using Con = typename TestFixture::Con;
    const P& p = this->p;
    const C s = this->s;
    struct Case {
        const char* name;
        Con constraint;
        std::optional<std::pair<P, C>> expected;
        const char* error;
    };
    const char* polynomials =
        "Cannot convert this constraint to a (polynomial, scalar) form as both sides are polynomials.";
    const char* scalars = "Cannot convert this constraint to a (polynomial, scalar) form as both sides are scalars.";
    const P minus_p = poly<P>({{this->I, this->number(-3, 0)}, {this->X, this->number(-2, 0)}});
    // With equality the polynomial side goes first whichever side it was on, but s >= p becomes -p
    // >= -s, giving (-3 - 2x, -5 - 1i) or -5 for real coefficients.
    const std::vector<Case> cases = {
        {"p == s", Con{p, s, false}, std::pair{p, s}, nullptr},
        {"p >= s", Con{p, s, true}, std::pair{p, s}, nullptr},
        {"s == p", Con{s, p, false}, std::pair{p, s}, nullptr},
        {"s >= p", Con{s, p, true}, std::pair{minus_p, this->number(-5, -1)}, nullptr},
        {"p == q", Con{p, this->q, false}, std::nullopt, polynomials},
        {"p >= q", Con{p, this->q, true}, std::nullopt, polynomials},
        {"s == t", Con{s, this->t, false}, std::nullopt, scalars},
        {"s >= t", Con{s, this->t, true}, std::nullopt, scalars},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reduction runs on a temporary copy of the const case, as with std::move(copy) below.
        auto result = Con(c.constraint).into_poly_scalar_tuple();
        if (c.expected) {
            ASSERT_TRUE(result.ok()) << result.error().message;
            EXPECT_EQ(result.value().first, c.expected->first);
            EXPECT_EQ(result.value().second, c.expected->second);
        } else {
            expect_value_error(result, c.error);
        }
    }
}

TYPED_TEST(ConstraintReduction, PolynomialDiff_Table) {
    using P = typename TestFixture::P;
    using Con = typename TestFixture::Con;
    const P& p = this->p;
    const auto n = [this](double re, double im) { return this->number(re, im); };
    struct Case {
        const char* name;
        Con constraint;
        std::optional<P> expected;
    };
    // p - q = 3 + y (the x terms cancel and vanish); p - s = -2 + 2x; s - p = 2 - 2x.
    const P p_minus_q = poly<P>({{this->I, n(3, 0)}, {this->Y, n(1, 0)}});
    // An equality is reduced to lhs - rhs without reordering, so s == p gives 5 + i - 3 - 2x = 2 +
    // i - 2x, and p >= s gives 3 - 5 - i + 2x.
    const std::vector<Case> cases = {
        {"p >= q", Con{p, this->q, true}, p_minus_q},
        {"p == q", Con{p, this->q, false}, p_minus_q},
        {"q >= p, stored from p <= q", Con{this->q, p, true}, negate(p_minus_q)},
        {"p >= s", Con{p, this->s, true}, poly<P>({{this->I, n(-2, -1)}, {this->X, n(2, 0)}})},
        {"s == p", Con{this->s, p, false}, poly<P>({{this->I, n(2, 1)}, {this->X, n(-2, 0)}})},
        {"s >= t", Con{this->s, this->t, true}, std::nullopt},
        {"s == t", Con{this->s, this->t, false}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = Con(c.constraint).into_polynomial_diff();
        if (c.expected) {
            EXPECT_EQ(ok(result), *c.expected);
        } else {
            // Unlike the tuple reduction, both scalar cases give this same message.
            expect_value_error(result, "Both sides of an operator constraint cannot be scalars.");
        }
    }
}

TYPED_TEST(ConstraintReduction, PolynomialDiff_KeepsTheScalarAdditionRules) {
    using P = typename TestFixture::P;
    using Con = typename TestFixture::Con;
    const auto n = [this](double re, double im) { return this->number(re, im); };
    // Subtracting 0 leaves the polynomial as it is, its constant included.
    EXPECT_EQ(ok(Con{this->p, n(0, 0), true}.into_polynomial_diff()), this->p);
    // A scalar that cancels the constant removes it.
    EXPECT_EQ(ok(Con{this->p, n(3, 0), false}.into_polynomial_diff()), P::of(this->X, n(2, 0)));

    // A mixed polynomial cannot take a non-zero scalar.
    const P mixed = poly<P>({{this->X, n(1, 0)}, {kZ1<typename TestFixture::M>, n(1, 0)}});
    // The message contains a newline followed by spaces, and the comparison must match it exactly.
    const std::string ambiguous =
        "Adding a scalar to a polynomial with monomials having different moment matrix indices is ambiguous. "
        "\n                Use the dedicated identity operator instead.";
    // A non-zero scalar fails on either side.
    expect_value_error(Con{mixed, n(1, 0), true}.into_polynomial_diff(), ambiguous);
    expect_value_error(Con{n(1, 0), mixed, false}.into_polynomial_diff(), ambiguous);
    // A zero scalar is accepted even for the mixed polynomial.
    EXPECT_EQ(ok(Con{mixed, n(0, 0), true}.into_polynomial_diff()), mixed);

    // The zero polynomial takes the scalar at index 0, with the usual warning.
    LogCapture capture;
    // 0 - 2 gives -2 times the identity at index 0, and exactly one warning is logged.
    EXPECT_EQ(ok(Con{P{}, n(2, 0), true}.into_polynomial_diff()), P::of(this->I, -n(2, 0)));
    EXPECT_EQ(capture.count(log::Level::Warn), 1u);
}

TYPED_TEST(ConstraintReduction, SidesAreCopiesThatReductionsConsume) {
    using P = typename TestFixture::P;
    using Con = typename TestFixture::Con;
    P operand = this->p;
    const Con constraint{operand, this->s, true};
    // Reassigning the operand after construction must leave lhs equal to p.
    operand = this->q;  // the constraint owns its own copy
    EXPECT_EQ(*constraint.lhs.polynomial(), this->p);
    EXPECT_FALSE(constraint.lhs.is_scalar());
    ASSERT_TRUE(constraint.rhs.is_scalar());
    EXPECT_EQ(*constraint.rhs.scalar(), this->s);
    // polynomial() and scalar() return null for a side of the other kind.
    EXPECT_EQ(constraint.rhs.polynomial(), nullptr);
    EXPECT_EQ(constraint.lhs.scalar(), nullptr);
    Con copy = constraint;
    // Consuming a copy leaves the original constraint intact, as the next check confirms.
    EXPECT_EQ(std::move(copy).into_poly_scalar_tuple().value().first, this->p);
    EXPECT_EQ(constraint, (Con{this->p, this->s, true}));
    // The inequality flag and the order of the sides both take part in equality.
    EXPECT_NE(constraint, (Con{this->p, this->s, false}));
    EXPECT_NE(constraint, (Con{this->s, this->p, true}));
}

// ------------------------------------------------------- promotion

TEST(Constraint, PromotionToComplexKeepsSidesAndFlag) {
    using RealC = Constraint<CommutativeMonomial, double>;
    using ComplexC = Constraint<CommutativeMonomial, Complex>;
    const auto& x = kX<CommutativeMonomial>;
    const auto& z = kZ1<CommutativeMonomial>;
    const auto p = poly<Polynomial<CommutativeMonomial, double>>({{x, -1.5}, {z, 0.0}});
    // The zero coefficient of z is kept as the term 0+0i.
    const auto promoted_p = poly<Polynomial<CommutativeMonomial, Complex>>({{x, {-1.5, 0}}, {z, {0, 0}}});
    for (const bool inequality : {false, true}) {
        EXPECT_EQ(to_complex(RealC{p, 2.0, inequality}), (ComplexC{promoted_p, Complex{2, 0}, inequality}));
        // A scalar on the left is promoted with the same side order and flag.
        EXPECT_EQ(to_complex(RealC{-0.0, p, inequality}), (ComplexC{Complex{-0.0, 0}, promoted_p, inequality}));
    }
    const ComplexC already{Complex{1, -1}, promoted_p, true};
    // Promoting a constraint that is already complex gives an equal constraint.
    EXPECT_EQ(to_complex(already), already);
    // The imaginary parts are +0.
    const auto scalar = *to_complex(RealC{p, -3.0, true}).rhs.scalar();
    // Even for a negative real part, the imaginary part is +0 rather than -0.
    EXPECT_FALSE(std::signbit(scalar.im));
}

// ------------------------------------------------------- text

TEST(Constraint, TextOfEverySideKind) {
    using RC = Constraint<CommutativeMonomial, double>;
    using CC = Constraint<CommutativeMonomial, Complex>;
    using RN = Constraint<NonCommutativeMonomial, double>;
    using CN = Constraint<NonCommutativeMonomial, Complex>;
    using PRC = Polynomial<CommutativeMonomial, double>;
    using PCC = Polynomial<CommutativeMonomial, Complex>;
    using PRN = Polynomial<NonCommutativeMonomial, double>;
    using PCN = Polynomial<NonCommutativeMonomial, Complex>;
    const auto x = cvar(U'x', 0);
    const auto& X = kX<CommutativeMonomial>;
    const auto& I = kI<CommutativeMonomial>;
    const auto& A = kA0A1;
    const auto& J = kI<NonCommutativeMonomial>;
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The form is Constraint(lhs op rhs), with >= or ==; the zero polynomial prints as 0, large
    // doubles print all their digits, a complex scalar prints as re±imi, a non-real coefficient
    // other than a pure imaginary one goes in parentheses, and a -1 coefficient becomes " - ".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {RC{PRC::of(x), 1.0, true}.text(), "Constraint(x_(0) >= 1)"},
        {RC{PRC::of(x), 0.25, false}.text(), "Constraint(x_(0) == 0.25)"},
        {RC{2.0, PRC::of(x), true}.text(), "Constraint(2 >= x_(0))"},
        {RC{-1e21, PRC::of(X, -3.5), true}.text(), "Constraint(-1000000000000000000000 >= -3.5 * x_(0))"},
        {RC{PRC{}, -inf, false}.text(), "Constraint(0 == -inf)"},
        {RC{poly<PRC>({{I, 1}, {X, 2}}), PRC::of(x), true}.text(), "Constraint(1 + 2 * x_(0) >= x_(0))"},
        {CC{PCC::of(X, {1, 0}), Complex{0, 1}, false}.text(), "Constraint(x_(0) == 0+1i)"},
        {CC{PCC::of(X, {1, 0}), Complex{1, -2}, true}.text(), "Constraint(x_(0) >= 1-2i)"},
        {CC{Complex{0, 0}, PCC::of(X, {0, 2}), true}.text(), "Constraint(0+0i >= 2i * x_(0))"},
        {RN{PRN::of(A, 1.0), 0.0, true}.text(), "Constraint(A(0)A(1) >= 0)"},
        {RN{poly<PRN>({{J, 1}, {A, -1}}), 0.5, false}.text(), "Constraint(I - A(0)A(1) == 0.5)"},
        {CN{Complex{-1.5, 0.5}, PCN::of(A, {1, 1}), true}.text(), "Constraint(-1.5+0.5i >= (1+1i) * A(0)A(1))"},
    };
    // Structured bindings pair each computed text with its expected string.
    for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace quarvine
