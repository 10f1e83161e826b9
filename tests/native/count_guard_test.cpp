// The guard that refuses counts no memory could hold, before a container
// starts building them one node at a time.

#include <cstddef>
#include <limits>
#include <new>
#include <string>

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

}  // namespace

int main() {
    const std::size_t max = std::numeric_limits<std::size_t>::max();

    // Nothing to build, or small amounts, pass without asking the allocator.
    CHECK(!refused(0, 8));
    CHECK(!refused(max, 0));
    CHECK(!refused(1000, 24));
    // A large amount that a machine running these tests can hand out.
    CHECK(!refused(std::size_t{1} << 22, 16));  // 64 MiB

    // Byte counts that overflow, or exceed any address space.
    CHECK(refused(max, 2));
    CHECK(refused(max / 8 + 1, 8));
    CHECK(refused(std::size_t{1} << 50, 24));
    CHECK(refused(std::size_t{1} << 60, 4));

    CHECK(morvanta::payload_bytes(42) == 0);
    CHECK(morvanta::payload_bytes(std::string(100, 'x')) == 100);

    return NATIVE_TEST_RESULT();
}
