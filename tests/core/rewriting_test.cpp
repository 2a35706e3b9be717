// Unit tests of rewriting: rule priority, leftmost matching, the junction
// rules of the product, index errors, polynomial sums, the guards against
// rule sets that never terminate, and agreement with a plain rendering.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "rewriting.hpp"
#include "rewriting_reference.hpp"
#include "test_support.hpp"

namespace quarvine {
namespace {

using test::at;
using test::cvar;
using test::expect_value_error;
using test::LogCapture;
using test::ncop;
using test::ok;
using test::projector_at;

using NM = NonCommutativeMonomial;
using CM = CommutativeMonomial;
using NRules = SubstitutionRules<NM>;
using CRules = SubstitutionRules<CM>;
using RN = NonCommutativePolynomial<double>;
using CN = NonCommutativePolynomial<Complex>;

constexpr auto kGreedy = RewritingStrategy::Greedy;

const NonCommutativeOperator a = ncop(U'A', 0);
const NonCommutativeOperator b = ncop(U'B', 0);
const NonCommutativeOperator c = ncop(U'C', 0);
const NonCommutativeOperator d = ncop(U'D', 0);
const NonCommutativeOperator e = ncop(U'E', 0);
const NonCommutativeOperator p = ncop(U'P', 0, projector_at());
const NonCommutativeOperator b_at1 = ncop(U'B', 0, at(1));

const CommutativeOperator x = cvar(U'x', 0);
const CommutativeOperator y = cvar(U'y', 0);
const CommutativeOperator z = cvar(U'z', 0);
const CommutativeOperator w = cvar(U'w', 0);
const CommutativeOperator q = cvar(U'q', 0, projector_at());
const CommutativeOperator z_at1 = cvar(U'z', 0, at(1));

// The word of `ops` (the identity of index 0 when empty).
NM word(std::initializer_list<NonCommutativeOperator> ops) {
    if (ops.size() == 0) return NM::identity(0);
    return NM(NM::Word(ops), ops.begin()->moment_matrix_id());
}

NM repeated(NonCommutativeOperator op, unsigned times) {
    NM::Word ops;
    for (unsigned i = 0; i < times; ++i) ops.push_back(op);
    return NM(std::move(ops), op.moment_matrix_id());
}

// x^k y^l ... from (operator, power) pairs.
CM mono(std::initializer_list<std::pair<CommutativeOperator, unsigned>> factors) {
    CM result = CM::identity(factors.size() == 0 ? 0 : factors.begin()->first.moment_matrix_id());
    for (const auto& [op, power] : factors)
        for (unsigned i = 0; i < power; ++i) result = ok(multiply(op, result));
    return result;
}

// A rule set from rules in any order, as an ordered map holds them.
template <class M>
RuleSet<M> prepared(SubstitutionRules<M> rules) {
    std::sort(rules.begin(), rules.end());
    return ok(RuleSet<M>::prepare(std::move(rules)));
}

// ---------------------------------------------------------------- monomials

template <class M>
struct Case {
    const char* name;
    SubstitutionRules<M> rules;
    M input;
    M expected;
};

// Each case rewritten greedily (as a copy and in place) and by the plain
// rendering gives its expected monomial; with None it is left as it is.
template <class M>
void check(const std::vector<Case<M>>& cases) {
    for (const auto& [name, rules, input, expected] : cases) {
        SCOPED_TRACE(name);
        const RuleSet<M> set = prepared(rules);
        EXPECT_EQ(ok(rewrite(input, kGreedy, set)), expected);
        EXPECT_EQ(ok(reference::rewrite(input, rules)), expected);
        M in_place = input;
        EXPECT_FALSE(rewrite_in_place(in_place, kGreedy, set).has_value());
        EXPECT_EQ(in_place, expected);
        EXPECT_EQ(ok(rewrite(input, RewritingStrategy::None, set)), input);
    }
}

TEST(Rewriting, NonCommutativeMonomials) {
    check<NM>({
        {"each replacement restarts at the leftmost occurrence", {{word({b, a}), word({a, b})}}, word({b, a, a}),
         word({a, a, b})},
        {"commutation sorts the whole word", {{word({b, a}), word({a, b})}}, word({b, a, b, a}),
         word({a, a, b, b})},
        {"every occurrence is replaced", {{word({a, b}), word({c})}}, word({b, a, b, a, b}), word({b, c, c})},
        {"the rule lowering the degree most comes first", {{word({a, b}), word({e})}, {word({a}), word({d})}},
         word({a, b}), word({e})},
        {"a rule raising the degree comes last", {{word({a}), word({b, c})}, {word({a, a}), word({d})}},
         word({a, a}), word({d})},
        {"a raising rule applies when nothing else does", {{word({a}), word({b, c})}, {word({a, a}), word({d})}},
         word({a, c, a}), word({b, c, c, b, c})},
        {"equal keys go by ascending left side, before position", {{word({a, b}), word({d})}, {word({b, a}), word({e})}},
         word({b, a, b}), word({b, d})},
        {"no occurrence leaves the word", {{word({a, b}), word({c})}}, word({b, a}), word({b, a})},
        {"a left side longer than the word is skipped", {{word({a, b, c}), word({d})}}, word({a, b}), word({a, b})},
        {"squares to the identity", {{word({a, a}), NM::identity(0)}}, word({b, a, a, c}), word({b, c})},
        {"a word rewritten to the identity", {{word({a, a}), NM::identity(0)}}, word({a, a}), NM::identity(0)},
        {"projectors meeting around a removed square join", {{word({a, a}), NM::identity(0)}}, word({p, a, a, p}),
         word({p})},
        {"projectors join at both junctions", {{word({a}), word({p})}}, word({p, a, p}), word({p})},
        {"a projector joins the start of the right side", {{word({a, p}), word({p, b})}}, word({p, a, p}),
         word({p, b})},
        {"a projector joins a right side as long as the left side", {{word({b, a}), word({p, b})}},
         word({b, a, p, b, a}), word({p, b, p, b})},
        {"a projector joins the start of the suffix", {{word({p, a}), word({b, p})}}, word({p, a, p}),
         word({b, p})},
        {"a rule across parties applies only where it occurs", {{word({a}), NM::of(b_at1)}}, word({c, d}),
         word({c, d})},
        {"degrees are taken modulo 256 when ordering the rules",
         {{repeated(a, 256), word({d})}, {word({a}), word({b})}}, repeated(a, 256), repeated(b, 256)},
    });
}

TEST(Rewriting, NonCommutativeProductErrors) {
    const struct {
        const char* name;
        NRules rules;
        NM input;
        std::string message;
    } cases[] = {
        {"an operator of another party after the prefix", {{word({a}), NM::of(b_at1)}}, word({c, a}),
         "Cannot multiply monomials from different parties: 0 and 1"},
        {"an operator of another party without prefix", {{word({a}), NM::of(b_at1)}}, word({a, c}),
         "Cannot multiply monomials from different moment matrix indices: 0 and 1"},
        {"an identity of another index after the prefix", {{word({a}), NM::identity(1)}}, word({c, a}),
         "Cannot multiply monomials from different moment matrix indices: 0 and 1"},
        {"an identity of another index for the whole word", {{word({a}), NM::identity(1)}}, word({a}),
         "Cannot multiply monomials from different moment matrix indices: 0 and 1"},
    };
    for (const auto& [name, rules, input, message] : cases) {
        SCOPED_TRACE(name);
        const RuleSet<NM> set = prepared(rules);
        expect_value_error(rewrite(input, kGreedy, set), message);
        expect_value_error(reference::rewrite(input, rules), message);
    }
}

TEST(Rewriting, CommutativeMonomials) {
    check<CM>({
        {"a square divides a cube", {{mono({{x, 2}}), CM::of(y)}}, mono({{x, 3}, {z, 1}}),
         mono({{x, 1}, {y, 1}, {z, 1}})},
        {"a square does not divide a first power", {{mono({{x, 2}}), CM::of(y)}}, mono({{x, 1}, {z, 1}}),
         mono({{x, 1}, {z, 1}})},
        {"repeated until no power is left", {{mono({{x, 2}}), CM::identity(0)}}, mono({{x, 5}}), CM::of(x)},
        {"the rule lowering the degree most comes first", {{mono({{x, 1}, {y, 1}}), CM::of(z)}, {CM::of(x), CM::of(w)}},
         mono({{x, 1}, {y, 1}}), CM::of(z)},
        {"a projector keeps the power one", {{CM::of(x), CM::of(q)}}, mono({{x, 1}, {q, 1}}), CM::of(q)},
        {"rules chain", {{CM::of(x), CM::of(y)}, {mono({{y, 2}}), CM::of(z)}}, mono({{x, 1}, {y, 1}}), CM::of(z)},
    });
}

TEST(Rewriting, CommutativePowerOverflowIsAnError) {
    const RuleSet<CM> set = prepared<CM>({{CM::of(x), mono({{y, 2}})}});
    expect_value_error(rewrite(mono({{x, 1}, {y, 254}}), kGreedy, set),
                       multiply(mono({{y, 254}}), mono({{y, 2}})).error().message);
}

TEST(Rewriting, CommutativeRuleAcrossMomentMatricesFailsEveryGreedyRewriting) {
    const std::string message =
        "Cannot substitute monomial z_(0) with moment matrix index 1 to monomial w_(0) with moment matrix index 0.";
    const CRules rules = {{CM::of(x), CM::of(y)}, {CM::of(z_at1), CM::of(w)}};
    const RuleSet<CM> set = prepared(rules);
    for (const CM& m : {CM::of(y), CM::of(x), CM::identity(0), mono({{x, 2}, {w, 1}})}) {
        SCOPED_TRACE(m.text());
        expect_value_error(rewrite(m, kGreedy, set), message);
        EXPECT_EQ(ok(rewrite(m, RewritingStrategy::None, set)), m);
    }
    // The first such rule in priority order is the one named.
    const RuleSet<CM> two = prepared<CM>({{CM::of(z_at1), CM::of(w)}, {mono({{x, 2}}), CM::identity(1)}});
    expect_value_error(rewrite(CM::of(y), kGreedy, two),
                       "Cannot substitute monomial x_(0)^2 with moment matrix index 0 to monomial 1 with moment "
                       "matrix index 1.");
}

TEST(Rewriting, NonTerminatingRulesFailNamingTheMonomial) {
    const std::string prefix = "The substitution rules do not terminate: rewriting the monomial ";
    // A cycle: the replacement budget runs out.
    expect_value_error(rewrite(word({a, c}), kGreedy, prepared<NM>({{word({a}), word({b})}, {word({b}), word({a})}})),
                       prefix + "A(0)C(0) still finds a rule to apply after 65536 replacements.");
    expect_value_error(rewrite(mono({{x, 1}, {z, 1}}), kGreedy,
                               prepared<CM>({{CM::of(x), CM::of(y)}, {CM::of(y), CM::of(x)}})),
                       prefix + "x_(0)z_(0) still finds a rule to apply after 65536 replacements.");
    // A rule whose right side contains its left side: the word grows until
    // the budget of operators written runs out, long before 65536 replacements.
    const auto grown = rewrite(word({a}), kGreedy, prepared<NM>({{word({a}), word({a, b})}}));
    ASSERT_FALSE(grown.ok());
    const std::string& message = grown.error().message;
    EXPECT_EQ(message.rfind(prefix + "A(0) still finds a rule to apply after ", 0), 0u) << message;
    const auto count = std::stoul(message.substr(message.find(" after ") + 7));
    EXPECT_GT(count, 1000u);
    EXPECT_LT(count, 65536u);
    // The same for a polynomial, which fails with the error of its term.
    const RN poly = RN::of(word({c}), 1.0);
    expect_value_error(rewrite(poly, kGreedy, prepared<NM>({{word({c}), word({d})}, {word({d}), word({c})}})),
                       prefix + "C(0) still finds a rule to apply after 65536 replacements.");
}

TEST(Rewriting, RulesWithEqualSidesChangeNothing) {
    // {P*P: P} for a projector P reaches the rules as P -> P: it is kept as
    // given but never applied, so rewriting terminates.
    const NRules rules = {{word({a}), word({a})}, {word({b, a}), word({a, b})}};
    const RuleSet<NM> set = prepared(rules);
    EXPECT_EQ(set.rules(), rules);
    EXPECT_EQ(ok(rewrite(word({b, a, a}), kGreedy, set)), word({a, a, b}));
    const RuleSet<CM> same = prepared<CM>({{CM::of(x), CM::of(x)}});
    EXPECT_EQ(ok(rewrite(mono({{x, 2}, {y, 1}}), kGreedy, same)), mono({{x, 2}, {y, 1}}));
}

TEST(Rewriting, TheReplacementBudgetCoversTheLongestWordSorted) {
    // All 255 · 254 / 2 commutation rules among 255 operators, applied to the
    // reversed word: the most swaps a word of degree 255 can need.
    std::vector<NonCommutativeOperator> ops;
    for (unsigned i = 0; i < 255; ++i) ops.push_back(ncop(U'X', static_cast<std::uint8_t>(i)));
    NRules rules;
    for (unsigned i = 0; i < ops.size(); ++i)
        for (unsigned j = i + 1; j < ops.size(); ++j)
            rules.push_back({NM(NM::Word{ops[j], ops[i]}, 0), NM(NM::Word{ops[i], ops[j]}, 0)});
    const NM ascending(NM::Word(ops.data(), ops.data() + ops.size()), 0);
    std::reverse(ops.begin(), ops.end());
    const NM descending(NM::Word(ops.data(), ops.data() + ops.size()), 0);
    EXPECT_EQ(ok(rewrite(descending, kGreedy, prepared(rules))), ascending);
}

// The error of preparing `rules`, or a failure when they are accepted.
template <class M>
Error preparation_error(SubstitutionRules<M> rules) {
    auto set = RuleSet<M>::prepare(std::move(rules));
    EXPECT_FALSE(set.ok());
    return set.ok() ? Error{} : set.error();
}

TEST(Rewriting, LeftSideWithoutOperatorsIsRejected) {
    const Error nc = preparation_error<NM>({{NM::identity(0), word({a})}});
    EXPECT_EQ(nc.kind, Error::Kind::Value);
    EXPECT_EQ(nc.message,
              "The substitution rule I_0 -> A(0) has no operator on its left side: it would apply to every monomial "
              "forever.");
    const Error commutative = preparation_error<CM>({{CM::identity(0), CM::of(x)}, {CM::of(x), CM::of(y)}});
    EXPECT_EQ(commutative.kind, Error::Kind::Value);
    EXPECT_EQ(commutative.message,
              "The substitution rule 1 -> x_(0) has no operator on its left side: it would apply to every monomial "
              "forever.");
}

TEST(Rewriting, RulesMustComeInMapOrder) {
    EXPECT_EQ(preparation_error<NM>({{word({b}), word({c})}, {word({a}), word({c})}}).kind, Error::Kind::Internal);
    EXPECT_EQ(preparation_error<NM>({{word({a}), word({c})}, {word({a}), word({b})}}).kind, Error::Kind::Internal);
    const NRules rules = {{word({a}), word({c})}, {word({b, a}), word({a, b})}};
    const RuleSet<NM> set = ok(RuleSet<NM>::prepare(rules));
    EXPECT_EQ(set.rules(), rules);
    EXPECT_FALSE(set.empty());
    EXPECT_TRUE(RuleSet<NM>{}.empty());
}

TEST(Rewriting, GreedyLoopHonoursCancellation) {
    cancel::install([]() noexcept { return true; });
    const auto result = rewrite(word({a}), kGreedy, prepared<NM>({{word({a}), word({b})}, {word({b}), word({a})}}));
    cancel::install(nullptr);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, Error::Kind::Cancelled);
}

// ---------------------------------------------------------------- polynomials

TEST(Rewriting, EmptyPolynomialStaysEmptyAndLogsNothing) {
    LogCapture log;
    const RuleSet<NM> set = prepared<NM>({{word({b, a}), word({a, b})}});
    for (const auto strategy : {RewritingStrategy::None, kGreedy}) EXPECT_TRUE(ok(rewrite(RN{}, strategy, set)).is_zero());
    // Even a rule set that fails every commutative rewriting is not examined.
    const RuleSet<CM> failing = prepared<CM>({{CM::of(z_at1), CM::of(w)}});
    EXPECT_TRUE(ok(rewrite(CommutativePolynomial<double>{}, kGreedy, failing)).is_zero());
    EXPECT_TRUE(log.captured().empty());
}

TEST(Rewriting, TermsMeetingUnderARuleCombineAndBothRecordsAreLogged) {
    LogCapture log;
    const RN poly = add(RN::of(word({a, b}), 1.0), RN::of(word({b, a}), 2.0));
    const RN result = ok(rewrite(poly, kGreedy, prepared<NM>({{word({b, a}), word({a, b})}})));
    EXPECT_EQ(result, RN::of(word({a, b}), 3.0));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {std::string(log::target::polynomial), "Rewriting polynomial A(0)B(0) + 2 * B(0)A(0)."},
        {std::string(log::target::merge_btreemaps), "Key collision in merge_btreemaps, aggregating values."},
        {std::string(log::target::polynomial), "Rewrote polynomial into 3 * A(0)B(0)."},
    };
    ASSERT_EQ(log.captured().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(log.captured()[i].level, log::Level::Trace);
        EXPECT_EQ(log.captured()[i].target, expected[i].first);
        EXPECT_EQ(log.captured()[i].message, expected[i].second);
    }
}

