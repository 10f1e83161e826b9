#pragma once
// What the stack and queue classes share: access to the deque that a standard
// adaptor keeps behind its narrow interface, the one-line printing, and the
// registration of their common shape.

#include <iostream>
#include <ostream>
#include <string>
#include <type_traits>

#include <pybind11/pybind11.h>

#include "containers/collector.hpp"
#include "containers/common.hpp"
#include "console.hpp"

namespace morvanta {

// Numbers in the stream's current (by default: general, six significant
// digits) format, strings as their bytes.
template <typename T>
void write_element(std::ostream &os, const T &value) {
    os << value;
}

// Python objects as the UTF-8 text of str(); an error from str() or from the
// encoding propagates unchanged.
inline void write_element(std::ostream &os, const py::object &value) {
    auto text = py::reinterpret_steal<py::object>(PyObject_Str(value.ptr()));
    if (!text) {
        throw py::error_already_set();
    }
    Py_ssize_t length = 0;
    const char *utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &length);
    if (utf8 == nullptr) {
        throw py::error_already_set();
    }
    os.write(utf8, length);
}

template <typename Range>
void write_elements(const Range &elements) {
    for (const auto &element : elements) {
        write_element(console(), element);
        console() << " ";
    }
}

// Writes every element followed by one blank, then a flushing end-of-line.
// When an element cannot be written, the elements before it stay written and
// no end-of-line follows.
template <typename Container>
void print_line(const Container &elements) {
    using T = typename Container::value_type;
    if constexpr (holds_python_v<T>) {
        // str() runs Python code that may change the container, so walk a
        // snapshot holding its own references to the same objects (by then
        // perhaps the only ones left).
        const ReleasingBuffer<T> snapshot(elements.begin(), elements.end());
        write_elements(snapshot);
    } else {
        write_elements(elements);
    }
    console() << std::endl;
}

namespace detail {

// Registers a stack or queue class: its one constructor, then "push", "pop",
// the name that reads the next element ("top" or "front"), "empty", "size"
// and "print".
template <typename W>
void define_adaptor_class(py::module_ &m, const std::string &name, const char *peek_name,
                          typename W::value_type &(W::*peek)()) {
    py::class_<W>(m, name.c_str(), morvanta::class_setup<W>())
        .def(py::init<>())
        .def("push", &W::push)
        .def("pop", &W::pop)
        .def(peek_name, peek)
        .def("empty", &W::empty)
        .def("size", &W::size)
        .def("print", &W::print);
}

}  // namespace detail

}  // namespace morvanta
