/*
 * Wraps std::vector as a Python sequence class and registers it under a plain or suffixed name.
 * Calls that change the elements or their storage run inside a Mutation on the wrapper's tracker;
 * reads do not. Removals go through remove_one or shrink_to, which move the removed elements aside
 * and drop their references only after the change. Counts that size new elements pass
 * guarded_count first, and the accessors check bounds.
 */
#pragma once
// Vector classes: VectorWrapper<T> over std::vector<T> and its registration.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "containers/collector.hpp"
#include "containers/common.hpp"
#include "containers/count_guard.hpp"
#include "containers/sequence_caster.hpp"
#include "containers/sequence_ops.hpp"

template <typename T>
class VectorWrapper {
public:
    std::vector<T> data;

    VectorWrapper() = default;
    // The new elements are written as soon as they are allocated, so a count
    // the process cannot hold (with a string value: count times the string's
    // characters) is refused before building.
    explicit VectorWrapper(unsigned long n) : data(morvanta::guarded_count<std::vector<T>>(n, sizeof(T))) {}
    VectorWrapper(unsigned long n, const T &value)
        : data(morvanta::guarded_count<std::vector<T>>(n, sizeof(T) + morvanta::payload_bytes(value)), value) {}
    // Takes the vector that sequence_caster.hpp's caster built from a Python sequence, by value,
    // and moves it in.
    explicit VectorWrapper(std::vector<T> v) : data(std::move(v)) {}
    // Elements that are generic containers themselves are freed as one
    // release, so freeing a deep nesting of them cannot exhaust the stack.
    ~VectorWrapper() { morvanta::release_contents(data); }

    unsigned long size() const { return data.size(); }
    unsigned long max_size() const { return data.max_size(); }
    unsigned long capacity() const { return data.capacity(); }
    bool empty() const { return data.empty(); }
    unsigned long __len__() const { return data.size(); }

    // Growing, reserving and shrinking either succeed or leave the elements
    // as they were (the standard vector's strong guarantee); a shrink drops
    // the removed references only after the change.
    void resize(unsigned long n) {
        const std::size_t old_size = data.size();
        // A shorter size goes to shrink_to, which removes the tail as one change (or in batches of
        // 64 when no buffer can be had) and releases the references afterwards; n == 0 clears.
        if (n < old_size) {
            morvanta::shrink_to(tracker_, data, n);
            return;
        }
        // The check runs before the Mutation, so a refused count throws without a change being
        // counted; its return value is not needed here.
        morvanta::guarded_count<std::vector<T>>(n, sizeof(T));
        morvanta::Mutation change(tracker_);
        data.resize(n);
    }

    void reserve(unsigned long n) {
        // Reserving no more than the capacity changes nothing, so it is not counted: with capacity
        // 8, reserve(5) returns at once.
        if (n <= data.capacity()) {
            return;
        }
        morvanta::Mutation change(tracker_);
        data.reserve(n);
    }

    void shrink_to_fit() {
        // shrink_to_fit may reallocate and so invalidate iterators, so it always counts as a
        // change, even when nothing moves.
        morvanta::Mutation change(tracker_);
        data.shrink_to_fit();
    }

    T &at(unsigned long i) {
        check_index(i);
        return data[i];
    }
    // Checked like at, so an index past the end throws out_of_range (IndexError in Python) instead
    // of reading beyond the vector.
    T &operator[](unsigned long i) { return at(i); }

    T &front() {
        check_not_empty();
        return data.front();
    }
    T &back() {
        check_not_empty();
        return data.back();
    }

    std::vector<T> &getData() { return data; }

    void push_back(T &&value) {
        morvanta::Mutation change(tracker_);
        data.push_back(std::move(value));
    }

    void pop_back() {
        check_not_empty();
        // An empty vector throws first; otherwise the last element is moved aside before pop_back,
        // so dropping it sees the shortened vector.
        morvanta::remove_one(tracker_, data.back(), [&] { data.pop_back(); });
    }

