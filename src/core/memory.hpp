// Allocation limits: a request that cannot fit in the machine's memory fails before it is attempted.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <limits>
#include <new>
#include <string>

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

// The first number of the first line of `path` that starts with `prefix`
// (all lines when the prefix is empty), times `scale`; unbounded when there
// is no such file, line or number (as in a cgroup's "max").
[[nodiscard]] inline std::size_t read_bytes(const char* path, const std::string& prefix, std::size_t scale) {
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        unsigned long long value = 0;
        if (std::sscanf(line.c_str() + prefix.size(), "%llu", &value) != 1) break;
        if (value > std::numeric_limits<std::size_t>::max() / scale) break;
        return static_cast<std::size_t>(value) * scale;
    }
    return std::numeric_limits<std::size_t>::max();
}

}  // namespace detail

// The largest number of bytes one container of the core may request.
[[nodiscard]] inline std::size_t limit() noexcept {
    static const std::size_t physical = detail::physical_bytes();
    return detail::configured_limit != 0 ? detail::configured_limit : physical;
}

namespace detail {

// The kernel's estimate of available memory, bounded by what is left under
// the process's control-group limit and by the limit above.
[[nodiscard]] inline std::size_t read_available() {
    std::size_t bytes = std::min(limit(), read_bytes("/proc/meminfo", "MemAvailable:", 1024));
    const std::size_t group_limit = read_bytes("/sys/fs/cgroup/memory.max", "", 1);
    const std::size_t group_used = read_bytes("/sys/fs/cgroup/memory.current", "", 1);
    if (group_limit != std::numeric_limits<std::size_t>::max() && group_used < group_limit)
        bytes = std::min(bytes, group_limit - group_used);
    return bytes;
}

}  // namespace detail

// The memory this process can still take without the system running out.
// Large builds check their planned memory against it, so they fail before
// they start rather than meet the out-of-memory killer. Reading it takes
// microseconds, more than a small build, so a reading serves for a tenth of
// a second.
[[nodiscard]] inline std::size_t available() {
    if (detail::configured_limit != 0) return detail::configured_limit;
    thread_local std::size_t bytes = 0;
    thread_local std::chrono::steady_clock::time_point read_at;
    const auto now = std::chrono::steady_clock::now();
    if (bytes == 0 || now - read_at > std::chrono::milliseconds(100)) {
        bytes = detail::read_available();
        read_at = now;
    }
    return bytes;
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
