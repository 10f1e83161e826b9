#pragma once
// The change guard of a container wrapper.
//
// Invariant: while one change of a container (a Mutation) or one read that
// must see it unchanged (ChangesRefused) is in progress, no other change of
// it begins: it is refused with kChangedDuringCall. The one exception is the
// change an operation makes at the end of its own read. Every change moves
// the change count on once, when it ends. Python code can run in the middle
// of a container's operation (a key's __lt__, an element's finaliser,
// another thread switched in during either), so a nested change is refused
// instead of corrupting it.

#include <cstdint>
#include <stdexcept>

namespace morvanta {

inline constexpr const char *kChangedDuringIteration = "container changed during iteration";
inline constexpr const char *kChangedDuringCall =
    "container changed by Python code while one of its operations was running";

class ChangeTracker {
public:
    std::uint64_t version() const noexcept { return version_; }
    bool busy() const noexcept { return busy_; }

    // Refuses a change while another change of the same container, or a
    // read that changes are refused for (a lookup or a conversion), is
    // running.
    void ensure_idle() const {
        if (busy_ || readers_ != 0) {
            throw std::runtime_error(kChangedDuringCall);
        }
    }

    // True when reads other than the caller's own (it holds one
    // ChangesRefused) are in progress, on another thread or in Python code
    // that the caller's read ran.
    bool read_by_others() const noexcept { return readers_ > 1; }

private:
    friend class Mutation;
    friend class ChangesRefused;
    std::uint64_t version_ = 0;
    bool busy_ = false;
    // Reads in progress: several at once when Python code run by one (a
    // comparison, a finaliser, another thread) reads the same container
    // again.
    mutable unsigned readers_ = 0;
};

class ChangesRefused;

// One change of a container, from its first write to its last. Construct it
// after all checks that may throw and before the first write; on destruction
// the change count moves on (invalidating every iterator) and the container
// accepts changes again. Swapping two containers takes one Mutation each,
// unless both are the same container.
class Mutation {
public:
    explicit Mutation(ChangeTracker &tracker) : tracker_(tracker) {
        tracker_.ensure_idle();
        tracker_.busy_ = true;
    }
    // The change that an operation makes at the end of its own read, whose
    // ChangesRefused (own_read) still lives, so reads do not refuse it. The
    // operation checked ensure_idle() before its read began, and the read
    // has refused every other change since; reads of others that matter to
    // the change it checks itself (read_by_others).
    Mutation(ChangeTracker &tracker, const ChangesRefused &own_read) : tracker_(tracker) {
        (void)own_read;
        if (tracker_.busy_) {
            throw std::runtime_error(kChangedDuringCall);
        }
        tracker_.busy_ = true;
    }
    ~Mutation() {
        ++tracker_.version_;
        tracker_.busy_ = false;
    }
    Mutation(const Mutation &) = delete;
    Mutation &operator=(const Mutation &) = delete;

private:
    ChangeTracker &tracker_;
};

// One read of a container that must see it unchanged from its first step
// to its last: a lookup whose walk runs Python code (a key's __lt__), or a
// conversion of the whole container into Python objects. The container
// refuses changes (Mutation) while it lasts; reading it again meanwhile is
// fine. It does not change the container, so it takes the tracker of a
// const one too.
class ChangesRefused {
public:
    explicit ChangesRefused(const ChangeTracker &tracker) noexcept : tracker_(tracker) { ++tracker_.readers_; }
    ~ChangesRefused() { --tracker_.readers_; }
    ChangesRefused(const ChangesRefused &) = delete;
    ChangesRefused &operator=(const ChangesRefused &) = delete;

private:
    const ChangeTracker &tracker_;
};

}  // namespace morvanta
