// The function get_relaxation, the entry from Python to the relaxation builder.
#pragma once

#include "py.hpp"

namespace quarvine::bind {

// Adds get_relaxation to `module`.
[[nodiscard]] bool add_get_relaxation(PyObject* module);

}  // namespace quarvine::bind
