/*
 * Wraps std::queue so Python can use it: push changes the queue inside a Mutation on tracker_, and
 * pop passes the front element and the actual pop to remove_one. Destruction and clear go through
 * the release helpers on the underlying storage, so references the elements hold are dropped only
 * after any change ends. The bind functions register the class with front as its accessor.
 */
#pragma once
// Queue classes: QueueWrapper<T> over std::queue<T> and its registration.

#include <queue>
#include <stdexcept>
#include <string>

#include <pybind11/pybind11.h>

#include "containers/adaptor.hpp"
#include "containers/common.hpp"
#include "containers/sequence_ops.hpp"

template <typename T>
class QueueWrapper {
public:
    using value_type = T;

    std::queue<T> data;

    QueueWrapper() = default;
    // Drops element references as one release, not through the deque's own noexcept destructors.
    ~QueueWrapper() { morvanta::release_contents(morvanta::underlying(data)); }

    void push(const T &x) {
        morvanta::Mutation change(tracker_);
        data.push(x);
    }

    void pop() {
        // front() on an empty std::queue is undefined, so this throws first.
        check_not_empty();
        morvanta::remove_one(tracker_, data.front(), [&] { data.pop(); });
    }

    T &front() {
        check_not_empty();
        return data.front();
    }

    // Not bound: the garbage collector empties a generic container with it.
    void clear() { morvanta::clear_then_release(tracker_, morvanta::underlying(data)); }

    bool empty() const { return data.empty(); }
    unsigned long size() const { return data.size(); }

    // Front to back, the order of pushing: the underlying deque's order.
    void print() const { morvanta::print_line(morvanta::underlying(data)); }

private:
    void check_not_empty() const {
        if (data.empty()) {
            throw std::runtime_error("Queue is empty");
        }
    }

    morvanta::ChangeTracker tracker_;
};

MORVANTA_GENUINE_INSTANCES_ONLY_TEMPLATE(QueueWrapper)

template <typename T>
void bind_queue_wrapper(pybind11::module_ &m) {
    morvanta::detail::define_adaptor_class<QueueWrapper<T>>(m, "Queue", "front", &QueueWrapper<T>::front);
}

template <typename T>
void bind_queue(pybind11::module_ &m, const std::string &suffix) {
    // Same class under a suffixed name, e.g. suffix "Int" gives "QueueInt".
    morvanta::detail::define_adaptor_class<QueueWrapper<T>>(m, "Queue" + suffix, "front", &QueueWrapper<T>::front);
}
