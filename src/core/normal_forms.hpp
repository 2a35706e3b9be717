// Normal forms of non-commutative words under rules that give every word one
// normal form, computed by reading the word onto a stack.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "noncommutative_monomial.hpp"
#include "rule_set.hpp"

namespace quarvine::detail {

// Below this many words in the level sets' enumeration (the generating set's
// size when nothing collapses), normal forms cost more to prepare than they
// save.
inline constexpr std::size_t kNormalFormsFrom = 32;

// Some rule sets rewrite every word to the same normal form in whatever order
// their rules are applied: those that terminate and whose critical pairs all
// join (the overlaps of two left sides, and a left side inside another, give
// the same normal form whichever rule is applied first). The greedy rewriting
// then ends at that normal form too, and it is far cheaper to reach it another
// way: the word is read left to right onto a stack that is kept in normal
// form, and an Aho–Corasick automaton over the left sides tells, after each
// letter, which rule (if any) now ends at the top of the stack. Its right
// side goes back in front of the letters still to read.
//
// Termination is shown by every right side coming before its left side in
// shortlex order over some order of the letters (see shortlex_decreasing).
// Products join equal projectors at their junctions (P·P = P), so the rules
// used here include P·P → P for each projector P; words that never hold such
// a pair, which is every word built by products, reach the same result under
// both.
//
// Operators become letters (their rank among the operators met), so a word
// is a run of small numbers and a step of the automaton one table read.
class NormalForms {
public:
    using M = NonCommutativeMonomial;
    using Op = NonCommutativeOperator;
    using Letter = std::uint16_t;
    using State = std::uint16_t;
    static constexpr State kStart = 0;
    // Replacements allowed to one `append` before it gives up. As many as the
    // greedy rewriting allows itself; the rules here need far fewer.
    static constexpr std::uint32_t kMaxReplacements = std::uint32_t{1} << 16;

    // The normal forms of `rules` for words over the operators of `words` and
    // of the rules, or none when the rules do not qualify (see the class
    // comment), when the monomials do not all share one moment-matrix index,
    // or when the automaton would be too large.
    [[nodiscard]] static std::optional<NormalForms> prepare(const RuleSet<M>& rules, std::span<const M> words) {
        NormalForms forms;
        if (!forms.collect_alphabet(rules, words)) return std::nullopt;
        for (const auto& [left, right] : rules.effective_rules()) {
            std::vector<Letter> l;
            std::vector<Letter> r;
            forms.letters_of(left.word(), l);
            forms.letters_of(right.word(), r);
            if (r.size() > l.size() || r == l || forms.has_projector_pair(l) || forms.has_projector_pair(r))
                return std::nullopt;
            forms.add_rule(l, r);
        }
        if (!forms.shortlex_decreasing()) return std::nullopt;
        for (Letter p = 0; p < forms.alphabet_.size(); ++p)
            if (forms.alphabet_[p].projector()) forms.add_rule({p, p}, {p});
        std::vector<Letter> word;
        for (const M& m : words) {
            word.clear();
            forms.letters_of(m.word(), word);
            if (forms.has_projector_pair(word)) return std::nullopt;
        }
        if (!forms.build_automaton() || !forms.confluent()) return std::nullopt;
        forms.adjoint_closed_ = forms.closed_under_adjoints(rules, words);
        return forms;
    }

    [[nodiscard]] std::uint8_t moment_matrix_id() const noexcept { return index_; }
    // Whether the normal form of the adjoint of a word's normal form is that
    // of the word's adjoint, for the words given to prepare and those made of
    // their letters (see closed_under_adjoints).
    [[nodiscard]] bool adjoint_closed() const noexcept { return adjoint_closed_; }
    [[nodiscard]] Op operator_of(Letter letter) const noexcept { return alphabet_[letter]; }
    // The letters are 0 … letter_count() − 1, in operator order, one per operator.
    [[nodiscard]] std::size_t letter_count() const noexcept { return alphabet_.size(); }
    [[nodiscard]] Letter adjoint_of(Letter letter) const noexcept { return adjoints_[letter]; }

