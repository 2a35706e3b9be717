// Unit tests of commutative monomials: products, powers, order, text, hash and adjoint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "commutative_monomial.hpp"
#include "test_support.hpp"

namespace quarvine {
namespace {

using M = CommutativeMonomial;
using Op = CommutativeOperator;
using test::expect_value_error;
using test::ok;
using test::at;
using test::cvar;
using test::reference_word_hash;

// A monomial from factors in any order; all operators must carry `mm`.
M mono(std::vector<Factor> factors, std::uint8_t mm = 0) {
    // Sorting with Factor's own ordering lets callers list factors in any order, so two calls with
    // the same factors always build equal monomials.
    std::sort(factors.begin(), factors.end());
    return M(M::Factors(factors.data(), factors.data() + factors.size()), mm);
}

// These operators take the default flags, and the error messages below show them at moment matrix
// index 0.
const Op x0 = cvar(U'x', 0);
const Op x1 = cvar(U'x', 1);
const Op x2 = cvar(U'x', 2);
const Op x3 = cvar(U'x', 3);
const Op y0 = cvar(U'y', 0);
const Op y1 = cvar(U'y', 1);
const Op z0 = cvar(U'z', 0);
// ry0 shares label and index with y0 but is self-adjoint, so adjoint() leaves it unchanged.
const Op ry0 = cvar(U'y', 0, {.self_adjoint = true});
// p0 is a projector, so repeated factors of it collapse to power 1, as the cases of p0·p0 and
// power(p0, n) show.
const Op p0 = cvar(U'P', 0, test::projector_at());

TEST(CommutativeMonomial, Multiply_OperatorByOperator) {
    struct Case {
        Op o, p;
        std::string text;
        M expected;
    };
    // at(3) moves both operands to index 3, and the mono helper must then be given 3 as well.
    const Op x0_at3 = cvar(U'x', 0, at(3));
    const Op y0_at3 = cvar(U'y', 0, at(3));
    // The cases show the rules: x0·x0 raises the power to 2, P·P stays P, x1·x0 is sorted to
    // x_(0)x_(1), and x0 and its adjoint stay separate factors.
    const std::vector<Case> cases = {
        {x0, x0, "x_(0)^2", mono({{x0, 2}})},
        {p0, p0, "P_(0)", mono({{p0, 1}})},
        {x1, x0, "x_(0)x_(1)", mono({{x0, 1}, {x1, 1}})},
        {x0, x0.adjoint(), "x_(0)x_(0)^*", mono({{x0, 1}, {x0.adjoint(), 1}})},
        {y0_at3, x0_at3, "x_(0)y_(0)", mono({{x0_at3, 1}, {y0_at3, 1}}, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const M product = ok(multiply(c.o, c.p));
        EXPECT_EQ(product, c.expected);
        EXPECT_EQ(product.text(), c.text);
        // The product takes the index of its first operand, which both operands share in every
        // case.
        EXPECT_EQ(product.moment_matrix_id(), c.o.moment_matrix_id());
    }
}

// Both operands are operators, yet the expected message calls the second one a monomial, and the
// test keeps that wording.
TEST(CommutativeMonomial, Multiply_OperatorsOfDifferentIndicesSayMonomialForTheSecond) {
    expect_value_error(multiply(x0, cvar(U'y', 0, at(1))),
                       "Cannot multiply operator x_(0) with moment matrix index 0 with monomial y_(0) with moment "
                       "matrix index 1.");
}

TEST(CommutativeMonomial, Multiply_OperatorAndMonomialCommute) {
    struct Case {
        Op o;
        M m;
        M expected;
    };
    // w5 sits at index 5, so it checks that identity(5) absorbs an operator of the same index.
    const Op w5 = cvar(U'w', 4, at(5));
    // The cases raise an existing power, absorb a repeated projector, append z0 at the end, insert
    // x1 between x0 and x2, prepend x0, and reach the largest power, 254 + 1 = 255.
    const std::vector<Case> cases = {
        {x0, mono({{x0, 1}, {y0, 1}}), mono({{x0, 2}, {y0, 1}})},
        {p0, mono({{p0, 1}, {y0, 1}}), mono({{p0, 1}, {y0, 1}})},
        {p0, mono({{y0, 3}}), mono({{p0, 1}, {y0, 3}})},
        {z0, mono({{x0, 1}, {y0, 1}}), mono({{x0, 1}, {y0, 1}, {z0, 1}})},
        {x1, mono({{x0, 2}, {x2, 1}}), mono({{x0, 2}, {x1, 1}, {x2, 1}})},
        {x0, mono({{x1, 1}, {x2, 1}}), mono({{x0, 1}, {x1, 1}, {x2, 1}})},
        {x0, M::identity(0), mono({{x0, 1}})},
        {w5, M::identity(5), mono({{w5, 1}}, 5)},
        {x0, mono({{x0, 254}}), mono({{x0, 255}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.text());
        EXPECT_EQ(ok(multiply(c.o, c.m)), c.expected);
        // Factors commute, so both operand orders must give the same monomial.
        EXPECT_EQ(ok(multiply(c.m, c.o)), c.expected);
    }
}

TEST(CommutativeMonomial, Multiply_OperatorAndMonomialMismatchNamesOperatorFirstOnEitherSide) {
    const Op x0_at1 = cvar(U'x', 0, at(1));
    // The message names the operator first whichever side it is on.
    const std::string message =
        "Cannot multiply operator x_(0) with moment matrix index 1 with monomial 1 with moment matrix index 0.";
    expect_value_error(multiply(x0_at1, M::identity(0)), message);
    expect_value_error(multiply(M::identity(0), x0_at1), message);
    // The message reports each operand's own index, 2 for z_(7) and 0 for the monomial.
    expect_value_error(multiply(mono({{x0, 2}, {y0, 1}}), cvar(U'z', 7, at(2))),
                       "Cannot multiply operator z_(7) with moment matrix index 2 with monomial x_(0)^2y_(0) with "
                       "moment matrix index 0.");
}

TEST(CommutativeMonomial, Multiply_MonomialsMergePowers) {
    struct Case {
        M a, b;
        std::string text;
    };
    const Op x0_at4 = cvar(U'x', 0, at(4));
    const std::vector<Case> cases = {
        {mono({{x0, 2}}), mono({{x0, 1}, {y1, 1}}), "x_(0)^3y_(1)"},
        {mono({{p0, 1}, {x0, 1}}), mono({{p0, 1}, {y0, 2}}), "P_(0)x_(0)y_(0)^2"},
        {mono({{x0, 1}, {x2, 1}}), mono({{x1, 1}, {x3, 1}}), "x_(0)x_(1)x_(2)x_(3)"},
        {mono({{x1, 1}, {x3, 4}}), mono({{x0, 2}, {x3, 1}}), "x_(0)^2x_(1)x_(3)^5"},
        {mono({{x0, 1}}), mono({{x0.adjoint(), 1}}), "x_(0)x_(0)^*"},
        {M::identity(0), mono({{x0, 1}}), "x_(0)"},
        {mono({{x0, 1}}), M::identity(0), "x_(0)"},
        {M::identity(0), M::identity(0), "1"},
        {mono({{x0_at4, 1}}, 4), mono({{x0_at4, 3}}, 4), "x_(0)^4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const M product = ok(multiply(c.a, c.b));
        EXPECT_EQ(product.text(), c.text);
        EXPECT_EQ(product.moment_matrix_id(), c.a.moment_matrix_id());
        // Multiplication commutes, so swapping the operands must give an equal product.
        EXPECT_EQ(product, ok(multiply(c.b, c.a)));
    }
    // Identities at a non-zero index multiply to the identity at that same index.
    EXPECT_EQ(ok(multiply(M::identity(6), M::identity(6))), M::identity(6));
}

TEST(CommutativeMonomial, Multiply_MonomialIndexMismatchNamesLeftOrRightOperandFirst) {
    const M x_at1 = M::of(cvar(U'x', 0, at(1)));
    expect_value_error(multiply(M::identity(0), x_at1),
                       "Cannot multiply monomial 1 with moment matrix index 0 with monomial x_(0) with moment "
                       "matrix index 1.");
    // right_first only changes which operand the message names first, here the right one at index
    // 1.
    expect_value_error(multiply(M::identity(0), x_at1, /*right_first=*/true),
                       "Cannot multiply monomial x_(0) with moment matrix index 1 with monomial 1 with moment "
                       "matrix index 0.");
    // With right_first the right operand, the identity at index 9, is named first.
    expect_value_error(multiply(mono({{x0, 2}, {y0, 1}}), M::identity(9), /*right_first=*/true),
                       "Cannot multiply monomial 1 with moment matrix index 9 with monomial x_(0)^2y_(0) with "
                       "moment matrix index 0.");
    // On success right_first leaves the product unchanged.
    EXPECT_EQ(ok(multiply(M::identity(0), M::of(x0), /*right_first=*/true)), M::of(x0));
}

// Powers above 255 do not fit the data model; this project reports them as a
// value error rather than wrapping or saturating.
TEST(CommutativeMonomial, Multiply_PowerAbove255IsAValueError) {
    // The ASSERT prints the unexpected product's text when the call succeeds instead of failing.
    const auto expect_overflow = [](const Result<M>& r) {
        ASSERT_FALSE(r.ok()) << "got " << r.value().text();
        EXPECT_EQ(r.error().kind, Error::Kind::Value);
        EXPECT_FALSE(r.error().message.empty());
    };
    // 200 + 55 = 255 still fits, while 200 + 56 = 256 on the next line does not.
    EXPECT_EQ(ok(multiply(mono({{x0, 200}}), mono({{x0, 55}, {y0, 1}}))), mono({{x0, 255}, {y0, 1}}));
    expect_overflow(multiply(mono({{x0, 200}}), mono({{x0, 56}})));
    // An overflow in any factor fails the product, here y0 at 255 + 1.
    expect_overflow(multiply(mono({{x0, 1}, {y0, 255}}), mono({{y0, 1}})));
    expect_overflow(multiply(mono({{x0, 255}}), x0));
    expect_overflow(multiply(x0, mono({{x0, 255}})));
    // A projector factor keeps power 1, so multiplying by p0 adds nothing to x0, which may stay at
    // 255.
    EXPECT_EQ(ok(multiply(mono({{p0, 1}, {x0, 255}}), p0)), mono({{p0, 1}, {x0, 255}}));
    // Powers multiply, so 2·127 = 254 fits and 2·128 = 256 overflows.
    EXPECT_EQ(ok(power(mono({{x0, 2}}), 127)), mono({{x0, 254}}));
    expect_overflow(power(mono({{x0, 2}}), 128));
    // 16·16 = 256 overflows for x0 even though y0 only reaches 16.
    expect_overflow(power(mono({{y0, 1}, {x0, 16}}), 16));
    // x0 reaches 1·255 = 255 and the projector stays at power 1.
    EXPECT_EQ(ok(power(mono({{p0, 1}, {x0, 1}}), 255)), mono({{p0, 1}, {x0, 255}}));
}

TEST(CommutativeMonomial, Power_OfOperator) {
    const Op y_at2 = cvar(U'y', 3, at(2));
    // The power of an operator is compared without ok(), so it is a monomial rather than a Result,
    // and power 0 gives the identity at the operator's index, identity(2) for y_at2.
    EXPECT_EQ(power(x0, 0), M::identity(0));
    EXPECT_EQ(power(x0, 0).text(), "1");
    EXPECT_EQ(power(y_at2, 0), M::identity(2));
    EXPECT_EQ(power(x0, 1), M::of(x0));
    EXPECT_EQ(power(x0, 255).text(), "x_(0)^255");
    EXPECT_EQ(power(y_at2, 4), mono({{y_at2, 4}}, 2));
    // A projector gives the same single-factor monomial for every power tested from 1 up.
    for (std::uint8_t n : {1, 2, 3, 255}) EXPECT_EQ(power(p0, n), M::of(p0));
}

TEST(CommutativeMonomial, Power_OfMonomialEqualsRepeatedProduct) {
    EXPECT_EQ(ok(power(mono({{x0, 1}, {y0, 1}}), 3)).text(), "x_(0)^3y_(0)^3");
    EXPECT_EQ(ok(power(M::identity(4), 9)), M::identity(4));
    const Op q2 = cvar(U'q', 2, at(2));
    const Op p2 = cvar(U'P', 2, test::projector_at(2));
    const std::vector<M> bases = {mono({{x0, 2}, {p0, 1}, {y0.adjoint(), 1}}), mono({{q2, 3}, {p2, 1}}, 2),
                                  mono({{p0, 1}})};
    for (const M& m : bases) {
        // expected starts at the identity of m's index and gains one factor of m per step, so
        // power(m, n) is checked against the n-fold product for n = 0..9.
        M expected = M::identity(m.moment_matrix_id());
        for (std::uint8_t n = 0; n <= 9; ++n) {
            SCOPED_TRACE(testing::Message() << m.text() << " ^ " << int{n});
            EXPECT_EQ(ok(power(m, n)), expected);
            expected = ok(multiply(expected, m));
        }
    }
}

// Monomials compare factor by factor, with a shorter prefix first, so degree plays no part.
TEST(CommutativeMonomial, Order_LexicographicNotByDegree) {
    std::vector<M> monomials = {M::of(x1), mono({{x0, 2}}), mono({{x0, 1}, {x1, 1}}), M::of(x0), M::identity(0)};
    std::sort(monomials.begin(), monomials.end());
    std::vector<std::string> texts;
    for (const M& m : monomials) texts.push_back(m.text());
    // x_(0) precedes x_(0)x_(1) as its prefix, and x_(0)x_(1) precedes x_(0)^2 because the first
    // factors differ only in power, 1 < 2.
    EXPECT_EQ(texts, (std::vector<std::string>{"1", "x_(0)", "x_(0)x_(1)", "x_(0)^2", "x_(1)"}));
    EXPECT_EQ(monomials.front(), M::identity(0));

    // identity(255) sorts before a monomial at index 0, so factors decide before the index, which
    // only separates identities.
    EXPECT_NE(M::identity(0), M::identity(1));
    EXPECT_LT(M::identity(0), M::identity(1));
    EXPECT_LT(M::identity(255), M::of(x0));
    EXPECT_LT(mono({{x0, 2}}), mono({{x0, 3}}));
    EXPECT_LT(mono({{x0, 1}, {z0, 1}}), mono({{x0, 9}, {y0, 1}}));  // the power decides before later factors
    EXPECT_LT(mono({{x0, 1}, {y0, 9}}), mono({{x0, 1}, {z0, 1}}));
    // An operator sorts before its adjoint.
    EXPECT_LT(M::of(x0), M::of(x0.adjoint()));
}

TEST(CommutativeMonomial, Text_FactorsInOperatorOrder) {
    // Operators order by index before label, so y_(0) falls between x_(0) and x_(1).
    EXPECT_EQ(mono({{x1, 1}, {y0, 1}, {x0, 2}}).text(), "x_(0)^2y_(0)x_(1)");
    // The adjoint mark comes before the power.
    EXPECT_EQ(mono({{x0.adjoint(), 2}}).text(), "x_(0)^*^2");
    EXPECT_EQ(mono({{cvar(U'\u03B1', 12), 10}}).text(), "\u03B1_(12)^10");
    EXPECT_EQ(M::identity(0).text(), "1");
    // The identity prints as 1 whatever its index.
    EXPECT_EQ(M::identity(7).text(), "1");
    // append_text adds to the end of the string and keeps what was already there.
    std::string out = "c=";
    mono({{y0, 1}}).append_text(out);
    EXPECT_EQ(out, "c=y_(0)");
}

TEST(CommutativeMonomial, Hash_SingleFactorOrWordHash) {
    // A single factor of power 1 hashes as its operator, also with the adjoint flag and index 5 on
    // the next lines.
    EXPECT_EQ(M::of(x0).hash(), x0.hash());
    EXPECT_EQ(M::of(x0).hash(), 0x3456fd33e3cdc602ULL);
    const Op c5 = cvar(U'c', 9, {.adjoint = true, .moment_matrix_id = 5});
    EXPECT_EQ(M::of(c5).hash(), c5.hash());
    // An identity feeds only its index to the word hash; in other cases each factor feeds its
    // operator hash and power in factor order, then the index.
    EXPECT_EQ(M::identity(0).hash(), 0u);
    EXPECT_EQ(M::identity(3).hash(), reference_word_hash({3}));
    EXPECT_EQ(mono({{x0, 2}}).hash(), reference_word_hash({x0.hash(), 2, 0}));
    const Op y1_at2 = cvar(U'y', 1, at(2));
    const Op x0c_at2 = cvar(U'x', 0, {.adjoint = true, .moment_matrix_id = 2});
    // x0c_at2 is fed first because it sorts before y1_at2, index 0 before index 1.
    EXPECT_EQ(mono({{y1_at2, 1}, {x0c_at2, 3}}, 2).hash(),
              reference_word_hash({x0c_at2.hash(), 3, y1_at2.hash(), 1, 2}));
}

TEST(CommutativeMonomial, Adjoint_ConjugatesNonRealFactorsAndResorts) {
    // The non-self-adjoint x0 is conjugated, while the self-adjoint ry0 stays y_(0).
    EXPECT_EQ(mono({{x0, 1}, {ry0, 1}}).adjoint().text(), "x_(0)^*y_(0)");
    EXPECT_EQ(mono({{x0, 2}}).adjoint().text(), "x_(0)^*^2");
    // Conjugation swaps the powers of x0 and x0^*, and the result is re-sorted, while the
    // projector P stays unconjugated.
    const M mixed = mono({{x0, 1}, {x0.adjoint(), 2}, {p0, 1}});
    EXPECT_EQ(mixed.text(), "P_(0)x_(0)x_(0)^*^2");
    const M adjoint = mixed.adjoint();
    EXPECT_EQ(adjoint, mono({{x0, 2}, {x0.adjoint(), 1}, {p0, 1}}));
    EXPECT_EQ(adjoint.text(), "P_(0)x_(0)^2x_(0)^*");
    // Taking the adjoint twice gives back the original.
    EXPECT_EQ(adjoint.adjoint(), mixed);
    const Op w_at3 = cvar(U'w', 1, at(3));
    // The adjoint keeps the moment matrix index.
    EXPECT_EQ(mono({{w_at3, 4}}, 3).adjoint(), mono({{w_at3.adjoint(), 4}}, 3));
    EXPECT_EQ(M::identity(8).adjoint(), M::identity(8));
}

TEST(CommutativeMonomial, Degree_SumsPowers) {
    EXPECT_EQ(M::identity(0).degree(), 0u);
    // 3 + 1 + 1 = 5, so a projector factor counts its power of 1.
    EXPECT_EQ(mono({{x0, 3}, {y0, 1}, {p0, 1}}).degree(), 5u);
}

}  // namespace
}  // namespace quarvine
