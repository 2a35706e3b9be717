// Small text helpers shared by the printed forms of the core values.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>

namespace quarvine {

// Writes the code point as one to four UTF-8 bytes chosen by its range; for example 0xE9 is below
// 0x800, so it gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
inline void append_utf8(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

inline void append_decimal(std::string& out, std::uint64_t value) {
    // 24 bytes always suffice: the largest 64-bit value has 20 decimal digits, so to_chars cannot
    // run out of room.
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

// Builds a text from pieces: strings, characters and unsigned numbers.
template <class... Pieces>
[[nodiscard]] std::string concat(const Pieces&... pieces) {
    std::string out;
    auto append = [&out](const auto& piece) {
        using Piece = std::decay_t<decltype(piece)>;
        // char is left out so that a character piece is appended as itself rather than as its
        // decimal code; every other integral piece is widened to 64 bits and printed in decimal.
        if constexpr (std::is_integral_v<Piece> && !std::is_same_v<Piece, char>) {
            append_decimal(out, static_cast<std::uint64_t>(piece));
        } else {
            out += piece;
        }
    };
    (append(pieces), ...);
    return out;
}

}  // namespace quarvine
