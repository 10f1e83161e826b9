/*
 * Explicitly instantiates the deque binding functions for each element type the module entry
 * registers.
 */
#include "containers/deque.hpp"

// The pybind11::object form takes only the module, with no name suffix.
template void bind_deque_wrapper<pybind11::object>(pybind11::module_ &);
template void bind_deque<int>(pybind11::module_ &, const std::string &);
template void bind_deque<float>(pybind11::module_ &, const std::string &);
template void bind_deque<double>(pybind11::module_ &, const std::string &);
template void bind_deque<std::string>(pybind11::module_ &, const std::string &);
