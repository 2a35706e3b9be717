// The Python class RewritingStrategy, and the core strategy behind its instances.
#pragma once

#include "../core/rewriting.hpp"
#include "py.hpp"

namespace quarvine::bind {

// Creates the class RewritingStrategy with its two instances as the class
// attributes `None` and `Greedy`, and adds it to `module`.
[[nodiscard]] bool add_rewriting_strategy(PyObject* module);

}  // namespace quarvine::bind
