// The rows of a non-commutative moment matrix whose rules give every word one
// normal form (see normal_forms.hpp): within a row, each cell's normal form
// extends that of a shorter column's cell by the letters its column word adds.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "cancel.hpp"
#include "matrix_builder.hpp"
#include "normal_forms.hpp"

namespace quarvine::detail {

// Cell (i, j) holds the rewritten adjoint(G[i]) · G[j] (G[j] itself in row 0),
// as MonomialRows gives it. With unique normal forms, the normal form of
// adjoint(G[i]) · G[j] is that of N · s, where N is the cell of the column
// whose word is the longest proper prefix p of G[j] in the generating set
// and G[j] = p · s (N is the row's start, the normal form of adjoint(G[i]),
// when no such prefix is in the set). So a row is computed column by column,
// each column from its prefix column's stack of letters and automaton states,
// and only the columns that a cell of the row needs; the rows' starts are
// computed once. A cell whose rewriting would take more replacements than
// the stack allows is left to the greedy rewriting.
class NormalFormRows {
public:
    using M = NonCommutativeMonomial;
    using Element = NonCommutativeOperator;
    using Letter = NormalForms::Letter;

    // The rewritten adjoint of a cell's monomial, computed when first needed.
    class Adjoint {
    public:
        [[nodiscard]] std::optional<Error> compute() {
            if (ready_) return std::nullopt;
            if (auto error = rows_->rewrite_adjoint(*this)) return error;
            ready_ = true;
            return std::nullopt;
        }
        [[nodiscard]] KeyView<M> view() const noexcept {
            return {std::span<const Element>(rows_->adjoint_words_.data() + start_, length_), rows_->index_};
        }
        [[nodiscard]] std::uint64_t hash() const noexcept { return hash_; }

    private:
        friend class NormalFormRows;
        NormalFormRows* rows_ = nullptr;
        std::uint64_t cell_ = 0;  // the offset of its cell in the row
        std::uint64_t start_ = 0;
        std::uint64_t length_ = 0;
        std::uint64_t hash_ = 0;
        bool ready_ = false;
    };

    // With `pack_words` false, hashes come from the operators, as for any
    // other rows, whether or not the words would pack (for tests comparing the two).
    NormalFormRows(const NormalForms& forms, const std::vector<M>& generating_set, const std::vector<M>& adjoints,
                   const Rewriting<M>& rewriting, const EntryTable<M>& table, bool pack_words = true)
        : forms_(forms),
          generating_set_(generating_set),
          adjoints_(adjoints),
          rewriting_(rewriting),
          table_(table),
          index_(forms.moment_matrix_id()),
          n_(generating_set.size()),
          cells_(generating_set.size()) {
        std::map<std::vector<Letter>, std::uint32_t> columns;
        std::vector<Letter> word;
        std::size_t longest = 0;
        std::size_t longest_adjoint = 0;
        parents_.assign(n_, kNoParent);
        last_needed_.resize(n_);
        word_starts_.push_back(0);
        adjoint_starts_.push_back(0);
        for (std::size_t j = 0; j < n_; ++j) {
            word.clear();
            forms.letters_of(generating_set[j].word(), word);
            for (std::size_t length = word.size(); length-- > 0;) {
                const auto found = columns.find(std::vector<Letter>(word.begin(), word.begin() + length));
                if (found != columns.end()) {
                    parents_[j] = found->second;
                    break;
                }
            }
            columns.emplace(word, static_cast<std::uint32_t>(j));
            words_letters_.insert(words_letters_.end(), word.begin(), word.end());
            word_starts_.push_back(words_letters_.size());
            forms.letters_of(adjoints[j].word(), adjoints_letters_);
            adjoint_starts_.push_back(adjoints_letters_.size());
            longest = std::max(longest, word.size());
            longest_adjoint = std::max(longest_adjoint, adjoints[j].word().size());
            last_needed_[j] = static_cast<std::uint32_t>(j);
        }
        for (std::size_t j = n_; j-- > 0;)
            if (parents_[j] != kNoParent) last_needed_[parents_[j]] = std::max(last_needed_[parents_[j]], last_needed_[j]);
        stacks_ = NormalStacks(forms, 2 * n_ + 1, longest + longest_adjoint);
        // Letter codes 1 … letter_count(), so that a word's packed code also
        // tells its length.
        const auto bits = static_cast<std::size_t>(std::bit_width(forms.letter_count()));
        if (pack_words && bits * stacks_.capacity() <= 64) letter_bits_ = static_cast<unsigned>(bits);
        for (std::size_t k = 0; k < n_; ++k) {
            cells_[k].adjoint.rows_ = this;
            // A start the stack cannot take is marked failed, and left to the
            // greedy rewriting when its row comes.
            static_cast<void>(stacks_.assign(row_start(k), letters(adjoints_letters_, adjoint_starts_, k)));
        }
    }

