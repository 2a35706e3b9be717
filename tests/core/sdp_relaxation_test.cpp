// Unit tests of the relaxation builder: the worked cases of level sets,
// moment and localising matrices, constraint handling, messages and log records.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cancel.hpp"
#include "memory.hpp"
#include "relaxation_support.hpp"
#include "sdp_relaxation.hpp"
#include "test_support.hpp"

namespace quarvine {
namespace {

using test::Cell;
using test::cvar;
using test::LogCapture;
using test::ncop;
using test::ok;
using test::PositionMap;
using test::RefEntry;
using test::RefMatrix;
using test::to_ref;

using NM = NonCommutativeMonomial;
using CM = CommutativeMonomial;
using RN = NonCommutativePolynomial<double>;
using CN = NonCommutativePolynomial<Complex>;
using RC = CommutativePolynomial<double>;

// Operators shared by the cases below: x, y and z are self-adjoint, A is not, and P carries the
// projector flags. w is self-adjoint but tied to the moment matrix with identifier 1, so any
// problem using it also builds a second moment matrix.
const test::Flags kHermitian{.self_adjoint = true};
const NonCommutativeOperator x = ncop(U'x', 0, kHermitian);
const NonCommutativeOperator y = ncop(U'y', 0, kHermitian);
const NonCommutativeOperator z = ncop(U'z', 0, kHermitian);
const NonCommutativeOperator a = ncop(U'A', 0);  // not Hermitian
const NonCommutativeOperator p = ncop(U'P', 0, test::projector_at());
const NonCommutativeOperator w1 = ncop(U'w', 0, test::Flags{.self_adjoint = true, .moment_matrix_id = 1});

// Builds a monomial at the given moment matrix index. An empty list yields that index's identity
// rather than an empty word, so word({}) and NM::identity(0) compare equal.
NM word(std::initializer_list<NonCommutativeOperator> ops, std::uint8_t index = 0) {
    return ops.size() == 0 ? NM::identity(index) : NM(NM::Word(ops), index);
}

// Maps each listed cell to coefficient 1, the weight a moment matrix cell gives its one monomial.
template <class C>
PositionMap<C> ones(std::initializer_list<Cell> cells) {
    PositionMap<C> out;
    for (const auto& cell : cells) out[cell] = C{1.0};
    return out;
}

// Assembles a problem with no constraints or rules; an omitted objective stays
// default-constructed. Tests push constraints or rules onto the returned value before building it.
template <class M, class C>
RelaxationProblem<M, C> problem(std::vector<typename M::OperatorType> variables, std::uint8_t level,
                                Polynomial<M, C> objective = {}) {
    RelaxationProblem<M, C> out;
    out.variables = std::move(variables);
    out.level = level;
    out.objective = std::move(objective);
    return out;
}

// Rules go through RuleSet::prepare before they are stored on the problem, so the relaxation only
// ever receives a prepared rule set.
template <class M, class C>
void set_rules(RelaxationProblem<M, C>& pr, SubstitutionRules<M> rules) {
    pr.rules = ok(RuleSet<M>::prepare(std::move(rules)));
}

// gtest evaluates the streamed message only when the expectation fails, so error is dereferenced
// only when it holds a value. After a failure the test goes on with whatever the relaxation holds.
template <class M, class C>
SdpRelaxation<M, C> build(RelaxationProblem<M, C> pr, RewritingStrategy strategy = RewritingStrategy::Greedy) {
    SdpRelaxation<M, C> relaxation(strategy);
    const auto error = set_relaxation(relaxation, std::move(pr));
    EXPECT_FALSE(error.has_value()) << error->message;
    return relaxation;
}

// Returns the message of the expected failure. When the build succeeds it returns "(no error)", so
// the caller's string comparison fails with a readable value. Every failure that reaches here must
// be of kind Value.
template <class M, class C>
std::string build_error(RelaxationProblem<M, C> pr) {
    SdpRelaxation<M, C> relaxation(RewritingStrategy::Greedy);
    const auto error = set_relaxation(relaxation, std::move(pr));
    if (!error) return "(no error)";
    EXPECT_EQ(error->kind, Error::Kind::Value);
    return error->message;
}

// Level 0 generates only the identity, so the moment matrix is 1×1 with its single cell on the
// identity. The constant inequality 2 gives a 1×1 localising matrix whose cell holds the identity
// with weight 2. Neither the objective nor the non-Hermitian A adds a row at this level.
TEST(SdpRelaxation, LevelZeroHasTheIdentityOnly) {
    auto pr = problem<NM, double>({x, a}, 0, RN::of(x));
    pr.inequalities.push_back(RN::of(NM::identity(0), 2.0));
    const auto r = build(std::move(pr));
    EXPECT_EQ(r.generating_sets().at(0), std::vector<NM>{NM::identity(0)});
    const auto& m = r.moment_matrices().at(0);
    EXPECT_EQ(m.size(), 1u);
    EXPECT_EQ(to_ref(m), (RefMatrix<NM, double>{{NM::identity(0), {ones<double>({{0, 0}}), std::nullopt}}}));
    const auto& local = r.localising_moment_matrices_inequalities().at(0);
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local[0].size(), 1u);
    EXPECT_EQ(to_ref(local[0]),
              (RefMatrix<NM, double>{{NM::identity(0), {PositionMap<double>{{{0, 0}, 2.0}}, std::nullopt}}}));
}

TEST(SdpRelaxation, ProjectorSquaresStayInTheFirstLevel) {
    const auto r = build(problem<NM, double>({p}, 2));
    EXPECT_EQ(r.generating_sets().at(0), (std::vector<NM>{NM::identity(0), word({p})}));
    EXPECT_EQ(to_ref(r.moment_matrices().at(0)),
              (RefMatrix<NM, double>{{NM::identity(0), {ones<double>({{0, 0}}), std::nullopt}},
                                     {word({p}), {ones<double>({{0, 1}, {1, 0}, {1, 1}}), std::nullopt}}}));
}

// With a self-adjoint x the row word x^i is its own adjoint, so cell (i, j) holds x^(i+j). For
// rows I, x, x·x this spreads x^0 … x^4 over the antidiagonals, with 1, 2, 3, 2 and 1 cells.
TEST(SdpRelaxation, HermitianVariableAtLevelTwoHasEveryPosition) {
    const auto r = build(problem<NM, double>({x}, 2));
    EXPECT_EQ(r.generating_sets().at(0), (std::vector<NM>{NM::identity(0), word({x}), word({x, x})}));
    const auto& m = r.moment_matrices().at(0);
    EXPECT_EQ(m.size(), 3u);
    EXPECT_EQ(to_ref(m), (RefMatrix<NM, double>{
                             {NM::identity(0), {ones<double>({{0, 0}}), std::nullopt}},
                             {word({x}), {ones<double>({{0, 1}, {1, 0}}), std::nullopt}},
                             {word({x, x}), {ones<double>({{0, 2}, {1, 1}, {2, 0}}), std::nullopt}},
                             {word({x, x, x}), {ones<double>({{1, 2}, {2, 1}}), std::nullopt}},
                             {word({x, x, x, x}), {ones<double>({{2, 2}}), std::nullopt}},
                         }));
}

// The rows are I, A and A†. Each key stands for a monomial and its adjoint: the first map lists
// the cells equal to the key, and the optional second lists the cells equal to its adjoint.
// Self-adjoint words such as A·A† and A†·A need no second map.
TEST(SdpRelaxation, NonHermitianVariableInComplexAndRealRelaxations) {
    const NonCommutativeOperator ad = a.adjoint();
    const auto complex = build(problem<NM, Complex>({a}, 1));
    EXPECT_EQ(complex.generating_sets().at(0), (std::vector<NM>{NM::identity(0), word({a}), word({ad})}));
    EXPECT_EQ(to_ref(complex.moment_matrices().at(0)),
              (RefMatrix<NM, Complex>{
                  {NM::identity(0), {ones<Complex>({{0, 0}}), std::nullopt}},
                  {word({a}), {ones<Complex>({{0, 1}, {2, 0}}), ones<Complex>({{0, 2}, {1, 0}})}},
                  {word({a, ad}), {ones<Complex>({{2, 2}}), std::nullopt}},
                  {word({ad, a}), {ones<Complex>({{1, 1}}), std::nullopt}},
                  {word({ad, ad}), {ones<Complex>({{1, 2}}), ones<Complex>({{2, 1}})}},
              }));
    // The real relaxation keeps one map per key. A collects all four cells of A and A†, and A†·A†
    // merges with A·A at (1, 2) and (2, 1).
    const auto real = build(problem<NM, double>({a}, 1));
    EXPECT_EQ(to_ref(real.moment_matrices().at(0)),
              (RefMatrix<NM, double>{
                  {NM::identity(0), {ones<double>({{0, 0}}), std::nullopt}},
                  {word({a}), {ones<double>({{0, 1}, {0, 2}, {1, 0}, {2, 0}}), std::nullopt}},
                  {word({a, ad}), {ones<double>({{2, 2}}), std::nullopt}},
                  {word({ad, a}), {ones<double>({{1, 1}}), std::nullopt}},
                  {word({ad, ad}), {ones<double>({{1, 2}, {2, 1}}), std::nullopt}},
              }));
}

TEST(SdpRelaxation, SubstitutionsDropWordsOrMoveThemToALaterLevel) {
    // A·A becomes z, a new monomial, which therefore joins level 2; y·x
    // becomes x, already in level 1, and is dropped.
    auto pr = problem<NM, double>({x, y}, 2);
    // The expected order lists the level-1 words, then the surviving level-2 words x·y and y·y,
    // and z last.
    set_rules(pr, {{word({x, x}), word({z})}, {word({y, x}), word({x})}});
    const auto r = build(std::move(pr));
    EXPECT_EQ(r.generating_sets().at(0), (std::vector<NM>{NM::identity(0), word({x}), word({y}), word({x, y}),
                                                           word({y, y}), word({z})}));
}

// x·x rewrites to the identity, which is already the first row, so the level-2 word is dropped.
// Cell (1, 1) then lands on the identity entry next to (0, 0).
TEST(SdpRelaxation, WordRewritingToTheIdentityIsDropped) {
    auto pr = problem<NM, double>({x}, 2);
    set_rules(pr, {{word({x, x}), NM::identity(0)}});
    const auto r = build(std::move(pr));
    EXPECT_EQ(r.generating_sets().at(0), (std::vector<NM>{NM::identity(0), word({x})}));
    EXPECT_EQ(to_ref(r.moment_matrices().at(0)),
              (RefMatrix<NM, double>{{NM::identity(0), {ones<double>({{0, 0}, {1, 1}}), std::nullopt}},
                                     {word({x}), {ones<double>({{0, 1}, {1, 0}}), std::nullopt}}}));
}

// w belongs to identifier 1, so a second moment matrix with rows I_1 and w is indexed apart from
// index 0. Each index gets a default normalization ⟨I⟩ = 1 among the moment equalities. Both
// localising maps hold an empty list for each index even without constraints.
TEST(SdpRelaxation, TwoIndicesGiveTwoMomentMatricesAndDefaultNormalizations) {
    const auto r = build(problem<NM, double>({w1, x}, 1));
    ASSERT_EQ(r.moment_matrices().size(), 2u);
    EXPECT_EQ(r.generating_sets().at(1), (std::vector<NM>{NM::identity(1), word({w1}, 1)}));
    EXPECT_EQ(r.moment_matrices().at(1).size(), 2u);
    const std::vector<std::pair<RN, double>> expected{{RN::of(NM::identity(0), 1.0), 1.0},
                                                      {RN::of(NM::identity(1), 1.0), 1.0}};
    EXPECT_EQ(r.moment_equalities(), expected);
    for (const auto* map : {&r.localising_moment_matrices_equalities(), &r.localising_moment_matrices_inequalities()}) {
        ASSERT_EQ(map->size(), 2u);
        EXPECT_TRUE(map->at(0).empty() && map->at(1).empty());
    }
    EXPECT_TRUE(r.equalities().empty());
}

// A user normalization inequality on I_0 replaces the default for index 0. Only index 1 gets the
// default, appended after the user's moment equality x = 0.5.
TEST(SdpRelaxation, NormalizationsCoverTheirIndicesAndFollowTheMomentConstraints) {
    auto pr = problem<NM, double>({w1, x}, 1);
    pr.moment_equalities.push_back({RN::of(x), 0.5});
    pr.normalization_inequalities.push_back({RN::of(NM::identity(0), 1.0), 1.0});
    const auto r = build(std::move(pr));
    const std::vector<std::pair<RN, double>> equalities{{RN::of(x), 0.5}, {RN::of(NM::identity(1), 1.0), 1.0}};
    EXPECT_EQ(r.moment_equalities(), equalities);
    const std::vector<std::pair<RN, double>> inequalities{{RN::of(NM::identity(0), 1.0), 1.0}};
    EXPECT_EQ(r.moment_inequalities(), inequalities);
}

// An operator constraint must use monomials of one known identifier. Three polynomials fail: one
// mixing x and w, an empty one with no monomial, and one on identifier 2, which no variable
// created. In the equality case a valid x comes before the bad polynomial, so the message names
// index 1; the inequality list holds only the bad one, at index 0.
TEST(SdpRelaxation, OperatorConstraintErrors) {
    const RN mixed = add(RN::of(x), RN::of(w1));
    const RN unknown = RN::of(ncop(U'v', 0, test::Flags{.self_adjoint = true, .moment_matrix_id = 2}));
    struct Case {
        RN polynomial;
        std::string message;
    };
    const std::vector<Case> cases{
        {mixed, "isn't defined using a unique moment matrix identifier."},
        {RN{}, "isn't defined using a unique moment matrix identifier."},
        {unknown, "is defined using the moment matrix identifier 2 which isn't associated with a moment matrix."},
    };
    for (const auto& c : cases) {
        auto eq = problem<NM, double>({x, w1}, 1);
        eq.equalities = {RN::of(x), c.polynomial};
        EXPECT_EQ(build_error(std::move(eq)),
                  "The polynomial at index 1 in the operator equality constraints " + c.message);
        auto ineq = problem<NM, double>({x, w1}, 1);
        ineq.inequalities = {c.polynomial};
        EXPECT_EQ(build_error(std::move(ineq)),
                  "The polynomial at index 0 in the operator inequality constraints " + c.message);
    }
}

// x + B differs from its adjoint x + B†, and the message prints that difference. x·y + y·x is
// Hermitian as given and survives unchanged. The last case shows that the check runs on the
// rewritten objective.
TEST(SdpRelaxation, ObjectiveMustBeHermitian) {
    const NonCommutativeOperator b = ncop(U'B', 0);
    EXPECT_EQ(build_error(problem<NM, double>({x, b}, 1, add(RN::of(x), RN::of(b)))),
              "The objective polynomial must be hermitian but its difference with its adjoint is B(0) - B(0)^\u2020.");
    const RN xy = RN::of(word({x, y}), 1.0);
    const RN yx = RN::of(word({y, x}), 1.0);
    const auto r = build(problem<NM, double>({x, y}, 1, add(xy, yx)));
    EXPECT_EQ(r.objective(), add(xy, yx));
    // Checked after rewriting: y·x → x·y makes 2·x·y, whose adjoint is 2·y·x → 2·x·y.
    auto pr = problem<NM, double>({x, y}, 1, add(xy, yx));
    set_rules(pr, {{word({y, x}), word({x, y})}});
    EXPECT_EQ(build(std::move(pr)).objective(), RN::of(word({x, y}), 2.0));
}

TEST(SdpRelaxation, LocalisingMatrixOfADegreeTwoPolynomialUsesTheFirstTwoLevels) {
    auto pr = problem<NM, double>({x}, 2);
    pr.inequalities.push_back(subtract(RN::of(NM::identity(0), 1.0), RN::of(word({x, x}), 1.0)));
    const auto r = build(std::move(pr));
    const auto& local = r.localising_moment_matrices_inequalities().at(0).at(0);
    EXPECT_EQ(local.size(), 2u);
    EXPECT_EQ(to_ref(local), (RefMatrix<NM, double>{
                                 {NM::identity(0), {PositionMap<double>{{{0, 0}, 1.0}}, std::nullopt}},
                                 {word({x}), {PositionMap<double>{{{0, 1}, 1.0}, {{1, 0}, 1.0}}, std::nullopt}},
                                 {word({x, x}), {PositionMap<double>{{{0, 0}, -1.0}, {{1, 1}, 1.0}}, std::nullopt}},
                                 {word({x, x, x}), {PositionMap<double>{{{0, 1}, -1.0}, {{1, 0}, -1.0}}, std::nullopt}},
                                 {word({x, x, x, x}), {PositionMap<double>{{{1, 1}, -1.0}}, std::nullopt}},
                             }));
    // Every monomial keyed in the localising matrix must also be a key of the moment matrix, which
    // is how its entries map onto moment variables.
    for (std::size_t e = 0; e < local.entry_count(); ++e)
        EXPECT_TRUE(r.moment_matrices().at(0).find(local.key(e)).has_value());
}

// Calls the localising builder directly, with a hand-made level set whose ends are 1, 2 and 3 over
// the monomials I, x and x·x. Level 1 must reproduce the matrix stored by the build.
TEST(SdpRelaxation, LocalisingMatrixOnItsOwn) {
    const RN g = subtract(RN::of(NM::identity(0), 1.0), RN::of(word({x, x}), 1.0));
    auto pr = problem<NM, double>({x}, 2);
    pr.inequalities.push_back(g);
    const auto r = build(std::move(pr));
    LevelSets<NM> sets;
    sets.monomials = r.generating_sets().at(0);
    sets.ends = {1, 2, 3};
    const auto& stored = r.localising_moment_matrices_inequalities().at(0).at(0);
    EXPECT_EQ(ok(get_localising_moment_matrix(r, g, 1, sets, r.moment_matrices().at(0))), stored);
    // Level 2 uses the whole generating set, where x·g·x·x has x^5 outside
    // the moment matrix; any level beyond it does the same (no wrapping).
    for (const std::uint8_t level : {2, 3, 255}) {
        test::expect_value_error(get_localising_moment_matrix(r, g, level, sets, r.moment_matrices().at(0)),
                                 "Couldn't find the monomial x(0)x(0)x(0)x(0)x(0) in the moment matrix index.");
    }
    // A constant has degree 0, so even level 255 stays inside the moment matrix. The result covers
    // all three rows, with 9 positions, one for each cell of the 3×3 matrix.
    const RN two = RN::of(NM::identity(0), 2.0);
    const auto whole = ok(get_localising_moment_matrix(r, two, 255, sets, r.moment_matrices().at(0)));
    EXPECT_EQ(whole.size(), 3u);
    EXPECT_EQ(whole.position_count(), 9u);
}

// c and cc are a complex coefficient and its conjugate, so c·A + cc·A† is Hermitian while c·A† and
// c·A alone are not.
TEST(SdpRelaxation, LocalisingMatricesConjugateTheirMirrors) {
    const NonCommutativeOperator ad = a.adjoint();
    const Complex c{1.0, 2.0};
    const Complex cc{1.0, -2.0};
    // Level 1, degree 1: only L_0; the diagonal records each term once, in
    // the map of its form (the position map stays present but empty for A†).
    struct Case {
        CN constraint;
        RefMatrix<NM, Complex> expected;
    };
    const std::vector<Case> cases{
        {add(CN::of(word({a}), c), CN::of(word({ad}), cc)),
         {{word({a}), {PositionMap<Complex>{{{0, 0}, c}}, PositionMap<Complex>{{{0, 0}, cc}}}}}},
        {CN::of(word({ad}), c), {{word({a}), {PositionMap<Complex>{}, PositionMap<Complex>{{{0, 0}, c}}}}}},
        {CN::of(word({a}), c), {{word({a}), {PositionMap<Complex>{{{0, 0}, c}}, PositionMap<Complex>{}}}}},
    };
    // Each constraint is built on its own problem, and the streamed text names the constraint
    // whose matrix differs.
    for (const auto& k : cases) {
        auto pr = problem<NM, Complex>({a}, 1);
        pr.equalities.push_back(k.constraint);
        const auto r = build(std::move(pr));
        EXPECT_EQ(to_ref(r.localising_moment_matrices_equalities().at(0).at(0)), k.expected) << text(k.constraint);
    }
    // Off the diagonal the mirror carries the conjugate: c·A at level 2 uses
    // L_0 and L_1 = [A, A†]; the cell (0, 1) holds c·A·A.
    auto pr = problem<NM, Complex>({a}, 2);
    pr.equalities.push_back(CN::of(word({a}), c));
    const auto r = build(std::move(pr));
    const auto local = to_ref(r.localising_moment_matrices_equalities().at(0).at(0));
    EXPECT_EQ(local.at(word({a, a})), (RefEntry<Complex>{PositionMap<Complex>{{{0, 1}, c}},
                                                         PositionMap<Complex>{{{1, 0}, cc}}}));
    // In a real relaxation every entry is real: A + A† accumulates on one map.
    auto real = problem<NM, double>({a}, 1);
    // 1·A + 3·A† folds onto the A key as 1 + 3 = 4 in the real relaxation, where A and A† share
    // one map.
    real.equalities.push_back(add(RN::of(word({a}), 1.0), RN::of(word({ad}), 3.0)));
    EXPECT_EQ(to_ref(build(std::move(real)).localising_moment_matrices_equalities().at(0).at(0)),
              (RefMatrix<NM, double>{{word({a}), {PositionMap<double>{{{0, 0}, 4.0}}, std::nullopt}}}));
}

// z is not among the variables, so its monomial has no row in the moment matrix and the localising
// lookup fails with a Value error.
TEST(SdpRelaxation, LocalisingMonomialOutsideTheMomentMatrixFails) {
    auto pr = problem<NM, double>({x}, 1);
    pr.inequalities.push_back(RN::of(z));
    EXPECT_EQ(build_error(std::move(pr)), "Couldn't find the monomial z(0) in the moment matrix index.");
}

// The expected values follow level minus ⌈degree/2⌉, floored at zero. (2, 3) gives 2 − 2 = 0, and
// (2, 5) would give −1 but stays 0. (255, 255) gives 255 − 128 = 127.
TEST(SdpRelaxation, LocalisingLevelIsClampedAndNeverWraps) {
    struct Case {
        std::uint8_t level;
        std::size_t degree;
        std::uint8_t expected;
    };
    for (const Case c : {Case{2, 2, 1}, Case{2, 3, 0}, Case{2, 4, 0}, Case{2, 5, 0}, Case{0, 1, 0}, Case{3, 0, 3},
                         Case{130, 2, 129}, Case{255, 0, 255}, Case{255, 255, 127}}) {
        EXPECT_EQ(localising_level(c.level, c.degree), c.expected) << int{c.level} << " " << c.degree;
    }
    // Degree 2 above twice the level 0: L_0 only, where x·x has no entry.
    auto clamped = problem<NM, double>({x}, 0);
    clamped.inequalities.push_back(RN::of(word({x, x}), 1.0));
    EXPECT_EQ(build_error(std::move(clamped)), "Couldn't find the monomial x(0)x(0) in the moment matrix index.");
    // Level 130 with a degree-2 constraint uses L_0 … L_129.
    auto high = problem<NM, double>({x}, 130);
    high.inequalities.push_back(RN::of(word({x, x}), 1.0));
    const auto r = build(std::move(high));
    EXPECT_EQ(r.generating_sets().at(0).size(), 131u);
    EXPECT_EQ(r.localising_moment_matrices_inequalities().at(0).at(0).size(), 130u);
}

// At level 1 the rows are I, x0 and x1. The constraint 1 − x0² has degree 2 and so localising
// level 0, which makes its matrix a single cell (0, 0) with 1 on the identity and −1 on x0².
TEST(SdpRelaxation, CommutativeRelaxationWithLocalisingMatrix) {
    const CommutativeOperator u = cvar(U'x', 0, kHermitian);
    const CommutativeOperator v = cvar(U'x', 1, kHermitian);
    auto pr = problem<CM, double>({u, v}, 1, RC::of(u));
    pr.inequalities.push_back(subtract(RC::of(CM::identity(0), 1.0), RC::of(ok(multiply(u, u)), 1.0)));
    const auto r = build(std::move(pr));
    EXPECT_EQ(r.generating_sets().at(0), (std::vector<CM>{CM::identity(0), CM::of(u), CM::of(v)}));
    // x0·x1 is met at (1, 2) and its mirror; x1·x0 is the same monomial.
    EXPECT_EQ(to_ref(r.moment_matrices().at(0)).at(ok(multiply(u, v))).positions, ones<double>({{1, 2}, {2, 1}}));
    const auto local = to_ref(r.localising_moment_matrices_inequalities().at(0).at(0));
    EXPECT_EQ(local, (RefMatrix<CM, double>{{CM::identity(0), {PositionMap<double>{{{0, 0}, 1.0}}, std::nullopt}},
                                            {ok(multiply(u, u)), {PositionMap<double>{{{0, 0}, -1.0}}, std::nullopt}}}));
}

// The rule sends a monomial of index 0 to one of index 1. The build rejects it with a Value error
// that names both indices.
TEST(SdpRelaxation, BuildErrorsOfRewritingAreReported) {
    const CommutativeOperator u = cvar(U'x', 0, kHermitian);
    const CommutativeOperator v = cvar(U'x', 0, test::Flags{.self_adjoint = true, .moment_matrix_id = 1});
    auto pr = problem<CM, double>({u}, 1);
    set_rules(pr, {{CM::of(u), CM::of(v)}});
    EXPECT_EQ(build_error(std::move(pr)),
              "Cannot substitute monomial x_(0) with moment matrix index 0 to monomial x_(0) with moment matrix index 1.");
}

// The installed predicate reports cancellation on every poll, so the three-variable, level-4 build
// stops with kind Cancelled. It is removed before the assertions, because an early ASSERT return
// would otherwise leave it installed for later tests.
TEST(SdpRelaxation, CancellationStopsTheBuild) {
    cancel::install([]() noexcept { return true; });
    SdpRelaxation<NM, double> relaxation;
    const auto error = set_relaxation(relaxation, problem<NM, double>({x, y, z}, 4));
    cancel::install(nullptr);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, Error::Kind::Cancelled);
}

