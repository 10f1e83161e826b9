#pragma once
// Releasing Python references held by containers and their temporaries.
//
// Invariant: a reference taken out of a container is dropped only after the
// container is consistent again and the change is over, because dropping the
// last reference runs the object's finaliser, which may call back into the
// same container.
//
// Dropping a reference can run Python code, and the interpreter ends a
// daemon thread at exit from inside Python code by unwinding its stack
// (pthread_exit). References are therefore dropped explicitly, in frames
// that let that unwind pass (never inside a noexcept destructor such as a
// py::object's own), and a release cut short by it leaves the references it
// had not dropped yet to the exiting process instead of touching Python from
// a thread that no longer holds the interpreter.
//
// Every temporary collection of items that holds references of its own (a
// copy of the contents that Python code walks, results made before they are
// handed on, removed items) drops them through these verbs; Python code run
// meanwhile may leave it the last holder.
//
// The family, from one item to a whole container:
//  * abandon_references / drop_references: one item's references, left to
//    the exiting process or dropped at once; abandon_contents: a whole
//    container's, left;
//  * release_range / release_contents: items, or a container's contents,
//    dropped as one release (release_scope.hpp);
//  * clear_then_release: a wrapper's storage emptied as one change and
//    released after it;
//  * DeferredRelease / DeferredReleaseMany: removed items, held until the
//    change that removed them is over;
//  * ReleasingBuffer: a temporary sequence of items with references of
//    their own;
//  * load_or_leave / leave_if_unlocked: an argument conversion's value,
//    left when the thread is ended while it converts or before it is
//    destroyed.

#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <cxxabi.h>

#include <pybind11/pybind11.h>

#include "containers/change_guard.hpp"
#include "containers/python_objects.hpp"
#include "containers/release_scope.hpp"

namespace morvanta {

namespace py = pybind11;

namespace detail {

// Standard trees (sets and maps), whose entries leave them as node handles.
template <typename T, typename = void>
struct is_tree : std::false_type {};
template <typename T>
struct is_tree<T, std::void_t<typename T::node_type, typename T::key_compare>> : std::true_type {};

}  // namespace detail

// Leaves item's references to the exiting process: empties its objects
// without touching their reference counts.
template <typename Item>
void abandon_references(Item &item) noexcept {
    for_each_object(item, [](py::object &object) { object.release(); });
}

// Drops item's references, each emptied before it is dropped, so the item
// never names an object that its drop freed. When the thread is ended
// meanwhile, the references not dropped yet are abandoned.
template <typename Item>
void drop_references(Item &item) {
    try {
        for_each_object(item, [](py::object &object) {
            PyObject *raw = object.release().ptr();
            Py_XDECREF(raw);
        });
    } catch (abi::__forced_unwind &) {
        abandon_references(item);
        throw;
    }
}

// Drops the references of the items in [first, last) as one release; nobody
// else may reach them meanwhile.
template <typename It>
void release_range(It first, It last) {
    ReleaseScope scope;
    if (scope.deep()) {
        for (It it = first; it != last; ++it) {
            scope.put_off(*it);
        }
    }
    It it = first;
    try {
        for (; it != last; ++it) {
            drop_references(*it);
        }
    } catch (abi::__forced_unwind &) {
        for (; it != last; ++it) {
            abandon_references(*it);
        }
        throw;
    }
    scope.finish();
}

// Leaves the references of a standard container's elements to the exiting
// process, emptying it (trees) or its objects. Typed elements hold none.
template <typename Container>
void abandon_contents(Container &items) noexcept {
    if constexpr (holds_python_v<typename Container::value_type>) {
        if constexpr (detail::is_tree<Container>::value) {
            while (!items.empty()) {
                auto node = items.extract(items.begin());
                abandon_references(node);
            }
        } else {
            for (auto &item : items) {
                abandon_references(item);
            }
        }
    }
}

namespace detail {

// Drops the references of a tree's entries and empties it, giving the
// entries up one node at a time: the only way to reach the keys as more
// than constant objects.
template <typename Tree>
void drop_tree(Tree &items) {
    while (!items.empty()) {
        auto node = items.extract(items.begin());
        try {
            drop_references(node);
        } catch (abi::__forced_unwind &) {
            abandon_contents(items);
            throw;
        }
    }
}

}  // namespace detail

// Empties a standard container (the wrappers' storage when they are freed,
// and containers of removed elements), dropping the references of its
// elements as one release. Nothing else may reach the container meanwhile.
// Containers of typed elements are simply left to their own destructor.
template <typename Container>
void release_contents(Container &items) {
    if constexpr (holds_python_v<typename Container::value_type>) {
        if constexpr (detail::is_tree<Container>::value) {
            ReleaseScope scope;
            if (scope.deep()) {
                for (auto &item : items) {
                    scope.put_off(item);
                }
            }
            detail::drop_tree(items);
            scope.finish();
        } else {
            release_range(items.begin(), items.end());
            items.clear();
        }
    }
}

// Fills value, a conversion's value (a standard container converted from an
// argument), with load(), which may run Python code. Should the thread be
// ended in it at exit, the references value holds by then are left to the
// exiting process: the binding layer would destroy value on a thread that no
// longer holds the interpreter lock.
template <typename Container, typename Load>
bool load_or_leave(Container &value, Load &&load) {
    try {
        return std::forward<Load>(load)();
    } catch (abi::__forced_unwind &) {
        abandon_contents(value);
        throw;
    }
}

// For the destructor of a conversion's value, which the binding layer keeps
// until the call is over: when the call's Python code ended the thread, the
// value is destroyed by the unwind, without the interpreter lock, and leaves
// its references to the exiting process instead of dropping them.
template <typename Container>
void leave_if_unlocked(Container &items) noexcept {
    if constexpr (holds_python_v<typename Container::value_type>) {
        if (PyGILState_Check() == 0) {
            abandon_contents(items);
        }
    }
}

// Empties a wrapper's storage as one change. Where the elements hold Python
// references, the storage is swapped out whole (taking no memory in
// proportion to what it frees) and the references are dropped after the
// change, from the storage taken out.
template <typename Container>
void clear_then_release(ChangeTracker &tracker, Container &items) {
    if constexpr (holds_python_v<typename Container::value_type>) {
        Container released;
        {
            Mutation change(tracker);
            released.swap(items);
        }
        release_contents(released);
    } else {
        Mutation change(tracker);
        items.clear();
    }
}

// Holds one item removed from a container until the enclosing scope ends.
// Declare it before the Mutation so that it is destroyed after it. For items
// that cannot run Python code on destruction it holds nothing.
template <typename Item, bool Enabled = holds_python_v<Item>>
class DeferredRelease {
public:
    template <typename U>
    void keep(U &&) noexcept {}
};

template <typename Item>
class DeferredRelease<Item, true> {
public:
    DeferredRelease() = default;
    DeferredRelease(const DeferredRelease &) = delete;
    DeferredRelease &operator=(const DeferredRelease &) = delete;
    // Runs Python code, which the thread's exit may unwind through.
    ~DeferredRelease() noexcept(false) {
        if (slot_) {
            ReleaseScope scope;
            if (scope.deep()) {
                scope.put_off(*slot_);
            }
            drop_references(*slot_);
            slot_.reset();
            scope.finish();
        }
    }

