// A growable array of trivially copyable values for the builder's large
// buffers. Large blocks are mappings of their own, on huge pages where the
// system gives them, and grow and shrink by remapping their pages instead of
// copying them; small blocks come from malloc. New blocks are zero-filled
// (untouched pages cost nothing), so that filling one costs few page faults.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>

#include "memory.hpp"

namespace quarvine {

namespace detail {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

[[nodiscard]] inline std::size_t whole_pages(std::size_t bytes) noexcept {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

// The bytes held in the mappings below, for memory figures.
inline std::atomic<std::size_t> mapped_total{0};
[[nodiscard]] inline std::size_t mapped_bytes() noexcept { return mapped_total.load(std::memory_order_relaxed); }

// A zero-filled mapping of `bytes` (whole pages) that starts on a huge-page
// boundary, so that all of it can lie on huge pages, or nullptr.
[[nodiscard]] inline void* reserve_aligned(std::size_t bytes) noexcept {
    const std::size_t reserved = bytes + kHugePage;
    void* mapping = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mapping);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned != start) munmap(mapping, aligned - start);
    if (start + reserved != aligned + bytes)
        munmap(reinterpret_cast<void*>(aligned + bytes), start + reserved - (aligned + bytes));
#ifdef MADV_HUGEPAGE
    madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(aligned);
}

[[nodiscard]] inline void* map_aligned(std::size_t bytes) noexcept {
    void* block = reserve_aligned(bytes);
    if (block != nullptr) mapped_total.fetch_add(bytes, std::memory_order_relaxed);
    return block;
}

inline void unmap(void* block, std::size_t bytes) noexcept {
    munmap(block, bytes);
    mapped_total.fetch_sub(bytes, std::memory_order_relaxed);
}

// Resizes a mapping from map_aligned (sizes in whole pages): in place where
// it can, else by moving its pages to a new huge-page boundary, which keeps
// its huge pages whole. nullptr when the system refuses.
[[nodiscard]] inline void* remap_aligned(void* block, std::size_t old_bytes, std::size_t bytes) noexcept {
    void* resized = mremap(block, old_bytes, bytes, 0);
    if (resized == MAP_FAILED) {
        void* target = reserve_aligned(bytes);
        if (target == nullptr) return nullptr;
        resized = mremap(block, old_bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, target);
        if (resized == MAP_FAILED) {
            munmap(target, bytes);
            return nullptr;
        }
    }
    mapped_total.fetch_add(bytes, std::memory_order_relaxed);
    mapped_total.fetch_sub(old_bytes, std::memory_order_relaxed);
    return resized;
}

}  // namespace detail

