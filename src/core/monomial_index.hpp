// A reusable hash index from monomials to dense ids (0, 1, 2, ... in order of insertion).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "flat_keys.hpp"
#include "internal_hash.hpp"

namespace quarvine {

namespace detail {

// Starts loading the cache line at `p` into all cache levels. GCC counts
// __builtin_prefetch as free of side effects, so it may find a function that
// does no more than prefetch to be const and delete the calls to it (GCC 12
// did so with every EntryTable::prefetch). On x86-64 and AArch64 the
// instruction is therefore an asm statement, which is a side effect.
inline void prefetch_line(const void* p) noexcept {
#if defined(__x86_64__)
    asm volatile("prefetcht0 (%0)" : : "r"(p));
#elif defined(__aarch64__)
    asm volatile("prfm pldl1keep, [%0]" : : "r"(p));
#else
    __builtin_prefetch(p);
#endif
}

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

// How a table slot holds a hash and an id + 1 (0 marking a free slot).
// TagSlot keeps the hash's upper 32 bits above the id in one word, so that a
// probe compares those before it touches a key. WholeHashSlot keeps the whole
// hash beside the id, 16 bytes, for hashes that tell their keys apart (the
// caller vouches that two keys share a hash only if equal): a matching hash
// is then a match, and no key is ever read. Either holds the hash's top
// bits, where a search starts, so growing needs neither keys nor hashes.
struct TagSlot {
    std::uint64_t bits;

    [[nodiscard]] static TagSlot of(std::uint64_t h, std::uint32_t id) noexcept {
        return {h >> 32 << 32 | (std::uint64_t{id} + 1)};
    }
    [[nodiscard]] bool free() const noexcept { return bits == 0; }
    [[nodiscard]] bool matches(std::uint64_t h) const noexcept { return (bits >> 32) == (h >> 32); }
    [[nodiscard]] std::uint32_t id() const noexcept { return static_cast<std::uint32_t>(bits) - 1; }
    [[nodiscard]] std::uint64_t top() const noexcept { return bits; }
};

struct WholeHashSlot {
    std::uint64_t hash;
    std::uint64_t id_plus_one;

    [[nodiscard]] static WholeHashSlot of(std::uint64_t h, std::uint32_t id) noexcept {
        return {h, std::uint64_t{id} + 1};
    }
    [[nodiscard]] bool free() const noexcept { return id_plus_one == 0; }
    [[nodiscard]] bool matches(std::uint64_t h) const noexcept { return hash == h; }
    [[nodiscard]] std::uint32_t id() const noexcept { return static_cast<std::uint32_t>(id_plus_one - 1); }
    [[nodiscard]] std::uint64_t top() const noexcept { return hash; }
};

// Maps each distinct monomial to the id it got when first inserted. The keys
// are stored flat in id order; the table holds a slot per id (see TagSlot)
// and is searched from the slot named by the hash's top bits (the table
// never has more than 2^32 slots). `clear()` keeps the allocated capacity.
template <class M, class Slot = TagSlot>
class MonomialIndex {
public:
    using Id = std::uint32_t;
    static constexpr Id kAbsent = std::numeric_limits<Id>::max();
    static constexpr bool kWholeHashes = std::is_same_v<Slot, WholeHashSlot>;

    using View = KeyView<M>;

    [[nodiscard]] static std::uint64_t hash(View m) noexcept { return detail::internal_hash(m); }
    [[nodiscard]] static std::uint64_t hash(const M& m) noexcept { return m.internal_hash(); }

    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] M key(Id id) const { return keys_.get(id); }
    [[nodiscard]] const FlatKeys<M>& keys() const noexcept { return keys_; }

    // The id of `m` (whose hash is `h`), or kAbsent.
    [[nodiscard]] Id find(const M& m, std::uint64_t h) const noexcept { return find(View::of(m), h); }
    [[nodiscard]] Id find(View m, std::uint64_t h) const noexcept {
        return find_if(h, [&](Id id) { return kWholeHashes || keys_.equals(id, m); });
    }
    // The first id under hash `h` whose slot matches it and for which
    // `is_key(id)` holds, or kAbsent.
    template <class IsKey>
    [[nodiscard]] Id find_if(std::uint64_t h, IsKey&& is_key) const noexcept {
        if (table_.empty()) return kAbsent;
        for (std::size_t i = home(h);; i = (i + 1) & mask()) {
            const Slot slot = table_[i];
            if (slot.free()) return kAbsent;
            if (slot.matches(h) && is_key(slot.id())) return slot.id();
        }
    }

    // Starts loading the table slot where a search for hash `h` begins.
    void prefetch(std::uint64_t h) const noexcept {
        if (!table_.empty()) detail::prefetch_line(&table_[home(h)]);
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
        place(Slot::of(h, id));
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
        std::fill(table_.begin(), table_.end(), Slot{});
    }

    // Keys are no longer stored (key() and keys() then have none).
    void keep_no_keys() noexcept { keep_keys_ = false; }

private:
    [[nodiscard]] std::size_t mask() const noexcept { return table_.size() - 1; }
    // The slot where a search for hash `h` starts.
    [[nodiscard]] std::size_t home(std::uint64_t h) const noexcept { return static_cast<std::size_t>(h >> shift_); }

    // Stores a slot in the first free one from its home.
    void place(Slot slot) noexcept {
        std::size_t i = home(slot.top());
        while (!table_[i].free()) i = (i + 1) & mask();
        table_[i] = slot;
    }

    void grow() { grow_to(table_.empty() ? 16 : 2 * table_.size()); }

    // Grows the table in place, so that a large table takes fresh pages only
    // for its new part. A slot's new home is at least twice its old one, so
    // nearly every slot moves up. Going down from the top, a slot whose new
    // home is at or above its old place is placed at once: from there up the
    // table holds only slots already moved and free ones, and nothing placed
    // there is freed later. The rest (a few slots at the bottom, and those
    // whose search would run past the end into slots not yet moved) are
    // placed when all have moved.
    void grow_to(std::size_t capacity) {
        if (capacity > (std::size_t{1} << 32)) throw std::bad_alloc();
        const std::size_t old_size = table_.size();
        table_.resize(capacity);
        shift_ = 64 - std::countr_zero(capacity);
        TrivialVector<Slot> later;
        for (std::size_t i = old_size; i-- > 0;) {
            const Slot slot = table_[i];
            if (slot.free()) continue;
            table_[i] = Slot{};
            std::size_t at = home(slot.top());
            if (at < i) {
                later.push_back(slot);
                continue;
            }
            while (at < capacity && !table_[at].free()) ++at;
            if (at == capacity) {
                later.push_back(slot);
            } else {
                table_[at] = slot;
            }
        }
        for (const Slot slot : later) place(slot);
    }

    FlatKeys<M> keys_;
    TrivialVector<Slot> table_;
    int shift_ = 64;  // 64 - log2 of the table's size
    std::size_t size_ = 0;  // the ids handed out
    bool keep_keys_ = true;
};

}  // namespace quarvine
