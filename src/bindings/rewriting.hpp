// The Python class RewritingStrategy, and the core strategy behind its instances.
#pragma once

#include <optional>

#include "../core/rewriting.hpp"
#include "py.hpp"

namespace quarvine::bind {

// Creates the class RewritingStrategy with its two instances as the class
// attributes `None` and `Greedy`, and adds it to `module`.
[[nodiscard]] bool add_rewriting_strategy(PyObject* module);

// The strategy of `object` if it is one of the RewritingStrategy instances.
[[nodiscard]] std::optional<RewritingStrategy> strategy_of(PyObject* object) noexcept;

// The RewritingStrategy instance of `strategy` (a borrowed reference), once the class exists.
[[nodiscard]] PyObject* strategy_object(RewritingStrategy strategy) noexcept;

}  // namespace quarvine::bind