    void insert(unsigned long i, const T &value) {
        // i == size() is allowed and appends at the end; any larger index throws.
        if (i > data.size()) {
            throw std::out_of_range("Index out of range");
        }
        morvanta::Mutation change(tracker_);
        data.insert(data.begin() + static_cast<std::ptrdiff_t>(i), value);
    }

    void erase(unsigned long i) {
        check_index(i);
        // The element at i is moved aside, then its moved-from slot is erased and later elements
        // shift down; the old value is dropped after the change.
        morvanta::remove_one(tracker_, data[i], [&] { data.erase(data.begin() + static_cast<std::ptrdiff_t>(i)); });
    }

    void clear() {
        morvanta::clear_then_release(tracker_, data);
    }

    void swap(VectorWrapper &other) {
        // A self-swap only runs the tracker's idle check instead of opening two Mutations on the
        // same tracker.
        if (&other == this) {
            tracker_.ensure_idle();
            return;
        }
        // Both trackers record the change, since each wrapper's elements are replaced.
        morvanta::Mutation change(tracker_);
        morvanta::Mutation other_change(other.tracker_);
        data.swap(other.data);
    }

    long find(const T &value) const { return morvanta::find_position(data, value); }

    typename std::vector<T>::iterator begin() { return data.begin(); }
    typename std::vector<T>::iterator end() { return data.end(); }
    typename std::vector<T>::reverse_iterator rbegin() { return data.rbegin(); }
    typename std::vector<T>::reverse_iterator rend() { return data.rend(); }

    const morvanta::ChangeTracker &tracker() const { return tracker_; }

private:
    void check_index(unsigned long i) const {
        if (i >= data.size()) {
            throw std::out_of_range("Index out of range");
        }
    }
    void check_not_empty() const {
        if (data.empty()) {
            throw std::out_of_range("Vector is empty!");
        }
    }

    morvanta::ChangeTracker tracker_;
};

MORVANTA_GENUINE_INSTANCES_ONLY_TEMPLATE(VectorWrapper)

namespace morvanta::detail {

template <typename T>
void define_vector_class(pybind11::module_ &m, const std::string &name) {
    namespace py = pybind11;
    using W = VectorWrapper<T>;
    py::class_<W>(m, name.c_str(), morvanta::class_setup<W>())
        .def(py::init<>())
        .def(py::init<unsigned long>())
        .def(py::init<unsigned long, const T &>())
        .def(py::init<std::vector<T>>())
        .def("size", &W::size)
        .def("max_size", &W::max_size)
        .def("resize", &W::resize)
        .def("capacity", &W::capacity)
        .def("empty", &W::empty)
        .def("reserve", &W::reserve)
        .def("shrink_to_fit", &W::shrink_to_fit)
        .def("at", &W::at)
        .def("__getitem__", &W::operator[])
        .def("__len__", &W::__len__)
        .def("front", &W::front)
        .def("back", &W::back)
        .def("data", morvanta::detail::list_conversion<W>(), py::return_value_policy::reference_internal)
        .def("push_back", &W::push_back)
        .def("pop_back", &W::pop_back)
        .def("insert", &W::insert)
        .def("erase", &W::erase)
        .def("clear", &W::clear)
        .def("swap", morvanta::swap_binding<W>())
        .def("find", &W::find)
        .def("__iter__", morvanta::iteration<W>(), py::keep_alive<0, 1>())
        .def("__reversed__", morvanta::iteration<W, true>(), py::keep_alive<0, 1>());
}

}  // namespace morvanta::detail

template <typename T>
void bind_vector_wrapper(pybind11::module_ &m) {
    morvanta::detail::define_vector_class<T>(m, "Vector");
}

template <typename T>
void bind_vector(pybind11::module_ &m, const std::string &suffix) {
    morvanta::detail::define_vector_class<T>(m, "Vector" + suffix);
}
