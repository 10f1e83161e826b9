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

}  // namespace detail

}  // namespace morvanta
