#pragma once
// Ordered set classes: SetWrapper<T> over std::set<T> and its registration.

#include <set>
#include <string>
#include <utility>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include "containers/collector.hpp"
#include "containers/common.hpp"
#include "containers/ordered.hpp"
#include "containers/ordered_bulk.hpp"

template <typename T>
class SetWrapper {
public:
    using Tree = morvanta::ordered_set<T>;
    Tree data;

    SetWrapper() = default;
    // The argument is the temporary that the binding layer converted from a
    // Python set (equivalent elements already collapsed into the first one
    // inserted); it is taken over rather than copied.
    explicit SetWrapper(Tree s) : data(std::move(s)) {}
    ~SetWrapper() { morvanta::release_contents(data); }

    unsigned long size() const { return data.size(); }
    bool empty() const { return data.empty(); }

    // An element equivalent to x stays as it is.
    void insert(const T &x) { morvanta::insert_unique(data, x, tracker_); }

    void erase(const T &x) { morvanta::erase_key(data, x, tracker_); }

    void clear() { morvanta::clear_all(data, tracker_); }

    bool contains(const T &x) const { return morvanta::contains_key(data, x, tracker_); }

    Tree &getData() { return data; }

    long find(const T &x) const { return morvanta::position_of(data, x, tracker_); }

    typename Tree::iterator begin() { return data.begin(); }
    typename Tree::iterator end() { return data.end(); }

    const morvanta::ChangeTracker &tracker() const { return tracker_; }

private:
    morvanta::ChangeTracker tracker_;
};

MORVANTA_GENUINE_INSTANCES_ONLY_TEMPLATE(SetWrapper)

namespace morvanta::detail {

template <typename T>
void define_set_class(pybind11::module_ &m, const std::string &name) {
    namespace py = pybind11;
    using W = SetWrapper<T>;
    py::class_<W>(m, name.c_str(), morvanta::class_setup<W>())
        .def(py::init<>())
        .def(py::init<typename W::Tree>())
        .def("size", &W::size)
        .def("empty", &W::empty)
        .def("insert", &W::insert)
        .def("erase", &W::erase)
        .def("clear", &W::clear)
        .def("contains", &W::contains)
        .def("data", [](W &w) { return morvanta::convert_unchanged<py::typing::Set<T>>(w.getData(), w.tracker()); })
        .def("find", &W::find)
        .def("__len__", &W::size)
        .def("__iter__", morvanta::iteration<W>(), py::keep_alive<0, 1>());
}

}  // namespace morvanta::detail

template <typename T>
void bind_set_wrapper(pybind11::module_ &m) {
    morvanta::detail::define_set_class<T>(m, "Set");
}

template <typename T>
void bind_set(pybind11::module_ &m, const std::string &suffix) {
    morvanta::detail::define_set_class<T>(m, "Set" + suffix);
}
