#pragma once
// Guard for building a large count of elements at once.
//
// The node-based standard containers (deque blocks, list and forward-list
// nodes) build a count one small allocation at a time. On a system that
// overcommits memory those small allocations keep succeeding long after the
// count has become impossible, until the kernel kills the whole interpreter,
// and a count near 2**64 would keep a list busy for ages before failing.
// So before building a large count we ask the allocator once for the whole
// amount in a single block and give it straight back: when it cannot hand
// that out, the count cannot be held and std::bad_alloc is thrown before
// anything has been built or changed. Small counts skip the probe; if they
// fail, they fail with an ordinary std::bad_alloc from the container.
//
// The probe alone is not enough where the kernel overcommits: it grants a
// single block far beyond the memory that is really there, because the
// block's pages are only claimed when they are written. So a large count is
// first compared with the memory the system can still hand out; the probe
// then checks the process's own limits (address space, data size), which the
// kernel applies to the block at once.
//
// This header needs neither pybind11 nor Python, so it can be tested alone.

#include <cstddef>
#include <cstdio>
#include <limits>
#include <new>
#include <string>

namespace morvanta {

// Estimates below this are built without probing.
inline constexpr std::size_t kCountProbeThreshold = std::size_t{1} << 24;  // 16 MiB

// Bytes the allocator really takes for one block of `request` bytes. glibc's
// malloc keeps an 8-byte header with every block, rounds blocks up to 16
// bytes and hands out none below 32, so a small node costs well over its own
// size; other allocators cost about as much.
constexpr std::size_t allocated_bytes(std::size_t request) noexcept {
    const std::size_t block = (request + 8 + 15) / 16 * 16;
    return block < 32 ? 32 : block;
}

// Bytes one node of a node-based container takes: `links` pointers and the
// element, padded to the node's alignment, in a block of its own.
template <typename T>
constexpr std::size_t node_bytes(std::size_t links) noexcept {
    constexpr std::size_t align = alignof(T) > alignof(void *) ? alignof(T) : alignof(void *);
    const std::size_t node = (links * sizeof(void *) + sizeof(T) + align - 1) / align * align;
    return allocated_bytes(node);
}

// Bytes an element keeps outside its own slot (a string's characters).
template <typename T>
std::size_t payload_bytes(const T &) noexcept {
    return 0;
}
inline std::size_t payload_bytes(const std::string &s) noexcept { return s.size(); }

// Bytes the system can still hand out without killing a process: the
// kernel's estimate of the memory available to new allocations plus the free
// swap space. Without that estimate (no /proc, an old kernel) there is no
// bound, and only the probe decides.
inline std::size_t available_memory_bytes() noexcept {
    std::FILE *info = std::fopen("/proc/meminfo", "r");
    if (info == nullptr) {
        return std::numeric_limits<std::size_t>::max();
    }
    unsigned long long available_kib = 0;
    unsigned long long swap_kib = 0;
    bool known = false;
    char line[256];
    while (std::fgets(line, sizeof line, info) != nullptr) {
        unsigned long long kib = 0;
        if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
            available_kib = kib;
            known = true;
        } else if (std::sscanf(line, "SwapFree: %llu kB", &kib) == 1) {
            swap_kib = kib;
        }
    }
    std::fclose(info);
    const unsigned long long kib = available_kib + swap_kib;
    if (!known || kib > std::numeric_limits<std::size_t>::max() / 1024) {
        return std::numeric_limits<std::size_t>::max();
    }
    return static_cast<std::size_t>(kib) * 1024;
}

// Throws std::bad_alloc unless `count` elements of `bytes_each` bytes could
// plausibly be allocated.
inline void ensure_allocatable(std::size_t count, std::size_t bytes_each) {
    if (count == 0 || bytes_each == 0) {
        return;
    }
    if (count > std::numeric_limits<std::size_t>::max() / bytes_each) {
        throw std::bad_alloc();
    }
    const std::size_t total = count * bytes_each;
    if (total < kCountProbeThreshold) {
        return;
    }
    if (total > available_memory_bytes()) {
        throw std::bad_alloc();
    }
    void *probe = ::operator new(total, std::nothrow);
    if (probe == nullptr) {
        throw std::bad_alloc();
    }
    ::operator delete(probe);
}

// Vets a count that a container is about to build, each element taking
// `bytes_each` bytes. A count above the container's max_size() is left to
// the container, which refuses it with its own length error.
template <typename Container>
std::size_t guarded_count(std::size_t n, std::size_t bytes_each) {
    static const std::size_t limit = Container().max_size();
    if (n <= limit) {
        ensure_allocatable(n, bytes_each);
    }
    return n;
}

}  // namespace morvanta
