// Substitution rules and the rewriting of monomials and polynomials by them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cancel.hpp"
#include "commutative_monomial.hpp"
#include "log.hpp"
#include "noncommutative_monomial.hpp"
#include "polynomial.hpp"
#include "result.hpp"
#include "rule_set.hpp"

namespace quarvine {

enum class RewritingStrategy : std::uint8_t { None = 0, Greedy = 1 };

namespace detail {

// Greedy rewriting of one monomial gives up after this many replacements, or
// once the replacements have written this many operators (factors, for
// commutative monomials) in total. A terminating rule set needs far fewer:
// ordering a word of the largest degree a monomial reports (255) by
// commutation rules takes at most 255 * 254 / 2 = 32,385 swaps, writing at
// most 32,385 * 255 (about 8.3 million) operators. The second budget stops
// rules that make the word grow (A -> A·B) after a few thousand replacements
// instead of a quadratic amount of copying.
inline constexpr std::uint32_t kMaxReplacements = std::uint32_t{1} << 16;
inline constexpr std::uint64_t kMaxWrittenOperators = std::uint64_t{1} << 24;

[[nodiscard]] inline Error non_termination(const std::string& monomial, std::uint32_t replacements) {
    return value_error(concat("The substitution rules do not terminate: rewriting the monomial ", monomial,
                              " still finds a rule to apply after ", replacements, " replacements."));
}

// Empties `values` but keeps its storage, so a scratch buffer is allocated
// at most once per rewriting (copy assignment reuses the target's storage).
template <class Vector>
void clear_keeping_storage(Vector& values) {
    static const Vector none;
    values = none;
}

// Counts replacements and operators written against the budgets above.
class Budget {
public:
    // False when another replacement would exceed a budget.
    [[nodiscard]] bool allows_another() const noexcept {
        return replacements_ < kMaxReplacements && written_ <= kMaxWrittenOperators;
    }
    void spend(std::size_t written) noexcept {
        ++replacements_;
        written_ += written;
    }
    [[nodiscard]] std::uint32_t replacements() const noexcept { return replacements_; }

private:
    std::uint32_t replacements_ = 0;
    std::uint64_t written_ = 0;
};

template <>
struct Rewriter<CommutativeMonomial> {
    using M = CommutativeMonomial;

    // Every factor of `left` occurs in `current` with at least its power.
    [[nodiscard]] static bool divides(const M::Factors& left, const M::Factors& current) noexcept {
        const Factor* c = current.begin();
        for (const Factor& l : left) {
            while (c != current.end() && c->op() < l.op()) ++c;
            if (c == current.end() || c->op() != l.op() || c->power() < l.power()) return false;
            ++c;
        }
        return true;
    }

    // The first rule in priority order, below `usable_`, that applies; `usable_` if none.
    [[nodiscard]] static std::uint32_t find(const M::Factors& current, const RuleSet<M>& rules) noexcept {
        std::uint32_t best = rules.usable_;
        for (const Factor& f : current) {
            for (const std::uint32_t j : rules.first_.find(f.op().key())) {
                if (j >= best) break;
                if (divides(rules.by_priority_[j].first.factors(), current)) {
                    best = j;
                    break;
                }
            }
        }
        return best;
    }

    // current / left (the rule's index), times right; fails only on a power overflow.
    [[nodiscard]] static Result<M> replace(const M& current, const std::pair<M, M>& rule) {
        const M::Factors& left = rule.first.factors();
        M::Factors quotient;
        quotient.reserve(current.factors().size());
        const Factor* l = left.begin();
        for (const Factor& c : current.factors()) {
            if (l != left.end() && l->op() == c.op()) {
                const auto power = static_cast<std::uint8_t>(c.power() - l->power());
                if (power != 0) quotient.push_back(Factor{c.op(), power});
                ++l;
            } else {
                quotient.push_back(c);
            }
        }
        return multiply(M(std::move(quotient), rule.first.moment_matrix_id()), rule.second, /*right_first=*/true);
    }

    [[nodiscard]] static std::optional<Error> greedy(M& monomial, const RuleSet<M>& rules, cancel::Poller& poller) {
        std::uint32_t j = find(monomial.factors(), rules);
        if (j == rules.by_priority_.size()) return std::nullopt;
        // The receiver stays untouched until the end, so errors can name it.
        M current;
        const M* reading = &monomial;
        Budget budget;
        for (; j < rules.usable_; j = find(reading->factors(), rules)) {
            if (!budget.allows_another()) return non_termination(monomial.text(), budget.replacements());
            if (poller.step()) return cancel::cancelled();
            auto next = replace(*reading, rules.by_priority_[j]);
            if (!next) return next.error();
            current = std::move(next).value();
            reading = &current;
            budget.spend(current.factors().size());
        }
        if (j != rules.by_priority_.size()) return mismatch(rules.by_priority_[j]);
        if (reading != &monomial) monomial = std::move(current);
        return std::nullopt;
    }

