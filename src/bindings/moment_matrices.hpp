// The four moment-matrix classes, which hand finished moment and localising matrices to Python.
#pragma once

#include "../core/moment_matrix.hpp"
#include "family.hpp"
#include "py.hpp"

namespace quarvine::bind {

template <class Family, class C>
using MomentMatrixOf = MomentMatrix<typename Types<Family>::Monomial, C>;

// What a moment-matrix object holds: one of a relaxation's matrices, and a
// reference to the relaxation object that keeps it. A relaxation never
// changes once built, so sharing its matrix behaves as the copy each getter
// hands out, without copying what can take gigabytes.
template <class Family, class C>
struct SharedMomentMatrix {
    py::Object owner;
    const MomentMatrixOf<Family, C>* matrix;
};

// Creates the four moment-matrix classes and adds them to `module`: real
// before complex, commutative before non-commutative.
[[nodiscard]] bool add_moment_matrix_classes(PyObject* module);

}  // namespace quarvine::bind
