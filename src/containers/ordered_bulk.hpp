#pragma once
// Whole-collection conversions of the typed ordered sets and maps: the
// constructors from a Python set or dict, and "data" back out.
//
// Building a tree from a Python set by inserting its elements in the set's
// own (hash) order makes every insertion a full descent into a tree that is
// scattered over the heap. Sorting the converted elements first and linking
// them at the end of the tree in ascending order costs a sort plus constant
// work per node, and leaves the nodes in memory in the order a walk visits
// them, which then makes every later walk ("data", "items", iteration)
// cheaper too.
//
// The result must be the tree that inserting the elements one by one in the
// source's iteration order gives: of several elements that became equivalent
// through the conversion (doubles that round to one float, 0.0 and -0.0,
// a str and the same bytes), the first one stays, with its value in a map. A
// stable sort keeps equivalent elements in their source order, so keeping
// the first of each run of equivalent elements gives exactly that. This
// only holds when `<` is a strict weak ordering; a NaN is equivalent to
// everything without being equal to anything, so a collection holding one is
// inserted one by one, as the source orders it.
//
// The generic classes keep their own casters (ordered.hpp): their `<` is
// Python code, and its answers need not form an order at all.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/mman.h>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "containers/dict_walk.hpp"
#include "containers/item_walk.hpp"
#include "containers/ordered.hpp"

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

// The first eight bytes of a string as one number that orders as the bytes
// do (taken as unsigned, missing bytes as zeros): two strings whose numbers
// differ compare as their numbers; equal numbers leave it to the full text.
inline std::uint64_t leading_bytes(const std::string &text) {
    std::uint64_t packed = 0;
    const std::size_t count = std::min<std::size_t>(text.size(), 8);
    for (std::size_t i = 0; i < 8; ++i) {
        packed <<= 8;
        if (i < count) {
            packed |= static_cast<unsigned char>(text[i]);
        }
    }
    return packed;
}

// Source positions of entries in a stable ascending order of their keys.
// Strings are sorted by position, with their leading bytes at hand, so that
// most comparisons neither leave the array nor move a string.
template <typename Entry, typename KeyOf>
std::vector<std::size_t> string_order(const std::vector<Entry> &entries, KeyOf key_of) {
    struct Ranked {
        std::uint64_t lead;
        std::size_t position;
    };
    std::vector<Ranked> ranked(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ranked[i] = Ranked{leading_bytes(key_of(entries[i])), i};
    }
    // Equivalent keys keep their source order: the position decides last.
    std::sort(ranked.begin(), ranked.end(), [&](const Ranked &a, const Ranked &b) {
        if (a.lead != b.lead) {
            return a.lead < b.lead;
        }
        int order = key_of(entries[a.position]).compare(key_of(entries[b.position]));
        return order != 0 ? order < 0 : a.position < b.position;
    });
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < ranked.size(); ++i) {
        order[i] = ranked[i].position;
    }
    return order;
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

// Sorts records stably by number_of(record), an unsigned number: a radix
// sort over digits of kDigitBits bits, least significant first, which for a
// million keys is several times quicker than comparing. Narrower digits
// take more passes, but each pass scatters into fewer places at once.
template <int kDigitBits = 16, typename Record, typename NumberOf>
void radix_sort(std::vector<Record> &records, NumberOf number_of) {
    using U = decltype(number_of(records.front()));
    constexpr std::size_t kDigits = (sizeof(U) * 8 + kDigitBits - 1) / kDigitBits;
    constexpr std::size_t kRadix = std::size_t{1} << kDigitBits;
    if (records.empty()) {
        return;
    }
    std::vector<std::size_t> counts(kDigits * kRadix, 0);
    for (const Record &r : records) {
        const U k = number_of(r);
        for (std::size_t d = 0; d < kDigits; ++d) {
            ++counts[d * kRadix + ((k >> (d * kDigitBits)) & (kRadix - 1))];
        }
    }
    // The other buffer is left unwritten until a pass fills it (a zeroed
    // copy would only cost a write of the whole array).
    std::unique_ptr<Record[]> spare(new Record[records.size()]);
    advise_huge(spare.get(), records.size() * sizeof(Record));
    Record *from = records.data();
    Record *to = spare.get();
    for (std::size_t d = 0; d < kDigits; ++d) {
        std::size_t *count = &counts[d * kRadix];
        if (count[(number_of(*from) >> (d * kDigitBits)) & (kRadix - 1)] == records.size()) {
            continue;  // every key has the same digit here
        }
        std::size_t offset = 0;
        for (std::size_t digit = 0; digit < kRadix; ++digit) {
            const std::size_t here = count[digit];
            count[digit] = offset;
            offset += here;
        }
        for (std::size_t i = 0; i < records.size(); ++i) {
            to[count[(number_of(from[i]) >> (d * kDigitBits)) & (kRadix - 1)]++] = std::move(from[i]);
        }
        std::swap(from, to);
    }
    if (from != records.data()) {
        std::move(from, from + records.size(), records.data());
    }
}

