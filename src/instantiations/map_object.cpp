/*
 * Explicitly instantiates the map binding with pybind11::object as both key and value.
 */
#include "containers/map.hpp"

template void bind_map_wrapper<pybind11::object, pybind11::object>(pybind11::module_ &);
