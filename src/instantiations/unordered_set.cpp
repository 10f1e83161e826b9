/*
 * Explicitly instantiates the hashed set bindings for each element type the module entry
 * registers.
 */
#include "containers/unordered_set.hpp"

// Each gets a name suffix from the module entry, such as "Int".
template void bind_unordered_set<int>(pybind11::module_ &, const std::string &);
template void bind_unordered_set<float>(pybind11::module_ &, const std::string &);
template void bind_unordered_set<double>(pybind11::module_ &, const std::string &);
template void bind_unordered_set<std::string>(pybind11::module_ &, const std::string &);