    // Appends the letters of `word`, whose operators must all be known.
    void letters_of(std::span<const Op> word, std::vector<Letter>& out) const {
        for (const Op& op : word)
            out.push_back(static_cast<Letter>(std::lower_bound(alphabet_.begin(), alphabet_.end(), op) -
                                              alphabet_.begin()));
    }

    // `letters[0, length)` is a word in normal form and `states[0, length]`
    // the automaton's states along it (states[0] = kStart). Appends `input`
    // and rewrites the whole into its normal form. `letters` and the scratch
    // `pending` need room for length + input.size() letters (no rule
    // lengthens a word: the stack and the letters pending are together never
    // longer than that), `states` for one more. False when more than
    // kMaxReplacements were needed (the buffers then hold a word that is not
    // the normal form).
    [[nodiscard]] bool append(std::span<const Letter> input, Letter* letters, State* states, std::uint32_t& length,
                              Letter* pending) const {
        std::size_t waiting = 0;
        for (std::size_t k = input.size(); k-- > 0;) pending[waiting++] = input[k];
        std::uint32_t replacements = 0;
        const std::size_t width = alphabet_.size();
        while (waiting != 0) {
            const Letter letter = pending[--waiting];
            const State next = step_[std::size_t{states[length]} * width + letter];
            if (next < first_rule_) {
                letters[length++] = letter;
                states[length] = next;
                continue;
            }
            // The letter completes a left side: the rest of it is on the stack.
            const std::uint32_t rule = next - first_rule_;
            if (++replacements > kMaxReplacements) return false;
            length -= left_lengths_[rule] - 1;
            for (std::uint32_t k = right_starts_[rule]; k < right_starts_[rule + 1]; ++k)
                pending[waiting++] = reversed_rights_[k];
        }
        return true;
    }

    // The normal form of `word`, or none past kMaxReplacements.
    [[nodiscard]] std::optional<std::vector<Letter>> normal_form(std::span<const Letter> word) const {
        std::vector<Letter> letters(word.size());
        std::vector<State> states(word.size() + 1, kStart);
        std::vector<Letter> pending(word.size());
        std::uint32_t length = 0;
        if (!append(word, letters.data(), states.data(), length, pending.data())) return std::nullopt;
        letters.resize(length);
        return letters;
    }

private:
    static constexpr std::uint32_t kNoRule = ~std::uint32_t{0};
    static constexpr std::size_t kMaxLetters = 4096;
    static constexpr std::size_t kMaxTableSize = std::size_t{1} << 22;  // automaton steps
    // The work the confluence check may do (letters compared or rewritten)
    // before it gives up: tens of milliseconds.
    static constexpr std::size_t kMaxCheckingWork = std::size_t{1} << 24;

    // Whether some order of the letters puts every right side before its left
    // side in shortlex order, which proves that the rules terminate. Rules
    // that shorten a word hold in any order; one that keeps the length needs
    // its right side's letter first where the two sides first differ. Such an
    // order exists when those needs form no cycle.
    [[nodiscard]] bool shortlex_decreasing() const {
        const std::size_t letters = alphabet_.size();
        std::vector<std::vector<Letter>> after(letters);  // letter → the letters that must follow it
        std::vector<std::uint32_t> before(letters, 0);
        for (std::size_t rule = 0; rule < lefts_.size(); ++rule) {
            const auto& left = lefts_[rule];
            const auto& right = rights_[rule];
            if (right.size() < left.size()) continue;
            const auto differ = std::mismatch(left.begin(), left.end(), right.begin());
            after[*differ.second].push_back(*differ.first);
            ++before[*differ.first];
        }
        std::vector<Letter> ready;
        for (Letter letter = 0; letter < letters; ++letter)
            if (before[letter] == 0) ready.push_back(letter);
        std::size_t placed = 0;
        while (!ready.empty()) {
            const Letter letter = ready.back();
            ready.pop_back();
            ++placed;
            for (const Letter next : after[letter])
                if (--before[next] == 0) ready.push_back(next);
        }
        return placed == letters;
    }

