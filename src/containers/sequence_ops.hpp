#pragma once
// Steps that the deque, list, forward-list, stack and queue wrappers share:
// removing elements so that their Python references are released only after
// the change is complete.

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <new>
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
    DeferredRelease<T> released;
    Mutation change(tracker);
    released.keep(std::move(slot));
    std::forward<Remove>(remove)();
}

// Shrinks items (a vector or deque) to its first n elements as one change,
// releasing the removed references after it. The removed elements are
// moved aside into a buffer of their own; when there is no memory for that
// buffer, they leave in batches of a fixed size instead, each batch its own
// change and released before the next, so shrinking never needs memory in
// proportion to what it frees. Finalisers then run between batches, and
// what they add must not keep the batches going: each batch takes the next
// elements of those that were to go, counted from the end they had when the
// shrink began, so the batches end after that many whatever the finalisers
// do (what they add stays, as it does when they run after a single change).
template <typename Container>
void shrink_to(ChangeTracker &tracker, Container &items, std::size_t n) {
    using T = typename Container::value_type;
    if constexpr (holds_python_v<T>) {
        if (n == 0) {
            clear_then_release(tracker, items);
            return;
        }
        tracker.ensure_idle();
        bool reserved = true;
        {
            DeferredReleaseMany<T> released;
            try {
                released.reserve(items.size() - n);
            } catch (const std::bad_alloc &) {
                reserved = false;
            }
            if (reserved) {
                Mutation change(tracker);
                released.keep_range(items.begin() + static_cast<std::ptrdiff_t>(n), items.end());
                items.resize(n);
            }
        }
        if (reserved) {
            return;
        }
        constexpr std::size_t kBatch = 64;
        // One past the last element still to go, kept within the container
        // whatever the finalisers of the previous batch removed.
        std::size_t end = items.size();
        for (;;) {
            end = std::min(end, items.size());
            if (end <= n) {
                break;
            }
            std::array<T, kBatch> batch;
            const std::size_t count = std::min(kBatch, end - n);
            {
                Mutation change(tracker);
                const auto last = items.begin() + static_cast<std::ptrdiff_t>(end);
                const auto first = last - static_cast<std::ptrdiff_t>(count);
                std::move(first, last, batch.begin());
                items.erase(first, last);
            }
            end -= count;
            release_range(batch.begin(), batch.begin() + count);
        }
    } else {
        Mutation change(tracker);
        items.resize(n);
    }
}

}  // namespace morvanta