    NormalFormRows(const NormalFormRows&) = delete;
    NormalFormRows& operator=(const NormalFormRows&) = delete;

    // Stages the cells (i, from) … (i, to − 1), from ≥ i, the row's cells
    // being staged in order from (i, i); returns the end of those staged, a
    // failure stopping the staging at its cell.
    [[nodiscard]] std::uint64_t stage(std::uint64_t i, std::uint64_t from, std::uint64_t to, cancel::Poller& poller,
                                      std::optional<Error>& failure) {
        if (from == i) {
            // Room for the row's words (kept from row to row: rows only get shorter).
            if (words_.size() < (n_ - i) * stacks_.capacity()) words_.resize((n_ - i) * stacks_.capacity());
            adjoint_words_.clear();
            row_ = i;
            next_column_ = 0;
            if (i != 0 && stacks_.failed(row_start(i))) {
                if (auto error = rewrite_by_rules(adjoints_[i], row_start(i))) {
                    failure = std::move(error);
                    return i;
                }
            }
        }
        for (std::uint64_t j = next_column_; j < to; ++j) {
            if (last_needed_[j] < i) continue;
            if (poller.step()) {
                failure = cancel::cancelled();
                return std::max(i, j);
            }
            if (i != 0) {
                if (auto error = extend(i, j)) {
                    if (j < i) continue;  // not a cell of this row: its own row reports it
                    failure = std::move(error);
                    return j;
                }
            }
            if (j >= i) emit(i, j);
        }
        next_column_ = to;
        return to;
    }

    // Whether the hashes given tell their monomials apart (see
    // EntryTable::use_exact_hashes): 0 when not, else the bits of the words'
    // packing, one letter code after another, when every word this matrix
    // can hold fits in 64. Up to 32 bits, the upper half of a hash is a
    // bijective mix of the packing; beyond, the whole hash is.
    [[nodiscard]] unsigned exact_hash_bits() const noexcept {
        return letter_bits_ * static_cast<unsigned>(stacks_.capacity());
    }

    // The cell's word, written out as operators when first asked for: most
    // cells are found by their hash alone (see exact_hash_bits).
    [[nodiscard]] KeyView<M> view(std::uint64_t offset) noexcept {
        Cell& c = cells_[offset];
        Element* word = words_.data() + offset * stacks_.capacity();
        if (!c.written) {
            for (std::size_t k = 0; k < c.letters.size(); ++k) word[k] = forms_.operator_of(c.letters[k]);
            c.written = true;
        }
        return {std::span<const Element>(word, c.letters.size()), index_};
    }
    [[nodiscard]] std::uint64_t hash(std::uint64_t offset) const noexcept { return cells_[offset].hash; }
    [[nodiscard]] Adjoint& adjoint(std::uint64_t offset) noexcept { return cells_[offset].adjoint; }

private:
    static constexpr std::uint32_t kNoParent = ~std::uint32_t{0};

    // A cell's letters stay where emit found them (its column's stack, or
    // G[j] in row 0) until the next row is staged.
    struct Cell {
        std::span<const Letter> letters;
        bool written = false;  // its operators in words_
        std::uint64_t hash = 0;
        Adjoint adjoint;
    };

    [[nodiscard]] static std::span<const Letter> letters(const std::vector<Letter>& all,
                                                         const std::vector<std::size_t>& starts, std::size_t k) {
        return {all.data() + starts[k], starts[k + 1] - starts[k]};
    }

    // The stacks: column j's in the current row at j, the normal form of
    // adjoint(G[k]) (row k's start) at n + k, and one scratch at 2n.
    [[nodiscard]] std::size_t row_start(std::size_t k) const noexcept { return n_ + k; }
    [[nodiscard]] std::size_t scratch() const noexcept { return 2 * n_; }
    // Column j's stack in row i (i > 0), from its parent's (or the row's start).
    [[nodiscard]] std::optional<Error> extend(std::uint64_t i, std::uint64_t j) {
        const bool from_start = parents_[j] == kNoParent;
        const std::size_t from = from_start ? row_start(i) : parents_[j];
        const std::size_t kept = from_start ? 0 : word_starts_[from + 1] - word_starts_[from];
        if (!stacks_.failed(from)) {
            stacks_.copy(from, j);
            if (stacks_.extend(j, letters(words_letters_, word_starts_, j).subspan(kept))) return std::nullopt;
        }
        M product;
        auto error = product_into(product, adjoints_[i], generating_set_[j]);
        if (!error) error = rewrite_by_rules(product, j);
        if (error) stacks_.mark_failed(j);
        return error;
    }

