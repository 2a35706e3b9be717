// Fast-call argument matching and the converters of single arguments.
#pragma once

#include <cstdint>

#include "py.hpp"

namespace quarvine::bind {

// Names of a function's parameters: the first `positional` may be passed
// either way, the others only by keyword; the first `required` must be given.
struct Signature {
    const char* function;
    const char* const* names;
    int count;
    int positional;
    int required;
};

// Matches fast-call arguments against `signature` into `out` (borrowed
// references, null where absent). Raises TypeError and returns false on a
// missing, surplus, repeated or unknown argument.
[[nodiscard]] bool match_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                                   PyObject* kwnames, PyObject** out);

// Argument converters; each names the argument in its error message.
[[nodiscard]] bool convert_u8(PyObject* value, const Signature& signature, int i, std::uint8_t& out);
[[nodiscard]] bool convert_char(PyObject* value, const Signature& signature, int i, char32_t& out);
[[nodiscard]] bool convert_bool(PyObject* value, const Signature& signature, int i, bool& out);
[[nodiscard]] bool convert_double(PyObject* value, const Signature& signature, int i, double& out);
[[nodiscard]] bool check_dict(PyObject* value, const Signature& signature, int i);
[[nodiscard]] bool check_list(PyObject* value, const Signature& signature, int i);
// An instance of `type` (or of a subclass); the message names the class.
[[nodiscard]] bool check_instance(PyObject* value, const Signature& signature, int i, PyTypeObject* type);

}  // namespace quarvine::bind