// Five self-adjoint variables at level 2 would give 1 + 5 + 25 = 31 rows. The message reports the
// first row count whose estimate passes the limit: 23×23×8 + 276×4 = 5,336 fits under 5,500, while
// 24×24×8 + 300×4 = 5,808 does not. The limit is set back right after the build.
TEST(SdpRelaxation, TooLargeAMatrixFailsBeforeItIsBuilt) {
    // 8 bytes per position and 4 per triangle cell: 23 rows take 5,336
    // bytes, 24 rows 5,808.
    memory::set_limit(5500);
    auto pr = problem<NM, double>({x, y, z, ncop(U'u', 0, kHermitian), ncop(U'v', 0, kHermitian)}, 2);
    const std::string message = build_error(std::move(pr));
    memory::set_limit(0);
    EXPECT_EQ(message,
              "The moment matrix with identifier 0 would have at least 24 rows and columns and need at least 5808 "
              "bytes, more than the 5500 bytes of memory available.");
}

TEST(SdpRelaxation, TooLargeALocalisingMatrixFailsBeforeItIsBuilt) {
    // Ten real variables at level 2: the moment matrix has 66 rows (34,848
    // bytes of positions, 8,844 of triangle cells). The localising matrix of
    // a constraint holding all 66 monomials of degree up to 2 has 11 rows,
    // with 66 terms in each of its 66 cells: 127,776 bytes of positions and
    // 70,224 of cells, which no moment matrix this size reaches from Python
    // before its own check fails.
    std::vector<CommutativeOperator> xs;
    // Ten commuting self-adjoint variables at level 2 give a generating set of 1 + 10 + 55 = 66
    // monomials.
    for (std::uint8_t i = 0; i < 10; ++i) xs.push_back(cvar(U'x', i, kHermitian));
    RC constraint = RC::of(CM::identity(0), 1.0);
    for (const auto& u : xs) {
        constraint = add(constraint, RC::of(u));
        for (const auto& v : xs) constraint = add(constraint, RC::of(ok(multiply(CM::of(u), CM::of(v))), 0.5));
    }
    // Each x_i adds one term. Each ordered pair adds 0.5·x_i·x_j, and since products commute,
    // x_i·x_j and x_j·x_i merge. The terms collapse to 1 + 10 + 55 = 66.
    ASSERT_EQ(constraint.terms().size(), 66u);
    auto pr = problem<CM, double>(xs, 2);
    pr.inequalities.push_back(constraint);
    const test::MemoryLimit limit(100000);
    EXPECT_EQ(build_error(std::move(pr)),
              "A localizing matrix of the moment matrix with identifier 0 would have at least 11 rows and columns and "
              "need at least 198000 bytes, more than the 100000 bytes of memory available.");
}

