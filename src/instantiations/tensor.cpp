/*
 * Explicitly instantiates the tensor binding for float, the only element type registered.
 */
#include "algorithms/tensor.hpp"

template void bind_tensor<float>(pybind11::module_ &, const std::string &);
