#pragma once
// Ordered map classes: MapWrapper<K, V> over std::map<K, V> and its
// registration.

#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include "containers/collector.hpp"
#include "containers/common.hpp"
#include "containers/ordered.hpp"
#include "containers/ordered_bulk.hpp"

template <typename K, typename V>
class MapWrapper {
public:
    using Tree = morvanta::ordered_map<K, V>;
    Tree data;

    MapWrapper() = default;
    // The argument is the temporary that the binding layer converted from a
    // Python dict (of equivalent keys, the first in the dict's order already
    // kept); it is taken over rather than copied.
    explicit MapWrapper(Tree m) : data(std::move(m)) {}
    ~MapWrapper() { morvanta::release_contents(data); }

    unsigned long size() const { return data.size(); }
    bool empty() const { return data.empty(); }

    void clear() { morvanta::clear_all(data, tracker_); }

    // A new key makes a new entry; a present key keeps its stored key and
    // gets the new value. Replacing a value moves no entry, so iterators in
    // use stay valid; the old value is dropped after the call's own work.
    void insert(const K &key, const V &value) {
        morvanta::DeferredRelease<V> released;
        auto [pos, added] = morvanta::insert_unique(data, typename Tree::value_type(key, value), tracker_);
        if (!added) {
            released.keep(std::move(pos->second));
            pos->second = value;
        }
    }

    void erase(const K &key) { morvanta::erase_key(data, key, tracker_); }

    // The standard map's own at() words its failure differently from one
    // library to the next; this text is the one Python sees everywhere.
    V at(const K &key) const { return value_of(key, "map::at:  key not found"); }

    bool contains(const K &key) const { return morvanta::contains_key(data, key, tracker_); }

    Tree &getData() { return data; }

    // A new list of (key, value) tuples in ascending key order. The tuples
    // are made first and the list last: allocating a tuple can start a
    // garbage collection, and a collection (or a gc callback) must never see
    // a list whose slots are not filled yet.
    pybind11::list items() const {
        namespace py = pybind11;
        morvanta::ChangesRefused walk(tracker_);
        morvanta::ReleasingBuffer<py::object> pairs;
        pairs.reserve(data.size());
        morvanta::bulk::TextsAhead texts(data.begin(), data.end(), 16);
        for (const auto &entry : data) {
            texts.step();
            // Both halves are converted before the tuple is allocated, so no
            // Python code (a collection run) sits between reading the entry
            // and owning what was read.
            py::object key = morvanta::bulk::new_item(entry.first);
            py::object value = morvanta::bulk::new_item(entry.second);
            auto pair = py::reinterpret_steal<py::object>(PyTuple_New(2));
            if (!pair) {
                throw py::error_already_set();
            }
            PyTuple_SET_ITEM(pair.ptr(), 0, key.release().ptr());
            PyTuple_SET_ITEM(pair.ptr(), 1, value.release().ptr());
            pairs.push_back(std::move(pair));
        }
        // Made directly: a failed allocation then leaves its MemoryError
        // pending, where py::list's own constructor would replace it.
        auto out = py::reinterpret_steal<py::list>(PyList_New(static_cast<Py_ssize_t>(pairs.size())));
        if (!out) {
            throw py::error_already_set();
        }
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), pairs[i].release().ptr());
        }
        return out;
    }

    long find(const K &key) const { return morvanta::position_of(data, key, tracker_); }

    void setItem(const K &key, const V &value) { insert(key, value); }

    V getItem(const K &key) const { return value_of(key, "Key not found in map"); }

    void deleteItem(const K &key) {
        if (!morvanta::erase_key(data, key, tracker_)) {
            throw std::out_of_range("Key not found in map");
        }
    }

    typename Tree::iterator begin() { return data.begin(); }
    typename Tree::iterator end() { return data.end(); }

    const morvanta::ChangeTracker &tracker() const { return tracker_; }

private:
    V value_of(const K &key, const char *missing) const {
        auto it = morvanta::find_entry(data, key, tracker_);
        if (it == data.end()) {
            throw std::out_of_range(missing);
        }
        return it->second;
    }

    morvanta::ChangeTracker tracker_;
};

MORVANTA_GENUINE_INSTANCES_ONLY_TEMPLATE2(MapWrapper)

namespace morvanta::detail {

template <typename K, typename V>
void define_map_class(pybind11::module_ &m, const std::string &name) {
    namespace py = pybind11;
    using W = MapWrapper<K, V>;
    py::class_<W>(m, name.c_str(), morvanta::class_setup<W>())
        .def(py::init<>())
        .def(py::init<typename W::Tree>())
        .def("size", &W::size)
        .def("empty", &W::empty)
        .def("clear", &W::clear)
        .def("insert", &W::insert)
        .def("erase", &W::erase)
        .def("at", &W::at)
        .def("contains", &W::contains)
        .def("data", [](W &w) { return morvanta::convert_unchanged<py::typing::Dict<K, V>>(w.getData(), w.tracker()); })
        .def("items", &W::items)
        .def("find", &W::find)
        .def("__len__", &W::size)
        .def("__setitem__", &W::setItem)
        .def("__getitem__", &W::getItem)
        .def("__delitem__", &W::deleteItem)
        .def("__contains__", &W::contains)
        .def("__iter__", morvanta::iteration<W>(), py::keep_alive<0, 1>());
}

}  // namespace morvanta::detail

template <typename K, typename V>
void bind_map_wrapper(pybind11::module_ &m) {
    morvanta::detail::define_map_class<K, V>(m, "Map");
}

template <typename K, typename V>
void bind_map(pybind11::module_ &m, const std::string &key_suffix, const std::string &value_suffix) {
    morvanta::detail::define_map_class<K, V>(m, "Map" + key_suffix + value_suffix);
}
