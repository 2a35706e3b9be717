// Rewriting written plainly, as its rules read: the rules sorted on every
// call, each tried in turn at every position, replacements formed with the
// monomial products. Slow; the core tests and the rewriting benchmark check
// the prepared and indexed rewriting against it.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "polynomial.hpp"
#include "rewriting.hpp"

namespace quarvine::reference {

// The rules in map order (by left side), then stably by priority key.
template <class M>
[[nodiscard]] SubstitutionRules<M> priority_sorted(SubstitutionRules<M> rules) {
    std::sort(rules.begin(), rules.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const auto key = [](const std::pair<M, M>& rule) {
        return int{static_cast<std::uint8_t>(rule.second.degree())} -
               int{static_cast<std::uint8_t>(rule.first.degree())};
    };
    std::stable_sort(rules.begin(), rules.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
    return rules;
}

// The rule applied to `current`, or nothing when it does not apply.
[[nodiscard]] inline std::optional<Result<CommutativeMonomial>> apply_rule(
    const CommutativeMonomial& current, const std::pair<CommutativeMonomial, CommutativeMonomial>& rule) {
    std::map<CommutativeOperator, unsigned> powers;
    for (const Factor& f : current.factors()) powers[f.op()] = f.power();
    for (const Factor& f : rule.first.factors()) {
        if (powers[f.op()] < f.power()) return std::nullopt;
        powers[f.op()] -= f.power();
    }
    CommutativeMonomial::Factors quotient;
    for (const auto& [op, power] : powers)
        if (power != 0) quotient.push_back(Factor{op, static_cast<std::uint8_t>(power)});
    return multiply(CommutativeMonomial(quotient, rule.first.moment_matrix_id()), rule.second, true);
}

[[nodiscard]] inline std::optional<Result<NonCommutativeMonomial>> apply_rule(
    const NonCommutativeMonomial& current, const std::pair<NonCommutativeMonomial, NonCommutativeMonomial>& rule) {
    const auto& word = current.word();
    const auto& left = rule.first.word();
    if (left.size() > word.size()) return std::nullopt;
    for (std::uint32_t p = 0; p + left.size() <= word.size(); ++p) {
        if (!std::equal(left.begin(), left.end(), word.begin() + p)) continue;
        const NonCommutativeMonomial prefix({word.begin(), word.begin() + p}, current.moment_matrix_id());
        const NonCommutativeMonomial suffix({word.begin() + p + left.size(), word.end()}, current.moment_matrix_id());
        auto head = multiply(prefix, rule.second);
        if (!head) return head.error();
        return multiply(head.value(), suffix);
    }
    return std::nullopt;
}

// Greedy rewriting; gives up with an error after `limit` replacements. Adds
// the number of replacements made to `*count` when given.
template <class M>
[[nodiscard]] Result<M> rewrite(const M& monomial, const SubstitutionRules<M>& rules, unsigned limit = 100000,
                                std::uint64_t* count = nullptr) {
    const SubstitutionRules<M> sorted = priority_sorted(rules);
    M current = monomial;
    for (unsigned replacements = 0;; ++replacements) {
        bool replaced = false;
        for (const auto& rule : sorted) {
            if constexpr (M::OperatorType::is_commutative) {
                if (rule.first.moment_matrix_id() != rule.second.moment_matrix_id())
                    return value_error("(reference) mismatched rule");
            }
            auto next = apply_rule(current, rule);
            if (!next) continue;
            if (!*next) return next->error();
            current = std::move(*next).value();
            replaced = true;
            break;
        }
        if (!replaced) {
            if (count != nullptr) *count += replacements;
            return current;
        }
        if (replacements == limit) return value_error("(reference) gave up");
    }
}

// Each monomial rewritten, then the one-term polynomials added one by one.
template <class M, class C>
[[nodiscard]] Result<Polynomial<M, C>> rewrite(const Polynomial<M, C>& p, const SubstitutionRules<M>& rules) {
    std::optional<Polynomial<M, C>> sum;
    for (const auto& [m, c] : p.terms()) {
        auto rewritten = rewrite(m, rules);
        if (!rewritten) return rewritten.error();
        auto term = Polynomial<M, C>::of(std::move(rewritten).value(), c);
        sum = sum ? add(*sum, term) : term;
    }
    return sum ? *sum : Polynomial<M, C>{};
}

}  // namespace quarvine::reference
