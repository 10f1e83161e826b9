// Module entry: the interpreter calls PyInit_morvanta on import, which checks
// the interpreter version, creates the module and runs the module definition.

#include <exception>
#include <string>

#include <pybind11/pybind11.h>

#include "class_guards.hpp"
#include "containers/release_scope.hpp"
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
    bind_linear_regression(m);
    bind_sorting(m);
    bind_graph(m);

    // AVL tree maps
    bind_avl<int, int>(m, "Int", "Int");
    bind_avl<int, float>(m, "Int", "Float");
    bind_avl<int, double>(m, "Int", "Double");
    bind_avl<int, std::string>(m, "Int", "String");
    bind_avl<float, int>(m, "Float", "Int");
    bind_avl<float, float>(m, "Float", "Float");
    bind_avl<float, double>(m, "Float", "Double");
    bind_avl<float, std::string>(m, "Float", "String");
    bind_avl<double, int>(m, "Double", "Int");
    bind_avl<double, float>(m, "Double", "Float");
    bind_avl<double, double>(m, "Double", "Double");
    bind_avl<double, std::string>(m, "Double", "String");
    bind_avl<std::string, int>(m, "String", "Int");
    bind_avl<std::string, float>(m, "String", "Float");
    bind_avl<std::string, double>(m, "String", "Double");
    bind_avl<std::string, std::string>(m, "String", "String");

    // Tensor
    bind_tensor<float>(m, "Float");

    // Sequence containers: vectors
    bind_vector_wrapper<py::object>(m);
    bind_vector<int>(m, "Int");
    bind_vector<float>(m, "Float");
    bind_vector<double>(m, "Double");
    bind_vector<std::string>(m, "String");

    // Sequence containers: deques, lists, forward lists
    bind_deque_wrapper<py::object>(m);
    bind_deque<int>(m, "Int");
    bind_deque<float>(m, "Float");
    bind_deque<double>(m, "Double");
    bind_deque<std::string>(m, "String");

    bind_list_wrapper<py::object>(m);
    bind_list<int>(m, "Int");
    bind_list<float>(m, "Float");
    bind_list<double>(m, "Double");
    bind_list<std::string>(m, "String");

    bind_forward_list_wrapper<py::object>(m);
    bind_forward_list<int>(m, "Int");
    bind_forward_list<float>(m, "Float");
    bind_forward_list<double>(m, "Double");
    bind_forward_list<std::string>(m, "String");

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
    bind_unordered_set<int>(m, "Int");
    bind_unordered_set<float>(m, "Float");
    bind_unordered_set<double>(m, "Double");
    bind_unordered_set<std::string>(m, "String");
    bind_unordered_map<int, int>(m, "Int", "Int");
    bind_unordered_map<int, float>(m, "Int", "Float");
    bind_unordered_map<int, double>(m, "Int", "Double");
    bind_unordered_map<int, std::string>(m, "Int", "String");
    bind_unordered_map<float, int>(m, "Float", "Int");
    bind_unordered_map<float, float>(m, "Float", "Float");
    bind_unordered_map<float, double>(m, "Float", "Double");
    bind_unordered_map<float, std::string>(m, "Float", "String");
    bind_unordered_map<double, int>(m, "Double", "Int");
    bind_unordered_map<double, float>(m, "Double", "Float");
    bind_unordered_map<double, double>(m, "Double", "Double");
    bind_unordered_map<double, std::string>(m, "Double", "String");
    bind_unordered_map<std::string, int>(m, "String", "Int");
    bind_unordered_map<std::string, float>(m, "String", "Float");
    bind_unordered_map<std::string, double>(m, "String", "Double");
    bind_unordered_map<std::string, std::string>(m, "String", "String");

    // Sequence containers: stacks and queues
    bind_stack_wrapper<py::object>(m);
    bind_stack<int>(m, "Int");
    bind_stack<float>(m, "Float");
    bind_stack<double>(m, "Double");
    bind_stack<std::string>(m, "String");

    bind_queue_wrapper<py::object>(m);
    bind_queue<int>(m, "Int");
    bind_queue<float>(m, "Float");
    bind_queue<double>(m, "Double");
    bind_queue<std::string>(m, "String");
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

    // The importing thread's release state is set up now rather than at its
    // first release, which may come when memory has run out: the C library
    // cannot then allocate a module's thread-local data and ends the process.
    morvanta::detail::release_state();

    // The binding layer sets up its shared state (the first time in this
    // module) under PyGILState_Ensure, which only knows the first thread
    // state of each OS thread. In a sub-interpreter entered from a thread
    // that already has a thread state of another interpreter, it would wait
    // for the interpreter lock that this very thread holds, forever. Refuse
    // that import instead of hanging; once the main interpreter has imported
    // the module, sub-interpreters share it without coming here.
    if (py::detail::get_internals_pp() == nullptr && PyGILState_GetThisThreadState() != PyThreadState_Get()) {
        PyErr_SetString(PyExc_ImportError,
                        "morvanta cannot be imported first in a sub-interpreter: "
                        "import it in the main interpreter before any sub-interpreter does");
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
        morvanta::guard_module_classes(m);
        return m.ptr();
    } catch (py::error_already_set &e) {
        py::raise_from(e, PyExc_ImportError, "initialization failed");
    } catch (const std::exception &e) {
        py::set_error(PyExc_ImportError, e.what());
    }
    m.dec_ref();
    return nullptr;
}
