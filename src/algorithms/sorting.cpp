#include "algorithms/sorting.hpp"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <stdexcept>
#include <utility>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "algorithms/timer.hpp"
#include "containers/sequence_caster.hpp"
#include "block_scan.hpp"
#include "genuine_instances.hpp"
#include "registrations.hpp"

MORVANTA_GENUINE_INSTANCES_ONLY(Sorting)

namespace {

// The counters are 32-bit and wrap around in two's complement once they pass
// the largest int. Signed overflow is undefined in C++, so the arithmetic is
// done on the unsigned representation.
void add_to(int &counter, std::uint32_t amount) {
    counter = static_cast<int>(static_cast<std::uint32_t>(counter) + amount);
}

// Every sort works with a signed 32-bit element count; a longer list could
// not be sorted whole, so it is refused instead of being sorted in part.
int element_count(const std::vector<int> &v) {
    if (v.size() > static_cast<std::size_t>(INT_MAX)) {
        throw std::length_error("Sorting holds at most 2147483647 elements");
    }
    return static_cast<int>(v.size());
}

}  // namespace

Sorting::Sorting(std::vector<int> data)
    : data(std::move(data)), elementCount(0), timeStepCount(0), recursiveCallCount(0), swapCount(0) {
    elementCount = element_count(this->data);
}

void Sorting::setData(std::vector<int> data) {
    const int count = element_count(data);
    this->data = std::move(data);
    elementCount = count;
}

std::vector<int> Sorting::getData() { return data; }

int Sorting::getTimeSteps() { return timeStepCount; }
int Sorting::getRecursiveCalls() { return recursiveCallCount; }
int Sorting::getSwaps() { return swapCount; }

void Sorting::resetCounters() {
    timeStepCount = 0;
    swapCount = 0;
    recursiveCallCount = 0;
}

// The O(n^2) sorts count in local unsigned variables and store the totals at
// the end: nothing in them can throw, and a counter member updated inside the
// loop would have to be reloaded after every store into the int data.

void Sorting::selection() {
    Timer timer("Sorting::selection");
    timeStepCount = 0;
    swapCount = 0;
    const int n = elementCount;
    std::uint32_t steps = 0;
    std::uint32_t swaps = 0;
    int *const d = data.data();
    for (int i = 0; i < n - 1; ++i) {
        // The smallest value of the rest, then its first position: two
        // passes that both run a block at a time, where one pass that tracks
        // the position as it goes is held to an element per step.
        const int *const rest = d + i;
        const std::size_t length = static_cast<std::size_t>(n - i);
        int smallest = rest[0];
        for (std::size_t j = 1; j < length; ++j) {
            smallest = std::min(smallest, rest[j]);
        }
        const std::size_t min = static_cast<std::size_t>(i) + morvanta::first_equal(rest, length, smallest);
        steps += static_cast<std::uint32_t>(n - 1 - i);
        std::swap(d[min], d[i]);
        ++swaps;
    }
    add_to(timeStepCount, steps);
    add_to(swapCount, swaps);
}

void Sorting::insertion() {
    Timer timer("Sorting::insertion");
    resetCounters();
    const int n = elementCount;
    std::uint32_t steps = 0;
    int *const d = data.data();
    for (int i = 1; i < n; ++i) {
        const int key = d[i];
        // key goes after the last element not greater than it. The elements
        // before it are in order, so a stride whose first element is greater
        // is greater throughout: passed over a stride at a time, then one by
        // one, and the greater elements move up in one copy.
        constexpr int kStride = 32;
        int j = i;
        while (j >= kStride && d[j - kStride] > key) {
            j -= kStride;
        }
        while (j > 0 && d[j - 1] > key) {
            --j;
        }
        // One step per element, or one per shift when the element moves.
        const auto shifts = static_cast<std::uint32_t>(i - j);
        steps += shifts > 0 ? shifts : 1;
        std::move_backward(d + j, d + i, d + i + 1);
        d[j] = key;
    }
    add_to(timeStepCount, steps);
}

void Sorting::bubble() {
    Timer timer("Sorting::bubble");
    resetCounters();
    const int n = elementCount;
    std::uint32_t steps = 0;
    std::uint32_t swaps = 0;
    int *const d = data.data();
    for (int i = 0; i < n - 1; ++i) {
        // The larger of each compared pair moves on in a register and the
        // smaller is written back, without a branch: on unsorted data the
        // comparison is a coin toss. A swap counts wherever the carried value
        // is the greater, just where swapping neighbours in place would swap.
        const int last = n - i - 1;
        std::uint32_t passSwaps = 0;
        int carried = d[0];
        for (int j = 0; j < last; ++j) {
            const int next = d[j + 1];
            const bool swap = carried > next;
            d[j] = swap ? next : carried;
            carried = swap ? carried : next;
            passSwaps += swap;
        }
        d[last] = carried;
        steps += static_cast<std::uint32_t>(last);
        swaps += passSwaps;
        if (passSwaps == 0) {
            break;
        }
    }
    add_to(timeStepCount, steps);
    add_to(swapCount, swaps);
}

void Sorting::merge() {
    Timer timer("Sorting::merge");
    resetCounters();
    merge_sort(data, 0, elementCount - 1);
}