    template <typename U>
    void keep(U &&item) {
        slot_.emplace(std::forward<U>(item));
    }

private:
    std::optional<Item> slot_;
};

// A temporary sequence of items with references of their own: a copy of a
// container's contents for Python code to walk, results made before they are
// handed on, items taken out of a container. Python code run while it lives
// may drop every other reference to an item, so it may hold the last one;
// it drops them as one release, from its own destructor, which the thread's
// exit may unwind through (a std::vector's elements would be dropped by
// their noexcept destructors). For typed items it is a plain vector.
//
// Python code run while it lives may also end the thread at exit, and the
// unwind then destroys it on a thread that no longer holds the interpreter:
// it leaves its references to the exiting process instead.
template <typename Item>
class ReleasingBuffer {
public:
    ReleasingBuffer() = default;
    // Copies [first, last): each item now also referred to from here.
    template <typename It>
    ReleasingBuffer(It first, It last) : items_(first, last) {}
    ReleasingBuffer(const ReleasingBuffer &) = delete;
    ReleasingBuffer &operator=(const ReleasingBuffer &) = delete;
    // Runs Python code, which the thread's exit may unwind through.
    ~ReleasingBuffer() noexcept(false) {
        if constexpr (holds_python_v<Item>) {
            if (PyGILState_Check() == 0) {
                for (Item &item : items_) {
                    abandon_references(item);
                }
                return;
            }
            // Results handed on leave nothing behind to release.
            bool holds = false;
            for (Item &item : items_) {
                for_each_object(item, [&](const py::object &object) { holds = holds || object.ptr() != nullptr; });
            }
            if (holds) {
                release_contents(items_);
            }
        }
    }

    void reserve(std::size_t n) { items_.reserve(items_.size() + n); }
    template <typename U>
    void push_back(U &&item) {
        items_.emplace_back(std::forward<U>(item));
    }

    std::size_t size() const noexcept { return items_.size(); }
    Item &operator[](std::size_t i) noexcept { return items_[i]; }
    typename std::vector<Item>::iterator begin() noexcept { return items_.begin(); }
    typename std::vector<Item>::iterator end() noexcept { return items_.end(); }
    typename std::vector<Item>::const_iterator begin() const noexcept { return items_.begin(); }
    typename std::vector<Item>::const_iterator end() const noexcept { return items_.end(); }

private:
    std::vector<Item> items_;
};

// Holds many removed items. reserve() before the change starts, so that
// keeping the items cannot fail half-way through.
template <typename Item, bool Enabled = holds_python_v<Item>>
class DeferredReleaseMany {
public:
    void reserve(std::size_t) noexcept {}
    template <typename It>
    void keep_range(It, It) noexcept {}
};

template <typename Item>
class DeferredReleaseMany<Item, true> {
public:
    void reserve(std::size_t n) { items_.reserve(n); }
    // Moves the elements of [first, last) out; the container's slots are left
    // empty and are destroyed by the container without running Python code.
    template <typename It>
    void keep_range(It first, It last) {
        for (; first != last; ++first) {
            items_.push_back(std::move(*first));
        }
    }

private:
    ReleasingBuffer<Item> items_;
};

}  // namespace morvanta
