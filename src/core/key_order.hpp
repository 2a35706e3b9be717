// The ascending order of many flat keys, by radix sort on compact codes.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <numeric>
#include <vector>

#include "flat_keys.hpp"

namespace quarvine::detail {

// The distinct element values of some keys, each with its rank in ascending
// order once `rank()` has run. Open addressing over the raw values.
class ElementRanks {
public:
    void add(std::uint64_t value) {
        std::size_t i = slot(value);
        if (values_[i] == value) return;
        values_[i] = value;
        ++count_;
        if (4 * count_ > 3 * values_.size()) grow();
    }
    // Numbers the distinct values 1, 2, ... in ascending order.
    void rank() {
        std::vector<std::uint64_t> sorted;
        sorted.reserve(count_);
        for (const std::uint64_t v : values_)
            if (v != kEmpty) sorted.push_back(v);
        std::sort(sorted.begin(), sorted.end());
        for (std::size_t r = 0; r < sorted.size(); ++r) ranks_[slot(sorted[r])] = static_cast<std::uint32_t>(r + 1);
    }
    [[nodiscard]] std::uint32_t operator[](std::uint64_t value) const noexcept { return ranks_[slot(value)]; }
    [[nodiscard]] std::size_t count() const noexcept { return count_; }

private:
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};

    [[nodiscard]] std::size_t slot(std::uint64_t value) const noexcept {
        std::size_t i = (value * 0x9E3779B97F4A7C15ULL) >> shift_;
        while (values_[i] != value && values_[i] != kEmpty) i = (i + 1) & (values_.size() - 1);
        return i;
    }
    void grow() {
        std::vector<std::uint64_t> old(values_.size() * 2, kEmpty);
        old.swap(values_);
        ranks_.assign(values_.size(), 0);
        --shift_;
        for (const std::uint64_t v : old)
            if (v != kEmpty) values_[slot(v)] = v;
    }

    std::vector<std::uint64_t> values_ = std::vector<std::uint64_t>(64, kEmpty);
    std::vector<std::uint32_t> ranks_ = std::vector<std::uint32_t>(64, 0);
    int shift_ = 58;  // 64 - log2(table size)
    std::size_t count_ = 0;
};

// The indices of `keys` in ascending key order. Each key becomes a 64-bit
// code holding the ranks of its first elements (as many as fit, a shorter key
// padded with zeros, so code order agrees with key order); the codes are
// radix sorted and keys whose codes tie are ordered by full comparison.
template <class M>
[[nodiscard]] std::vector<std::uint32_t> sorted_order(const FlatKeys<M>& keys) {
    const std::size_t count = keys.size();
    ElementRanks ranks;
    for (std::size_t k = 0; k < count; ++k)
        for (const auto e : keys.elements(k)) ranks.add(FlatKeys<M>::order_value(e));
    ranks.rank();
    const int bits = std::max(1, static_cast<int>(std::bit_width(ranks.count())));
    const std::size_t per_code = static_cast<std::size_t>(64 / bits);

    struct Item {
        std::uint64_t code;
        std::uint32_t key;
    };
    std::vector<Item> items(count);
    std::uint64_t used = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const auto elements = keys.elements(k);
        std::uint64_t code = 0;
        const std::size_t n = std::min(elements.size(), per_code);
        for (std::size_t t = 0; t < n; ++t)
            code |= std::uint64_t{ranks[FlatKeys<M>::order_value(elements[t])]} << (64 - bits * static_cast<int>(t + 1));
        items[k] = Item{code, static_cast<std::uint32_t>(k)};
        used |= code;
    }

    // Least significant digit first, skipping bytes that are zero in every code.
    std::vector<Item> buffer(count);
    for (int shift = 0; shift < 64; shift += 8) {
        if (((used >> shift) & 0xFF) == 0) continue;
        std::array<std::size_t, 257> starts{};
        for (const Item& item : items) ++starts[((item.code >> shift) & 0xFF) + 1];
        std::partial_sum(starts.begin(), starts.end(), starts.begin());
        for (const Item& item : items) buffer[starts[(item.code >> shift) & 0xFF]++] = item;
        items.swap(buffer);
    }

    std::vector<std::uint32_t> order(count);
    for (std::size_t k = 0; k < count; ++k) order[k] = items[k].key;
    for (std::size_t first = 0; first < count;) {
        std::size_t last = first + 1;
        while (last < count && items[last].code == items[first].code) ++last;
        if (last - first > 1) {
            std::sort(order.begin() + static_cast<std::ptrdiff_t>(first), order.begin() + static_cast<std::ptrdiff_t>(last),
                      [&](std::uint32_t a, std::uint32_t b) { return keys.less(a, b); });
        }
        first = last;
    }
    return order;
}

}  // namespace quarvine::detail