// Source positions of entries in a stable ascending order of their
// arithmetic keys, for entries too large to move around cheaply.
template <typename Entry, typename KeyOf>
std::vector<std::size_t> numeric_order(const std::vector<Entry> &entries, KeyOf key_of) {
    using U = decltype(radix_key(key_of(entries.front())));
    struct Ranked {
        U key;
        std::size_t position;
    };
    std::vector<Ranked> ranked(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ranked[i] = Ranked{radix_key(key_of(entries[i])), i};
    }
    radix_sort(ranked, [](const Ranked &r) { return r.key; });
    std::vector<std::size_t> order(ranked.size());
    for (std::size_t i = 0; i < ranked.size(); ++i) {
        order[i] = ranked[i].position;
    }
    return order;
}

// A hint that the memory at address will be read soon.
inline void prefetch(const void *address) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

// Fills tree with entries (converted in the source's iteration order) as
// inserting them one by one in that order would. key_of reads an entry's key.
template <typename Tree, typename Entry, typename KeyOf>
void fill_tree(Tree &tree, std::vector<Entry> &entries, KeyOf key_of) {
    tree.clear();
    const bool ordered = std::none_of(entries.begin(), entries.end(),
                                      [&](const Entry &e) { return breaks_order(key_of(e)); });
    if (!ordered) {
        for (Entry &e : entries) {
            tree.insert(std::move(e));
        }
        return;
    }
    // Entries in ascending order, equivalent ones in source order; the first
    // of every run of equivalent keys is linked at the end of the tree, and
    // a key not above the last one linked is equivalent to it.
    using Key = std::decay_t<decltype(key_of(entries.front()))>;
    const Key *last = nullptr;
    auto link = [&](Entry &e) {
        if (last == nullptr || *last < key_of(e)) {
            last = &morvanta::key_of<Tree>(*tree.emplace_hint(tree.end(), std::move(e)));
        }
    };
    if constexpr (std::is_arithmetic_v<Key> && std::is_trivially_destructible_v<Entry>) {
        // Entries of numbers alone (a std::pair of them is not trivially
        // copyable, but its moves are plain copies) are sorted in place.
        radix_sort(entries, [&](const Entry &e) { return radix_key(key_of(e)); });
        for (Entry &e : entries) {
            link(e);
        }
    } else {
        std::vector<std::size_t> order;
        if constexpr (std::is_same_v<Key, std::string>) {
            order = string_order(entries, key_of);
        } else {
            static_assert(std::is_arithmetic_v<Key>, "typed keys are numbers or strings");
            order = numeric_order(entries, key_of);
        }
        // The entries are read out of order: ask for each a few steps ahead.
        constexpr std::size_t kAhead = 8;
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (i + kAhead < order.size()) {
                prefetch(&entries[order[i + kAhead]]);
            }
            link(entries[order[i]]);
        }
    }
}

// A failed conversion out: whatever was built is dropped by its owner, and
// the pending Python error leaves as an exception.
[[noreturn]] inline void conversion_failed() { throw pybind11::error_already_set(); }

template <typename T>
pybind11::object to_python(const T &value) {
    namespace py = pybind11;
    auto out = py::reinterpret_steal<py::object>(
        py::detail::make_caster<T>::cast(value, py::return_value_policy::copy, py::handle()));
    if (!out) {
        conversion_failed();
    }
    return out;
}

// The interpreter's hash of an int key once converted, worked out without
// making the object: the value itself, but -1 (which stands for an error)
// becomes -2.
template <typename Key>
Py_hash_t hash_of_int(Key key) {
    static_assert(std::is_integral_v<Key> && sizeof(Key) <= 4, "the int hash is the value only for small magnitudes");
    return key == -1 ? -2 : static_cast<Py_hash_t>(key);
}

