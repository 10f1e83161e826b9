/*
 * Wraps std::stack as a Python class and registers it under a plain or suffixed name. Pushes and
 * pops run as changes on the wrapper's tracker, and a pop hands the top element to remove_one so
 * that its references are dropped only after the stack has shrunk.
 */
#pragma once
// Stack classes: StackWrapper<T> over std::stack<T> and its registration.

#include <stack>
#include <stdexcept>
#include <string>

#include <pybind11/pybind11.h>

#include "containers/adaptor.hpp"
#include "containers/common.hpp"
#include "containers/sequence_ops.hpp"

template <typename T>
class StackWrapper {
public:
    using value_type = T;

    std::stack<T> data;

    StackWrapper() = default;
    // std::stack gives no access to its elements, so they are released through its underlying
    // container.
    ~StackWrapper() { morvanta::release_contents(morvanta::underlying(data)); }

    void push(const T &x) {
        morvanta::Mutation change(tracker_);
        data.push(x);
    }

    void pop() {
        check_not_empty();
        // An empty stack throws before anything moves; otherwise the top element is moved aside
        // first and then popped.
        morvanta::remove_one(tracker_, data.top(), [&] { data.pop(); });
    }

    T &top() {
        check_not_empty();
        return data.top();
    }

    // Not bound: the garbage collector empties a generic container with it.
    void clear() { morvanta::clear_then_release(tracker_, morvanta::underlying(data)); }

    bool empty() const { return data.empty(); }
    unsigned long size() const { return data.size(); }

    // Bottom to top, the order of pushing: the underlying deque's order.
    void print() const { morvanta::print_line(morvanta::underlying(data)); }

private:
    void check_not_empty() const {
        if (data.empty()) {
            // This is a runtime_error, where the vector wrapper throws out_of_range for the same
            // case.
            throw std::runtime_error("Stack is empty");
        }
    }

    morvanta::ChangeTracker tracker_;
};

MORVANTA_GENUINE_INSTANCES_ONLY_TEMPLATE(StackWrapper)

template <typename T>
void bind_stack_wrapper(pybind11::module_ &m) {
    morvanta::detail::define_adaptor_class<StackWrapper<T>>(m, "Stack", "top", &StackWrapper<T>::top);
}

template <typename T>
void bind_stack(pybind11::module_ &m, const std::string &suffix) {
    morvanta::detail::define_adaptor_class<StackWrapper<T>>(m, "Stack" + suffix, "top", &StackWrapper<T>::top);
}
