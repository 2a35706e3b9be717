// The rows of a moment matrix, staged before their lookups: every entry
// monomial of a row is formed and hashed first and its table slot prefetched,
// so that the lookups of the row overlap their memory accesses.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <optional>
#include <vector>

#include "cancel.hpp"
#include "matrix_builder.hpp"

namespace quarvine::detail {

// Any family, any rewriting: cell (i, j) holds rewrite(adjoint(G[i]) · G[j])
// (G[j] itself in row 0) with a lazily rewritten adjoint, computed up front
// only when rewriting leaves monomials alone.
template <class M>
class MonomialRows {
public:
    MonomialRows(const std::vector<M>& generating_set, const std::vector<M>& adjoints, const Rewriting<M>& rewriting,
                 const EntryTable<M>& table)
        : generating_set_(generating_set),
          adjoints_(adjoints),
          rewriting_(rewriting),
          table_(table),
          cells_(generating_set.size()) {}

    // Stages the cells (i, from) … (i, to − 1), from ≥ i, the row's cells
    // being staged in order from (i, i); returns the end of those staged, a
    // failure stopping the staging at its cell.
    [[nodiscard]] std::uint64_t stage(std::uint64_t i, std::uint64_t from, std::uint64_t to, cancel::Poller& poller,
                                      std::optional<Error>& failure) {
        if (i != 0 && from == i) left_starts_ = factor_starts(adjoints_[i], rewriting_.strategy(), rewriting_.rules());
        for (std::uint64_t j = from; j < to; ++j) {
            if (poller.step()) {
                failure = cancel::cancelled();
                return j;
            }
            Cell& c = cells_[j - i];
            if (i == 0) {
                c.monomial = generating_set_[j];
            } else {
                failure = product_into(c.monomial, adjoints_[i], generating_set_[j]);
                if (!failure) failure = rewriting_.apply_to_product(c.monomial, adjoints_[i], left_starts_);
                if (failure) return j;
            }
            c.hash = MonomialIndex<M>::hash(c.monomial);
            table_.prefetch(c.hash);
            c.adjoint.reset(c.monomial, rewriting_);
            if (!rewriting_.active()) {
                (void)c.adjoint.compute();  // cannot fail without rewriting
                table_.prefetch(c.adjoint.hash());
            }
        }
        return to;
    }

    [[nodiscard]] KeyView<M> view(std::uint64_t offset) const noexcept { return KeyView<M>::of(cells_[offset].monomial); }
    [[nodiscard]] std::uint64_t hash(std::uint64_t offset) const noexcept { return cells_[offset].hash; }
    [[nodiscard]] LazyAdjoint<M>& adjoint(std::uint64_t offset) noexcept { return cells_[offset].adjoint; }

private:
    struct Cell {
        M monomial;
        std::uint64_t hash = 0;
        LazyAdjoint<M> adjoint;
    };

    const std::vector<M>& generating_set_;
    const std::vector<M>& adjoints_;
    const Rewriting<M>& rewriting_;
    const EntryTable<M>& table_;
    std::vector<Cell> cells_;  // cell (i, j) at j − i
    std::vector<std::uint32_t> left_starts_;  // factor_starts of the row's left factor
};

// Non-commutative words without rewriting: each product word and its adjoint
// are written straight into one buffer per row, with no monomial objects, and
// the smaller of the two (the canonical form, see
// EntryTable::find_or_create_canonical) is hashed.
class WordRows {
public:
    using M = NonCommutativeMonomial;
    using Element = NonCommutativeOperator;

    WordRows(const std::vector<M>& generating_set, const std::vector<M>& adjoints, const EntryTable<M>& table)
        : generating_set_(generating_set), adjoints_(adjoints), table_(table), cells_(generating_set.size()) {
        for (const M& m : generating_set) longest_ = std::max<std::uint64_t>(longest_, m.degree());
    }

    // As MonomialRows::stage.
    [[nodiscard]] std::uint64_t stage(std::uint64_t i, std::uint64_t from, std::uint64_t to, cancel::Poller& poller,
                                      std::optional<Error>& failure) {
        const auto& left = adjoints_[i].word();
        if (from == i) {  // room for the row's words, so that views stay valid
            words_.clear();
            words_.reserve(2 * (generating_set_.size() - i) * (left.size() + longest_));
        }
        for (std::uint64_t j = from; j < to; ++j) {
            if (poller.step()) {
                failure = cancel::cancelled();
                return j;
            }
            const auto& right = generating_set_[j].word();
            const std::uint64_t start = words_.size();
            std::uint8_t index = generating_set_[j].moment_matrix_id();
            if (i == 0) {
                words_.insert(words_.end(), right.begin(), right.end());
            } else if (left.empty() || right.empty() ||
                       left.back().moment_matrix_id() != right.front().moment_matrix_id()) {
                auto product = multiply(adjoints_[i], generating_set_[j]);
                if (!product) {
                    failure = product.error();
                    return j;
                }
                words_.insert(words_.end(), product.value().word().begin(), product.value().word().end());
                index = product.value().moment_matrix_id();
            } else {
                words_.insert(words_.end(), left.begin(), left.end());
                const bool merge = left.back() == right.front() && right.front().projector();
                words_.insert(words_.end(), right.begin() + (merge ? 1 : 0), right.end());
                index = adjoints_[i].moment_matrix_id();
            }
            const std::uint64_t length = words_.size() - start;
            for (std::uint64_t t = start + length; t != start;) words_.push_back(words_[--t].adjoint());
            const Element* word = words_.data() + start;
            const auto order = std::lexicographical_compare_three_way(word + length, word + 2 * length, word,
                                                                      word + length);
            Cell& c = cells_[j - i];
            c = Cell{start, length, 0, index, order < 0, order == 0};
            c.hash = MonomialIndex<M>::hash(view(j - i));
            table_.prefetch(c.hash);
        }
        return to;
    }

    // The canonical form of cell (i, i + offset), its hash, whether the cell's
    // monomial is its adjoint, and whether the monomial is its own adjoint.
    [[nodiscard]] KeyView<M> view(std::uint64_t offset) const noexcept {
        const Cell& c = cells_[offset];
        return {std::span<const Element>(words_.data() + c.start + (c.flipped ? c.length : 0), c.length), c.index};
    }
    [[nodiscard]] std::uint64_t hash(std::uint64_t offset) const noexcept { return cells_[offset].hash; }
    [[nodiscard]] bool flipped(std::uint64_t offset) const noexcept { return cells_[offset].flipped; }
    [[nodiscard]] bool self_adjoint(std::uint64_t offset) const noexcept { return cells_[offset].self_adjoint; }

private:
    struct Cell {
        std::uint64_t start;
        std::uint64_t length;
        std::uint64_t hash;
        std::uint8_t index;
        bool flipped;
        bool self_adjoint;
    };

    const std::vector<M>& generating_set_;
    const std::vector<M>& adjoints_;
    const EntryTable<M>& table_;
    std::vector<Cell> cells_;  // cell (i, j) at j − i
    std::vector<Element> words_;  // per cell, its word and then the adjoint
    std::uint64_t longest_ = 0;
};

}  // namespace quarvine::detail
