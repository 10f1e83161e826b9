/*
 * Wraps std::unordered_map as a Python mapping and registers it under a name built from a key
 * suffix and a value suffix. Reading a value or replacing an existing one never touches the change
 * tracker. Only new entries, removals, clears and rehashes are handed the tracker, so code looping
 * over the map may overwrite values in place. The hashed helpers do the erasing, clearing,
 * rehashing and bucket queries.
 */
#pragma once
// Hashed map classes: UnorderedMapWrapper<K, V> over std::unordered_map<K, V>
// and its registration.

#include <stdexcept>
#include <string>
#include <unordered_map>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include "containers/common.hpp"
#include "containers/hashed.hpp"

template <typename K, typename V>
class UnorderedMapWrapper {
public:
    std::unordered_map<K, V> data;

    UnorderedMapWrapper() = default;

    // Looks the key up without inserting, so an absent key throws out_of_range and leaves the map
    // as it was.
    V &at(const K &key) {
        auto it = data.find(key);
        if (it == data.end()) {
            throw std::out_of_range("Key not found");
        }
        // The reference stays valid across later rehashes, since unordered_map keeps each element
        // in its own node; only erasing the key ends it.
        return it->second;
    }

    // The standard subscript: an absent key gets a value-initialised entry.
    V &operator[](const K &key) {
        auto it = data.find(key);
        if (it != data.end()) {
            return it->second;
        }
        // This point is reached only for a new key, so data[key] always creates an entry here,
        // e.g. 0 for an arithmetic V.
        morvanta::Mutation change(tracker_);
        return data[key];
    }

    // Replacing the value of a present key leaves the entries and buckets as
    // they are, so, as with a dict, a loop over the map may update values in
    // place; only a new entry counts as a change for its iterators.
    void insert(const K &key, const V &value) {
        auto it = data.find(key);
        if (it != data.end()) {
            it->second = value;
            return;
        }
        morvanta::Mutation change(tracker_);
        data.emplace(key, value);
    }

    // __setitem__ shares insert, so m[k] = v on a present key is not counted as a change either.
    void setItem(const K &key, const V &value) { insert(key, value); }

    void erase(const K &key) { morvanta::hashed::erase_key(data, tracker_, key); }

    void deleteItem(const K &key) {
        // erase_key reports whether a key was removed; erase ignores that result, so only del on
        // an absent key raises.
        if (!morvanta::hashed::erase_key(data, tracker_, key)) {
            throw std::out_of_range("Key not found in map");
        }
    }

    void clear() { morvanta::hashed::clear(data, tracker_); }

    bool contains(const K &key) const { return data.find(key) != data.end(); }
    long find(const K &key) const { return morvanta::hashed::position_of(data, key); }

    unsigned long bucket_count() const { return data.bucket_count(); }
    unsigned long bucket_size(unsigned long n) const { return morvanta::hashed::bucket_size_of(data, n); }
    unsigned long bucket(const K &key) const { return morvanta::hashed::bucket_of(data, key); }
    float load_factor() const { return morvanta::hashed::load_factor_of(data); }
    float max_load_factor() const { return data.max_load_factor(); }

    void rehash(unsigned long n) { morvanta::hashed::rehash(data, tracker_, n); }
    void reserve(unsigned long n) { morvanta::hashed::reserve(data, tracker_, n); }

    std::unordered_map<K, V> &getData() { return data; }
    unsigned long size() const { return data.size(); }

    typename std::unordered_map<K, V>::const_iterator begin() const { return data.begin(); }
    typename std::unordered_map<K, V>::const_iterator end() const { return data.end(); }

    const morvanta::ChangeTracker &tracker() const { return tracker_; }

private:
    morvanta::ChangeTracker tracker_;
};

MORVANTA_GENUINE_INSTANCES_ONLY_TEMPLATE2(UnorderedMapWrapper)

template <typename K, typename V>
void bind_unordered_map(pybind11::module_ &m, const std::string &key_suffix, const std::string &value_suffix) {
    namespace py = pybind11;
    using W = UnorderedMapWrapper<K, V>;
    const std::string name = "UnorderedMap" + key_suffix + value_suffix;
    // Kept as a named object because def_bucket_interface takes the class, and the chain resumes
    // on what it returns.
    py::class_<W> cls(m, name.c_str());
    cls.def(py::init<>())
        .def("at", &W::at)
        .def("__getitem__", &W::operator[])
        .def("insert", &W::insert)
        .def("erase", &W::erase)
        .def("clear", &W::clear)
        .def("contains", &W::contains)
        .def("find", &W::find);
    morvanta::hashed::def_bucket_interface(cls)
        .def("data", [](W &w) { return morvanta::convert_unchanged<py::typing::Dict<K, V>>(w.getData(), w.tracker()); })
        .def("__len__", &W::size)
        .def("__setitem__", &W::setItem)
        .def("__delitem__", &W::deleteItem)
        .def("__contains__", &W::contains)
        .def("__iter__", morvanta::iteration<const W>(), py::keep_alive<0, 1>());
}
