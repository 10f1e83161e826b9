#pragma once
// The stream all module output goes to.
//
// One write that fails (fd 1 closed for a moment, a full disk, a pipe write
// cut short by a signal) leaves a standard stream in its failed state, and a
// failed stream drops every later write without a word. Every piece of output
// therefore goes through ready(), which clears that state first, so output
// appears again as soon as fd 1 can take it. Nothing of the failed write is
// repeated: the C library drops what it could not write.

#include <iostream>
#include <ostream>

namespace morvanta {

inline std::ostream &ready(std::ostream &os) {
    if (os.rdstate() != std::ios_base::goodbit) {
        os.clear();
    }
    return os;
}

inline std::ostream &console() { return ready(std::cout); }

}  // namespace morvanta
