// The binding layer's floor: the cheapest method call a pybind11 class can
// offer, to put morvanta's per-call costs in context.
#include <pybind11/pybind11.h>

struct Nothing {
    void noop() {}
    int one() const { return 1; }
};

PYBIND11_MODULE(bench_floor, m) {
    pybind11::class_<Nothing>(m, "Nothing")
        .def(pybind11::init<>())
        .def("noop", &Nothing::noop)
        .def("one", &Nothing::one);
}
