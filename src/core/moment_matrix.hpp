// The symbolic moment matrix: for each canonical monomial, where it stands and with which coefficient.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "flat_keys.hpp"
#include "rewriting.hpp"
#include "trivial_vector.hpp"

namespace quarvine {

// Where a matrix entry stands. Rows and columns are below the matrix size,
// which the builder keeps below 2^32.
struct Place {
    std::uint32_t row;
    std::uint32_t column;
    bool operator==(const Place&) const = default;
};

// One position of a matrix entry, as read.
template <class C>
struct Position {
    std::uint32_t row;
    std::uint32_t column;
    C coefficient;
    bool operator==(const Position&) const = default;
};

// Consecutive positions of a matrix: their places, and their coefficients
// beside them, or none when every coefficient is 1 (a moment matrix stores
// none).
template <class C>
class PositionView {
public:
    class Iterator {
    public:
        using value_type = Position<C>;
        using difference_type = std::ptrdiff_t;
        Iterator() = default;
        Iterator(PositionView view, std::size_t at) : view_(view), at_(at) {}
        [[nodiscard]] Position<C> operator*() const { return view_[at_]; }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++at_;
            return before;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }

    private:
        PositionView view_;  // a copy, so that the iterator outlives a temporary view
        std::size_t at_ = 0;
    };

    PositionView() = default;
    PositionView(const Place* places, const C* coefficients, std::size_t size) noexcept
        : places_(places), coefficients_(coefficients), size_(size) {}

    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
    [[nodiscard]] Position<C> operator[](std::size_t i) const noexcept {
        return {places_[i].row, places_[i].column, coefficients_ != nullptr ? coefficients_[i] : C{1.0}};
    }
    [[nodiscard]] Iterator begin() const noexcept { return {*this, 0}; }
    [[nodiscard]] Iterator end() const noexcept { return {*this, size_}; }

private:
    const Place* places_ = nullptr;
    const C* coefficients_ = nullptr;  // none: all 1
    std::size_t size_ = 0;
};

// Where a monomial lives in a moment matrix: the key of its entry, whether it
// reached that key through its (rewritten) adjoint, and whether the entry is
// real (has no adjoint position map).
template <class M>
struct Canonical {
    M monomial;
    bool via_adjoint = false;
    bool real = false;
    bool operator==(const Canonical&) const = default;
};

// A position map as three parallel lists, in ascending (row, column) order.
template <class C>
struct RowColData {
    std::vector<std::uint64_t> rows;
    std::vector<std::uint64_t> cols;
    std::vector<C> data;
};

template <class C>
[[nodiscard]] RowColData<C> row_col_data(PositionView<C> positions) {
    RowColData<C> out;
    out.rows.reserve(positions.size());
    out.cols.reserve(positions.size());
    out.data.reserve(positions.size());
    for (const Position<C> p : positions) {
        out.rows.push_back(p.row);
        out.cols.push_back(p.column);
        out.data.push_back(p.coefficient);
    }
    return out;
}

// The position maps per entry of a matrix whose entries have these adjoint
// flags: two (position map and adjoint map) when some entry has an adjoint
// map, else one.
[[nodiscard]] inline std::size_t maps_per_entry(const TrivialVector<std::uint8_t>& has_adjoint) noexcept {
    return std::any_of(has_adjoint.begin(), has_adjoint.end(), [](std::uint8_t a) { return a != 0; }) ? 2 : 1;
}

