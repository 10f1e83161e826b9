#pragma once
// Linear scans over numbers held side by side, a block at a time.
//
// A loop that tests one element per pass and leaves on the first match is a
// handful of instructions; it runs at one element per cycle only while it
// sits inside one 64-byte fetch block, and at half that speed whenever code
// elsewhere moves it across a boundary. Here each pass tests a whole block
// without a branch (the compiler turns it into vector compares) and only a
// block that holds a match is searched element by element, so a pass does a
// block's work and its placement no longer sets its speed.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morvanta {

inline constexpr std::size_t kScanBlock = 32;

// Whether pred holds for any of the kScanBlock elements from d on.
template <typename T, typename Pred>
bool any_in_block(const T *d, Pred pred) {
    // One lane as wide as the element, so the compares vectorise.
    using Lane = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
    Lane hits = 0;
    for (std::size_t k = 0; k < kScanBlock; ++k) {
        hits |= static_cast<Lane>(pred(d[k]));
    }
    return hits != 0;
}

template <typename T>
bool block_holds(const T *d, T value) {
    return any_in_block(d, [value](T x) { return x == value; });
}

#if defined(__SSE2__)
// The compiler leaves the generic form scalar for doubles (it has no 64-bit
// lane reduction on this target); an ordered compare is the same == (a NaN
// equals nothing, -0.0 equals 0.0).
template <>
inline bool block_holds<double>(const double *d, double value) {
    const __m128d v = _mm_set1_pd(value);
    __m128d hits = _mm_setzero_pd();
    for (std::size_t k = 0; k < kScanBlock; k += 2) {
        hits = _mm_or_pd(hits, _mm_cmpeq_pd(_mm_loadu_pd(d + k), v));
    }
    return _mm_movemask_pd(hits) != 0;
}
#endif

// Index of the first of d[0..n) equal to value, or n.
template <typename T>
std::size_t first_equal(const T *d, std::size_t n, T value) {
    std::size_t i = 0;
    while (n - i >= kScanBlock && !block_holds(d + i, value)) {
        i += kScanBlock;
    }
    for (; i < n; ++i) {
        if (d[i] == value) {
            return i;
        }
    }
    return n;
}

}  // namespace morvanta
