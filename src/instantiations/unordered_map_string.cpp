// Hashed maps with string keys; one key type per file keeps each translation unit small.
#include "containers/unordered_map.hpp"

template void bind_unordered_map<std::string, int>(pybind11::module_ &, const std::string &, const std::string &);
template void bind_unordered_map<std::string, float>(pybind11::module_ &, const std::string &, const std::string &);
template void bind_unordered_map<std::string, double>(pybind11::module_ &, const std::string &, const std::string &);
template void bind_unordered_map<std::string, std::string>(pybind11::module_ &, const std::string &, const std::string &);