namespace {

// Merges the sorted neighbours v[left..mid] and v[mid+1..right] through
// copies of both. Small merges, by far the most numerous, copy into a buffer
// on the stack; larger ones allocate their two parts anew each time, so
// running out of memory stops the sort between merges and leaves every range
// merged so far in order. Returns the time steps: one per element copied out,
// one per element written back.
std::uint32_t merge_ranges(std::vector<int> &v, int left, int mid, int right) {
    constexpr std::size_t kSmall = 512;
    const std::size_t leftSize = static_cast<std::size_t>(mid - left) + 1;
    const std::size_t rightSize = static_cast<std::size_t>(right - mid);
    const auto first = v.begin();

    int small[kSmall];
    std::vector<int> leftHeap;
    std::vector<int> rightHeap;
    const int *leftPart = small;
    const int *rightPart = small;
    if (leftSize + rightSize <= kSmall) {
        std::copy(first + left, first + right + 1, small);
        rightPart = small + leftSize;
    } else {
        leftHeap.assign(first + left, first + mid + 1);
        rightHeap.assign(first + mid + 1, first + right + 1);
        leftPart = leftHeap.data();
        rightPart = rightHeap.data();
    }

    int *out = v.data() + left;
    std::size_t a = 0;
    std::size_t b = 0;
    while (a < leftSize && b < rightSize) {
        // Ties go to the left part, which keeps the sort stable. Written
        // without a branch: on random data the comparison is a coin toss.
        const int x = leftPart[a];
        const int y = rightPart[b];
        const bool takeLeft = x <= y;
        *out++ = takeLeft ? x : y;
        a += takeLeft;
        b += !takeLeft;
    }
    out = std::copy(leftPart + a, leftPart + leftSize, out);
    std::copy(rightPart + b, rightPart + rightSize, out);
    return 2u * static_cast<std::uint32_t>(leftSize + rightSize);
}

}  // namespace

// Halving the range bounds the recursion depth by about log2(n) + 1, so plain
// recursion is safe here.
void Sorting::merge_sort(std::vector<int> &v, int left, int right) {
    add_to(recursiveCallCount, 1);
    if (left >= right) {
        return;
    }
    const int mid = left + (right - left) / 2;
    merge_sort(v, left, mid);
    merge_sort(v, mid + 1, right);
    add_to(timeStepCount, merge_ranges(v, left, mid, right));
}

void Sorting::quick() {
    Timer timer("Sorting::quick");
    resetCounters();
    quick_sort(data, 0, elementCount - 1);
}

// Quick sort as the recursion "partition low..high around v[high], then sort
// low..i and i+2..high", with every visited range (also an empty or
// one-element one) counted as one recursive call. The two subranges are
// disjoint and the counters are sums, so the order in which ranges are
// visited changes neither the data nor the counts. Sorted or all-equal input
// would recurse n deep, so instead the smaller subrange is always taken next
// and the larger one put aside. The range taken next holds at most half of
// the range it came from, and every range put aside on top of another was
// split off while working inside such a halved range, so at most about
// log2(n) ranges are put aside at a time: a small fixed array holds them.
void Sorting::quick_sort(std::vector<int> &v, int low, int high) {
    struct Range {
        int low;
        int high;
    };
    constexpr std::size_t kMaxPending = CHAR_BIT * sizeof(int) + 1;
    Range pending[kMaxPending];
    std::size_t pendingCount = 0;

    int *const d = v.data();
    std::uint32_t calls = 0;
    std::uint32_t steps = 0;
    std::uint32_t swaps = 0;

    for (;;) {
        ++calls;
        if (low < high) {
            const int pivot = d[high];
            int i = low - 1;
            for (int j = low; j <= high - 1; ++j) {
                if (d[j] <= pivot) {
                    ++i;
                    std::swap(d[i], d[j]);
                    ++swaps;
                }
            }
            steps += static_cast<std::uint32_t>(high - low);
            std::swap(d[i + 1], d[high]);
            ++swaps;

            // Subranges low..i and i+2..high; continue with the smaller.
            Range lower{low, i};
            Range upper{i + 2, high};
            const bool lowerSmaller =
                static_cast<std::int64_t>(lower.high) - lower.low <= static_cast<std::int64_t>(upper.high) - upper.low;
            const Range next = lowerSmaller ? lower : upper;
            const Range later = lowerSmaller ? upper : lower;
            if (later.low < later.high) {
                if (pendingCount == kMaxPending) {
                    // Unreachable by the bound above; kept so that a flaw in
                    // that reasoning can never write past the array.
                    throw std::logic_error("quick sort range stack exhausted");
                }
                pending[pendingCount++] = later;
            } else {
                // An empty or one-element range is a call that returns at
                // once: count it without visiting it.
                ++calls;
            }
            low = next.low;
            high = next.high;
            continue;
        }
        if (pendingCount == 0) {
            break;
        }
        --pendingCount;
        low = pending[pendingCount].low;
        high = pending[pendingCount].high;
    }

    add_to(recursiveCallCount, calls);
    add_to(timeStepCount, steps);
    add_to(swapCount, swaps);
}

void bind_sorting(pybind11::module_ &m) {
    namespace py = pybind11;
    py::class_<Sorting>(m, "Sorting")
        .def(py::init<std::vector<int>>())
        .def("selection", &Sorting::selection)
        .def("insertion", &Sorting::insertion)
        .def("bubble", &Sorting::bubble)
        .def("merge", &Sorting::merge)
        .def("quick", &Sorting::quick)
        .def_property("data", &Sorting::getData, &Sorting::setData)
        .def_property_readonly("no_timesteps", &Sorting::getTimeSteps)
        .def_property_readonly("no_swaps", &Sorting::getSwaps)
        .def_property_readonly("no_recursive_calls", &Sorting::getRecursiveCalls);
}
