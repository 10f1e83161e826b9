#pragma once
// Reading a Python dict entry by entry for a conversion.
//
// Converting a key or a value can run Python code (__index__, __float__, a
// key's comparisons, a finaliser or a collection), and that code may change
// the dict being read. PyDict_Next hands out references the dict owns, which
// it drops when the entry goes; so every key and value is held here before
// anything converts it, and the dict's size is checked after every entry,
// the way Python's own iteration refuses a dict that changed size under it.
//
// A dict subclass with an __iter__ of its own (an OrderedDict) is read in
// that iteration order, its values looked up by subscript, as `dict(d)`
// reads it; any other dict is read from its storage. What the walk holds is
// left to the exiting process when the thread is ended in it (item_walk.hpp).

#include <pybind11/pybind11.h>

#include "containers/item_walk.hpp"

namespace morvanta {

[[noreturn]] inline void dict_changed_during_walk(const char *message) {
    PyErr_SetString(PyExc_RuntimeError, message);
    throw pybind11::error_already_set();
}

// A dict subclass with an iteration of its own, read as `dict(d)` reads it.
template <typename Each>
[[gnu::noinline]] bool walk_dict_by_iteration(PyObject *d, Each &each) {
    return walk_iterable(d, [&](pybind11::handle key) {
        PyObject *value = PyObject_GetItem(d, key.ptr());
        if (value == nullptr) {
            throw pybind11::error_already_set();
        }
        return while_holding(value, [&] { return each(key, pybind11::handle(value)); });
    });
}

// The entries of a dict that keeps dict's own iteration, read from its
// storage. With Ahead, a second cursor runs a few entries in front and asks
// for their key and value objects early: those of a large dict lie scattered
// in memory, and reading each one would otherwise wait for it. That cursor
// only reads the dict through PyDict_Next, which checks its position against
// the dict as it is then, and a prefetch never faults, so a dict changed
// meanwhile costs nothing. The objects of a small dict are mostly in the
// caches already, and there a second cursor would only add its own steps.
template <bool Ahead, typename Each>
bool walk_dict_storage(PyObject *d, Each &each) {
    namespace py = pybind11;
    const Py_ssize_t size = PyDict_GET_SIZE(d);
    Py_ssize_t left = size;
    Py_ssize_t pos = 0;
    PyObject *k = nullptr;
    PyObject *v = nullptr;
    [[maybe_unused]] Py_ssize_t ahead = 0;
    [[maybe_unused]] PyObject *ahead_key = nullptr;
    [[maybe_unused]] PyObject *ahead_value = nullptr;
    [[maybe_unused]] const auto fetch_ahead = [&] {
        if (PyDict_Next(d, &ahead, &ahead_key, &ahead_value) != 0) {
            __builtin_prefetch(ahead_key);
            __builtin_prefetch(ahead_value);
        }
    };
    if constexpr (Ahead) {
        for (int i = 0; i < 16; ++i) {
            fetch_ahead();
        }
    }
    while (PyDict_Next(d, &pos, &k, &v) != 0) {
        if constexpr (Ahead) {
            fetch_ahead();
        }
        if (left-- == 0) {
            dict_changed_during_walk("dictionary keys changed during iteration");
        }
        Py_INCREF(k);
        Py_INCREF(v);
        const bool go_on =
            while_holding(k, [&] { return while_holding(v, [&] { return each(py::handle(k), py::handle(v)); }); });
        if (!go_on) {
            return false;
        }
        if (PyDict_GET_SIZE(d) != size) {
            dict_changed_during_walk("dictionary changed size during iteration");
        }
    }
    return true;
}

// Calls each(key, value) for every entry of src, a dict or a subclass of one,
// with both held for the call; stops when each returns false and returns
// false then. Errors of the dict's own iteration and lookup, and a change of
// its size, are raised.
template <typename Each>
bool walk_dict(pybind11::handle src, Each &&each) {
    PyObject *d = src.ptr();
    if (Py_TYPE(d)->tp_iter != PyDict_Type.tp_iter) {
        return walk_dict_by_iteration(d, each);
    }
    if (PyDict_GET_SIZE(d) >= (Py_ssize_t{1} << 14)) {
        return walk_dict_storage<true>(d, each);
    }
    return walk_dict_storage<false>(d, each);
}

}  // namespace morvanta
