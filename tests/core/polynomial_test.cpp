// Unit tests of the polynomial core: merge and accumulation rules, arithmetic
// with its index checks and messages, powers, chop, adjoint and printing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "polynomial.hpp"
#include "test_support.hpp"

namespace quarvine {
namespace {

using test::expect_value_error;
using test::ok;
using test::at;
using test::cvar;
using test::LogCapture;
using test::ncop;

using CM = CommutativeMonomial;
using NM = NonCommutativeMonomial;
using RC = CommutativePolynomial<double>;
using CC = CommutativePolynomial<Complex>;
using RN = NonCommutativePolynomial<double>;
using CN = NonCommutativePolynomial<Complex>;

// Quiet NaN for inputs whose comparisons all fail: chop drops a term with a NaN coefficient or a
// NaN delta, and expected NaN results are matched with isnan rather than ==.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// In p·q and q·p below, 2^53 + 1 − 2^53 yields 0 but −2^53 + 1 + 2^53 yields 1, so the order in
// which product contributions are summed shows in the result.
constexpr double k2p53 = 9007199254740992.0;  // 2^53: adding 1 to it rounds back to it

// Operators made with at(k) carry moment matrix index k, as the error messages below report, and
// the plain ones carry index 0; adding x0 to y0_at1 is how the tests build a mixed polynomial.
const CommutativeOperator x0 = cvar(U'x', 0);
const CommutativeOperator x1 = cvar(U'x', 1);
const CommutativeOperator y0 = cvar(U'y', 0);
const CommutativeOperator z0 = cvar(U'z', 0);
const CommutativeOperator x0_at1 = cvar(U'x', 0, at(1));
const CommutativeOperator y0_at1 = cvar(U'y', 0, at(1));
const CommutativeOperator z0_at2 = cvar(U'z', 0, at(2));
// Constant monomial of index 0; a term on it prints as its bare coefficient, so RC::of(I0, 3.0)
// prints "3".
const CM I0 = CM::identity(0);
const CM X = CM::of(x0);
const CM Y = CM::of(y0);
// power on a single operator yields a monomial directly, while power on a polynomial returns a
// result that the tests unwrap with ok().
const CM X2 = power(x0, 2);
const CM X3 = power(x0, 3);
const CM X4 = power(x0, 4);

const NonCommutativeOperator a0 = ncop(U'A', 0);
const NonCommutativeOperator b0 = ncop(U'B', 0);
const NonCommutativeOperator c0 = ncop(U'C', 0);
// Projector: a product of P with P gives P again in both families, which the P·(1 + 3P) and (P +
// A)·P cases rely on.
const NonCommutativeOperator p0 = ncop(U'P', 0, test::projector_at());
const NonCommutativeOperator b0_at1 = ncop(U'B', 0, at(1));
// Non-commutative identity of index 0; its terms print with "I", e.g. "3 * I".
const NM J0 = NM::identity(0);
const NM A = NM::of(a0);
const NM B = NM::of(b0);

// x·y at index 0; the trailing constructor argument matches the operators' moment matrix index, as
// NM({b0_at1, b0_at1}, 1) does for index 1.
CM mono_xy() { return CM({{x0, 1}, {y0, 1}}, 0); }

// A polynomial from terms in any order (no monomial twice).
template <class P>
P poly(std::vector<typename P::TermType> terms) {
    // Sorting by monomial gives the expected polynomials the same term order as the library's
    // results, so equality compares term by term; equal monomials are not merged here.
    std::sort(terms.begin(), terms.end(), [](const auto& l, const auto& r) { return l.monomial < r.monomial; });
    return P(typename P::Terms(terms.begin(), terms.end()));
}

// Linear scan that returns a pointer into p's own terms, or nullptr when m is absent, so the
// pointer is only valid while p lives.
template <class P>
const typename P::Coefficient* coefficient_of(const P& p, const typename P::Monomial& m) {
    for (const auto& t : p.terms())
        if (t.monomial == m) return &t.coefficient;
    return nullptr;
}

// ---------------------------------------------------------------- sums

TEST(Polynomial, AddSubtract_CancellationGivesZeroPolynomial) {
    const RC p = poly<RC>({{I0, 2}, {X, -3}, {mono_xy(), 0.5}});
    // Every coefficient cancels exactly, so the result has no terms at all and prints as "0"
    // rather than as zero-coefficient terms.
    EXPECT_TRUE(subtract(p, p).is_zero());
    EXPECT_EQ(text(subtract(p, p)), "0");
    EXPECT_TRUE(add(p, negate(p)).is_zero());
    const CN q = poly<CN>({{J0, {1, -2}}, {A, {0, 3}}, {NM({a0, b0}, 0), {-0.5, 0}}});
    EXPECT_TRUE(subtract(q, q).is_zero());
    EXPECT_EQ(text(add(q, negate(q))), "0");
}

TEST(Polynomial, AddSubtract_DropZeroCoefficientsOfEitherOperand) {
    const RC converted_zero = RC::of(I0, 0.0);  // how the scalar 0 becomes a polynomial
    const RC x = RC::of(x0);
    // The 0 constant term is dropped, not kept, so the result equals x term for term; the same
    // holds on either side and for subtraction.
    EXPECT_EQ(add(converted_zero, x), x);
    EXPECT_EQ(add(x, converted_zero), x);
    EXPECT_EQ(subtract(x, converted_zero), x);
    // 0 − x keeps the right operand's term negated, giving −1·x.
    EXPECT_EQ(subtract(converted_zero, x), RC::of(X, -1.0));
    EXPECT_TRUE(add(converted_zero, converted_zero).is_zero());
    // Zeros with negative sign bits count as zero too, so this operand contributes nothing to the
    // sum.
    const CC complex_zero = poly<CC>({{I0, {0, -0.0}}, {X, {-0.0, 0}}});
    EXPECT_TRUE(add(complex_zero, CC{}).is_zero());
    EXPECT_EQ(add(complex_zero, CC::of(Y, {0, 1})), CC::of(Y, {0, 1}));
}

TEST(Polynomial, AddSubtract_MergeInMonomialOrderNegatingRightOnlyTerms) {
    // power(x1, 1) and CM::of(x1) name the same monomial, as the expected results below show.
    const RC p = poly<RC>({{X, 1}, {power(x1, 1), 2}, {I0, 7}});
    const RC q = poly<RC>({{power(x1, 1), 3}, {Y, 5}, {X2, 4}, {I0, 7}});
    // The shared constant 7 − 7 cancels and vanishes; Y and X2 occur only on the right and come
    // out negated; x1 gives 2 − 3 = −1.
    EXPECT_EQ(subtract(p, q), poly<RC>({{X, 1}, {Y, -5}, {X2, -4}, {CM::of(x1), -1}}));
    EXPECT_EQ(add(p, q), poly<RC>({{I0, 14}, {X, 1}, {Y, 5}, {X2, 4}, {CM::of(x1), 5}}));
    const CN r = poly<CN>({{A, {1, 2}}});
    const CN s = poly<CN>({{B, {3, -4}}});
    // With no shared monomial, subtraction just negates the right-only B term: (3 − 4i) becomes
    // (−3 + 4i).
    EXPECT_EQ(subtract(r, s), poly<CN>({{A, {1, 2}}, {B, {-3, 4}}}));
}

TEST(Polynomial, AddSubtract_NoIndexCheckSoResultMayBeMixed) {
    const RC x = RC::of(x0);
    const RC y = RC::of(y0_at1);
    // Addition merges index 0 and index 1 terms without complaint; the printed text does not show
    // the indices, only unique_moment_matrix_id reveals the mix.
    const RC sum = add(x, y);
    EXPECT_EQ(text(sum), "x_(0) + y_(0)");
    EXPECT_FALSE(sum.unique_moment_matrix_id().has_value());
    // Removing x exactly leaves y alone, which again has the unique index 1.
    EXPECT_EQ(subtract(sum, x), y);
    // m − p for a monomial m is {m: 1} − p.
    EXPECT_EQ(subtract(RC::of(X, 1.0), sum), RC::of(CM::of(y0_at1), -1.0));
}

TEST(Polynomial, AddSubtract_LogOneTraceRecordPerSharedMonomial) {
    // p and q share exactly X and X2, so two collisions are logged; I0, Y and X3 are copied
    // without a record.
    const RC p = poly<RC>({{I0, 1}, {X, 2}, {Y, 3}, {X2, 4}});
    const RC q = poly<RC>({{X, 1}, {X2, 1}, {X3, 1}});
    LogCapture capture;
    (void)add(p, q);
    ASSERT_EQ(capture.captured().size(), 2u);
    for (const auto& record : capture.captured()) {
        EXPECT_EQ(record.level, log::Level::Trace);
        EXPECT_EQ(record.target, "quarvine::polynomials::utils::merge_btreemaps");
        EXPECT_EQ(record.message, "Key collision in merge_btreemaps, aggregating values.");
    }
    capture.clear();
    (void)subtract(q, p);
    // Subtraction goes through the same merge and logs the same two collisions with the operands
    // swapped.
    EXPECT_EQ(capture.count(log::Level::Trace), 2u);
    capture.clear();
    (void)add(p, RC::of(z0));
    // z0 shares no monomial with p, so no record is written.
    EXPECT_TRUE(capture.captured().empty());
}

// ---------------------------------------------------------------- scalars

TEST(Polynomial, AddScalar_ZeroScalarReturnsOperandEvenWhenMixed) {
    const RC mixed = add(RC::of(x0), RC::of(y0_at1));
    LogCapture capture;
    // Adding zero of either sign skips the index check that a nonzero scalar would fail, and logs
    // nothing.
    EXPECT_EQ(ok(add_scalar(mixed, 0.0)), mixed);
    EXPECT_EQ(ok(add_scalar(mixed, -0.0)), mixed);
    // The zero polynomial plus 0 also stays zero and does not trigger the warning shown in the
    // next test.
    EXPECT_TRUE(ok(add_scalar(RC{}, 0.0)).is_zero());
    const CN mixed_nc = add(CN::of(a0), CN::of(b0_at1));
    EXPECT_EQ(ok(add_scalar(mixed_nc, Complex{-0.0, 0.0})), mixed_nc);
    EXPECT_TRUE(capture.captured().empty());
}

TEST(Polynomial, AddScalar_ToZeroPolynomialWarnsAndUsesIndexZero) {
    LogCapture capture;
    // A zero polynomial has no index to take, so the constant goes on index 0 and a single Warn
    // record says so.
    const RC three = ok(add_scalar(RC{}, 3.0));
    EXPECT_EQ(three, RC::of(I0, 3.0));
    ASSERT_EQ(capture.captured().size(), 1u);
    EXPECT_EQ(capture.captured()[0].level, log::Level::Warn);
    EXPECT_EQ(capture.captured()[0].target, "quarvine::polynomials::polynomial");
    EXPECT_EQ(capture.captured()[0].message,
              "3 was added to a zero polynomial, its moment matrix index has been set to 0.");

    // The warning prints a complex scalar as re, signed im and "i" with no spaces, unlike the
    // polynomial text format.
    const std::vector<std::pair<Complex, std::string>> scalars = {
        {{-3, 0}, "-3+0i"}, {{1, -2}, "1-2i"}, {{0, 0.5}, "0+0.5i"}};
    for (const auto& [s, printed] : scalars) {
        capture.clear();
        EXPECT_EQ(ok(add_scalar(CN{}, s)), CN::of(J0, s));
        ASSERT_EQ(capture.captured().size(), 1u);
        EXPECT_EQ(capture.captured()[0].message,
                  printed + " was added to a zero polynomial, its moment matrix index has been set to 0.");
    }
    capture.clear();
    const RN minus_three = ok(add_scalar(RN{}, -3.0));
    EXPECT_EQ(text(minus_three), "-3 * I");
    ASSERT_EQ(capture.captured().size(), 1u);
    // rfind with position 0 only checks that the message starts with the printed scalar −3.
    EXPECT_EQ(capture.captured()[0].message.rfind("-3 was added", 0), 0u);
}

TEST(Polynomial, AddScalar_MixedPolynomialIsAmbiguous) {
    const std::string message =
        "Adding a scalar to a polynomial with monomials having different moment matrix indices is ambiguous. "
        "\n                Use the dedicated identity operator instead.";
    // The length pins the embedded newline and the run of spaces after it, which are part of the
    // message the checks compare.
    EXPECT_EQ(message.size(), 161u);
    expect_value_error(add_scalar(add(RC::of(x0), RC::of(y0_at1)), 1.0), message);
    expect_value_error(add_scalar(add(CC::of(x0), CC::of(y0_at1)), Complex{0, 1}), message);
    expect_value_error(add_scalar(add(RN::of(a0), RN::of(b0_at1)), -2.0), message);
    // Two constant terms of different indices are mixed too.
    expect_value_error(add_scalar(poly<RC>({{I0, 1}, {CM::identity(1), 1}}), 1.0), message);
}

TEST(Polynomial, AddScalar_ChangesConstantTermOfTheUniqueIndex) {
    const RC x_at1 = RC::of(x0_at1);
    // The constant goes on identity(1), the operand's unique index, and prints as "3" in front of
    // x_(0).
    const RC shifted = ok(add_scalar(x_at1, 3.0));
    EXPECT_EQ(shifted, poly<RC>({{CM::identity(1), 3}, {CM::of(x0_at1), 1}}));
    EXPECT_EQ(text(shifted), "3 + x_(0)");

    const RC p = poly<RC>({{I0, -2.5}, {X, 1}, {Y, 4}});
    // −2.5 + 2.5 is exactly 0, so the constant term is removed rather than left with a zero
    // coefficient.
    EXPECT_EQ(ok(add_scalar(p, 2.5)), poly<RC>({{X, 1}, {Y, 4}}));
    EXPECT_EQ(ok(add_scalar(p, 1.0)), poly<RC>({{I0, -1.5}, {X, 1}, {Y, 4}}));

    const CN q = poly<CN>({{J0, {1, 2}}, {A, {0, 1}}});
    // (1 + 2i) + (−1 − 2i) cancels in both parts and the constant vanishes; in the next line only
    // the real part cancels, so (0 + 2i) stays.
    EXPECT_EQ(ok(add_scalar(q, Complex{-1, -2})), CN::of(A, {0, 1}));
    EXPECT_EQ(ok(add_scalar(q, Complex{-1, 0})), poly<CN>({{J0, {0, 2}}, {A, {0, 1}}}));
    const NM b_word({b0_at1, b0_at1}, 1);
    // With the unique index 1 the scalar lands on NM::identity(1).
    EXPECT_EQ(ok(add_scalar(RN::of(b_word, 1.0), 4.0)), poly<RN>({{NM::identity(1), 4}, {b_word, 1}}));
}

TEST(Polynomial, Scale_ByExactZeroGivesZeroPolynomial) {
    const RC mixed = add(RC::of(x0), RC::of(y0_at1));
    // An exact zero scalar, including −0.0 and −0 − 0i, empties even a mixed polynomial.
    EXPECT_TRUE(scale(mixed, 0.0).is_zero());
    EXPECT_TRUE(scale(mixed, -0.0).is_zero());
    const CN q = poly<CN>({{J0, {1, 2}}, {A, {3, 4}}});
    EXPECT_TRUE(scale(q, Complex{0, 0}).is_zero());
    EXPECT_TRUE(scale(q, Complex{-0.0, -0.0}).is_zero());
    // Only an exactly zero scalar empties; a tiny nonzero imaginary part keeps every term.
    EXPECT_FALSE(scale(q, Complex{0, 1e-300}).is_zero());
}

TEST(Polynomial, Scale_KeepsTermsWhoseProductUnderflows) {
    const RC tiny = poly<RC>({{X, 1e-300}, {Y, 2}});
    // 1e-300 · 1e-300 underflows to 0, but unlike scaling by an exact zero the term stays, with
    // coefficient 0.
    const RC scaled = scale(tiny, 1e-300);
    ASSERT_EQ(scaled.terms().size(), 2u);
    EXPECT_EQ(scaled.terms()[0].coefficient, 0.0);
    EXPECT_EQ(scaled.terms()[1].coefficient, 2e-300);
    // 2e-300 prints in fixed notation, "0." then 299 zeros then 2, while the underflowed term
    // prints as "0 * x_(0)".
    EXPECT_EQ(text(scaled), "0 * x_(0) + 0." + std::string(299, '0') + "2 * y_(0)");
}

TEST(Polynomial, Scale_ComplexUsesThePlainProductFormula) {
    // (a + bi)(c + di) = (ac − bd) + (ad + bc)i, with no recovery of infinities.
    struct Case {
        Complex c, s, expected;
    };
    // Worked cases: (1+2i)(3+4i) = (3 − 8) + (4 + 6)i; (∞+∞i)·1 gives ∞·1 − ∞·0 = NaN in both
    // parts; ∞·i gives ∞·0 − 0 = NaN and ∞·1 = ∞; (1e300+1e300i)(1e10−1e10i) gives ∞ − (−∞) = ∞
    // and −∞ + ∞ = NaN.
    const std::vector<Case> cases = {
        {{1, 2}, {3, 4}, {-5, 10}},
        {{0, 1}, {0, 1}, {-1, 0}},
        {{kInf, kInf}, {1, 0}, {kNaN, kNaN}},
        {{kInf, 0}, {0, 1}, {kNaN, kInf}},
        {{1e300, 1e300}, {1e10, -1e10}, {kInf, kNaN}},
    };
    // NaN compares unequal to itself, so an expected NaN part is matched by isnan instead of ==.
    const auto same = [](double got, double expected) {
        return std::isnan(expected) ? std::isnan(got) : got == expected;
    };
    for (const Case& c : cases) {
        const CC scaled = scale(CC::of(X, c.c), c.s);
        ASSERT_EQ(scaled.terms().size(), 1u);
        const Complex got = scaled.terms()[0].coefficient;
        EXPECT_TRUE(same(got.re, c.expected.re) && same(got.im, c.expected.im))
            << "(" << c.c.re << ", " << c.c.im << ") * (" << c.s.re << ", " << c.s.im << ") gave (" << got.re
            << ", " << got.im << ")";
    }
}

TEST(Polynomial, Negate_NegatesEveryCoefficientKeepingTerms) {
    // The zero coefficient on Y is kept through negation and becomes −0.0, so negate drops no
    // term.
    const RC p = poly<RC>({{I0, 1}, {X, -2}, {Y, 0}});
    const RC n = negate(p);
    ASSERT_EQ(n.terms().size(), 3u);
    EXPECT_EQ(n.terms()[0].coefficient, -1);
    EXPECT_EQ(n.terms()[1].coefficient, 2);
    EXPECT_TRUE(std::signbit(n.terms()[2].coefficient));
    EXPECT_EQ(negate(CC::of(X, {1, -2})), CC::of(X, {-1, 2}));
}

// ---------------------------------------------------------------- products

TEST(Polynomial, Multiply_ZeroOperandGivesZeroWithoutChecks) {
    const RC mixed = add(RC::of(x0), RC::of(y0_at1));
    // A zero operand short-circuits: the result is zero even when the other side is mixed or sits
    // at another index, where a nonzero operand would fail.
    EXPECT_TRUE(ok(multiply(RC{}, mixed)).is_zero());
    EXPECT_TRUE(ok(multiply(mixed, RC{})).is_zero());
    EXPECT_TRUE(ok(multiply(RC{}, x0_at1)).is_zero());
    EXPECT_TRUE(ok(multiply(RC{}, CM::of(z0_at2))).is_zero());
    EXPECT_TRUE(ok(multiply(x0_at1, RC{})).is_zero());
    EXPECT_TRUE(ok(multiply(NM::of(b0_at1), RN{})).is_zero());
}

TEST(Polynomial, Multiply_MixedOperandFails) {
    const std::string message =
        "Can't multiply a polynomial having monomials with different moment matrix indices with another "
        "\n                polynomial.";
    // Both operand orders give the same message, and the non-commutative family shares it.
    const RC mixed = add(RC::of(x0), RC::of(y0_at1));
    expect_value_error(multiply(mixed, RC::of(x0)), message);
    expect_value_error(multiply(RC::of(x0), mixed), message);
    const CN mixed_nc = add(CN::of(a0), CN::of(b0_at1));
    expect_value_error(multiply(CN::of(a0), mixed_nc), message);
}

TEST(Polynomial, Multiply_DifferentUniqueIndicesFail) {
    const RC p = poly<RC>({{I0, 1}, {X, 2}});
    // The message carries the text of both operands and their unique indices, left operand first.
    expect_value_error(multiply(p, RC::of(y0_at1)),
                       "Can't multiply polynomial 1 + 2 * x_(0) with monomials having moment matrix index 0 with "
                       "polynomial y_(0) with \n                    monomials having moment matrix index 1");
    const CN q = CN::of(NM::of(b0_at1), {0, 1});
    expect_value_error(multiply(q, CN::of(a0)),
                       "Can't multiply polynomial 1i * B(0) with monomials having moment matrix index 1 with "
                       "polynomial A(0) with \n                    monomials having moment matrix index 0");
}

TEST(Polynomial, Multiply_FactorOnTheRightIsCheckedUpFront) {
    const std::string mixed_message =
        "Cannot multiply a polynomial with monomials having different moment matrix indices with an operator.";
    const RC mixed = add(RC::of(x0), RC::of(y0_at1));
    // The mixed check comes before any term product, for an operator and a monomial alike, with
    // one shared message.
    expect_value_error(multiply(mixed, x0), mixed_message);
    expect_value_error(multiply(mixed, X), mixed_message);
    expect_value_error(multiply(add(RN::of(a0), RN::of(b0_at1)), a0), mixed_message);

    expect_value_error(multiply(RC::of(x0), y0_at1),
                       "Cannot multiply polynomial x_(0) with monomials having moment matrix index 0 with operator "
                       "y_(0) having moment matrix index 1.");
    // A power of y0_at1 prints as y_(0)^2 in the message, and the check uses that monomial's index
    // 1.
    expect_value_error(multiply(poly<RC>({{X, 1}, {Y, -1}}), power(y0_at1, 2)),
                       "Cannot multiply polynomial x_(0) - y_(0) with monomials having moment matrix index 0 with "
                       "operator y_(0)^2 having moment matrix index 1.");
    expect_value_error(multiply(RN::of(a0), b0_at1),
                       "Cannot multiply polynomial A(0) with monomials having moment matrix index 0 with operator "
                       "B(0) having moment matrix index 1.");
    // In this message the identity of index 1 prints as "I_1", while as a polynomial term an
    // identity prints as "I".
    expect_value_error(multiply(RN::of(a0), NM::identity(1)),
                       "Cannot multiply polynomial A(0) with monomials having moment matrix index 0 with operator "
                       "I_1 having moment matrix index 1.");
}

TEST(Polynomial, Multiply_FactorOnTheLeftFailsAtTheFirstBadTerm) {
    // y_(0)@1 sorts before z_(0)@2, so the product stops there.
    const RC mixed = poly<RC>({{CM::of(y0_at1), 1}, {CM::of(z0_at2), 1}});
    expect_value_error(multiply(x0, mixed),
                       "Cannot multiply operator x_(0) with moment matrix index 0 with monomial y_(0) with moment "
                       "matrix index 1.");
    // X·x_(0) succeeds first because x_(0) sorts before y_(0), then X·y_(0) at index 1 fails with
    // the monomial product's own message.
    expect_value_error(multiply(X, add(RC::of(x0), RC::of(y0_at1))),
                       "Cannot multiply monomial x_(0) with moment matrix index 0 with monomial y_(0) with moment "
                       "matrix index 1.");
    // Non-commutative products report the mismatch as different parties, once for an operator
    // factor and once for a monomial factor.
    expect_value_error(multiply(a0, add(RN::of(a0), RN::of(b0_at1))),
                       "Cannot multiply operators from different parties: 0 and 1");
    expect_value_error(multiply(NM({a0, a0}, 0), add(RN::of(a0), RN::of(b0_at1))),
                       "Cannot multiply monomials from different parties: 0 and 1");
    // Even two identities fail when their indices differ.
    expect_value_error(multiply(J0, RN::of(NM::identity(1), 2.0)),
                       "Cannot multiply monomials from different moment matrix indices: 0 and 1");
}

TEST(Polynomial, Multiply_CommutativeFactorSidesAgree) {
    const RC p = poly<RC>({{I0, 1}, {X, 2}, {mono_xy(), -1}, {CM::of(cvar(U'P', 0, test::projector_at())), 3}});
    const CommutativeOperator proj = cvar(U'P', 0, test::projector_at());
    // For commutative monomials, left and right products must be equal, including the identity,
    // x·y and the projector.
    for (const CM& m : {X, I0, mono_xy(), CM::of(proj)}) {
        SCOPED_TRACE(m.text());
        EXPECT_EQ(ok(multiply(p, m)), ok(multiply(m, p)));
    }
    EXPECT_EQ(ok(multiply(p, proj)), ok(multiply(proj, p)));
    // Each term gains one more power of x; the projector term P·x becomes the monomial with
    // factors P and x.
    EXPECT_EQ(ok(multiply(p, x0)), poly<RC>({{X, 1}, {X2, 2}, {CM({{x0, 2}, {y0, 1}}, 0), -1},
                                             {CM({{proj, 1}, {x0, 1}}, 0), 3}}));
    // P·(1 + 3P) collects both terms on P.
    EXPECT_EQ(ok(multiply(proj, poly<RC>({{I0, 1}, {CM::of(proj), 3}}))), RC::of(CM::of(proj), 4.0));
}

TEST(Polynomial, Multiply_NonCommutativeFactorKeepsItsSide) {
    const RN p = poly<RN>({{A, 1}, {B, 2}});
    // The operator is appended on the right of each word or prepended on the left, and the
    // coefficients are carried unchanged.
    EXPECT_EQ(ok(multiply(p, c0)), poly<RN>({{NM({a0, c0}, 0), 1}, {NM({b0, c0}, 0), 2}}));
    EXPECT_EQ(ok(multiply(c0, p)), poly<RN>({{NM({c0, a0}, 0), 1}, {NM({c0, b0}, 0), 2}}));
    EXPECT_EQ(ok(multiply(p, NM({c0, a0}, 0))), poly<RN>({{NM({a0, c0, a0}, 0), 1}, {NM({b0, c0, a0}, 0), 2}}));
    EXPECT_EQ(ok(multiply(NM({c0, a0}, 0), p)), poly<RN>({{NM({c0, a0, a0}, 0), 1}, {NM({c0, a0, b0}, 0), 2}}));
    // (P + A)·P = P + AP and P·(P + A) = P + PA.
    const RN q = poly<RN>({{NM::of(p0), 1}, {A, 1}});
    EXPECT_EQ(ok(multiply(q, p0)), poly<RN>({{NM::of(p0), 1}, {NM({a0, p0}, 0), 1}}));
    EXPECT_EQ(ok(multiply(p0, q)), poly<RN>({{NM::of(p0), 1}, {NM({p0, a0}, 0), 1}}));
}

TEST(Polynomial, Multiply_PolynomialsCollectAndSortTerms) {
    // (1 + x)(1 − x) = 1 − x^2: the x terms cancel exactly and disappear.
    EXPECT_EQ(ok(multiply(poly<RC>({{I0, 1}, {X, 1}}), poly<RC>({{I0, 1}, {X, -1}}))),
              poly<RC>({{I0, 1}, {X2, -1}}));
    // (1 + ix)(1 − ix) = 1 + x^2.
    const CC u = poly<CC>({{I0, {1, 0}}, {X, {0, 1}}});
    // The x terms give i − i = 0 exactly and vanish, and i·(−i) = 1 gives +x^2.
    const CC product = ok(multiply(u, poly<CC>({{I0, {1, 0}}, {X, {0, -1}}})));
    EXPECT_EQ(product, poly<CC>({{I0, {1, 0}}, {X2, {1, 0}}}));
    EXPECT_EQ(text(product), "1 + x_(0)^2");
    // Only one part cancelling keeps the term.
    EXPECT_EQ(ok(multiply(u, poly<CC>({{I0, {1, 0}}, {X, {1, -1}}}))),
              poly<CC>({{I0, {1, 0}}, {X, {1, 0}}, {X2, {1, 1}}}));
    // Four distinct words survive because AB and BA differ for non-commutative operators.
    const RN ab = poly<RN>({{A, 1}, {B, 1}});
    EXPECT_EQ(text(ok(multiply(ab, poly<RN>({{A, 1}, {B, -1}})))),
              "A(0)A(0) - A(0)B(0) + B(0)A(0) - B(0)B(0)");
    // Multiplying by the identity word with coefficient 1 returns the operand unchanged.
    EXPECT_EQ(ok(multiply(ab, RN::of(J0, 1.0))), ab);
}

// p·q visits p's terms in order and, within each, q's terms in order; the
// contributions to one monomial are summed in exactly that order.
TEST(Polynomial, Multiply_SumsContributionsLeftOuterRightInner) {
    const RC p = poly<RC>({{I0, 1}, {X, 1}, {X2, -1}});
    // The other terms trace the same way: x gets 1 then 2^53, and 2^53 + 1 rounds to 2^53; x^3
    // gets 2^53 then −1, exactly 2^53 − 1; x^4 gets only −2^53.
    const RC q = poly<RC>({{I0, k2p53}, {X, 1}, {X2, k2p53}});
    // x^2 in p·q: 2^53, then 1 (rounds back to 2^53), then −2^53: exactly 0, removed.
    EXPECT_EQ(ok(multiply(p, q)), poly<RC>({{I0, k2p53}, {X, k2p53}, {X3, k2p53 - 1}, {X4, -k2p53}}));
    // x^2 in q·p: −2^53, then 1 (exact), then 2^53: 1.
    EXPECT_EQ(ok(multiply(q, p)), poly<RC>({{I0, k2p53}, {X, k2p53}, {X2, 1}, {X3, k2p53 - 1}, {X4, -k2p53}}));
}

TEST(Polynomial, Multiply_CancelledEntryRestartsWithTheNextContributionUnchanged) {
    // x^2 receives 1, −1 (removed), then 1e-300·(−1e-300) = −0.0, stored as is.
    const RC p = poly<RC>({{I0, 1}, {X, 1}, {X2, 1e-300}});
    // Beside x^2 the product has the constant −1e-300, x at −1 − 1e-300 which rounds to −1, x^3 at
    // 1 − 1e-300 which rounds to 1, and x^4 at 1e-300: five terms.
    const RC q = poly<RC>({{I0, -1e-300}, {X, -1}, {X2, 1}});
    const RC product = ok(multiply(p, q));
    ASSERT_EQ(product.terms().size(), 5u);
    const double* x2 = coefficient_of(product, X2);
    ASSERT_NE(x2, nullptr);
    EXPECT_EQ(*x2, 0.0);
    // The sign bit shows the stored value is the last contribution itself, since adding −0.0 to a
    // leftover +0.0 would give +0.0.
    EXPECT_TRUE(std::signbit(*x2));
}

TEST(Polynomial, Multiply_UnderflowedFirstContributionIsKeptAndASecondZeroRemovesIt) {
    // Every product underflows to 0; x receives two of them and goes away.
    const RC p = poly<RC>({{I0, 1e-200}, {X, 1e-200}});
    // The constant and x^2 each get a single underflowed contribution that is stored as 0; x gets
    // 0 + 0, a zero sum, and is removed.
    const RC product = ok(multiply(p, p));
    ASSERT_EQ(product.terms().size(), 2u);
    EXPECT_EQ(product.terms()[0].monomial, I0);
    EXPECT_EQ(product.terms()[1].monomial, X2);
    EXPECT_EQ(product.terms()[0].coefficient, 0.0);
    EXPECT_EQ(text(product), "0 + 0 * x_(0)^2");
    const RC single = ok(multiply(RC::of(X, 1e-200), RC::of(Y, 1e-200)));
    // A single underflowed contribution survives, so the product is x·y with coefficient 0 rather
    // than the zero polynomial.
    EXPECT_EQ(single, RC::of(mono_xy(), 0.0));
}

TEST(Polynomial, Multiply_MonomialsWithEqualHashValuesStayApart) {
    const NonCommutativeOperator l0 = ncop(U'\u0141', 0);  // hashes like A(0)
    // The assertion confirms the hash collision, so the checks below show that terms are told
    // apart by equality, not by hash value.
    ASSERT_EQ(NM::of(l0).hash(), A.hash());
    const RN p = poly<RN>({{A, 1}, {NM::of(l0), 2}});
    EXPECT_EQ(ok(multiply(p, J0)), p);
    EXPECT_EQ(ok(multiply(J0, p)), p);
    EXPECT_EQ(ok(multiply(p, RN::of(J0, 1.0))), p);
    const RN squared = ok(multiply(p, p));
    // All four words stay separate, each with the product of its operands' coefficients.
    EXPECT_EQ(squared, poly<RN>({{NM({a0, a0}, 0), 1}, {NM({a0, l0}, 0), 2}, {NM({l0, a0}, 0), 2},
                                 {NM({l0, l0}, 0), 4}}));
}

// The accumulation rule applied literally with an ordered map.
template <class M, class C>
struct ReferenceAccumulation {
    // std::map orders by the monomials' operator<, the same order poly sorts by, so polynomial()
    // can emit entries directly.
    std::map<M, C> entries;
    int removals = 0;
    int reinsertions = 0;
    // Marks each monomial erased at least once so that reinsertions counts entries that come back;
    // the [] lookup also inserts false entries, which only this map holds.
    std::map<M, bool> removed_once;

