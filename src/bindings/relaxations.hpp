// The four relaxation classes, which hand a finished relaxation to Python.
#pragma once

#include "../core/sdp_relaxation.hpp"
#include "family.hpp"

namespace quarvine::bind {

template <class Family, class C>
using SdpRelaxationOf = SdpRelaxation<typename Types<Family>::Monomial, C>;

// Creates the four relaxation classes and adds them to `module`: real before
// complex, commutative before non-commutative.
[[nodiscard]] bool add_relaxation_classes(PyObject* module);

}  // namespace quarvine::bind
