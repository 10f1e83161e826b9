#pragma once
// Stable sorts for the bulk constructors of the typed ordered containers,
// free of anything Python, so that they can be tested on their own.
//
// Every sort here is stable (equivalent records keep their order) and none
// recurses: the caller's stack may be a thread's small one, and what a sort
// takes of it must not grow with the input. Scratch arrays live on the heap
// and give their pages back when dropped (see ScratchArray).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace morvanta::bulk {

// Whether key is one for which the built-in `<` is no strict weak ordering.
template <typename Key>
bool breaks_order(const Key &key) {
    if constexpr (std::is_floating_point_v<Key>) {
        return std::isnan(key);
    } else {
        (void)key;
        return false;
    }
}

// A hint that the memory at address will be read soon.
inline void prefetch(const void *address) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

// A hint that a large scratch array about to be filled may take huge pages:
// filling tens of megabytes page by page spends much of its time in the
// kernel's page faults. Only whole huge pages inside the array are marked.
inline void advise_huge(void *start, std::size_t bytes) {
    constexpr std::uintptr_t kHuge = 2u << 20;
    auto first = (reinterpret_cast<std::uintptr_t>(start) + kHuge - 1) & ~(kHuge - 1);
    auto last = (reinterpret_cast<std::uintptr_t>(start) + bytes) & ~(kHuge - 1);
    if (last > first) {
        madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
    }
}

// Hands the whole pages inside a block that is about to be freed back to
// the system. The allocator may keep a freed block of a few megabytes for
// later (it does once an earlier large block raised its threshold), and a
// block freed under the nodes just built would otherwise stay resident for
// the life of the process. Nothing in the block may be read afterwards.
inline void discard_pages(void *start, std::size_t bytes) {
    constexpr std::size_t kWorthIt = std::size_t{1} << 20;
    if (bytes < kWorthIt) {
        return;
    }
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // The allocator may write its own links at the front of a freed block:
    // that page stays.
    auto first = (reinterpret_cast<std::uintptr_t>(start) + 64 + page - 1) & ~(page - 1);
    auto last = (reinterpret_cast<std::uintptr_t>(start) + bytes) & ~(page - 1);
    if (last > first) {
        madvise(reinterpret_cast<void *>(first), last - first, MADV_DONTNEED);
    }
}

// A heap array of count records that discards its pages when dropped.
template <typename T>
class ScratchArray {
public:
    explicit ScratchArray(std::size_t count) : data_(new T[count]), count_(count) {
        advise_huge(data_.get(), count * sizeof(T));
    }
    ScratchArray(const ScratchArray &) = delete;
    ScratchArray &operator=(const ScratchArray &) = delete;
    ~ScratchArray() {
        if constexpr (std::is_trivially_destructible_v<T>) {
            discard_pages(data_.get(), count_ * sizeof(T));
        }
    }
    T *get() const { return data_.get(); }
    T &operator[](std::size_t i) const { return data_[i]; }
    std::size_t size() const { return count_; }

private:
    std::unique_ptr<T[]> data_;
    std::size_t count_;
};

// Stable insertion sort of [first, first + count).
template <typename T, typename Less>
void insertion_sort(T *first, std::size_t count, Less less) {
    for (std::size_t i = 1; i < count; ++i) {
        if (!less(first[i], first[i - 1])) {
            continue;
        }
        T moving = std::move(first[i]);
        std::size_t j = i;
        do {
            first[j] = std::move(first[j - 1]);
            --j;
        } while (j > 0 && less(moving, first[j - 1]));
        first[j] = std::move(moving);
    }
}