    // A new key takes the value as is, even zero; an existing key takes the sum, and a zero sum
    // erases the entry.
    void manage_entry(const M& m, C value) {
        auto it = entries.find(m);
        if (it == entries.end()) {
            if (removed_once[m]) ++reinsertions;
            entries.emplace(m, value);
            return;
        }
        const C sum = it->second + value;
        if (is_zero(sum)) {
            entries.erase(it);
            removed_once[m] = true;
            ++removals;
        } else {
            it->second = sum;
        }
    }
    // Terms come out in map key order, which is the sorted order the constructor is given
    // elsewhere.
    Polynomial<M, C> polynomial() const {
        typename Polynomial<M, C>::Terms terms;
        for (const auto& [m, c] : entries) terms.push_back({m, c});
        return Polynomial<M, C>(std::move(terms));
    }
};

TEST(Polynomial, Multiply_ManyCollidingTermsMatchOrderedMapAccumulation) {
    // All words of length ≤ 3 over seven operators: 400 terms, and a product
    // with 137257 distinct words of length ≤ 6.
    std::vector<NonCommutativeOperator> letters;
    // Seven distinct operators from three letters, all at index 0, so every word product below
    // succeeds.
    for (std::uint8_t i = 0; i < 7; ++i) letters.push_back(ncop(U'A' + i % 3, i / 3));
    std::vector<NM> words = {J0};
    // Each pass extends the words of the previous length by one operator, giving 1, 7, 49 and 343
    // words, 400 in all; begin and end bound the previous layer.
    for (std::size_t begin = 0, length = 0; length < 3; ++length) {
        const std::size_t end = words.size();
        for (std::size_t w = begin; w < end; ++w)
            for (const auto& op : letters) words.push_back(ok(multiply(words[w], op)));
        begin = end;
    }
    ASSERT_EQ(words.size(), 400u);
    // The two index formulas walk these eight values in different orders, so products of equal
    // size and opposite sign recur and some sums cancel.
    const double values[] = {1, -1, 0.5, -0.5, 2, 0.1, -0.3, 3};
    std::vector<RN::TermType> p_terms, q_terms;
    for (std::size_t i = 0; i < words.size(); ++i) {
        p_terms.push_back({words[i], values[(i * 5 + 1) % 8]});
        q_terms.push_back({words[i], values[(i * 3 + 2) % 8]});
    }
    const RN p = poly<RN>(p_terms);
    const RN q = poly<RN>(q_terms);

    ReferenceAccumulation<NM, double> reference;
    // Visits p outer and q inner, the order multiply is shown to use above, so the floating-point
    // sums should agree bit for bit.
    for (const auto& [a, ca] : p.terms())
        for (const auto& [b, cb] : q.terms()) reference.manage_entry(ok(multiply(a, b)), ca * cb);
    // These guards make sure the data reaches both the removal and the reinsertion paths that the
    // comparison is meant to cover.
    ASSERT_GT(reference.removals, 0);
    ASSERT_GT(reference.reinsertions, 0);

    const RN product = ok(multiply(p, q));
    EXPECT_EQ(product.terms().size(), reference.entries.size());
    EXPECT_TRUE(product == reference.polynomial());
}

// ---------------------------------------------------------------- powers

TEST(Polynomial, Power_ZeroPolynomialStaysZeroForEveryExponent) {
    // Even n = 0 gives zero here, not the identity, and 255 is the largest exponent the uint8_t
    // parameter takes.
    for (std::uint8_t n : {0, 1, 2, 255}) {
        EXPECT_TRUE(ok(power(RC{}, n)).is_zero());
        EXPECT_TRUE(ok(power(CN{}, n)).is_zero());
    }
}

TEST(Polynomial, Power_ZeroAndOneExponents) {
    const RC p = poly<RC>({{CM::of(x0_at1), 2}, {CM::of(y0_at1), -1}});
    // The zeroth power is the identity of the operand's unique index 1, with coefficient 1.
    EXPECT_EQ(ok(power(p, 0)), RC::of(CM::identity(1), 1.0));
    EXPECT_EQ(text(ok(power(p, 0))), "1");
    EXPECT_EQ(ok(power(p, 1)), p);
    const RN r = poly<RN>({{NM::of(b0_at1), 0.5}});
    EXPECT_EQ(ok(power(r, 0)), RN::of(NM::identity(1), 1.0));
    EXPECT_EQ(text(ok(power(r, 0))), "I");
    EXPECT_EQ(ok(power(r, 1)), r);
    const CC c = poly<CC>({{I0, {1, 1}}, {X, {0, -1}}});
    EXPECT_EQ(ok(power(c, 0)), CC::of(I0, {1, 0}));
    EXPECT_EQ(ok(power(c, 1)), c);
}

TEST(Polynomial, Power_MixedPolynomialFails) {
    const std::string message =
        "Can't compute the power of a polynomial having monomials with different moment matrix indices.";
    // The mixed check comes first, so even n = 0 and n = 1 fail instead of returning the identity
    // or the operand.
    for (std::uint8_t n : {0, 1, 2}) {
        expect_value_error(power(add(RC::of(x0), RC::of(y0_at1)), n), message);
        expect_value_error(power(add(CN::of(a0), CN::of(b0_at1)), n), message);
    }
}

TEST(Polynomial, Power_AgreesWithRepeatedProducts) {
    // The coefficients are small integers, i and 1 − i, so every product and sum is exact and the
    // grouping power uses cannot change the result.
    const RN q = poly<RN>({{NM::of(p0), 1}, {A, -1}, {NM({a0, b0}, 0), 2}});
    const CC c = poly<CC>({{I0, {0, 1}}, {X, {1, -1}}, {CM::of(cvar(U'P', 0, test::projector_at())), {2, 0}}});
    RN expected_q = RN::of(J0, 1.0);
    CC expected_c = CC::of(I0, {1, 0});
    for (std::uint8_t n = 0; n <= 6; ++n) {
        SCOPED_TRACE(testing::Message() << "n = " << int{n});
        EXPECT_EQ(ok(power(q, n)), expected_q);
        EXPECT_EQ(ok(power(c, n)), expected_c);
        expected_q = ok(multiply(expected_q, q));
        expected_c = ok(multiply(expected_c, c));
    }
}

// Binary exponentiation: x = p, acc = identity; while n ≠ 1: odd n gives
// acc = acc·x and n − 1, then x = x·x, stop when n ≤ 3, else halve n; the
// result is x·acc. The coefficients are chosen so that the grouping shows.
TEST(Polynomial, Power_MultipliesInBinaryExponentiationOrder) {
    // 0.1 and 0.7 are inexact in binary, so differently grouped products round differently, as the
    // ASSERT_NE lines require.
    const RC p = poly<RC>({{I0, 0.1}, {X, 0.1}, {X2, 0.7}});
    const RC one = RC::of(I0, 1.0);
    const auto mul = [](const RC& a, const RC& b) { return ok(multiply(a, b)); };
    const RC p2 = mul(p, p);
    const RC p4 = mul(p2, p2);
    ASSERT_NE(mul(p2, p), mul(p, p2));
    ASSERT_NE(mul(p4, p), mul(p, p4));
    ASSERT_NE(mul(p4, p2), mul(p2, p4));
    ASSERT_NE(mul(p4, mul(p, p2)), mul(p4, mul(p2, p)));
    ASSERT_NE(mul(p4, mul(p, p2)), mul(mul(p, p2), p4));

    // n = 2: x becomes p·p and n = 2 ≤ 3 stops the loop, leaving (p·p)·one.
    EXPECT_EQ(ok(power(p, 2)), mul(mul(p, p), one));
    EXPECT_EQ(ok(power(p, 3)), mul(mul(p, p), mul(one, p)));
    EXPECT_EQ(ok(power(p, 4)), mul(mul(p2, p2), one));
    EXPECT_EQ(ok(power(p, 5)), mul(mul(p2, p2), mul(one, p)));
    EXPECT_EQ(ok(power(p, 6)), mul(mul(p2, p2), mul(one, p2)));
    // n = 7 traces as acc = one·p, n = 6, x = p2, halve to 3; then acc = (one·p)·p2, n = 2, x =
    // p2·p2, stop; result (p2·p2)·((one·p)·p2).
    EXPECT_EQ(ok(power(p, 7)), mul(mul(p2, p2), mul(mul(one, p), p2)));
}

TEST(Polynomial, Power_FailsWithTheMonomialProductError) {
    // x^128 squared needs x^256, which the monomial product rejects with a value error that power
    // passes on; x^85 cubed reaches x^255 and succeeds.
    const auto r = power(RC::of(power(x0, 128), 1.0), 2);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Error::Kind::Value);
    EXPECT_EQ(ok(power(RC::of(power(x0, 85), 1.0), 3)), RC::of(power(x0, 255), 1.0));
}

// ---------------------------------------------------------------- chop, degree, adjoint, grouping

TEST(Polynomial, Chop_RealKeepsOnlyMagnitudesStrictlyAboveDelta) {
    const RC p = poly<RC>({{I0, -0.6}, {X, 0.5}, {Y, 0.6}, {X2, -0.5}, {X3, kNaN}, {X4, -kInf}});
    // Magnitudes equal to delta (0.5 and −0.5) go, the NaN goes because no comparison holds, and
    // −inf stays.
    EXPECT_EQ(chop(p, 0.5), poly<RC>({{I0, -0.6}, {Y, 0.6}, {X4, -kInf}}));
    // With a NaN or infinite delta no magnitude is strictly greater, so every term goes.
    EXPECT_TRUE(chop(p, kNaN).is_zero());
    EXPECT_TRUE(chop(p, kInf).is_zero());
    const RC zero_term = poly<RC>({{I0, 0}, {X, 1e-300}});
    // Delta 0 drops the exact zero coefficient; a negative delta keeps even that one.
    EXPECT_EQ(chop(zero_term, 0.0), RC::of(X, 1e-300));
    EXPECT_EQ(chop(zero_term, -1.0), zero_term);
    const RN mixed = add(RN::of(a0), RN::of(NM::of(b0_at1), 0.25));
    // chop filters terms one by one without an index check, so a mixed polynomial is accepted.
    EXPECT_EQ(chop(mixed, 0.3), RN::of(a0));
}

TEST(Polynomial, Chop_ComplexZeroesSmallPartsThenTestsTheModulus) {
    struct Case {
        Complex c;
        double delta;
        bool kept;
        Complex result;
    };
    // A part with magnitude ≤ delta becomes 0 first, then the term stays only if the modulus of
    // what is left exceeds delta: (0.3, 0.5) at 0.45 loses 0.3 and keeps modulus 0.5; (0.6, −0.8)
    // keeps both parts, modulus 1.
    const std::vector<Case> cases = {
        {{1e-12, 2}, 1e-9, true, {0, 2}},
        {{3, -1e-12}, 1e-9, true, {3, 0}},
        {{0.3, 0.5}, 0.45, true, {0, 0.5}},
        {{0.3, 0.4}, 0.45, false, {}},
        {{0.5, 0.5}, 0.6, false, {}},  // |c| > 0.6, but both parts go first
        {{0.5, 0.5}, 0.5, false, {}},
        {{0.6, -0.8}, 0.5, true, {0.6, -0.8}},
        {{0, 0}, 0, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.c.re << ", " << c.c.im << " chopped at " << c.delta);
        // Both families chop alike for finite values; the (5, 5) term is kept in every case and
        // shows the chop works term by term.
        const CC chopped = chop(poly<CC>({{X, c.c}, {Y, {5, 5}}}), c.delta);
        const CN chopped_nc = chop(poly<CN>({{A, c.c}, {B, {5, 5}}}), c.delta);
        EXPECT_EQ(chopped, c.kept ? poly<CC>({{X, c.result}, {Y, {5, 5}}}) : CC::of(Y, {5, 5}));
        EXPECT_EQ(chopped_nc, c.kept ? poly<CN>({{A, c.result}, {B, {5, 5}}}) : CN::of(B, {5, 5}));
    }
}

TEST(Polynomial, Chop_NaNPartsDifferBetweenFamilies) {
    // Commutative: a NaN part stays NaN, so the modulus is NaN (or inf) and decides.
    EXPECT_TRUE(chop(CC::of(X, {kNaN, 5}), 1.0).is_zero());
    EXPECT_TRUE(chop(CC::of(X, {5, kNaN}), 1.0).is_zero());
    // (NaN, ∞) has an infinite modulus, which exceeds 1, so the term stays with its NaN part
    // unchanged.
    const CC inf_kept = chop(CC::of(X, {kNaN, kInf}), 1.0);
    ASSERT_EQ(inf_kept.terms().size(), 1u);
    EXPECT_TRUE(std::isnan(inf_kept.terms()[0].coefficient.re));
    EXPECT_EQ(inf_kept.terms()[0].coefficient.im, kInf);
    // Non-commutative: a NaN part becomes 0.
    EXPECT_EQ(chop(CN::of(A, {kNaN, 5}), 1.0), CN::of(A, {0, 5}));
    EXPECT_EQ(chop(CN::of(A, {5, kNaN}), 1.0), CN::of(A, {5, 0}));
    EXPECT_TRUE(chop(CN::of(A, {kNaN, kNaN}), 1.0).is_zero());
    // The NaN part becomes 0, leaving (0, 5), whose modulus 5 is not above 5, so the term goes.
    EXPECT_TRUE(chop(CN::of(A, {kNaN, 5}), 5.0).is_zero());
    // A NaN delta drops every term in all four kinds.
    EXPECT_TRUE(chop(CC::of(X, {1, 1}), kNaN).is_zero());
    EXPECT_TRUE(chop(CN::of(A, {1, 1}), kNaN).is_zero());
    EXPECT_TRUE(chop(RN::of(A, 1.0), kNaN).is_zero());
}

TEST(Polynomial, Degree_LargestMonomialDegree) {
    // An empty polynomial has degree 0, the same as a constant.
    EXPECT_EQ(degree(RC{}), 0u);
    EXPECT_EQ(degree(CN{}), 0u);
    EXPECT_EQ(degree(RC::of(I0, 5.0)), 0u);
    // x·y^2·z has degree 1 + 2 + 1 = 4, the largest among the terms.
    EXPECT_EQ(degree(poly<RC>({{X3, 1}, {CM({{x0, 1}, {y0, 2}, {z0, 1}}, 0), 1}, {I0, 1}})), 4u);
    EXPECT_EQ(degree(poly<RN>({{NM({a0, b0, a0}, 0), 1}, {B, 2}, {NM::of(b0_at1), 1}})), 3u);
}

TEST(Polynomial, Adjoint_ConjugatesCoefficientsAndResorts) {
    // (1+2i)·x + 3·x^* → (1−2i)·x^* + 3·x, and x sorts first.
    const CC c = poly<CC>({{X, {1, 2}}, {CM::of(x0.adjoint()), {3, 0}}});
    const CC a = adjoint(c);
    ASSERT_EQ(a.terms().size(), 2u);
    EXPECT_EQ(a.terms()[0].monomial, X);
    EXPECT_EQ(a.terms()[0].coefficient, (Complex{3, 0}));
    EXPECT_TRUE(std::signbit(a.terms()[0].coefficient.im));
    EXPECT_EQ(a.terms()[1].monomial, CM::of(x0.adjoint()));
    EXPECT_EQ(a.terms()[1].coefficient, (Complex{1, -2}));
    EXPECT_EQ(text(adjoint(CC::of(x0))), "x_(0)^*");

    const NM ab({a0, b0}, 0);
    const RN r = poly<RN>({{ab, 2}, {NM::of(b0.adjoint()), -3}, {J0, 1}});
    EXPECT_EQ(adjoint(r), poly<RN>({{NM({b0.adjoint(), a0.adjoint()}, 0), 2}, {B, -3}, {J0, 1}}));
    EXPECT_EQ(text(adjoint(r)), "I - 3 * B(0) + 2 * B(0)^\u2020A(0)^\u2020");
    // Taking the adjoint twice gives back r exactly.
    EXPECT_EQ(adjoint(adjoint(r)), r);
}

TEST(Polynomial, ByMomentMatrixId_GroupsTermsInAscendingIndexOrder) {
    const RC p = poly<RC>({{CM::of(z0_at2), 1}, {I0, 2}, {CM::of(y0_at1), 3}, {X, 4}, {CM::identity(2), 5}});
    // Groups come out ascending by index; inside a group the terms keep monomial order, identity
    // first.
    const auto groups = by_moment_matrix_id(p);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].first, 0);
    EXPECT_EQ(groups[0].second, poly<RC>({{I0, 2}, {X, 4}}));
    EXPECT_EQ(groups[1].first, 1);
    EXPECT_EQ(groups[1].second, RC::of(CM::of(y0_at1), 3.0));
    EXPECT_EQ(groups[2].first, 2);
    EXPECT_EQ(groups[2].second, poly<RC>({{CM::identity(2), 5}, {CM::of(z0_at2), 1}}));
    // A zero polynomial yields no group at all.
    EXPECT_TRUE(by_moment_matrix_id(RC{}).empty());
    const auto single = by_moment_matrix_id(CN::of(NM::of(b0_at1), {0, 1}));
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].first, 1);
}

