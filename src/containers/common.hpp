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
//  * Snapshot: every temporary collection of items that holds references of
//    its own (a copy of the contents that Python code walks, results made
//    before they are handed on, removed items) drops them through the
//    release below; Python code run meanwhile may leave it the last holder.
//  * ReleaseScope / release_contents: dropping the last reference to a
//    generic container frees its elements, which may be generic containers
//    in turn, one native call level per level of nesting, so a deeply nested
//    structure would overflow the stack when freed. Releases therefore watch
//    how much of the thread's stack is left (and how deeply they are nested)
//    and, when it runs short, put their references off until the outermost
//    release ends. Where the room left cannot be known, no release nests in
//    another at all.
//  * Dropping a reference can run Python code, and the interpreter ends a
//    daemon thread at exit from inside Python code by unwinding its stack
//    (pthread_exit). References are therefore dropped explicitly, in frames
//    that let that unwind pass (never inside a noexcept destructor such as a
//    py::object's own), and a release cut short by it leaves the references
//    it had not dropped yet to the exiting process instead of touching
//    Python from a thread that no longer holds the interpreter.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include <cxxabi.h>
#include <pthread.h>

#include <pybind11/pybind11.h>

#include "block_scan.hpp"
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

// How many releases one thread may nest before it puts references off,
// whatever stack is left: a cap that keeps the pending references of one
// outermost release few when the stack is large.
inline constexpr unsigned kReleaseNestingLimit = 100;

// How many releases nest where the thread's stack bounds cannot be read (or
// the release runs on a stack of some library's own): the outermost one
// only. Each nested release then puts its references off to it, so a release
// takes the stack of one level whatever the nesting, which fits the
// smallest stack a thread may have.
inline constexpr unsigned kReleaseNestingBlind = 1;

// Stack a release leaves free below itself before it puts references off:
// room for the Python code of the finalisers that the drops at that level
// run, plus kReleaseLevelsKept times the most stack one level of nesting has
// been seen to take on this thread (the frames of the binding layer, of the
// container and of whatever lies between two nested containers). The
// sanitizers' frames are several times larger.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::size_t kReleaseStackFloor = 24 * 1024;
#else
inline constexpr std::size_t kReleaseStackFloor = 6 * 1024;
#endif
inline constexpr std::size_t kReleaseLevelsKept = 3;

namespace detail {

// Each thread's releases: how deeply they are nested right now, the
// references put off until the outermost one ends, and what is known of the
// thread's stack. Python code runs inside a release and may switch to
// another thread, whose releases are its own; the state is only touched with
// the interpreter lock held.
struct ReleaseState {
    unsigned depth = 0;
    std::vector<PyObject *> pending;
    bool stack_probed = false;
    const char *stack_low = nullptr;   // lowest address of the stack; null when unknown
    const char *stack_high = nullptr;  // one past its highest
    const char *innermost = nullptr;   // frame of the innermost release in progress
    std::size_t level_bytes = 0;       // most stack one nesting level took so far
};

inline ReleaseState &release_state() noexcept {
    thread_local ReleaseState state;
    return state;
}

inline void probe_stack(ReleaseState &state) noexcept {
    state.stack_probed = true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) {
        return;
    }
    void *low = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &low, &size) == 0 && low != nullptr && size != 0) {
        state.stack_low = static_cast<const char *>(low);
        state.stack_high = state.stack_low + size;
    }
    pthread_attr_destroy(&attr);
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

// Standard trees (sets and maps), whose entries leave them as node handles.
template <typename T, typename = void>
struct is_tree : std::false_type {};
template <typename T>
struct is_tree<T, std::void_t<typename T::node_type, typename T::key_compare>> : std::true_type {};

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

// One release of Python references: construct it before dropping them, so
// that releases nested inside their finalisers are counted, and call
// finish() once they are dropped. While it is deep(), references are not
// dropped but handed to put_off(); the outermost release drops those in
// finish(), each again starting a nesting of its own. So freeing a nesting
// of any depth takes a bounded stack, much as the interpreter's own
// containers defer deep deallocations. The destructor runs no Python code:
// a release that the thread's exit cuts short leaves what it put off.
class ReleaseScope {
public:
    ReleaseScope() noexcept
        : state_(detail::release_state()),
          frame_(static_cast<const char *>(__builtin_frame_address(0))),
          outer_(state_.innermost) {
        if (!state_.stack_probed) {
            detail::probe_stack(state_);
        }
        if (outer_ != nullptr && outer_ > frame_) {
            state_.level_bytes = std::max(state_.level_bytes, static_cast<std::size_t>(outer_ - frame_));
        }
        state_.innermost = frame_;
        ++state_.depth;
    }
    ~ReleaseScope() {
        --state_.depth;
        state_.innermost = outer_;
    }
    ReleaseScope(const ReleaseScope &) = delete;
    ReleaseScope &operator=(const ReleaseScope &) = delete;

    bool deep() const noexcept {
        if (state_.depth > kReleaseNestingLimit) {
            return true;
        }
        // A frame outside the thread's stack (a stack of its own that some
        // library switched to) says nothing about the room left.
        if (state_.stack_low == nullptr || frame_ <= state_.stack_low || frame_ >= state_.stack_high) {
            return state_.depth > kReleaseNestingBlind;
        }
        const std::size_t left = static_cast<std::size_t>(frame_ - state_.stack_low);
        return left < kReleaseStackFloor + kReleaseLevelsKept * state_.level_bytes;
    }

    // Ends the outermost release by dropping what was put off, last first.
    // Still counted as a release, so what these drops free nests from here
    // and puts its own deep references off to this loop.
    void finish() {
        if (state_.depth != 1) {
            return;
        }
        while (!state_.pending.empty()) {
            PyObject *object = state_.pending.back();
            state_.pending.pop_back();
            Py_DECREF(object);
        }
    }

