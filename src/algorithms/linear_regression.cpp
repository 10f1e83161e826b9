#include "algorithms/linear_regression.hpp"

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <string>

#include <pybind11/eigen.h>

#include "console.hpp"
#include "genuine_instances.hpp"
#include "registrations.hpp"

MORVANTA_GENUINE_INSTANCES_ONLY(LinearRegression)

// X and y arrive as anything NumPy can make an array of. Making it can run
// Python code (a sequence's __len__, an element's __float__), and the binding
// layer's matrix conversion clears whatever error that raises and reports "no
// match", which would turn Ctrl-C or MemoryError into its TypeError. So the
// array is made here first, and an array of Python objects turned into
// doubles here too; a serious error is thrown on, an ordinary one still means
// "no match". The binding layer's conversion then gets an array of numbers,
// which it copies without running Python code.
namespace morvanta {
template <typename Matrix>
struct from_array {
    Matrix value;
};
}  // namespace morvanta

namespace pybind11::detail {
template <typename Matrix>
class type_caster<::morvanta::from_array<Matrix>> {
public:
    PYBIND11_TYPE_CASTER(::morvanta::from_array<Matrix>, make_caster<Matrix>::name);

    bool load(handle src, bool convert) {
        object array = reinterpret_borrow<object>(src);
        if (convert) {
            auto &api = npy_api::get();
            array = reinterpret_steal<object>(
                api.PyArray_FromAny_(src.ptr(), nullptr, 0, 0, npy_api::NPY_ARRAY_ENSUREARRAY_, nullptr));
            if (!array) {
                ::morvanta::pass_on_serious_error();
                return false;
            }
            if (reinterpret_borrow<pybind11::array>(array).dtype().kind() == 'O') {
                array = reinterpret_steal<object>(api.PyArray_FromAny_(
                    array.ptr(), dtype::of<double>().release().ptr(), 0, 0,
                    npy_api::NPY_ARRAY_ENSUREARRAY_ | npy_api::NPY_ARRAY_FORCECAST_, nullptr));
                if (!array) {
                    ::morvanta::pass_on_serious_error();
                    return false;
                }
            }
        }
        make_caster<Matrix> matrix;
        if (!matrix.load(array, convert)) {
            return false;
        }
        value.value = cast_op<Matrix &&>(std::move(matrix));
        return true;
    }
};
}  // namespace pybind11::detail

namespace py = pybind11;

template <typename Matrix>
using Array = morvanta::from_array<Matrix>;

namespace {

// Shapes are checked before any arithmetic: Eigen does not check them in an
// optimised build, and a mismatch would read past the end of a vector.
void check_targets(const Eigen::MatrixXd &X, const Eigen::VectorXd &y) {
    if (y.size() != X.rows()) {
        throw std::invalid_argument("y has " + std::to_string(y.size()) + " elements but X has " +
                                    std::to_string(X.rows()) + " rows");
    }
}

void check_features(const Eigen::MatrixXd &X, const Eigen::VectorXd &weights) {
    if (X.cols() != weights.size()) {
        throw std::invalid_argument("X has " + std::to_string(X.cols()) + " columns but the model has " +
                                    std::to_string(weights.size()) + " weights");
    }
}

// Rows of X per block: a block of X holds about 32 KiB (at least 64 rows), so
// it is still in cache when it is read the second time.
constexpr Eigen::Index kBlockDoubles = 32 * 1024 / sizeof(double);
constexpr Eigen::Index kMinBlockRows = 64;

// Walks X in blocks of rows and hands visit(X_block, errors_block) each
// block's errors, (X_block * weights + bias) - y_block. Computing the errors
// and consuming them block by block reads X from memory once per pass instead
// of once for the predictions and again for whatever uses the errors, and
// needs no buffer the size of y.
template <typename Visit>
void for_each_error_block(const Eigen::MatrixXd &X, const Eigen::VectorXd &y, const Eigen::VectorXd &weights,
                          double bias, Visit &&visit) {
    const Eigen::Index rows = X.rows();
    const Eigen::Index per_row = std::max<Eigen::Index>(X.cols(), 1);
    const Eigen::Index block = std::min(std::max(kBlockDoubles / per_row, kMinBlockRows), std::max<Eigen::Index>(rows, 1));
    Eigen::VectorXd buffer(block);
    for (Eigen::Index first = 0; first < rows; first += block) {
        const Eigen::Index count = std::min(block, rows - first);
        const auto X_block = X.middleRows(first, count);
        auto errors = buffer.head(count);
        errors.noalias() = X_block * weights;
        errors.array() = (errors.array() + bias) - y.segment(first, count).array();
        visit(X_block, errors);
    }
}

}  // namespace

