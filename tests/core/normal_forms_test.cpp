// Normal forms by the stack and automaton: which rule sets qualify, and for
// those, agreement with the greedy rewriting on random words; then moment
// matrices built from normal forms against the plain construction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "moment_matrix_fill.hpp"
#include "normal_form_rows.hpp"
#include "normal_forms.hpp"
#include "relaxation_support.hpp"
#include "rewriting.hpp"
#include "sdp_relaxation.hpp"
#include "test_support.hpp"

namespace quarvine {
namespace {

using detail::NormalForms;
using test::ncop;
using test::ok;
using test::projector_at;

using NM = NonCommutativeMonomial;
using Op = NonCommutativeOperator;

NM word(const std::vector<Op>& ops) {
    NM m = NM::identity(0);
    for (const Op& op : ops) m = ok(multiply(m, NM::of(op)));
    return m;
}

RuleSet<NM> rules_of(const std::map<NM, NM>& rules) {
    return ok(RuleSet<NM>::prepare(SubstitutionRules<NM>(rules.begin(), rules.end())));
}

std::optional<NormalForms> forms_of(const RuleSet<NM>& rules, const std::vector<NM>& words) {
    return NormalForms::prepare(rules, words);
}

const Op a = ncop(U'A', 0, projector_at());
const Op a1 = ncop(U'A', 1, projector_at());
const Op b = ncop(U'B', 0, projector_at());
const Op c = ncop(U'C', 0);
const Op d = ncop(U'D', 0);
const Op e = ncop(U'E', 0);

TEST(NormalForms, WhichRuleSetsQualify) {
    const std::vector<NM> words{word({a, a1, b, c, d, e})};
    // Commuting parties, against the operator order too (B(0)·A(1) → A(1)·B(0)).
    EXPECT_TRUE(forms_of(rules_of({{word({b, a}), word({a, b})}, {word({b, a1}), word({a1, b})}}), words));
    // Every critical pair joins: C·C → I with C·D → D·C. Their adjoints
    // C†·C† and C†·D† are left alone, so adjoints of equal words may differ.
    const auto plain = forms_of(rules_of({{word({c, c}), NM::identity(0)}, {word({d, c}), word({c, d})}}), words);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->adjoint_closed());
    const Op h = ncop(U'H', 0, {.self_adjoint = true});
    const auto hermitian = forms_of(rules_of({{word({h, h}), NM::identity(0)}, {word({b, a}), word({a, b})}}), words);
    ASSERT_TRUE(hermitian);
    EXPECT_TRUE(hermitian->adjoint_closed());
    // A·B → C and B·D → E meet in A·B·D as C·D and A·E, both normal.
    EXPECT_FALSE(forms_of(rules_of({{word({a, b}), word({c})}, {word({b, d}), word({e})}}), words));
    // A·B → B·A with B·A → A·B never ends; C → D·D lengthens.
    EXPECT_FALSE(forms_of(rules_of({{word({a, b}), word({b, a})}, {word({b, a}), word({a, b})}}), words));
    EXPECT_FALSE(forms_of(rules_of({{word({c}), word({d, d})}}), words));
    // C·A·C → I with A a projector: C·A·C·A·C is C·A·(C·A·C) and (C·A·C)·A·C.
    EXPECT_FALSE(forms_of(rules_of({{word({c, a, c}), NM::identity(0)}}), words));
    // Operators of another moment matrix.
    const Op other = ncop(U'F', 0, test::at(1));
    EXPECT_FALSE(forms_of(rules_of({{word({b, a}), word({a, b})}}), {NM::of(other)}));
}

// Between `fewest` and `most` operators of random kinds (plain, Hermitian,
// projector), and the operators words are made of: those and the adjoints of
// the plain ones.
struct RandomOperators {
    std::vector<Op> variables;
    std::vector<Op> letters;
};
RandomOperators random_operators(int fewest, int most, std::mt19937& rng) {
    RandomOperators out;
    for (int t = std::uniform_int_distribution<int>(fewest, most)(rng); t > 0; --t) {
        const int kind = std::uniform_int_distribution<int>(0, 2)(rng);
        const Op op = Op::make(static_cast<std::uint8_t>(t), U'a' + t, false, kind != 0, kind == 2, 0);
        out.variables.push_back(op);
        out.letters.push_back(op);
        if (kind == 0) out.letters.push_back(op.adjoint());
    }
    return out;
}

// Rules of a few kinds over operators of mixed kinds: orderings between
// "parties", shortening rules, and same-length rules in either direction.
std::map<NM, NM> random_rules(const std::vector<Op>& ops, std::mt19937& rng) {
    std::map<NM, NM> rules;
    std::uniform_int_distribution<std::size_t> pick_op(0, ops.size() - 1);
    std::uniform_int_distribution<int> kind(0, 5);
    for (int count = std::uniform_int_distribution<int>(1, 6)(rng); count > 0; --count) {
        const Op u = ops[pick_op(rng)];
        const Op v = ops[pick_op(rng)];
        const NM left = word({v, u});
        if (left.degree() < 2) continue;
        switch (kind(rng)) {
            case 0:
            case 1: rules.emplace(left, word({u, v})); break;
            case 2: rules.emplace(left, NM::identity(0)); break;
            case 3: rules.emplace(left, word({ops[pick_op(rng)]})); break;
            case 4: rules.emplace(word({u, v, u}), word({u})); break;
            default: rules.emplace(word({ops[pick_op(rng)], v, u}), word({u, v})); break;
        }
    }
    return rules;
}

TEST(NormalForms, AgreeWithTheGreedyRewriting) {
    int qualified = 0;
    for (unsigned seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const std::vector<Op> ops = random_operators(2, 4, rng).letters;
        const RuleSet<NM> rules = rules_of(random_rules(ops, rng));
        std::vector<NM> words;
        for (int w = 0; w < 40; ++w) {
            std::vector<Op> letters;
            for (int k = std::uniform_int_distribution<int>(0, 9)(rng); k > 0; --k)
                letters.push_back(ops[std::uniform_int_distribution<std::size_t>(0, ops.size() - 1)(rng)]);
            words.push_back(word(letters));
        }
        const auto forms = forms_of(rules, words);
        if (!forms) continue;
        ++qualified;
        for (const NM& m : words) {
            std::vector<NormalForms::Letter> letters;
            forms->letters_of(m.word(), letters);
            const auto normal = forms->normal_form(letters);
            ASSERT_TRUE(normal.has_value());
            std::vector<Op> ops_out;
            for (const auto letter : *normal) ops_out.push_back(forms->operator_of(letter));
            EXPECT_EQ(word(ops_out), ok(rewrite(m, RewritingStrategy::Greedy, rules))) << m.text();
        }
    }
    EXPECT_GT(qualified, 100);  // the comparison above ran on enough rule sets
}

// The moment matrix of `variables` at `level` under `rules`, against the
// plain construction; whether it was built and the rules qualify for normal
// forms.
bool matches_plain_construction(const std::vector<Op>& variables, std::uint8_t level, const std::map<NM, NM>& rules) {
    RelaxationProblem<NM, Complex> problem;
    problem.variables = variables;
    problem.level = level;
    problem.rules = ok(RuleSet<NM>::prepare(SubstitutionRules<NM>(rules.begin(), rules.end())));
    const RuleSet<NM> prepared = problem.rules;
    SdpRelaxation<NM, Complex> relaxation(RewritingStrategy::Greedy);
    if (set_relaxation(relaxation, problem)) return false;  // rules that never end (the greedy rewriting's error)
    const auto& generating = relaxation.generating_sets().at(0);
    const test::Reference<NM, Complex> reference{RewritingStrategy::Greedy, prepared};
    std::set<Op> all;
    for (const Op& op : variables) all.insert({op, op.adjoint()});
    std::vector<NM> expected;
    for (const auto& set : reference.level_sets(0, all, level)) expected.insert(expected.end(), set.begin(), set.end());
    EXPECT_EQ(generating, expected);
    EXPECT_EQ(test::to_ref(relaxation.moment_matrices().at(0)), reference.moment_matrix(generating));
    return generating.size() >= detail::kNormalFormsFrom && forms_of(prepared, generating).has_value();
}

TEST(NormalForms, RandomRulesGiveThePlainConstruction) {
    int qualified = 0;
    for (unsigned seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const auto [variables, ops] = random_operators(2, 3, rng);
        const auto level = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(2, 3)(rng));
        if (matches_plain_construction(variables, level, random_rules(ops, rng))) ++qualified;
        if (testing::Test::HasFailure()) return;
    }
    EXPECT_GT(qualified, 20);
}

