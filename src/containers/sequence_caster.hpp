#pragma once
// Conversion of Python sequences into the standard sequence containers.
//
// The binding layer's conversion into a vector asks the sequence for its
// length first and lets an error raised by __len__ propagate. Its conversion
// into a deque or a list asks only while iterating and does not check the
// answer, so it goes on with the error still set and ends in a confusing
// error of its own. These conversions ask first, as the vector's does.
//
// They walk the sequence as item_walk.hpp does, so that a thread ended at
// exit while an item converts drops nothing without the interpreter lock;
// the converted value, which the binding layer keeps until the call is over,
// leaves its references then too (leave_if_unlocked). The vectors'
// conversion is this one as well.

#include <deque>
#include <list>
#include <memory>
#include <type_traits>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "containers/common.hpp"
#include "containers/item_walk.hpp"

namespace pybind11 {
namespace detail {

template <typename Container, typename = void>
struct can_reserve : std::false_type {};
template <typename Container>
struct can_reserve<Container, std::void_t<decltype(std::declval<Container &>().reserve(0))>> : std::true_type {};

// Loads any sequence but str and bytes into value, items in sequence order,
// each converted as Value and handed to add(value, item).
template <typename Value, typename Container, typename Add>
bool load_sequence(handle src, bool convert, Container &value, Add &&add) {
    if (!isinstance<sequence>(src) || isinstance<bytes>(src) || isinstance<str>(src)) {
        return false;
    }
    const Py_ssize_t size = PySequence_Size(src.ptr());
    if (size < 0) {
        throw error_already_set();
    }
    value.clear();
    if constexpr (can_reserve<Container>::value) {
        value.reserve(static_cast<std::size_t>(size));
    }
    return ::morvanta::load_or_leave(value, [&] {
        return ::morvanta::walk_sequence(
            src, ::morvanta::converting_into<Value>(convert, [&](Value &&item) { add(value, std::move(item)); }));
    });
}

template <typename Type, typename Value>
struct length_checked_list_caster : list_caster<Type, Value> {
    bool load(handle src, bool convert) {
        return load_sequence<Value>(src, convert, this->value,
                                    [](Type &items, Value &&item) { items.push_back(std::move(item)); });
    }
    ~length_checked_list_caster() { ::morvanta::leave_if_unlocked(this->value); }
};

template <typename Type>
struct type_caster<std::deque<Type, std::allocator<Type>>>
    : length_checked_list_caster<std::deque<Type, std::allocator<Type>>, Type> {};

template <typename Type>
struct type_caster<std::list<Type, std::allocator<Type>>>
    : length_checked_list_caster<std::list<Type, std::allocator<Type>>, Type> {};

template <typename Type>
struct type_caster<std::vector<Type, std::allocator<Type>>>
    : length_checked_list_caster<std::vector<Type, std::allocator<Type>>, Type> {};

}  // namespace detail
}  // namespace pybind11
