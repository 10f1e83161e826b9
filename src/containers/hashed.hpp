#pragma once
// The parts of the hashed set and hashed map wrappers that do not depend on
// whether the container holds elements or entries: the bucket interface, the
// position lookup and the changes by key, count or to the whole container.
// Each function takes the wrapped standard container (and, for changes, the
// wrapper's change tracker), so both families behave the same way.

#include <cstddef>
#include <iterator>
#include <new>
#include <stdexcept>

#include "containers/common.hpp"
#include "containers/count_guard.hpp"

namespace morvanta::hashed {

inline constexpr const char *kBucketOutOfRange = "Bucket number out of range";

// Position of the key in iteration order, or -1: one lookup by hash, then a
// walk from the first element to the one found.
template <typename Container, typename Key>
long position_of(const Container &c, const Key &key) {
    auto it = c.find(key);
    if (it == c.end()) {
        return -1;
    }
    return static_cast<long>(std::distance(c.begin(), it));
}

// The standard container reads its bucket array without a bounds check, so a
// bucket number from Python is checked here first.
template <typename Container>
unsigned long bucket_size_of(const Container &c, unsigned long n) {
    if (n >= c.bucket_count()) {
        throw std::out_of_range(kBucketOutOfRange);
    }
    return c.bucket_size(n);
}

// The bucket a key hashes to. Without buckets there is nothing to reduce the
// hash by, so the hash itself is the answer (and nothing divides by zero).
template <typename Container, typename Key>
unsigned long bucket_of(const Container &c, const Key &key) {
    if (c.bucket_count() == 0) {
        return c.hash_function()(key);
    }
    return c.bucket(key);
}

// size / bucket_count in single precision; 0.0 without buckets.
template <typename Container>
float load_factor_of(const Container &c) {
    const auto buckets = c.bucket_count();
    if (buckets == 0) {
        return 0.0f;
    }
    return static_cast<float>(c.size()) / static_cast<float>(buckets);
}

// A bucket count or element count that no bucket array could hold is refused
// as an allocation failure before the container is touched. The standard
// container would fail the same way for most such counts, but its reserve
// first turns the count into a double and back, which is undefined for counts
// near 2**64. The new bucket array (about n pointers: the maximum load
// factor stays 1) is zero-filled as soon as it is allocated, so one the
// process cannot hold is refused here too, before the kernel is asked.
template <typename Container>
void check_bucket_request(const Container &c, unsigned long n) {
    if (n > c.max_bucket_count()) {
        throw std::bad_alloc();
    }
    ensure_allocatable(n, sizeof(void *));
}

// Changes shared by both families. Each counts as a change only when it
// really removes something or touches the buckets, so that an iterator stays
// usable across calls that leave the container as it was.

// Removes the element or entry with this key; false when there is none.
template <typename Container, typename Key>
bool erase_key(Container &c, ChangeTracker &tracker, const Key &key) {
    auto it = c.find(key);
    if (it == c.end()) {
        return false;
    }
    Mutation change(tracker);
    c.erase(it);
    return true;
}

template <typename Container>
void clear(Container &c, ChangeTracker &tracker) {
    Mutation change(tracker);
    c.clear();
}

// A rehash or reserve that fails (std::bad_alloc for the new bucket array)
// leaves the buckets, the order and so every iterator as they were; only one
// that succeeds counts as a change. Hashing a typed key runs no Python code,
// so nothing can reach the container while the buckets are rebuilt, and the
// change is counted after the fact.
template <typename Container, typename Change>
void change_buckets(Container &c, ChangeTracker &tracker, unsigned long n, Change change) {
    check_bucket_request(c, n);
    tracker.ensure_idle();
    change();
    Mutation done(tracker);
}

template <typename Container>
void rehash(Container &c, ChangeTracker &tracker, unsigned long n) {
    change_buckets(c, tracker, n, [&] { c.rehash(n); });
}

template <typename Container>
void reserve(Container &c, ChangeTracker &tracker, unsigned long n) {
    change_buckets(c, tracker, n, [&] { c.reserve(n); });
}

// Binds the bucket interface, which both families register as one run of
// names in the same order.
template <typename Class>
Class &def_bucket_interface(Class &cls) {
    using W = typename Class::type;
    cls.def("bucket_count", &W::bucket_count)
        .def("bucket_size", &W::bucket_size)
        .def("bucket", &W::bucket)
        .def("load_factor", &W::load_factor)
        .def("max_load_factor", &W::max_load_factor)
        .def("rehash", &W::rehash)
        .def("reserve", &W::reserve);
    return cls;
}

}  // namespace morvanta::hashed
