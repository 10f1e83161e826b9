/*
 * Explicitly instantiates the queue binding functions for each element type the module entry
 * registers.
 */
#include "containers/queue.hpp"

// The pybind11::object form takes only the module, with no name suffix.
template void bind_queue_wrapper<pybind11::object>(pybind11::module_ &);
template void bind_queue<int>(pybind11::module_ &, const std::string &);
template void bind_queue<float>(pybind11::module_ &, const std::string &);
template void bind_queue<double>(pybind11::module_ &, const std::string &);
template void bind_queue<std::string>(pybind11::module_ &, const std::string &);