// A finished, immutable moment (or localising) matrix of `size` rows and
// columns. Entries are numbered 0 .. entry_count() - 1 in ascending order of
// their keys (the canonical monomials). Entry e has a position map,
// `positions(e)`, and optionally an adjoint position map,
// `adjoint_positions(e)`; both are sorted by row, then column, without
// repeated positions. An entry without adjoint position map is real.
//
// Reading it (what the Python classes need):
// - every entry in key order: for e in [0, entry_count()): key(e) (or
//   key_view(e) without building a monomial), positions(e) and
//   adjoint_positions(e), each position a (row, column, coefficient);
//   row_col_data() turns one map into three lists;
// - indexing matrix[m] without rewriting: lookup(m), none when absent (the
//   text for that case is missing_monomial_message(m));
// - the canonical form of a monomial: get_canonical(m, strategy, rules), with
//   RewritingStrategy::None and an empty RuleSet for the plain adjoint.
//
// Storage is flat: the keys back to back (FlatKeys, in the order they were
// found, with `order` listing them by entry), all positions' places in one
// vector and their coefficients in another (empty when all are 1, as in a
// moment matrix), and for entry e the position map spanning [bounds[2e],
// bounds[2e+1]) and the adjoint position map [bounds[2e+1], bounds[2e+2]).
// When no entry has an adjoint map, as in every real matrix, each entry has
// one bound: its position map spans [bounds[e], bounds[e+1]).
template <class M, class C>
class MomentMatrix {
public:
    using Monomial = M;
    using Coefficient = C;
    using PositionType = Position<C>;
    using Positions = PositionView<C>;

    MomentMatrix() { bounds_.push_back(0); }

    // Takes parts that are already in order (see the class comment); for the
    // builder and for tests.
    MomentMatrix(std::uint64_t size, FlatKeys<M> keys, TrivialVector<std::uint32_t> order,
                 TrivialVector<std::uint64_t> bounds, TrivialVector<std::uint8_t> has_adjoint,
                 TrivialVector<Place> places, TrivialVector<C> coefficients)
        : size_(size),
          keys_(std::move(keys)),
          order_(std::move(order)),
          bounds_(std::move(bounds)),
          has_adjoint_(std::move(has_adjoint)),
          places_(std::move(places)),
          coefficients_(std::move(coefficients)),
          maps_per_entry_(maps_per_entry(has_adjoint_)) {
        assert(order_.size() == keys_.size() && has_adjoint_.size() == keys_.size());
        assert(bounds_.size() == maps_per_entry_ * keys_.size() + 1 && bounds_.back() == places_.size());
        assert(coefficients_.empty() || coefficients_.size() == places_.size());
#ifndef NDEBUG
        for (std::size_t e = 1; e < order_.size(); ++e) assert(keys_.less(order_[e - 1], order_[e]));
#endif
    }

    [[nodiscard]] std::uint64_t size() const noexcept { return size_; }
    [[nodiscard]] std::size_t entry_count() const noexcept { return keys_.size(); }
    [[nodiscard]] M key(std::size_t entry) const { return keys_.get(order_[entry]); }
    [[nodiscard]] KeyView<M> key_view(std::size_t entry) const noexcept { return keys_.view(order_[entry]); }
    [[nodiscard]] bool is_real(std::size_t entry) const noexcept { return has_adjoint_[entry] == 0; }
    [[nodiscard]] Positions positions(std::size_t entry) const noexcept { return span(maps_per_entry_ * entry); }
    // The adjoint position map, or none for a real entry (a present map may be empty).
    [[nodiscard]] std::optional<Positions> adjoint_positions(std::size_t entry) const noexcept {
        if (is_real(entry)) return std::nullopt;
        return span(2 * entry + 1);
    }
    // Every stored position, over all entries and both maps.
    [[nodiscard]] std::size_t position_count() const noexcept { return places_.size(); }
    // Bytes held on the heap.
    [[nodiscard]] std::size_t allocated_bytes() const noexcept {
        return keys_.allocated_bytes() + order_.capacity() * sizeof(std::uint32_t) +
               bounds_.capacity() * sizeof(std::uint64_t) + has_adjoint_.capacity() +
               places_.capacity() * sizeof(Place) + coefficients_.capacity() * sizeof(C);
    }

