// Substitution rules and the rewriting of monomials and polynomials by them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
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
#include "term_sum.hpp"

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

// What is known about the rules occurring in a non-commutative word before
// it is rewritten: the first `starts.size()` positions start the rules given
// there (see Rewriter::rule_at), and the positions from `clean_from` on start
// none, as in a product whose right factor is in normal form.
struct KnownStarts {
    std::span<const std::uint32_t> starts;
    std::uint32_t clean_from = ~std::uint32_t{0};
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

    // The first rule in priority order whose left side occurs in ops[0, n)
    // starting at position p; `none` if none does. It depends only on
    // ops[p, n).
    [[nodiscard]] static std::uint32_t rule_at(const Op* ops, std::uint32_t n, std::uint32_t p,
                                               const RuleSet<M>& rules, std::uint32_t none) noexcept {
        const std::uint32_t group = rules.first_.group(ops[p].key());
        if (group == KeyIndex::kAbsent) return none;
        std::uint32_t best = std::min(rules.single_[group], none);
        if (p + 1 == n) return best;
        for (const std::uint32_t j : rules.pairs_.find(RuleSet<M>::pair_key(group, ops[p + 1]))) {
            if (j >= best) break;
            const M::Word& left = rules.by_priority_[j].first.word();
            if (left.size() <= n - p && std::equal(left.begin() + 2, left.end(), ops + p + 2)) return j;
        }
        return best;
    }

    // The rule found at each position of the current word (see rule_at).
    using Starts = SmallVector<std::uint32_t, 24>;

    // The first rule in priority order that occurs anywhere, at its leftmost
    // occurrence; `rule` is `none` if no rule occurs.
    [[nodiscard]] static Match first_match(const Starts& starts, std::uint32_t none) noexcept {
        Match best{none, 0};
        for (std::uint32_t p = 0; p < starts.size() && best.rule != 0; ++p)
            if (starts[p] < best.rule) best = Match{starts[p], p};
        return best;
    }

    // The starts of a new word ops[0, n) from those of the word it replaced,
    // in place, given that both words agree on their first `same_prefix` and
    // last `same_suffix` operators: a position whose every possible
    // occurrence lies inside the common prefix, or that starts inside the
    // common suffix, keeps what it had; the rest are looked up.
    static void update_starts(Starts& starts, const Op* ops, std::uint32_t n, std::uint32_t same_prefix,
                              std::uint32_t same_suffix, const RuleSet<M>& rules, std::uint32_t none) {
        const auto longest = static_cast<std::uint32_t>(rules.longest_left_);
        const std::uint32_t kept_prefix = same_prefix >= longest ? same_prefix - longest + 1 : 0;
        const std::uint32_t suffix_from = n - same_suffix;
        const auto old_n = static_cast<std::uint32_t>(starts.size());
        if (n != old_n) {  // the kept suffix moves to the end of the new word
            const std::uint32_t from = std::max(kept_prefix, suffix_from);
            const std::uint32_t source = old_n - (n - from);
            if (n > old_n) {
                starts.resize(n);
                std::copy_backward(starts.begin() + source, starts.begin() + old_n, starts.begin() + n);
            } else {
                std::copy(starts.begin() + source, starts.begin() + old_n, starts.begin() + from);
                starts.resize(n);
            }
        }
        for (std::uint32_t p = kept_prefix; p < suffix_from; ++p) starts[p] = rule_at(ops, n, p, rules, none);
    }

