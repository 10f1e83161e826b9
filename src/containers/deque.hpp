/*
 * Wraps a std::deque in DequeWrapper for Python, together with a ChangeTracker that each changing
 * method involves, either through a morvanta::Mutation scope or through the shrink_to, remove_one
 * and clear_then_release helpers. Counts to build or grow by are vetted by count_guard.hpp before
 * the deque allocates anything, so an impossible count fails with std::bad_alloc and leaves the
 * deque as it was. define_deque_class registers the members under a given name, and the two bind
 * functions pick that name.
 */
#pragma once
// Deque classes: DequeWrapper<T> over std::deque<T> and its registration.

#include <cstddef>
#include <deque>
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
class DequeWrapper {
public:
    std::deque<T> data;

    DequeWrapper() = default;
    // guarded_count returns n unchanged but may throw first: for int and n = 2**25 the estimate is
    // 2**27 bytes, past the 16 MiB threshold, so it is checked against available memory and
    // probed.
    explicit DequeWrapper(unsigned long n) : data(morvanta::guarded_count<std::deque<T>>(n, sizeof(T))) {}
    // Each element is costed with the bytes its value keeps outside its slot, so a 100-character
    // string counts as sizeof(std::string) + 100 bytes per copy.
    DequeWrapper(unsigned long n, const T &value)
        : data(morvanta::guarded_count<std::deque<T>>(n, sizeof(T) + morvanta::payload_bytes(value)), value) {}
    explicit DequeWrapper(std::deque<T> d) : data(std::move(d)) {}
    ~DequeWrapper() { morvanta::release_contents(data); }

    unsigned long size() const { return data.size(); }
    unsigned long max_size() const { return data.max_size(); }
    bool empty() const { return data.empty(); }
    unsigned long __len__() const { return data.size(); }

    // Growing either succeeds or leaves the elements as they were: the
    // standard deque frees the blocks it added when an allocation fails.
    void resize(unsigned long n) {
        const std::size_t old_size = data.size();
        // Shrinking frees memory, so it needs no probe.
        if (n < old_size) {
            morvanta::shrink_to(tracker_, data, n);
            return;
        }
        // The standard deque's own length check here leaves out the room in
        // its last block, so it lets through counts just above max_size();
        // probe every count it would add.
        morvanta::ensure_allocatable(n - old_size, sizeof(T));
        // The probe ran before the Mutation opens, so a refused count throws before the tracker or
        // the elements are touched. Only the added elements are costed: growing 10 ints to 10 +
        // 2**22 estimates 2**24 bytes, which just reaches the threshold.
        morvanta::Mutation change(tracker_);
        data.resize(n);
    }

    void shrink_to_fit() {
        morvanta::Mutation change(tracker_);
        data.shrink_to_fit();
    }

    // check_index throws out_of_range for i >= size, and operator[] forwards here, so Python
    // indexing is always bounds-checked.
    T &at(unsigned long i) {
        check_index(i);
        return data[i];
    }
    T &operator[](unsigned long i) { return at(i); }

    std::deque<T> &getData() { return data; }

    T &front() {
        check_not_empty();
        return data.front();
    }
    T &back() {
        check_not_empty();
        return data.back();
    }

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
        // remove_one is handed the element while it is still in the deque, with the removal as a
        // callback to run.
        morvanta::remove_one(tracker_, data.back(), [&] { data.pop_back(); });
    }
    void pop_front() {
        check_not_empty();
        morvanta::remove_one(tracker_, data.front(), [&] { data.pop_front(); });
    }

    void insert(unsigned long i, const T &value) {
        // i == size is accepted and appends at the end, unlike at() and erase().
        if (i > data.size()) {
            throw std::out_of_range("Index out of range");
        }
        morvanta::Mutation change(tracker_);
        data.insert(data.begin() + static_cast<std::ptrdiff_t>(i), value);
    }

    void erase(unsigned long i) {
        check_index(i);
        morvanta::remove_one(tracker_, data[i], [&] { data.erase(data.begin() + static_cast<std::ptrdiff_t>(i)); });
    }

    void clear() {
        morvanta::clear_then_release(tracker_, data);
    }

    void swap(DequeWrapper &other) {
        // Swapping with itself changes nothing, so only ensure_idle runs and no two Mutations are
        // opened on the same tracker.
        if (&other == this) {
            tracker_.ensure_idle();
            return;
        }
        // Both deques change, so each one's tracker gets its own Mutation.
        morvanta::Mutation change(tracker_);
        morvanta::Mutation other_change(other.tracker_);
        data.swap(other.data);
    }

    long find(const T &value) const { return morvanta::find_position(data, value); }

    typename std::deque<T>::iterator begin() { return data.begin(); }
    typename std::deque<T>::iterator end() { return data.end(); }
    typename std::deque<T>::reverse_iterator rbegin() { return data.rbegin(); }
    typename std::deque<T>::reverse_iterator rend() { return data.rend(); }

    const morvanta::ChangeTracker &tracker() const { return tracker_; }

private:
    void check_index(unsigned long i) const {
        if (i >= data.size()) {
            throw std::out_of_range("Index out of range");
        }
    }
    void check_not_empty() const {
        if (data.empty()) {
            throw std::out_of_range("Deque is empty!");
        }
    }

    morvanta::ChangeTracker tracker_;
};

MORVANTA_GENUINE_INSTANCES_ONLY_TEMPLATE(DequeWrapper)

namespace morvanta::detail {

template <typename T>
void define_deque_class(pybind11::module_ &m, const std::string &name) {
    namespace py = pybind11;
    using W = DequeWrapper<T>;
    // keep_alive<0, 1> keeps the wrapper alive as long as an iterator over it exists, and data()
    // uses reference_internal so the result is tied to the wrapper in the same way.
    py::class_<W>(m, name.c_str(), morvanta::class_setup<W>())
        .def(py::init<>())
        .def(py::init<unsigned long>())
        .def(py::init<unsigned long, const T &>())
        .def(py::init<std::deque<T>>())
        .def("size", &W::size)
        .def("max_size", &W::max_size)
        .def("resize", &W::resize)
        .def("empty", &W::empty)
        .def("shrink_to_fit", &W::shrink_to_fit)
        .def("at", &W::at)
        .def("__getitem__", &W::operator[])
        .def("data", morvanta::detail::list_conversion<W>(), py::return_value_policy::reference_internal)
        .def("front", &W::front)
        .def("back", &W::back)
        .def("push_back", &W::push_back)
        .def("push_front", &W::push_front)
        .def("pop_back", &W::pop_back)
        .def("pop_front", &W::pop_front)
        .def("insert", &W::insert)
        .def("erase", &W::erase)
        .def("clear", &W::clear)
        .def("swap", morvanta::swap_binding<W>())
        .def("find", &W::find)
        .def("__iter__", morvanta::iteration<W>(), py::keep_alive<0, 1>())
        .def("__reversed__", morvanta::iteration<W, true>(), py::keep_alive<0, 1>())
        .def("__len__", &W::__len__);
}

}  // namespace morvanta::detail

template <typename T>
void bind_deque_wrapper(pybind11::module_ &m) {
    morvanta::detail::define_deque_class<T>(m, "Deque");
}

template <typename T>
void bind_deque(pybind11::module_ &m, const std::string &suffix) {
    // The suffix tells apart the classes for different element types, which all share the base
    // name Deque.
    morvanta::detail::define_deque_class<T>(m, "Deque" + suffix);
}
