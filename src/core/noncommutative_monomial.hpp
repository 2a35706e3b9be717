// Non-commutative monomial: an ordered word of operators, plus a moment-matrix index.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <string>

#include "cancel.hpp"
#include "internal_hash.hpp"
#include "operator.hpp"
#include "result.hpp"
#include "small_vector.hpp"

namespace quarvine {

class NonCommutativeMonomial {
public:
    using OperatorType = NonCommutativeOperator;
    using Word = SmallVector<NonCommutativeOperator, 8>;

    NonCommutativeMonomial() : moment_matrix_id_(0) {}
    [[nodiscard]] static NonCommutativeMonomial identity(std::uint8_t moment_matrix_id) {
        return NonCommutativeMonomial(Word{}, moment_matrix_id);
    }
    [[nodiscard]] static NonCommutativeMonomial of(NonCommutativeOperator op) {
        return NonCommutativeMonomial(Word{op}, op.moment_matrix_id());
    }
    NonCommutativeMonomial(Word word, std::uint8_t moment_matrix_id)
        : word_(std::move(word)), moment_matrix_id_(moment_matrix_id) {}

    [[nodiscard]] const Word& word() const noexcept { return word_; }
    [[nodiscard]] std::uint8_t moment_matrix_id() const noexcept { return moment_matrix_id_; }
    [[nodiscard]] bool is_identity() const noexcept { return word_.empty(); }
    [[nodiscard]] std::size_t degree() const noexcept { return word_.size(); }

    // Lexicographic on the operators, a proper prefix first, then the index.
    auto operator<=>(const NonCommutativeMonomial&) const = default;
    // Equality and the ordering both compare the word and then the index, so identities with
    // different indices differ.
    bool operator==(const NonCommutativeMonomial&) const = default;

    // The identity is written as "I_" and its index, e.g. "I_3" for index 3. Any other word is its
    // operators' texts with no separator and no index.
    void append_text(std::string& out) const {
        if (word_.empty()) {
            out += "I_";
            append_decimal(out, moment_matrix_id_);
            return;
        }
        for (const auto& op : word_) op.append_text(out);
    }
    [[nodiscard]] std::string text() const {
        std::string out;
        append_text(out);
        return out;
    }

    [[nodiscard]] std::uint64_t hash() const noexcept {
        // A one-operator word hashes exactly as its operator, and its index is not fed. Longer
        // words feed five fields per operator, the label cut to its low 8 bits, and then the
        // index.
        if (word_.size() == 1) return word_[0].hash();
        WordHash h;
        for (const auto& op : word_) {
            h.feed(op.index());
            h.feed(op.label() & 0xFF);
            h.feed(op.adjoint_flag());
            h.feed(op.self_adjoint());
            h.feed(op.projector());
        }
        h.feed(moment_matrix_id_);
        return h.finish();
    }

    // The hash of internal tables (see internal_hash.hpp).
    [[nodiscard]] std::uint64_t internal_hash() const noexcept {
        // Unlike hash(), this takes no one-operator shortcut: each operator's key is fed, then the
        // index.
        MixingHash h;
        for (const auto& op : word_) h.feed(op.key());
        h.feed(moment_matrix_id_);
        return h.finish();
    }
    [[nodiscard]] std::size_t heap_bytes() const noexcept { return word_.heap_bytes(); }