// The interpreter's hash of a number key once converted, for the order in
// which set_of adds elements only (a NaN's real hash is that of its object,
// which does not exist yet).
template <typename Key>
Py_hash_t number_hash(Key key) {
    if constexpr (std::is_integral_v<Key>) {
        return hash_of_int(key);
    } else {
        return _Py_HashDouble(nullptr, static_cast<double>(key));
    }
}

// The mask of the table an interpreter set has after count additions of
// distinct elements to an empty one: it starts with eight slots and, once
// three fifths are taken, grows to the next power of two above four times
// (past 50000 elements, twice) the number of elements.
inline std::size_t final_set_mask(std::size_t count) {
    std::size_t mask = 7;
    for (;;) {
        const std::size_t trigger = (mask * 3 + 4) / 5;  // fill * 5 >= mask * 3
        if (trigger > count) {
            return mask;
        }
        const std::size_t wanted = trigger > 50000 ? trigger * 2 : trigger * 4;
        std::size_t size = 8;
        while (size <= wanted) {
            size <<= 1;
        }
        mask = size - 1;
    }
}

// A stored text whose bytes are well-formed UTF-8 with every character below
// 256 is kept by the interpreter one byte per character. Such a str can be
// made straight from those bytes, at the exact size, where the general
// decoder first allocates room for every byte and then shrinks the object.
struct Latin1Shape {
    std::size_t length = 0;  // characters
    bool ascii = true;       // every character below 128
};

// Whether text (size bytes) is such a text, and if so its shape.
inline bool latin1_shape(const char *text, std::size_t size, Latin1Shape &shape) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    std::size_t i = 0;
    std::size_t length = 0;
    bool ascii = true;
    while (i < size) {
        if (size - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text + i, sizeof word);
            if ((word & kHighBits) == 0) {
                i += 8;
                length += 8;
                continue;
            }
        }
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            ++i;
            ++length;
            continue;
        }
        // Only the two leading bytes of U+0080..U+00FF qualify, each with
        // one continuation byte after it.
        if ((byte != 0xC2 && byte != 0xC3) || size - i < 2 ||
            (static_cast<unsigned char>(text[i + 1]) & 0xC0) != 0x80) {
            return false;
        }
        ascii = false;
        i += 2;
        ++length;
    }
    shape.length = length;
    shape.ascii = ascii;
    return true;
}

// Writes the characters of a text that latin1_shape accepted to out, one
// byte each.
inline void latin1_write(const char *text, std::size_t size, bool ascii, char *out) {
    if (ascii) {
        std::memcpy(out, text, size);
        return;
    }
    for (std::size_t i = 0; i < size; ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) {
            ++i;
            byte = static_cast<unsigned char>(((byte & 0x1F) << 6) | (static_cast<unsigned char>(text[i]) & 0x3F));
        }
        *out++ = static_cast<char>(byte);
    }
}

// Whether a str's hash is _Py_HashBytes over its characters stored one byte
// each, as the interpreter computes it, so that a hash worked out before the
// object exists may be stored in it. Checked once against the interpreter
// itself; if it ever disagreed, nothing would be stored and the interpreter
// would hash each str on its own.
inline bool str_hash_is_byte_hash() {
    // Worked out under the interpreter lock on first use. Nothing here runs
    // Python code (a str is no collector object, so making one starts no
    // collection), so no other thread can get in halfway.
    static int known = 0;  // 1: the same hash, 2: not
    if (known == 0) {
        const char sample[] = "morvanta \xc3\xa9t\xc3\xa9";
        PyObject *text = PyUnicode_DecodeUTF8(sample, sizeof sample - 1, nullptr);
        if (text == nullptr) {
            // Out of memory: no answer this time, and none kept.
            PyErr_Clear();
            return false;
        }
        const Py_hash_t expected = PyUnicode_KIND(text) == PyUnicode_1BYTE_KIND
                                       ? _Py_HashBytes(PyUnicode_1BYTE_DATA(text), PyUnicode_GET_LENGTH(text))
                                       : -1;
        known = expected != -1 && PyObject_Hash(text) == expected ? 1 : 2;
        Py_DECREF(text);
    }
    return known == 1;
}

// A new str of shape.length characters, none of them written yet.
inline pybind11::object new_latin1_str(const Latin1Shape &shape) {
    auto item = pybind11::reinterpret_steal<pybind11::object>(
        PyUnicode_New(static_cast<Py_ssize_t>(shape.length), shape.ascii ? 0x7F : 0xFF));
    if (!item) {
        conversion_failed();
    }
    return item;
}

