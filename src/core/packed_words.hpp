// Moment-matrix cells of non-commutative words without rewriting, each word
// packed into one 64-bit integer: its letters' codes one after another from
// the top bits, a letter's code being its rank (from 1) among the generating
// set's letters in operator order. Zeros pad the end, so integer order is
// word order (a word before its extensions) and a product is a shift and an
// or. The fill then forms, hashes and compares every cell and its adjoint in
// a few instructions, and writes the entries' operators once, at the end.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <numeric>
#include <optional>
#include <vector>

#include "cancel.hpp"
#include "internal_hash.hpp"
#include "key_order.hpp"
#include "matrix_assembly.hpp"
#include "monomial_index.hpp"

namespace quarvine::detail {

class PackedWords {
public:
    using M = NonCommutativeMonomial;
    using Element = NonCommutativeOperator;

    // The packing of a generating set and the adjoints of its monomials, or
    // none when some cell would not fit: more than 255 distinct letters, a
    // product longer than 64 bits, or letters or monomials of more than one
    // moment-matrix index (whose products the general rows report).
    [[nodiscard]] static std::optional<PackedWords> prepare(const std::vector<M>& generating_set,
                                                            const std::vector<M>& adjoints) {
        if (generating_set.empty()) return std::nullopt;
        const std::uint8_t index = generating_set.front().moment_matrix_id();
        PackedWords packed(index);
        std::size_t longest = 0;
        for (const std::vector<M>* list : {&generating_set, &adjoints}) {
            for (const M& m : *list) {
                if (m.moment_matrix_id() != index) return std::nullopt;
                longest = std::max(longest, m.degree());
                for (const Element& e : m.word()) {
                    if (e.moment_matrix_id() != index) return std::nullopt;
                    packed.letters_.push_back(e);
                }
            }
        }
        std::sort(packed.letters_.begin(), packed.letters_.end());
        packed.letters_.erase(std::unique(packed.letters_.begin(), packed.letters_.end()), packed.letters_.end());
        if (packed.letters_.size() > 255) return std::nullopt;
        packed.bits_ = static_cast<int>(std::bit_width(packed.letters_.size()));
        if (2 * longest * static_cast<std::size_t>(packed.bits_) > 64) return std::nullopt;
        packed.word_bits_ = static_cast<int>(2 * longest) * packed.bits_;

        packed.projector_.assign(packed.letters_.size() + 1, false);  // code 0, no letter, is no projector
        for (std::size_t c = 0; c < packed.letters_.size(); ++c)
            packed.projector_[c + 1] = packed.letters_[c].projector();
        for (const M& m : generating_set) packed.words_.push_back(packed.pack(m));
        for (const M& m : adjoints) packed.adjoints_.push_back(packed.pack(m));
        return packed;
    }

    // The word of cell (i, j): adjoint(G[i]) · G[j], a projector met twice at
    // the junction taken once.
    [[nodiscard]] std::uint64_t cell(std::uint64_t i, std::uint64_t j) const noexcept {
        return product(adjoints_[i], words_[j]);
    }

    // Bits of the longest cell word.
    [[nodiscard]] int word_bits() const noexcept { return word_bits_; }

    // Appends the word `packed` to `keys`.
    void unpack_into(std::uint64_t packed, FlatKeys<M>& keys) const {
        Element word[64];
        std::size_t length = 0;
        for (; packed != 0; packed <<= bits_) word[length++] = letters_[(packed >> (64 - bits_)) - 1];
        keys.push_back(KeyView<M>{std::span<const Element>(word, length), index_});
    }

private:
    struct Packed {
        std::uint64_t word;  // the codes from the top bits
        int shift;  // bits the codes take
        std::uint8_t first;  // the first and last letters' codes, 0 for the identity
        std::uint8_t last;
    };

    explicit PackedWords(std::uint8_t index) : index_(index) {}

    [[nodiscard]] std::uint8_t code(const Element& e) const noexcept {
        return static_cast<std::uint8_t>(std::lower_bound(letters_.begin(), letters_.end(), e) - letters_.begin() + 1);
    }

    [[nodiscard]] Packed pack(const M& m) const noexcept {
        Packed p{0, 0, 0, 0};
        for (const Element& e : m.word()) {
            p.shift += bits_;
            p.word |= std::uint64_t{code(e)} << (64 - p.shift);
        }
        if (!m.is_identity()) {
            p.first = code(m.word().front());
            p.last = code(m.word().back());
        }
        return p;
    }

    // Both shifts stay below 64: a factor takes at most half of the 64 bits.
    [[nodiscard]] std::uint64_t product(const Packed& left, const Packed& right) const noexcept {
        const bool merge = left.last == right.first && projector_[right.first];
        return left.word | ((merge ? right.word << bits_ : right.word) >> left.shift);
    }

    std::uint8_t index_;
    int bits_ = 0;  // per letter
    int word_bits_ = 0;
    std::vector<Element> letters_;  // code c is letters_[c - 1]
    std::vector<bool> projector_;  // by code
    std::vector<Packed> words_;  // of G[j]
    std::vector<Packed> adjoints_;  // of adjoint(G[i])
};

// The rows of the fill: per cell, its word and its adjoint's, and the hash of
// the smaller of the two (the canonical form), whose table slot is prefetched.
class PackedWordRows {
public:
    PackedWordRows(const PackedWords& words, std::uint64_t n, const MonomialIndex<NonCommutativeMonomial>& index)
        : words_(words), index_(index), cells_(n), n_(n) {}

