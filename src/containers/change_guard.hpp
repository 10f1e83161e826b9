#pragma once
// The change guard of a container wrapper.
//
// Invariant: while one change of a container (a Mutation) or one read that
// must see it unchanged is in progress, no other change of it begins: it is
// refused with kChangedDuringCall. Every change moves the change count on
// once, when it ends. Python code can run in the middle of a container's
// operation (a key's __lt__, an element's finaliser, another thread switched
// in during either), so a nested change is refused instead of corrupting it.

#include <cstdint>
#include <stdexcept>

namespace morvanta {

namespace py = pybind11;

inline constexpr const char *kChangedDuringIteration = "container changed during iteration";
inline constexpr const char *kChangedDuringCall =
    "container changed by Python code while one of its operations was running";

class ChangeTracker {
public:
    std::uint64_t version() const noexcept { return version_; }
    bool busy() const noexcept { return busy_; }

    // Refuses a change while another change of the same container, or a
    // conversion of all of it, is running.
    void ensure_idle() const {
        if (busy_ || readers_ != 0) {
            throw std::runtime_error(kChangedDuringCall);
        }
    }

private:
    friend class Mutation;
    friend class Reading;
    std::uint64_t version_ = 0;
    bool busy_ = false;
    // Conversions in progress: several at once when Python code run by one
    // (a finaliser, another thread) converts the same container again.
    mutable unsigned readers_ = 0;
};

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
    ~Mutation() {
        ++tracker_.version_;
        tracker_.busy_ = false;
    }
    Mutation(const Mutation &) = delete;
    Mutation &operator=(const Mutation &) = delete;

private:
    ChangeTracker &tracker_;
};

// One conversion of a whole container into Python objects: the container
// refuses changes (Mutation) while it lasts. Reading does not change the
// container, so it takes the tracker of a const one too.
class Reading {
public:
    explicit Reading(const ChangeTracker &tracker) noexcept : tracker_(tracker) { ++tracker_.readers_; }
    ~Reading() { --tracker_.readers_; }
    Reading(const Reading &) = delete;
    Reading &operator=(const Reading &) = delete;

private:
    const ChangeTracker &tracker_;
};

}  // namespace morvanta
