// The number protocol (+, -, *, /, ** and unary minus) of the eight algebraic classes.
#pragma once

#include <vector>

#include "py.hpp"

namespace quarvine::bind {

// Appends the number slots of the class wrapping `Value` (of family `Family`).
template <class Family, class Value>
void append_number_slots(std::vector<PyType_Slot>& slots);

}  // namespace quarvine::bind
