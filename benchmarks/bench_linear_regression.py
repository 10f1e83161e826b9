"""Benchmark: LinearRegression.fit against the same gradient descent in NumPy.

Run standalone: python benchmarks/bench_linear_regression.py
Prints, for each data shape, the median wall time of a 1000-iteration fit for
morvanta and for NumPy, and the ratio morvanta / NumPy (below 1 is faster).
The progress lines of fit go to /dev/null for the duration of the timing.
NumPy's matrix products use its BLAS threads; run with OPENBLAS_NUM_THREADS=1
to compare against single-threaded NumPy (fit itself is single-threaded).
"""
import os
import statistics
import sys
import time

import numpy as np

import morvanta  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _timing import stdout_to_devnull  # noqa: E402

LEARNING_RATE = 0.01
ITERATIONS = 1000
REPEATS = 3
SHAPES = [(100_000, 10), (10_000, 100)]


def numpy_fit(X, y, learning_rate=LEARNING_RATE, iterations=ITERATIONS):
    m = X.shape[0]
    weights = np.zeros(X.shape[1])
    bias = 0.0
    for i in range(iterations):
        errors = X @ weights + bias - y
        step = learning_rate / m
        weights = weights - step * (X.T @ errors)
        bias = bias - step * errors.sum()
        if i % 100 == 0:
            errors = X @ weights + bias - y
            cost = (1.0 / (2 * m)) * (errors @ errors)
            print(f"Iteration {i} - Cost: {cost:g}")
    return weights, bias


def median_time(fn):
    times = []
    for _ in range(REPEATS):
        with stdout_to_devnull():
            start = time.perf_counter()
            fn()
            times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    rng = np.random.default_rng(12345)
    print(f"{'shape':>14} {'morvanta s':>11} {'numpy s':>9} {'ratio':>7}")
    for rows, cols in SHAPES:
        X = rng.standard_normal((rows, cols))
        y = X @ rng.standard_normal(cols) + 0.5 + 0.1 * rng.standard_normal(rows)
        model = morvanta.LinearRegression(LEARNING_RATE, ITERATIONS)
        ours = median_time(lambda: model.fit(X, y))
        theirs = median_time(lambda: numpy_fit(X, y))
        print(f"{rows:>7}x{cols:<6} {ours:>11.4f} {theirs:>9.4f} {ours / theirs:>7.3f}")


if __name__ == "__main__":
    main()
