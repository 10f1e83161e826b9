#pragma once
// The OpenMP runtime cannot start a thread team in a process forked from a
// parent that already ran one: the child waits forever for worker threads
// that the fork did not copy. After a fork, the tensor's parallel loops
// therefore run on the calling thread alone (results and output lines do not
// depend on the team size).

#include <pthread.h>

namespace morvanta {

inline bool &forked_child_flag() {
    static bool forked = false;
    return forked;
}

// Registers the fork handler on first use, before this process can have run
// any team; a child forked later sees the flag set.
inline bool in_forked_child() {
    static const bool registered = [] {
        pthread_atfork(nullptr, nullptr, [] { forked_child_flag() = true; });
        return true;
    }();
    (void)registered;
    return forked_child_flag();
}

}  // namespace morvanta
