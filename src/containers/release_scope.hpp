#pragma once
// The stack-aware release scope.
//
// Invariant: freeing a nesting of generic containers of any depth takes a
// bounded stack. Dropping the last reference to a generic container frees
// its elements, which may be generic containers in turn, one native call
// level per level of nesting. Releases therefore watch how much of the
// thread's stack is left (and how deeply they are nested) and, when it runs
// short, put their references off until the outermost release ends. Where
// the room left cannot be known, no release nests in another at all.

#include <algorithm>
#include <cstddef>
#include <new>
#include <vector>

#include <pthread.h>

#include <pybind11/pybind11.h>

#include "containers/python_objects.hpp"

namespace morvanta {

namespace py = pybind11;

// How many releases one thread may nest before it puts references off,
// whatever stack is left: a cap that keeps the pending references of one
// outermost release few when the stack is large.
inline constexpr unsigned kReleaseNestingLimit = 100;

// How many releases nest where the thread's stack bounds cannot be read (or
// the release runs on a stack of some library's own): the outermost one
// only. Each nested release then puts its references off to it, so a release
// takes the stack of one level whatever the nesting, which fits the
// smallest stack a thread may have.
inline constexpr unsigned kReleaseNestingBlind = 1;

// Stack a release leaves free below itself before it puts references off:
// room for the Python code of the finalisers that the drops at that level
// run, plus kReleaseLevelsKept times the most stack one level of nesting has
// been seen to take on this thread (the frames of the binding layer, of the
// container and of whatever lies between two nested containers). The
// sanitizers' frames are several times larger.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::size_t kReleaseStackFloor = 24 * 1024;
#else
inline constexpr std::size_t kReleaseStackFloor = 6 * 1024;
#endif
inline constexpr std::size_t kReleaseLevelsKept = 3;

namespace detail {

// Each thread's releases: how deeply they are nested right now, the
// references put off until the outermost one ends, and what is known of the
// thread's stack. Python code runs inside a release and may switch to
// another thread, whose releases are its own; the state is only touched with
// the interpreter lock held.
struct ReleaseState {
    unsigned depth = 0;
    std::vector<PyObject *> pending;
    bool stack_probed = false;
    const char *stack_low = nullptr;   // lowest address of the stack; null when unknown
    const char *stack_high = nullptr;  // one past its highest
    const char *innermost = nullptr;   // frame of the innermost release in progress
    std::size_t level_bytes = 0;       // most stack one nesting level took so far
};

inline ReleaseState &release_state() noexcept {
    thread_local ReleaseState state;
    return state;
}

inline void probe_stack(ReleaseState &state) noexcept {
    state.stack_probed = true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) {
        return;
    }
    void *low = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &low, &size) == 0 && low != nullptr && size != 0) {
        state.stack_low = static_cast<const char *>(low);
        state.stack_high = state.stack_low + size;
    }
    pthread_attr_destroy(&attr);
}

}  // namespace detail

// One release of Python references: construct it before dropping them, so
// that releases nested inside their finalisers are counted, and call
// finish() once they are dropped. While it is deep(), references are not
// dropped but handed to put_off(); the outermost release drops those in
// finish(), each again starting a nesting of its own. So freeing a nesting
// of any depth takes a bounded stack, much as the interpreter's own
// containers defer deep deallocations. The destructor runs no Python code:
// a release that the thread's exit cuts short leaves what it put off.
class ReleaseScope {
public:
    ReleaseScope() noexcept
        : state_(detail::release_state()),
          frame_(static_cast<const char *>(__builtin_frame_address(0))),
          outer_(state_.innermost) {
        if (!state_.stack_probed) {
            detail::probe_stack(state_);
        }
        if (outer_ != nullptr && outer_ > frame_) {
            state_.level_bytes = std::max(state_.level_bytes, static_cast<std::size_t>(outer_ - frame_));
        }
        state_.innermost = frame_;
        ++state_.depth;
    }
    ~ReleaseScope() {
        --state_.depth;
        state_.innermost = outer_;
    }
    ReleaseScope(const ReleaseScope &) = delete;
    ReleaseScope &operator=(const ReleaseScope &) = delete;

    bool deep() const noexcept {
        if (state_.depth > kReleaseNestingLimit) {
            return true;
        }
        // A frame outside the thread's stack (a stack of its own that some
        // library switched to) says nothing about the room left.
        if (state_.stack_low == nullptr || frame_ <= state_.stack_low || frame_ >= state_.stack_high) {
            return state_.depth > kReleaseNestingBlind;
        }
        const std::size_t left = static_cast<std::size_t>(frame_ - state_.stack_low);
        return left < kReleaseStackFloor + kReleaseLevelsKept * state_.level_bytes;
    }

    // Ends the outermost release by dropping what was put off, last first.
    // Still counted as a release, so what these drops free nests from here
    // and puts its own deep references off to this loop.
    void finish() {
        if (state_.depth != 1) {
            return;
        }
        while (!state_.pending.empty()) {
            PyObject *object = state_.pending.back();
            state_.pending.pop_back();
            Py_DECREF(object);
        }
    }

    // Takes a reference of its own to every Python object in item (an
    // object, a map entry, or a node handle taken out of an ordered
    // container), dropped when the outermost release ends; the item's own
    // references then are not the last ones, and dropping them frees
    // nothing. Should there be no memory to note a reference in, it is left
    // to be dropped at once.
    template <typename Item>
    void put_off(Item &item) noexcept {
        for_each_object(item, [this](const py::object &object) {
            PyObject *raw = object.ptr();
            if (raw == nullptr) {
                return;
            }
            try {
                state_.pending.push_back(raw);
            } catch (const std::bad_alloc &) {
                return;
            }
            Py_INCREF(raw);
        });
    }

private:
    detail::ReleaseState &state_;
    const char *frame_;
    const char *outer_;
};

}  // namespace morvanta
