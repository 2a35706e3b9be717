// The builder's growable arrays: values survive every move between small
// blocks and mappings of their own, and mappings start on huge-page
// boundaries.
#include "trivial_vector.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quarvine {
namespace {

constexpr std::size_t kMapped = std::size_t{3} << 20;  // 12 MB of values, a mapping of its own

bool on_huge_page_boundary(const TrivialVector<std::uint32_t>& v) {
    return reinterpret_cast<std::uintptr_t>(v.data()) % detail::kHugePage == 0;
}

void expect_same(const TrivialVector<std::uint32_t>& v, const std::vector<std::uint32_t>& expected) {
    ASSERT_EQ(v.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(v[i], expected[i]) << i;
}

TEST(TrivialVector, ValuesSurviveGrowingIntoAMappingAndShrinkingBack) {
    TrivialVector<std::uint32_t> v;
    std::vector<std::uint32_t> expected;
    for (std::uint32_t i = 0; i < kMapped; ++i) {  // small blocks, then a mapping that is moved as it grows
        v.push_back(i * 2654435761u);
        expected.push_back(i * 2654435761u);
    }
    expect_same(v, expected);
    EXPECT_TRUE(on_huge_page_boundary(v));

    v.reserve(4 * kMapped);
    EXPECT_TRUE(on_huge_page_boundary(v));
    expect_same(v, expected);

    const TrivialVector<std::uint32_t> copy = v;
    expect_same(copy, expected);
    const std::vector<std::uint32_t> all = expected;

    v.resize(1000);  // back to a small block, keeping the first values
    v.shrink_to_fit();
    expected.resize(1000);
    expect_same(v, expected);

    v.clear();
    v.resize(kMapped);  // a new mapping, zero-filled
    expect_same(v, std::vector<std::uint32_t>(kMapped));
    EXPECT_TRUE(on_huge_page_boundary(v));

    v = copy;
    expect_same(v, all);
    v.resize(0);
    v.shrink_to_fit();
    EXPECT_EQ(v.capacity(), 0u);
}

TEST(TrivialVector, MappedBytesFollowTheMappings) {
    const std::size_t before = detail::mapped_bytes();
    {
        TrivialVector<std::uint32_t> v(kMapped);
        EXPECT_EQ(detail::mapped_bytes() - before, kMapped * sizeof(std::uint32_t));
        v.reserve(2 * kMapped);
        EXPECT_EQ(detail::mapped_bytes() - before, 2 * kMapped * sizeof(std::uint32_t));
        v.resize(10);
        v.shrink_to_fit();
        EXPECT_EQ(detail::mapped_bytes(), before);
        v.reserve(kMapped);
    }
    EXPECT_EQ(detail::mapped_bytes(), before);
}

TEST(TrivialVector, ResizingZeroFillsWhatWasUsedBefore) {
    TrivialVector<std::uint32_t> v(kMapped);
    for (auto& value : v) value = 7;
    v.resize(10);
    v.resize(kMapped);
    EXPECT_EQ(v[9], 7u);
    for (std::size_t i = 10; i < kMapped; ++i) ASSERT_EQ(v[i], 0u) << i;
}

}  // namespace
}  // namespace quarvine
