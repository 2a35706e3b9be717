// Printed forms of coefficients.
#include "number_text.hpp"

#include <charconv>
#include <cmath>

#include "text.hpp"

namespace quarvine {

void append_number(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    // Fixed notation without a precision gives the shortest digits that read
    // back to the same double; the largest double needs 309 digits.
    char buffer[400];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
    out.append(buffer, end);
}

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
    if (value.im != 0.0 || std::isnan(value.im)) {
        return value_error(concat("Can't convert complex number ", number_text(value.re), "+i",
                                  number_text(value.im), " with non-zero imaginary part to a real number."));
    }
    return value.re;
}

}  // namespace quarvine
