#include "containers/map.hpp"

// The map classes with string keys; one file per key type keeps each
// translation unit small enough to build in parallel.
template void bind_map<std::string, int>(pybind11::module_ &, const std::string &, const std::string &);
template void bind_map<std::string, float>(pybind11::module_ &, const std::string &, const std::string &);
template void bind_map<std::string, double>(pybind11::module_ &, const std::string &, const std::string &);
template void bind_map<std::string, std::string>(pybind11::module_ &, const std::string &, const std::string &);
