// Hashed maps with int keys; one key type per file keeps each translation unit small.
#include "containers/unordered_map.hpp"

template void bind_unordered_map<int, int>(pybind11::module_ &, const std::string &, const std::string &);
template void bind_unordered_map<int, float>(pybind11::module_ &, const std::string &, const std::string &);
template void bind_unordered_map<int, double>(pybind11::module_ &, const std::string &, const std::string &);
template void bind_unordered_map<int, std::string>(pybind11::module_ &, const std::string &, const std::string &);