TEST(Rewriting, StrategyNoneRebuildsThePolynomialAndStillLogs) {
    LogCapture log;
    const RN poly = add(RN::of(word({b, a}), 1.0), RN::of(word({a}), -2.0));
    EXPECT_EQ(ok(rewrite(poly, RewritingStrategy::None, prepared<NM>({{word({b, a}), word({a, b})}}))), poly);
    ASSERT_EQ(log.captured().size(), 2u);
    EXPECT_EQ(log.captured()[0].message, "Rewriting polynomial -2 * A(0) + B(0)A(0).");
    EXPECT_EQ(log.captured()[1].message, "Rewrote polynomial into -2 * A(0) + B(0)A(0).");
}

TEST(Rewriting, PolynomialTermsThatCancelLeaveTheZeroPolynomial) {
    const RN poly = subtract(RN::of(word({a, b}), 1.0), RN::of(word({b, a}), 1.0));
    EXPECT_TRUE(ok(rewrite(poly, kGreedy, prepared<NM>({{word({b, a}), word({a, b})}}))).is_zero());
}

TEST(Rewriting, PolynomialStopsAtTheFirstFailingTermWithoutLoggingAfterIt) {
    LogCapture log;
    const RN poly = add(RN::of(word({c}), 1.0), RN::of(word({c, a}), 1.0));
    expect_value_error(rewrite(poly, kGreedy, prepared<NM>({{word({a}), NM::of(b_at1)}})),
                       "Cannot multiply monomials from different parties: 0 and 1");
    ASSERT_EQ(log.captured().size(), 1u);
    EXPECT_EQ(log.captured()[0].message, "Rewriting polynomial C(0) + C(0)A(0).");
}

