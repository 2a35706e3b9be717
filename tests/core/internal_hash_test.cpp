// Unit tests of the internal hash of monomials: every field counts, and table
// positions spread even where the word hash collides.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "commutative_monomial.hpp"
#include "noncommutative_monomial.hpp"
#include "test_support.hpp"

namespace quarvine {
namespace {

using test::at;
using test::cvar;
using test::ncop;
using CM = CommutativeMonomial;
using NM = NonCommutativeMonomial;

// Labels 256 apart: the word hash keeps only the low 8 bits of a
// non-commutative label, so all these operators look alike to it.
std::vector<NonCommutativeOperator> colliding_operators(std::uint32_t count) {
    std::vector<NonCommutativeOperator> ops;
    for (std::uint32_t k = 0; ops.size() < count; ++k) {
        const char32_t label = 0x41 + 256 * k;
        if (label >= 0xD800 && label <= 0xDFFF) continue;  // not characters
        ops.push_back(ncop(label, 0));
    }
    return ops;
}

// How many of 4096 buckets `hashes` reach through their low 12 bits.
template <class Hashes>
std::size_t low_bit_buckets(const Hashes& hashes) {
    std::set<std::uint64_t> buckets;
    for (std::uint64_t h : hashes) buckets.insert(h & 0xFFF);
    return buckets.size();
}

// 4096 random keys fill about 4096 · (1 − 1/e) ≈ 2589 of 4096 buckets.
constexpr std::size_t kWellSpread = 2400;

TEST(InternalHash, NonCommutativeWordsWithCollidingLabelsSpread) {
    const auto ops = colliding_operators(64);
    ASSERT_EQ(NM({ops[0], ops[1]}, 0).hash(), NM({ops[2], ops[3]}, 0).hash());  // the word hash collides
    std::vector<std::uint64_t> hashes;
    for (const auto& a : ops)
        for (const auto& b : ops) hashes.push_back(NM({a, b}, 0).internal_hash());
    EXPECT_EQ(std::set<std::uint64_t>(hashes.begin(), hashes.end()).size(), hashes.size());
    EXPECT_GE(low_bit_buckets(hashes), kWellSpread);
}

TEST(InternalHash, CommutativeMonomialsOfStructuredPowersSpread) {
    std::vector<std::uint64_t> hashes;
    for (std::uint8_t i = 0; i < 64; ++i)
        for (std::uint8_t j = 0; j < 64; ++j)
            hashes.push_back(CM({Factor{cvar(U'x', 0), static_cast<std::uint8_t>(i + 1)},
                                 Factor{cvar(U'y', 0), static_cast<std::uint8_t>(j + 1)}},
                                0)
                                 .internal_hash());
    EXPECT_EQ(std::set<std::uint64_t>(hashes.begin(), hashes.end()).size(), hashes.size());
    EXPECT_GE(low_bit_buckets(hashes), kWellSpread);
}

TEST(InternalHash, EveryFieldChangesTheHash) {
    const test::Flags plain;
    const test::Flags variants[] = {{.adjoint = true}, {.self_adjoint = true}, test::projector_at(), at(1)};
    std::set<std::uint64_t> nc;
    std::set<std::uint64_t> c;
    std::size_t count = 0;
    for (char32_t label : {U'A', U'\u0141', U'\U00010041'}) {
        for (std::uint8_t index : {0, 1, 255}) {
            nc.insert(NM({ncop(label, index, plain), ncop(U'B', 0)}, 0).internal_hash());
            c.insert(CM::of(cvar(label, index, plain)).internal_hash());
            ++count;
            for (const auto& flags : variants) {
                nc.insert(NM::of(ncop(label, index, flags)).internal_hash());
                c.insert(CM::of(cvar(label, index, flags)).internal_hash());
                ++count;
            }
        }
    }
    // Word order, length, powers and the index of an identity count too.
    const auto a = ncop(U'A', 0);
    const auto b = ncop(U'B', 0);
    for (const NM& m : {NM({b, a}, 0), NM({a, b, a}, 0), NM({a, a}, 0), NM::identity(0), NM::identity(3)})
        nc.insert(m.internal_hash());
    const auto x = cvar(U'x', 0);
    for (const CM& m : {power(x, 2), power(x, 255), CM::identity(0), CM::identity(3)}) c.insert(m.internal_hash());
    EXPECT_EQ(nc.size(), count + 5);
    EXPECT_EQ(c.size(), count + 4);
}

}  // namespace
}  // namespace quarvine
