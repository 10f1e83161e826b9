// The row kernels of the tensor sum and product against a direct transcription
// of their definition, bit for bit, on every lane backend: the product's
// column blocking must not change a single rounding, and the step lines must
// come out in the right number.

#include "algorithms/tensor_rows.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "check.hpp"

namespace {

using morvanta::lanes::NativeLanes;
using morvanta::lanes::PlainLanes;
namespace rows = morvanta::tensor_rows;

const std::string kLine = "Using ARM NEON..!\n";

bool same_bits(const std::vector<float> &x, const std::vector<float> &y) {
    return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0);
}

// Exactly the whole lines, nothing else; returns how many.
long count_lines(const std::string &text) {
    if (text.size() % kLine.size() != 0) {
        return -1;
    }
    for (std::size_t at = 0; at < text.size(); at += kLine.size()) {
        if (text.compare(at, kLine.size(), kLine) != 0) {
            return -1;
        }
    }
    return static_cast<long>(text.size() / kLine.size());
}

// Values of widely different magnitudes and both signs, so that partial sums
// cancel and a different order of summation shows in the result.
std::vector<float> random_values(std::mt19937 &gen, std::size_t count) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent(-12, 12);
    std::vector<float> v(count);
    for (auto &x : v) {
        x = std::ldexp(unit(gen), exponent(gen));
    }
    return v;
}

MORVANTA_STRICT_FLOAT_BEGIN

// Element (i, j): from 0, each step of four k adds (p0 + p1) + (p2 + p3); the
// remaining products are added one by one.
std::vector<float> reference_product(const std::vector<float> &a, const std::vector<float> &b, std::size_t r,
                                     std::size_t inner, std::size_t n) {
    std::vector<float> c(r * n);
    for (std::size_t i = 0; i < r; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            float sum = 0.0f;
            std::size_t k = 0;
            for (; k + 4 <= inner; k += 4) {
                const float p0 = a[i * inner + k] * b[k * n + j];
                const float p1 = a[i * inner + k + 1] * b[(k + 1) * n + j];
                const float p2 = a[i * inner + k + 2] * b[(k + 2) * n + j];
                const float p3 = a[i * inner + k + 3] * b[(k + 3) * n + j];
                const float step = (p0 + p1) + (p2 + p3);
                sum = sum + step;
            }
            for (; k < inner; ++k) {
                const float p = a[i * inner + k] * b[k * n + j];
                sum = sum + p;
            }
            c[i * n + j] = sum;
        }
    }
    return c;
}

// The same products added strictly left to right: only used to show that the
// data tells the two orders apart.
std::vector<float> sequential_product(const std::vector<float> &a, const std::vector<float> &b, std::size_t r,
                                      std::size_t inner, std::size_t n) {
    std::vector<float> c(r * n);
    for (std::size_t i = 0; i < r; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            float sum = 0.0f;
            for (std::size_t k = 0; k < inner; ++k) {
                const float p = a[i * inner + k] * b[k * n + j];
                sum = sum + p;
            }
            c[i * n + j] = sum;
        }
    }
    return c;
}

MORVANTA_STRICT_FLOAT_END

template <typename L>
void check_product(const std::vector<float> &a, const std::vector<float> &b, std::size_t r, std::size_t inner,
                   std::size_t n) {
    // Guard floats on both sides of the output row catch writes outside it.
    const float guard = -12345.0f;
    std::vector<float> c(r * n), padded(n + 8, guard);
    std::ostringstream lines;
    for (std::size_t i = 0; i < r; ++i) {
        rows::dot_row<L>(a.data() + i * inner, b.data(), padded.data() + 4, inner, n, lines);
        CHECK(padded[3] == guard && padded[n + 4] == guard);
        std::copy(padded.begin() + 4, padded.begin() + 4 + static_cast<std::ptrdiff_t>(n),
                  c.begin() + static_cast<std::ptrdiff_t>(i * n));
    }
    CHECK(same_bits(c, reference_product(a, b, r, inner, n)));
    CHECK(count_lines(lines.str()) == static_cast<long>(r * n * (inner / 4)));
}

template <typename L>
void check_sum(const std::vector<float> &a, const std::vector<float> &b, std::size_t n) {
    std::vector<float> out(n + 8, -1.0f), expected(n);
    std::ostringstream lines;
    rows::add_row<L>(a.data(), b.data(), out.data() + 4, n, lines);
    for (std::size_t j = 0; j < n; ++j) {
        expected[j] = a[j] + b[j];
    }
    CHECK(same_bits(std::vector<float>(out.begin() + 4, out.begin() + 4 + static_cast<std::ptrdiff_t>(n)), expected));
    CHECK(out[3] == -1.0f && out[n + 4] == -1.0f);
    CHECK(count_lines(lines.str()) == static_cast<long>(n / 4));
}

void check_products() {
    std::mt19937 gen(99);
    bool orders_differ = false;
    for (std::size_t inner : {0, 1, 3, 4, 5, 7, 8, 12, 13, 31, 64}) {
        for (std::size_t n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 13, 16, 19}) {
            const std::size_t r = 3;
            const auto a = random_values(gen, r * inner);
            const auto b = random_values(gen, inner * n);
            check_product<PlainLanes>(a, b, r, inner, n);
            check_product<NativeLanes>(a, b, r, inner, n);
            orders_differ = orders_differ ||
                            !same_bits(reference_product(a, b, r, inner, n), sequential_product(a, b, r, inner, n));
        }
    }
    CHECK(orders_differ);
}

void check_sums() {
    std::mt19937 gen(5);
    for (std::size_t n : {0, 1, 3, 4, 5, 8, 11, 33}) {
        const auto a = random_values(gen, n);
        const auto b = random_values(gen, n);
        check_sum<PlainLanes>(a, b, n);
        check_sum<NativeLanes>(a, b, n);
    }
}

}  // namespace

int main() {
    check_products();
    check_sums();
    return NATIVE_TEST_RESULT();
}
