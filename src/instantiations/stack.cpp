/*
 * Explicitly instantiates the stack binding functions for each element type the module entry
 * registers.
 */
#include "containers/stack.hpp"

// The pybind11::object form takes only the module, with no name suffix.
template void bind_stack_wrapper<pybind11::object>(pybind11::module_ &);
template void bind_stack<int>(pybind11::module_ &, const std::string &);
template void bind_stack<float>(pybind11::module_ &, const std::string &);
template void bind_stack<double>(pybind11::module_ &, const std::string &);
template void bind_stack<std::string>(pybind11::module_ &, const std::string &);