TEST(Polynomial, UniqueMomentMatrixId_AbsentForZeroAndMixed) {
    EXPECT_FALSE(RC{}.unique_moment_matrix_id().has_value());
    EXPECT_FALSE(add(RC::of(x0), RC::of(y0_at1)).unique_moment_matrix_id().has_value());
    // A single-operator polynomial reports its operator's index; an identity of index 7 reports 7.
    EXPECT_EQ(RC::of(z0_at2).unique_moment_matrix_id(), std::optional<std::uint8_t>(2));
    EXPECT_EQ(RN::of(NM::identity(7), 1.0).unique_moment_matrix_id(), std::optional<std::uint8_t>(7));
}

TEST(Polynomial, ToComplex_KeepsEveryTermIncludingZeros) {
    const RC p = poly<RC>({{I0, 0}, {X, -2.5}});
    // Unlike add, to_complex keeps the zero coefficient, turning it into (0, 0).
    EXPECT_EQ(to_complex(p), poly<CC>({{I0, {0, 0}}, {X, {-2.5, 0}}}));
    // of on an operator alone gives coefficient 1.
    EXPECT_EQ(RC::of(x0), RC::of(X, 1.0));
    EXPECT_EQ(CN::of(a0), CN::of(A, {1, 0}));
}

// ---------------------------------------------------------------- printing

