// Unit tests of the term accumulator: probing, growth from a small
// reservation, the memory limit, and stopping when the host asks.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <vector>

#include "term_accumulator.hpp"
#include "test_support.hpp"

namespace quarvine {
namespace {

using test::ncop;
using NM = NonCommutativeMonomial;
using RN = NonCommutativePolynomial<double>;
using Accumulator = detail::TermAccumulator<NM, double>;

std::vector<NonCommutativeOperator> operators_with_labels_apart(std::uint32_t count, std::uint32_t spacing) {
    std::vector<NonCommutativeOperator> ops;
    for (std::uint32_t k = 0; ops.size() < count; ++k) {
        const char32_t label = 0x41 + spacing * k;
        if (label >= 0xD800 && label <= 0xDFFF) continue;  // not characters
        ops.push_back(ncop(label, 0));
    }
    return ops;
}

// The two-operator words of `ops`, in the order a product visits them.
std::vector<NM> squares(const std::vector<NonCommutativeOperator>& ops) {
    std::vector<NM> words;
    for (const auto& a : ops)
        for (const auto& b : ops) words.push_back(NM({a, b}, 0));
    return words;
}

TEST(TermAccumulator, FewProbesPerContributionEvenWhereWordHashesCollide) {
    // Labels 256 apart share one word hash; adjacent labels do not. 90,000
    // distinct words also outgrow the initial reservation.
    for (std::uint32_t spacing : {1u, 256u}) {
        SCOPED_TRACE(testing::Message() << "labels " << spacing << " apart");
        const auto words = squares(operators_with_labels_apart(300, spacing));
        Accumulator sum(words.size(), 600);
        for (NM w : words) ASSERT_TRUE(sum.add(std::move(w), 1.0));
        // Every search now finds its entry; the even ones cancel.
        for (std::size_t i = 0; i < words.size(); ++i) ASSERT_TRUE(sum.add(NM(words[i]), i % 2 == 0 ? -1.0 : 1.0));
        EXPECT_LT(static_cast<double>(sum.probes()) / (2.0 * static_cast<double>(words.size())), 2.5);

        const RN result = test::ok(std::move(sum).finish());
        ASSERT_EQ(result.terms().size(), words.size() / 2);
        for (const auto& [m, c] : result.terms()) EXPECT_EQ(c, 2.0);
        EXPECT_TRUE(std::is_sorted(result.terms().begin(), result.terms().end(),
                                   [](const auto& a, const auto& b) { return a.monomial < b.monomial; }));
    }
}

TEST(TermAccumulator, GrowthPastTheMemoryLimitFailsBeforeAllocating) {
    const auto words = squares(operators_with_labels_apart(400, 1));  // 160,000 distinct words
    const test::MemoryLimit limit(16 << 20);  // room for the reservation, not for 160,000 terms
    Accumulator sum(words.size(), 1);
    std::size_t added = 0;
    EXPECT_THROW(
        {
            for (NM w : words) {
                ASSERT_TRUE(sum.add(std::move(w), 1.0));
                ++added;
            }
        },
        std::bad_alloc);
    EXPECT_GE(added, 65536u);
    EXPECT_LT(added, words.size());
}

TEST(TermAccumulator, StopsWhileAddingWhenTheHostAsks) {
    const auto words = squares(operators_with_labels_apart(100, 1));
    const test::CancelAt cancel(2);  // the second check asks to stop
    Accumulator sum(words.size(), 200);
    std::size_t accepted = 0;
    for (NM w : words) {
        if (!sum.add(std::move(w), 1.0)) break;
        ++accepted;
    }
    EXPECT_EQ(cancel.calls(), 2u);
    EXPECT_EQ(accepted, 2 * cancel::Poller::kInterval - 1);
}

TEST(TermAccumulator, StopsWhileSortingWhenTheHostAsks) {
    // 10,000 words in descending order: two checks while adding, many more
    // while sorting.
    auto words = squares(operators_with_labels_apart(100, 1));
    std::reverse(words.begin(), words.end());
    for (std::uint64_t stop_at : {3u, 10u}) {
        SCOPED_TRACE(testing::Message() << "stopping at check " << stop_at);
        const test::CancelAt cancel(stop_at);
        Accumulator sum(words.size(), 200);
        for (const NM& w : words) ASSERT_TRUE(sum.add(NM(w), 1.0));
        ASSERT_EQ(cancel.calls(), 2u);
        const auto result = std::move(sum).finish();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind, Error::Kind::Cancelled);
        EXPECT_EQ(cancel.calls(), stop_at);
    }
}

}  // namespace
}  // namespace quarvine
