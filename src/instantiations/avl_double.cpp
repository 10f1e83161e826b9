// AVL tree map classes with double keys, one translation unit per key type.
#include "avl/avl_bindings.hpp"

template void bind_avl<double, int>(pybind11::module_ &, const std::string &, const std::string &);
template void bind_avl<double, float>(pybind11::module_ &, const std::string &, const std::string &);
template void bind_avl<double, double>(pybind11::module_ &, const std::string &, const std::string &);
template void bind_avl<double, std::string>(pybind11::module_ &, const std::string &, const std::string &);
