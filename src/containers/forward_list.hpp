#pragma once
// Forward list classes: ForwardListWrapper<T> over std::forward_list<T> and
// its registration.

#include <cstddef>
#include <forward_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "containers/collector.hpp"
#include "containers/common.hpp"
#include "containers/count_guard.hpp"
#include "containers/sequence_caster.hpp"
#include "containers/sequence_ops.hpp"

// pybind11 converts vectors, deques and lists to and from Python lists but
// has no conversion for the forward list. This one makes the forward-list
// classes take and hand back the same things as their sister classes: any
// Python sequence except str and bytes comes in (items in sequence order),
// and a new Python list of the elements from first to last goes out, built
// as the other sequences' lists are.
namespace pybind11 {
namespace detail {

template <typename Type, typename Alloc>
struct type_caster<std::forward_list<Type, Alloc>> {
    using list_type = std::forward_list<Type, Alloc>;
    using value_conv = make_caster<Type>;

    bool load(handle src, bool convert) {
        auto tail = value.before_begin();
        return load_sequence<Type>(src, convert, value,
                                   [&](list_type &items, Type &&item) { tail = items.insert_after(tail, std::move(item)); });
    }
    ~type_caster() { ::morvanta::leave_if_unlocked(value); }

    template <typename T>
    static handle cast(T &&src, return_value_policy policy, handle parent) {
        if (!std::is_lvalue_reference<T>::value) {
            policy = return_value_policy_override<Type>::policy(policy);
        }
        return ::morvanta::new_list(src, policy, parent);
    }

    PYBIND11_TYPE_CASTER(list_type, const_name("list[") + value_conv::name + const_name("]"));
};

}  // namespace detail
}  // namespace pybind11

template <typename T>
class ForwardListWrapper {
public:
    std::forward_list<T> data;

    ForwardListWrapper() = default;
    ForwardListWrapper(unsigned long n, const T &value) : data(guarded_count(n, value), value) {}
    explicit ForwardListWrapper(std::forward_list<T> items) : data(std::move(items)) {}
    ~ForwardListWrapper() { morvanta::release_contents(data); }

    bool empty() const { return data.empty(); }

    T &front() {
        check_not_empty();
        return data.front();
    }

    void push_front(const T &value) {
        morvanta::Mutation change(tracker_);
        data.push_front(value);
    }

    void pop_front() {
        check_not_empty();
        morvanta::remove_one(tracker_, data.front(), [&] { data.pop_front(); });
    }

    void clear() {
        morvanta::clear_then_release(tracker_, data);
    }

    void insert_after(unsigned long i, const T &value) {
        auto pos = advance_and_get_iterator(i);
        morvanta::Mutation change(tracker_);
        data.insert_after(pos, value);
    }

    void erase_after(unsigned long i) {
        auto pos = advance_and_get_iterator(i);
        auto victim = std::next(pos);
        if (victim == data.end()) {
            throw std::out_of_range("No element to erase!");
        }
        morvanta::remove_one(tracker_, *victim, [&] { data.erase_after(pos); });
    }

    std::forward_list<T> &getData() { return data; }

    long find(const T &value) const { return morvanta::find_position(data, value); }

    // The iterator standing on element i. The walk checks for the end before
    // every step, so even the largest position stops as soon as the nodes
    // run out.
    typename std::forward_list<T>::iterator advance_and_get_iterator(unsigned long i) {
        auto it = data.before_begin();
        for (unsigned long k = 0;; ++k) {
            if (std::next(it) == data.end()) {
                throw std::out_of_range("Position out of range!");
            }
            ++it;
            if (k == i) {
                return it;
            }
        }
    }

    typename std::forward_list<T>::iterator begin() { return data.begin(); }
    typename std::forward_list<T>::iterator end() { return data.end(); }
    typename std::forward_list<T>::const_iterator begin() const { return data.begin(); }
    typename std::forward_list<T>::const_iterator end() const { return data.end(); }

    const morvanta::ChangeTracker &tracker() const { return tracker_; }

private:
    static unsigned long guarded_count(unsigned long n, const T &value) {
        // A node holds the element and one link.
        morvanta::ensure_allocatable(n, morvanta::node_bytes<T>(1) + morvanta::payload_bytes(value));
        return n;
    }

    void check_not_empty() const {
        if (data.empty()) {
            throw std::out_of_range("Forward list is empty!");
        }
    }

    morvanta::ChangeTracker tracker_;
};

MORVANTA_GENUINE_INSTANCES_ONLY_TEMPLATE(ForwardListWrapper)

namespace morvanta::detail {

template <typename T>
void define_forward_list_class(pybind11::module_ &m, const std::string &name) {
    namespace py = pybind11;
    using W = ForwardListWrapper<T>;
    py::class_<W>(m, name.c_str(), morvanta::class_setup<W>())
        .def(py::init<>())
        .def(py::init<unsigned long, const T &>())
        .def(py::init<std::forward_list<T>>())
        .def("empty", &W::empty)
        .def("front", &W::front)
        .def("push_front", &W::push_front)
        .def("pop_front", &W::pop_front)
        .def("clear", &W::clear)
        .def("insert_after", &W::insert_after)
        .def("erase_after", &W::erase_after)
        .def("data", morvanta::detail::list_conversion<W>())
        .def("find", &W::find)
        .def("__iter__", morvanta::iteration<W>(), py::keep_alive<0, 1>())
        .def("__len__", [](const W &w) -> long { return std::distance(w.begin(), w.end()); });
}

}  // namespace morvanta::detail

template <typename T>
void bind_forward_list_wrapper(pybind11::module_ &m) {
    morvanta::detail::define_forward_list_class<T>(m, "ForwardList");
}

template <typename T>
void bind_forward_list(pybind11::module_ &m, const std::string &suffix) {
    morvanta::detail::define_forward_list_class<T>(m, "ForwardList" + suffix);
}
