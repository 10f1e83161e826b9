/*
 * Explicitly instantiates the set binding functions for each element type the module entry
 * registers.
 */
#include "containers/set.hpp"

// The pybind11::object form takes only the module, no suffix.
template void bind_set_wrapper<pybind11::object>(pybind11::module_ &);
template void bind_set<int>(pybind11::module_ &, const std::string &);
template void bind_set<float>(pybind11::module_ &, const std::string &);
template void bind_set<double>(pybind11::module_ &, const std::string &);
template void bind_set<std::string>(pybind11::module_ &, const std::string &);