    // The starts of the positions of a left factor that do not depend on
    // what follows it: ops[0, p + the longest left side) lies inside it.
    [[nodiscard]] static std::vector<std::uint32_t> factor_starts(const M& factor, const RuleSet<M>& rules) {
        const auto& word = factor.word();
        const auto n = static_cast<std::uint32_t>(word.size());
        const auto longest = static_cast<std::uint32_t>(rules.longest_left_);
        const auto none = static_cast<std::uint32_t>(rules.by_priority_.size());
        std::vector<std::uint32_t> starts;
        for (std::uint32_t p = 0; p + longest <= n; ++p) starts.push_back(rule_at(word.data(), n, p, rules, none));
        return starts;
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

    // The length of the longest common prefix of a[0, n) and b[0, m), and of
    // their longest common suffix.
    [[nodiscard]] static std::uint32_t common_prefix(const Op* a, std::uint32_t n, const Op* b,
                                                     std::uint32_t m) noexcept {
        std::uint32_t k = 0;
        while (k < n && k < m && a[k] == b[k]) ++k;
        return k;
    }
    [[nodiscard]] static std::uint32_t common_suffix(const Op* a, std::uint32_t n, const Op* b,
                                                     std::uint32_t m) noexcept {
        std::uint32_t k = 0;
        while (k < n && k < m && a[n - 1 - k] == b[m - 1 - k]) ++k;
        return k;
    }

    [[nodiscard]] static std::optional<Error> greedy(M& monomial, const RuleSet<M>& rules, cancel::Poller& poller,
                                                     const KnownStarts& known) {
        const Op* ops = monomial.word().data();
        std::uint32_t n = monomial.word().size();
        const auto none = static_cast<std::uint32_t>(rules.by_priority_.size());
        Starts starts;
        starts.resize(n);
        const auto given = static_cast<std::uint32_t>(std::min<std::size_t>(known.starts.size(), n));
        std::copy(known.starts.begin(), known.starts.begin() + given, starts.begin());
        for (std::uint32_t p = given; p < n; ++p)
            starts[p] = p < known.clean_from ? rule_at(ops, n, p, rules, none) : none;
        Match match = first_match(starts, none);
        if (match.rule == none) return std::nullopt;
        // The receiver stays untouched until the end, so errors can name it.
        // The word is changed in place where it keeps its length, and
        // otherwise rebuilt in the other of two buffers.
        M::Word current;
        M::Word next;
        std::uint8_t index = monomial.moment_matrix_id();
        Budget budget;
        for (; match.rule != none; match = first_match(starts, none)) {
            if (!budget.allows_another()) return non_termination(monomial.text(), budget.replacements());
            if (poller.step()) return cancel::cancelled();
            const auto& rule = rules.by_priority_[match.rule];
            if (ops == current.data() && overwrite(current, index, rule, match.position)) {
                const auto length = static_cast<std::uint32_t>(rule.first.word().size());
                update_starts(starts, ops, n, match.position, n - match.position - length, rules, none);
            } else {
                if (auto error = replace(ops, n, index, rule, match.position, next, index)) return error;
                const Op* built = next.data();
                const auto size = static_cast<std::uint32_t>(next.size());
                update_starts(starts, built, size, common_prefix(ops, n, built, size),
                              common_suffix(ops, n, built, size), rules, none);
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

// `known` applies to non-commutative monomials only.
template <class M>
[[nodiscard]] std::optional<Error> rewrite_in_place(M& monomial, RewritingStrategy strategy,
                                                    const RuleSet<M>& rules, cancel::Poller& poller,
                                                    const KnownStarts& known = {}) {
    switch (strategy) {
        case RewritingStrategy::None:
            return std::nullopt;
        case RewritingStrategy::Greedy:
            if (rules.empty()) return std::nullopt;
            if constexpr (M::OperatorType::is_commutative) {
                return Rewriter<M>::greedy(monomial, rules, poller);
            } else {
                return Rewriter<M>::greedy(monomial, rules, poller, known);
            }
    }
    return internal_error(concat("unknown rewriting strategy ", static_cast<unsigned>(strategy)));
}

// For the rewriting of products a · b with b in normal form: the starts
// known from the left factor a alone (non-commutative monomials under
// Greedy rewriting; empty otherwise).
template <class M>
[[nodiscard]] std::vector<std::uint32_t> factor_starts(const M& factor, RewritingStrategy strategy,
                                                       const RuleSet<M>& rules) {
    if constexpr (M::OperatorType::is_commutative) {
        return {};
    } else {
        if (strategy != RewritingStrategy::Greedy || rules.empty()) return {};
        return Rewriter<M>::factor_starts(factor, rules);
    }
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
[[nodiscard]] Result<Polynomial<M, C>> rewrite(Polynomial<M, C> polynomial, RewritingStrategy strategy,
                                               const RuleSet<M>& rules) {
    if (polynomial.is_zero()) return Polynomial<M, C>{};
    log::emit(log::Level::Trace, log::target::polynomial,
              [&] { return "Rewriting polynomial " + text(polynomial) + "."; });
    typename Polynomial<M, C>::Terms terms = std::move(polynomial.terms());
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
