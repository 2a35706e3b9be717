// A reusable hash index from monomials to dense ids (0, 1, 2, ... in order of insertion).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "flat_keys.hpp"
#include "internal_hash.hpp"

namespace quarvine {

namespace detail {

// The core's internal hash (as the monomials' own internal_hash()) of a
// monomial seen as a view.
template <class M>
[[nodiscard]] std::uint64_t internal_hash(KeyView<M> m) noexcept {
    MixingHash h;
    for (const auto e : m.elements) h.feed(FlatKeys<M>::order_value(e));
    h.feed(m.index);
    return h.finish();
}

}  // namespace detail

// Maps each distinct monomial to the id it got when first inserted. The keys
// are stored flat in id order; the table holds (upper 32 bits of the hash,
// id + 1) pairs, 0 marking a free slot, so a probe compares hashes before it
// touches a key. A search starts at the slot named by the hash's top bits,
// which the stored 32 bits contain (the table never has more than 2^32
// slots), so growing the table needs neither the keys nor their full hashes.
// `clear()` keeps the allocated capacity.
template <class M>
class MonomialIndex {
public:
    using Id = std::uint32_t;
    static constexpr Id kAbsent = std::numeric_limits<Id>::max();

    using View = KeyView<M>;

    [[nodiscard]] static std::uint64_t hash(View m) noexcept { return detail::internal_hash(m); }
    [[nodiscard]] static std::uint64_t hash(const M& m) noexcept { return m.internal_hash(); }

    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] M key(Id id) const { return keys_.get(id); }
    [[nodiscard]] const FlatKeys<M>& keys() const noexcept { return keys_; }

    // The id of `m` (whose hash is `h`), or kAbsent.
    [[nodiscard]] Id find(const M& m, std::uint64_t h) const noexcept { return find(View::of(m), h); }
    [[nodiscard]] Id find(View m, std::uint64_t h) const noexcept {
        return find_if(h, [&](Id id) { return exact_tags_ || keys_.equals(id, m); });
    }
    // The first id under hash `h` whose tag matches and for which `is_key(id)`
    // holds, or kAbsent.
    template <class IsKey>
    [[nodiscard]] Id find_if(std::uint64_t h, IsKey&& is_key) const noexcept {
        if (table_.empty()) return kAbsent;
        const auto tag = static_cast<std::uint32_t>(h >> 32);
        for (std::size_t i = home(h);; i = (i + 1) & mask()) {
            const std::uint64_t slot = table_[i];
            if (slot == kFree) return kAbsent;
            const auto id = static_cast<Id>(slot) - 1;
            if (static_cast<std::uint32_t>(slot >> 32) == tag && is_key(id)) return id;
        }
    }

    // Starts loading the table slot where a search for hash `h` begins.
    void prefetch(std::uint64_t h) const noexcept {
        if (!table_.empty()) __builtin_prefetch(&table_[home(h)]);
    }

    // Adds `m`, which must be absent, and returns its new id. Throws
    // std::bad_alloc when the ids are exhausted or memory runs out.
    Id insert(const M& m, std::uint64_t h) { return insert(View::of(m), h); }
    Id insert(View m, std::uint64_t h) {
        const Id id = add(h);
        if (keep_keys_) keys_.push_back(m);
        return id;
    }
    // Adds a new id under hash `h`, storing no key: for an index whose caller
    // keeps the keys (see keep_no_keys) and finds them with find_if.
    Id add(std::uint64_t h) {
        const auto id = static_cast<Id>(size_);
        add(h, id);
        return id;
    }
    // The same with an id of the caller's choosing (below kAbsent), which
    // then need not be dense nor distinct.
    void add(std::uint64_t h, Id id) {
        if (size_ >= kAbsent - 1) throw std::bad_alloc();
        if (2 * (size_ + 1) > table_.size()) grow();
        ++size_;
        place(h >> 32 << 32 | (std::uint64_t{id} + 1));
    }

    // Hands the keys over (in id order) and empties the index.
    [[nodiscard]] FlatKeys<M> take_keys() {
        FlatKeys<M> keys = std::move(keys_);
        clear();
        return keys;
    }

    // Room for `count` keys without growing.
    void reserve(std::size_t count) {
        const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(2 * count, 16));
        if (capacity > table_.size()) grow_to(capacity);
    }

    void clear() noexcept {
        keys_.clear();
        size_ = 0;
        std::fill(table_.begin(), table_.end(), kFree);
    }

    // For hashes whose upper 32 bits already tell the keys apart (the caller
    // vouches that two keys it gives share them only if equal): a search then
    // trusts a matching tag and never reads the stored key.
    void use_exact_tags() noexcept { exact_tags_ = true; }
    // Keys are no longer stored (key() and keys() then have none).
    void keep_no_keys() noexcept { keep_keys_ = false; }

private:
    static constexpr std::uint64_t kFree = 0;

    [[nodiscard]] std::size_t mask() const noexcept { return table_.size() - 1; }
    // The slot where a search for hash `h` starts.
    [[nodiscard]] std::size_t home(std::uint64_t h) const noexcept { return static_cast<std::size_t>(h >> shift_); }

    // Stores a slot value (tag above id + 1) in the first free slot from its home.
    void place(std::uint64_t slot) noexcept {
        std::size_t i = home(slot);
        while (table_[i] != kFree) i = (i + 1) & mask();
        table_[i] = slot;
    }

    void grow() { grow_to(table_.empty() ? 16 : 2 * table_.size()); }
    void grow_to(std::size_t capacity) {
        if (capacity > (std::size_t{1} << 32)) throw std::bad_alloc();
        TrivialVector<std::uint64_t> old = std::move(table_);
        table_ = TrivialVector<std::uint64_t>(capacity);
        shift_ = 64 - std::countr_zero(capacity);
        for (const std::uint64_t slot : old)
            if (slot != kFree) place(slot);
    }

    FlatKeys<M> keys_;
    TrivialVector<std::uint64_t> table_;
    int shift_ = 64;  // 64 - log2 of the table's size
    std::size_t size_ = 0;  // the ids handed out
    bool exact_tags_ = false;
    bool keep_keys_ = true;
};

}  // namespace quarvine