    // Takes a reference of its own to every Python object in item (an
    // object, a map entry, or a node handle taken out of an ordered
    // container), dropped when the outermost release ends; the item's own
    // references then are not the last ones, and dropping them frees
    // nothing. Should there be no memory to note a reference in, it is left
    // to be dropped at once.
    template <typename Item>
    void put_off(Item &item) noexcept {
        for_each_object(item, [this](const py::object &object) {
            PyObject *raw = object.ptr();
            if (raw == nullptr) {
                return;
            }
            try {
                state_.pending.push_back(raw);
            } catch (const std::bad_alloc &) {
                return;
            }
            Py_INCREF(raw);
        });
    }

private:
    detail::ReleaseState &state_;
    const char *frame_;
    const char *outer_;
};

// Drops the references of the items in [first, last) as one release; nobody
// else may reach them meanwhile.
template <typename It>
void release_items(It first, It last) {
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
            while (!items.empty()) {
                auto rest = items.extract(items.begin());
                abandon_references(rest);
            }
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
    if constexpr (contains_python_v<typename Container::value_type>) {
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
            release_items(items.begin(), items.end());
            items.clear();
        }
    }
}

// Leaves the references of a standard container's elements to the exiting
// process, emptying it (trees) or its objects. Typed elements hold none.
template <typename Container>
void abandon_contents(Container &items) noexcept {
    if constexpr (contains_python_v<typename Container::value_type>) {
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
    if constexpr (contains_python_v<typename Container::value_type>) {
        if (PyGILState_Check() == 0) {
            abandon_contents(items);
        }
    }
}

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

// Empties a wrapper's storage as one change. Where the elements hold Python
// references, the storage is swapped out whole (taking no memory in
// proportion to what it frees) and the references are dropped after the
// change, from the storage taken out.
template <typename Container>
void release_all(ChangeTracker &tracker, Container &items) {
    if constexpr (contains_python_v<typename Container::value_type>) {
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
    // Runs Python code, which the thread's exit may unwind through.
    ~Deferred() noexcept(false) {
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
class Snapshot {
public:
    Snapshot() = default;
    // Copies [first, last): each item now also referred to from here.
    template <typename It>
    Snapshot(It first, It last) : items_(first, last) {}
    Snapshot(const Snapshot &) = delete;
    Snapshot &operator=(const Snapshot &) = delete;
    // Runs Python code, which the thread's exit may unwind through.
    ~Snapshot() noexcept(false) {
        if constexpr (contains_python_v<Item>) {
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
class DeferredMany {
public:
    void reserve(std::size_t) noexcept {}
    template <typename It>
    void keep_range(It, It) noexcept {}
};

template <typename Item>
class DeferredMany<Item, true> {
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
    Snapshot<Item> items_;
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

namespace detail {

// The binding layer keeps an iterator's container alive through a table of
// its own, which the cyclic garbage collector cannot see; a cycle through an
// iterator (an element that holds an iterator over its own container) would
// never be freed. The same holds for an iterator that a Python subclass of a
// typed container keeps in an attribute of its own instance. Every iterator
// therefore shows the collector what it keeps alive. It needs no clearing of
// its own: the other objects in the cycle are cleared, which frees it.
inline int traverse_kept_alive(PyObject *self, visitproc visit, void *arg) {
    Py_VISIT(Py_TYPE(self));
    auto &kept = py::detail::get_internals().patients;
    auto found = kept.find(self);
    if (found != kept.end()) {
        for (PyObject *object : found->second) {
            Py_VISIT(object);
        }
    }
    return 0;
}

// Registers the binding layer's iterator class for State on first use, as
// the binding layer itself would (same name, local to the module, same
// __iter__ and __next__), but as a collector type.
template <typename Access, py::return_value_policy Policy, typename It, typename ValueType>
void register_collected_iterator() {
    using State = py::detail::iterator_state<Access, Policy, It, It, ValueType>;
    // Every iterator made asks, so the answer is kept once it is yes.
    static bool registered = false;
    if (registered) {
        return;
    }
    if (py::detail::get_type_info(typeid(State), false) != nullptr) {
        registered = true;
        return;
    }
    py::class_<State>(py::handle(), "iterator", py::module_local(),
                      py::custom_type_setup([](PyHeapTypeObject *heap_type) {
                          heap_type->ht_type.tp_flags |= Py_TPFLAGS_HAVE_GC;
                          heap_type->ht_type.tp_traverse = &traverse_kept_alive;
                      }))
        .def("__iter__", [](State &s) -> State & { return s; })
        .def(
            "__next__",
            [](State &s) -> ValueType {
                if (!s.first_or_done) {
                    ++s.it;
                } else {
                    s.first_or_done = false;
                }
                if (s.it == s.end) {
                    s.first_or_done = true;
                    throw py::stop_iteration();
                }
                return Access()(s.it);
            },
            Policy);
    registered = true;
}

}  // namespace detail

// A Python iterator over [first, last) of a container guarded by tracker.
// The caller binds it with keep_alive<0, 1> so the container outlives it.
template <py::return_value_policy Policy = py::return_value_policy::reference_internal, typename Iter>
auto make_checked_iterator(Iter first, Iter last, const ChangeTracker &tracker) {
    using Checked = CheckedIterator<Iter>;
    using Access = py::detail::iterator_access<Checked>;
    detail::register_collected_iterator<Access, Policy, Checked, typename Access::result_type>();
    return with_guarded_class(py::make_iterator<Policy>(Checked(first, tracker), Checked(last, tracker)));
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