    [[nodiscard]] static Error mismatch(const std::pair<M, M>& rule) {
        const auto& [left, right] = rule;
        return value_error(concat("Cannot substitute monomial ", left.text(), " with moment matrix index ",
                                  left.moment_matrix_id(), " to monomial ", right.text(),
                                  " with moment matrix index ", right.moment_matrix_id(), "."));
    }
};

template <>
struct Rewriter<NonCommutativeMonomial> {
    using M = NonCommutativeMonomial;
    using Op = NonCommutativeOperator;

    struct Match {
        std::uint32_t rule;
        std::uint32_t position;
    };

    // The first rule in priority order that occurs in ops[0, n), at its
    // leftmost occurrence; `rule` is the number of rules if none does.
    [[nodiscard]] static Match find(const Op* ops, std::uint32_t n, const RuleSet<M>& rules) noexcept {
        Match best{static_cast<std::uint32_t>(rules.by_priority_.size()), 0};
        for (std::uint32_t p = 0; p < n && best.rule != 0; ++p) {
            const std::uint32_t group = rules.first_.group(ops[p].key());
            if (group == KeyIndex::kAbsent) continue;
            if (rules.single_[group] < best.rule) best = Match{rules.single_[group], p};
            if (p + 1 == n) continue;
            for (const std::uint32_t j : rules.pairs_.find(RuleSet<M>::pair_key(group, ops[p + 1]))) {
                if (j >= best.rule) break;
                const M::Word& left = rules.by_priority_[j].first.word();
                if (left.size() <= n - p && std::equal(left.begin() + 2, left.end(), ops + p + 2)) {
                    best = Match{j, p};
                    break;
                }
            }
        }
        return best;
    }

    // Appends [first, last) to `out` as the monomial product out·[first, last)
    // joins them (a projector met by itself at the junction is kept once).
    // False, with `out` unspecified, when that product fails.
    [[nodiscard]] static bool join(M::Word& out, const Op* first, const Op* last) {
        if (!out.empty() && first != last) {
            if (out.back().moment_matrix_id() != first->moment_matrix_id()) return false;
            if (out.back() == *first && first->projector()) ++first;
        }
        out.append(first, last);
        return true;
    }

    // Writes the right side over the occurrence at `position` when that is
    // what the product would give: a right side as long as the left side, of
    // the word's index, that changes nothing at either junction. The common
    // case of commutation rules; false (with `word` unchanged) otherwise.
    [[nodiscard]] static bool overwrite(M::Word& word, std::uint8_t index, const std::pair<M, M>& rule,
                                        std::uint32_t position) noexcept {
        const M::Word& right = rule.second.word();
        if (rule.second.moment_matrix_id() != index || right.size() != rule.first.word().size()) return false;
        const auto joins_plainly = [](const Op& x, const Op& y) {
            return x.moment_matrix_id() == y.moment_matrix_id() && !(x == y && x.projector());
        };
        Op* at = word.begin() + position;
        if (position != 0 && !joins_plainly(at[-1], right.front())) return false;
        if (at + right.size() != word.end() && !joins_plainly(right.back(), at[right.size()])) return false;
        std::copy(right.begin(), right.end(), at);
        return true;
    }

    // (prefix · right) · suffix into `out`, for the occurrence `match` in
    // ops[0, n) of a monomial of index `index`. The common case (all indices
    // agree) is joined in place; any other goes through the monomial product,
    // which yields its exact result or error.
    [[nodiscard]] static std::optional<Error> replace(const Op* ops, std::uint32_t n, std::uint8_t index,
                                                      const std::pair<M, M>& rule, std::uint32_t position,
                                                      M::Word& out, std::uint8_t& out_index) {
        const Op* occurrence_end = ops + position + rule.first.word().size();
        const M::Word& right = rule.second.word();
        clear_keeping_storage(out);
        out.append(ops, ops + position);
        out_index = index;
        if (rule.second.moment_matrix_id() == index && join(out, right.begin(), right.end()) &&
            join(out, occurrence_end, ops + n))
            return std::nullopt;
        const M prefix(M::Word(ops, ops + position), index);
        const M suffix(M::Word(occurrence_end, ops + n), index);
        auto head = multiply(prefix, rule.second);
        if (!head) return head.error();
        auto whole = multiply(head.value(), suffix);
        if (!whole) return whole.error();
        clear_keeping_storage(out);
        out.append(whole.value().word().begin(), whole.value().word().end());
        out_index = whole.value().moment_matrix_id();
        return std::nullopt;
    }

