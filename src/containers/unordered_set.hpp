#pragma once
// Hashed set classes: UnorderedSetWrapper<T> over std::unordered_set<T> and
// its registration.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include "containers/common.hpp"
#include "containers/hashed.hpp"
#include "containers/item_walk.hpp"

// The typed hashed sets take a Python set or frozenset as the binding
// layer's set conversion does (each element with its conversion and the
// same `convert` flag), walked as item_walk.hpp walks it: an element's
// conversion may run Python code in which the thread is ended at exit.
namespace pybind11::detail {

template <typename Key>
struct type_caster<std::unordered_set<Key, std::hash<Key>, std::equal_to<Key>, std::allocator<Key>>>
    : set_caster<std::unordered_set<Key, std::hash<Key>, std::equal_to<Key>, std::allocator<Key>>, Key> {
    bool load(handle src, bool convert) {
        if (!isinstance<anyset>(src)) {
            return false;
        }
        this->value.clear();
        this->value.reserve(static_cast<std::size_t>(PySet_GET_SIZE(src.ptr())));
        return ::morvanta::walk_iterable(
            src, ::morvanta::converting_into<Key>(convert, [&](Key &&key) { this->value.insert(std::move(key)); }));
    }
};

}  // namespace pybind11::detail

template <typename T>
class UnorderedSetWrapper {
public:
    std::unordered_set<T> data;

    UnorderedSetWrapper() = default;
    explicit UnorderedSetWrapper(const std::unordered_set<T> &s) : data(s) {}

    unsigned long size() const { return data.size(); }
    unsigned long max_size() const { return data.max_size(); }
    bool empty() const { return data.empty(); }

    void clear() { morvanta::hashed::clear(data, tracker_); }

    // Only a call that really adds or removes an element counts as a change,
    // so a loop over the set may insert elements already present or erase
    // absent ones without invalidating its iterator.
    void insert(const T &x) {
        if (data.find(x) != data.end()) {
            return;
        }
        morvanta::Mutation change(tracker_);
        data.insert(x);
    }

    void erase(const T &x) { morvanta::hashed::erase_key(data, tracker_, x); }

    unsigned long count(const T &x) const { return data.count(x); }
    bool contains(const T &x) const { return data.find(x) != data.end(); }

    unsigned long bucket_count() const { return data.bucket_count(); }
    unsigned long bucket_size(unsigned long n) const { return morvanta::hashed::bucket_size_of(data, n); }
    unsigned long bucket(const T &x) const { return morvanta::hashed::bucket_of(data, x); }
    float load_factor() const { return morvanta::hashed::load_factor_of(data); }
    float max_load_factor() const { return data.max_load_factor(); }

    void rehash(unsigned long n) { morvanta::hashed::rehash(data, tracker_, n); }
    void reserve(unsigned long n) { morvanta::hashed::reserve(data, tracker_, n); }

    std::vector<T> to_list() const { return std::vector<T>(data.begin(), data.end()); }
    long find(const T &x) const { return morvanta::hashed::position_of(data, x); }

    typename std::unordered_set<T>::const_iterator begin() const { return data.begin(); }
    typename std::unordered_set<T>::const_iterator end() const { return data.end(); }

    const morvanta::ChangeTracker &tracker() const { return tracker_; }

private:
    morvanta::ChangeTracker tracker_;
};

MORVANTA_GENUINE_INSTANCES_ONLY_TEMPLATE(UnorderedSetWrapper)

template <typename T>
void bind_unordered_set(pybind11::module_ &m, const std::string &suffix) {
    namespace py = pybind11;
    using W = UnorderedSetWrapper<T>;
    const std::string name = "UnorderedSet" + suffix;
    py::class_<W> cls(m, name.c_str());
    cls.def(py::init<>())
        .def(py::init<const std::unordered_set<T> &>())
        .def("size", &W::size)
        .def("max_size", &W::max_size)
        .def("empty", &W::empty)
        .def("clear", &W::clear)
        .def("insert", &W::insert)
        .def("erase", &W::erase)
        .def("count", &W::count)
        .def("contains", &W::contains);
    morvanta::hashed::def_bucket_interface(cls)
        // The vector is the set's snapshot; it becomes a list the way the
        // sequences' lists are built.
        .def("to_list",
             [](const W &w) {
                 auto items = w.to_list();
                 return py::reinterpret_steal<py::typing::List<T>>(morvanta::new_list(items));
             })
        .def("find", &W::find)
        .def("__iter__", morvanta::iteration<const W>(), py::keep_alive<0, 1>())
        .def("__len__", &W::size);
}