    // Same size, keys, maps and positions (however the keys are stored).
    friend bool operator==(const MomentMatrix& a, const MomentMatrix& b) {
        if (a.size_ != b.size_ || a.entry_count() != b.entry_count() || a.has_adjoint_ != b.has_adjoint_ ||
            a.bounds_ != b.bounds_ || a.places_ != b.places_)
            return false;
        const PositionView<C> all_a = a.span_of(0, a.places_.size());
        const PositionView<C> all_b = b.span_of(0, b.places_.size());
        for (std::size_t t = 0; t < all_a.size(); ++t)
            if (all_a[t].coefficient != all_b[t].coefficient) return false;
        for (std::size_t e = 0; e < a.entry_count(); ++e)
            if (!(a.key_view(e) == b.key_view(e))) return false;
        return true;
    }

    // The entry keyed by `m`, by binary search.
    [[nodiscard]] std::optional<std::size_t> find(const M& m) const noexcept {
        std::size_t low = 0;
        std::size_t high = keys_.size();
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            const auto order = keys_.compare(order_[middle], m);
            if (order == 0) return middle;
            if (order < 0) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        return std::nullopt;
    }

    // Indexing without rewriting: the position map of the entry keyed by `m`;
    // else, for the entry keyed by the plain adjoint of `m`, its adjoint
    // position map when present and its position map otherwise; else none.
    [[nodiscard]] std::optional<Positions> lookup(const M& m) const {
        if (const auto entry = find(m)) return positions(*entry);
        if (const auto entry = find(m.adjoint())) {
            if (const auto adjoint = adjoint_positions(*entry)) return *adjoint;
            return positions(*entry);
        }
        return std::nullopt;
    }

    // The entry of `m` (never rewritten itself) or of its adjoint rewritten
    // with `strategy` and `rules`; fails with the rewriting error or when
    // neither is a key.
    [[nodiscard]] Result<Canonical<M>> get_canonical(const M& m, RewritingStrategy strategy,
                                                     const RuleSet<M>& rules) const {
        if (const auto entry = find(m)) return Canonical<M>{m, false, is_real(*entry)};
        auto adjoint = rewrite(m.adjoint(), strategy, rules);
        if (!adjoint) return adjoint.error();
        if (auto found = get_canonical_of_adjoint(adjoint.value())) return *std::move(found);
        return value_error("Couldn't find monomial " + m.text() + " or its adjoint in the moment matrix.");
    }

    // The second half of `get_canonical` for a caller that has already found
    // `m` missing and rewritten its adjoint into `rewritten_adjoint`.
    [[nodiscard]] std::optional<Canonical<M>> get_canonical_of_adjoint(const M& rewritten_adjoint) const {
        if (const auto entry = find(rewritten_adjoint)) return Canonical<M>{rewritten_adjoint, true, is_real(*entry)};
        return std::nullopt;
    }

private:
    [[nodiscard]] Positions span(std::size_t slot) const noexcept { return span_of(bounds_[slot], bounds_[slot + 1]); }
    [[nodiscard]] Positions span_of(std::uint64_t begin, std::uint64_t end) const noexcept {
        return Positions(places_.data() + begin, coefficients_.empty() ? nullptr : coefficients_.data() + begin,
                         end - begin);
    }

    std::uint64_t size_ = 0;
    FlatKeys<M> keys_;
    TrivialVector<std::uint32_t> order_;
    TrivialVector<std::uint64_t> bounds_;
    TrivialVector<std::uint8_t> has_adjoint_;
    TrivialVector<Place> places_;
    TrivialVector<C> coefficients_;  // empty: every coefficient is 1
    std::size_t maps_per_entry_ = 1;
};

// The text of a failed lookup (reported as KeyError by the bindings).
template <class M>
[[nodiscard]] std::string missing_monomial_message(const M& m) {
    return "Couldn't find monomial " + m.text() + " in the moment matrix.";
}

}  // namespace quarvine
