#pragma once
// Machinery shared by every container family:
//
//  * ChangeTracker / Mutation: each wrapper counts its changes and knows when a
//    change is in progress. Python code can run in the middle of a generic
//    container's operation (a key's __lt__, an element's finaliser, another
//    thread switched in during either), so a nested change of the same
//    container is refused instead of corrupting it.
//  * Reading / convert_unchanged: converting a whole container into Python
//    objects allocates them one by one, and an allocation may start a
//    garbage collection whose finalisers (or the threads the interpreter
//    switches to meanwhile) call back into the container. The container
//    refuses changes while such a conversion runs, so the conversion walks
//    the same elements from the size it read to the last one; and a list
//    being filled (new_list) is kept out of the collector's sight, so that
//    no finaliser can take hold of it while slots are still empty.
//  * CheckedIterator: iterators remember the change count they were made at
//    and refuse to touch the container once it differs, so a stale iterator
//    never dereferences freed nodes or storage that moved.
//  * Deferred / DeferredMany: Python references taken out of a container are
//    dropped only after the container is consistent again and the change is
//    over, because dropping the last reference runs the object's finaliser,
//    which may call back into the same container.
//  * ReleaseScope / release_contents: dropping the last reference to a
//    generic container frees its elements, which may be generic containers
//    in turn, one native call level per level of nesting, so a deeply nested
//    structure would overflow the stack when freed. Releases therefore count
//    how deeply they are nested and, past a limit, put their references off
//    until the outermost release ends.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "class_guards.hpp"
#include "initialised.hpp"

namespace morvanta {

namespace py = pybind11;

// True for element types whose destruction can run Python code.
template <typename T>
constexpr bool holds_python_v = std::is_base_of_v<py::handle, std::decay_t<T>>;

// True when any of the types holds Python objects (map keys and values).
template <typename... Ts>
constexpr bool any_python_v = (holds_python_v<Ts> || ...);

inline constexpr const char *kChangedDuringIteration = "container changed during iteration";
inline constexpr const char *kChangedDuringCall =
    "container changed by Python code while one of its operations was running";

class ChangeTracker {
public:
    std::uint64_t version() const noexcept { return version_; }
    bool busy() const noexcept { return busy_; }

    // Refuses a change while another change of the same container, or a
    // conversion of all of it, is running.
    void ensure_idle() const {
        if (busy_ || readers_ != 0) {
            throw std::runtime_error(kChangedDuringCall);
        }
    }

private:
    friend class Mutation;
    friend class Reading;
    std::uint64_t version_ = 0;
    bool busy_ = false;
    // Conversions in progress: several at once when Python code run by one
    // (a finaliser, another thread) converts the same container again.
    mutable unsigned readers_ = 0;
};

// One change of a container, from its first write to its last. Construct it
// after all checks that may throw and before the first write; on destruction
// the change count moves on (invalidating every iterator) and the container
// accepts changes again. Swapping two containers takes one Mutation each,
// unless both are the same container.
class Mutation {
public:
    explicit Mutation(ChangeTracker &tracker) : tracker_(tracker) {
        tracker_.ensure_idle();
        tracker_.busy_ = true;
    }
    ~Mutation() {
        ++tracker_.version_;
        tracker_.busy_ = false;
    }
    Mutation(const Mutation &) = delete;
    Mutation &operator=(const Mutation &) = delete;

private:
    ChangeTracker &tracker_;
};

// One conversion of a whole container into Python objects: the container
// refuses changes (Mutation) while it lasts. Reading does not change the
// container, so it takes the tracker of a const one too.
class Reading {
public:
    explicit Reading(const ChangeTracker &tracker) noexcept : tracker_(tracker) { ++tracker_.readers_; }
    ~Reading() { --tracker_.readers_; }
    Reading(const Reading &) = delete;
    Reading &operator=(const Reading &) = delete;

private:
    const ChangeTracker &tracker_;
};

namespace detail {

template <typename Container, typename = void>
struct has_size : std::false_type {};
template <typename Container>
struct has_size<Container, std::void_t<decltype(std::declval<const Container &>().size())>> : std::true_type {};

}  // namespace detail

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
    Py_ssize_t index = 0;
    for (auto &element : items) {
        PyObject *item = py::detail::make_caster<T>::cast(element, policy, parent).ptr();
        if (item == nullptr) {
            return py::handle();
        }
        PyList_SET_ITEM(list.ptr(), index++, item);
    }
    PyObject_GC_Track(list.ptr());
    return list.release();
}

// Converts the whole standard container into the typed handle Result
// (py::typing::List, or Dict through the binding layer's own conversion;
// either carries the conversion's signature text), with changes of the
// container refused meanwhile. A conversion sizes its result from the
// container before it allocates the result and the elements, and fills it
// from the container afterwards; every one of those allocations may run
// Python code. When the conversion reports failure without throwing, the
// null result is handed on and the binding layer raises its TypeError for a
// return value it could not convert.
template <typename Result, typename Container>
Result convert_unchanged(Container &items, const ChangeTracker &tracker) {
    Reading reading(tracker);
    py::handle converted;
    if constexpr (std::is_base_of_v<py::list, Result>) {
        converted = new_list(items);
    } else {
        converted =
            py::detail::make_caster<Container>::cast(items, py::return_value_policy::reference_internal, py::handle());
    }
    return py::reinterpret_steal<Result>(converted);
}

