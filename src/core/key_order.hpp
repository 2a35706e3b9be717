// The ascending order of many flat keys, by radix sort on compact codes.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <numeric>
#include <vector>

#include "cancel.hpp"
#include "flat_keys.hpp"
#include "trivial_vector.hpp"

namespace quarvine::detail {

// Up to 255 distinct element values, numbered 1, 2, ... in order of first
// appearance. Open addressing in a table small enough for the first cache.
class SmallAlphabet {
public:
    static constexpr std::uint32_t kCapacity = 255;

    // The number of `value`, or 0 once more than kCapacity values were met.
    [[nodiscard]] std::uint32_t number(std::uint64_t value) noexcept {
        std::size_t i = (value * 0x9E3779B97F4A7C15ULL) >> 55;
        while (true) {
            if (numbers_[i] == 0) break;
            if (values_[i] == value) return numbers_[i];
            i = (i + 1) & (kSlots - 1);
        }
        if (met_.size() == kCapacity) return 0;
        values_[i] = value;
        met_.push_back(value);
        numbers_[i] = static_cast<std::uint32_t>(met_.size());
        return numbers_[i];
    }

    // For each number (index 1 … count), the rank of its value among all
    // values met, from 1.
    [[nodiscard]] std::array<std::uint32_t, 256> ranks() const {
        std::vector<std::uint32_t> by_value(met_.size());
        std::iota(by_value.begin(), by_value.end(), std::uint32_t{0});
        std::sort(by_value.begin(), by_value.end(), [&](std::uint32_t a, std::uint32_t b) { return met_[a] < met_[b]; });
        std::array<std::uint32_t, 256> out{};
        for (std::uint32_t r = 0; r < by_value.size(); ++r) out[by_value[r] + 1] = r + 1;
        return out;
    }
    [[nodiscard]] std::size_t count() const noexcept { return met_.size(); }

private:
    static constexpr std::size_t kSlots = 512;
    std::array<std::uint64_t, kSlots> values_{};
    std::array<std::uint32_t, kSlots> numbers_{};  // 0: empty slot
    std::vector<std::uint64_t> met_;
};

// Sorts `items` by the bytes that are set in `digits`, least significant
// first, one stable pass each. With a `poller`, each pass polls it; false
// when it asks to stop.
[[nodiscard]] inline bool radix_sort(TrivialVector<std::uint64_t>& items, std::uint64_t digits,
                                     cancel::Poller* poller = nullptr) {
    TrivialVector<std::uint64_t> buffer(items.size());
    for (int shift = 0; shift < 64; shift += 8) {
        if (((digits >> shift) & 0xFF) == 0) continue;
        if (poller != nullptr && poller->step(items.size())) return false;
        std::array<std::size_t, 257> starts{};
        for (const std::uint64_t item : items) ++starts[((item >> shift) & 0xFF) + 1];
        std::partial_sum(starts.begin(), starts.end(), starts.begin());
        for (const std::uint64_t item : items) buffer[starts[(item >> shift) & 0xFF]++] = item;
        std::swap(items, buffer);
    }
    return true;
}

// The indices of `keys` in ascending key order. Each key becomes a 32-bit
// code: the ranks of its first elements (as many as fit, a shorter key padded
// with zeros, so that code order agrees with key order), stored above the
// key's index in one 64-bit item. The items are radix sorted on their codes;
// keys whose codes tie are ordered by the codes of their next elements, and
// so on, and keys that agree on all their elements by full comparison (which
// orders their matrix indices). Keys over more than 255 distinct elements are
// sorted by comparison alone, and so are fewer than kRadixFrom keys, where the
// passes' fixed cost exceeds the comparisons. With a `poller`, the passes over
// the keys poll it, and the result is empty when it asks to stop.
inline constexpr std::size_t kRadixFrom = 1024;

template <class M>
[[nodiscard]] TrivialVector<std::uint32_t> sorted_order(const FlatKeys<M>& keys,
                                                        cancel::Poller* poller = nullptr) {
    const auto stop = [poller](std::size_t units) { return poller != nullptr && poller->step(units); };
    const std::size_t count = keys.size();
    TrivialVector<std::uint32_t> order(count);
    std::iota(order.begin(), order.end(), std::uint32_t{0});
    const auto by_key = [&](std::uint32_t a, std::uint32_t b) { return keys.less(a, b); };
    if (count < kRadixFrom) {
        std::sort(order.begin(), order.end(), by_key);
        return order;
    }

    // First pass: every element numbered in order of first appearance, the
    // first eight numbers of key k kept in items[k], a byte each (0 past the
    // key's end).
    TrivialVector<std::uint64_t> items(count);
    SmallAlphabet alphabet;
    for (std::size_t k = 0; k < count; ++k) {
        if (stop(1)) return {};
        const auto elements = keys.elements(k);
        std::uint64_t code = 0;
        for (std::size_t t = 0; t < elements.size(); ++t) {
            const std::uint32_t number = alphabet.number(FlatKeys<M>::order_value(elements[t]));
            if (number == 0) {
                std::sort(order.begin(), order.end(), by_key);
                return order;
            }
            if (t < 8) code |= std::uint64_t{number} << (56 - 8 * t);
        }
        items[k] = code;
    }

    // Numbers to ranks, packed as tightly as the alphabet allows (more than
    // four elements fit when there are few distinct ones).
    const auto ranks = alphabet.ranks();
    const int bits = std::max(1, static_cast<int>(std::bit_width(alphabet.count())));
    const std::size_t fields = static_cast<std::size_t>(32 / bits);
    // Field t of a code, holding the rank of the element numbered `number`.
    const auto field = [&](std::size_t t, std::uint64_t number) {
        return std::uint64_t{ranks[number]} << (64 - bits * static_cast<int>(t + 1));
    };
    // The code of the `fields` elements of key k from its element `offset`
    // on, leaving out the first `skip` of them. Rank 0 stands for "no
    // element", so a key that ends before them is padded with zeros.
    const auto code_from = [&](std::uint32_t k, std::size_t offset, std::size_t skip) {
        const auto elements = keys.elements(k);
        std::uint64_t code = 0;
        for (std::size_t t = offset + skip; t < std::min(elements.size(), offset + fields); ++t) {
            code |= field(t - offset, alphabet.number(FlatKeys<M>::order_value(elements[t])));
        }
        return code;
    };

    // The first codes, from the kept numbers: only fields beyond the eighth
    // read the key again.
    std::uint64_t used = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        if (stop(1)) return {};
        std::uint64_t code = fields > 8 ? code_from(k, 0, 8) : 0;
        for (std::size_t t = 0; t < std::min<std::size_t>(fields, 8); ++t) {
            code |= field(t, (items[k] >> (56 - 8 * t)) & 0xFF);
        }
        items[k] = code | k;
        used |= code;
    }

