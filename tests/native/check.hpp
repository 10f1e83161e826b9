#pragma once
// A minimal assertion helper for the native unit tests: failures are counted
// and reported, and main returns the count.

#include <iostream>

namespace native_test {
inline int &failures() {
    static int count = 0;
    return count;
}
}  // namespace native_test

#define CHECK(cond)                                                                      \
    do {                                                                                 \
        if (!(cond)) {                                                                   \
            ++native_test::failures();                                                   \
            std::cerr << __FILE__ << ":" << __LINE__ << ": CHECK failed: " #cond "\n"; \
        }                                                                                \
    } while (0)

#define NATIVE_TEST_RESULT() (native_test::failures() == 0 ? 0 : 1)
