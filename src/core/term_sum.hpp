// The sum of a polynomial's rewritten terms, added one after the other.
#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "log.hpp"
#include "polynomial.hpp"

namespace quarvine::detail {

// The one-term polynomials of `terms`, in their order, added one after the
// other: ((t1 + t2) + t3) + ... Coefficients of one monomial are summed in
// term order; a sum that is exactly zero drops its monomial (a later term
// starts it afresh), as does a zero coefficient met alone, except that a
// single term is returned as it is.
template <class M, class C>
[[nodiscard]] Polynomial<M, C> sum_in_order(typename Polynomial<M, C>::Terms terms) {
    if (terms.size() <= 1) return Polynomial<M, C>(std::move(terms));
    // Strictly ascending monomials (the common case of terms that rewriting
    // left alone) meet nothing: only the zero terms go.
    const auto out_of_order = [](const auto& a, const auto& b) { return !(a.monomial < b.monomial); };
    if (std::adjacent_find(terms.begin(), terms.end(), out_of_order) == terms.end()) {
        std::erase_if(terms, [](const auto& term) { return is_zero(term.coefficient); });
        return Polynomial<M, C>(std::move(terms));
    }
    std::vector<std::uint32_t> order(terms.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return terms[a].monomial < terms[b].monomial; });
    typename Polynomial<M, C>::Terms sum;
    sum.reserve(terms.size());
    for (std::size_t g = 0; g < order.size();) {
        std::size_t end = g + 1;
        while (end < order.size() && terms[order[end]].monomial == terms[order[g]].monomial) ++end;
        bool present = false;
        C value{};
        for (std::size_t k = g; k < end; ++k) {
            const C c = terms[order[k]].coefficient;
            if (present) {
                log::emit(log::Level::Trace, log::target::merge_btreemaps,
                          [] { return std::string("Key collision in merge_btreemaps, aggregating values."); });
                value = value + c;
                present = !is_zero(value);
            } else {
                value = c;
                // The first term only meets the zero test when the second is
                // added, combined with it if their monomials agree.
                const bool meets_second = order[k] == 0 && k + 1 < end && order[k + 1] == 1;
                present = !is_zero(c) || meets_second;
            }
        }
        if (present) sum.push_back({std::move(terms[order[g]].monomial), value});
        g = end;
    }
    return Polynomial<M, C>(std::move(sum));
}

}  // namespace quarvine::detail
