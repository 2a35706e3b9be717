// Unit tests of SmallVector: inline storage, growth onto the heap, copies and
// moves, values taken from the vector itself, and size and memory limits.
#include <gtest/gtest.h>

#include <compare>
#include <cstdint>
#include <new>
#include <numeric>
#include <utility>
#include <vector>

#include "small_vector.hpp"
#include "test_support.hpp"

namespace quarvine {
namespace {

using Vec = SmallVector<std::uint64_t, 4>;

std::vector<std::uint64_t> contents(const Vec& v) { return {v.begin(), v.end()}; }

Vec iota_vec(std::uint64_t count, std::uint64_t start = 0) {
    Vec v;
    for (std::uint64_t i = 0; i < count; ++i) v.push_back(start + i);
    return v;
}

std::vector<std::uint64_t> iota_std(std::uint64_t count, std::uint64_t start = 0) {
    std::vector<std::uint64_t> v(count);
    std::iota(v.begin(), v.end(), start);
    return v;
}

// Nine listed values and the six-value range both exceed the four inline slots, so these cases
// build straight onto the heap, while the three-value list stays inline.
TEST(SmallVector, Construct_EmptyListAndRange) {
    const Vec empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(empty.begin(), empty.end());

    const Vec listed{5, 6, 7};
    EXPECT_EQ(contents(listed), (std::vector<std::uint64_t>{5, 6, 7}));
    EXPECT_EQ(listed.front(), 5u);
    EXPECT_EQ(listed.back(), 7u);

    const Vec long_list{1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(contents(long_list), iota_std(9, 1));

    const std::uint64_t raw[] = {9, 8, 7, 6, 5, 4};
    const Vec ranged(raw, raw + 6);
    EXPECT_EQ(contents(ranged), (std::vector<std::uint64_t>{9, 8, 7, 6, 5, 4}));
}

// After each push every earlier value is checked, so a growth that loses or reorders values fails
// at the push that caused it. The 300 pushes pass through several growths.
TEST(SmallVector, PushBack_KeepsEveryValueAcrossRepeatedGrowth) {
    Vec v;
    for (std::uint64_t i = 0; i < 300; ++i) {
        v.push_back(i * 7 + 1);
        ASSERT_EQ(v.size(), i + 1);
        for (std::uint64_t j = 0; j <= i; ++j) ASSERT_EQ(v[static_cast<std::uint32_t>(j)], j * 7 + 1) << "after " << i;
    }
}

// Three plus five values cross the inline capacity of 4, giving 1 to 8. The empty range must leave
// the size at 8. The further 100 values 9 to 108 force more heap growth.
TEST(SmallVector, Append_FromInlineAcrossCapacityAndOntoHeap) {
    Vec v{1, 2, 3};
    const std::uint64_t more[] = {4, 5, 6, 7, 8};
    v.append(more, more + 5);
    EXPECT_EQ(contents(v), iota_std(8, 1));
    v.append(more, more);  // empty range
    EXPECT_EQ(v.size(), 8u);
    const auto big = iota_std(100, 9);
    v.append(big.data(), big.data() + big.size());
    EXPECT_EQ(contents(v), iota_std(108, 1));
}

// Size 3 leaves an inline slot free, 4 fills the inline storage so the insert must grow, and 9 is
// already on the heap. Each position from the front to the end is tried and compared with
// std::vector.
TEST(SmallVector, Insert_AtEveryPositionInlineAndAtTheCapacityBoundary) {
    for (std::uint32_t initial : {0u, 3u, 4u, 9u}) {
        for (std::uint32_t position = 0; position <= initial; ++position) {
            SCOPED_TRACE(testing::Message() << "size " << initial << ", position " << position);
            Vec v = iota_vec(initial);
            std::vector<std::uint64_t> expected = iota_std(initial);
            v.insert(position, 1000);
            expected.insert(expected.begin() + position, 1000);
            EXPECT_EQ(contents(v), expected);
        }
    }
}

// reserve(2) is below the size and reserve(10) below the size of 60, so neither may drop values.
// reserve(50) is followed by pushes past 50 to show growth still works after it.
TEST(SmallVector, Reserve_KeepsContentsAndNeverShrinks) {
    Vec v{1, 2, 3};
    v.reserve(2);
    EXPECT_EQ(contents(v), (std::vector<std::uint64_t>{1, 2, 3}));
    v.reserve(50);
    EXPECT_EQ(contents(v), (std::vector<std::uint64_t>{1, 2, 3}));
    for (std::uint64_t i = 4; i <= 60; ++i) v.push_back(i);
    v.reserve(10);
    EXPECT_EQ(contents(v), iota_std(60, 1));
}

// Sizes 0, 3 and 4 stay inline and 5 and 40 use the heap. Changing the copy and then finding the
// original unchanged shows the two share no storage.
TEST(SmallVector, Copy_IsDeepForInlineAndHeapStorage) {
    for (std::uint64_t n : {0u, 3u, 4u, 5u, 40u}) {
        SCOPED_TRACE(testing::Message() << "size " << n);
        const Vec original = iota_vec(n, 10);
        Vec copy(original);
        EXPECT_EQ(copy, original);
        copy.push_back(99);
        if (n > 0) copy[0] = 12345;
        EXPECT_EQ(contents(original), iota_std(n, 10));
        EXPECT_EQ(copy.size(), n + 1);
    }
}

// The pairs cover inline to heap, heap to inline, heap to heap in both directions and both empty
// cases. The push after assignment must not reach the source.
TEST(SmallVector, CopyAssign_BetweenInlineAndHeapInBothDirections) {
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> sizes = {{2, 3}, {3, 30}, {30, 3}, {30, 50}, {50, 30}, {0, 30}, {30, 0}};
    for (const auto& [target_size, source_size] : sizes) {
        SCOPED_TRACE(testing::Message() << target_size << " <- " << source_size);
        Vec target = iota_vec(target_size, 500);
        const Vec source = iota_vec(source_size, 1);
        target = source;
        EXPECT_EQ(contents(target), iota_std(source_size, 1));
        target.push_back(7);
        EXPECT_EQ(contents(source), iota_std(source_size, 1));
        EXPECT_EQ(target.back(), 7u);
    }
}

// Size 3 is inline and 30 is on the heap. Assigning through the reference also covers
// move-assigning a vector to itself, after which the contents must be kept.
TEST(SmallVector, SelfAssignment_LeavesValueUnchanged) {
    for (std::uint64_t n : {3u, 30u}) {
        Vec v = iota_vec(n, 1);
        Vec& alias = v;
        v = alias;
        EXPECT_EQ(contents(v), iota_std(n, 1));
        v = std::move(alias);
        EXPECT_EQ(contents(v), iota_std(n, 1));
    }
}

// The moved-from vector must report empty and accept ten more pushes, which take it past the
// inline capacity again without touching the moved-to contents.
TEST(SmallVector, Move_TakesContentsAndLeavesSourceEmptyAndUsable) {
    for (std::uint64_t n : {0u, 4u, 5u, 64u}) {
        SCOPED_TRACE(testing::Message() << "size " << n);
        Vec source = iota_vec(n, 3);
        Vec moved(std::move(source));
        EXPECT_EQ(contents(moved), iota_std(n, 3));
        EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move)
        for (std::uint64_t i = 0; i < 10; ++i) source.push_back(i);
        EXPECT_EQ(contents(source), iota_std(10));
        EXPECT_EQ(contents(moved), iota_std(n, 3));
    }
}

// The {0, 0} case moves an empty vector into an empty one. Both vectors must stay usable
// afterwards.
TEST(SmallVector, MoveAssign_BetweenInlineAndHeapInBothDirections) {
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> sizes = {{2, 3}, {3, 30}, {30, 3}, {30, 50}, {0, 0}};
    for (const auto& [target_size, source_size] : sizes) {
        SCOPED_TRACE(testing::Message() << target_size << " <- " << source_size);
        Vec target = iota_vec(target_size, 500);
        Vec source = iota_vec(source_size, 1);
        target = std::move(source);
        EXPECT_EQ(contents(target), iota_std(source_size, 1));
        EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move)
        source.push_back(1);
        source.push_back(2);
        EXPECT_EQ(contents(source), (std::vector<std::uint64_t>{1, 2}));
        target.push_back(0);
        EXPECT_EQ(target.size(), source_size + 1);
    }
}

// heap_again has a larger capacity than heap_long, so equality must depend on the contents only.
// The pairs check a prefix ordering first, e.g. {1, 2} < {1, 2, 0}, the first differing value
// deciding, e.g. {1, 2, 9} < {1, 3}, and mixes of inline and heap storage.
TEST(SmallVector, Compare_LexicographicWithProperPrefixFirst) {
    const Vec heap_long = iota_vec(20, 1);
    Vec heap_prefix = iota_vec(19, 1);
    Vec heap_again;  // equal contents, larger capacity
    heap_again.reserve(100);
    for (std::uint64_t i = 1; i <= 20; ++i) heap_again.push_back(i);

    EXPECT_EQ(heap_long, heap_again);
    EXPECT_EQ(Vec{}, Vec{});
    const std::vector<std::pair<Vec, Vec>> smaller_larger = {
        {Vec{}, Vec{0}},
        {Vec{1, 2}, Vec{1, 2, 0}},
        {Vec{1, 2, 9}, Vec{1, 3}},
        {Vec{1, 2, 3, 4}, Vec{1, 2, 3, 4, 5}},
        {heap_prefix, heap_long},
        {Vec{1, 2, 3}, heap_long},
        {heap_long, Vec{1, 3}},
    };
    for (const auto& [a, b] : smaller_larger) {
        EXPECT_TRUE(a < b);
        EXPECT_TRUE(b > a);
        EXPECT_FALSE(a == b);
        // Each vector must also compare strongly equal to itself through the three-way operator.
        EXPECT_EQ(a <=> a, std::strong_ordering::equal);
    }
}

// Each case starts from `size` values 1, 2, ...: 4 fills the inline storage,
// 8 fills the heap storage after the first growth, 6 leaves room on the heap.
constexpr std::uint64_t kAliasingSizes[] = {2, 4, 6, 8};

// At sizes 4 and 8 the push grows the storage, so the referenced element moves while its value is
// still needed. Element j holds j + 1, hence the expected value from + 1.
TEST(SmallVector, PushBack_ValueFromTheVectorItself) {
    for (std::uint64_t n : kAliasingSizes) {
        for (std::uint64_t from : {std::uint64_t{0}, n - 1}) {
            SCOPED_TRACE(testing::Message() << "size " << n << ", pushing element " << from);
            Vec v = iota_vec(n, 1);
            v.push_back(v[from]);
            std::vector<std::uint64_t> expected = iota_std(n, 1);
            expected.push_back(from + 1);
            EXPECT_EQ(contents(v), expected);
        }
    }
}

// Every element is inserted at every position. The shift makes room by moving elements, so the
// referenced value may move before it is copied, and at sizes 4 and 8 the storage grows as well.
TEST(SmallVector, Insert_ValueFromTheVectorItself) {
    for (std::uint64_t n : kAliasingSizes) {
        for (std::uint64_t from = 0; from < n; ++from) {
            for (std::uint64_t position = 0; position <= n; ++position) {
                SCOPED_TRACE(testing::Message() << "size " << n << ", element " << from << " at " << position);
                Vec v = iota_vec(n, 1);
                v.insert(position, v[from]);
                std::vector<std::uint64_t> expected = iota_std(n, 1);
                expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(position), from + 1);
                EXPECT_EQ(contents(v), expected);
            }
        }
    }
}

