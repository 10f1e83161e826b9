#pragma once
// Conversion of Python sequences into the node-based standard containers.
//
// The binding layer's conversion into a vector asks the sequence for its
// length first and lets an error raised by __len__ propagate. Its conversion
// into a deque or a list asks only while iterating and does not check the
// answer, so it goes on with the error still set and ends in a confusing
// error of its own. These conversions ask first, as the vector's does.

#include <deque>
#include <list>
#include <memory>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

namespace morvanta {

// For an argument that the sequence conversions would accept, raises the
// error that its __len__ raised; leaves every other argument to them.
inline void raise_length_error(pybind11::handle src) {
    namespace py = pybind11;
    if (!py::isinstance<py::sequence>(src) || py::isinstance<py::bytes>(src) || py::isinstance<py::str>(src)) {
        return;
    }
    if (PySequence_Size(src.ptr()) < 0) {
        throw py::error_already_set();
    }
}

}  // namespace morvanta

namespace pybind11 {
namespace detail {

template <typename Type, typename Value>
struct length_checked_list_caster : list_caster<Type, Value> {
    bool load(handle src, bool convert) {
        ::morvanta::raise_length_error(src);
        return list_caster<Type, Value>::load(src, convert);
    }
};

template <typename Type>
struct type_caster<std::deque<Type, std::allocator<Type>>>
    : length_checked_list_caster<std::deque<Type, std::allocator<Type>>, Type> {};

template <typename Type>
struct type_caster<std::list<Type, std::allocator<Type>>>
    : length_checked_list_caster<std::list<Type, std::allocator<Type>>, Type> {};

}  // namespace detail
}  // namespace pybind11
