// The lane backends must agree bit for bit: the plain one against the one the
// module uses on this machine (SSE on x86-64, NEON on arm64; elsewhere the
// plain one is native and the comparison is trivially true).

#include "algorithms/lanes.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "check.hpp"

namespace {

using morvanta::lanes::NativeLanes;
using morvanta::lanes::PlainLanes;

std::uint32_t bits(float x) {
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Same bits, except that any NaN matches any NaN: which operand's payload a
// NaN result carries is not something the backends promise.
bool same(float x, float y) {
    if (std::isnan(x) || std::isnan(y)) {
        return std::isnan(x) && std::isnan(y);
    }
    return bits(x) == bits(y);
}

template <typename L>
void to_array(float *out, typename L::vec v) {
    L::store(out, v);
}

bool same4(const float *x, const float *y) {
    return same(x[0], y[0]) && same(x[1], y[1]) && same(x[2], y[2]) && same(x[3], y[3]);
}

// Random floats over the whole range: any sign and exponent (subnormals,
// infinities and NaNs included) plus zeros and a few values near each other
// so that sums cancel.
std::vector<float> sample(std::size_t count) {
    std::mt19937 gen(20240611);
    std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, 1e8f, -1e8f,
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::denorm_min(),
                                 std::numeric_limits<float>::max(), std::numeric_limits<float>::quiet_NaN()};
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent(-30, 30);
    while (values.size() < count) {
        switch (gen() % 3) {
        case 0: {
            std::uint32_t b = static_cast<std::uint32_t>(gen());
            float x;
            std::memcpy(&x, &b, sizeof x);
            values.push_back(x);
            break;
        }
        default:
            values.push_back(std::ldexp(unit(gen), exponent(gen)));
        }
    }
    return values;
}

MORVANTA_STRICT_FLOAT_BEGIN

void check_backends_agree() {
    const std::vector<float> values = sample(4000);
    std::mt19937 gen(7);
    for (int trial = 0; trial < 20000; ++trial) {
        float x[4], y[4];
        for (int l = 0; l < 4; ++l) {
            x[l] = values[gen() % values.size()];
            y[l] = values[gen() % values.size()];
        }
        float plain[4], native[4];

        to_array<PlainLanes>(plain, PlainLanes::load(x));
        to_array<NativeLanes>(native, NativeLanes::load(x));
        CHECK(same4(plain, x));
        CHECK(same4(native, x));

        to_array<PlainLanes>(plain, PlainLanes::add(PlainLanes::load(x), PlainLanes::load(y)));
        to_array<NativeLanes>(native, NativeLanes::add(NativeLanes::load(x), NativeLanes::load(y)));
        CHECK(same4(plain, native));

        to_array<PlainLanes>(plain, PlainLanes::mul(PlainLanes::load(x), PlainLanes::load(y)));
        to_array<NativeLanes>(native, NativeLanes::mul(NativeLanes::load(x), NativeLanes::load(y)));
        CHECK(same4(plain, native));

        to_array<PlainLanes>(plain, PlainLanes::splat(x[0]));
        to_array<NativeLanes>(native, NativeLanes::splat(x[0]));
        CHECK(same4(plain, native));
        CHECK(same(native[3], x[0]));

        const float expected = (x[0] + x[1]) + (x[2] + x[3]);
        CHECK(same(PlainLanes::sum(PlainLanes::load(x)), expected));
        CHECK(same(NativeLanes::sum(NativeLanes::load(x)), expected));
    }
}

void check_sum_order() {
    // (1e8 + 1) + (-1e8 + 1) rounds to 0; left to right it would be 1.
    const float x[4] = {1e8f, 1.0f, -1e8f, 1.0f};
    CHECK(bits(PlainLanes::sum(PlainLanes::load(x))) == bits(0.0f));
    CHECK(bits(NativeLanes::sum(NativeLanes::load(x))) == bits(0.0f));
    // Each lane rounds its own product: 4097 * 4097 = 16785409 is not a float.
    const float a[4] = {4097.0f, 4097.0f, 4097.0f, 4097.0f};
    float p[4];
    to_array<NativeLanes>(p, NativeLanes::mul(NativeLanes::load(a), NativeLanes::load(a)));
    CHECK(p[2] == 16785408.0f);
}

MORVANTA_STRICT_FLOAT_END

void check_unaligned_memory() {
    // load and store take any float position, and store writes four floats only.
    float buffer[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    float out[6] = {-1, -1, -1, -1, -1, -1};
    NativeLanes::store(out + 1, NativeLanes::load(buffer + 1));
    CHECK(out[0] == -1 && out[1] == 2 && out[4] == 5 && out[5] == -1);
    PlainLanes::store(out + 1, PlainLanes::load(buffer + 5));
    CHECK(out[0] == -1 && out[1] == 6 && out[4] == 9 && out[5] == -1);
}

}  // namespace

int main() {
    check_backends_agree();
    check_sum_order();
    check_unaligned_memory();
    return NATIVE_TEST_RESULT();
}
