// A reusable hash index from monomials to dense ids (0, 1, 2, ... in order of insertion).
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "commutative_monomial.hpp"
#include "flat_keys.hpp"
#include "noncommutative_monomial.hpp"

namespace quarvine {

namespace detail {

// ---- Internal monomial hash (local; to be replaced by the core's shared
// internal hash once it is available). Full mixing over every field: the
// Python-visible word hash is linear and clusters on structured words.
[[nodiscard]] inline std::uint64_t mix_step(std::uint64_t state, std::uint64_t value) noexcept {
    const unsigned __int128 product =
        static_cast<unsigned __int128>(state ^ value) * 0x9E3779B97F4A7C15ULL;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

template <class M>
[[nodiscard]] std::uint64_t internal_hash(KeyView<M> m) noexcept {
    std::uint64_t h = 0x243F6A8885A308D3ULL ^ m.elements.size();
    for (const auto e : m.elements) h = mix_step(h, FlatKeys<M>::order_value(e));
    return mix_step(h, 0xA4093822299F31D0ULL ^ m.index);
}
// ---- end of the local internal hash.

}  // namespace detail

// Maps each distinct monomial to the id it got when first inserted. The keys
// are stored flat in id order, each with its full hash beside it; the table
// holds (upper 32 bits of the hash, id + 1) pairs, 0 marking a free slot, so
// a probe compares hashes before it touches a key. `clear()` keeps the
// allocated capacity.
template <class M>
class MonomialIndex {
public:
    using Id = std::uint32_t;
    static constexpr Id kAbsent = std::numeric_limits<Id>::max();

    using View = KeyView<M>;

    [[nodiscard]] static std::uint64_t hash(View m) noexcept { return detail::internal_hash(m); }
    [[nodiscard]] static std::uint64_t hash(const M& m) noexcept { return hash(View::of(m)); }

    [[nodiscard]] std::size_t size() const noexcept { return keys_.size(); }
    [[nodiscard]] M key(Id id) const { return keys_.get(id); }
    [[nodiscard]] const FlatKeys<M>& keys() const noexcept { return keys_; }

    // The id of `m` (whose hash is `h`), or kAbsent.
    [[nodiscard]] Id find(const M& m, std::uint64_t h) const noexcept { return find(View::of(m), h); }
    [[nodiscard]] Id find(View m, std::uint64_t h) const noexcept {
        if (table_.empty()) return kAbsent;
        const auto tag = static_cast<std::uint32_t>(h >> 32);
        for (std::size_t i = h & mask();; i = (i + 1) & mask()) {
            const std::uint64_t slot = table_[i];
            if (slot == kFree) return kAbsent;
            const auto id = static_cast<Id>(slot) - 1;
            if (static_cast<std::uint32_t>(slot >> 32) == tag && keys_.equals(id, m)) return id;
        }
    }

    // Starts loading the table slot where a search for hash `h` begins.
    void prefetch(std::uint64_t h) const noexcept {
        if (!table_.empty()) __builtin_prefetch(&table_[h & mask()]);
    }

    // Adds `m`, which must be absent, and returns its new id. Throws
    // std::bad_alloc when the ids are exhausted or memory runs out.
    Id insert(const M& m, std::uint64_t h) { return insert(View::of(m), h); }
    Id insert(View m, std::uint64_t h) {
        if (keys_.size() >= kAbsent - 1) throw std::bad_alloc();
        if (2 * (keys_.size() + 1) > table_.size()) grow();
        const auto id = static_cast<Id>(keys_.size());
        keys_.push_back(m);
        hashes_.push_back(h);
        place(h, id);
        return id;
    }

    // Hands the keys over (in id order) and empties the index.
    [[nodiscard]] FlatKeys<M> take_keys() {
        FlatKeys<M> keys = std::move(keys_);
        clear();
        return keys;
    }

    void clear() noexcept {
        keys_.clear();
        hashes_.clear();
        std::fill(table_.begin(), table_.end(), kFree);
    }

private:
    static constexpr std::uint64_t kFree = 0;

    [[nodiscard]] std::size_t mask() const noexcept { return table_.size() - 1; }

    void place(std::uint64_t h, Id id) noexcept {
        std::size_t i = h & mask();
        while (table_[i] != kFree) i = (i + 1) & mask();
        table_[i] = (h >> 32) << 32 | (std::uint64_t{id} + 1);
    }

    void grow() { rebuild(table_.empty() ? 16 : 2 * table_.size()); }

    void rebuild(std::size_t capacity) {
        table_ = TrivialVector<std::uint64_t>(capacity);
        for (std::size_t id = 0; id < hashes_.size(); ++id) place(hashes_[id], static_cast<Id>(id));
    }

    FlatKeys<M> keys_;
    TrivialVector<std::uint64_t> hashes_;
    TrivialVector<std::uint64_t> table_;
};

}  // namespace quarvine
