// Log records and planned memory of the relaxation builder.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "log.hpp"
#include "matrix_assembly.hpp"
#include "result.hpp"
#include "text.hpp"

namespace quarvine::detail {

// Sends a record to the relaxation builder's target.
template <class MakeMessage>
void log_relaxation(log::Level level, MakeMessage&& make_message,
                    std::source_location where = std::source_location::current()) {
    log::emit(level, log::target::sdp_relaxation, std::forward<MakeMessage>(make_message), where);
}

// a · b + c, saturating at UINT64_MAX.
[[nodiscard]] constexpr std::uint64_t multiply_add(std::uint64_t a, std::uint64_t b, std::uint64_t c = 0) noexcept {
    const unsigned __int128 exact = static_cast<unsigned __int128>(a) * b + c;
    return exact > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(exact);
}

// A build whose planned memory exceeds the memory available to the process
// when the build started (see memory::available).
[[nodiscard]] inline Error too_large(const std::string& what, std::uint64_t n, std::uint64_t bytes,
                                     std::uint64_t limit) {
    return value_error(concat(what, " would have at least ", n, " rows and columns and need at least ", bytes,
                              " bytes, more than the ", limit, " bytes of memory available."));
}

[[nodiscard]] inline std::string moment_matrix_name(std::uint8_t index) {
    return concat("The moment matrix with identifier ", index);
}

// A lower bound on the memory a moment matrix of size n needs while it is
// built: its stored positions and the codes of its upper triangle.
[[nodiscard]] inline std::uint64_t moment_matrix_bytes(std::uint64_t n) {
    return multiply_add(multiply_add(n, n), sizeof(Place), multiply_add(triangle_size(n), sizeof(Code)));
}

// What a matrix under construction holds per entry: a key of up to eight
// elements with its end and index, two table slots and the adjoint flag.
inline constexpr std::uint64_t kEntryBytes = 8 * 8 + 8 + 1 + 16 + 1;

// Rows, columns and the triangle of a matrix must be addressable with the
// 32-bit positions and codes.
[[nodiscard]] constexpr bool fits_positions(std::uint64_t n) noexcept { return n < (std::uint64_t{1} << 32); }

// The adjoints of the first `count` monomials.
template <class M>
[[nodiscard]] std::vector<M> adjoints_of(const std::vector<M>& monomials, std::uint64_t count) {
    std::vector<M> adjoints;
    adjoints.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) adjoints.push_back(monomials[i].adjoint());
    return adjoints;
}

}  // namespace quarvine::detail
