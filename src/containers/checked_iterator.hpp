#pragma once
// Iterators over container wrappers that no change of the container can
// make unsafe, and the Python iterator objects made of them.
//
// Invariant: an iterator remembers the change count it was made at and
// refuses to touch the container once it differs, so a stale iterator never
// dereferences freed nodes or storage that moved; and every Python iterator
// object shows the cyclic collector what it keeps alive.

#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <utility>

#include <pybind11/pybind11.h>

#include "class_guards.hpp"
#include "containers/change_guard.hpp"
#include "genuine_instances.hpp"

namespace morvanta {

namespace py = pybind11;

// An iterator over a container wrapper that refuses to work once the
// container changed after it was made. Every operation checks: a step of
// the Python iterator advances first (from its second step on), then
// compares with the end, then dereferences, so it is operator++ that stops a
// stale iterator before it moves, and the comparison and operator* would
// stop it as well. Once an iterator has reached its end it stays there, so
// an exhausted Python iterator keeps raising StopIteration whatever happens to the container.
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
    : public ::morvanta::genuine_instance_caster<iterator_state<Access, Policy, ::morvanta::CheckedIterator<It>,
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

// Makes the binding layer's iterator class for State, as the binding layer
// itself would on first use (same name, local to the module, same __iter__
// and __next__), but as a collector type, and guards it as the module's
// other classes are guarded.
template <typename Access, py::return_value_policy Policy, typename It, typename ValueType>
void make_iterator_class() {
    using State = py::detail::iterator_state<Access, Policy, It, It, ValueType>;
    if (py::detail::get_type_info(typeid(State), false) != nullptr) {
        return;
    }
    py::class_<State> cls(py::handle(), "iterator", py::module_local(),
                          py::custom_type_setup([](PyHeapTypeObject *heap_type) {
                              heap_type->ht_type.tp_flags |= Py_TPFLAGS_HAVE_GC;
                              heap_type->ht_type.tp_traverse = &traverse_kept_alive;
                          }));
    cls.def("__iter__", [](State &s) -> State & { return s; })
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
    guard_class(reinterpret_cast<PyTypeObject *>(cls.ptr()));
}

// The Python iterators over a container wrapper W (begin()/end(), or
// rbegin()/rend() when Reverse, and tracker()), bound with keep_alive<0, 1>
// so the container outlives them.
//
// Invariant: nothing runs between reading the range and taking the change
// count. Making an iterator class creates Python objects, and a collection
// started by any of them can run finalisers that change the container; an
// iterator that read its range before such a change and took the change
// count after it would walk freed storage as if nothing had happened. So the
// class is made with the container's class, by iteration() below, and
// making an iterator allocates nothing before its range is read.
template <typename W, bool Reverse>
struct CheckedRange {
    static constexpr py::return_value_policy policy = py::return_value_policy::reference_internal;

    static auto first(W &w) {
        if constexpr (Reverse) {
            return w.rbegin();
        } else {
            return w.begin();
        }
    }
    static auto last(W &w) {
        if constexpr (Reverse) {
            return w.rend();
        } else {
            return w.end();
        }
    }

    using Checked = CheckedIterator<decltype(first(std::declval<W &>()))>;
    using Access = py::detail::iterator_access<Checked>;

    static void make_class() { make_iterator_class<Access, policy, Checked, typename Access::result_type>(); }

    static auto iterate(W &w) {
        Checked from(first(w), w.tracker());
        Checked to(last(w), w.tracker());
        return py::make_iterator<policy>(std::move(from), std::move(to));
    }
};

}  // namespace detail

// The "__iter__" (or, when Reverse, "__reversed__") binding of W, made while
// W's class is defined: the iterator class is made here, too.
template <typename W, bool Reverse = false>
auto iteration() {
    using Range = detail::CheckedRange<W, Reverse>;
    Range::make_class();
    return [](W &w) { return Range::iterate(w); };
}

}  // namespace morvanta