    [[nodiscard]] bool has_projector_pair(const std::vector<Letter>& word) const {
        for (std::size_t k = 1; k < word.size(); ++k)
            if (word[k] == word[k - 1] && alphabet_[word[k]].projector()) return true;
        return false;
    }

    // Every operator of the rules and words and their adjoints, sorted; false
    // when they are too many or do not share one moment-matrix index.
    [[nodiscard]] bool collect_alphabet(const RuleSet<M>& rules, std::span<const M> words) {
        bool first = true;
        const auto add = [&](const M& m) {
            if (first) index_ = m.moment_matrix_id();
            first = false;
            if (m.moment_matrix_id() != index_) return false;
            for (const Op& op : m.word()) {
                if (op.moment_matrix_id() != index_) return false;
                // The adjoint of the adjoint need not be the operator itself (a
                // projector's adjoint is no projector), but the third adjoint is
                // the first again.
                alphabet_.push_back(op);
                alphabet_.push_back(op.adjoint());
                alphabet_.push_back(op.adjoint().adjoint());
            }
            return true;
        };
        for (const auto& [left, right] : rules.effective_rules())
            if (!add(left) || !add(right)) return false;
        for (const M& m : words)
            if (!add(m)) return false;
        std::sort(alphabet_.begin(), alphabet_.end());
        alphabet_.erase(std::unique(alphabet_.begin(), alphabet_.end()), alphabet_.end());
        if (alphabet_.empty() || alphabet_.size() > kMaxLetters) return false;
        for (const Op& op : alphabet_) {
            const Op a = op.adjoint();
            letters_of(std::span<const Op>(&a, 1), adjoints_);
        }
        return true;
    }

    void add_rule(const std::vector<Letter>& left, const std::vector<Letter>& right) {
        lefts_.push_back(left);
        left_lengths_.push_back(static_cast<std::uint32_t>(left.size()));
        reversed_rights_.insert(reversed_rights_.end(), right.rbegin(), right.rend());
        right_starts_.push_back(static_cast<std::uint32_t>(reversed_rights_.size()));
        rights_.push_back(right);
    }

    // The automaton over the left sides: the trie of the left sides with every
    // missing step filled in from the longest proper suffix. A step into a
    // state where some left side ends is then written as first_rule_ plus
    // that rule, since such a state is never kept on the stack. False when
    // too large.
    [[nodiscard]] bool build_automaton() {
        const std::size_t letters = alphabet_.size();
        std::size_t states = 1;
        for (const auto& left : lefts_) states += left.size();
        if (states + lefts_.size() > std::size_t{UINT16_MAX} || states * letters > kMaxTableSize) return false;
        constexpr State kNone = UINT16_MAX;
        step_.assign(letters, kNone);
        std::vector<std::uint32_t> own{kNoRule};
        for (std::uint32_t rule = 0; rule < lefts_.size(); ++rule) {
            State state = kStart;
            for (const Letter letter : lefts_[rule]) {
                State& next = step_[std::size_t{state} * letters + letter];
                if (next == kNone) {
                    next = static_cast<State>(own.size());
                    own.push_back(kNoRule);
                    step_.resize(step_.size() + letters, kNone);
                }
                state = step_[std::size_t{state} * letters + letter];
            }
            if (own[state] == kNoRule) own[state] = rule;
        }
        std::vector<std::uint32_t> match(own.size(), kNoRule);  // a rule whose left side ends there
        std::vector<State> suffix(own.size(), kStart);  // the longest proper suffix that is a state
        std::vector<State> queue;
        for (std::size_t letter = 0; letter < letters; ++letter) {
            State& next = step_[letter];
            if (next == kNone) {
                next = kStart;
            } else {
                queue.push_back(next);
            }
        }
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const State state = queue[head];
            match[state] = own[state] != kNoRule ? own[state] : match[suffix[state]];
            for (std::size_t letter = 0; letter < letters; ++letter) {
                State& next = step_[std::size_t{state} * letters + letter];
                const State fallback = step_[std::size_t{suffix[state]} * letters + letter];
                if (next == kNone) {
                    next = fallback;
                } else {
                    suffix[next] = fallback;
                    queue.push_back(next);
                }
            }
        }
        first_rule_ = static_cast<State>(own.size());
        for (State& next : step_)
            if (match[next] != kNoRule) next = static_cast<State>(first_rule_ + match[next]);
        return true;
    }