// The ranges are the whole vector, all but the first value, and the first value alone. For size 4
// the whole-range case grows storage while reading from the old storage.
TEST(SmallVector, Append_RangeOfTheVectorItself) {
    for (std::uint64_t n : kAliasingSizes) {
        using Range = std::pair<std::uint64_t, std::uint64_t>;
        for (const auto& [first, last] : {Range{0, n}, Range{1, n}, Range{0, 1}}) {
            SCOPED_TRACE(testing::Message() << "size " << n << ", appending [" << first << ", " << last << ")");
            Vec v = iota_vec(n, 1);
            v.append(v.begin() + first, v.begin() + last);
            std::vector<std::uint64_t> expected = iota_std(n, 1);
            for (std::uint64_t i = first; i < last; ++i) expected.push_back(i + 1);
            EXPECT_EQ(contents(v), expected);
        }
    }
}

// kMaxSize + 1 is just past the largest size, 2^33 is past any 32-bit count, and SIZE_MAX / 8
// elements of 8 bytes would need nearly all of size_t. Each request must throw and leave the five
// values in place.
TEST(SmallVector, Reserve_BeyondTheLargestSizeFailsWithoutAllocating) {
    const test::MemoryLimit unlimited(SIZE_MAX);  // only the 32-bit size bound applies
    for (std::size_t capacity : {Vec::kMaxSize + 1, std::size_t{1} << 33, SIZE_MAX / 8}) {
        SCOPED_TRACE(testing::Message() << "capacity " << capacity);
        Vec v = iota_vec(5, 1);
        EXPECT_THROW(v.reserve(capacity), std::bad_alloc);
        EXPECT_EQ(contents(v), iota_std(5, 1));
    }
}