// Zero coefficients: a lone term keeps one; in longer sums the additions
// drop every zero, including the first term's when nothing meets it.
TEST(Rewriting, ZeroCoefficientsFollowTheOrderOfAdditions) {
    const RuleSet<NM> set = prepared<NM>({{word({b}), word({a})}});
    const auto terms = [](std::vector<std::pair<NM, double>> list) {
        RN::Terms out;
        for (auto& [m, c] : list) out.push_back({m, c});
        return RN(std::move(out));
    };
    const RN lone = terms({{word({b}), 0.0}});
    EXPECT_EQ(ok(rewrite(lone, kGreedy, set)), RN::of(word({a}), 0.0));
    const RN first_zero = terms({{word({a}), 0.0}, {word({c}), 1.0}});
    EXPECT_EQ(ok(rewrite(first_zero, kGreedy, set)), RN::of(word({c}), 1.0));
    const RN meeting = terms({{word({a}), 0.0}, {word({b}), 1.0}});
    EXPECT_EQ(ok(rewrite(meeting, kGreedy, set)), RN::of(word({a}), 1.0));
}

// ---------------------------------------------------------------- agreement with the plain rendering

// Every product of up to `degree` factors from `alphabet`, the identity first.
template <class M, class Op>
std::vector<M> all_products(const std::vector<Op>& alphabet, unsigned degree) {
    std::vector<M> products = {M::identity(0)};
    for (std::size_t begin = 0, end = 1, d = 1; d <= degree; ++d, begin = end, end = products.size())
        for (std::size_t i = begin; i < end; ++i)
            for (const Op& op : alphabet) products.push_back(ok(multiply(products[i], M::of(op))));
    return products;
}

