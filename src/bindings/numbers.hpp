// Python numbers read as real and complex scalars.
#pragma once

#include "py.hpp"

namespace quarvine::bind {

// Python's float and complex conversions, with any error they raise discarded.
[[nodiscard]] bool try_as_double(PyObject* value, double& out) noexcept;
[[nodiscard]] bool try_as_complex(PyObject* value, double& re, double& im) noexcept;

}  // namespace quarvine::bind
