// The four moment-matrix classes, and the (rows, cols, data) lists they and the relaxations export.
#pragma once

#include <span>

#include "../core/moment_matrix.hpp"
#include "family.hpp"

namespace quarvine::bind {

template <class Family, class C>
using MomentMatrixOf = MomentMatrix<typename Types<Family>::Monomial, C>;

// A new tuple (rows, cols, data) of three lists, one element per position:
// rows and cols as ints, data as floats or complex numbers. Null with an
// exception set on failure.
template <class C>
[[nodiscard]] PyObject* row_col_data_tuple(std::span<const Position<C>> positions);

// Creates the four moment-matrix classes and adds them to `module`: real
// before complex, commutative before non-commutative.
[[nodiscard]] bool add_moment_matrix_classes(PyObject* module);

}  // namespace quarvine::bind
