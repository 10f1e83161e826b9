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

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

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
    std::vector<Record> spare(records.size());
    for (std::size_t d = 0; d < kDigits; ++d) {
        std::size_t *count = &counts[d * kRadix];
        if (count[(number_of(records.front()) >> (d * kDigitBits)) & (kRadix - 1)] == records.size()) {
            continue;  // every key has the same digit here
        }
        std::size_t offset = 0;
        for (std::size_t digit = 0; digit < kRadix; ++digit) {
            const std::size_t here = count[digit];
            count[digit] = offset;
            offset += here;
        }
        for (Record &r : records) {
            spare[count[(number_of(r) >> (d * kDigitBits)) & (kRadix - 1)]++] = std::move(r);
        }
        records.swap(spare);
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
// becomes -2. It only decides the order in which set_of adds elements.
template <typename Key>
Py_hash_t hash_of_int(Key key) {
    static_assert(std::is_integral_v<Key> && sizeof(Key) <= 4, "the int hash is the value only for small magnitudes");
    return key == -1 ? -2 : static_cast<Py_hash_t>(key);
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

// Appends to buffer the text as one byte per character when it is well
// formed UTF-8 whose every character is below 256 (the form the interpreter
// keeps such a str in), and gives the largest character; -1 for any other
// text (wider characters, malformed bytes), with buffer as it was.
inline int append_latin1(const std::string &text, std::string &buffer) {
    const std::size_t start = buffer.size();
    unsigned largest = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) {
            // Only the two leading bytes of U+0080..U+00FF qualify.
            auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
            if ((byte != 0xC2 && byte != 0xC3) || (next & 0xC0) != 0x80) {
                buffer.resize(start);
                return -1;
            }
            byte = static_cast<unsigned char>(((byte & 0x1F) << 6) | (next & 0x3F));
            ++i;
        }
        largest = std::max<unsigned>(largest, byte);
        buffer.push_back(static_cast<char>(byte));
    }
    return static_cast<int>(largest);
}

// A new str of length characters, one byte each at text, the largest of
// them largest (as append_latin1 gives).
inline pybind11::object str_of_latin1(const char *text, std::size_t length, int largest) {
    auto item = pybind11::reinterpret_steal<pybind11::object>(
        PyUnicode_New(static_cast<Py_ssize_t>(length), static_cast<Py_UCS4>(largest)));
    if (!item) {
        conversion_failed();
    }
    std::memcpy(PyUnicode_1BYTE_DATA(item.ptr()), text, length);
    return item;
}

// A value converted for a dict. A string whose characters are all below 256
// is made straight from its bytes: decoding UTF-8 first allocates room for
// every byte and then shrinks the object. Anything else (and a str of one
// character, which the interpreter shares) is converted the usual way, with
// the usual errors.
template <typename T>
pybind11::object dict_item(const T &value, std::string &scratch) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (value.size() > 1) {
            scratch.clear();
            const int largest = append_latin1(value, scratch);
            if (largest >= 0) {
                return str_of_latin1(scratch.data(), scratch.size(), largest);
            }
        }
    } else {
        (void)scratch;
    }
    return to_python(value);
}

// Adds the strings of tree to the set out in the order of the slot each
// takes in the table the set ends with (see set_of). A str's hash is that
// of its characters stored one byte each when all are below 256, so such
// strings are hashed before their objects exist and made in slot order,
// straight from those bytes. Others (wider characters, malformed bytes) are
// made and hashed first, in key order, so the first malformed one raises
// its UnicodeDecodeError as before.
template <typename Tree>
void add_strings_by_slot(const pybind11::object &out, const Tree &tree) {
    namespace py = pybind11;
    const auto mask = static_cast<std::uint32_t>(std::min<std::size_t>(final_set_mask(tree.size()), UINT32_MAX));
    struct Slotted {
        std::uint32_t slot;
        int largest;  // of the bytes at offset, or -1: made is the object
        std::size_t offset;
        std::size_t length;
        PyObject *made;
    };
    std::string bytes;
    std::vector<py::object> made;
    std::vector<Slotted> slotted;
    slotted.reserve(tree.size());
    for (const std::string &text : tree) {
        const std::size_t offset = bytes.size();
        // A str of one character is the interpreter's shared one: made the
        // usual way.
        const int largest = text.size() > 1 ? append_latin1(text, bytes) : -1;
        Py_hash_t hash;
        PyObject *object = nullptr;
        if (largest >= 0) {
            hash = _Py_HashBytes(bytes.data() + offset, static_cast<Py_ssize_t>(bytes.size() - offset));
        } else {
            made.push_back(to_python(text));
            object = made.back().ptr();
            hash = PyObject_Hash(object);
            if (hash == -1) {
                conversion_failed();
            }
        }
        slotted.push_back(Slotted{static_cast<std::uint32_t>(static_cast<std::size_t>(hash) & mask), largest, offset,
                                  bytes.size() - offset, object});
    }
    radix_sort<11>(slotted, [](const Slotted &s) { return s.slot; });
    for (const Slotted &s : slotted) {
        py::object item;
        if (s.largest >= 0) {
            item = str_of_latin1(bytes.data() + s.offset, s.length, s.largest);
        } else {
            item = py::reinterpret_borrow<py::object>(s.made);
        }
        if (PySet_Add(out.ptr(), item.ptr()) != 0) {
            conversion_failed();
        }
    }
}

