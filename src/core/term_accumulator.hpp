// The term accumulator: sums the contributions of a product per monomial.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "cancel.hpp"
#include "complex.hpp"
#include "memory.hpp"
#include "polynomial_value.hpp"
#include "result.hpp"

namespace quarvine {

namespace detail {

// Sums contributions per monomial exactly like inserting them one by one into
// an ordered map: a new monomial takes its value unchanged, a later
// contribution is added, and an entry whose sum becomes exactly zero is
// removed (a further contribution starts it afresh). Monomials are found by
// open addressing on their internal hash (see internal_hash.hpp); the terms
// are kept in order of first appearance and sorted once at the end.
//
// The storage starts from the expected number of distinct monomials and
// doubles as more are found; a doubling that would pass the memory limit
// throws std::bad_alloc before it is attempted. The host's cancellation check
// is polled while adding and while sorting; once `add` or `finish` reports a
// stop, the accumulator is only destroyed.
template <class M, class C>
class TermAccumulator {
public:
    using TermType = Term<M, C>;

    // At most `bound` distinct monomials can arrive; about `expected` (for a
    // product, the operands' term count) is usual. Storage is reserved for
    // `expected`, or a small floor below which growing is not worth it
    // (reserved memory is only address space until used), but never beyond
    // `bound`.
    TermAccumulator(std::size_t bound, std::size_t expected) {
        reserve_terms(std::max<std::size_t>(std::min(bound, std::max(expected, kFloor)), 8), 0);
        std::size_t capacity = 16;
        while (capacity < 2 * terms_.capacity()) capacity *= 2;
        table_.assign(capacity, kEmpty);
    }

    // Adds `value` to the entry of `monomial`; false when the host asked to stop.
    [[nodiscard]] bool add(M&& monomial, C value) {
        // Long words count for more work between polls.
        const std::size_t work = 1 + monomial.heap_bytes() / 256;
        const auto tag = static_cast<std::uint32_t>(monomial.internal_hash());
        std::size_t i = tag & mask();
        for (; table_[i] != kEmpty; i = (i + 1) & mask()) {
            ++probes_;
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
            return !poller_.step(work);
        }
        ++probes_;  // the empty slot
        if (terms_.size() == terms_.capacity()) reserve_terms(2 * terms_.size(), monomial.heap_bytes());
        table_[i] = entry(tag, terms_.size());
        terms_.push_back(TermType{std::move(monomial), value});
        present_.push_back(true);
        if (2 * terms_.size() > table_.size()) grow_table();
        return !poller_.step(work);
    }

    // The sum as a polynomial, or the cancellation error.
    [[nodiscard]] Result<Polynomial<M, C>> finish() && {
        std::size_t kept = 0;
        for (std::size_t t = 0; t < terms_.size(); ++t) {
            if (!present_[t]) continue;
            if (kept != t) terms_[kept] = std::move(terms_[t]);
            ++kept;
        }
        terms_.erase(terms_.begin() + static_cast<std::ptrdiff_t>(kept), terms_.end());
        if (!sort_terms()) return cancel::cancelled();
        return Polynomial<M, C>(std::move(terms_));
    }

    // Table slots inspected so far, the empty slot that ends a search for a
    // new monomial included: about 1.5 per contribution for a hash that
    // spreads well, far more when hashes collide.
    [[nodiscard]] std::uint64_t probes() const noexcept { return probes_; }

private:
    // A table entry holds the low 32 bits of the monomial's hash (which also
    // place it) above the position of its term.
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
    static constexpr std::size_t kMaxTerms = std::numeric_limits<std::uint32_t>::max();
    static constexpr std::size_t kFloor = std::size_t{1} << 16;
    static std::uint64_t entry(std::uint32_t tag, std::size_t term) { return std::uint64_t{tag} << 32 | term; }
    [[nodiscard]] std::size_t mask() const noexcept { return table_.size() - 1; }

    // Room for `capacity` terms, each estimated at its record, its share of
    // the table and `heap_bytes` of word storage.
    void reserve_terms(std::size_t capacity, std::size_t heap_bytes) {
        if (capacity > kMaxTerms) throw std::bad_alloc();
        memory::require(capacity, sizeof(TermType) + 2 * sizeof(std::uint64_t) + heap_bytes);
        terms_.reserve(capacity);
        present_.reserve(capacity);
    }

    void grow_table() {
        memory::require(2 * table_.size(), sizeof(std::uint64_t));
        std::vector<std::uint64_t> old(table_.size() * 2, kEmpty);
        old.swap(table_);
        for (const std::uint64_t e : old) {
            if (e == kEmpty) continue;
            std::size_t i = (e >> 32) & mask();
            while (table_[i] != kEmpty) i = (i + 1) & mask();
            table_[i] = e;
        }
    }

    // Sorts the terms by monomial; false when the host asked to stop. The
    // comparison polls, and a stop unwinds out of std::sort (which leaves the
    // terms valid) to here.
    [[nodiscard]] bool sort_terms() {
        const auto by_monomial = [](const TermType& a, const TermType& b) { return a.monomial < b.monomial; };
        // Products of sorted factors often arrive in order already.
        if (std::is_sorted(terms_.begin(), terms_.end(), by_monomial)) return true;
        struct Stopped {};
        try {
            std::sort(terms_.begin(), terms_.end(), [&](const TermType& a, const TermType& b) {
                if (poller_.step()) throw Stopped{};
                return by_monomial(a, b);
            });
        } catch (const Stopped&) {
            return false;
        }
        return true;
    }

    typename Polynomial<M, C>::Terms terms_;
    std::vector<bool> present_;  // false while an entry has cancelled to zero
    std::vector<std::uint64_t> table_;
    cancel::Poller poller_;
    std::uint64_t probes_ = 0;
};

}  // namespace detail

}  // namespace quarvine
