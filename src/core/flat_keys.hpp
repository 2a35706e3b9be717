// A list of monomials stored back to back: all their operators (or factors)
// in one array, so that many keys cost little memory and no allocation each.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <span>
#include <vector>

#include "commutative_monomial.hpp"
#include "noncommutative_monomial.hpp"
#include "trivial_vector.hpp"

namespace quarvine {

namespace detail {

// How a monomial splits into 8-byte elements and a moment-matrix index, and
// back. The element order (their <=>) is the one the monomial order uses.
template <class M>
struct MonomialParts;

template <>
struct MonomialParts<NonCommutativeMonomial> {
    using Element = NonCommutativeOperator;
    static std::span<const Element> elements(const NonCommutativeMonomial& m) noexcept {
        return {m.word().begin(), m.word().end()};
    }
    static NonCommutativeMonomial make(std::span<const Element> elements, std::uint8_t index) {
        return NonCommutativeMonomial(NonCommutativeMonomial::Word(elements.data(), elements.data() + elements.size()),
                                      index);
    }
    // An integer whose order is the element order (and which the monomial's
    // internal hash feeds).
    static std::uint64_t order_value(Element e) noexcept { return e.key(); }
};

template <>
struct MonomialParts<CommutativeMonomial> {
    using Element = Factor;
    static std::span<const Element> elements(const CommutativeMonomial& m) noexcept {
        return {m.factors().begin(), m.factors().end()};
    }
    static CommutativeMonomial make(std::span<const Element> elements, std::uint8_t index) {
        return CommutativeMonomial(CommutativeMonomial::Factors(elements.data(), elements.data() + elements.size()),
                                   index);
    }
    static std::uint64_t order_value(Element e) noexcept { return e.packed(); }
};

}  // namespace detail

// A monomial seen as its elements and index, wherever they are stored.
template <class M>
struct KeyView {
    using Element = typename detail::MonomialParts<M>::Element;

    std::span<const Element> elements;
    std::uint8_t index = 0;

    [[nodiscard]] static KeyView of(const M& m) noexcept {
        return {detail::MonomialParts<M>::elements(m), m.moment_matrix_id()};
    }
    [[nodiscard]] M monomial() const { return detail::MonomialParts<M>::make(elements, index); }
    friend bool operator==(KeyView a, KeyView b) noexcept {
        return a.index == b.index && std::equal(a.elements.begin(), a.elements.end(), b.elements.begin(),
                                                b.elements.end());
    }
};

template <class M>
class FlatKeys {
    using Parts = detail::MonomialParts<M>;

public:
    using Element = typename Parts::Element;
    [[nodiscard]] static std::uint64_t order_value(Element e) noexcept { return Parts::order_value(e); }

    [[nodiscard]] std::size_t size() const noexcept { return indices_.size(); }
    [[nodiscard]] bool empty() const noexcept { return indices_.empty(); }

    [[nodiscard]] std::span<const Element> elements(std::size_t k) const noexcept {
        const std::uint64_t begin = k == 0 ? 0 : ends_[k - 1];
        return {elements_.data() + begin, elements_.data() + ends_[k]};
    }
    // Key k's elements, to be changed in place (keeping their number).
    [[nodiscard]] std::span<Element> mutable_elements(std::size_t k) noexcept {
        const std::uint64_t begin = k == 0 ? 0 : ends_[k - 1];
        return {elements_.data() + begin, elements_.data() + ends_[k]};
    }
    [[nodiscard]] std::uint8_t index(std::size_t k) const noexcept { return indices_[k]; }
    [[nodiscard]] KeyView<M> view(std::size_t k) const noexcept { return {elements(k), indices_[k]}; }
    [[nodiscard]] M get(std::size_t k) const { return Parts::make(elements(k), indices_[k]); }
    [[nodiscard]] std::size_t element_count() const noexcept { return elements_.size(); }

    // Key k compared with m, in monomial order.
    [[nodiscard]] std::strong_ordering compare(std::size_t k, const M& m) const noexcept {
        const auto mine = elements(k);
        const auto theirs = Parts::elements(m);
        const auto order =
            std::lexicographical_compare_three_way(mine.begin(), mine.end(), theirs.begin(), theirs.end());
        if (order != 0) return order;
        return indices_[k] <=> m.moment_matrix_id();
    }
    [[nodiscard]] bool equals(std::size_t k, KeyView<M> m) const noexcept { return view(k) == m; }
    [[nodiscard]] bool less(std::size_t a, std::size_t b) const noexcept {
        const auto x = elements(a);
        const auto y = elements(b);
        const auto order = std::lexicographical_compare_three_way(x.begin(), x.end(), y.begin(), y.end());
        return order != 0 ? order < 0 : indices_[a] < indices_[b];
    }

    void push_back(const M& m) { push_back(KeyView<M>::of(m)); }
    void push_back(KeyView<M> m) {
        elements_.append(m.elements.data(), m.elements.data() + m.elements.size());
        ends_.push_back(elements_.size());
        indices_.push_back(m.index);
    }

    void shrink_to_fit() {
        elements_.shrink_to_fit();
        ends_.shrink_to_fit();
        indices_.shrink_to_fit();
    }

    void clear() noexcept {
        elements_.clear();
        ends_.clear();
        indices_.clear();
    }

    // Bytes held on the heap.
    [[nodiscard]] std::size_t allocated_bytes() const noexcept {
        return elements_.capacity() * sizeof(Element) + ends_.capacity() * sizeof(std::uint64_t) +
               indices_.capacity();
    }

    bool operator==(const FlatKeys&) const = default;

private:
    TrivialVector<Element> elements_;
    TrivialVector<std::uint64_t> ends_;  // key k ends at ends_[k] and starts where key k - 1 ends
    TrivialVector<std::uint8_t> indices_;
};

}  // namespace quarvine
