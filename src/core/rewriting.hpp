// PROVISIONAL stand-in for the rewriting module: the agreed interface with a plain
// implementation, so the relaxation builder can be written and tested. The real
// module replaces this file when it is merged.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "polynomial.hpp"
#include "result.hpp"

namespace quarvine {

enum class RewritingStrategy : std::uint8_t { None = 0, Greedy = 1 };

// Substitution rules, ascending by left side.
template <class M>
using SubstitutionRules = std::vector<std::pair<M, M>>;

// The rules in the order in which rewriting tries them.
template <class M>
class RuleSet {
public:
    RuleSet() = default;

    [[nodiscard]] static Result<RuleSet> prepare(SubstitutionRules<M> rules) {
        auto key = [](const std::pair<M, M>& rule) {
            return static_cast<int>(rule.second.degree() % 256) - static_cast<int>(rule.first.degree() % 256);
        };
        std::stable_sort(rules.begin(), rules.end(),
                         [&](const auto& a, const auto& b) { return key(a) < key(b); });
        RuleSet set;
        set.rules_ = std::move(rules);
        return set;
    }

    [[nodiscard]] bool empty() const noexcept { return rules_.empty(); }
    [[nodiscard]] const SubstitutionRules<M>& rules() const noexcept { return rules_; }

private:
    SubstitutionRules<M> rules_;
};

namespace detail {

// One replacement of `rule` in `current`; false when the rule does not apply.
[[nodiscard]] inline Result<bool> apply_rule(NonCommutativeMonomial& current,
                                             const std::pair<NonCommutativeMonomial, NonCommutativeMonomial>& rule) {
    const auto& word = current.word();
    const auto& left = rule.first.word();
    if (left.size() > word.size()) return false;
    for (std::uint32_t start = 0; start + left.size() <= word.size(); ++start) {
        if (!std::equal(left.begin(), left.end(), word.begin() + start)) continue;
        const NonCommutativeMonomial prefix({word.begin(), word.begin() + start}, current.moment_matrix_id());
        const NonCommutativeMonomial suffix({word.begin() + start + left.size(), word.end()},
                                            current.moment_matrix_id());
        auto joined = multiply(prefix, rule.second);
        if (!joined) return joined.error();
        auto whole = multiply(joined.value(), suffix);
        if (!whole) return whole.error();
        current = std::move(whole).value();
        return true;
    }
    return false;
}

[[nodiscard]] inline Result<bool> apply_rule(CommutativeMonomial& current,
                                             const std::pair<CommutativeMonomial, CommutativeMonomial>& rule) {
    const auto& [left, right] = rule;
    if (left.moment_matrix_id() != right.moment_matrix_id()) {
        return value_error(concat("Cannot substitute monomial ", left.text(), " with moment matrix index ",
                                  left.moment_matrix_id(), " to monomial ", right.text(),
                                  " with moment matrix index ", right.moment_matrix_id(), "."));
    }
    CommutativeMonomial::Factors quotient;
    const auto& have = current.factors();
    const auto& need = left.factors();
    std::uint32_t h = 0;
    for (const Factor& f : need) {
        while (h < have.size() && have[h].op() < f.op()) quotient.push_back(have[h++]);
        if (h == have.size() || have[h].op() != f.op() || have[h].power() < f.power()) return false;
        const auto rest = static_cast<std::uint8_t>(have[h].power() - f.power());
        if (rest != 0) quotient.push_back(Factor{f.op(), rest});
        ++h;
    }
    for (; h < have.size(); ++h) quotient.push_back(have[h]);
    auto product = multiply(CommutativeMonomial(std::move(quotient), left.moment_matrix_id()), right);
    if (!product) return product.error();
    current = std::move(product).value();
    return true;
}

}  // namespace detail

template <class M>
[[nodiscard]] std::optional<Error> rewrite_in_place(M& monomial, RewritingStrategy strategy, const RuleSet<M>& rules) {
    if (strategy == RewritingStrategy::None) return std::nullopt;
    const auto& list = rules.rules();
    for (std::size_t r = 0; r < list.size();) {
        auto applied = detail::apply_rule(monomial, list[r]);
        if (!applied) return applied.error();
        r = applied.value() ? 0 : r + 1;
    }
    return std::nullopt;
}

template <class M>
[[nodiscard]] Result<M> rewrite(const M& monomial, RewritingStrategy strategy, const RuleSet<M>& rules) {
    M copy = monomial;
    if (auto error = rewrite_in_place(copy, strategy, rules)) return *std::move(error);
    return copy;
}

template <class M, class C>
[[nodiscard]] Result<Polynomial<M, C>> rewrite(const Polynomial<M, C>& p, RewritingStrategy strategy,
                                               const RuleSet<M>& rules) {
    if (p.is_zero()) return p;
    log::emit(log::Level::Trace, log::target::polynomial, [&] { return "Rewriting polynomial " + text(p) + "."; });
    Polynomial<M, C> sum;
    for (const auto& [m, c] : p.terms()) {
        auto r = rewrite(m, strategy, rules);
        if (!r) return r.error();
        sum = add(sum, Polynomial<M, C>::of(std::move(r).value(), c));
    }
    log::emit(log::Level::Trace, log::target::polynomial, [&] { return "Rewrote polynomial into " + text(sum) + "."; });
    return sum;
}

}  // namespace quarvine
