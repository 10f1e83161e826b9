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

// True for element types whose destruction can run Python code.
template <typename T>
constexpr bool holds_python_v = std::is_base_of_v<py::handle, std::decay_t<T>>;

// True when any of the types holds Python objects (map keys and values).
template <typename... Ts>
constexpr bool any_python_v = (holds_python_v<Ts> || ...);

// True for container elements that hold Python objects: the objects
// themselves and pairs (map entries) with an object in either half.
template <typename T>
struct contains_python : std::bool_constant<holds_python_v<T>> {};

template <typename A, typename B>
struct contains_python<std::pair<A, B>> : std::bool_constant<holds_python_v<A> || holds_python_v<B>> {};

template <typename T>
constexpr bool contains_python_v = contains_python<std::remove_cv_t<T>>::value;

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

}  // namespace detail

// Calls fn on every Python object that item holds: the object itself, both
// halves of a map entry, the contents of a node handle taken out of an
// ordered container. Empty (moved-from) objects are passed too.
template <typename Item, typename Fn>
void for_each_object(Item &item, Fn &&fn) {
    using Plain = std::remove_cv_t<Item>;
    if constexpr (holds_python_v<Plain>) {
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