// Up to `count` rules with distinct left sides: a left side of 1 to 3
// factors and a right side of 0 to 2 drawn from `alphabet`, kept when
// `decreasing(right, left)` holds, so that the rules terminate.
template <class M, class Op, class Decreasing>
SubstitutionRules<M> random_rules(std::mt19937& random, const std::vector<Op>& alphabet, int count,
                                  Decreasing decreasing) {
    const auto draw = [&](unsigned factors) {
        M m = M::identity(0);
        for (unsigned i = 0; i < factors; ++i) m = ok(multiply(m, M::of(alphabet[random() % alphabet.size()])));
        return m;
    };
    SubstitutionRules<M> rules;
    for (int r = 0; r < count; ++r) {
        const M left = draw(1 + random() % 3);
        const M right = draw(random() % 3);
        const bool fresh =
            std::none_of(rules.begin(), rules.end(), [&](const auto& rule) { return rule.first == left; });
        if (fresh && decreasing(right, left)) rules.push_back({left, right});
    }
    return rules;
}

// Two plain operators, a projector and a Hermitian operator.
std::vector<NonCommutativeOperator> mixed_alphabet() {
    return {a, b, p, ncop(U'H', 0, test::Flags{.adjoint = false, .self_adjoint = true})};
}

// Shorter words first, then the monomial order: rules whose right side is
// smaller than their left side in this order terminate.
bool shortlex_less(const NM& l, const NM& r) { return l.degree() != r.degree() ? l.degree() < r.degree() : l < r; }

