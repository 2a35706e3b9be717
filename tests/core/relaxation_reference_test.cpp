// Randomised check: the fast builder gives exactly what a straightforward
// ordered-map construction gives, for generating sets, moment matrices and
// localising matrices, in all four instantiations.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "moment_matrix_fill.hpp"
#include "moment_rows.hpp"
#include "relaxation_support.hpp"
#include "sdp_relaxation.hpp"
#include "test_support.hpp"

namespace quarvine {
namespace {

using test::ok;
using test::RefMatrix;
using test::to_ref;

using NM = NonCommutativeMonomial;
using CM = CommutativeMonomial;

// The real part is drawn from -3 to 3 and a drawn 0 becomes 1, so it is never zero and no term is
// dropped for a zero coefficient. For complex coefficients the imaginary part comes from the same
// range and may be zero, e.g. draws 0 then -2 give 1 - 2i.
template <class C>
C random_coefficient(std::mt19937& rng) {
    std::uniform_int_distribution<int> small(-3, 3);
    int re = small(rng);
    if (re == 0) re = 1;
    if constexpr (is_complex_v<C>) {
        return Complex{static_cast<double>(re), static_cast<double>(small(rng))};
    } else {
        return static_cast<double>(re);
    }
}

template <class M>
std::vector<typename M::OperatorType> random_operators(std::mt19937& rng) {
    using Op = typename M::OperatorType;
    std::vector<Op> ops;
    // Between one and three operators, each with its index and letter taken from the loop counter,
    // so they are distinct: three operators are a, b, c at indices 0, 1, 2.
    const int count = std::uniform_int_distribution<int>(1, 3)(rng);
    for (int t = 0; t < count; ++t) {
        const int kind = std::uniform_int_distribution<int>(0, 2)(rng);  // plain, self-adjoint, projector
        ops.push_back(Op::make(static_cast<std::uint8_t>(t), U'a' + t, false, kind != 0, kind == 2, 0));
    }
    return ops;
}

// Rules that always terminate: ordering rules v·u → u·v for u < v (only where
// the two products differ), and rules that shorten a word (v·u → identity,
// v·u → w). Ordered by left side.
template <class M>
SubstitutionRules<M> random_rules(const std::set<typename M::OperatorType>& ops, std::mt19937& rng) {
    // A std::map keeps one rule per left side (emplace keeps the first drawn) and holds them in
    // ascending left-side order, the order RuleSet::prepare expects.
    std::map<M, M> rules;
    std::bernoulli_distribution pick(0.3);
    const std::vector<typename M::OperatorType> list(ops.begin(), ops.end());
    for (const auto& u : list) {
        for (const auto& v : list) {
            if (!pick(rng)) continue;
            // The left side is v·u, skipped when the product has degree below 2, as where two
            // factors merge.
            const M left = ok(multiply(M::of(v), M::of(u)));
            if (left.degree() < 2) continue;
            const int kind = std::uniform_int_distribution<int>(0, 2)(rng);
            const M ordered = ok(multiply(M::of(u), M::of(v)));
            // When an ordering rule is drawn but u is not below v, or both products are equal (as
            // they always are for commutative monomials), the chain falls through to the last
            // branch. A degree-2 left side then maps to one operator, which still shortens the
            // word.
            if (kind == 0 && u < v && !(ordered == left)) {
                rules.emplace(left, ordered);
            } else if (kind == 1) {
                rules.emplace(left, M::identity(0));
            } else {
                rules.emplace(left, M::of(list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(rng)]));
            }
        }
    }
    // Copies the rules out in map order.
    return {rules.begin(), rules.end()};
}

template <class M, class C>
Polynomial<M, C> random_polynomial(const std::vector<typename M::OperatorType>& ops, std::mt19937& rng) {
    Polynomial<M, C> sum;
    // One to three terms, each a product of zero to two operators, each factor replaced by its
    // adjoint with probability 0.3.
    const int terms = std::uniform_int_distribution<int>(1, 3)(rng);
    for (int t = 0; t < terms; ++t) {
        M m = M::identity(0);
        const int degree = std::uniform_int_distribution<int>(0, 2)(rng);
        for (int d = 0; d < degree; ++d) {
            auto op = ops[std::uniform_int_distribution<std::size_t>(0, ops.size() - 1)(rng)];
            if (std::bernoulli_distribution(0.3)(rng)) op = op.adjoint();
            m = ok(multiply(m, M::of(op)));
        }
        sum = add(sum, Polynomial<M, C>::of(m, random_coefficient<C>(rng)));
    }
    // Terms may cancel under add. A zero sum is replaced by the identity with coefficient 1, so
    // every inequality is a nonzero polynomial.
    return sum.is_zero() ? Polynomial<M, C>::of(M::identity(0), C{1.0}) : sum;
}

template <class M, class C>
void compare_with_reference(unsigned seed) {
    std::mt19937 rng(seed);
    const auto operators = random_operators<M>(rng);
    std::set<typename M::OperatorType> all;
    for (const auto& op : operators) {
        all.insert(op);
        // Adjoints join the alphabet, so rules and level sets cover both an operator and its
        // adjoint.
        all.insert(op.adjoint());
    }
    RelaxationProblem<M, C> problem;
    problem.variables = operators;
    problem.level = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(1, 3)(rng));
    problem.rules = ok(RuleSet<M>::prepare(random_rules<M>(all, rng)));
    const auto strategy = std::bernoulli_distribution(0.8)(rng) ? RewritingStrategy::Greedy : RewritingStrategy::None;
    for (int t = std::uniform_int_distribution<int>(0, 2)(rng); t > 0; --t)
        problem.inequalities.push_back(random_polynomial<M, C>(operators, rng));
    // Reference keeps a reference to the rule set, so this local copy must outlive `reference`,
    // which it does within this function.
    const RuleSet<M> rules = problem.rules;
    const std::uint8_t level = problem.level;

