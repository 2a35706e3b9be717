// The module tree: eleven entry points, their build procedures and their sys.modules keys.
#include <Python.h>

#include "../core/cancel.hpp"
#include "constraints.hpp"
#include "errors.hpp"
#include "family.hpp"
#include "get_relaxation.hpp"
#include "log_bridge.hpp"
#include "moment_matrices.hpp"
#include "relaxations.hpp"
#include "rewriting.hpp"

namespace quarvine::bind {
namespace {

// Builds the extension's tree of Python modules and serves each one from a PyInit entry point.
// Each ModuleSpec pairs a module definition with its build procedure and keeps the module object
// once a build has succeeded. Every entry point goes through module_of, which refuses
// sub-interpreters, creates the module, runs its build and hands out a new reference to the kept
// object. A parent's build calls add_submodule for each child; this builds the child through the
// same module_of path, attaches it and registers it in sys.modules. So importing a child by its
// own entry point and reaching it through its parent give the same object.
struct ModuleSpec {
    PyModuleDef definition;
    bool (*build)(PyObject* module);
    // Set only for the top module; when its PyModule_Create fails, that error is returned
    // unchanged instead of being replaced by an internal error.
    bool is_top = false;
    PyObject* instance = nullptr;  // one module object per definition per process
};

// A size of 0 rather than -1: CPython then calls the entry point again for
// every later import, also from a sub-interpreter, which it refuses; with -1
// it would copy the cached module into the sub-interpreter without asking.
PyModuleDef definition(const char* name, const char* doc) {
    // No method table, slots or state hooks: every attribute a module has comes from its build
    // procedure.
    return PyModuleDef{PyModuleDef_HEAD_INIT, name, doc, 0, nullptr, nullptr, nullptr, nullptr, nullptr};
}

// The module object of `spec`, built on first request: a new reference, or
// null with an exception set.
PyObject* module_of(ModuleSpec& spec) {
    // Checked before anything is created, so the per-process module objects are never handed to
    // another interpreter.
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        PyErr_SetString(PyExc_ImportError, "quarvine._accelerate cannot be imported in a sub-interpreter");
        return nullptr;
    }
    if (spec.instance == nullptr) {
        // Runs before any module exists, because the failure path just below reports through
        // internal_error.
        if (!create_internal_error_type()) return nullptr;
        PyObject* module = PyModule_Create(&spec.definition);
        if (module == nullptr) {
            if (spec.is_top) return nullptr;
            // For a child module, the creation error is cleared and replaced by an internal error
            // naming the module, for example "could not create the module _commutative_operators".
            PyErr_Clear();
            return raise(internal_error(std::string("could not create the module ") + spec.definition.m_name));
        }
#if PY_VERSION_HEX >= 0x030D0000 && defined(Py_GIL_DISABLED)
        // On free-threaded builds from 3.13 on, marks the module as needing the GIL; if that
        // fails, the module is dropped and the exception stays set.
        if (PyUnstable_Module_SetGIL(module, Py_MOD_GIL_USED) < 0) {
            Py_DECREF(module);
            return nullptr;
        }
#endif
        // A failed build releases the partly built module and leaves instance null, so the next
        // import builds it again. Children that were already built stay kept in their own specs.
        if (!spec.build(module)) {
            Py_DECREF(module);
            return nullptr;
        }
        spec.instance = module;
    }
    // The spec's own reference is never released, so the module lives as long as the process.
    return Py_NewRef(spec.instance);
}

// Adds the module of `child` to `parent` as `attribute`, then stores that
// attribute, read back from the parent, in sys.modules under `key`.
bool add_submodule(PyObject* parent, const char* attribute, ModuleSpec& child, const char* key) {
    PyObject* module = module_of(child);
    if (module == nullptr) return false;
    // PyModule_AddObjectRef does not steal, so the reference from module_of is released right
    // after, whatever the outcome.
    const int added = PyModule_AddObjectRef(parent, attribute, module);
    Py_DECREF(module);
    if (added < 0) return false;

    const auto sys = py::Object::steal(PyImport_ImportModule("sys"));
    if (!sys) return false;
    const auto modules = py::Object::steal(PyObject_GetAttrString(sys.get(), "modules"));
    if (!modules) return false;
    // PyDict_SetItemString needs a real dict, so a replaced sys.modules is rejected with
    // TypeError.
    if (!PyDict_Check(modules.get())) {
        PyErr_SetString(PyExc_TypeError, "sys.modules is not a dict");
        return false;
    }
    // Read back from the parent rather than reusing the pointer, so sys.modules holds exactly what
    // the parent exposes under that attribute.
    const auto registered = py::Object::steal(PyObject_GetAttrString(parent, attribute));
    return registered && PyDict_SetItemString(modules.get(), key, registered.get()) == 0;
}

// The six leaf modules, one operators, monomials and polynomials trio per family, each built by
// the family's instantiation of a shared template.
ModuleSpec commutative_operators{definition("_commutative_operators", nullptr), build_operators_module<Commutative>};
ModuleSpec commutative_monomials{definition("_commutative_monomials", nullptr), build_monomials_module<Commutative>};
ModuleSpec commutative_polynomials_leaf{definition("_commutative_polynomials", nullptr),
                                        build_polynomials_module<Commutative>};
ModuleSpec noncommutative_operators{definition("_noncommutative_operators", nullptr),
                                    build_operators_module<NonCommutative>};
ModuleSpec noncommutative_monomials{definition("_noncommutative_monomials", nullptr),
                                    build_monomials_module<NonCommutative>};
ModuleSpec noncommutative_polynomials_leaf{definition("_noncommutative_polynomials", nullptr),
                                           build_polynomials_module<NonCommutative>};

bool build_commutative_polynomials(PyObject* module) {
    // The && chain stops at the first failure; children added before it stay attached, and the
    // caller then releases this module.
    return add_submodule(module, "_commutative_operators", commutative_operators,
                         "quarvine._accelerate.polynomials.commutative_polynomials._operators") &&
           add_submodule(module, "_commutative_monomials", commutative_monomials,
                         "quarvine._accelerate.polynomials.commutative_polynomials._monomials") &&
           add_submodule(module, "_commutative_polynomials", commutative_polynomials_leaf,
                         "quarvine._accelerate.polynomials.commutative_polynomials._polynomials");
}

bool build_noncommutative_polynomials(PyObject* module) {
    return add_submodule(module, "_noncommutative_operators", noncommutative_operators,
                         "quarvine._accelerate.polynomials.noncommutative_polynomials._operators") &&
           add_submodule(module, "_noncommutative_monomials", noncommutative_monomials,
                         "quarvine._accelerate.polynomials.noncommutative_polynomials._monomials") &&
           add_submodule(module, "_noncommutative_polynomials", noncommutative_polynomials_leaf,
                         "quarvine._accelerate.polynomials.noncommutative_polynomials._polynomials");
}

ModuleSpec commutative_polynomials{definition("commutative_polynomials", nullptr), build_commutative_polynomials};
ModuleSpec noncommutative_polynomials{definition("noncommutative_polynomials", nullptr),
                                      build_noncommutative_polynomials};

bool build_polynomials(PyObject* module) {
    // The rewriting strategy is added to this module before either family's subtree is built.
    return add_rewriting_strategy(module) &&
           add_submodule(module, "commutative_polynomials", commutative_polynomials,
                         "quarvine._accelerate.polynomials.commutative_polynomials") &&
           add_submodule(module, "noncommutative_polynomials", noncommutative_polynomials,
                         "quarvine._accelerate.polynomials.noncommutative_polynomials");
}

ModuleSpec polynomials{definition("polynomials", nullptr), build_polynomials};
// The classes of the relaxations module, in order.
bool build_relaxations(PyObject* module) {
    // Classes are added in this fixed order; the first failure stops the rest and fails the build.
    return add_constraint_classes(module) && add_moment_matrix_classes(module) && add_relaxation_classes(module) &&
           add_get_relaxation(module);
}

ModuleSpec relaxations{definition("relaxations", nullptr), build_relaxations};

// The core's cancellation check: runs pending signal handlers, so Ctrl-C
// stops a long operation with KeyboardInterrupt.
bool signal_raised() noexcept { return PyErr_CheckSignals() != 0; }

bool build_accelerate(PyObject* module) {
    // Both hooks are installed only when the top module is built. Importing a submodule directly
    // by its own entry point builds just that spec and its descendants, without them.
    install_log_bridge();
    cancel::install(signal_raised);
    return add_submodule(module, "polynomials", polynomials, "quarvine._accelerate.polynomials") &&
           add_submodule(module, "relaxations", relaxations, "quarvine._accelerate.relaxations");
}

// The only spec with is_top set and the only one with a docstring.
ModuleSpec accelerate{
    definition("_accelerate",
               "Compiled core of quarvine: operators, monomials, polynomials and moment-based SDP relaxations."),
    build_accelerate, true};

}  // namespace
}  // namespace quarvine::bind

