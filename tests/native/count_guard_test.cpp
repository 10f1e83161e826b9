// The guard that refuses counts no memory could hold, before a container
// starts building them one node at a time.

#include <cstddef>
#include <forward_list>
#include <limits>
#include <list>
#include <new>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "check.hpp"
#include "containers/count_guard.hpp"

namespace {

bool refused(std::size_t count, std::size_t bytes_each) {
    try {
        morvanta::ensure_allocatable(count, bytes_each);
    } catch (const std::bad_alloc &) {
        return true;
    }
    return false;
}

// Bytes per element that building a container of `count` elements really
// took from the allocator, or 0 where the allocator does not tell (other C
// libraries, or a sanitizer's allocator, which reports nothing useful).
template <typename Container>
std::size_t measured_bytes_each(std::size_t count) {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    const std::size_t before = mallinfo2().uordblks;
    {
        Container built(count);
        const std::size_t after = mallinfo2().uordblks;
        if (after > before) {
            return (after - before) / count;
        }
    }
#else
    (void)count;
#endif
    return 0;
}

// The estimate of a node may not fall below what building really costs.
template <typename Container>
bool estimate_covers(std::size_t estimate) {
    const std::size_t real = measured_bytes_each<Container>(100000);
    return real == 0 || real <= estimate;
}

}  // namespace

int main() {
    const std::size_t max = std::numeric_limits<std::size_t>::max();

    // Nothing to build, or small amounts, pass without asking the allocator.
    CHECK(!refused(0, 8));
    CHECK(!refused(max, 0));
    CHECK(!refused(1000, 24));
    // A large amount that a machine running these tests can hand out.
    CHECK(!refused(std::size_t{1} << 22, 16));  // 64 MiB

    // More than the system has left is refused even where the kernel would
    // grant the block (overcommit); half of it is not.
    const std::size_t available = morvanta::available_memory_bytes();
    CHECK(available > 0);
    if (available < max / 2) {
        CHECK(refused(available + (std::size_t{1} << 20), 1));
        CHECK(refused(available / 16 + 1, 16));
        CHECK(!refused(available / 2, 1));
    }

    // Byte counts that overflow, or exceed any address space.
    CHECK(refused(max, 2));
    CHECK(refused(max / 8 + 1, 8));
    CHECK(refused(std::size_t{1} << 50, 24));
    CHECK(refused(std::size_t{1} << 60, 4));

    // Blocks as glibc's malloc hands them out: an 8-byte header, 16-byte
    // steps, 32 bytes at least.
    CHECK(morvanta::allocated_bytes(1) == 32);
    CHECK(morvanta::allocated_bytes(24) == 32);
    CHECK(morvanta::allocated_bytes(25) == 48);
    CHECK(morvanta::allocated_bytes(40) == 48);
    CHECK(morvanta::allocated_bytes(41) == 64);

    // Nodes of a list (two links) and a forward list (one link): a small
    // element costs a whole 32-byte block, not the element and its links.
    CHECK(morvanta::node_bytes<int>(1) == 32);
    CHECK(morvanta::node_bytes<int>(2) == 32);
    CHECK(morvanta::node_bytes<double>(1) == 32);
    CHECK(morvanta::node_bytes<void *>(2) == 32);
    CHECK(morvanta::node_bytes<std::string>(2) == 64);

    CHECK(estimate_covers<std::list<int>>(morvanta::node_bytes<int>(2)));
    CHECK(estimate_covers<std::list<double>>(morvanta::node_bytes<double>(2)));
    CHECK(estimate_covers<std::list<std::string>>(morvanta::node_bytes<std::string>(2)));
    CHECK(estimate_covers<std::forward_list<int>>(morvanta::node_bytes<int>(1)));
    CHECK(estimate_covers<std::forward_list<double>>(morvanta::node_bytes<double>(1)));

    // A billion list nodes of ints is about 32 GB, beyond the memory of the
    // machines this runs on; element plus links alone made it look like 20.
    CHECK(std::size_t{1000000000} * morvanta::node_bytes<int>(2) >= std::size_t{32000000000});

    CHECK(morvanta::payload_bytes(42) == 0);
    CHECK(morvanta::payload_bytes(std::string(100, 'x')) == 100);

    return NATIVE_TEST_RESULT();
}