    // Reversed word of adjoint operators.
    [[nodiscard]] NonCommutativeMonomial adjoint() const {
        Word result;
        result.reserve(word_.size());
        // Walks the word backwards, since the adjoint of a product reverses its order: [A, B]
        // becomes [B†, A†]. The index is kept.
        for (auto it = word_.end(); it != word_.begin();) result.push_back((*--it).adjoint());
        return NonCommutativeMonomial(std::move(result), moment_matrix_id_);
    }

private:
    Word word_;
    std::uint8_t moment_matrix_id_;
};

namespace detail {
inline Error parties_error(std::uint8_t left, std::uint8_t right) {
    return value_error(concat("Cannot multiply operators from different parties: ", left, " and ", right));
}
}  // namespace detail

[[nodiscard]] inline Result<NonCommutativeMonomial> multiply(const NonCommutativeMonomial& a,
                                                             const NonCommutativeMonomial& b) {
    // With an identity on either side, only the two indices are compared. The result is the other
    // factor, carrying a's index, which then equals b's.
    if (a.is_identity() || b.is_identity()) {
        if (a.moment_matrix_id() != b.moment_matrix_id())
            return value_error(concat("Cannot multiply monomials from different moment matrix indices: ",
                                      a.moment_matrix_id(), " and ", b.moment_matrix_id()));
        return a.is_identity() ? NonCommutativeMonomial(b.word(), a.moment_matrix_id()) : a;
    }
    // Only the two operators that meet at the junction are compared for their index.
    const auto& x = a.word().back();
    const auto& y = b.word().front();
    if (x.moment_matrix_id() != y.moment_matrix_id())
        return value_error(concat("Cannot multiply monomials from different parties: ", x.moment_matrix_id(),
                                  " and ", y.moment_matrix_id()));
    NonCommutativeMonomial::Word word;
    word.reserve(a.word().size() + b.word().size());
    word.append(a.word().begin(), a.word().end());
    // Projector rule: when the same projector ends a and starts b, P·P = P, so b's first operator
    // is dropped. For example, [A, P]·[P, B] gives [A, P, B]. At most one operator is dropped.
    const auto* rest = b.word().begin() + ((x == y && x.projector()) ? 1 : 0);
    word.append(rest, b.word().end());
    return NonCommutativeMonomial(std::move(word), a.moment_matrix_id());
}

[[nodiscard]] inline Result<NonCommutativeMonomial> multiply(const NonCommutativeOperator& o,
                                                             const NonCommutativeOperator& p) {
    if (o.moment_matrix_id() != p.moment_matrix_id())
        return detail::parties_error(o.moment_matrix_id(), p.moment_matrix_id());
    // The same projector twice collapses to a one-operator word.
    if (o == p && o.projector()) return NonCommutativeMonomial::of(o);
    return NonCommutativeMonomial({o, p}, o.moment_matrix_id());
}

[[nodiscard]] inline Result<NonCommutativeMonomial> multiply(const NonCommutativeOperator& o,
                                                             const NonCommutativeMonomial& m) {
    if (m.is_identity()) {
        if (o.moment_matrix_id() != m.moment_matrix_id())
            return detail::parties_error(o.moment_matrix_id(), m.moment_matrix_id());
        // An operator times an identity of its own index is that operator alone.
        return NonCommutativeMonomial::of(o);
    }
    const auto& y = m.word().front();
    if (o.moment_matrix_id() != y.moment_matrix_id())
        return detail::parties_error(o.moment_matrix_id(), y.moment_matrix_id());
    // When o is the projector that m already starts with, the product is m itself, since the
    // projector rule absorbs o.
    if (o == y && o.projector()) return m;
    NonCommutativeMonomial::Word word;
    word.reserve(m.word().size() + 1);
    word.push_back(o);
    word.append(m.word().begin(), m.word().end());
    return NonCommutativeMonomial(std::move(word), o.moment_matrix_id());
}

[[nodiscard]] inline Result<NonCommutativeMonomial> multiply(const NonCommutativeMonomial& m,
                                                             const NonCommutativeOperator& o) {
    if (m.is_identity()) {
        if (m.moment_matrix_id() != o.moment_matrix_id())
            return detail::parties_error(m.moment_matrix_id(), o.moment_matrix_id());
        return NonCommutativeMonomial::of(o);
    }
    const auto& x = m.word().back();
    if (x.moment_matrix_id() != o.moment_matrix_id())
        return detail::parties_error(x.moment_matrix_id(), o.moment_matrix_id());
    // This mirrors the case above: a projector equal to m's last operator leaves m unchanged.
    if (x == o && o.projector()) return m;
    NonCommutativeMonomial::Word word = m.word();
    word.push_back(o);
    return NonCommutativeMonomial(std::move(word), m.moment_matrix_id());
}

[[nodiscard]] inline NonCommutativeMonomial power(const NonCommutativeOperator& o, std::uint8_t n) {
    // The zeroth power is the identity carrying o's index. For n ≥ 1, a projector's power is the
    // projector itself.
    if (n == 0) return NonCommutativeMonomial::identity(o.moment_matrix_id());
    if (o.projector()) return NonCommutativeMonomial::of(o);
    NonCommutativeMonomial::Word word;
    word.reserve(n);
    for (unsigned i = 0; i < n; ++i) word.push_back(o);
    return NonCommutativeMonomial(std::move(word), o.moment_matrix_id());
}

// m^n: n copies of m joined with the projector rule at each junction (what
// repeated squaring yields), computed directly. Fails only when the host asks
// to stop (long words take a while to copy) or, as an allocation does
// (std::bad_alloc), when the word would not fit in memory.
[[nodiscard]] inline Result<NonCommutativeMonomial> power(const NonCommutativeMonomial& m, std::uint8_t n) {
    // The zeroth power of anything, and any power of an identity, is the identity with m's index.
    if (n == 0 || m.is_identity()) return NonCommutativeMonomial::identity(m.moment_matrix_id());
    const auto& word = m.word();
    // When the word starts and ends with the same projector, every copy after the first drops its
    // first operator. For m = [P, A, P] and n = 3, the result is [P, A, P] + [A, P] + [A, P], 7
    // operators. A lone projector [P] repeats nothing and stays [P].
    const bool joins = word.back() == word.front() && word.front().projector();
    const auto* repeat_from = word.begin() + (joins ? 1 : 0);
    NonCommutativeMonomial::Word result;
    const auto repeated = static_cast<std::size_t>(word.end() - repeat_from);
    // Reserves the exact final length: word.size() plus (n − 1) times the repeated part. Here n ≥
    // 1, so n − 1u does not wrap.
    result.reserve(word.size() + std::size_t{n - 1u} * repeated);
    result.append(word.begin(), word.end());
    cancel::Poller poller;
    for (unsigned i = 1; i < n; ++i) {
        result.append(repeat_from, word.end());
        // The poller's weight grows with the operators copied per round, e.g. 64 repeated
        // operators count 3 units. On cancellation, the partial word is discarded.
        if (poller.step(1 + repeated / 32)) return cancel::cancelled();  // a unit per 256 bytes copied
    }
    return NonCommutativeMonomial(std::move(result), m.moment_matrix_id());
}

}  // namespace quarvine
