#pragma once
// Binding helpers shared by the container families, and the runtime every
// family uses (one mechanism per header, included from here).

#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "block_scan.hpp"
#include "containers/change_guard.hpp"
#include "containers/checked_iterator.hpp"
#include "containers/list_builder.hpp"
#include "containers/python_objects.hpp"
#include "containers/release.hpp"
#include "genuine_instances.hpp"

namespace morvanta {

namespace py = pybind11;

// The adaptor's underlying container (const for a const adaptor). std::stack
// and std::queue keep it as the protected member `c`; a pointer to that
// member, taken inside a derived class, may be applied to any adaptor object.
template <typename Adaptor>
auto &underlying(Adaptor &adaptor) {
    struct Access : std::remove_const_t<Adaptor> {
        static auto member() { return &Access::c; }
    };
    return adaptor.*(Access::member());
}

// The "swap" binding of every container class. It lets None reach it (as a
// null pointer) and refuses it with an empty RuntimeError, the way a failed
// reference conversion reports; an instance of another class is still
// refused by the binding layer with TypeError.
template <typename W>
auto swap_binding() {
    return [](W &self, instance_or_none<W> other) {
        if (other.ptr == nullptr) {
            throw std::runtime_error("");
        }
        self.swap(*other.ptr);
    };
}

// Position of the first element equal to value in iteration order, or -1.
// Typed elements compare with ==; Python objects compare by identity, so no
// Python code runs and empty slots never match. Numbers held side by side are
// scanned a block at a time (block_scan.hpp).
template <typename Range, typename T>
long find_position(const Range &range, const T &value) {
    if constexpr (std::is_arithmetic_v<T> && std::is_same_v<Range, std::vector<T>>) {
        const std::size_t at = first_equal(range.data(), range.size(), value);
        return at == range.size() ? -1 : static_cast<long>(at);
    }
    long pos = 0;
    for (const auto &element : range) {
        if constexpr (holds_python_v<T>) {
            if (element.ptr() != nullptr && element.ptr() == value.ptr()) {
                return pos;
            }
        } else {
            if (element == value) {
                return pos;
            }
        }
        ++pos;
    }
    return -1;
}

}  // namespace morvanta
