// A vector of trivially copyable values that keeps up to N of them inline.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>

namespace quarvine {

template <class T, std::uint32_t N>
class SmallVector {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>);

public:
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

    [[nodiscard]] std::uint32_t size() const noexcept { return size_; }
    [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
    [[nodiscard]] T* data() noexcept { return on_heap() ? storage_.heap : storage_.inline_values; }
    [[nodiscard]] const T* data() const noexcept {
        return on_heap() ? storage_.heap : storage_.inline_values;
    }
    [[nodiscard]] T* begin() noexcept { return data(); }
    [[nodiscard]] T* end() noexcept { return data() + size_; }
    [[nodiscard]] const T* begin() const noexcept { return data(); }
    [[nodiscard]] const T* end() const noexcept { return data() + size_; }
    [[nodiscard]] T& operator[](std::uint32_t i) noexcept { return data()[i]; }
    [[nodiscard]] const T& operator[](std::uint32_t i) const noexcept { return data()[i]; }
    [[nodiscard]] const T& front() const noexcept { return data()[0]; }
    [[nodiscard]] const T& back() const noexcept { return data()[size_ - 1]; }

    void reserve(std::uint32_t capacity) {
        if (capacity <= capacity_) return;
        T* grown = static_cast<T*>(std::malloc(std::size_t{capacity} * sizeof(T)));
        if (grown == nullptr) throw std::bad_alloc();
        std::memcpy(grown, data(), std::size_t{size_} * sizeof(T));
        release();
        storage_.heap = grown;
        capacity_ = capacity;
    }

    void push_back(const T& value) {
        if (size_ == capacity_) reserve(grown_capacity(size_ + 1));
        data()[size_++] = value;
    }

    void append(const T* first, const T* last) {
        const auto count = static_cast<std::uint32_t>(last - first);
        if (size_ + count > capacity_) reserve(grown_capacity(size_ + count));
        if (count != 0) std::memcpy(data() + size_, first, std::size_t{count} * sizeof(T));
        size_ += count;
    }

    void insert(std::uint32_t position, const T& value) {
        if (size_ == capacity_) reserve(grown_capacity(size_ + 1));
        T* base = data();
        std::memmove(base + position + 1, base + position, std::size_t{size_ - position} * sizeof(T));
        base[position] = value;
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
    [[nodiscard]] std::uint32_t grown_capacity(std::uint32_t needed) const noexcept {
        return std::max(needed, 2 * capacity_);
    }
    void release() noexcept {
        if (on_heap()) std::free(storage_.heap);
        capacity_ = N;
    }
    void steal(SmallVector& other) noexcept {
        size_ = other.size_;
        capacity_ = other.capacity_;
        if (other.on_heap()) {
            storage_.heap = other.storage_.heap;
        } else {
            std::memcpy(storage_.inline_values, other.storage_.inline_values,
                        std::size_t{size_} * sizeof(T));
        }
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
