#pragma once
// Steps that the deque, list, forward-list, stack and queue wrappers share:
// removing elements so that their Python references are released only after
// the change is complete, the iterator bindings over a wrapper's
// begin()/end() and rbegin()/rend(), and the "data" binding.

#include <cstddef>
#include <iterator>
#include <type_traits>
#include <utility>

#include <pybind11/pybind11.h>
#include <pybind11/typing.h>

#include "containers/common.hpp"

namespace morvanta {

// Removes one element: `slot` is the element that `remove` takes out of the
// container. The element is moved aside first, so that its finaliser (if
// dropping it runs one) sees the container whole and free to change.
template <typename T, typename Remove>
void remove_one(ChangeTracker &tracker, T &slot, Remove &&remove) {
    Deferred<T> released;
    Mutation change(tracker);
    released.keep(std::move(slot));
    std::forward<Remove>(remove)();
}

// Removes the elements of [first, last) through `remove`, likewise releasing
// their references only after the change. `count` is their number; it is
// needed only where there are references to hold.
template <typename It, typename Remove>
void remove_range(ChangeTracker &tracker, It first, It last, std::size_t count, Remove &&remove) {
    using T = typename std::iterator_traits<It>::value_type;
    DeferredMany<T> released;
    released.reserve(count);
    Mutation change(tracker);
    released.keep_range(first, last);
    std::forward<Remove>(remove)();
}

namespace detail {

// "__iter__" and "__reversed__" of a wrapper W with begin()/end(),
// rbegin()/rend() and tracker(); bound with keep_alive<0, 1>.
template <typename W>
auto forward_iteration() {
    return [](W &w) { return make_checked_iterator(w.begin(), w.end(), w.tracker()); };
}

template <typename W>
auto reverse_iteration() {
    return [](W &w) { return make_checked_iterator(w.rbegin(), w.rend(), w.tracker()); };
}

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