template <class T>
class TrivialVector {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    TrivialVector() noexcept = default;
    // `count` zero-filled values.
    explicit TrivialVector(std::size_t count) { resize(count); }
    TrivialVector(const TrivialVector& other) { append(other.begin(), other.end()); }
    TrivialVector(TrivialVector&& other) noexcept { steal(other); }
    TrivialVector& operator=(const TrivialVector& other) {
        if (this != &other) {
            size_ = 0;
            append(other.begin(), other.end());
        }
        return *this;
    }
    TrivialVector& operator=(TrivialVector&& other) noexcept {
        if (this != &other) {
            release();
            steal(other);
        }
        return *this;
    }
    ~TrivialVector() { release(); }

    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
    [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
    [[nodiscard]] T* data() noexcept { return data_; }
    [[nodiscard]] const T* data() const noexcept { return data_; }
    [[nodiscard]] T* begin() noexcept { return data_; }
    [[nodiscard]] T* end() noexcept { return data_ + size_; }
    [[nodiscard]] const T* begin() const noexcept { return data_; }
    [[nodiscard]] const T* end() const noexcept { return data_ + size_; }
    [[nodiscard]] T& operator[](std::size_t i) noexcept { return data_[i]; }
    [[nodiscard]] const T& operator[](std::size_t i) const noexcept { return data_[i]; }
    [[nodiscard]] T& back() noexcept { return data_[size_ - 1]; }
    [[nodiscard]] const T& back() const noexcept { return data_[size_ - 1]; }
    operator std::span<const T>() const noexcept { return {data_, size_}; }

    void push_back(const T& value) {
        if (size_ == capacity_) grow(size_ + 1);
        data_[size_++] = value;
    }
    // Appends [first, last), which must not lie inside this vector.
    void append(const T* first, const T* last) {
        const auto count = static_cast<std::size_t>(last - first);
        if (size_ + count > capacity_) grow(size_ + count);
        if (count != 0) std::memcpy(data_ + size_, first, count * sizeof(T));
        size_ += count;
    }
    // New values are zero.
    void resize(std::size_t count) {
        if (count > capacity_ && data_ == nullptr) {
            allocate_zeroed(count);  // already zero
        } else {
            if (count > capacity_) reallocate(count);
            if (count > size_) std::memset(static_cast<void*>(data_ + size_), 0, (count - size_) * sizeof(T));
        }
        size_ = count;
    }
    void reserve(std::size_t count) {
        if (count > capacity_) reallocate(count);
    }
    // Gives back the spare capacity once it is worth a reallocation (a kilobyte or more).
    void shrink_to_fit() {
        if ((capacity_ - size_) * sizeof(T) < kKeptSpareBytes) return;
        if (size_ == 0) {
            release();
            data_ = nullptr;
            capacity_ = 0;
            return;
        }
        reallocate(size_);
    }
    void clear() noexcept { size_ = 0; }

    friend bool operator==(const TrivialVector& a, const TrivialVector& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    // Blocks from this size up are mappings of their own.
    static constexpr std::size_t kMapFrom = std::size_t{4} << 20;
    // Spare capacity below this is not worth giving back.
    static constexpr std::size_t kKeptSpareBytes = 1024;

    // Whether a block of `count` values (within the memory limit) is a mapping.
    [[nodiscard]] static bool mapped(std::size_t count) noexcept { return count * sizeof(T) >= kMapFrom; }
    // The bytes of the mapping that holds `count` values.
    [[nodiscard]] static std::size_t mapping_bytes(std::size_t count) noexcept {
        return detail::whole_pages(count * sizeof(T));
    }

    // Throws std::bad_alloc for a request beyond the core's memory limit.
    static std::size_t bytes_for(std::size_t count) {
        memory::require(count, sizeof(T));
        return count * sizeof(T);
    }

    void grow(std::size_t needed) { reallocate(std::max(needed, capacity_ + capacity_ / 2 + 8)); }

    // Moves the values (up to `count`) to a block of `count`.
    void reallocate(std::size_t count) {
        const std::size_t bytes = bytes_for(count);
        void* block = nullptr;
        if (mapped(capacity_) && mapped(count)) {
            block = detail::remap_aligned(data_, mapping_bytes(capacity_), mapping_bytes(count));
        } else if (!mapped(capacity_) && !mapped(count)) {
            block = std::realloc(static_cast<void*>(data_), bytes);
        } else {  // to a block of the other kind
            block = mapped(count) ? detail::map_aligned(mapping_bytes(count)) : std::malloc(bytes);
            if (block == nullptr) throw std::bad_alloc();
            if (size_ != 0) std::memcpy(block, static_cast<const void*>(data_), std::min(size_, count) * sizeof(T));
            release();
        }
        if (block == nullptr) throw std::bad_alloc();
        data_ = static_cast<T*>(block);
        capacity_ = count;
    }

    void allocate_zeroed(std::size_t count) {
        (void)bytes_for(count);  // checks the request against the memory limit before allocating
        void* block = mapped(count) ? detail::map_aligned(mapping_bytes(count))
                                    : std::calloc(std::max<std::size_t>(count, 1), sizeof(T));
        if (block == nullptr) throw std::bad_alloc();
        data_ = static_cast<T*>(block);
        capacity_ = count;
    }

    // Frees the block (leaving the members as they are).
    void release() noexcept {
        if (mapped(capacity_)) {
            detail::unmap(static_cast<void*>(data_), mapping_bytes(capacity_));
        } else {
            std::free(static_cast<void*>(data_));
        }
    }

    void steal(TrivialVector& other) noexcept {
        data_ = other.data_;
        size_ = other.size_;
        capacity_ = other.capacity_;
        other.data_ = nullptr;
        other.size_ = 0;
        other.capacity_ = 0;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace quarvine