LinearRegression::LinearRegression(double learning_rate, int iterations)
    : learning_rate(learning_rate), iterations(iterations), bias(0.0) {}

void LinearRegression::fit(const Eigen::MatrixXd &X, const Eigen::VectorXd &y) {
    check_targets(X, y);
    // Build the fresh weights aside first: if the allocation fails, the model
    // keeps its previous state instead of a half-resized vector.
    Eigen::VectorXd fresh = Eigen::VectorXd::Zero(X.cols());
    weights.swap(fresh);
    bias = 0.0;
    for (int i = 0; i < iterations; ++i) {
        gradient_descent(X, y);
        if (i % 100 == 0) {
            const double current = cost(X, y);
            morvanta::console() << "Iteration " << i << " - Cost: " << current << std::endl;
        }
    }
}

void LinearRegression::gradient_descent(const Eigen::MatrixXd &X, const Eigen::VectorXd &y) {
    Eigen::VectorXd gradient = Eigen::VectorXd::Zero(X.cols());
    double error_sum = 0.0;
    for_each_error_block(X, y, weights, bias, [&](const auto &X_block, const auto &errors) {
        gradient.noalias() += X_block.transpose() * errors;
        error_sum += errors.sum();
    });
    // The row count is used at full width: a 32-bit count would wrap for very
    // tall data and turn the step negative.
    const double step = learning_rate / static_cast<double>(X.rows());
    weights.noalias() -= step * gradient;
    bias -= step * error_sum;
}

double LinearRegression::cost(const Eigen::MatrixXd &X, const Eigen::VectorXd &y) const {
    check_targets(X, y);
    check_features(X, weights);
    double squared_sum = 0.0;
    for_each_error_block(X, y, weights, bias,
                         [&](const auto &, const auto &errors) { squared_sum += errors.squaredNorm(); });
    return (1.0 / (2.0 * static_cast<double>(X.rows()))) * squared_sum;
}

Eigen::VectorXd LinearRegression::predict(const Eigen::MatrixXd &X) const {
    check_features(X, weights);
    Eigen::VectorXd predictions(X.rows());
    predictions.noalias() = X * weights;
    predictions.array() += bias;
    return predictions;
}

void bind_linear_regression(py::module_ &m) {
    py::class_<LinearRegression>(m, "LinearRegression")
        .def(py::init<double, int>(), py::arg("learning_rate") = 0.01, py::arg("iterations") = 1000)
        .def(
            "fit",
            [](LinearRegression &self, const Array<Eigen::MatrixXd> &X, const Array<Eigen::VectorXd> &y) {
                self.fit(X.value, y.value);
            },
            py::arg("X"), py::arg("y"))
        .def(
            "predict", [](const LinearRegression &self, const Array<Eigen::MatrixXd> &X) { return self.predict(X.value); },
            py::arg("X"))
        .def(
            "cost",
            [](const LinearRegression &self, const Array<Eigen::MatrixXd> &X, const Array<Eigen::VectorXd> &y) {
                return self.cost(X.value, y.value);
            },
            py::arg("X"), py::arg("y"));
}