template <class P>
void expect_texts(const std::vector<std::pair<P, std::string>>& cases) {
    // Compares each polynomial's text with the expected string; each family below uses it.
    for (const auto& [p, expected] : cases) EXPECT_EQ(text(p), expected);
}

TEST(Polynomial, Text_RealCommutative) {
    // Real text omits a coefficient of 1, prints −1 as a leading "-", joins a negative coefficient
    // with " - ", prints small values in fixed notation, keeps a "+" joiner before −0.0 printed as
    // "-0", and prints two constants of different indices side by side.
    expect_texts<RC>({
        {RC{}, "0"},
        {poly<RC>({{I0, -1}, {X, 2}}), "-1 + 2 * x_(0)"},
        {RC::of(X, -1.0), "-x_(0)"},
        {RC::of(I0, 1.0), "1"},
        {RC::of(I0, -1.0), "-1"},
        {RC::of(I0, 0.0), "0"},
        {poly<RC>({{I0, 2.5}, {X, 1}, {Y, -1}}), "2.5 + x_(0) - y_(0)"},
        {poly<RC>({{X, 0.5}, {X2, -1e-10}}), "0.5 * x_(0) - 0.0000000001 * x_(0)^2"},
        {poly<RC>({{I0, 1}, {X, -0.0}}), "1 + -0 * x_(0)"},
        {RC::of(X, -0.0), "-0 * x_(0)"},
        {RC::of(X, kNaN), "NaN * x_(0)"},
        {poly<RC>({{X, -kInf}, {Y, kInf}}), "-inf * x_(0) + inf * y_(0)"},
        {add(RC::of(x0), RC::of(y0_at1)), "x_(0) + y_(0)"},
        {poly<RC>({{I0, 1}, {CM::identity(1), 2}}), "1 + 2"},
    });
}