    // Words equal under the rules have equal normal forms; their adjoints do
    // as well when the two sides of every rule have adjoints of one normal
    // form (each step of a rewriting then has an adjoint step that keeps the
    // normal form). And the adjoint must undo itself on the letters of words
    // made of the given ones, so that the adjoint of adjoint(u)·v is
    // adjoint(v)·u.
    [[nodiscard]] bool closed_under_adjoints(const RuleSet<M>& rules, std::span<const M> words) const {
        const auto undone = [](const M& m) {
            return std::all_of(m.word().begin(), m.word().end(),
                               [](const Op& op) { return op.adjoint().adjoint() == op; });
        };
        // Words made of the given ones hold their letters and those of right sides.
        if (!std::all_of(words.begin(), words.end(), undone)) return false;
        for (const auto& rule : rules.effective_rules())
            if (!undone(rule.second)) return false;
        const auto adjoint = [this](const std::vector<Letter>& word) {
            std::vector<Letter> out(word.rbegin(), word.rend());
            for (Letter& letter : out) letter = adjoints_[letter];
            return normal_form(out);
        };
        for (std::size_t rule = 0; rule < lefts_.size(); ++rule) {
            const auto left = adjoint(lefts_[rule]);
            if (!left || left != adjoint(rights_[rule])) return false;
        }
        return true;
    }

    // Whether every critical pair joins; false as well when checking them
    // would take too long.
    [[nodiscard]] bool confluent() const {
        std::size_t work = 0;
        const auto joins = [&](const std::vector<Letter>& a, const std::vector<Letter>& b) {
            work += a.size() + b.size();
            if (work > kMaxCheckingWork) return false;
            const auto x = normal_form(a);
            const auto y = normal_form(b);
            return x && y && *x == *y;
        };
        std::vector<Letter> one;
        std::vector<Letter> other;
        for (std::size_t s = 0; s < lefts_.size(); ++s) {
            const auto& a = lefts_[s];
            for (std::size_t t = 0; t < lefts_.size(); ++t) {
                if (++work > kMaxCheckingWork) return false;
                const auto& b = lefts_[t];
                // a = x·y and b = y·z with x, y, z not empty: x·y·z rewrites
                // to right(a)·z and to x·right(b).
                for (std::size_t k = 1; k < std::min(a.size(), b.size()); ++k) {
                    if ((work += k) > kMaxCheckingWork) return false;
                    if (!std::equal(a.end() - static_cast<std::ptrdiff_t>(k), a.end(), b.begin())) continue;
                    one = rights_[s];
                    one.insert(one.end(), b.begin() + static_cast<std::ptrdiff_t>(k), b.end());
                    other.assign(a.begin(), a.end() - static_cast<std::ptrdiff_t>(k));
                    other.insert(other.end(), rights_[t].begin(), rights_[t].end());
                    if (!joins(one, other)) return false;
                }
                // b inside a: a rewrites to right(a) and, replacing b, to u·right(b)·v.
                if (s == t || b.size() > a.size()) continue;
                if ((work += a.size()) > kMaxCheckingWork) return false;
                for (auto at = a.begin(); (at = std::search(at, a.end(), b.begin(), b.end())) != a.end(); ++at) {
                    other.assign(a.begin(), at);
                    other.insert(other.end(), rights_[t].begin(), rights_[t].end());
                    other.insert(other.end(), at + static_cast<std::ptrdiff_t>(b.size()), a.end());
                    if (!joins(rights_[s], other)) return false;
                }
            }
        }
        return true;
    }

