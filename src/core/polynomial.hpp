// Polynomials: the value type, its printing and its arithmetic.
#pragma once

#include "polynomial_arithmetic.hpp"
#include "polynomial_text.hpp"
#include "polynomial_value.hpp"
#include "term_accumulator.hpp"