// True for container elements that hold Python objects: the objects
// themselves and pairs (map entries) with an object in either half.
template <typename T>
struct contains_python : std::bool_constant<holds_python_v<T>> {};

template <typename A, typename B>
struct contains_python<std::pair<A, B>> : std::bool_constant<holds_python_v<A> || holds_python_v<B>> {};

template <typename T>
constexpr bool contains_python_v = contains_python<std::remove_cv_t<T>>::value;

// How many releases one thread may nest before it puts references off. Each
// level is one release inside the finaliser of an element of the level above
// (for nested containers: a handful of native frames of the binding layer
// and of the container), so this bounds the stack that freeing any nesting
// takes, with room to spare under the sanitizers' larger frames and on the
// smaller stacks of threads.
inline constexpr unsigned kReleaseNestingLimit = 100;

namespace detail {

// Each thread's releases: how deeply they are nested right now and the
// references put off until the outermost one ends. Python code runs inside a
// release and may switch to another thread, whose releases are its own; the
// state is only touched with the interpreter lock held.
struct ReleaseState {
    unsigned depth = 0;
    std::vector<PyObject *> pending;
};

inline ReleaseState &release_state() noexcept {
    thread_local ReleaseState state;
    return state;
}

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

// One release of Python references: construct it before dropping them, so
// that releases nested inside their finalisers are counted. While it is
// deep(), references are not dropped but handed to put_off(); the outermost
// release drops those when it ends, each again starting a nesting of its own.
// So freeing a nesting of any depth takes a bounded stack, much as the
// interpreter's own containers defer deep deallocations.
class ReleaseScope {
public:
    ReleaseScope() noexcept : state_(detail::release_state()) { ++state_.depth; }
    ~ReleaseScope() {
        if (state_.depth == 1) {
            // Still counted as a release, so what these drops free nests
            // from here and puts its own deep references off to this loop.
            while (!state_.pending.empty()) {
                PyObject *object = state_.pending.back();
                state_.pending.pop_back();
                Py_DECREF(object);
            }
        }
        --state_.depth;
    }
    ReleaseScope(const ReleaseScope &) = delete;
    ReleaseScope &operator=(const ReleaseScope &) = delete;

    bool deep() const noexcept { return state_.depth > kReleaseNestingLimit; }

    // Takes a reference of its own to every Python object in item (an
    // object, a map entry, or a node handle taken out of an ordered
    // container), dropped when the outermost release ends; the item's own
    // references then are not the last ones, and dropping them frees
    // nothing. Should there be no memory to note a reference in, it is left
    // to be dropped at once.
    template <typename Item>
    void put_off(Item &item) noexcept {
        using Plain = std::remove_cv_t<Item>;
        if constexpr (holds_python_v<Plain>) {
            PyObject *object = item.ptr();
            if (object == nullptr) {
                return;
            }
            try {
                state_.pending.push_back(object);
            } catch (...) {
                return;
            }
            Py_INCREF(object);
        } else if constexpr (detail::is_pair<Plain>::value) {
            put_off(item.first);
            put_off(item.second);
        } else if constexpr (detail::is_map_node<Plain>::value) {
            if (!item.empty()) {
                put_off(item.key());
                put_off(item.mapped());
            }
        } else if constexpr (detail::is_set_node<Plain>::value) {
            if (!item.empty()) {
                put_off(item.value());
            }
        }
    }

private:
    detail::ReleaseState &state_;
};

// Empties a standard container (the wrappers' destructors, and containers of
// removed elements), dropping the references of its elements as one release.
// Containers of typed elements are simply left to their own destructor.
template <typename Container>
void release_contents(Container &items) noexcept {
    if constexpr (contains_python_v<typename Container::value_type>) {
        ReleaseScope scope;
        if (scope.deep()) {
            for (auto &item : items) {
                scope.put_off(item);
            }
        }
        items.clear();
    }
}

// Holds one item removed from a container until the enclosing scope ends.
// Declare it before the Mutation so that it is destroyed after it. For items
// that cannot run Python code on destruction it holds nothing.
template <typename Item, bool Enabled = holds_python_v<Item>>
class Deferred {
public:
    template <typename U>
    void keep(U &&) noexcept {}
};

template <typename Item>
class Deferred<Item, true> {
public:
    Deferred() = default;
    Deferred(const Deferred &) = delete;
    Deferred &operator=(const Deferred &) = delete;
    ~Deferred() {
        if (slot_) {
            ReleaseScope scope;
            if (scope.deep()) {
                scope.put_off(*slot_);
            }
            slot_.reset();
        }
    }

