// The four moment-matrix classes: size, indexing, membership, get_canonical and the sparse export.
#include "moment_matrices.hpp"

#include <cstdint>
#include <vector>

#include "arguments.hpp"
#include "conversions.hpp"
#include "errors.hpp"
#include "instance.hpp"
#include "numbers.hpp"

namespace quarvine::bind {

namespace {

// Writes position maps as (rows, cols, data) tuples of lists. The lists share
// one int object per row or column number and one number object per run of
// equal coefficients (the 1s of a moment matrix), so a large export creates
// few objects besides the lists themselves.
template <class C>
class RowColDataWriter {
public:
    explicit RowColDataWriter(std::uint64_t size) : numbers_(static_cast<std::size_t>(size)) {}

    // A new tuple (rows, cols, data); null with an exception set on failure.
    [[nodiscard]] PyObject* tuple(PositionView<C> positions) {
        const auto n = static_cast<Py_ssize_t>(positions.size());
        auto rows = py::Object::steal(PyList_New(n));
        auto cols = py::Object::steal(PyList_New(n));
        auto data = py::Object::steal(PyList_New(n));
        if (!rows || !cols || !data) return nullptr;
        for (Py_ssize_t i = 0; i < n; ++i) {
            const Position<C> position = positions[static_cast<std::size_t>(i)];
            PyObject* row = number(position.row);
            PyObject* column = number(position.column);
            PyObject* coefficient = coefficients_.get(position.coefficient);
            if (row == nullptr || column == nullptr || coefficient == nullptr) return nullptr;
            PyList_SET_ITEM(rows.get(), i, Py_NewRef(row));
            PyList_SET_ITEM(cols.get(), i, Py_NewRef(column));
            PyList_SET_ITEM(data.get(), i, Py_NewRef(coefficient));
        }
        return PyTuple_Pack(3, rows.get(), cols.get(), data.get());
    }

private:
    // Borrowed references, owned by the writer.
    PyObject* number(std::uint32_t k) {
        if (k >= numbers_.size()) numbers_.resize(std::size_t{k} + 1);  // positions lie below the size
        if (!numbers_[k]) numbers_[k] = py::Object::steal(PyLong_FromUnsignedLong(k));
        return numbers_[k].get();
    }
    std::vector<py::Object> numbers_;
    RepeatedNumber<C> coefficients_;
};

// Pauses the cyclic garbage collector while an export builds its many lists
// and tuples, none of which can be part of a cycle: each collection that
// their allocations would trigger traverses all the containers made so far.
class GcPause {
public:
    GcPause() noexcept : was_enabled_(PyGC_Disable() == 1) {}
    GcPause(const GcPause&) = delete;
    GcPause& operator=(const GcPause&) = delete;
    ~GcPause() {
        if (was_enabled_) PyGC_Enable();
    }

private:
    bool was_enabled_;
};

template <class Family, class C>
struct MomentMatrixText;

template <>
struct MomentMatrixText<Commutative, double> {
    static constexpr const char* class_name = "quarvine.relaxations.RealValuedCommutativeMomentMatrix";
};
template <>
struct MomentMatrixText<Commutative, Complex> {
    static constexpr const char* class_name = "quarvine.relaxations.ComplexValuedCommutativeMomentMatrix";
};
template <>
struct MomentMatrixText<NonCommutative, double> {
    static constexpr const char* class_name = "quarvine.relaxations.RealValuedNonCommutativeMomentMatrix";
};
template <>
struct MomentMatrixText<NonCommutative, Complex> {
    static constexpr const char* class_name = "quarvine.relaxations.ComplexValuedNonCommutativeMomentMatrix";
};

template <class Family, class C>
const MomentMatrixOf<Family, C>& matrix_of(PyObject* self) {
    return *self_value<SharedMomentMatrix<Family, C>>(self).matrix;
}

template <class Family, class C>
PyObject* size_getter(PyObject* self, void*) {
    return PyLong_FromUnsignedLongLong(matrix_of<Family, C>(self).size());
}

// matrix[key]: the positions of the key itself, or those its plain adjoint
// names; no substitution rules apply.
template <class Family, class C>
PyObject* subscript(PyObject* self, PyObject* key) {
    typename Types<Family>::Monomial m;
    if (!to_monomial<Family>(key, m)) return nullptr;
    const auto& matrix = matrix_of<Family, C>(self);
    const auto positions = matrix.lookup(m);
    if (!positions) {
        const std::string message = missing_monomial_message(m);
        const auto text = py::Object::steal(
            PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
        if (text) PyErr_SetObject(PyExc_KeyError, text.get());
        return nullptr;
    }
    return RowColDataWriter<C>(0).tuple(*positions);
}

// `key in matrix`: exactly when matrix[key] succeeds; an object that is not
// a monomial of the family is not in the matrix. Interruptions raised while
// converting the key propagate.
template <class Family, class C>
int contains(PyObject* self, PyObject* key) noexcept {
    return guarded_truth([&]() -> PyObject* {
        typename Types<Family>::Monomial m;
        if (!to_monomial<Family>(key, m)) {
            return discard_conversion_error() ? Py_False : nullptr;
        }
        return matrix_of<Family, C>(self).lookup(m) ? Py_True : Py_False;
    });
}

template <class Family, class C>
PyObject* get_canonical_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    using Monomial = typename Types<Family>::Monomial;
    static const char* const names[] = {"monomial"};
    static const Signature signature{"get_canonical", names, 1, 1, 1};
    PyObject* argument = nullptr;
    if (!match_arguments(signature, args, nargs, kwnames, &argument) ||
        !check_instance(argument, signature, 0, ClassOf<Monomial>::type))
        return nullptr;
    const Monomial& m = self_value<Monomial>(argument);
    auto canonical = matrix_of<Family, C>(self).get_canonical(m, RewritingStrategy::None, {});
    if (!canonical) return raise(canonical.error());
    auto key = py::Object::steal(wrap(std::move(canonical.value().monomial)));
    if (!key) return nullptr;
    return PyTuple_Pack(3, key.get(), canonical.value().via_adjoint ? Py_True : Py_False,
                        canonical.value().real ? Py_True : Py_False);
}

// {canonical monomial: ((rows, cols, data), (rows, cols, data) or None)}, in key order.
template <class Family, class C>
PyObject* as_row_col_data_format(PyObject* self, PyObject*) {
    const auto& matrix = matrix_of<Family, C>(self);
    const GcPause pause;
    RowColDataWriter<C> writer(matrix.size());
    auto dict = py::Object::steal(PyDict_New());
    if (!dict) return nullptr;
    for (std::size_t entry = 0; entry < matrix.entry_count(); ++entry) {
        const auto key = py::Object::steal(wrap(matrix.key(entry)));
        if (!key) return nullptr;
        const auto positions = py::Object::steal(writer.tuple(matrix.positions(entry)));
        if (!positions) return nullptr;
        py::Object adjoint = py::Object::borrow(Py_None);
        if (const auto adjoint_positions = matrix.adjoint_positions(entry)) {
            adjoint = py::Object::steal(writer.tuple(*adjoint_positions));
            if (!adjoint) return nullptr;
        }
        const auto value = py::Object::steal(PyTuple_Pack(2, positions.get(), adjoint.get()));
        if (!value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return nullptr;
    }
    return dict.release();
}

// No length, iteration, comparison, hash or text of their own.
template <class Family, class C>
bool add_moment_matrix_class(PyObject* module) {
    using Value = SharedMomentMatrix<Family, C>;
    static PyMethodDef methods[] = {
        {"get_canonical", fastcall_entry<get_canonical_method<Family, C>>(), METH_FASTCALL | METH_KEYWORDS,
         "get_canonical($self, monomial)\n--\n\n"},
        {"as_row_col_data_format", Guard<as_row_col_data_format<Family, C>>::call, METH_NOARGS,
         "as_row_col_data_format($self)\n--\n\n"},
        {nullptr, nullptr, 0, nullptr},
    };
    static PyGetSetDef getters[] = {
        {"size", size_getter<Family, C>, nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<Value>)},
        {Py_tp_doc, const_cast<char*>("")},
        {Py_tp_methods, methods},
        {Py_tp_getset, getters},
        {Py_mp_subscript, reinterpret_cast<void*>(Guard<subscript<Family, C>>::call)},
        {Py_sq_contains, reinterpret_cast<void*>(contains<Family, C>)},
        {0, nullptr},
    };
    PyTypeObject* type = create_class<Value>(MomentMatrixText<Family, C>::class_name, slots);
    return type != nullptr && add_class(module, type);
}

}  // namespace

bool add_moment_matrix_classes(PyObject* module) {
    return add_moment_matrix_class<Commutative, double>(module) &&
           add_moment_matrix_class<Commutative, Complex>(module) &&
           add_moment_matrix_class<NonCommutative, double>(module) &&
           add_moment_matrix_class<NonCommutative, Complex>(module);
}

}  // namespace quarvine::bind