TEST(Polynomial, Text_RealNonCommutative) {
    // Non-commutative identity terms keep the "I": a zero coefficient prints "0 * I" where the
    // commutative family prints "0", and an identity of index 4 also prints "I".
    expect_texts<RN>({
        {RN{}, "0"},
        {poly<RN>({{J0, -1}, {A, 2}}), "-I + 2 * A(0)"},
        {RN::of(J0, 1.0), "I"},
        {RN::of(J0, 3.0), "3 * I"},
        {RN::of(J0, 0.0), "0 * I"},
        {RN::of(NM::identity(4), 1.0), "I"},
        {poly<RN>({{A, -1}, {B, 1}}), "-A(0) + B(0)"},
        {poly<RN>({{NM({a0, a0.adjoint()}, 0), 0.25}, {B, -2}}), "0.25 * A(0)A(0)^\u2020 - 2 * B(0)"},
    });
}

TEST(Polynomial, Text_ComplexCommutative) {
    // Complex text writes a negative real coefficient as "- " with a space, a pure imaginary one
    // as "1i" and a general one in parentheses; a −0.0 part counts as zero, so (1, −0.0) prints as
    // plain "x_(0)", and a constant prints without parentheses.
    expect_texts<CC>({
        {CC{}, "0"},
        {CC::of(X, {-3, 0}), "- 3 * x_(0)"},
        {CC::of(X, {-1, 0}), "- x_(0)"},
        {CC::of(X, {0, 1}), "1i * x_(0)"},
        {CC::of(X, {1, 1}), "(1+1i) * x_(0)"},
        {CC::of(X, {-1, -1}), "(-1-1i) * x_(0)"},
        {CC::of(X, {-0.0, -2}), "- 2i * x_(0)"},
        {CC::of(X, {1, -0.0}), "x_(0)"},
        {CC::of(X, {0.5, -0.0}), "0.5 * x_(0)"},
        {CC::of(X, {0, 0}), "0 * x_(0)"},
        {poly<CC>({{X, {1, 0}}, {Y, {0, -2}}}), "x_(0) - 2i * y_(0)"},
        {poly<CC>({{I0, {2, 0}}, {X, {0, -1}}, {Y, {-1, 0}}}), "2 - 1i * x_(0) - y_(0)"},
        {CC::of(I0, {1, 2}), "1+2i"},
        {CC::of(I0, {0, -3}), "- 3i"},
        {CC::of(I0, {-2, 0}), "- 2"},
        {CC::of(I0, {0, 1}), "1i"},
        {CC::of(I0, {-1, -1}), "-1-1i"},
        {CC::of(I0, {0, 0}), "0"},
        {CC::of(X, {kNaN, 0}), "NaN * x_(0)"},
    });
}

TEST(Polynomial, Text_ComplexNonCommutative) {
    // On the identity, a general complex coefficient keeps its parentheses and " * I", and −1
    // prints as "- I".
    expect_texts<CN>({
        {CN{}, "0"},
        {CN::of(J0, {1, 0}), "I"},
        {CN::of(J0, {1, 2}), "(1+2i) * I"},
        {CN::of(J0, {0, 1}), "1i * I"},
        {CN::of(J0, {-1, 0}), "- I"},
        {CN::of(J0, {3, 0}), "3 * I"},
        {poly<CN>({{J0, {-2, 0}}, {A, {0, -1}}}), "- 2 * I - 1i * A(0)"},
        {poly<CN>({{A, {2, 0}}, {B, {1, -1}}}), "2 * A(0) + (1-1i) * B(0)"},
    });
}

}  // namespace
}  // namespace quarvine
