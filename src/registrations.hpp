/*
 * Declares, without defining, the functions that register the module's classes on a pybind11
 * module: three plain ones, and templates over element or key and value types, of which eight
 * families come as a pair of a wrapper form and a form taking a suffix.
 */
#pragma once
// Declarations of every class registration function. Each family defines its
// templates in its own header and instantiates them in src/instantiations/,
// so the module definition compiles without seeing any family's code.

#include <string>

#include <pybind11/pybind11.h>

#include "conversions.hpp"

void bind_linear_regression(pybind11::module_ &m);
void bind_sorting(pybind11::module_ &m);
void bind_graph(pybind11::module_ &m);

// Each K and V a caller passes must match an explicit instantiation exactly, or the module fails
// to link with an undefined symbol, since this header gives the compiler no body to instantiate.
template <typename K, typename V>
void bind_avl(pybind11::module_ &m, const std::string &key_suffix, const std::string &value_suffix);

template <typename T>
void bind_tensor(pybind11::module_ &m, const std::string &suffix);

// Both functions of a pair take the same T, yet each needs its own instantiation: instantiating
// one does not supply the other.
template <typename T> void bind_vector_wrapper(pybind11::module_ &m);
template <typename T> void bind_vector(pybind11::module_ &m, const std::string &suffix);

template <typename T> void bind_deque_wrapper(pybind11::module_ &m);
template <typename T> void bind_deque(pybind11::module_ &m, const std::string &suffix);

template <typename T> void bind_list_wrapper(pybind11::module_ &m);
template <typename T> void bind_list(pybind11::module_ &m, const std::string &suffix);

template <typename T> void bind_forward_list_wrapper(pybind11::module_ &m);
template <typename T> void bind_forward_list(pybind11::module_ &m, const std::string &suffix);

template <typename T> void bind_set_wrapper(pybind11::module_ &m);
template <typename T> void bind_set(pybind11::module_ &m, const std::string &suffix);

template <typename K, typename V> void bind_map_wrapper(pybind11::module_ &m);
template <typename K, typename V>
void bind_map(pybind11::module_ &m, const std::string &key_suffix, const std::string &value_suffix);

// The unordered families have only the suffix form, with no wrapper form to call.
template <typename T> void bind_unordered_set(pybind11::module_ &m, const std::string &suffix);
template <typename K, typename V>
void bind_unordered_map(pybind11::module_ &m, const std::string &key_suffix, const std::string &value_suffix);

template <typename T> void bind_stack_wrapper(pybind11::module_ &m);
template <typename T> void bind_stack(pybind11::module_ &m, const std::string &suffix);

template <typename T> void bind_queue_wrapper(pybind11::module_ &m);
template <typename T> void bind_queue(pybind11::module_ &m, const std::string &suffix);
