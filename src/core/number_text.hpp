// Printed forms of coefficients: shortest round-trip decimals, never with an exponent.
#pragma once

#include <string>

#include "complex.hpp"
#include "result.hpp"

namespace quarvine {

void append_number(std::string& out, double value);
void append_number(std::string& out, Complex value);

template <class T>
[[nodiscard]] std::string number_text(T value) {
    std::string out;
    append_number(out, value);
    return out;
}

// The real value of a complex number whose imaginary part is exactly zero.
[[nodiscard]] Result<double> try_into_real(Complex value);

}  // namespace quarvine