// x is listed twice: one record creates moment matrix 0, and the second x logs only the plain and
// adjoint additions. The records pin the order of the stages: constraint partitioning,
// normalization, objective rewriting and the hermitian check, the indexing set, then localising
// matrices, ending with one Info record.
TEST(SdpRelaxation, LogRecords) {
    LogCapture capture;
    auto pr = problem<NM, double>({x, x}, 1, RN::of(x));
    pr.inequalities.push_back(RN::of(x));
    const auto r = build(std::move(pr));
    std::vector<std::pair<log::Level, std::string>> records;
    // Only records of the relaxation target are compared, so records from other targets, such as
    // polynomial rewriting, don't disturb the expected list.
    for (const auto& rec : capture.captured())
        if (rec.target == log::target::sdp_relaxation) records.emplace_back(rec.level, rec.message);
    using L = log::Level;
    const std::vector<std::pair<log::Level, std::string>> expected{
        {L::Trace, "Creating moment matrix with identifier 0 and adding x(0) and its adjoint x(0) to the variables set."},
        {L::Trace, "Adding x(0) to the variables set."},
        {L::Trace, "Adding the adjoint x(0) to the variable set."},
        {L::Debug, "Partitioning operator equalities constraints."},
        {L::Debug, "Partitioning operator inequalities constraints."},
        {L::Debug, "Setting default normalization constraint for the moment matrix at index 0."},
        {L::Debug, "Rewriting objective."},
        {L::Debug, "Checking if objective is hermitian."},
        {L::Debug, "Generating indexing set for moment matrix identifier 0."},
        {L::Debug, "Generating monomials of length 1."},
        {L::Trace, "New monomial: x(0)."},
        {L::Trace, "Rewritten monomial: x(0)."},
        {L::Trace, "Adding the rewritten monomial to the indexing set at level 1."},
        {L::Debug, "Computing localizing matrices for equality constraints."},
        {L::Debug, "Computing localizing matrices for inequality constraints."},
        {L::Trace, "Rewriting I_0 * x(0) * I_0, before inserting it to the localizing matrix."},
        {L::Trace, "Adding the rewritten polynomial x(0) to the localizing matrix."},
        {L::Info, "Finished setting relaxation."},
    };
    EXPECT_EQ(records, expected);
    // Polynomial rewriting logs under its own target, even without rules.
    bool rewrote = false;
    // Scans the same capture for a record under the polynomial target saying that x was rewritten.
    for (const auto& rec : capture.captured())
        rewrote = rewrote || (rec.target == log::target::polynomial && rec.message == "Rewriting polynomial x(0).");
    EXPECT_TRUE(rewrote);
}

}  // namespace
}  // namespace quarvine
