// Unit tests of non-commutative monomials: products with the projector rule,
// powers with their memory limit and cancellation, order, text, hash and adjoint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "noncommutative_monomial.hpp"
#include "test_support.hpp"

namespace quarvine {
namespace {

using M = NonCommutativeMonomial;
using Op = NonCommutativeOperator;
using test::expect_value_error;
using test::ok;
using test::at;
using test::ncop;
using test::reference_word_hash;

// Builds the word exactly as given at moment matrix index mm; unlike multiply, it merges no
// projectors, so word({p0, p0}) keeps two operators.
M word(const std::vector<Op>& ops, std::uint8_t mm = 0) {
    return M(M::Word(ops.data(), ops.data() + ops.size()), mm);
}

const Op a0 = ncop(U'A', 0);
const Op a1 = ncop(U'A', 1);
const Op b0 = ncop(U'B', 0);
const Op b1 = ncop(U'B', 1);
const Op c0 = ncop(U'C', 0);
// P operators are projectors: where P meets the same P at a product junction, the two become one.
const Op p0 = ncop(U'P', 0, test::projector_at());
const Op p1 = ncop(U'P', 1, test::projector_at());
// H is self-adjoint but not a projector, so H·H keeps both operators.
const Op h0 = ncop(U'H', 0, {.self_adjoint = true});
// B at index 1, so combining it with any index-0 operand fails.
const Op b0_at1 = ncop(U'B', 0, at(1));

// Concatenates ops the given number of times: repeat({a0, b0}, 2) is A B A B.
std::vector<Op> repeat(const std::vector<Op>& ops, int times) {
    std::vector<Op> out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), ops.begin(), ops.end());
    return out;
}

