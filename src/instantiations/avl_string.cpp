// AVL tree map classes with string keys, one translation unit per key type.
#include "avl/avl_bindings.hpp"

template void bind_avl<std::string, int>(pybind11::module_ &, const std::string &, const std::string &);
template void bind_avl<std::string, float>(pybind11::module_ &, const std::string &, const std::string &);
template void bind_avl<std::string, double>(pybind11::module_ &, const std::string &, const std::string &);
template void bind_avl<std::string, std::string>(pybind11::module_ &, const std::string &, const std::string &);
