// The term accumulator: sums the contributions of a product per monomial.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "complex.hpp"
#include "polynomial_value.hpp"

namespace quarvine {

namespace detail {

// Sums contributions per monomial exactly like inserting them one by one into
// an ordered map: a new monomial takes its value unchanged, a later
// contribution is added, and an entry whose sum becomes exactly zero is
// removed (a further contribution starts it afresh). Monomials are found by
// open addressing on their hash; the terms are kept in order of first
// appearance and sorted once at the end.
template <class M, class C>
class TermAccumulator {
public:
    // `contributions` bounds the number of distinct monomials. The terms are
    // reserved for it up to a limit (untouched reserved memory costs nothing);
    // the table starts small and grows with the distinct monomials found, so
    // products with many collisions probe a compact table.
    explicit TermAccumulator(std::size_t contributions) {
        const std::size_t expected = std::min<std::size_t>(contributions, std::size_t{1} << 22);
        terms_.reserve(expected);
        present_.reserve(expected);
        std::size_t capacity = 16;
        while (capacity < 2 * std::min<std::size_t>(contributions, std::size_t{1} << 16)) capacity *= 2;
        table_.assign(capacity, kEmpty);
    }

    void add(M&& monomial, C value) {
        const auto tag = static_cast<std::uint32_t>(monomial.hash());
        std::size_t i = tag & mask();
        for (; table_[i] != kEmpty; i = (i + 1) & mask()) {
            if (static_cast<std::uint32_t>(table_[i] >> 32) != tag) continue;
            const auto t = static_cast<std::uint32_t>(table_[i]);
            if (!(terms_[t].monomial == monomial)) continue;
            C& stored = terms_[t].coefficient;
            if (!present_[t]) {
                stored = value;
                present_[t] = true;
            } else {
                stored = stored + value;
                if (quarvine::is_zero(stored)) present_[t] = false;
            }
            return;
        }
        table_[i] = entry(tag, terms_.size());
        terms_.push_back(Term<M, C>{std::move(monomial), value});
        present_.push_back(true);
        if (2 * terms_.size() > table_.size()) grow();
    }

    [[nodiscard]] Polynomial<M, C> finish() && {
        std::size_t kept = 0;
        for (std::size_t t = 0; t < terms_.size(); ++t) {
            if (!present_[t]) continue;
            if (kept != t) terms_[kept] = std::move(terms_[t]);
            ++kept;
        }
        terms_.erase(terms_.begin() + static_cast<std::ptrdiff_t>(kept), terms_.end());
        // Products of sorted factors often arrive in order already.
        const auto by_monomial = [](const auto& a, const auto& b) { return a.monomial < b.monomial; };
        if (!std::is_sorted(terms_.begin(), terms_.end(), by_monomial))
            std::sort(terms_.begin(), terms_.end(), by_monomial);
        return Polynomial<M, C>(std::move(terms_));
    }

private:
    // A table entry holds the low 32 bits of the monomial's hash (which also
    // place it) above the position of its term.
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
    static std::uint64_t entry(std::uint32_t tag, std::size_t term) { return std::uint64_t{tag} << 32 | term; }
    [[nodiscard]] std::size_t mask() const noexcept { return table_.size() - 1; }

    void grow() {
        std::vector<std::uint64_t> old(table_.size() * 2, kEmpty);
        old.swap(table_);
        for (const std::uint64_t e : old) {
            if (e == kEmpty) continue;
            std::size_t i = (e >> 32) & mask();
            while (table_[i] != kEmpty) i = (i + 1) & mask();
            table_[i] = e;
        }
    }

    typename Polynomial<M, C>::Terms terms_;
    std::vector<bool> present_;  // false while an entry has cancelled to zero
    std::vector<std::uint64_t> table_;
};

}  // namespace detail

}  // namespace quarvine
