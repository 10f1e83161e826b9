#pragma once

#include <cstring>

namespace morvanta {

// The interpreter's version string (as Py_GetVersion returns it, e.g.
// "3.11.7 (main, ...)") is compatible with the version the module was built
// for when it starts with that text and the next character is not a digit:
// "3.11" must not accept "3.110".
inline bool version_compatible(const char *runtime, const char *compiled) {
    const std::size_t n = std::strlen(compiled);
    if (std::strncmp(runtime, compiled, n) != 0) {
        return false;
    }
    const signed char next = static_cast<signed char>(runtime[n]);
    return !(next >= '0' && next <= '9');
}

}  // namespace morvanta
