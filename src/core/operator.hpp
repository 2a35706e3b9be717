// The operator record: one variable of either family, packed into one ordered 64-bit key.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <type_traits>

#include "text.hpp"
#include "word_hash.hpp"

namespace quarvine {

// Tag types that choose the family. The commutative one changes the hash's feeding order and the
// printed form.
struct Commutative {};
struct NonCommutative {};

// The key's integer order is the operator order: index, then label, then the
// conjugated/dagger, real/Hermitian and projector flags, then the
// moment-matrix index.
template <class Family>
class Operator {
public:
    static constexpr bool is_commutative = std::is_same_v<Family, Commutative>;

    // Reading key_ before make, from_key or an assignment reads an indeterminate value.
    Operator() = default;  // trivial: leaves the key unset, for inline storage

    // The label takes bits 11–31 (label() masks 21 bits), the index takes bits 32–39, and the
    // moment-matrix index takes the low byte. The three flags sit at bits 10, 9 and 8.
    [[nodiscard]] static constexpr Operator make(std::uint8_t index, char32_t label, bool adjoint_flag,
                                                 bool self_adjoint, bool projector,
                                                 std::uint8_t moment_matrix_id) noexcept {
        Operator op;
        op.key_ = (std::uint64_t{index} << kIndexShift) | (std::uint64_t{label} << kLabelShift) |
                  (std::uint64_t{adjoint_flag} << kAdjointShift) |
                  (std::uint64_t{self_adjoint} << kSelfAdjointShift) |
                  (std::uint64_t{projector} << kProjectorShift) | moment_matrix_id;
        return op;
    }

    [[nodiscard]] constexpr std::uint8_t index() const noexcept {
        return static_cast<std::uint8_t>(key_ >> kIndexShift);
    }
    [[nodiscard]] constexpr char32_t label() const noexcept {
        return static_cast<char32_t>((key_ >> kLabelShift) & 0x1FFFFF);
    }
    // `conjugated` for commutative variables, `dagger` for operators.
    [[nodiscard]] constexpr bool adjoint_flag() const noexcept { return bit(kAdjointShift); }
    // `real` for commutative variables, `hermitian` for operators.
    [[nodiscard]] constexpr bool self_adjoint() const noexcept { return bit(kSelfAdjointShift); }
    [[nodiscard]] constexpr bool projector() const noexcept { return bit(kProjectorShift); }
    [[nodiscard]] constexpr std::uint8_t moment_matrix_id() const noexcept {
        return static_cast<std::uint8_t>(key_);
    }
    [[nodiscard]] constexpr std::uint64_t key() const noexcept { return key_; }
    [[nodiscard]] static constexpr Operator from_key(std::uint64_t key) noexcept {
        Operator op;
        op.key_ = key;
        return op;
    }

    // Compares only key_, so equality and order are those of the packed integer.
    constexpr auto operator<=>(const Operator&) const noexcept = default;

    // A self-adjoint operator is its own adjoint. Otherwise the adjoint flag flips and the
    // self-adjoint and projector flags are cleared. So for a projector that is not self-adjoint,
    // the adjoint taken twice differs from the original by its projector flag, while a third
    // adjoint equals the first.
    [[nodiscard]] constexpr Operator adjoint() const noexcept {
        if (self_adjoint()) return *this;
        return make(index(), label(), !adjoint_flag(), false, false, moment_matrix_id());
    }

    // The self-adjoint and projector flags are never fed, so operators differing only in those
    // hash alike. The non-commutative branch feeds only the label's low 8 bits.
    [[nodiscard]] constexpr std::uint64_t hash() const noexcept {
        WordHash h;
        if constexpr (is_commutative) {
            h.feed(label());
            h.feed(index());
            h.feed(adjoint_flag());
        } else {
            h.feed(index());
            h.feed(label() & 0xFF);
            h.feed(adjoint_flag());
        }
        h.feed(moment_matrix_id());
        return h.finish();
    }

    // Prints, for example, "x_(3)^*" for a conjugated commutative variable and "A(3)^†" for a
    // daggered operator. The moment-matrix index and the other flags are not printed.
    void append_text(std::string& out) const {
        append_utf8(out, label());
        if constexpr (is_commutative) {
            out += "_(";
            append_decimal(out, index());
            out += adjoint_flag() ? ")^*" : ")";
        } else {
            out += '(';
            append_decimal(out, index());
            out += adjoint_flag() ? ")^\u2020" : ")";
        }
    }

    [[nodiscard]] std::string text() const {
        std::string out;
        append_text(out);
        return out;
    }

private:
    static constexpr int kIndexShift = 32;
    static constexpr int kLabelShift = 11;
    static constexpr int kAdjointShift = 10;
    static constexpr int kSelfAdjointShift = 9;
    static constexpr int kProjectorShift = 8;

    [[nodiscard]] constexpr bool bit(int shift) const noexcept { return (key_ >> shift) & 1; }

    std::uint64_t key_;
};

using CommutativeOperator = Operator<Commutative>;
using NonCommutativeOperator = Operator<NonCommutative>;

// Keeps the record a single trivially copyable 64-bit word, so it can be copied bytewise.
static_assert(std::is_trivially_copyable_v<CommutativeOperator>);
static_assert(sizeof(CommutativeOperator) == 8);

}  // namespace quarvine
