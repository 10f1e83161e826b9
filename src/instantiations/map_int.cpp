#include "containers/map.hpp"

// The map classes with int keys; one file per key type keeps each
// translation unit small enough to build in parallel.
template void bind_map<int, int>(pybind11::module_ &, const std::string &, const std::string &);
template void bind_map<int, float>(pybind11::module_ &, const std::string &, const std::string &);
template void bind_map<int, double>(pybind11::module_ &, const std::string &, const std::string &);
template void bind_map<int, std::string>(pybind11::module_ &, const std::string &, const std::string &);
