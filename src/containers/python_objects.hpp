#pragma once
// Which values hold Python objects, and a walk over the objects one holds.
//
// Invariant: a value holds Python objects exactly when destroying it can run
// Python code (a finaliser); for_each_object reaches every object such a
// value holds, so whatever drops, visits or puts off references through it
// misses none.

#include <type_traits>
#include <utility>

#include <pybind11/pybind11.h>

namespace morvanta {

namespace py = pybind11;

namespace detail {

template <typename T>
struct is_pair : std::false_type {};
template <typename A, typename B>
struct is_pair<std::pair<A, B>> : std::true_type {};

template <typename T, typename = void>
struct is_map_node : std::false_type {};
template <typename T>
struct is_map_node<T, std::void_t<decltype(std::declval<T &>().mapped())>> : std::true_type {};

template <typename T, typename = void>
struct is_set_node : std::false_type {};
template <typename T>
struct is_set_node<T, std::void_t<decltype(std::declval<T &>().value()), decltype(std::declval<T &>().empty())>>
    : std::true_type {};

template <typename T>
constexpr bool is_python_object_v = std::is_base_of_v<py::handle, std::decay_t<T>>;

template <typename T, typename = void>
struct holds_python : std::bool_constant<is_python_object_v<T>> {};

template <typename A, typename B>
struct holds_python<std::pair<A, B>>
    : std::bool_constant<holds_python<std::remove_cv_t<A>>::value || holds_python<std::remove_cv_t<B>>::value> {};

template <typename T>
struct holds_python<T, std::enable_if_t<is_map_node<T>::value>>
    : std::bool_constant<holds_python<typename T::key_type>::value || holds_python<typename T::mapped_type>::value> {};

template <typename T>
struct holds_python<T, std::enable_if_t<is_set_node<T>::value>>
    : std::bool_constant<holds_python<typename T::value_type>::value> {};

}  // namespace detail

// True for values whose destruction can run Python code: Python objects,
// pairs (map entries) with one in either half, and the node handles that
// entries of such types leave a tree in.
template <typename T>
constexpr bool holds_python_v = detail::holds_python<std::decay_t<T>>::value;

// Calls fn on every Python object that item holds: the object itself, both
// halves of a map entry, the contents of a node handle taken out of an
// ordered container. Empty (moved-from) objects are passed too.
template <typename Item, typename Fn>
void for_each_object(Item &item, Fn &&fn) {
    using Plain = std::remove_cv_t<Item>;
    if constexpr (detail::is_python_object_v<Plain>) {
        fn(item);
    } else if constexpr (detail::is_pair<Plain>::value) {
        for_each_object(item.first, fn);
        for_each_object(item.second, fn);
    } else if constexpr (detail::is_map_node<Plain>::value) {
        if (!item.empty()) {
            for_each_object(item.key(), fn);
            for_each_object(item.mapped(), fn);
        }
    } else if constexpr (detail::is_set_node<Plain>::value) {
        if (!item.empty()) {
            for_each_object(item.value(), fn);
        }
    }
}

}  // namespace morvanta