template <class M>
void expect_agreement(const std::vector<M>& inputs, const SubstitutionRules<M>& rules, const RuleSet<M>& set) {
    for (const M& m : inputs) {
        const auto expected = reference::rewrite(m, rules);
        const auto actual = rewrite(m, kGreedy, set);
        ASSERT_EQ(actual.ok(), expected.ok()) << m.text();
        if (actual.ok()) {
            ASSERT_EQ(actual.value(), expected.value()) << m.text();
        }
    }
}

// Random rules whose right side is shortlex-smaller than the left side, over
// an alphabet with a projector and a Hermitian operator, on every word up to
// length 4; and polynomials over these words whose coefficients cancel, are
// zero or hold negative zeros, which must sum as the one-by-one additions do.
TEST(Rewriting, AgreesWithThePlainRenderingOnRandomRuleSets) {
    const std::vector<NonCommutativeOperator> alphabet = mixed_alphabet();
    const std::vector<NM> words = all_products<NM>(alphabet, 4);
    const std::vector<Complex> coefficients = {{1, 0}, {-1, 0}, {0, 0}, {-0.0, 2}, {0.5, -0.0}, {2, 1}};
    std::mt19937 random(20240607);
    for (int trial = 0; trial < 40; ++trial) {
        const NRules rules = random_rules<NM>(random, alphabet, 6, shortlex_less);
        const RuleSet<NM> set = prepared(rules);
        expect_agreement(words, rules, set);
        for (int k = 0; k < 20; ++k) {
            std::map<NM, Complex> terms;
            for (int t = 0; t < 1 + k % 6; ++t)
                terms[words[random() % words.size()]] = coefficients[random() % coefficients.size()];
            CN::Terms sorted;
            for (const auto& [m, c] : terms) sorted.push_back({m, c});
            const CN poly(std::move(sorted));
            LogCapture log;
            const auto expected = reference::rewrite(poly, rules);
            const auto collisions = log.count(log::Level::Trace);
            log.clear();
            const auto actual = rewrite(poly, kGreedy, set);
            ASSERT_TRUE(actual.ok() && expected.ok()) << text(poly);
            ASSERT_EQ(text(actual.value()), text(expected.value())) << text(poly);
            ASSERT_EQ(actual.value(), expected.value()) << text(poly);
            EXPECT_EQ(log.count(log::Level::Trace), collisions + 2) << text(poly);
        }
    }
}

