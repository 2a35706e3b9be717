// The hash of the core's own tables: every 64-bit key of a value mixed in full.
#pragma once

#include <cstdint>

namespace quarvine {

// Unlike the word hash that Python sees (which is linear and keeps only part
// of some fields), every bit of every key reaches every bit of the result:
// one multiplication and shift per key, then a finaliser, so that table
// positions taken from the low bits spread well even for keys that differ
// only in their high bits.
class MixingHash {
public:
    constexpr void feed(std::uint64_t key) noexcept {
        state_ = (state_ ^ key) * kMultiplier;
        state_ ^= state_ >> 32;
    }
    [[nodiscard]] constexpr std::uint64_t finish() const noexcept {
        std::uint64_t h = state_;
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        h *= 0xc4ceb9fe1a85ec53ULL;
        h ^= h >> 33;
        return h;
    }

private:
    static constexpr std::uint64_t kMultiplier = 0x9e3779b97f4a7c15ULL;
    std::uint64_t state_ = 0x243f6a8885a308d3ULL;
};

// The mix of one 64-bit key: a bijection, so distinct keys (a word packed
// into an integer, say) never share a hash.
[[nodiscard]] constexpr std::uint64_t mix_one(std::uint64_t key) noexcept {
    MixingHash h;
    h.feed(key);
    return h.finish();
}

}  // namespace quarvine