// A new Python set of every element.
//
// An int hashes to itself, so adding a million ints in key order makes
// every addition land in a random slot of a table far larger than the
// caches, and the set's release later walks its objects in slot order,
// scattered over the heap. Int elements are made and added in the order of
// the slot they take in the table the set ends with instead: the table fills
// front to back, and the release walks memory front to back too. Floats and
// strings are added in key order: measured, sorting them by slot cost more
// than it saved (the hash of a float with few significant bits already
// follows its value, and a string's hash needs the object first).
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
    if constexpr (std::is_integral_v<Key>) {
        const auto mask = static_cast<std::uint32_t>(std::min<std::size_t>(final_set_mask(tree.size()), UINT32_MAX));
        struct Slotted {
            std::uint32_t slot;
            Key key;  // a copy: the tree's nodes are read in key order only
        };
        std::vector<Slotted> slotted;
        slotted.reserve(tree.size());
        for (const Key &key : tree) {
            slotted.push_back(Slotted{static_cast<std::uint32_t>(static_cast<std::size_t>(hash_of_int(key)) & mask), key});
        }
        // Slots of a table of a few million take two passes of eleven bits.
        radix_sort<11>(slotted, [](const Slotted &s) { return s.slot; });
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

// A new Python dict of every entry, set in ascending key order. It starts
// with room for the entries (as far as the interpreter grants up front), which
// spares it some of its growth steps.
template <typename Tree>
pybind11::handle dict_of(const Tree &tree) {
    namespace py = pybind11;
    auto out = py::reinterpret_steal<py::object>(_PyDict_NewPresized(static_cast<Py_ssize_t>(tree.size())));
    if (!out) {
        conversion_failed();
    }
    std::string scratch;
    for (const auto &entry : tree) {
        py::object key = dict_item(entry.first, scratch);
        py::object value = dict_item(entry.second, scratch);
        if (PyDict_SetItem(out.ptr(), key.ptr(), value.ptr()) != 0) {
            conversion_failed();
        }
    }
    return out.release();
}

}  // namespace morvanta::bulk

namespace pybind11::detail {

// Typed ordered set: converted like pybind11's own set conversion (any set
// or frozenset, each element with the same conversion and the same
// `convert` flag), then built in bulk.
template <typename Key>
class type_caster<std::set<Key, std::less<Key>, std::allocator<Key>>>
    : public set_caster<std::set<Key, std::less<Key>, std::allocator<Key>>, Key> {
public:
    bool load(handle src, bool convert) {
        if (!isinstance<anyset>(src)) {
            return false;
        }
        auto source = reinterpret_borrow<anyset>(src);
        std::vector<Key> elements;
        elements.reserve(source.size());
        for (handle item : source) {
            make_caster<Key> conv;
            if (!conv.load(item, convert)) {
                return false;
            }
            elements.push_back(cast_op<Key &&>(std::move(conv)));
        }
        morvanta::bulk::fill_tree(this->value, elements, [](const Key &k) -> const Key & { return k; });
        return true;
    }

    template <typename T>
    static handle cast(T &&src, return_value_policy, handle) {
        return morvanta::bulk::set_of(src);
    }
};

// Typed ordered map: converted like pybind11's own dict conversion, then
// built in bulk.
template <typename Key, typename Value>
class type_caster<std::map<Key, Value, std::less<Key>, std::allocator<std::pair<const Key, Value>>>>
    : public map_caster<std::map<Key, Value, std::less<Key>, std::allocator<std::pair<const Key, Value>>>, Key,
                        Value> {
public:
    bool load(handle src, bool convert) {
        if (!isinstance<dict>(src)) {
            return false;
        }
        auto source = reinterpret_borrow<dict>(src);
        std::vector<std::pair<Key, Value>> entries;
        entries.reserve(source.size());
        for (auto item : source) {
            make_caster<Key> kconv;
            make_caster<Value> vconv;
            if (!kconv.load(item.first.ptr(), convert) || !vconv.load(item.second.ptr(), convert)) {
                return false;
            }
            entries.emplace_back(cast_op<Key &&>(std::move(kconv)), cast_op<Value &&>(std::move(vconv)));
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
