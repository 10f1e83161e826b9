// Hashed maps with double keys; one key type per file keeps each translation unit small.
#include "containers/unordered_map.hpp"

template void bind_unordered_map<double, int>(pybind11::module_ &, const std::string &, const std::string &);
template void bind_unordered_map<double, float>(pybind11::module_ &, const std::string &, const std::string &);
template void bind_unordered_map<double, double>(pybind11::module_ &, const std::string &, const std::string &);
template void bind_unordered_map<double, std::string>(pybind11::module_ &, const std::string &, const std::string &);