    [[nodiscard]] static std::optional<Error> greedy(M& monomial, const RuleSet<M>& rules, cancel::Poller& poller) {
        const Op* ops = monomial.word().data();
        std::uint32_t n = monomial.word().size();
        Match match = find(ops, n, rules);
        if (match.rule == rules.by_priority_.size()) return std::nullopt;
        // The receiver stays untouched until the end, so errors can name it.
        // The word is changed in place where it keeps its length, and
        // otherwise rebuilt in the other of two buffers.
        M::Word current;
        M::Word next;
        std::uint8_t index = monomial.moment_matrix_id();
        Budget budget;
        for (; match.rule != rules.by_priority_.size(); match = find(ops, n, rules)) {
            if (!budget.allows_another()) return non_termination(monomial.text(), budget.replacements());
            if (poller.step()) return cancel::cancelled();
            const auto& rule = rules.by_priority_[match.rule];
            if (ops != current.data() || !overwrite(current, index, rule, match.position)) {
                if (auto error = replace(ops, n, index, rule, match.position, next, index)) return error;
                std::swap(current, next);
                ops = current.data();
                n = current.size();
            }
            budget.spend(n);
        }
        monomial = M(std::move(current), index);
        return std::nullopt;
    }
};

template <class M>
[[nodiscard]] std::optional<Error> rewrite_in_place(M& monomial, RewritingStrategy strategy,
                                                    const RuleSet<M>& rules, cancel::Poller& poller) {
    switch (strategy) {
        case RewritingStrategy::None:
            return std::nullopt;
        case RewritingStrategy::Greedy:
            if (rules.empty()) return std::nullopt;
            return Rewriter<M>::greedy(monomial, rules, poller);
    }
    return internal_error(concat("unknown rewriting strategy ", static_cast<unsigned>(strategy)));
}

// The one-term polynomials of `terms`, in their order, added one after the
// other: ((t1 + t2) + t3) + ... Coefficients of one monomial are summed in
// term order; a sum that is exactly zero drops its monomial (a later term
// starts it afresh), as does a zero coefficient met alone, except that a
// single term is returned as it is.
template <class M, class C>
[[nodiscard]] Polynomial<M, C> sum_in_order(typename Polynomial<M, C>::Terms terms) {
    if (terms.size() <= 1) return Polynomial<M, C>(std::move(terms));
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

}  // namespace detail

// In place, for hot loops: on error `monomial` is unspecified and the error is returned.
template <class M>
[[nodiscard]] std::optional<Error> rewrite_in_place(M& monomial, RewritingStrategy strategy,
                                                    const RuleSet<M>& rules) {
    cancel::Poller poller;
    return detail::rewrite_in_place(monomial, strategy, rules, poller);
}

template <class M>
[[nodiscard]] Result<M> rewrite(const M& monomial, RewritingStrategy strategy, const RuleSet<M>& rules) {
    M result = monomial;
    if (auto error = rewrite_in_place(result, strategy, rules)) return std::move(*error);
    return result;
}

// Each term's monomial rewritten, then the terms added in their order, so
// that terms meeting under the rules combine.
template <class M, class C>
[[nodiscard]] Result<Polynomial<M, C>> rewrite(const Polynomial<M, C>& polynomial, RewritingStrategy strategy,
                                               const RuleSet<M>& rules) {
    if (polynomial.is_zero()) return Polynomial<M, C>{};
    log::emit(log::Level::Trace, log::target::polynomial,
              [&] { return "Rewriting polynomial " + text(polynomial) + "."; });
    typename Polynomial<M, C>::Terms terms = polynomial.terms();
    cancel::Poller poller;
    for (auto& term : terms) {
        if (poller.step()) return cancel::cancelled();
        if (auto error = detail::rewrite_in_place(term.monomial, strategy, rules, poller)) return std::move(*error);
    }
    Polynomial<M, C> sum = detail::sum_in_order<M, C>(std::move(terms));
    log::emit(log::Level::Trace, log::target::polynomial,
              [&] { return "Rewrote polynomial into " + text(sum) + "."; });
    return sum;
}

}  // namespace quarvine