// Stable merge sort of [first, first + count), bottom up: sorted runs of a
// few records, then merges of ever wider neighbouring runs through a
// scratch array. Of two equivalent records the left one goes first.
template <typename T, typename Less>
void merge_sort(T *first, std::size_t count, Less less) {
    constexpr std::size_t kRun = 16;
    for (std::size_t start = 0; start < count; start += kRun) {
        insertion_sort(first + start, std::min(kRun, count - start), less);
    }
    if (count <= kRun) {
        return;
    }
    ScratchArray<T> spare(count);
    T *from = first;
    T *to = spare.get();
    for (std::size_t width = kRun; width < count; width *= 2) {
        for (std::size_t lo = 0; lo < count; lo += 2 * width) {
            const std::size_t mid = std::min(lo + width, count);
            const std::size_t hi = std::min(lo + 2 * width, count);
            std::size_t a = lo;
            std::size_t b = mid;
            std::size_t out = lo;
            while (a < mid && b < hi) {
                to[out++] = less(from[b], from[a]) ? std::move(from[b++]) : std::move(from[a++]);
            }
            while (a < mid) {
                to[out++] = std::move(from[a++]);
            }
            while (b < hi) {
                to[out++] = std::move(from[b++]);
            }
        }
        std::swap(from, to);
    }
    if (from != first) {
        std::move(from, from + count, first);
    }
}

// An unsigned number per arithmetic key that orders as the key does under
// `<`, equal exactly for equivalent keys (so 0.0 and -0.0 get one number).
// Not for NaN, which is equivalent to everything.
template <typename Key>
auto radix_key(Key key) {
    if constexpr (std::is_integral_v<Key>) {
        using U = std::make_unsigned_t<Key>;
        return static_cast<U>(static_cast<U>(key) ^ (U{1} << (sizeof(Key) * 8 - 1)));
    } else {
        using U = std::conditional_t<sizeof(Key) == 4, std::uint32_t, std::uint64_t>;
        static_assert(sizeof(Key) == sizeof(U), "IEEE single or double precision expected");
        if (key == 0) {
            key = 0;  // one number for both zeros
        }
        U bits;
        std::memcpy(&bits, &key, sizeof bits);
        const U sign = U{1} << (sizeof(U) * 8 - 1);
        return (bits & sign) ? static_cast<U>(~bits) : static_cast<U>(bits | sign);
    }
}

// Sorts count records stably by number_of(record), an unsigned number: a
// radix sort over digits of kDigitBits bits, least significant first. A
// digit that every record shares costs its count only.
template <int kDigitBits, typename Record, typename NumberOf>
void radix_sort(Record *records, std::size_t count, NumberOf number_of) {
    using U = decltype(number_of(records[0]));
    constexpr std::size_t kDigits = (sizeof(U) * 8 + kDigitBits - 1) / kDigitBits;
    constexpr std::size_t kRadix = std::size_t{1} << kDigitBits;
    if (count < 2) {
        return;
    }
    ScratchArray<std::size_t> counts(kDigits * kRadix);
    std::fill(counts.get(), counts.get() + kDigits * kRadix, std::size_t{0});
    for (std::size_t i = 0; i < count; ++i) {
        const U k = number_of(records[i]);
        for (std::size_t d = 0; d < kDigits; ++d) {
            ++counts[d * kRadix + ((k >> (d * kDigitBits)) & (kRadix - 1))];
        }
    }
    std::unique_ptr<ScratchArray<Record>> spare;
    Record *from = records;
    Record *to = nullptr;
    for (std::size_t d = 0; d < kDigits; ++d) {
        std::size_t *tally = counts.get() + d * kRadix;
        if (tally[(number_of(*from) >> (d * kDigitBits)) & (kRadix - 1)] == count) {
            continue;  // every key has the same digit here
        }
        if (!spare) {
            // Left unwritten until a pass fills it.
            spare = std::make_unique<ScratchArray<Record>>(count);
            to = spare->get();
        }
        std::size_t offset = 0;
        for (std::size_t digit = 0; digit < kRadix; ++digit) {
            const std::size_t here = tally[digit];
            tally[digit] = offset;
            offset += here;
        }
        for (std::size_t i = 0; i < count; ++i) {
            to[tally[(number_of(from[i]) >> (d * kDigitBits)) & (kRadix - 1)]++] = std::move(from[i]);
        }
        std::swap(from, to);
    }
    if (from != records) {
        std::move(from, from + count, records);
    }
}

// Sorts count records stably by number_of(record), by whichever way is
// quickest at that size (measured on 32- and 64-bit keys from a few hundred
// to a million records): comparing for a few hundred; past that a radix
// sort, with byte digits while eleven-bit ones would leave most of their
// 2048 buckets empty, and eleven-bit ones from then on, whose tables stay in
// the nearest caches where 16-bit ones would not.
template <typename Record, typename NumberOf>
void sort_by_number(Record *records, std::size_t count, NumberOf number_of) {
    constexpr std::size_t kCompared = 256;
    constexpr std::size_t kByteDigits = 1024;
    if (count < kCompared) {
        merge_sort(records, count, [&](const Record &a, const Record &b) { return number_of(a) < number_of(b); });
    } else if (count < kByteDigits) {
        radix_sort<8>(records, count, number_of);
    } else {
        radix_sort<11>(records, count, number_of);
    }
}

