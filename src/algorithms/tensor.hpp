#pragma once
// Tensor<T>: a row-major two-dimensional array with an element-wise sum and a
// matrix product computed row-parallel on four-lane steps, and its
// registration (TensorFloat).

#include <climits>
#include <cstddef>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "algorithms/fork_guard.hpp"
#include "algorithms/lanes.hpp"
#include "algorithms/tensor_rows.hpp"
#include "console.hpp"
#include "containers/count_guard.hpp"
#include "containers/sequence_caster.hpp"
#include "genuine_instances.hpp"

// The rows of a nested list may all be one and the same Python list, so a few
// bytes of Python can stand for gigabytes of floats, which the conversion
// would write row by row until memory runs out. The conversion for the
// tensor's constructor therefore adds up the row lengths first and refuses a
// total the process cannot hold before converting anything. Rows that are no
// sequence are left to the conversion, which rejects them.
namespace pybind11::detail {

template <>
struct type_caster<std::vector<std::vector<float>>>
    : list_caster<std::vector<std::vector<float>>, std::vector<float>> {
    bool load(handle src, bool convert) {
        if (isinstance<sequence>(src) && !isinstance<bytes>(src) && !isinstance<str>(src)) {
            vet_rows(reinterpret_borrow<sequence>(src));
        }
        return load_sequence<std::vector<float>>(
            src, convert, value, [](std::vector<std::vector<float>> &rows, std::vector<float> &&row) {
                rows.push_back(std::move(row));
            });
    }

private:
    // Bytes of the converted rows (each row's vector and its block of floats)
    // and of the tensor's own copy of the floats, which the constructor makes
    // while the rows are still alive.
    static void vet_rows(const sequence &rows) {
        constexpr std::size_t most = std::numeric_limits<std::size_t>::max();
        const std::size_t row_count = rows.size();
        std::size_t total = 0;
        for (std::size_t i = 0; i < row_count; ++i) {
            object row = rows[i];
            std::size_t row_bytes = sizeof(std::vector<float>);
            if (isinstance<sequence>(row) && !isinstance<bytes>(row) && !isinstance<str>(row)) {
                const std::size_t length = reinterpret_borrow<sequence>(row).size();
                row_bytes += length > (most / 4) / sizeof(float)
                                 ? most / 2
                                 : morvanta::allocated_bytes(length * sizeof(float)) + length * sizeof(float);
            }
            total = row_bytes > most - total ? most : total + row_bytes;
        }
        morvanta::ensure_allocatable(total, 1);
    }
};

}  // namespace pybind11::detail

namespace morvanta::detail {

// Number of elements of a rows x cols tensor. Element positions are 32-bit
// values, so a count outside the int range is refused before anything is
// allocated; a negative count (exactly one of the two negative) is refused
// as the standard vector refuses a size it cannot hold, with "vector".
[[noreturn]] inline void refuse_tensor_size() {
    throw std::invalid_argument("Tensor is too large: rows x cols must fit in a 32-bit int.");
}

inline std::size_t tensor_element_count(long long rows, long long cols) {
    const long long count = rows * cols;  // each factor fits 32 bits
    if (count > INT_MAX || count < INT_MIN) {
        refuse_tensor_size();
    }
    if (count < 0) {
        throw std::length_error("vector");
    }
    // The elements are zero-filled as soon as they are allocated: refuse a
    // count the process cannot hold before allocating.
    morvanta::ensure_allocatable(static_cast<std::size_t>(count), sizeof(float));
    return static_cast<std::size_t>(count);
}

}  // namespace morvanta::detail

template <typename T>
class Tensor {
    static_assert(std::is_same<T, float>::value, "the four-lane kernels work on single precision");

public:
    int rows;
    int cols;
    std::vector<T> data;

    Tensor() : rows(0), cols(0) {}

    Tensor(int rows, int cols)
        : rows(rows), cols(cols), data(morvanta::detail::tensor_element_count(rows, cols)) {}

