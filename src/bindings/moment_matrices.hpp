// The four moment-matrix classes, which hand finished moment and localising matrices to Python.
#pragma once

#include "../core/moment_matrix.hpp"
#include "family.hpp"

namespace quarvine::bind {

template <class Family, class C>
using MomentMatrixOf = MomentMatrix<typename Types<Family>::Monomial, C>;

// Creates the four moment-matrix classes and adds them to `module`: real
// before complex, commutative before non-commutative.
[[nodiscard]] bool add_moment_matrix_classes(PyObject* module);

}  // namespace quarvine::bind