    // The hash of a word in normal form, given as its letters; `view_of()`
    // gives its view, which only words that do not pack need.
    template <class ViewOf>
    [[nodiscard]] std::uint64_t hash_of(std::span<const Letter> letters, ViewOf&& view_of) noexcept {
        const unsigned packed_bits = exact_hash_bits();
        if (packed_bits == 0) return MonomialIndex<M>::hash(view_of());
        std::uint64_t packed = 0;
        for (std::size_t k = 0; k < letters.size(); ++k)
            packed |= (std::uint64_t{letters[k]} + 1) << (letter_bits_ * k);
        if (packed_bits <= 32) {  // odd multiplier: a bijection on 32 bits
            return std::uint64_t{static_cast<std::uint32_t>(packed) * 0x9E3779B1u} << 32;
        }
        return mix_one(packed);
    }

    // Stack s := the greedy rewriting of m, for a word the stack could not take.
    [[nodiscard]] std::optional<Error> rewrite_by_rules(const M& m, std::size_t s) {
        auto rewritten = rewriting_.apply(m);
        if (!rewritten) return rewritten.error();
        input_.clear();
        forms_.letters_of(rewritten.value().word(), input_);
        if (!stacks_.assign(s, input_)) return internal_error("the greedy rewriting left a rule to apply");
        return std::nullopt;
    }

    // Cell (i, j) from column j's stack (row 0: G[j] as it is).
    void emit(std::uint64_t i, std::uint64_t j) {
        Cell& c = cells_[j - i];
        c.letters = i == 0 ? letters(words_letters_, word_starts_, j) : stacks_.letters(j);
        c.written = false;
        c.hash = hash_of(c.letters, [&] { return view(j - i); });
        table_.prefetch(c.hash);
        c.adjoint.cell_ = j - i;
        c.adjoint.ready_ = false;
    }

    // The normal form of the adjoint of cell (i, j) into the scratch stack.
    // Row 0 holds G[j], whose adjoint's normal form is row j's start. When
    // the rules allow (NormalForms::adjoint_closed), that of a later row's
    // cell, the normal form of adjoint(adjoint(G[i])·G[j]), extends row j's
    // start by G[i]. Otherwise the cell's word is turned round and rewritten
    // from scratch.
    [[nodiscard]] std::optional<Error> rewrite_adjoint(Adjoint& adjoint) {
        const Cell& c = cells_[adjoint.cell_];
        const std::uint64_t j = row_ + adjoint.cell_;
        bool done = false;
        if (!stacks_.failed(row_start(j)) && (row_ == 0 || forms_.adjoint_closed())) {
            stacks_.copy(row_start(j), scratch());
            done = row_ == 0 || stacks_.extend(scratch(), letters(words_letters_, word_starts_, row_));
        }
        if (!done) {
            input_.clear();
            for (std::size_t k = c.letters.size(); k-- > 0;) input_.push_back(forms_.adjoint_of(c.letters[k]));
            if (!stacks_.assign(scratch(), input_)) {
                if (auto error = rewrite_by_rules(view(adjoint.cell_).monomial().adjoint(), scratch())) return error;
            }
        }
        adjoint.start_ = adjoint_words_.size();
        const auto normal = stacks_.letters(scratch());
        for (const Letter letter : normal) adjoint_words_.push_back(forms_.operator_of(letter));
        adjoint.length_ = normal.size();
        adjoint.hash_ = hash_of(normal, [&] { return adjoint.view(); });
        return std::nullopt;
    }

    const NormalForms& forms_;
    const std::vector<M>& generating_set_;
    const std::vector<M>& adjoints_;
    const Rewriting<M>& rewriting_;
    const EntryTable<M>& table_;
    std::uint8_t index_;
    unsigned letter_bits_ = 0;  // per letter code when words pack exactly, else 0
    std::size_t n_;  // the generating set's size
    std::uint64_t row_ = 0;  // the row staged last
    std::uint64_t next_column_ = 0;  // the next column of the row to stage
    std::vector<Cell> cells_;  // cell (i, j) at j − i
    std::vector<Element> words_;  // the row's cell words, each at its offset times the stacks' capacity
    std::vector<Element> adjoint_words_;  // the rewritten adjoints computed so far
    // Per column: the letters of G[j] and of adjoint(G[j]), the column of its
    // longest proper prefix (or kNoParent) and the last column needing it.
    std::vector<Letter> words_letters_;
    std::vector<std::size_t> word_starts_;
    std::vector<Letter> adjoints_letters_;
    std::vector<std::size_t> adjoint_starts_;
    std::vector<std::uint32_t> parents_;
    std::vector<std::uint32_t> last_needed_;
    NormalStacks stacks_;  // 2n + 1 of them, see row_start
    std::vector<Letter> input_;  // a word to rewrite from scratch
};

}  // namespace quarvine::detail