// Each entry point is guarded: no C++ exception may leave through extern "C".
#define QUARVINE_ENTRY_POINT(name, spec)                          \
    PyMODINIT_FUNC PyInit_##name() {                              \
        using namespace quarvine::bind;                           \
        return guarded([] { return module_of(spec); });           \
    }

extern "C" {
// Eleven entry points, one per spec; each returns the shared module of its spec, so a repeated
// import yields the same object.
QUARVINE_ENTRY_POINT(_accelerate, accelerate)
QUARVINE_ENTRY_POINT(polynomials, polynomials)
QUARVINE_ENTRY_POINT(commutative_polynomials, commutative_polynomials)
QUARVINE_ENTRY_POINT(noncommutative_polynomials, noncommutative_polynomials)
QUARVINE_ENTRY_POINT(_commutative_operators, commutative_operators)
QUARVINE_ENTRY_POINT(_commutative_monomials, commutative_monomials)
QUARVINE_ENTRY_POINT(_commutative_polynomials, commutative_polynomials_leaf)
QUARVINE_ENTRY_POINT(_noncommutative_operators, noncommutative_operators)
QUARVINE_ENTRY_POINT(_noncommutative_monomials, noncommutative_monomials)
QUARVINE_ENTRY_POINT(_noncommutative_polynomials, noncommutative_polynomials_leaf)
QUARVINE_ENTRY_POINT(relaxations, relaxations)
}
