#pragma once
// Walking a Python set, sequence or iterator item by item for a conversion.
//
// Converting an item can run Python code (__index__, a key's __lt__, the
// sequence's own __getitem__), and the interpreter may end the thread at
// exit from inside it, unwinding the stack (pthread_exit) on a thread that
// no longer holds the interpreter lock. The references a walk holds (the
// iterator, the current item) are therefore raw: dropped as usual when the
// walk goes on or fails, and left to the exiting process when the thread is
// ended. The binding layer's own walks hold them in objects that would drop
// them without the lock.

#include <cstddef>
#include <utility>

#include <cxxabi.h>

#include <pybind11/pybind11.h>

namespace morvanta {

// Runs fn while holding the new reference held, then drops it (also when fn
// fails). When the thread is ended meanwhile, the reference is left.
template <typename Fn>
auto while_holding(PyObject *held, Fn &&fn) {
    bool result = false;
    try {
        result = fn();
    } catch (abi::__forced_unwind &) {
        throw;
    } catch (...) {
        Py_DECREF(held);
        throw;
    }
    Py_DECREF(held);
    return result;
}

// Calls each(item) for every new reference next() returns until it returns
// null; stops when each returns false and returns false then.
template <typename Next, typename Each>
bool walk_items(Next &&next, Each &&each) {
    while (PyObject *item = next()) {
        if (!while_holding(item, [&] { return each(pybind11::handle(item)); })) {
            return false;
        }
    }
    return true;
}

// Every item of src in its iteration order (a set or frozenset, as the
// binding layer's set conversion walks it); errors of the iteration raised.
template <typename Each>
bool walk_iterable(pybind11::handle src, Each &&each) {
    PyObject *iterator = PyObject_GetIter(src.ptr());
    if (iterator == nullptr) {
        throw pybind11::error_already_set();
    }
    return while_holding(iterator, [&] {
        const bool whole = walk_items([&] { return PyIter_Next(iterator); }, each);
        if (whole && PyErr_Occurred() != nullptr) {
            throw pybind11::error_already_set();
        }
        return whole;
    });
}

// Items 0 to the length that src reports now, each read by subscript, as the
// binding layer's sequence conversions read them.
template <typename Each>
bool walk_sequence(pybind11::handle src, Each &&each) {
    const Py_ssize_t size = PySequence_Size(src.ptr());
    if (size < 0) {
        throw pybind11::error_already_set();
    }
    Py_ssize_t index = 0;
    return walk_items(
        [&]() -> PyObject * {
            if (index == size) {
                return nullptr;
            }
            PyObject *item = PySequence_GetItem(src.ptr(), index++);
            if (item == nullptr) {
                throw pybind11::error_already_set();
            }
            return item;
        },
        each);
}

// The step of a converting walk: converts each item as Value, with the
// binding layer's conversion and the given `convert` flag, and hands the
// result to add; an item that does not convert stops the walk.
template <typename Value, typename Add>
auto converting_into(bool convert, Add add) {
    return [convert, add](pybind11::handle item) mutable {
        pybind11::detail::make_caster<Value> conv;
        if (!conv.load(item, convert)) {
            return false;
        }
        add(pybind11::detail::cast_op<Value &&>(std::move(conv)));
        return true;
    };
}

}  // namespace morvanta