    SdpRelaxation<M, C> relaxation(strategy);
    // A second relaxation built from the same problem must fail or succeed alike and, on success,
    // give equal matrices, so the build is deterministic.
    const auto error = set_relaxation(relaxation, problem);
    SdpRelaxation<M, C> again(strategy);
    EXPECT_EQ(set_relaxation(again, problem).has_value(), error.has_value());
    if (!error) {
        EXPECT_EQ(again.moment_matrices(), relaxation.moment_matrices());
        EXPECT_EQ(again.localising_moment_matrices_inequalities(), relaxation.localising_moment_matrices_inequalities());
    }
    const test::Reference<M, C> reference{strategy, rules};

    const auto sets = reference.level_sets(0, all, level);
    std::vector<M> generating;
    std::vector<std::size_t> ends;
    for (const auto& set : sets) {
        generating.insert(generating.end(), set.begin(), set.end());
        // ends[k] is the size of the generating list after the first k+1 level sets: sets of sizes
        // 1, 3, 5 give ends 1, 4, 9.
        ends.push_back(generating.size());
    }
    const auto moment = reference.moment_matrix(generating);
    std::vector<Result<RefMatrix<M, C>>> localising;
    // Uses the inequalities as the relaxation stored them, and stops at the first one the
    // reference cannot place.
    for (const auto& p : relaxation.inequalities().contains(0) ? relaxation.inequalities().at(0)
                                                               : std::vector<Polynomial<M, C>>{}) {
        // The localising matrix uses the first localising_level + 1 level sets, clamped to the
        // number of sets. A localising level of 1 takes the prefix generating[0, ends[1]).
        const std::size_t sets_used = std::size_t{localising_level(level, degree(p))} + 1;
        const std::vector<M> prefix(generating.begin(),
                                    generating.begin() + static_cast<std::ptrdiff_t>(ends[std::min(sets_used, ends.size()) - 1]));
        localising.push_back(reference.localising(p, prefix, moment));
        if (!localising.back()) break;
    }
    // When the reference could not place a monomial, the builder must have failed with the same
    // monomial text wrapped in its index message.
    if (!localising.empty() && !localising.back()) {
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->message,
                  "Couldn't find the monomial " + localising.back().error().message + " in the moment matrix index.");
        return;
    }
    // Otherwise the generating list, the moment matrix and each localising matrix, in order, must
    // match the reference.
    ASSERT_FALSE(error.has_value()) << error->message;
    EXPECT_EQ(relaxation.generating_sets().at(0), generating);
    EXPECT_EQ(to_ref(relaxation.moment_matrices().at(0)), moment);
    const auto& built = relaxation.localising_moment_matrices_inequalities().at(0);
    ASSERT_EQ(built.size(), localising.size());
    for (std::size_t t = 0; t < built.size(); ++t) EXPECT_EQ(to_ref(built[t]), localising[t].value()) << t;
}