    // rows = number of inner sequences, cols = length of the first; longer
    // rows contribute their first cols elements. An empty outer sequence is
    // the empty tensor; a row shorter than the first is refused, since it has
    // no element for some column.
    explicit Tensor(const std::vector<std::vector<T>> &values) : rows(0), cols(0) {
        if (values.empty()) {
            return;
        }
        const std::size_t width = values.front().size();
        if (values.size() > static_cast<std::size_t>(INT_MAX) || width > static_cast<std::size_t>(INT_MAX)) {
            morvanta::detail::refuse_tensor_size();
        }
        const std::size_t count = morvanta::detail::tensor_element_count(
            static_cast<long long>(values.size()), static_cast<long long>(width));
        for (const auto &row : values) {
            if (row.size() < width) {
                throw std::invalid_argument("Tensor rows must not be shorter than the first row.");
            }
        }
        data.reserve(count);
        for (const auto &row : values) {
            data.insert(data.end(), row.begin(), row.begin() + static_cast<std::ptrdiff_t>(width));
        }
        rows = static_cast<int>(values.size());
        cols = static_cast<int>(width);
    }

    Tensor(const Tensor &) = default;
    Tensor(Tensor &&) = default;

    void print() const {
        // A tensor with rows > 0 has cols >= 0 (its count is not negative).
        for (int i = 0; i < rows; ++i) {
            for (int j = 0; j < cols; ++j) {
                morvanta::console() << data[position(i, j)] << " ";
            }
            morvanta::console() << std::endl;
        }
    }

    Tensor operator+(const Tensor &other) const {
        if (rows != other.rows || cols != other.cols) {
            throw std::invalid_argument("Tensor dimensions must match for addition.");
        }
        // Everything that can fail happens here, on the calling thread: the
        // parallel region below cannot throw (the step lines go to std::cout,
        // which reports failure through its state, never by exception). That
        // state is cleared here too, before the workers start writing.
        Tensor result(rows, cols);
        const std::size_t n = row_length(cols);
        const float *a = data.data();
        const float *b = other.data.data();
        float *out = result.data.data();
        const int row_count = rows;
        const bool parallel = !morvanta::in_forked_child();
        std::ostream &lines = morvanta::console();
#pragma omp parallel for schedule(static) if (parallel)
        for (int i = 0; i < row_count; ++i) {
            const std::size_t base = static_cast<std::size_t>(i) * n;
            morvanta::tensor_rows::add_row<morvanta::lanes::NativeLanes>(a + base, b + base, out + base, n, lines);
        }
        return result;
    }

    Tensor dot(const Tensor &other) const {
        if (cols != other.rows) {
            throw std::invalid_argument("Tensor dimensions must match for dot product.");
        }
        // As in operator+, only this allocation can fail. With rows > 0 the
        // counts of all three tensors are non-negative, so cols and
        // other.cols are too.
        Tensor result(rows, other.cols);
        const std::size_t inner = row_length(cols);
        const std::size_t n = row_length(other.cols);
        const float *a = data.data();
        const float *b = other.data.data();
        float *out = result.data.data();
        const int row_count = rows;
        const bool parallel = !morvanta::in_forked_child();
        std::ostream &lines = morvanta::console();
#pragma omp parallel for schedule(static) if (parallel)
        for (int i = 0; i < row_count; ++i) {
            morvanta::tensor_rows::dot_row<morvanta::lanes::NativeLanes>(
                a + static_cast<std::size_t>(i) * inner, b, out + static_cast<std::size_t>(i) * n, inner, n, lines);
        }
        return result;
    }

private:
    std::size_t position(int i, int j) const {
        return static_cast<std::size_t>(i) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(j);
    }
    static std::size_t row_length(int count) { return count > 0 ? static_cast<std::size_t>(count) : 0; }
};

MORVANTA_GENUINE_INSTANCES_ONLY_TEMPLATE(Tensor)

template <typename T>
void bind_tensor(pybind11::module_ &m, const std::string &suffix) {
    namespace py = pybind11;
    using Tn = Tensor<T>;
    morvanta::watch_forks();
    py::class_<Tn>(m, ("Tensor" + suffix).c_str())
        .def(py::init<>())
        .def(py::init<int, int>())
        .def(py::init<const std::vector<std::vector<T>> &>())
        .def("print", &Tn::print)
        .def("__add__", &Tn::operator+)
        .def("dot", &Tn::dot);
}
