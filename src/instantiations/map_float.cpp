#include "containers/map.hpp"

// The map classes with float keys; one file per key type keeps each
// translation unit small enough to build in parallel.
template void bind_map<float, int>(pybind11::module_ &, const std::string &, const std::string &);
template void bind_map<float, float>(pybind11::module_ &, const std::string &, const std::string &);
template void bind_map<float, double>(pybind11::module_ &, const std::string &, const std::string &);
template void bind_map<float, std::string>(pybind11::module_ &, const std::string &, const std::string &);
