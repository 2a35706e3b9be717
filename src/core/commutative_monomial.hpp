// Commutative monomial: operators with powers in ascending operator order, plus a moment-matrix index.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <span>
#include <string>

#include "internal_hash.hpp"
#include "merge.hpp"
#include "operator.hpp"
#include "result.hpp"
#include "small_vector.hpp"

namespace quarvine {

// An operator and its power packed into one integer (the operator's 40-bit
// key above an 8-bit power), so that the integer order is the order by
// operator, then power, and eight factors fit in a monomial's inline storage.
class Factor {
public:
    Factor() = default;  // trivial, for inline storage
    // The operator's key is shifted above the 8-bit power, so key 5 with power 3 packs to 5·256 +
    // 3 = 1283, which sorts below key 6 with power 1 (1537). Sorting by packed value therefore
    // sorts by operator first, then by power.
    constexpr Factor(CommutativeOperator op, std::uint8_t power) noexcept : packed_(op.key() << 8 | power) {}

    [[nodiscard]] constexpr CommutativeOperator op() const noexcept {
        return CommutativeOperator::from_key(packed_ >> 8);
    }
    // The power is the low 8 bits of the packed value, kept by the truncating cast.
    [[nodiscard]] constexpr std::uint8_t power() const noexcept { return static_cast<std::uint8_t>(packed_); }
    [[nodiscard]] constexpr std::uint64_t packed() const noexcept { return packed_; }

    constexpr auto operator<=>(const Factor&) const noexcept = default;

private:
    std::uint64_t packed_;
};

// The factors stay sorted by operator with powers of at least 1, as the constructor requires. The
// identity monomial has no factors. Products of two monomials require equal moment matrix indices.
class CommutativeMonomial {
public:
    using OperatorType = CommutativeOperator;
    using Factors = SmallVector<Factor, 8>;

    // The default monomial is the identity of moment matrix 0.
    CommutativeMonomial() : moment_matrix_id_(0) {}
    [[nodiscard]] static CommutativeMonomial identity(std::uint8_t moment_matrix_id) {
        return CommutativeMonomial(Factors{}, moment_matrix_id);
    }
    [[nodiscard]] static CommutativeMonomial of(CommutativeOperator op) {
        // A single operator becomes one factor of power 1 and takes the operator's moment matrix
        // index.
        return CommutativeMonomial(Factors{Factor{op, 1}}, op.moment_matrix_id());
    }
    // `factors` must be sorted by operator, with powers of at least 1.
    CommutativeMonomial(Factors factors, std::uint8_t moment_matrix_id)
        : factors_(std::move(factors)), moment_matrix_id_(moment_matrix_id) {}

    [[nodiscard]] const Factors& factors() const noexcept { return factors_; }
    [[nodiscard]] std::uint8_t moment_matrix_id() const noexcept { return moment_matrix_id_; }
    [[nodiscard]] bool is_identity() const noexcept { return factors_.empty(); }
    // The degree is the sum of the powers, so a factor of power 2 and a factor of power 1 give
    // degree 3.
    [[nodiscard]] std::size_t degree() const noexcept {
        std::size_t total = 0;
        for (const Factor& f : factors_) total += f.power();
        return total;
    }

    // Factors first (operator, then power), a proper prefix first, then the index.
    auto operator<=>(const CommutativeMonomial&) const = default;
    bool operator==(const CommutativeMonomial&) const = default;

    // The identity prints as 1. A power of 1 is left out, and any other power follows the
    // operator's text as ^n.
    void append_text(std::string& out) const {
        if (factors_.empty()) {
            out += '1';
            return;
        }
        for (const Factor& f : factors_) {
            f.op().append_text(out);
            if (f.power() != 1) {
                out += '^';
                append_decimal(out, f.power());
            }
        }
    }
    [[nodiscard]] std::string text() const {
        std::string out;
        append_text(out);
        return out;
    }

