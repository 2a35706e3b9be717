// Fast-call argument matching and the converters of single arguments.
#include "arguments.hpp"

#include <cstdio>
#include <cstring>

#include "numbers.hpp"

namespace quarvine::bind {

// Binds fast-call arguments to the parameters of a Signature, then converts or checks them one at
// a time. On a bad argument it raises TypeError, ValueError or OverflowError naming both the
// function and the parameter. match_arguments runs first and fills a borrowed-reference array
// indexed like signature.names. Each converter then takes one slot with its index i, so its
// message can quote names[i]. Every function returns false with a Python exception set on failure,
// so callers only need to propagate null.
bool match_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                     PyObject** out) {
    // Every slot starts null so the later duplicate and missing checks can tell absent slots
    // apart; out must hold at least signature.count entries.
    for (int i = 0; i < signature.count; ++i) out[i] = nullptr;
    // Example: positional 2 with three arguments given gives "takes at most 2 positional arguments
    // (3 given)"; keyword-only slots can never be filled by position.
    if (nargs > signature.positional) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %d positional argument%s (%zd given)", signature.function,
                     signature.positional, signature.positional == 1 ? "" : "s", nargs);
        return false;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
    // Keyword values follow the positional ones in args, in kwnames order; kwnames is null when
    // there are none.
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* name = PyTuple_GET_ITEM(kwnames, k);
        int found = -1;
        for (int i = 0; i < signature.count && found < 0; ++i)
            if (PyUnicode_CompareWithASCIIString(name, signature.names[i]) == 0) found = i;
        if (found < 0) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", signature.function, name);
            return false;
        }
        // A name that matches a slot already filled by position fails. For example, names
        // {"a","b"} and f(1, a=2) report position 1.
        if (out[found] != nullptr) {
            PyErr_Format(PyExc_TypeError, "argument for %s() given by name ('%s') and position (%d)",
                         signature.function, signature.names[found], found + 1);
            return false;
        }
        out[found] = args[nargs + k];
    }
    // Only the first `required` slots are checked, so optional slots stay null for the caller to
    // default.
    for (int i = 0; i < signature.required; ++i) {
        if (out[i] == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %d)", signature.function,
                         signature.names[i], i + 1);
            return false;
        }
    }
    return true;
}

namespace {
// Always returns false, so callers can write `return wrong_type(...)`.
bool wrong_type(PyObject* value, const Signature& signature, int i, const char* expected) {
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be %s, not %.200s", signature.function,
                 signature.names[i], expected, Py_TYPE(value)->tp_name);
    return false;
}
}  // namespace

bool convert_u8(PyObject* value, const Signature& signature, int i, std::uint8_t& out) {
    // Anything with __index__ passes this test, bool included, so True converts to 1; floats are
    // refused.
    if (!PyIndex_Check(value)) return wrong_type(value, signature, i, "int");
    const auto integer = py::Object::steal(PyNumber_Index(value));
    if (!integer) return false;
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(integer.get(), &overflow);
    // -1 with no error set is a genuine value, which the range check below then rejects.
    if (number == -1 && PyErr_Occurred()) return false;
    // Example: 256 or -1 raise OverflowError, as does anything beyond long long, which sets
    // overflow.
    if (overflow != 0 || number < 0 || number > 255) {
        PyErr_Format(PyExc_OverflowError, "%s() argument '%s' must be an integer from 0 to 255, not %R",
                     signature.function, signature.names[i], integer.get());
        return false;
    }
    out = static_cast<std::uint8_t>(number);
    return true;
}

bool convert_char(PyObject* value, const Signature& signature, int i, char32_t& out) {
    if (!PyUnicode_Check(value)) return wrong_type(value, signature, i, "str");
    const Py_ssize_t length = PyUnicode_GetLength(value);
    // The length counts code points, so one astral character passes.
    if (length != 1) {
        PyErr_Format(PyExc_ValueError, "%s() argument '%s' must be a single character, not a string of length %zd",
                     signature.function, signature.names[i], length);
        return false;
    }
    const Py_UCS4 character = PyUnicode_ReadChar(value, 0);
    if (character >= 0xD800 && character <= 0xDFFF) {
        // A lone surrogate has no UTF-8 form, so nothing naming it could be printed.
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(character));
        PyErr_Format(PyExc_ValueError, "%s() argument '%s' must not be a surrogate code point, but %R is %s",
                     signature.function, signature.names[i], value, code);
        return false;
    }
    out = static_cast<char32_t>(character);
    return true;
}

bool convert_bool(PyObject* value, const Signature& signature, int i, bool& out) {
    // Only True and False pass; the ints 0 and 1 are refused.
    if (!PyBool_Check(value)) return wrong_type(value, signature, i, "bool");
    out = value == Py_True;
    return true;
}

bool convert_double(PyObject* value, const Signature& signature, int i, double& out) {
    const Read read = read_real(value, out);
    // On Raised the exception is already set and false is returned as is.
    if (read == Read::Refused) return wrong_type(value, signature, i, "a real number");
    return read == Read::Value;
}

bool check_dict(PyObject* value, const Signature& signature, int i) {
    return PyDict_Check(value) || wrong_type(value, signature, i, "dict");
}

bool check_list(PyObject* value, const Signature& signature, int i) {
    return PyList_Check(value) || wrong_type(value, signature, i, "list");
}

bool check_instance(PyObject* value, const Signature& signature, int i, PyTypeObject* type) {
    if (PyObject_TypeCheck(value, type)) return true;
    // Only the part after the last dot is named, so "pkg.mod.Foo" reads "Foo".
    const char* dot = std::strrchr(type->tp_name, '.');
    return wrong_type(value, signature, i, dot ? dot + 1 : type->tp_name);
}

}  // namespace quarvine::bind