// Level sets formed from normal forms log the product and its rewriting, as
// the greedy rewriting does.
TEST(NormalForms, LevelSetsLogEachProductAndItsRewriting) {
    const std::vector<Op> ops{a, ncop(U'A', 1, projector_at()), b, ncop(U'B', 1, projector_at())};
    std::map<NM, NM> rules;
    for (const Op& u : {ops[0], ops[1]})
        for (const Op& v : {ops[2], ops[3]}) rules.emplace(word({v, u}), word({u, v}));
    RelaxationProblem<NM, double> problem;
    problem.variables = ops;
    problem.level = 3;  // 85 words: normal forms are used
    problem.rules = ok(RuleSet<NM>::prepare(SubstitutionRules<NM>(rules.begin(), rules.end())));
    ASSERT_TRUE(forms_of(problem.rules, {word(ops)}));
    test::LogCapture capture;
    SdpRelaxation<NM, double> relaxation(RewritingStrategy::Greedy);
    ASSERT_FALSE(set_relaxation(relaxation, problem).has_value());
    const auto& records = capture.captured();
    const auto product = std::find_if(records.begin(), records.end(),
                                      [](const auto& r) { return r.message == "New monomial: B(1)A(0)B(0)."; });
    ASSERT_NE(product, records.end());
    ASSERT_NE(product + 1, records.end());
    EXPECT_EQ((product + 1)->message, "Rewritten monomial: A(0)B(1)B(0).");
}