// Where the characters of a str that new_latin1_str made are written.
inline char *latin1_chars(const pybind11::object &item) {
    return reinterpret_cast<char *>(PyUnicode_1BYTE_DATA(item.ptr()));
}

// A stored key or value as a new Python object. A text of several
// characters all below 256 is made straight from its bytes; anything else
// (and a single character, which the interpreter shares) is converted the
// usual way, with the usual errors.
template <typename T>
pybind11::object new_item(const T &value) {
    if constexpr (std::is_same_v<T, std::string>) {
        Latin1Shape shape;
        if (latin1_shape(value.data(), value.size(), shape) && shape.length > 1) {
            pybind11::object item = new_latin1_str(shape);
            latin1_write(value.data(), value.size(), shape.ascii, latin1_chars(item));
            return item;
        }
    }
    return to_python(value);
}

// Adds the strings of tree to the set out in the order of the slot each
// takes in the table the set ends with (see set_of). A str's hash is that
// of its characters stored one byte each when all are below 256, so such
// strings are hashed before their objects exist and made in slot order,
// straight from those bytes: carried along with the sort when short (the
// tree's nodes would be read out of order otherwise), read from the tree
// again when longer. Others (wider characters, malformed bytes) are made and
// hashed first, in key order, so the first malformed one raises its
// UnicodeDecodeError as before.
template <typename Tree>
void add_strings_by_slot(const pybind11::object &out, const Tree &tree) {
    namespace py = pybind11;
    constexpr std::size_t kCarried = 16;
    enum Form : std::uint8_t { kCarriedText, kTreeText, kMadeObject };
    struct Slotted {
        Py_hash_t hash;
        std::uint32_t length;  // characters, for texts
        Form form;
        bool ascii;
        union {
            char text[kCarried];
            const std::string *source;
            PyObject *made;
        };
    };
    static_assert(sizeof(Slotted) == 32, "records sorted by moving them");
    std::vector<py::object> made;
    std::vector<Slotted> slotted;
    slotted.reserve(tree.size());
    advise_huge(slotted.data(), tree.size() * sizeof(Slotted));
    std::string chars;
    for (const std::string &text : tree) {
        Slotted s;
        Latin1Shape shape;
        if (latin1_shape(text.data(), text.size(), shape) && shape.length > 1 && shape.length <= UINT32_MAX) {
            s.length = static_cast<std::uint32_t>(shape.length);
            s.ascii = shape.ascii;
            const char *written;
            if (shape.length <= kCarried) {
                s.form = kCarriedText;
                latin1_write(text.data(), text.size(), shape.ascii, s.text);
                written = s.text;
            } else {
                s.form = kTreeText;
                s.source = &text;
                chars.resize(shape.length);
                latin1_write(text.data(), text.size(), shape.ascii, chars.data());
                written = chars.data();
            }
            s.hash = _Py_HashBytes(written, static_cast<Py_ssize_t>(shape.length));
        } else {
            made.push_back(to_python(text));
            s.form = kMadeObject;
            s.made = made.back().ptr();
            s.hash = PyObject_Hash(s.made);
            if (s.hash == -1) {
                conversion_failed();
            }
        }
        slotted.push_back(s);
    }
    const std::size_t mask = std::min<std::size_t>(final_set_mask(slotted.size()), UINT32_MAX);
    // Slots of a table of a few million take two passes of eleven bits.
    radix_sort<11>(slotted, [mask](const Slotted &s) {
        return static_cast<std::uint32_t>(static_cast<std::size_t>(s.hash) & mask);
    });
    const bool store_hash = str_hash_is_byte_hash();
    for (const Slotted &s : slotted) {
        py::object item;
        if (s.form == kMadeObject) {
            item = py::reinterpret_borrow<py::object>(s.made);
        } else {
            item = new_latin1_str(Latin1Shape{s.length, s.ascii});
            if (s.form == kCarriedText) {
                std::memcpy(latin1_chars(item), s.text, s.length);
            } else {
                latin1_write(s.source->data(), s.source->size(), s.ascii, latin1_chars(item));
            }
            if (store_hash) {
                reinterpret_cast<PyASCIIObject *>(item.ptr())->hash = s.hash;
            }
        }
        if (PySet_Add(out.ptr(), item.ptr()) != 0) {
            conversion_failed();
        }
    }
}