template <class M, class C>
void compare_many(unsigned cases) {
    for (unsigned seed = 1; seed <= cases; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        compare_with_reference<M, C>(seed);
        // Stops at the first fatal failure so that one broken case is not repeated for every later
        // seed.
        if (testing::Test::HasFatalFailure()) return;
    }
}

TEST(RelaxationReference, NonCommutativeReal) { compare_many<NM, double>(150); }
TEST(RelaxationReference, NonCommutativeComplex) { compare_many<NM, Complex>(150); }
TEST(RelaxationReference, CommutativeReal) { compare_many<CM, double>(100); }
TEST(RelaxationReference, CommutativeComplex) { compare_many<CM, Complex>(100); }

// Row P·Y meets Y·P·X, new to the matrix and not its own adjoint, at two
// columns: X gives it directly, P·X through the rule P·P → P.
TEST(RelaxationReference, AFormNewToTheMatrixMetTwiceInOneRow) {
    using Op = NonCommutativeOperator;
    // P, X and Y are self-adjoint, with the single rule P·P → P.
    const Op p = test::ncop(U'P', 0, {.self_adjoint = true});
    const Op x = test::ncop(U'X', 1, {.self_adjoint = true});
    const Op y = test::ncop(U'Y', 2, {.self_adjoint = true});
    const auto word = [](std::initializer_list<Op> letters) { return NM(NM::Word(letters.begin(), letters.end()), 0); };
    const RuleSet<NM> rules = ok(RuleSet<NM>::prepare({{word({p, p}), word({p})}}));
    // Row 1 is P·Y, whose adjoint Y·P meets X to give Y·P·X. It meets P·X to give Y·P·P·X, which
    // the rule rewrites to Y·P·X, so the row holds the same entry at columns 2 and 3.
    const std::vector<NM> generating{NM::identity(0), word({p, y}), word({x}), word({p, x})};
    const auto adjoints = detail::adjoints_of(generating, generating.size());
    const detail::Rewriting<NM> rewriting(RewritingStrategy::Greedy, rules);
    // The row staged whole, and one cell at a time.
    for (const std::uint64_t staged : {detail::kStagedCells, std::uint64_t{1}}) {
        detail::EntryTable<NM> entries(true);
        detail::MonomialRows<NM> rows(generating, adjoints, rewriting, entries);
        const auto built = ok(detail::fill_moment_matrix<NM, Complex>(
            0, generating.size(), rows, entries, std::numeric_limits<std::uint64_t>::max(), staged));
        EXPECT_EQ(to_ref(built),
                  (test::Reference<NM, Complex>{RewritingStrategy::Greedy, rules}.moment_matrix(generating)));
        // The monomial Y·P·X must be a key of the finished matrix.
        EXPECT_TRUE(built.find(word({y, p, x})).has_value());
    }
}

}  // namespace
}  // namespace quarvine
