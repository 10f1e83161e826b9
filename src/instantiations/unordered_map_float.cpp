// Hashed maps with float keys; one key type per file keeps each translation unit small.
#include "containers/unordered_map.hpp"

template void bind_unordered_map<float, int>(pybind11::module_ &, const std::string &, const std::string &);
template void bind_unordered_map<float, float>(pybind11::module_ &, const std::string &, const std::string &);
template void bind_unordered_map<float, double>(pybind11::module_ &, const std::string &, const std::string &);
template void bind_unordered_map<float, std::string>(pybind11::module_ &, const std::string &, const std::string &);
