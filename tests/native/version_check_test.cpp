/*
 * Checks version_compatible against "3.11": any text after "3.11" passes unless a digit follows
 * directly, so "3.110" and "3.119" are refused.
 */
#include "version_check.hpp"

#include "check.hpp"

int main() {
    using morvanta::version_compatible;
    for (const char *accepted : {"3.11", "3.11.7", "3.11a1", "3.11 (main, Oct  2 2024)",
                                 "3.11.0rc1", "3.11\xff"}) {
        CHECK(version_compatible(accepted, "3.11"));
    }
    // Other minors, other majors and the empty string are refused too.
    for (const char *refused : {"3.110", "3.12.0", "3.1", "2.7.18", "", "3.10.4", "3.119"}) {
        CHECK(!version_compatible(refused, "3.11"));
    }
    return NATIVE_TEST_RESULT();
}
