#pragma once
// Building Python results out of a container that garbage collection can
// neither disturb nor catch half-made.
//
// Invariant: a list being filled is kept out of the collector's sight until
// every slot is set, so no finaliser can take hold of it while slots are
// still empty; and the container being converted refuses changes meanwhile,
// so the conversion walks the same elements from the size it read to the
// last one. Converting a container allocates Python objects one by one, and
// an allocation may start a garbage collection whose finalisers (or the
// threads the interpreter switches to meanwhile) call back into it.

#include <cstddef>
#include <iterator>
#include <type_traits>
#include <utility>

#include <cxxabi.h>

#include <pybind11/pybind11.h>
#include <pybind11/typing.h>

#include "containers/change_guard.hpp"

namespace morvanta {

namespace py = pybind11;

namespace detail {

template <typename Container, typename = void>
struct has_size : std::false_type {};
template <typename Container>
struct has_size<Container, std::void_t<decltype(std::declval<const Container &>().size())>> : std::true_type {};

}  // namespace detail

// Fills result, a new Python object (a list, set or dict being built), with
// fill(result), and hands it over, or a null handle when fill returns false.
// Filling may run Python code (an element's __hash__, the finalisers of a
// collection that an allocation starts), in which the interpreter may end
// the thread at exit. The thread then no longer holds the interpreter lock,
// so the half-built result is left to the exiting process, as a release cut
// short leaves its references, rather than dropped on the way out.
template <typename Fill>
py::handle build_result(py::object result, Fill &&fill) {
    try {
        if (!std::forward<Fill>(fill)(result)) {
            return py::handle();
        }
    } catch (abi::__forced_unwind &) {
        result.release();
        throw;
    }
    return result.release();
}

// A new Python list of the elements of a standard container, each converted
// by the binding layer's conversion of the element type, or a null handle
// when one does not convert without raising (an empty slot of a generic
// container). The container must not change meanwhile.
//
// The binding layer's own list conversion leaves the list with the
// collector while it fills it; should converting an element start a
// collection (a string that is not UTF-8 allocates its error), a finaliser
// could find the list among the collector's objects, slots still empty, and
// keep it. So the list is kept from the collector until every slot is set.
template <typename Container>
py::handle new_list(Container &items, py::return_value_policy policy = py::return_value_policy::copy,
                    py::handle parent = py::handle()) {
    using T = typename Container::value_type;
    std::size_t size = 0;
    if constexpr (detail::has_size<Container>::value) {
        size = items.size();
    } else {
        size = static_cast<std::size_t>(std::distance(items.begin(), items.end()));
    }
    // Allocating the list may start a collection; the list joins the
    // collector's objects only once allocated, so that collection cannot see it.
    auto list = py::reinterpret_steal<py::object>(PyList_New(static_cast<Py_ssize_t>(size)));
    if (!list) {
        throw py::error_already_set();
    }
    PyObject_GC_UnTrack(list.ptr());
    return build_result(std::move(list), [&](py::object &filled) {
        Py_ssize_t index = 0;
        for (auto &element : items) {
            PyObject *item = py::detail::make_caster<T>::cast(element, policy, parent).ptr();
            if (item == nullptr) {
                return false;
            }
            PyList_SET_ITEM(filled.ptr(), index++, item);
        }
        PyObject_GC_Track(filled.ptr());
        return true;
    });
}

// Converts the whole standard container into the typed handle Result
// (py::typing::List, or Set or Dict through the binding layer's own conversion;
// either carries the conversion's signature text), with changes of the
// container refused meanwhile (hashing the stored objects of a generic set
// or map runs Python code too). A conversion sizes its result from the
// container before it allocates the result and the elements, and fills it
// from the container afterwards; every one of those allocations may run
// Python code. When the conversion reports failure without throwing, the
// null result is handed on (the set conversion does, for an unhashable
// element) and the binding layer raises its TypeError for a return value it
// could not convert, chained to the pending error.
template <typename Result, typename Container>
Result convert_unchanged(Container &items, const ChangeTracker &tracker) {
    ChangesRefused reading(tracker);
    py::handle converted;
    if constexpr (std::is_base_of_v<py::list, Result>) {
        converted = new_list(items);
    } else {
        converted =
            py::detail::make_caster<Container>::cast(items, py::return_value_policy::reference_internal, py::handle());
    }
    return py::reinterpret_steal<Result>(converted);
}

namespace detail {

// "data" of a wrapper W with getData() and tracker(): a new Python list of
// the elements in order, converted with the container's changes refused.
template <typename W>
auto list_conversion() {
    return [](W &w) {
        auto &items = w.getData();
        using T = typename std::remove_reference_t<decltype(items)>::value_type;
        return convert_unchanged<py::typing::List<T>>(items, w.tracker());
    };
}

}  // namespace detail

}  // namespace morvanta
