#pragma once
// Registration of the AVL tree map classes: one Python class per key and
// value type, a thin binding over AVL<K, V> with item syntax.

#include <string>

#include <pybind11/pybind11.h>

#include "avl/avl.hpp"
#include "genuine_instances.hpp"

MORVANTA_GENUINE_INSTANCES_ONLY_TEMPLATE2(AVL)

template <typename K, typename V>
void bind_avl(pybind11::module_ &m, const std::string &key_suffix, const std::string &value_suffix) {
    using Tree = AVL<K, V>;
    const std::string name = "AVL" + key_suffix + value_suffix;
    pybind11::class_<Tree>(m, name.c_str())
        .def(pybind11::init<>())
        .def("insert", &Tree::insert)
        .def("remove", &Tree::remove)
        .def("find", &Tree::find)
        .def("__setitem__", &Tree::insert)
        .def("__getitem__", &Tree::find)
        .def("__delitem__", &Tree::remove);
}