    // Stages the cells (i, from) … (i, to − 1); returns the end of those
    // staged (short of `to` only when cancelled).
    [[nodiscard]] std::uint64_t stage(std::uint64_t i, std::uint64_t from, std::uint64_t to, cancel::Poller& poller,
                                      std::optional<Error>& failure) {
        for (std::uint64_t j = from; j < to; ++j) {
            if (poller.step()) {
                failure = cancel::cancelled();
                return j;
            }
            Cell& c = cells_[j - i];
            c.word = words_.cell(i, j);
            c.adjoint = words_.cell(j, i);
            c.hash = mix_one(std::min(c.word, c.adjoint));
            index_.prefetch(c.hash);
        }
        return to;
    }

    [[nodiscard]] std::uint64_t word(std::uint64_t offset) const noexcept { return cells_[offset].word; }
    [[nodiscard]] std::uint64_t adjoint_word(std::uint64_t offset) const noexcept { return cells_[offset].adjoint; }
    [[nodiscard]] std::uint64_t hash(std::uint64_t offset) const noexcept { return cells_[offset].hash; }

private:
    struct Cell {
        std::uint64_t word;
        std::uint64_t adjoint;
        std::uint64_t hash;
    };

    const PackedWords& words_;
    const MonomialIndex<NonCommutativeMonomial>& index_;
    std::vector<Cell> cells_;  // cell (i, j) at j − i
    std::uint64_t n_;
};

// The entries of the fill, keyed by the packed word met first and found by
// either that word or its adjoint.
class PackedWordTable {
public:
    using M = NonCommutativeMonomial;

    // Room for `expected` entries (up to 2^30; beyond, the table grows as
    // needed), so that a fill within it never rehashes.
    PackedWordTable(const PackedWords& words, std::uint64_t expected) : words_(words) {
        const auto reserved = static_cast<std::size_t>(std::min<std::uint64_t>(expected, std::uint64_t{1} << 30));
        index_.keep_no_keys();
        index_.reserve(reserved);
        keys_.reserve(reserved);
        has_adjoint_.reserve(reserved);
    }

    [[nodiscard]] const MonomialIndex<M>& index() const noexcept { return index_; }
    [[nodiscard]] std::size_t size() const noexcept { return keys_.size(); }

    // The code of the cell `word` (whose adjoint is `adjoint` and canonical
    // hash `hash`), creating its entry when absent; `created` tells whether
    // it was. In a complex matrix, a new entry that is not its own adjoint
    // gets an adjoint position map.
    Code find_or_create(std::uint64_t word, std::uint64_t adjoint, std::uint64_t hash, bool complex, bool& created) {
        bool adjoint_form = false;
        const auto id = index_.find_if(hash, [&](std::uint32_t candidate) {
            const std::uint64_t key = keys_[candidate];
            adjoint_form = key != word;
            return key == word || key == adjoint;
        });
        created = id == MonomialIndex<M>::kAbsent;
        if (!created) return code_of(id, adjoint_form);
        if (keys_.size() >= (std::size_t{1} << 31)) throw std::bad_alloc();
        const auto added = index_.add(hash);
        keys_.push_back(word);
        has_adjoint_.push_back(complex && word != adjoint ? 1 : 0);
        return code_of(added, false);
    }

    struct Taken {
        FlatKeys<M> keys;  // in id order
        TrivialVector<std::uint32_t> order;  // the ids in key order
        TrivialVector<std::uint8_t> has_adjoint;
    };

    // Hands the entries over and empties the table; none when `poller` asks
    // to stop.
    [[nodiscard]] std::optional<Taken> take(cancel::Poller& poller) {
        index_ = MonomialIndex<M>();
        Taken taken;
        taken.order = order(poller);
        if (taken.order.size() != keys_.size()) return std::nullopt;
        for (const std::uint64_t key : keys_) {
            if (poller.step()) return std::nullopt;
            words_.unpack_into(key, taken.keys);
        }
        taken.keys.shrink_to_fit();
        taken.has_adjoint = std::move(has_adjoint_);
        keys_ = TrivialVector<std::uint64_t>();
        return taken;
    }

private:
    // The ids by ascending key: one radix-sorted integer per key, its code
    // above its id, when both fit in 64 bits; else by comparison.
    [[nodiscard]] TrivialVector<std::uint32_t> order(cancel::Poller& poller) const {
        const std::size_t count = keys_.size();
        TrivialVector<std::uint32_t> ids(count);
        const int id_bits = std::max(1, static_cast<int>(std::bit_width(count)));
        if (count < kRadixFrom || words_.word_bits() + id_bits > 64) {
            std::iota(ids.begin(), ids.end(), std::uint32_t{0});
            std::sort(ids.begin(), ids.end(), [&](std::uint32_t a, std::uint32_t b) { return keys_[a] < keys_[b]; });
            return ids;
        }
        TrivialVector<std::uint64_t> items(count);
        std::uint64_t any = 0;
        std::uint64_t all = ~std::uint64_t{0};
        for (std::uint32_t id = 0; id < count; ++id) {
            if (poller.step()) return {};
            items[id] = keys_[id] >> (64 - words_.word_bits()) << id_bits | id;
            any |= items[id];
            all &= items[id];
        }
        const std::uint64_t codes = ~std::uint64_t{0} << id_bits;
        if (!radix_sort(items, (any ^ all) & codes, &poller)) return {};
        const std::uint64_t mask = (std::uint64_t{1} << id_bits) - 1;
        for (std::size_t k = 0; k < count; ++k) ids[k] = static_cast<std::uint32_t>(items[k] & mask);
        return ids;
    }

    const PackedWords& words_;
    MonomialIndex<M> index_;  // keeps no keys: they are keys_
    TrivialVector<std::uint64_t> keys_;  // per entry, the word met first
    TrivialVector<std::uint8_t> has_adjoint_;
};

}  // namespace quarvine::detail
