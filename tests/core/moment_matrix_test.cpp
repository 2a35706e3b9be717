// Unit tests of the moment matrix: canonical forms, lookups without
// rewriting, the entry lookup of the builder, layout and export.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "key_order.hpp"
#include "monomial_index.hpp"
#include "matrix_builder.hpp"
#include "moment_matrix.hpp"
#include "relaxation_support.hpp"
#include "sdp_relaxation.hpp"
#include "test_support.hpp"

namespace quarvine {
namespace {

using test::ncop;
using test::ok;
using test::PositionMap;
using test::to_map;
using test::to_ref;

using NM = NonCommutativeMonomial;
using RN = NonCommutativePolynomial<double>;

const NonCommutativeOperator a = ncop(U'A', 0);
const NonCommutativeOperator ad = a.adjoint();
const NonCommutativeOperator b = ncop(U'B', 0);
const NonCommutativeOperator x = ncop(U'x', 0, test::Flags{.self_adjoint = true});

NM word(std::initializer_list<NonCommutativeOperator> ops) { return NM(NM::Word(ops), 0); }

void expect_not_found(const Result<Canonical<NM>>& r, const std::string& message) {
    ASSERT_FALSE(r.ok()) << r.value().monomial.text();
    EXPECT_EQ(r.error().kind, Error::Kind::Value);
    EXPECT_EQ(r.error().message, message);
}

// The complex relaxation of one non-Hermitian A at level 1: entries I, A
// (with adjoint map), A·A†, A†·A, A†·A† (with adjoint map).
MomentMatrix<NM, Complex> complex_a() {
    RelaxationProblem<NM, Complex> problem;
    problem.variables = {a};
    problem.level = 1;
    SdpRelaxation<NM, Complex> relaxation;
    EXPECT_FALSE(set_relaxation(relaxation, std::move(problem)).has_value());
    return relaxation.moment_matrices().at(0);
}

TEST(MomentMatrix, GetCanonical) {
    const auto m = complex_a();
    const RuleSet<NM> none;
    struct Case {
        NM monomial;
        Canonical<NM> expected;
    };
    const std::vector<Case> cases{
        {word({a}), {word({a}), false, false}},
        {word({ad}), {word({a}), true, false}},
        {word({ad, a}), {word({ad, a}), false, true}},
        {word({a, a}), {word({ad, ad}), true, false}},
        {NM::identity(0), {NM::identity(0), false, true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ok(m.get_canonical(c.monomial, RewritingStrategy::None, none)), c.expected) << c.monomial.text();
    expect_not_found(m.get_canonical(word({b}), RewritingStrategy::None, none),
                     "Couldn't find monomial B(0) or its adjoint in the moment matrix.");
    // The monomial itself is never rewritten, its adjoint is: B†·A† → A.
    const auto rules = ok(RuleSet<NM>::prepare({{word({b.adjoint(), ad}), word({a})}}));
    EXPECT_EQ(ok(m.get_canonical(word({a, b}), RewritingStrategy::Greedy, rules)),
              (Canonical<NM>{word({a}), true, false}));
    expect_not_found(m.get_canonical(word({a, b}), RewritingStrategy::None, rules),
                             "Couldn't find monomial A(0)B(0) or its adjoint in the moment matrix.");
}

TEST(MomentMatrix, LookupUsesThePlainAdjoint) {
    const auto m = complex_a();
    const auto positions = [](std::optional<MomentMatrix<NM, Complex>::Positions> p) {
        EXPECT_TRUE(p.has_value());
        return p ? to_map<Complex>(*p) : PositionMap<Complex>{};
    };
    const auto one = Complex{1.0, 0.0};
    EXPECT_EQ(positions(m.lookup(word({a}))), (PositionMap<Complex>{{{0, 1}, one}, {{2, 0}, one}}));
    EXPECT_EQ(positions(m.lookup(word({ad}))), (PositionMap<Complex>{{{0, 2}, one}, {{1, 0}, one}}));
    EXPECT_EQ(positions(m.lookup(word({ad, a}))), positions(m.lookup(word({ad, a}).adjoint())));
    EXPECT_EQ(positions(m.lookup(word({a, a}))), (PositionMap<Complex>{{{2, 1}, one}}));
    EXPECT_FALSE(m.lookup(word({b})).has_value());
    EXPECT_EQ(missing_monomial_message(word({b})), "Couldn't find monomial B(0) in the moment matrix.");
    EXPECT_FALSE((MomentMatrix<NM, double>().lookup(NM::identity(0)).has_value()));
}

TEST(MomentMatrix, RowColDataFollowsThePositionOrder) {
    const auto m = complex_a();
    const auto entry = m.find(word({a}));
    ASSERT_TRUE(entry.has_value());
    const auto data = row_col_data(*m.adjoint_positions(*entry));
    EXPECT_EQ(data.rows, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(data.cols, (std::vector<std::uint64_t>{2, 0}));
    EXPECT_EQ(data.data, (std::vector<Complex>{{1.0, 0.0}, {1.0, 0.0}}));
    EXPECT_EQ(m.position_count(), 9u);  // 3 × 3, nothing stored twice
    EXPECT_TRUE(row_col_data(PositionView<double>{}).rows.empty());

    // An iterator stays valid after the view it came from is gone.
    auto it = m.adjoint_positions(*entry)->begin();
    ++it;
    EXPECT_EQ(*it, (Position<Complex>{1, 0, {1.0, 0.0}}));
}

TEST(MomentMatrix, GetMutFindsTheKeyOrItsRewrittenAdjoint) {
    const auto rules = ok(RuleSet<NM>::prepare({{word({b, x}), word({x, b})}}));
    const detail::Rewriting<NM> rewriting(RewritingStrategy::Greedy, rules);
    detail::EntryTable<NM> table;
    const NM key = word({b.adjoint(), x});
    const auto hash = [](const NM& m) { return MonomialIndex<NM>::hash(m); };
    const auto view = [](const NM& m) { return KeyView<NM>::of(m); };
    const detail::Code created = table.create(view(key), hash(key), true);
    detail::LazyAdjoint<NM> adjoint;
    detail::Code code = 0;
    // The key itself.
    adjoint.reset(key, rewriting);
    ASSERT_FALSE((table.get_mut(view(key), hash(key), adjoint, code).has_value()));
    EXPECT_EQ(code, created);
    // x·B†: its adjoint B·x rewrites to x·B, which is not a key either.
    const NM other = word({x, b.adjoint()});
    adjoint.reset(other, rewriting);
    ASSERT_FALSE((table.get_mut(view(other), hash(other), adjoint, code).has_value()));
    EXPECT_EQ(code, detail::EntryTable<NM>::kAbsent);
    EXPECT_EQ(adjoint.monomial(), word({x, b}));
    EXPECT_EQ(adjoint.hash(), hash(word({x, b})));
    // x·B reaches B†·x through its adjoint.
    const NM via = word({x, b});
    adjoint.reset(via, rewriting);
    ASSERT_FALSE((table.get_mut(view(via), hash(via), adjoint, code).has_value()));
    EXPECT_EQ(code, created | detail::kAdjointForm);
}

// The assembly counts in 32-bit integers when the values fit and in 64-bit
// ones otherwise, and writes the positions of a large moment matrix in
// groups; every way gives the same matrix.
template <class M, class C, class Cells>
MomentMatrix<M, C> assemble_every_way(std::uint64_t n, const FlatKeys<M>& keys,
                                      const TrivialVector<std::uint8_t>& has_adjoint, const Cells& cells) {
    const auto order = detail::sorted_order(keys);
    const auto assemble = [&]<class Count>(Count, std::uint64_t grouped_from) {
        Cells copy = cells;
        return detail::assemble_counted<Count, M, C>(n, keys, order, has_adjoint, copy, grouped_from).value();
    };
    auto narrow = assemble(std::uint32_t{}, UINT64_MAX);
    EXPECT_TRUE(assemble(std::uint64_t{}, UINT64_MAX) == narrow);
    EXPECT_TRUE(assemble(std::uint32_t{}, 0) == narrow);
    EXPECT_TRUE(assemble(std::uint64_t{}, 0) == narrow);
    return narrow;
}

TEST(MomentMatrix, AssemblyOfARealMatrixLaysOutOneMapPerEntry) {
    // Entries 0 (key B) and 1 (key A) in the cells (0, 0) = A, (0, 1) = B, (1, 1) = A.
    TrivialVector<detail::Code> codes;
    for (const std::uint32_t entry : {1, 0, 1}) codes.push_back(detail::code_of(entry, false));
    FlatKeys<NM> keys;
    keys.push_back(word({b}));
    keys.push_back(word({a}));
    const TrivialVector<std::uint8_t> has_adjoint(2);
    const auto m = assemble_every_way<NM, double>(2, keys, has_adjoint, detail::MomentCells<double>(codes));
    const auto ref = to_ref(m);
    EXPECT_EQ(ref.at(word({a})).positions, (PositionMap<double>{{{0, 0}, 1.0}, {{1, 1}, 1.0}}));
    EXPECT_EQ(ref.at(word({b})).positions, (PositionMap<double>{{{0, 1}, 1.0}, {{1, 0}, 1.0}}));
    EXPECT_FALSE(ref.at(word({a})).adjoint.has_value());
    EXPECT_FALSE(ref.at(word({b})).adjoint.has_value());
    EXPECT_EQ(m.position_count(), 4u);
}

// Thousands of entries put several maps in each group of the grouped write,
// with and without adjoint maps.
TEST(MomentMatrix, AssemblyInGroupsOfManyMaps) {
    const std::vector<NonCommutativeOperator> letters = {a, ad, b, x};
    FlatKeys<NM> keys;
    std::vector<NM::Word> words = {{}};
    for (std::size_t w = 0; keys.size() < 3000; ++w) {
        for (const auto op : letters) {
            words.push_back(words[w]);
            words.back().push_back(op);
            keys.push_back(NM(words.back(), 0));
        }
    }
    const std::uint64_t n = 90;
    std::mt19937 rng(11);
    TrivialVector<detail::Code> codes;
    for (std::uint64_t cell = 0; cell < detail::triangle_size(n); ++cell) {
        codes.push_back(detail::code_of(static_cast<std::uint32_t>(rng() % keys.size()), rng() % 2 == 1));
    }
    for (const bool complex : {false, true}) {
        TrivialVector<std::uint8_t> has_adjoint(keys.size());
        if (complex)
            for (auto& flag : has_adjoint) flag = rng() % 2;
        // A diagonal cell of an entry with an adjoint map is stored in both maps.
        std::uint64_t positions = n * n;
        for (std::uint64_t r = 0; r < n; ++r)
            positions += has_adjoint[detail::entry_of(codes[detail::triangle_index(n, r, r)])];
        const auto m = assemble_every_way<NM, Complex>(n, keys, has_adjoint, detail::MomentCells<Complex>(codes));
        EXPECT_EQ(m.position_count(), positions);
    }
}

TEST(MomentMatrix, AssemblySortsEntriesAndAccumulatesRepeatedPositions) {
    // Two entries created in descending key order; the second cell sends two
    // terms to the same map of entry 0 and its mirror.
    detail::LocalisingCells<Complex> cells;
    const Complex c{1.0, 2.0};
    cells.add(detail::code_of(0, false), true, c);  // (0, 0)
    cells.close_cell();
    cells.add(detail::code_of(1, false), true, Complex{5.0, 0.0});  // (0, 1)
    cells.add(detail::code_of(0, false), false, c);
    cells.add(detail::code_of(0, false), false, c);
    cells.close_cell();
    cells.close_cell();  // (1, 1) empty
    FlatKeys<NM> keys;
    keys.push_back(word({b}));
    keys.push_back(word({a}));
    TrivialVector<std::uint8_t> has_adjoint;
    has_adjoint.push_back(1);
    has_adjoint.push_back(0);
    const auto m = assemble_every_way<NM, Complex>(2, keys, has_adjoint, cells);
    const auto ref = to_ref(m);
    const Complex twice{2.0, 4.0};
    const Complex twice_conjugate{2.0, -4.0};
    EXPECT_EQ(ref.at(word({a})).positions, (PositionMap<Complex>{{{0, 1}, {5.0, 0.0}}, {{1, 0}, {5.0, 0.0}}}));
    EXPECT_EQ(ref.at(word({b})).positions, (PositionMap<Complex>{{{0, 0}, c}, {{0, 1}, twice}}));
    EXPECT_EQ(ref.at(word({b})).adjoint, (PositionMap<Complex>{{{1, 0}, twice_conjugate}}));
    EXPECT_EQ(m.position_count(), 5u);
}

int polls = 0;
int polls_before_stop = 0;

// Laying out a large matrix polls the cancellation check: in the count of
// positions (first stop) and while writing them (twentieth).
TEST(MomentMatrix, AssemblyStopsWhenCancelled) {
    constexpr std::uint64_t n = 300;
    FlatKeys<NM> keys;
    keys.push_back(word({a}));
    TrivialVector<std::uint8_t> has_adjoint(1);
    const auto cells_of = [] { return detail::MomentCells<double>(TrivialVector<detail::Code>(detail::triangle_size(n))); };
    for (const int stop_at : {0, 20}) {
        polls = 0;
        polls_before_stop = stop_at;
        cancel::install([]() noexcept { return polls++ >= polls_before_stop; });
        auto cells = cells_of();
        const auto cancelled = detail::assemble<NM, double>(n, keys, has_adjoint, cells);
        cancel::install(nullptr);
        ASSERT_FALSE(cancelled.ok()) << stop_at;
        EXPECT_EQ(cancelled.error().kind, Error::Kind::Cancelled);
        EXPECT_EQ(polls, stop_at + 1);
    }
    auto cells = cells_of();
    const auto m = detail::assemble<NM, double>(n, keys, has_adjoint, cells).value();
    EXPECT_EQ(m.position_count(), n * n);
}

}  // namespace
}  // namespace quarvine

namespace quarvine {
namespace {

// Lookups by view and by monomial meet in the same slots.
TEST(MonomialIndex, ViewsHashAsTheirMonomials) {
    const NM words[] = {NM::identity(3), word({a}), word({a, ad, b, x}), word({x, x, x, x, x, x, x, x, x, x})};
    for (const NM& m : words) EXPECT_EQ(MonomialIndex<NM>::hash(KeyView<NM>::of(m)), m.internal_hash()) << m.text();
    const CommutativeOperator u = test::cvar(U'u', 2);
    const CommutativeMonomial cm = ok(multiply(ok(multiply(u, u)), test::cvar(U'v', 0)));
    EXPECT_EQ(MonomialIndex<CommutativeMonomial>::hash(KeyView<CommutativeMonomial>::of(cm)), cm.internal_hash());
    MonomialIndex<NM> index;
    for (const NM& m : words) index.insert(m, MonomialIndex<NM>::hash(m));
    for (std::uint32_t id = 0; id < 4; ++id) {
        const NM m = words[id];
        EXPECT_EQ(index.find(KeyView<NM>::of(m), MonomialIndex<NM>::hash(KeyView<NM>::of(m))), id);
        EXPECT_EQ(index.key(id), m);
    }
    EXPECT_EQ(index.find(word({b}), MonomialIndex<NM>::hash(word({b}))), MonomialIndex<NM>::kAbsent);
}

// The table grows in place: every id stays reachable through growth by
// doubling and by reserving, with hashes that crowd into long runs, that run
// past the table's end and wrap around, and that share their upper bits.
template <class Slot>
void check_growth_keeps_every_id() {
    std::mt19937_64 rng(11);
    MonomialIndex<NM, Slot> index;
    index.keep_no_keys();
    std::vector<std::uint64_t> hashes;
    const auto add = [&](std::uint64_t h) {
        index.add(h, static_cast<std::uint32_t>(hashes.size()));
        hashes.push_back(h);
    };
    const auto expect_all_found = [&] {
        for (std::uint32_t id = 0; id < hashes.size(); ++id)
            ASSERT_EQ(index.find_if(hashes[id], [&](std::uint32_t found) { return found == id; }), id) << id;
    };
    for (int round = 0; round < 12; ++round) {
        for (int k = 0; k < 300; ++k) {
            const std::uint64_t noise = rng() >> 20;
            switch (k % 4) {
                case 0: add(rng()); break;
                case 1: add(~std::uint64_t{0} - noise); break;  // at the end, wrapping around
                case 2: add(noise); break;  // at the start
                default: add(std::uint64_t{0x8000'0000} << 32 | (rng() & 0xFFFF'FFFF)); break;  // one run
            }
        }
        expect_all_found();
        if (round == 5) index.reserve(16 * hashes.size());
        expect_all_found();
    }
}

TEST(MonomialIndex, GrowthKeepsEveryId) {
    check_growth_keeps_every_id<TagSlot>();
    check_growth_keeps_every_id<WholeHashSlot>();
}

// Keys of up to 40 operators (longer than one code holds) over alphabets
// below and above the 255 that codes can hold, with repeated keys of
// different indices: the radix order must equal a plain comparison sort.
TEST(KeyOrder, AgreesWithComparisonSort) {
    std::mt19937 rng(7);
    for (const int letters : {1, 3, 7, 12, 40, 300}) {
        FlatKeys<NM> keys;
        std::uniform_int_distribution<int> letter(0, letters - 1);
        std::uniform_int_distribution<int> length(0, 40);
        NM::Word w;
        for (int k = 0; k < 3000; ++k) {
            // Every fourth key repeats the elements of the one before.
            if (k % 4 != 3) {
                w = NM::Word();
                for (int t = length(rng); t > 0; --t) {
                    const int l = letter(rng);
                    w.push_back(test::ncop(U'a' + static_cast<char32_t>(l % 7), static_cast<std::uint8_t>(l / 7)));
                }
            }
            keys.push_back(NM(w, static_cast<std::uint8_t>(k % 3)));
        }
        std::vector<std::uint32_t> expected(keys.size());
        std::iota(expected.begin(), expected.end(), 0u);
        std::stable_sort(expected.begin(), expected.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return keys.less(a, b); });
        const auto order = detail::sorted_order(keys);
        ASSERT_EQ(order.size(), expected.size());
        for (std::size_t e = 0; e < order.size(); ++e)
            ASSERT_TRUE(keys.view(order[e]) == keys.view(expected[e])) << letters << " " << e;
        // The radix sort with a poller whose check asks to stop gives up (a
        // comparison sort, for more than 255 letters, runs to its end).
        cancel::install([]() noexcept { return true; });
        cancel::Poller poller;
        const auto stopped = detail::sorted_order(keys, &poller);
        cancel::install(nullptr);
        EXPECT_EQ(stopped.size(), letters > 255 ? keys.size() : 0) << letters;
    }
}

}  // namespace
}  // namespace quarvine