    std::uint8_t index_ = 0;
    bool adjoint_closed_ = false;
    std::vector<Op> alphabet_;  // the letters' operators, ascending
    std::vector<Letter> adjoints_;  // per letter, its adjoint's letter
    std::vector<std::vector<Letter>> lefts_;  // per rule
    std::vector<std::vector<Letter>> rights_;
    std::vector<std::uint32_t> left_lengths_;
    std::vector<Letter> reversed_rights_;  // right sides back to back, each reversed
    std::vector<std::uint32_t> right_starts_{0};  // rule r's in [right_starts_[r], right_starts_[r + 1])
    std::vector<State> step_;  // state × letter → state, or first_rule_ + a rule
    State first_rule_ = 0;
};

// A number of words in normal form, each as a stack that NormalForms::append
// extends (its letters, with the automaton's states along them), in flat
// storage with room for `capacity` letters per stack. A stack that could not
// take a word (past the replacements append allows) is marked failed.
class NormalStacks {
public:
    using Letter = NormalForms::Letter;
    using State = NormalForms::State;

    NormalStacks() = default;
    NormalStacks(const NormalForms& forms, std::size_t count, std::size_t capacity)
        : forms_(&forms),
          capacity_(capacity),
          letters_(count * capacity),
          states_(count * (capacity + 1)),
          lengths_(count),
          pending_(capacity) {}

    [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
    [[nodiscard]] bool failed(std::size_t s) const noexcept { return lengths_[s] == kFailed; }
    void mark_failed(std::size_t s) noexcept { lengths_[s] = kFailed; }
    // The word of stack s (which must not have failed).
    [[nodiscard]] std::span<const Letter> letters(std::size_t s) const noexcept {
        return {letters_.data() + s * capacity_, lengths_[s]};
    }

    // Stack s := stack `from` (which must not have failed).
    void copy(std::size_t from, std::size_t to) noexcept {
        // Short stacks: a plain loop beats a call to memmove.
        const std::uint32_t length = lengths_[from];
        const Letter* letters = letters_.data() + from * capacity_;
        const State* states = states_.data() + from * (capacity_ + 1);
        Letter* to_letters = letters_.data() + to * capacity_;
        State* to_states = states_.data() + to * (capacity_ + 1);
        for (std::uint32_t k = 0; k < length; ++k) to_letters[k] = letters[k];
        for (std::uint32_t k = 0; k <= length; ++k) to_states[k] = states[k];
        lengths_[to] = length;
    }
    // Stack s := the normal form of `word`; false, with the stack failed,
    // past the replacements append allows.
    [[nodiscard]] bool assign(std::size_t s, std::span<const Letter> word) {
        lengths_[s] = 0;
        states_[s * (capacity_ + 1)] = NormalForms::kStart;
        return extend(s, word);
    }
    // Stack s := the normal form of its word followed by `word`; false as assign.
    [[nodiscard]] bool extend(std::size_t s, std::span<const Letter> word) {
        const bool done = forms_->append(word, letters_.data() + s * capacity_, states_.data() + s * (capacity_ + 1),
                                         lengths_[s], pending_.data());
        if (!done) lengths_[s] = kFailed;
        return done;
    }

private:
    static constexpr std::uint32_t kFailed = ~std::uint32_t{0};

    const NormalForms* forms_ = nullptr;
    std::size_t capacity_ = 0;
    std::vector<Letter> letters_;
    std::vector<State> states_;
    std::vector<std::uint32_t> lengths_;
    std::vector<Letter> pending_;  // scratch of append
};

}  // namespace quarvine::detail
