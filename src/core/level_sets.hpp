// The level sets of one moment-matrix index: the rewritten words of each
// length over its operators, which together form its generating set.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "build_limits.hpp"
#include "cancel.hpp"
#include "matrix_builder.hpp"
#include "monomial_index.hpp"

namespace quarvine {

// The level sets L_0, L_1, ..., L_level concatenated, each in ascending
// monomial order. L_d spans [ends[d-1], ends[d]) of `monomials` (L_0 starts
// at 0); the concatenation is the generating set.
template <class M>
struct LevelSets {
    std::vector<M> monomials;
    std::vector<std::size_t> ends;

    // The number of monomials in the first `count` level sets (all of them
    // when there are fewer).
    [[nodiscard]] std::size_t prefix_size(std::size_t count) const noexcept {
        if (count == 0) return 0;
        return ends[std::min(count, ends.size()) - 1];
    }
};

namespace detail {

// L_0 = {I_index}; L_d holds the rewritten monomials of the words of length
// d over `operators` (all |operators|^d of them, the last letter varying
// fastest; for commutative operators one word per multiset of letters, since
// the order of the letters does not change the product) that no earlier
// level and no earlier word of this level holds, so
// a rewritten monomial stays in the level of the shortest word that produced
// it. Fails with a product or rewriting error, on cancellation, or when the
// set grows beyond what a moment matrix can hold within `limit` bytes.
template <class M, class C>
[[nodiscard]] Result<LevelSets<M>> generate_level_sets(std::uint8_t index,
                                                       const std::vector<typename M::OperatorType>& operators,
                                                       std::size_t level, const Rewriting<M>& rewriting,
                                                       std::uint64_t limit) {
    LevelSets<M> sets;
    MonomialIndex<M> seen;
    const M identity = M::identity(index);
    seen.insert(identity, MonomialIndex<M>::hash(identity));
    sets.monomials.push_back(identity);
    sets.ends.push_back(1);
    log_relaxation(log::Level::Debug,
                   [index] { return concat("Generating indexing set for moment matrix identifier ", index, "."); });
    std::vector<M> letters;
    for (const auto& op : operators) letters.push_back(M::of(op));
    constexpr bool kCommutative = M::OperatorType::is_commutative;
    std::vector<std::size_t> digits;
    std::vector<M> prefixes(level);
    cancel::Poller poller;
    for (std::size_t d = 1; d <= level; ++d) {
        log_relaxation(log::Level::Debug, [d] { return concat("Generating monomials of length ", d, "."); });
        digits.assign(d, 0);
        std::size_t changed = 0;  // the products of the letters before this position are still valid
        while (true) {
            if (poller.step()) return cancel::cancelled();
            prefixes[0] = letters[digits[0]];
            for (std::size_t t = std::max<std::size_t>(changed, 1); t < d; ++t) {
                if (auto error = product_into(prefixes[t], prefixes[t - 1], letters[digits[t]])) return *error;
            }
            M m = prefixes[d - 1];
            log_relaxation(log::Level::Trace, [&] { return "New monomial: " + m.text() + "."; });
            if (auto error = rewriting.apply(m)) return *error;
            log_relaxation(log::Level::Trace, [&] { return "Rewritten monomial: " + m.text() + "."; });
            const std::uint64_t h = MonomialIndex<M>::hash(m);
            if (seen.find(m, h) == MonomialIndex<M>::kAbsent) {
                log_relaxation(log::Level::Trace, [d] {
                    return concat("Adding the rewritten monomial to the indexing set at level ", d, ".");
                });
                const std::uint64_t n = sets.monomials.size() + 1;
                if (const auto bytes = moment_matrix_bytes<C>(n); !fits_positions(n) || bytes > limit)
                    return too_large(moment_matrix_name(index), n, bytes, limit);
                seen.insert(m, h);
                sets.monomials.push_back(std::move(m));
            }
            std::size_t t = d;
            while (t > 0 && ++digits[t - 1] == letters.size()) --t;
            if (t == 0) break;
            // Commutative words that hold the same letters give the same
            // monomial, so only those with non-decreasing letters are formed.
            std::fill(digits.begin() + static_cast<std::ptrdiff_t>(t), digits.end(), kCommutative ? digits[t - 1] : 0);
            changed = t - 1;
        }
        std::sort(sets.monomials.begin() + static_cast<std::ptrdiff_t>(sets.ends.back()), sets.monomials.end());
        sets.ends.push_back(sets.monomials.size());
    }
    return sets;
}

}  // namespace detail
}  // namespace quarvine
