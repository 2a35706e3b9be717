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
#include "normal_forms.hpp"

namespace quarvine {

namespace detail {
// The number of words of at most `level` letters over `letters` letters (the
// empty word included), counted up to `cap`.
[[nodiscard]] inline std::size_t word_count(std::size_t letters, std::size_t level, std::size_t cap) noexcept {
    std::size_t words = 1;
    std::size_t of_length = 1;
    for (std::size_t d = 1; d <= level && words < cap; ++d) {
        of_length *= letters;
        words += of_length;
    }
    return std::min(words, cap);
}
}  // namespace detail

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

template <class M>
void log_new_monomial(const M& product) {
    log_relaxation(log::Level::Trace, [&] { return "New monomial: " + product.text() + "."; });
}
template <class M>
void log_rewritten_monomial(const M& rewritten) {
    log_relaxation(log::Level::Trace, [&] { return "Rewritten monomial: " + rewritten.text() + "."; });
}

// The words of the level sets as products of letters (operators), each
// rewritten once complete.
template <class M>
class ProductWords {
public:
    ProductWords(const std::vector<typename M::OperatorType>& operators, std::size_t level,
                 const Rewriting<M>& rewriting)
        : prefixes_(level), rewriting_(rewriting) {
        letters_.reserve(operators.size());
        for (const auto& op : operators) letters_.push_back(M::of(op));
    }

    // Position t of the word now holds letter `letter`; positions before t are unchanged.
    [[nodiscard]] std::optional<Error> set(std::size_t t, std::size_t letter) {
        if (t == 0) {
            prefixes_[0] = letters_[letter];
            return std::nullopt;
        }
        return product_into(prefixes_[t], prefixes_[t - 1], letters_[letter]);
    }
    // The product of the first d positions, and that word rewritten.
    [[nodiscard]] const M& product(std::size_t d) const noexcept { return prefixes_[d - 1]; }
    [[nodiscard]] Result<M> word(std::size_t d) const {
        M m = prefixes_[d - 1];
        log_new_monomial(m);
        if (auto error = rewriting_.apply(m)) return *error;
        log_rewritten_monomial(m);
        return m;
    }

private:
    std::vector<M> letters_;
    std::vector<M> prefixes_;
    const Rewriting<M>& rewriting_;
};

// The same words in normal form (see normal_forms.hpp), position t's stack
// extending position t − 1's by one letter. The products themselves are
// formed only when needed: for a word the stack cannot take, which is left
// to ProductWords, and for trace records.
class NormalWords {
public:
    using M = NonCommutativeMonomial;
    using Letter = NormalForms::Letter;

    NormalWords(const NormalForms& forms, const std::vector<NonCommutativeOperator>& operators, std::size_t level,
                const Rewriting<M>& rewriting)
        : forms_(forms), products_(operators, level, rewriting), digits_(level), stacks_(forms, level, level) {
        forms.letters_of(operators, alphabet_);
    }

    [[nodiscard]] std::optional<Error> set(std::size_t t, std::size_t letter) {
        digits_[t] = letter;
        products_ready_ = std::min(products_ready_, t);
        const std::span<const Letter> added(&alphabet_[letter], 1);
        if (t == 0) {
            static_cast<void>(stacks_.assign(0, added));  // a failed stack is left to products_
        } else if (stacks_.failed(t - 1)) {
            stacks_.mark_failed(t);
        } else {
            stacks_.copy(t - 1, t);
            static_cast<void>(stacks_.extend(t, added));
        }
        return std::nullopt;
    }
    [[nodiscard]] Result<M> word(std::size_t d) {
        const bool failed = stacks_.failed(d - 1);
        const bool tracing = log::enabled(log::Level::Trace);
        if (failed || tracing) {
            if (auto error = form_products(d)) return *error;
            if (failed) return products_.word(d);
            log_new_monomial(products_.product(d));
        }
        M::Word word;
        for (const Letter letter : stacks_.letters(d - 1)) word.push_back(forms_.operator_of(letter));
        M m(std::move(word), forms_.moment_matrix_id());
        log_rewritten_monomial(m);
        return m;
    }

private:
    // Brings products_ up to the first d positions.
    [[nodiscard]] std::optional<Error> form_products(std::size_t d) {
        for (; products_ready_ < d; ++products_ready_)
            if (auto error = products_.set(products_ready_, digits_[products_ready_])) return error;
        return std::nullopt;
    }

    const NormalForms& forms_;
    ProductWords<M> products_;  // the same words the plain way
    std::size_t products_ready_ = 0;  // positions products_ holds as digits_ says
    std::vector<std::size_t> digits_;  // the letter at each position
    std::vector<Letter> alphabet_;  // the operators' letters
    NormalStacks stacks_;  // per position t, the normal form of the first t + 1 letters
};

// L_0 = {I_index}; L_d holds the rewritten monomials of the words of length
// d over `operators` (all |operators|^d of them, the last letter varying
// fastest; for commutative operators one word per multiset of letters, since
// the order of the letters does not change the product) that no earlier
// level and no earlier word of this level holds, so
// a rewritten monomial stays in the level of the shortest word that produced
// it. `words` forms them (ProductWords, or NormalWords when the rules allow).
// Fails with a product or rewriting error, on cancellation, or when the
// set grows beyond what a moment matrix can hold within `limit` bytes.
template <class M, class C, class Words>
[[nodiscard]] Result<LevelSets<M>> generate_level_sets(std::uint8_t index, std::size_t letter_count,
                                                       std::size_t level, Words& words, std::uint64_t limit) {
    LevelSets<M> sets;
    // A small set has room for all its words at once (and keeps what rules merge).
    constexpr std::size_t kReservedWords = 64;
    if (const std::size_t words = word_count(letter_count, level, kReservedWords); words < kReservedWords)
        sets.monomials.reserve(words);
    sets.ends.reserve(level + 1);
    MonomialIndex<M> seen;
    const M identity = M::identity(index);
    seen.insert(identity, MonomialIndex<M>::hash(identity));
    sets.monomials.push_back(identity);
    sets.ends.push_back(1);
    log_relaxation(log::Level::Debug,
                   [index] { return concat("Generating indexing set for moment matrix identifier ", index, "."); });
    constexpr bool kCommutative = M::OperatorType::is_commutative;
    std::vector<std::size_t> digits;
    cancel::Poller poller;
    for (std::size_t d = 1; d <= level; ++d) {
        log_relaxation(log::Level::Debug, [d] { return concat("Generating monomials of length ", d, "."); });
        digits.assign(d, 0);
        std::size_t changed = 0;  // the words of the letters before this position are still valid
        while (true) {
            if (poller.step()) return cancel::cancelled();
            for (std::size_t t = changed; t < d; ++t) {
                if (auto error = words.set(t, digits[t])) return *error;
            }
            auto word = words.word(d);
            if (!word) return word.error();
            M m = std::move(word).value();
            const std::uint64_t h = MonomialIndex<M>::hash(m);
            if (seen.find(m, h) == MonomialIndex<M>::kAbsent) {
                log_relaxation(log::Level::Trace, [d] {
                    return concat("Adding the rewritten monomial to the indexing set at level ", d, ".");
                });
                const std::uint64_t n = sets.monomials.size() + 1;
                if (const auto bytes = moment_matrix_bytes(n); !fits_positions(n) || bytes > limit)
                    return too_large(moment_matrix_name(index), n, bytes, limit);
                seen.insert(m, h);
                sets.monomials.push_back(std::move(m));
            }
            std::size_t t = d;
            while (t > 0 && ++digits[t - 1] == letter_count) --t;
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
