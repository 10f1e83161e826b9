#pragma once
// Linear regression: y ~ X * weights + bias over double data, trained by batch
// gradient descent on the mean squared error.

#include <Eigen/Dense>

class LinearRegression {
public:
    double learning_rate;
    int iterations;
    Eigen::VectorXd weights;  // one per feature column; empty until the first fit
    double bias;

    LinearRegression(double learning_rate, int iterations);

    // Starts from zero weights and bias every time, runs `iterations` gradient
    // steps and reports the cost after every hundredth step on std::cout.
    void fit(const Eigen::MatrixXd &X, const Eigen::VectorXd &y);
    // One step of batch gradient descent; fit checks the shapes before.
    void gradient_descent(const Eigen::MatrixXd &X, const Eigen::VectorXd &y);
    // Half the mean squared error of the current model on (X, y).
    double cost(const Eigen::MatrixXd &X, const Eigen::VectorXd &y) const;
    Eigen::VectorXd predict(const Eigen::MatrixXd &X) const;
};
