// Allocation limits: a request that cannot fit in the machine's memory fails before it is attempted.
#pragma once

#include <cstddef>
#include <limits>
#include <new>

#if __has_include(<unistd.h>)
#include <unistd.h>
#endif

namespace quarvine::memory {

namespace detail {

// The machine's physical memory in bytes; unbounded where it cannot be read.
[[nodiscard]] inline std::size_t physical_bytes() noexcept {
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0) {
        const auto count = static_cast<std::size_t>(pages);
        const auto size = static_cast<std::size_t>(page_size);
        if (count <= std::numeric_limits<std::size_t>::max() / size) return count * size;
    }
#endif
    return std::numeric_limits<std::size_t>::max();
}

inline std::size_t configured_limit = 0;  // 0: the physical memory

}  // namespace detail

// The largest number of bytes one container of the core may request.
[[nodiscard]] inline std::size_t limit() noexcept {
    static const std::size_t physical = detail::physical_bytes();
    return detail::configured_limit != 0 ? detail::configured_limit : physical;
}

// Lowers (or, with 0, restores) the limit: for hosts that want a tighter
// bound than the physical memory, and for tests.
inline void set_limit(std::size_t bytes) noexcept { detail::configured_limit = bytes; }

// Whether `count` elements of `size` bytes each stay within the limit.
[[nodiscard]] inline bool fits(std::size_t count, std::size_t size) noexcept {
    return size == 0 || count <= limit() / size;
}

// Throws std::bad_alloc, as a failed allocation would (MemoryError in
// Python), unless `count` elements of `size` bytes fit within the limit.
inline void require(std::size_t count, std::size_t size) {
    if (!fits(count, size)) throw std::bad_alloc();
}

}  // namespace quarvine::memory
