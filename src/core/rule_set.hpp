// Substitution rules prepared for rewriting: sorted by priority once and indexed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "key_index.hpp"
#include "result.hpp"
#include "text.hpp"

namespace quarvine {

// The user's rules as an ordered map: ascending by left side, no repeated left side.
template <class M>
using SubstitutionRules = std::vector<std::pair<M, M>>;

namespace detail {
template <class M>
struct Rewriter;
}  // namespace detail

// Rules prepared once: priority-sorted (stable, by degree(right)-degree(left)
// with degrees mod 256) and indexed by the first operator of their left
// sides (non-commutative rules of two or more operators by their first two).
template <class M>
class RuleSet {
public:
    RuleSet() = default;  // no rules

    // ValueError for a left side without operators (such a rule would apply forever).
    [[nodiscard]] static Result<RuleSet> prepare(SubstitutionRules<M> rules) {
        for (const auto& [left, right] : rules) {
            if (left.is_identity()) {
                return value_error(concat("The substitution rule ", left.text(), " -> ", right.text(),
                                          " has no operator on its left side: it would apply to every monomial "
                                          "forever."));
            }
        }
        for (std::size_t i = 1; i < rules.size(); ++i) {
            if (!(rules[i - 1].first < rules[i].first))
                return internal_error("substitution rules must be sorted by left side without repeats");
        }
        RuleSet set;
        set.rules_ = std::move(rules);
        set.by_priority_.reserve(set.rules_.size());
        // A rule whose sides are equal changes nothing where it applies, yet
        // would apply again forever ({P*P: P} for a projector P reads P -> P):
        // leave it out of rewriting.
        for (const auto& rule : set.rules_)
            if (!(rule.first == rule.second)) set.by_priority_.push_back(rule);
        std::stable_sort(set.by_priority_.begin(), set.by_priority_.end(), [](const auto& a, const auto& b) {
            return priority_key(a) < priority_key(b);
        });
        if (!set.build_index()) return value_error("Too many distinct first operators among the substitution rules.");
        for (const auto& rule : set.by_priority_)
            set.longest_left_ = std::max<std::size_t>(set.longest_left_, rule.first.degree());
        set.usable_ = static_cast<std::uint32_t>(set.by_priority_.size());
        if constexpr (M::OperatorType::is_commutative) {
            // Greedy scans stop with an error at the first rule whose sides
            // belong to different moment matrices.
            for (std::uint32_t j = 0; j < set.by_priority_.size(); ++j) {
                const auto& [left, right] = set.by_priority_[j];
                if (left.moment_matrix_id() != right.moment_matrix_id()) {
                    set.usable_ = j;
                    break;
                }
            }
        }
        return set;
    }

    [[nodiscard]] bool empty() const noexcept { return rules_.empty(); }
    [[nodiscard]] const SubstitutionRules<M>& rules() const noexcept { return rules_; }  // in map order
    // The rules rewriting applies (those whose sides differ), in priority order.
    [[nodiscard]] const SubstitutionRules<M>& effective_rules() const noexcept { return by_priority_; }

private:
    friend struct detail::Rewriter<M>;

    // degree(right) - degree(left), each degree reduced to 8 bits.
    [[nodiscard]] static int priority_key(const std::pair<M, M>& rule) noexcept {
        return int{static_cast<std::uint8_t>(rule.second.degree())} -
               int{static_cast<std::uint8_t>(rule.first.degree())};
    }
    // Files the rules by the first operator of their left side and, for
    // non-commutative rules of two or more operators, by their first two.
    // False when there are too many first operators to number.
    [[nodiscard]] bool build_index() {
        std::vector<std::pair<std::uint64_t, std::uint32_t>> firsts;
        firsts.reserve(by_priority_.size());
        for (std::uint32_t j = 0; j < by_priority_.size(); ++j) {
            const M& left = by_priority_[j].first;
            if constexpr (M::OperatorType::is_commutative) {
                firsts.emplace_back(left.factors().front().op().key(), j);
            } else {
                firsts.emplace_back(left.word().front().key(), j);
            }
        }
        first_ = detail::KeyIndex(firsts);
        if constexpr (!M::OperatorType::is_commutative) {
            if (first_.groups() >= kMaxFirstOperators) return false;
            single_.assign(first_.groups(), detail::KeyIndex::kAbsent);
            std::vector<std::pair<std::uint64_t, std::uint32_t>> pairs;
            pairs.reserve(firsts.size());
            for (const auto& [key, j] : firsts) {
                const auto& word = by_priority_[j].first.word();
                const std::uint64_t group = first_.group(key);
                if (word.size() == 1) {
                    single_[group] = std::min(single_[group], j);
                } else {
                    pairs.emplace_back(pair_key(group, word[1]), j);
                }
            }
            pairs_ = detail::KeyIndex(std::move(pairs));
        }
        return true;
    }

    // A first-operator group above a second operator's 40-bit key.
    static constexpr std::uint32_t kMaxFirstOperators = std::uint32_t{1} << 24;
    [[nodiscard]] static std::uint64_t pair_key(std::uint64_t group, const typename M::OperatorType& second) noexcept {
        return group << 40 | second.key();
    }

    SubstitutionRules<M> rules_;
    SubstitutionRules<M> by_priority_;
    // Positions in priority order, by the first operator of the left side.
    detail::KeyIndex first_;
    // Non-commutative rules only: per first-operator group, the rule of one
    // operator (kAbsent if none); and the longer rules by their first two.
    std::vector<std::uint32_t> single_;
    detail::KeyIndex pairs_;
    std::uint32_t usable_ = 0;  // rules before this priority position may apply
    std::size_t longest_left_ = 0;  // the degree of the longest left side
};

}  // namespace quarvine
