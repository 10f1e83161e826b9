#pragma once
// The OpenMP runtime cannot start a thread team in a process forked from a
// parent that already ran one: the child waits forever for worker threads
// that the fork did not copy. After a fork, the tensor's parallel loops
// therefore run on the calling thread alone (results and output lines do not
// depend on the team size).
//
// The parent's team need not be ours: any other library of the process may
// have run one before the first tensor operation. So the fork handler is put
// in place when the tensor class is registered, at import, rather than on
// first use.

#include <pthread.h>

namespace morvanta {

inline bool &forked_child_flag() {
    static bool forked = false;
    return forked;
}

// Registers the fork handler once per process; further calls (another
// interpreter importing the module) do nothing.
inline void watch_forks() {
    static const bool registered = [] {
        pthread_atfork(nullptr, nullptr, [] { forked_child_flag() = true; });
        return true;
    }();
    (void)registered;
}

inline bool in_forked_child() { return forked_child_flag(); }

}  // namespace morvanta
