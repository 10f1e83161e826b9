#pragma once
// Type set-up shared by every container class, and what it does for the
// generic ones: taking part in Python's cyclic garbage collector.
//
// A generic container holds strong references to its elements, so a cycle
// through it (an element that refers back to the container, a container
// that holds itself) would never be freed if the collector could not see
// those references. The generic classes therefore are collector types:
//
//  * traverse visits every object the container's storage holds. It runs
//    whenever a collection starts, which may be in the middle of one of the
//    container's own operations (a key's __lt__ allocates). The storage is
//    whole whenever Python code runs: an operation moves removed elements
//    out (into DeferredRelease holders, which are not visited) and unlinks nothing
//    before its comparisons are over, and an empty slot is skipped. Missing
//    a reference only keeps an object alive; visiting one the container
//    does not own would free a live object, so only the storage is walked.
//  * clear empties the container through its own clear(), so the
//    references are dropped only after the container is consistent and as
//    one bounded release. A container in the middle of an operation refuses
//    the change; the collector then leaves the cycle for later.
//  * dealloc empties the storage before the binding layer destroys the
//    wrapper, so the elements' finalisers run from this frame, which the
//    interpreter's thread-exit unwind may pass, rather than from the
//    holder's noexcept destructor. Weak references are cleared first, so no
//    finaliser can reach the container while it is being emptied.
//
// All three read the one native value of a plain instance. The class is
// noted as holding Python objects, so that no instance pairs it with another
// registered class (see class_guards.hpp), whose value the binding layer
// would keep apart from it, out of their reach.

#include <queue>
#include <stack>
#include <type_traits>
#include <utility>

#include <pybind11/pybind11.h>

#include "containers/common.hpp"

namespace morvanta {

namespace detail {

template <typename T>
struct is_adaptor : std::false_type {};
template <typename T, typename C>
struct is_adaptor<std::stack<T, C>> : std::true_type {};
template <typename T, typename C>
struct is_adaptor<std::queue<T, C>> : std::true_type {};

// The standard container that holds a wrapper's elements.
template <typename W>
auto &storage_of(W &w) {
    if constexpr (is_adaptor<std::remove_cv_t<decltype(w.data)>>::value) {
        return underlying(w.data);
    } else {
        return w.data;
    }
}

// The wrapper of a Python instance of W (or of a Python subclass of it), or
// null while there is none: before the instance's layout is set up, before
// __init__ built the wrapper, after it was destroyed.
template <typename W>
W *constructed_wrapper(PyObject *self) noexcept {
    auto *inst = reinterpret_cast<py::detail::instance *>(self);
    if (!inst->simple_layout || !inst->simple_holder_constructed) {
        return nullptr;
    }
    return static_cast<W *>(inst->simple_value_holder[0]);
}

template <typename W>
int traverse_wrapper(PyObject *self, visitproc visit, void *arg) {
    Py_VISIT(Py_TYPE(self));
    if (W *w = constructed_wrapper<W>(self)) {
        for (auto &item : storage_of(*w)) {
            int result = 0;
            for_each_object(item, [&](const py::object &object) {
                if (result == 0 && object.ptr() != nullptr) {
                    result = visit(object.ptr(), arg);
                }
            });
            if (result != 0) {
                return result;
            }
        }
    }
    return 0;
}

template <typename W>
int clear_wrapper(PyObject *self) {
    if (W *w = constructed_wrapper<W>(self)) {
        try {
            w->clear();
        } catch (abi::__forced_unwind &) {
            throw;
        } catch (...) {
            // Busy with an operation, or no memory: the cycle stays for a
            // later collection.
        }
    }
    return 0;
}

template <typename W>
void dealloc_wrapper(PyObject *self) {
    PyObject_GC_UnTrack(self);
    if (reinterpret_cast<py::detail::instance *>(self)->weakrefs != nullptr) {
        PyObject_ClearWeakRefs(self);
    }
    if (W *w = constructed_wrapper<W>(self)) {
        release_contents(storage_of(*w));
    }
    py::detail::pybind11_object_dealloc(self);
}

}  // namespace detail

// The type set-up of a container class W, passed to its py::class_.
template <typename W>
py::custom_type_setup class_setup() {
    return py::custom_type_setup([](PyHeapTypeObject *heap_type) {
        using Storage = std::remove_reference_t<decltype(detail::storage_of(std::declval<W &>()))>;
        if constexpr (holds_python_v<typename Storage::value_type>) {
            PyTypeObject *type = &heap_type->ht_type;
            type->tp_flags |= Py_TPFLAGS_HAVE_GC;
            type->tp_traverse = &detail::traverse_wrapper<W>;
            type->tp_clear = &detail::clear_wrapper<W>;
            type->tp_dealloc = &detail::dealloc_wrapper<W>;
            note_class_holding_python(type);
        } else {
            (void)heap_type;
        }
    });
}

}  // namespace morvanta
