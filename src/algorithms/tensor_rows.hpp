#pragma once
// One row of the tensor sum and of the tensor product, on a lane backend L
// from lanes.hpp. The tensor runs one call per row on its worker threads; the
// functions touch only the row pointers they are given and the line stream.
//
// Every four-lane step writes the step line: its text and its end-of-line are
// two separate stream operations, so lines of concurrent rows may run
// together, but the number of texts and of line ends is exact. The rows only
// write: a stream in a failed state is cleared by the caller, once, before
// the rows start (clearing is no output operation, and concurrent clears
// would race with each other and with the writes).

#include <cstddef>
#include <ostream>

#include "algorithms/lanes.hpp"

MORVANTA_STRICT_FLOAT_BEGIN

namespace morvanta::tensor_rows {

inline void write_step_line(std::ostream &out) { out << "Using ARM NEON..!" << std::endl; }

// out[j] = a[j] + b[j] for j < n: four at a time with one line per step, the
// remaining n % 4 singly without a line.
template <typename L>
void add_row(const float *a, const float *b, float *out, std::size_t n, std::ostream &lines) {
    std::size_t j = 0;
    for (; j + 4 <= n; j += 4) {
        write_step_line(lines);
        L::store(out + j, L::add(L::load(a + j), L::load(b + j)));
    }
    for (; j < n; ++j) {
        out[j] = a[j] + b[j];
    }
}

// One row of a product: out[j] = sum over k < inner of a[k] * b[k * n + j],
// for j < n, where a is the row of the left operand and b the whole right
// operand (inner rows of n floats).
//
// The value of out[j] is fixed: starting from 0, each step of four k adds
// (p0 + p1) + (p2 + p3) of its products, and the inner % 4 remaining products
// are then added one at a time. Each step writes one line, so the row writes
// n * (inner / 4) lines.
//
// Columns are taken four at a time with column j + l in lane l: the four
// products of a step are then a[k + t] (all lanes) times row k + t of b,
// which is four consecutive floats, and their pairwise sum is added lane by
// lane. Each lane performs exactly the operations above for its own column,
// while b is read along its rows instead of down its columns. The last n % 4
// columns take the direct route: the four products of a step lie in one lane
// each and are summed across the lanes.
template <typename L>
void dot_row(const float *a, const float *b, float *out, std::size_t inner, std::size_t n,
             std::ostream &lines) {
    using vec = typename L::vec;
    std::size_t j = 0;
    for (; j + 4 <= n; j += 4) {
        const float *col = b + j;
        vec acc = L::splat(0.0f);
        std::size_t k = 0;
        for (; k + 4 <= inner; k += 4) {
            for (int l = 0; l < 4; ++l) {
                write_step_line(lines);
            }
            const vec p0 = L::mul(L::splat(a[k]), L::load(col + k * n));
            const vec p1 = L::mul(L::splat(a[k + 1]), L::load(col + (k + 1) * n));
            const vec p2 = L::mul(L::splat(a[k + 2]), L::load(col + (k + 2) * n));
            const vec p3 = L::mul(L::splat(a[k + 3]), L::load(col + (k + 3) * n));
            acc = L::add(acc, L::add(L::add(p0, p1), L::add(p2, p3)));
        }
        for (; k < inner; ++k) {
            acc = L::add(acc, L::mul(L::splat(a[k]), L::load(col + k * n)));
        }
        L::store(out + j, acc);
    }
    for (; j < n; ++j) {
        const float *col = b + j;
        float sum = 0.0f;
        std::size_t k = 0;
        for (; k + 4 <= inner; k += 4) {
            write_step_line(lines);
            const float down[4] = {col[k * n], col[(k + 1) * n], col[(k + 2) * n], col[(k + 3) * n]};
            sum = sum + L::sum(L::mul(L::load(a + k), L::load(down)));
        }
        for (; k < inner; ++k) {
            const float product = a[k] * col[k * n];
            sum = sum + product;
        }
        out[j] = sum;
    }
}

}  // namespace morvanta::tensor_rows

MORVANTA_STRICT_FLOAT_END
