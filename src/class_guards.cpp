#include "class_guards.hpp"

#include <algorithm>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include <cxxabi.h>

namespace py = pybind11;

namespace morvanta {
namespace {

// ---- "__class__" ---------------------------------------------------------

PyObject *read_class(PyObject *self, void *) {
    PyObject *type = reinterpret_cast<PyObject *>(Py_TYPE(self));
    Py_INCREF(type);
    return type;
}

int refuse_class_change(PyObject *self, PyObject *, void *) {
    PyErr_Format(PyExc_TypeError, "__class__ assignment is not supported for '%s' objects", Py_TYPE(self)->tp_name);
    return -1;
}

PyGetSetDef class_attribute = {"__class__", read_class, refuse_class_change, nullptr, nullptr};

// ---- "__init__" ----------------------------------------------------------

// Instances whose __init__ is running. All access is under the interpreter
// lock; entries of different threads may interleave, so each call removes
// its own entry rather than the last one.
std::vector<PyObject *> &instances_in_init() {
    static std::vector<PyObject *> instances;
    return instances;
}

// The guard function of one class: its method definition (which must live
// as long as the function) and the binding layer's own __init__.
struct InitGuard {
    PyMethodDef def{};
    std::string doc;
    PyObject *original = nullptr;
    PyTypeObject *type = nullptr;  // the class; lives as long as its __init__
};

// True when self is an instance of type whose native value __init__ already
// built. The binding layer would skip such a call and report success, with
// nothing of it done.
bool already_initialised(PyObject *self, PyTypeObject *type) {
    if (!PyObject_TypeCheck(self, type)) {
        return false;
    }
    const py::detail::type_info *info = py::detail::get_type_info(type);
    if (info == nullptr) {
        return false;
    }
    auto v_h = reinterpret_cast<py::detail::instance *>(self)->get_value_and_holder(info, false);
    return v_h.inst != nullptr && v_h.holder_constructed();
}

// Unnamed, like the binding layer's own function capsules.
constexpr const char *kInitGuardCapsule = nullptr;

void free_init_guard(PyObject *capsule) {
    auto *guard = static_cast<InitGuard *>(PyCapsule_GetPointer(capsule, kInitGuardCapsule));
    if (guard != nullptr) {
        Py_XDECREF(guard->original);
        delete guard;
    }
}

PyObject *guarded_init(PyObject *capsule, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    auto *guard = static_cast<InitGuard *>(PyCapsule_GetPointer(capsule, kInitGuardCapsule));
    if (guard == nullptr) {
        return nullptr;
    }
    if (nargs < 1) {
        // No instance: the binding layer reports the bad call.
        return PyObject_Vectorcall(guard->original, args, static_cast<std::size_t>(nargs), kwnames);
    }
    PyObject *self = args[0];
    if (already_initialised(self, guard->type)) {
        PyErr_Format(PyExc_TypeError, "this '%s' object is already initialised", Py_TYPE(self)->tp_name);
        return nullptr;
    }
    auto &running = instances_in_init();
    if (std::find(running.begin(), running.end(), self) != running.end()) {
        PyErr_Format(PyExc_RuntimeError, "__init__ of this '%s' object is already running", Py_TYPE(self)->tp_name);
        return nullptr;
    }
    try {
        running.push_back(self);
    } catch (const std::bad_alloc &) {
        return PyErr_NoMemory();
    }
    PyObject *result = PyObject_Vectorcall(guard->original, args, static_cast<std::size_t>(nargs), kwnames);
    running.erase(std::find(running.begin(), running.end(), self));
    return result;
}

PyCFunction guarded_init_entry() {
    // The method table stores every calling convention under one pointer type.
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guarded_init));
}