// Builds the problem's relaxation and compares its moment matrix with the
// plain construction; for one built from normal forms, also with the same
// rows hashing operators instead of packed words (every key then compared)
// and staging few cells at a time.
// Returns whether normal forms built it, and the bits its packed words take.
std::pair<bool, unsigned> compare_with_plain_construction(const RelaxationProblem<NM, Complex>& problem) {
    SdpRelaxation<NM, Complex> relaxation(RewritingStrategy::Greedy);
    const auto error = set_relaxation(relaxation, problem);
    EXPECT_FALSE(error.has_value()) << error->message;
    if (error) return {false, 0};
    const auto& generating = relaxation.generating_sets().at(0);
    const test::Reference<NM, Complex> reference{RewritingStrategy::Greedy, problem.rules};
    EXPECT_EQ(test::to_ref(relaxation.moment_matrices().at(0)), reference.moment_matrix(generating));
    const auto forms = forms_of(problem.rules, generating);
    if (generating.size() < detail::kNormalFormsFrom || !forms) return {false, 0};
    const detail::Rewriting<NM> rewriting(RewritingStrategy::Greedy, problem.rules);
    const auto adjoints = detail::adjoints_of(generating, generating.size());
    detail::EntryTable<NM> entries(true);
    detail::NormalFormRows packed(*forms, generating, adjoints, rewriting, entries);
    EXPECT_NE(packed.exact_hash_bits(), 0U);
    detail::NormalFormRows unpacked(*forms, generating, adjoints, rewriting, entries, false);
    EXPECT_EQ(unpacked.exact_hash_bits(), 0U);
    // A few cells staged at a time, so that rows are looked up in several parts.
    const auto matrix = ok(detail::fill_moment_matrix<NM, Complex>(0, generating.size(), unpacked, entries,
                                                                  std::numeric_limits<std::uint64_t>::max(), 5));
    EXPECT_TRUE(matrix == relaxation.moment_matrices().at(0));
    return {true, packed.exact_hash_bits()};
}

