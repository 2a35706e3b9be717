// A growable array of trivially copyable values for the builder's large
// buffers: it grows and shrinks with realloc (which moves large blocks by
// remapping their pages instead of copying them), takes zero-filled memory
// from calloc (untouched pages cost nothing) and asks for huge pages on very
// large blocks, so that filling it costs few page faults.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>

#include "memory.hpp"

namespace quarvine {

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
            std::free(data_);
            steal(other);
        }
        return *this;
    }
    ~TrivialVector() { std::free(data_); }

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
    void shrink_to_fit() {
        if (size_ == capacity_) return;
        if (size_ == 0) {
            std::free(data_);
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
    // Blocks from this size up ask for huge pages.
    static constexpr std::size_t kAdviseFrom = std::size_t{4} << 20;

    // Throws std::bad_alloc for a request beyond the core's memory limit.
    static std::size_t bytes_for(std::size_t count) {
        memory::require(count, sizeof(T));
        return count * sizeof(T);
    }

    void grow(std::size_t needed) { reallocate(std::max(needed, capacity_ + capacity_ / 2 + 8)); }

    void reallocate(std::size_t count) {
        void* grown = std::realloc(static_cast<void*>(data_), bytes_for(count));
        if (grown == nullptr) throw std::bad_alloc();
        data_ = static_cast<T*>(grown);
        capacity_ = count;
        advise_huge_pages();
    }

    void allocate_zeroed(std::size_t count) {
        (void)bytes_for(count);  // checks the request against the memory limit before allocating
        void* block = std::calloc(std::max<std::size_t>(count, 1), sizeof(T));
        if (block == nullptr) throw std::bad_alloc();
        data_ = static_cast<T*>(block);
        capacity_ = count;
        advise_huge_pages();
    }

    // The advice covers every page the block touches: advice on part of a
    // mapping splits it in two, and realloc can then no longer move the
    // block by remapping (the kernel refuses) but copies it.
    void advise_huge_pages() noexcept {
#ifdef MADV_HUGEPAGE
        const std::size_t bytes = capacity_ * sizeof(T);
        if (bytes < kAdviseFrom) return;
        const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        const auto start = reinterpret_cast<std::uintptr_t>(data_);
        const std::uintptr_t first = start & ~(page - 1);
        const std::uintptr_t last = (start + bytes + page - 1) & ~(page - 1);
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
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
