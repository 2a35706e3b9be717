// Moment matrices of words without rewriting, built from packed words: the
// same matrices as from the operators themselves, and generating sets whose
// cells do not pack are left to the general rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "build_limits.hpp"
#include "moment_matrix_fill.hpp"
#include "moment_rows.hpp"
#include "packed_words.hpp"
#include "relaxation_support.hpp"
#include "sdp_relaxation.hpp"
#include "test_support.hpp"

namespace quarvine {
namespace {

using NM = NonCommutativeMonomial;
using Op = NonCommutativeOperator;
using test::ok;

NM word_of(const std::vector<Op>& letters) {
    return NM(NM::Word(letters.data(), letters.data() + letters.size()), letters.front().moment_matrix_id());
}

template <class C>
void compare_with_word_rows(unsigned seed, int& large) {
    std::mt19937 rng(seed);
    RelaxationProblem<NM, C> problem;
    const int count = std::uniform_int_distribution<int>(1, 4)(rng);
    for (int t = 0; t < count; ++t) {
        const int kind = std::uniform_int_distribution<int>(0, 2)(rng);  // plain, Hermitian, projector
        problem.variables.push_back(Op::make(static_cast<std::uint8_t>(t), U'a' + t, false, kind != 0, kind == 2, 0));
    }
    problem.level = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(1, count <= 2 ? 5 : 3)(rng));
    SdpRelaxation<NM, C> relaxation(RewritingStrategy::Greedy);
    const auto error = set_relaxation(relaxation, problem);
    ASSERT_FALSE(error.has_value()) << error->message;

    const auto& generating = relaxation.generating_sets().at(0);
    const auto adjoints = detail::adjoints_of(generating, generating.size());
    ASSERT_TRUE(detail::PackedWords::prepare(generating, adjoints).has_value());
    detail::EntryTable<NM> entries;
    detail::WordRows rows(generating, adjoints, entries);
    // Three cells staged at a time, so that rows are looked up in several parts.
    const auto plain = ok(detail::fill_moment_matrix<NM, C>(0, generating.size(), rows, entries,
                                                            std::numeric_limits<std::uint64_t>::max(), 3));
    const auto& packed = relaxation.moment_matrices().at(0);
    EXPECT_TRUE(plain == packed) << "seed " << seed;
    if (packed.entry_count() >= detail::kRadixFrom) ++large;
}

TEST(PackedWords, MomentMatricesMatchTheWordRows) {
    int large = 0;  // matrices whose keys the radix sort orders
    for (unsigned seed = 0; seed < 40; ++seed) {
        compare_with_word_rows<double>(seed, large);
        compare_with_word_rows<Complex>(seed, large);
    }
    EXPECT_GT(large, 10);
}

// The limits of packing: 255 letters, 64 bits for the longest product, one
// moment-matrix index.
TEST(PackedWords, GeneratingSetsThatDoNotPack) {
    const auto packs = [](const std::vector<NM>& generating) {
        return detail::PackedWords::prepare(generating, detail::adjoints_of(generating, generating.size()))
            .has_value();
    };
    const auto letters = [](int count) {
        std::vector<NM> out{NM::identity(0)};
        for (int t = 0; t < count; ++t)
            out.push_back(NM::of(test::ncop(U'a' + t, static_cast<std::uint8_t>(t), {.self_adjoint = true})));
        return out;
    };
    EXPECT_TRUE(packs(letters(255)));
    EXPECT_FALSE(packs(letters(256)));

    // Two letters take 2 bits each; a product of two words of 16 letters fills 64.
    const Op a = test::ncop(U'a', 0, {.self_adjoint = true});
    const Op b = test::ncop(U'b', 1, {.self_adjoint = true});
    std::vector<Op> sixteen(16, a);
    sixteen.back() = b;
    EXPECT_TRUE(packs({NM::identity(0), word_of(sixteen)}));
    sixteen.push_back(a);
    EXPECT_FALSE(packs({NM::identity(0), word_of(sixteen)}));

    EXPECT_FALSE(packs({NM::identity(0), NM::of(test::ncop(U'c', 0, test::at(1)))}));
    EXPECT_FALSE(packs({NM::identity(0), NM(NM::Word{test::ncop(U'c', 0, test::at(1))}, 0)}));
}

// A relaxation over more letters than pack builds through the general rows.
TEST(PackedWords, TooManyLettersBuildThroughTheGeneralRows) {
    RelaxationProblem<NM, Complex> problem;
    std::set<Op> all;
    for (int t = 0; t < 130; ++t) {
        const Op op = test::ncop(U'a' + t, static_cast<std::uint8_t>(t));
        problem.variables.push_back(op);
        all.insert(op);
        all.insert(op.adjoint());
    }
    problem.level = 1;
    SdpRelaxation<NM, Complex> relaxation(RewritingStrategy::Greedy);
    ASSERT_FALSE(set_relaxation(relaxation, problem).has_value());
    const auto& generating = relaxation.generating_sets().at(0);
    ASSERT_EQ(generating.size(), 261U);
    ASSERT_FALSE(
        detail::PackedWords::prepare(generating, detail::adjoints_of(generating, generating.size())).has_value());
    const test::Reference<NM, Complex> reference{RewritingStrategy::Greedy, RuleSet<NM>()};
    EXPECT_EQ(test::to_ref(relaxation.moment_matrices().at(0)), reference.moment_matrix(generating));
}

}  // namespace
}  // namespace quarvine