    if (!radix_sort(items, used, poller)) return {};
    for (std::size_t k = 0; k < count; ++k) order[k] = static_cast<std::uint32_t>(items[k]);

    // Runs of tied codes, each with the offset of the elements its keys may
    // still differ in. The items of a run are recoded from that offset and
    // sorted; the runs that tie again go on.
    struct Run {
        std::size_t first, last, offset;
    };
    std::vector<Run> runs;
    const auto push_ties = [&](std::size_t first, std::size_t last, std::size_t offset) {
        for (std::size_t begin = first; begin < last;) {
            std::size_t end = begin + 1;
            while (end < last && items[end] >> 32 == items[begin] >> 32) ++end;
            if (end - begin > 1) runs.push_back(Run{begin, end, offset});
            begin = end;
        }
    };
    push_ties(0, count, fields);
    while (!runs.empty()) {
        const Run run = runs.back();
        runs.pop_back();
        if (stop(run.last - run.first)) return {};
        const auto begin = order.begin() + static_cast<std::ptrdiff_t>(run.first);
        const auto end = order.begin() + static_cast<std::ptrdiff_t>(run.last);
        if (std::all_of(begin, end, [&](std::uint32_t k) { return keys.elements(k).size() <= run.offset; })) {
            std::sort(begin, end, by_key);  // the same elements
            continue;
        }
        for (std::size_t i = run.first; i < run.last; ++i) items[i] = code_from(order[i], run.offset, 0) | order[i];
        std::sort(items.begin() + static_cast<std::ptrdiff_t>(run.first),
                  items.begin() + static_cast<std::ptrdiff_t>(run.last));
        for (std::size_t i = run.first; i < run.last; ++i) order[i] = static_cast<std::uint32_t>(items[i]);
        push_ties(run.first, run.last, run.offset + fields);
    }
    return order;
}

}  // namespace quarvine::detail
