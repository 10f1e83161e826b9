/*
 * ListWrapper keeps a std::list together with a ChangeTracker. Each change is made through the
 * tracker: a Mutation held across the push or insert, or remove_one and clear_then_release for
 * removals. Counts are checked with ensure_allocatable before the list allocates any node.
 * Positions are checked against size() before node_at walks to them. define_list_class registers
 * every member under one Python name.
 */
#pragma once
// List classes: ListWrapper<T> over std::list<T> and its registration.

#include <cstddef>
#include <iterator>
#include <list>
#include <stdexcept>
#include <string>
#include <utility>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "containers/collector.hpp"
#include "containers/common.hpp"
#include "containers/count_guard.hpp"
#include "containers/sequence_caster.hpp"
#include "containers/sequence_ops.hpp"

template <typename T>
class ListWrapper {
public:
    std::list<T> data;

    ListWrapper() = default;
    // The count is checked against the node size alone, with no payload added, before n nodes are
    // allocated.
    explicit ListWrapper(unsigned long n) : data(guarded_count(n, 0)) {}
    // Each of the n nodes is counted as node_bytes<T>(2) plus payload_bytes(value), so a large
    // value makes a smaller count refused.
    ListWrapper(unsigned long n, const T &value) : data(guarded_count(n, morvanta::payload_bytes(value)), value) {}
    explicit ListWrapper(std::list<T> items) : data(std::move(items)) {}
    ~ListWrapper() { morvanta::release_contents(data); }

    unsigned long size() const { return data.size(); }
    bool empty() const { return data.empty(); }

    void push_back(const T &value) {
        morvanta::Mutation change(tracker_);
        data.push_back(value);
    }
    void push_front(const T &value) {
        morvanta::Mutation change(tracker_);
        data.push_front(value);
    }

    void pop_back() {
        check_not_empty();
        morvanta::remove_one(tracker_, data.back(), [&] { data.pop_back(); });
    }
    void pop_front() {
        check_not_empty();
        morvanta::remove_one(tracker_, data.front(), [&] { data.pop_front(); });
    }

    void clear() {
        morvanta::clear_then_release(tracker_, data);
    }

    void insert(unsigned long i, const T &value) {
        // i may equal size(): with 3 elements insert(3, v) appends at the end, while insert(4, v)
        // throws before any walk or change.
        if (i > data.size()) {
            throw std::out_of_range("Index out of range");
        }
        auto pos = node_at(i);
        morvanta::Mutation change(tracker_);
        data.insert(pos, value);
    }

    void erase(unsigned long i) {
        // Unlike insert, i == size() is refused here, because node_at(size()) is end(), which
        // holds no element.
        if (i >= data.size()) {
            throw std::out_of_range("Index out of range");
        }
        auto pos = node_at(i);
        // remove_one receives the element still in the list and a callable that erases it, so the
        // erase happens inside its handling.
        morvanta::remove_one(tracker_, *pos, [&] { data.erase(pos); });
    }

    T &front() {
        check_not_empty();
        return data.front();
    }
    T &back() {
        check_not_empty();
        return data.back();
    }

    std::list<T> &getData() { return data; }

    long find(const T &value) const { return morvanta::find_position(data, value); }

    typename std::list<T>::iterator begin() { return data.begin(); }
    typename std::list<T>::iterator end() { return data.end(); }
    typename std::list<T>::reverse_iterator rbegin() { return data.rbegin(); }
    typename std::list<T>::reverse_iterator rend() { return data.rend(); }

    // list_conversion and iteration read the tracker through this accessor, while the wrapper's
    // own changes go through tracker_ directly.
    const morvanta::ChangeTracker &tracker() const { return tracker_; }

private:
    static unsigned long guarded_count(unsigned long n, std::size_t payload) {
        // A node holds the element and two links.
        morvanta::ensure_allocatable(n, morvanta::node_bytes<T>(2) + payload);
        return n;
    }

    // Position i (0 <= i <= size()), walked from whichever end is nearer:
    // the list knows its size, so a position near the back costs no more
    // than one near the front.
    typename std::list<T>::iterator node_at(unsigned long i) {
        // With n = 10, i = 3 takes three steps forward from begin(); i = 8 takes two steps back
        // from end(); i = 10 returns end() itself.
        const std::size_t n = data.size();
        if (i <= n / 2) {
            return std::next(data.begin(), static_cast<std::ptrdiff_t>(i));
        }
        return std::prev(data.end(), static_cast<std::ptrdiff_t>(n - i));
    }

    void check_not_empty() const {
        if (data.empty()) {
            throw std::out_of_range("List is empty!");
        }
    }

    morvanta::ChangeTracker tracker_;
};

MORVANTA_GENUINE_INSTANCES_ONLY_TEMPLATE(ListWrapper)

namespace morvanta::detail {

template <typename T>
void define_list_class(pybind11::module_ &m, const std::string &name) {
    namespace py = pybind11;
    using W = ListWrapper<T>;
    // __len__ reuses size(). keep_alive<0, 1> keeps the wrapper alive for as long as the returned
    // forward or reversed iterator lives.
    py::class_<W>(m, name.c_str(), morvanta::class_setup<W>())
        .def(py::init<>())
        .def(py::init<unsigned long>())
        .def(py::init<unsigned long, const T &>())
        .def(py::init<std::list<T>>())
        .def("size", &W::size)
        .def("empty", &W::empty)
        .def("push_back", &W::push_back)
        .def("push_front", &W::push_front)
        .def("pop_back", &W::pop_back)
        .def("pop_front", &W::pop_front)
        .def("clear", &W::clear)
        .def("insert", &W::insert)
        .def("erase", &W::erase)
        .def("front", &W::front)
        .def("back", &W::back)
        .def("data", morvanta::detail::list_conversion<W>())
        .def("find", &W::find)
        .def("__len__", &W::size)
        .def("__iter__", morvanta::iteration<W>(), py::keep_alive<0, 1>())
        .def("__reversed__", morvanta::iteration<W, true>(), py::keep_alive<0, 1>());
}

}  // namespace morvanta::detail

template <typename T>
void bind_list_wrapper(pybind11::module_ &m) {
    morvanta::detail::define_list_class<T>(m, "List");
}

template <typename T>
void bind_list(pybind11::module_ &m, const std::string &suffix) {
    // The Python name is "List" followed by the suffix, so a suffix of "Int" registers "ListInt";
    // bind_list_wrapper above registers plain "List".
    morvanta::detail::define_list_class<T>(m, "List" + suffix);
}