// Replaces the class's own __init__ (an instance method wrapping the binding
// layer's function) by one that runs it through guarded_init, keeping its
// name and signature text.
void guard_init(PyTypeObject *type) {
    PyObject *method = PyDict_GetItemString(type->tp_dict, "__init__");  // borrowed
    if (method == nullptr || !PyInstanceMethod_Check(method)) {
        return;  // no constructor of its own
    }
    PyObject *original = PyInstanceMethod_GET_FUNCTION(method);
    if (!PyCFunction_Check(original) || PyCFunction_GET_FUNCTION(original) == guarded_init_entry()) {
        return;
    }
    auto doc = py::reinterpret_steal<py::object>(PyObject_GetAttrString(original, "__doc__"));
    if (!doc) {
        throw py::error_already_set();
    }

    auto *guard = new InitGuard;
    auto capsule = py::reinterpret_steal<py::object>(PyCapsule_New(guard, kInitGuardCapsule, free_init_guard));
    if (!capsule) {
        delete guard;
        throw py::error_already_set();
    }
    Py_INCREF(original);
    guard->original = original;
    guard->type = type;
    if (PyUnicode_Check(doc.ptr())) {
        Py_ssize_t size = 0;
        const char *text = PyUnicode_AsUTF8AndSize(doc.ptr(), &size);
        if (text == nullptr) {
            throw py::error_already_set();
        }
        guard->doc.assign(text, static_cast<std::size_t>(size));
    }
    guard->def.ml_name = "__init__";
    guard->def.ml_meth = guarded_init_entry();
    guard->def.ml_flags = METH_FASTCALL | METH_KEYWORDS;
    guard->def.ml_doc = PyUnicode_Check(doc.ptr()) ? guard->doc.c_str() : nullptr;

    auto function = py::reinterpret_steal<py::object>(PyCFunction_NewEx(&guard->def, capsule.ptr(), nullptr));
    if (!function) {
        throw py::error_already_set();
    }
    auto replacement = py::reinterpret_steal<py::object>(PyInstanceMethod_New(function.ptr()));
    if (!replacement || PyObject_SetAttrString(reinterpret_cast<PyObject *>(type), "__init__", replacement.ptr()) != 0) {
        throw py::error_already_set();
    }
}

// ---- making instances ------------------------------------------------------

std::vector<PyTypeObject *> &classes_holding_python() {
    static std::vector<PyTypeObject *> classes;
    return classes;
}

// Refuses a class with no registered class among its bases. Pickle protocols
// 0 and 1 (copyreg._reduce_ex) copy an instance's state by calling, with the
// instance, the nearest base class that has a __new__ of its own: for every
// class derived from the binding layer's base, that base. Such a call is
// refused as the newer protocols refuse these objects.
void refuse_unregistered(PyTypeObject *type, PyObject *args) {
    if (args != nullptr && PyTuple_Check(args) && PyTuple_GET_SIZE(args) == 1) {
        PyTypeObject *given = Py_TYPE(PyTuple_GET_ITEM(args, 0));
        if (!py::detail::all_type_info(given).empty()) {
            PyErr_Format(PyExc_TypeError, "cannot pickle '%.200s' object", given->tp_name);
            return;
        }
    }
    PyErr_Format(PyExc_TypeError, "cannot create '%s' instances", type->tp_name);
}

// Refuses an instance of several registered classes when one of them holds
// Python objects.
bool refuse_combined(const std::vector<py::detail::type_info *> &registered) {
    if (registered.size() < 2) {
        return false;
    }
    const auto &holding = classes_holding_python();
    for (auto *info : registered) {
        if (std::find(holding.begin(), holding.end(), info->type) != holding.end()) {
            PyTypeObject *other = registered[info == registered[0] ? 1 : 0]->type;
            PyErr_Format(PyExc_TypeError, "'%s' cannot be combined with '%s' in one class", info->type->tp_name,
                         other->tp_name);
            return true;
        }
    }
    return false;
}

// Gives back an object whose layout was never set up, as allocated.
void discard_allocation(PyTypeObject *type, PyObject *self) {
    if (PyType_IS_GC(type)) {
        PyObject_GC_UnTrack(self);
    }
    type->tp_free(self);
    if (PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE)) {
        Py_DECREF(type);
    }
}

// Runs fn and hands back its result; a C++ exception that it throws is
// reported as a Python error instead, and `failed` handed back. The unwind
// that ends a thread at interpreter exit passes.
template <typename Result, typename Fn>
Result reporting_exceptions(Result failed, Fn &&fn) {
    try {
        return fn();
    } catch (abi::__forced_unwind &) {
        throw;
    } catch (py::error_already_set &e) {
        e.restore();
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
    } catch (const std::exception &e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "Caught an unknown exception!");
    }
    return failed;
}

// The binding layer's instance allocation, with every failure reported as a
// Python error.
PyObject *new_instance(PyTypeObject *type, PyObject *args, PyObject *) {
    bool refused = reporting_exceptions(true, [&] {
        const auto &registered = py::detail::all_type_info(type);
        if (registered.empty()) {
            refuse_unregistered(type, args);
            return true;
        }
        return refuse_combined(registered);
    });
    if (refused) {
        return nullptr;
    }
    PyObject *self = type->tp_alloc(type, 0);
    if (self == nullptr) {
        return nullptr;
    }
    bool laid_out = reporting_exceptions(false, [&] {
        reinterpret_cast<py::detail::instance *>(self)->allocate_layout();
        return true;
    });
    if (!laid_out) {
        discard_allocation(type, self);
        return nullptr;
    }
    return self;
}

