// Module entry: the interpreter calls PyInit_morvanta on import, which checks
// the interpreter version, creates the module and runs the module definition.

#include <exception>
#include <string>

#include <pybind11/pybind11.h>

#include "registrations.hpp"
#include "version_check.hpp"

namespace py = pybind11;

namespace {

// Single-phase initialisation: no docstring, no per-module state. Zero-filled
// as a static; create_extension_module fills in the rest.
PyModuleDef pybind11_module_def_morvanta;

// Registers every class, in the module's fixed order, and nothing else.
void pybind11_init_morvanta(py::module_ &m) {
    // Algorithms

    // AVL tree maps

    // Tensor

    // Sequence containers: vectors
    bind_vector_wrapper<py::object>(m);
    bind_vector<int>(m, "Int");
    bind_vector<float>(m, "Float");
    bind_vector<double>(m, "Double");
    bind_vector<std::string>(m, "String");

    // Sequence containers: deques, lists, forward lists

    // Associative containers: sets and maps
    bind_set_wrapper<py::object>(m);
    bind_set<int>(m, "Int");
    bind_set<float>(m, "Float");
    bind_set<double>(m, "Double");
    bind_set<std::string>(m, "String");
    bind_map_wrapper<py::object, py::object>(m);
    bind_map<int, int>(m, "Int", "Int");
    bind_map<int, float>(m, "Int", "Float");
    bind_map<int, double>(m, "Int", "Double");
    bind_map<int, std::string>(m, "Int", "String");
    bind_map<float, int>(m, "Float", "Int");
    bind_map<float, float>(m, "Float", "Float");
    bind_map<float, double>(m, "Float", "Double");
    bind_map<float, std::string>(m, "Float", "String");
    bind_map<double, int>(m, "Double", "Int");
    bind_map<double, float>(m, "Double", "Float");
    bind_map<double, double>(m, "Double", "Double");
    bind_map<double, std::string>(m, "Double", "String");
    bind_map<std::string, int>(m, "String", "Int");
    bind_map<std::string, float>(m, "String", "Float");
    bind_map<std::string, double>(m, "String", "Double");
    bind_map<std::string, std::string>(m, "String", "String");

    // Associative containers: hashed sets and maps

    // Sequence containers: stacks and queues
}

}  // namespace

extern "C" PYBIND11_EXPORT PyObject *PyInit_morvanta() {
    static const char compiled_version[] =
        PYBIND11_TOSTRING(PY_MAJOR_VERSION) "." PYBIND11_TOSTRING(PY_MINOR_VERSION);
    const char *runtime_version = Py_GetVersion();
    if (!morvanta::version_compatible(runtime_version, compiled_version)) {
        PyErr_Format(PyExc_ImportError,
                     "Python version mismatch: module was compiled for Python %s, "
                     "but the interpreter version is incompatible: %s.",
                     compiled_version, runtime_version);
        return nullptr;
    }

    py::module_ m;
    try {
        py::detail::get_internals();
        m = py::module_::create_extension_module("morvanta", nullptr, &pybind11_module_def_morvanta);
    } catch (py::error_already_set &e) {
        // Setting up the binding layer or creating the module failed: hand
        // the interpreter the error it raised.
        e.restore();
        return nullptr;
    } catch (const std::exception &e) {
        py::set_error(PyExc_ImportError, e.what());
        return nullptr;
    }

    // create_extension_module hands back a borrowed handle to the new
    // reference that PyModule_Create made; that reference is the one the
    // interpreter receives on success, and is dropped on failure.
    try {
        pybind11_init_morvanta(m);
        return m.ptr();
    } catch (py::error_already_set &e) {
        py::raise_from(e, PyExc_ImportError, "initialization failed");
    } catch (const std::exception &e) {
        py::set_error(PyExc_ImportError, e.what());
    }
    m.dec_ref();
    return nullptr;
}