// A new Python set of every element.
//
// Adding a million numbers in key order makes every addition land in a
// random slot of a table far larger than the caches whenever their hashes
// do not follow their order (ints spread over their range, most floats),
// and the set's release later walks its objects in slot order, scattered
// over the heap. Such elements are made and added in the order of the slot
// they take in the table the set ends with instead: the table fills front to
// back, and the release walks memory front to back too. Strings go the same
// way (add_strings_by_slot).
template <typename Tree>
pybind11::handle set_of(const Tree &tree) {
    namespace py = pybind11;
    using Key = typename Tree::key_type;
    auto out = py::reinterpret_steal<py::object>(PySet_New(nullptr));
    if (!out) {
        conversion_failed();
    }
    auto add = [&](const Key &key) {
        py::object item = to_python(key);
        if (PySet_Add(out.ptr(), item.ptr()) != 0) {
            conversion_failed();
        }
    };
    if constexpr (std::is_arithmetic_v<Key>) {
        const auto mask = static_cast<std::uint32_t>(std::min<std::size_t>(final_set_mask(tree.size()), UINT32_MAX));
        struct Slotted {
            std::uint32_t slot;
            Key key;  // a copy: the tree's nodes are read in key order only
        };
        std::vector<Slotted> slotted;
        slotted.reserve(tree.size());
        advise_huge(slotted.data(), tree.size() * sizeof(Slotted));
        auto slot_of = [mask](Key key) {
            return static_cast<std::uint32_t>(static_cast<std::size_t>(number_hash(key)) & mask);
        };
        // Floats with few significant bits hash much as they compare, and so
        // do ints close together: their slots may already rise in key order,
        // and sorting them would only cost. Every 64th key tells.
        constexpr std::size_t kSampled = 64;
        std::size_t samples = 0;
        std::size_t falls = 0;
        std::uint32_t last = 0;
        for (const Key &key : tree) {
            Slotted s{0, key};
            if (slotted.size() % kSampled == 0) {
                s.slot = slot_of(key);
                falls += s.slot < last;
                last = s.slot;
                ++samples;
            }
            slotted.push_back(s);
        }
        if (falls > samples / 16) {
            for (Slotted &s : slotted) {
                s.slot = slot_of(s.key);
            }
            // Slots of a table of a few million take two passes of eleven bits.
            radix_sort<11>(slotted, [](const Slotted &s) { return s.slot; });
        }
        for (const Slotted &s : slotted) {
            add(s.key);
        }
    } else if constexpr (std::is_same_v<Key, std::string>) {
        add_strings_by_slot(out, tree);
    } else {
        for (const Key &key : tree) {
            add(key);
        }
    }
    return out.release();
}

// A hint that the slot of a dict's index table where an entry of this hash
// will look first is about to be read. The table's place and size are read
// from the interpreter's own layout of a 3.11 dict's keys; a wrong reading
// would only make the hint useless, as a prefetch never faults.
inline void prefetch_dict_slot(PyObject *dict, Py_hash_t hash) {
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
    struct KeysHeader {
        Py_ssize_t refcount;
        std::uint8_t log2_size;
        std::uint8_t log2_index_bytes;
        std::uint8_t kind;
        std::uint32_t version;
        Py_ssize_t usable;
        Py_ssize_t entries;
        // the index table follows
    };
    const auto *keys = reinterpret_cast<const KeysHeader *>(reinterpret_cast<PyDictObject *>(dict)->ma_keys);
    const unsigned log2_size = keys->log2_size;
    const unsigned log2_bytes = keys->log2_index_bytes;
    if (log2_size >= 48 || log2_bytes < log2_size || log2_bytes > log2_size + 3) {
        return;
    }
    const std::size_t slot = static_cast<std::size_t>(hash) & ((std::size_t{1} << log2_size) - 1);
    prefetch(reinterpret_cast<const char *>(keys + 1) + (slot << (log2_bytes - log2_size)));
#else
    (void)dict;
    (void)hash;
#endif
}

// The hash of a key just made from stored, for a prefetch hint: an int's is
// worked out from its value; a str's is computed and kept in the str, where
// the dict finds it again. (A float's would be computed twice, which costs
// more than the hint saves.)
template <typename Key>
Py_hash_t key_hash(const Key &stored, const pybind11::object &made) {
    if constexpr (std::is_integral_v<Key>) {
        (void)made;
        return hash_of_int(stored);
    } else {
        static_assert(std::is_same_v<Key, std::string>, "int and str keys only");
        (void)stored;
        const Py_hash_t hash = PyObject_Hash(made.ptr());
        if (hash == -1) {
            conversion_failed();
        }
        return hash;
    }
}