// The base class's __init__, which only reports that there is no
// constructor; the iterator classes keep it.
int init_without_constructor(PyObject *self, PyObject *args, PyObject *kwargs) {
    return reporting_exceptions(-1, [&] { return py::detail::pybind11_object_init(self, args, kwargs); });
}

// The metaclass's own call, which makes an instance and then checks that
// every registered base's __init__ ran.
ternaryfunc binding_layer_call = nullptr;

PyObject *call_class(PyObject *type, PyObject *args, PyObject *kwargs) {
    return reporting_exceptions<PyObject *>(nullptr, [&] { return binding_layer_call(type, args, kwargs); });
}

// Puts ours in place of the binding layer's function in a slot of type and
// of every class derived from it that inherited that function. Classes made
// later inherit ours from their bases.
template <typename Slot>
void replace_slot(PyTypeObject *type, Slot PyTypeObject::*slot, Slot original, Slot ours) {
    if (type->*slot == original) {
        type->*slot = ours;
    }
    auto subclasses = py::reinterpret_steal<py::object>(
        PyObject_CallMethod(reinterpret_cast<PyObject *>(&PyType_Type), "__subclasses__", "O", type));
    if (!subclasses) {
        throw py::error_already_set();
    }
    for (auto subclass : subclasses) {
        replace_slot(reinterpret_cast<PyTypeObject *>(subclass.ptr()), slot, original, ours);
    }
}

// Slot functions of the binding layer's base class and metaclass that can
// throw: each is replaced once, wherever it was inherited.
void guard_binding_layer_slots() {
    auto &internals = py::detail::get_internals();
    auto *base = reinterpret_cast<PyTypeObject *>(internals.instance_base);
    if (base->tp_new != &new_instance) {
        replace_slot(base, &PyTypeObject::tp_new, base->tp_new, &new_instance);
    }
    if (base->tp_init != &init_without_constructor) {
        replace_slot(base, &PyTypeObject::tp_init, base->tp_init, &init_without_constructor);
    }
    PyTypeObject *metaclass = internals.default_metaclass;
    if (metaclass->tp_call != &call_class) {
        binding_layer_call = metaclass->tp_call;
        replace_slot(metaclass, &PyTypeObject::tp_call, binding_layer_call, &call_class);
    }
}

}  // namespace

void note_class_holding_python(PyTypeObject *type) { classes_holding_python().push_back(type); }

void guard_class(PyTypeObject *type) {
    PyObject *dict = type->tp_dict;
    if (PyDict_GetItemString(dict, "__class__") != nullptr) {
        return;  // already guarded
    }
    if (PyDict_GetItemString(dict, "_pybind11_conduit_v1_") != nullptr &&
        PyDict_DelItemString(dict, "_pybind11_conduit_v1_") != 0) {
        throw py::error_already_set();
    }
    guard_init(type);
    // The binding layer gives each class it makes its base's own __init__
    // rather than inheriting it.
    if (type->tp_init == &py::detail::pybind11_object_init) {
        type->tp_init = &init_without_constructor;
    }
    // Set in the class's own dictionary: an attribute assignment on the
    // class would reach the metaclass's "__class__" instead.
    auto descriptor = py::reinterpret_steal<py::object>(PyDescr_NewGetSet(type, &class_attribute));
    if (!descriptor || PyDict_SetItemString(dict, "__class__", descriptor.ptr()) != 0) {
        throw py::error_already_set();
    }
    // The descriptor above is not the only way in: object's own "__class__"
    // setter, called directly, skips it, and accepts any two classes of the
    // same layout unless one of them is immutable. Like the interpreter's
    // built-in classes, ours are closed to attribute changes once set up.
    type->tp_flags |= Py_TPFLAGS_IMMUTABLETYPE;
    // Python subclasses are not immutable, and two subclasses without slots
    // of their own are judged by their module classes: two of those that
    // share a layout and a table of added slots would pass as one. The slot
    // table is only read for that comparison, so each class gets one of its
    // own, holding its address, which matches no other class's.
    auto *heap = reinterpret_cast<PyHeapTypeObject *>(type);
    PyObject *mark = Py_BuildValue("(N)", PyLong_FromVoidPtr(type));
    if (mark == nullptr) {
        throw py::error_already_set();
    }
    Py_XSETREF(heap->ht_slots, mark);
    PyType_Modified(type);
}

void guard_module_classes(py::module_ &m) {
    guard_binding_layer_slots();
    for (auto item : py::reinterpret_borrow<py::dict>(m.attr("__dict__"))) {
        PyObject *value = item.second.ptr();
        if (PyType_Check(value) && py::detail::get_type_info(reinterpret_cast<PyTypeObject *>(value)) != nullptr) {
            guard_class(reinterpret_cast<PyTypeObject *>(value));
        }
    }
}

}  // namespace morvanta