    // A lone factor of power 1 hashes as its operator does, so a monomial built with `of` shares
    // its operator's hash. Otherwise each operator hash and its power are fed in order, and the
    // index is fed last.
    [[nodiscard]] std::uint64_t hash() const noexcept {
        if (factors_.size() == 1 && factors_[0].power() == 1) return factors_[0].op().hash();
        WordHash h;
        for (const Factor& f : factors_) {
            h.feed(f.op().hash());
            h.feed(f.power());
        }
        h.feed(moment_matrix_id_);
        return h.finish();
    }

    // The hash of internal tables (see internal_hash.hpp).
    [[nodiscard]] std::uint64_t internal_hash() const noexcept {
        // Each packed factor is fed whole, so operator key and power are mixed together, and the
        // index is fed last.
        MixingHash h;
        for (const Factor& f : factors_) h.feed(f.packed());
        h.feed(moment_matrix_id_);
        return h.finish();
    }
    [[nodiscard]] std::size_t heap_bytes() const noexcept { return factors_.heap_bytes(); }

    // Each operator is replaced by its adjoint with the same power. The list is then sorted again,
    // because the adjoints need not keep the original operator order.
    [[nodiscard]] CommutativeMonomial adjoint() const {
        Factors result;
        for (const Factor& f : factors_) result.push_back(Factor{f.op().adjoint(), f.power()});
        std::sort(result.begin(), result.end());
        return CommutativeMonomial(std::move(result), moment_matrix_id_);
    }

private:
    Factors factors_;
    std::uint8_t moment_matrix_id_;
};

namespace detail {

inline std::string power_overflow(const CommutativeOperator& op) {
    return concat("The power of ", op.text(), " would exceed 255, the largest power a monomial can hold.");
}

// Merges two factor lists; a projector keeps the power 1. Fails if a power
// would not fit in 8 bits.
inline Result<CommutativeMonomial::Factors> merge_factors(const CommutativeMonomial::Factors& a,
                                                           const CommutativeMonomial::Factors& b) {
    // a.size() + b.size() is the largest possible result, reached when the two lists share no
    // operator.
    CommutativeMonomial::Factors merged;
    merged.reserve(a.size() + b.size());
    // The combining callback cannot return an error, so it records only the first overflowing
    // factor. The merge finishes, and the wrapped result is then thrown away at the check below.
    const Factor* overflowing = nullptr;
    merge_btreemaps(
        std::span<const Factor>(a.begin(), a.end()), std::span<const Factor>(b.begin(), b.end()), merged,
        [](const Factor& f) { return f.op(); },
        [&](const Factor& l, const Factor& r) {
            // A projector squared is itself, so a shared projector keeps power 1 instead of adding
            // its powers.
            if (l.op().projector()) return Factor{l.op(), 1};
            const unsigned sum = unsigned{l.power()} + r.power();
            if (sum > 255 && overflowing == nullptr) overflowing = &l;
            return Factor{l.op(), static_cast<std::uint8_t>(sum)};
        },
        [](const Factor& l) { return l; }, [](const Factor& r) { return r; },
        [](const Factor& f) { return f.power() == 0; });
    // The error names the operator whose combined power first went above 255, for example 200 +
    // 100.
    if (overflowing != nullptr) return value_error(power_overflow(overflowing->op()));
    return merged;
}

}  // namespace detail

// a·b. With `right_first` the message names b first: the form used where the
// left operand is being consumed by rewriting and relaxation building.
[[nodiscard]] inline Result<CommutativeMonomial> multiply(const CommutativeMonomial& a,
                                                          const CommutativeMonomial& b,
                                                          bool right_first = false) {
    // The indices are checked before any merging. right_first swaps only the order of the two
    // operands in the message.
    if (a.moment_matrix_id() != b.moment_matrix_id()) {
        const auto& first = right_first ? b : a;
        const auto& second = right_first ? a : b;
        return value_error(concat("Cannot multiply monomial ", first.text(), " with moment matrix index ",
                                  first.moment_matrix_id(), " with monomial ", second.text(),
                                  " with moment matrix index ", second.moment_matrix_id(), "."));
    }
    // A power overflow from merging is passed on unchanged.
    auto merged = detail::merge_factors(a.factors(), b.factors());
    if (!merged) return merged.error();
    return CommutativeMonomial(std::move(merged).value(), a.moment_matrix_id());
}

namespace detail {
inline Error operator_index_mismatch(const CommutativeOperator& o, const std::string& other_text,
                                     std::uint8_t other_index) {
    return value_error(concat("Cannot multiply operator ", o.text(), " with moment matrix index ",
                              o.moment_matrix_id(), " with monomial ", other_text, " with moment matrix index ",
                              other_index, "."));
}
}  // namespace detail

[[nodiscard]] inline Result<CommutativeMonomial> multiply(const CommutativeOperator& o,
                                                          const CommutativeOperator& p) {
    if (o.moment_matrix_id() != p.moment_matrix_id())
        return detail::operator_index_mismatch(o, p.text(), p.moment_matrix_id());
    CommutativeMonomial::Factors factors;
    // x·x gives x^2, or x again for a projector. Two distinct operators are placed by min and max,
    // so both orders of the operands give the same sorted factors.
    if (o == p) {
        factors.push_back(Factor{o, static_cast<std::uint8_t>(o.projector() ? 1 : 2)});
    } else {
        factors.push_back(Factor{std::min(o, p), 1});
        factors.push_back(Factor{std::max(o, p), 1});
    }
    return CommutativeMonomial(std::move(factors), o.moment_matrix_id());
}

// o·m, which equals m·o.
[[nodiscard]] inline Result<CommutativeMonomial> multiply(const CommutativeOperator& o,
                                                          const CommutativeMonomial& m) {
    if (o.moment_matrix_id() != m.moment_matrix_id())
        return detail::operator_index_mismatch(o, m.text(), m.moment_matrix_id());
    // The factors are copied, then lower_bound finds where o belongs so the list stays sorted by
    // operator.
    CommutativeMonomial::Factors factors = m.factors();
    const auto at = std::lower_bound(factors.begin(), factors.end(), o,
                                     [](const Factor& f, const CommutativeOperator& op) { return f.op() < op; });
    const auto position = static_cast<std::size_t>(at - factors.begin());
    // An absent operator is inserted with power 1. A present projector is left unchanged, and any
    // other present operator has its power raised by one.
    if (at == factors.end() || at->op() != o) {
        factors.insert(position, Factor{o, 1});
    } else if (!o.projector()) {
        // At power 255, adding one would wrap the 8-bit power to 0, so this case is refused.
        if (at->power() == 255) return value_error(detail::power_overflow(o));
        *at = Factor{o, static_cast<std::uint8_t>(at->power() + 1)};
    }
    return CommutativeMonomial(std::move(factors), o.moment_matrix_id());
}

[[nodiscard]] inline Result<CommutativeMonomial> multiply(const CommutativeMonomial& m,
                                                          const CommutativeOperator& o) {
    // Commutative factors make m·o equal to o·m, so this overload reuses the operator-first one.
    return multiply(o, m);
}

// n is at most 255, so no overflow can happen here. n = 0 gives the identity with the operator's
// index, and a projector keeps power 1 for any positive n.
[[nodiscard]] inline CommutativeMonomial power(const CommutativeOperator& o, std::uint8_t n) {
    if (n == 0) return CommutativeMonomial::identity(o.moment_matrix_id());
    return CommutativeMonomial({Factor{o, static_cast<std::uint8_t>(o.projector() ? 1 : n)}},
                               o.moment_matrix_id());
}

// m^n: every non-projector power multiplied by n (what repeated squaring
// yields), computed directly.
[[nodiscard]] inline Result<CommutativeMonomial> power(const CommutativeMonomial& m, std::uint8_t n) {
    // x^3·y raised to n = 4 gives x^12·y^4. x^100 raised to 3 needs 300 and fails at the first
    // factor that overflows. Projector factors keep power 1.
    if (n == 0) return CommutativeMonomial::identity(m.moment_matrix_id());
    CommutativeMonomial::Factors factors = m.factors();
    for (Factor& f : factors) {
        if (f.op().projector()) continue;
        const unsigned raised = unsigned{f.power()} * n;
        if (raised > 255) return value_error(detail::power_overflow(f.op()));
        f = Factor{f.op(), static_cast<std::uint8_t>(raised)};
    }
    return CommutativeMonomial(std::move(factors), m.moment_matrix_id());
}

}  // namespace quarvine