// Eight bytes of a string from offset on as one number that orders as the
// bytes do (taken as unsigned, missing bytes as zeros): two strings that
// agree before offset and whose numbers differ compare as their numbers;
// equal numbers leave it to the full text.
inline std::uint64_t leading_bytes(const std::string &text, std::size_t offset = 0) {
    const std::size_t count = text.size() > offset ? std::min<std::size_t>(text.size() - offset, 8) : 0;
    unsigned char bytes[8] = {};
    std::memcpy(bytes, text.data() + offset, count);
    std::uint64_t packed = 0;
    for (unsigned char byte : bytes) {
        packed = packed << 8 | byte;
    }
    return packed;
}

// The number of leading bytes that every string in [0, count) shares;
// text_of(i) gives the i-th string.
template <typename TextOf>
std::size_t shared_prefix(std::size_t count, TextOf text_of) {
    if (count == 0) {
        return 0;
    }
    const std::string &first = text_of(0);
    std::size_t shared = first.size();
    for (std::size_t i = 1; i < count && shared > 0; ++i) {
        const std::string &text = text_of(i);
        const std::size_t limit = std::min(shared, text.size());
        std::size_t same = 0;
        while (same < limit && first[same] == text[same]) {
            ++same;
        }
        shared = same;
    }
    return shared;
}

// Positions 0..count-1 of strings (text_of(i) the i-th) in a stable
// ascending order of the strings, into order. The strings are sorted by
// eight bytes each past the prefix they all share, carried with the
// positions, so that most of the sort neither leaves the array nor reads a
// string; only runs whose eight bytes agree are then sorted by their texts.
template <typename TextOf>
void string_order(std::size_t count, TextOf text_of, std::size_t *order) {
    struct Ranked {
        std::uint64_t lead;
        std::size_t position;
    };
    ScratchArray<Ranked> ranked(count);
    const std::size_t skipped = shared_prefix(count, text_of);
    for (std::size_t i = 0; i < count; ++i) {
        ranked[i] = Ranked{leading_bytes(text_of(i), skipped), i};
    }
    sort_by_number(ranked.get(), count, [](const Ranked &r) { return r.lead; });
    // Past the leading bytes: within a run of one lead, in source order.
    for (std::size_t start = 0; start < count;) {
        std::size_t end = start + 1;
        while (end < count && ranked[end].lead == ranked[start].lead) {
            ++end;
        }
        if (end - start > 1) {
            merge_sort(ranked.get() + start, end - start, [&](const Ranked &a, const Ranked &b) {
                return text_of(a.position).compare(skipped, std::string::npos, text_of(b.position), skipped,
                                                   std::string::npos) < 0;
            });
        }
        start = end;
    }
    for (std::size_t i = 0; i < count; ++i) {
        order[i] = ranked[i].position;
    }
}

// How a sequence of keys already runs, found in one pass: ascending or
// descending throughout (equivalent neighbours allowed), or neither.
enum class Run { kAscending, kDescending, kNeither };

// Negative, zero or positive as a orders before, with or after b; strings
// are compared once rather than twice.
template <typename Key>
int three_way(const Key &a, const Key &b) {
    if constexpr (std::is_same_v<Key, std::string>) {
        return a.compare(b);
    } else {
        return a < b ? -1 : b < a ? 1 : 0;
    }
}

template <typename KeyAt>
Run run_of(std::size_t count, KeyAt key_at) {
    bool ascending = true;
    bool descending = true;
    for (std::size_t i = 1; i < count && (ascending || descending); ++i) {
        const int order = three_way(key_at(i - 1), key_at(i));
        ascending = ascending && order <= 0;
        descending = descending && order >= 0;
    }
    return ascending ? Run::kAscending : descending ? Run::kDescending : Run::kNeither;
}

}  // namespace morvanta::bulk