// Products a · b of a word a and a word b in normal form, rewritten with what
// is known in advance (b holds no occurrence, a's own lookups are reused),
// give what rewriting the whole product gives: on rules of up to three
// factors that lengthen, shorten or reorder words, with a projector merging
// at the junction.
TEST(Rewriting, ProductsOfNormalWordsAgreeWithThePlainRendering) {
    const std::vector<NonCommutativeOperator> alphabet = mixed_alphabet();
    const std::vector<NM> words = all_products<NM>(alphabet, 3);
    std::mt19937 random(20261212);
    for (int trial = 0; trial < 40; ++trial) {
        const NRules rules = random_rules<NM>(random, alphabet, 6, shortlex_less);
        const RuleSet<NM> set = prepared(rules);
        std::vector<NM> normal;
        for (const NM& w : words)
            if (ok(rewrite(w, kGreedy, set)) == w) normal.push_back(w);
        for (const NM& left : words) {
            const auto starts = detail::factor_starts(left, kGreedy, set);
            for (const NM& right : normal) {
                NM product = ok(multiply(left, right));
                const auto expected = reference::rewrite(product, rules);
                cancel::Poller poller;
                const auto error = detail::rewrite_in_place(
                    product, kGreedy, set, poller,
                    detail::KnownStarts{starts, static_cast<std::uint32_t>(left.degree())});
                ASSERT_EQ(!error, expected.ok()) << left.text() << " * " << right.text();
                if (!error) {
                    ASSERT_EQ(product, expected.value()) << left.text() << " * " << right.text();
                }
            }
        }
    }
}

// Random commutative rules that lower the degree, on every monomial up to
// degree 4 over an alphabet with a projector.
TEST(Rewriting, AgreesWithThePlainRenderingOnRandomCommutativeRuleSets) {
    const std::vector<CommutativeOperator> alphabet = {x, y, z, q};
    const std::vector<CM> monomials = all_products<CM>(alphabet, 4);
    std::mt19937 random(7);
    for (int trial = 0; trial < 40; ++trial) {
        const CRules rules =
            random_rules<CM>(random, alphabet, 5, [](const CM& l, const CM& r) { return l.degree() < r.degree(); });
        expect_agreement(monomials, rules, prepared(rules));
    }
}

}  // namespace
}  // namespace quarvine