// The limit is 800 bytes, room for exactly 100 values. Push, reserve, append and insert must each
// throw at size 100 and keep the values. The test expects the copy's reservation of 100 to succeed
// while v still holds its own 100.
TEST(SmallVector, GrowthStopsAtTheMemoryLimitAndKeepsTheValues) {
    const test::MemoryLimit limit(100 * sizeof(std::uint64_t));
    Vec v;
    for (std::uint64_t i = 1; i <= 100; ++i) v.push_back(i);  // the last doubling is cut to the limit
    EXPECT_THROW(v.push_back(101), std::bad_alloc);
    EXPECT_THROW(v.reserve(101), std::bad_alloc);
    EXPECT_THROW(v.append(v.begin(), v.begin() + 1), std::bad_alloc);
    EXPECT_THROW(v.insert(0, 0), std::bad_alloc);
    EXPECT_EQ(contents(v), iota_std(100, 1));
    Vec copy;
    copy.reserve(100);
    copy.append(v.begin(), v.end());
    EXPECT_EQ(copy, v);
}

// The single byte after the 32-bit field leaves padding in each record. The defaulted three-way
// operator also supplies the equality used below.
struct Pair {
    std::uint32_t first;
    std::uint8_t second;
    auto operator<=>(const Pair&) const = default;
};

// With 2 inline slots the five pushes move onto the heap. Inserting at 1 shifts the rest right, so
// the copy's last element is the one pushed with i = 4, {4, 40}.
TEST(SmallVector, HoldsRecordsWithPadding) {
    SmallVector<Pair, 2> v;
    for (std::uint32_t i = 0; i < 5; ++i) v.push_back(Pair{i, static_cast<std::uint8_t>(10 * i)});
    v.insert(1, Pair{77, 7});
    const SmallVector<Pair, 2> copy = v;
    ASSERT_EQ(copy.size(), 6u);
    EXPECT_EQ(copy[1], (Pair{77, 7}));
    EXPECT_EQ(copy[5], (Pair{4, 40}));
    EXPECT_EQ(copy, v);
}

}  // namespace
}  // namespace quarvine