// A new Python dict of every entry, set in ascending key order. It starts
// with room for the entries (as far as the interpreter grants up front), which
// spares it some of its growth steps.
//
// Keys in ascending order land in scattered slots of the dict's index
// table, which for a million entries is far larger than the caches, so each
// insertion would wait for memory. The entries are made a few steps ahead of
// their insertion instead, and the slot each will probe first is fetched
// meanwhile.
template <typename Tree>
pybind11::handle dict_of(const Tree &tree) {
    namespace py = pybind11;
    auto out = py::reinterpret_steal<py::object>(_PyDict_NewPresized(static_cast<Py_ssize_t>(tree.size())));
    if (!out) {
        conversion_failed();
    }
    constexpr std::size_t kAhead = 16;
    std::array<std::pair<py::object, py::object>, kAhead> ready;
    const std::size_t count = tree.size();
    auto next = tree.begin();
    std::size_t made = 0;
    for (std::size_t added = 0; added < count; ++added) {
        for (; made < count && made < added + kAhead; ++made, ++next) {
            auto &[key, value] = ready[made % kAhead];
            key = new_item(next->first);
            value = new_item(next->second);
            if constexpr (!std::is_floating_point_v<typename Tree::key_type>) {
                prefetch_dict_slot(out.ptr(), key_hash(next->first, key));
            }
        }
        auto &[key, value] = ready[added % kAhead];
        if (PyDict_SetItem(out.ptr(), key.ptr(), value.ptr()) != 0) {
            conversion_failed();
        }
        key = py::object();
        value = py::object();
    }
    return out.release();
}

}  // namespace morvanta::bulk

namespace pybind11::detail {

// Typed ordered set: converted like pybind11's own set conversion (any set
// or frozenset, each element with the same conversion and the same
// `convert` flag; walked as item_walk.hpp walks it), then built in bulk.
template <typename Key>
class type_caster<std::set<Key, std::less<Key>, std::allocator<Key>>>
    : public set_caster<std::set<Key, std::less<Key>, std::allocator<Key>>, Key> {
public:
    bool load(handle src, bool convert) {
        if (!isinstance<anyset>(src)) {
            return false;
        }
        std::vector<Key> elements;
        elements.reserve(static_cast<std::size_t>(PySet_GET_SIZE(src.ptr())));
        const bool loaded = morvanta::walk_iterable(src, [&](handle item) {
            make_caster<Key> conv;
            if (!conv.load(item, convert)) {
                return false;
            }
            elements.push_back(cast_op<Key &&>(std::move(conv)));
            return true;
        });
        if (!loaded) {
            return false;
        }
        morvanta::bulk::fill_tree(this->value, elements, [](const Key &k) -> const Key & { return k; });
        return true;
    }

    template <typename T>
    static handle cast(T &&src, return_value_policy, handle) {
        return morvanta::bulk::set_of(src);
    }
};

// Typed ordered map: converted like pybind11's own dict conversion, each
// entry held while it converts (dict_walk.hpp), then built in bulk.
template <typename Key, typename Value>
class type_caster<std::map<Key, Value, std::less<Key>, std::allocator<std::pair<const Key, Value>>>>
    : public map_caster<std::map<Key, Value, std::less<Key>, std::allocator<std::pair<const Key, Value>>>, Key,
                        Value> {
public:
    bool load(handle src, bool convert) {
        if (!isinstance<dict>(src)) {
            return false;
        }
        std::vector<std::pair<Key, Value>> entries;
        entries.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(src.ptr())));
        const bool loaded = morvanta::walk_dict(src, [&](handle key, handle mapped) {
            make_caster<Key> kconv;
            make_caster<Value> vconv;
            if (!kconv.load(key, convert) || !vconv.load(mapped, convert)) {
                return false;
            }
            entries.emplace_back(cast_op<Key &&>(std::move(kconv)), cast_op<Value &&>(std::move(vconv)));
            return true;
        });
        if (!loaded) {
            return false;
        }
        morvanta::bulk::fill_tree(this->value, entries,
                                  [](const std::pair<Key, Value> &e) -> const Key & { return e.first; });
        return true;
    }

    template <typename T>
    static handle cast(T &&src, return_value_policy, handle) {
        return morvanta::bulk::dict_of(src);
    }
};

}  // namespace pybind11::detail
