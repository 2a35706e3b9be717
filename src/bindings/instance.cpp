// Registration of the wrapping classes in their modules.
#include "instance.hpp"

#include <cstring>

namespace quarvine::bind {

bool add_class(PyObject* module, PyTypeObject* type) {
    const char* dotted = type->tp_name;
    const char* dot = std::strrchr(dotted, '.');
    const int status = PyModule_AddObjectRef(module, dot ? dot + 1 : dotted, reinterpret_cast<PyObject*>(type));
    Py_DECREF(type);
    return status == 0;
}

}  // namespace quarvine::bind
