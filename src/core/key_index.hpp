// A lookup from a 64-bit key to the ascending list of positions filed under it.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace quarvine::detail {

// Files positions under keys and answers, for a key, its group
// (a dense number among the distinct keys) and the positions filed under it
// in ascending order. Built once; a lookup is one multiplicative hash and,
// as a rule, one probe of an open-addressing table.
class KeyIndex {
public:
    static constexpr std::uint32_t kAbsent = ~std::uint32_t{0};

    KeyIndex() = default;

    // Each entry of `filed` is a key and a position filed under it.
    explicit KeyIndex(std::vector<std::pair<std::uint64_t, std::uint32_t>> filed) {
        std::sort(filed.begin(), filed.end());

        groups_.reserve(filed.size());
        positions_.reserve(filed.size());
        for (std::size_t i = 0; i < filed.size();) {
            const std::uint64_t key = filed[i].first;
            groups_.push_back(Group{key, static_cast<std::uint32_t>(positions_.size()), 0});
            for (; i < filed.size() && filed[i].first == key; ++i) positions_.push_back(filed[i].second);
            groups_.back().end = static_cast<std::uint32_t>(positions_.size());
        }

        std::size_t capacity = 8;
        while (capacity < 2 * groups_.size()) capacity *= 2;
        slots_.assign(capacity, kAbsent);
        shift_ = 64 - std::countr_zero(capacity);
        for (std::uint32_t g = 0; g < groups_.size(); ++g) {
            std::size_t s = slot_of(groups_[g].key);
            while (slots_[s] != kAbsent) s = (s + 1) & (slots_.size() - 1);
            slots_[s] = g;
        }
    }

    [[nodiscard]] std::uint32_t groups() const noexcept { return static_cast<std::uint32_t>(groups_.size()); }

    // The group of `key`, or kAbsent when nothing is filed under it.
    [[nodiscard]] std::uint32_t group(std::uint64_t key) const noexcept {
        if (slots_.empty()) return kAbsent;
        for (std::size_t s = slot_of(key);; s = (s + 1) & (slots_.size() - 1)) {
            const std::uint32_t g = slots_[s];
            if (g == kAbsent || groups_[g].key == key) return g;
        }
    }

    [[nodiscard]] std::span<const std::uint32_t> positions(std::uint32_t group) const noexcept {
        return {positions_.data() + groups_[group].begin, positions_.data() + groups_[group].end};
    }

    // The positions filed under `key`, ascending; empty when there are none.
    [[nodiscard]] std::span<const std::uint32_t> find(std::uint64_t key) const noexcept {
        const std::uint32_t g = group(key);
        if (g == kAbsent) return {};
        return positions(g);
    }

private:
    struct Group {
        std::uint64_t key;
        std::uint32_t begin;
        std::uint32_t end;
    };

    // Folds the high half in before multiplying: operator keys differ in
    // their high bits (the index) as often as in their low ones.
    [[nodiscard]] std::size_t slot_of(std::uint64_t key) const noexcept {
        return static_cast<std::size_t>(((key ^ (key >> 32)) * 0x9E3779B97F4A7C15ULL) >> shift_);
    }

    std::vector<Group> groups_;             // ascending key order
    std::vector<std::uint32_t> positions_;  // per group, ascending
    std::vector<std::uint32_t> slots_;      // group numbers; at most half full, so every probe ends
    int shift_ = 64;
};

}  // namespace quarvine::detail