// Parties of one operator each (of the given kind), Bob's moved right of
// Alice's by rules, at the given level.
RelaxationProblem<NM, Complex> two_parties(bool hermitian, bool projector, int level) {
    RelaxationProblem<NM, Complex> problem;
    const Op a = Op::make(0, U'A', false, hermitian, projector, 0);
    const Op b = Op::make(0, U'B', false, hermitian, projector, 0);
    problem.variables = {a, b};
    std::map<NM, NM> rules;
    for (const Op& u : {a, a.adjoint()})
        for (const Op& v : {b, b.adjoint()}) rules.emplace(word({v, u}), word({u, v}));
    problem.rules = ok(RuleSet<NM>::prepare(SubstitutionRules<NM>(rules.begin(), rules.end())));
    problem.level = static_cast<std::uint8_t>(level);
    return problem;
}

// A Bell-type problem: parties whose operators commute through ordering
// rules, projectors or not, with random extra rules inside a party; built
// from normal forms (the generating sets here are large enough) and compared
// with the plain construction.
TEST(NormalForms, MomentMatricesMatchThePlainConstruction) {
    int qualified = 0;
    for (unsigned seed = 1; seed <= 80; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const int parties = std::uniform_int_distribution<int>(2, 3)(rng);
        std::vector<std::vector<Op>> party(parties);
        RelaxationProblem<NM, Complex> problem;
        for (int p = 0; p < parties; ++p) {
            for (int t = std::uniform_int_distribution<int>(1, 2)(rng); t > 0; --t) {
                const bool projector = std::bernoulli_distribution(0.5)(rng);
                const bool hermitian = projector || std::bernoulli_distribution(0.5)(rng);
                const Op op = Op::make(static_cast<std::uint8_t>(t), U'A' + p, false, hermitian, projector, 0);
                problem.variables.push_back(op);
                party[p].push_back(op);
                party[p].push_back(op.adjoint());
            }
        }
        std::map<NM, NM> rules;
        for (int p = 0; p < parties; ++p)
            for (int q = p + 1; q < parties; ++q)
                for (const Op& u : party[p])
                    for (const Op& v : party[q]) rules.emplace(word({v, u}), word({u, v}));
        // Inside a party, u·u → I or u·u → u; for u not Hermitian the latter
        // leaves u†·u† alone, so that equal words may have adjoints of
        // different normal forms.
        for (int p = 0; p < parties; ++p) {
            if (!std::bernoulli_distribution(0.6)(rng)) continue;
            const Op u = party[p][std::uniform_int_distribution<std::size_t>(0, party[p].size() - 1)(rng)];
            if (u.projector()) continue;
            rules.emplace(word({u, u}), std::bernoulli_distribution(0.5)(rng) ? NM::identity(0) : word({u}));
        }
        problem.level = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(2, 3)(rng));
        problem.rules = ok(RuleSet<NM>::prepare(SubstitutionRules<NM>(rules.begin(), rules.end())));
        if (compare_with_plain_construction(problem).first) ++qualified;
    }
    EXPECT_GT(qualified, 30);
}

// Words of more than 32 bits: four letters (3 bits each) at level 6.
TEST(NormalForms, WordsOfUpTo64BitsMatchThePlainConstruction) {
    for (const bool hermitian : {false, true}) {
        const auto [built, bits] = compare_with_plain_construction(two_parties(hermitian, false, hermitian ? 12 : 6));
        EXPECT_TRUE(built);
        EXPECT_GT(bits, 32U);
    }
}

}  // namespace
}  // namespace quarvine
