/*
 * Explicitly instantiates the list binding functions for each element type the module entry
 * registers.
 */
#include "containers/list.hpp"

// The pybind11::object form takes only the module, no suffix.
template void bind_list_wrapper<pybind11::object>(pybind11::module_ &);
template void bind_list<int>(pybind11::module_ &, const std::string &);
template void bind_list<float>(pybind11::module_ &, const std::string &);
template void bind_list<double>(pybind11::module_ &, const std::string &);
template void bind_list<std::string>(pybind11::module_ &, const std::string &);
