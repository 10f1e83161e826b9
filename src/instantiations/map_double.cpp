#include "containers/map.hpp"

// The map classes with double keys; one file per key type keeps each
// translation unit small enough to build in parallel.
template void bind_map<double, int>(pybind11::module_ &, const std::string &, const std::string &);
template void bind_map<double, float>(pybind11::module_ &, const std::string &, const std::string &);
template void bind_map<double, double>(pybind11::module_ &, const std::string &, const std::string &);
template void bind_map<double, std::string>(pybind11::module_ &, const std::string &, const std::string &);
