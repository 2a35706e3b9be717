// A vector of trivially copyable values that keeps up to N of them inline.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <new>
#include <type_traits>

#include "memory.hpp"

namespace quarvine {

// Sizes are stored in 32 bits and checked: a request for more than
// `kMaxSize` elements, or for more than the memory limit, throws
// std::bad_alloc before anything is allocated. Appending or inserting values
// that live in the vector itself is safe.
template <class T, std::uint32_t N>
class SmallVector {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>);

public:
    static constexpr std::size_t kMaxSize = std::numeric_limits<std::uint32_t>::max();

    SmallVector() noexcept {}
    SmallVector(std::initializer_list<T> values) { append(values.begin(), values.end()); }
    SmallVector(const T* first, const T* last) { append(first, last); }

    SmallVector(const SmallVector& other) { append(other.begin(), other.end()); }
    SmallVector(SmallVector&& other) noexcept { steal(other); }
    SmallVector& operator=(const SmallVector& other) {
        if (this != &other) {
            size_ = 0;
            append(other.begin(), other.end());
        }
        return *this;
    }
    SmallVector& operator=(SmallVector&& other) noexcept {
        if (this != &other) {
            release();
            steal(other);
        }
        return *this;
    }
    ~SmallVector() { release(); }

    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
    [[nodiscard]] T* data() noexcept { return on_heap() ? storage_.heap : storage_.inline_values; }
    [[nodiscard]] const T* data() const noexcept {
        return on_heap() ? storage_.heap : storage_.inline_values;
    }
    [[nodiscard]] T* begin() noexcept { return data(); }
    [[nodiscard]] T* end() noexcept { return data() + size_; }
    [[nodiscard]] const T* begin() const noexcept { return data(); }
    [[nodiscard]] const T* end() const noexcept { return data() + size_; }
    [[nodiscard]] T& operator[](std::size_t i) noexcept { return data()[i]; }
    [[nodiscard]] const T& operator[](std::size_t i) const noexcept { return data()[i]; }
    [[nodiscard]] const T& front() const noexcept { return data()[0]; }
    [[nodiscard]] const T& back() const noexcept { return data()[size_ - 1]; }

    // Bytes held on the heap (none while the values are inline).
    [[nodiscard]] std::size_t heap_bytes() const noexcept {
        return on_heap() ? std::size_t{capacity_} * sizeof(T) : 0;
    }

    void reserve(std::size_t capacity) {
        if (capacity > capacity_) reallocate(capacity);
    }

    // New values are zero.
    void resize(std::size_t count) {
        reserve(count);
        if (count > size_) std::memset(static_cast<void*>(data() + size_), 0, (count - size_) * sizeof(T));
        size_ = static_cast<std::uint32_t>(count);
    }

    void push_back(const T& value) {
        const T copy = value;  // `value` may live in the storage that growing frees
        if (size_ == capacity_) reallocate(grown_capacity(std::size_t{size_} + 1));
        data()[size_++] = copy;
    }

    void append(const T* first, const T* last) {
        const auto count = static_cast<std::size_t>(last - first);
        if (count == 0) return;
        const std::size_t needed = std::size_t{size_} + count;
        if (needed > capacity_) {
            // A range inside this vector is found again in the new storage.
            const bool inside = !std::less<const T*>{}(first, begin()) && std::less<const T*>{}(first, end());
            const std::ptrdiff_t offset = first - begin();
            reallocate(grown_capacity(needed));
            if (inside) first = begin() + offset;
        }
        std::memcpy(data() + size_, first, count * sizeof(T));
        size_ = static_cast<std::uint32_t>(needed);
    }

    void insert(std::size_t position, const T& value) {
        const T copy = value;  // `value` may live in the storage that growing or shifting changes
        if (size_ == capacity_) reallocate(grown_capacity(std::size_t{size_} + 1));
        T* base = data();
        std::memmove(base + position + 1, base + position, (size_ - position) * sizeof(T));
        base[position] = copy;
        ++size_;
    }

    friend bool operator==(const SmallVector& a, const SmallVector& b) noexcept {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    // Lexicographic; a proper prefix comes first.
    friend auto operator<=>(const SmallVector& a, const SmallVector& b) noexcept {
        return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    [[nodiscard]] bool on_heap() const noexcept { return capacity_ > N; }
    // At least `needed`; double the capacity as far as sizes and the memory limit allow.
    [[nodiscard]] std::size_t grown_capacity(std::size_t needed) const noexcept {
        const std::size_t largest = std::min(kMaxSize, memory::limit() / sizeof(T));
        return std::max(needed, std::min(2 * std::size_t{capacity_}, largest));
    }
    // Moves the values to heap storage for `capacity` of them, or throws
    // std::bad_alloc (leaving the vector unchanged) if that cannot fit.
    void reallocate(std::size_t capacity) {
        if (capacity > kMaxSize) throw std::bad_alloc();
        memory::require(capacity, sizeof(T));
        T* grown = static_cast<T*>(std::malloc(capacity * sizeof(T)));
        if (grown == nullptr) throw std::bad_alloc();
        std::memcpy(grown, data(), std::size_t{size_} * sizeof(T));
        release();
        storage_.heap = grown;
        capacity_ = static_cast<std::uint32_t>(capacity);
    }
    void release() noexcept {
        if (on_heap()) std::free(storage_.heap);
        capacity_ = N;
    }
    void steal(SmallVector& other) noexcept {
        size_ = other.size_;
        capacity_ = other.capacity_;
        // The whole union, heap pointer or inline values alike: a copy of
        // fixed size compiles to a few moves, where one of `size_` values
        // would call memcpy.
        std::memcpy(&storage_, &other.storage_, sizeof(Storage));
        other.size_ = 0;
        other.capacity_ = N;
    }

    union Storage {
        Storage() noexcept : heap(nullptr) {}
        T inline_values[N];
        T* heap;
    } storage_;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = N;
};

}  // namespace quarvine