TEST(NonCommutativeMonomial, Multiply_ProjectorJunctionCollapses) {
    struct Case {
        M a, b;
        M expected;
    };
    const std::vector<Op> long_word = {a0, b0, a1, b1, c0, a0, b0, a1, p0};
    std::vector<Op> long_joined = long_word;
    long_joined.insert(long_joined.end(), long_word.begin(), long_word.end());
    // Joining long_word with this puts P(0) against P(0), so the collapsed result drops the
    // reversal's first operator: 9 + 8 = 17 operators instead of 18.
    std::vector<Op> long_reversed(long_word.rbegin(), long_word.rend());  // starts with P(0)
    std::vector<Op> long_collapsed = long_word;
    long_collapsed.insert(long_collapsed.end(), long_reversed.begin() + 1, long_reversed.end());
    // Only the junction merges: {p0, p0}·{p0, p0} gives three operators, not one. {p0, a0}·{p0,
    // a0} keeps four, because there A meets P.
    const std::vector<Case> cases = {
        {word({p0}), word({p0}), word({p0})},
        {word({a0}), word({a0}), word({a0, a0})},
        {word({h0}), word({h0}), word({h0, h0})},
        {word({p0, a0, p0}), word({p0, a1}), word({p0, a0, p0, a1})},
        {word({a0, p0}), word({p0, a0}), word({a0, p0, a0})},
        {word({p0, a0}), word({p0, a0}), word({p0, a0, p0, a0})},
        {word({p0}), word({p1}), word({p0, p1})},
        {word({p0, p0}), word({p0, p0}), word({p0, p0, p0})},
        {word(long_word), word(long_word), word(long_joined)},
        {word(long_word), word(long_reversed), word(long_collapsed)},
        {M::identity(0), word({a0, b0}), word({a0, b0})},
        {word({a0, b0}), M::identity(0), word({a0, b0})},
        {M::identity(1), M::identity(1), M::identity(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a.text() + " * " + c.b.text());
        const M product = ok(multiply(c.a, c.b));
        EXPECT_EQ(product, c.expected) << product.text();
        // The product carries the left operand's index; these cases never mix indices.
        EXPECT_EQ(product.moment_matrix_id(), c.a.moment_matrix_id());
    }
    EXPECT_EQ(ok(multiply(word({p0, a0, p0}), word({p0, a1}))).text(), "P(0)A(0)P(0)A(1)");
}

TEST(NonCommutativeMonomial, Multiply_MonomialsOfDifferentIndices) {
    const M b_at1 = M::of(b0_at1);
    // Where an operand is an identity, the message names moment matrix indices, left operand
    // first. Where both operands hold operators (next lines), it names parties.
    expect_value_error(multiply(M::identity(0), b_at1),
                       "Cannot multiply monomials from different moment matrix indices: 0 and 1");
    expect_value_error(multiply(b_at1, M::identity(0)),
                       "Cannot multiply monomials from different moment matrix indices: 1 and 0");
    expect_value_error(multiply(M::identity(2), M::identity(3)),
                       "Cannot multiply monomials from different moment matrix indices: 2 and 3");
    expect_value_error(multiply(M::of(a0), b_at1), "Cannot multiply monomials from different parties: 0 and 1");
    const Op c_at7 = ncop(U'C', 3, at(7));
    expect_value_error(multiply(word({c_at7, c_at7}, 7), word({a0, b0})),
                       "Cannot multiply monomials from different parties: 7 and 0");
}

TEST(NonCommutativeMonomial, Multiply_OperatorByOperator) {
    // Only a projector's repeat merges. A·A† keeps both, so nothing cancels against its adjoint.
    EXPECT_EQ(ok(multiply(p0, p0)), word({p0}));
    EXPECT_EQ(ok(multiply(a0, a0)), word({a0, a0}));
    EXPECT_EQ(ok(multiply(a0, a0.adjoint())), word({a0, a0.adjoint()}));
    EXPECT_EQ(ok(multiply(b0, a0)).text(), "B(0)A(0)");
    const Op d2 = ncop(U'D', 5, at(2));
    const Op e2 = ncop(U'E', 6, at(2));
    // Operators at index 2 give a word at index 2.
    EXPECT_EQ(ok(multiply(d2, e2)), word({d2, e2}, 2));
    expect_value_error(multiply(a0, b0_at1), "Cannot multiply operators from different parties: 0 and 1");
    expect_value_error(multiply(b0_at1, a0), "Cannot multiply operators from different parties: 1 and 0");
}

TEST(NonCommutativeMonomial, Multiply_OperatorAndMonomial) {
    // o·m puts o in front, m·o appends it; a projector meeting itself merges.
    EXPECT_EQ(ok(multiply(a0, word({b0, c0}))), word({a0, b0, c0}));
    EXPECT_EQ(ok(multiply(word({b0, c0}), a0)), word({b0, c0, a0}));
    // P·(P A) merges the two P at the junction, while P·(A P) keeps all three operators.
    EXPECT_EQ(ok(multiply(p0, word({p0, a0}))), word({p0, a0}));
    EXPECT_EQ(ok(multiply(p0, word({a0, p0}))), word({p0, a0, p0}));
    EXPECT_EQ(ok(multiply(word({a0, p0}), p0)), word({a0, p0}));
    EXPECT_EQ(ok(multiply(word({p0, a0}), p0)), word({p0, a0, p0}));
    EXPECT_EQ(ok(multiply(a0, M::identity(0))), word({a0}));
    EXPECT_EQ(ok(multiply(M::identity(0), a0)), word({a0}));
    EXPECT_EQ(ok(multiply(b0_at1, M::identity(1))), word({b0_at1}, 1));
    const std::vector<Op> nine = repeat({a0, b0, c0}, 3);
    std::vector<Op> ten = nine;
    ten.push_back(p0);
    // The nine-operator word gets P appended, giving ten. Multiplying by P in front then gives
    // eleven.
    EXPECT_EQ(ok(multiply(word(nine), p0)), word(ten));
    ten.insert(ten.begin(), p0);
    EXPECT_EQ(ok(multiply(p0, ok(multiply(word(nine), p0)))), word(ten));
}

TEST(NonCommutativeMonomial, Multiply_OperatorAndMonomialMismatchNamesLeftOperandFirst) {
    // An operator with a monomial reports operators and parties even when the monomial is the
    // identity, unlike the monomial-by-monomial case.
    expect_value_error(multiply(b0_at1, M::identity(0)), "Cannot multiply operators from different parties: 1 and 0");
    expect_value_error(multiply(M::identity(0), b0_at1), "Cannot multiply operators from different parties: 0 and 1");
    expect_value_error(multiply(b0_at1, word({a0, b0})), "Cannot multiply operators from different parties: 1 and 0");
    expect_value_error(multiply(word({a0, b0}), b0_at1), "Cannot multiply operators from different parties: 0 and 1");
}

TEST(NonCommutativeMonomial, Power_OfOperator) {
    // The zeroth power is the identity at the operator's index: I_0 here, I_1 for b0_at1.
    EXPECT_EQ(power(a0, 0), M::identity(0));
    EXPECT_EQ(power(a0, 0).text(), "I_0");
    EXPECT_EQ(power(b0_at1, 0).text(), "I_1");
    // A projector to any positive power stays a single P.
    EXPECT_EQ(power(p0, 3), word({p0}));
    EXPECT_EQ(power(p0, 255), word({p0}));
    EXPECT_EQ(power(a0, 3).text(), "A(0)A(0)A(0)");
    EXPECT_EQ(power(a0, 255), word(repeat({a0}, 255)));
}

TEST(NonCommutativeMonomial, Power_OfMonomialEqualsRepeatedProduct) {
    const Op q_at3 = ncop(U'Q', 2, test::projector_at(3));
    const Op r_at3 = ncop(U'R', 2, at(3));
    const std::vector<M> bases = {
        word({p0, a0, p0}), word({a0, p0}),   word({p0, a0}), word({p0}),        word({a0, b1}),
        M::identity(3),     word({q_at3, r_at3, q_at3}, 3),   word(repeat({p0, a0, b0}, 4)),
    };
    // expected starts at the base's identity and is multiplied by m after each check, so power(m,
    // n) is compared with the n-fold product for n from 0 to 10.
    for (const M& m : bases) {
        M expected = M::identity(m.moment_matrix_id());
        for (std::uint8_t n = 0; n <= 10; ++n) {
            SCOPED_TRACE(testing::Message() << m.text() << " ^ " << int{n});
            EXPECT_EQ(ok(power(m, n)), expected);
            expected = ok(multiply(expected, m));
        }
    }
    // Each of the two junctions merges P with P: 3·3 − 2 = 7 operators.
    EXPECT_EQ(ok(power(word({p0, a0, p0}), 3)).text(), "P(0)A(0)P(0)A(0)P(0)A(0)P(0)");
    EXPECT_EQ(ok(power(word({a0, b1}), 200)), word(repeat({a0, b1}, 200)));
    std::vector<Op> collapsed = {p0};
    for (int i = 0; i < 255; ++i) collapsed.insert(collapsed.end(), {a0, p0});
    // Every junction merges, so 255 copies give 1 + 2·255 = 511 operators.
    EXPECT_EQ(ok(power(word({p0, a0, p0}), 255)), word(collapsed));
}

TEST(NonCommutativeMonomial, PowerAndProduct_BeyondTheMemoryLimitFailBeforeAllocating) {
    const M long_word = word(repeat({a0, b0}, 500));  // 1000 operators, 8000 bytes
    // Room for exactly 100000 operators. Power 100 fits exactly; power 101 would need 101000
    // operators and throws bad_alloc instead.
    const test::MemoryLimit limit(100 * 1000 * sizeof(Op));
    EXPECT_EQ(ok(power(long_word, 100)).degree(), 100'000u);
    EXPECT_THROW((void)power(long_word, 101), std::bad_alloc);
    EXPECT_THROW((void)power(long_word, 255), std::bad_alloc);
    const M half = ok(power(long_word, 50));
    EXPECT_EQ(ok(multiply(half, half)).degree(), 100'000u);
    // half times (half·A) needs 100001 operators, one over the limit.
    EXPECT_THROW((void)multiply(half, ok(multiply(half, a0))), std::bad_alloc);
}

TEST(NonCommutativeMonomial, PowerOfALongWordStopsWhenTheHostAsks) {
    const M long_word = word(repeat({a0, b0}, 100'000));  // 1.6 MB: a few checks per copy
    // The cancellation check asks to stop at its third call. calls() equal to 3 shows power polled
    // only that often before returning Cancelled.
    const test::CancelAt cancel(3);
    const auto r = power(long_word, 255);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Error::Kind::Cancelled);
    EXPECT_EQ(cancel.calls(), 3u);
}

TEST(NonCommutativeMonomial, Order_LexicographicProperPrefixFirstIndexLast) {
    std::vector<M> monomials = {M::of(a1), word({a0, a1}), M::identity(0), M::of(a0)};
    std::sort(monomials.begin(), monomials.end());
    std::vector<std::string> texts;
    for (const M& m : monomials) texts.push_back(m.text());
    // The identity's empty word sorts first, a proper prefix comes before its extensions, and A(0)
    // comes before A(1).
    EXPECT_EQ(texts, (std::vector<std::string>{"I_0", "A(0)", "A(0)A(1)", "A(1)"}));

    // Identities with equal words are ordered by index, which is compared only after the words.
    EXPECT_LT(M::identity(0), M::identity(1));
    EXPECT_NE(M::identity(0), M::identity(1));
    // Even index 255 sorts below any one-operator word.
    EXPECT_LT(M::identity(255), M::of(a0));
    EXPECT_LT(word({a0, b0}), word({a0, b0, a0}));
    EXPECT_LT(word({a0, a0.adjoint()}), word({a0, a1}));
    // The order is lexicographic, not by length: A B C is below A C because B is below C.
    EXPECT_LT(word({a0, b0, c0}), word({a0, c0}));
    const std::vector<Op> nine = repeat({a0, b0, c0}, 3);
    std::vector<Op> nine_then_a = nine;
    nine_then_a.push_back(a0);
    EXPECT_LT(word(nine), word(nine_then_a));
    EXPECT_LT(word(nine_then_a), word({a0, c0}));
}

TEST(NonCommutativeMonomial, Text_OperatorsInWordOrder) {
    // The adjoint is written as ^† after the operator.
    EXPECT_EQ(word({a0, ncop(U'B', 1), a0.adjoint()}).text(), "A(0)B(1)A(0)^\u2020");
    EXPECT_EQ(M::identity(0).text(), "I_0");
    EXPECT_EQ(M::identity(3).text(), "I_3");
    EXPECT_EQ(M::identity(255).text(), "I_255");
    std::string out = "w=";
    // append_text adds to the end of an existing string without clearing it.
    word({p0, p0}).append_text(out);
    EXPECT_EQ(out, "w=P(0)P(0)");
}

TEST(NonCommutativeMonomial, Hash_SingleOperatorOrWordOfFiveFieldsPerOperator) {
    EXPECT_EQ(M::of(a0).hash(), a0.hash());
    // A one-operator monomial hashes like its operator, and that hash is checked against a fixed
    // value.
    EXPECT_EQ(static_cast<std::int64_t>(M::of(a0).hash()), 5528804523984922872LL);
    EXPECT_EQ(M::of(p0).hash(), p0.hash());
    // The identity at index 0 hashes to 0. Other indices hash a reference input holding only the
    // index.
    EXPECT_EQ(M::identity(0).hash(), 0u);
    EXPECT_EQ(M::identity(3).hash(), reference_word_hash({3}));

    const Op ad = a0.adjoint();
    // The reference input has five fields per operator, in word order, followed by the index. The
    // fields are number, letter, adjoint flag, then two flags: H sets the first, and P sets both.
    EXPECT_EQ(word({a0, a0}).hash(), reference_word_hash({0, 'A', 0, 0, 0, 0, 'A', 0, 0, 0, 0}));
    EXPECT_EQ(word({ad, h0, p0}).hash(),
              reference_word_hash({0, 'A', 1, 0, 0, 0, 'H', 0, 1, 0, 0, 'P', 0, 1, 1, 0}));
    const Op l_at2 = ncop(U'\u0141', 9, at(2));
    const Op m_at2 = ncop(U'M', 200, {.adjoint = true, .moment_matrix_id = 2});
    // Only the low byte of the letter enters: Ł, U+0141, contributes 0x41.
    EXPECT_EQ(word({l_at2, m_at2}, 2).hash(),
              reference_word_hash({9, 0x41, 0, 0, 0, 200, 'M', 1, 0, 0, 2}));
}

TEST(NonCommutativeMonomial, Adjoint_ReversesAndDaggersNonHermitian) {
    const Op b1_herm = ncop(U'B', 1, {.self_adjoint = true});
    // The adjoint reverses the word, daggers non-self-adjoint operators and undaggers daggered
    // ones: A†·B becomes B·A.
    EXPECT_EQ(word({a0.adjoint(), b1_herm}).adjoint(), word({b1_herm, a0}));
    EXPECT_EQ(word({a0.adjoint(), b1_herm}).adjoint().text(), "B(1)A(0)");
    EXPECT_EQ(word({a0, b1}).adjoint().text(), "B(1)^\u2020A(0)^\u2020");
    EXPECT_EQ(M::identity(4).adjoint(), M::identity(4));
    const Op c_at5 = ncop(U'C', 0, at(5));
    const Op p_at5 = ncop(U'P', 0, test::projector_at(5));
    // The projector stays undaggered, only C gains a dagger, and index 5 is kept.
    EXPECT_EQ(word({c_at5, p_at5}, 5).adjoint(), word({p_at5, c_at5.adjoint()}, 5));

    std::vector<Op> ops;
    // Every third operator is self-adjoint. Taking the adjoint twice returns the original word.
    for (std::uint8_t i = 0; i < 12; ++i) ops.push_back(ncop(U'A', i, {.self_adjoint = i % 3 == 0}));
    std::vector<Op> expected;
    for (auto it = ops.rbegin(); it != ops.rend(); ++it) expected.push_back(it->adjoint());
    EXPECT_EQ(word(ops).adjoint(), word(expected));
    EXPECT_EQ(word(ops).adjoint().adjoint(), word(ops));
}

TEST(NonCommutativeMonomial, Degree_CountsOperators) {
    EXPECT_EQ(M::identity(2).degree(), 0u);
    // Degree counts the operators as stored, so a constructed P A P has degree 3.
    EXPECT_EQ(word({p0, a0, p0}).degree(), 3u);
    EXPECT_EQ(word(repeat({a0, b0}, 20)).degree(), 40u);
}

}  // namespace
}  // namespace quarvine