    template <typename U>
    void keep(U &&item) {
        slot_.emplace(std::forward<U>(item));
    }

private:
    std::optional<Item> slot_;
};

// Holds many removed items. reserve() before the change starts, so that
// keeping the items cannot fail half-way through.
template <typename Item, bool Enabled = holds_python_v<Item>>
class DeferredMany {
public:
    void reserve(std::size_t) noexcept {}
    template <typename U>
    void keep(U &&) noexcept {}
    template <typename It>
    void keep_range(It, It) noexcept {}
    static constexpr bool enabled = false;
};

template <typename Item>
class DeferredMany<Item, true> {
public:
    DeferredMany() = default;
    DeferredMany(const DeferredMany &) = delete;
    DeferredMany &operator=(const DeferredMany &) = delete;
    ~DeferredMany() { release_contents(items_); }

    void reserve(std::size_t n) { items_.reserve(items_.size() + n); }
    template <typename U>
    void keep(U &&item) {
        items_.emplace_back(std::forward<U>(item));
    }
    // Moves the elements of [first, last) out; the container's slots are left
    // empty and are destroyed by the container without running Python code.
    template <typename It>
    void keep_range(It first, It last) {
        for (; first != last; ++first) {
            items_.emplace_back(std::move(*first));
        }
    }
    static constexpr bool enabled = true;

private:
    std::vector<Item> items_;
};

// An iterator over a container wrapper that refuses to work once the
// container changed after it was made. The comparison with the end is the
// first thing every step of pybind11's iterator does, so the check there
// stops a stale iterator before it is advanced or dereferenced. Once an
// iterator has reached its end it stays there, so an exhausted Python
// iterator keeps raising StopIteration whatever happens to the container.
template <typename Iter>
class CheckedIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = typename std::iterator_traits<Iter>::value_type;
    using difference_type = typename std::iterator_traits<Iter>::difference_type;
    using pointer = typename std::iterator_traits<Iter>::pointer;
    using reference = typename std::iterator_traits<Iter>::reference;

    CheckedIterator(Iter it, const ChangeTracker &tracker)
        : it_(it), tracker_(&tracker), version_(tracker.version()) {}

    reference operator*() const {
        check();
        return *it_;
    }
    CheckedIterator &operator++() {
        check();
        ++it_;
        return *this;
    }
    bool operator==(const CheckedIterator &other) const {
        if (exhausted_) {
            return true;
        }
        check();
        exhausted_ = (it_ == other.it_);
        return exhausted_;
    }
    bool operator!=(const CheckedIterator &other) const { return !(*this == other); }

private:
    void check() const {
        if (tracker_->version() != version_) {
            throw std::runtime_error(kChangedDuringIteration);
        }
    }

    Iter it_;
    const ChangeTracker *tracker_;
    std::uint64_t version_;
    mutable bool exhausted_ = false;
};

}  // namespace morvanta

// The binding layer's iterator objects over checked iterators are refused
// too when made with __new__ alone.
namespace pybind11::detail {
template <typename Access, return_value_policy Policy, typename It, typename ValueType, typename... Extra>
class type_caster<iterator_state<Access, Policy, ::morvanta::CheckedIterator<It>,
                                 ::morvanta::CheckedIterator<It>, ValueType, Extra...>>
    : public ::morvanta::initialised_caster<iterator_state<Access, Policy, ::morvanta::CheckedIterator<It>,
                                                           ::morvanta::CheckedIterator<It>, ValueType, Extra...>> {};
}  // namespace pybind11::detail

namespace morvanta {

// A Python iterator over [first, last) of a container guarded by tracker.
// The caller binds it with keep_alive<0, 1> so the container outlives it.
template <py::return_value_policy Policy = py::return_value_policy::reference_internal, typename Iter>
auto make_checked_iterator(Iter first, Iter last, const ChangeTracker &tracker) {
    return with_guarded_class(
        py::make_iterator<Policy>(CheckedIterator<Iter>(first, tracker), CheckedIterator<Iter>(last, tracker)));
}

template <py::return_value_policy Policy = py::return_value_policy::reference_internal, typename Iter>
auto make_checked_key_iterator(Iter first, Iter last, const ChangeTracker &tracker) {
    return with_guarded_class(
        py::make_key_iterator<Policy>(CheckedIterator<Iter>(first, tracker), CheckedIterator<Iter>(last, tracker)));
}

template <py::return_value_policy Policy = py::return_value_policy::reference_internal, typename Iter>
auto make_checked_value_iterator(Iter first, Iter last, const ChangeTracker &tracker) {
    return with_guarded_class(py::make_value_iterator<Policy>(CheckedIterator<Iter>(first, tracker),
                                                              CheckedIterator<Iter>(last, tracker)));
}

// The "swap" binding of every container class. It takes the other container
// as a pointer so that None reaches it (as a null pointer) and is refused
// with an empty RuntimeError, the way a failed reference conversion reports;
// an instance of another class is still refused by the binding layer with
// TypeError.
template <typename W>
auto swap_binding() {
    return [](W &self, W *other) {
        if (other == nullptr) {
            throw std::runtime_error("");
        }
        self.swap(*other);
    };
}

// Position of the first element equal to value in iteration order, or -1.
// Typed elements compare with ==; Python objects compare by identity, so no
// Python code runs and empty slots never match.
template <typename Range, typename T>
long find_position(const Range &range, const T &value) {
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
