// How much memory a build may plan to use, so that an impossible build fails
// early with a message instead of being stopped by the system.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace quarvine::memory {

namespace detail {
inline std::uint64_t budget_override = 0;  // 0: ask the system
}  // namespace detail

// Replaces the system's figure (0 restores it); for tests.
inline void override_budget(std::uint64_t bytes) noexcept { detail::budget_override = bytes; }

// The physical memory of the machine, lowered by the process's address-space
// and data-segment limits.
[[nodiscard]] inline std::uint64_t budget() noexcept {
    if (detail::budget_override != 0) return detail::budget_override;
    std::uint64_t bytes = UINT64_MAX;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0) bytes = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit limit{};
        if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            bytes = std::min<std::uint64_t>(bytes, limit.rlim_cur);
    }
    return bytes;
}

// a · b + c, saturating at UINT64_MAX.
[[nodiscard]] constexpr std::uint64_t saturating_multiply_add(std::uint64_t a, std::uint64_t b,
                                                              std::uint64_t c = 0) noexcept {
    const unsigned __int128 exact = static_cast<unsigned __int128>(a) * b + c;
    return exact > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(exact);
}

}  // namespace quarvine::memory
