// Printed forms of coefficients.
#include "number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "text.hpp"

namespace quarvine {

// Takes the shortest digits that read back to the same double, with the exponent of the first
// digit, and places the decimal point by hand. Example: 0.00125 prints in scientific form as
// "1.25e-03", giving digits "125" and exponent −3, so integer_digits is −2 and the output is "0."
// followed by two zeros and "125". Zero comes back as "0".
void append_number(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    // The shortest digits that read back to the same double, then written out
    // positionally: scientific form "d.ddde±x" gives the digits and exponent.
    char buffer[32];
    *std::to_chars(buffer, buffer + sizeof buffer - 1, value, std::chars_format::scientific).ptr = '\0';
    const char* at = buffer;
    if (*at == '-') {
        out += '-';
        ++at;
    }
    std::string digits;
    for (; *at != 'e'; ++at)
        if (*at != '.') digits += *at;
    const int exponent = std::atoi(at + 1);  // of the first digit
    const int integer_digits = exponent + 1;
    if (integer_digits <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-integer_digits), '0');
        out += digits;
    } else if (static_cast<std::size_t>(integer_digits) >= digits.size()) {
        out += digits;
        out.append(static_cast<std::size_t>(integer_digits) - digits.size(), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(integer_digits));
        out += '.';
        out.append(digits, static_cast<std::size_t>(integer_digits));
    }
}

// Each sign is written here and the magnitude is passed on, so no part gets two signs. Example:
// {1, −2} gives "1-2i".
void append_number(std::string& out, Complex value) {
    if (value.re < 0) {
        out += '-';
        append_number(out, -value.re);
    } else {
        append_number(out, value.re);
    }
    if (value.im < 0) {
        out += '-';
        append_number(out, -value.im);
    } else {
        out += '+';
        append_number(out, value.im);
    }
    out += 'i';
}

Result<double> try_into_real(Complex value) {
    // Only an imaginary part equal to zero passes; −0.0 compares equal to 0.0 and passes too.
    if (value.im != 0.0 || std::isnan(value.im)) {
        return value_error(concat("Can't convert complex number ", number_text(value.re), "+i",
                                  number_text(value.im), " with non-zero imaginary part to a real number."));
    }
    return value.re;
}

}  // namespace quarvine
