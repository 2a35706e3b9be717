// The word hash shared by operators and monomials.
#pragma once

#include <bit>
#include <cstdint>

namespace quarvine {

class WordHash {
public:
    constexpr void feed(std::uint64_t value) noexcept { state_ = (state_ + value) * kMultiplier; }
    [[nodiscard]] constexpr std::uint64_t finish() const noexcept { return std::rotl(state_, 26); }

private:
    static constexpr std::uint64_t kMultiplier = 0xf1357aea2e62a9c5ULL;
    std::uint64_t state_ = 0;
};

}  // namespace quarvine
