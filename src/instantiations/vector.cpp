/*
 * Explicitly instantiates the vector binding functions for each element type the module entry
 * registers.
 */
#include "containers/vector.hpp"

// The pybind11::object form takes only the module, with no name suffix.
template void bind_vector_wrapper<pybind11::object>(pybind11::module_ &);
template void bind_vector<int>(pybind11::module_ &, const std::string &);
template void bind_vector<float>(pybind11::module_ &, const std::string &);
template void bind_vector<double>(pybind11::module_ &, const std::string &);
template void bind_vector<std::string>(pybind11::module_ &, const std::string &);
