// AVL tree map classes with float keys, one translation unit per key type.
#include "avl/avl_bindings.hpp"

template void bind_avl<float, int>(pybind11::module_ &, const std::string &, const std::string &);
template void bind_avl<float, float>(pybind11::module_ &, const std::string &, const std::string &);
template void bind_avl<float, double>(pybind11::module_ &, const std::string &, const std::string &);
template void bind_avl<float, std::string>(pybind11::module_ &, const std::string &, const std::string &);
