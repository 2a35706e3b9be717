// The ordered merge of two sorted entry lists: the heart of sums, differences
// and commutative monomial products.
#pragma once

#include <span>

#include "log.hpp"

namespace quarvine {

// Walks `left` and `right` (each sorted by `key`) in step and appends to `out`,
// in ascending key order, one entry per distinct key: `only_left(l)`,
// `only_right(r)` or, for equal keys, `both(l, r)`. Entries for which
// `is_zero` holds are left out.
template <class Entry, class Out, class Key, class Both, class OnlyLeft, class OnlyRight, class IsZero>
void merge_btreemaps(std::span<const Entry> left, std::span<const Entry> right, Out& out, Key key,
                     Both both, OnlyLeft only_left, OnlyRight only_right, IsZero is_zero) {
    auto keep = [&](auto&& entry) {
        if (!is_zero(entry)) out.push_back(std::move(entry));
    };
    auto l = left.begin();
    auto r = right.begin();
    while (l != left.end() && r != right.end()) {
        const auto order = key(*l) <=> key(*r);
        if (order < 0) {
            keep(only_left(*l++));
        } else if (order > 0) {
            keep(only_right(*r++));
        } else {
            log::emit(log::Level::Trace, log::target::merge_btreemaps,
                      [] { return std::string("Key collision in merge_btreemaps, aggregating values."); });
            keep(both(*l++, *r++));
        }
    }
    for (; l != left.end(); ++l) keep(only_left(*l));
    for (; r != right.end(); ++r) keep(only_right(*r));
}

}  // namespace quarvine
