// AVL tree map classes with int keys, one translation unit per key type.
#include "avl/avl_bindings.hpp"

template void bind_avl<int, int>(pybind11::module_ &, const std::string &, const std::string &);
template void bind_avl<int, float>(pybind11::module_ &, const std::string &, const std::string &);
template void bind_avl<int, double>(pybind11::module_ &, const std::string &, const std::string &);
template void bind_avl<int, std::string>(pybind11::module_ &, const std::string &, const std::string &);
